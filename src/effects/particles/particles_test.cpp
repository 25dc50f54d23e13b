/*
 * Tests the closed-form evaluation of one particle, the blending of two behaviour records and the
 * bucket store. The evaluation tests build an effect in memory, write it to bytes, load those
 * bytes as a definition and evaluate it at hand-set values of the runtime clock. The bucket tests
 * work on the one global bucket manager, which a fixture initialises before each test and shuts
 * down after it.
 */
#include "effects/particles/particles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "framework/memory/block_allocators/testing/test_partition.h"
#include "effects/orvi/orvi_waveform.h"
#include "effects/particles/oef_definition.h"
#include "tools/oef_writer/oef_writer.h"

namespace {

// One loaded definition with its first descriptor and an emitter to
// evaluate through.
class Loaded {
 public:
  // Order matters: the bytes are relocated before Prepare works on them, and the descriptor is
  // looked up in the finished block. The emitter keeps pointers to this object's context and
  // words, so a Loaded must stay where it was built and not be copied.
  explicit Loaded(const oef_writer::Effect& effect) {
    OrviWaveform::BuildTables();
    const std::vector<uint8_t> bytes = oef_writer::Write(effect);
    // Words rather than bytes give the block four-byte alignment, and the extra word covers a size
    // that is no multiple of four: 10 bytes take 3 words.
    words_.resize(bytes.size() / 4 + 1);
    std::memcpy(words_.data(), bytes.data(), bytes.size());
    EXPECT_TRUE(OrviDefinitions::Relocate(data(), static_cast<uint32_t>(bytes.size())));
    OrviDefinitions::Prepare(data());
    OrviDefinitions::ForEachDescriptor(data(), [this](OrviParticleDescriptor* d) {
      if (descriptor == nullptr) descriptor = d;
    });
    context.particleTint = 0xffffffffu;
    emitter.block = data();
    emitter.descriptor = descriptor;
    emitter.context = &context;
  }
  uint8_t* data() { return reinterpret_cast<uint8_t*>(words_.data()); }
  // Evaluates the particle born at birth (ticks) with seed at now.
  int At(uint32_t now, uint32_t birth, OrviParticleState* out, uint32_t seed = 1234) {
    // Evaluate takes no time argument and reads the runtime's clock, so the clock is set before
    // each call.
    OrviRuntime::Get().SetCurrentTime(now);
    return OrviParticle::Evaluate(&emitter, out, cMatrix::kIdentity, seed, birth, descriptor, false);
  }

  OrviParticleDescriptor* descriptor = nullptr;
  OrviInstanceContext context{};
  OrviEmitter emitter{};

 private:
  std::vector<uint32_t> words_;
};

// The edit runs before the effect is written, so what Prepare derives already reflects it. Lambdas
// passed here must not capture, since edit is a plain function pointer.
oef_writer::Effect OneBehaviour(void (*edit)(OrviParticleBehaviour&, OrviMaterial&)) {
  oef_writer::Effect effect;
  effect.descriptors.push_back(oef_writer::DefaultDescriptor("Test"));
  edit(effect.descriptors[0].behaviours[0].record, effect.descriptors[0].material->record);
  return effect;
}

TEST(Particles, TheFountainGivesTheSameGoldenStateAtEveryEvaluation) {
  Loaded fountain(oef_writer::DemoFountain());
  OrviParticleState a, b;
  ASSERT_EQ(fountain.At(4500, 3000, &a, 0x12345678u), 1);
  ASSERT_EQ(fountain.At(4500, 3000, &b, 0x12345678u), 1);
  // The age is 4500 - 3000 = 1500 ticks, half a second. Comparing raw bytes also needs Evaluate to
  // fill the whole state, as a and b start uninitialised.
  EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);
  // Pinned values: a change of the draw order or of a formula shows here.
  EXPECT_NEAR(a.position.x, 0.3613f, 1e-3f);
  EXPECT_NEAR(a.position.y, 2.4345f, 1e-3f);
  EXPECT_NEAR(a.position.z, -0.0981f, 1e-3f);
  EXPECT_NEAR(a.rotation[2], 1.5f, 1e-4f);
  EXPECT_NEAR(a.size[0], 1.0f, 1e-6f);
  EXPECT_EQ(a.colour, 0x4a702f80u);
  // Only bit 1 is set; bit 4 stays clear because At passes released as false.
  EXPECT_EQ(a.second.w, 1.0f);
  // Another seed is another particle.
  ASSERT_EQ(fountain.At(4500, 3000, &b, 0x12345678u + 42), 1);
  EXPECT_NE(a.position.x, b.position.x);
}

