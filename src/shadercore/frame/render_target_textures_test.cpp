/*
 * Draws a small panel target, shows it on the back buffer through a texture record, and checks
 * both the pixels and the record's state. BeginWithPanel opens the frame and fills the panel, the
 * test binds or creates the texture, and Show draws it, ends the frame and reads the picture back.
 * That order matters, because the record only waits until the frame is executed.
 */
#include "shadercore/frame/render_target_textures.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/d3d9/device.h"
#include "shadercore/frame/back_buffer_picture.h"
#include "shadercore/frame/frame_execution.h"
#include "shadercore/frame/frame_memory.h"
#include "shadercore/frame/frame_testutil.h"
#include "shadercore/frame/projections.h"
#include "shadercore/textures/texture_manager.h"

using namespace ShaderCore;

namespace {

constexpr std::uint32_t kFullFlags = kTargetBackBuffer | kTargetClearColour | kTargetClearDepth;
// Red is in the high byte here, as Rgb returns it.
constexpr std::uint32_t kGreen = 0x00FF00u, kBlue = 0x0000FFu;

class RenderTargetTextureTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    StartShaderCore();
    EngineTexture* green = MakeTexture("green", 0xFF00FF00u, 0xFF00FF00u);
    shown_ = EngineTextureManager::FindOrCreate("paneltex");
    textures_.push_back(shown_);
    painter_ = CreateRenderObject(green, 10, kRenderObjectOrdered, nullptr);
    viewer_ = CreateRenderObject(shown_, 20, kRenderObjectOrdered, nullptr);
    for (RenderObjectHandle h : {painter_, viewer_}) {
      SetRenderObjectShaderMode(h, 1);
      GetRenderObject(h)->depthWord &= ~(1u << 16);
    }
  }
  // The render objects go before the base fixture is torn down. The release call takes a pointer
  // to the handle, so it gets a copy and the loop's own handle stays constant.
  void TearDown() override {
    for (RenderObjectHandle h : {painter_, viewer_}) {
      RenderObjectHandle copy = h;
      ReleaseRenderObject(&copy);
    }
    FrameTest::TearDown();
  }
  // Opens a frame: the back buffer, and a 64 x 64 panel cleared to blue
  // whose left half the painter paints green.
  int BeginWithPanel() {
    // A negative slot reports the failure, which the tests catch with ASSERT_GE before using the
    // panel.
    if (!BeginFrame()) return -1;
    const int full = CreateRenderTarget("fullscreen", 0, 0, 320, 240, kFullFlags, 0, 21, 0, 0, 0);
    const int panel = CreateRenderTarget("panel", 0, 0, 64, 64, kTargetClearColour, 0, 21, 0, 0, 0);
    // The clear colour has blue in bits 16 to 23, the reverse of kBlue's order.
    GetRenderTarget(panel)->clearColour = 0x80FF0000u;
    SetRenderTarget(panel);
    SubmitPrimitive(0, painter_, Quad(0, 0, 32, 64, 0x80808080u));
    // Back to the full target, so that the quad drawn by Show lands on the back buffer and not in
    // the panel.
    SetRenderTarget(full);
    return panel;
  }
  // Draws the shown texture over (100, 40)-(164, 104) and ends the frame.
  Picture Show() {
    SubmitPrimitive(0, viewer_, Quad(100, 40, 64, 64, 0x80808080u));
    Picture picture;
    // EXPECT is used because ASSERT needs a function returning void. The frame must end before its
    // picture can be read.
    EXPECT_TRUE(EndFrame());
    EXPECT_TRUE(ReadBackBufferPicture(&picture));
    return picture;
  }
  static std::uint32_t Rgb(const Picture& p, int x, int y) {
    // Four bytes a pixel, blue first, row after row: (110, 70) in a 320 wide picture starts at (70
    // * 320 + 110) * 4 = 90040.
    const std::uint8_t* q = &p.bgra[(static_cast<std::size_t>(y) * p.width + x) * 4];
    return std::uint32_t{q[2]} << 16 | std::uint32_t{q[1]} << 8 | q[0];
  }

  EngineTexture* shown_ = nullptr;
  RenderObjectHandle painter_ = -1, viewer_ = -1;
};

