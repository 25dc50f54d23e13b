#include "boot/startup/paint_device_link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "datamodel/schema_content/content_records.h"
#include "effects/orvi/orvi_waveform.h"
#include "effects/wiskel/wiskel.h"
#include "effects/wiskel_host/wiskel_module.h"
#include "framework/memory/block_allocators/testing/test_partition.h"
#include "paint/manager/paint_descriptors.h"
#include "paint/manager/paint_device.h"
#include "paint/manager/painter_manager.h"
#include "paint/manager/sticky_tags.h"
#include "render/framework/render_layers.h"
#include "render/framework/views.h"
#include "render/testing/render_rig.h"
#include "shadercore/frame/frame_execution.h"
#include "shadercore/frame/frame_memory.h"
#include "shadercore/textures/texture_manager.h"
#include "tools/wiskel_writer/wiskel_writer.h"

namespace {

// The game's paint path on the rasterising device: descriptors get their
// pass objects from the link, strokes queue dabs, and each view draws them
// into the painting's target and shows it on the back plane.
class PaintDeviceLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig_.Start());
    InstallPaintDeviceLink();
    manager_.Start();
    // Shown, as the game's object fade leaves them outside the paint mode.
    manager_.acetateFade = manager_.decorationFade = 0.0f;
  }
  void TearDown() override {
    manager_.Stop();
    RemovePaintDeviceLink();
    rig_.Stop();
  }

  // A 16 x 16 brush whose texture is a hard disc: opaque inside radius 7.
  datamodel::PaintBrushDescriptor Brush() {
    std::vector<uint32_t> disc(16 * 16);
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        const float dx = x - 7.5f, dy = y - 7.5f;
        disc[static_cast<size_t>(y * 16 + x)] = dx * dx + dy * dy < 49.0f ? 0xFFFFFFFFu : 0x00FFFFFFu;
      }
    }
    ShaderCore::EngineTextureManager::CreateFromMemory(21, "TestBrushDisc", 16, 16, disc.data(), nullptr, 0,
                                                       0);
    PaintManager::PaintResources& r = PaintManager::GetPaintResources();
    datamodel::PaintBrushDescriptor brush{};
    brush.TextureWidth = 16;
    brush.TextureHeight = 16;
    brush.Scatter = 1;
    brush.TextureHandle = r.LoadTexture("TestBrushDisc", 0xC0000);
    brush.MaterialPass1 = r.CreatePassObject(brush.TextureHandle, 0, "BACKDROP", "VLIT", 27, 0x00FFFFFF);
    brush.MaterialPass2 = r.CreatePassObject(brush.TextureHandle, 0, "BACKDROP", "VLIT", 3, 0xFF000000);
    return brush;
  }
  void Release(datamodel::PaintBrushDescriptor& brush) {
    PaintManager::PaintResources& r = PaintManager::GetPaintResources();
    r.ReleaseRenderObject(static_cast<uint16_t>(brush.MaterialPass1));
    r.ReleaseRenderObject(static_cast<uint16_t>(brush.MaterialPass2));
    r.ReleaseTexture(brush.TextureHandle);
  }
  // One frame over a blue-grey clear colour, which the plain back plane
  // hides.
  void Frame(ShaderCore::Picture* picture) {
    ASSERT_TRUE(rig_.BeginFrame(640, 480, 0x80406080u));
    manager_.RenderFrame(nullptr, nullptr);
    manager_.DrawView(0);
    ASSERT_TRUE(rig_.EndFrame(picture));
  }
  // One frame as the game draws it: the frame's draw order is built before
  // the views draw, as the game's frame does.
  void GameFrame(ShaderCore::Picture* picture) {
    ASSERT_TRUE(rig_.BeginFrame(640, 480, 0x80406080u));
    RFW::RenderLayers::BuildDrawOrder();
    manager_.RenderFrame(nullptr, nullptr);
    manager_.DrawView(0);
    ASSERT_TRUE(ShaderCore::EndFrame());
    ASSERT_TRUE(ShaderCore::ReadBackBufferPicture(picture));
  }
  static uint32_t Pixel(const ShaderCore::Picture& p, int x, int y) {
    const size_t at = (static_cast<size_t>(y) * p.width + static_cast<size_t>(x)) * 4;
    return uint32_t{p.bgra[at]} | uint32_t{p.bgra[at + 1]} << 8 | uint32_t{p.bgra[at + 2]} << 16;
  }

  // The main view as an orthographic camera that puts the world where
  // PlainCamera puts it on the stage: 32 pixels a unit across and 42.67
  // down round the middle of the 640 x 480 picture, x to the right, y up.
  RFW::View& PlainView() {
    RFW::View& view = rig_.MainView();
    view.viewMatrix = cMatrix::kIdentity;
    view.viewProjection = RFW::OrthographicMatrix(-10.0f, 10.0f, -5.625f, 5.625f, -10.0f, 10.0f);
    view.cullViewProjection = view.viewProjection;
    ShaderCore::CameraProjection(view.target) = view.viewProjection;
    ShaderCore::SetTargetMatrices(view.target, &view.viewMatrix, &view.cullViewProjection, nullptr);
    return view;
  }

  render_testing::RenderRig rig_;
  PaintManager::PaintOperationQueue queue_;
  cPainterManager manager_;
};

