#include "paint/manager/painter_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "datamodel/schema_content/content_records.h"
#include "framework/memory/memory_map.h"
#include "paint/manager/paint_device.h"
#include "paint/manager/paint_records.h"
#include "paint/manager/sticky_tags.h"

namespace {

using PaintManager::BackdropQuad;

// Records the pass; each read-back returns a picture stamped with its
// number (blue = number, green 1, red 2, alpha 3).
class FakeDevice : public PaintManager::PaintDevice {
 public:
  int SkipFrames() override { return skip; }
  int CreateRenderTarget(const char* name, int width, int height) override {
    EXPECT_STREQ("PaintManager", name);
    EXPECT_EQ(512, width);
    EXPECT_EQ(512, height);
    return targetSlot;
  }
  int CurrentRenderTarget() override { return current; }
  void SetRenderTarget(int slot) override { current = slot; }
  bool ReadBack(int, uint8_t* out, int width, int height) override {
    if (failReadBack) return false;
    ++reads;
    for (int i = 0; i < width * height; ++i) {
      out[4 * i] = static_cast<uint8_t>(reads);
      out[4 * i + 1] = 1;
      out[4 * i + 2] = 2;
      out[4 * i + 3] = 3;
    }
    return true;
  }
  void Draw(BackdropQuad quad, uint32_t) override { drawn.push_back(quad); }
  void BindTarget(int slot) override { bound = slot; }
  void DrawSheets(const PaintManager::SheetQuad* s, int count) override { sheets.assign(s, s + count); }
  void DrawTag(const PaintManager::TagQuad& tag, const RFW::View*) override { tags.push_back(tag); }
  bool EffectReady(uint16_t effect) override { return effect != 0 && effect == readyEffect; }
  void DrawBackPlane(const float plane[4]) override {
    planes.push_back({plane[0], plane[1], plane[2], plane[3]});
  }
  void DrawRing(const PaintManager::RingVertex* corners, int count) override {
    ring.assign(corners, corners + 4 * count);
  }

  int skip = 0;
  int targetSlot = 2;
  int current = 0;
  int bound = -1;
  int reads = 0;
  bool failReadBack = false;
  std::vector<BackdropQuad> drawn;
  std::vector<PaintManager::SheetQuad> sheets;
  std::vector<PaintManager::TagQuad> tags;
  uint16_t readyEffect = 0;
  std::vector<std::vector<float>> planes;
  std::vector<PaintManager::RingVertex> ring;
};

// Hands the memory map plain blocks.
class Host : public IMemoryMapHost {
 public:
  void* Alloc(uint32_t size, uint32_t) override {
    blocks.push_back(std::make_unique<char[]>(size + 256));
    return reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(blocks.back().get()) + 127) &
                                   ~uintptr_t{127});
  }
  void Free(void*, uint32_t) override {}
  void ReportError(const char*) override {}
  void ReportInfo(const char*) override {}
  std::vector<std::unique_ptr<char[]>> blocks;
};

// The paint manager's partition in a map of its own.
class PainterManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MemoryMap::SetHost(&host_);
    map_.AddGroup(&group_);
    group_.AddContainer(&container_);
    container_.AddPartition(&partition_);
    MemoryMap::Register(&map_);
    MemoryMap::Activate("PaintTestMap");
    ASSERT_TRUE(MemoryMap::SwitchInContainer("PaintTestContainer"));
    PaintManager::SetPaintDevice(&device_);
    manager_.Start();
    ASSERT_EQ(&partition_, manager_.partition);
  }
  void TearDown() override {
    manager_.Stop();
    PaintManager::SetPaintDevice(nullptr);
    MemoryMap::Unregister(&map_);
    MemoryMap::SetHost(nullptr);
  }
  Host host_;
  MemoryMap map_{"PaintTestMap"};
  MemoryGroup group_{"PaintTestGroup", 0};
  MemoryContainer container_{"PaintTestContainer"};
  MemoryPartition partition_{{"PartitionPaintManager", PartitionKind::Heap, 16, 4u << 20}, false};
  PaintManager::PaintOperationQueue queue_;
  FakeDevice device_;
  cPainterManager manager_;
};

