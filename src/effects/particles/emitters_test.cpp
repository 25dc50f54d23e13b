/*
 * Drives the particle emitters through the real runtime with a fake host and checks emission
 * counts, behaviour selection, clone and cell drawing, full pools and child emitters. A test
 * builds an effect description, Load turns it into a registered definition, and Play starts an
 * instance of it, which attaches its emitters. UpdatePass then spawns particles and DrawPass hands
 * their evaluated states to the host, where the test reads them. The runtime and the managers are
 * singletons, so the fixture starts them before a test and empties and shuts them down after it.
 */
#include "effects/particles/emitters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "framework/memory/block_allocators/testing/test_partition.h"
#include "effects/particles/oef_definition.h"
#include "tools/oef_writer/oef_writer.h"

namespace {

// Takes the place of the renderer: visibility is whatever the test sets, and drawn particles pile
// up in states until a test clears them.
class FakeHost : public OrviHost {
 public:
  void UpdateLocatorZone(OrviLocator*) override {}
  bool IsSphereVisible(const cVector&, float, uint32_t lod, const OrviLocator*, uint32_t) override {
    lastLod = lod;
    return visible;
  }
  // Copies the particle states out and ignores the matrices, so tests can count what was drawn and
  // look at position and colour, but not at where an instance placed it.
  void RenderParticles(const OrviParticleState* p, const cMatrix*, uint32_t count, uint32_t,
                       OrviEmitter*) override {
    ++submissions;
    states.insert(states.end(), p, p + count);
  }
  bool visible = true;
  // Starts outside the valid groups 0 to 7, so a check against 7 can only pass once the host has
  // really been asked.
  uint32_t lastLod = 99;
  int submissions = 0;
  std::vector<OrviParticleState> states;
};

class Emitters : public ::testing::Test {
 protected:
  Emitters() : partition_("PartitionOrvi", 4u << 20) {
    // The managers go in before Init, because the buckets and emitters are started through them
    // when the runtime starts.
    OrviRuntime::Get().SetManagers(&OrviParticleManagers::Get());
    EXPECT_TRUE(OrviRuntime::Get().Init(partition_.get(), &host_));
  }
  // The order matters: instances go first because they use the definitions, then the definitions
  // while blocks_ still owns their memory. The managers stay set until Shutdown is done, so that
  // the particle side can be stopped through them.
  ~Emitters() override {
    OrviRuntime& runtime = OrviRuntime::Get();
    while (runtime.instances().live != nullptr) runtime.DestroyInstance(runtime.instances().live);
    for (auto& block : blocks_) OrviDefinitions::Unregister(block.data());
    runtime.Shutdown();
    runtime.SetManagers(nullptr);
  }

  // Relocates, prepares and registers the written effect in place, in that order. The definition
  // lives inside the block, so the block must stay at its address; when blocks_ grows, the inner
  // vectors are moved and their heap storage stays where it is.
  OrviDefinition* Load(const oef_writer::Effect& effect) {
    const std::vector<uint8_t> bytes = oef_writer::Write(effect);
    // Words instead of bytes give the block 4-byte alignment. The + 1 covers a size that is no
    // multiple of 4: 10 bytes get 3 words, and 8 bytes also get 3.
    blocks_.emplace_back(bytes.size() / 4 + 1);
    std::memcpy(blocks_.back().data(), bytes.data(), bytes.size());
    void* block = blocks_.back().data();
    EXPECT_TRUE(OrviDefinitions::Relocate(block, static_cast<uint32_t>(bytes.size())));
    OrviDefinitions::Prepare(block);
    return OrviDefinitions::Register(block, static_cast<uint32_t>(bytes.size()));
  }

  // An instance whose trigger went on at start (ticks).
  OrviInstance* Play(OrviDefinition* definition, uint32_t start, bool on = true) {
    OrviRuntime& runtime = OrviRuntime::Get();
    OrviTrigger* trigger = runtime.AllocTrigger();
    // Without on, the trigger stays as AllocTrigger returned it, which the clone test uses for an
    // instance that never started.
    if (on) *trigger = OrviTrigger{1, start, start, 0};
    // A null result is passed on to the caller; the pool test relies on it to end its loop.
    return runtime.CreateInstance(definition, runtime.AllocLocator(), runtime.AllocScaler(), trigger, 0);
  }

  // Update and draw passes every 40 ms from `from` up to `to` (ticks).
  void Run(uint32_t from, uint32_t to) {
    for (uint32_t now = from; now <= to; now += 120) {
      // Update runs before draw at the same tick, so particles spawned in this round can already
      // be drawn in it.
      manager().UpdatePass(now, 0);
      manager().DrawPass(now, 0);
    }
  }

