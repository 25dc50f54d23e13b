/*
 * Runs the model instance manager against a small test world: models are built in memory,
 * delivered or removed as resources, and drawn for one view at a time. Most checks read the
 * commands the materials queue, so they need no picture; the golden tests rasterise a frame and
 * compare its pixels with stored images. The fixture gives every test a freshly started world, and
 * each test makes its own instances and puts its own files into it. Fade, movement and lighting
 * are driven by setting instance fields or calling the manager's static functions directly, then
 * drawing or gathering once more.
 */
#include "render/models/model_instances.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/d3d9/shader_programs.h"
#include "render/framework/shadow_render.h"
#include "render/models/fpm_loader.h"
#include "render/models/model_testutil.h"
#include "shadercore/frame/back_buffer_picture.h"
#include "shadercore/objects/render_objects.h"
#include "shadercore/shaders/shader_table.h"
#include "tools/fpm8_writer/fpm8_writer.h"

using RFW::ModelInstance;
using RFW::ModelRender;

namespace {

fpm8::ModelSpec DrawnCube() {
  fpm8::ModelSpec spec = fpm8::Cube();
  spec.materialWord = 0;
  return spec;
}

// Matrices multiply row vectors, so the offset goes in the fourth row, not the fourth column.
cMatrix Translation(float x, float y, float z) {
  cMatrix m = cMatrix::kIdentity;
  m.m[3][0] = x;
  m.m[3][1] = y;
  m.m[3][2] = z;
  return m;
}

class ModelInstancesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(world_.Start());
    world_.MakeTexture("cube_diffuse");
    world_.MakeTexture("cube_normal");
  }
  ModelInstanceManager* Manager() { return &*world_.instances; }

  // Runs one view from `eye` and answers the commands the materials queued.
  std::vector<model_testkit::Recorded> DrawFrame(const cVector& eye = cVector{0, 0, -6, 1}) {
    world_.Record(true);
    world_.recorder.commands.clear();
    RFW::View& view = world_.BeginFrame(eye);
    world_.RenderView(view);
    world_.EndFrame(nullptr);
    world_.Record(false);
    return world_.recorder.commands;
  }

  model_testkit::ModelWorld world_;
  // `CreateInstance` takes the address of the reference word, so the hash is kept in a field that
  // lives as long as the test.
  std::uint32_t cube_ = model_testkit::Reference("cube");
};

TEST_F(ModelInstancesTest, AnInstanceDrawsOnlyWhileItsFileIsThere) {
  ModelInstance* i = ModelInstanceManager::CreateInstance(&cube_, Manager());
  ASSERT_NE(i, nullptr);
  EXPECT_FALSE(i->IsLoaded());
  EXPECT_TRUE(DrawFrame().empty());

  // A file the loader refuses never binds.
  fpm8::File broken = fpm8::Write(DrawnCube());
  // The word at offset 4 is set to one less than the file's true length, which is enough for the
  // loader to turn the file down.
  broken.Put32(4, static_cast<std::uint32_t>(broken.bytes.size() - 1));
  world_.Deliver("cube", broken.bytes);
  EXPECT_FALSE(i->IsLoaded());
  EXPECT_TRUE(DrawFrame().empty());
  // The refused file still occupies the name, so it is taken away before the good one is delivered
  // under it.
  world_.Remove("cube");

  world_.Deliver("cube", fpm8::Write(DrawnCube()).bytes);
  ASSERT_TRUE(i->IsLoaded());
  // The three low flag bits are all expected to be set once the render record is bound to its
  // file.
  EXPECT_EQ(i->render.flags & 7u, 7u);
  const auto commands = DrawFrame();
  ASSERT_EQ(commands.size(), 1u);
  // The handle shows which render record was drawn: here the material of the instance's own
  // record, in the fade test possibly that of the fade copy.
  EXPECT_EQ(commands[0].handle, Wiskel::GetRenderObject(i->render.materialHandles[0]));
  EXPECT_NE(commands[0].command.lightSet, nullptr);

  // Off the drawn list while subordinate.
  ModelInstanceManager::SetSubordinate(i, Manager(), true);
  // This is the only instance, so moving it to the subordinate list leaves the main list empty.
  EXPECT_EQ(Manager()->MainHead(), nullptr);
  EXPECT_TRUE(DrawFrame().empty());
  ModelInstanceManager::SetSubordinate(i, Manager(), false);
  EXPECT_EQ(DrawFrame().size(), 1u);

  world_.Remove("cube");
  EXPECT_FALSE(i->IsLoaded());
  // The instance outlives its file: removal clears the model pointer, and the instance must still
  // pass through a frame and be destroyed without it.
  EXPECT_EQ(i->render.model, nullptr);
  EXPECT_TRUE(DrawFrame().empty());
  ModelInstanceManager::DestroyInstance(Manager(), i);
  EXPECT_EQ(Manager()->MainHead(), nullptr);
}

