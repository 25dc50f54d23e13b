// Geometry effects: the cubes, cylinders, quads and spheres that an effect
// definition's geometry part draws while an instance runs. Each item has
// its own timing (an envelope of fade-in, duration, fade-out, pause and
// loop) and moves, turns and scales along its own randomised channels; once
// per view and pass every item of every matching instance is evaluated and
// handed to the host, which builds the shape with OrviGeomShapes and queues
// it on the item's material.
//
// Shape counts come from effect files and are held to what one draw can
// take: a sphere to 32 subdivisions (one strip band of 66 vertices), a
// cylinder to kMaxCylinderSegments; 0 draws nothing. Nodes come from the
// runtime's partition; a failed allocation leaves the instance without
// geometry. Angles are radians, times ticks of 1/3000 s. Main thread only.
#ifndef ZANVIL_EFFECTS_SCENE_ORVI_GEOM_EFFECTS_H_
#define ZANVIL_EFFECTS_SCENE_ORVI_GEOM_EFFECTS_H_

#include <cstdint>
#include <vector>

#include "effects/orvi/orvi_runtime.h"
#include "effects/particles/oef_records.h"
#include "framework/math/vector_maths.h"

class MemoryPartition;

// What Evaluate gives one item of one instance.
struct OrviGeomEvaluation {
  cVector position;  // offset, w 0
  cVector rotation;  // angles x, y, z; w 0
  cVector scale;     // (1, 1, 1) when the scale channel is off
  float localTime;
};

// A built shape: quads (four vertices each) or triangle strips of
// stripLength vertices each, in world space with 4.12 texture coordinates.
// The sphere's vertices carry the unit normal of its surface (turned as the
// sphere is), which its lit kind is shaded by; the other shapes' are 0.
struct OrviGeomMesh {
  struct Vertex {
    cVector position;
    cVector normal;
    int32_t u, v;
  };
  std::vector<Vertex> vertices;
  uint32_t stripLength = 0;  // 0: quads
};

namespace OrviGeomShapes {
constexpr uint32_t kMaxSphereSubdivisions = 32;
// Four vertices a segment within one 8192-vertex batch.
constexpr uint32_t kMaxCylinderSegments = 2048;

// The camera the shapes face and measure against: its axes as rows
// (right, up, forward) and its position; the locator's evaluated matrix.
struct Placement {
  cMatrix camera;
  cMatrix locator;
};

// Defaults of a shape's block (the next reference left as it is).
void InitDefaultBlock(uint32_t shape, void* block);
// The shape built for the item, evaluation and placement; false when it
// draws nothing.
bool Build(uint32_t shape, const void* block, const OrviGeomItem& item, const OrviGeomEvaluation& evaluation,
           const Placement& placement, OrviGeomMesh* out);
}  // namespace OrviGeomShapes

class OrviGeomEffectManager {
 public:
  struct Node {
    const OrviDefinition* definition;
    uint32_t part;  // the geometry part's block offset
    OrviInstanceContext* context;
    Node* next;
  };

  static OrviGeomEffectManager& Get();

  void Init(MemoryPartition* partition);
  void Shutdown();

  // Nothing without a geometry part of at least one item.
  void AttachInstance(OrviInstance* instance);
  void DetachInstance(OrviInstance* instance);

  // Every node's items for every live instance of its definition whose view
  // key is `key` (so n instances of one definition draw n times each).
  void Render(uint32_t time, uint32_t key);

  // Phase 0 (not drawn) for a disabled item, an instance without trigger or
  // outside the item's envelope; otherwise 1-3 with out filled and the
  // item's current shape block set to its first.
  static int Evaluate(const OrviInstanceContext& instance, uint32_t time, OrviGeomItem* item,
                      OrviGeomEvaluation* out);

  const Node* nodes() const { return nodes_; }

 private:
  MemoryPartition* partition_ = nullptr;
  Node* nodes_ = nullptr;
};

#endif  // ZANVIL_EFFECTS_SCENE_ORVI_GEOM_EFFECTS_H_