// The animated-material module with its partition, as the game runs it, so
// that tag descriptors get effect instances of their own.
struct WiskelStage {
  WiskelStage() {
    OrviWaveform::BuildTables();
    ok = module.Init(nullptr) == ModuleResult::Done && module.Start() == ModuleResult::Done;
  }
  ~WiskelStage() {
    module.Shutdown();
    Wiskel::Init(nullptr);
  }
  orvi_testkit::TestPartition general{"PartitionWiskelGeneral", 1u << 20};
  WiskelModule module;
  bool ok = false;
};

// Takes what the painter manager hands the device: the sheets and the tags.
class Capture : public PaintManager::PaintDevice {
 public:
  int SkipFrames() override { return 0; }
  int CreateRenderTarget(const char*, int, int) override { return -1; }
  int CurrentRenderTarget() override { return 0; }
  void SetRenderTarget(int) override {}
  bool ReadBack(int, uint8_t*, int, int) override { return false; }
  void Draw(PaintManager::BackdropQuad, uint32_t) override {}
  void BindTarget(int) override {}
  void DrawSheets(const PaintManager::SheetQuad* s, int n) override { sheets.assign(s, s + n); }
  void DrawTag(const PaintManager::TagQuad& tag, const RFW::View*) override { tags.push_back(tag); }
  bool EffectReady(uint16_t effect) override { return effect != 0 && effect == ready; }
  std::vector<PaintManager::SheetQuad> sheets;
  std::vector<PaintManager::TagQuad> tags;
  uint16_t ready = 0;
};

