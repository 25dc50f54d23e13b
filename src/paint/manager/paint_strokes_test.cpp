#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "datamodel/schema_content/content_records.h"
#include "paint/manager/paint_device.h"
#include "paint/manager/paint_records.h"
#include "paint/manager/paint_sound.h"
#include "paint/manager/painter_manager.h"

namespace {

// A device with a target whose passes are always ready; it keeps the dabs.
class DabDevice : public PaintManager::PaintDevice {
 public:
  int SkipFrames() override { return 0; }
  int CreateRenderTarget(const char*, int, int) override { return 1; }
  int CurrentRenderTarget() override { return 0; }
  void SetRenderTarget(int) override {}
  bool ReadBack(int, uint8_t*, int, int) override { return false; }
  void Draw(PaintManager::BackdropQuad, uint32_t) override {}
  void BindTarget(int) override {}
  void DrawPaintQuad(const PaintManager::PaintQuad& quad) override { drawn.push_back(quad); }
  std::vector<PaintManager::PaintQuad> drawn;
};

// Keeps the events and parameters the tools send.
class Sounds : public PaintManager::PaintSoundLink {
 public:
  uint32_t RegisterGameObject(const void*, const char*, const char*) override { return 7; }
  void UnregisterGameObject(uint32_t) override {}
  void PostEvent(const char* name, uint32_t object) override {
    EXPECT_EQ(7u, object);
    events.push_back(name);
  }
  void SetRtpc(uint32_t id, float value, uint32_t) override { rtpc[id] = value; }
  std::vector<std::string> events;
  std::map<uint32_t, float> rtpc;
};

class PaintStrokesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PaintManager::SetPaintDevice(&device_);
    PaintManager::SetPaintSoundLink(&sounds_);
    manager_.Start();
    cPainterManager::SetRandomCursor(0);
    brush_.TextureWidth = 16;
    brush_.TextureHeight = 16;
    brush_.MaterialPass1 = 1;
    brush_.MaterialPass2 = 2;
    backdrop_.TextureWidth = backdrop_.TextureHeight = 64;
    backdrop_.MaskWidth = backdrop_.MaskHeight = 20;
    backdrop_.MaterialPass1 = 3;
    backdrop_.MaterialPass2 = 4;
    backdrop_.Transparency = 1.0f;
    backdrop_.UScale = backdrop_.VScale = 1.0f;
  }
  void TearDown() override {
    manager_.Stop();
    PaintManager::SetPaintSoundLink(nullptr);
    PaintManager::SetPaintDevice(nullptr);
  }
  // Back-plane x for a texel x (the plane is 800 wide over 512 texels).
  static float PlaneX(float texel) { return texel * 800.0f / 512.0f; }
  static float PlaneY(float texel) { return texel * 450.0f / 512.0f; }
  int32_t Queued() const { return queue_.count + static_cast<int32_t>(manager_.carriedQuads.size()); }

  PaintManager::PaintOperationQueue queue_;
  DabDevice device_;
  Sounds sounds_;
  cPainterManager manager_;
  datamodel::PaintBrushDescriptor brush_{};
  datamodel::PaintBackdropDescriptor backdrop_{};
};

TEST_F(PaintStrokesTest, PaintColourKeepsItsFloats) {
  manager_.SetPaintColour(0x80FF0000u);
  EXPECT_FLOAT_EQ(0.0f, manager_.paintColourF[0]);
  EXPECT_FLOAT_EQ(0.0f, manager_.paintColourF[1]);
  EXPECT_FLOAT_EQ(1.0f, manager_.paintColourF[2]);
  EXPECT_NEAR(0.502f, manager_.paintColourF[3], 1e-3f);
}

