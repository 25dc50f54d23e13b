#include "paint/manager/sticky_tags.h"

#include <gtest/gtest.h>

#include <memory>

#include "datamodel/schema_content/content_records.h"

namespace {

using namespace PaintManager;

// Tags keep depth order (equal depths in the order they came); a full table
// adds nothing; a removed tag's record is the next one used.
TEST(StickyTags, DepthOrderFullTableAndReuse) {
  auto table = std::make_unique<StickyTagTable>();
  datamodel::StickyTagDescriptor tag{};
  const cVector up{0, 1, 0, 0};
  const float depths[] = {3, 1, 2, 1};
  for (float z : depths) EXPECT_GE(AddStickyTag(*table, &tag, cVector{0, 0, z, 0}, up, 0, 1, 0, 5, 0), 0);
  std::vector<int32_t> order;
  for (int32_t i = table->head; i >= 0; i = table->records[i].next) order.push_back(i);
  EXPECT_EQ((std::vector<int32_t>{1, 3, 2, 0}), order);
  EXPECT_EQ(-1, AddStickyTag(*table, &tag, cVector{}, up, 0, 0, 0, 5, 0));  // scale 0
  while (CountStickyTags(*table) < StickyTagTable::kTags) AddStickyTag(*table, &tag, cVector{}, up, 0, 1, 0, 5, 0);
  EXPECT_EQ(-1, AddStickyTag(*table, &tag, cVector{}, up, 0, 1, 0, 5, 0));
  EXPECT_EQ(StickyTagTable::kTags, table->nextFree);
  RemoveStickyTag(*table, 2);
  EXPECT_EQ(2, table->nextFree);
  EXPECT_EQ(2, AddStickyTag(*table, &tag, cVector{0, 0, 9, 0}, up, 0, 1, 0, 5, 0));
  ClearStickyTags(*table);
  EXPECT_EQ(0, CountStickyTags(*table));
  EXPECT_EQ(-1, table->head);
}

}  // namespace
