/*
 * Exercises the effect definition code on blocks made by the effect writer, both its named
 * fixtures and effects built inside a test. Each block is copied into aligned memory and loaded in
 * place by Relocate, then judged by its raw words, its prepared records or the duration queries.
 * The refusal tests damage a good block and require it to stay as it was. Order matters:
 * references are relative to their holder before Relocate and count from the block's start after
 * it, and a loaded block must pass through Delocate before it can load again. The runtime, current
 * host and shape registry outlive a test, so tests that set them undo it.
 */
#include "effects/particles/oef_definition.h"
#include "effects/particles/oef_scene_parts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/memory/block_allocators/testing/test_partition.h"
#include "tools/oef_writer/oef_writer.h"

namespace {

// A block in 4-aligned memory, as the loaders hand them over.
class Block {
 public:
  explicit Block(const std::vector<uint8_t>& bytes) : size_(static_cast<uint32_t>(bytes.size())) {
    // The spare word rounds the size up and keeps data() usable for an empty input: 10 bytes get 3
    // words, 0 bytes get 1. size_ stays the exact byte count, so Relocate is never told about the
    // padding.
    words_.resize(bytes.size() / 4 + 1);
    std::memcpy(words_.data(), bytes.data(), bytes.size());
  }
  uint8_t* data() { return reinterpret_cast<uint8_t*>(words_.data()); }
  uint32_t size() const { return size_; }
  // Returns a copy without the padding, so snapshots taken before and after a call are independent
  // and compare equal to the writer's bytes.
  std::vector<uint8_t> bytes() { return std::vector<uint8_t>(data(), data() + size_); }
  // Takes a byte offset, not a word index, and does no range check; callers must keep at + 4
  // within the block.
  uint32_t Word(uint32_t at) {
    uint32_t v;
    std::memcpy(&v, data() + at, 4);
    return v;
  }
  void SetWord(uint32_t at, uint32_t v) { std::memcpy(data() + at, &v, 4); }