// The brush cursor: a soft black ring of the tool's radius around the
// pointer, kept round on a 4:3 display, over a painted backdrop; gone once
// hidden. A level whose theme has a backdrop of its own shows that, not the
// plain plane.
TEST_F(PaintDeviceLinkTest, TheBrushCursorRingsThePointerOverThePainting) {
  manager_.displayAspect = [] { return 4.0f / 3.0f; };
  datamodel::PaintBrushDescriptor brush = Brush();
  manager_.SetPaintColour(0xFFFFFFFFu);
  manager_.sizeScale = 20.0f;
  ShaderCore::Picture picture;
  Frame(&picture);
  for (int i = 0; i <= 8; ++i) {
    manager_.BrushStroke(&brush, 400.0f + 10.0f * static_cast<float>(i - 4), 225.0f);
    Frame(&picture);
  }
  manager_.DeselectTool();
  manager_.cursorVisible = 1;
  manager_.cursorCentre[0] = 400.0f;
  manager_.cursorCentre[1] = 225.0f;
  manager_.cursorRadius = 60.0f;
  Frame(&picture);
  Frame(&picture);
  // 640 x 480 shows the 800 x 450 space: 0.8 pixels a unit across, 1.0667
  // down; x offsets are widened by (16 / 9) / (4 / 3), so the ring is as
  // wide as it is high on the screen.
  const int cx = 320, cy = 240;
  const int down = static_cast<int>(std::lround(60.0 * 480.0 / 450.0));
  const int across = static_cast<int>(std::lround(60.0 * 0.8 * 4.0 / 3.0));
  auto dark = [&](int x, int y) { return Pixel(picture, x, y) == 0u; };
  const uint32_t painted = Pixel(picture, cx, cy);
  EXPECT_GT(painted & 0xFF, 0xC0u) << "the painting inside the ring is white";
  EXPECT_TRUE(dark(cx, cy - down)) << "top of the ring";
  EXPECT_TRUE(dark(cx, cy + down)) << "bottom of the ring";
  EXPECT_EQ(Pixel(picture, cx, cy - down + 6), painted) << "inside the ring";
  EXPECT_TRUE(dark(cx - across, cy)) << "left of the ring";
  EXPECT_TRUE(dark(cx + across, cy)) << "right of the ring";
  EXPECT_EQ(Pixel(picture, cx - across + 6, cy), painted) << "a round ring, not one squeezed to 48 pixels";
  std::string message;
  EXPECT_TRUE(render_testing::MatchesGolden(picture, ZANVIL_TEST_DATA_DIR, "paint_cursor.tga", &message))
      << message;

  manager_.cursorVisible = 0;
  Frame(&picture);
  EXPECT_EQ(Pixel(picture, cx - across, cy), painted);
  EXPECT_EQ(Pixel(picture, 20, 20), 0u) << "the plain plane";
  manager_.themeBackdrop = [] { return true; };
  Frame(&picture);
  EXPECT_EQ(Pixel(picture, 20, 20), 0x806040u)
      << "no plain plane over the theme's backdrop (here the clear colour)";
  manager_.themeBackdrop = nullptr;
  manager_.displayAspect = nullptr;
  Release(brush);
}

// The game builds its frame's draw order before the views draw, so what
// is submitted on a slot made during the frame is not drawn in it. The
// painting's first frame is such a frame: its unpainted white must still
// reach the target, or the painting shows black over the level's sky (the
// clear colour here, the theme's backdrop standing in front of no plain
// plane). A stroke then paints over the sky.
TEST_F(PaintDeviceLinkTest, InTheGamesFrameTheUnpaintedPaintingShowsTheSky) {
  manager_.themeBackdrop = [] { return true; };
  ShaderCore::Picture picture;
  GameFrame(&picture);
  GameFrame(&picture);
  GameFrame(&picture);
  constexpr uint32_t kSky = 0x806040u;
  EXPECT_EQ(Pixel(picture, 320, 240), kSky);
  EXPECT_EQ(render_testing::CountNear(picture, kSky, 0), 640 * 480) << "the sky all over";
  datamodel::PaintBrushDescriptor brush = Brush();
  manager_.SetPaintColour(0xFF0000FFu);
  manager_.BrushStroke(&brush, 400.0f, 225.0f);
  GameFrame(&picture);
  GameFrame(&picture);
  GameFrame(&picture);
  const uint32_t painted = Pixel(picture, 320, 240);
  EXPECT_GT(painted >> 16 & 0xFF, 0xC0u) << std::hex << painted;
  EXPECT_LT(painted & 0xFF, 0x40u) << std::hex << painted;
  EXPECT_EQ(Pixel(picture, 320, 100), kSky);
  const int sky = render_testing::CountNear(picture, kSky, 0);
  EXPECT_LT(sky, 640 * 480 - 50) << "the dab";
  EXPECT_GT(sky, 640 * 480 - 400) << "one dab, not a covered plane";
  manager_.themeBackdrop = nullptr;
  Release(brush);
}

