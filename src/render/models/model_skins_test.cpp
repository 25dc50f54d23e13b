/*
 * The tests run ModelSkinManager on a rendering rig with real Murlo, Wiskel and model asset
 * modules. Each test patches the bytes of a fixture model, delivers it as a "QV3" resource,
 * creates a skin bound to a node and publishes a bone stack or an actor there. Results are read
 * from the skin's fields, from a pose or palette built by a direct call, from the number of draw
 * commands, or from a finished picture. The fixture keeps one frame open around the test body and
 * records every skin, writer and model block it hands out, so that TearDown can release them in
 * order.
 */
#include "render/models/model_skins.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/memory/block_allocators/orvi_small_alloc.h"
#include "effects/wiskel_host/wiskel_module.h"
#include "framework/memory/memory_map.h"
#include "framework/memory/zanvil_memory_map.h"
#include "framework/text/name_hash.h"
#include "framework/time/time_manager.h"
#include "render/animation/anim_actor.h"
#include "render/animation/anim_bank.h"
#include "render/models/model_instances.h"
#include "render/murlo/murlo.h"
#include "render/murlo/murlo_types.h"
#include "render/testing/render_rig.h"
#include "services/streaming/resource_table.h"
#include "shadercore/frame/back_buffer_picture.h"
#include "shadercore/frame/frame_memory.h"
#include "shadercore/frame/primitive_builder.h"
#include "shadercore/resources/resource_link.h"
#include "tools/anim_writer/anim_writer.h"
#include "tools/fpm8_writer/fpm8_writer.h"

namespace {

using RFW::ModelSkin;
using RFW::SkinPose;

// One stamp serves for attaching, writing and posing, so a value just written is the one a pose at
// this stamp reads. At 3000 stamps a second it stands for 0.1 s.
constexpr std::int32_t kStamp = 300;
constexpr const char* kNode = "SKIN0001";

cMatrix Translation(float x, float y, float z) {
  // With row vectors the translation sits in the last row, m[3][0..2].
  cMatrix m = cMatrix::kIdentity;
  m.m[3][0] = x;
  m.m[3][1] = y;
  m.m[3][2] = z;
  return m;
}

// The tolerance is absolute and applies to each element, which suits the small translations used
// here, all within a few units.
bool Near(const cMatrix& a, const cMatrix& b) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      if (std::fabs(a.m[r][c] - b.m[r][c]) > 1e-4f) return false;
    }
  }
  return true;
}

// Counts what reaches the material draws.
class CountingSink : public WiskelCommandSink {
 public:
  // Both overrides only count, so while this sink is installed a test learns how many commands
  // were issued but gets no picture from them.
  void Draw(ShaderCore::RenderObjectHandle, ShaderCore::DrawCommand*) override { ++commands; }
  void FogDraw(std::uint32_t, ShaderCore::DrawCommand*, ShaderCore::RenderObjectHandle,
               ShaderCore::RenderObjectHandle, const void*, const float*, const float*, const void*,
               const float*, std::uint32_t) override {
    ++commands;
  }
  int commands = 0;
};

// A model of the fixture set, patched by the test, delivered as a "QV3"
// resource from 16-aligned memory.
struct Delivered {
  std::string name;
  std::uint8_t* data = nullptr;
  std::uint32_t size = 0;
  // CreateSkin is given the address of this word, and it must outlive the skin; the record
  // therefore has to stay in place until TearDown has destroyed the skins.
  std::uint32_t reference = 0;  // the model reference: the base name's hash
};

class ModelSkinsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TimeManager::ClearTimes();
    ASSERT_TRUE(rig_.Start());
    // Set only once the rig runs, so that TearDown leaves a rig that failed to start alone.
    started_ = true;
    ZanvilMemoryStartupHook();
    ASSERT_TRUE(
        OrviSmallAlloc::Get().Create(MemoryMap::FindPartitionOrReport("PartitionOrvi"), 0x10000, 4096));
    murlo_.emplace();
    ASSERT_EQ(murlo_->Init(nullptr), ModuleResult::Done);
    SAS::ClearResourceTable();
    SAS::ClearTypeHandlers();
    wiskel_.emplace();
    ASSERT_EQ(wiskel_->Init(nullptr), ModuleResult::Done);
    ASSERT_EQ(wiskel_->Start(), ModuleResult::Done);
    // Draw commands go to the counter from here on; a test that wants pixels has to take the sink
    // out again.
    WiskelModule::SetCommandSink(&sink_);
    ASSERT_EQ(assets_.Start(), ModuleResult::Done);
    skins_.emplace();
    ASSERT_EQ(skins_->Init(nullptr), ModuleResult::Done);
    // Textures made from memory belong to no stream; the models' owner-bound
    // look-ups then find them.
    ShaderCore::SetStreamPublishedValue(-1);
    for (const char* t : {"skin_diffuse", "skin_normal", "skin_specular"}) {
      rig_.MakeTexture(t, 0xffffffffu, 0xffffffffu);
    }
    // The frame stays open for the whole test body, since bone palettes are built in frame memory.
    ASSERT_TRUE(rig_.BeginFrame(128, 128, 0));
    SetCamera();
  }

  void TearDown() override {
    // A fatal assertion in SetUp can leave later members unmade. The steps below use all of them,
    // so they run only if SetUp got as far as making the skin manager.
    if (!started_ || !skins_.has_value()) return;
    // Skins go first, while the writers they read from and the models they are bound to still
    // exist.
    for (ModelSkin* s : created_) ModelSkinManager::DestroySkin(&*skins_, s);
    for (Murlo::Writer* w : writers_) Murlo::DetachWriter(w, 0);
    for (Delivered& d : delivered_) {
      SAS::ResourceKey key;
      SAS::MakeResourceKey(&key, d.name.c_str(), "QV3");
      // Removing the resource needs the same key and data pointer that Deliver announced, so the
      // block must still be allocated here.
      SAS::ResourceRemoved(&key, d.data);
    }
    rig_.EndFrame(nullptr);
    // The blocks are freed after the frame has ended, so commands recorded in that frame cannot be
    // left pointing at freed model data.
    for (Delivered& d : delivered_) std::free(d.data);
    skins_->Shutdown();
    skins_.reset();
    assets_.Stop();
    WiskelModule::SetCommandSink(nullptr);
    wiskel_->Shutdown();
    Wiskel::Init(nullptr);
    wiskel_.reset();
    murlo_->Shutdown();
    murlo_.reset();
    OrviSmallAlloc::Get().Destroy();
    ShaderCore::SetStreamPublishedValue(0);
    rig_.Stop();
  }

  // An orthographic camera over x and y in -4..4, looking along +z.
  void SetCamera() {
    RFW::View& view = rig_.MainView();
    view.viewMatrix = cMatrix::kIdentity;
    // Eight units across a 128-pixel target give 16 pixels a unit, the scale on which the picture
    // test bases its pixel rectangles.
    view.viewProjection = RFW::OrthographicMatrix(-4.0f, 4.0f, -4.0f, 4.0f, -10.0f, 10.0f);
    // Culling uses the same matrix as drawing, so a model inside the visible square is not culled
    // by a different view.
    view.cullViewProjection = view.viewProjection;
    ShaderCore::CameraProjection(view.target) = view.viewProjection;
    ShaderCore::SetTargetMatrices(view.target, &view.viewMatrix, &view.cullViewProjection, nullptr);
  }

  // Copies the file into its own block, files it under the name's hash and announces it to the
  // resource table. The returned reference stays valid across later deliveries, because a deque
  // does not move its elements when one is added at the end. Names must differ within a test, as
  // the name is what the resource key is made from.
  const Delivered& Deliver(const fpm8::File& file, const std::string& name) {
    Delivered d;
    d.name = name;
    d.size = static_cast<std::uint32_t>(file.bytes.size());
    // The allocation is rounded up to a multiple of 16 to match the alignment, for example 100
    // bytes to 112, while d.size keeps the true length that is announced.
    d.data = static_cast<std::uint8_t*>(std::aligned_alloc(16, (d.size + 15) & ~15u));
    std::memcpy(d.data, file.bytes.data(), d.size);
    d.reference = StringHashUntil(name.c_str(), 0);
    delivered_.push_back(d);
    SAS::ResourceKey key;
    SAS::MakeResourceKey(&key, name.c_str(), "QV3");
    SAS::ResourceArrived(&key, d.data, d.size);
    return delivered_.back();
  }

  // The model should be delivered first, so that it is already there when the skin is created and
  // bound. A null skin is passed back unrecorded for the test to assert on.
  ModelSkin* Create(const Delivered& model, const char* node = kNode) {
    ModelSkin* skin = ModelSkinManager::CreateSkin(&model.reference, &*skins_);
    if (skin != nullptr) {
      created_.push_back(skin);
      ModelSkinManager::BindVariables(kStamp, node, skin);
    }
    return skin;
  }

  Murlo::Writer* Writer(const char* node, const char* name, const char* type, std::uint32_t size,
                        bool doubleBuffered = true) {
    Murlo::Writer* w = Murlo::AttachWriter(node, name, type, size, doubleBuffered, false, kStamp);
    // Recorded so that TearDown can detach it; tests do not detach writers themselves.
    writers_.push_back(w);
    return w;
  }
  // The ASSERT_TRUE in this helper leaves only the helper, not the calling test, so a failure here
  // is followed by the test's own failures.
  void Names(Murlo::Writer* w, const char* array, const char* type, std::vector<const char*> names) {
    // The writer is linked to this record by address, so it lives in a deque, where adding further
    // records does not move it.
    names_.emplace_back();
    ASSERT_TRUE(Murlo::AddElementNames(&names_.back(), static_cast<std::uint32_t>(names.size()), array, type,
                                       names.data()));
    Murlo::LinkElementNames(w, &names_.back());
  }
  // The bone stack of `count` bones (every matrix the identity unless set)
  // with its bone names. Single-buffered, so that every matrix comes
  // through (a blend carries only Count bones).
  void PublishBones(std::uint32_t count, const cMatrix& root, std::vector<std::pair<int, cMatrix>> bones,
                    std::vector<const char*> names, const char* node = kNode) {
    // Held on the heap because the value is more than 8 KB, 129 matrices of 64 bytes and a header.
    auto value = std::make_unique<cSkinBones>();
    std::memset(value.get(), 0, sizeof(cSkinBones));
    value->Count = count;
    value->skin = root;
    for (cMatrix& m : value->Bones) m = cMatrix::kIdentity;
    for (auto& [i, m] : bones) value->Bones[i] = m;
    Murlo::Writer* w = Writer(node, "BONESTACK", "cSkinBones", sizeof(cSkinBones), false);
    // An empty list links no names at all, which is how the locator test makes a stack whose bones
    // cannot be found by name.
    if (!names.empty()) Names(w, "BONES", "cMatrix", names);
    Murlo::Write(w->var, value.get(), kStamp);
  }
  // Renders one view and returns only the commands it added, so a test may call it repeatedly. It
  // needs the counting sink to be installed; without it the answer is 0.
  int Draws() {
    const int before = sink_.commands;
    EXPECT_EQ(skins_->RenderView(&rig_.MainView(), nullptr), ModuleResult::Done);
    return sink_.commands - before;
  }

  render_testing::RenderRig rig_;
  bool started_ = false;
  std::optional<MurloModule> murlo_;
  std::optional<WiskelModule> wiskel_;
  ModelAssetManager assets_;
  std::optional<ModelSkinManager> skins_;
  CountingSink sink_;
  std::deque<Delivered> delivered_;
  // Not owned: the manager's DestroySkin gives them back.
  std::vector<ModelSkin*> created_;
  std::vector<Murlo::Writer*> writers_;
  std::deque<Murlo::ElementNames> names_;
};

