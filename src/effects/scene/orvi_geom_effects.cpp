/*
 * Turns the geometry items of an effect into cubes, cylinders, quads and spheres. Attaching an
 * instance links a node when its definition has a geometry part; rendering goes from the nodes
 * through the part's items to the definition's instances with the wanted view key, evaluates each
 * pair and hands the result to the host's draw call for the shape. The shape builders take such an
 * evaluation, the item and a placement and fill a mesh with vertices. Init has to come first,
 * because attaching does nothing without a partition, and an instance must be detached before its
 * memory goes away, because its node keeps the address of its context.
 */
#include "effects/scene/orvi_geom_effects.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "effects/orvi/orvi_stream.h"
#include "effects/orvi/orvi_waveform.h"
#include "effects/particles/oef_definition.h"
#include "effects/particles/oef_scene_parts.h"
#include "framework/memory/memory_map.h"

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr const char* kOwner = "zorm_orvi/dev/orviruntime/Source/Geom/OrviGeomEffectManager";

// Points are row vectors: row 3 of m holds the translation, and p.w is ignored. In nested calls
// the inner matrix therefore applies first.
cVector Point(const cMatrix& m, const cVector& p) {
  return cVector{p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
                 p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
                 p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2], 1.0f};
}
// Like Point without the translation, for axes and offsets; w comes out as 0.
cVector Direction(const cMatrix& m, const cVector& p) {
  return cVector{p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0],
                 p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1],
                 p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2], 0.0f};
}
cVector Row(const cMatrix& m, int r) { return cVector{m.m[r][0], m.m[r][1], m.m[r][2], 0}; }
float Dot(const cVector& a, const cVector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// [R with translation T].
cMatrix Local(const OrviGeomEvaluation& e) {
  // The evaluated scale is not part of this matrix; quad and cube multiply it into their sizes
  // before placing corners.
  cMatrix m;
  cMatrix::SetRotationFromAngles(m, e.rotation);
  m.m[3][0] = e.position.x;
  m.m[3][1] = e.position.y;
  m.m[3][2] = e.position.z;
  m.m[3][3] = 1.0f;
  return m;
}

// The locator, or with camera facing the camera's axes at the locator's place.
cMatrix InstanceMatrix(const OrviGeomItem& item, const OrviGeomShapes::Placement& p) {
  // Camera facing drops the locator's rotation. The item's own rotation is still applied before
  // this matrix, so a facing shape can be turned relative to the camera.
  if ((item.flags & kGeomFlagCamFace) == 0) return p.locator;
  cMatrix m = p.camera;
  m.m[3][0] = p.locator.m[3][0];
  m.m[3][1] = p.locator.m[3][1];
  m.m[3][2] = p.locator.m[3][2];
  m.m[3][3] = 1.0f;
  return m;
}

// Appends four vertices with zero normals; 4096 is 1.0 in 4.12 fixed point. The quad passes right
// bottom, left bottom, left top, right top, so u is 0 at its right edge and 1 at its left, and v
// is 1 at the bottom.
void AddQuad(OrviGeomMesh* out, const cVector c[4]) {
  // Each face shows the whole texture, in the order (0, 1), (1, 1), (1, 0), (0, 0).
  static constexpr int32_t kU[4] = {0, 4096, 4096, 0}, kV[4] = {4096, 4096, 0, 0};
  for (int i = 0; i < 4; ++i) out->vertices.push_back({c[i], cVector{0, 0, 0, 0}, kU[i], kV[i]});
}

// Copies the block into a typed value, so the block needs no particular alignment. It must hold at
// least sizeof(T) bytes, and T must be trivially copyable.
template <typename T>
T BlockAs(const void* block) {
  T t;
  std::memcpy(&t, block, sizeof(t));
  return t;
}

bool BuildQuad(const OrviGeomQuad& q, const OrviGeomItem& item, const OrviGeomEvaluation& e,
               const OrviGeomShapes::Placement& p, OrviGeomMesh* out) {
  const cMatrix local = Local(e);
  float w = q.WIDTH * e.scale.x, h = q.HEIGHT * e.scale.y;
  // Resizes the quad by how far it faces along the camera's third axis. With DOTPROD_MUL 1, BASE
  // 0, MIN 0.2 and MAX 1, a d of 0.5 halves both sides and a d of -1 is held at 0.2. MIN is
  // applied last and wins if it exceeds MAX. This comes before the pivot offsets, so the quad
  // shrinks about its pivot.
  if ((item.flags & kGeomFlagDotProd) != 0) {
    const float d = Dot(Direction(local, Row(p.locator, 2)), Row(p.camera, 2));
    float k = d * item.DOTPROD_MUL + item.DOTPROD_BASE;
    k = std::min(k, item.DOTPROD_MAX);
    k = std::max(k, item.DOTPROD_MIN);
    w *= k;
    h *= k;
  }
  // The pivot is a fraction of the size in x and y: 0.5 with w = 2 gives -1 to 1. In z it is a
  // plain distance, as a quad has no depth to take a fraction of.
  const float left = -item.pivot[0] * w, bottom = -item.pivot[1] * h, z = item.pivot[2];
  const float right = left + w, top = bottom + h;
  const cMatrix instance = InstanceMatrix(item, p);
  const cVector corners[4] = {
      {right, bottom, z, 1}, {left, bottom, z, 1}, {left, top, z, 1}, {right, top, z, 1}};
  cVector c[4];
  for (int i = 0; i < 4; ++i) c[i] = Point(instance, Point(local, corners[i]));
  AddQuad(out, c);
  return true;
}

bool BuildCube(const OrviGeomCube& b, const OrviGeomItem& item, const OrviGeomEvaluation& e,
               const OrviGeomShapes::Placement& p, OrviGeomMesh* out) {
  const float w = b.WIDTH * e.scale.x, h = b.HEIGHT * e.scale.y, d = b.DEPTH * e.scale.z;
  // Here the pivot is a fraction on all three axes: 0.5 centres the box, 0 puts its low corner at
  // the origin.
  const float x0 = -item.pivot[0] * w, y0 = -item.pivot[1] * h, z0 = -item.pivot[2] * d;
  const float x1 = x0 + w, y1 = y0 + h, z1 = z0 + d;
  const cMatrix local = Local(e);
  const cMatrix instance = InstanceMatrix(item, p);
  cVector corner[8];
  for (int k = 0; k < 8; ++k) {
    // The bits of k choose the sides: 1 the high y, 2 the high x, 4 the high z. Corner 6 is (x1,
    // y0, z1). The face table below depends on this numbering.
    const cVector c{(k & 2) != 0 ? x1 : x0, (k & 1) != 0 ? y1 : y0, (k & 4) != 0 ? z1 : z0, 1};
    corner[k] = Point(instance, Point(local, c));
  }
  // The faces are low z, high x, high z, low x, low y and high y. With positive sizes they wind
  // alike: the cross product of a face's first two edges points out of the box, so a reordered row
  // would turn its face around.
  static constexpr int kFaces[6][4] = {{2, 0, 1, 3}, {6, 2, 3, 7}, {4, 6, 7, 5},
                                       {0, 4, 5, 1}, {6, 4, 0, 2}, {3, 1, 5, 7}};
  for (const auto& f : kFaces) {
    const cVector c[4] = {corner[f[0]], corner[f[1]], corner[f[2]], corner[f[3]]};
    AddQuad(out, c);
  }
  return true;
}

bool BuildCylinder(const OrviGeomCylinder& b, const OrviGeomItem& item, const OrviGeomEvaluation& e,
                   const OrviGeomShapes::Placement& p, OrviGeomMesh* out) {
  // Zero subdivisions give no mesh, which also keeps the step below from dividing by zero.
  const uint32_t n = std::min(b.SUBDIVISIONS, OrviGeomShapes::kMaxCylinderSegments);
  if (n == 0) return false;
  const float step = 2.0f * kPi / static_cast<float>(n);
  // The widths act as radii: BOT_WIDTH 1 at scale 1 makes a ring from -1 to 1. Different x and z
  // scales make it an ellipse. Only the side wall is built, without end caps.
  const float bx = b.BOT_WIDTH * e.scale.x, bz = b.BOT_WIDTH * e.scale.z;
  const float tx = b.TOP_WIDTH * e.scale.x, tz = b.TOP_WIDTH * e.scale.z;
  const float h = b.HEIGHT * e.scale.y;
  const float yBottom = -item.pivot[1] * h, yTop = yBottom + h;
  cMatrix rotation;
  cMatrix::SetRotationFromAngles(rotation, e.rotation);
  const bool facing = (item.flags & kGeomFlagCamFace) != 0;
  // With camera facing the position still moves along the locator's axes and only the ring turns
  // with the camera. The quad and cube differ: their position goes through the camera's axes as
  // well.
  const cVector offset = facing ? Point(p.locator, e.position) : e.position;
  const auto place = [&](float a, bool top) {
    const cVector ring{std::cos(a) * (top ? tx : bx), top ? yTop : yBottom, std::sin(a) * (top ? tz : bz), 0};
    const cVector turned = Direction(rotation, ring);
    if (facing) {
      const cVector f = Direction(p.camera, turned);
      return cVector{f.x + offset.x, f.y + offset.y, f.z + offset.z, 1};
    }
    return Point(p.locator, cVector{turned.x + offset.x, turned.y + offset.y, turned.z + offset.z, 1});
  };
  for (uint32_t i = 0; i < n; ++i) {
    const float a = static_cast<float>(i) * step;
    // The last face ends at angle 0 itself instead of n * step, so its edge matches the first
    // face's exactly and rounding leaves no gap.
    const float bAngle = i + 1 == n ? 0.0f : static_cast<float>(i + 1) * step;
    const cVector c[4] = {place(a, false), place(bAngle, false), place(bAngle, true), place(a, true)};
    AddQuad(out, c);
  }
  return true;
}

// 4.12 fixed point of a texture coordinate from a file: truncated, and held
// well inside the integers (and NaN to 0) so that the sums below stay exact.
int32_t Fixed(float f) {
  // 0.5 becomes 2048. The bound of 1048576 is 256.0, so 300.0 is held there; converting a float
  // beyond the integer range would be undefined. NaN is caught first because it is the one value
  // not equal to itself.
  const float scaled = f * 4096.0f;
  if (!(scaled == scaled)) return 0;
  return static_cast<int32_t>(std::max(-1048576.0f, std::min(1048576.0f, scaled)));
}

bool BuildSphere(const OrviGeomSphere& b, const OrviGeomEvaluation& e, OrviGeomMesh* out) {
  // Neither the item nor the placement is passed in, so pivot and camera facing have no effect on
  // a sphere.
  const uint32_t n = std::min(b.SUBDIVISIONS, OrviGeomShapes::kMaxSphereSubdivisions);
  if (n == 0) return false;
  // M = scale x R with translation T; the locator takes no part.
  cMatrix m;
  cMatrix::SetRotationFromAngles(m, e.rotation);
  const float s[3] = {e.scale.x, e.scale.y, e.scale.z};
  for (int r = 0; r < 3; ++r) {
    // Scaling whole rows stretches the point along its own axes before R turns it.
    for (int c = 0; c < 3; ++c) m.m[r][c] *= s[r];
  }
  m.m[3][0] = e.position.x;
  m.m[3][1] = e.position.y;
  m.m[3][2] = e.position.z;
  m.m[3][3] = 1.0f;
  const float nf = static_cast<float>(n);
  // Vertices carry 4096 minus u, which mirrors the texture. With U0 = 0, U1 = 1 and n = 4, dU is
  // 1024 and the first column runs between 4096 and 3072.
  const int32_t dU = Fixed((b.U1 - b.U0) / nf);
  const int32_t vTop = Fixed(b.V0), vBottom = Fixed(b.V1);
  // The unit point (0, 1, 0) turned by g pi about z, then by phi about y.
  const auto unit = [](float g, float phi) {
    // g goes from 0 at the top pole to 1 at the bottom one; g = 0.5 with phi = 0 gives (-1, 0, 0)
    // on the equator.
    const float sg = std::sin(g * kPi), cg = std::cos(g * kPi);
    return cVector{-sg * std::cos(phi), cg, sg * std::sin(phi), 0};
  };
  const auto scaled = [&](const cVector& u) {
    return cVector{u.x * b.RADIUS, u.y * b.HEIGHT, u.z * b.RADIUS, 1};
  };
  // The surface's normal where the unit point u lands: the ellipsoid's
  // (u divided by its stretch on each axis), turned by R, unit length.
  cMatrix turn;
  cMatrix::SetRotationFromAngles(turn, e.rotation);
  const float stretch[3] = {b.RADIUS * s[0], b.HEIGHT * s[1], b.RADIUS * s[2]};
  const auto normal = [&](const cVector& u) {
    cVector n{0, 0, 0, 0};
    // Dividing by the stretch keeps the normal upright on a flattened surface: with a radius of 2
    // and a height of 1, (-0.707, 0.707, 0) becomes about (-0.447, 0.894, 0), nearer to the y
    // axis. A zero stretch skips the division and leaves n at length 0, so the unit point itself
    // is returned below.
    if (stretch[0] != 0 && stretch[1] != 0 && stretch[2] != 0)
      n = Direction(turn, cVector{u.x / stretch[0], u.y / stretch[1], u.z / stretch[2], 0});
    const float l = std::sqrt(Dot(n, n));
    return l > 0 && std::isfinite(l) ? cVector{n.x / l, n.y / l, n.z / l, 0} : cVector{u.x, u.y, u.z, 0};
  };
  // One strip per column: a pole, n pairs of row points and the other pole. With n = 4 that is 10
  // vertices in each of 4 strips. The other shapes leave stripLength at 0.
  out->stripLength = 2 * n + 2;
  for (uint32_t i = 0; i < n; ++i) {
    const float phi = 2.0f * kPi * static_cast<float>(i) / nf,
                nextPhi = 2.0f * kPi * static_cast<float>(i + 1) / nf;
    const int32_t uI = Fixed(b.U0 + (b.U1 - b.U0) * static_cast<float>(i) / nf);
    // The poles are placed like the rows, so that the strip closes whatever M is.
    out->vertices.push_back({Point(m, cVector{0, b.HEIGHT, 0, 1}), normal(cVector{0, 1, 0, 0}), 4096 - uI, vTop});
    for (uint32_t j = 0; j < n; ++j) {
      // Rows sit in the middle of their bands, so none falls on a pole: n = 4 gives 0.125, 0.375,
      // 0.625 and 0.875.
      const float g = (static_cast<float>(j) + 0.5f) / nf;
      const int32_t vJ = Fixed(b.V0 + (b.V1 - b.V0) * g);
      // This column's point goes before the next column's, which makes the strip zigzag down to
      // the bottom pole.
      const cVector a = unit(g, phi), c = unit(g, nextPhi);
      out->vertices.push_back({Point(m, scaled(a)), normal(a), 4096 - uI, vJ});
      out->vertices.push_back({Point(m, scaled(c)), normal(c), 4096 - (uI + dU), vJ});
    }
    out->vertices.push_back(
        {Point(m, cVector{0, -b.HEIGHT, 0, 1}), normal(cVector{0, -1, 0, 0}), 4096 - uI, vBottom});
  }
  return true;
}

float Envelope(const OrviGeomItem& item, const OrviTrigger& trigger, uint32_t time, float* local) {
  // The envelope call needs a place for the weight, but only the phase and the local time are used
  // here.
  float weight = 0;
  return static_cast<float>(OrviChannelEnvelope(time, &weight, local, item.LOOP_TIME, item.FADE_OUT_TIME,
                                                trigger, item.FADE_IN_TIME, item.DURATION, item.PAUSE_TIME,
                                                (item.flags & kGeomFlagInfinite) != 0));
}

// A block that is not relocated yields no part, so its geometry offset is not followed.
const OefGeomPart* PartOf(const uint8_t* block) {
  if (block == nullptr || !OrviDefinitions::IsRelocated(block)) return nullptr;
  return OefAt<OefGeomPart>(block, reinterpret_cast<const OefHeader*>(block)->geometry);
}

}  // namespace

