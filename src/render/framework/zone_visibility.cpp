/*
 * Answers which zones of a level hold a point or touch a box or sphere, and works out once a frame
 * which zones are visible. RenderFrame finds the camera's zone, copies the marked view into slot 0
 * and takes the visible mask from that zone's `seen` bits. The point, box and sphere queries read
 * `zoneSet` as it is at the call, while LookupRenderView and ZoneToZoneTransform read
 * `frameZoneSet`, which RenderFrame takes over from it. Zones are tested one after another in
 * index order, so where boxes share a point the lower index tends to win.
 */
#include "render/framework/zone_visibility.h"

#include <algorithm>
#include <cmath>

namespace RFW {

bool ZoneMask::Test(const ZoneMask& mask, std::uint32_t n) {
  // Something filed under kNoZone therefore passes a mask test instead of being culled. In range,
  // zone 40 is word 1, bit 8.
  if (n >= static_cast<std::uint32_t>(kMaxZones)) return true;
  return (mask.words[n / 32] & (1u << (n % 32))) != 0;
}

void ZoneMask::Set(ZoneMask& mask, std::uint32_t n) {
  // Keeps kNoZone, which callers may pass on unchecked, from writing past the four words.
  if (n >= static_cast<std::uint32_t>(kMaxZones)) return;
  mask.words[n / 32] |= 1u << (n % 32);
}

ZoneMask ZoneMask::And(const ZoneMask& a, const ZoneMask& b) {
  ZoneMask out;
  for (int i = 0; i < 4; ++i) out.words[i] = a.words[i] & b.words[i];
  return out;
}

bool ZoneMask::IsEmpty(const ZoneMask& mask) {
  return (mask.words[0] | mask.words[1] | mask.words[2] | mask.words[3]) == 0;
}

std::uint32_t ZoneMask::HighestBit(std::uint64_t value) {
  // __builtin_clzll is undefined for 0, so this test has to come first.
  if (value == 0) return kNoZone;
  return 63u - static_cast<std::uint32_t>(__builtin_clzll(value));
}

std::uint32_t ZoneMask::Highest(const ZoneMask& mask) {
  const std::uint64_t low = mask.words[0] | (static_cast<std::uint64_t>(mask.words[1]) << 32);
  const std::uint64_t high = mask.words[2] | (static_cast<std::uint64_t>(mask.words[3]) << 32);
  // The 64 is added only when the upper half has a bit; an empty mask falls through to
  // HighestBit(0) and gives an unshifted kNoZone. For zones 3 and 40 `high` is 0 and `low` gives
  // 40.
  if (high != 0) return HighestBit(high) + 64;
  return HighestBit(low);
}

}  // namespace RFW

VisibilityModule::VisibilityModule() {
  // RenderFrame rewrites only pair 0, so the other pairs rely on this fill.
  std::fill(std::begin(forward), std::end(forward), cMatrix::kIdentity);
  std::fill(std::begin(inverse), std::end(inverse), cMatrix::kIdentity);
}

VisibilityModule& VisibilityModule::Get() {
  static VisibilityModule module;
  return module;
}

ModuleResult VisibilityModule::RenderFrame(RFW::FrameData* frame, const std::int32_t*) {
  // A null frame, or one without a marked view, ends with this empty mask but keeps the previous
  // camera zone, view copy and frame zone set.
  visibleZones = RFW::ZoneMask{};
  const std::int32_t count = frame != nullptr ? std::min(frame->viewCount, RFW::kMaxViews) : 0;
  for (std::int32_t i = 0; i < count; ++i) {
    const RFW::View& view = frame->views[i];
    if ((view.viewFlags & 1) == 0) continue;
    // Last frame's zone is the hint, so a camera on a face shared by two zones stays in the one it
    // was in.
    cameraZone = FindZoneFromHint(view.camera.position, cameraZone);
    // Each marked view overwrites slot 0, which is why the last one wins.
    RFW::View::Assign(visibilityViews[0], view);
    forward[0] = cMatrix::kIdentity;
    inverse[0] = cMatrix::kIdentity;
    visibilityViewCount = 1;
    std::fill(std::begin(zoneView), std::end(zoneView), std::uint8_t{0});
    // Cleared again per view: if a later marked view lies outside every zone, the zones of an
    // earlier one must not remain.
    visibleZones = RFW::ZoneMask{};
    frameZoneSet = zoneSet;
    // Without a zone set (or a zone) the single visibility view is all
    // there is; with one, what the camera's zone sees is visible.
    if (zoneSet == nullptr || cameraZone >= zoneSet->zoneCount) continue;
    visibleZones = zoneSet->zones[cameraZone].seen;
    // Adds the camera's own zone even if its `seen` mask leaves it out.
    RFW::ZoneMask::Set(visibleZones, cameraZone);
  }
  return ModuleResult::Done;
}