// Upper case on purpose: the model spells its bones "bone0" to "bone2", and matching upper-cases
// the names first.
const std::vector<const char*> kBoneNames = {"BONE0", "BONE1", "BONE2"};

// The fixture's skinned character, its mesh drawn with its one material.
fpm8::File SkinnedModel(const fpm8::ModelSpec& spec = fpm8::Skinned()) {
  fpm8::File file = fpm8::Write(spec);
  file.Put16(file.at["mesh0"] + 44, 0);
  return file;
}

TEST_F(ModelSkinsTest, NothingIsDrawnUntilTheNodeHasAnActorOrABoneStack) {
  ModelSkin* skin = Create(Deliver(SkinnedModel(), "hero"));
  ASSERT_NE(skin, nullptr);
  ASSERT_TRUE(skin->listener.IsLoaded());
  const cMatrix locator = Translation(1, 2, 3);
  // A locator alone only says where the skin stands; with no source for the bones there is still
  // nothing to draw.
  Murlo::Write(Writer(kNode, "LOCATOR", "cMatrix", sizeof(cMatrix))->var, &locator, kStamp);
  EXPECT_EQ(Draws(), 0);
  EXPECT_FALSE(ModelSkinManager::MatchBones(skin, kStamp));

  // The stack appears after the skin was bound and is picked up without binding again, so the
  // failed match above must not be remembered as final.
  PublishBones(3, cMatrix::kIdentity, {}, kBoneNames);
  EXPECT_GT(Draws(), 0);
  EXPECT_EQ(skin->boneMapReady, 1);
  EXPECT_EQ(skin->bonesMissing, 0);
}