// The texture shows the panel's pixels as drawn this frame: the whole panel
// through the panel's own texture, or a copy of a rectangle of it.
TEST_F(RenderTargetTextureTest, TexturesShowTheirTargetsPixels) {
  // This part of the panel is all blue, so stretched over the quad it must give blue on both
  // sides.
  const std::uint16_t rightHalf[4] = {32, 0, 32, 64};
  const struct {
    const char* name;
    bool create;
    std::uint32_t flags;
    const std::uint16_t* rectangle;
    std::uint32_t left, right;
    bool shared;
  } cases[] = {
      {"bound", false, 0, nullptr, kGreen, kBlue, true},
      {"copied", true, kTargetTextureCopy, nullptr, kGreen, kBlue, false},
      {"right half", true, 0, rightHalf, kBlue, kBlue, false},
  };
  // The same record serves every case, so the second and third start from one that has already
  // been resolved.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int panel = BeginWithPanel();
    ASSERT_GE(panel, 0);
    ASSERT_TRUE(c.create ? CreateRenderTargetTexture(64, c.flags, panel, shown_, 64, c.rectangle)
                         : BindRenderTargetTexture(panel, c.flags, shown_));
    // State 1 is waiting; the pixels are taken only when Show executes the frame.
    EXPECT_EQ(shown_->block.textureState >> 14, 1);
    const Picture picture = Show();
    // The quad starts at x = 100, so 110 samples panel column 10 in the green half and 154 samples
    // column 54 in the blue half.
    EXPECT_EQ(Rgb(picture, 110, 70), c.left);
    EXPECT_EQ(Rgb(picture, 154, 70), c.right);
    EXPECT_EQ(Rgb(picture, 90, 70), 0u);  // outside the quad: the back buffer's clear
    const RenderSurfaceEntry* surface = GetRenderTarget(panel)->surface;
    ASSERT_NE(surface, nullptr);
    // Only a whole-surface bind without the copy flag shares the panel's own texture.
    EXPECT_EQ(shown_->block.deviceTexture == surface->colourTexture, c.shared);
    EXPECT_NE(shown_->block.flags & kFlagsBorrowedTexture, 0u);
  }
}

TEST_F(RenderTargetTextureTest, BindingRecordsTheTargetAndRefusesWhatItCannotShow) {
  const int panel = BeginWithPanel();
  ASSERT_GE(panel, 0);
  EXPECT_FALSE(BindRenderTargetTexture(panel, 0, nullptr));
  EXPECT_FALSE(BindRenderTargetTexture(5, 0, shown_));  // not declared this frame
  EXPECT_FALSE(CreateRenderTargetTexture(0, 0, panel, shown_, 64, nullptr));
  // State 0 shows that the refused calls stopped before writing to the record.
  EXPECT_EQ(shown_->block.textureState >> 14, 0);  // nothing changed

  ASSERT_TRUE(BindRenderTargetTexture(panel, kTargetTextureClearAfter, shown_));
  const TextureBlock& b = shown_->block;
  EXPECT_NE(b.state & kStateRenderTarget, 0u);
  // Comparing all six flag bits also proves that no other flag was set.
  EXPECT_EQ(b.flags & (0x3Fu << 13), kTextureClearAfterResolve);
  EXPECT_EQ(b.renderTarget, GetRenderTarget(panel));
  // The record was empty, so it took the panel's width.
  EXPECT_EQ(b.width, 64);
  const std::uint16_t rect[4] = {0, 0, 64, 64};
  EXPECT_TRUE(std::equal(rect, rect + 4, b.sourceRect));
  Show();
  // Resolved: ready, and the panel is cleared again when next set up.
  EXPECT_EQ(b.textureState >> 14, 3);
  EXPECT_NE(GetRenderTarget(panel)->flags & kTargetClearColour, 0u);
  // A surface that goes takes its texture from the records showing it.
  ASSERT_NE(b.deviceTexture, nullptr);
  // The release reaches the record through ForgetTexturesShowing. Its target is still set, so it
  // drops from state 3 to 1, ready for another resolve.
  RenderSurfaceManager::ReleaseAll();
  EXPECT_EQ(b.deviceTexture, nullptr);
  EXPECT_EQ(b.textureState >> 14, 1);
}

}  // namespace
