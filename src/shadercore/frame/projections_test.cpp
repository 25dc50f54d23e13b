/*
 * Checks the projection builders against glm and the box tests against a separate corner-by-corner
 * calculation. The plain test needs no frame, as it passes slot -1 and looks only at the returned
 * matrix. The fixture test opens a frame and a 640 x 480 target, because IsBoxVisible and
 * WorldToScreen read the current target's matrices and size.
 */
#include "shadercore/frame/projections.h"

#include <gtest/gtest.h>

#include <cmath>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "shadercore/frame/frame_execution.h"
#include "shadercore/frame/frame_memory.h"
#include "shadercore/frame/frame_testutil.h"

using namespace ShaderCore;

namespace {

// Our matrices are for row vectors, glm's for column vectors: one is the
// other transposed, which glm's [column][row] indexing undoes.
void ExpectMatches(const cMatrix& ours, const glm::mat4& theirs) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c)
      EXPECT_NEAR(ours.m[r][c], theirs[r][c], 1e-5f) << "row " << r << " column " << c;
  }
}

TEST(ProjectionTest, PerspectiveAndOffCentreMatchGlm) {
  struct Perspective {
    float fov, aspect, nearZ, farZ;
  };
  for (const Perspective& p : {Perspective{90, 1, 1, 100}, Perspective{60, 16.0f / 9, 0.1f, 5000},
                               Perspective{35, 4.0f / 3, 2, 10}}) {
    cMatrix m;
    SetPerspective(-1, &m, p.fov, p.aspect, p.nearZ, p.farZ);
    ExpectMatches(m, glm::perspectiveLH_ZO(glm::radians(p.fov), p.aspect, p.nearZ, p.farZ));
  }
  cMatrix square;
  SetPerspective(-1, &square, 90, 1, 1, 10);
  EXPECT_NEAR(square.m[1][1], 1.0f, 1e-6f);
  struct Box2 {
    float l, r, b, t, n, f;
  };
  // The first case has bottom below top in value order reversed, 480 against 0, for y running down
  // the screen; the second starts its depth range at a negative value.
  for (const Box2& o : {Box2{0, 640, 480, 0, 0, 1}, Box2{-5, 5, -2, 2, -1, 1}, Box2{10, 30, 40, 100, 1, 9}}) {
    cMatrix m;
    SetOrthographicOffCentre(-1, o.l, o.r, o.b, &m, o.t, o.n, o.f);
    ExpectMatches(m, glm::orthoLH_ZO(o.l, o.r, o.b, o.t, o.n, o.f));
  }
}

class ProjectionTargetTest : public FrameTest {};

TEST_F(ProjectionTargetTest, TargetProjectionsBoxesAndScreenPoints) {
  StartShaderCore();
  ASSERT_TRUE(BeginFrame());
  const int slot = CreateRenderTarget("fullscreen", 0, 0, 640, 480, kTargetBackBuffer, 0, 21, 0, 0, 0);
  cMatrix ortho;
  // Width and height equal the target's size, so both ratios are 1 and the scales come out as
  // plain 2 and -2.
  SetOrthographic(slot, 640, &ortho, 480, 1.0f);
  EXPECT_FLOAT_EQ(ortho.m[0][0], 2.0f);
  EXPECT_FLOAT_EQ(ortho.m[1][1], -2.0f);
  EXPECT_FLOAT_EQ(ortho.m[3][0], -1.0f);
  EXPECT_FLOAT_EQ(ortho.m[3][1], -1.0f);
  EXPECT_FLOAT_EQ(ortho.m[3][3], 1.0f);

  cVector screen;
  WorldToScreen(&screen, cMatrix::kIdentity, cVector{0, 0, 0.5f, 1});
  EXPECT_FLOAT_EQ(screen.x, 320.0f);
  EXPECT_FLOAT_EQ(screen.y, 240.0f);

  // Boxes against a perspective view-projection, checked against glm's
  // transform of the eight corners.
  cMatrix view = cMatrix::kIdentity;
  // Box depths shift by 10: -1..1 becomes 9..11, inside the 1..100 range, while -20..-12 becomes
  // -10..-2, behind the eye.
  view.m[3][2] = 10;  // the camera 10 units behind the origin
  cMatrix projection, viewProjection;
  SetPerspective(-1, &projection, 60, 4.0f / 3, 1, 100);
  cMatrix::Multiply(viewProjection, view, projection);
  // IsBoxVisible takes no matrix, so the view-projection has to reach it through the target.
  SetTargetMatrices(slot, nullptr, &viewProjection, nullptr);
  glm::mat4 vp;
  for (int r = 0; r < 4; ++r) {
    // Copying row r into glm's column r transposes the matrix, so vp * p below equals the row
    // vector p times ours.
    for (int c = 0; c < 4; ++c) vp[r][c] = viewProjection.m[r][c];
  }
  struct Case {
    Box box;
    bool visible;
    std::uint32_t outFlags;
  };
  // A flag of 16 needs every corner within the side and near bounds. In the second box x = -40 at
  // depth 9 projects to about -52 against w = 9, so it is visible with flag 0.
  const Case cases[] = {
      {{{-1, -1, -1, 0}, {1, 1, 1, 0}}, true, 16},     // inside
      {{{-40, -1, -1, 0}, {1, 1, 1, 0}}, true, 0},     // across the left edge
      {{{50, -1, -1, 0}, {60, 1, 1, 0}}, false, 0},    // right of the frustum
      {{{-1, -1, -20, 0}, {1, 1, -12, 0}}, false, 0},  // behind the camera
      {{{-1, -1, 500, 0}, {1, 1, 600, 0}}, false, 0},  // beyond far
  };
  for (const Case& c : cases) {
    std::uint32_t brute_all = 63, brute_any = 0;
    for (int k = 0; k < 8; ++k) {
      glm::vec4 p((k & 1) ? c.box.max.x : c.box.min.x, (k & 2) ? c.box.max.y : c.box.min.y,
                  (k & 4) ? c.box.max.z : c.box.min.z, 1.0f);
      glm::vec4 q = vp * p;
      const float a = std::fabs(q.w);
      std::uint32_t codes = (q.x > a ? 1u : 0u) | (q.x < -a ? 2u : 0u) | (q.y > a ? 4u : 0u) |
                            (q.y < -a ? 8u : 0u) | (q.z > a ? 16u : 0u) | (q.z < -a ? 32u : 0u);
      brute_all &= codes;
      brute_any |= codes;
    }
    std::uint32_t mask = 63;
    EXPECT_EQ(FrustumTestBox(c.box, viewProjection, &mask), brute_any);
    EXPECT_EQ(mask, brute_all);
    // 99 is neither of the possible results, so a visible box whose flags were not written fails.
    // For hidden boxes the flags are left alone and not compared.
    std::uint32_t flags = 99;
    EXPECT_EQ(IsBoxVisible(c.box, &flags), c.visible);
    if (c.visible) {
      EXPECT_EQ(flags, c.outFlags);
    }
  }
  Box moved;
  cMatrix shift = cMatrix::kIdentity;
  // Only x moves: -1 and 1 become 4 and 6, and the largest z stays 3.
  shift.m[3][0] = 5;
  TransformBox(&moved, Box{{-1, -2, -3, 0}, {1, 2, 3, 0}}, shift);
  EXPECT_FLOAT_EQ(moved.min.x, 4.0f);
  EXPECT_FLOAT_EQ(moved.max.x, 6.0f);
  EXPECT_FLOAT_EQ(moved.max.z, 3.0f);
  ASSERT_TRUE(EndFrame());
}

}  // namespace