 private:
  std::vector<uint32_t> words_;
  uint32_t size_;
};

// An unknown name records a failure but does not stop the test, which then carries on with an
// empty block.
std::vector<uint8_t> Fixture(const std::string& name) {
  for (auto& [file, bytes] : oef_writer::Fixtures()) {
    if (file == name) return bytes;
  }
  ADD_FAILURE() << name;
  return {};
}

// Offsets of the stored layout the writer uses: header, particle part, then
// the first descriptor and its first behaviour.
constexpr uint32_t kPart = 36;
// 44 is the 36-byte header plus the 8-byte particle part. The raw offsets in the tests depend on
// the writer placing these records back to back.
constexpr uint32_t kDescriptor = 44;
// 44 + 92 = 136; adding 712 reaches the first waveform reference of the behaviour.
constexpr uint32_t kBehaviour = kDescriptor + 92;

// Stands in for the renderer: it logs the names it is asked for and marks each material with the
// token 7, so a release can be matched to an earlier creation.
class RecordingHost : public OrviHost {
 public:
  void UpdateLocatorZone(OrviLocator*) override {}
  void CreateMaterialTexture(OrviMaterial* m, const char* name, const OrviMaterialNames&) override {
    textures.push_back(name);
    m->texture = 7;
  }
  void ReleaseMaterialTexture(OrviMaterial* m) override {
    // Only a material still carrying the token counts, and the token is cleared afterwards, so
    // releasing the same material twice counts once.
    released += m->texture == 7 ? 1 : 0;
    m->texture = 0;
  }
  void CreateMaterialMesh(OrviMaterial*, const char* name, uint32_t) override { meshes.push_back(name); }
  std::vector<std::string> textures, meshes;
  int released = 0;
};

// Nothing is prepared between loading and unloading, which is why full byte equality can be
// demanded here; Prepare would leave derived words behind.
TEST(OefDefinition, EveryFixtureRelocatesAndDelocatesToItsStoredBytes) {
  for (auto& [name, bytes] : oef_writer::Fixtures()) {
    Block block(bytes);
    ASSERT_TRUE(OrviDefinitions::Relocate(block.data(), block.size())) << name;
    EXPECT_FALSE(OrviDefinitions::Relocate(block.data(), block.size()))
        << "a loaded block is not loaded twice";
    OrviDefinitions::Delocate(block.data());
    EXPECT_EQ(block.bytes(), bytes) << name;
  }
}

TEST(OefDefinition, PreparedAndRegisteredBlockGoesBackToAReloadableBlock) {
  orvi_testkit::TestPartition partition("PartitionOrvi", 2u << 20);
  ASSERT_TRUE(OrviRuntime::Get().Init(partition.get()));
  RecordingHost host;
  // The host must be current before Prepare, which asks it for the textures, and must stay so
  // until Unregister has handed them back.
  OrviHost::SetCurrent(&host);
  const std::vector<uint8_t> stored = Fixture("burst_forces.oef");
  Block block(stored);
  ASSERT_TRUE(OrviDefinitions::Relocate(block.data(), block.size()));
  OrviDefinitions::Prepare(block.data());
  OrviDefinition* definition = OrviDefinitions::Register(block.data(), block.size());
  ASSERT_NE(definition, nullptr);
  EXPECT_EQ(OrviDefinitions::Find(block.data()), definition);
  ASSERT_NE(OrviRuntime::Get().forces(), nullptr);
  cVector sum;
  OrviForces::Sum(sum, 2.0f, OrviRuntime::Get().forces());
  EXPECT_FLOAT_EQ(sum.y, -19.6f);
  EXPECT_EQ(host.textures, std::vector<std::string>{"Orvi_Spark"});

  // Unregister comes before Delocate because Delocate clears the runtime words, and one of those
  // holds the block's table index while it is registered.
  OrviDefinitions::Unregister(block.data());
  EXPECT_EQ(OrviRuntime::Get().forces(), nullptr);
  EXPECT_EQ(OrviDefinitions::Find(block.data()), nullptr);
  EXPECT_EQ(host.released, 1);
  OrviDefinitions::Delocate(block.data());
  // References and stored fields are back; only derived words may differ.
  for (uint32_t at :
       {0u, 8u, 20u, kPart + 4, kDescriptor + 56, kDescriptor + 60, kDescriptor + 68, kDescriptor + 72}) {
    EXPECT_EQ(block.Word(at), Block(stored).Word(at)) << at;
  }
  EXPECT_TRUE(OrviDefinitions::Validate(block.data(), block.size()));
  OrviHost::SetCurrent(nullptr);
  OrviRuntime::Get().Shutdown();
}

TEST(OefDefinition, RefusesBadBlocksAndLeavesThemAlone) {
  const std::vector<uint8_t> ribbon = Fixture("ribbon.oef");
  const std::vector<uint8_t> children = Fixture("children.oef");
  // A stored reference is relative to the record holding it, so the descriptor's own offset is
  // added to find the child.
  const uint32_t child = kDescriptor + Block(children).Word(kDescriptor + 84);
  struct Case {
    const char* what;
    const std::vector<uint8_t>* base;
    uint32_t cut;  // bytes taken off the end
    uint32_t at;   // word to overwrite, or kKeep
    uint32_t value;
  };
  // Zero cannot mean "no overwrite", since offset 0 is the version word that the first case
  // changes.
  constexpr uint32_t kKeep = ~0u;
  const uint32_t size = static_cast<uint32_t>(ribbon.size());
  // Values written to references are relative to their holder. A material at 4 lands at 44 + 4 =
  // 48, inside its own descriptor, and a scratch at 92 lands at 136, the first behaviour. For the
  // children, kDescriptor - child wraps around in unsigned arithmetic and so points backwards to
  // the parent.
  const Case cases[] = {
      {"another version", &ribbon, 0, 0, 0x00010011},
      {"shorter than the header", &ribbon, size - 20, kKeep, 0},
      {"the name cut off", &ribbon, 8, kKeep, 0},
      {"a part past the end", &ribbon, 0, 8, 0x100000},
      {"a misaligned descriptor", &ribbon, 0, kPart + 4, 9},
      {"a behaviour count above the list", &ribbon, 0, kDescriptor + 52, 2},
      {"a behaviour list longer than its count", &ribbon, 0, kDescriptor + 52, 0},
      {"a material over its descriptor", &ribbon, 0, kDescriptor + 68, 4},
      {"the first behaviour again as scratch", &ribbon, 0, kDescriptor + 60, 92},
      {"a waveform past the end", &ribbon, 0, kBehaviour + 712, size},
      {"a top-level descriptor with a parent", &ribbon, 0, kDescriptor + 80, 4},
      {"a child whose sibling is its parent", &children, 0, child + 88, kDescriptor - child},
      {"a child whose child is its parent", &children, 0, child + 84, kDescriptor - child},
      {"a name running off the end", &ribbon, 0, kDescriptor + 72, size - kDescriptor - 1},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = *c.base;
    bytes.resize(bytes.size() - c.cut);
    // The reference in this case resolves to the last byte, 44 + (size - 44 - 1) = size - 1. A
    // zero there would end the name inside the block, so it is replaced. The std::string makes
    // this a comparison of text rather than of pointers.
    if (c.what == std::string("a name running off the end")) bytes.back() = 'x';
    Block block(bytes);
    if (c.at != kKeep) block.SetWord(c.at, c.value);
    // Taken after the damage is done, so the later comparison shows whether Relocate itself wrote
    // anything.
    const std::vector<uint8_t> before = block.bytes();
    EXPECT_FALSE(OrviDefinitions::Relocate(block.data(), block.size())) << c.what;
    EXPECT_EQ(block.bytes(), before) << c.what;
  }
}

TEST(OefDefinition, AChildGetsItsActualParentWhateverWasStored) {
  Block block(Fixture("children.oef"));
  const uint32_t child = kDescriptor + block.Word(kDescriptor + 84);
  block.SetWord(child + 80, 0u - child);  // the header instead of its parent
  ASSERT_TRUE(OrviDefinitions::Relocate(block.data(), block.size()));
  // Once loaded, the parent is an offset from the block's start, hence 44 and not a distance from
  // the child. A top-level descriptor keeps 0.
  EXPECT_EQ(block.Word(child + 80), kDescriptor);
  EXPECT_EQ(block.Word(kDescriptor + 80), 0u);
}

TEST(OefDefinition, PrepareDerivesMaterialAndShapeWords) {
  struct Case {
    const char* fixture;
    uint32_t meshCount;
    float share0, share1;
    uint32_t runtimeFlags;
  };
  // Shares are cumulative: 0.25 then 1.0 gives the first mesh a quarter and the second the
  // remaining three quarters. Without meshes the count is 0 and the first share is 1.
  const Case cases[] = {
      {"sprite.oef", 0, 1.0f, 0.0f, 0},
      {"ribbon.oef", 0, 1.0f, 0.0f, kRibbonRuntimeFlag},
      {"mesh.oef", 2, 0.25f, 1.0f, kMeshChoiceRuntimeFlag},
  };
  for (const Case& c : cases) {
    Block block(Fixture(c.fixture));
    ASSERT_TRUE(OrviDefinitions::Relocate(block.data(), block.size()));
    OrviDefinitions::Prepare(block.data());
    auto* d = OefAt<OrviParticleDescriptor>(block.data(), kDescriptor);
    const auto* m = OefAt<OrviMaterial>(block.data(), d->material);
    EXPECT_EQ(m->meshCount, c.meshCount) << c.fixture;
    EXPECT_FLOAT_EQ(m->meshShare[0], c.share0) << c.fixture;
    EXPECT_FLOAT_EQ(m->meshShare[1], c.share1) << c.fixture;
    EXPECT_EQ(m->frameCount, 1u);
    // Masked to the two flags under test, so whatever other flags a fixture stores do not matter.
    EXPECT_EQ(d->flags & (kRibbonRuntimeFlag | kMeshChoiceRuntimeFlag), c.runtimeFlags) << c.fixture;
  }
}

TEST(OefDefinition, DurationsSumPausesLivesAndChildrenAndEndlessWins) {
  oef_writer::Effect effect;
  oef_writer::Descriptor finite = oef_writer::DefaultDescriptor("Finite");
  // The default descriptor is endless, as the block with "Endless" below relies on, so both the
  // parent and the child need this cleared to get a finite sum.
  finite.record.EMITTER_LIFE_INFINITE = 0;
  finite.record.PAUSE_TIME = 0.5f;
  finite.record.EMITTER_LIFE_BASE = 2.0f;
  finite.behaviours[0].record.LIFE_VARIANCE = 0.25f;  // life 1.25
  oef_writer::Descriptor child = oef_writer::DefaultDescriptor("Child");
  child.record.EMITTER_LIFE_INFINITE = 0;
  child.record.EMITTER_LIFE_BASE = 1.0f;
  finite.children.push_back(child);
  effect.descriptors.push_back(finite);
  Block block(oef_writer::Write(effect));
  ASSERT_TRUE(OrviDefinitions::Relocate(block.data(), block.size()));
  // Pause, emitter life and particle life of the parent, plus emitter life and particle life of
  // the child: 0.5 + 2 + 1.25 + 2 = 5.75.
  EXPECT_FLOAT_EQ(OrviDefinitions::ParticlePartDuration(block.data()), 0.5f + 2.0f + 1.25f + (1.0f + 1.0f));
  // Counts particle lives alone, added from parent to child: 2.25, with no pauses or emitter
  // lives.
  EXPECT_FLOAT_EQ(OrviDefinitions::ParticlePartLife(block.data()), 1.25f + 1.0f);

  // The first block was already written out, so extending the effect does not change it. One
  // endless emitter beside the finite 5.75 seconds makes the whole part endless.
  effect.descriptors.push_back(oef_writer::DefaultDescriptor("Endless"));
  Block endless(oef_writer::Write(effect));
  ASSERT_TRUE(OrviDefinitions::Relocate(endless.data(), endless.size()));
  EXPECT_FLOAT_EQ(OrviDefinitions::ParticlePartDuration(endless.data()), -1.0f);
  // An effect without descriptors lasts 0 seconds, which must stay distinct from the negative
  // endless value.
  Block empty(oef_writer::Write({}));
  ASSERT_TRUE(OrviDefinitions::Relocate(empty.data(), empty.size()));
  EXPECT_FLOAT_EQ(OrviDefinitions::ParticlePartDuration(empty.data()), 0.0f);
}

// Rates with half their variance times full lives, over every behaviour
// record of every emitter that is not disabled; no rate counts nothing.
TEST(OefDefinition, EmissionLoadSumsRatesTimesLivesOfTheEnabledEmitters) {
  oef_writer::Effect effect;
  oef_writer::Descriptor a = oef_writer::DefaultDescriptor("A");
  a.behaviours[0].record.EMISSION_RATE_BASE = 20.0f;
  a.behaviours[0].record.EMISSION_RATE_VARIANCE = 10.0f;  // r = 25
  a.behaviours[0].record.LIFE_BASE = 1.5f;
  a.behaviours[0].record.LIFE_VARIANCE = 0.5f;  // 25 x 2 = 50
  oef_writer::Behaviour second = oef_writer::DefaultBehaviour();
  second.record.EMISSION_RATE_BASE = -4.0f;  // r = -4 + 1: nothing
  second.record.EMISSION_RATE_VARIANCE = 2.0f;
  a.behaviours.push_back(second);
  oef_writer::Descriptor child = oef_writer::DefaultDescriptor("Child");  // 10 x 1
  a.children.push_back(child);
  oef_writer::Descriptor off = oef_writer::DefaultDescriptor("Off");
  off.record.flags |= kDisabledFlag;
  // The rate is large so that counting this disabled emitter would swamp the expected total of 60.
  off.behaviours[0].record.EMISSION_RATE_BASE = 1000.0f;
  effect.descriptors = {a, off};
  Block block(oef_writer::Write(effect));
  EXPECT_FLOAT_EQ(OrviDefinitions::EmissionLoad(block.data()), 0.0f);  // not loaded yet
  ASSERT_TRUE(OrviDefinitions::Relocate(block.data(), block.size()));
  EXPECT_FLOAT_EQ(OrviDefinitions::EmissionLoad(block.data()), 50.0f + 10.0f);
}

}  // namespace

