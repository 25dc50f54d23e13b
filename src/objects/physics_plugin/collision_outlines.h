// Reader of the 2D collision outline resource ("GOC"): a u32 outline count
// (at most 16), sixteen u32 vertex counts, then from byte 68 the (x, y) float
// pairs of outline 0, outline 1, ... Little-endian.
//
// The bytes come from a resource file and are untrusted: a resource shorter
// than its 68-byte header, with more than 16 outlines, or whose vertex counts
// reach past its end is refused with a message. An accepted set keeps a view
// of the bytes (which must outlive it); outlines whose vertex count lies
// outside 3..64 stay in the set and are skipped by the shape builder, and an
// outline with a non-finite coordinate reads as empty. Pure functions.
#ifndef OBJECTS_PHYSICS_PLUGIN_COLLISION_OUTLINES_H_
#define OBJECTS_PHYSICS_PLUGIN_COLLISION_OUTLINES_H_

#include <cstddef>
#include <cstdint>

#include "physics/engine/p2_math.h"

struct CollisionOutlines {
  static constexpr int32_t kMaxOutlines = 16;
  static constexpr size_t kHeaderSize = 68;

  int32_t count = 0;
  uint32_t vertexCounts[kMaxOutlines] = {};
  // Offset of each outline's first vertex in the data.
  size_t offsets[kMaxOutlines] = {};
  const uint8_t* data = nullptr;
  size_t size = 0;

  // Copies outline i's vertices (at most maxCount) into out; 0 when i is out
  // of range or a coordinate is not finite.
  int32_t ReadOutline(int32_t i, p2Vec2* out, int32_t maxCount) const;
};

// True when the resource can be used; otherwise *error names the fault.
bool ReadCollisionOutlines(const uint8_t* data, size_t size, CollisionOutlines* out, const char** error);

#endif  // OBJECTS_PHYSICS_PLUGIN_COLLISION_OUTLINES_H_
