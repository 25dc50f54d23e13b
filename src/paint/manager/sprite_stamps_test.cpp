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
