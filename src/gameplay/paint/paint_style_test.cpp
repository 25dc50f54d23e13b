#include "gameplay/paint/paint_style.h"

#include <gtest/gtest.h>

#include "datamodel/schema_content/content_records.h"
#include "paint/manager/paint_device.h"
#include "paint/manager/paint_records.h"
#include "paint/manager/painter_manager.h"

namespace {

class Links : public PaintLinks {
 public:
  void PointerPosition(float* x, float* y) override {
    *x = px;
    *y = py;
  }
  void StrokeEnded(const char*, int32_t updates) override { strokes.push_back(updates); }
  void StopEffectSlots() override { ++slotStops; }
  float AspectRatio() override { return aspect; }
  float ScreenWidth() override { return screen; }
  float aspect = 16.0f / 9.0f;
  float screen = 1024.0f;
  void PaintingMode(bool on) override { painting.push_back(on); }
  void ShowWheel(bool shown, const uint32_t*, bool changed, float) override {
    wheelShown = shown;
    wheelChanges += changed;
  }
  float px = 100, py = 100;
  int slotStops = 0;
  std::vector<bool> painting;
  bool wheelShown = false;
  int wheelChanges = 0;
  std::vector<int32_t> strokes;
};

// A target that takes every dab.
class Device : public PaintManager::PaintDevice {
 public:
  int SkipFrames() override { return 0; }
  int CreateRenderTarget(const char*, int, int) override { return 1; }
  int CurrentRenderTarget() override { return 0; }
  void SetRenderTarget(int) override {}
  bool ReadBack(int, uint8_t*, int, int) override { return false; }
  void Draw(PaintManager::BackdropQuad, uint32_t) override {}
  void BindTarget(int) override {}
};

class PaintStyleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PaintManager::SetPaintDevice(&device_);
    painter_.Start();
    brush_.TextureWidth = brush_.TextureHeight = 16;
    brush_.Scatter = 1;
    brush_.MaterialPass1 = 1;
    brush_.MaterialPass2 = 2;
    PaintStyle& mode = PaintStyle::Get();
    mode.SetLinks(&links_);
    mode.SetPainter(&painter_);
    mode.OnGameStart();
    mode.brush = &brush_;
  }
  void TearDown() override {
    PaintStyle& mode = PaintStyle::Get();
    mode.Leave();
    mode.SetLinks(nullptr);
    mode.SetPainter(nullptr);
    painter_.Stop();
    PaintManager::SetPaintDevice(nullptr);
  }
  // One update with the accept action as given, the pointer moved right.
  void Step(bool down, bool changed) {
    GameActionSet set{};
    set.actions[kActionAccept] = {static_cast<uint8_t>(down), static_cast<uint8_t>(changed), 0};
    links_.px += 10;
    PaintStyle::Get().Update(set);
  }

  Links links_;
  Device device_;
  PaintManager::PaintOperationQueue queue_;
  cPainterManager painter_;
  datamodel::PaintBrushDescriptor brush_{};
};

TEST_F(PaintStyleTest, ADragPaintsAStrokeOfDabs) {
  PaintStyle& mode = PaintStyle::Get();
  mode.Enter();
  Step(false, false);
  Step(true, true);
  for (int i = 0; i < 5; ++i) Step(true, false);
  Step(false, true);
  EXPECT_EQ(std::vector<int32_t>{6}, links_.strokes);
  EXPECT_EQ(6, queue_.count);
  EXPECT_STREQ("Brush: ", mode.ToolText());  // the record has no data object here
}

// A mode entered while the button is held paints nothing until the button
// has been let go and pressed again.
// Holding the resize action shows a ring of the tool's reach at the pointer
// (size x half the texture's larger side x 1024 / 800 here) while it is
// held; a sticker brush shows none.
TEST_F(PaintStyleTest, ResizingShowsTheToolsReachAroundThePointer) {
  auto resize = [&](bool held) {
    GameActionSet set{};
    set.actions[PaintStyle::kActionResize] = {static_cast<uint8_t>(held), 0, 0};
    PaintStyle::Get().Update(set);
  };
  brush_.TextureWidth = 40;
  resize(true);
  EXPECT_EQ(painter_.cursorVisible, 1);
  EXPECT_FLOAT_EQ(painter_.cursorCentre[0], links_.px);
  EXPECT_FLOAT_EQ(painter_.cursorCentre[1], links_.py);
  EXPECT_FLOAT_EQ(painter_.cursorRadius, 1.0f * 0.5f * 40.0f * 1024.0f / 800.0f);
  resize(false);
  EXPECT_EQ(painter_.cursorVisible, 0);
  brush_.Sticker = 1;
  resize(true);
  EXPECT_EQ(painter_.cursorVisible, 0);
  brush_.Sticker = 0;
}

