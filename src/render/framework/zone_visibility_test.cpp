/*
 * Checks the ZoneMask bit operations and then drives the VisibilityModule through RenderFrame and
 * its static queries. The module is a singleton, so its state carries over from one test to the
 * next: the first module test clears the zone set, the second relies on there being none, and the
 * last installs a local set and takes it out again at its end.
 */
#include "render/framework/zone_visibility.h"

#include <gtest/gtest.h>

namespace {

RFW::ZoneMask MaskOf(std::initializer_list<std::uint32_t> zones) {
  // Starts from zeroed words; zones that Set ignores leave no trace, so a list holding just
  // kNoZone gives an empty mask.
  RFW::ZoneMask mask{};
  for (std::uint32_t z : zones) RFW::ZoneMask::Set(mask, z);
  return mask;
}

TEST(ZoneMask, BitOperations) {
  const RFW::ZoneMask empty{};
  EXPECT_TRUE(RFW::ZoneMask::Test(empty, RFW::kNoZone));  // no zone always tests as set
  EXPECT_TRUE(RFW::ZoneMask::Test(empty, 128));
  // 127 is the last real bit and 128 the first index out of range, so the pair pins the limit.
  EXPECT_FALSE(RFW::ZoneMask::Test(empty, 127));
  EXPECT_TRUE(RFW::ZoneMask::IsEmpty(empty));
  EXPECT_TRUE(RFW::ZoneMask::IsEmpty(MaskOf({RFW::kNoZone})));  // out of range: ignored

  // The cases cover both halves that Highest builds: 64 is the lowest bit of the upper half, 40
  // lies in the second word of the lower one.
  const struct {
    RFW::ZoneMask mask;
    std::uint32_t highest;
  } cases[] = {{MaskOf({64}), 64},
               {MaskOf({3, 40}), 40},
               {MaskOf({0}), 0},
               {MaskOf({1, 127}), 127},
               {empty, RFW::kNoZone}};
  for (const auto& c : cases) EXPECT_EQ(RFW::ZoneMask::Highest(c.mask), c.highest);

  // Zones 40 and 100 are in both masks and in different words; 3 and 101 are each in one mask
  // only.
  const RFW::ZoneMask both = RFW::ZoneMask::And(MaskOf({3, 40, 100}), MaskOf({40, 100, 101}));
  EXPECT_TRUE(RFW::ZoneMask::Test(both, 40));
  EXPECT_TRUE(RFW::ZoneMask::Test(both, 100));
  EXPECT_FALSE(RFW::ZoneMask::Test(both, 3));
  EXPECT_FALSE(RFW::ZoneMask::Test(both, 101));
}

TEST(VisibilityModule, FramePublishesNoZonesAndTheLastMarkedView) {
  VisibilityModule& module = VisibilityModule::Get();
  module.zoneSet = nullptr;
  RFW::FrameData frame;
  frame.viewCount = 3;
  // Views 0 and 2 are marked. The 3 has a second bit set, so the test fails if the flags are
  // compared with 1 instead of masked.
  const std::int32_t flags[3] = {1, 0, 3};
  for (int i = 0; i < 3; ++i) {
    frame.views[i].viewFlags = flags[i];
    frame.views[i].userValue = 10 + i;
    frame.views[i].camera.position = cVector{static_cast<float>(i), 0, 0, 0};
  }
  // A leftover bit, so that the empty mask expected below shows that RenderFrame cleared it.
  RFW::ZoneMask::Set(module.visibleZones, 5);
  const std::int32_t time = 0;
  EXPECT_EQ(module.RenderFrame(&frame, &time), ModuleResult::Done);
  // View 2 is the last marked one: 10 + 2, with its camera at x = 2.
  EXPECT_EQ(module.visibilityViews[0].userValue, 12);
  EXPECT_FLOAT_EQ(module.visibilityViews[0].camera.position.x, 2.0f);
  EXPECT_EQ(module.visibilityViewCount, 1);
  EXPECT_TRUE(RFW::ZoneMask::IsEmpty(module.visibleZones));
  EXPECT_EQ(module.cameraZone, RFW::kNoZone);

  // A frame without a marked view keeps the last copy.
  frame.views[0].viewFlags = 0;
  // With view 1 unmarked from the start, no view is marked now.
  frame.views[2].viewFlags = 0;
  module.RenderFrame(&frame, &time);
  EXPECT_EQ(module.visibilityViews[0].userValue, 12);
  EXPECT_EQ(module.RenderFrame(nullptr, &time), ModuleResult::Done);
}

TEST(VisibilityModule, QueriesAnswerNoZoneWithoutAZoneSet) {
  RFW::ZoneMask full;
  // With every bit set the mask rules nothing out, so the empty answers come from the absent zone
  // set.
  for (std::uint32_t& w : full.words) w = ~0u;
  const cVector p{1, 2, 3, 0};
  EXPECT_EQ(VisibilityModule::LookupRenderView(5), &VisibilityModule::Get().visibilityViews[0]);
  EXPECT_EQ(VisibilityModule::LookupRenderView(RFW::kNoZone), &VisibilityModule::Get().visibilityViews[0]);
  EXPECT_TRUE(RFW::ZoneMask::IsEmpty(VisibilityModule::GetZoneMaskForPoint(full, p)));
  EXPECT_TRUE(RFW::ZoneMask::IsEmpty(VisibilityModule::GetZoneMaskForBox(full, cMatrix::kIdentity, p)));
  EXPECT_EQ(VisibilityModule::GetZoneFromMask(full, p), RFW::kNoZone);
  EXPECT_EQ(VisibilityModule::FindZoneFromHint(p, 3), RFW::kNoZone);
  cMatrix out;
  // Without a frame zone set the result is identity, checked element by element below.
  VisibilityModule::ZoneToZoneTransform(1, &out, 2);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) EXPECT_EQ(out.m[r][c], r == c ? 1.0f : 0.0f);
  }
}

