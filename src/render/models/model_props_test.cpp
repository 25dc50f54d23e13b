/*
 * Drives props the way the game does, through Murlo variables under one node, and checks both the
 * instance state and the rendered pictures. Each test makes its prop from a delivered model,
 * attaches writers and readers at the same stamp, then either calls UpdateProps itself or renders
 * a whole frame. The fixture owns the world and collects the writers, which TearDown detaches
 * while the world still exists. Tests destroy their own props.
 */
#include "render/models/model_props.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "render/lights/lights.h"
#include "render/models/model_testutil.h"
#include "render/murlo/murlo.h"
#include "render/testing/render_rig.h"
#include "shadercore/frame/back_buffer_picture.h"
#include "tools/fpm8_writer/fpm8_writer.h"

using RFW::ModelProp;

namespace {

// With stamps of 1/3000 s this is one second. Writers, readers and the direct UpdateProps calls
// share it, so a read is made at the very time of the write before it.
constexpr std::int32_t kStamp = 3000;

class ModelPropsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(world_.Start());
    world_.MakeTexture("cube_diffuse");
    world_.MakeTexture("cube_normal");
    fpm8::ModelSpec spec = fpm8::Cube();
    spec.materialWord = 0;
    world_.Deliver("crate", fpm8::Write(spec).bytes);
  }
  ModelPropManager* Manager() { return &*world_.props; }
  // Being drawn means being on the instance manager's main list, found by address; no pixels are
  // looked at.
  bool Drawn(const ModelProp* p) {
    for (RFW::ModelInstance* i = world_.instances->MainHead(); i != nullptr; i = i->next) {
      if (i == p->instance) return true;
    }
    return false;
  }
  // A writer of a variable under the prop's node.
  Murlo::Writer* Writer(const char* name, const char* type, std::uint32_t size) {
    Murlo::Writer* w = Murlo::AttachWriter("props/crate1", name, type, size, false, false, kStamp);
    // Remembered for TearDown, so a test may drop the pointer or stop at a failed ASSERT without
    // leaving the writer attached.
    writers_.push_back(w);
    return w;
  }
  void TearDown() override {
    for (Murlo::Writer* w : writers_) Murlo::DetachWriter(w, kStamp);
  }

  // The 3 matches AFullPartitionGivesNoProp, which makes three props and expects the fourth to
  // fail.
  model_testkit::ModelWorld world_{3};
  std::uint32_t crate_ = model_testkit::Reference("crate");
  std::vector<Murlo::Writer*> writers_;
};

TEST_F(ModelPropsTest, PropsFollowTheirPositionAndHide) {
  ModelProp* p = ModelPropManager::CreateProp(Manager(), &crate_);
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->layerName, "PROPS");
  ASSERT_NE(p->instance, nullptr);
  EXPECT_EQ(p->instance->lightGroups, 9u);
  EXPECT_EQ(Manager()->Head(), p);

  Murlo::Writer* position = Writer("position", "cMatrix", sizeof(cMatrix));
  cMatrix at = cMatrix::kIdentity;
  // Row 3 is the translation, so this places the prop at x = 4, the value looked for in
  // worldMatrix after the update.
  at.m[3][0] = 4.0f;
  Murlo::Write(position->var, &at, kStamp);
  ModelPropManager::BindPosition(kStamp, p, "props/crate1");
  ASSERT_NE(p->positionReader, nullptr);
  // BindPosition registers the reader as an animator source as well, and 0 would mean that the
  // instance was given none.
  EXPECT_NE(p->instance->animatorSource, 0u);

  // Without a hidden reader the prop stays drawn.
  Manager()->UpdateProps(kStamp);
  EXPECT_FLOAT_EQ(p->instance->worldMatrix.m[3][0], 4.0f);
  EXPECT_TRUE(Drawn(p));

  Murlo::Writer* hidden = Writer("hidden", "U32", 4);
  p->hiddenReader = Murlo::AttachReader("props/crate1", nullptr, "hidden", "U32", kStamp);
  ASSERT_NE(p->hiddenReader, nullptr);
  // The 7 shows that each non-zero value hides, not just 1, and the zeros in between show that the
  // prop comes back.
  for (std::uint32_t value : {1u, 0u, 7u, 0u}) {
    Murlo::Write(hidden->var, &value, kStamp);
    Manager()->UpdateProps(kStamp);
    EXPECT_EQ(Drawn(p), value == 0) << value;
  }
  // Readers partly null: only the attached ones are detached.
  EXPECT_EQ(ModelPropManager::DestroyProp(p, Manager()), 0);
  EXPECT_EQ(Manager()->Head(), nullptr);
  // The instance has to leave the drawn list with its prop; a stale entry would outlive the
  // record.
  EXPECT_EQ(world_.instances->MainHead(), nullptr);
}

