/*
 * Exercises ModelRender records end to end: model files are built in memory, delivered to a test
 * world and bound to a record, and the resulting handles, instances, render objects and recorded
 * draw commands are compared with tables of expected values. The fixture owns the world, the
 * records and a pointer to the block delivered last; its Bind helper runs delivery, Init and
 * BindTextures in that order, and teardown releases the records. Where a test depends on textures,
 * it creates them before it binds. Drawing happens between the world's BeginFrame and EndFrame,
 * and the recorder must be on for commands to be counted.
 */
#include "render/models/model_render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "framework/time/time_manager.h"
#include "render/framework/render_framework.h"
#include "render/framework/render_layers.h"
#include "render/models/model_testutil.h"
#include "shadercore/frame/frame_memory.h"
#include "shadercore/frame/primitive_builder.h"
#include "shadercore/textures/texture_manager.h"
#include "tools/fpm8_writer/fpm8_writer.h"

using RFW::ModelDraw;
using RFW::ModelRender;
using ShaderCore::RenderObject;

namespace {

// Two lookups lie between a material and its object: the instance handle gives a render-object
// handle, and that gives the object. Replacing a material changes the first handle, so the object
// has to be looked up again afterwards.
const ShaderCore::RenderObject* ObjectOf(WiskelHandle h) {
  return ShaderCore::GetRenderObject(Wiskel::GetRenderObject(h));
}

// A missing slot, or a slot without a layer, gives an empty string, so a wrong slot shows up as a
// failed comparison instead of a null dereference.
std::string LayerOf(const RenderObject* o) {
  const RFW::LayerSlot* slot = RFW::RenderLayers::Slot(static_cast<std::uint16_t>(o->LayerSlot()));
  return slot != nullptr && slot->layer != nullptr ? slot->layer->name : "";
}

// A cube whose one mesh uses material slot 0 and whose textures exist.
fpm8::ModelSpec DrawnCube() {
  fpm8::ModelSpec spec = fpm8::Cube();
  // The plain cube names material slot 3 although it has one material, so its mesh yields no draw;
  // slot 0 makes it drawable.
  spec.materialWord = 0;
  return spec;
}

class ModelRenderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(world_.Start()); }
  void TearDown() override {
    // A test may have released a record itself, as the deferred-creation test does, so this loop
    // relies on Release accepting a record twice.
    for (ModelRender& r : records_) ModelRender::Release(&r);
  }

  // Delivers the file and binds a new record to it.
  ModelRender* Bind(const fpm8::File& file, const char* layer = nullptr, std::uint32_t sortBase = 0,
                    bool fadeCopy = false) {
    // The record count makes each delivered name new within a test: model0, model1 and so on.
    const std::string name = "model" + std::to_string(records_.size());
    block_ = world_.Deliver(name, file.bytes);
    records_.emplace_back();
    ModelRender* record = &records_.back();
    // The first argument is the opposite of fadeCopy. The skin manager pairs them the same way:
    // true with false for a skin's own record, false with true for its fade copy.
    ModelRender::Init(!fadeCopy, sortBase, record, &reference_, layer, fadeCopy);
    // The size must be that of the delivered bytes, and the closing 0 means that no animator
    // source is attached.
    ModelRender::BindTextures(block_, &reference_, record, static_cast<std::uint32_t>(file.bytes.size()), 0);
    return record;
  }
  void Textures(const std::vector<std::string>& names) {
    for (const std::string& n : names) world_.MakeTexture(n);
  }

  model_testkit::ModelWorld world_;
  std::uint32_t reference_ = 0x1234;
  // A deque, because Bind hands out pointers to its elements and emplace_back on a deque leaves
  // earlier elements where they are; a vector could move them.
  std::deque<ModelRender> records_;
  // Points at the block of the latest Bind; a test that binds again must take its copy of the
  // pointer first.
  std::uint8_t* block_ = nullptr;
};

