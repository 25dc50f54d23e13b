#include "boot/intro/intro_player.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "gameplay/intro/intro_movie_task.h"
#include "media/audio/audio_manager.h"
#include "media/movie/container/movie_container.h"
#include "media/vp6/vp6_decoder.h"
#include "media/vp6/vp6_transform.h"
#include "services/core/print.h"
#include "services/fs/file_system.h"
#include "services/fs/game_filesys.h"

namespace {

// A movie larger than this is not an intro: it is refused rather than read
// into memory whole.
constexpr uint64_t kMaxMovieBytes = 64ull << 20;

struct Span {
  uint32_t offset, size;
};

class DecodingIntroPlayer final : public IntroMoviePlayer {
 public:
  ~DecodingIntroPlayer() override { Stop(); }

  void Play(const IntroMovieRequest& request) override {
    Stop();
    IntroRunReport& r = report;
    r.path = request.moviePath;
    if (!Read(request.moviePath) || !Cut()) {
      mFile.clear();
      return;
    }
    r.found = true;
    static bool routinesChosen = false;
    if (!routinesChosen) {
      qn::vp6::Vp6InitRoutines();
      routinesChosen = true;
    }
    if (qn::vp6::Vp6Decoder::Open(&mDecoder, r.width, r.height, 0) != 1) {
      Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: the intro movie's decoder could not be made\n");
      return;
    }
    mElapsed = 0;
    mPlaying = true;
    ShowDueFrames();
  }

  void Stop() override {
    mPlaying = false;
    if (mDecoder != nullptr) qn::vp6::Vp6Decoder::Close(&mDecoder);
  }

  void ReleaseMovieFrames() override {
    mFile.clear();
    mFile.shrink_to_fit();
    mFrames.clear();
  }

  bool IsPlaying() const override { return mPlaying; }
  int32_t CurrentFrame() const override { return report.decoded > 0 ? report.decoded - 1 : 0; }

  void Advance(float seconds) {
    if (!mPlaying) return;
    mElapsed += seconds;
    ShowDueFrames();
  }

  IntroRunReport report;

 private:
  bool Read(const char* path) {
    qn::core::filesystem::File* file = SAS::OpenFileBlocking(path);
    if (file == nullptr) {
      Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: the intro movie %s is not in the game's data\n", path);
      return false;
    }
    const uint64_t size = file->size;
    bool ok = size > 0 && size <= kMaxMovieBytes;
    if (ok) {
      mFile.resize(size);
      ok = SAS::ReadFileBlocking(file, mFile.data(), static_cast<int32_t>(size), 0);
    }
    SAS::CloseFileBlocking(file);
    if (!ok) Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: the intro movie %s could not be read\n", path);
    return ok;
  }

  // The frames' places in the file; the parsers never copy.
  bool Cut() {
    using namespace qn::movie;
    ParseFunction parse = ParseChunkedMovieChunk;
    if (mFile.size() >= 4 && std::memcmp(mFile.data(), "RIFF", 4) == 0) parse = ParseAviChunk;
    if (mFile.size() >= 3 && std::memcmp(mFile.data(), "FLV", 3) == 0) parse = ParseFlvChunk;
    MovieStreamInfo info;
    InitMovieStreamInfo(&info);
    DemuxState demux;
    demux.info = &info;
    demux.end_position = mFile.size();
    ChunkState chunk;
    uint32_t at = 0;
    ParseResult result;
    do {
      const int32_t kind = chunk.kind;
      uint32_t used = 0;
      result = parse(mFile.data() + at, static_cast<uint32_t>(mFile.size() - at), nullptr, &demux, nullptr,
                     &chunk, &used);
      if (kind == kChunkVideo && result != ParseResult::NeedMoreData && used > 0)
        mFrames.push_back({at, used});
      at += used;
    } while (result == ParseResult::Consumed && at < mFile.size());
    report.width = info.width;
    report.height = info.height;
    report.framesPerSecond = info.frames_per_second;
    report.frames = static_cast<int32_t>(mFrames.size());
    if (mFrames.empty() || info.width <= 0 || info.height <= 0 || !(info.frames_per_second > 0)) {
      Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: the intro movie %s holds no video it can play\n",
                         report.path.c_str());
      return false;
    }
    return true;
  }

  // The first frame shows at once, each next one a frame's time later; the
  // last stays on show for its frame's time before the movie ends.
  void ShowDueFrames() {
    const double due = std::floor(mElapsed * report.framesPerSecond) + 1;
    while (report.decoded < report.frames && report.decoded < due) {
      const Span& f = mFrames[static_cast<size_t>(report.decoded)];
      if (qn::vp6::Vp6Decoder::DecodeFrame(mDecoder, mFile.data() + f.offset, f.size) != qn::vp6::kVp6FrameOk)
        ++report.damaged;
      ++report.decoded;
    }
    if (report.decoded >= report.frames && due > report.frames) mPlaying = false;
  }

  std::vector<uint8_t> mFile;
  std::vector<Span> mFrames;
  qn::vp6::Vp6Decoder* mDecoder = nullptr;
  bool mPlaying = false;
  double mElapsed = 0;
};

struct Intro {
  DecodingIntroPlayer player;
  std::unique_ptr<IntroMovieTask> task;
};

std::unique_ptr<Intro> g_intro;
IntroRunReport g_report;

void PostGlobalEvent(uint32_t eventId) {
  AudioManager::PostGlobalEvent(eventId);
  ++g_intro->player.report.eventsFired;
}

void EndTask() {
  Intro& intro = *g_intro;
  intro.task->Stop();
  intro.task.reset();
  intro.player.report.finished = true;
  g_report = intro.player.report;
  const IntroRunReport& r = g_report;
  if (r.found) {
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: intro movie %s: %d of %d frames decoded (%dx%d, %.0f frames a second), %d "
                       "damaged, %d sound events\n",
                       r.path.c_str(), r.decoded, r.frames, r.width, r.height, r.framesPerSecond, r.damaged,
                       r.eventsFired);
  }
  g_intro.reset();
}

}  // namespace

void StartIntroMovie() {
  if (g_intro) return;
  g_report = IntroRunReport();
  g_intro = std::make_unique<Intro>();
  g_intro->task = std::make_unique<IntroMovieTask>(&g_intro->player, &PostGlobalEvent);
  g_intro->task->Start();
  g_intro->task->BuildPaths();
  g_report = g_intro->player.report;
}

void AdvanceIntroMovie(float seconds) {
  if (!g_intro) return;
  g_intro->player.Advance(seconds);
  if (g_intro->task->Update()) EndTask();
}

void StopIntroMovie() {
  if (g_intro) EndTask();
}

const IntroRunReport& GetIntroRunReport() { return g_report; }
