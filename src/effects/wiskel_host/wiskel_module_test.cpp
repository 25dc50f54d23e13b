/*
 * Drives the Wiskel module end to end and checks the draw commands it produces. Writer-made
 * material and group blocks go in through the type handlers, instances are created on them, and
 * the three draw operations then run while a sink records their commands. The fixture keeps one
 * frame open for the whole test, because the per-pass blocks are placed in frame memory. One test
 * swaps the sink for the real shader core and reads pixels back, and a derived fixture adds a
 * texture partition so that resource requests can be followed. Setup and teardown depend on their
 * order: partitions come before the module, and instances go before the blocks they use.
 */
#include "effects/wiskel_host/wiskel_module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "framework/memory/block_allocators/testing/test_partition.h"
#include "effects/orvi/orvi_waveform.h"
#include "framework/memory/memory_map.h"
#include "render/framework/render_layers.h"
#include "render/testing/render_rig.h"
#include "shadercore/frame/back_buffer_picture.h"
#include "shadercore/frame/primitive_builder.h"
#include "shadercore/textures/texture_manager.h"
#include "tools/wiskel_writer/wiskel_writer.h"

namespace ww = wiskel_writer;
using ShaderCore::DrawCommand;
using ShaderCore::RenderObjectHandle;

namespace {

// The command is held by value, but its matrix, light and block pointers still point at the
// caller's data or frame memory, so they may be read only while the test's frame is open.
struct Recorded {
  RenderObjectHandle handle;
  DrawCommand command;
  bool fogged;
  std::uint32_t fogColour;
};

// Stands in for the shader core and submits nothing. Both kinds of draw land in one list, so the
// index of an entry is the order in which the passes were drawn.
class RecordingSink : public WiskelCommandSink {
 public:
  void Draw(RenderObjectHandle handle, DrawCommand* command) override {
    commands.push_back({handle, *command, false, 0});
  }
  void FogDraw(std::uint32_t, DrawCommand* command, RenderObjectHandle handle, RenderObjectHandle,
               const void*, const float*, const float*, const void*, const float*,
               std::uint32_t fogColour) override {
    // Of the extra fog arguments just the colour is kept; the entry holds the handle of the pass
    // object, not that of the fog object.
    commands.push_back({handle, *command, true, fogColour});
  }
  std::vector<Recorded> commands;
};

// The module takes plain function pointers without a context argument, so the names are collected
// in globals. SetUp empties both lists, which keeps one test's requests out of the next.
std::vector<std::string> g_requests, g_releases;
void Request(const SAS::ResourceKey* key, IAllocator*) { g_requests.push_back(key->name); }
void Release(const SAS::ResourceKey* key, IAllocator*) { g_releases.push_back(key->name); }

// The general partition and the game's texture partition in one map, so
// texture requests go out.
class TexturePartitionMap {
 public:
  TexturePartitionMap()
      : map_("WiskelHostTestMap"),
        group_("WiskelHostTestGroup", 0),
        container_("WiskelHostTestContainer"),
        general_({"PartitionWiskelGeneral", PartitionKind::Heap, 16, 1u << 20}, true),
        textures_({"PartitionTexture", PartitionKind::Heap, 16, 4096}, true) {
    // The host is in place before the map is built and activated, and the container is switched in
    // last, once both of its partitions have been added.
    MemoryMap::SetHost(&host_);
    map_.AddGroup(&group_);
    group_.AddContainer(&container_);
    container_.AddPartition(&general_);
    container_.AddPartition(&textures_);
    MemoryMap::Register(&map_);
    MemoryMap::Activate("WiskelHostTestMap");
    MemoryMap::SwitchInContainer("WiskelHostTestContainer");
  }
  ~TexturePartitionMap() {
    // The map is unregistered while its group, container and partitions still exist. The members
    // then go in reverse order of declaration, so host_, which owns the memory blocks, is
    // destroyed last.
    MemoryMap::Unregister(&map_);
    MemoryMap::SetHost(nullptr);
  }