TEST_F(ModelInstancesTest, FadeDrawsTheFadeCopyWithItsAlpha) {
  world_.Deliver("cube", fpm8::Write(DrawnCube()).bytes);
  ModelInstance* i = ModelInstanceManager::CreateInstance(&cube_, Manager());
  ASSERT_NE(i, nullptr);
  // The model is already loaded when fading is switched on, so the fade record must come back
  // bound, with the same three flag bits as the main one, without another delivery.
  ModelInstanceManager::SetFade(Manager(), i, true);
  ASSERT_NE(i->fadeRecord, nullptr);
  EXPECT_STREQ(i->fadeRecord->layerName, "FADE");
  EXPECT_EQ(i->fadeRecord->flags & 7u, 7u);
  struct Case {
    float fade;
    bool drawn, fadeCopy;
    std::uint32_t alpha;
  };
  // Fade 0 draws the ordinary record, a value in between draws the fade copy, and 1 draws nothing.
  // Full alpha is 0x80 rather than 0xFF, so a fade of 0.5 gives 0x80 / 2 = 0x40.
  const Case cases[] = {{0.0f, true, false, 0}, {0.5f, true, true, 0x40}, {1.0f, false, false, 0}};
  for (const Case& c : cases) {
    i->fade = c.fade;
    const auto commands = DrawFrame();
    ASSERT_EQ(commands.size(), c.drawn ? 1u : 0u) << c.fade;
    if (!c.drawn) continue;
    const ModelRender& drawn = c.fadeCopy ? *i->fadeRecord : i->render;
    EXPECT_EQ(commands[0].handle, Wiskel::GetRenderObject(drawn.materialHandles[0])) << c.fade;
    if (c.fadeCopy) {
      // Alpha is the top byte of the command's colour: 0x40 in bits 24 to 31 reads as 0x40 after
      // the shift.
      EXPECT_EQ(commands[0].command.colour >> 24, c.alpha);
    }
  }
  ModelInstanceManager::SetFade(Manager(), i, false);
  EXPECT_EQ(i->fadeRecord, nullptr);
  ModelInstanceManager::DestroyInstance(Manager(), i);
}

TEST_F(ModelInstancesTest, CharactersWithASkeletonAreLeftToTheSkins) {
  fpm8::ModelSpec spec = fpm8::Skinned();
  spec.materialWord = 0;
  for (const std::string& t : spec.textures) world_.MakeTexture(t);
  const std::uint32_t reference = model_testkit::Reference("hero");
  world_.Deliver("hero", fpm8::Write(spec).bytes);
  // The file arrived before the instance was made, the reverse of the first test, so binding must
  // be finished by the time creation returns.
  ModelInstance* i = ModelInstanceManager::CreateInstance(&reference, Manager());
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(i->render.flags & 7u, 7u);
  EXPECT_EQ(i->renderType, RFW::kRenderOwnLights);  // the model asks for its own lights
  EXPECT_EQ(i->lightGroups, 6u);
  // The model is fully bound, yet the manager queues nothing for it; an empty frame here does not
  // mean a failed load.
  EXPECT_TRUE(DrawFrame().empty());
  ModelInstanceManager::DestroyInstance(Manager(), i);
}

