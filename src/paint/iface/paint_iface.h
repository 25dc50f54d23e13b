// What the game objects ask of the paint manager until it exists: whether a
// sticky tag or sprite stamps belong to an object. The paint manager installs
// its answers; without it both answer false. Main thread only.
#ifndef ZANVIL_PAINT_IFACE_PAINT_IFACE_H_
#define ZANVIL_PAINT_IFACE_PAINT_IFACE_H_

namespace PaintManager {

using OwnerQueryFn = bool (*)(const void* object);

void SetOwnerQueries(OwnerQueryFn findStickyTagOf, OwnerQueryFn hasSpriteStampsOf);
bool FindStickyTagOf(const void* object);
bool HasSpriteStampsOf(const void* object);

}  // namespace PaintManager

#endif  // ZANVIL_PAINT_IFACE_PAINT_IFACE_H_