// For types 10 and 7 the name is a stem and 13 places, one per option bit, with bit 0 at the right
// end. Options 0x3 therefore fill the last two places with F and S, and 0x100 (bit 8) fills the
// ninth place from the right with R. Type 1 ignores its options, and types 13 and 40 give INVALID
// whatever the bits are.
TEST(ModelRenderNames, ShaderNamesFromTypeAndOptionBits) {
  struct Case {
    std::uint32_t type, options;
    const char* name;
    // Expected return value: true for the names that have places for option letters.
    bool letters;
  };
  const Case cases[] = {
      {10, 0, "WORLD-------------", true},
      {10, 0x3, "WORLD-----------FS", true},
      {10, 0x1fff, "WORLDmnBLRMNfsAVFS", true},
      {7, 0x100, "BASE----R--------", true},
      {1, 0xffff, "VLIT", false},
      {6, 0, "VLIT_ADD_ENVALPHA", false},
      {13, 0, "INVALID", false},
      {40, 0x3, "INVALID", false},
  };
  for (const Case& c : cases) {
    char name[64];
    EXPECT_EQ(ModelRender::BuildShaderName(c.type, c.options, name), c.letters) << c.type;
    EXPECT_STREQ(name, c.name) << c.type << " " << c.options;
  }
}

// The rows pin the edges of the suffix rule: case does not matter, a letter may follow
// (crate_NMx), an underscore is not required (xnm), a leading nm is not enough (nmap), and a lone
// s is no specular mark (crate_s).
TEST_F(ModelRenderTest, NormalAndSpecularMapsByTheirNameSuffix) {
  struct Case {
    const char* name;
    bool normal, specular;
  };
  const Case cases[] = {
      {"crate_nm", true, false},       {"crate_NMx", true, false}, {"crate_spec", false, true},
      {"crate_SM", false, true},       {"crate_s", false, false},  {"_nm", true, false},
      {"nmap", false, false},          {"xnm", true, false},       {"a_b_sp", false, true},
      {"crate_diffuse", false, false},
  };
  for (const Case& c : cases) {
    world_.MakeTexture(c.name);
    ShaderCore::EngineTexture* t = ShaderCore::EngineTextureManager::Find(c.name, false);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(ModelRender::IsNormalMap(t), c.normal) << c.name;
    EXPECT_EQ(ModelRender::IsSpecularMap(t), c.specular) << c.name;
  }
  // Both tests accept a null texture and answer false, so callers may pass an empty stage.
  EXPECT_FALSE(ModelRender::IsNormalMap(nullptr));
  EXPECT_FALSE(ModelRender::IsSpecularMap(nullptr));
}

