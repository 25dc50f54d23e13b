// Fuzz entry point: a "COL" resource through its handler, then every query
// over the mesh that loaded.
#include "collision_mesh_fuzz_common.h"
#include "fuzz/fuzz_quiet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  return collision_fuzz::LoadAndQuery<gob::ColTypeHandler>(data, size, true);
}
