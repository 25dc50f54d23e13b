/*
 * Exercises the light gather and the light pools through the public calls of Lights. The fixture
 * owns one module, puts lights into its pools, gathers them for a box of side 2 around the origin
 * and checks the list, dominant direction and weight that come back. Those three outputs are
 * members, so a second gather within a test overwrites the first result. The pool test at the end
 * works without the fixture and follows one pool's indices and links through filling, freeing and
 * reuse.
 */
#include "render/lights/lights.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace {

using RFW::LightList;
using RFW::Lights;

constexpr float kTolerance = 1e-5f;

cVector V(float x, float y, float z, float w = 0.0f) { return cVector{x, y, z, w}; }

// Compares x, y and z but not w, so a test that cares about w, such as the one on ambient alpha,
// has to check it separately.
void ExpectNear(const cVector& a, const cVector& b, const char* what) {
  EXPECT_NEAR(a.x, b.x, kTolerance) << what;
  EXPECT_NEAR(a.y, b.y, kTolerance) << what;
  EXPECT_NEAR(a.z, b.z, kTolerance) << what;
}

// A new light is in zone mode 1 with no zones and no groups: it reaches
// nothing until its owner says where it shines.
void ReachEverything(RFW::LightPool& pool, std::int32_t index) {
  // The pointer is used without a null test, so the index must belong to a live light of this
  // pool.
  RFW::Light* light = Lights::GetLight(pool, index);
  light->groupMask = 1;
  light->zoneMode = 0;
}

class LightsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lights_ = std::make_unique<Lights>();
    lights_->Init(nullptr);
    view_.cameraPosition = V(0, 0, -10, 1);
    view_.up = V(0, 1, 0);
    view_.viewMatrix = cMatrix::kIdentity;
  }

  // Group bit 0 and zone mode 0 let the light reach whatever the test gathers for. Lights of one
  // lightClass merge into a single output, so tests pass different classes when they want separate
  // slots.
  std::int32_t Directional(const cVector& colour, const cVector& direction, std::uint32_t lightClass,
                           std::uint32_t flags = 0, bool effect = false) {
    RFW::LightPool& pool = effect ? lights_->EffectPool() : lights_->GamePool();
    const std::int32_t i = Lights::CreateLight(pool);
    Lights::SetDirectionalLight(i, colour, pool, direction, flags);
    RFW::Light* light = Lights::GetLight(pool, i);
    light->groupMask = 1;
    light->zoneMode = 0;
    light->lightClass = lightClass;
    return i;
  }

  // Without a position the gather measures from the box centre, here the origin. The object's
  // group mask is 0, and lights still arrive because their own group bit 0 is set.
  bool Gather(std::int32_t mode = 1, const cMatrix& world = cMatrix::kIdentity, std::int32_t frame = 1,
              const cVector* position = nullptr) {
    const cVector box[2] = {V(-1, -1, -1), V(1, 1, 1)};
    return Lights::GatherLights(position, *lights_, view_, &list_, &dominant_, &weight_, box, world, frame,
                                nullptr, 0, mode, 0xFFFFFFFFu, nullptr, 0);
  }

  std::unique_ptr<Lights> lights_;
  RFW::LightView view_;
  LightList list_{};
  cVector dominant_{};
  // Starts at -1 so that the 0 expected after an empty gather shows that the gather wrote it.
  float weight_ = -1.0f;
};

TEST_F(LightsTest, NoLightsGiveAnEmptyListWithUnitAmbientAlpha) {
  EXPECT_FALSE(Gather());
  EXPECT_EQ(list_.count, 0u);
  ExpectNear(list_.ambient, V(0, 0, 0), "ambient");
  EXPECT_EQ(list_.ambient.w, 1.0f);
  ExpectNear(dominant_, V(0, 0, 0), "dominant");
  EXPECT_EQ(weight_, 0.0f);
  ExpectNear(list_.eyePosition, view_.cameraPosition, "eye");
}

TEST_F(LightsTest, LightsOfOneClassMergeByStrength) {
  Directional(V(2, 0, 0), V(1, 0, 0), 1);
  Directional(V(0, 1, 0), V(0, 1, 0), 1);
  Gather();
  ASSERT_EQ(list_.count, 1u);
  // The directions are weighted 2 and 1, giving (2, 1, 0) with length sqrt(5). Each colour is then
  // scaled by the cosine between its own direction and the merged one: red 2 * 2/sqrt(5), about
  // 1.79, and green 1 * 1/sqrt(5), about 0.45.
  const float r5 = std::sqrt(5.0f);
  ExpectNear(list_.lights[0].direction, V(2 / r5, 1 / r5, 0), "direction");
  ExpectNear(list_.lights[0].colour, V(2 * 2 / r5, 1 / r5, 0), "colour");
  ExpectNear(list_.lights[1].colour, V(0, 0, 0), "unused slot");
}