TEST_F(ModelSkinsTest, AnActorWhoseMotionIsMissingIsDrawnInTheIdentityPose) {
  GobModule gob;
  // The skeleton gets the id 7, three bones and no float channels; the id is what FindSkeleton
  // looks up below.
  std::vector<std::uint8_t> skeleton = anim_writer::WriteSkeleton(anim_writer::ChainSkeleton(7, 3, 0));
  ASSERT_TRUE(gob.LoadData(skeleton.data(), static_cast<std::uint32_t>(skeleton.size()), true));
  ASSERT_TRUE(gob.ActivateData(skeleton.data()));
  cTrevoActor actor;
  GobModule::InitAnimPlayer(&actor);
  actor.skeleton = gob.FindSkeleton(7);
  ASSERT_NE(actor.skeleton, nullptr);
  // A null motion with only a name hash sets up an actor that has been told what to play but has
  // no data for it.
  AnimSetMotion(&actor, nullptr, StringHashUntil("no_such_motion", 0), 0.0f, false);

  ModelSkin* skin = Create(Deliver(SkinnedModel(), "hero"));
  ASSERT_NE(skin, nullptr);
  const cMatrix locator = Translation(2, 0, 0);
  const float time = 1.5f;
  Murlo::Write(Writer(kNode, "ACTOR", "cTrevoActor", sizeof(cTrevoActor), false)->var, &actor, kStamp);
  Murlo::Write(Writer(kNode, "LOCATOR", "cMatrix", sizeof(cMatrix))->var, &locator, kStamp);
  Murlo::Write(Writer(kNode, "GAMETIME", "FP32", 4)->var, &time, kStamp);

  EXPECT_GT(Draws(), 0);
  // Every bone sits at the root; the skin is placed there.
  SkinPose pose;
  pose.Reset();
  ASSERT_TRUE(ModelSkinManager::UpdatePose(skin, pose, kStamp, true));
  EXPECT_EQ(pose.count, 3u);
  // An identity pose under the root leaves each bone equal to the root itself, here the
  // translation (2, 0, 0).
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_TRUE(Near(pose.Bone(i), locator)) << "bone " << i;
  EXPECT_TRUE(Near(skin->worldMatrix, locator));
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(skin->boneMap[i], i);

  // The published actor still points at this skeleton, so no pose may be taken after this step.
  gob.DeactivateData(skeleton.data());
  gob.UnloadData(skeleton.data());
}

TEST_F(ModelSkinsTest, WithoutALocatorBoneVariableSmallStacksPlaceTheSkinAtTheLocatorBone) {
  // The model's locator bone is its second bone; one name does not fit the
  // 64-byte variable path and gets no reader.
  const std::string longName(60, 'L');
  struct Case {
    std::uint32_t count;
    bool locatorVariable;
    bool longLocator;
    const char* expected;  // "bone": bone 1 of the stack; "root": the stack's root
  };
  // With no variable to read, counts 0 and 1 give bone 1 and counts 2 and 3 give the stack's root.
  // The fourth case has the same count as the third but names the bone, and so gets the bone. The
  // last two name it too, but the name is too long for a reader, so the count decides again.
  const Case cases[] = {{0, false, false, "bone"}, {1, false, false, "bone"}, {2, false, false, "root"},
                        {2, true, false, "bone"},  {1, true, true, "bone"},   {3, true, true, "root"}};
  // The two translations lie on different axes, so a result can match only one of them.
  const cMatrix root = Translation(0, 0, 5), bone1 = Translation(0, 3, 0);
  int n = 0;
  for (const Case& c : cases) {
    fpm8::File file = SkinnedModel();
    const char* locatorName = "bone1";
    if (c.longLocator) {
      // The new name goes at the end of the file, so no existing offset moves; the size word at
      // byte 4 must then be raised to cover it.
      const std::uint32_t at = static_cast<std::uint32_t>(file.bytes.size());
      file.bytes.insert(file.bytes.end(), longName.begin(), longName.end());
      file.bytes.push_back(0);
      while (file.bytes.size() % 16 != 0) file.bytes.push_back(0);
      file.Put32(4, static_cast<std::uint32_t>(file.bytes.size()));
      file.Put32(file.at["model"] + 152, at);
      // The long name is the model's second bone.
      file.Put32(file.at["bonenames"] + 4, at);
      locatorName = longName.c_str();
    } else {
      // Pointing the locator name at the second entry of the bone name table makes bone 1 the
      // locator bone.
      file.Put32(file.at["model"] + 152, file.Get32(file.at["bonenames"] + 4));
    }
    // Each case has its own node and model name, so that no stack or resource of an earlier case
    // can feed a later one.
    const std::string node = "NODE" + std::to_string(n++);
    ModelSkin* skin = Create(Deliver(file, "locator" + node), node.c_str());
    ASSERT_NE(skin, nullptr);
    std::vector<const char*> names = {"BONE0", "BONE2"};
    // Inserted at position 1, the locator's name belongs to the stack matrix that is moved by (0,
    // 3, 0).
    if (c.locatorVariable) names.insert(names.begin() + 1, locatorName);
    if (!c.locatorVariable) names = {};
    PublishBones(c.count, root, {{1, bone1}}, names, node.c_str());
    SkinPose pose;
    ASSERT_TRUE(ModelSkinManager::UpdatePose(skin, pose, kStamp, false))
        << "count " << c.count << " variable " << c.locatorVariable;
    // The low byte of the flags holds the locator bone's index among the model's bones, 1 in all
    // cases.
    EXPECT_EQ(skin->skinFlags & RFW::kSkinLocatorMask, 1u);
    const cMatrix& expected = std::string(c.expected) == "bone" ? bone1 : root;
    EXPECT_TRUE(Near(skin->worldMatrix, expected))
        << "count " << c.count << " variable " << c.locatorVariable << " long " << c.longLocator;
    EXPECT_EQ(skin->locatorBoneReader == nullptr, c.longLocator);
  }
}

