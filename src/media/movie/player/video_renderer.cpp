/*
 * Turns decoded YUV 4:2:0 frames into BGRA pictures and hands them, with the rectangles to draw,
 * to a process-wide hook. Create points a frame's planes into a record from a shared cache of
 * three slots, RenderFrame converts that record and calls the hook, and Show places a subtitle
 * over the rectangle the last RenderFrame stored. DestroyFrame only queues records for release;
 * their memory is given back when ReleaseMovieFrames runs. One mutex guards the cache, and the
 * hook is copied under it but called outside it.
 */
#include "media/movie/player/video_renderer.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/memory/allocator.h"
#include "media/movie/player/yuv_convert.h"
#include "media/movie/subtitle/subtitle_decoder.h"
#include "shadercore/frame/frame_execution.h"

namespace qn::movie {

namespace {

// The memory behind one movie frame. planes holds the aligned addresses used for pixels, while
// blocks holds the addresses the allocator returned, which are the ones to free.
struct FrameRecord {
  int32_t width = 0, height = 0, y_pitch = 0;
  int32_t alpha_width = 0, alpha_height = 0;
  uint8_t* planes[5] = {};  // Y, U, V, B G R A, alpha (movies with transparency)
  void* blocks[5] = {};
  // Kept with the record because ReleaseMovieFrames frees it without knowing who made it, so the
  // allocator must outlive the record. A reused record keeps its first allocator.
  IAllocator* allocator = nullptr;
  const char* layer = "FE";
  int32_t slot = 3;
};

// A record can be in a slot and in released at the same time: it is then waiting to be freed, but
// Create may still take it back.
struct Cache {
  std::mutex mutex;
  FrameRecord* slots[3] = {};
  int32_t next = 0;
  std::vector<FrameRecord*> released;
  MovieDrawHook hook;
  // Where the last frame went: the subtitle line is placed over it.
  MovieQuad movie = {0, 0, 0, 0, 0};
  const char* layer = "FE";
  int32_t slot = 3;
};

Cache& C() {
  // Never deleted, so the cache stays usable while other static objects are destroyed at exit.
  static Cache* cache = new Cache();
  return *cache;
}

void* Allocate(IAllocator* a, size_t size) {
  return a ? a->Alloc(size, "Texture data", 0) : std::malloc(size);
}
void Release(IAllocator* a, void* block) {
  if (a)
    a->Free(block, 0);
  else
    std::free(block);
}

// Also takes a half-built record, since blocks not yet allocated are null.
void FreeRecord(FrameRecord* r) {
  for (void* b : r->blocks)
    if (b) Release(r->allocator, b);
  delete r;
}

FrameRecord* NewRecord(IAllocator* a, int32_t w, int32_t h, int32_t aw, int32_t ah) {
  auto* r = new FrameRecord();
  r->allocator = a;
  r->width = w;
  r->height = h;
  r->y_pitch = w;
  r->alpha_width = aw;
  r->alpha_height = ah;
  // Chroma sizes round up, so a 5x3 picture gets 3x2 chroma planes.
  const size_t cw = static_cast<size_t>((w + 1) / 2), ch = static_cast<size_t>((h + 1) / 2);
  const size_t sizes[5] = {static_cast<size_t>(w) * h, cw * ch, cw * ch, 4u * w * h,
                           static_cast<size_t>(aw) * static_cast<size_t>(ah)};
  for (int k = 0; k < 5; ++k) {
    // A plane of size zero stays null; a null planes[4] is how the rest of the code knows that a
    // movie has no alpha.
    if (sizes[k] == 0) continue;
    r->blocks[k] = Allocate(a, sizes[k] + 127);
    if (!r->blocks[k]) {
      FreeRecord(r);
      return nullptr;
    }
    // Rounds up to a multiple of 128, for which the extra 127 bytes leave room: a block at 1000
    // gives a plane at 1024.
    const uintptr_t at = (reinterpret_cast<uintptr_t>(r->blocks[k]) + 127) & ~static_cast<uintptr_t>(127);
    r->planes[k] = reinterpret_cast<uint8_t*>(at);
    // Until its alpha picture arrives a frame is opaque.
    std::memset(r->planes[k], k == 4 ? 255 : 0, sizes[k]);
  }
  return r;
}

}  // namespace

// Fits the picture into the display with its shape kept, then scales the result to the target. A
// 640x480 movie on a 1920x1080 display covers 1440x1080 of it; on a 1280x720 target that is 960
// wide, with a bar of 160 on each side. Returns the number of quads written, or 0 when a movie or
// display size is not positive; out needs room for five.
int32_t FitMovieQuads(int32_t width, int32_t height, float display_width, float display_height,
                      float target_width, float target_height, uint32_t colour, MovieQuad* out) {
  if (width <= 0 || height <= 0 || display_width <= 0 || display_height <= 0) return 0;
  const float a = static_cast<float>(width) / static_cast<float>(height);
  const float dh = std::min(display_height, display_width / a);
  const float dw = std::min(display_width, a * display_height);
  const float drawn_w = target_width * dw / display_width;
  const float drawn_h = target_height * dh / display_height;
  const float bar_h = (target_height - drawn_h) / 2, bar_w = (target_width - drawn_w) / 2;
  int32_t n = 0;
  if (bar_h > 0) {
    out[n++] = {0, 0, target_width, bar_h, 0};
    out[n++] = {0, target_height - bar_h, target_width, bar_h, 0};
  }
  if (bar_w > 0) {
    out[n++] = {0, 0, bar_w, target_height, 0};
    out[n++] = {target_width - bar_w, 0, bar_w, target_height, 0};
  }
  // The picture goes last, after the bars: RenderFrame relies on this when it takes quads[n - 1]
  // as the movie's place.
  out[n++] = {bar_w > 0 ? bar_w : 0, bar_h > 0 ? bar_h : 0, drawn_w, drawn_h, colour};
  return n;
}

// RenderFrame and Show work on a copy of the hook, so a call already under way on another thread
// may still use the previous one.
void SetMovieDrawHook(const MovieDrawHook& hook) {
  std::lock_guard<std::mutex> lock(C().mutex);
  C().hook = hook;
}

void VideoRenderer_ShaderCore::Init(IAllocator* allocator, int32_t width, int32_t height) {
  allocator_ = allocator;
  width_ = width;
  height_ = height;
  colour_ = 0x80808080u;
}

int32_t VideoRenderer_ShaderCore::PixelFormat(int32_t output_format) {
  if (output_format == 1 || output_format == 2) return 1;
  return output_format == 3 ? 3 : 0;
}

void VideoRenderer_ShaderCore::SetFrameDoneCallback(FrameDoneFn function, void* context) {
  done_ = function;
  done_context_ = context;
}

void VideoRenderer_ShaderCore::RenderFrame(VideoRenderable* frame) {
  auto* r = static_cast<FrameRecord*>(frame->platform_frame);
  MovieDrawHook hook;
  {
    // The mutex is not recursive; copying the hook lets it run unlocked, so it may itself call
    // functions that take this lock.
    std::lock_guard<std::mutex> lock(C().mutex);
    hook = C().hook;
  }
  if (r) {
    // Rounds down to even sizes, as each chroma sample covers two by two pixels: 65x49 converts
    // 64x48.
    const int32_t w = std::min(frame->width, r->width) & ~1, h = std::min(frame->height, r->height) & ~1;
    ConvertYuv420(r->planes[3], kYuvToBgra, r->planes[0], r->planes[1], r->planes[2], r->y_pitch, w, h,
                  4 * r->width);
    const bool alpha = r->planes[4] != nullptr;
    // Has to follow the conversion, which writes to the same BGRA plane. Only the fourth byte of
    // each pixel is replaced.
    if (alpha) {
      const int32_t aw = std::min(w, r->alpha_width), ah = std::min(h, r->alpha_height);
      for (int32_t y = 0; y < ah; ++y) {
        uint8_t* out = r->planes[3] + static_cast<ptrdiff_t>(y) * 4 * r->width;
        const uint8_t* in = r->planes[4] + static_cast<ptrdiff_t>(y) * r->alpha_width;
        for (int32_t x = 0; x < aw; ++x) out[4 * x + 3] = in[x];
      }
    }
    // Lets the hook's owner supply sizes for this frame. They go into the local copy, not into the
    // stored hook.
    if (hook.sizes)
      hook.sizes(&hook.display_width, &hook.display_height, &hook.target_width, &hook.target_height,
                 hook.context);
    MovieQuad quads[5];
    const int32_t n = FitMovieQuads(
        r->width, r->height, static_cast<float>(hook.display_width), static_cast<float>(hook.display_height),
        static_cast<float>(hook.target_width), static_cast<float>(hook.target_height), colour_, quads);
    {
      std::lock_guard<std::mutex> lock(C().mutex);
      // An empty rectangle makes Show drop its line when there is no place for the picture.
      C().movie = n > 0 ? quads[n - 1] : MovieQuad{0, 0, 0, 0, 0};
      C().layer = r->layer;
      C().slot = r->slot;
    }
    if (hook.draw && n > 0) {
      MovieDrawFrame drawn;
      drawn.bgra = r->planes[3];
      drawn.width = r->width;
      drawn.height = r->height;
      drawn.pitch = 4 * r->width;
      // Points to a local array, so the quads are valid only during the hook call.
      drawn.quads = quads;
      drawn.quad_count = n;
      drawn.layer = r->layer;
      drawn.slot = r->slot;
      drawn.picture = r;
      drawn.alpha = alpha;
      hook.draw(drawn, hook.context);
    }
  }
  // Called last, when the planes have been read, and also for a frame without a record, so that
  // every rendered frame is reported done.
  if (done_) done_(frame, done_context_);
}

void SubtitleRenderer_ShaderCore::Show(const SubtitleInfo& info) {
  if (!info.visible || !info.text8 || !info.text8[0]) return;
  MovieSubtitleLine line;
  MovieDrawHook hook;
  {
    std::lock_guard<std::mutex> lock(C().mutex);
    hook = C().hook;
    line.movie = C().movie;
    line.layer = C().layer;
    line.slot = C().slot;
  }
  // A width of zero means that no frame has been placed yet, or that the last one had no room.
  if (!hook.subtitle || line.movie.width <= 0) return;
  line.text = info.text8;
  line.horizontal = info.horizontal;
  line.vertical = info.vertical;
  hook.subtitle(line, hook.context);
}

void VideoRenderableOperations_ShaderCore::Create(VideoRenderable* frame, int32_t width, int32_t height,
                                                  int32_t output_format, int32_t pixel_format,
                                                  int32_t alpha_width, int32_t alpha_height) {
  // Alpha needs both sizes; with one missing the movie is treated as opaque.
  if (alpha_width <= 0 || alpha_height <= 0) alpha_width = alpha_height = 0;
  Cache& c = C();
  FrameRecord* r = nullptr;
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    // Slots are taken in turn, 0, 1, 2 and then 0 again, so a fourth frame of the same size made
    // before a DestroyFrame shares the first one's planes.
    const int32_t slot = c.next % 3;
    r = c.slots[slot];
    // A cached record of another size cannot hold this movie's planes.
    if (r && (r->width != width || r->height != height || r->alpha_width != alpha_width ||
              r->alpha_height != alpha_height)) {
      c.released.push_back(r);
      c.slots[slot] = nullptr;
      r = nullptr;
    }
    if (!r) {
      r = NewRecord(allocator_, width, height, alpha_width, alpha_height);
      c.slots[slot] = r;
    } else {
      // Reused before ReleaseMovieFrames ran: no longer waiting for release.
      c.released.erase(std::remove(c.released.begin(), c.released.end(), r), c.released.end());
    }
    ++c.next;
  }
  // When allocation failed, the frame is left as it came and its slot stays empty.
  if (!r) return;
  r->layer = layer_name_;
  r->slot = layer_slot_;
  const int32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
  frame->layout = 0;
  frame->planes[0] = r->planes[0];
  frame->planes[1] = r->planes[1];
  frame->planes[2] = r->planes[2];
  frame->plane_sizes[0] = static_cast<uint32_t>(width * height);
  frame->plane_sizes[1] = frame->plane_sizes[2] = static_cast<uint32_t>(cw * ch);
  frame->pitches[0] = width;
  frame->pitches[1] = frame->pitches[2] = cw;
  // Alpha is plane 3 of the frame but plane 4 of the record, whose plane 3 is the BGRA picture.
  frame->planes[3] = r->planes[4];
  frame->plane_sizes[3] = static_cast<uint32_t>(alpha_width * alpha_height);
  frame->pitches[3] = alpha_width;
  frame->width = width;
  frame->height = height;
  frame->output_format = output_format;
  frame->pixel_format = pixel_format;
  frame->plane_count = pixel_format == 3 ? (r->planes[4] ? 4 : 3) : 1;
  frame->platform_frame = r;
}

