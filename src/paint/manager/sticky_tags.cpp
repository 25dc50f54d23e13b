#include "paint/manager/sticky_tags.h"

#include "paint/manager/paint_descriptors.h"

namespace PaintManager {

int32_t AddStickyTag(StickyTagTable& table, const datamodel::StickyTagDescriptor* descriptor, const cVector& position,
                     const cVector& normal, float rotation, float scale, uint8_t flipped, uint32_t owner, float now) {
  if (descriptor == nullptr || scale == 0.0f) return -1;
  int32_t at = -1;
  for (int32_t i = 0; i < StickyTagTable::kTags && at < 0; ++i) {
    if (table.records[i].scale == 0.0f) at = i;
  }
  if (at < 0) return -1;
  StickyTag& t = table.records[at];
  t.descriptor = descriptor;
  t.position = position;
  t.normal = normal;
  t.rotation = rotation;
  t.scale = scale;
  t.flipped = flipped;
  t.owner = owner;
  t.timePlaced = now;
  t.index = at;
  // Into the depth list after every tag not deeper than it.
  int32_t prev = -1;
  for (int32_t i = table.head; i >= 0 && table.records[i].position.z <= position.z; i = table.records[i].next) prev = i;
  t.prev = prev;
  t.next = prev >= 0 ? table.records[prev].next : table.head;
  if (t.next >= 0) table.records[t.next].prev = at;
  if (prev >= 0) {
    table.records[prev].next = at;
  } else {
    table.head = at;
  }
  int32_t free = -1;
  for (int32_t i = 0; i < StickyTagTable::kTags && free < 0; ++i) {
    if (table.records[i].scale == 0.0f) free = i;
  }
  table.nextFree = free >= 0 ? free : StickyTagTable::kTags;
  AcquireStickyTagResources(FindDescriptor(DescriptorKind::kStickyTag, descriptor));
  return at;
}

int32_t CountStickyTags(const StickyTagTable& table) {
  int32_t n = 0;
  for (int32_t i = 0; i < StickyTagTable::kTags; ++i) n += table.records[i].scale != 0.0f;
  return n;
}

void RemoveStickyTag(StickyTagTable& table, int32_t index) {
  if (index < 0 || index >= StickyTagTable::kTags || table.records[index].scale == 0.0f) return;
  StickyTag& t = table.records[index];
  if (t.prev >= 0) {
    table.records[t.prev].next = t.next;
  } else {
    table.head = t.next;
  }
  if (t.next >= 0) table.records[t.next].prev = t.prev;
  ReleaseStickyTagResources(FindDescriptor(DescriptorKind::kStickyTag, t.descriptor));
  t.descriptor = nullptr;
  t.scale = 0.0f;
  t.next = t.prev = -1;
  t.owner = 0;
  if (index < table.nextFree) table.nextFree = index;
}

void ClearStickyTags(StickyTagTable& table) {
  for (int32_t i = 0; i < StickyTagTable::kTags; ++i) RemoveStickyTag(table, i);
  table.head = -1;
  table.nextFree = 0;
}

}  // namespace PaintManager