// A device reset in the first frames (a window switched to full screen at
// once) puts back a copy of the painting taken before its picture was ever
// drawn into the target: such a copy holds no painting, and the sky stays.
TEST_F(PaintDeviceLinkTest, AResetInTheFirstFramesKeepsTheUnpaintedPainting) {
  manager_.themeBackdrop = [] { return true; };
  ShaderCore::Picture picture;
  for (int i = 0; i < 3; ++i) GameFrame(&picture);
  manager_.RestoreBackdrop();
  for (int i = 0; i < 3; ++i) GameFrame(&picture);
  constexpr uint32_t kSky = 0x806040u;
  EXPECT_EQ(Pixel(picture, 320, 240), kSky);
  EXPECT_EQ(render_testing::CountNear(picture, kSky, 0), 640 * 480) << "the sky all over";
  EXPECT_EQ(manager_.NewestReadBack() == nullptr ? 0xFF : manager_.NewestReadBack()[3], 0xFF)
      << "the newest copy is of the white painting";
  manager_.themeBackdrop = nullptr;
}

// A red stroke across the middle of the plane lands on the picture as a
// band of red discs; above and below it the plane shows through untouched.
TEST_F(PaintDeviceLinkTest, GoldenStrokeReachesThePicture) {
  datamodel::PaintBrushDescriptor brush = Brush();
  ASSERT_NE(0u, brush.MaterialPass1);
  manager_.SetPaintColour(0xFF0000FFu);
  ShaderCore::Picture picture;
  Frame(&picture);
  const uint32_t plane = Pixel(picture, 320, 240);
  EXPECT_EQ(plane, 0u) << "the unpainted painting shows the plain black plane, not the clear colour";
  for (int i = 0; i <= 20; ++i) {
    manager_.BrushStroke(&brush, 200.0f + 20.0f * static_cast<float>(i), 225.0f);
    Frame(&picture);
  }
  manager_.DeselectTool();
  Frame(&picture);
  Frame(&picture);
  EXPECT_GT(manager_.strokeQuads, 20u);
  EXPECT_GT(PaintQuadsDrawn(), 20u);
  // On the stroke: red. Well above it: the plane as before.
  const uint32_t onStroke = Pixel(picture, 320, 240);
  EXPECT_GT(onStroke >> 16 & 0xFF, 0xC0u) << std::hex << onStroke;
  EXPECT_LT(onStroke & 0xFF, 0x40u) << std::hex << onStroke;
  EXPECT_EQ(plane, Pixel(picture, 320, 100));
  std::string message;
  EXPECT_TRUE(render_testing::MatchesGolden(picture, ZANVIL_TEST_DATA_DIR, "paint_stroke.tga", &message))
      << message;
  Release(brush);
}

// The read-back copies the painting's target: painted texels have lost
// their alpha, the rest are still white and opaque.
TEST_F(PaintDeviceLinkTest, TheReadBackHoldsThePainting) {
  datamodel::PaintBrushDescriptor brush = Brush();
  manager_.SetPaintColour(0xFF00FF00u);
  ShaderCore::Picture picture;
  Frame(&picture);
  manager_.BrushStroke(&brush, 400.0f, 225.0f);
  Frame(&picture);
  Frame(&picture);
  PaintManager::PaintDevice& device = PaintManager::GetPaintDevice();
  ASSERT_TRUE(rig_.BeginFrame(640, 480, 0x80406080u));
  const int slot = device.CreateRenderTarget("PaintManager", 512, 512);
  ASSERT_GE(slot, 0);
  std::vector<uint8_t> copy(512 * 512 * 4, 0);
  ASSERT_TRUE(device.ReadBack(slot, copy.data(), 512, 512));
  ASSERT_TRUE(rig_.EndFrame(nullptr));
  const size_t centre = (256u * 512u + 256u) * 4u, corner = 0;
  EXPECT_LT(copy[centre + 3], 0x40u);  // painted: alpha gone
  EXPECT_GT(copy[centre + 1], 0xC0u);  // green
  EXPECT_EQ(0xFFu, copy[corner + 3]);  // unpainted: opaque white
  EXPECT_EQ(0xFFu, copy[corner + 0]);
  Release(brush);
}

