/*
 * Drives the library's static calls with blocks built in memory and a fake renderer that records
 * requests for later comparison. The fixture sets the library up, feeds it written materials and
 * groups, and takes the renderer away again at the end. Tests create instances, move the clock and
 * compare the render objects and states that evaluation yields. The envelope and UV tests call the
 * evaluation functions directly and need no renderer.
 */
#include "effects/wiskel/wiskel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "framework/memory/block_allocators/testing/test_partition.h"
#include "tools/wiskel_writer/wiskel_writer.h"

namespace ww = wiskel_writer;

struct WiskelTexture {
  std::string name;
  bool ready = false;
};
struct WiskelReader {
  uint32_t owner = 0;
  std::string variable;
  uint32_t value = 0;
};

namespace {

// Records what the library asks of the renderer.
class FakeHost : public WiskelHost {
 public:
  // A handle is the entry's index plus one, so 0 stays free to mean no object. Released entries
  // keep their place with the flag set, because erasing one would shift the later handles.
  struct Object {
    WiskelTexture* texture;
    uint32_t slotKey, flags;
    std::string shader, layer;
    bool released = false;
  };
  // Follows the real host's rule for key and layer: a pass adds its LAYER to the key, and a group
  // name replaces the layer only when the pass carries FLAG_LAYERGROUP. An object without a state
  // keeps both as given.
  WiskelObject CreatePassObject(WiskelTexture* texture, const WiskelPassState* state, const char* layerGroup,
                                const char* layer, uint32_t slotKey, uint32_t, uint32_t flags, float,
                                const char* shader) override {
    if (state != nullptr) slotKey += state->LAYER;
    const bool grouped =
        state != nullptr && (state->stateFlags & WiskelPassState::FLAG_LAYERGROUP) && layerGroup;
    objects.push_back(
        {texture, slotKey, flags, shader ? shader : "", grouped ? layerGroup : (layer ? layer : "")});
    return static_cast<WiskelObject>(objects.size());
  }
  // Handle 0 wraps to the largest size_t, so at() throws for it as it does for an unknown handle,
  // and the test does not pass unnoticed.
  void ReleaseObject(WiskelObject o) override { objects.at(static_cast<size_t>(o) - 1).released = true; }
  void ApplyShaderType(WiskelObject, WiskelObject pass, uint32_t) override { applied.push_back(pass); }
  void SetLodBias(WiskelObject, float) override {}
  void SetAlphaRef(WiskelObject o, uint32_t v) override { alphaRefs.emplace_back(o, v); }
  WiskelTexture* LoadTexture(const char* name, const WiskelPassState*, bool) override {
    if (name == nullptr) return nullptr;
    textures.push_back(std::make_unique<WiskelTexture>(WiskelTexture{name, false}));
    return textures.back().get();
  }
  void ReleaseTexture(WiskelTexture* t) override { releasedTextures.push_back(t->name); }
  bool TextureReady(WiskelTexture* t) override { return t->ready; }
  void BindRenderTarget(WiskelTexture*, const WiskelPassState*, const char*) override {}
  uint32_t ReadSelection(WiskelReader* r, int32_t) override { return r != nullptr ? r->value : 0; }
  WiskelReader* AttachSelectionReader(uint32_t owner, const WiskelGroup*, const WiskelBinding* b) override {
    readers.push_back({owner, b->variable ? b->variable : ""});
    return &readers.back();
  }
  WiskelReader* AttachStateReader(const WiskelGroup*) override { return nullptr; }
  void DetachReader(WiskelReader* r) override { r->owner = 0xdead; }

  size_t Live() const {
    size_t n = 0;
    for (const Object& o : objects) n += o.released ? 0 : 1;
    return n;
  }

