// The movie player's platform side: `VideoRenderableOperations_ShaderCore`
// gives each frame buffer its planes (128-byte aligned, kept in a cache of
// three frame records between playbacks until `ReleaseMovieFrames`), and
// `VideoRenderer_ShaderCore` converts the current frame to B, G, R, A pixels
// every rendered frame and fits it to the display with the movie's aspect
// ratio and black bars. The pixels and quads go to the draw hook the program
// installs (none: nothing is drawn, the frame is still consumed), and so
// does the visible subtitle line, through `SubtitleRenderer_ShaderCore`.
//
// A movie with transparency gets an alpha plane (opaque until its alpha
// picture arrives) whose values become the converted pixels' A bytes.
//
// Threading: main thread only. Odd sizes get chroma planes of the rounded-up
// half size and convert the even part only.
#ifndef ZANVIL_MEDIA_MOVIE_PLAYER_VIDEO_RENDERER_H_
#define ZANVIL_MEDIA_MOVIE_PLAYER_VIDEO_RENDERER_H_

#include <cstdint>

#include "media/movie/player/movie_frames.h"
#include "media/movie/player/movie_player2.h"

namespace qn::movie {

struct MovieQuad {
  float x, y, width, height;  // render-target pixels
  uint32_t colour;            // 0 for bars
};

// Bars (top and bottom, or left and right, when above 0) then the movie
// quad; answers the number of quads (at most 5).
int32_t FitMovieQuads(int32_t width, int32_t height, float display_width, float display_height,
                      float target_width, float target_height, uint32_t colour, MovieQuad* out);

// One converted frame as the renderer hands it to the draw hook: the
// pixels, the quads that place it (bars first), and the render layer and
// slot the playback asked for. `picture` stays the same for as long as the
// same pixel memory backs the frame.
struct MovieDrawFrame {
  const uint8_t* bgra = nullptr;
  int32_t width = 0, height = 0, pitch = 0;
  const MovieQuad* quads = nullptr;
  int32_t quad_count = 0;
  const char* layer = "FE";
  int32_t slot = 3;
  const void* picture = nullptr;
  bool alpha = false;  // the pixels' A bytes are the movie's transparency
};

// The subtitle line on show, with the movie quad it belongs over. Text is the
// decoder's 8-bit form: "\n" breaks lines, characters above 255 arrive as
// "\x" and four hex digits.
struct MovieSubtitleLine {
  const char* text = nullptr;
  int32_t horizontal = 1;  // SubtitleAlign values
  int32_t vertical = 4;
  MovieQuad movie = {0, 0, 0, 0, 0};
  const char* layer = "FE";
  int32_t slot = 3;
};

struct MovieDrawHook {
  void (*draw)(const MovieDrawFrame& frame, void* context) = nullptr;
  void (*subtitle)(const MovieSubtitleLine& line, void* context) = nullptr;
  // Display mode and render target the quads are fitted to, asked at every
  // frame; null keeps the fixed sizes below.
  void (*sizes)(int32_t* display_width, int32_t* display_height, int32_t* target_width,
                int32_t* target_height, void* context) = nullptr;
  void* context = nullptr;
  int32_t display_width = 1280, display_height = 720;
  int32_t target_width = 1280, target_height = 720;
};
void SetMovieDrawHook(const MovieDrawHook& hook);

class VideoRenderer_ShaderCore final : public VideoRenderer {
 public:
  void Init(IAllocator* allocator, int32_t width, int32_t height) override;
  void Reset() override {}
  int32_t PixelFormat(int32_t output_format) override;
  void SetFrameDoneCallback(FrameDoneFn function, void* context) override;
  void RenderFrame(VideoRenderable* frame) override;

 private:
  IAllocator* allocator_ = nullptr;
  int32_t width_ = 0, height_ = 0;
  FrameDoneFn done_ = nullptr;
  void* done_context_ = nullptr;
  uint32_t colour_ = 0x80808080u;
};

// Hands the visible subtitle line to the draw hook, over the quad of the
// movie frame drawn last.
class SubtitleRenderer_ShaderCore final : public SubtitleRenderer {
 public:
  void Init(IAllocator*, int32_t, int32_t) override {}
  void Show(const SubtitleInfo& info) override;
};

class VideoRenderableOperations_ShaderCore final : public VideoRenderableOperations {
 public:
  VideoRenderableOperations_ShaderCore(const char* layer_name, int32_t layer_slot)
      : layer_name_(layer_name), layer_slot_(layer_slot) {}
  void Create(VideoRenderable* frame, int32_t width, int32_t height, int32_t output_format,
              int32_t pixel_format, int32_t alpha_width, int32_t alpha_height) override;
  void SetAllocator(IAllocator* allocator) override { allocator_ = allocator; }
  void Reset() override {}
  void DestroyFrame(VideoRenderable* frame) override;
  void ReleaseFromDisplay(VideoRenderable* frame) override;
  void Upload(VideoRenderable*) override {}

 private:
  IAllocator* allocator_ = nullptr;
  const char* layer_name_;
  int32_t layer_slot_;
};

// Frees the frame records kept since the last playback.
void ReleaseMovieFrames();
// Records in the cache (for tests).
int32_t CachedMovieFrames();

}  // namespace qn::movie

#endif  // ZANVIL_MEDIA_MOVIE_PLAYER_VIDEO_RENDERER_H_