// Layer, slot, list, depth and alpha state, stage textures, shaders and the
// pixel block all come from the material record and its texture entries.
TEST_F(ModelRenderTest, MaterialObjectTakesItsSettingsFromTheFile) {
  fpm8::ModelSpec spec = DrawnCube();
  spec.textures = {"crate", "crate_nm", "crate_spec"};
  // One entry more than there are textures, which leaves entry 3 free to carry an index that is
  // out of range.
  spec.textureEntries = 4;
  fpm8::File f = fpm8::Write(spec);
  // Offsets are looked up by record name in the written file, so the patches below do not depend
  // on where the writer places a record.
  const std::uint32_t material = f.at["material0"], entries = f.at["entries0"];
  f.bytes[material + 5] = 5;  // sort offset
  f.bytes[material + 6] = 2;  // blend mode
  f.bytes[material + 7] = 10;
  // Type 10 with option bit 1 leads to the two shader names expected below: index 0 has just the
  // F, while index 1 shows F and S although the file sets only the F bit.
  f.Put16(material + 8, 0x2);
  f.bytes[entries + 2] = 0x08 | 0x20 | 0x80 | 0x04 | 0x01;
  // Expected to come back unchanged in bits 4 to 11 of the depth word.
  f.bytes[entries + 3] = 0x40;
  // Entries are 8 bytes long, so entry 3 starts at byte 24. Its stage must end up with NoTexture
  // instead of a read past the texture table.
  f.Put16(entries + 3 * 8, 99);  // a texture index past the model's three
  f.Put32(entries + 3 * 8 + 4, 3);
  Textures(spec.textures);

  // The sort base of 2 and the file's sort offset of 5 add up to the slot key 7 checked below.
  ModelRender& r = *Bind(f, nullptr, 2);
  const std::uint8_t* block = block_;
  // All three low bits are set after a complete bind; a record that found no model has just
  // kModelBound.
  ASSERT_EQ(r.flags & 7u, 7u);
  const WiskelInstance* inst = Wiskel::GetInstance(r.materialHandles[0]);
  ASSERT_NE(inst, nullptr);
  EXPECT_STREQ(inst->layer, "PROPS");
  EXPECT_EQ(inst->slotKey, 7u);
  EXPECT_EQ(inst->drawList, 1u);
  const RenderObject* o = ObjectOf(r.materialHandles[0]);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(LayerOf(o), "PROPS");
  EXPECT_EQ(o->BlendMode(), 2u);
  EXPECT_EQ(o->depthWord & 1u, 1u);
  EXPECT_EQ((o->depthWord >> 4) & 0xffu, 0x40u);
  // Bit 20 is depth write and bits 17 to 19 hold the depth comparison, the same layout that
  // model_skins.cpp uses when it sets up its own object.
  EXPECT_EQ(o->depthWord & (1u << 20), 0u);
  EXPECT_EQ((o->depthWord >> 17) & 7u, 1u);
  EXPECT_NE(o->depthWord & (1u << 29), 0u);
  EXPECT_EQ(o->stages[0].addressByte & 0xc0, 0x80);  // wraps in U, clamps in V
  EXPECT_EQ(o->stages[0].filterByte >> 4, 6);
  EXPECT_EQ(o->stages[1].texture, r.textures[1]);
  EXPECT_EQ(o->stages[3].texture, ShaderCore::NoTexture);
  EXPECT_STREQ(ShaderCore::GetRenderObjectShaderName(0, Wiskel::GetRenderObject(r.materialHandles[0])),
               "WORLD-----------F-");
  EXPECT_STREQ(ShaderCore::GetRenderObjectShaderName(1, Wiskel::GetRenderObject(r.materialHandles[0])),
               "WORLD-----------FS");
  // The file stores an offset, and the object must point at that place inside the delivered block.
  // The constants are read where they lie, so the block has to outlive the object.
  std::uint32_t extra;
  std::memcpy(&extra, block + f.at["extra"], 4);
  EXPECT_EQ(o->pixelBlock, block + extra);

  // Replacing the material with overrides puts them on the normal and
  // specular stages.
  world_.MakeTexture("other");
  world_.MakeTexture("paint_nm");
  world_.MakeTexture("paint_sp");
  ShaderCore::EngineTexture* normal = ShaderCore::EngineTextureManager::Find("paint_nm", false);
  ShaderCore::EngineTexture* specular = ShaderCore::EngineTextureManager::Find("paint_sp", false);
  const int pixels = 7;
  // The texture overrides go to stages by role: the normal map to stage 1 and the specular map to
  // stage 2. The pixel pointer is stored as given, not copied.
  ModelRender::SetMaterial(&r, 0, "other", normal, specular, &pixels);
  const RenderObject* replaced = ObjectOf(r.materialHandles[0]);
  ASSERT_NE(replaced, nullptr);
  EXPECT_EQ(replaced->stages[1].texture, normal);
  EXPECT_EQ(replaced->stages[2].texture, specular);
  EXPECT_EQ(replaced->pixelBlock, &pixels);
}

TEST_F(ModelRenderTest, MaterialKindsChooseTheirLayer) {
  struct Case {
    std::uint32_t kind;
    bool fadeCopy;
    const char* layer;
    std::uint32_t list;
    bool depthObject;
  };
  // Kind 0 stays on the model's own layer, while kinds 1 and 2 force theirs. The last row shows
  // that GLASS wins even over the FADE layer handed to a fade copy, and that the copy alone gets a
  // depth object.
  const Case cases[] = {
      {0, false, "PROPS", 0, false},
      {1, false, "BLOOM", 0, false},
      {2, false, "GLASS", 2, false},
      {2, true, "GLASS", 2, true},
  };
  Textures({"cube_diffuse", "cube_normal"});
  for (const Case& c : cases) {
    fpm8::File f = fpm8::Write(DrawnCube());
    // The material kind is the 32-bit word 12 bytes into the material record.
    f.Put32(f.at["material0"] + 12, c.kind);
    ModelRender& r = *Bind(f, c.fadeCopy ? "FADE" : nullptr, 0, c.fadeCopy);
    const WiskelInstance* inst = Wiskel::GetInstance(r.materialHandles[0]);
    ASSERT_NE(inst, nullptr);
    EXPECT_STREQ(inst->layer, c.layer) << c.kind;
    EXPECT_EQ(inst->drawList, c.list) << c.kind;
    EXPECT_EQ(inst->depthObject != 0, c.depthObject) << c.kind;
    if (c.kind == 1) {
      EXPECT_EQ(ObjectOf(r.materialHandles[0])->shareKey, 0x7fff);
    }
  }
}