namespace {

// Where the glowing fountain's geometry and light records lie in the block.
struct SceneLayout {
  // Byte offsets from the block's start, usable both as positions for SetWord and for direct
  // comparison with loaded references.
  uint32_t geometry, geomItem, shapeBlock, lights, lightItem, key;
};

// Works on a stored block only, because it adds each relative reference to its holder's offset; on
// a loaded block the holder would be counted twice. The header sits at 0, so its words 16 and 24
// are taken as they are.
SceneLayout LayoutOf(Block& b) {
  SceneLayout l{};
  l.geometry = b.Word(16);
  l.geomItem = l.geometry + b.Word(l.geometry + 16);
  l.shapeBlock = l.geomItem + b.Word(l.geomItem + 920);
  l.lights = b.Word(24);
  l.lightItem = l.lights + b.Word(l.lights + 12);
  l.key = l.lightItem + b.Word(l.lightItem + 32);
  return l;
}

}  // namespace

TEST(OefDefinition, GeometryAndLightPartsLoadTheirShapesAndKeys) {
  Block block(Fixture("glowing_fountain.oef"));
  const SceneLayout l = LayoutOf(block);
  // Loading happens in place, so this pointer stays valid across the load, unload and second load
  // below.
  const auto* item = reinterpret_cast<const OrviGeomItem*>(block.data() + l.geomItem);
  // Shapes are found among the registered ones: before the runtime has
  // registered any, the cube item has none and would never be drawn.
  ASSERT_TRUE(OrviDefinitions::Relocate(block.data(), block.size()));
  EXPECT_EQ(item->shape, 0u);
  // The shape name is looked up during Relocate, and a loaded block is refused, so the block has
  // to be unloaded before the lookup can be repeated.
  OrviDefinitions::Delocate(block.data());
  for (uint32_t shape = 0; shape < kGeomShapeCount; ++shape)
    OefSceneParts::RegisterShape(OefSceneParts::Shape(shape), nullptr);
  ASSERT_TRUE(OrviDefinitions::Relocate(block.data(), block.size()));
  // Unregistering right after the load leaves the registry as it was for other tests; the item
  // keeps the number it was given.
  for (uint32_t shape = 0; shape < kGeomShapeCount; ++shape) OefSceneParts::UnregisterShape(OefSceneParts::Shape(shape));
  // Numbers are stored plus one because 0 means no shape, so the cube, numbered 0, reads as 1.
  EXPECT_EQ(item->shape, kGeomCube + 1);
  EXPECT_EQ(item->currentShape, l.shapeBlock);
  const auto* light = reinterpret_cast<const OrviLightItem*>(block.data() + l.lightItem);
  EXPECT_EQ(light->firstKey, l.key);
  EXPECT_EQ(light->TYPE, kLightTypePoint);
  // The cube is endless, so the whole definition runs until stopped.
  EXPECT_FLOAT_EQ(OrviDefinitions::GeometryPartDuration(block.data()), -1.0f);
  OrviDefinitions::Delocate(block.data());
}

