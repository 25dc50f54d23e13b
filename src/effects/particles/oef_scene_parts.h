// The geometry and light parts of an effect definition block: the names and
// block sizes of the geometry shapes, the turn of the parts' references into
// loaded offsets and back, the reset of geometry materials at preparation
// and the geometry part's duration.
//
// These run on blocks that the definition check has passed (it checks the
// parts' records, shape blocks and key lists for bounds, overlap and counts);
// they trust what it passed. Seconds; a negative duration means endless.
// Main thread only.
#ifndef ZANVIL_EFFECTS_PARTICLES_OEF_SCENE_PARTS_H_
#define ZANVIL_EFFECTS_PARTICLES_OEF_SCENE_PARTS_H_

#include <cstdint>

#include "effects/particles/oef_records.h"

class OrviHost;

namespace OefSceneParts {

// Items of a part at most; a part that says more is refused.
constexpr uint32_t kMaxItems = 64;
// Keys of a light item and shape blocks of a geometry item at most.
constexpr uint32_t kMaxChain = 64;

// The shape named (without case), or kGeomShapeCount for none.
uint32_t ShapeByName(const char* name);
const char* ShapeName(uint32_t shape);
// Bytes of a shape's block; 0 outside the four.
uint32_t ShapeBlockSize(uint32_t shape);

// Loaded block offsets in place of stored references (header references
// already loaded); the item's current key or shape block becomes its first
// and its shape word the shape's number + 1.
void RelocateLights(uint8_t* block, uint32_t part);
void RelocateGeometry(uint8_t* block, uint32_t part);
void DelocateLights(uint8_t* block, uint32_t part);
void DelocateGeometry(uint8_t* block, uint32_t part);

// Every word of each item's material to the material defaults (its name
// references kept), then the host binds it: to its texture when it names
// one, else to a flat look of its own. Release gives the bindings back.
void PrepareGeometryMaterials(uint8_t* block, uint32_t part, OrviHost* host);
void ReleaseGeometryMaterials(uint8_t* block, uint32_t part, OrviHost* host);

// The largest fade-in + duration + fade-out + pause over the items; -1 at
// the first infinite item; 0 for no part.
float GeometryPartDuration(const uint8_t* block, uint32_t part);

// Items of a loaded part, in list order.
template <typename Item, typename Fn>
void ForEachItem(uint8_t* block, uint32_t first, Fn&& fn) {
  uint32_t k = 0;
  for (uint32_t at = first; at != 0 && k < kMaxItems; ++k) {
    auto* item = OefAt<Item>(block, at);
    fn(item);
    at = item->next;
  }
}

}  // namespace OefSceneParts

#endif  // ZANVIL_EFFECTS_PARTICLES_OEF_SCENE_PARTS_H_
