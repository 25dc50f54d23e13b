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

#include "effects/orvi/orvi_keywords.h"
#include "effects/particles/oef_records.h"

class MemoryPartition;
class OrviHost;
struct OrviPack;

// A geometry shape: its name in effect files and the operations on its
// parameter blocks (a next-block reference, then the shape's fields as its
// keyword table lays them out). The four shapes are static objects; the
// geometry manager registers them when the runtime starts and removes them
// when it stops, and a geometry item finds its shape among the registered
// ones by name when its definition is relocated.
class OrviGeomShape {
 public:
  OrviGeomShape(uint32_t kind, const char* name, const OefKeyword* keywords, uint32_t blockSize,
                uint32_t packedSize);

  // The partition is kept; nothing is made or given back.
  void Init(MemoryPartition* partition) { partition_ = partition; }
  void Shutdown() {}
  const OefKeyword* GetKeywordTable() const { return keywords_; }
  const char* GetName() const { return name_; }
  uint32_t GetBlockSize() const { return blockSize_; }
  uint32_t kind() const { return kind_; }
  // The defaults of the shape's fields; the next reference is left as it is.
  void InitDefaultBlock(void* block) const;
  // With `flag` set, each field's bytes reversed as its keyword row says.
  void SwapBlock(void* block, bool flag) const;
  // A block needs nothing turned when it is loaded.
  void RelocateBlock(void*) const {}
  // With `flag` set, adds the bytes a packed block takes to `total`.
  void MeasureBlock(bool flag, uint32_t* total) const;
  // A copy of the block in the pack (null for a null block or a full pack).
  void* PackBlock(const void* block, OrviPack* pack) const;
  // Field by field between two blocks of this shape (see OefRecordLerp).
  void LerpBlock(void* out, const void* from, const void* to, float weight) const;

  OrviGeomShape* next = nullptr;  // in the registry

 private:
  uint32_t kind_;
  const char* name_;
  const OefKeyword* keywords_;
  uint32_t blockSize_;
  uint32_t packedSize_;
  MemoryPartition* partition_ = nullptr;
};

namespace OefSceneParts {

// Items of a part at most; a part that says more is refused.
constexpr uint32_t kMaxItems = 64;
// Keys of a light item and shape blocks of a geometry item at most.
constexpr uint32_t kMaxChain = 64;

// The shape named (without case), or kGeomShapeCount for none.
uint32_t ShapeByName(const char* name);
// The static object of a shape kind (null outside the four), whether or not
// it is registered.
OrviGeomShape* Shape(uint32_t shape);

// The registry of shapes: a shape is pushed at the head (so the last
// registered is found first) and taken out again; FindShape gives the first
// registered shape whose name equals `name` ignoring case, or null.
void RegisterShape(OrviGeomShape* shape, MemoryPartition* partition);
void UnregisterShape(OrviGeomShape* shape);
OrviGeomShape* FindShape(const char* name);
const OrviGeomShape* FirstShape();
uint32_t RegisteredShapes();
const char* ShapeName(uint32_t shape);
// Bytes of a shape's block; 0 outside the four.
uint32_t ShapeBlockSize(uint32_t shape);

// Loaded block offsets in place of stored references (header references
// already loaded); the item's current key or shape block becomes its first
// and its shape word the registered shape's number + 1 (0 when no
// registered shape has its name: the item is never drawn).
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
