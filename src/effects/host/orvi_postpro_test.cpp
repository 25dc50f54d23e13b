/*
 * Checks how post-processing channels of an effect are loaded, sampled, blended and handed on.
 * Effects are written to bytes in memory, relocated in place and registered; instances of them are
 * started at time 0, and a manager update at a chosen tick gathers their channels. What comes out
 * is read from a recording renderer, which keeps a copy of each blended record, or, for camera
 * shake, from the host. The last two tests need no runtime: they work on stored blocks alone, one
 * patching single words to provoke refusals, the other loading a block and turning it back.
 */
#include "effects/orvi/orvi_postpro.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/memory/block_allocators/testing/test_partition.h"
#include "effects/orvi/orvi_runtime.h"
#include "effects/particles/oef_definition.h"
#include "tools/oef_writer/oef_writer.h"

namespace {

using oef_writer::PostProChannel;
using oef_writer::PostProRecord;

constexpr uint32_t kTicks = 3000;  // one second

// Keeps what each render was handed.
class Recorder : public OrviPostProRenderer {
 public:
  struct Call {
    OrviPostProKind kind;
    // A copy of the bytes, so a test can read the blended values after the update has returned;
    // the two pointers below are kept as they were handed over.
    std::vector<uint8_t> record;
    const OrviPostProChannel* channel;
    const OrviInstanceContext* instance;
  };
  void Render(OrviPostProKind kind, void* record, const OrviPostProChannelRef& channel,
              const OrviInstanceContext* instance, float) override {
    // The record arrives untyped, so its length has to come from the plug-in of its kind.
    const uint32_t size = OrviPostProPluginManager::OfKind(kind)->GetRecordSize();
    const auto* bytes = static_cast<const uint8_t*>(record);
    calls.push_back({kind, std::vector<uint8_t>(bytes, bytes + size), channel.channel, instance});
  }
  std::vector<Call> calls;
};

// The camera at the origin; camera-shake offsets are kept.
class Host : public OrviHost {
 public:
  void UpdateLocatorZone(OrviLocator*) override {}
  void SetCameraOffsets(const cVector& position, const cVector& rotation) override {
    this->position = position;
    this->rotation = rotation;
    ++offsets;
  }
  cVector position{}, rotation{};
  int offsets = 0;
};

// Copies the bytes out rather than casting, since a byte vector promises no alignment for T. The
// vector must hold at least sizeof(T) bytes.
template <typename T>
T As(const std::vector<uint8_t>& bytes) {
  T out;
  std::memcpy(&out, bytes.data(), sizeof(T));
  return out;
}

// A record of the kind's usual values with one of them changed by keyword, looked up in the
// plug-in's own table, so tests don't depend on field offsets.
std::vector<uint8_t> Field(OrviPostProKind kind, const char* keyword, double value) {
  std::vector<uint8_t> record = PostProRecord(kind);
  oef_writer::Set(record.data(), OrviPostProPluginManager::OfKind(kind)->GetKeywordTable(), keyword, value);
  return record;
}

// The given keys replace those of the default channel; its other settings stay, among them the
// flags that make it endless.
PostProChannel Channel(OrviPostProKind kind, std::vector<std::vector<uint8_t>> keys, int32_t priority = 0) {
  PostProChannel c = oef_writer::DefaultPostProChannel(kind);
  c.keys = std::move(keys);
  c.record.PRIORITY = priority;
  return c;
}

// A stored block kept in words so that it is aligned as loaders give them.
struct Block {
  explicit Block(const std::vector<uint8_t>& bytes) : size(static_cast<uint32_t>(bytes.size())) {
    // Rounds up with room to spare: 10 bytes take 3 words, 12 bytes take 4. The padding is zero
    // and lies beyond size, which keeps the exact byte count the loader is told.
    words.assign(bytes.size() / 4 + 1, 0);
    std::memcpy(words.data(), bytes.data(), bytes.size());
  }
  uint8_t* data() { return reinterpret_cast<uint8_t*>(words.data()); }
  std::vector<uint32_t> words;
  uint32_t size;
};

class PostPro : public ::testing::Test {
 protected:
  PostPro() : partition_("PartitionOrvi", 4u << 20) {
    // The recorder is in place before the runtime starts, so no update can run without it.
    OrviPostProPluginManager::Get().SetRenderer(&recorder_);
    EXPECT_TRUE(OrviRuntime::Get().Init(partition_.get(), &host_));
  }
  ~PostPro() override {
    // Teardown runs against the order of setup: instances before the definitions they play,
    // definitions before the runtime. The blocks' memory is a member and outlives this body, so
    // unregistering and delocating still have bytes to work on.
    for (OrviInstance* i : instances_) OrviRuntime::Get().DestroyInstance(i);
    for (auto& b : blocks_) {
      OrviDefinitions::Unregister(b->data());
      OrviDefinitions::Delocate(b->data());
    }
    OrviRuntime::Get().Shutdown();
    // The manager outlives the fixture, so it must let go of recorder_ before that member is
    // destroyed.
    OrviPostProPluginManager::Get().SetRenderer(nullptr);
  }

