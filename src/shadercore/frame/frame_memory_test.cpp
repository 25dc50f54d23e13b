/*
 * Tests of what callers see of frame memory, draw commands, render targets and render surfaces,
 * checked mostly through the counters and return values. Each test runs inside one open frame: the
 * fixture starts the shader core, opens the frame and declares a back-buffer target before the
 * test body, then ends the frame and stops everything after it. A test that makes a render object
 * releases it itself, while textures from MakeTexture are released by the base fixture.
 */
#include "shadercore/frame/frame_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "shadercore/frame/frame_execution.h"
#include "shadercore/frame/frame_testutil.h"
#include "shadercore/frame/projections.h"
#include "shadercore/textures/texture_manager.h"

using namespace ShaderCore;

namespace {

class FrameMemoryTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    StartShaderCore();
    ASSERT_TRUE(BeginFrame());
    full_ = CreateRenderTarget("fullscreen", 0, 0, 640, 480, kTargetBackBuffer, 0, 21, 0, 0, 0);
  }
  // The frame is ended while the shader core still runs; the base TearDown then stops it and
  // checks that no device object is left.
  void TearDown() override {
    EndFrame();
    FrameTest::TearDown();
  }
  int full_ = -1;
};

TEST_F(FrameMemoryTest, CommandsTakeTheShortFormUnlessTheirFlagsNeedMore) {
  EngineTexture* texture = MakeTexture("t", 0xFFFFFFFFu, 0xFFFFFFFFu);
  const RenderObjectHandle h = CreateRenderObject(texture, 10, 2, nullptr);
  struct Case {
    std::uint32_t flags;
    std::size_t bytes;
  };
  // The first two flag sets share no bit with kLongFormFlags, so only the bytes before colour are
  // stored. kCommandColour (0x8) and kCommandBlockC (0x2) are both in that mask, and either one
  // makes the whole DrawCommand be stored.
  for (const Case& c :
       {Case{kCommandScreenSpace, kShortCommandBytes}, Case{0x8000 | 0x400 | 0x20 | 0x10, kShortCommandBytes},
        Case{kCommandScreenSpace | kCommandColour, sizeof(DrawCommand)},
        Case{kCommandBlockC, sizeof(DrawCommand)}}) {
    // Taking zero bytes at alignment 16 moves the cursor to a boundary first, so that padding is
    // not counted in the difference measured below.
    AllocFrame(0, 16);
    const std::size_t before = GetFrameMemoryStats().usedThisFrame;
    DrawCommand command;
    command.flags = c.flags;
    SubmitDrawCommand(h, &command);
    EXPECT_EQ(GetFrameMemoryStats().usedThisFrame - before, c.bytes) << std::hex << c.flags;
  }
  RenderObjectHandle copy = h;
  ReleaseRenderObject(&copy);
}

// The refusals come first: 65 characters is one over kMaxTargetName, then a zero height and a null
// name. Declaring a known name again returns its slot and leaves the record as it was.
TEST_F(FrameMemoryTest, RenderTargetsAreDeclaredByNameIntoEightSlots) {
  EXPECT_EQ(CreateRenderTarget(std::string(65, 'n').c_str(), 0, 0, 64, 64, 0, 0, 21, 0, 0, 0), -1);
  EXPECT_EQ(CreateRenderTarget("flat", 0, 0, 64, 0, 0, 0, 21, 0, 0, 0), -1);
  EXPECT_EQ(CreateRenderTarget(nullptr, 0, 0, 64, 64, 0, 0, 21, 0, 0, 0), -1);
  EXPECT_EQ(CreateRenderTarget("fullscreen", 5, 5, 32, 32, 0, 0, 21, 0, 0, 0), full_);
  EXPECT_EQ(GetRenderTargetWidth(full_), 640);  // unchanged
  // The fixture's target holds slot 0, so t1 to t7 fill slots 1 to 7 and the next new name is the
  // ninth.
  for (int i = 1; i < kRenderTargetSlots; ++i) {
    EXPECT_EQ(CreateRenderTarget(("t" + std::to_string(i)).c_str(), 0, 0, 16, 16, 0, 0, 21, 0, 0, 0), i);
  }
  EXPECT_EQ(CreateRenderTarget("ninth", 0, 0, 16, 16, 0, 0, 21, 0, 0, 0), -1);
  EXPECT_EQ(FindRenderTarget("t3"), 3);
  // Names are compared with regard to case.
  EXPECT_EQ(FindRenderTarget("T3"), -1);
  SetRenderTarget(9);
  SetRenderTarget(-1);
  EXPECT_EQ(GetCurrentRenderTarget(), 0);
}

