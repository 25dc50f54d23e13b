// Zones and the visibility module. Zones are indices 0..127 into the current
// level's zone set; 0x7fff means no zone and a set of zones is a 128-bit
// `ZoneMask`. Once per frame, before every other render module, the
// "VisibilityModule" publishes the frame's visible-zone mask and its
// visibility views; at any time it answers which zones hold a point or touch
// a box.
//
// The level manager clears the zone set on every level load and unload; a
// level whose data brings zones sets it once its data is in. Without a zone
// set, or with the camera outside every zone, a frame publishes an empty
// mask (nothing is culled by zone) and every query answers no zone. With
// the camera in a zone, the frame's visible zones are the ones seen from
// it. Zones have no portals here: every zone is drawn through the one
// visibility view, a copy of the last view marked with view-flag bit 0.
// Main thread only.
#ifndef ZANVIL_RENDER_FRAMEWORK_ZONE_VISIBILITY_H_
#define ZANVIL_RENDER_FRAMEWORK_ZONE_VISIBILITY_H_

#include <cstdint>

#include "framework/math/vector_maths.h"
#include "framework/module/module.h"
#include "render/framework/views.h"

namespace RFW {

constexpr std::uint32_t kNoZone = 0x7fff;
constexpr int kMaxZones = 128;
constexpr int kMaxVisibilityViews = 8;

struct ZoneMask {
  std::uint32_t words[4];  // zones 0-31, 32-63, 64-95, 96-127

  // Zone n's bit; any n of 128 or more (no zone among them) tests as set.
  static bool Test(const ZoneMask& mask, std::uint32_t n);
  // n of 128 or more is ignored.
  static void Set(ZoneMask& mask, std::uint32_t n);
  static ZoneMask And(const ZoneMask& a, const ZoneMask& b);
  static bool IsEmpty(const ZoneMask& mask);
  // 0..63, or kNoZone for 0.
  static std::uint32_t HighestBit(std::uint64_t value);
  static std::uint32_t Highest(const ZoneMask& mask);
};

// One zone of a level: an axis-aligned box in world units and the zones
// seen from inside it (itself always among them).
struct Zone {
  cVector min;
  cVector max;
  ZoneMask seen;
};

// A level's zones: zoneCount (at most kMaxZones) entries of zones.
struct ZoneSet {
  std::uint32_t zoneCount = 0;
  const Zone* zones = nullptr;
};

}  // namespace RFW

class VisibilityModule final : public Module {
 public:
  static VisibilityModule& Get();

  const char* GetName() const override { return "VisibilityModule"; }
  std::int32_t GetPriority() const override { return -10; }
  ModuleResult Init(void*) override { return ModuleResult::Done; }
  ModuleResult Shutdown() override { return ModuleResult::Done; }
  ModuleResult Start() override { return ModuleResult::Done; }
  ModuleResult Stop() override { return ModuleResult::Done; }
  ModuleResult Reserved() override { return ModuleResult::Done; }
  ModuleResult LateUpdate(const std::int32_t*) override { return ModuleResult::Done; }
  ModuleResult RenderFrame(RFW::FrameData* frame, const std::int32_t* time) override;
  ModuleResult RenderView(RFW::View*, const std::int32_t*) override { return ModuleResult::Done; }

  // The visibility view through which the zone is seen.
  static RFW::View* LookupRenderView(std::uint32_t zone);
  static cMatrix ZoneToZoneTransform(std::uint32_t zoneA, cMatrix* out, std::uint32_t zoneB);
  static std::uint32_t FindZoneFromHint(const cVector& point, std::uint32_t hintZone);
  static std::uint32_t GetZoneFromMask(const RFW::ZoneMask& hintMask, const cVector& point);
  static RFW::ZoneMask GetZoneMaskForPoint(const RFW::ZoneMask& hintMask, const cVector& point);
  static RFW::ZoneMask GetZoneMaskForBox(const RFW::ZoneMask& hintMask, const cMatrix& boxMatrix,
                                         const cVector& halfExtents);
  static RFW::ZoneMask GetZoneMaskForSphere(const cVector& centre, float radius);

  // The level manager clears it on level load and unload. Whoever sets it
  // raises zoneSetChanges, so that masks kept from an earlier set are
  // computed again.
  const RFW::ZoneSet* zoneSet = nullptr;
  std::uint32_t zoneSetChanges = 0;
  std::uint32_t cameraZone = RFW::kNoZone;
  RFW::ZoneMask visibleZones = {};
  RFW::View visibilityViews[RFW::kMaxVisibilityViews];
  std::int32_t visibilityViewCount = 1;
  cMatrix forward[RFW::kMaxVisibilityViews];
  cMatrix inverse[RFW::kMaxVisibilityViews];
  std::uint8_t zoneView[RFW::kMaxZones] = {};
  const RFW::ZoneSet* frameZoneSet = nullptr;

 private:
  VisibilityModule();
};

#endif  // ZANVIL_RENDER_FRAMEWORK_ZONE_VISIBILITY_H_