TEST_F(ModelSkinsTest, BlendShapesMissingInTheSourceReadWeightSlot63) {
  ModelSkin* skin = Create(Deliver(SkinnedModel(), "hero"));
  ASSERT_NE(skin, nullptr);
  PublishBones(3, cMatrix::kIdentity, {}, kBoneNames);
  cSkinBlendShapes weights{};
  // The count covers all 64 weights, so that slot 63 is published along with slot 0.
  weights.Count = 64;
  weights.Weights[0] = 0.5f;    // "shape1"
  weights.Weights[63] = 0.25f;  // what a missing shape reads
  Murlo::Writer* w = Writer(kNode, "BLENDSHAPES", "cSkinBlendShapes", sizeof(weights));
  // Only the model's second shape is named, as source element 0. Shape 0 finds no match and maps
  // to 63, so the model weights become source[63] = 0.25 and source[0] = 0.5.
  Names(w, "WEIGHTS", "FP32", {"shape1"});
  Murlo::Write(w->var, &weights, kStamp);

  SkinPose pose;
  ASSERT_TRUE(ModelSkinManager::UpdatePose(skin, pose, kStamp, false));
  EXPECT_EQ(skin->blendShapeMap[0], RFW::kSkinUnmatchedShape);
  EXPECT_EQ(skin->blendShapeMap[1], 0);
  EXPECT_EQ(skin->modelWeightCount, 2u);
  EXPECT_FLOAT_EQ(skin->modelWeights[0], 0.25f);
  EXPECT_FLOAT_EQ(skin->modelWeights[1], 0.5f);
  // The published 0.25 at 63 must not leak into the model's own slot 63, which stays 0 for whoever
  // reads it.
  EXPECT_FLOAT_EQ(skin->modelWeights[63], 0.0f);
}

TEST_F(ModelSkinsTest, ModelsOfKind1Or2AreNeverDrawn) {
  // Published before any skin exists, so one stack on the shared node serves all the skins created
  // below.
  PublishBones(3, cMatrix::kIdentity, {}, kBoneNames);
  for (std::uint32_t kind : {1u, 2u, 3u, 4u}) {
    fpm8::File file = SkinnedModel();
    file.Put32(file.at["model"] + 136, kind);
    ModelSkin* skin = Create(Deliver(file, "kind" + std::to_string(kind)));
    ASSERT_NE(skin, nullptr);
    const int draws = Draws();
    EXPECT_EQ(draws > 0, kind >= 3) << "kind " << kind;
    // Takes the skin off the manager's main list, so the next Draws counts the commands of the
    // next model alone.
    ModelSkinManager::SetSubordinate(skin, &*skins_, 1);
  }
}

TEST_F(ModelSkinsTest, ModelsBeyond128BonesOr64BlendShapesAreRefused) {
  PublishBones(3, cMatrix::kIdentity, {}, kBoneNames);
  struct Case {
    std::uint32_t bones, shapes;
    bool drawn;
  };
  // The first case sits exactly on both limits and must still draw, although the stack names only
  // 3 of its 128 bones; each other case exceeds one limit by one.
  for (const Case& c : {Case{128, 64, true}, Case{129, 2, false}, Case{3, 65, false}}) {
    fpm8::ModelSpec spec = fpm8::Skinned();
    spec.skeletonBones = c.bones;
    spec.blendShapes = c.shapes;
    ModelSkin* skin = Create(Deliver(SkinnedModel(spec), "big" + std::to_string(c.bones + c.shapes)));
    ASSERT_NE(skin, nullptr);
    // The count comes from the model itself, so a refused model still reports its 129 bones.
    EXPECT_EQ(ModelSkinManager::GetBoneCount(skin), c.bones);
    EXPECT_EQ(Draws() > 0, c.drawn) << c.bones << " bones, " << c.shapes << " shapes";
    EXPECT_EQ(skin->refused == 0, c.drawn);
    ModelSkinManager::SetSubordinate(skin, &*skins_, 1);
  }
}

