/*
 * Gives four owners a sticky tag and a sprite stamp each, then removes by identifier and counts
 * what is left in both stores.
 */
#include "boot/game/paint_link.h"

#include <gtest/gtest.h>

#include <memory>

#include "datamodel/schema_content/content_records.h"
#include "paint/manager/paint_records.h"
#include "paint/manager/painter_manager.h"
#include "paint/manager/sticky_tags.h"

namespace {

// A deleted object takes its sticky tags and sprite stamps with it; those
// of other objects, and those stuck on nothing, stay.
TEST(PaintLink, ADeletedObjectTakesItsTagsAndStamps) {
  auto tags = std::make_unique<PaintManager::StickyTagTable>();
  auto painter = std::make_unique<cPainterManager>();
  datamodel::StickyTagDescriptor tag{};
  datamodel::SpriteBrushDescriptor brush{};
  const cVector up{0, 1, 0, 0};
  const uint32_t owners[] = {5, 6, 0, 5};
  for (uint32_t owner : owners) {
    // The tag count grows by one each round, so the positions come out as 5, 16, 20 and 35: the
    // two tags of owner 5 lie apart and are separate entries.
    const float x = static_cast<float>(owner) + 10.0f * static_cast<float>(PaintManager::CountStickyTags(*tags));
    ASSERT_GE(PaintManager::AddStickyTag(*tags, &tag, cVector{x, 0, 0, 0}, up, 0, 1, 0, owner, 0), 0);
    PaintManager::SpriteStamp stamp;
    stamp.descriptor = &brush;
    stamp.owner = owner;
    stamp.position[0] = x;
    ASSERT_EQ(1, painter->stamps.Add(0.0f, stamp));
  }
  RemovePaintOfOwner(5);
  EXPECT_FALSE(PaintManager::FindStickyTagOf(*tags, 5));
  EXPECT_TRUE(PaintManager::FindStickyTagOf(*tags, 6));
  // Of the owners 5, 6, 0 and 5, the entries of 6 and 0 are left.
  EXPECT_EQ(2, PaintManager::CountStickyTags(*tags));
  EXPECT_FALSE(painter->stamps.HasStampsOf(5));
  EXPECT_TRUE(painter->stamps.HasStampsOf(6));
  EXPECT_EQ(2, painter->stamps.Count());
  // Entries with owner 0 exist here, so matching on the identifier alone would bring both counts
  // down to 1.
  RemovePaintOfOwner(0);
  EXPECT_EQ(2, PaintManager::CountStickyTags(*tags));
  EXPECT_EQ(2, painter->stamps.Count());
}

}  // namespace
