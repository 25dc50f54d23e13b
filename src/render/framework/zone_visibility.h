// Zones and the visibility module. Zones are indices 0..127 into the current
// level's zone set; 0x7fff means no zone and a set of zones is a 128-bit
// `ZoneMask`. Once per frame, before every other render module, the
// "VisibilityModule" publishes the frame's visible-zone mask and its
// visibility views; at any time it answers which zones hold a point or touch
// a box.
//
// No level supplies a zone set (the level manager clears it on every level
// load and unload), so every frame publishes an empty mask and one
// visibility view, a copy of the last view marked with view-flag bit 0, and
// every query answers no zone. Main thread only.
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

// A level's zones; only their count is read here.
struct ZoneSet {
  std::uint32_t zoneCount;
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

  // The level manager clears it on level load and unload.
  const RFW::ZoneSet* zoneSet = nullptr;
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