TEST_F(ModelSkinsTest, PaletteSlotsBlendBonesAndTakeTheIdentityWhereTheFileNamesNothing) {
  fpm8::File file = SkinnedModel();
  const std::uint32_t skeleton = file.at["skeleton"];
  // These three words of the skeleton block are file offsets to the slot map, the bone indices of
  // the blended slots and their weights.
  const std::uint32_t map = file.Get32(skeleton + 20), indices = file.Get32(skeleton + 12),
                      weights = file.Get32(skeleton + 16);
  // Slot 0: bone 2. Slot 1: extra slot 0 = half bone 1, half bone 2.
  file.Put16(map, 2);
  // A map value below the bone count names a bone; from the count on it names an extra slot, so
  // with 3 bones the value 3 means extra slot 3 - 3 = 0.
  file.Put16(map + 2, 3);
  file.bytes[indices] = 1;
  file.bytes[indices + 1] = 2;
  const float half = 0.5f;
  std::memcpy(&file.bytes[weights], &half, 4);
  std::memcpy(&file.bytes[weights + 4], &half, 4);
  // Level 1 asks for 300 slots: the map table ends long before, and a
  // level holds at most 128.
  file.Put16(skeleton + 26, 300);
  ModelSkin* skin = Create(Deliver(file, "hero"));
  ASSERT_NE(skin, nullptr);
  // The two bones move along different axes, so the half-and-half slot must come out as (2, 0, 0)
  // / 2 + (0, 4, 0) / 2 = (1, 2, 0), which neither bone gives alone.
  PublishBones(3, cMatrix::kIdentity, {{1, Translation(2, 0, 0)}, {2, Translation(0, 4, 0)}}, kBoneNames);

  SkinPose pose;
  ASSERT_TRUE(ModelSkinManager::UpdatePose(skin, pose, kStamp, false));
  std::uint32_t count = 0;
  const float* palette = ModelSkinManager::BuildBonePalette(skin, pose, 0, kStamp, &count);
  ASSERT_NE(palette, nullptr);
  ASSERT_EQ(count, 2u);
  cMatrix slot[2];
  // A palette entry is 16 floats in cMatrix order, so two entries copy straight into two matrices.
  std::memcpy(slot, palette, sizeof(slot));
  EXPECT_TRUE(Near(slot[0], Translation(0, 4, 0)));
  EXPECT_TRUE(Near(slot[1], Translation(1, 2, 0)));

  palette = ModelSkinManager::BuildBonePalette(skin, pose, 1, kStamp, &count);
  ASSERT_NE(palette, nullptr);
  EXPECT_EQ(count, 128u);
  cMatrix last;
  // Slot 127 starts at float 16 * 127 = 2032 and is the last one after 300 has been cut to 128;
  // the file maps no bone to it.
  std::memcpy(&last, palette + 16 * 127, sizeof(last));
  EXPECT_TRUE(Near(last, cMatrix::kIdentity));
}

// The fixture's skinned model with real skinning data: its cube's upper
// corners follow palette slot 1 (bone 1), the lower ones slot 0 (bone 0).
fpm8::File SkinnedCube() {
  // New blocks are added at the end and the existing records pointed at them, which leaves all
  // other offsets of the fixture valid.
  fpm8::File file = SkinnedModel();
  const std::uint32_t format = fpm8::kVertexFormat | ShaderCore::kFormatSkin;
  // 12 bytes of position, 8 of skinning data in four 16-bit values and 4 of colour.
  const std::uint32_t stride = 24;
  // Pads to 16 bytes, then adds zeroed room and returns its offset. Offsets are used rather than
  // pointers because growing the vector may move its storage.
  auto append = [&](std::size_t bytes) {
    while (file.bytes.size() % 16 != 0) file.bytes.push_back(0);
    const std::uint32_t at = static_cast<std::uint32_t>(file.bytes.size());
    file.bytes.resize(file.bytes.size() + bytes, 0);
    return at;
  };
  const std::uint32_t vertices = append(16 + fpm8::kCubeVertices * stride);
  for (std::uint32_t v = 0; v < fpm8::kCubeVertices; ++v) {
    const std::uint32_t at = vertices + 16 + v * stride;
    // Bits 0, 1 and 2 of the vertex number choose the sign of x, y and z, so vertex 5 is (1, -1,
    // 1); bit 1 therefore marks an upper corner in the lines below.
    const float p[3] = {(v & 1) ? 1.0f : -1.0f, (v & 2) ? 1.0f : -1.0f, (v & 4) ? 1.0f : -1.0f};
    std::memcpy(&file.bytes[at], p, 12);
    const std::int16_t skin[4] = {static_cast<std::int16_t>((v & 2) ? 1 : 0), 0, 0, 0};
    std::memcpy(&file.bytes[at + 12], skin, 8);
    file.Put32(at + 20, (v & 2) ? 0xff4080c0u : 0xffc08040u);
  }
  // The list is a length of 2 followed by the palette slots 0 and 1, the two that the vertices
  // refer to.
  const std::uint32_t boneList = append(3);
  file.bytes[boneList] = 2;
  file.bytes[boneList + 1] = 0;
  file.bytes[boneList + 2] = 1;
  // Adding nothing still pads the file to a multiple of 16, before its final size is stored.
  append(0);
  file.Put32(4, static_cast<std::uint32_t>(file.bytes.size()));
  const std::uint32_t prim = file.at["prim0"];
  file.Put32(prim + 4, format);
  file.Put32(prim + 24, format);
  // The vertex offset counts from the geometry block, whereas the mesh's bone list offset counts
  // from the start of the file.
  file.Put32(prim + 16, vertices - file.at["geometry"]);
  file.Put32(file.at["mesh0"] + 40, boneList);
  const std::uint32_t map = file.Get32(file.at["skeleton"] + 20);
  // Sends palette slot 1 to bone 1, the bone that the test lifts.
  file.Put16(map + 2, 1);
  return file;
}