  OrviDefinition* Load(std::vector<PostProChannel> channels) {
    oef_writer::Effect effect;
    effect.postPro = std::move(channels);
    // The definition lives in the block's own bytes, so the fixture keeps them until teardown.
    // Each Block is held by pointer, so the reference taken below stays good when a later Load
    // grows the vector.
    blocks_.push_back(std::make_unique<Block>(oef_writer::Write(effect)));
    Block& b = *blocks_.back();
    EXPECT_TRUE(OrviDefinitions::Relocate(b.data(), b.size)) << OrviDefinitions::LastRefusal();
    OrviDefinitions::Prepare(b.data());
    return OrviDefinitions::Register(b.data(), b.size);
  }

  // An instance started at time 0, placed at x on the x axis.
  OrviInstance* Start(OrviDefinition* definition, float x, uint32_t key = 0, float scaler = 0) {
    OrviRuntime& rt = OrviRuntime::Get();
    OrviLocator* locator = rt.AllocLocator();
    cMatrix m = cMatrix::kIdentity;
    // Row 3 of the matrix is its translation. The host's camera is at the origin, so x is also the
    // distance from the camera.
    m.m[3][0] = x;
    OrviLocator::SetTransform(m, locator, 0);
    OrviLocator::SetTransform(m, locator, 1);
    OrviScaler* s = rt.AllocScaler();
    *s = scaler;
    OrviTrigger* trigger = rt.AllocTrigger();
    *trigger = OrviTrigger{1, 0, 0, 0};
    // The key decides which updates see the instance: with the default of 0, an update for view
    // key 16 gathers nothing from it.
    OrviInstance* instance = rt.CreateInstance(definition, locator, s, trigger, key);
    instances_.push_back(instance);
    return instance;
  }

  Recorder recorder_;
  Host host_;