TEST(Particles, ClosedFormCases) {
  struct Case {
    const char* what;
    void (*edit)(OrviParticleBehaviour&, OrviMaterial&);
    uint32_t ageTicks;
    float x;      // position.x expected
    float frame;  // frame expected
    uint32_t alpha;
  };
  const Case cases[] = {
      {"reverse at age 0 runs at t = life",
       [](OrviParticleBehaviour& b, OrviMaterial&) {
         // Reversed, age 0 stands for t = 2 s, so x = 1 * 2 = 2.
         b.LIFE_BASE = 2;
         b.VEL_BASE = {1, 0, 0, 0};
         b.flags |= kDoReverse;
       },
       0, 2.0f, 0, 0x80},
      {"a drag of exactly 0.005 moves without drag",
       [](OrviParticleBehaviour& b, OrviMaterial&) {
         // 0.005 is the limit itself and still counts as no drag. At 0.5 s the velocity gives 0.5
         // and the acceleration 1 * 0.5 * 0.5 = 0.25, without the usual half, so x is 0.75.
         b.VEL_BASE = {1, 0, 0, 0};
         b.ACC_BASE = {1, 0, 0, 0};
         b.DRAG_FACTOR = 0.005f;
         b.flags |= kDoDrag;
       },
       1500, 0.75f, 0, 0x80},
      {"drag slows the particle down",
       [](OrviParticleBehaviour& b, OrviMaterial&) {
         // x = v (1 - e^(-k t)) / k with k = 2 and t = 0.5: about 0.316, against 0.5 without drag.
         b.VEL_BASE = {1, 0, 0, 0};
         b.DRAG_FACTOR = 2;
         b.flags |= kDoDrag;
       },
       1500, (1 - 0.36787944f) / 2, 0, 0x80},
      {"no fade-in when ALPHA_FADEIN is 0",
       [](OrviParticleBehaviour& b, OrviMaterial&) { b.ALPHA_FADEIN = 0; }, 0, 0, 0, 0x80},
      {"half way through a fade-in", [](OrviParticleBehaviour& b, OrviMaterial&) { b.ALPHA_FADEIN = 0.5f; },
       750, 0, 0, 0x40},
      {"play-once holds the last of 4 frames from 0.4 s",
       [](OrviParticleBehaviour&, OrviMaterial& m) {
         // Two by two cells make 4 frames; 1200 ticks at 10 frames a second reach 4, one past the
         // last index, and hold at 3.
         m.flags |= kFlagMultiFrame | kFlagPlayOnce;
         m.XFRAMES = 2;
         m.YFRAMES = 2;
         m.FPS = 10;
       },
       1200, 0, 3, 0x80},
      {"play-once before the end",
       [](OrviParticleBehaviour&, OrviMaterial& m) {
         // 600 ticks are 0.2 s, and 0.2 * 10 = 2, still below the last index 3.
         m.flags |= kFlagMultiFrame | kFlagPlayOnce;
         m.XFRAMES = 4;
         m.YFRAMES = 1;
         m.FPS = 10;
       },
       600, 0, 2, 0x80},
      {"looping frames wrap",
       [](OrviParticleBehaviour&, OrviMaterial& m) {
         // Without play-once, 0.5 s * 10 gives 5, which wraps over 4 frames to 1.
         m.flags |= kFlagMultiFrame;
         m.XFRAMES = 4;
         m.YFRAMES = 1;
         m.FPS = 10;
       },
       1500, 0, 1, 0x80},
      {"half way between two colour steps",
       [](OrviParticleBehaviour& b, OrviMaterial&) {
         // Alpha goes from 0xff to 0 between the steps, about 127 half way, and the evaluated
         // colour carries half of that, 0x3f.
         b.flags |= kDoColourStep0 | (kDoColourStep0 << 1);
         b.COLOUR[0] = 0xffffffffu;
         b.COLOUR[1] = 0x00ffffffu;
         b.COLOUR_TIME[0] = 0;
         b.COLOUR_TIME[1] = 1;
       },
       1500, 0, 0, 0x3f},
      {"after the last colour step",
       [](OrviParticleBehaviour& b, OrviMaterial&) {
         // Both steps share one time, so the span between them is zero and cannot serve as a
         // divisor. At 0.5 s the later colour holds, and its alpha 0x80 comes out as 0x40.
         b.flags |= kDoColourStep0 | (kDoColourStep0 << 1);
         b.COLOUR[0] = 0xffffffffu;
         b.COLOUR[1] = 0x80ffffffu;
         b.COLOUR_TIME[0] = b.COLOUR_TIME[1] = 0.25f;
       },
       1500, 0, 0, 0x40},
  };
  for (const Case& c : cases) {
    // A fresh definition for each case keeps one case's edits out of the next.
    Loaded loaded(OneBehaviour(c.edit));
    OrviParticleState s;
    ASSERT_EQ(loaded.At(3000 + c.ageTicks, 3000, &s), 1) << c.what;
    EXPECT_NEAR(s.position.x, c.x, 1e-4f) << c.what;
    EXPECT_NEAR(s.frame, c.frame, 1e-4f) << c.what;
    EXPECT_EQ(s.colour >> 24, c.alpha) << c.what;
  }
}

