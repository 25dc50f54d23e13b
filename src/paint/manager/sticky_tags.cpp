/*
 * Keeps tags in a fixed record array threaded by a doubly linked list sorted on position.z, and
 * works out where the tag in hand would go. A scale of 0 marks a record as free, and nextFree
 * names the free record that also serves as the preview, so a preview becomes a real tag just by
 * being linked. Placement runs from a pointer ray to the nearest surface, through a depth query
 * that lifts the tag clear of bumps, to the preview record and the published variables. Unlinking
 * leaves nextFree alone, so code that frees records in a full table must search again afterwards.
 */
#include "paint/manager/sticky_tags.h"

#include <algorithm>
#include <cmath>

#include "datamodel/core/data_types.h"
#include "datamodel/schema_content/content_records.h"
#include "objects/gob/game_objects.h"
#include "framework/time/time_manager.h"
#include "paint/manager/paint_descriptors.h"
#include "render/murlo/murlo.h"

namespace PaintManager {

namespace {

// Limits of interactive scaling. The lower one must stay above 0, because a scale of 0 means a
// free record.
constexpr float kMinScale = 0.5f;
constexpr float kMaxScale = 2.0f;
// Tags stand this far in front of what they are stuck on; a tag stuck on
// a tag this far in front of that one.
constexpr float kLift = 0.02f;
// Comes on top of kLift: a stacked tag ends up 0.002 + 0.02 = 0.022 in front of the point hit on
// the lower tag's face.
constexpr float kStackLift = 0.002f;
// The deepest rise a tag climbs onto before it is blocked.
constexpr float kMaxRise = 0.5f;
// PointerRay gives a unit direction while NearestHit wants a segment, so the direction is
// stretched to this length.
constexpr float kRayLength = 10000.0f;
// Edges this short along a footprint axis do not cross its side.
constexpr float kShortEdge = 0.01f;
// The space in front of a tag that must stay clear starts this far off the
// surface, so the surface it rests on does not count.
constexpr float kClearance = 0.01f;

// Borrowed, not owned: the installer must keep the object alive until it sets another or null.
// Each use checks for null first.
StickyTagSurfaces* g_surfaces = nullptr;

cVector Add(const cVector& a, const cVector& b) { return cVector{a.x + b.x, a.y + b.y, a.z + b.z, 0}; }
cVector Sub(const cVector& a, const cVector& b) { return cVector{a.x - b.x, a.y - b.y, a.z - b.z, 0}; }
cVector Scale(const cVector& a, float k) { return cVector{a.x * k, a.y * k, a.z * k, 0}; }
float Dot(const cVector& a, const cVector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
cVector Cross(const cVector& a, const cVector& b) {
  return cVector{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0};
}
float Length(const cVector& a) { return std::sqrt(Dot(a, a)); }
// A vector too short to have a direction becomes the zero vector instead of dividing by nearly 0.
// Callers rely on that: degenerate triangles add nothing to a sum, and a zero length means no
// usable facing.
cVector Normalised(const cVector& a) {
  const float l = Length(a);
  return l > 1e-12f ? Scale(a, 1.0f / l) : cVector{};
}
cVector Axis(const cMatrix& m, int row) { return cVector{m.m[row][0], m.m[row][1], m.m[row][2], 0}; }

// The frame of a tag facing along `normal`, turned by `rotation` about it,
// centred at `centre`.
cMatrix TagFrame(const cVector& normal, float rotation, const cVector& centre) {
  // SetFromDirection supplies the axes for the normal, then rows 0 and 1 are turned within their
  // own plane. At a quarter turn the new x is the old y and the new y is the negated old x. Row 3
  // carries the centre.
  cMatrix m = cMatrix::kIdentity;
  cMatrix::SetFromDirection(normal, m);
  const cVector x = Axis(m, 0), y = Axis(m, 1);
  const float c = std::cos(rotation), s = std::sin(rotation);
  const cVector rx = Add(Scale(x, c), Scale(y, s));
  const cVector ry = Sub(Scale(y, c), Scale(x, s));
  m.m[0][0] = rx.x, m.m[0][1] = rx.y, m.m[0][2] = rx.z;
  m.m[1][0] = ry.x, m.m[1][1] = ry.y, m.m[1][2] = ry.z;
  m.m[3][0] = centre.x, m.m[3][1] = centre.y, m.m[3][2] = centre.z, m.m[3][3] = 1.0f;
  return m;
}

// A preview has a scale too, so scale alone does not prove membership. A linked record either has
// a predecessor or is the head; the preview has prev -1 and is not the head, so it fails here.
bool Listed(const StickyTagTable& table, int32_t i) {
  return i >= 0 && i < StickyTagTable::kTags && table.records[i].scale != 0.0f &&
         (table.records[i].prev >= 0 || table.head == i);
}

// Takes the lowest record with scale 0, or leaves nextFree at kTags to mean full. A record given a
// scale but not linked is skipped, so a preview must be hidden before searching if its record is
// to be found again.
void FindFree(StickyTagTable& table) {
  table.nextFree = StickyTagTable::kTags;
  for (int32_t i = 0; i < StickyTagTable::kTags; ++i) {
    if (table.records[i].scale == 0.0f) {
      table.records[i].timePlaced = 0.0f;
      table.nextFree = i;
      return;
    }
  }
}

void UpdateCollision(StickyTag& t) {
  if (t.descriptor == nullptr) return;
  const cMatrix m = TagFrame(t.normal, t.rotation, t.position);
  const float half[3] = {t.descriptor->Width * t.scale, t.descriptor->Height * t.scale, 0.01f};
  t.collision.SetTransform(m, half);
}

// Into the depth list after every tag not deeper than it.
void Link(StickyTagTable& table, int32_t at, float now) {
  // Needs position.z set and the record not yet in the list. The <= in the walk keeps arrival
  // order among equals: a new depth 2 going into 1, 2, 2, 3 lands just before the 3. The guard
  // count stops the walk even if the links form a loop.
  StickyTag& t = table.records[at];
  int32_t prev = -1;
  for (int32_t i = table.head, guard = 0; i >= 0 && guard < StickyTagTable::kRecords &&
                                          table.records[i].position.z <= t.position.z;
       i = table.records[i].next, ++guard)
    prev = i;
  t.prev = prev;
  t.next = prev >= 0 ? table.records[prev].next : table.head;
  if (t.next >= 0) table.records[t.next].prev = at;
  if (prev >= 0) {
    table.records[prev].next = at;
  } else {
    table.head = at;
  }
  t.timePlaced = now;
}

// Expects a linked record. nextFree is not touched, so the caller decides whether a new search is
// needed.
void Unlink(StickyTagTable& table, int32_t index) {
  StickyTag& t = table.records[index];
  // Must come before the descriptor is cleared below, since the descriptor is the key to the
  // resources taken when the tag was added.
  ReleaseStickyTagResources(FindDescriptor(DescriptorKind::kStickyTag, t.descriptor));
  if (t.prev >= 0) {
    table.records[t.prev].next = t.next;
  } else {
    table.head = t.next;
  }
  if (t.next >= 0) table.records[t.next].prev = t.prev;
  t.descriptor = nullptr;
  t.scale = 0.0f;
  t.next = t.prev = -1;
  t.owner = 0;
}

// Murlo calls get a stamp of at least 1, even when the game clock reads 0 or less.
int32_t Stamp() { return std::max<int32_t>(1, TimeManager::GameClock()); }

// `which` is 0 for the position, 1 for the select colour and 2 for the preview colour, the order
// of the names in BindStickyTagVariables. Unbound variables are skipped silently.
void Publish(StickyTagTable& table, int which, const cVector& value) {
  if (table.writers[which] != nullptr) Murlo::Write(table.writers[which]->var, &value, Stamp());
}

// A triangle wave with a period of one second, from 0 up to 0.5 and back: 3.25 and 3.75 both give
// 0.25.
float PulseFraction(float now) {
  float f = now - std::floor(now);
  return f > 0.5f ? 1.0f - f : f;
}

// The greater depth where the triangle's edges cross the side `side` of
// axis `a` (0: x, 1: y), within the other axis's extent `other`.
bool EdgeDepth(const cVector local[3], int a, float side, float other, float halfZ, float* depth) {
  // The corners are read as float arrays through &x, so cVector must keep x, y and z next to each
  // other in that order. Index 2 is the height.
  const int b = 1 - a;
  float cross[2][2];
  int n = 0;
  for (int i = 0; i < 3; ++i) {
    const float* p = &local[i].x;
    const float* q = &local[(i + 1) % 3].x;
    const float span = q[a] - p[a];
    // Also keeps the division below away from a span near 0.
    if (std::fabs(span) <= kShortEdge) continue;
    const float t = (side - p[a]) / span;
    if (t < 0.0f || t > 1.0f) continue;
    if (n == 2) return false;
    cross[n][0] = p[b] + t * (q[b] - p[b]);
    cross[n][1] = p[2] + t * (q[2] - p[2]);
    ++n;
  }
  if (n != 2) return false;
  // Clip the crossing segment to the footprint's other extent; the depth
  // is linear along it, so the greater one is at a clipped end.
  float s0 = 0.0f, s1 = 1.0f;
  // Example: crossings at -3 and 1 with `other` 1 give d = 4, ta = 0.5 and tb = 1, so only the
  // second half of the segment lies over the footprint.
  const float d = cross[1][0] - cross[0][0];
  // The segment runs at a constant place along the other axis, so it is wholly inside or wholly
  // outside and there is nothing to divide by.
  if (std::fabs(d) < 1e-9f) {
    if (std::fabs(cross[0][0]) > other) return false;
  } else {
    float ta = (-other - cross[0][0]) / d, tb = (other - cross[0][0]) / d;
    if (ta > tb) std::swap(ta, tb);
    s0 = std::max(s0, ta);
    s1 = std::min(s1, tb);
    if (s0 > s1) return false;
  }
  const float z0 = cross[0][1] + s0 * (cross[1][1] - cross[0][1]);
  const float z1 = cross[0][1] + s1 * (cross[1][1] - cross[0][1]);
  *depth = std::max(0.0f, std::max(z0, z1) + halfZ);
  return true;
}

}  // namespace

void SetStickyTagSurfaces(StickyTagSurfaces* surfaces) { g_surfaces = surfaces; }

int32_t AddStickyTag(StickyTagTable& table, const datamodel::StickyTagDescriptor* descriptor, const cVector& position,
                     const cVector& normal, float rotation, float scale, uint8_t flipped, uint32_t owner, float now,
                     int32_t index) {
  // A scale of 0 has to be refused: the record would be linked yet still count as free, and the
  // next search would hand it out again.
  if (descriptor == nullptr || scale == 0.0f || table.nextFree >= StickyTagTable::kTags) return -1;
  const int32_t at = table.nextFree;
  // This may be the record showing the preview; its contents are simply overwritten.
  StickyTag& t = table.records[at];
  t.descriptor = descriptor;
  t.position = position;
  t.normal = normal;
  t.rotation = rotation;
  t.scale = scale;
  t.flipped = flipped;
  t.owner = owner;
  t.index = index >= 0 ? index : at;
  AcquireStickyTagResources(FindDescriptor(DescriptorKind::kStickyTag, descriptor));
  UpdateCollision(t);
  // Linking reads the position set above, and the search after it relies on the scale being set,
  // otherwise it would return this same record.
  Link(table, at, now);
  FindFree(table);
  return at;
}

bool NextStickyTag(const StickyTagTable& table, int32_t* iterator, StickyTagInfo* out) {
  const int32_t i = *iterator;
  // A record off the list would lead the walk nowhere: it ends here.
  if (!Listed(table, i)) {
    *iterator = -1;
    return false;
  }
  const StickyTag& t = table.records[i];
  *iterator = t.next;
  // The iterator has already moved on, so a caller seeing false can tell a skipped tag (iterator
  // still 0 or more) from the end of the walk (-1).
  const datamodel::DataObject* o = FindDescriptor(DescriptorKind::kStickyTag, t.descriptor);
  if (o == nullptr) return false;
  out->descriptorHash = o->InstanceName.hash;
  out->position = t.position;
  out->normal = t.normal;
  out->scale = t.scale;
  out->rotation = t.rotation;
  out->flipped = t.flipped;
  out->index = t.index;
  out->owner = t.owner;
  return true;
}

int32_t CountStickyTags(const StickyTagTable& table) {
  int32_t n = 0;
  for (int32_t i = table.head; i >= 0 && n < StickyTagTable::kRecords; i = table.records[i].next) ++n;
  return n;
}

void RemoveStickyTag(StickyTagTable& table, int32_t index, bool keep) {
  if (!Listed(table, index)) return;
  StickyTag& t = table.records[index];
  // Has to precede Unlink, which zeroes the owner; the same goes for the values copied into the
  // edit state below.
  if (g_surfaces != nullptr && t.owner != 0) g_surfaces->MarkChanged(t.owner);
  if (keep) {
    table.editScale = t.scale;
    table.editRotation = t.rotation;
    table.editFlipped = t.flipped;
    table.placementNormal = t.normal;
    table.placementPosition = t.position;
    table.placementOwner = 0;
  }
  // Read before unlinking. If the table was not full, nextFree already names a free record,
  // perhaps with the preview in it, and moving it would strand that preview.
  const bool wasFull = table.nextFree >= StickyTagTable::kTags;
  Unlink(table, index);
  if (wasFull) FindFree(table);
}

void ClearStickyTags(StickyTagTable& table) {
  for (int32_t i = table.head, guard = 0; i >= 0 && guard < StickyTagTable::kRecords; ++guard) {
    // Saved first because Unlink resets the record's links to -1.
    const int32_t next = table.records[i].next;
    Unlink(table, i);
    i = next;
  }
  // Gives the preview's record its scale of 0 back, so the search below can count it as free.
  HideStickyTagPreview(table);
  table.head = -1;
  FindFree(table);
}

bool FindStickyTagOf(const StickyTagTable& table, uint32_t owner) {
  for (int32_t i = table.head, guard = 0; i >= 0 && guard < StickyTagTable::kRecords;
       i = table.records[i].next, ++guard) {
    // Owner 0 stands for no object, so asking for it matches no tag, not even the tags that carry
    // it.
    if (owner != 0 && table.records[i].owner == owner) return true;
  }
  return false;
}

void RemoveStickyTagsOf(StickyTagTable& table, uint32_t owner) {
  // As in RemoveStickyTag, the search is repeated only when there was no free record before.
  const bool wasFull = table.nextFree >= StickyTagTable::kTags;
  for (int32_t i = table.head, guard = 0; i >= 0 && guard < StickyTagTable::kRecords; ++guard) {
    const int32_t next = table.records[i].next;
    if (owner != 0 && table.records[i].owner == owner) Unlink(table, i);
    i = next;
  }
  if (wasFull) FindFree(table);
}

bool OverlapsStickyTags(const StickyTagTable& table, gob::GameObject* object) {
  if (object == nullptr) return false;
  // Boxes, not triangles: a tag wholly under an object's footprint meets
  // none of its triangles but is covered all the same.
  for (int32_t i = table.head, guard = 0; i >= 0 && guard < StickyTagTable::kRecords;
       i = table.records[i].next, ++guard) {
    if (table.records[i].collision.Overlaps(object->picking)) return true;
  }
  return false;
}

bool TestStickyTagOverlap(const StickyTagTable& table, gob::GameObject* object, const cMatrix& candidate) {
  if (object == nullptr) return false;
  // The object is really moved for the test and then put back, so a return added between the two
  // moves would leave it at the candidate place. The picking box follows the matrix only when it
  // is updated, hence the two calls.
  const cMatrix kept = object->matrix;
  object->matrix = candidate;
  object->UpdatePickingCollision();
  const bool overlaps = OverlapsStickyTags(table, object);
  object->matrix = kept;
  object->UpdatePickingCollision();
  return overlaps;
}

void HideStickyTagPreview(StickyTagTable& table) {
  if (table.nextFree >= 0 && table.nextFree < StickyTagTable::kRecords) {
    // Reset by hand, not through Unlink: a preview is in no list and has taken no resources, so
    // there is nothing to detach or release.
    StickyTag& p = table.records[table.nextFree];
    p.scale = 0.0f;
    p.descriptor = nullptr;
    p.next = p.prev = -1;
  }
  table.placementBlocked = 0;
}

int32_t PickStickyTag(StickyTagTable& table, float x, float y, cVector* hit) {
  table.hoveredTag = -1;
  cVector origin, d;
  if (g_surfaces == nullptr || !g_surfaces->PointerRay(x, y, &origin, &d)) return -1;
  // Also a floor: a tag at depth -1000 or below is not picked.
  float bestZ = -1000.0f;
  for (int32_t i = table.head, guard = 0; i >= 0 && guard < StickyTagTable::kRecords;
       i = table.records[i].next, ++guard) {
    const StickyTag& t = table.records[i];
    if (t.descriptor == nullptr) continue;
    // A ray along the tag's face never meets it.
    const float nd = Dot(t.normal, d);
    if (std::fabs(nd) < 1e-6f) continue;
    // Distance along the ray to the tag's plane. With normal (0, 0, 1), tag z 2, origin z 10 and
    // direction (0, 0, -1) it is (2 - 10) / -1 = 8. Zero or less means the plane is behind the
    // origin.
    const float along = (Dot(t.normal, t.position) - Dot(t.normal, origin)) / nd;
    if (along <= 0.0f) continue;
    const cVector h = Add(origin, Scale(d, along));
    // The face is tested as a circle, not a rectangle, so rotation does not matter: Width 2 and
    // Height 1 at scale 1 give a radius of 0.9.
    const float reach = t.scale * std::min(t.descriptor->Width, t.descriptor->Height) * 0.9f;
    // The greatest z wins, not the nearest hit along the ray. Between equal depths the tag earlier
    // in the list stays.
    if (Length(Sub(h, t.position)) < reach && t.position.z > bestZ) {
      bestZ = t.position.z;
      table.hoveredTag = i;
      if (hit != nullptr) *hit = h;
    }
  }
  return table.hoveredTag;
}

float StickyTagDepthQuery(const cMatrix& frame, const cVector& base, float halfW, float halfH,
                          const std::vector<cVector>& corners, cVector* normal) {
  // A triangle is flat, so its highest point over the rectangular footprint is at one of its
  // corners inside or somewhere on the footprint's sides. Checking those two sets is enough, even
  // for a triangle that covers the whole footprint with no corner in it.
  const cVector ax = Axis(frame, 0), ay = Axis(frame, 1), az = Axis(frame, 2);
  float deepest = 0.0f;
  cVector sum{};
  for (size_t i = 0; i + 2 < corners.size(); i += 3) {
    // Unit normals are summed, so a small triangle weighs as much as a large one. Flipping those
    // that face away from z makes the corner order irrelevant.
    cVector n = Normalised(Cross(Sub(corners[i + 1], corners[i]), Sub(corners[i + 2], corners[i])));
    if (Dot(n, az) < 0) n = Scale(n, -1.0f);
    sum = Add(sum, n);
    cVector local[3];
    for (int k = 0; k < 3; ++k) {
      const cVector v = Sub(corners[i + k], base);
      // Depths count from the base plane: z is the rise above it.
      local[k] = cVector{Dot(v, ax), Dot(v, ay), Dot(v, az), 0};
      if (std::fabs(local[k].x) <= halfW && std::fabs(local[k].y) <= halfH)
        deepest = std::max(deepest, local[k].z);
    }
    const float sides[4] = {halfW, -halfW, halfH, -halfH};
    for (int s = 0; s < 4; ++s) {
      const int a = s < 2 ? 0 : 1;
      int beyond = 0;
      for (int k = 0; k < 3; ++k) beyond += (&local[k].x)[a] > sides[s];
      // All three corners on the same side of this line: no edge crosses it.
      if (beyond == 0 || beyond == 3) continue;
      float depth = 0.0f;
      if (EdgeDepth(local, a, sides[s], a == 0 ? halfH : halfW, 0.0f, &depth)) deepest = std::max(deepest, depth);
    }
  }
  if (normal != nullptr) *normal = sum;
  return std::max(0.0f, deepest);
}

bool FindStickyTagPlacement(StickyTagTable& table, const datamodel::StickyTagDescriptor* descriptor, float x,
                            float y, cVector* normal, cVector* position, uint32_t* owner) {
  // placementBlocked should be 0 on entry, as PlaceStickyTag leaves it. The search sets it when
  // the tag does not fit and clears it only when the turned attempt succeeds.
  cVector origin, d, hit, n;
  uint32_t object = 0;
  if (g_surfaces == nullptr || !g_surfaces->PointerRay(x, y, &origin, &d) ||
      !g_surfaces->NearestHit(origin, Scale(d, kRayLength), &hit, &n, &object))
    return false;
  n = Normalised(n);
  // The hit normal may point either way; it is turned against the ray so that the tag faces the
  // viewer.
  if (Dot(n, d) > 0) n = Scale(n, -1.0f);
  *normal = n;
  *owner = object;
  cVector at = hit;
  if (descriptor != nullptr) {
    const float w = descriptor->Width * table.editScale, h = descriptor->Height * table.editScale;
    std::vector<cVector> corners;
    auto query = [&](const cVector& facing, float halfZ, cVector* average) {
      // The box is centred halfZ in front of the hit, so it runs from the surface to twice halfZ,
      // while the rise is still measured from the hit point itself.
      const cMatrix frame = TagFrame(facing, table.editRotation, Add(hit, Scale(facing, halfZ)));
      const float half[3] = {w, h, halfZ};
      corners.clear();
      g_surfaces->Triangles(object, frame, half, &corners);
      return StickyTagDepthQuery(frame, hit, w, h, corners, average);
    };
    cVector average;
    // The box reaches 1.0 in front of the surface, twice the allowed rise, so a rise above 0.5 can
    // be seen and refused.
    float g = query(n, kMaxRise, &average);
    if (g > kMaxRise) {
      table.placementBlocked = 1;
      g = 0.0f;
    }
    at = Add(hit, Scale(n, g));
    if (table.placementBlocked != 0) {
      // Turned to the surface's average facing, the tag may fit.
      const cVector a = Normalised(average);
      // Normals that cancel out leave no average facing, and the attempt is skipped. Otherwise the
      // limit is half the edit scale: 0.5 at scale 1, 1.0 at scale 2.
      float g2 = Length(a) > 0 ? query(a, table.editScale * 0.5f, nullptr) : 0.0f;
      if (g2 > 0) {
        table.placementBlocked = 0;
        if (g2 > table.editScale * 0.5f) {
          table.placementBlocked = 1;
          if (Dot(a, n) > 0) n = a;
          g2 = 0.0f;
        } else {
          n = a;
        }
        // The first rise was reset to 0 when it was refused, so this lifts straight from the hit
        // point along the new facing.
        at = Add(at, Scale(a, g2));
      }
      if (table.placementBlocked != 0) at = hit;
    }
    if (table.placementBlocked == 0) {
      table.placementPosition = at;
      table.placementNormal = n;
      table.placementOwner = object;
      // Nothing may poke into the space in front of the tag.
      const float depth = (kMaxRise - kClearance) * 0.5f;
      // The half depth is (0.5 - 0.01) / 2 = 0.245 and the centre lies 0.255 out, so the box
      // covers 0.01 to 0.5 in front of the tag.
      const cMatrix frame = TagFrame(n, table.editRotation, Add(at, Scale(n, kClearance + depth)));
      const float half[3] = {w, h, depth};
      corners.clear();
      g_surfaces->Triangles(object, frame, half, &corners);
      if (!corners.empty()) table.placementBlocked = 1;
    }
    *normal = n;
  }
  *position = at;
  return true;
}

bool PlaceStickyTag(StickyTagTable& table, const datamodel::StickyTagDescriptor* descriptor, bool place,
                    bool reuse, float x, float y, float now) {
  table.lastStacked = false;
  if (descriptor == nullptr) return false;
  cVector normal{0.0f, 1.0f, 0.0f, 0.0f}, position{}, h{};
  uint32_t owner = 0;
  table.placementBlocked = 0;
  // Also refreshes table.hoveredTag on each call that gets this far, whether or not a tag is
  // placed.
  const int32_t under = PickStickyTag(table, x, y, &h);
  const bool hasPreview = table.nextFree < StickyTagTable::kRecords;
  if (reuse) {
    owner = table.placementOwner;
    normal = table.placementNormal;
    position = table.placementPosition;
  } else if (!FindStickyTagPlacement(table, descriptor, x, y, &normal, &position, &owner)) {
    if (hasPreview) table.records[table.nextFree].scale = 0.0f;
    return false;
  }
  // On a tag: in front of it, facing as it does.
  if (under >= 0) {
    const StickyTag& t = table.records[under];
    // The pointer can meet a tag far from where the surface was hit; stacking applies only if both
    // points lie within the new tag's larger half size. With editScale 1, Width 2 and Height 1
    // that is under 2 units.
    if (Length(Sub(position, h)) < table.editScale * std::max(descriptor->Width, descriptor->Height)) {
      normal = t.normal;
      position = Add(h, Scale(normal, kStackLift));
      table.lastStacked = true;
    }
  }
  position = Add(position, Scale(normal, kLift));
  bool placed = false;
  if (hasPreview) {
    StickyTag& p = table.records[table.nextFree];
    p.descriptor = descriptor;
    p.rotation = table.editRotation;
    p.scale = table.editScale;
    p.flipped = table.editFlipped;
    p.normal = normal;
    p.position = position;
    p.index = table.editIndex;
    p.owner = owner;
    // Marks the record as unlinked, so Listed rejects the preview until Link gives it a place.
    p.next = p.prev = -1;
    // With nextFree at kTags the record is filled for show only and cannot be linked.
    if (table.nextFree < StickyTagTable::kTags) {
      UpdateCollision(p);
      if (table.placementBlocked == 0 && place) {
        // Must be noted before FindFree moves nextFree on.
        table.lastPlaced = table.nextFree;
        AcquireStickyTagResources(FindDescriptor(DescriptorKind::kStickyTag, descriptor));
        Link(table, table.nextFree, now);
        FindFree(table);
        if (g_surfaces != nullptr && owner != 0) g_surfaces->MarkChanged(owner);
        placed = true;
      }
    }
  }
  table.previewPosition = position;
  Publish(table, 0, position);
  // Swings between 0.25 and 0.75. While blocked, green and blue get half of it: 0.75 gives (0.75,
  // 0.375, 0.375).
  const float f = PulseFraction(now) + 0.25f;
  table.previewColour = table.placementBlocked != 0 ? cVector{f, 0.5f * f, 0.5f * f, 0} : cVector{f, f, f, 0};
  Publish(table, 2, table.previewColour);
  return placed;
}

int32_t ToggleStickyTag(StickyTagTable& table, bool placing) {
  const int32_t i = placing ? table.nextFree : table.highlighted;
  if (i < 0 || i >= StickyTagTable::kRecords) return -1;
  table.records[i].flipped = table.records[i].flipped != 0 ? 0 : 1;
  // PlaceStickyTag rewrites the preview from the edit state, so without this the flip would be
  // lost on the next call.
  if (i == table.nextFree) table.editFlipped = table.editFlipped != 0 ? 0 : 1;
  return i;
}

void ScaleStickyTag(StickyTagTable& table, float delta, bool selected) {
  if (selected) {
    if (Listed(table, table.highlighted)) {
      StickyTag& t = table.records[table.highlighted];
      t.scale = std::clamp(t.scale + delta, kMinScale, kMaxScale);
      // The box grows with the scale, so overlap tests would otherwise use the old size.
      UpdateCollision(t);
    }
    return;
  }
  table.editScale = std::clamp(table.editScale + delta, kMinScale, kMaxScale);
  // A hidden preview has scale 0 and must keep it, or its record would no longer count as free.
  if (table.nextFree < StickyTagTable::kRecords && table.records[table.nextFree].scale != 0.0f)
    table.records[table.nextFree].scale = table.editScale;
}

void BindStickyTagVariables(StickyTagTable& table) {
  // The order of both name lists fixes the index used by Publish and ReadOr, so they must change
  // together. Only empty slots are attached, which makes repeated calls harmless to existing
  // bindings.
  static const char* const kNodes[3] = {"StickyTagPosition", "StickyTagSelectColour", "StickyTagColour"};
  static const char* const kMembers[3] = {"position", "scolour", "colour"};
  for (int i = 0; i < 3; ++i) {
    if (table.writers[i] == nullptr)
      table.writers[i] = Murlo::AttachWriter(kNodes[i], kMembers[i], "cVector", sizeof(cVector), true, false, Stamp());
    if (table.readers[i] == nullptr)
      table.readers[i] = Murlo::AttachReader(kNodes[i], nullptr, kMembers[i], "cVector", Stamp());
  }
}

void UnbindStickyTagVariables(StickyTagTable& table) {
  for (int i = 0; i < 3; ++i) {
    if (table.readers[i] != nullptr) Murlo::DetachReader(table.readers[i], Stamp());
    if (table.writers[i] != nullptr) Murlo::DetachWriter(table.writers[i], Stamp());
    // With the slots null, Publish does nothing, the getters return the table's own values, and a
    // later bind attaches afresh.
    table.readers[i] = nullptr;
    table.writers[i] = nullptr;
  }
}

void PulseStickyTag(StickyTagTable& table, float now) {
  // Brightest on the whole second and darkest halfway: 2.0 gives 0.75 and 2.5 gives 0.25, the
  // opposite phase to the preview's pulse.
  const float v = 0.75f - PulseFraction(now);
  table.selectColour = cVector{v, v, v, 0};
  Publish(table, 1, table.selectColour);
}

namespace {

// Prefers the published value; with no reader bound, or when the read fails, the table's own copy
// is returned.
cVector ReadOr(const StickyTagTable& table, int which, const cVector& fallback) {
  cVector v = fallback;
  if (table.readers[which] != nullptr && Murlo::Read(table.readers[which], &v, Stamp())) return v;
  return fallback;
}

}  // namespace

cVector StickyTagPreviewPosition(const StickyTagTable& table) { return ReadOr(table, 0, table.previewPosition); }
cVector StickyTagPreviewColour(const StickyTagTable& table) { return ReadOr(table, 2, table.previewColour); }
cVector StickyTagSelectColour(const StickyTagTable& table) { return ReadOr(table, 1, table.selectColour); }

}  // namespace PaintManager