// Light sets are gathered again only for a real move, and instances made
// together wait different numbers of frames for their next gather.
TEST_F(ModelInstancesTest, SmallMovesKeepZoneMaskAndCachedLights) {
  fpm8::ModelSpec spec = DrawnCube();
  // With this model flag set the instance takes its own light set, checked below through
  // `renderType`, instead of the view's default one.
  spec.flags = 1;
  world_.Deliver("cube", fpm8::Write(spec).bytes);
  ModelInstance* a = ModelInstanceManager::CreateInstance(&cube_, Manager());
  ModelInstance* b = ModelInstanceManager::CreateInstance(&cube_, Manager());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Each new instance starts one frame nearer to its next gather than the one before, which
  // spreads the work of still instances over different frames.
  EXPECT_EQ(b->regatherCountdown, a->regatherCountdown - 1);
  EXPECT_EQ(a->renderType, RFW::kRenderOwnLights);

  RFW::View view;
  const cVector box[2] = {a->render.boundsMin, a->render.boundsMax};
  ModelInstanceManager::SetMatrix(a, Translation(1, 0, 0));
  // Cleared by hand so that the checks below can tell whether a later `SetMatrix` marked the mask
  // stale again.
  a->zoneMaskStale = 0;
  ASSERT_NE(ModelInstanceManager::ComputeLighting(a, view, a->worldMatrix, box, nullptr, nullptr, false, 0),
            nullptr);
  // A countdown above 1 makes sure that the next call cannot gather merely because the wait ran
  // out.
  EXPECT_GT(a->regatherCountdown, 1);
  EXPECT_FLOAT_EQ(a->lightCentre.x, 1.0f);
  const std::int32_t countdown = a->regatherCountdown;

  // A move of 0.001 is below the threshold: the countdown drops by one and the light centre stays
  // at 1.0, not 1.001, which shows that the cached set was used.
  ModelInstanceManager::SetMatrix(a, Translation(1.001f, 0, 0));
  EXPECT_EQ(a->zoneMaskStale, 0);
  ModelInstanceManager::ComputeLighting(a, view, a->worldMatrix, box, nullptr, nullptr, false, 0);
  EXPECT_EQ(a->regatherCountdown, countdown - 1);
  EXPECT_FLOAT_EQ(a->lightCentre.x, 1.0f);

  // Going from 1.001 to 2 counts as a real move, so the mask turns stale and the centre follows at
  // once, although the countdown has not run out.
  ModelInstanceManager::SetMatrix(a, Translation(2, 0, 0));
  EXPECT_EQ(a->zoneMaskStale, 1);
  ModelInstanceManager::ComputeLighting(a, view, a->worldMatrix, box, nullptr, nullptr, false, 0);
  EXPECT_FLOAT_EQ(a->lightCentre.x, 2.0f);
  ModelInstanceManager::DestroyInstance(Manager(), a);
  ModelInstanceManager::DestroyInstance(Manager(), b);
}

TEST_F(ModelInstancesTest, DefaultLightsFollowTheCamera) {
  struct Case {
    cVector direction;
    float backStrength;
  };
  // Twice the square of this value is 1, so the diagonal direction has unit length like the axis
  // ones.
  const float d = std::sqrt(0.5f);
  // Looking along an axis the back light is full; along a diagonal it is off.
  const Case cases[] = {{{0, 0, 1, 0}, 1.0f}, {{d, 0, d, 0}, 0.0f}, {{-1, 0, 0, 0}, 1.0f}};
  for (const Case& c : cases) {
    RFW::View view;
    view.camera.direction = c.direction;
    ModelInstanceManager::BuildDefaultLightSet(view);
    // This refers to the manager's shared set, which the next build overwrites, so it is read
    // within the same round.
    const RFW::LightList& set = ModelInstanceManager::DefaultLightSet();
    EXPECT_EQ(set.count, 4u);
    EXPECT_FLOAT_EQ(set.ambient.w, 1.0f);
    EXPECT_NEAR(set.lights[0].colour.x, c.backStrength, 1e-5f) << c.direction.x;
    for (int l = 1; l < 4; ++l) {
      EXPECT_FLOAT_EQ(set.lights[l].colour.y, 2.0f);
      EXPECT_GT(set.lights[l].direction.y, 0.7f);  // lit from above
    }
    EXPECT_FLOAT_EQ(ModelInstanceManager::CurrentAmbient().x, 0.4f);
  }
}

