// Fuzz entry point: a "GOC" outline resource through its handler and a read
// of every vertex it claims.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_quiet.h"
#include "objects/collision/collision_mesh.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  std::vector<uint8_t> block(data, data + size);
  gob::GocTypeHandler handler;
  uint32_t n = static_cast<uint32_t>(block.size());
  if (!handler.Load(block.data(), n, nullptr)) return 0;
  const gob::CollisionOutlines* outlines = gob::FindCollisionOutlines(block.data());
  float sum = 0;
  for (uint32_t o = 0; outlines != nullptr && o < outlines->count; ++o) {
    for (uint32_t v = 0; v < outlines->vertexCounts[o]; ++v) {
      float x, y;
      if (gob::OutlineVertex(*outlines, o, v, &x, &y)) sum += x + y;
    }
  }
  handler.Unload(block.data(), n, nullptr);
  return sum > 1e30f ? 1 : 0;
}