// Two boxes side by side, sharing the plane x = 0; the left one sees the
// right one, the right one only itself.
TEST(VisibilityModule, AZoneSetAnswersQueriesAndTheCameraZoneDecidesWhatIsVisible) {
  // Neither `seen` mask names its own zone, so the camera cases below also check that RenderFrame
  // adds it.
  const RFW::Zone zones[2] = {{{-10, 0, -10, 1}, {0, 10, 10, 1}, MaskOf({1})},
                              {{0, 0, -10, 1}, {10, 10, 10, 1}, MaskOf({})}};
  const RFW::ZoneSet set{2, zones};
  VisibilityModule& module = VisibilityModule::Get();
  module.zoneSet = &set;
  RFW::ZoneMask full;
  for (std::uint32_t& w : full.words) w = ~0u;

  const struct {
    cVector point;
    std::uint32_t zone;
    RFW::ZoneMask mask;
  } points[] = {{{-5, 5, 0, 1}, 0, MaskOf({0})},
                {{5, 5, 0, 1}, 1, MaskOf({1})},
                {{0, 5, 0, 1}, 0, MaskOf({0, 1})},  // on the shared face: both
                {{5, 20, 0, 1}, RFW::kNoZone, MaskOf({})}};
  for (const auto& p : points) {
    // kNoZone is past the zone count, so the scan decides, and the shared face goes to the lower
    // index 0.
    EXPECT_EQ(VisibilityModule::FindZoneFromHint(p.point, RFW::kNoZone), p.zone);
    EXPECT_EQ(VisibilityModule::GetZoneFromMask(full, p.point), p.zone);
    const RFW::ZoneMask m = VisibilityModule::GetZoneMaskForPoint(full, p.point);
    // Comparing whole words also catches bits that should not be set.
    for (int w = 0; w < 4; ++w) EXPECT_EQ(m.words[w], p.mask.words[w]);
  }
  // A hint that holds the point wins; a mask without the zone finds none.
  EXPECT_EQ(VisibilityModule::FindZoneFromHint(cVector{0, 5, 0, 1}, 1), 1u);
  // The point lies in zone 1, which the mask does not allow.
  EXPECT_EQ(VisibilityModule::GetZoneFromMask(MaskOf({0}), cVector{5, 5, 0, 1}), RFW::kNoZone);

  // A box turned a quarter about z reaches as far in x as it is tall.
  cMatrix turned = cMatrix::kIdentity;
  // Row 0 now points along +y and row 1 along -x, so the y half extent is what reaches along x.
  turned.m[0][0] = 0, turned.m[0][1] = 1, turned.m[1][0] = -1, turned.m[1][1] = 0;
  turned.m[3][0] = -3, turned.m[3][1] = 5;
  // With the centre at x = -3 and a reach of 2, the bounds in x are -5 to -1, which stays left of
  // the plane x = 0.
  EXPECT_TRUE(RFW::ZoneMask::Test(VisibilityModule::GetZoneMaskForBox(full, turned, cVector{1, 2, 1, 0}), 0));
  EXPECT_FALSE(
      RFW::ZoneMask::Test(VisibilityModule::GetZoneMaskForBox(full, turned, cVector{1, 2, 1, 0}), 1));
  // A y half extent of 4 gives bounds of -7 to 1 in x, which crosses the plane into zone 1.
  EXPECT_TRUE(RFW::ZoneMask::Test(VisibilityModule::GetZoneMaskForBox(full, turned, cVector{1, 4, 1, 0}), 1));
  // A sphere reaches a box at its distance, not at its corner's.
  EXPECT_TRUE(RFW::ZoneMask::Test(VisibilityModule::GetZoneMaskForSphere(cVector{12, 5, 0, 1}, 2.5f), 1));
  // From y = 5 the centre is 2 away from the box, and 4 <= 6.25. Here it is 2 away in both x and
  // y, and 8 > 6.25.
  EXPECT_TRUE(RFW::ZoneMask::IsEmpty(VisibilityModule::GetZoneMaskForSphere(cVector{12, 12, 0, 1}, 2.5f)));

  RFW::FrameData frame;
  frame.viewCount = 1;
  frame.views[0].viewFlags = 1;
  const std::int32_t time = 0;
  const struct {
    cVector camera;
    RFW::ZoneMask visible;
  } cameras[] = {{{-5, 5, 0, 1}, MaskOf({0, 1})}, {{5, 5, 0, 1}, MaskOf({1})}, {{5, 50, 0, 1}, MaskOf({})}};
  // The three cameras stand in zone 0, in zone 1 and above both. Each leaves the zone found before
  // it, so the hint fails and the scan has to run.
  for (const auto& c : cameras) {
    frame.views[0].camera.position = c.camera;
    module.RenderFrame(&frame, &time);
    for (int w = 0; w < 4; ++w) EXPECT_EQ(module.visibleZones.words[w], c.visible.words[w]);
  }
  // The set is a local of this test, while the module outlives it.
  module.zoneSet = nullptr;
}

}  // namespace
