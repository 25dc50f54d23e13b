/*
 * Supports level-store tests with a fake host that hands out screen captures, a snapshot of
 * player-placed objects, and a look fixture with its comparison. FillLook gives one host known
 * values, and ExpectSameLook checks a second host against it, allowing for the limits and rounding
 * a round trip introduces. PlacedObjects lists objects in a repeatable order, so two snapshots can
 * be compared element by element.
 */
#include "gameplay/levelstore/level_storage_testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

// Returns false without touching the sink when there is no screen width. With defer_capture set,
// the raw pointer is only parked in deferred, so the sink must stay alive until the capture is
// delivered to it.
bool TestLevelHost::RequestScreenCapture(ScreenRowSink* sink) {
  if (screen_width <= 0) return false;
  if (defer_capture) {
    deferred = sink;
    return true;
  }
  DeliverCapture(sink);
  return true;
}

// Sends the size first, then rows from the bottom up. Rows are tightly packed: a width of 10 at 24
// bits gives a stride of 30 bytes, with no padding.
void TestLevelHost::DeliverCapture(ScreenRowSink* sink) const {
  sink->OnCaptureInfo(screen_width, screen_height, screen_bits);
  const size_t stride = static_cast<size_t>(screen_width) * screen_bits / 8;
  for (int32_t y = screen_height - 1; y >= 0; --y) sink->OnCaptureRow(screen.data() + stride * y);
}

std::vector<ObjectPose> PlacedObjects() {
  gob::GameObjectManager& objects = gob::GameObjectManager::Get();
  std::vector<gob::GameObject*> roots;
  for (gob::GameObject* o = objects.FirstObject(); o != nullptr; o = objects.NextObject(o)) {
    if (o->GetRoot() == o && (o->flags & gob::kFlagPlacedByPlayer) != 0) roots.push_back(o);
  }
  // Manager order need not survive a reload, so sorting by id makes the result depend on the ids
  // alone.
  std::sort(roots.begin(), roots.end(),
            [](gob::GameObject* a, gob::GameObject* b) { return a->GetId() < b->GetId(); });
  std::vector<ObjectPose> out;
  for (gob::GameObject* r : roots) {
    out.push_back({r->GetId(), r->entryHash, r->flags, r->matrix, r->name});
    // The part chain may end in null or loop back to the root; both stop the walk. Parts carry id
    // 0, which marks them as belonging to the root listed before them.
    for (gob::GameObject* p = r->GetNextPart(); p != nullptr && p != r; p = p->GetNextPart())
      out.push_back({0, p->entryHash, p->flags, p->matrix, p->name});
  }
  return out;
}

// Overwrites only the upper 3x3, so translation in row 3 is kept. Angle 0 with scale 2 puts 2 on
// the diagonal and 0 elsewhere.
void SetRotationAboutZ(gob::GameObject* object, float angle, float scale) {
  const float c = std::cos(angle) * scale, s = std::sin(angle) * scale;
  cMatrix& m = object->matrix;
  m.m[0][0] = c, m.m[0][1] = s, m.m[0][2] = 0;
  m.m[1][0] = -s, m.m[1][1] = c, m.m[1][2] = 0;
  m.m[2][0] = 0, m.m[2][1] = 0, m.m[2][2] = scale;
}

void FillLook(TestLevelHost* host, uint32_t owner) {
  host->theme = 0x1111;
  host->weather = 0x2222;
  host->music = 0x3333;
  host->stamps = {{0x51, owner, {1.5f, -2.25f, 0.5f}, -3}, {0x52, 0, {100.0f, 7.0f, -1.0f}, 127}};
  // The second tag has scale 0, the case where ExpectSameLook expects the owner to come back as
  // 0xFFFFFFFF.
  host->tags = {{0x61, owner, 1.5f, 0.75f, {1, 2, 3}, {0, 0, 1}, 4, 1},
                {0x62, owner, 0.0f, 0.1f, {-1, -2, 0}, {0, 1, 0}, 9, 0}};
  // An x of 2000 lies outside the ±1024 range and should return as 1024, while -300.4 tests a
  // fraction within it.
  host->acetates = {{0x71, 0xFF102030u, 2000.0f, -300.4f, 1.2f, 2.0f, 5.0f, -5.0f, 1},
                    {0x72, 0x80FFFFFFu, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0}};
  host->back_plane_size = 64;
  host->back_plane.resize(64 * 64);
  // A smooth opaque gradient; at x = y = 63 each colour channel reaches 252, so none spills into
  // its neighbour.
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      host->back_plane[static_cast<size_t>(y) * 64 + x] =
          0xFF000000u | uint32_t(x * 4) << 16 | uint32_t(y * 4) << 8 | uint32_t((x + y) * 2);
}