TEST_F(PainterManagerTest, ThePlaneFollowsTheCamerasOffsetAndScale) {
  struct Case {
    float ox, oy, scale;
    float cx, cy, w, h;
  };
  const Case cases[] = {
      {0.7f, -0.3f, 1.0f, 400.0f, 225.0f, 800.0f, 450.0f},     // scale 1: offsets do nothing
      {1.0f, -1.0f, 0.5f, 800.0f, 0.0f, 1600.0f, 900.0f},      // half scale, panned to the corner
      {5.0f, -9.0f, 0.5f, 800.0f, 0.0f, 1600.0f, 900.0f},      // offsets clamped to [-1, 1]
      {0.0f, 0.0f, 0.0f, 400.0f, 225.0f, 80000.0f, 45000.0f},  // scale floored at 0.01
      {0.5f, 0.5f, -3.0f, 20200.0f, 11362.5f, 80000.0f, 45000.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ox << " " << c.oy << " " << c.scale);
    manager_.backPlaneValue = cVector{c.ox, c.oy, c.scale, 0.0f};
    manager_.RenderFrame(nullptr, nullptr);
    EXPECT_FLOAT_EQ(c.cx, manager_.planeCentre[0]);
    EXPECT_FLOAT_EQ(c.cy, manager_.planeCentre[1]);
    EXPECT_FLOAT_EQ(c.w, manager_.planeSize[0]);
    EXPECT_FLOAT_EQ(c.h, manager_.planeSize[1]);
  }
}

TEST_F(PainterManagerTest, PlaneToWorldScalesTexelsOntoThePlaneThroughTheCamera) {
  manager_.RenderFrame(nullptr, nullptr);
  cVector a = manager_.PlaneToWorld(0, 0);
  EXPECT_FLOAT_EQ(0.0f, a.x);
  EXPECT_FLOAT_EQ(20.0f, a.z);
  cVector b = manager_.PlaneToWorld(512, 512);
  EXPECT_FLOAT_EQ(-16.0f, b.x);
  EXPECT_FLOAT_EQ(-9.0f, b.y);
  manager_.gameCamera[12] = 100.0f;  // translation row
  EXPECT_FLOAT_EQ(84.0f, manager_.PlaneToWorld(512, 512).x);
}

TEST_F(PainterManagerTest, TheRestoreTakesTheCopyBeforeTheNewest) {
  // Before any read-back, and after only one, there is nothing to restore:
  // the painting stays white rather than showing an unfilled buffer.
  manager_.RestoreBackdrop();
  EXPECT_FALSE(manager_.hasCapture);
  // The first pass copies nothing: the target holds no painting until the
  // backdrop's texels are in it (nor does it after a reset).
  manager_.DrawView(0);
  EXPECT_EQ(0, device_.reads);
  manager_.RestoreBackdrop();
  EXPECT_FALSE(manager_.hasCapture);

  for (int frame = 2; frame <= 5; ++frame) manager_.DrawView(0);
  ASSERT_EQ(3, device_.reads);
  EXPECT_EQ(0, manager_.readBackIndex);
  manager_.RestoreBackdrop();
  ASSERT_TRUE(manager_.hasCapture);
  // Saved blue 2, green 1, red 2, alpha 3 becomes red in the low byte.
  EXPECT_EQ(0x03020102u, manager_.capture[0]);
  EXPECT_EQ(0x03020102u, manager_.capture.back());

  // The next pass puts the backdrop's texels and the capture back into the
  // target; the update after it lets the capture go.
  device_.drawn.clear();
  manager_.DrawView(0);
  EXPECT_EQ((std::vector<BackdropQuad>{BackdropQuad::kBackdropTexels, BackdropQuad::kCapture,
                                       BackdropQuad::kSubmit}),
            device_.drawn);
  manager_.Update(nullptr);
  EXPECT_FALSE(manager_.hasCapture);
}

TEST_F(PainterManagerTest, AClearIsDrawnBeforeTheQuadsOfItsFrame) {
  queue_.count = 2;
  manager_.clearRequested = 1;
  manager_.DrawView(0);
  EXPECT_EQ((std::vector<BackdropQuad>{BackdropQuad::kBackdropTexels, BackdropQuad::kClear,
                                       BackdropQuad::kPaint, BackdropQuad::kPaint, BackdropQuad::kSubmit}),
            device_.drawn);
  EXPECT_EQ(0, queue_.count);
  EXPECT_EQ(0, manager_.clearRequested);
  EXPECT_EQ(2, device_.bound);
  EXPECT_EQ(0, device_.current);  // the previous target is current again
}

TEST_F(PainterManagerTest, PassesThatCannotPaintDrawNothing) {
  queue_.count = 3;
  manager_.DrawView(1);  // not camera 0
  device_.skip = 1;
  manager_.DrawView(0);  // skipped frame: the quads wait
  EXPECT_TRUE(device_.drawn.empty());
  EXPECT_EQ(3, queue_.count);
  device_.skip = 0;
  device_.targetSlot = -1;
  manager_.DrawView(0);  // no target: the quads are dropped
  EXPECT_TRUE(device_.drawn.empty());
  EXPECT_EQ(0, queue_.count);
  EXPECT_EQ(0, device_.reads);
}