TEST_F(LightsTest, AFifthClassMergesIntoTheFirstSlot) {
  for (std::uint32_t c = 0; c < 5; ++c) {
    // The comparisons convert to 0 or 1, so classes 1, 2 and 3 get the x, y and z axes. Class 3
    // therefore shines along +z as well, yet the doubled colour is expected in slot 0.
    cVector d = V(c == 1, c == 2, c == 3);
    if (c == 0) d = V(0, 0, 1);
    if (c == 4) d = V(0, 0, 1);
    Directional(V(1, 1, 1), d, c);
  }
  Gather();
  ASSERT_EQ(list_.count, 4u);
  // Classes 0 and 4 both shine along +z at the same strength.
  ExpectNear(list_.lights[0].direction, V(0, 0, 1), "slot 0");
  ExpectNear(list_.lights[0].colour, V(2, 2, 2), "slot 0 colour");
  ExpectNear(list_.lights[1].direction, V(1, 0, 0), "slot 1");
}

TEST_F(LightsTest, PointLightsFallOffBetweenFalloffStartAndRadius) {
  struct Case {
    float distance;
    float strength;  // 0: not gathered
  } cases[] = {{2.0f, 1.0f}, {3.0f, 0.5f}, {4.0f, 0.0f}, {1.0f, 1.0f}};
  // Strength falls linearly from 1 at falloffStart 2 to 0 at radius 4: at distance 3 it is (4 - 3)
  // / (4 - 2) = 0.5. Nearer than 2 it stays at 1, and at exactly 4 the light is no longer
  // gathered.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distance);
    // Init empties the pools again; otherwise the light of the previous case would be gathered
    // along with this one.
    lights_->Init(nullptr);
    RFW::LightPool& pool = lights_->GamePool();
    const std::int32_t i = Lights::CreateLight(pool);
    Lights::SetPointLight(i, V(1, 0, 0), pool, V(c.distance, 0, 0, 1), 4.0f, 2.0f, 0);
    ReachEverything(pool, i);
    const cVector origin = V(0, 0, 0, 1);
    Gather(1, cMatrix::kIdentity, 1, &origin);
    if (c.strength == 0.0f) {
      EXPECT_EQ(list_.count, 0u);
      continue;
    }
    ASSERT_EQ(list_.count, 1u);
    ExpectNear(list_.lights[0].direction, V(1, 0, 0), "toward the light");
    ExpectNear(list_.lights[0].colour, V(c.strength, 0, 0), "colour");
  }
}

TEST_F(LightsTest, CountModeZeroGivesOneLightAndNoGameAmbient) {
  RFW::LightPool& pool = lights_->GamePool();
  const std::int32_t a = Lights::CreateLight(pool);
  Lights::SetAmbientLight(a, V(0.25f, 0.5f, 0.75f), pool);
  ReachEverything(pool, a);
  Directional(V(1, 0, 0), V(1, 0, 0), 1);
  Directional(V(0, 1, 0), V(0, 1, 0), 2);
  Gather(0);
  EXPECT_EQ(list_.count, 1u);
  ExpectNear(list_.ambient, V(0, 0, 0), "ambient left out");
  // The pool is the same as for the gather before, so the mode alone accounts for the second light
  // and the ambient colour.
  Gather(1);
  EXPECT_EQ(list_.count, 2u);
  ExpectNear(list_.ambient, V(0.25f, 0.5f, 0.75f), "ambient");
}

TEST_F(LightsTest, RimLightNeedsAnotherCandidate) {
  RFW::LightPool& pool = lights_->GamePool();
  const std::int32_t rim = Lights::CreateLight(pool);
  Lights::SetRimLight(rim, V(1, 1, 1), pool, V(1, 0, 0), 30.0f, 10.0f, 0);
  ReachEverything(pool, rim);
  Gather();
  EXPECT_EQ(list_.count, 0u);
  Directional(V(0, 1, 0), V(0, 1, 0), 1);
  Gather();
  ASSERT_EQ(list_.count, 2u);
  // The stronger rim comes first. It lies behind the object as the camera
  // sees it, turned by yaw and pitch, at |K . right| of its colour (K along
  // the camera's right here).
  EXPECT_NEAR(list_.lights[0].colour.x, 1.0f, kTolerance);
  EXPECT_NEAR(std::sqrt(list_.lights[0].direction.x * list_.lights[0].direction.x +
                        list_.lights[0].direction.y * list_.lights[0].direction.y +
                        list_.lights[0].direction.z * list_.lights[0].direction.z),
              1.0f, kTolerance);
  // The camera stands at z = -10, so for an object at the origin a positive z points away from it.
  EXPECT_GT(list_.lights[0].direction.z, 0.0f);
}