TEST_F(ModelRenderTest, ModelKindChoosesTheLayerUnlessOneWasGiven) {
  struct Case {
    std::uint32_t kind;
    const char* given;
    const char* layer;
  };
  // Kinds 2 and 3 share PROPS, a kind outside 1 to 4 falls to MISC, and a layer given by the
  // caller overrides the kind, as FX does for kind 3.
  const Case cases[] = {{1, nullptr, "WORLD"}, {2, nullptr, "PROPS"}, {3, nullptr, "PROPS"},
                        {4, nullptr, "CHARS"}, {7, nullptr, "MISC"},  {3, "FX", "FX"}};
  for (const Case& c : cases) {
    fpm8::ModelSpec spec = DrawnCube();
    spec.kind = c.kind;
    ModelRender& r = *Bind(fpm8::Write(spec), c.given);
    EXPECT_STREQ(r.layerName, c.layer) << c.kind;
  }
}

TEST_F(ModelRenderTest, LightMapMaterialsAreHiddenFromGameCode) {
  struct Case {
    std::vector<std::string> textures;
    std::uint32_t count;
    std::uint32_t slotOfFirst;
  };
  // A material is hidden when its texture name starts with lm in any case, with or without an
  // underscore. In the first row slots 0 and 2 drop out, so one material is left and game index 0
  // means slot 1. With all of them hidden the count is 0 and index 0 maps to slot 0.
  const Case cases[] = {
      {{"lm_a", "wall", "LM_b"}, 1, 1},
      {{"lm_a", "Lmb"}, 0, 0},
      {{"floor", "lm_x", "wall"}, 2, 0},
  };
  for (const Case& c : cases) {
    fpm8::ModelSpec spec = DrawnCube();
    spec.textures = c.textures;
    spec.materials = static_cast<std::uint32_t>(c.textures.size());
    spec.textureEntries = 1;
    fpm8::File f = fpm8::Write(spec);
    // Gives material m texture m as its single entry, so hiding a texture hides exactly one slot.
    for (std::uint32_t m = 0; m < spec.materials; ++m)
      f.Put16(f.at["entries" + std::to_string(m)], static_cast<std::uint16_t>(m));
    Textures(c.textures);
    ModelRender& r = *Bind(f);
    EXPECT_EQ(ModelRender::GetMaterialCount(&r), c.count) << c.textures[0];
    EXPECT_EQ(ModelRender::MapMaterialIndex(&r, 0), c.slotOfFirst);
    // An index past the visible materials maps to slot 0 instead of failing.
    EXPECT_EQ(ModelRender::MapMaterialIndex(&r, 7), 0u);
    // Game objects count every slot and compare materials by render object.
    EXPECT_EQ(ModelRender::CountMaterialSlots(&r), spec.materials);
    const WiskelHandle first = r.materialHandles[c.slotOfFirst];
    // The index passed here is a game index and goes through the same mapping: in the first row 0
    // must yield the object of slot 1.
    EXPECT_EQ(ModelRender::GetMaterialRenderObject(0, &r),
              static_cast<ShaderCore::RenderObjectHandle>(Wiskel::GetRenderObject(first)));
  }
  // A record that was never bound has no handle table; both queries must answer 0 without reading
  // it.
  ModelRender unbound;
  EXPECT_EQ(ModelRender::CountMaterialSlots(&unbound), 0u);
  EXPECT_EQ(ModelRender::GetMaterialRenderObject(0, &unbound), 0);
}

TEST_F(ModelRenderTest, AMaterialHandleOutsideTheInstanceTableHasNoRenderObject) {
  fpm8::ModelSpec spec = DrawnCube();
  spec.textures = {"wall"};
  spec.materials = 1;
  spec.textureEntries = 1;
  fpm8::File f = fpm8::Write(spec);
  f.Put16(f.at["entries0"], 0);
  Textures(spec.textures);
  ModelRender& r = *Bind(f);
  ASSERT_NE(ModelRender::GetMaterialRenderObject(0, &r), 0);
  const WiskelHandle bound = r.materialHandles[0];
  // The instance table ends one handle earlier, so this is the first value out of range.
  r.materialHandles[0] = static_cast<WiskelHandle>(kWiskelMaxInstances);
  EXPECT_EQ(ModelRender::GetMaterialRenderObject(0, &r), 0);
  // Puts the true handle back so that teardown releases the real instance.
  r.materialHandles[0] = bound;
}