// Argument order matters, because limits are applied to the saved side only. A failed ASSERT
// leaves this function but not the calling test.
void ExpectSameLook(const TestLevelHost& saved, const TestLevelHost& restored) {
  EXPECT_EQ(saved.theme, restored.theme);
  EXPECT_EQ(saved.weather, restored.weather);
  EXPECT_EQ(saved.music, restored.music);
  ASSERT_EQ(saved.stamps.size(), restored.stamps.size());
  for (size_t i = 0; i < saved.stamps.size(); ++i) {
    EXPECT_EQ(saved.stamps[i].descriptorHash, restored.stamps[i].descriptorHash);
    EXPECT_EQ(saved.stamps[i].owner, restored.stamps[i].owner);
    EXPECT_EQ(saved.stamps[i].quadrant, restored.stamps[i].quadrant);
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(std::min(128.0f, saved.stamps[i].position[k]), restored.stamps[i].position[k], 0.002f);
  }
  ASSERT_EQ(saved.tags.size(), restored.tags.size());
  for (size_t i = 0; i < saved.tags.size(); ++i) {
    const StickyTagState& a = saved.tags[i];
    const StickyTagState& b = restored.tags[i];
    EXPECT_EQ(a.scale == 0.0f ? 0xFFFFFFFFu : a.owner, b.owner);
    EXPECT_NEAR(a.scale, b.scale, 0.002f);
    EXPECT_NEAR(a.rotation, b.rotation, 0.002f);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(a.position[k], b.position[k], 0.002f);
      EXPECT_NEAR(a.normal[k], b.normal[k], 0.002f);
    }
    EXPECT_EQ(a.index, b.index);
    EXPECT_EQ(a.flipped, b.flipped);
  }
  ASSERT_EQ(saved.acetates.size(), restored.acetates.size());
  for (size_t i = 0; i < saved.acetates.size(); ++i) {
    const AcetateState& a = saved.acetates[i];
    const AcetateState& b = restored.acetates[i];
    auto clamp = [](float v) { return std::max(-1024.0f, std::min(1024.0f, v)); };
    EXPECT_EQ(a.colour, b.colour);
    EXPECT_NEAR(clamp(a.x), b.x, 0.1f);
    EXPECT_NEAR(clamp(a.y), b.y, 0.1f);
    EXPECT_NEAR(a.angle, b.angle, 0.1f);
    EXPECT_NEAR(a.scale, b.scale, 0.1f);
    EXPECT_NEAR(a.vx, b.vx, 0.1f);
    EXPECT_EQ(a.flipped, b.flipped);
  }
  // Restored skins whose hashes are all zero count as unskinned, so extra entries of that kind are
  // tolerated.
  size_t skinned = 0;
  for (const auto& other : restored.skins)
    skinned += std::any_of(other.second.begin(), other.second.end(), [](uint32_t h) { return h != 0; });
  EXPECT_EQ(saved.skins.size(), skinned);
  for (const auto& skin : saved.skins) {
    bool found = false;
    for (const auto& other : restored.skins) {
      if (other.first != skin.first) continue;
      found = true;
      std::vector<uint32_t> expected = skin.second;
      // Zero-fills missing trailing slots, so a saved {5} matches a restored {5, 0, 0}.
      expected.resize(other.second.size(), 0);
      EXPECT_EQ(expected, other.second);
    }
    EXPECT_TRUE(found) << skin.first;
  }
  // The back plane comes back within JPEG quantisation.
  ASSERT_EQ(saved.back_plane.size(), restored.back_plane.size());
  double error = 0;
  for (size_t i = 0; i < saved.back_plane.size(); ++i) {
    for (int shift = 0; shift < 32; shift += 8) {
      error +=
          std::abs(int(saved.back_plane[i] >> shift & 0xFF) - int(restored.back_plane[i] >> shift & 0xFF));
    }
  }
  // Averages over all four channels of each pixel. The planes must not be empty: 0/0 gives NaN,
  // which fails the comparison.
  EXPECT_LT(error / (saved.back_plane.size() * 4), 3.0);
}