  static ParticleEmitterManager& manager() { return ParticleEmitterManager::Get(); }

  // Takes a plain function pointer, so the lambdas passed in cannot capture anything. The edit
  // runs on top of the default descriptor and needs to set only what the test is about.
  static oef_writer::Effect One(void (*edit)(oef_writer::Descriptor&)) {
    oef_writer::Effect effect;
    effect.descriptors.push_back(oef_writer::DefaultDescriptor("Test"));
    edit(effect.descriptors[0]);
    return effect;
  }

  FakeHost host_;

 private:
  orvi_testkit::TestPartition partition_;
  std::vector<std::vector<uint32_t>> blocks_;
};

// Each case plays a fresh instance from tick 3000 with update passes only, so until = 3000 means
// exactly one update. The second case ends at tick 33000, which is 30000 ticks or 10 s after the
// start and is hit exactly by the 120-tick steps.
TEST_F(Emitters, EmissionRules) {
  struct Case {
    const char* what;
    void (*edit)(oef_writer::Descriptor&);
    uint32_t invisibleUntil;  // ticks during which the host sees nothing
    uint32_t until;           // last update (ticks)
    uint64_t spawned;
  };
  const Case cases[] = {
      {"a rate of 0 emits one particle every 10 s",
       [](oef_writer::Descriptor& d) {
         d.behaviours[0].record.EMISSION_RATE_BASE = 0;
         d.behaviours[0].record.LIFE_BASE = 30;
       },
       0, 3000 * 9, 1},
      {"... and the second at 10 s",
       [](oef_writer::Descriptor& d) {
         d.behaviours[0].record.EMISSION_RATE_BASE = 0;
         d.behaviours[0].record.LIFE_BASE = 30;
       },
       0, 3000 * 11, 2},
      {"an emitter hidden for 5 s catches up one life only", [](oef_writer::Descriptor&) {}, 3000 * 6,
       3000 * 6 + 120, 10},
      {"preform fills a whole life at once",
       [](oef_writer::Descriptor& d) {
         d.record.flags |= kDoPreform;
         d.behaviours[0].record.EMISSION_RATE_BASE = 100;
       },
       0, 3000, 100},
      {"preform stops at 256 an update",
       [](oef_writer::Descriptor& d) {
         d.record.flags |= kDoPreform;
         d.behaviours[0].record.EMISSION_RATE_BASE = 1000;
       },
       0, 3000, 256},
      {"a count clamp of 5 spawns 5 per open gate",
       [](oef_writer::Descriptor& d) { d.behaviours[0].record.EMISSION_COUNT_CLAMP = 5; }, 0, 3000 * 4, 5},
      {"a repeating emitter opens every 2 s for half a second (4 times, 6 each)",
       [](oef_writer::Descriptor& d) {
         d.record.flags |= kDoRepeat;
         d.record.EMITTER_LIFE_INFINITE = 0;
         d.record.EMITTER_LIFE_BASE = 0.5f;
         d.record.REPEAT_TIME = 2;
       },
       0, 3000 * 9, 24},
      {"a burst spawns its count once",
       [](oef_writer::Descriptor& d) {
         d.behaviours[0].record.flags |= kDoBurst;
         d.behaviours[0].record.EMISSION_COUNT_CLAMP = 12;
       },
       0, 3000 * 4, 12},
  };
  for (const Case& c : cases) {
    OrviDefinition* definition = Load(One(c.edit));
    OrviInstance* instance = Play(definition, 3000);
    ASSERT_NE(instance, nullptr);
    // The counter runs on across instances, so a case is judged by the difference.
    const uint64_t before = manager().particlesSpawned();
    host_.visible = c.invisibleUntil == 0;
    for (uint32_t now = 3000; now <= c.until; now += 120) {
      // In the hidden case the host sees nothing up to tick 18000, and the only visible update is
      // the one at 18120; all 10 particles come from it.
      if (now > c.invisibleUntil) host_.visible = true;
      manager().UpdatePass(now, 0);
    }
    EXPECT_EQ(manager().particlesSpawned() - before, c.spawned) << c.what;
    OrviRuntime::Get().DestroyInstance(instance);
  }
  EXPECT_EQ(manager().activeCount(), 0u);
  EXPECT_EQ(ParticleBucketManager::Get().UsedBuckets(), 0u);
}

TEST_F(Emitters, ABurstLandsAtOneTimeAndAClampReopensWithTheGate) {
  OrviDefinition* burst = Load(One([](oef_writer::Descriptor& d) {
    d.behaviours[0].record.flags |= kDoBurst;
    d.behaviours[0].record.EMISSION_COUNT_CLAMP = 12;
  }));
  Play(burst, 3000);
  manager().UpdatePass(3000, 0);
  const OrviEmitter* e = manager().active();
  ASSERT_NE(e, nullptr);
  int seen = 0;
  // A bucket has 8 slots, so 12 particles span at least two buckets and the chain has to be
  // followed. Slots whose alive bit is clear are skipped, as their birth times mean nothing here.
  for (const OrviParticleBucket* b = e->buckets; b != nullptr; b = b->nextOfEmitter) {
    for (uint32_t slot = 0; slot < 8; ++slot) {
      if ((b->alive & (1u << slot)) == 0) continue;
      EXPECT_EQ(b->births[slot], 3000u);
      ++seen;
    }
  }
  EXPECT_EQ(seen, 12);

  OrviDefinition* clamped =
      Load(One([](oef_writer::Descriptor& d) { d.behaviours[0].record.EMISSION_COUNT_CLAMP = 5; }));
  OrviInstance* instance = Play(clamped, 3000);
  OrviTrigger* trigger = instance->context.trigger;
  // Taken after the burst has spawned. Its instance is still running, so the 10 expected below
  // also shows that the burst adds nothing more: 5 before the gate closes and 5 after it reopens.
  const uint64_t before = manager().particlesSpawned();
  for (uint32_t now = 3000; now <= 9000; now += 120) {
    // Both switch ticks must be multiples of 120 after 3000 (25 and 30 steps), or the comparison
    // would never match. The trigger changes before the pass, so the update at that tick already
    // sees it.
    if (now == 6000) *trigger = OrviTrigger{0, 3000, 3000, now};  // off
    if (now == 6600) *trigger = OrviTrigger{1, now, now, 0};      // on again
    manager().UpdatePass(now, 0);
  }
  EXPECT_EQ(manager().particlesSpawned() - before, 10u);
}

TEST_F(Emitters, TheScalerPicksOrBlendsBehaviourRecords) {
  OrviDefinition* definition = Load(One([](oef_writer::Descriptor& d) {
    d.behaviours.push_back(oef_writer::DefaultBehaviour());
    d.behaviours.push_back(oef_writer::DefaultBehaviour());
    d.behaviours[1].record.SCALE = 2;
    d.behaviours[2].record.SCALE = 4;
  }));
  OrviInstance* instance = Play(definition, 3000);
  OrviEmitter* e = manager().active();
  ASSERT_NE(e, nullptr);
  const OrviParticleDescriptor* d = e->descriptor;
  // Looks the record up anew on each call, because SelectBehaviour changes which one is current.
  auto scale = [&] { return OefAt<OrviParticleBehaviour>(e->block, d->current)->SCALE; };
  *instance->context.scaler = 1.5f;
  // 1.5 lies halfway between records 1 and 2, so the blend gives 2 + 0.5 * (4 - 2) = 3 in the
  // scratch record.
  ParticleEmitterManager::SelectBehaviour(e);
  EXPECT_EQ(d->current, d->scratch);
  EXPECT_FLOAT_EQ(scale(), 3.0f);
  *instance->context.scaler = 2.0f;
  ParticleEmitterManager::SelectBehaviour(e);
  EXPECT_FLOAT_EQ(scale(), 4.0f);
  *instance->context.scaler = 3.0f;
  // The last record has index 2, so 3 is out of range and the first record is chosen.
  ParticleEmitterManager::SelectBehaviour(e);
  EXPECT_EQ(d->current, d->behaviours);
}

TEST_F(Emitters, CloneParticlesSimulateOnceAndDrawAtEveryStartedInstance) {
  OrviDefinition* definition = Load(One([](oef_writer::Descriptor& d) {
    d.behaviours[0].record.flags |= kDoClone;
    d.behaviours[0].record.CLONE_SCALEIN_TIME = 0.5f;
  }));
  Play(definition, 3000);
  Play(definition, 3000);
  Play(definition, 3000, false);  // never started: shows nothing
  // Three instances share one emitter, because creating one for a clone descriptor answers the
  // emitter that is already running.
  EXPECT_EQ(manager().activeCount(), 1u);
  manager().UpdatePass(6000, 0);
  host_.states.clear();
  host_.submissions = 0;
  manager().DrawPass(6000, 0);
  const size_t living = host_.states.size() / 2;
  ASSERT_GT(living, 0u);
  EXPECT_EQ(host_.states.size(), 2 * living);
  // The running emitter passes to the next instance when its own goes.
  OrviRuntime::Get().DestroyInstance(OrviRuntime::Get().instances().live->nextLive->nextLive);
  // The count stays at 1 because a clone's emitter is handed to another instance's context instead
  // of being released.
  EXPECT_EQ(manager().activeCount(), 1u);
}

TEST_F(Emitters, CellParticlesWrapAroundTheCameraAndFadeTowardsTheEdge) {
  struct Case {
    float y;  // position along y in a cell of size 10 centred on (0, 0, 10)
    uint32_t alpha;
  };
  // 0x80 (128) is full alpha here. 6.4 is still undimmed, 8 has faded to 78 and 10 is fully gone;
  // 25 lies outside the cell and must come back in at full alpha.
  const Case cases[] = {{6.4f, 0x80}, {10.0f, 0}, {25.0f, 0x80}, {8.0f, 78}};
  for (const Case& c : cases) {
    // Carries y into the lambda, which cannot capture. A local class may not have static data
    // members, hence the static inside a function.
    struct Edit {
      static float& Y() {
        static float y;
        return y;
      }
    };
    // Must be set before Load, since One runs the edit at once.
    Edit::Y() = c.y;
    OrviDefinition* definition = Load(One([](oef_writer::Descriptor& d) {
      d.record.flags |= kCellRenderFlag;
      d.behaviours[0].record.CELL_SIZE = 10;
      d.behaviours[0].record.POS_BASE = {0, Edit::Y(), 10, 0};
    }));
    OrviInstance* instance = Play(definition, 3000);
    manager().UpdatePass(3120, 0);
    host_.states.clear();
    manager().DrawPass(3120, 0);
    ASSERT_FALSE(host_.states.empty()) << c.y;
    const OrviParticleState& p = host_.states.front();
    EXPECT_LE(p.position.y, 10.0f) << c.y;
    // Alpha is the top byte of the colour; the tolerance of 1 allows for rounding.
    EXPECT_NEAR(static_cast<double>(p.colour >> 24), c.alpha, 1.0) << c.y;
    OrviRuntime::Get().DestroyInstance(instance);
  }
}

TEST_F(Emitters, FullPoolsAndHugeLodGroupsDegradeQuietly) {
  OrviDefinition* definition = Load(One([](oef_writer::Descriptor& d) { d.record.LODGROUP = 1000; }));
  Play(definition, 3000);
  manager().UpdatePass(3000, 0);
  EXPECT_EQ(host_.lastLod, 7u);

  OrviRuntime& runtime = OrviRuntime::Get();
  // Starts at 1 for the instance played above. With one emitter per instance, both counts end at
  // kCapacity.
  int created = 1;
  while (Play(definition, 3000) != nullptr) ++created;
  EXPECT_EQ(created, 700);
  EXPECT_EQ(manager().activeCount(), 700u);
  // Every instance emits into a store of 600 buckets: stealing, no error.
  Run(3000, 3000 + 3000);
  EXPECT_LE(ParticleBucketManager::Get().UsedBuckets(), 600u);
  while (runtime.instances().live != nullptr) runtime.DestroyInstance(runtime.instances().live);
  EXPECT_EQ(manager().activeCount(), 0u);
  EXPECT_EQ(ParticleBucketManager::Get().UsedBuckets(), 0u);
}

TEST_F(Emitters, ChildEmittersRideOnParticlesAndGoWithTheirInstance) {
  oef_writer::Effect effect;
  oef_writer::Descriptor parent = oef_writer::DefaultDescriptor("Parent");
  parent.behaviours[0].record.EMISSION_RATE_BASE = 2;
  oef_writer::Descriptor child = oef_writer::DefaultDescriptor("Child");
  child.behaviours[0].record.LIFE_BASE = 0.25f;
  parent.children.push_back(child);
  effect.descriptors.push_back(parent);
  OrviInstance* instance = Play(Load(effect), 3000);
  Run(3000, 3000 + 1500);
  // More than one active emitter means that at least one child exists besides the parent's own.
  EXPECT_GT(manager().activeCount(), 1u);
  // Children of particles that died leave by themselves.
  Run(3000 + 1620, 3000 + 9000);
  OrviRuntime::Get().DestroyInstance(instance);
  // Children still riding on living particles must go too, and the buckets they filled with them.
  EXPECT_EQ(manager().activeCount(), 0u);
  EXPECT_EQ(ParticleBucketManager::Get().UsedBuckets(), 0u);
}

}  // namespace
