// A shader core on the rasterising device stand-in with the render layers
// and the game's memory map, for the render modules' tests and benches: a
// 640 by 480 device, textures, render objects, frame memory, the frame
// execution and the 24 standard layers, all released again by Stop. A frame
// declares one back-buffer target and hands out a main view on it; the
// picture read back after EndFrame is compared with a golden TGA file
// (ZANVIL_UPDATE_GOLDENS=1 rewrites the goldens instead).
#ifndef ZANVIL_RENDER_TESTING_RENDER_RIG_H_
#define ZANVIL_RENDER_TESTING_RENDER_RIG_H_

#include <cstdint>
#include <string>

#include "render/framework/views.h"
#include "shadercore/frame/back_buffer_picture.h"
#include "shadercore/objects/render_objects.h"

namespace ShaderCore {
class EngineTexture;
}

namespace render_testing {

class RenderRig {
 public:
  // False when any part could not be started (the test should stop).
  bool Start(std::uint32_t width = 640, std::uint32_t height = 480);
  void Stop();
  ~RenderRig() { Stop(); }

  // Opens a frame with one back-buffer target of the given size, cleared to
  // `clear` (stored colour), and fills the main view on it.
  bool BeginFrame(int width, int height, std::uint32_t clear);
  // Builds the layers' draw order, runs the frame and reads the back buffer.
  bool EndFrame(ShaderCore::Picture* picture);
  RFW::View& MainView() { return view_; }

  // A 32-bit texture (ARGB) with a checker of a second colour.
  ShaderCore::EngineTexture* MakeTexture(const char* name, std::uint32_t argb, std::uint32_t checker,
                                         std::uint32_t size = 8);
  // A textured quad in pixels of the target, drawn by an ordered object in
  // layer "WORLD" (released by Stop).
  void DrawSceneQuad(ShaderCore::EngineTexture* texture, float x, float y, float w, float h);

 private:
  bool started_ = false;
  RFW::View view_;
  ShaderCore::EngineTexture* textures_[16] = {};
  int textureCount_ = 0;
  ShaderCore::RenderObjectHandle scene_[16] = {};
  int sceneCount_ = 0;
};

// The colour of pixel (x, y), counted from the top left, as 0xRRGGBB.
std::uint32_t PixelAt(const ShaderCore::Picture& picture, int x, int y);
// How many pixels of [x0, x1) x [y0, y1) (the whole picture when x1 is 0)
// lie within `tolerance` of `rgb` in each channel.
int CountNear(const ShaderCore::Picture& picture, std::uint32_t rgb, int tolerance, int x0 = 0, int y0 = 0,
              int x1 = 0, int y1 = 0);

// Compares with (or rewrites) `folder`/testdata/`name`; the message says
// how many pixels differ.
bool MatchesGolden(const ShaderCore::Picture& picture, const std::string& folder, const std::string& name,
                   std::string* message);

}  // namespace render_testing

#endif  // ZANVIL_RENDER_TESTING_RENDER_RIG_H_
