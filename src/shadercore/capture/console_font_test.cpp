/*
 * Checks the layout of the built-in font block, and that building and releasing the font pair up,
 * with a fresh test device for each case. The fixture brings up the device, the texture manager
 * and the render objects in that order and takes them down in reverse, then expects no live device
 * objects. The layer hooks are lambdas without captures, so they report through file-level
 * counters that SetUp zeroes.
 */
#include "shadercore/capture/console_font.h"

#include <gtest/gtest.h>

#include "framework/memory/memory_handler.h"
#include "framework/settings/registry_settings.h"
#include "platform/d3d9/device.h"
#include "shadercore/device/device.h"
#include "shadercore/textures/engine_image.h"
#include "shadercore/textures/texture_manager.h"

namespace {

using namespace ShaderCore;

int g_managerValue = 0;
int g_slotCalls = 0;
int g_releaseCalls = 0;

class ConsoleFontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::Reset();
    SetMainWindow(1);
    SetResolutionOption(0);
    ASSERT_EQ(CreateDevice(640, 480, 6), kDeviceOk);
    if (!EngineTextureManager::Init(MemoryHandler::GetDefaultAllocator(), &g_managerValue)) {
      EngineTextureManager::Reset();
    }
    InitRenderObjects(nullptr);
    g_slotCalls = g_releaseCalls = 0;
  }
  void TearDown() override {
    // The font goes first, while the release hook, the render objects and the texture manager are
    // still in place. A case that has already shut it down loses nothing, as a second call does
    // nothing.
    ConsoleFontShutdown();
    SetConsoleFontLayerFunctions(nullptr, nullptr);
    ShutdownRenderObjects();
    EngineTextureManager::FlushReleased();
    EngineTextureManager::ReleaseAll();
    EngineTextureManager::Shutdown();
    test::Reset();
    EXPECT_EQ(platform::d3d9::test::LiveObjects(), 0);
  }
};

TEST_F(ConsoleFontTest, TheBuiltInDataIsAPalettisedEngineImage) {
  std::uint32_t size = 0;
  const std::uint8_t* data = ConsoleFontData(&size);
  ASSERT_GT(size, 16u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 4), "FntF");
  // The image block follows 16 leading bytes that begin with the tag, hence the size check above.
  const std::uint8_t* block = data + 16;
  EXPECT_EQ(EngineImageBlockKind(block), kEngineImageImage);
  EXPECT_EQ(EngineImageWidth(block), 256);
  EXPECT_EQ(EngineImageHeight(block), 128);
  // One byte per texel, an index into the palette: 256 x 128 = 32768 bytes.
  EXPECT_EQ(EngineImageLevelSize(block, 0), 256u * 128u);
}

TEST_F(ConsoleFontTest, InitAndShutdownPairUpAndInitBuildsAnew) {
  SetConsoleFontLayerFunctions(
      [](const char* layer, std::int16_t, std::int32_t list) -> std::uint16_t {
        ++g_slotCalls;
        EXPECT_STREQ(layer, "FEDEBUG");
        EXPECT_EQ(list, 2);
        return 40;
      },
      [](RenderObjectHandle& h) {
        ++g_releaseCalls;
        return ReleaseRenderObject(&h);
      });
  ConsoleFontShutdown();  // not built: nothing happens
  EXPECT_EQ(g_releaseCalls, 0);
  // The second round proves that a shutdown font can be built again; each hook's count must equal
  // the round number, so one call per build and one per release.
  for (int round = 1; round <= 2; ++round) {
    ConsoleFontInit();
    const ConsoleFontState& s = GetConsoleFontState();
    ASSERT_TRUE(s.built);
    ASSERT_NE(s.texture, nullptr);
    EXPECT_STREQ(s.texture->name, "ConsoleFont");
    EXPECT_EQ(s.lineHeight, 16u);
    EXPECT_EQ(s.glyphBytes, 12u);
    ASSERT_EQ(s.renderObjectCount, 1);
    const RenderObject* o = GetRenderObject(s.renderObjects[0]);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->LayerSlot(), 40u);
    EXPECT_EQ(o->BlendMode(), 2u);
    EXPECT_EQ(g_slotCalls, round);
    ConsoleFontShutdown();
    EXPECT_FALSE(GetConsoleFontState().built);
    EXPECT_EQ(g_releaseCalls, round);
  }
}

}  // namespace