 private:
  orvi_testkit::TestPartition partition_;
  std::vector<std::unique_ptr<Block>> blocks_;
  std::vector<OrviInstance*> instances_;
};

TEST_F(PostPro, KeysAreChosenByTheScalerAndFadedByTheWeight) {
  using K = OrviPostProKind;
  // The keys sit at scaler 0, 1 and 2, so a scaler of 1.5 lies midway between the second and the
  // third.
  OrviDefinition* d = Load({Channel(
      K::kLens, {Field(K::kLens, "ZOOM", 0.0), Field(K::kLens, "ZOOM", 0.2), Field(K::kLens, "ZOOM", 0.4)})});
  ASSERT_NE(d, nullptr);
  // Word 3 of the block locates the post-processing part. Once loaded, the part's firstChannel
  // counts from the start of the block, not from the part as it does when stored.
  const auto* part =
      reinterpret_cast<const OrviPostProPart*>(d->block + reinterpret_cast<const uint32_t*>(d->block)[3]);
  const OrviPostProChannelRef ref{d->block,
                                  reinterpret_cast<const OrviPostProChannel*>(d->block + part->firstChannel)};
  // First row: 0.2 + 0.5 x (0.4 - 0.2) = 0.3; the second halves that to 0.15. The step count is 16
  // in every row because the zero record carries it too: it's the record of no effect, not one of
  // all zero bytes.
  struct Case {
    float scaler, weight, zoom;
    uint32_t steps;
  } cases[] = {
      {1.5f, 1.0f, 0.3f, 16},   // keys 1 and 2 half and half
      {1.5f, 0.5f, 0.15f, 16},  // then faded from the zero record
      {2.0f, 1.0f, 0.4f, 16},   // the last key alone
      {3.0f, 1.0f, 0.0f, 16},   // past the last key: the zero record
      {-1.0f, 1.0f, 0.0f, 16},
  };
  for (const Case& c : cases) {
    OrviLensRecord out{};
    // Sampled directly, without an instance or an update, so neither fades nor sharing between
    // channels play a part.
    OrviPostProEffectManager::SampleKeys(&out, ref, c.scaler, c.weight);
    EXPECT_NEAR(out.ZOOM, c.zoom, 1e-5f) << c.scaler << " " << c.weight;
    EXPECT_EQ(out.STEPSX, c.steps) << c.scaler;
  }
}

// While a channel fades it shows its base record alone, whatever the
// record's first word holds and whatever the scaler asks for.
TEST_F(PostPro, AFadingChannelShowsItsBaseRecord) {
  using K = OrviPostProKind;
  PostProChannel c = Channel(K::kLens, {Field(K::kLens, "ZOOM", 0.1), Field(K::kLens, "ZOOM", 0.2)});
  c.record.FADE_IN_TIME = 2.0f;
  c.base = Field(K::kLens, "ZOOM", 0.5);
  // Written over the first word of the base before the block is stored, so it's loaded along with
  // the rest. The zoom lies in a later word and keeps its 0.5.
  const uint32_t garbage = 0x7ffffff0u;
  std::memcpy(c.base->data(), &garbage, 4);
  OrviDefinition* d = Load({c});
  Start(d, 0, 0, 0.5f);
  // One second into a two-second fade gives weight 0.5, and 0.5 x 0.5 = 0.25. Had the keys been
  // used, scaler 0.5 would have given 0.15, faded to 0.075.
  OrviPostProEffectManager::Get().Update(kTicks, 0);  // half faded in
  ASSERT_EQ(recorder_.calls.size(), 1u);
  EXPECT_NEAR(As<OrviLensRecord>(recorder_.calls[0].record).ZOOM, 0.25f, 1e-5f);
  recorder_.calls.clear();
  OrviPostProEffectManager::Get().Update(3 * kTicks, 0);  // full: the keys, half and half
  ASSERT_EQ(recorder_.calls.size(), 1u);
  EXPECT_NEAR(As<OrviLensRecord>(recorder_.calls[0].record).ZOOM, 0.15f, 1e-5f);
}

// Channels of a kind that blends end in a single draw. The raw shares are divided by their sum, 9
// / 10 and 1 / 10, so the record holds 0.9 x 1.0 + 0.1 x 0.0 = 0.9.
TEST_F(PostPro, BlendedChannelsShareByCameraDistance) {
  using K = OrviPostProKind;
  // Distances 1 and 3: raw shares 9 and 1.
  OrviDefinition* a = Load({Channel(K::kMotionBlur, {Field(K::kMotionBlur, "BLURRINESS", 1.0)})});
  OrviDefinition* b = Load({Channel(K::kMotionBlur, {Field(K::kMotionBlur, "BLURRINESS", 0.0)})});
  Start(a, 1);
  Start(b, 3);
  OrviPostProEffectManager::Get().Update(kTicks, 0);
  ASSERT_EQ(recorder_.calls.size(), 1u);
  EXPECT_NEAR(As<OrviMotionBlurRecord>(recorder_.calls[0].record).BLURRINESS, 0.9f, 1e-5f);
  // Another view key gathers nothing.
  recorder_.calls.clear();
  OrviPostProEffectManager::Get().Update(kTicks, 16);
  EXPECT_TRUE(recorder_.calls.empty());
}

TEST_F(PostPro, ALaterPriorityBlendsOverTheEarlierByItsWeight) {
  using K = OrviPostProKind;
  OrviDefinition* low = Load({Channel(K::kBloom, {Field(K::kBloom, "LUMINANCE", 0.2)}, 0)});
  // Priority 5 comes after priority 0. At half its fade it moves the result halfway from 0.2 to
  // 0.8: 0.2 + 0.5 x 0.6 = 0.5.
  PostProChannel fading = Channel(K::kBloom, {Field(K::kBloom, "LUMINANCE", 0.8)}, 5);
  fading.record.FADE_IN_TIME = 2.0f;
  OrviDefinition* high = Load({fading});
  // A negative priority keeps a channel out altogether; its luminance of 0 would otherwise pull
  // the result down.
  PostProChannel ignored = Channel(K::kBloom, {Field(K::kBloom, "LUMINANCE", 0.0)}, -1);
  OrviDefinition* negative = Load({ignored});
  // All three stand at the same distance, so distance can't favour one of them.
  Start(low, 1);
  Start(high, 1);
  Start(negative, 1);
  OrviPostProEffectManager::Get().Update(kTicks, 0);  // the fade is half way
  ASSERT_EQ(recorder_.calls.size(), 1u);
  EXPECT_NEAR(As<OrviBloomRecord>(recorder_.calls[0].record).LUMINANCE, 0.5f, 1e-4f);
}

TEST_F(PostPro, EveryInstanceOfADefinitionGathersEveryInstance) {
  using K = OrviPostProKind;
  OrviDefinition* d = Load({Channel(K::kLens, {PostProRecord(K::kLens)})});
  Start(d, 0);
  Start(d, 0);
  OrviPostProEffectManager::Get().Update(kTicks, 0);
  // Two instances, each gathering both, make 2 x 2 = 4 entries. A change that gathers each
  // instance once would alter how often such effects are drawn.
  EXPECT_EQ(OrviPostProEffectManager::Get().entryCount(), 4u);
  EXPECT_EQ(recorder_.calls.size(), 4u);  // lenses are drawn one by one
}

TEST_F(PostPro, CameraShakeDecaysWithDistance) {
  using K = OrviPostProKind;
  std::vector<uint8_t> shake = PostProRecord(K::kCameraShake);
  const OefKeyword* table = kOrviCameraShakeKeywords;
  oef_writer::Set(shake.data(), table, "FLAG_DECAY", 1);
  // Distance 1 lies inside the minimum radius and 30 beyond the maximum, so the first case must
  // shake and the second must not.
  oef_writer::Set(shake.data(), table, "DECAY_RADIUS_MIN", 2.0);
  oef_writer::Set(shake.data(), table, "DECAY_RADIUS_MAX", 10.0);
  // Only position y and rotation z are given a wave, which is why position x is expected to stay
  // 0.
  for (const char* wave : {"POS_WAVEY_BASE", "ROT_WAVEZ_BASE"})
    oef_writer::Set(shake.data(), table, wave, 1.0);
  OrviDefinition* d = Load({Channel(K::kCameraShake, {shake})});
  struct Case {
    float distance;
    bool moves;
  } cases[] = {{1.0f, true}, {30.0f, false}};
  for (const Case& c : cases) {
    OrviInstance* instance = Start(d, c.distance);
    // Starts from values no case expects, so the zeros of the far case can only come from the
    // manager having written them.
    host_.position = host_.rotation = cVector{9, 9, 9, 9};
    OrviPostProEffectManager::Get().Update(kTicks, 0);
    EXPECT_EQ(host_.offsets > 0, true);
    EXPECT_EQ(host_.position.y != 0.0f, c.moves) << c.distance;
    EXPECT_EQ(host_.rotation.z != 0.0f, c.moves) << c.distance;
    EXPECT_EQ(host_.position.x, 0.0f);
    OrviRuntime::Get().DestroyInstance(instance);
  }
}

TEST_F(PostPro, PartDurationIsTheLongestChannelOrEndless) {
  using K = OrviPostProKind;
  PostProChannel shortOne = Channel(K::kFastTint, {PostProRecord(K::kFastTint)});
  // With the flags cleared the three times count: 1 + 2 + 0.5 = 3.5 seconds here, and 1 + 4 + 0.5
  // = 5.5 for the longer channel, which sets the part's length.
  shortOne.record.flags = 0;
  shortOne.record.FADE_IN_TIME = 1;
  shortOne.record.DURATION = 2;
  shortOne.record.FADE_OUT_TIME = 0.5f;
  PostProChannel longer = shortOne;
  longer.record.DURATION = 4;
  OrviDefinition* finite = Load({shortOne, longer});
  EXPECT_FLOAT_EQ(OrviDefinitions::PostProPartDuration(finite->block), 5.5f);
  EXPECT_FLOAT_EQ(OrviDefinitions::DefinitionDuration(finite->block), 0.5f);  // the longest fade-out
  // Keeps its default flags, and one endless channel is enough to make the whole part endless,
  // reported as -1.
  PostProChannel endless = Channel(K::kFastTint, {PostProRecord(K::kFastTint)});
  OrviDefinition* infinite = Load({shortOne, endless});
  EXPECT_FLOAT_EQ(OrviDefinitions::PostProPartDuration(infinite->block), -1.0f);
}

// Stored post-processing parts with bad counts or references are refused
// whole, with the reason, and the block stays as it was.
TEST(PostProDefinition, BadPartsAreRefusedWithTheirReason) {
  using K = OrviPostProKind;
  oef_writer::Effect effect;
  effect.postPro.push_back(oef_writer::DefaultPostProChannel(K::kTextureTint));
  // Added to the key the default channel comes with, so there is a link between two keys to
  // damage.
  effect.postPro[0].keys.push_back(PostProRecord(K::kTextureTint));
  const std::vector<uint8_t> good = oef_writer::Write(effect);
  // Stored references count from the structure that holds them: the part from the block, the
  // channel from the part, the first key from the channel and the next key from the key before it.
  // Each step therefore adds its holder's offset to get a position in the block.
  uint32_t part;
  std::memcpy(&part, good.data() + 12, 4);
  uint32_t channel;
  std::memcpy(&channel, good.data() + part + 16, 4);
  channel += part;
  uint32_t key;
  std::memcpy(&key, good.data() + channel + uint32_t{offsetof(OrviPostProChannel, firstKey)}, 4);
  key += channel;
  uint32_t second;
  std::memcpy(&second, good.data() + key, 4);
  second += key;
  // Each case overwrites one word. Backward references rely on unsigned wrap-around: 4 - part,
  // added to part, lands on byte 4, inside the header, and counts as an overlap, while 0 - part
  // lands on byte 0 and counts as outside. The looping key chain links the second key back to the
  // first in the same way.
  struct Case {
    const char* name;
    uint32_t at;
    uint32_t value;
    const char* reason;
  } cases[] = {
      {"count above the chain", part + 8, 2, "fewer post-processing channels than the count"},
      {"count below the chain", part + 8, 0, "more post-processing channels than the count"},
      {"huge count", part + 8, 0xffffffffu, "post-processing channel count too large"},
      {"channel outside", part + 16, 0x7ffffff0u, "post-processing channel reference outside the block"},
      {"channel on the header", part + 16, 4u - part, "post-processing channel overlaps"},
      {"channel at the block start", part + 16, 0u - part,
       "post-processing channel reference outside the block"},
      {"key outside", channel + uint32_t{offsetof(OrviPostProChannel, firstKey)}, 0x10000u,
       "post-processing key record outside the block"},
      {"key chain loops", second, key - second, "post-processing key record overlaps"},
      {"key misaligned", key, second - key + 2, "post-processing key record outside the block"},
      {"base overlaps a key", channel + uint32_t{offsetof(OrviPostProChannel, base)}, key - channel,
       "post-processing base record overlaps"},
      {"name runs off the end", channel + uint32_t{offsetof(OrviPostProChannel, PLUGIN)},
       static_cast<uint32_t>(good.size()) - 1 - channel, "post-processing plug-in name unterminated"},
  };
  {
    // The unpatched block has to pass, so that each refusal below is down to its one changed word.
    Block ok(good);
    EXPECT_TRUE(OrviDefinitions::Validate(ok.data(), ok.size)) << OrviDefinitions::LastRefusal();
  }
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good;
    std::memcpy(bytes.data() + c.at, &c.value, 4);
    // The patched name starts on the block's last byte, which must not be zero if the name is to
    // lack an end. Block's zero padding comes right after it, so the search has to stop at size to
    // notice.
    if (std::string(c.name) == "name runs off the end") bytes.back() = 'x';
    Block b(bytes);
    EXPECT_FALSE(OrviDefinitions::Relocate(b.data(), b.size)) << c.name;
    ASSERT_NE(OrviDefinitions::LastRefusal(), nullptr) << c.name;
    EXPECT_STREQ(OrviDefinitions::LastRefusal(), c.reason) << c.name;
    EXPECT_EQ(std::memcmp(b.data(), bytes.data(), bytes.size()), 0) << c.name;
  }
}