TEST_F(PainterManagerTest, WithoutItsPartitionThePaintingIsDrawnButNotCopied) {
  manager_.Stop();
  manager_.Start();
  manager_.partition = nullptr;
  manager_.DrawView(0);
  EXPECT_EQ(0, device_.reads);
  EXPECT_FALSE(device_.drawn.empty());
  manager_.RestoreBackdrop();
  EXPECT_FALSE(manager_.hasCapture);
  // A failing read-back keeps the ring where it was.
  manager_.partition = &partition_;
  device_.failReadBack = true;
  manager_.DrawView(0);
  EXPECT_EQ(0, manager_.readBackIndex);
}

// Stamps are drawn where an identity camera puts them.
bool Flat(const float p[3], float* x, float* y) {
  *x = p[0];
  *y = p[1];
  return true;
}

uint32_t g_ambient = 0;
bool Ambient(uint32_t* colour) {
  *colour = g_ambient;
  return g_ambient != 0;
}

// A decoration's colour is its own (0x80 is 1) lit by the theme's ambient
// light, each channel of which counts at most 0x80; its alpha is what the
// fade leaves, and fully faded it is not drawn.
TEST_F(PainterManagerTest, DecorationsFadeAndTakeTheAmbientTint) {
  datamodel::SpriteBrushDescriptor daisy{};
  daisy.Width = 2;
  daisy.Height = 2;
  daisy.DefaultColour = 0xFFC080FFu;  // red 0xFF, green 0x80, blue 0xC0
  PaintManager::SpriteStamp stamp;
  stamp.descriptor = &daisy;
  stamp.position[0] = 100;
  stamp.position[1] = 100;
  stamp.timePlaced = -10;
  ASSERT_EQ(1, manager_.stamps.Add(0.1f, stamp));
  manager_.worldToInterface = &Flat;
  manager_.ambientLight = &Ambient;
  struct Case {
    float fade;
    uint32_t ambient;
    size_t sheets;
    uint32_t argb;  // device order: blue low
  };
  const Case cases[] = {
      {1.0f, 0, 0, 0},                      // hidden at start
      {0.0f, 0, 1, 0x807F4060u},            // shown whole, own colour halved
      {0.5f, 0, 1, 0x407F4060u},            // half faded
      {-2.0f, 0, 1, 0x807F4060u},           // clamped
      {0.0f, 0x00FF4080u, 1, 0x807F2060u},  // ambient red 0x80, green 0x40, blue 0xFF (taken as 0x80)
      {0.0f, 0x00202020u, 1, 0x801F1018u},  // a dim ambient darkens it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fade << " " << std::hex << c.ambient);
    manager_.decorationFade = c.fade;
    g_ambient = c.ambient;
    device_.sheets.clear();
    manager_.DrawStamps();
    ASSERT_EQ(c.sheets, device_.sheets.size());
    if (c.sheets != 0) {
      EXPECT_EQ(c.argb, device_.sheets[0].argb);
    }
  }
  manager_.worldToInterface = nullptr;
  manager_.ambientLight = nullptr;
  manager_.stamps.Clear();
}

// Acetates fade with the game's acetate fade, and an animated one is drawn
// through its descriptor's effect instance once that instance is ready.
TEST_F(PainterManagerTest, AcetatesFadeAndDrawThroughTheirReadyEffect) {
  datamodel::AcetateDescriptor sheet{};
  sheet.Width = 100;
  sheet.Height = 50;
  sheet.WiskelHandle = 7;
  PaintManager::Acetate a;
  a.descriptor = &sheet;
  a.colour = 0x80606060u;
  ASSERT_NE(0, manager_.acetates.Add(a, 0.0f));
  manager_.DrawAcetates();
  EXPECT_TRUE(device_.sheets.empty());  // hidden at start
  manager_.acetateFade = 0.0f;
  manager_.DrawAcetates();
  EXPECT_TRUE(device_.sheets.empty());  // its effect is not ready
  device_.readyEffect = 7;
  manager_.DrawAcetates();
  ASSERT_EQ(1u, device_.sheets.size());
  EXPECT_EQ(7, device_.sheets[0].effect);
  EXPECT_EQ(0x80606060u, device_.sheets[0].argb);
  manager_.acetateFade = 0.75f;
  manager_.DrawAcetates();
  ASSERT_EQ(1u, device_.sheets.size());
  EXPECT_EQ(0x20606060u, device_.sheets[0].argb);
  // A sheet without an effect is drawn flat.
  sheet.WiskelHandle = 0;
  manager_.DrawAcetates();
  ASSERT_EQ(1u, device_.sheets.size());
  EXPECT_EQ(0, device_.sheets[0].effect);
  manager_.acetates.Clear();
}

