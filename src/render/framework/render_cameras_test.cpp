/*
 * Drives the cameras through their public calls with a hand-set clock, covering blending, cuts,
 * one-shot offsets and refused calls. The fixture binds a fresh camera to row 0 on the real-time
 * pass; Put writes a stamped state and ReadAt sets the clock and reads the row back.
 */
#include "render/framework/render_cameras.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Global because the clock is a plain function pointer, which a capturing lambda cannot become.
std::int32_t gRenderTime = 0;

// Index repeats x, so a read shows which state it was taken from.
RFW::sCameraUpdate State(float x, float fov) {
  RFW::sCameraUpdate s{};
  s.Pos = cVector{x, 0, 0, 0};
  s.Right = cVector{1, 0, 0, 0};
  s.Up = cVector{0, 1, 0, 0};
  s.Dir = cVector{0, 0, 1, 0};
  s.FovV = fov;
  s.Index = static_cast<std::uint32_t>(x);
  s.ProjectionType = 1;
  return s;
}

class RenderCamerasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The other pass answers -1, below the stamps used here, so reading the wrong clock would show
    // the older state and fail the blend test.
    RFW::Cameras::SetPassTimeSource([](std::int32_t pass) { return pass == 1 ? gRenderTime : -1; });
    RFW::Cameras::Init();
    camera_ = RFW::Cameras::Create();
    RFW::CameraBinding* row = RFW::Cameras::GetBinding(0);
    row->camera = RFW::Cameras::Get(camera_);
    row->pass = 1;
  }
  void TearDown() override {
    RFW::Cameras::Shutdown();
    // The clock is shared by the whole program, so the default is put back.
    RFW::Cameras::SetPassTimeSource(nullptr);
  }

  // Renders at real-time clock `t` (the binding's clock).
  static RFW::sCameraUpdate ReadAt(std::int32_t t) {
    gRenderTime = t;
    RFW::sCameraUpdate out{};
    RFW::Cameras::GetMatrix(0, &out);
    return out;
  }

  void Put(const RFW::sCameraUpdate& state, std::int32_t stamp, bool cut) {
    RFW::Cameras::Update(camera_, &state, stamp, cut);
  }

  std::uint16_t camera_ = RFW::kNoCamera;
};

// At 390 the factor is (390 - 300) / (420 - 300) = 0.75, so x is 1.75 and the field of view 40 +
// 0.75 x 40 = 70. Times 500 and 200 lie outside the stamps and hold the nearer state, yet Index
// stays 1 even at 500.
TEST_F(RenderCamerasTest, ReadsBlendBetweenTheTwoNewestWrites) {
  Put(State(1, 40), 300, false);
  Put(State(2, 80), 420, false);
  const struct {
    std::int32_t t;
    float x, fov;
    std::uint32_t index;
  } cases[] = {{390, 1.75f, 70, 1}, {500, 2.0f, 80, 1}, {200, 1.0f, 40, 1}};
  for (const auto& c : cases) {
    const RFW::sCameraUpdate s = ReadAt(c.t);
    EXPECT_FLOAT_EQ(s.Pos.x, c.x) << c.t;
    EXPECT_FLOAT_EQ(s.FovV, c.fov) << c.t;
    EXPECT_EQ(s.Index, c.index) << "index comes from the older state";
  }
}

TEST_F(RenderCamerasTest, CutShowsTheNewStateAtOnce) {
  Put(State(1, 40), 300, false);
  Put(State(2, 40), 420, false);
  Put(State(9, 40), 540, true);
  // Without the cut, 450 would fall a quarter of the way from 420 to 540 and give 2 + 0.25 x 7 =
  // 3.75.
  EXPECT_FLOAT_EQ(ReadAt(450).Pos.x, 9.0f);
}

TEST_F(RenderCamerasTest, PositionOffsetMovesOneReadAlongTheCamera) {
  Put(State(1, 40), 300, true);
  RFW::Cameras::SetOffsets(cVector{0, 0, 1, 0}, cVector{});
  const RFW::sCameraUpdate moved = ReadAt(300);
  EXPECT_FLOAT_EQ(moved.Pos.z, 1.0f);
  EXPECT_FLOAT_EQ(moved.Dir.z, 1.0f);
  // The first read used up the offset, so the same time now gives the stored position.
  EXPECT_FLOAT_EQ(ReadAt(300).Pos.z, 0.0f);
}

TEST_F(RenderCamerasTest, RotationOffsetTurnsTheAxes) {
  Put(State(1, 40), 300, true);
  // A quarter turn about the camera's up axis.
  RFW::Cameras::SetOffsets(cVector{}, cVector{0, 1.5707964f, 0, 0});
  const RFW::sCameraUpdate turned = ReadAt(300);
  EXPECT_NEAR(turned.Dir.z, 0.0f, 1e-5f);
  // The absolute value leaves the direction of the turn open.
  EXPECT_NEAR(std::fabs(turned.Dir.x), 1.0f, 1e-5f);
  EXPECT_FLOAT_EQ(turned.Pos.x, 1.0f);
}

TEST_F(RenderCamerasTest, RefusalsLeaveTheOutputAlone) {
  // The fixture already holds one camera, so 15 more fill the table.
  for (int i = 1; i < RFW::kMaxRenderCameras; ++i) EXPECT_NE(RFW::Cameras::Create(), RFW::kNoCamera);
  EXPECT_EQ(RFW::Cameras::Create(), RFW::kNoCamera);  // the 17th

  RFW::sCameraUpdate out = State(5, 50);
  RFW::Cameras::GetMatrix(0, &out);  // never written: untouched
  EXPECT_FLOAT_EQ(out.Pos.x, 5.0f);
  RFW::Cameras::GetMatrix(1, &out);  // a row without a camera
  RFW::Cameras::GetMatrix(16, &out);
  EXPECT_FLOAT_EQ(out.FovV, 50.0f);
  RFW::Cameras::Update(camera_, nullptr, 300, false);
  RFW::Cameras::Update(16, &out, 300, false);
  RFW::Cameras::Destroy(camera_);
  RFW::Cameras::Update(camera_, &out, 300, false);  // no writer any more
  // Row 0 still points at the destroyed camera, but its stored state was dropped, so the read
  // fails.
  RFW::Cameras::GetMatrix(0, &out);
  EXPECT_FLOAT_EQ(out.Pos.x, 5.0f);
  // Create takes the lowest free slot, and this is the only one.
  EXPECT_EQ(RFW::Cameras::Create(), camera_);  // free again
}

}  // namespace