// Steps of the brush: the pointer must move more than sqrt(5) texels; the
// first dab of a stroke is one dab at the point; Scatter 0 paints nothing
// more while moving, unless ScatterJitter is above 0 (at least one dab).
TEST_F(PaintStrokesTest, BrushStepsAndScatter) {
  struct Case {
    const char* what;
    int32_t scatter;
    float jitter;
    float step;  // texels moved after the first point
    int32_t dabsAfterFirst;
  };
  const Case cases[] = {
      {"a step of sqrt(5) paints nothing", 3, 0.0f, std::sqrt(5.0f) - 1e-4f, 0},
      {"a longer step paints Scatter dabs", 3, 0.0f, 2.3f, 3},
      {"Scatter 0 paints only the first dab", 0, 0.0f, 10.0f, 0},
      {"scatter jitter paints at least one", 0, 0.9f, 10.0f, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    manager_.DeselectTool();
    queue_.count = 0;
    brush_.Scatter = c.scatter;
    brush_.ScatterJitter = c.jitter;
    EXPECT_EQ(1, manager_.BrushStroke(&brush_, PlaneX(100), PlaneY(100)));
    EXPECT_EQ(1, Queued());
    const PaintManager::PaintOperation& first = queue_.records[0];
    EXPECT_EQ(92, first.rect[0]);  // 16 wide round texel 100
    EXPECT_EQ(108, first.rect[2]);
    manager_.BrushStroke(&brush_, PlaneX(100 + c.step), PlaneY(100));
    EXPECT_EQ(1 + c.dabsAfterFirst, Queued());
  }
  // A null brush ends the stroke and queues nothing.
  EXPECT_EQ(0, manager_.BrushStroke(nullptr, 0, 0));
  EXPECT_EQ(1, manager_.newStroke);
  EXPECT_EQ(FLT_MAX, manager_.lastPoint.x);
}

TEST_F(PaintStrokesTest, PatternDabsLieAtWholeSpacingsAnchoredAtTheStart) {
  // Spacing F = 20 / (1 + 1) = 10 texels.
  backdrop_.Rate = 1;
  manager_.BackdropStroke(&backdrop_, PlaneX(100), PlaneY(200));
  ASSERT_EQ(1, Queued());
  manager_.BackdropStroke(&backdrop_, PlaneX(125), PlaneY(200));  // 2.5 spacings
  ASSERT_EQ(3, Queued());
  EXPECT_NEAR(120.0f, manager_.lastPoint.x, 0.01f);
  // The source is the dab's rectangle less the stroke's start.
  const PaintManager::PaintOperation& second = queue_.records[2];
  EXPECT_EQ(second.rect[0] - 100, second.source[0]);
  EXPECT_EQ(second.rect[1] - 200, second.source[1]);
}

// Descriptors whose spacing cannot be positive paint nothing and return at
// once instead of looping.
TEST_F(PaintStrokesTest, UnusableSpacingsDoNotLoop) {
  struct Case {
    int32_t rate, maskWidth;
    float size;
  };
  const Case cases[] = {{-1, 20, 1.0f}, {-5, 20, 1.0f}, {40, 20, 1.0f}, {1, 20, 0.0f}};
  datamodel::PaintTubeDescriptor tube{};
  tube.TextureWidth = tube.TextureHeight = 32;
  tube.MaskHeight = 16;
  tube.MaterialPass1 = 5;
  tube.MaterialPass2 = 6;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    manager_.DeselectTool();
    manager_.sizeScale = c.size;
    backdrop_.Rate = c.rate;
    backdrop_.MaskWidth = c.maskWidth;
    manager_.BackdropStroke(&backdrop_, PlaneX(10), PlaneY(10));
    manager_.BackdropStroke(&backdrop_, PlaneX(500), PlaneY(10));
    tube.Rate = c.rate;
    tube.MaskWidth = c.maskWidth;
    manager_.DeselectTool();
    EXPECT_EQ(0, manager_.TubeStroke(PlaneX(10), &tube, PlaneY(10)));
    EXPECT_EQ(0, manager_.TubeStroke(PlaneX(500), &tube, PlaneY(10)));
    EXPECT_EQ(0, Queued());
  }
}

TEST_F(PaintStrokesTest, TubeStartsOnItsSecondStepAndTrailsThePointer) {
  datamodel::PaintTubeDescriptor tube{};
  tube.TextureWidth = tube.TextureHeight = 32;
  tube.MaskWidth = tube.MaskHeight = 16;
  tube.Rate = 1;  // spacing 8
  tube.Transparency = 1.0f;
  tube.MaterialPass1 = 5;
  tube.MaterialPass2 = 6;
  EXPECT_EQ(0, manager_.TubeStroke(PlaneX(100), &tube, PlaneY(100)));
  EXPECT_EQ(1, manager_.TubeStroke(PlaneX(103), &tube, PlaneY(100)));  // within the spacing
  EXPECT_EQ(0, Queued());
  for (int i = 1; i <= 4; ++i) manager_.TubeStroke(PlaneX(100 + 40.0f * i), &tube, PlaneY(100));
  EXPECT_GT(Queued(), 5);
  // Dabs of a straight tube lie on it and are turned along it (+y along x).
  const PaintManager::PaintOperation& dab = queue_.records[queue_.count - 1];
  EXPECT_EQ(1, dab.masked);
  EXPECT_NEAR(3.14159265f / 2, std::fabs(dab.angle), 1e-3f);
  EXPECT_NEAR(100.0f, (dab.rect[1] + dab.rect[3]) / 2.0f, 1.0f);
}

// The spline's weights at its ends give the middle two control points.
TEST_F(PaintStrokesTest, CatmullRomEndsAreTheInnerPoints) {
  manager_.tubePoints[0] = cVector{0, 0, 0, 0};
  manager_.tubePoints[1] = cVector{10, 5, 0, 0};
  manager_.tubePoints[2] = cVector{20, -5, 0, 0};
  manager_.tubePoints[3] = cVector{40, 0, 0, 0};
  EXPECT_FLOAT_EQ(10.0f, manager_.EvaluateTubeSpline(0).x);
  EXPECT_FLOAT_EQ(5.0f, manager_.EvaluateTubeSpline(0).y);
  EXPECT_FLOAT_EQ(20.0f, manager_.EvaluateTubeSpline(1).x);
  EXPECT_FLOAT_EQ(-5.0f, manager_.EvaluateTubeSpline(1).y);
}

