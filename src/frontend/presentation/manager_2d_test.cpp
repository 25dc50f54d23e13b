/*
 * Runs one manager through start, one frame and stop on a render rig, once for each display shape,
 * and checks what it made and released.
 */
#include "frontend/presentation/manager_2d.h"

#include <gtest/gtest.h>

#include "render/framework/render_framework.h"
#include "render/testing/render_rig.h"
#include "shadercore/capture/console_font.h"
#include "shadercore/frame/frame_memory.h"
#include "shadercore/objects/render_objects.h"

namespace {

// The display mode decides the aspect the 2D manager compares with 16:9: a
// 4:3 mode gets the letterboxed surface, a 16:9 one never touches it. Start
// makes both render objects and the console font; Stop leaves none behind.
TEST(Manager2DTest, DisplayModeAspectDecidesTheLetterboxAndStopLeavesNothing) {
  struct Case {
    int width, height;
    bool letterboxed;
  } cases[] = {{640, 480, true}, {1280, 720, false}};
  RFW::RenderFramework& framework = RFW::RenderFramework::Get();
  // The framework outlives the test, so its aspect is put back at the end.
  const float aspectBefore = framework.screenAspect;
  for (const Case& c : cases) {
    render_testing::RenderRig rig;
    ASSERT_TRUE(rig.Start(c.width, c.height));
    // Zero is no real aspect, so the match below proves that ChangeDisplayMode wrote it.
    framework.screenAspect = 0;
    ASSERT_GE(FE::ChangeDisplayMode(0), 0);
    EXPECT_FLOAT_EQ(framework.screenAspect, static_cast<float>(c.width) / static_cast<float>(c.height));

    FE::Manager2D manager;
    manager.Start();
    // Copied now because Stop resets both handles to -1, and the lookups after it need the old
    // values.
    const int32_t frontEnd = manager.FrontEndObject();
    const int32_t debug = FE::DebugRenderObject();
    ASSERT_GE(frontEnd, 0);
    ASSERT_GE(debug, 0);
    EXPECT_NE(frontEnd, debug);
    EXPECT_TRUE(ShaderCore::GetConsoleFontState().built);

    ASSERT_TRUE(rig.BeginFrame(c.width, c.height, 0xFF000000u));
    manager.RenderFrame(nullptr, nullptr);
    // 640/480 is 1.33 and falls below 16/9; 1280/720 equals 16/9, which the strict comparison
    // leaves alone.
    EXPECT_EQ(ShaderCore::FindRenderTarget("fullscreen4x3letterboxed") >= 0, c.letterboxed) << c.width;
    EXPECT_EQ(manager.LetterboxRequests(), c.letterboxed ? 1u : 0u);
    ShaderCore::Picture picture;
    ASSERT_TRUE(rig.EndFrame(&picture));

    manager.Stop();
    EXPECT_EQ(manager.FrontEndObject(), -1);
    EXPECT_EQ(FE::DebugRenderObject(), -1);
    EXPECT_FALSE(ShaderCore::GetConsoleFontState().built);
    // The flush carries out the releases that Stop asked for, so the lookups below must follow it.
    ShaderCore::FlushReleasedRenderObjects();
    EXPECT_EQ(ShaderCore::GetRenderObject(static_cast<ShaderCore::RenderObjectHandle>(frontEnd)), nullptr);
    EXPECT_EQ(ShaderCore::GetRenderObject(static_cast<ShaderCore::RenderObjectHandle>(debug)), nullptr);
    rig.Stop();
  }
  framework.screenAspect = aspectBefore;
}

}  // namespace
