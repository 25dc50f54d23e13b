#include "render/framework/zone_visibility.h"

#include <algorithm>

namespace RFW {

bool ZoneMask::Test(const ZoneMask& mask, std::uint32_t n) {
  if (n >= static_cast<std::uint32_t>(kMaxZones)) return true;
  return (mask.words[n / 32] & (1u << (n % 32))) != 0;
}

void ZoneMask::Set(ZoneMask& mask, std::uint32_t n) {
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
  if (value == 0) return kNoZone;
  return 63u - static_cast<std::uint32_t>(__builtin_clzll(value));
}

std::uint32_t ZoneMask::Highest(const ZoneMask& mask) {
  const std::uint64_t low = mask.words[0] | (static_cast<std::uint64_t>(mask.words[1]) << 32);
  const std::uint64_t high = mask.words[2] | (static_cast<std::uint64_t>(mask.words[3]) << 32);
  if (high != 0) return HighestBit(high) + 64;
  return HighestBit(low);
}

}  // namespace RFW

VisibilityModule::VisibilityModule() {
  std::fill(std::begin(forward), std::end(forward), cMatrix::kIdentity);
  std::fill(std::begin(inverse), std::end(inverse), cMatrix::kIdentity);
}

VisibilityModule& VisibilityModule::Get() {
  static VisibilityModule module;
  return module;
}

ModuleResult VisibilityModule::RenderFrame(RFW::FrameData* frame, const std::int32_t*) {
  visibleZones = RFW::ZoneMask{};
  const std::int32_t count = frame != nullptr ? std::min(frame->viewCount, RFW::kMaxViews) : 0;
  for (std::int32_t i = 0; i < count; ++i) {
    const RFW::View& view = frame->views[i];
    if ((view.viewFlags & 1) == 0) continue;
    cameraZone = FindZoneFromHint(view.camera.position, cameraZone);
    RFW::View::Assign(visibilityViews[0], view);
    forward[0] = cMatrix::kIdentity;
    inverse[0] = cMatrix::kIdentity;
    visibilityViewCount = 1;
    std::fill(std::begin(zoneView), std::end(zoneView), std::uint8_t{0});
    visibleZones = RFW::ZoneMask{};
    frameZoneSet = zoneSet;
    // Portal walks start from the camera's zone; without a zone set (or a
    // zone) the single visibility view is all there is.
    if (zoneSet == nullptr || cameraZone >= zoneSet->zoneCount) continue;
  }
  return ModuleResult::Done;
}

RFW::View* VisibilityModule::LookupRenderView(std::uint32_t zone) {
  VisibilityModule& m = Get();
  if (m.frameZoneSet == nullptr || zone >= m.frameZoneSet->zoneCount || zone >= RFW::kMaxZones ||
      m.zoneView[zone] >= m.visibilityViewCount) {
    return &m.visibilityViews[0];
  }
  return &m.visibilityViews[m.zoneView[zone]];
}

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

std::uint32_t VisibilityModule::FindZoneFromHint(const cVector&, std::uint32_t) { return RFW::kNoZone; }

std::uint32_t VisibilityModule::GetZoneFromMask(const RFW::ZoneMask&, const cVector&) { return RFW::kNoZone; }

RFW::ZoneMask VisibilityModule::GetZoneMaskForPoint(const RFW::ZoneMask&, const cVector&) { return {}; }

RFW::ZoneMask VisibilityModule::GetZoneMaskForBox(const RFW::ZoneMask&, const cMatrix&, const cVector&) {
  return {};
}

RFW::ZoneMask VisibilityModule::GetZoneMaskForSphere(const cVector&, float) { return {}; }