 private:
  class Host : public IMemoryMapHost {
   public:
    ~Host() override {
      // Blocks are freed here and nowhere else. Free below does nothing, so a block handed back
      // early is not freed twice.
      for (void* b : blocks) std::free(b);
    }
    void* Alloc(std::uint32_t size, std::uint32_t) override {
      // The size is rounded up to a multiple of 128, as aligned_alloc expects: 100 becomes 227 &
      // ~127 = 128, and 4096 stays 4096. The alignment asked for is ignored; each block gets 128.
      blocks.push_back(std::aligned_alloc(128, (size + 127) & ~127u));
      return blocks.back();
    }
    void Free(void*, std::uint32_t) override {}
    void ReportError(const char*) override {}
    void ReportInfo(const char*) override {}
    std::vector<void*> blocks;
  };
  Host host_;
  MemoryMap map_;
  MemoryGroup group_;
  MemoryContainer container_;
  MemoryPartition general_;
  MemoryPartition textures_;
};

// The tests compare the addresses of these arrays rather than their contents. That is why kLights
// and kLightsB are separate arrays although both are all zero.
const float kWorld[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
const float kLights[48] = {};
const float kLightsB[48] = {};
const float kShadow[16] = {};

// The smallest pass the tests build on: one texture, with the remaining fields left at the
// writer's defaults. Tests change single fields of the result.
ww::Pass Textured(const char* texture) {
  ww::Pass p;
  p.flags = WiskelPassRecord::FLAG_INFINITE;
  p.textures = {texture};
  return p;
}

// Common ground of the tests. It owns the blocks, instances and partition a test uses and
// remembers them in lists, so that TearDown can take them down in the right order even when a test
// stopped halfway.
class WiskelModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig_.Start());
    // The partitions must exist before Init, which looks for them and reports those it misses; one
    // test reads these reports afterwards.
    MakePartitions();
    OrviWaveform::BuildTables();
    module_.emplace();
    ASSERT_EQ(module_->Init(nullptr), ModuleResult::Done);
    ASSERT_EQ(module_->Start(), ModuleResult::Done);
    WiskelModule::SetCommandSink(&sink_);
    WiskelModule::SetResourceFunctions(&Request, &Release);
    g_requests.clear();
    g_releases.clear();
    // Draws need an open frame for their blocks. The evaluation clock is then set to 3000 ticks,
    // which is one second.
    ASSERT_TRUE(rig_.BeginFrame(64, 64, 0));
    const std::int32_t time = 3000;
    module_->RenderFrame(nullptr, &time);
    params_.worldMatrix = kWorld;
    params_.lightSet = kLights;
  }
  void TearDown() override {
    // Users go before what they use: first the instances, then the blocks in reverse order of
    // activation, so a group leaves before the material it shows. The module is destroyed after
    // Wiskel::Init(nullptr), since the library's host is a member of it, and the partition
    // outlives the module.
    for (WiskelHandle h : handles_) Wiskel::ReleaseInstance(h);
    for (auto it = active_.rbegin(); it != active_.rend(); ++it)
      it->handler->Deactivate(it->data, it->size, nullptr);
    module_->Shutdown();
    Wiskel::Init(nullptr);
    module_.reset();
    WiskelModule::SetCommandSink(nullptr);
    WiskelModule::SetResourceFunctions(nullptr, nullptr);
    rig_.EndFrame(nullptr);
    partition_.reset();
    textureMap_.reset();
    rig_.Stop();
  }
  // Called from SetUp and not from a constructor, so that the override of a derived fixture takes
  // effect.
  virtual void MakePartitions() { partition_.emplace("PartitionWiskelGeneral", 1u << 20); }

  // The bytes are stored before the handler sees them, because a block is registered under its
  // address and must stay there while active. It is listed for deactivation whatever the handler
  // returned. The entry pointer is null, as the tests have no streaming entry.
  bool Activate(SAS::TypeHandler& handler, std::vector<std::uint8_t> bytes) {
    blocks_.push_back(std::move(bytes));
    auto& b = blocks_.back();
    const bool ok = handler.Activate(b.data(), static_cast<std::uint32_t>(b.size()), nullptr);
    active_.push_back({&handler, b.data(), static_cast<std::uint32_t>(b.size())});
    return ok;
  }
  // Returns the address of the stored block, which is the key Wiskel::FindMaterial looks it up by.
  const std::uint8_t* AddMaterial(const std::string& name, std::vector<ww::Pass> passes) {
    EXPECT_TRUE(Activate(module_->MaterialHandler(), ww::WriteMaterial({name, std::move(passes)})));
    return blocks_.back().data();
  }
  // A global group that shows `material` on instances of "base".
  const std::uint8_t* AddGroup(const std::string& material) {
    ww::Group g;
    g.baseName = "base";
    g.node = "node";
    g.flags = WiskelGroup::FLAG_GLOBAL;
    g.bindings.push_back({0, 0.0f, "SEL", {material}});
    EXPECT_TRUE(Activate(module_->GroupHandler(), ww::WriteGroup(g)));
    return blocks_.back().data();
  }
  // Each instance sits on layer "WORLD" with key 10, the number the layer test counts from. The
  // handle is remembered so that TearDown releases it.
  WiskelHandle Create(const char* name, std::uint32_t flags = 0) {
    const WiskelHandle h = Wiskel::CreateInstance(name, "WORLD", 10, 0, flags, 0, false, "VLIT");
    handles_.push_back(h);
    return h;
  }
  // An instance of "base" showing one material made of these passes.
  WiskelHandle Bound(std::vector<ww::Pass> passes, std::uint32_t flags = 0) {
    AddMaterial("glow", std::move(passes));
    AddGroup("glow");
    return Create("base", flags);
  }

  struct Active {
    SAS::TypeHandler* handler;
    std::uint8_t* data;
    std::uint32_t size;
  };

  render_testing::RenderRig rig_;
  std::optional<orvi_testkit::TestPartition> partition_;
  std::optional<TexturePartitionMap> textureMap_;
  std::optional<WiskelModule> module_;
  RecordingSink sink_;
  RFW::MeshDrawParams params_;
  // A deque leaves its elements in place when it grows, so references to earlier blocks stay valid
  // as more are added.
  std::deque<std::vector<std::uint8_t>> blocks_;
  std::vector<Active> active_;
  std::vector<WiskelHandle> handles_;
  // Just an address to recognise in the recorded commands. It is not a real primitive, so it must
  // not be drawn while the shader core is the sink.
  const int primitive_ = 0;
};