TEST_F(ModelSkinsTest, ABoneStackPosesTheDrawnModel) {
  // With the counting sink removed the commands are really drawn; Draws would report 0 here, so
  // the view is rendered directly.
  WiskelModule::SetCommandSink(nullptr);
  ModelSkin* skin = Create(Deliver(SkinnedCube(), "cube"));
  ASSERT_NE(skin, nullptr);
  // The skin stands at (-1, -1); its upper corners are lifted by bone 1.
  PublishBones(3, Translation(-1, -1, 0), {{0, Translation(-1, -1, 0)}, {1, Translation(-1, 1, 0)}},
               kBoneNames);
  EXPECT_EQ(skins_->RenderView(&rig_.MainView(), nullptr), ModuleResult::Done);
  ShaderCore::Picture picture;
  // The picture is available only when the frame ends; a new frame is begun at once because
  // TearDown ends one itself.
  ASSERT_TRUE(rig_.EndFrame(&picture));
  ASSERT_TRUE(rig_.BeginFrame(128, 128, 0));
  // 16 pixels a unit from the top left: the cube spans x -2..0 and, its
  // upper corners lifted by 2, y -2..2: 32 by 64 pixels, not 32 by 32.
  using render_testing::CountNear;
  using render_testing::PixelAt;
  EXPECT_EQ(CountNear(picture, 0x000000, 0, 32, 32, 64, 96), 0) << "the stretched cube leaves no gap";
  // The rest of the target is untouched: 16384 - 2048 = 14336 black pixels.
  EXPECT_EQ(CountNear(picture, 0x000000, 0, 0, 0, 128, 128), 128 * 128 - 32 * 64);
  // The upper vertices' colour 0x4080c0 (doubled) at the top, the lower
  // ones' 0xc08040 at the bottom.
  EXPECT_EQ(CountNear(picture, 0x80ffff, 8, 32, 32, 64, 34), 64);
  // Doubling 0xc08040 channel by channel, with 0xff as the ceiling, gives 0xffff80; the bottom two
  // rows of 32 pixels make 64.
  EXPECT_EQ(CountNear(picture, 0xffff80, 8, 32, 94, 64, 96), 64);
  // Rows 31 and 96 are the first ones outside the cube, so a shift by one pixel in either
  // direction shows up.
  EXPECT_EQ(PixelAt(picture, 48, 31), 0u);
  EXPECT_EQ(PixelAt(picture, 48, 96), 0u);
  std::string message;
  EXPECT_TRUE(render_testing::MatchesGolden(picture, ZANVIL_TEST_DATA_DIR, "skinned_cube.tga", &message))
      << message;
}

}  // namespace