// A frame still shown by a device that is away (a lost or resetting device)
// is not handed back until the device can be used again.
void VideoRenderableOperations_ShaderCore::ReleaseFromDisplay(VideoRenderable*) {
  while (!ShaderCore::IsDeviceAvailable()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void VideoRenderableOperations_ShaderCore::DestroyFrame(VideoRenderable* frame) {
  Cache& c = C();
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    auto* r = static_cast<FrameRecord*>(frame->platform_frame);
    if (r && std::find(c.released.begin(), c.released.end(), r) == c.released.end()) c.released.push_back(r);
    // The next movie starts at slot 0 again and can reuse the cached records if its sizes match.
    c.next = 0;
  }
  for (int32_t k = 0; k < frame->plane_count && k < 4; ++k) {
    frame->planes[k] = nullptr;
    frame->plane_sizes[k] = 0;
  }
  frame->platform_frame = nullptr;
  frame->width = frame->height = 0;
  frame->output_format = 2;
}

void ReleaseMovieFrames() {
  Cache& c = C();
  std::vector<FrameRecord*> released;
  {
    std::lock_guard<std::mutex> lock(c.mutex);
    released.swap(c.released);
    // Slots are emptied under the lock before anything is freed, so Create cannot hand out a
    // record that is about to go. The freeing itself runs unlocked; by then nothing may still read
    // these pictures.
    for (FrameRecord* r : released)
      for (auto& slot : c.slots)
        if (slot == r) slot = nullptr;
  }
  for (FrameRecord* r : released) FreeRecord(r);
}

// Counts filled slots, including records that wait for release, but not those already replaced by
// another size.
int32_t CachedMovieFrames() {
  std::lock_guard<std::mutex> lock(C().mutex);
  int32_t n = 0;
  for (auto* slot : C().slots) n += slot ? 1 : 0;
  return n;
}

}  // namespace qn::movie