// The manager reads back into the same few buffers every frame: a buffer
// that held the painting before a stroke holds it after, and one that was
// written by someone else and forgotten is filled again.
TEST_F(PaintDeviceLinkTest, AReadBackBufferFollowsThePainting) {
  datamodel::PaintBrushDescriptor brush = Brush();
  manager_.SetPaintColour(0xFF00FF00u);
  ShaderCore::Picture picture;
  Frame(&picture);
  PaintManager::PaintDevice& device = PaintManager::GetPaintDevice();
  std::vector<uint8_t> copy(512 * 512 * 4, 0x77);
  auto read_back = [&] {
    EXPECT_TRUE(rig_.BeginFrame(640, 480, 0x80406080u));
    const int slot = device.CreateRenderTarget("PaintManager", 512, 512);
    const bool read = slot >= 0 && device.ReadBack(slot, copy.data(), 512, 512);
    EXPECT_TRUE(rig_.EndFrame(nullptr));
    return read;
  };
  ASSERT_TRUE(read_back());
  manager_.BrushStroke(&brush, 400.0f, 225.0f);
  Frame(&picture);
  Frame(&picture);
  std::fill(copy.begin(), copy.end(), 0x77);
  ASSERT_TRUE(read_back());
  const size_t centre = (256u * 512u + 256u) * 4u, corner = 0;
  EXPECT_LT(copy[centre + 3], 0x40u);  // painted
  EXPECT_EQ(0xFFu, copy[corner + 3]);  // white
  std::fill(copy.begin(), copy.end(), 0x77);
  device.ForgetReadBacks();
  ASSERT_TRUE(read_back());
  EXPECT_LT(copy[centre + 3], 0x40u);
  EXPECT_EQ(0xFFu, copy[corner + 3]);
  Release(brush);
}

// A sheet over the plane: the disc texture, turned a little, tinted blue,
// drawn over the shown painting where the plane puts it.
TEST_F(PaintDeviceLinkTest, GoldenSheetOverThePlane) {
  datamodel::PaintBrushDescriptor brush = Brush();  // makes the disc texture
  ShaderCore::Picture picture;
  Frame(&picture);
  const uint32_t plane = Pixel(picture, 100, 100);
  ASSERT_TRUE(rig_.BeginFrame(640, 480, 0x80406080u));
  manager_.RenderFrame(nullptr, nullptr);
  manager_.DrawView(0);
  PaintManager::SheetQuad sheet;
  sheet.texture = "TestBrushDisc";
  sheet.argb = 0x80202080u;  // blue, alpha 1
  const float c = std::cos(0.3f), s = std::sin(0.3f);
  const float corners[4][2] = {{-60, -45}, {-60, 45}, {60, 45}, {60, -45}};
  const float us[4] = {0, 0, 1, 1}, vs[4] = {0, 1, 1, 0};
  for (int k = 0; k < 4; ++k) {
    sheet.corners[k].x = 400 + corners[k][0] * c - corners[k][1] * s;
    sheet.corners[k].y = 225 + corners[k][0] * s + corners[k][1] * c;
    sheet.corners[k].u0 = us[k];
    sheet.corners[k].v0 = vs[k];
  }
  PaintManager::GetPaintDevice().DrawSheets(&sheet, 1);
  ASSERT_TRUE(rig_.EndFrame(&picture));
  const uint32_t centre = Pixel(picture, 320, 240);
  EXPECT_GT(centre & 0xFF, 0xC0u) << std::hex << centre;  // blue
  EXPECT_EQ(plane, Pixel(picture, 100, 100));
  std::string message;
  EXPECT_TRUE(render_testing::MatchesGolden(picture, ZANVIL_TEST_DATA_DIR, "paint_sheet.tga", &message))
      << message;
  Release(brush);
}

// A stamp and a sticky tag where a plain camera puts them: world x, y map
// to the stage at 40 units a world unit round its centre, the stamp's card
// standing on its foot, the tag centred on its place.
bool PlainCamera(const float p[3], float* x, float* y) {
  *x = 400 + p[0] * 40;
  *y = 225 - p[1] * 40;
  return true;
}