TEST_F(PaintStyleTest, EnteringWithTheButtonHeldPaintsNothingUntilReleased) {
  PaintStyle& mode = PaintStyle::Get();
  mode.Enter();
  Step(true, true);  // the press that chose the mode, still seen as fresh
  for (int i = 0; i < 4; ++i) Step(true, false);
  EXPECT_EQ(0, queue_.count);
  EXPECT_TRUE(links_.strokes.empty());
  Step(false, true);
  Step(true, true);
  Step(true, false);
  EXPECT_EQ(2, queue_.count);
}

TEST_F(PaintStyleTest, TheWheelsRings) {
  struct Case {
    int x, y;
    bool valid;
  };
  const Case cases[] = {
      {128, 100, true},   // centre disc, upper half: white
      {128, 150, true},   // centre disc, lower half: black
      {128, 164, false},  // radius 36: the inner border
      {128, 178, true},   // radius 50: a colour
      {128, 246, true},   // radius 118: still the ring
      {128, 250, false},  // radius 122: the outer border
      {0, 0, false},      // outside
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    uint32_t colour = 0;
    EXPECT_EQ(c.valid, PaintStyle::ColourAt(c.x, c.y, 1.0f, &colour));
  }
  uint32_t white = 0, black = 0;
  PaintStyle::ColourAt(128, 100, 1.0f, &white);
  PaintStyle::ColourAt(128, 150, 1.0f, &black);
  EXPECT_EQ(0xFFFFFFFFu, white);
  EXPECT_EQ(0xFF000000u, black);
}

// The wheel's texels: the white and black halves of the centre, the
// colours of the ring as ColourAt gives them, nothing outside, and in the
// corner a swatch of the colour under the pointer whose rim fades out.
TEST_F(PaintStyleTest, TheWheelIsPaintedWithTheSwatchOfTheColourUnderThePointer) {
  PaintStyle& mode = PaintStyle::Get();
  const float x = 400, y = 97 + 200;  // texel (128, 200): radius 72 of the ring
  mode.PaintWheel(x, y);
  ASSERT_EQ(256u * 256u, mode.wheelTexels.size());
  auto at = [&](int tx, int ty) { return mode.wheelTexels[static_cast<size_t>(ty) * 256 + tx]; };
  EXPECT_EQ(0xFFFFFFFFu, at(128, 110));
  EXPECT_EQ(0xFF000000u, at(128, 140));
  uint32_t ring = 0;
  ASSERT_TRUE(PaintStyle::ColourAt(128, 200, 1.0f, &ring));
  EXPECT_EQ(ring, at(128, 200));
  EXPECT_EQ(0u, at(250, 250) >> 24);
  EXPECT_EQ((ring & 0xFFFFFFu) | 0xFF000000u, at(10, 10));
  EXPECT_EQ(0u, at(0, 10) >> 24);
}

// Entering paints with effects suppressed (the slots stop) and tells the
// chains; leaving lifts the suppression, stopping the slots again only
// while something else still suppresses them.
TEST_F(PaintStyleTest, PaintingSuppressesTheEffectsWhileTheModeIsCurrent) {
  PaintStyle& mode = PaintStyle::Get();
  EffectSuppression& suppression = EffectSuppression::Get();
  mode.Enter();
  EXPECT_EQ(1, links_.slotStops);
  EXPECT_FALSE(suppression.allClear);
  mode.Leave();
  EXPECT_EQ(1, links_.slotStops);
  EXPECT_TRUE(suppression.allClear);
  suppression.Raise(1u << 3);
  mode.Enter();
  mode.Leave();
  EXPECT_EQ(3, links_.slotStops);
  EXPECT_FALSE(suppression.allClear);
  suppression.Lower(1u << 3);
  EXPECT_EQ((std::vector<bool>{true, false, true, false}), links_.painting);
}

// The wheel toggles with its button and shows only while picking, as wide
// as keeps it round on the screen.
TEST_F(PaintStyleTest, TheWheelButtonShowsAndHidesTheWheel) {
  PaintStyle& mode = PaintStyle::Get();
  links_.aspect = 4.0f / 3.0f;
  mode.Enter();
  Step(false, false);
  auto press = [&mode] {
    GameActionSet set{};
    set.actions[PaintStyle::kActionWheel] = {1, 1, 0};
    mode.Update(set);
  };
  press();
  EXPECT_TRUE(links_.wheelShown);
  EXPECT_GE(links_.wheelChanges, 1);
  EXPECT_NEAR(341.33f, mode.wheelWidth, 0.01f);
  press();
  EXPECT_FALSE(links_.wheelShown);
}

}  // namespace