// The default life is 1 s: an age of exactly 3000 ticks is still alive and 3001 is dead. A time
// before the birth is dead too, although the unsigned difference 2999 - 3000 would wrap to a huge
// age. A life of 0 is dead even at age 0.
TEST(Particles, AgeOutsideTheLifeOrALifeOfZeroIsDead) {
  Loaded loaded(OneBehaviour([](OrviParticleBehaviour&, OrviMaterial&) {}));
  OrviParticleState s;
  EXPECT_EQ(loaded.At(3000 + 3000, 3000, &s), 1);
  EXPECT_EQ(loaded.At(3000 + 3001, 3000, &s), 0);
  EXPECT_EQ(loaded.At(2999, 3000, &s), 0);
  Loaded stillborn(OneBehaviour([](OrviParticleBehaviour& b, OrviMaterial&) { b.LIFE_BASE = 0; }));
  EXPECT_EQ(stillborn.At(3000, 3000, &s), 0);
}

TEST(Particles, BlendInterpolatesValuesAndPicksWordsFromTheNearerRecord) {
  oef_writer::Behaviour first = oef_writer::DefaultBehaviour(), second = oef_writer::DefaultBehaviour();
  second.record.SCALE = 3;
  second.record.RGBA0 = 0x00000000u;
  first.record.RGBA0 = 0xfefefefeu;
  second.record.flags = kDoRotate;
  second.record.EMISSION_COUNT_CLAMP = 9;
  OrviParticleBehaviour out{};
  out.CLONE_SCALEIN_TIME = 7;
  OrviParticleBehaviourOps::Blend(&out, first.record, second.record, 0.25f);
  // 1 + (3 - 1) * 0.25 = 1.5. Flags and the emission clamp are not mixed: below 0.5 they come
  // whole from the first record, and at exactly 0.5, tested next, from the second.
  EXPECT_FLOAT_EQ(out.SCALE, 1.5f);
  EXPECT_EQ(out.flags, 0u);
  EXPECT_EQ(out.EMISSION_COUNT_CLAMP, 0u);
  EXPECT_FLOAT_EQ(out.CLONE_SCALEIN_TIME, 7);
  OrviParticleBehaviourOps::Blend(&out, first.record, second.record, 0.5f);
  EXPECT_EQ(out.flags, static_cast<uint32_t>(kDoRotate));
  EXPECT_EQ(out.EMISSION_COUNT_CLAMP, 9u);
  EXPECT_GT(out.RADIUS, 0.0f);
}