// Counts the handles that resolve to an instance. Tests compare the count before and after an
// operation to show that no instance is leaked or released too early.
int LiveInstances() {
  int live = 0;
  for (std::uint32_t h = 1; h < kWiskelMaxInstances; ++h)
    live += Wiskel::GetInstance(static_cast<WiskelHandle>(h)) != nullptr;
  return live;
}

TEST_F(ModelRenderTest, RestoreMaterialPutsTheBoundInstanceBack) {
  Textures({"cube_diffuse", "cube_normal", "other", "third"});
  ModelRender& r = *Bind(fpm8::Write(DrawnCube()));
  const WiskelHandle bound = r.materialHandles[0];
  const int live = LiveInstances();
  // Restoring a slot that was never replaced must change neither the handle nor the number of
  // instances.
  ModelRender::RestoreMaterial(&r, 0);
  EXPECT_EQ(r.materialHandles[0], bound);
  EXPECT_EQ(LiveInstances(), live);

  ModelRender::SetMaterial(&r, 0, "other", nullptr, nullptr, nullptr);
  EXPECT_NE(r.materialHandles[0], bound);
  // The instance made by the bind stays alive in boundHandles while a replacement is shown, which
  // is why the live count rises by one.
  EXPECT_EQ(r.boundHandles[0], bound);
  EXPECT_EQ(LiveInstances(), live + 1);
  // A second replacement does not leave the first behind.
  ModelRender::SetMaterial(&r, 0, "third", nullptr, nullptr, nullptr);
  EXPECT_EQ(LiveInstances(), live + 1);
  ModelRender::RestoreMaterial(&r, 0);
  EXPECT_EQ(r.materialHandles[0], bound);
  EXPECT_EQ(LiveInstances(), live);
  EXPECT_TRUE(ModelRender::AllMaterialsReady(&r));
}

TEST_F(ModelRenderTest, AHolderThatIsNoLoadedModelLeavesTheRecordUnready) {
  std::vector<std::uint8_t> notFpm(256, 0);
  // Two different failures: this block carries another tag, while the next one is well formed but
  // its bytes never went through the loader. Both must end in the same unready state.
  std::memcpy(notFpm.data(), "FPM9", 4);
  fpm8::File neverLoaded = fpm8::Write(DrawnCube());
  for (std::vector<std::uint8_t>* holder : {&notFpm, &neverLoaded.bytes}) {
    ModelRender r;
    ModelRender::Init(true, 0, &r, &reference_, nullptr, false);
    ModelRender::BindTextures(holder->data(), &reference_, &r, static_cast<std::uint32_t>(holder->size()), 0);
    EXPECT_EQ(r.flags & 7u, RFW::kModelBound);
    EXPECT_EQ(r.model, nullptr);
    EXPECT_EQ(r.materialHandles, nullptr);
    EXPECT_FALSE(ModelRender::AllMaterialsReady(&r));
    ModelDraw d;
    EXPECT_FALSE(ModelRender::Draw(&r, d));
    ModelRender::Release(&r);
    EXPECT_EQ(r.flags & 7u, 0u);
    // A record without a model must not be queued, or the deferred service would meet a record
    // with no materials to make.
    EXPECT_TRUE(RFW::PendingBindings::IsEmpty());
  }
}

std::uint32_t g_clock = 0;
// Time advances by the number of readings, not by real time, so the service's time budget runs out
// at the same material on each run.
std::uint32_t TickingClock() { return g_clock++; }

