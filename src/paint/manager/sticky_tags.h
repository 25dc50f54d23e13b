// Sticky tags on the table of 64 (paint_records.h): adding a tag where the
// player stuck it, kept in a list by ascending depth (tags of equal depth
// in the order they came), counting, removing and clearing. A full table
// adds nothing. Main thread only.
#ifndef ZANVIL_PAINT_MANAGER_STICKY_TAGS_H_
#define ZANVIL_PAINT_MANAGER_STICKY_TAGS_H_

#include <cstdint>

#include "paint/manager/paint_records.h"

namespace PaintManager {

// The record index of the new tag; -1 when the table is full, the
// descriptor is null or the scale is 0.
int32_t AddStickyTag(StickyTagTable& table, const datamodel::StickyTagDescriptor* descriptor,
                     const cVector& position, const cVector& normal, float rotation, float scale, uint8_t flipped,
                     uint32_t owner, float now);
int32_t CountStickyTags(const StickyTagTable& table);
void RemoveStickyTag(StickyTagTable& table, int32_t index);
void ClearStickyTags(StickyTagTable& table);

}  // namespace PaintManager

#endif  // ZANVIL_PAINT_MANAGER_STICKY_TAGS_H_
