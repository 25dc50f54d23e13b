// Fixture of the frame tests: a 640 by 480 shader-model-3 device on the
// stand-in, the texture manager, render objects, frame memory and the frame
// execution started as the game starts them, and everything released and
// checked gone afterwards. Helpers make small textures and screen quads.
#ifndef ZANVIL_SHADERCORE_FRAME_FRAME_TESTUTIL_H_
#define ZANVIL_SHADERCORE_FRAME_FRAME_TESTUTIL_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "shadercore/frame/primitive_builder.h"
#include "shadercore/objects/render_objects.h"

namespace ShaderCore {
class EngineTexture;
}

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Starts everything on an adapter whose pixel shaders have this major
  // version and whose modes are 32-bit (or 16-bit) 640 by 480.
  void StartShaderCore(std::uint32_t psMajor = 3, bool sixteenBit = false,
                       std::uint32_t frameBytes = 1u << 20);
  void StopShaderCore();
  // A 32-bit texture of one colour (ARGB) with a checker of a second one.
  ShaderCore::EngineTexture* MakeTexture(const char* name, std::uint32_t argb, std::uint32_t checker,
                                         std::uint32_t size = 8);
  // A screen-space quad (pixels of the target) of format 0x10a.
  static ShaderCore::Primitive* Quad(float x, float y, float w, float h, std::uint32_t colour);

  bool started_ = false;
  std::vector<ShaderCore::EngineTexture*> textures_;
};

// Where the test fixtures live, and whether goldens are to be rewritten
// (ZANVIL_UPDATE_GOLDENS=1) instead of compared.
std::string FrameTestData(const std::string& name);
bool UpdateGoldens();

#endif  // ZANVIL_SHADERCORE_FRAME_FRAME_TESTUTIL_H_
