/*
 * Passes each question on to its stored function pointer. The null test comes first, so either
 * query can be left out on its own.
 */
#include "paint/iface/paint_iface.h"

namespace PaintManager {
namespace {
OwnerQueryFn gSticky = nullptr;
OwnerQueryFn gStamps = nullptr;
}  // namespace

void SetOwnerQueries(OwnerQueryFn findStickyTagOf, OwnerQueryFn hasSpriteStampsOf) {
  gSticky = findStickyTagOf;
  gStamps = hasSpriteStampsOf;
}
bool FindStickyTagOf(const void* object) { return gSticky != nullptr && gSticky(object); }
bool HasSpriteStampsOf(const void* object) { return gStamps != nullptr && gStamps(object); }

}  // namespace PaintManager
