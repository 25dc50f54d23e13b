/*
 * Keeps two fixed pools of lights and reduces the lights that reach one object to a few output
 * lights and an ambient colour. GatherLights filters the pools into candidates, may add one rim
 * candidate, groups the candidates into slots by class, sums each slot into one direction and
 * colour, and moves the result into the requested frame. All of this works on the global
 * `g_gather`, so gathers must not nest or overlap. Lists are linked by array index and end at -1.
 * The Set functions need an index that CreateLight gave for the same pool.
 */
#include "render/lights/lights.h"

#include <cmath>
#include <cstring>

#include "render/framework/render_framework.h"
#include "render/framework/views.h"

namespace RFW {

namespace {

constexpr int kMaxCandidates = 128;
// Scales this close to 1 are treated as unscaled, which skips the corrections at the end of
// GatherLights.
constexpr float kScaleTolerance = 0.00001f;
constexpr float kDegrees = kPi / 180.0f;

cVector Vec(float x, float y, float z, float w = 0.0f) { return cVector{x, y, z, w}; }
cVector Add(const cVector& a, const cVector& b) { return Vec(a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w); }
cVector Sub(const cVector& a, const cVector& b) { return Vec(a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w); }
cVector Scale(const cVector& a, float s) { return Vec(a.x * s, a.y * s, a.z * s, a.w * s); }
float Dot3(const cVector& a, const cVector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float Length3(const cVector& a) { return std::sqrt(Dot3(a, a)); }
cVector Cross(const cVector& a, const cVector& b) {
  return Vec(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
// A zero vector stays zero instead of dividing by 0; callers use that to mean no direction. The
// result's w is 0.
cVector Unit(const cVector& a) {
  const float l = Length3(a);
  return l > 0.0f ? Vec(a.x / l, a.y / l, a.z / l) : Vec(0, 0, 0);
}
// Points are row vectors: rows 0 to 2 are the axes and row 3 the translation. The input's w is
// ignored.
cVector TransformPoint(const cVector& p, const cMatrix& m) {
  return Vec(p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
             p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
             p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2], 1.0f);
}
// Leaves out the translation and does not renormalise, so a scaled matrix changes the length of
// the direction.
cVector TransformDirection(const cVector& d, const cMatrix& m) {
  return Vec(d.x * m.m[0][0] + d.y * m.m[1][0] + d.z * m.m[2][0],
             d.x * m.m[0][1] + d.y * m.m[1][1] + d.z * m.m[2][1],
             d.x * m.m[0][2] + d.y * m.m[1][2] + d.z * m.m[2][2], d.w);
}

// One light as the current object receives it: `colour` is already attenuated and `strength` is
// its length. `next` links it into a single list at a time, either the unplaced ones from `head`
// or those of one slot.
struct Candidate {
  cVector direction;
  cVector colour;
  float strength;
  float tintWeight;
  float dominantParam;
  std::uint32_t lightFlags;
  std::uint32_t type;
  std::uint32_t lightClass;
  std::int32_t next;
};

// Working state of one GatherLights call. `box` is in object space, `position` in world space.
// `head` starts the list of candidates not yet placed, and each entry of `slots` starts a list of
// its own.
struct LightGather {
  cVector box[2];
  cMatrix world;
  cMatrix inverse;
  cVector position;
  std::uint32_t zoneMask[4];
  std::uint32_t groupMask;
  std::uint8_t flagByte;
  float scale;
  float inverseScale;
  cVector ambient;
  // A copy of the first rim light met; it means something only while rimCount is above 0.
  Light rim;
  int rimCount;
  Candidate candidates[kMaxCandidates];
  int candidateCount;
  std::int32_t head;
  std::int32_t slots[kMaxOutputLights];
  int slotCount;
  const LightView* view;
};

// GatherLights resets the counts and list heads but not the candidate array; old entries are
// simply no longer linked.
LightGather g_gather;

// Walks from `head` while the entry's class is not greater and its strength
// is not smaller, and links `index` in before the first entry that is.
void InsertByRule(std::int32_t* head, std::int32_t index) {
  Candidate* c = g_gather.candidates;
  // Points at the index that leads to the current entry, so inserting at the head needs no case of
  // its own.
  std::int32_t* link = head;
  // Both conditions must hold to walk on, so the list is not sorted by either key alone. With
  // class 1, strength 1 in the list, class 2 of strength 5 goes before it, and class 1 of strength
  // 3 then goes before both. Equal entries keep their order of arrival.
  while (*link >= 0 && c[*link].lightClass <= c[index].lightClass && c[*link].strength >= c[index].strength) {
    link = &c[*link].next;
  }
  c[index].next = *link;
  *link = index;
}

void AddCandidate(const cVector& colour, const cVector& direction, const Light& light) {
  LightGather& g = g_gather;
  // Once the array is full, further lights are dropped without notice; ConsiderPool sees the
  // unchanged count.
  if (g.candidateCount >= kMaxCandidates) return;
  const std::int32_t index = g.candidateCount++;
  Candidate& c = g.candidates[index];
  c.direction = direction;
  c.colour = colour;
  // Measured after attenuation and without w.
  c.strength = Length3(colour);
  c.tintWeight = light.tintWeight;
  c.dominantParam = light.dominantParam;
  c.lightFlags = light.lightFlags;
  c.type = light.type;
  c.lightClass = light.lightClass;
  c.next = -1;
  InsertByRule(&g.head, index);
}

bool SharesZone(const std::uint32_t a[4], const std::uint32_t b[4]) {
  return ((a[0] & b[0]) | (a[1] & b[1]) | (a[2] & b[2]) | (a[3] & b[3])) != 0;
}

// A bounded light's position must lie in the object's box grown by its
// reach; its colour falls off linearly from falloffStart to radius.
bool Attenuated(const Light& light, cVector* colour) {
  LightGather& g = g_gather;
  // In object space the box is axis-aligned, so plain comparisons are enough.
  const cVector local = TransformPoint(light.position, g.inverse);
  // The radius is in world units and the box in object units: at scale 2, a radius of 10 grows the
  // box by 5.
  const float grow = light.radius * g.inverseScale;
  if (local.x < g.box[0].x - grow || local.y < g.box[0].y - grow || local.z < g.box[0].z - grow ||
      local.x > g.box[1].x + grow || local.y > g.box[1].y + grow || local.z > g.box[1].z + grow) {
    return false;
  }
  // The fade uses the distance to the object's position, not to its box, so a light can pass the
  // box test and still come out black.
  const float d = Length3(Sub(g.position, light.position));
  float factor = 0.0f;
  if (d <= light.falloffStart) {
    factor = 1.0f;
  } else if (d <= light.radius) {
    // Only reached when falloffStart < d <= radius, so the divisor is above 0. With falloffStart
    // 2, radius 10 and d 4, the factor is 6 / 8 = 0.75.
    factor = (light.radius - d) / (light.radius - light.falloffStart);
  }
  *colour = Vec(light.colour.x * factor, light.colour.y * factor, light.colour.z * factor, 0.0f);
  // A light that adds no colour is reported as not reaching the object.
  return cVector::IsNonZero(*colour);
}

// Considers the active lights of one pool; true when one became a candidate
// or the remembered rim light.
bool ConsiderPool(const LightPool& pool, std::uint32_t typeMask) {
  LightGather& g = g_gather;
  bool took = false;
  // The upper bound ends the walk should a link ever leave the array.
  for (std::int32_t i = pool.activeHead; i >= 0 && i < kLightsPerPool; i = pool.lights[i].next) {
    const Light& light = pool.lights[i];
    // The type is range-checked first because shifting by 32 or more is undefined.
    if (light.type >= 32 || (typeMask & (1u << light.type)) == 0 || (light.groupMask & g.groupMask) == 0)
      continue;
    // zoneMode 0 reaches objects in any zone; other modes need a zone in common.
    if (light.zoneMode != 0 && !SharesZone(light.zoneMask, g.zoneMask)) continue;
    const int before = g.candidateCount;
    switch (light.type) {
      case kLightDirectional:
      case kLightPoint: {
        // With zoneMode 2 a directional light is bounded: it goes through Attenuated with its
        // position and radius but keeps its own direction.
        if (light.type == kLightDirectional && light.zoneMode != 2) {
          AddCandidate(light.colour, light.direction, light);
          break;
        }
        cVector colour;
        // This leaves the switch, not the loop, so the next light is still considered.
        if (!Attenuated(light, &colour)) break;
        // Directions point from the object towards the light. If both are at the same place the
        // direction is zero.
        const cVector direction =
            light.type == kLightPoint ? Unit(Sub(light.position, g.position)) : light.direction;
        AddCandidate(colour, direction, light);
        break;
      }
      case kLightAmbient:
        AddCandidate(light.colour, Vec(0, 0, 0), light);
        break;
      case kLightRim:
        // Later rim lights are only counted. The game pool is walked first, so its rim light takes
        // precedence over one from the effect pool.
        if (g.rimCount++ == 0) g.rim = light;
        took = true;
        break;
      default:
        break;
    }
    // Comparing counts leaves out lights that were attenuated to nothing or dropped because the
    // array was full.
    took = took || g.candidateCount != before;
  }
  return took;
}

// Places the rim light behind the object as seen from the camera, turned by its yaw and pitch. The
// unplaced list must not be empty, since its first entry may supply the key direction.
void AddRimCandidate() {
  LightGather& g = g_gather;
  const cVector v = Unit(Sub(g.view->cameraPosition, g.position));
  // If the camera sits exactly along `up`, the cross product is zero, then so is m, and the rim
  // light comes out black.
  const cVector right = Unit(Cross(v, g.view->up));
  const cVector up = Unit(Cross(right, v));
  // A rim light without a direction of its own follows the first candidate in the list.
  const cVector k = !cVector::IsNonZero(g.rim.direction) ? g.candidates[g.head].direction : g.rim.direction;
  // How far the key direction lies to one side. The sign picks the side the yaw turns to and the
  // size scales the colour: 1 when the key is fully sideways, 0 when it lies along the view.
  const float m = Dot3(k, right);
  const float yaw = g.rim.rimYaw * kDegrees;
  cQuat q1, q2;
  cQuat::FromAxisAngle(q1, up, m < 0.0f ? yaw : -yaw);
  cQuat::FromAxisAngle(q2, right, -g.rim.rimPitch * kDegrees);
  // The product q1 * q2 written out. Swapping the factors would change the result, as yaw and
  // pitch do not commute.
  const cQuat q{q1.w * q2.x + q1.x * q2.w + q1.y * q2.z - q1.z * q2.y,
                q1.w * q2.y - q1.x * q2.z + q1.y * q2.w + q1.z * q2.x,
                q1.w * q2.z + q1.x * q2.y - q1.y * q2.x + q1.z * q2.w,
                q1.w * q2.w - q1.x * q2.x - q1.y * q2.y - q1.z * q2.z};
  // The starting direction is v reversed, pointing from the object away from the camera.
  const cVector direction = Unit(RotateByQuat(Scale(v, -1.0f), q));
  Light rim = g.rim;
  rim.type = kLightRim;
  AddCandidate(Scale(g.rim.colour, std::fabs(m)), direction, rim);
}

// Moves a candidate into the slot of its class, or opens a slot for it.
bool JoinSlot(std::int32_t index) {
  LightGather& g = g_gather;
  for (int s = 0; s < g.slotCount; ++s) {
    if (g.candidates[g.slots[s]].lightClass == g.candidates[index].lightClass) {
      // May make this candidate the new head of the slot.
      InsertByRule(&g.slots[s], index);
      return true;
    }
  }
  // Reached when no slot has this class. On failure the candidate's links are untouched, so the
  // caller can keep it in its list.
  if (g.slotCount >= kMaxOutputLights) return false;
  g.candidates[index].next = -1;
  g.slots[g.slotCount++] = index;
  return true;
}

// Walks the unplaced candidates, unlinking those that find a slot and, if asked, adding ambient
// lights to the ambient sum instead.
void JoiningPass(bool takeAmbient) {
  LightGather& g = g_gather;
  std::int32_t* link = &g.head;
  while (*link >= 0) {
    const std::int32_t index = *link;
    Candidate& c = g.candidates[index];
    if (takeAmbient && c.type == kLightAmbient) {
      g.ambient = Add(g.ambient, Vec(c.colour.x, c.colour.y, c.colour.z, c.colour.w));
      *link = c.next;
      continue;
    }
    // Candidates of strength 0 stay behind for FillSlots to deal with.
    if (c.strength != 0.0f) {
      // Read before JoinSlot, which overwrites c.next with the link inside the slot.
      const std::int32_t next = c.next;
      if (JoinSlot(index)) {
        *link = next;
        continue;
      }
    }
    link = &c.next;
  }
}

void FillSlots() {
  LightGather& g = g_gather;
  // What remains after this pass has strength 0, or has a class for which no slot was left.
  JoiningPass(true);
  while (g.slotCount < kMaxOutputLights) {
    std::int32_t* best = nullptr;
    float bestScore = 0.0f;
    for (std::int32_t* link = &g.head; *link >= 0; link = &g.candidates[*link].next) {
      const Candidate& c = g.candidates[*link];
      if (c.strength == 0.0f) continue;
      float unlike = 0.0f;
      for (int s = 0; s < g.slotCount; ++s) {
        unlike += 0.5f - 0.5f * Dot3(c.direction, g.candidates[g.slots[s]].direction);
      }
      const float score = c.strength * unlike;
      if (best == nullptr || score > bestScore) {
        best = link;
        bestScore = score;
      }
    }
    if (best == nullptr) break;
    const std::int32_t index = *best;
    *best = g.candidates[index].next;
    g.candidates[index].next = -1;
    g.slots[g.slotCount++] = index;
  }
  JoiningPass(false);
  // The remaining candidates go to slot 0 whatever their class, so none is lost. If there are no
  // slots yet, the first one opens it, which is how an object lit by black lights alone still gets
  // one output light.
  while (g.head >= 0) {
    const std::int32_t index = g.head;
    // The head moves on before the insert overwrites this candidate's link.
    g.head = g.candidates[index].next;
    if (g.slotCount == 0) {
      g.candidates[index].next = -1;
      g.slots[g.slotCount++] = index;
    } else {
      InsertByRule(&g.slots[0], index);
    }
  }
}

}  // namespace

Lights::Lights() {
  ResetPool(game_);
  ResetPool(effect_);
}

ModuleResult Lights::Init(void*) {
  // Resetting again ends every light created since construction, so indices from before Init no
  // longer name live lights.
  ResetPool(game_);
  ResetPool(effect_);
  return ModuleResult::Done;
}

void Lights::ResetPool(LightPool& pool) {
  // Must come before the links are written, or it would wipe them. Index 0 is a valid link, so
  // zeroed `next` fields would not end a list.
  std::memset(&pool.lights, 0, sizeof(pool.lights));
  for (int i = 0; i < kLightsPerPool; ++i) pool.lights[i].next = i + 1 < kLightsPerPool ? i + 1 : -1;
  pool.freeHead = 0;
  pool.activeHead = -1;
  pool.liveCount = 0;
}

std::int32_t Lights::CreateLight(LightPool& pool) {
  // The free list is kept in ascending order, so this is the lowest free index. A full pool
  // returns -1.
  const std::int32_t index = pool.freeHead;
  if (index < 0 || index >= kLightsPerPool) return -1;
  Light& light = pool.lights[index];
  // Has to happen before the memset below clears `next`.
  pool.freeHead = light.next;
  // The active list stays in ascending index order.
  std::int32_t* link = &pool.activeHead;
  while (*link >= 0 && *link < index) link = &pool.lights[*link].next;
  // Leaves groupMask and zoneMask at 0, and the Set functions do not fill them. ConsiderPool
  // passes the light over until groupMask is given and, with zoneMode 1, zoneMask too.
  std::memset(&light, 0, sizeof(light));
  light.dominantParam = 0.5f;
  light.zoneMode = 1;
  light.lightClass = 3;
  light.next = *link;
  *link = index;
  ++pool.liveCount;
  RenderFramework::Get().lightsChanged = true;
  return index;
}

void Lights::DestroyLight(LightPool& pool, std::int32_t index) {
  if (index < 0 || index >= kLightsPerPool) return;
  std::int32_t* link = &pool.activeHead;
  while (*link >= 0 && *link != index) link = &pool.lights[*link].next;
  // An index that is not active, such as one destroyed before, changes nothing.
  if (*link != index) return;
  *link = pool.lights[index].next;
  // Inserting in ascending order is what lets CreateLight hand out the lowest index.
  std::int32_t* free_link = &pool.freeHead;
  while (*free_link >= 0 && *free_link < index) free_link = &pool.lights[*free_link].next;
  pool.lights[index].next = *free_link;
  *free_link = index;
  --pool.liveCount;
  RenderFramework::Get().lightsChanged = true;
}

Light* Lights::GetLight(LightPool& pool, std::int32_t index) {
  if (index < 0 || index >= kLightsPerPool) return nullptr;
  // Searching the active list, rather than indexing straight away, gives null for a free entry. A
  // destroyed index can be handed out again, so an old one may name a different light.
  for (std::int32_t i = pool.activeHead; i >= 0; i = pool.lights[i].next) {
    if (i == index) return &pool.lights[i];
  }
  return nullptr;
}

// Like the other Set functions, it ignores an index that is not live, changes only the fields it
// is given and leaves lightsChanged alone.
void Lights::SetAmbientLight(std::int32_t index, const cVector& colour, LightPool& pool) {
  Light* light = GetLight(pool, index);
  if (light == nullptr) return;
  light->type = kLightAmbient;
  light->colour = colour;
}

// Position and radius are not set here; with zoneMode 2 the owner has to supply them.
void Lights::SetDirectionalLight(std::int32_t index, const cVector& colour, LightPool& pool,
                                 const cVector& direction, std::uint32_t lightFlags) {
  Light* light = GetLight(pool, index);
  if (light == nullptr) return;
  light->type = kLightDirectional;
  light->colour = colour;
  light->direction = direction;
  light->lightFlags = lightFlags;
}

// The colour is full up to falloffStart and fades to nothing at radius, both in world units.
void Lights::SetPointLight(std::int32_t index, const cVector& colour, LightPool& pool,
                           const cVector& position, float radius, float falloffStart,
                           std::uint32_t lightFlags) {
  Light* light = GetLight(pool, index);
  if (light == nullptr) return;
  light->type = kLightPoint;
  light->colour = colour;
  light->position = position;
  light->radius = radius;
  light->falloffStart = falloffStart;
  light->lightFlags = lightFlags;
}

// Yaw and pitch are in degrees. A zero direction makes the light follow the first candidate of
// each gather.
void Lights::SetRimLight(std::int32_t index, const cVector& colour, LightPool& pool, const cVector& direction,
                         float yaw, float pitch, std::uint32_t lightFlags) {
  Light* light = GetLight(pool, index);
  if (light == nullptr) return;
  light->type = kLightRim;
  light->colour = colour;
  light->direction = direction;
  light->rimYaw = yaw;
  light->rimPitch = pitch;
  light->lightFlags = lightFlags;
}

// Returns whether a light of the effect pool took part. `position`, `zoneMask` and `local` may be
// null; `out`, `dominantDirection` and `dominantWeight` are written in every case and must not be.
bool Lights::GatherLights(const cVector* position, Lights& module, const LightView& view, LightList* out,
                          cVector* dominantDirection, float* dominantWeight, const cVector box[2],
                          const cMatrix& world, std::int32_t frameKind, const std::uint32_t* zoneMask,
                          std::uint32_t groupMask, std::int32_t lightCountMode, std::uint32_t typeMask,
                          const cMatrix* local, std::uint8_t flagByte) {
  LightGather& g = g_gather;
  g.box[0] = box[0];
  g.box[1] = box[1];
  g.world = world;
  cMatrix::InverseOrthogonal(g.inverse, world);
  if (position != nullptr) {
    g.position = *position;
  } else {
    // A box whose minimum exceeds its maximum counts as empty, and the object's origin stands in
    // for its centre.
    const bool empty = box[0].x > box[1].x || box[0].y > box[1].y || box[0].z > box[1].z;
    const cVector centre = empty ? Vec(0, 0, 0) : Scale(Add(box[0], box[1]), 0.5f);
    g.position = TransformPoint(centre, world);
  }
  // Without a zone mask the object counts as being in all zones; a zone-bound light with an empty
  // mask still fails.
  for (int i = 0; i < 4; ++i) g.zoneMask[i] = zoneMask != nullptr ? zoneMask[i] : 0xFFFFFFFFu;
  // Bit 0 is common to all objects, so a light with that group bit passes the group test
  // everywhere.
  g.groupMask = groupMask | 1u;
  g.flagByte = flagByte;
  g.view = &view;
  // Only the first axis is measured, so the scale is taken to be uniform.
  g.scale = std::sqrt(world.m[0][0] * world.m[0][0] + world.m[0][1] * world.m[0][1] +
                      world.m[0][2] * world.m[0][2]);
  g.inverseScale = g.scale != 0.0f ? 1.0f / g.scale : 0.0f;
  g.ambient = Vec(0, 0, 0);
  g.rimCount = 0;
  g.candidateCount = 0;
  g.head = -1;
  g.slotCount = 0;

  // Unless the mode is 1, ambient lights of the game pool are left out; those of the effect pool
  // still count.
  const std::uint32_t gameMask = lightCountMode == 1 ? typeMask : typeMask & ~(1u << kLightAmbient);
  ConsiderPool(module.game_, gameMask);
  const bool fromEffects = ConsiderPool(module.effect_, typeMask);
  // Must follow both pools, since it may need the first candidate's direction, and precede
  // FillSlots, which empties the list.
  if (g.head >= 0 && g.rimCount > 0) AddRimCandidate();
  FillSlots();

  // Mode 0 gives one light at most. Slots past the maximum are dropped and do not count towards
  // the dominant direction either.
  const int maximum = lightCountMode != 0 ? kMaxOutputLights : 1;
  out->count = 0;
  out->ambient = Vec(g.ambient.x, g.ambient.y, g.ambient.z, 1.0f);
  cVector dominant = Vec(0, 0, 0);
  float dominantSum = 0.0f, weightSum = 0.0f;
  for (int s = 0; s < g.slotCount && static_cast<int>(out->count) < maximum; ++s) {
    cVector sum = Vec(0, 0, 0);
    for (std::int32_t i = g.slots[s]; i >= 0; i = g.candidates[i].next) {
      sum = Add(sum, Scale(g.candidates[i].direction, g.candidates[i].strength));
    }
    const float length = Length3(sum);
    // Equal lights from opposite sides cancel to a zero direction; every dot product below is then
    // 0 and the slot comes out black.
    const cVector n = length != 0.0f ? Vec(sum.x / length, sum.y / length, sum.z / length) : Vec(0, 0, 0);
    cVector colour = Vec(0, 0, 0);
    for (std::int32_t i = g.slots[s]; i >= 0; i = g.candidates[i].next) {
      const Candidate& c = g.candidates[i];
      const float d = Dot3(c.direction, n);
      // Each light counts by how well it agrees with the slot's direction. Two equal lights at
      // right angles each give about 0.71 of their colour; one facing away gives nothing.
      if (d > 0.0f) colour = Add(colour, Scale(c.colour, d));
      if ((c.lightFlags & 1u) != 0) {
        // A flagged light of strength 0 still counts, with weight 1.
        const float weight = c.strength != 0.0f ? c.strength : 1.0f;
        dominant = Add(dominant, Scale(Vec(c.direction.x, c.direction.y, c.direction.z), weight));
        dominantSum += c.dominantParam * weight;
        weightSum += weight;
      }
    }
    out->lights[out->count].colour = colour;
    out->lights[out->count].direction = n;
    ++out->count;
  }
  if (cVector::IsNonZero(dominant)) {
    *dominantDirection = Unit(dominant);
    // The weighted mean of dominantParam, clamped below to 0..1. A light of strength 3 with 0.5
    // and one of strength 1 with 1.0 give 2.5 / 4 = 0.625.
    float weight = weightSum != 0.0f ? dominantSum / weightSum : 1.0f;
    *dominantWeight = weight < 0.0f ? 0.0f : (weight > 1.0f ? 1.0f : weight);
  } else {
    *dominantDirection = Vec(0, 0, 0);
    *dominantWeight = 0.0f;
  }
  for (int i = static_cast<int>(out->count); i < kMaxOutputLights; ++i) {
    out->lights[i].colour = Vec(0, 0, 0);
    out->lights[i].direction = Vec(0, 0, 0);
  }
  out->reserved[0] = out->reserved[1] = 0;
  out->eyePosition = view.cameraPosition;
  out->spare[0] = Vec(0, 0, 0);
  out->ambientLevel = 0.0f;

  const bool scaled = std::fabs(g.scale - 1.0f) > kScaleTolerance;
  switch (frameKind) {
    case kLightFrameWorld:
      if (scaled) {
        for (std::uint32_t i = 0; i < out->count; ++i) {
          // World-space directions end up 1 / scale long: 0.5 at scale 2.
          out->lights[i].direction = Scale(out->lights[i].direction, g.inverseScale);
        }
      }
      break;
    case kLightFrameLocal: {
      cMatrix inverse = g.inverse;
      if (scaled) {
        for (int r = 0; r < 3; ++r) {
          // The inverse carries 1 / scale in its axes. Making them unit length keeps the
          // directions from changing length.
          const cVector row = Unit(Vec(inverse.m[r][0], inverse.m[r][1], inverse.m[r][2]));
          inverse.m[r][0] = row.x;
          inverse.m[r][1] = row.y;
          inverse.m[r][2] = row.z;
        }
      }
      const LightList copy = *out;
      TransformToLocal(out, inverse, local, copy);
      break;
    }
    case kLightFrameView: {
      const LightList copy = *out;
      TransformToLocal(out, view.viewMatrix, local, copy);
      break;
    }
    default:
      break;
  }
  return fromEffects;
}

void Lights::TransformToLocal(LightList* out, const cMatrix& frame, const cMatrix* extra,
                              const LightList& list) {
  CopyLightList(out, list);
  // Covers the entries past `count` too; GatherLights has zeroed them, so they stay zero.
  for (auto& light : out->lights) light.direction = TransformDirection(light.direction, frame);
  out->eyePosition = TransformPoint(out->eyePosition, frame);
  if (extra != nullptr) {
    cMatrix inverse;
    // `extra` is undone after `frame`, so its own space is the one the result ends up in.
    cMatrix::InverseOrthogonal(inverse, *extra);
    for (auto& light : out->lights) light.direction = TransformDirection(light.direction, inverse);
    out->eyePosition = TransformPoint(out->eyePosition, inverse);
  }
}

void Lights::CopyLightList(LightList* out, const LightList& list) { *out = list; }

// The flag lives in RenderFramework and covers both pools. CreateLight and DestroyLight raise it.
bool Lights::LightsChanged() { return RenderFramework::Get().lightsChanged; }
void Lights::SetLightsChanged(bool changed) { RenderFramework::Get().lightsChanged = changed; }

}  // namespace RFW