RFW::View* VisibilityModule::LookupRenderView(std::uint32_t zone) {
  VisibilityModule& m = Get();
  // The range tests must precede the zoneView lookup, which has only kMaxZones entries. The result
  // is never null: anything out of range gets slot 0.
  if (m.frameZoneSet == nullptr || zone >= m.frameZoneSet->zoneCount || zone >= RFW::kMaxZones ||
      m.zoneView[zone] >= m.visibilityViewCount) {
    return &m.visibilityViews[0];
  }
  return &m.visibilityViews[m.zoneView[zone]];
}

// Joins the inverse matrix of zoneA's view with the forward matrix of zoneB's. It yields identity
// when either zone is out of range or no frame set is known; `out` may be null, as the result is
// also returned.
cMatrix VisibilityModule::ZoneToZoneTransform(std::uint32_t zoneA, cMatrix* out, std::uint32_t zoneB) {
  VisibilityModule& m = Get();
  cMatrix result = cMatrix::kIdentity;
  const RFW::ZoneSet* set = m.frameZoneSet;
  if (set != nullptr && zoneA < set->zoneCount && zoneB < set->zoneCount && zoneA < RFW::kMaxZones &&
      zoneB < RFW::kMaxZones && m.zoneView[zoneA] < m.visibilityViewCount &&
      m.zoneView[zoneB] < m.visibilityViewCount) {
    cMatrix::Multiply(result, m.inverse[m.zoneView[zoneA]], m.forward[m.zoneView[zoneB]]);
  }
  if (out != nullptr) *out = result;
  return result;
}

namespace {

const RFW::ZoneSet* UsableSet() {
  const RFW::ZoneSet* set = VisibilityModule::Get().zoneSet;
  if (set == nullptr || set->zones == nullptr || set->zoneCount == 0) return nullptr;
  return set;
}

std::uint32_t ZoneCount(const RFW::ZoneSet& set) {
  // A ZoneMask has no bits for zones past kMaxZones, so a larger set is cut off here.
  return std::min(set.zoneCount, static_cast<std::uint32_t>(RFW::kMaxZones));
}

bool Inside(const RFW::Zone& z, const cVector& p) {
  // Both ends are inclusive, so a point on a shared face is in both zones.
  return p.x >= z.min.x && p.x <= z.max.x && p.y >= z.min.y && p.y <= z.max.y && p.z >= z.min.z &&
         p.z <= z.max.z;
}

// Whether the zone's box meets the box from lo to hi.
bool Overlaps(const RFW::Zone& z, const float lo[3], const float hi[3]) {
  return lo[0] <= z.max.x && hi[0] >= z.min.x && lo[1] <= z.max.y && hi[1] >= z.min.y && lo[2] <= z.max.z &&
         hi[2] >= z.min.z;
}

}  // namespace