// Creates objects straight through the host and reads back their packed state. The third and
// fourth cases both pass flags 1: with a state this gives an object that writes alpha alone and
// ignores the pass's depth write, without one it gives the depth pre-pass object.
TEST_F(WiskelModuleTest, PassStateMapsOntoTheRenderObject) {
  WiskelPassState state{};
  state.BLENDMODE = 24;
  state.ALPHATESTMODE = 5;
  state.ALPHATESTVALUE = 100;
  state.TEXTUREMODE = 3;
  state.ZTESTMODE = 4;
  state.ZBIAS = 7;
  state.MIPMAPBIAS = 0.5f;
  const std::uint32_t kWrite = 1u << 20;
  const struct {
    const char* name;
    bool withState;
    std::uint32_t stateFlags, flags, blend, writeMask;
    bool depthWrite, alphaTest;
  } cases[] = {
      {"blend mode + 1, depth write from the pass", true,
       WiskelPassState::FLAG_ZWRITE | WiskelPassState::FLAG_ALPHATESTENABLE | WiskelPassState::FLAG_WRAPU, 0,
       25, 0, true, true},
      {"colour writes off", true, WiskelPassState::FLAG_RGBWRITEDISABLE, 0, 25, 0x00ffffffu, false, false},
      {"alpha pass of the instance", true, WiskelPassState::FLAG_ZWRITE, 1, 3, 0xff000000u, false, false},
      {"depth pre-pass object", false, 0, 1, 23, 0xffffffffu, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state.stateFlags = c.stateFlags;
    const WiskelObject h = module_->Host().CreatePassObject(nullptr, c.withState ? &state : nullptr, nullptr,
                                                            "WORLD", 10, 0, c.flags, 0.25f, "VLIT");
    const ShaderCore::RenderObject* o = ShaderCore::GetRenderObject(h);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->BlendMode(), c.blend);
    EXPECT_EQ(o->writeMask, c.writeMask);
    EXPECT_EQ((o->depthWord & kWrite) != 0, c.depthWrite);
    EXPECT_EQ((o->depthWord & 1u) != 0, c.alphaTest);
    // depthWord holds the alpha test switch in bit 0, its mode from bit 1, its reference value
    // from bit 4, the depth test from bit 17 and depth write in bit 20. Mode and reference are
    // stored even when the test is off.
    if (c.withState) {
      EXPECT_EQ((o->depthWord >> 1) & 7u, 5u);
      EXPECT_EQ((o->depthWord >> 4) & 0xffu, 100u);
      EXPECT_EQ((o->depthWord >> 17) & 7u, 4u);
      EXPECT_EQ(o->stages[0].filterByte >> 4, 3);
      // The two biases add up: 0.25 from the call and 0.5 from the pass state.
      EXPECT_FLOAT_EQ(o->stages[0].lodBias, 0.75f);
      EXPECT_EQ(o->shareKey, 7);
      const bool wrapU = (c.stateFlags & WiskelPassState::FLAG_WRAPU) != 0;
      // The address bits mean the opposite of the pass flags: 0x40 is set when U does not wrap. No
      // case asks for wrapping in V, so 0x80 stays set throughout.
      EXPECT_EQ((o->stages[0].addressByte & 0x40) == 0, wrapU);
      EXPECT_NE(o->stages[0].addressByte & 0x80, 0);
    }
    module_->Host().ReleaseObject(h);
  }
}