// ---------------------------------------------------------------------------
// Shapes

void OrviGeomShapes::InitDefaultBlock(uint32_t shape, void* block) {
  if (OrviGeomShape* s = OefSceneParts::Shape(shape)) s->InitDefaultBlock(block);
}

bool OrviGeomShapes::Build(uint32_t shape, const void* block, const OrviGeomItem& item,
                           const OrviGeomEvaluation& evaluation, const Placement& placement,
                           OrviGeomMesh* out) {
  // A null argument leaves the mesh as it was. After this check the mesh is emptied first, so an
  // unknown shape or zero subdivisions return false with no stale vertices.
  if (block == nullptr || out == nullptr) return false;
  out->vertices.clear();
  out->stripLength = 0;
  switch (shape) {
    case kGeomCube:
      return BuildCube(BlockAs<OrviGeomCube>(block), item, evaluation, placement, out);
    case kGeomCylinder:
      return BuildCylinder(BlockAs<OrviGeomCylinder>(block), item, evaluation, placement, out);
    case kGeomQuad:
      return BuildQuad(BlockAs<OrviGeomQuad>(block), item, evaluation, placement, out);
    case kGeomSphere:
      return BuildSphere(BlockAs<OrviGeomSphere>(block), evaluation, out);
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------
// Manager

OrviGeomEffectManager& OrviGeomEffectManager::Get() {
  static OrviGeomEffectManager manager;
  return manager;
}

void OrviGeomEffectManager::Init(MemoryPartition* partition) {
  // Clears an earlier Init before partition_ is replaced, so that old nodes go back to the
  // partition they came from.
  Shutdown();
  partition_ = partition;
  // Each pushed at the head: the registry lists the sphere first.
  for (uint32_t shape : {kGeomCube, kGeomCylinder, kGeomQuad, kGeomSphere})
    OefSceneParts::RegisterShape(OefSceneParts::Shape(shape), partition);
}

void OrviGeomEffectManager::Shutdown() {
  while (nodes_ != nullptr) {
    Node* node = nodes_;
    // The next link is read before the node is freed. partition_ is needed throughout this loop
    // and is cleared only at the end.
    nodes_ = node->next;
    if (partition_ != nullptr) partition_->Free(node);
  }
  // Init also reaches this before its first registration, so unregistering has to accept a shape
  // that is not registered.
  for (uint32_t shape : {kGeomCube, kGeomCylinder, kGeomQuad, kGeomSphere})
    OefSceneParts::UnregisterShape(OefSceneParts::Shape(shape));
  partition_ = nullptr;
}

void OrviGeomEffectManager::AttachInstance(OrviInstance* instance) {
  if (instance == nullptr || instance->definition == nullptr || partition_ == nullptr) return;
  const uint8_t* block = instance->definition->block;
  const OefGeomPart* part = PartOf(block);
  if (part == nullptr || part->count == 0) return;
  // If the allocation fails the instance simply gets no node; the caller is not told.
  auto* node = static_cast<Node*>(partition_->Allocate(sizeof(Node), kOwner, 247));
  if (node == nullptr) return;
  *node = Node{instance->definition, reinterpret_cast<const OefHeader*>(block)->geometry, &instance->context,
               nodes_};
  nodes_ = node;
}

void OrviGeomEffectManager::DetachInstance(OrviInstance* instance) {
  if (instance == nullptr) return;
  // link points at the pointer that leads to the current node, so removing the head needs no
  // special case. After a removal link stays put, since it already leads to the following node,
  // and the walk goes on to the end of the list.
  for (Node** link = &nodes_; *link != nullptr;) {
    Node* node = *link;
    if (node->context == &instance->context) {
      *link = node->next;
      if (partition_ != nullptr) partition_->Free(node);
    } else {
      link = &node->next;
    }
  }
}

int OrviGeomEffectManager::Evaluate(const OrviInstanceContext& instance, uint32_t time, OrviGeomItem* item,
                                    OrviGeomEvaluation* out) {
  // Returning 0 here or for a phase of 0 leaves out and the item untouched, so callers must test
  // the result before using either.
  if ((item->flags & kGeomFlagDisabled) != 0 || instance.trigger == nullptr) return 0;
  float local = 0;
  const int phase = static_cast<int>(Envelope(*item, *instance.trigger, time, &local));
  if (phase == 0) return 0;
  // The stream starts from the instance's serial at every call, so random parts do not jitter from
  // frame to frame.
  OrviStream stream(instance.serial);
  const auto channel = [&](const uint8_t* bytes) {
    OrviVectorChannel c;
    std::memcpy(&c, bytes, sizeof(c));
    return OrviVectorChannel::Evaluate(stream, c, local);
  };
  out->position = (item->flags & kGeomFlagTrajPos) != 0 ? channel(item->POS) : cVector{0, 0, 0, 0};
  out->rotation = (item->flags & kGeomFlagTrajRot) != 0 ? channel(item->ROT) : cVector{0, 0, 0, 0};
  // A missing scale channel means 1, not 0, which would collapse the shape.
  out->scale = (item->flags & kGeomFlagTrajScale) != 0 ? channel(item->SCALE) : cVector{1, 1, 1, 0};
  out->localTime = local;
  // This writes into the item, which the definition's instances share. Render reads currentShape
  // only after this call.
  item->currentShape = item->firstShape;
  return phase;
}

void OrviGeomEffectManager::Render(uint32_t time, uint32_t key) {
  OrviHost* host = OrviHost::Current();
  if (host == nullptr) return;
  for (Node* node = nodes_; node != nullptr; node = node->next) {
    const OrviDefinition* definition = node->definition;
    if (definition == nullptr) continue;
    // Evaluate stores currentShape inside the block, so the const has to be cast away.
    uint8_t* block = const_cast<uint8_t*>(definition->block);
    const auto* part = OefAt<OefGeomPart>(block, node->part);
    if (part == nullptr) continue;
    OefSceneParts::ForEachItem<OrviGeomItem>(block, part->firstItem, [&](OrviGeomItem* item) {
      for (OrviInstanceContext* c = definition->firstInstance; c != nullptr; c = c->nextOfDefinition) {
        if (c->viewKey != key) continue;
        OrviGeomEvaluation evaluation{};
        // Evaluate must stay first in this condition, because it sets the currentShape tested at
        // the end.
        if (Evaluate(*c, time, item, &evaluation) == 0 || item->shape == 0 || item->currentShape == 0)
          continue;
        const void* shapeBlock = block + item->currentShape;
        // The item stores its shape kind plus one, with 0 meaning none. Zero was skipped above, so
        // the subtraction cannot wrap.
        switch (item->shape - 1) {
          case kGeomCube:
            host->DrawCube(shapeBlock, *item, evaluation, *c);
            break;
          case kGeomCylinder:
            host->DrawCylinder(shapeBlock, *item, evaluation, *c);
            break;
          case kGeomQuad:
            host->DrawQuad(shapeBlock, *item, evaluation, *c);
            break;
          case kGeomSphere:
            host->DrawSphere(shapeBlock, *item, evaluation, *c);
            break;
          default:
            break;
        }
      }
    });
  }
}
