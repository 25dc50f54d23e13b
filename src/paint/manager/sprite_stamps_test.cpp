#include "paint/manager/sprite_stamps.h"

#include <gtest/gtest.h>

#include <memory>

#include "datamodel/schema_content/content_records.h"

namespace {

using PaintManager::SpriteStamp;
using PaintManager::SpriteStampStore;

SpriteStamp At(const datamodel::SpriteBrushDescriptor* d, float x, float y, float z, uint32_t owner = 0) {
  SpriteStamp s;
  s.descriptor = d;
  s.position[0] = x;
  s.position[1] = y;
  s.position[2] = z;
  s.owner = owner;
  return s;
}

TEST(SpriteStampStore, ANearStampOfTheSameBrushIsRefused) {
  datamodel::SpriteBrushDescriptor grass{}, flower{};
  auto store = std::make_unique<SpriteStampStore>();
  EXPECT_EQ(1, store->Add(0.5f, At(&grass, 0, 0, 0)));
  EXPECT_EQ(0, store->Add(0.5f, At(&grass, 0.2f, 0.1f, 0.3f)));  // within the radius
  EXPECT_EQ(1, store->Add(0.5f, At(&flower, 0.2f, 0.1f, 0.3f)));  // another brush
  EXPECT_EQ(1, store->Add(0.5f, At(&grass, 0.5f, 0, 0)));         // on the edge: not strictly inside
  EXPECT_EQ(3, store->Count());
}

// The filled records stay sorted by depth; a full store replaces its
// oldest stamp, whatever its depth.
TEST(SpriteStampStore, DepthOrderAndTheOldestGoesWhenFull) {
  datamodel::SpriteBrushDescriptor grass{};
  auto store = std::make_unique<SpriteStampStore>();
  for (int i = 0; i < SpriteStampStore::kStamps; ++i) {
    const float z = static_cast<float>((i * 37) % 1000);
    ASSERT_EQ(1, store->Add(0.1f, At(&grass, static_cast<float>(i), 0, z, i == 0 ? 7u : 1u)));
  }
  EXPECT_EQ(1000, store->Count());
  for (int i = 1; i < store->Filled(); ++i)
    ASSERT_LE(store->Get(i - 1)->position[2], store->Get(i)->position[2]);
  EXPECT_TRUE(store->HasStampsOf(7));
  // The 1001st takes the first stamp's place (owner 7, at x 0).
  EXPECT_EQ(1, store->Add(0.1f, At(&grass, 5000, 0, 500.5f)));
  EXPECT_EQ(1000, store->Count());
  EXPECT_FALSE(store->HasStampsOf(7));
  for (int i = 1; i < store->Filled(); ++i)
    ASSERT_LE(store->Get(i - 1)->position[2], store->Get(i)->position[2]);
  EXPECT_EQ(999, store->RemoveOf(1));
  EXPECT_EQ(1, store->Count());
}

}  // namespace

namespace {

using PaintManager::StampPusher;

// Only a pusher whose axis faces the stamp pushes it, by the inverse square
// of the distance (under 1 counts as 1) and never upwards.
TEST(StampForce, FacingPushersPushByTheInverseSquareAndNeverUp) {
  datamodel::SpriteBrushDescriptor grass{};
  const SpriteStamp s = At(&grass, 4, 0, 0);
  struct Case {
    const char* what;
    StampPusher pusher;
    float x, y;
  };
  const Case cases[] = {
      {"facing, 2 away", {2, 0, 1, 0, 8}, 2, 0},
      {"facing away", {2, 0, -1, 0, 8}, 0, 0},
      {"half a unit away counts as 1", {3.5f, 0, 1, 0, 8}, 8, 0},
      {"on the stamp", {4, 0, 1, 0, 8}, 0, 0},
      {"no force", {2, 0, 1, 0, 0}, 0, 0},
      {"tilted down pushes down", {2, 0, 0.6f, -0.8f, 8}, 0.6f * 8 * 0.6f / 4, -0.8f * 8 * 0.6f / 4},
      {"tilted up does not lift", {2, 0, 0.6f, 0.8f, 8}, 0.6f * 8 * 0.6f / 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    float f[2] = {9, 9};
    PaintManager::ComputeStampForce(s, &c.pusher, 1, f);
    EXPECT_NEAR(c.x, f[0], 1e-5f);
    EXPECT_NEAR(c.y, f[1], 1e-5f);
  }
}

TEST(StampForce, BlendRisesOverASecondAndFallsOverOnePointTwo) {
  struct Case {
    float elapsed;
    bool fadingOut;
    float force, wobble;
  };
  const Case cases[] = {{0.5f, false, 0.5f, 0}, {1.1f, false, 1, 0.5f}, {2, false, 1, 1},
                        {0.1f, true, 1, 0.5f},  {0.7f, true, 0.5f, 0},  {2, true, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.elapsed << (c.fadingOut ? " out" : " in"));
    const PaintManager::StampForceBlend b = PaintManager::ForceBlendAt(c.elapsed, c.fadingOut);
    EXPECT_NEAR(c.force, b.forceBlend, 1e-5f);
    EXPECT_NEAR(c.wobble, b.wobbleBlend, 1e-5f);
  }
}

// A new stamp grows in from nothing; one restored from a save (placed at
// 0) stands at full size; a push bends its top and a downward push
// squashes it.
TEST(StampForce, StampsGrowInBendAndSquash) {
  datamodel::SpriteBrushDescriptor grass{};
  grass.Width = 2;
  grass.Height = 4;
  SpriteStamp s = At(&grass, 0, 0, 0);
  const PaintManager::StampForceBlend full{1, 0};
  s.timePlaced = 10;
  EXPECT_NEAR(0, PaintManager::ShapeStamp(s, 10, full).height, 1e-6f);
  s.timePlaced = 0;
  PaintManager::StampShape shape = PaintManager::ShapeStamp(s, 10, full);
  EXPECT_FLOAT_EQ(4, shape.height);
  EXPECT_FLOAT_EQ(1, shape.halfWidth);
  EXPECT_FLOAT_EQ(0, shape.bend);
  s.force[0] = -3;
  s.force[1] = -0.1f;
  s.forceCached = 1;
  shape = PaintManager::ShapeStamp(s, 10, full);
  EXPECT_FLOAT_EQ(-0.2f, shape.bend);
  EXPECT_NEAR(4 * 0.7f, shape.height, 1e-5f);
}

// A swaying stamp under a steady push: with no blend it keeps its free sway
// on top of the bend, with a full blend it swings at the push's pace with
// the smaller swing, and halfway it is halfway between the two.
TEST(StampForce, ThePushHandsTheFreeSwayOverToItsOwnSwing) {
  datamodel::SpriteBrushDescriptor grass{};
  grass.Width = 2;
  grass.Height = 4;
  grass.wobbleCPS = 1;
  grass.wobbleMagnitude = 0.1f;
  SpriteStamp s = At(&grass, 1, 1, 1);
  s.force[0] = 2;
  s.forceCached = 1;
  const struct {
    float wobbleBlend, bend;
  } cases[] = {{0, 0.184138f}, {1, 0.177155f}, {0.5f, 0.180646f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wobbleBlend);
    EXPECT_NEAR(c.bend, PaintManager::ShapeStamp(s, 10, {1, c.wobbleBlend}).bend, 1e-4f);
  }
}

}  // namespace
