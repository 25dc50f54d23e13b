#include "shadercore/frame/frame_testutil.h"

#include <cstdlib>

#include "framework/memory/memory_handler.h"
#include "framework/settings/registry_settings.h"
#include "platform/d3d9/device.h"
#include "shadercore/device/device.h"
#include "shadercore/frame/frame_execution.h"
#include "shadercore/frame/frame_memory.h"
#include "shadercore/textures/texture_manager.h"

namespace d3d9 = platform::d3d9;
using namespace ShaderCore;

namespace {
// Only the address is handed to the texture manager.
int g_managerValue = 0;
}

void FrameTest::SetUp() { ShaderCore::test::Reset(); }

// A device object that outlives the shutdown fails the test here.
void FrameTest::TearDown() {
  StopShaderCore();
  ShaderCore::test::Reset();
  EXPECT_EQ(d3d9::test::LiveObjects(), 0);
}

void FrameTest::StartShaderCore(std::uint32_t psMajor, bool sixteenBit, std::uint32_t frameBytes) {
  d3d9::test::AdapterConfig adapter = d3d9::test::DefaultAdapter();
  adapter.caps.pixel_shader_version = d3d9::PixelShaderVersion(psMajor, 0);
  adapter.modes = {d3d9::DisplayMode{640, 480, 60, sixteenBit ? d3d9::kFormatR5G6B5 : d3d9::kFormatX8R8G8B8}};
  d3d9::test::SetAdapters({adapter});
  SetMainWindow(1);
  SetResolutionOption(0);
  if (sixteenBit) SetColourDepth(16);
  // A failed ASSERT returns from this function only, and started_ then stays false.
  ASSERT_EQ(CreateDevice(640, 480, 0), kDeviceOk);
  if (!EngineTextureManager::Init(MemoryHandler::GetDefaultAllocator(), &g_managerValue)) {
    EngineTextureManager::Reset();
  }
  InitRenderObjects(nullptr);
  ASSERT_TRUE(Start(frameBytes, MemoryHandler::GetDefaultTaggedAllocator()));
  StartFrameExecution();
  started_ = true;
}

void FrameTest::StopShaderCore() {
  if (!started_) return;
  // Release gets the address of the loop's copy, so the pointers in the vector are stale until it
  // is cleared.
  for (EngineTexture* t : textures_) EngineTextureManager::Release(&t);
  textures_.clear();
  StopFrameExecution();
  Shutdown();
  ShutdownRenderObjects();
  EngineTextureManager::FlushReleased();
  EngineTextureManager::ReleaseAll();
  EngineTextureManager::Shutdown();
  DestroyDevice();
  started_ = false;
}

EngineTexture* FrameTest::MakeTexture(const char* name, std::uint32_t argb, std::uint32_t checker,
                                      std::uint32_t size) {
  std::vector<std::uint32_t> pixels(size * size);
  for (std::uint32_t y = 0; y < size; ++y) {
    // Halving the coordinates makes cells of 2 by 2 texels: texel (0,0) gets argb and (2,0) gets
    // checker.
    for (std::uint32_t x = 0; x < size; ++x) pixels[y * size + x] = ((x / 2 + y / 2) & 1) ? checker : argb;
  }
  EngineTexture* t =
      EngineTextureManager::CreateFromMemory(21, name, size, size, pixels.data(), nullptr, 0, 0);
  textures_.push_back(t);
  return t;
}

// The record comes from the primitive allocator, so the caller does not free it. Null means that
// no batch could be opened.
Primitive* FrameTest::Quad(float x, float y, float w, float h, std::uint32_t colour) {
  PrimitiveBuilder builder;
  if (!BeginPrimitive(&builder, 0x10a)) return nullptr;
  Vertex v[4] = {};
  // Corners in order round the quad.
  const float xs[4] = {x, x + w, x + w, x};
  const float ys[4] = {y, y, y + h, y + h};
  const float us[4] = {0, 1, 1, 0};
  const float vs[4] = {0, 0, 1, 1};
  for (int i = 0; i < 4; ++i) {
    v[i].x = xs[i];
    v[i].y = ys[i];
    v[i].z = 0.5f;
    v[i].set0U = us[i];
    v[i].set0V = vs[i];
    v[i].colour = colour;
  }
  AddQuadArray(v, &builder);
  return EndPrimitive(&builder);
}

std::string FrameTestData(const std::string& name) {
  return std::string(ZANVIL_TEST_DATA_DIR) + "/testdata/" + name;
}

bool UpdateGoldens() {
  const char* v = std::getenv("ZANVIL_UPDATE_GOLDENS");
  // Only the first character is tested, so any value that starts with 1 turns the rewriting on.
  return v != nullptr && v[0] == '1';
}