TEST_F(LightsTest, GroupAndZoneMasksSelectLights) {
  struct Case {
    const char* name;
    std::uint32_t lightGroups;
    std::uint32_t zoneMode;
    std::uint32_t zoneWord;
    bool reaches;
  } cases[] = {
      {"group bit 0 reaches every object", 1, 0, 0, true},
      {"no shared group", 4, 0, 0, false},
      {"zones ignored in mode 0", 1, 0, 0, true},
      {"disjoint zones", 1, 1, 0, false},
      {"shared zone", 1, 1, 2, true},
  };
  // The object has group mask 2 and zone bit 1. Light mask 4 shares no group with it (4 & 2 = 0);
  // mask 1 shares none either but passes, since bit 0 suffices by itself. In zone mode 1 a light's
  // word 2 meets the object's 2, while word 0 meets nothing.
  const std::uint32_t objectZones[4] = {2, 0, 0, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lights_->Init(nullptr);
    const std::int32_t i = Directional(V(1, 0, 0), V(1, 0, 0), 1);
    RFW::Light* light = Lights::GetLight(lights_->GamePool(), i);
    light->groupMask = c.lightGroups;
    light->zoneMode = c.zoneMode;
    light->zoneMask[0] = c.zoneWord;
    const cVector box[2] = {V(-1, -1, -1), V(1, 1, 1)};
    Lights::GatherLights(nullptr, *lights_, view_, &list_, &dominant_, &weight_, box, cMatrix::kIdentity, 1,
                         objectZones, 2, 1, 0xFFFFFFFFu, nullptr, 0);
    EXPECT_EQ(list_.count, c.reaches ? 1u : 0u);
  }
}

TEST_F(LightsTest, DominantDirectionAndWeightComeFromFlaggedLights) {
  const std::int32_t i = Directional(V(0, 0, 3), V(0, 0, -1), 1, 1u, true);
  Lights::GetLight(lights_->EffectPool(), i)->dominantParam = 0.8f;
  Directional(V(1, 0, 0), V(1, 0, 0), 2);
  EXPECT_TRUE(Gather());
  // The unflagged red light must leave no trace here. The weight is the flagged light's
  // dominantParam as it stands, not scaled by its colour strength of 3.
  ExpectNear(dominant_, V(0, 0, -1), "dominant");
  EXPECT_NEAR(weight_, 0.8f, kTolerance);
}

TEST_F(LightsTest, ResultFramesFollowTheObject) {
  Directional(V(1, 0, 0), V(1, 0, 0), 1);
  cMatrix world;
  cMatrix::SetRotationZ(world, kHalfPi);
  // The translation sits in row 3 and must not show up in the gathered direction, which only the
  // rotation may turn.
  world.m[3][0] = 5.0f;
  Gather(1, world, RFW::kLightFrameLocal);
  ASSERT_EQ(list_.count, 1u);
  const cVector& d = list_.lights[0].direction;
  // Back through the object's rotation it is the world direction again.
  ExpectNear(V(d.x * world.m[0][0] + d.y * world.m[1][0], d.x * world.m[0][1] + d.y * world.m[1][1], 0),
             V(1, 0, 0), "local");
  cMatrix scaled = cMatrix::kIdentity;
  scaled.m[0][0] = scaled.m[1][1] = scaled.m[2][2] = 2.0f;
  // A uniform scale of 2 turns the unit direction into one of length 1/2; the result is not
  // brought back to unit length.
  Gather(1, scaled, RFW::kLightFrameWorld);
  ExpectNear(list_.lights[0].direction, V(0.5f, 0, 0), "world, scale taken out");
}

TEST(LightPoolTest, AFullPoolAnswersMinusOneAndMinusOneChangesNothing) {
  auto lights = std::make_unique<Lights>();
  RFW::LightPool& pool = lights->EffectPool();
  for (int i = 0; i < RFW::kLightsPerPool; ++i) ASSERT_EQ(Lights::CreateLight(pool), i);
  // A copy of the whole pool, so the memcmp below notices a stray write to a light, a list head or
  // the count.
  const RFW::LightPool before = pool;
  const std::int32_t none = Lights::CreateLight(pool);
  EXPECT_EQ(none, -1);
  Lights::SetAmbientLight(none, V(1, 1, 1), pool);
  Lights::SetDirectionalLight(none, V(1, 1, 1), pool, V(1, 0, 0), 1);
  Lights::SetPointLight(none, V(1, 1, 1), pool, V(0, 0, 0), 1, 1, 1);
  Lights::SetRimLight(none, V(1, 1, 1), pool, V(1, 0, 0), 1, 1, 1);
  Lights::DestroyLight(pool, none);
  EXPECT_EQ(Lights::GetLight(pool, none), nullptr);
  EXPECT_EQ(std::memcmp(&before, &pool, sizeof(pool)), 0);
  // Freed indices come back lowest first; destroying a free index does nothing.
  Lights::SetLightsChanged(false);
  Lights::DestroyLight(pool, 5);
  Lights::DestroyLight(pool, 3);
  Lights::DestroyLight(pool, 3);
  EXPECT_TRUE(Lights::LightsChanged());
  // 128 less two: the second destroy of index 3 must not count, or this would be 125.
  EXPECT_EQ(pool.liveCount, 126);
  EXPECT_EQ(Lights::CreateLight(pool), 3);
  EXPECT_EQ(Lights::CreateLight(pool), 5);
  std::int32_t previous = -1, count = 0;
  // Indices that strictly rise cannot repeat, so reaching 128 of them proves that each light is
  // linked exactly once.
  for (std::int32_t i = pool.activeHead; i >= 0; i = pool.lights[i].next, ++count) {
    EXPECT_GT(i, previous);
    previous = i;
  }
  EXPECT_EQ(count, RFW::kLightsPerPool);
}

}  // namespace
