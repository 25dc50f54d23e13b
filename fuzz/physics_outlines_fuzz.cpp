// Collision outline resources: the reader, then the shape builder over what
// it accepted, as the physics plug-in uses them.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_quiet.h"
#include "objects/collision/collision_mesh.h"
#include "objects/physics_plugin/shape_definitions.h"
#include "physics/engine/p2_memory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  p2SetReportFunction([](const char*) {});
  gob::CollisionOutlines set;
  const char* error = nullptr;
  if (size > UINT32_MAX || !gob::ValidateOutlines(data, static_cast<uint32_t>(size), &set, &error)) return 0;
  PhysicsShapeSource source;
  source.collision = &set;
  source.renderPosition.Set(0.5f, -0.25f);
  BuildShapeDefinitions(source, p2Vec2(1.0f, 2.0f), 1.5f, (size & 1) != 0, false, &SharedShapeDefinitions());
  return 0;
}
