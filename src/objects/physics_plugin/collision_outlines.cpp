/*
 * Checks an outline resource once and records where each outline starts, so that single outlines
 * can later be decoded by index straight from the caller's bytes. ReadCollisionOutlines must
 * succeed before ReadOutline has anything to give: a refused resource leaves the set empty, and
 * every index then yields 0 vertices.
 */
#include "objects/physics_plugin/collision_outlines.h"

#include <cmath>
#include <cstring>

namespace {

uint32_t ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

float ReadF32(const uint8_t* p) {
  uint32_t bits = ReadU32(p);
  float f;
  std::memcpy(&f, &bits, sizeof(f));
  return f;
}

}  // namespace

bool ReadCollisionOutlines(const uint8_t* data, size_t size, CollisionOutlines* out, const char** error) {
  const char* unused;
  if (!error) error = &unused;
  *out = CollisionOutlines();
  if (!data || size < CollisionOutlines::kHeaderSize) {
    *error = "collision outlines: shorter than the 68-byte header";
    return false;
  }
  uint32_t count = ReadU32(data);
  if (count > CollisionOutlines::kMaxOutlines) {
    *error = "collision outlines: more than 16 outlines";
    return false;
  }
  uint64_t offset = CollisionOutlines::kHeaderSize;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t n = ReadU32(data + 4 + 4 * i);
    out->vertexCounts[i] = n;
    out->offsets[i] = static_cast<size_t>(offset);
    // Each vertex takes 8 bytes, so counts 4 and 3 start at 68 and 100 and end at 124. The 64-bit
    // sum cannot wrap, even with sixteen counts of the largest u32.
    offset += 8ull * n;
    if (offset > size) {
      *out = CollisionOutlines();
      *error = "collision outlines: vertex counts reach past the end of the resource";
      return false;
    }
  }
  out->count = static_cast<int32_t>(count);
  out->data = data;
  out->size = size;
  return true;
}

int32_t CollisionOutlines::ReadOutline(int32_t i, p2Vec2* out, int32_t maxCount) const {
  if (i < 0 || i >= count || maxCount <= 0) return 0;
  uint32_t n = vertexCounts[i];
  // Compared unsigned, so a count above INT32_MAX is cut to maxCount instead of turning negative.
  int32_t take = n < static_cast<uint32_t>(maxCount) ? static_cast<int32_t>(n) : maxCount;
  const uint8_t* p = data + offsets[i];
  for (int32_t j = 0; j < take; ++j) {
    float x = ReadF32(p + 8 * j);
    float y = ReadF32(p + 8 * j + 4);
    if (!std::isfinite(x) || !std::isfinite(y)) return 0;
    out[j].Set(x, y);
  }
  return take;
}