std::uint32_t VisibilityModule::FindZoneFromHint(const cVector& point, std::uint32_t hintZone) {
  const RFW::ZoneSet* set = UsableSet();
  if (set == nullptr) return RFW::kNoZone;
  const std::uint32_t count = ZoneCount(*set);
  // A hint that holds the point is returned even if a lower index holds it too. A stale or kNoZone
  // hint fails the range test and leads to the full scan.
  if (hintZone < count && Inside(set->zones[hintZone], point)) return hintZone;
  for (std::uint32_t z = 0; z < count; ++z) {
    if (Inside(set->zones[z], point)) return z;
  }
  return RFW::kNoZone;
}

std::uint32_t VisibilityModule::GetZoneFromMask(const RFW::ZoneMask& hintMask, const cVector& point) {
  const RFW::ZoneSet* set = UsableSet();
  if (set == nullptr) return RFW::kNoZone;
  const std::uint32_t count = ZoneCount(*set);
  for (std::uint32_t z = 0; z < count; ++z) {
    // Gives the lowest zone that is both in the mask and around the point.
    if (RFW::ZoneMask::Test(hintMask, z) && Inside(set->zones[z], point)) return z;
  }
  return RFW::kNoZone;
}

// The hint only speeds the original's portal walk up: every zone is tested.
RFW::ZoneMask VisibilityModule::GetZoneMaskForPoint(const RFW::ZoneMask&, const cVector& point) {
  // The braces zero the words; ZoneMask has no initialisers of its own.
  RFW::ZoneMask mask{};
  const RFW::ZoneSet* set = UsableSet();
  if (set == nullptr) return mask;
  const std::uint32_t count = ZoneCount(*set);
  for (std::uint32_t z = 0; z < count; ++z) {
    if (Inside(set->zones[z], point)) RFW::ZoneMask::Set(mask, z);
  }
  return mask;
}

RFW::ZoneMask VisibilityModule::GetZoneMaskForBox(const RFW::ZoneMask&, const cMatrix& boxMatrix,
                                                  const cVector& halfExtents) {
  RFW::ZoneMask mask{};
  const RFW::ZoneSet* set = UsableSet();
  if (set == nullptr) return mask;
  // The turned box's world bounds: its centre, and per axis the reach of
  // its three half axes.
  const float half[3] = {halfExtents.x, halfExtents.y, halfExtents.z};
  float lo[3], hi[3];
  for (int axis = 0; axis < 3; ++axis) {
    float reach = 0;
    // Rows 0 to 2 are the box's axes in world space. Without fabs, axes pointing opposite ways
    // would cancel and the bounds would come out too small.
    for (int row = 0; row < 3; ++row) reach += std::fabs(boxMatrix.m[row][axis]) * half[row];
    lo[axis] = boxMatrix.m[3][axis] - reach;
    hi[axis] = boxMatrix.m[3][axis] + reach;
  }
  const std::uint32_t count = ZoneCount(*set);
  for (std::uint32_t z = 0; z < count; ++z) {
    if (Overlaps(set->zones[z], lo, hi)) RFW::ZoneMask::Set(mask, z);
  }
  return mask;
}

RFW::ZoneMask VisibilityModule::GetZoneMaskForSphere(const cVector& centre, float radius) {
  RFW::ZoneMask mask{};
  const RFW::ZoneSet* set = UsableSet();
  if (set == nullptr) return mask;
  // A negative radius counts as 0; squared below, it would otherwise reach as far as a positive
  // one.
  const float r = std::max(radius, 0.0f);
  const std::uint32_t count = ZoneCount(*set);
  for (std::uint32_t z = 0; z < count; ++z) {
    const RFW::Zone& zone = set->zones[z];
    // The distance from the centre to the nearest point of the box.
    const float dx = std::max({zone.min.x - centre.x, 0.0f, centre.x - zone.max.x});
    const float dy = std::max({zone.min.y - centre.y, 0.0f, centre.y - zone.max.y});
    const float dz = std::max({zone.min.z - centre.z, 0.0f, centre.z - zone.max.z});
    // Comparing squares saves the root, and a sphere that just touches the box counts.
    if (dx * dx + dy * dy + dz * dz <= r * r) RFW::ZoneMask::Set(mask, z);
  }
  return mask;
}