class Buckets : public ::testing::Test {
 protected:
  Buckets() : partition_("PartitionOrvi", 1u << 20) {
    EXPECT_TRUE(ParticleBucketManager::Get().Init(partition_.get()));
  }
  // The destructor body runs before partition_ is destroyed, so the manager lets go of the
  // partition while it still exists.
  ~Buckets() override { ParticleBucketManager::Get().Shutdown(); }
  orvi_testkit::TestPartition partition_;
};

TEST_F(Buckets, AFrameBlockAndAPointBlockNeverOverlap) {
  ParticleBucketManager& m = ParticleBucketManager::Get();
  OrviParticleBucket* frames = m.Acquire(10, OrviParticleBucket::kFrames);
  OrviParticleBucket* points = m.Acquire(10, OrviParticleBucket::kPoints);
  ASSERT_NE(frames, nullptr);
  ASSERT_NE(points, nullptr);
  // A frame block takes 512 / 128 = 4 units of the map and a point block 1.
  EXPECT_EQ(m.StorageBitsSet(), 5u);
  const auto* f = reinterpret_cast<const uint8_t*>(frames->frames);
  const auto* p = reinterpret_cast<const uint8_t*>(points->points);
  EXPECT_TRUE(p >= f + 512 || p + 128 <= f);
  m.Release(frames);
  m.Release(points);
  EXPECT_EQ(m.StorageBitsSet(), 0u);
  EXPECT_EQ(m.UsedBuckets(), 0u);
}

TEST_F(Buckets, AFullStoreStealsTheBucketWhoseNewestParticleIsOldest) {
  ParticleBucketManager& m = ParticleBucketManager::Get();
  std::vector<OrviParticleBucket*> taken;
  for (uint32_t i = 0; i < ParticleBucketManager::kBuckets; ++i) {
    OrviParticleBucket* b = m.Acquire(1000 + i, OrviParticleBucket::kNone);
    ASSERT_NE(b, nullptr);
    // A living bit keeps the bucket from being taken as an empty one, so that the choice falls on
    // lastBirth.
    b->alive = 1;
    b->lastBirth = 1000 + i * 3;
    taken.push_back(b);
  }
  taken[17]->lastBirth = 3;  // the oldest newest particle
  OrviParticleBucket* stolen = m.Acquire(9000, OrviParticleBucket::kNone);
  EXPECT_EQ(stolen, taken[17]);
  EXPECT_EQ(stolen->alive, 0u);
  // Without this the stolen bucket would itself count as empty and compete with taken[40].
  stolen->alive = 1;
  taken[40]->alive = 0;  // an empty used bucket goes first
  EXPECT_EQ(m.Acquire(9000, OrviParticleBucket::kNone), taken[40]);
  // The storage area runs out before the buckets do: no bucket, nothing lost.
  for (OrviParticleBucket* b : taken) m.Release(b);
  // 512 frame blocks fill the storage area while 600 buckets are free, so Acquire fails for lack
  // of storage with 88 buckets left.
  int frameBlocks = 0;
  while (m.Acquire(9000, OrviParticleBucket::kFrames) != nullptr) ++frameBlocks;
  EXPECT_EQ(frameBlocks, 512);
  // 512 blocks of 4 units use up all 2048 bits, so not even a 128-byte point block is left.
  EXPECT_EQ(m.Acquire(9000, OrviParticleBucket::kPoints), nullptr);
}

}  // namespace