TEST_F(ModelPropsTest, AFullPartitionGivesNoProp) {
  std::vector<ModelProp*> props;
  for (int n = 0; n < 3; ++n) props.push_back(ModelPropManager::CreateProp(Manager(), &crate_));
  for (ModelProp* p : props) ASSERT_NE(p, nullptr);
  EXPECT_EQ(ModelPropManager::CreateProp(Manager(), &crate_), nullptr);
  // A null prop is answered with 0 and leaves the list alone, so the three live props can still be
  // destroyed below.
  EXPECT_EQ(ModelPropManager::DestroyProp(nullptr, Manager()), 0);
  for (ModelProp* p : props) ModelPropManager::DestroyProp(p, Manager());
  // Freed records go back to the partition, so there is room again after the full state.
  EXPECT_NE(ModelPropManager::CreateProp(Manager(), &crate_), nullptr);
  ModelPropManager::DestroyProp(Manager()->Head(), Manager());
}

// A lit box placed through its prop's "position" variable and lit by a game
// light of the props' group, drawn by the model modules on the rasterising
// device: turned, and moved up and to one side, so a matrix that went astray
// would show. Hidden through its "hidden" variable, the same prop draws
// nothing.
TEST_F(ModelPropsTest, GoldenPlacedPropAndHiddenProp) {
  RFW::LightPool& pool = world_.lights->GamePool();
  auto addLight = [&](bool ambient, const cVector& colour) {
    const std::int32_t n = RFW::Lights::CreateLight(pool);
    if (ambient) {
      RFW::Lights::SetAmbientLight(n, colour, pool);
    } else {
      RFW::Lights::SetDirectionalLight(n, colour, pool, cVector{-0.6f, 0.6f, -0.5f, 0.0f}, 0);
    }
    RFW::Light* light = RFW::Lights::GetLight(pool, n);
    ASSERT_NE(light, nullptr);
    // 8 is the bit this mask shares with the 9 (8 + 1) that CreateProp puts into lightGroups.
    light->groupMask = 8;  // the props' group
    light->zoneMode = 0;
  };
  addLight(false, cVector{0.5f, 0.48f, 0.42f, 0.0f});
  addLight(true, cVector{0.12f, 0.12f, 0.15f, 0.0f});

  world_.MakeTexture("ModelWhite", 0xFFFFFFFFu);
  world_.Deliver("litbox", fpm8::WriteLit(fpm8::LitBox()).bytes);
  const std::uint32_t litbox = model_testkit::Reference("litbox");
  ModelProp* p = ModelPropManager::CreateProp(Manager(), &litbox);
  ASSERT_NE(p, nullptr);
  ASSERT_NE(p->instance, nullptr);
  ASSERT_TRUE(p->instance->IsLoaded());

  cMatrix at;
  cMatrix::SetRotationFromAngles(at, cVector{0.5f, 0.7f, 0.0f, 0.0f});
  // The sideways and upward shift takes the box off the picture's centre, which the check of pixel
  // (320, 240) relies on.
  at.m[3][0] = 1.6f;
  at.m[3][1] = 0.9f;
  Murlo::Write(Writer("position", "cMatrix", sizeof(cMatrix))->var, &at, kStamp);
  ModelPropManager::BindPosition(kStamp, p, "props/crate1");
  Murlo::Writer* hidden = Writer("hidden", "U32", 4);
  p->hiddenReader = Murlo::AttachReader("props/crate1", nullptr, "hidden", "U32", kStamp);
  ASSERT_NE(p->hiddenReader, nullptr);

  // Packs the three colour bytes of a pixel and leaves out the fourth. Pixel (2, 2) of a 640 wide
  // picture starts at byte (2 * 640 + 2) * 4 = 5128.
  auto pixel = [](const ShaderCore::Picture& picture, std::uint32_t x, std::uint32_t y) {
    const std::size_t at = (static_cast<std::size_t>(y) * picture.width + x) * 4;
    return std::uint32_t{picture.bgra[at]} | std::uint32_t{picture.bgra[at + 1]} << 8 |
           std::uint32_t{picture.bgra[at + 2]} << 16;
  };
  std::uint32_t hiddenValue = 0;
  Murlo::Write(hidden->var, &hiddenValue, kStamp);
  ShaderCore::Picture shown;
  world_.RenderView(world_.BeginFrame(cVector{0, 0, -6, 1}, 0x80402010u));
  ASSERT_TRUE(world_.EndFrame(&shown));
  ASSERT_EQ(shown.width, 640u);
  ASSERT_EQ(shown.height, 480u);
  // The prop stays clear of this corner, so the pixel gives the background colour to compare with,
  // whatever the device made of the clear value.
  const std::uint32_t clear = pixel(shown, 2, 2);
  EXPECT_EQ(pixel(shown, 320, 240), clear);  // not at the origin
  std::string message;
  EXPECT_TRUE(render_testing::MatchesGolden(shown, ZANVIL_TEST_DATA_DIR, "placed_prop.tga", &message))
      << message;

  // The back buffer is cleared only by a frame that draws into it: a small
  // quad in a corner makes the hidden frame one.
  hiddenValue = 1;
  Murlo::Write(hidden->var, &hiddenValue, kStamp);
  ShaderCore::Picture gone;
  RFW::View& view = world_.BeginFrame(cVector{0, 0, -6, 1}, 0x80402010u);
  world_.rig.DrawSceneQuad(world_.rig.MakeTexture("marker", 0xFFFFFFFFu, 0xFFFFFFFFu), 0, 0, 16, 16);
  world_.RenderView(view);
  ASSERT_TRUE(world_.EndFrame(&gone));
  ASSERT_EQ(gone.bgra.size(), shown.bgra.size());
  // Lies inside the 16 by 16 quad, which proves that this frame was really drawn and is not merely
  // empty.
  EXPECT_NE(pixel(gone, 8, 8), clear);
  std::size_t drawn = 0;
  for (std::uint32_t y = 0; y < gone.height; ++y) {
    // Rows 0 to 15 start at x = 16 to step over the quad; the rows below are counted from 0.
    for (std::uint32_t x = y < 16 ? 16 : 0; x < gone.width; ++x) drawn += pixel(gone, x, y) != clear;
  }
  EXPECT_EQ(drawn, 0u);

  ModelPropManager::DestroyProp(p, Manager());
}