  std::vector<Object> objects;
  std::vector<WiskelObject> applied;
  std::vector<std::pair<WiskelObject, uint32_t>> alphaRefs;
  std::vector<std::unique_ptr<WiskelTexture>> textures;
  std::vector<std::string> releasedTextures;
  // A deque keeps its elements in place when more are added at the end, so the reader pointers
  // already handed out stay valid.
  std::deque<WiskelReader> readers;
};

class WiskelTest : public ::testing::Test {
 protected:
  WiskelTest() : partition_("PartitionWiskelGeneral", 1u << 20) {
    OrviWaveform::BuildTables();
    Wiskel::Init(nullptr);
    Wiskel::SetHost(&host_);
    Wiskel::SetTime(3000);
  }
  // The library has been given the address of host_, a member destroyed right after this body, so
  // the pointer has to be cleared here. Init runs first, while the host is still set.
  ~WiskelTest() override {
    Wiskel::Init(nullptr);
    Wiskel::SetHost(nullptr);
  }
  // The library looks a material up by the address of its block, so the block is stored first and
  // stays until the test ends. The same address is what UnregisterMaterial takes.
  const uint8_t* AddMaterial(const ww::Material& m) {
    blocks_.push_back(ww::WriteMaterial(m));
    const auto& b = blocks_.back();
    EXPECT_TRUE(Wiskel::RelocateMaterial(b.data(), static_cast<uint32_t>(b.size())));
    Wiskel::RegisterMaterial(b.data());
    return b.data();
  }
  const uint8_t* AddGroup(const ww::Group& g) {
    blocks_.push_back(ww::WriteGroup(g));
    const auto& b = blocks_.back();
    EXPECT_TRUE(Wiskel::RelocateGroup(b.data(), static_cast<uint32_t>(b.size())));
    Wiskel::HashGroup(b.data());
    Wiskel::BindGroup(b.data());
    return b.data();
  }
  WiskelHandle Create(const char* name, uint32_t flags = 0, uint32_t owner = 77) {
    return Wiskel::CreateInstance(name, "WORLD", 10, 0, flags, owner, false, "shader");
  }
  // The render objects of every yielded pass.
  std::vector<WiskelObject> Passes(WiskelHandle h, std::vector<WiskelState>* states = nullptr) {
    // The limit of 64 keeps an evaluation that does not end from hanging the test. A refused
    // handle gives an empty list. NextDrawPass reuses s, so states receives a copy for each pass.
    WiskelState s;
    std::vector<WiskelObject> out;
    if (!Wiskel::BeginEvaluate(h, s)) return out;
    for (int guard = 0; guard < 64 && Wiskel::NextDrawPass(s); ++guard) {
      out.push_back(s.renderObject);
      if (states) states->push_back(s);
    }
    return out;
  }