TEST_F(WiskelModuleTest, LayerGroupPassesDrawOnTheirLayerWithTheKeyMovedByTheirLayer) {
  ww::Pass fx = Textured("tex");
  fx.stateFlags = WiskelPassState::FLAG_LAYERGROUP;
  fx.layerGroup = "FX";
  fx.layer = 3;
  ww::Pass plain = Textured("tex");
  plain.layer = 2;
  const WiskelHandle h = Bound({fx, plain});
  // Passes are drawn in the order of the material, so command 0 belongs to the "FX" pass with key
  // 10 + 3 = 13 and command 1 to the plain pass with key 10 + 2 = 12.
  WiskelModule::DrawPrimitive(params_, h, &primitive_, 0);
  ASSERT_EQ(sink_.commands.size(), 2u);
  const struct {
    const char* layer;
    int key;
  } expected[] = {{"FX", 13}, {"WORLD", 12}};
  for (size_t i = 0; i < 2; ++i) {
    const ShaderCore::RenderObject* o = ShaderCore::GetRenderObject(sink_.commands[i].handle);
    ASSERT_NE(o, nullptr);
    const RFW::LayerSlot* slot = RFW::RenderLayers::Slot(static_cast<std::uint16_t>(o->LayerSlot()));
    ASSERT_NE(slot, nullptr);
    EXPECT_STREQ(slot->layer->name, expected[i].layer);
    EXPECT_EQ(slot->key, expected[i].key);
  }
}