TEST_F(PaintDeviceLinkTest, GoldenStampAndTag) {
  WiskelStage wiskel;
  ASSERT_TRUE(wiskel.ok);
  datamodel::PaintBrushDescriptor brush = Brush();  // makes the disc texture
  ShaderCore::Picture picture;
  Frame(&picture);
  const uint32_t plane = Pixel(picture, 320, 60);
  // The records' texture names come from their data objects; without one
  // nothing names a texture, so the stand-in tables hold the names here.
  datamodel::SpriteBrushDescriptor daisy{};
  daisy.Width = daisy.Height = 2;
  daisy.DefaultColour = 0xFFC080DFu;
  datamodel::StickyTagDescriptor tag{};
  tag.Width = tag.Height = 3;
  tag.DefaultColour = 0xFF40C040u;
  tag.WiskelHandle = PaintManager::GetPaintResources().CreateEffectInstance("TestBrushDisc", "PROPS");
  ASSERT_NE(0u, tag.WiskelHandle);
  PaintManager::SpriteStamp stamp;
  stamp.descriptor = &daisy;
  stamp.position[0] = -2;
  stamp.position[2] = 1;
  ASSERT_EQ(1, manager_.stamps.Add(0, stamp));
  PaintManager::StickyTagTable tags;
  ASSERT_EQ(0,
            PaintManager::AddStickyTag(tags, &tag, cVector{2, 0, 0, 0}, cVector{0, 0, 1, 0}, 0, 1, 0, 0, 0));
  manager_.worldToInterface = &PlainCamera;
  ShaderCore::Picture withTexture;
  // The stamp through the sheet path with the disc texture named by the
  // test, the tag through its instance in the view.
  ASSERT_TRUE(rig_.BeginFrame(640, 480, 0x80406080u));
  RFW::View& view = PlainView();
  manager_.RenderFrame(nullptr, nullptr);
  manager_.DrawView(0);
  Capture capture;
  capture.ready = static_cast<uint16_t>(tag.WiskelHandle);
  PaintManager::SetPaintDevice(&capture);
  manager_.DrawStamps();
  PaintManager::SetPaintDevice(nullptr);
  InstallPaintDeviceLink();
  ASSERT_EQ(1u, capture.sheets.size());
  ASSERT_EQ(1u, capture.tags.size());
  EXPECT_EQ(tag.WiskelHandle, capture.tags[0].effect);
  capture.sheets[0].texture = "TestBrushDisc";
  PaintManager::GetPaintDevice().DrawSheets(capture.sheets.data(), 1);
  ASSERT_TRUE(Wiskel::IsInstanceReady(static_cast<uint16_t>(tag.WiskelHandle)));
  PaintManager::GetPaintDevice().DrawTag(capture.tags[0], &view);
  ASSERT_TRUE(rig_.EndFrame(&withTexture));
  // The stamp stands on its foot at stage (320, 225): its card reaches up.
  const uint32_t stampPixel = Pixel(withTexture, 256, 200);
  const uint32_t tagPixel = Pixel(withTexture, 384, 240);
  EXPECT_GT(stampPixel >> 16 & 0xFF, 0xC0u) << std::hex << stampPixel;
  EXPECT_GT(tagPixel >> 8 & 0xFF, 0x90u) << std::hex << tagPixel;
  EXPECT_LT(tagPixel >> 16 & 0xFF, 0x60u) << std::hex << tagPixel;
  EXPECT_EQ(plane, Pixel(withTexture, 320, 60));
  std::string message;
  EXPECT_TRUE(
      render_testing::MatchesGolden(withTexture, ZANVIL_TEST_DATA_DIR, "paint_stamp_tag.tga", &message))
      << message;
  // The tag in hand comes last, where the mode published it and in its
  // pulse colour (here the blocked red), not where its record was.
  PaintManager::StickyTag& hand = tags.records[tags.nextFree];
  hand.descriptor = &tag;
  hand.scale = 1;
  hand.position = cVector{-4, 0, 0, 0};
  hand.normal = cVector{0, 0, 1, 0};
  tags.previewPosition = cVector{0, 2, 0, 0};
  tags.previewColour = cVector{1, 0.5f, 0.5f, 0};
  tags.placementBlocked = 1;
  capture.tags.clear();
  PaintManager::SetPaintDevice(&capture);
  manager_.DrawStamps();
  InstallPaintDeviceLink();
  ASSERT_EQ(2u, capture.tags.size());
  const PaintManager::TagQuad& inHand = capture.tags[1];
  EXPECT_EQ(0x80804040u, inHand.argb);
  EXPECT_FLOAT_EQ(0.0f, inHand.world.m[3][0]);
  EXPECT_FLOAT_EQ(2.0f, inHand.world.m[3][1]);
  EXPECT_FLOAT_EQ(0.015f, inHand.corners[0].z) << "the blocked tag sits further off its surface";
  // Until the descriptor's instance has its textures, no tag is drawn.
  capture.ready = 0;
  capture.tags.clear();
  capture.sheets.clear();
  PaintManager::SetPaintDevice(&capture);
  manager_.DrawStamps();
  InstallPaintDeviceLink();
  EXPECT_EQ(1u, capture.sheets.size()) << "the stamp";
  EXPECT_TRUE(capture.tags.empty());
  PaintManager::ClearStickyTags(tags);
  PaintManager::GetPaintResources().ReleaseEffectInstance(static_cast<uint16_t>(tag.WiskelHandle));
  manager_.worldToInterface = nullptr;
  Release(brush);
}