// Deferred creation makes two materials per service (the clock moves one
// millisecond per reading); a record released on the list leaves it with
// only its created materials released.
TEST_F(ModelRenderTest, DeferredCreationIsSpreadOverTicks) {
  fpm8::ModelSpec spec = DrawnCube();
  spec.materials = 3;
  spec.textures = {"wall"};
  spec.textureEntries = 1;
  Textures(spec.textures);
  TimeManager::SetMsSource(&TickingClock);
  // Has to be on before the binds, since it is the bind that either makes the materials or queues
  // the record.
  ModelRender::SetDeferredCreation(true);
  ModelRender& a = *Bind(fpm8::Write(spec));
  ModelRender& b = *Bind(fpm8::Write(spec));
  EXPECT_FALSE(RFW::PendingBindings::IsEmpty());
  EXPECT_EQ(ModelRender::PendingHead(), &a);
  // The index of the next material to create; it turns to -1 when the record is complete.
  EXPECT_EQ(a.pendingMaterial, 0);

  world_.BeginFrame(cVector{0, 0, -6, 1});
  const cMatrix identity = cMatrix::kIdentity;
  ModelDraw d;
  d.world = &identity;
  EXPECT_FALSE(ModelRender::Draw(&a, d));
  // Six materials wait, three per record. The first service makes 0 and 1 of a; the second makes 2
  // of a and 0 of b, so a leaves the list, b becomes its head and b's next index is 1.
  ModelRender::ServicePendingLoads();
  EXPECT_EQ(a.pendingMaterial, 2);
  ModelRender::ServicePendingLoads();
  EXPECT_EQ(a.pendingMaterial, -1);
  EXPECT_EQ(ModelRender::PendingHead(), &b);
  EXPECT_EQ(b.pendingMaterial, 1);
  EXPECT_TRUE(ModelRender::Draw(&a, d));

  const WiskelHandle created = b.materialHandles[0];
  ASSERT_NE(Wiskel::GetInstance(created), nullptr);
  // Released halfway: the record must leave the list and give back the one instance it already
  // had.
  ModelRender::Release(&b);
  EXPECT_EQ(Wiskel::GetInstance(created), nullptr);
  EXPECT_TRUE(RFW::PendingBindings::IsEmpty());
  // Both settings are process-wide and would carry over into later tests.
  ModelRender::SetDeferredCreation(false);
  TimeManager::SetMsSource(nullptr);
  world_.EndFrame(nullptr);
}

TEST_F(ModelRenderTest, DrawHandsEachVisibleMeshToItsMaterial) {
  Textures({"cube_diffuse", "cube_normal"});
  ModelRender& r = *Bind(fpm8::Write(DrawnCube()));
  ModelRender& outOfRange = *Bind(fpm8::Write(fpm8::Cube()));  // material slot 3 of one material
  world_.BeginFrame(cVector{0, 0, -6, 1});
  world_.Record(true);
  RFW::LightList lights{};
  lights.count = 1;
  lights.lights[0].colour = cVector{1, 1, 1, 0};
  lights.lights[0].direction = cVector{0, 1, 0, 0};

  struct Case {
    float x, z;
    std::size_t commands;
    bool noClip;
  };
  // Cut by the far plane only, cut by the right plane, outside.
  const Case cases[] = {{0, 0, 1, true}, {0, 1.5f, 1, true}, {1.5f, 0, 1, false}, {5, 0, 0, false}};
  for (const Case& c : cases) {
    world_.recorder.commands.clear();
    cMatrix cull = cMatrix::kIdentity;
    // Row 3 holds the translation, so the culling matrix shifts the cube against the clip volume
    // while its world matrix stays the identity.
    cull.m[3][0] = c.x;
    cull.m[3][2] = c.z;
    const cMatrix world = cMatrix::kIdentity;
    ModelDraw d;
    d.world = &world;
    d.cullViewProjection = &cull;
    d.lights = &lights;
    // True means that the record was ready to draw. It is returned even in the last row, where the
    // mesh is culled and no command is recorded.
    EXPECT_TRUE(ModelRender::Draw(&r, d));
    ASSERT_EQ(world_.recorder.commands.size(), c.commands) << c.x << " " << c.z;
    if (c.commands == 0) continue;
    const model_testkit::Recorded& rec = world_.recorder.commands[0];
    EXPECT_EQ(rec.handle, Wiskel::GetRenderObject(r.materialHandles[0]));
    // Flag 0x10 marks a draw that needs no clipping: it stays set when just the far plane cuts the
    // mesh and is cleared when a side plane does.
    EXPECT_EQ((rec.command.flags & 0x10) != 0, c.noClip) << c.x << " " << c.z;
    EXPECT_NE(rec.command.flags & ShaderCore::kCommandLightSet, 0u);
    EXPECT_NE(rec.command.lightSet, nullptr);

    world_.recorder.commands.clear();
    EXPECT_TRUE(ModelRender::Draw(&outOfRange, d));
    EXPECT_TRUE(world_.recorder.commands.empty());
  }
  world_.Record(false);
  world_.EndFrame(nullptr);
}