// A lit cube through the instance manager on the rasterising device: its
// pixels fill its outline in the middle of the picture.
TEST_F(ModelInstancesTest, GoldenLitCube) {
  fpm8::ModelSpec spec = DrawnCube();
  fpm8::File f = fpm8::Write(spec);
  // The material bytes are patched in the written file, so the patched `f.bytes` must be
  // delivered, not a new write of the spec.
  f.bytes[f.at["material0"] + 6] = 1;  // opaque
  f.bytes[f.at["material0"] + 7] = 1;  // "VLIT"
  world_.Deliver("cube", f.bytes);
  ModelInstance* i = ModelInstanceManager::CreateInstance(&cube_, Manager());
  ASSERT_NE(i, nullptr);
  cMatrix turn;
  // Seen head-on, a cube shows one face; turning it about two axes brings more faces into the
  // outline checked below.
  cMatrix::SetRotationFromAngles(turn, cVector{0.4f, 0.6f, 0.0f, 0.0f});
  ModelInstanceManager::SetMatrix(i, turn);

  RFW::View& view = world_.BeginFrame(cVector{0, 0, -6, 1}, 0x80402010u);
  world_.RenderView(view);
  ShaderCore::Picture picture;
  ASSERT_TRUE(world_.EndFrame(&picture));
  ASSERT_EQ(picture.width, 640u);
  // Packs a pixel as blue in the low byte, then green, then red, leaving alpha out. At 640 pixels
  // a row, (2, 2) starts at byte (2 * 640 + 2) * 4 = 5128.
  auto pixel = [&](int x, int y) {
    const std::size_t at = (static_cast<std::size_t>(y) * picture.width + x) * 4;
    return std::uint32_t{picture.bgra[at]} | std::uint32_t{picture.bgra[at + 1]} << 8 |
           std::uint32_t{picture.bgra[at + 2]} << 16;
  };
  // The corner lies outside the cube and stands for the background, so no colour value is written
  // into the test.
  const std::uint32_t clear = pixel(2, 2);
  EXPECT_NE(pixel(320, 240), clear);
  EXPECT_EQ(pixel(60, 240), clear);
  EXPECT_EQ(pixel(320, 30), clear);
  // A whole cube's outline is convex: on every row its pixels make one run,
  // with no background showing through a missing face.
  int rows = 0;
  for (int y = 0; y < static_cast<int>(picture.height); ++y) {
    int first = -1, last = -1, covered = 0;
    for (int x = 0; x < static_cast<int>(picture.width); ++x) {
      if (pixel(x, y) == clear) continue;
      if (first < 0) first = x;
      last = x;
      ++covered;
    }
    if (first < 0) continue;
    ++rows;
    // A row covered from x = 200 to 439 must count 439 - 200 + 1 = 240 pixels; one background
    // pixel inside would make it 239.
    EXPECT_EQ(covered, last - first + 1) << "row " << y << " has a gap";
  }
  // Rows without the cube are skipped above, so this keeps the gap check from passing on an almost
  // empty picture.
  EXPECT_GT(rows, 100);
  std::string message;
  EXPECT_TRUE(render_testing::MatchesGolden(picture, ZANVIL_TEST_DATA_DIR, "lit_cube.tga", &message))
      << message;
  ModelInstanceManager::DestroyInstance(Manager(), i);
}

