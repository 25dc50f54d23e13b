/*
 * Stands in for the movie player's surroundings in tests: files, clock and video renderer.
 * PutTestMovie stores bytes under a path and OpenTestMovie later serves them, both under one mutex
 * because the opening may happen on another thread. The fake clock is a process-wide atomic count
 * that moves only when a test advances it. RecordingRenderer hands out planes in Create, then
 * hashes each frame it is told to draw and passes it on to the done callback.
 */
#include "media/movie/player/movie_player_testutil.h"

#include "services/thread/stopwatch.h"

namespace qn::movie::testing {

namespace {

std::mutex g_files_mutex;
std::map<std::string, std::vector<uint8_t>> g_files;
std::atomic<uint64_t> g_counter{1000000};

uint64_t FakeCounter() { return g_counter.load(); }

}  // namespace

void PutTestMovie(const std::string& path, std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(g_files_mutex);
  g_files[path] = std::move(bytes);
}

std::unique_ptr<MovieFile> OpenTestMovie(const char* path) {
  std::lock_guard<std::mutex> lock(g_files_mutex);
  auto it = g_files.find(path);
  if (it == g_files.end()) return nullptr;
  return std::make_unique<MemoryMovieFile>(it->second);
}

// The count is not set back here, so a later test goes on from where the last one left it.
void UseFakeClock() { core::SetPerformanceCounterSource(&FakeCounter, 1000000); }
// Fractions of a microsecond are cut off: 7.3 ms adds 7300. The step must not be negative, as it
// is converted to an unsigned count.
void AdvanceFakeClockMs(double ms) { g_counter.fetch_add(static_cast<uint64_t>(ms * 1000.0)); }
void UseRealClock() { core::SetPerformanceCounterSource(nullptr, 0); }

uint64_t HashFrame(const VideoRenderable& frame) {
  uint64_t h = 1469598103934665603ull;
  // Hashes only the first w bytes of each row, so the padding up to the pitch cannot change the
  // result.
  auto mix = [&](const uint8_t* p, int32_t pitch, int32_t w, int32_t rows) {
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t x = 0; x < w; ++x) h = (h ^ p[r * pitch + x]) * 1099511628211ull;
  };
  mix(frame.planes[0], frame.pitches[0], frame.width, frame.height);
  mix(frame.planes[1], frame.pitches[1], frame.width / 2, frame.height / 2);
  mix(frame.planes[2], frame.pitches[2], frame.width / 2, frame.height / 2);
  return h;
}

RecordingRenderer::~RecordingRenderer() {
  // The plane memory lives until here; DestroyFrame only clears the frame's pointers.
  for (auto* p : planes_) delete p;
}

void RecordingRenderer::Init(IAllocator*, int32_t w, int32_t h) {
  width = w;
  height = h;
}

void RecordingRenderer::SetFrameDoneCallback(FrameDoneFn function, void* context) {
  done_ = function;
  done_context_ = context;
}

void RecordingRenderer::RenderFrame(VideoRenderable* frame) {
  drawn.push_back(frame->frame_number);
  // A frame number drawn twice appears twice in drawn, but emplace keeps its first hash.
  hashes.emplace(frame->frame_number, HashFrame(*frame));
  if (frame->planes[3] && frame->pitches[3] > 0)
    alphas.emplace(frame->frame_number,
                   std::vector<uint8_t>(frame->planes[3], frame->planes[3] + frame->plane_sizes[3]));
  if (done_) done_(frame, done_context_);
}

void RecordingRenderer::Create(VideoRenderable* frame, int32_t w, int32_t h, int32_t output_format,
                               int32_t pixel_format, int32_t alpha_w, int32_t alpha_h) {
  const size_t alpha = alpha_w > 0 && alpha_h > 0 ? static_cast<size_t>(alpha_w * alpha_h) : 0;
  // One block holds Y, U, V and then alpha. For 64x48, Y takes 3072 bytes, U starts at 3072, V at
  // 3840 and alpha at 4608.
  auto* memory = new std::vector<uint8_t>(static_cast<size_t>(w * h * 3 / 2) + alpha, 0);
  if (alpha) {
    frame->planes[3] = memory->data() + w * h * 3 / 2;
    frame->plane_sizes[3] = static_cast<uint32_t>(alpha);
    frame->pitches[3] = alpha_w;
  }
  planes_.push_back(memory);
  frame->planes[0] = memory->data();
  frame->planes[1] = memory->data() + w * h;
  frame->planes[2] = memory->data() + w * h * 5 / 4;
  frame->plane_sizes[0] = static_cast<uint32_t>(w * h);
  frame->plane_sizes[1] = frame->plane_sizes[2] = static_cast<uint32_t>(w * h / 4);
  frame->pitches[0] = w;
  frame->pitches[1] = frame->pitches[2] = w / 2;
  frame->width = w;
  frame->height = h;
  frame->output_format = output_format;
  frame->pixel_format = pixel_format;
  frame->plane_count = 3;
  ++created;
}

void RecordingRenderer::DestroyFrame(VideoRenderable* frame) {
  for (auto& p : frame->planes) p = nullptr;
}

}  // namespace qn::movie::testing