// The player's selection of a prop's object tints it where it is drawn:
// green where it can be placed, red where it cannot, a pale blue lift under
// the pointer; the same pixels are drawn in each state.
TEST_F(ModelPropsTest, SelectedPropsAreTintedInThePicture) {
  RFW::LightPool& pool = world_.lights->GamePool();
  for (bool ambient : {false, true}) {
    const std::int32_t n = RFW::Lights::CreateLight(pool);
    if (ambient) {
      RFW::Lights::SetAmbientLight(n, cVector{0.12f, 0.12f, 0.15f, 0.0f}, pool);
    } else {
      RFW::Lights::SetDirectionalLight(n, cVector{0.5f, 0.48f, 0.42f, 0.0f}, pool, cVector{-0.6f, 0.6f, -0.5f, 0.0f},
                                       0);
    }
    RFW::Light* light = RFW::Lights::GetLight(pool, n);
    ASSERT_NE(light, nullptr);
    light->groupMask = 8;
    light->zoneMode = 0;
  }
  world_.MakeTexture("ModelWhite", 0xFFFFFFFFu);
  world_.Deliver("litbox", fpm8::WriteLit(fpm8::LitBox()).bytes);
  const std::uint32_t litbox = model_testkit::Reference("litbox");
  ModelProp* p = ModelPropManager::CreateProp(Manager(), &litbox);
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(p->instance != nullptr && p->instance->IsLoaded());
  cMatrix at;
  cMatrix::SetRotationFromAngles(at, cVector{0.5f, 0.7f, 0.0f, 0.0f});
  Murlo::Write(Writer("position", "cMatrix", sizeof(cMatrix))->var, &at, kStamp);
  ModelPropManager::BindPosition(kStamp, p, "props/crate1");
  Murlo::Writer* selection = Writer("SELECTIONEFFECT", "U32", 4);
  p->selectionReader = Murlo::AttachReader("props/crate1", nullptr, "SELECTIONEFFECT", "U32", kStamp);
  ASSERT_NE(p->selectionReader, nullptr);

  // Channel totals over the prop's pixels. They can be compared between states without dividing,
  // because the pixel counts are required to be equal.
  struct Sum {
    std::size_t pixels = 0;
    double r = 0, g = 0, b = 0;
  };
  // Writes the state, renders one frame and adds up each pixel that differs from the background.
  // The selection reaches the picture through the prop's reader, not by setting the instance
  // directly.
  auto draw = [&](std::uint32_t state) {
    Murlo::Write(selection->var, &state, kStamp);
    ShaderCore::Picture picture;
    world_.RenderView(world_.BeginFrame(cVector{0, 0, -6, 1}, 0x80402010u));
    EXPECT_TRUE(world_.EndFrame(&picture));
    Sum sum;
    // The top left pixel stands for the background, so the box must not reach that corner.
    const std::uint8_t* clear = &picture.bgra[0];
    for (std::size_t at = 0; at + 3 < picture.bgra.size(); at += 4) {
      const std::uint8_t* c = &picture.bgra[at];
      if (c[0] == clear[0] && c[1] == clear[1] && c[2] == clear[2]) continue;
      ++sum.pixels;
      sum.b += c[0], sum.g += c[1], sum.r += c[2];
    }
    return sum;
  };
  const Sum plain = draw(0), green = draw(1), red = draw(2), hover = draw(3), off = draw(0);
  // Guards the comparisons below: with nothing drawn, the equal counts would hold for empty
  // pictures too.
  ASSERT_GT(plain.pixels, 5000u);
  for (const Sum* s : {&green, &red, &hover, &off}) EXPECT_EQ(s->pixels, plain.pixels);
  // The factors leave room for rounding and shading; what is tested is which channels rise and
  // fall, not exact colours.
  EXPECT_GT(green.g, plain.g * 1.2);
  EXPECT_LT(green.r, plain.r * 0.8);
  EXPECT_GT(red.r, plain.r * 1.2);
  EXPECT_LT(red.g, plain.g * 0.6);
  EXPECT_GT(hover.b, plain.b * 1.3);
  EXPECT_GE(hover.r, plain.r);
  // Letting go of the object takes the tint away.
  EXPECT_DOUBLE_EQ(off.r, plain.r);
  EXPECT_DOUBLE_EQ(off.b, plain.b);
  ModelPropManager::DestroyProp(p, Manager());
}

}  // namespace
