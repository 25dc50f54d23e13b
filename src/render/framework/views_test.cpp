/*
 * Checks the view maths against GLM's left-handed functions and against values worked out by hand.
 * The matrix tests compare whole matrices entry by entry, while the frustum and detail-level tests
 * share one simple forward-looking camera whose limits are easy to compute. The tests keep no
 * common state, so they can run in any order.
 */
#include "render/framework/views.h"

#include <gtest/gtest.h>

#include <cmath>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "shadercore/frame/projections.h"

namespace {

cVector V(float x, float y, float z) { return cVector{x, y, z, 0.0f}; }

void ExpectSameMatrix(const cMatrix& ours, const glm::mat4& theirs) {
  // Row-vector matrices and glm's column-major ones share one memory layout.
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(ours.m[r][c], theirs[r][c], 1e-5f) << r << "," << c;
  }
}

// The second and third cases pass an up vector that is not perpendicular to the view direction, so
// LookAt has to rebuild it.
TEST(ViewMaths, LookAtMatchesLeftHandedGlm) {
  const struct {
    cVector eye, target, up;
  } cases[] = {
      {V(0, 0, -10), V(0, 0, 0), V(0, 1, 0)},
      {V(3, -2, 7), V(-1, 4, 0.5f), V(0, 1, 0)},
      {V(1, 2, 3), V(1, 2, 4), V(0.3f, 0.9f, 0.1f)},
  };
  for (const auto& c : cases) {
    ExpectSameMatrix(
        RFW::LookAt(c.eye, c.target, c.up),
        glm::lookAtLH(glm::vec3(c.eye.x, c.eye.y, c.eye.z), glm::vec3(c.target.x, c.target.y, c.target.z),
                      glm::vec3(c.up.x, c.up.y, c.up.z)));
  }
}

TEST(ViewMaths, PerspectivesMatchGlm) {
  // SetupCamera is not needed, as the projection reads just the vertical half angle, aspect, near
  // and far.
  RFW::ViewCamera camera;
  camera.halfAngleV = 0.6435f;
  camera.aspect = 16.0f / 9.0f;
  camera.near = 0.5f;
  camera.far = 900.0f;
  // Depth -1..1 for culling, 0..1 for the device.
  ExpectSameMatrix(RFW::DepthRangePerspective(camera, 1.0f, 1.0f),
                   glm::perspectiveLH_NO(2 * camera.halfAngleV, camera.aspect, camera.near, camera.far));
  cMatrix device;
  // This function takes the full vertical angle in degrees, so the half angle of 0.6435 radians is
  // doubled and converted to about 73.7.
  ShaderCore::SetPerspective(-1, &device, 2 * camera.halfAngleV * 180.0f / 3.14159265f, camera.aspect,
                             camera.near, camera.far);
  ExpectSameMatrix(device,
                   glm::perspectiveLH_ZO(2 * camera.halfAngleV, camera.aspect, camera.near, camera.far));
}

// A camera at the origin looking down +z with a 90 degree horizontal field.
RFW::ViewCamera ForwardCamera() {
  // The constructor's half angles have tangents 1 and 0.75, so at z = 10 this camera sees x from
  // -10 to 10 and y from -7.5 to 7.5.
  RFW::ViewCamera camera;
  camera.position = V(0, 0, 0);
  camera.direction = V(0, 0, 2);  // normalised by the set-up
  camera.up = V(0, 1, 0);
  camera.near = 1.0f;
  RFW::View::SetupCamera(camera);
  return camera;
}