TEST(PostProDefinition, ALoadedPartGoesOutAsItCameIn) {
  oef_writer::Effect effect;
  for (uint32_t k = 0; k < kOrviPostProKinds; ++k)
    effect.postPro.push_back(oef_writer::DefaultPostProChannel(static_cast<OrviPostProKind>(k)));
  // Gives one channel a base record, so the round trip covers that reference as well.
  effect.postPro[2].base = PostProRecord(OrviPostProKind::kCameraShake);
  effect.postPro.push_back(oef_writer::DefaultPostProChannel(OrviPostProKind::kLens));
  // A plug-in name nobody knows doesn't get the effect refused: the channel loads with plugin left
  // at 0.
  effect.postPro.back().plugin = "NOSUCHPLUGIN";
  const std::vector<uint8_t> stored = oef_writer::Write(effect);
  Block b(stored);
  ASSERT_TRUE(OrviDefinitions::Relocate(b.data(), b.size)) << OrviDefinitions::LastRefusal();
  const uint32_t partAt = reinterpret_cast<const uint32_t*>(b.data())[3];
  const auto* part = reinterpret_cast<const OrviPostProPart*>(b.data() + partAt);
  uint32_t bound = 0, unknown = 0;
  // References in the loaded block count from its start, and 0 ends the chain.
  for (uint32_t at = part->firstChannel; at != 0;) {
    const auto* c = reinterpret_cast<const OrviPostProChannel*>(b.data() + at);
    (c->plugin != 0 ? bound : unknown) += 1;
    // Loading also points each channel's current key at its first.
    EXPECT_EQ(c->current, c->firstKey);
    at = c->next;
  }
  EXPECT_EQ(bound, kOrviPostProKinds);
  EXPECT_EQ(unknown, 1u);
  OrviDefinitions::Delocate(b.data());
  // Comparing every byte shows that Delocate undoes all that loading wrote: the references, the
  // bound plug-ins and the current keys. Any further field that Relocate fills in has to be
  // restored there too.
  EXPECT_EQ(std::memcmp(b.data(), stored.data(), stored.size()), 0);
}

}  // namespace