// The 1280 wide target renders at 640, a scale of 2. The child takes over that scale, so its 640
// by 360 becomes 320 by 180.
TEST_F(FrameMemoryTest, ChildAndSizedTargetsRenderAtTheirScale) {
  const int big = CreateRenderTarget("big", 0, 0, 1280, 720, kTargetRenderSize, 0, 21, 0, 640, 360);
  ASSERT_GE(big, 0);
  EXPECT_FLOAT_EQ(GetRenderTarget(big)->scaleX, 2.0f);
  const int child = CreateRenderTarget("child", 10, 20, 640, 360, kTargetChild, big, 21, 0, 0, 0);
  ASSERT_GE(child, 0);
  EXPECT_EQ(GetRenderTargetWidth(child), 320);
  EXPECT_EQ(GetRenderTargetHeight(child), 180);
  // The exponent comes from the declared width: 640 needs 1024, which is 2 to the 10th, while the
  // render width of 320 would give 9.
  EXPECT_EQ(GetRenderTarget(child)->widthLog2, 10);
  EXPECT_EQ(GetRenderTarget(child)->surface, GetRenderTarget(big)->surface);
  const int small = CreateRenderTarget("small", 0, 0, 512, 100, 0, 0, 21, 0, 0, 0);
  EXPECT_EQ(GetRenderTarget(small)->widthLog2, 9);
  // A height of 100 rounds up to 128, which is 2 to the 7th.
  EXPECT_EQ(GetRenderTarget(small)->heightLog2, 7);
  // The pixel projection maps the render size's corners to clip space.
  const cMatrix& pixel = PixelProjection(child);
  EXPECT_FLOAT_EQ(pixel.m[0][0], 2.0f / 320);
  // The sign is negative because pixel rows count downwards while clip space y points up.
  EXPECT_FLOAT_EQ(pixel.m[1][1], -2.0f / 180);
  EXPECT_FLOAT_EQ(pixel.m[3][0], -1.0f);
}

TEST_F(FrameMemoryTest, FrameAllocationsAlignAndRefuseWhenTheHalfIsFull) {
  // One byte leaves the cursor off its boundary, so the alignment checked next has to be worked
  // for.
  AllocFrame(1, 16);
  const cVector vectors[3] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
  auto* count = static_cast<std::uint8_t*>(AllocFrameVectors(3, vectors));
  ASSERT_NE(count, nullptr);
  // The 4-byte count sits at 12 past a 16-byte boundary, which puts the vectors behind it exactly
  // on one.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(count) % 16, 12u);
  std::uint32_t stored;
  std::memcpy(&stored, count, 4);
  EXPECT_EQ(stored, 3u);
  EXPECT_EQ(reinterpret_cast<const float*>(count + 4)[4], 5.0f);
  const float* m = AllocFrameMatrix3x4(cMatrix::kIdentity);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m[15], 0.5f);

  // Fill the half: allocations and commands are refused and counted, never overrun.
  EngineTexture* texture = MakeTexture("t", 0xFFFFFFFFu, 0xFFFFFFFFu);
  const RenderObjectHandle h = CreateRenderObject(texture, 10, 1, nullptr);
  int refusedBefore = GetFrameMemoryStats().refusedAllocations;
  // The large blocks run out first, then the small ones use up what is left. Each loop ends on a
  // single refusal, hence the two refusals expected below.
  while (AllocFrame(4096) != nullptr) {
  }
  while (AllocFrame(16) != nullptr) {
  }
  EXPECT_EQ(GetFrameMemoryStats().refusedAllocations, refusedBefore + 2);
  EXPECT_EQ(AllocFrameMatrix(cMatrix::kIdentity), nullptr);
  EXPECT_EQ(AllocFrameVectors(1000, nullptr), nullptr);
  DrawCommand command;
  command.flags = kCommandScreenSpace | kCommandColour;
  const int dropped = GetFrameMemoryStats().droppedCommands;
  for (int i = 0; i < 200; ++i) SubmitDrawCommand(h, &command);
  EXPECT_GT(GetFrameMemoryStats().droppedCommands, dropped);
  RenderObjectHandle copy = h;
  ReleaseRenderObject(&copy);
}

// Submitting a command is enough to mark the texture as used; the frame need not have been
// executed.
TEST_F(FrameMemoryTest, TextureUseCoversTheFrameBeingRecorded) {
  EngineTexture* texture = MakeTexture("t", 0xFFFFFFFFu, 0xFFFFFFFFu);
  EXPECT_FALSE(IsTextureUsedRecently(texture));
  const RenderObjectHandle h = CreateRenderObject(texture, 10, 2, nullptr);
  DrawCommand command;
  SubmitDrawCommand(h, &command);
  EXPECT_TRUE(IsTextureUsedRecently(texture));
  EXPECT_EQ(TextureUseByte(texture->slot), 63);
  EXPECT_EQ(GetFrameNumber(), GetOldestFrameInFlight());
  RenderObjectHandle copy = h;
  ReleaseRenderObject(&copy);
}

TEST_F(FrameMemoryTest, SurfacesKeepTheirOwnNamesAndAreReusedNextFrame) {
  char name[16] = "scratch";
  RenderSurfaceEntry* first = RenderSurfaceManager::AddEntry(name, 0, 32, 32, 21, false, false);
  ASSERT_NE(first, nullptr);
  // The caller's buffer is gone or reused: the entry still knows its name.
  std::strcpy(name, "other");
  EXPECT_EQ(first->name, "scratch");
  // The same name and size do not share an entry within a frame: while the first is in use, a
  // second one is made.
  RenderSurfaceEntry* second = RenderSurfaceManager::AddEntry("scratch", 0, 32, 32, 21, false, false);
  EXPECT_NE(second, first);  // the first is in use this frame
  RenderSurfaceManager::ClearInUse();
  EXPECT_EQ(RenderSurfaceManager::AddEntry("scratch", 0, 32, 32, 21, false, false), first);
  RenderSurfaceManager::RemoveEntry("scratch");
  // The first entry has been taken again and is then removed by name, which leaves the second,
  // free since ClearInUse, to be returned.
  EXPECT_EQ(RenderSurfaceManager::AddEntry("scratch", 0, 32, 32, 21, false, false), second);
}

}  // namespace