TEST_F(ModelRenderTest, BlendShapeChannelsPastTheWeightsWeighNothing) {
  fpm8::ModelSpec spec = fpm8::Skinned();
  fpm8::File f = fpm8::Write(spec);
  Textures(spec.textures);
  ModelRender& r = *Bind(f);
  std::uint8_t* block = block_;
  ASSERT_EQ(r.flags & 7u, 7u);
  world_.BeginFrame(cVector{0, 0, -6, 1});
  const std::uint8_t* mesh = block + f.at["mesh0"];
  // The primitive stored in the file. Getting it back means that nothing was blended; another
  // pointer means a blended copy was made.
  const ShaderCore::Primitive* own = reinterpret_cast<const ShaderCore::Primitive*>(block + f.at["prim0"]);
  float weights[64] = {};
  struct Case {
    std::uint8_t channel0, channel1;
    float weight;
    bool copied;
  };
  // Channels 200 and 201 lie past the 64 weights and count as zero, and a weight of 0.005 is too
  // small to be worth a copy.
  const Case cases[] = {{0, 1, 1.0f, true}, {200, 201, 1.0f, false}, {0, 1, 0.005f, false}};
  for (const Case& c : cases) {
    // Patches the delivered block in place, which takes effect without another bind.
    block[f.at["channelmap"]] = c.channel0;
    block[f.at["channelmap"] + 1] = c.channel1;
    weights[0] = weights[1] = c.weight;
    const ShaderCore::Primitive* p = ModelRender::ApplyBlendShapes(&r, mesh, weights, 64);
    EXPECT_EQ(p != own, c.copied) << int{c.channel0} << " " << c.weight;
  }
  EXPECT_EQ(ModelRender::ApplyBlendShapes(&r, mesh, nullptr, 0), own);
  world_.EndFrame(nullptr);
}

// Tile codes: a mesh covering the receiver region gets code 0, one inside
// it the next code, one outside none (and the model keeps no entries).
TEST_F(ModelRenderTest, ShadowTilesCodeCoveringAndTouchingMeshes) {
  Textures({"cube_diffuse", "cube_normal"});
  ModelRender& r = *Bind(fpm8::Write(DrawnCube()));
  world_.BeginFrame(cVector{0, 0, -6, 1});
  RFW::View shadowView;
  shadowView.target = ShaderCore::CreateRenderTarget("shadow", 0, 0, 512, 1024, 6, 0, 21, 0, 0, 0);
  shadowView.viewProjection = cMatrix::kIdentity;
  ASSERT_GE(shadowView.target, 0);
  // One identity matrix, enough for a model whose mesh uses a single palette entry.
  const float palette[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  struct Case {
    float regionHalf, regionX;
    std::int32_t shadowType;
    bool palette;
    std::uint16_t entry;
    bool counterMoves;
    bool cursorKept;
  };
  // Entries hold 0 for code 0, 2 for code 1 and 0xffff for no code. A covering mesh takes code 0
  // without moving the counter; a touching one takes the counter's code and advances it.
  const Case cases[] = {
      {0.5f, 0, 0, false, 0, false, true},         // covering
      {5.0f, 0, 0, false, 2, true, true},          // touching: code 1
      {1.0f, 10, 0, false, 0xffff, false, false},  // apart
      {0.5f, 0, 9, false, 2, true, true},          // one code per model
      {0.5f, 0, 8, true, 0, false, true},          // per model, covering, type 8
  };
  for (const Case& c : cases) {
    static RFW::ShadowTileTable tiles;
    // The model's entries begin at the table position, hence entries[1] below. If they are kept,
    // the position moves to 2 and the record's cursor is 1; if not, both go back.
    tiles.position = 1;
    tiles.counter = 1;
    const ShaderCore::Box region{cVector{c.regionX - c.regionHalf, 0, -c.regionHalf, 0},
                                 cVector{c.regionX + c.regionHalf, 0, c.regionHalf, 0}};
    ASSERT_TRUE(ModelRender::DrawShadowTiles(shadowView, &r, cMatrix::kIdentity, region,
                                             c.palette ? palette : nullptr, ShaderCore::DefaultRenderObject(),
                                             c.shadowType, &tiles));
    EXPECT_EQ(tiles.entries[1], c.entry) << c.regionHalf << " " << c.shadowType;
    EXPECT_EQ(tiles.counter != 1, c.counterMoves) << c.regionHalf << " " << c.shadowType;
    EXPECT_EQ(r.paletteCursor, c.cursorKept ? 1 : 0);
    EXPECT_EQ(tiles.position, c.cursorKept ? 2u : 1u);
  }
  world_.EndFrame(nullptr);
}

TEST_F(ModelRenderTest, SmallObjectTestRaisesTheSizeFactor) {
  fpm8::ModelSpec spec = DrawnCube();
  fpm8::File f = fpm8::Write(spec);
  // A flat box: two small extents.
  const std::uint32_t box = f.at["model"] + 64;
  const float flat[8] = {-0.5f, -0.5f, -0.5f, 1, 0.5f, 0.5f, 0.5f, 1};
  std::memcpy(&f.bytes[box], flat, sizeof(flat));
  ModelRender& r = *Bind(f);
  EXPECT_FLOAT_EQ(r.lodSize, 2.0f);
  // Half the box's diagonal: with three half extents of 0.5 it is the root of 0.75, about 0.866.
  EXPECT_FLOAT_EQ(r.radius, 0.5f * std::sqrt(3.0f));
  RFW::View view;
  // Called for its side effect: the test changes the record's lodSize from 2 to 3.
  ModelRender::IsTooSmall(&r, view, cMatrix::kIdentity);
  EXPECT_FLOAT_EQ(r.lodSize, 3.0f);
}

}  // namespace