// Each view draws the plain plane where the plane is (none over a theme's
// own backdrop) and, while the cursor shows, a ring of max(0, r - 30) + 30
// segments, two quads each: black at the radius, clear 2 units either side,
// x offsets widened for a 4:3 display.
TEST_F(PainterManagerTest, TheBackPlaneAndTheCursorRingAreDrawnEachView) {
  manager_.backPlaneValue = cVector{1.0f, -1.0f, 0.5f, 0.0f};
  manager_.RenderFrame(nullptr, nullptr);
  manager_.DrawView(0);
  ASSERT_EQ(device_.planes.size(), 1u);
  EXPECT_EQ(device_.planes[0], (std::vector<float>{0.0f, -450.0f, 1600.0f, 900.0f}));
  EXPECT_TRUE(device_.ring.empty());

  struct Case {
    float radius;
    size_t quads;
  } cases[] = {{10.0f, 60}, {30.0f, 60}, {45.5f, 90}};
  manager_.displayAspect = [] { return 4.0f / 3.0f; };
  manager_.cursorVisible = 1;
  manager_.cursorCentre[0] = 100.0f;
  manager_.cursorCentre[1] = 50.0f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.radius);
    manager_.cursorRadius = c.radius;
    device_.ring.clear();
    manager_.DrawView(0);
    ASSERT_EQ(device_.ring.size(), 4 * c.quads);
    for (const PaintManager::RingVertex& v : device_.ring) {
      const float dx = (v.x - 100.0f) * 0.75f, dy = v.y - 50.0f;
      const float d = std::sqrt(dx * dx + dy * dy);
      if (v.argb == 0xFF000000u) {
        EXPECT_NEAR(d, c.radius, 1e-3f);
      } else {
        EXPECT_EQ(v.argb, 0u);
        EXPECT_NEAR(std::fabs(d - c.radius), 2.0f, 1e-3f);
      }
    }
    // The first corner: straight up from the centre, on the outer edge.
    EXPECT_NEAR(device_.ring[0].x, 100.0f, 1e-4f);
    EXPECT_NEAR(device_.ring[0].y, 50.0f - c.radius - 2.0f, 1e-4f);
  }
  manager_.cursorVisible = 0;
  device_.ring.clear();
  manager_.DrawView(0);
  EXPECT_TRUE(device_.ring.empty());

  manager_.cursorVisible = 1;
  device_.planes.clear();
  manager_.DrawView(1);
  EXPECT_TRUE(device_.planes.empty());
  EXPECT_TRUE(device_.ring.empty());
  manager_.themeBackdrop = [] { return true; };
  manager_.DrawView(0);
  EXPECT_TRUE(device_.planes.empty());
  EXPECT_FALSE(device_.ring.empty());
  manager_.themeBackdrop = nullptr;
  manager_.displayAspect = nullptr;
}

}  // namespace

namespace {

// A two-stage tag shows the halves of its texture in turn, half a second
// each (mirrored when flipped); a tag whose instance is not ready is left
// out of the frame. Tags are drawn through their descriptor's instance.
TEST_F(PainterManagerTest, TwoStageTagsShowTheirHalvesInTurnOnceTheirInstanceIsReady) {
  datamodel::StickyTagDescriptor tag{};
  tag.Width = tag.Height = 2;
  tag.TwoStage = 1;
  tag.WiskelHandle = 5;
  PaintManager::StickyTagTable tags;
  ASSERT_EQ(0,
            PaintManager::AddStickyTag(tags, &tag, cVector{0, 0, 0, 0}, cVector{0, 0, 1, 0}, 0, 1, 0, 0, 0));
  tags.records[0].timePlaced = 0.0f;
  manager_.decorationFade = 0.0f;
  static float now = 0.0f;
  manager_.clock = [] { return now; };
  struct Case {
    float now;
    uint8_t flipped;
    float left, right;  // u at the left and right corners
  } cases[] = {{10.75f, 0, 0.0f, 0.5f}, {10.25f, 0, 0.5f, 1.0f}, {10.75f, 1, 0.5f, 0.0f}};
  device_.readyEffect = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.now);
    now = c.now;
    tags.records[0].flipped = c.flipped;
    device_.tags.clear();
    manager_.DrawStamps();
    ASSERT_EQ(device_.tags.size(), 1u);
    const PaintManager::TagQuad& q = device_.tags[0];
    EXPECT_EQ(q.effect, 5u);
    float leftU = 0, rightU = 0;
    for (const PaintManager::TagQuad::Corner& v : q.corners) (v.x < 0 ? leftU : rightU) = v.u;
    EXPECT_FLOAT_EQ(leftU, c.left);
    EXPECT_FLOAT_EQ(rightU, c.right);
  }
  device_.readyEffect = 0;
  device_.tags.clear();
  manager_.DrawStamps();
  EXPECT_TRUE(device_.tags.empty());
  PaintManager::ClearStickyTags(tags);
  manager_.clock = nullptr;
}

}  // namespace