// More dabs than the queue holds are never lost: the surplus is drawn in
// the frames after, in order.
TEST_F(PaintStrokesTest, SurplusDabsAreCarriedToTheNextFrames) {
  brush_.Scatter = 100;
  manager_.BrushStroke(&brush_, PlaneX(100), PlaneY(100));
  manager_.BrushStroke(&brush_, PlaneX(120), PlaneY(100));
  ASSERT_EQ(101, Queued());
  EXPECT_EQ(PaintManager::PaintOperationQueue::kRecords, queue_.count);
  manager_.DrawView(0);
  EXPECT_EQ(64u, device_.drawn.size());
  manager_.DrawView(0);
  EXPECT_EQ(101u, device_.drawn.size());
  EXPECT_EQ(0, Queued());
}

TEST_F(PaintStrokesTest, EraserDabsAreWhiteAtTheTextureSizeTimesTheScale) {
  datamodel::ErasorDescriptor eraser{};
  eraser.TextureWidth = eraser.TextureHeight = 40;
  eraser.MaterialPass1 = 7;
  eraser.MaterialPass2 = 8;
  manager_.sizeScale = 0.5f;
  manager_.EraseStroke(&eraser, PlaneX(200), PlaneY(200));
  ASSERT_EQ(1, queue_.count);
  EXPECT_EQ(0xFFFFFFFFu, queue_.records[0].colour);
  EXPECT_EQ(190, queue_.records[0].rect[0]);
  EXPECT_EQ(210, queue_.records[0].rect[2]);
}

// The device gets ARGB with the alpha doubled, and corners turned about the
// centre so that local +y follows (sin a, cos a).
TEST_F(PaintStrokesTest, QuadCornersAndColour) {
  PaintManager::PaintOperation op;
  op.rect[0] = 0;
  op.rect[1] = 0;
  op.rect[2] = 10;
  op.rect[3] = 20;
  op.colour = 0x70102030u;  // alpha 0x70, blue 0x10, green 0x20, red 0x30
  op.angle = 3.14159265f / 2;
  PaintManager::PaintQuad quad;
  cPainterManager::BuildPaintQuad(op, &quad);
  EXPECT_EQ(0xE0302010u, quad.argb);
  // Corner (x0, y1) is (-5, +10) from the centre; a quarter turn takes it
  // to (10, 5).
  EXPECT_NEAR(15.0f, quad.corners[1].x, 1e-4f);
  EXPECT_NEAR(15.0f, quad.corners[1].y, 1e-4f);
  op.colour = 0xC0000000u;
  cPainterManager::BuildPaintQuad(op, &quad);
  EXPECT_EQ(0xFFu, quad.argb >> 24);  // saturated
}

TEST_F(PaintStrokesTest, ToolSoundsFollowThePointer) {
  brush_.Scatter = 1;
  auto step = [&](float px, float py) {
    manager_.pointer = cVector{px, py, 0, 0};
    manager_.SelectTool(&brush_, kToolBrush);
  };
  step(0, 0);
  step(0, 0);
  EXPECT_FLOAT_EQ(0.0f, manager_.speed);
  step(40, 0);
  EXPECT_FLOAT_EQ(60.0f, manager_.speed);
  step(200, 0);
  EXPECT_FLOAT_EQ(100.0f, manager_.speed);
  EXPECT_FLOAT_EQ(100.0f, sounds_.rtpc[manager_.rtpcIds[1]]);
  EXPECT_FLOAT_EQ(0.0f, sounds_.rtpc[manager_.rtpcIds[2]]);
  step(-200, 0);
  EXPECT_FLOAT_EQ(-100.0f, sounds_.rtpc[manager_.rtpcIds[1]]);
}

// The change of direction needs texts, which need a loaded descriptor; the
// test watches the turn itself through lastDirection.
TEST_F(PaintStrokesTest, DirectionIsSampledEveryOtherCall) {
  auto step = [&](float px, float py) {
    manager_.pointer = cVector{px, py, 0, 0};
    manager_.SelectTool(&brush_, kToolBrush);
  };
  step(0, 0);    // start: the first of a pair
  step(0, 0);    // its second
  step(10, 0);   // first of the next pair: its movement counts
  step(20, 0);   // second: direction +x (its own movement is left out)
  EXPECT_FLOAT_EQ(1.0f, manager_.lastDirection.x);
  step(20, 10);  // a quarter turn
  step(20, 20);
  EXPECT_FLOAT_EQ(0.0f, manager_.lastDirection.x);
  EXPECT_FLOAT_EQ(1.0f, manager_.lastDirection.y);
}

// A change of brush during a stroke stops the first without starting the
// second; after a release the second starts.
TEST_F(PaintStrokesTest, SwitchingToolsMidStroke) {
  datamodel::PaintBrushDescriptor other = brush_;
  manager_.SelectTool(&brush_, kToolBrush);
  EXPECT_EQ(1, manager_.toolActive);
  manager_.SelectTool(&other, kToolBrush);
  EXPECT_EQ(&other, manager_.currentDescriptor);
  EXPECT_EQ(1, manager_.toolActive);
  manager_.DeselectTool();
  EXPECT_EQ(nullptr, manager_.currentDescriptor);
  EXPECT_EQ(0, manager_.toolActive);
}

}  // namespace