TEST(OefDefinition, RefusesBadGeometryAndLightParts) {
  const std::vector<uint8_t> stored = Fixture("glowing_fountain.oef");
  // Supplies offsets and original words only and is never damaged; each case below works on its
  // own fresh copy.
  Block probe(stored);
  const SceneLayout l = LayoutOf(probe);
  const uint32_t size = probe.size();
  // Some values leave too little room instead of missing the block: the shape block starts 4 bytes
  // before the end though a cube needs 16, and the light part gets 8 of its 24 bytes. The last
  // case links the item's next reference to its own key, so the list runs on past its count.
  const struct {
    const char* what;
    uint32_t at;
    uint32_t value;
  } cases[] = {
      {"geometry part past the end", 16, size},
      {"geometry count above its list", l.geometry + 8, 2},
      {"geometry list longer than its count", l.geometry + 8, 0},
      {"a geometry count far too large", l.geometry + 8, 0x40000000},
      {"a misaligned geometry item", l.geometry + 16, probe.Word(l.geometry + 16) + 2},
      {"a material over its item", l.geomItem + 912, 8},
      {"a shape block over its item", l.geomItem + 920, 4},
      {"a shape block linking back into the item", l.shapeBlock, l.geomItem - l.shapeBlock},
      {"a shape block past the end", l.geomItem + 920, size - l.geomItem - 4},
      {"a shape name past the end", l.geomItem + 932, size},
      {"light part past the end", 24, size - 8},
      {"light count above its list", l.lights + 8, 2},
      {"a light key over its item", l.lightItem + 32, 16},
      {"a light key linking back to its item", l.key + 108, l.lightItem - l.key},
      {"a light list longer than its count", l.lightItem + 164, l.key - l.lightItem},
  };
  for (const auto& c : cases) {
    Block block(stored);
    block.SetWord(c.at, c.value);
    const std::vector<uint8_t> before = block.bytes();
    EXPECT_FALSE(OrviDefinitions::Relocate(block.data(), block.size())) << c.what;
    EXPECT_EQ(block.bytes(), before) << c.what;
  }
}