namespace {

// What game code publishes as a bone stack from its actor poses a skin as
// the actor itself does: the same bone matrices under the model's bone
// names, the same blend weight, and single bones readable by name (the
// skin's locator bone places it).
TEST_F(ModelSkinsTest, ABoneStackBuiltFromAnActorPosesTheSkinAsTheActorDoes) {
  GobModule gob;
  std::vector<std::uint8_t> skeleton = anim_writer::WriteSkeleton(anim_writer::ChainSkeleton(7, 3, 1));
  std::vector<std::uint8_t> bank = anim_writer::WriteBank(anim_writer::WaveBank(7, 3, 1, 16, "wave"));
  // The skeleton is loaded before the bank, whose motion is looked up against it, and both are
  // released in the reverse order at the end.
  for (auto* r : {&skeleton, &bank}) {
    ASSERT_TRUE(gob.LoadData(r->data(), static_cast<std::uint32_t>(r->size()), r == &skeleton));
    ASSERT_TRUE(gob.ActivateData(r->data()));
  }
  cTrevoActor actor;
  GobModule::InitAnimPlayer(&actor);
  actor.skeleton = gob.FindSkeleton(7);
  ASSERT_NE(actor.skeleton, nullptr);
  const AnimBank* from = nullptr;
  const AnimMotion* wave = gob.FindAnimation("wave", actor.skeleton, &from);
  ASSERT_NE(wave, nullptr);
  AnimSetMotion(&actor, wave, StringHashUntil("wave", 0), 0.0f, false);
  const cMatrix locator = Translation(0.5f, -1, 0);
  const float time = 0.7f;

  ModelSkin* byActor = Create(Deliver(SkinnedModel(), "hero"), "ACTORNODE");
  // The twin has the same bytes under another name, so each skin has its own model and node and
  // neither can read the other's source.
  ModelSkin* byStack = Create(Deliver(SkinnedModel(), "twin"), "STACKNODE");
  ASSERT_NE(byActor, nullptr);
  ASSERT_NE(byStack, nullptr);
  Murlo::Write(Writer("ACTORNODE", "ACTOR", "cTrevoActor", sizeof(cTrevoActor), false)->var, &actor, kStamp);
  Murlo::Write(Writer("ACTORNODE", "LOCATOR", "cMatrix", sizeof(cMatrix))->var, &locator, kStamp);
  Murlo::Write(Writer("ACTORNODE", "GAMETIME", "FP32", 4)->var, &time, kStamp);

  std::vector<std::string> names;
  ASSERT_TRUE(ModelSkinManager::SkeletonBoneNames(byStack, *actor.skeleton, &names));
  // The names come back in the model's own lower-case spelling; they can be published as they are,
  // because matching ignores case.
  ASSERT_EQ(names, (std::vector<std::string>{"bone0", "bone1", "bone2"}));
  auto stack = std::make_unique<cSkinBones>();
  cSkinBlendShapes weights{};
  // Takes the same locator and time that the actor's node publishes, so any difference between the
  // two poses comes from the route taken and not from the input.
  ASSERT_TRUE(ModelSkinManager::BuildBoneStack(actor, locator, time, stack.get(), &weights));
  EXPECT_EQ(stack->Count, 3u);
  EXPECT_EQ(weights.Count, 1u);
  EXPECT_TRUE(Near(stack->skin, locator));
  Murlo::Writer* bones = Writer("STACKNODE", "BONESTACK", "cSkinBones", sizeof(cSkinBones));
  Names(bones, "BONES", "cMatrix", {names[0].c_str(), names[1].c_str(), names[2].c_str()});
  Murlo::Write(bones->var, stack.get(), kStamp);
  Murlo::Writer* shapes = Writer("STACKNODE", "BLENDSHAPES", "cSkinBlendShapes", sizeof(cSkinBlendShapes));
  // The skeleton's single float channel is published as "shape0", so the model's first blend shape
  // reads source weight 0.
  Names(shapes, "WEIGHTS", "FP32", {"shape0"});
  Murlo::Write(shapes->var, &weights, kStamp);
  // The skin binds its single-bone readers when its model is bound: again
  // now that the stack has names.
  ModelSkinManager::BindVariables(kStamp, "STACKNODE", byStack);

  auto actorPose = std::make_unique<SkinPose>(), stackPose = std::make_unique<SkinPose>();
  actorPose->Reset();
  stackPose->Reset();
  ASSERT_TRUE(ModelSkinManager::UpdatePose(byActor, *actorPose, kStamp, true));
  ASSERT_TRUE(ModelSkinManager::UpdatePose(byStack, *stackPose, kStamp, true));
  EXPECT_EQ(byStack->bonesMissing, 0);
  bool moved = false;
  for (std::uint32_t i = 0; i < 3; ++i) {
    // The comparison goes through each skin's own bone map, so it holds by model bone even if the
    // two sources number their bones differently.
    const cMatrix& a = actorPose->Bone(byActor->boneMap[i]);
    EXPECT_TRUE(Near(a, stackPose->Bone(byStack->boneMap[i]))) << "bone " << i;
    // Without this check the test would also pass if both routes gave the same unmoved pose.
    moved = moved || !Near(a, locator);
  }
  EXPECT_TRUE(moved) << "the wave turns the chain away from the rest pose";
  EXPECT_FLOAT_EQ(byStack->modelWeights[0], byActor->modelWeights[0]);
  // The model's locator bone is bone0: the stack-fed skin stands on it,
  // where the actor-fed one (which has no stack to read it from) stands on
  // the root.
  EXPECT_TRUE(Near(byStack->worldMatrix, stack->Bones[0]));
  EXPECT_TRUE(Near(byActor->worldMatrix, locator));

  gob.DeactivateData(bank.data());
  gob.UnloadData(bank.data());
  gob.DeactivateData(skeleton.data());
  gob.UnloadData(skeleton.data());
}

}  // namespace