TEST(ViewMaths, FrustumPlanesBoundWhatTheCameraSees) {
  const RFW::ViewCamera camera = ForwardCamera();
  EXPECT_FLOAT_EQ(camera.direction.z, 1.0f);
  EXPECT_FALSE(RFW::View::IsPointOutside(camera, V(0, 0, 10)));
  EXPECT_FALSE(RFW::View::IsPointOutside(camera, V(9, 7, 10)));
  EXPECT_TRUE(RFW::View::IsPointOutside(camera, V(11, 0, 10)));
  EXPECT_TRUE(RFW::View::IsPointOutside(camera, V(-11, 0, 10)));
  EXPECT_TRUE(RFW::View::IsPointOutside(camera, V(0, 8, 10)));
  EXPECT_TRUE(RFW::View::IsPointOutside(camera, V(0, 0, 0.5f)));
  // A sphere centred 0.5 behind the near plane reaches it with radius 1 only.
  EXPECT_TRUE(RFW::View::IsSphereInside(camera, V(0, 0, 0.5f), 1.0f));
  // The centre's distance to the near plane is -0.5, which is below -0.4 but not below -1.
  EXPECT_FALSE(RFW::View::IsSphereInside(camera, V(0, 0, 0.5f), 0.4f));

  cVector position, rays[4];
  RFW::View::GetCornerRays(camera, &position, &rays[0], &rays[1], &rays[2], &rays[3]);
  for (const cVector& ray : rays) {
    // Every corner ray runs forward along the frustum's edges.
    EXPECT_GT(ray.z, 0.0f);
    // The slopes are the tangents of the two half angles; the absolute value covers all four
    // corners.
    EXPECT_NEAR(std::fabs(ray.x / ray.z), 1.0f, 1e-4f);
    EXPECT_NEAR(std::fabs(ray.y / ray.z), 0.75f, 1e-4f);
  }
}

TEST(ViewMaths, SelectLodRunsFromFinestNearToCoarsestFar) {
  RFW::ViewCamera camera = ForwardCamera();
  EXPECT_EQ(RFW::View::SelectLod(camera, V(0, 0, 0), 4, 1.0f, 1.0f), 0);
  // At this distance the quotient vanishes in float rounding, so the sum reaches 4 and the final
  // limit brings it down to 3.
  EXPECT_EQ(RFW::View::SelectLod(camera, V(0, 0, 1e6f), 4, 1.0f, 1.0f), 3);
  camera.lodFactor = 0.0f;  // 0/0 at the camera must not become a level
  EXPECT_EQ(RFW::View::SelectLod(camera, V(0, 0, 0), 4, 1.0f, 1.0f), 0);
  // Zero levels returns early, before levelCount - 1 could wrap.
  EXPECT_EQ(RFW::View::SelectLod(camera, V(0, 0, 5), 0, 1.0f, 1.0f), 0);
  camera.minLodLevel = 2;
  // The distance alone gives level 0 here, so the 2 comes from the minimum.
  EXPECT_EQ(RFW::View::SelectLod(camera, V(0, 0, 0), 4, 1.0f, 1.0f), 2);
}

// Channels go from the low byte up. 2.5 scales to 320 and is limited to 0xff, 0.004 scales to
// 0.512 and drops to 0, 0.5 gives 0x40, and 1.999 scales to about 255.9 and gives 0xff; the
// negative value and the NaN give 0.
TEST(ViewMaths, PackColour128) {
  const struct {
    float colour[4];
    std::uint32_t packed;
  } cases[] = {
      {{1, 1, 1, 1}, 0x80808080u},
      {{2.5f, 0, 0.004f, 1}, 0x800000ffu},
      {{-1, 0.5f, 1.999f, NAN}, 0x00ff4000u},
  };
  for (const auto& c : cases) EXPECT_EQ(RFW::PackColour128(c.colour), c.packed);
}

TEST(ViewMaths, OrthographicAndExtrudedBox) {
  const cMatrix ortho = RFW::OrthographicMatrix(-2, 2, -1, 1, 1, 5);
  EXPECT_FLOAT_EQ(ortho.m[0][0], 0.5f);
  EXPECT_FLOAT_EQ(ortho.m[1][1], 1.0f);
  EXPECT_FLOAT_EQ(ortho.m[2][2], 0.25f);
  EXPECT_FLOAT_EQ(ortho.m[3][2], -0.25f);
  EXPECT_FLOAT_EQ(ortho.m[3][0], 0.0f);

  ShaderCore::Box box{V(0, 0, 0), V(1, 1, 1)}, out;
  cMatrix move = cMatrix::kIdentity;
  move.m[3][0] = 10.0f;
  // The moved box spans y 0 to 1 and its copy, shifted against the direction, -2 to -1, so the
  // union runs from -2 to 1 while x only follows the matrix.
  RFW::ExtrudeBox(&out, V(0, 2, 0), box, move);
  EXPECT_FLOAT_EQ(out.min.x, 10.0f);
  EXPECT_FLOAT_EQ(out.max.x, 11.0f);
  EXPECT_FLOAT_EQ(out.min.y, -2.0f);
  EXPECT_FLOAT_EQ(out.max.y, 1.0f);
}

}  // namespace
