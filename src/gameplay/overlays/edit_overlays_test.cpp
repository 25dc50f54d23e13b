/*
 * Checks the overlay geometry, the choice of marks and the fades without a renderer, by passing in
 * a backend that records what it is asked to do. Simple results are compared directly, while whole
 * sets of quads are printed as text and compared with golden files. The icon is driven by a
 * made-up clock, so its output depends only on the number and times of the steps.
 */
#include "gameplay/overlays/edit_overlays.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The fixed number of decimals hides tiny float differences, which keeps the golden text steady.
std::string QuadText(const OverlayQuad& q) {
  char buf[160];
  std::snprintf(buf, sizeof(buf), "%.3f %.3f %.3f %.3f | %.4f %.4f %.4f %.4f | %.2f | %d %d %d %d\n", q.left,
                q.top, q.right, q.bottom, q.u0, q.v0, q.u1, q.v1, q.depth, q.r, q.g, q.b, q.a);
  return buf;
}

// Compares with a checked-in golden file; ZANVIL_UPDATE_GOLDEN=1 rewrites it.
void ExpectGolden(const std::string& name, const std::string& actual) {
  const std::string path = std::string(ZANVIL_TEST_DATA_DIR) + "/testdata/" + name;
  // Being set is enough, whatever the value. The temporary stream closes at the end of its
  // statement, so the read below sees the new text.
  if (std::getenv("ZANVIL_UPDATE_GOLDEN")) {
    std::ofstream(path) << actual;
  }
  std::ifstream in(path);
  // A fatal assertion leaves only this helper; the calling test goes on.
  ASSERT_TRUE(in) << path;
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(actual, expected.str()) << name;
}

class RecordingBackend : public OverlayRenderBackend {
 public:
  uint16_t CreateRenderObject(const char* texture, uint32_t flags, const char* shader,
                              const char* layer) override {
    created += std::string(texture) + " " + std::to_string(flags) + " " + shader + " " + layer + "\n";
    // Counting starts at 1 because handle 0 means none.
    return ++next;
  }
  void DrawQuads(uint16_t object, const std::vector<OverlayQuad>& quads) override {
    draws.push_back({object, quads});
  }
  std::string created;
  uint16_t next = 0;
  std::vector<std::pair<uint16_t, std::vector<OverlayQuad>>> draws;
};

TEST(EditOverlaysTest, RenderObjectsAreMadeOnTheirLayers) {
  RecordingBackend backend;
  EditOverlayObjects objects = CreateEditOverlayObjects(backend);
  // The order of creation is pinned as well, since the text is compared whole; 786432 is 0xC0000.
  EXPECT_EQ(backend.created,
            "object_highlight_box 786432 VLIT FX2\nobject_highlight_locked 786432 VLIT FX2\n"
            "coverflowcall_icon 786432 VLIT FE\n");
  EXPECT_EQ(objects.handle[kOverlayCoverflowIcon], 3);
}

TEST(EditOverlaysTest, FrameAndLockGeometryMatchGoldenData) {
  // The centre is 200, 230, so the lock quad runs from 192, 222 to 208, 238.
  const ScreenRect rect{100, 200, 300, 260};
  std::string text;
  for (const OverlayQuad& q : BuildHighlightFrame(rect, 128)) text += QuadText(q);
  text += "lock\n" + QuadText(BuildLockMark(rect, 64));
  ExpectGolden("highlight_frame.golden", text);
}

TEST(EditOverlaysTest, WhichObjectsGetFramesAndLocks) {
  struct Case {
    uint32_t flags;
    bool key, world, puzzle;
    uint32_t marks;
  };
  const Case cases[] = {
      {0, true, false, true, kMarkFrame},       // key object
      {0x100, false, false, true, kMarkFrame},  // start object
      {0x200, false, false, false, kMarkNone},  // goal object that is not a key object
      {0x400, false, false, false, kMarkLock},  // locked, outside puzzle mode
      {0x400, false, false, true, kMarkNone},   // locked, in puzzle mode
      {0x400, false, true, false, kMarkNone},   // locked world object
      {0x600, false, false, false, kMarkNone},  // locked goal
      {0x500, false, false, false, kMarkFrame | kMarkLock},
      {0, false, false, false, kMarkNone},
  };
  for (const Case& c : cases) {
    HighlightCandidate o;
    o.flags = c.flags;
    o.isKeyObject = c.key;
    o.isWorldObject = c.world;
    o.hasShapes = true;
    // The flags are printed in hex to show which case failed.
    EXPECT_EQ(HighlightMarks(o, c.puzzle), c.marks) << std::hex << c.flags;
  }
  HighlightCandidate noShapes;
  noShapes.isKeyObject = true;
  EXPECT_EQ(HighlightMarks(noShapes, true), kMarkNone);
}

TEST(EditOverlaysTest, HighlightsFadeWithTheObjects) {
  RecordingBackend backend;
  EditOverlayObjects objects = CreateEditOverlayObjects(backend);
  HighlightCandidate key;
  key.isKeyObject = true;
  key.hasShapes = true;
  key.rect = {0, 0, 10, 10};
  DrawObjectHighlights({key}, true, 1.0f, objects, backend);
  EXPECT_TRUE(backend.draws.empty());
  // Half faded gives (1 - 0.5) x 128 = 64 as alpha. One framed object without a lock makes one
  // draw of nine quads.
  DrawObjectHighlights({key}, true, 0.5f, objects, backend);
  ASSERT_EQ(backend.draws.size(), 1u);
  EXPECT_EQ(backend.draws[0].first, objects.handle[kOverlayHighlightBox]);
  ASSERT_EQ(backend.draws[0].second.size(), 9u);
  EXPECT_EQ(backend.draws[0].second[0].a, 64);
}

TEST(EditOverlaysTest, IconFadesInBouncesOnceAndFadesOut) {
  CoverflowCallIcon icon;
  std::string text;
  int32_t now = 6000;
  icon.SetShown(true);
  // Every 100 ms for 1.3 s, then hidden for three frames.
  for (int frame = 0; frame < 17; ++frame) {
    // The call comes before the step, so frames 14 to 16 already fade, with alpha 0.88, 0.76 and
    // 0.64. The bounce peaks at frame 5, 1500 ticks in, and is over by frame 10.
    if (frame == 14) icon.SetShown(false);
    OverlayQuad q;
    char head[48];
    std::snprintf(head, sizeof(head), "t=%d a=", now - 6000);
    if (icon.Step(now, 266.67f, &q)) {
      text += head + std::to_string(icon.alpha).substr(0, 4) + " " + QuadText(q);
    } else {
      text += head + std::string("hidden\n");
    }
    now += 300;
  }
  ExpectGolden("coverflow_icon.golden", text);

  // Still after the bounce: two late frames are identical.
  CoverflowCallIcon still;
  still.SetShown(true);
  OverlayQuad a, b;
  // Ten steps at time 0 fix the start time and bring alpha to 1, so only the clock can differ
  // between the two steps below. Both fall at or after 3000 ticks, where the bounce adds nothing.
  for (int i = 0; i < 10; ++i) still.Step(0, 200, &a);
  ASSERT_TRUE(still.Step(3000, 200, &a));
  ASSERT_TRUE(still.Step(9000, 200, &b));
  EXPECT_EQ(QuadText(a), QuadText(b));
  EXPECT_FLOAT_EQ(a.bottom, 450.0f);
  EXPECT_FLOAT_EQ(a.right - a.left, 200.0f);
}

}  // namespace