// A tag lies along its surface: on a face turned 45 degrees about the
// vertical it shows 0.71 of its width and its whole height, on one turned
// about the horizontal its whole width and 0.71 of its height, where a card
// facing the camera would show the whole disc either way (its opaque 14 of
// 16 texels over 3 units: 86 by 114 pixels here).
TEST_F(PaintDeviceLinkTest, ATagOnASlantedSurfaceLiesAlongIt) {
  WiskelStage wiskel;
  ASSERT_TRUE(wiskel.ok);
  datamodel::PaintBrushDescriptor brush = Brush();  // makes the disc texture
  datamodel::StickyTagDescriptor tag{};
  tag.Width = tag.Height = 3;
  tag.DefaultColour = 0xFF40C040u;
  tag.WiskelHandle = PaintManager::GetPaintResources().CreateEffectInstance("TestBrushDisc", "PROPS");
  ASSERT_NE(0u, tag.WiskelHandle);
  Capture capture;
  capture.ready = static_cast<uint16_t>(tag.WiskelHandle);
  struct Case {
    const char* what;
    cVector normal;
    float rotation;
    int wide, high;  // the green disc's extent in pixels of the picture
  } cases[] = {
      {"facing the camera", {0, 0, 1, 0}, 0.0f, 86, 114},
      {"turned about the vertical", {0.70710678f, 0, 0.70710678f, 0}, 0.0f, 61, 114},
      {"turned about the horizontal", {0, 0.70710678f, 0.70710678f, 0}, 0.0f, 86, 81},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PaintManager::StickyTagTable tags;
    ASSERT_EQ(0,
              PaintManager::AddStickyTag(tags, &tag, cVector{0, 0, 0, 0}, c.normal, c.rotation, 1, 0, 0, 0));
    tags.records[0].timePlaced = -10.0f;  // long settled
    capture.tags.clear();
    PaintManager::SetPaintDevice(&capture);
    manager_.DrawStamps();
    InstallPaintDeviceLink();
    ASSERT_EQ(1u, capture.tags.size());
    ShaderCore::Picture picture;
    ASSERT_TRUE(rig_.BeginFrame(640, 480, 0));
    PaintManager::GetPaintDevice().DrawTag(capture.tags[0], &PlainView());
    ASSERT_TRUE(rig_.EndFrame(&picture));
    // The disc's green across the middle row and down the middle column.
    auto green = [&](int x, int y) {
      const uint32_t p = Pixel(picture, x, y);
      return (p >> 8 & 0xFF) > 0x40 && (p >> 16 & 0xFF) < (p >> 8 & 0xFF);
    };
    int wide = 0, high = 0;
    for (int x = 0; x < 640; ++x) wide += green(x, 240);
    for (int y = 0; y < 480; ++y) high += green(320, y);
    EXPECT_NEAR(wide, c.wide, 4);
    EXPECT_NEAR(high, c.high, 4);
    if (c.normal.x != 0.0f) {
      std::string message;
      EXPECT_TRUE(
          render_testing::MatchesGolden(picture, ZANVIL_TEST_DATA_DIR, "paint_slanted_tag.tga", &message))
          << message;
    }
    PaintManager::ClearStickyTags(tags);
  }
  PaintManager::GetPaintResources().ReleaseEffectInstance(static_cast<uint16_t>(tag.WiskelHandle));
  Release(brush);
}