// One pass per case, drawn with the general draw. A coloured pass gets 0x8 and no lights; vertex
// modification turns that into lights (0x4) plus 0x800; a pass without colour is lit. Each case
// also has 0x4000, the shadow block.
TEST_F(WiskelModuleTest, EachPassKindGetsItsFlagsAndBlocks) {
  const float shift[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 9, 8, 7, 1};
  cMatrix view;
  std::memcpy(&view.m[0][0], shift, sizeof(shift));
  // One view matrix with the translation 9, 8, 7 is supplied, so that the projected case can be
  // recognised by the 9 in its block.
  params_.viewMatrices = &view;
  params_.matrixCount = 1;
  ww::Controller scroll;
  scroll.type = WiskelUVController::SCROLL;
  scroll.speedU = 0.25f;
  ww::Controller projected;
  projected.type = WiskelUVController::PROJECTED;
  const struct {
    const char* name;
    uint8_t rgb;
    uint32_t stateFlags;
    std::vector<ww::Controller> uv;
    uint32_t surface;
    uint8_t cull;
    uint32_t callerFlags;
    uint32_t expectFlags;
    bool lights, blockB;
  } cases[] = {
      {"colour", 1, 0, {}, 0, 0, 0, 0x8 | 0x4000, false, false},
      {"colour with vertex modification",
       1,
       WiskelPassState::FLAG_VERTEXMOD,
       {},
       0,
       0,
       0,
       0x4 | 0x800 | 0x4000,
       true,
       false},
      {"projected UV with colour", 1, 0, {projected}, 0, 0, 0, 0x8 | 0x400000, false, true},
      {"UV only (never projected)", 0, 0, {scroll}, 0, 0, 0, 0x100 | 0x4000 | 0x4, true, true},
      {"environment map", 0, 0, {}, 1, 0, 0, 0x200 | 0x4000 | 0x4, true, true},
      {"camera block asked", 0, 0, {}, 0, 0, kWiskelDrawCameraBlock, 0x80 | 0x4000 | 0x4, true, true},
      {"double sided replaces the caller's cull", 0, 0, {}, 0, 1, 0x400, 0x20 | 0x4000 | 0x4, true, false},
      {"default cull keeps it", 0, 0, {}, 0, 0, 0x400, 0x400 | 0x4000 | 0x4, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ww::Pass p = Textured("tex");
    p.rgbWiskel = c.rgb;
    p.rgba0 = 0x40302010u;
    p.stateFlags = c.stateFlags;
    p.uv = c.uv;
    p.surface = c.surface;
    p.cull = c.cull;
    const WiskelHandle h = Bound({p});
    sink_.commands.clear();
    WiskelModule::DrawPrimitive(params_, h, &primitive_, c.callerFlags);
    ASSERT_EQ(sink_.commands.size(), 1u);
    const DrawCommand& cmd = sink_.commands[0].command;
    EXPECT_EQ(cmd.flags, c.expectFlags);
    EXPECT_EQ(cmd.matrix, kWorld);
    EXPECT_EQ(cmd.primitive, &primitive_);
    EXPECT_EQ(cmd.lightSet, c.lights ? kLights : nullptr);
    EXPECT_EQ(cmd.blockB != nullptr, c.blockB);
    if (c.rgb != 0) {
      EXPECT_EQ(cmd.colour, 0x40302010u);
    }
    if (cmd.flags & 0x4000) {
      // params_ has no shadow matrix here, and the shadow block then carries 0xffff in place of a
      // tile number.
      EXPECT_EQ(cmd.blockEScalar, 0xffff);
    }
    // A projected block carries the view matrix (the UV matrix is the identity here).
    if (cmd.flags & 0x400000) {
      EXPECT_FLOAT_EQ(cmd.blockB[12], 9.0f);
    }
    // Back to a clean library for the next case.
    for (WiskelHandle x : handles_) Wiskel::ReleaseInstance(x);
    // Both lists are emptied after the release, otherwise TearDown would release the same handles
    // and deactivate the same blocks again.
    handles_.clear();
    for (auto it = active_.rbegin(); it != active_.rend(); ++it)
      it->handler->Deactivate(it->data, it->size, nullptr);
    active_.clear();
  }
}

TEST_F(WiskelModuleTest, UnlitAndTintedDrawsColourTheirPasses) {
  ww::Pass mod = Textured("tex");
  mod.rgbWiskel = 1;
  mod.stateFlags = WiskelPassState::FLAG_VERTEXMOD;
  ww::Pass plain = Textured("tex");
  const WiskelHandle h = Bound({mod, plain});
  params_.lightSetB = kLightsB;
  // SetUp supplied a plain light set. It is removed so that the tinted draw has to fall back on
  // lightSetB.
  params_.lightSet = nullptr;
  params_.colour = 0x7f000000u;

  WiskelModule::DrawMesh(h, params_, &primitive_, 0);
  ASSERT_EQ(sink_.commands.size(), 2u);
  // The two draws treat the passes in opposite ways: the unlit draw gives 0x800 to the vertex
  // modification pass and 0x8 to the plain one, while the tinted draw gives 0x8 to the first and
  // the second colour to the other.
  EXPECT_EQ(sink_.commands[0].command.flags, 0x800u);  // no lights, no fog in the unlit draw
  EXPECT_EQ(sink_.commands[1].command.flags, 0x8u);
  EXPECT_EQ(sink_.commands[1].command.lightSet, nullptr);

  sink_.commands.clear();
  WiskelModule::DrawModelMesh(params_, h, &primitive_, 0);
  ASSERT_EQ(sink_.commands.size(), 2u);
  EXPECT_EQ(sink_.commands[0].command.flags, 0x8u);
  // Without a plain light set the tint rides as second colour.
  EXPECT_EQ(sink_.commands[1].command.flags, 0x1000u | 0x800u);
  EXPECT_EQ(sink_.commands[1].command.colour, 0x7f000000u);
  EXPECT_EQ(sink_.commands[1].command.lightSet, kLightsB);
}

TEST_F(WiskelModuleTest, AnInstanceWithoutGroupDrawsOnceWithItsBaseObject) {
  const WiskelHandle h = Create("lonely");
  ASSERT_NE(h, 0);
  params_.shadowMatrix = kShadow;
  params_.shadowTile = 5;
  params_.palette = kShadow;
  params_.boneList = &primitive_;
  WiskelModule::DrawPrimitive(params_, h, &primitive_, kWiskelDrawCameraBlock | kWiskelDrawFog | 0x10);
  ASSERT_EQ(sink_.commands.size(), 1u);
  const Recorded& r = sink_.commands[0];
  EXPECT_EQ(r.handle, Wiskel::GetRenderObject(h));
  EXPECT_FALSE(r.fogged);  // no fog record
  // The caller's 0x10 passes through unchanged. 0x1 was not asked for and follows from the
  // palette, 0x4000 stands for the shadow block, 0x80 for the camera block and 0x4 for the lights.
  // The fog request leaves no bit, as there is no fog record.
  EXPECT_EQ(r.command.flags, 0x10u | 0x1u | 0x4000u | 0x80u | 0x4u);
  EXPECT_EQ(r.command.blockE, kShadow);
  EXPECT_EQ(r.command.blockEScalar, 5);
  EXPECT_EQ(r.command.blockC, kShadow);
  EXPECT_EQ(r.command.blockD, &primitive_);
  EXPECT_NE(r.command.blockB, nullptr);

  sink_.commands.clear();
  params_.palette = nullptr;
  params_.plainColour = 0x12345678u;
  WiskelModule::DrawMesh(h, params_, &primitive_, 0);
  ASSERT_EQ(sink_.commands.size(), 1u);
  EXPECT_EQ(sink_.commands[0].command.flags, 0x4000u | 0x8u);
  EXPECT_EQ(sink_.commands[0].command.colour, 0x12345678u);
}

TEST_F(WiskelModuleTest, HandlesOutOfRangeOrUnusedDrawNothing) {
  Create("lonely");
  // 0 is no instance, 8192 is the first value past the range, 9000 lies well beyond it, and 4000
  // is in range but unused. The live instance shows that the draws do not fall back on some other
  // one.
  for (const WiskelHandle h : {WiskelHandle{0}, WiskelHandle{8192}, WiskelHandle{9000}, WiskelHandle{4000}}) {
    SCOPED_TRACE(h);
    WiskelModule::DrawPrimitive(params_, h, &primitive_, 0);
    WiskelModule::DrawMesh(h, params_, &primitive_, 0);
    WiskelModule::DrawModelMesh(params_, h, &primitive_, 0);
    EXPECT_TRUE(sink_.commands.empty());
  }
}

TEST_F(WiskelModuleTest, OnlyTheFirstPassAfterTheDepthPassIsFoggedAndTheTintedDrawNever) {
  // The draw order is built before the fog map starts, and the fog map must be running for the
  // general draw to find its variant object.
  RFW::RenderLayers::BuildDrawOrder();
  RFW::FogMapRender fogMap;
  ASSERT_EQ(fogMap.Start(), ModuleResult::Done);
  RFW::FogData fogData{};
  RFW::FogRecord fog{};
  fog.fogData = &fogData;
  fog.packedColour = 0x11223344u;
  params_.fog = &fog;
  // Without a plain light set the fogged command has to carry lightSetB, which is checked below.
  params_.lightSet = nullptr;
  params_.lightSetB = kLightsB;
  // Flags 1: the instance has a depth pre-pass object.
  const WiskelHandle h = Bound({Textured("a"), Textured("b")}, 1);
  WiskelModule::DrawPrimitive(params_, h, &primitive_, kWiskelDrawFog);
  // Three commands for two passes: the depth object comes first, then "a" and "b". Fog therefore
  // falls on index 1 and not on index 0.
  ASSERT_EQ(sink_.commands.size(), 3u);
  EXPECT_FALSE(sink_.commands[0].fogged);  // the depth pass
  EXPECT_TRUE(sink_.commands[1].fogged);
  EXPECT_EQ(sink_.commands[1].fogColour, 0x11223344u);
  EXPECT_EQ(sink_.commands[1].command.lightSet, kLightsB);
  EXPECT_FALSE(sink_.commands[2].fogged);

  sink_.commands.clear();
  // A fog request makes the tinted draw issue nothing at all, rather than unfogged commands. The
  // same call without the request draws the depth object and both passes.
  WiskelModule::DrawModelMesh(params_, h, &primitive_, kWiskelDrawFog);
  EXPECT_TRUE(sink_.commands.empty());
  WiskelModule::DrawModelMesh(params_, h, &primitive_, 0);
  EXPECT_EQ(sink_.commands.size(), 3u);
}

TEST_F(WiskelModuleTest, EnvironmentBlockSeesTheCameraInTheBoxSpace) {
  RFW::View view;
  view.viewFlags = 1;
  // The two times differ on purpose. The Wiskel clock follows the time of the view, 4500, while
  // the Murlo clock follows the argument, 4400.
  view.time = 4500;
  view.camera.position = cVector{10, 0, 0, 1};
  view.camera.viewMatrix = cMatrix::kIdentity;
  const std::int32_t time = 4400;
  module_->RenderView(&view, &time);
  EXPECT_EQ(module_->WiskelTime(), 4500);
  EXPECT_EQ(module_->MurloTime(), 4400);
  EXPECT_FLOAT_EQ(module_->DrawCamera().position.x, 10.0f);

  // The box measures 65535 along each axis (65537 - 2 in x), the size at which positions keep
  // their scale, so the expected values are plain differences.
  const float box[8] = {2, 0, 0, 0, 65537, 65535, 65535, 0};
  params_.rootTransform = box;
  const float* one = WiskelModule::EnvironmentBlock(params_);
  ASSERT_NE(one, nullptr);
  EXPECT_FLOAT_EQ(one[12], 8.0f);  // x: (10 - 2) at unit scale

  // One block per matrix, consecutive.
  cMatrix matrices[2] = {cMatrix::kIdentity, cMatrix::kIdentity};
  // The second matrix moves the object 4 along x, so the camera is at 10 - 4 - 2 = 4 in its box
  // space. Its block starts 16 floats after the first.
  matrices[1].m[3][0] = 4.0f;
  params_.viewMatrices = matrices;
  params_.matrixCount = 2;
  const float* two = WiskelModule::EnvironmentBlock(params_);
  ASSERT_NE(two, nullptr);
  EXPECT_FLOAT_EQ(two[12], 8.0f);
  EXPECT_FLOAT_EQ(two[16 + 12], 4.0f);
  // Another view than the main one leaves the camera alone.
  view.viewFlags = 0;
  view.camera.position = cVector{0, 0, 0, 1};
  module_->RenderView(&view, &time);
  EXPECT_FLOAT_EQ(module_->DrawCamera().position.x, 10.0f);
}

TEST_F(WiskelModuleTest, BlocksOfAnotherVersionAreAcceptedAndIgnored) {
  std::vector<std::uint8_t> material = ww::WriteMaterial({"glow", {Textured("tex")}});
  std::vector<std::uint8_t> group = ww::WriteGroup({"base", "node", 0, {{0, 0.0f, "SEL", {"glow"}}}});
  const std::uint32_t other[2] = {0x00010003u, 0x00010001u};
  // The version is the first four bytes of a block, so overwriting them leaves the rest well
  // formed.
  std::memcpy(material.data(), &other[0], 4);
  std::memcpy(group.data(), &other[1], 4);
  // The count is compared with its earlier value, as the counters are static and do not belong to
  // this test's module.
  const std::uint32_t before = WiskelModule::GetCounts().materials;
  EXPECT_TRUE(Activate(module_->MaterialHandler(), material));
  EXPECT_TRUE(Activate(module_->GroupHandler(), group));
  // Indices 0 and 1 are the material and the group in the order of activation. Both remain in
  // active_, so TearDown also deactivates blocks that were never registered, and the handlers must
  // accept that.
  EXPECT_EQ(Wiskel::FindMaterial(blocks_[0].data()), nullptr);
  EXPECT_EQ(Wiskel::FindGroup(blocks_[1].data()), nullptr);
  EXPECT_EQ(WiskelModule::GetCounts().materials, before);

  // The right version registers, and deactivating takes it away again.
  const std::uint8_t* good = AddMaterial("glow", {Textured("tex")});
  EXPECT_NE(Wiskel::FindMaterial(good), nullptr);
  EXPECT_EQ(WiskelModule::GetCounts().materials, before + 1);
  active_.back().handler->Deactivate(active_.back().data, active_.back().size, nullptr);
  // Taken off the list by hand, because the block has just been deactivated and TearDown would do
  // it a second time.
  active_.pop_back();
  EXPECT_EQ(Wiskel::FindMaterial(good), nullptr);
}

TEST_F(WiskelModuleTest, MissingPartitionsAreReportedAndTheWorkGoesOn) {
  // The test's memory map has neither the effects nor the texture partition.
  const std::vector<std::string>& errors = partition_->errors();
  // errors is a reference to the partition's growing list, so a later call also sees reports made
  // since. The whole message has to match.
  auto reported = [&](const char* name) {
    return std::count(errors.begin(), errors.end(), std::string("Couldn't find partition ") + name) > 0;
  };
  EXPECT_TRUE(reported("PartitionOrvi"));
  const WiskelHandle h = Bound({Textured("tex")});
  EXPECT_TRUE(reported("PartitionTexture"));
  // Without a texture partition no request goes out, yet the instance still gets its texture
  // object and can be drawn.
  EXPECT_TRUE(g_requests.empty());
  ASSERT_NE(Wiskel::GetInstance(h), nullptr);
  ASSERT_NE(Wiskel::GetInstance(h)->baseTexture, nullptr);
  WiskelModule::DrawPrimitive(params_, h, &primitive_, 0);
  EXPECT_EQ(sink_.commands.size(), 1u);
}

TEST_F(WiskelModuleTest, PassesReachThePicture) {
  // With no sink set, commands go to the shader core, so this test needs a real texture, a real
  // primitive and a finished frame.
  WiskelModule::SetCommandSink(nullptr);
  rig_.MakeTexture("red", 0xffff0000u, 0xffff0000u);
  ww::Pass p = Textured("red");
  p.zTestMode = 1;  // always
  const WiskelHandle h = Bound({p});
  ShaderCore::PrimitiveBuilder builder;
  ASSERT_TRUE(ShaderCore::BeginPrimitive(&builder, 0x10a));
  ShaderCore::Vertex v[4] = {};
  const float xs[4] = {8, 24, 24, 8}, ys[4] = {8, 8, 24, 24};
  for (int i = 0; i < 4; ++i) {
    v[i].x = xs[i];
    v[i].y = ys[i];
    v[i].z = 0.5f;
    // 0x80 in each channel leaves the texture colour as it is, which is why full red is expected
    // in the picture.
    v[i].colour = 0x80808080u;
  }
  ShaderCore::AddQuadArray(v, &builder);
  const ShaderCore::Primitive* quad = ShaderCore::EndPrimitive(&builder);
  ASSERT_NE(quad, nullptr);
  params_.worldMatrix = ShaderCore::FrameIdentityMatrix();
  params_.lightSet = nullptr;
  // The quad is given in pixels, from 8 to 24 on both axes, hence the screen-space flag and the
  // identity matrix. Pixel 16,16 lies inside it and 40,40 outside.
  WiskelModule::DrawPrimitive(params_, h, quad, ShaderCore::kCommandScreenSpace | ShaderCore::kCommandNoCull);
  ShaderCore::Picture picture;
  ASSERT_TRUE(rig_.EndFrame(&picture));
  ASSERT_TRUE(rig_.BeginFrame(64, 64, 0));  // the fixture ends a frame
  auto pixel = [&](int x, int y) {
    const std::uint8_t* p = &picture.bgra[(static_cast<size_t>(y) * picture.width + x) * 4];
    // The picture stores blue, green, red, alpha. The bytes are put together as 0xRRGGBB and alpha
    // is dropped.
    return std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
  };
  EXPECT_EQ(pixel(16, 16), 0xff0000u);
  EXPECT_EQ(pixel(40, 40), 0u);
}

// Replaces the single partition with a map that also has a texture partition. partition_ stays
// empty here, so tests on this fixture must not read its error list.
class WiskelTextureTest : public WiskelModuleTest {
 protected:
  void MakePartitions() override { textureMap_.emplace(); }
};

TEST_F(WiskelTextureTest, TexturesAreRequestedOncePerLoadAndReleasedWithTheirUsers) {
  ww::Pass bound = Textured("bound");
  bound.stateFlags = WiskelPassState::FLAG_BIND;
  bound.renderRegion = "fullscreen";
  ww::Pass unbound = Textured("unbound");
  unbound.stateFlags = WiskelPassState::FLAG_BIND;
  unbound.renderRegion = "nowhere";
  const WiskelHandle h = Bound({Textured("tex"), bound, unbound});
  // "base" is the texture of the instance itself, the other three belong to the passes. The
  // requests are sorted because their order is not part of the check, while a duplicate would
  // still make the lists differ.
  std::vector<std::string> expected = {"base", "bound", "tex", "unbound"};
  std::vector<std::string> requested = g_requests;
  std::sort(requested.begin(), requested.end());
  EXPECT_EQ(requested, expected);
  EXPECT_TRUE(g_releases.empty());

  // Drawing binds the textures of FLAG_BIND passes to their render targets.
  WiskelModule::DrawPrimitive(params_, h, &primitive_, 0);
  const ShaderCore::EngineTexture* shown = ShaderCore::EngineTextureManager::Find("bound", false);
  const ShaderCore::EngineTexture* missing = ShaderCore::EngineTextureManager::Find("unbound", false);
  ASSERT_NE(shown, nullptr);
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(shown->block.renderTarget,
            ShaderCore::GetRenderTarget(ShaderCore::FindRenderTarget("fullscreen")));
  // No render target is called "nowhere", so that texture stays without one and its state bits
  // stay 0, although its pass is drawn like the others.
  EXPECT_EQ(missing->block.renderTarget, nullptr);
  // The bound one waits to be resolved from its target when next drawn.
  EXPECT_EQ(shown->block.textureState >> 14, 1);
  EXPECT_EQ(missing->block.textureState >> 14, 0);

  for (WiskelHandle x : handles_) Wiskel::ReleaseInstance(x);
  handles_.clear();
  for (auto it = active_.rbegin(); it != active_.rend(); ++it)
    it->handler->Deactivate(it->data, it->size, nullptr);
  active_.clear();
  // Releases are compared after both the instance and the blocks are gone. Equality with the
  // requested names shows that each texture was given back exactly once.
  std::sort(g_releases.begin(), g_releases.end());
  EXPECT_EQ(g_releases, expected);
}

}  // namespace