namespace {

// The framework's start makes the two set-up objects (through the hook the
// instance manager installs) and its stop releases them.
TEST_F(ModelRenderTest, FrameworkStartMakesTheSetUpObjects) {
  RFW::RenderFramework::Get().Start();
  const RenderObject* opaque = ShaderCore::GetRenderObject(ModelRender::SetupObject(0));
  const RenderObject* glass = ShaderCore::GetRenderObject(ModelRender::SetupObject(1));
  ASSERT_NE(opaque, nullptr);
  ASSERT_NE(glass, nullptr);
  EXPECT_EQ(LayerOf(opaque), "WORLD");
  EXPECT_EQ(opaque->BlendMode(), 14u);
  EXPECT_EQ(opaque->blendWord & 0x50u, 0x10u);  // binds textures, no alpha blending
  EXPECT_EQ(opaque->writeMask, 0xff000000u);
  EXPECT_EQ(LayerOf(glass), "GLASS");
  EXPECT_EQ(glass->BlendMode(), 12u);
  // The reverse of the opaque object: alpha blending is on and textures are not bound.
  EXPECT_EQ(glass->blendWord & 0x50u, 0x40u);
  EXPECT_EQ(glass->depthWord & (1u << 20), 0u);
  EXPECT_EQ((glass->depthWord >> 17) & 7u, 1u);
  EXPECT_EQ(glass->writeMask, 0xff000000u);
  RFW::RenderFramework::Get().Stop();
  // The handle must read 0 after the stop, or a later caller would use a released object.
  EXPECT_EQ(ModelRender::SetupObject(0), 0);
}

}  // namespace

namespace {

// Each rigid part of the drawn level becomes one matrix-palette draw over
// its bones, beside the level's meshes.
TEST_F(ModelRenderTest, RigidPartsDrawAsMatrixPalettes) {
  fpm8::ModelSpec spec = fpm8::RigidParts();
  spec.materialWord = 0;
  Textures({"cube_diffuse", "cube_normal"});
  ModelRender& r = *Bind(fpm8::Write(spec));
  ASSERT_EQ(r.flags & 7u, 7u);
  world_.BeginFrame(cVector{0, 0, -6, 1});
  world_.Record(true);
  const cMatrix world = cMatrix::kIdentity;
  ModelDraw d;
  d.world = &world;
  EXPECT_TRUE(ModelRender::DrawUnlit(&r, d));
  int palettes = 0, meshes = 0;
  for (const model_testkit::Recorded& rec : world_.recorder.commands) {
    const auto* head = static_cast<const std::uint8_t*>(rec.command.primitive);
    ASSERT_NE(head, nullptr);
    // Recorded primitives are told apart by their first bytes: M and H open a matrix-palette
    // block, whose 16-bit bone count follows at byte 2.
    if (head[0] == 'M' && head[1] == 'H') {
      ++palettes;
      std::uint16_t count;
      std::memcpy(&count, head + 2, 2);
      EXPECT_EQ(count, spec.bonesPerRigidPart);
    } else {
      ++meshes;
    }
  }
  EXPECT_EQ(palettes, 2);
  EXPECT_EQ(meshes, 1);
  world_.Record(false);
  world_.EndFrame(nullptr);
}

}  // namespace