// Records which object each effect draw goes to.
class EffectSink : public WiskelCommandSink {
 public:
  void Draw(ShaderCore::RenderObjectHandle handle, ShaderCore::DrawCommand* command) override {
    objects.push_back(handle);
    flags.push_back(command->flags);
  }
  std::vector<ShaderCore::RenderObjectHandle> objects;
  std::vector<uint32_t> flags;
};

// A sheet's effect instance plays the demo sheet's ripple: the link gives
// the descriptor an instance whose base lies over the back plane whatever
// the depth, and each draw goes through the frame of the moment, a new one
// every half second.
TEST_F(PaintDeviceLinkTest, SheetsOfAnEffectDrawTheFrameOfTheMoment) {
  orvi_testkit::TestPartition general("PartitionWiskelGeneral", 1u << 20);
  OrviWaveform::BuildTables();
  WiskelModule module;
  ASSERT_EQ(ModuleResult::Done, module.Init(nullptr));
  ASSERT_EQ(ModuleResult::Done, module.Start());
  EffectSink sink;
  WiskelModule::SetCommandSink(&sink);
  std::vector<uint8_t> material = wiskel_writer::WriteMaterial(wiskel_writer::SheetRipple());
  std::vector<uint8_t> group = wiskel_writer::WriteGroup(wiskel_writer::SheetGroup());
  ASSERT_TRUE(
      module.MaterialHandler().Activate(material.data(), static_cast<uint32_t>(material.size()), nullptr));
  ASSERT_TRUE(module.GroupHandler().Activate(group.data(), static_cast<uint32_t>(group.size()), nullptr));

  const uint16_t effect = PaintManager::GetPaintResources().CreateEffectInstance("paint_sheet", "BACKDROP");
  ASSERT_NE(0, effect);
  const ShaderCore::RenderObject* base = ShaderCore::GetRenderObject(Wiskel::GetRenderObject(effect));
  ASSERT_NE(nullptr, base);
  EXPECT_EQ(0u, base->depthWord & ((1u << 16) | (1u << 20)));  // no depth test, no depth writes
  EXPECT_EQ(1u << 17, base->depthWord & (7u << 17));           // always

  PaintManager::SheetQuad sheet;
  sheet.effect = effect;
  sheet.argb = 0x80606060u;
  const float corners[4][2] = {{100, 100}, {100, 200}, {200, 200}, {200, 100}};
  for (int k = 0; k < 4; ++k) {
    sheet.corners[k].x = corners[k][0];
    sheet.corners[k].y = corners[k][1];
  }
  ASSERT_TRUE(rig_.BeginFrame(640, 480, 0));
  for (int32_t tick : {3000, 3600, 4500, 6000, 7500}) {
    module.RenderFrame(nullptr, &tick);
    PaintManager::GetPaintDevice().DrawSheets(&sheet, 1);
  }
  ASSERT_TRUE(rig_.EndFrame(nullptr));
  // One draw each, in screen space: frame 0 twice (its first half second),
  // then frames 1, 2 and 3.
  ASSERT_EQ(5u, sink.objects.size());
  for (uint32_t f : sink.flags) EXPECT_NE(0u, f & ShaderCore::kCommandScreenSpace);
  EXPECT_EQ(sink.objects[0], sink.objects[1]);
  for (size_t i = 2; i < 5; ++i) {
    for (size_t j = 0; j < i; ++j) EXPECT_NE(sink.objects[i], sink.objects[j]) << i << " " << j;
  }
  PaintManager::GetPaintResources().ReleaseEffectInstance(effect);
  module.GroupHandler().Deactivate(group.data(), static_cast<uint32_t>(group.size()), nullptr);
  module.MaterialHandler().Deactivate(material.data(), static_cast<uint32_t>(material.size()), nullptr);
  WiskelModule::SetCommandSink(nullptr);
  module.Shutdown();
  Wiskel::Init(nullptr);
}

}  // namespace