// A cube hanging over a plane, both shadow type 9 receivers, drawn through
// the shadow render and the instance manager on the rasterising device: the
// light looks straight down, so the plane is darker in the cube's footprint.
TEST_F(ModelInstancesTest, GoldenShadowOfACubeOnAPlane) {
  // A white texture leaves the boxes' own colours to decide what is seen.
  world_.MakeTexture("ModelWhite", 0xFFFFFFFFu);
  ShadowRender::Get().Init(nullptr);
  ShadowRender::Get().Start();
  // The casters' program in place of the shader the game streams in.
  static const auto kShadowId = platform::d3d9::MakeProgramCode(true, platform::d3d9::kProgramShadowId, 0);
  const ShaderCore::Shader* casterShader = ShaderCore::GetShaderEntry(
      ShaderCore::CreateShaderFromCode(kShadowId.data(), kShadowId.size(), true, 0));
  ASSERT_NE(casterShader, nullptr);
  ShaderCore::SetRenderObjectShader(ShadowRender::CasterObject(), 0, casterShader->name, 0);

  auto receiver = [&](const char* name, const std::array<float, 3>& min, const std::array<float, 3>& max,
                      std::uint32_t colour) {
    fpm8::LitModel m;
    m.texture = "ModelWhite";
    m.flags = 0;       // the view's default lights
    m.shaderType = 7;  // "BASE": a type with option letters has the receiving variant
    m.shapes.Box(min, max, colour);
    std::uint32_t reference = model_testkit::Reference(name);
    ModelInstance* i = ModelInstanceManager::CreateInstance(&reference, Manager());
    // `ASSERT_NE` can only be used in functions returning void, so the lambda expects, returns
    // null itself, and the test asserts on the results.
    EXPECT_NE(i, nullptr);
    if (i == nullptr) return i;
    i->shadowType = 9;
    // The shadow type and the receiver flag are set before delivery, so they are already in place
    // when the file binds.
    i->render.flags |= RFW::kModelShadowReceiver;
    world_.Deliver(name, fpm8::WriteLit(m).bytes);
    EXPECT_TRUE(i->IsLoaded()) << name;
    return i;
  };
  ModelInstance* plane = receiver("plane", {-4.0f, -1.2f, -4.0f}, {4.0f, -1.0f, 4.0f}, 0xFFA0A0A0u);
  // The cube's underside is at 0.5 and the plane's top at -1.0, so they are 1.5 apart and the
  // shadow falls on the plane without the two touching.
  ModelInstance* cube = receiver("hanging", {-0.8f, 0.5f, -0.8f}, {0.8f, 2.1f, 0.8f}, 0xFFE08020u);
  ASSERT_NE(plane, nullptr);
  ASSERT_NE(cube, nullptr);

  ShadowParameterBlock block{};
  block.extents[0] = 12.0f;
  block.extents[1] = 1.0f;
  block.extents[2] = 12.0f;
  block.lightHeight = 20.0f;
  block.lightNear = 1.0f;
  block.lightFar = 40.0f;
  ShadowRender::SetParameterBlock(block);
  ShaderCore::Picture picture;
  // Each round overwrites `picture`, so the checks below look at the second frame.
  for (int frame = 0; frame < 2; ++frame) {
    RFW::View& view = world_.BeginFrame(cVector{3.0f, 6.0f, -8.0f, 1.0f}, 0x80402010u);
    ShadowRender::BeginFrame();
    RFW::FrameData frameData;
    frameData.viewCount = 1;
    RFW::View::Assign(frameData.views[0], view);
    frameData.views[0].viewFlags = 1;
    // The shadow render runs before `RenderView`, because the receivers drawn there use what it
    // produces. It takes a whole frame's data, so one is put together by hand with a single view.
    ShadowRender::Get().RenderFrame(&frameData, nullptr);
    ASSERT_TRUE(ShadowRender::IsActive());
    world_.RenderView(view);
    ASSERT_TRUE(world_.EndFrame(&picture));
  }
  using render_testing::CountNear;
  using render_testing::PixelAt;
  // The plane's grey doubles to white; in the footprint it is darkened to
  // half, below the cube on the screen and nowhere else.
  EXPECT_EQ(PixelAt(picture, 250, 280), 0xffffffu);
  // Grey 0xA0 doubled is 0x140, which clips to 0xFF; half of 255 is 127 when cut to a whole
  // number, or 0x7f.
  EXPECT_EQ(PixelAt(picture, 315, 280), 0x7f7f7fu);
  const int shadowed = CountNear(picture, 0x7f7f7f, 8);
  EXPECT_GT(shadowed, 3000);
  // The count inside the rectangle equals the count over the whole picture, so no shadowed pixel
  // lies outside it.
  EXPECT_EQ(CountNear(picture, 0x7f7f7f, 8, 250, 240, 390, 330), shadowed);
  // The cube's sunlit top is white, its side toward the light orange.
  EXPECT_EQ(PixelAt(picture, 310, 140), 0xffffffu);
  // The expected colour is within two steps per channel of the box's 0xE08020, so the side shows
  // nearly its plain colour; the count allows for small differences.
  EXPECT_GT(CountNear(picture, 0xde7f1f, 8), 1500);
  // The background: the clear colour 0x80402010 keeps red in its low byte, so red 0x10, green 0x20
  // and blue 0x40 read back as 0x102040.
  EXPECT_EQ(PixelAt(picture, 100, 100), 0x102040u);
  std::string message;
  EXPECT_TRUE(render_testing::MatchesGolden(picture, ZANVIL_TEST_DATA_DIR, "cube_shadow.tga", &message))
      << message;

  ModelInstanceManager::DestroyInstance(Manager(), cube);
  ModelInstanceManager::DestroyInstance(Manager(), plane);
  // The next test starts without a region.
  ShadowRender::SetParameterBlock(ShadowParameterBlock{});
  ShadowRender::Get().Init(nullptr);
}

}  // namespace
