// Test support of the movie player: generated movies served by path, a
// fake clock for the player's stopwatch, and a video renderer that records
// what it is given to draw.
#ifndef ZANVIL_MEDIA_MOVIE_PLAYER_MOVIE_PLAYER_TESTUTIL_H_
#define ZANVIL_MEDIA_MOVIE_PLAYER_MOVIE_PLAYER_TESTUTIL_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/movie/container/movie_stream_reader.h"
#include "media/movie/player/movie_frames.h"

namespace qn::movie::testing {

// Files the player reads through OpenTestMovie.
void PutTestMovie(const std::string& path, std::vector<uint8_t> bytes);
std::unique_ptr<MovieFile> OpenTestMovie(const char* path);

// The stopwatch's counter, in microseconds; starts at 1 s.
void UseFakeClock();
void AdvanceFakeClockMs(double ms);
void UseRealClock();

// FNV-1a of the visible planes of a frame buffer.
uint64_t HashFrame(const VideoRenderable& frame);

// Hands out heap planes and records every drawn frame number and hash.
class RecordingRenderer final : public VideoRenderer, public VideoRenderableOperations {
 public:
  ~RecordingRenderer() override;
  void Init(IAllocator*, int32_t width, int32_t height) override;
  void Reset() override {}
  int32_t PixelFormat(int32_t) override { return 3; }
  void SetFrameDoneCallback(FrameDoneFn function, void* context) override;
  void RenderFrame(VideoRenderable* frame) override;
  void Create(VideoRenderable* frame, int32_t width, int32_t height, int32_t output_format,
              int32_t pixel_format, int32_t alpha_width, int32_t alpha_height) override;
  void SetAllocator(IAllocator*) override {}
  void DestroyFrame(VideoRenderable* frame) override;
  void ReleaseFromDisplay(VideoRenderable*) override {}
  void Upload(VideoRenderable*) override {}

  std::vector<int32_t> drawn;
  std::map<int32_t, uint64_t> hashes;
  std::map<int32_t, std::vector<uint8_t>> alphas;  // the alpha plane of each drawn frame
  int32_t width = 0, height = 0;
  int32_t created = 0;

 private:
  FrameDoneFn done_ = nullptr;
  void* done_context_ = nullptr;
  std::vector<std::vector<uint8_t>*> planes_;
};

}  // namespace qn::movie::testing

#endif  // ZANVIL_MEDIA_MOVIE_PLAYER_MOVIE_PLAYER_TESTUTIL_H_