  orvi_testkit::TestPartition partition_;
  FakeHost host_;
  std::deque<std::vector<uint8_t>> blocks_;
};

ww::Pass Textured(std::vector<std::string> textures) {
  ww::Pass p;
  p.flags = WiskelPassRecord::FLAG_INFINITE;
  p.textures = std::move(textures);
  return p;
}

TEST_F(WiskelTest, HandlesRunOutAndAreReused) {
  // Without a host no render objects can be asked for, so this tests handles alone. They run from
  // 1 to kWiskelMaxInstances - 1, and 0 is the answer when none is left.
  Wiskel::SetHost(nullptr);
  for (uint32_t i = 1; i < kWiskelMaxInstances; ++i) ASSERT_EQ(Create("m"), i);
  EXPECT_EQ(Create("m"), 0);
  Wiskel::ReleaseInstance(300);
  EXPECT_EQ(Create("m"), 300);
  Wiskel::ReleaseInstance(9000);  // ignored
  EXPECT_EQ(Wiskel::GetRenderObject(9000), 0);
}

// The base object is 1, and the two passes have 2 + 1 textures and bring 3 more, which makes 4.
// The second instance adds another 4 for a total of 8. Its upper-case name still finds the group.
TEST_F(WiskelTest, GroupsBoundBeforeOrAfterGiveInstancesPassObjects) {
  AddMaterial({"shine", {Textured({"a", "b"}), Textured({"c"})}});
  const WiskelHandle early = Create("crate");
  EXPECT_EQ(Wiskel::GetInstance(early)->bindRecord, nullptr);
  EXPECT_EQ(host_.objects.size(), 1u);  // base object only
  AddGroup({"crate", "", 0, {{0, 0, "STATE", {"shine"}}}});
  ASSERT_NE(Wiskel::GetInstance(early)->bindRecord, nullptr);
  EXPECT_EQ(host_.objects.size(), 4u);  // three textures, one object each
  EXPECT_EQ(host_.applied.size(), 3u);  // the base state is applied at bind time
  EXPECT_EQ(host_.readers.back().owner, 77u);

  const WiskelHandle late = Create("CRATE", 0, 99);
  EXPECT_EQ(host_.objects.size(), 8u);
  EXPECT_EQ(host_.applied.size(), 3u);  // not until BindInstance
  Wiskel::BindInstance(late);
  EXPECT_EQ(host_.applied.size(), 6u);
  EXPECT_EQ(host_.readers.back().owner, 99u);

  Wiskel::ReleaseInstance(late);
  Wiskel::ReleaseInstance(early);
  EXPECT_EQ(host_.Live(), 0u);
  EXPECT_EQ(host_.readers.front().owner, 0xdeadu);
}

// A global group's reader is attached with owner 0 although the instance has 55. The group lacks
// FLAG_BASEMATERIAL, so evaluation yields the pass object, handle 2, without the base.
// Unregistering the material releases its object and texture and leaves the base alive.
TEST_F(WiskelTest, GlobalGroupsBindWithKeyZeroAndLateMaterialsFillEntries) {
  AddGroup({"crate", "", WiskelGroup::FLAG_GLOBAL, {{0, 0, "STATE", {"shine"}}}});
  const WiskelHandle h = Create("crate", 0, 55);
  EXPECT_EQ(host_.readers.back().owner, 0u);
  EXPECT_EQ(host_.objects.size(), 1u);  // the entry's material is not loaded yet
  const uint8_t* m = AddMaterial({"shine", {Textured({"a"})}});
  EXPECT_EQ(host_.objects.size(), 2u);
  EXPECT_EQ(Passes(h), (std::vector<WiskelObject>{2}));
  Wiskel::UnregisterMaterial(m);
  EXPECT_EQ(host_.Live(), 1u);
  EXPECT_EQ(host_.releasedTextures, (std::vector<std::string>{"a"}));
}

// An instance needs data in its own texture, loaded under the instance's name, and in those of its
// bound material. They are switched on in that order so that each condition is seen alone.
TEST_F(WiskelTest, ReadinessFollowsTheTextures) {
  const WiskelHandle plain = Create("plain");
  EXPECT_FALSE(Wiskel::IsInstanceReady(plain));
  host_.textures[0]->ready = true;
  EXPECT_TRUE(Wiskel::IsInstanceReady(plain));

  AddMaterial({"shine", {Textured({"a"})}});
  AddGroup({"crate", "", 0, {{0, 0, "STATE", {"shine"}}}});
  const WiskelHandle bound = Create("crate");
  for (auto& t : host_.textures)
    if (t->name == "crate") t->ready = true;
  EXPECT_FALSE(Wiskel::IsInstanceReady(bound));  // "a" has no data yet
  for (auto& t : host_.textures) t->ready = true;
  EXPECT_TRUE(Wiskel::IsInstanceReady(bound));
  EXPECT_FALSE(Wiskel::IsInstanceReady(9000));
}

// Each case damages a valid block and expects the relocate call to refuse it. Another version word
// is treated differently: the call returns true, but no material can be found under that address.
TEST_F(WiskelTest, RefusesBadFilesAndIgnoresOtherVersions) {
  const ww::Material good{"m", {Textured({"a"})}};
  struct Case {
    const char* name;
    std::function<std::vector<uint8_t>()> make;
  };
  auto patch = [](std::vector<uint8_t> b, size_t at, uint32_t v) {
    std::memcpy(b.data() + at, &v, 4);
    return b;
  };
  // The first pass record starts here, and the cases add field offsets to it. The group cases do
  // the same from 44, where the first binding starts.
  const uint32_t pass = 32;
  const Case materials[] = {
      {"nine textures",
       [&] {
         ww::Material m = good;
         m.passes[0].textureCountOverride = 9;
         return ww::WriteMaterial(m);
       }},
      {"passes past the end", [&] { return patch(ww::WriteMaterial(good), 12, 1000); }},
      {"name past the end", [&] { return patch(ww::WriteMaterial(good), 4, 0xFFFFFF); }},
      {"texture name past the end", [&] { return patch(ww::WriteMaterial(good), pass + 32, 0x7FFFFFFF); }},
      {"waveform past the end", [&] { return patch(ww::WriteMaterial(good), pass + 128, 0x10000); }},
      {"UV controllers past the end",
       [&] {
         auto b = ww::WriteMaterial(good);
         b[pass + 159] = 200;
         return patch(b, pass + 144, 208);
       }},
      {"unterminated name",
       [&] {
         auto b = ww::WriteMaterial(good);
         b.back() = 'x';
         return b;
       }},
  };
  for (const Case& c : materials) {
    auto b = c.make();
    EXPECT_FALSE(Wiskel::RelocateMaterial(b.data(), static_cast<uint32_t>(b.size()))) << c.name;
    EXPECT_EQ(Wiskel::FindMaterial(b.data()), nullptr) << c.name;
  }
  const ww::Group group{"crate", "", 0, {{0, 0, "STATE", {"m"}}}};
  const Case groups[] = {
      {"bindings past the end", [&] { return patch(ww::WriteGroup(group), 24, 5000); }},
      {"entries past the end", [&] { return patch(ww::WriteGroup(group), 44 + 16, 5000); }},
      {"entry name past the end",
       [&] {
         // The offset of the entry list counts from the binding at 44, not from the start of the
         // block, so it is read first and then added to 44.
         auto b = ww::WriteGroup(group);
         uint32_t list;
         std::memcpy(&list, b.data() + 44 + 20, 4);
         return patch(b, 44 + list, 0x7FFFFF);
       }},
      // The evaluator turns the cross-fade time into ticks: -inf, NaN, a
      // negative time and one of 10^9 s must not get that far.
      {"cross-fade of -inf", [&] { return patch(ww::WriteGroup(group), 44 + 4, 0xFF800000u); }},
      {"cross-fade of NaN", [&] { return patch(ww::WriteGroup(group), 44 + 4, 0x7FC00000u); }},
      {"cross-fade of -1 s", [&] { return patch(ww::WriteGroup(group), 44 + 4, 0xBF800000u); }},
      {"cross-fade of 1e9 s", [&] { return patch(ww::WriteGroup(group), 44 + 4, 0x4E6E6B28u); }},
  };
  for (const Case& c : groups) {
    auto b = c.make();
    EXPECT_FALSE(Wiskel::RelocateGroup(b.data(), static_cast<uint32_t>(b.size()))) << c.name;
  }
  auto other = patch(ww::WriteMaterial(good), 0, 0x00010001);
  EXPECT_TRUE(Wiskel::RelocateMaterial(other.data(), static_cast<uint32_t>(other.size())));
  EXPECT_EQ(Wiskel::FindMaterial(other.data()), nullptr);
}

// The times add up to 4 s: fade-in to 1 s, full weight to 3 s, fade-out to 4 s. The weight passed
// in acts as a ceiling, not a factor: with 0.8, half way through a fade gives 0.5 and not 0.4. At
// 4.5 s a plain pass is over, while looping with hold gives 1.0.
TEST(WiskelEnvelope, FadesPausesLoopsAndHolds) {
  WiskelPass p{};
  p.rec.FADEINTIME = 1;
  p.rec.DURATION = 2;
  p.rec.FADEOUTTIME = 1;
  struct Case {
    uint32_t flags;
    float t;
    bool active;
    float weight;
  };
  const uint32_t loopHold = WiskelPassRecord::FLAG_LOOPING | WiskelPassRecord::FLAG_HOLD;
  for (const Case& c : {Case{0, 0.5f, true, 0.5f}, Case{0, 2.0f, true, 0.8f}, Case{0, 3.5f, true, 0.5f},
                        Case{0, 4.5f, false, 0.0f}, Case{loopHold, 4.5f, true, 1.0f},
                        Case{WiskelPassRecord::FLAG_INFINITE, 40.0f, true, 0.8f}}) {
    p.rec.flags = c.flags;
    float t = c.t, w = 0.8f;
    EXPECT_EQ(Wiskel::PassEnvelope(p, t, w), c.active) << c.t;
    EXPECT_FLOAT_EQ(w, c.weight) << c.t;
  }
  // A pause before the fade-in keeps the pass dark.
  p.rec.flags = 0;
  p.rec.PAUSETIME = 1;
  float t = 0.5f, w = 1;
  EXPECT_FALSE(Wiskel::PassEnvelope(p, t, w));
}

TEST(WiskelUV, ControllersBuildTheirMatrices) {
  OrviWaveform::BuildTables();
  OrviStream stream(1);
  WiskelUVController c{};
  cMatrix m = cMatrix::kIdentity;
  c.TYPE = WiskelUVController::SCROLL;
  c.SPEEDU = 1;
  // At speed 1, 0.6 s gives 0.6, which steps of 0.25 cut down to 0.5. V has no step and stays at
  // 0.6.
  c.QUANTISEU = 0.25f;
  c.SPEEDV = 1;
  Wiskel::EvaluateUV(c, nullptr, stream, 0.6f, m, cMatrix::kIdentity);
  EXPECT_FLOAT_EQ(m.m[2][0], 0.5f);
  EXPECT_NEAR(m.m[2][1], 0.6f, 1e-6);

  m = cMatrix::kIdentity;
  c = WiskelUVController{};
  c.TYPE = WiskelUVController::ROTATE;
  c.BASEU = 0.25f;  // a quarter turn
  Wiskel::EvaluateUV(c, nullptr, stream, 0.0f, m, cMatrix::kIdentity);
  // The quarter turn alone would send the centre (0.5, 0.5) to -0.5 in U, so an offset of 1 brings
  // it back to 0.5.
  EXPECT_NEAR(m.m[0][0], 0.0f, 0.02f);
  EXPECT_NEAR(m.m[0][1], 1.0f, 0.02f);
  EXPECT_NEAR(m.m[2][0], 1.0f, 0.02f);  // the centre stays where it is

  m = cMatrix::kIdentity;
  c = WiskelUVController{};
  c.TYPE = WiskelUVController::STRETCH;
  // The scale works about the centre, so the offset is 0.5 - 0.5 * scale: -0.5 for a scale of 2
  // and 0.25 for 0.5.
  c.BASEU = 2;
  c.BASEV = 0.5f;
  Wiskel::EvaluateUV(c, nullptr, stream, 0.0f, m, cMatrix::kIdentity);
  EXPECT_FLOAT_EQ(m.m[0][0], 2.0f);
  EXPECT_FLOAT_EQ(m.m[2][0], -0.5f);
  EXPECT_FLOAT_EQ(m.m[2][1], 0.25f);
}

// At 2 frames a second each lasts 0.5 s, and the samples lie in the middle of a frame. At 2.25 s
// the count is 4, which folds back to frame 2; after 6 frames the cycle is at 0 again.
TEST_F(WiskelTest, PingPongFramesRunForthAndBack) {
  ww::Pass p = Textured({"f0", "f1", "f2", "f3"});
  p.flags |= WiskelPassRecord::FLAG_ANIM_PINGPONG;
  p.animSpeed = 2;
  AddMaterial({"anim", {p}});
  AddGroup({"crate", "", 0, {{0, 0, "STATE", {"anim"}}}});
  const WiskelHandle h = Create("crate");
  // Five objects exist, the base and one for each frame, so 5 - 3 = 2 is the handle of f0.
  const WiskelObject first = static_cast<WiskelObject>(host_.objects.size() - 3);  // f0's object
  Passes(h);  // the selection starts now, 1 s in
  std::vector<int> frames;
  for (float t : {0.25f, 0.75f, 1.25f, 1.75f, 2.25f, 2.75f, 3.25f}) {
    Wiskel::SetTime(3000 + static_cast<int32_t>(t * 3000));
    auto passes = Passes(h);
    ASSERT_EQ(passes.size(), 1u);
    frames.push_back(passes[0] - first);
  }
  EXPECT_EQ(frames, (std::vector<int>{0, 1, 2, 3, 2, 1, 0}));
}

// Of the 2 s fade at 3000 ticks a second, the new material rises in the first half and the old one
// falls in the second. After 1500 ticks, 0.5 s, the new alpha is 0.5 * 255, cut to 127. After 4500
// the old one is at 127, and after 7000 it is gone.
TEST_F(WiskelTest, CrossFadeWeighsNewAndOldMaterials) {
  ww::Pass a = Textured({"a"});
  a.alphaWiskel = 1;
  a.rgba0 = 0xFF808080u;
  ww::Pass b = a;
  b.textures = {"b"};
  AddMaterial({"one", {a}});
  AddMaterial({"two", {b}});
  AddGroup({"crate", "", 0, {{WiskelBinding::FLAG_CROSSFADE, 2.0f, "STATE", {"one", "two"}}}});
  const WiskelHandle h = Create("crate");
  Wiskel::SetTime(3000);
  Passes(h);  // settles on entry 0
  Wiskel::SetTime(30000);
  Passes(h);
  host_.readers.back().value = 1;
  Wiskel::SetTime(33000);
  Passes(h);  // the switch happens here
  std::vector<WiskelState> states;
  Wiskel::SetTime(33000 + 1500);
  EXPECT_EQ(Passes(h, &states).size(), 2u);
  EXPECT_EQ(states[0].colour >> 24, 127u);  // new at 0.5
  EXPECT_EQ(states[1].colour >> 24, 255u);  // old at 1.0
  states.clear();
  Wiskel::SetTime(33000 + 4500);
  EXPECT_EQ(Passes(h, &states).size(), 2u);
  EXPECT_EQ(states[0].colour >> 24, 255u);
  EXPECT_EQ(states[1].colour >> 24, 127u);
  states.clear();
  Wiskel::SetTime(33000 + 7000);
  EXPECT_EQ(Passes(h, &states).size(), 1u);
}

// The depth object comes before the base, on key 10 - 1 = 9, and material passes follow the base.
// The base takes part in the second half because the group carries FLAG_BASEMATERIAL. The pass
// moves to layer FX with key 10 + 3 = 13.
TEST_F(WiskelTest, DrawOrderDepthBaseThenPasses) {
  const WiskelHandle plain = Create("plain", 1);
  const WiskelInstance* inst = Wiskel::GetInstance(plain);
  EXPECT_EQ(Passes(plain), (std::vector<WiskelObject>{inst->depthObject, inst->renderObject}));
  EXPECT_EQ(host_.objects[static_cast<size_t>(inst->depthObject) - 1].slotKey, 9u);

  ww::Pass fx = Textured({"fx"});
  fx.stateFlags = WiskelPassState::FLAG_LAYERGROUP;
  fx.layerGroup = "FX";
  fx.layer = 3;
  fx.alphaTestWiskel = 2;
  fx.alphaTestWave = ww::Wave(OrviWaveform::kSquare, 0, 300);
  AddMaterial({"shine", {fx}});
  AddGroup({"crate", "", WiskelGroup::FLAG_BASEMATERIAL, {{0, 0, "STATE", {"shine"}}}});
  const WiskelHandle h = Create("crate");
  const WiskelObject base = Wiskel::GetRenderObject(h);
  auto passes = Passes(h);
  ASSERT_EQ(passes.size(), 2u);
  EXPECT_EQ(passes[0], base);
  EXPECT_EQ(host_.objects[static_cast<size_t>(passes[1]) - 1].layer, "FX");
  EXPECT_EQ(host_.objects[static_cast<size_t>(passes[1]) - 1].slotKey, 13u);
  ASSERT_FALSE(host_.alphaRefs.empty());
  EXPECT_EQ(host_.alphaRefs.back().second, 255u);  // limited to a byte
  WiskelState s;
  EXPECT_FALSE(Wiskel::BeginEvaluate(9000, s));
}

}  // namespace
