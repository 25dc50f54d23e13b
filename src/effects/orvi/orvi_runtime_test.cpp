/*
 * Drives the one OrviRuntime through start, use and stop on test partitions and compares what the
 * hooks, pools and lists show. The fixture installs a manager that logs each hook by name and a
 * host that counts zone lookups, then runs Init; its teardown undoes all of it, because the
 * runtime is a singleton that outlives each test. Tests that look at one stretch of hook calls
 * clear the log first. The failed start and the packing test do without the fixture.
 */
#include "effects/orvi/orvi_runtime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/memory/block_allocators/orvi_small_alloc.h"
#include "framework/memory/block_allocators/testing/test_partition.h"
#include "framework/memory/memory_report.h"

namespace {

// The size the game's memory map gives "PartitionOrvi".
constexpr uint32_t kPartitionOrviSize = 839680;

// The overrides don't call their bases, so the real post-processing manager stays out of these
// tests and only the order of the hooks is seen.
class RecordingManagers : public OrviEffectManagers {
 public:
  void StartParticles(MemoryPartition*) override { log.push_back("start particles"); }
  void StartGeometry(MemoryPartition*) override { log.push_back("start geometry"); }
  void StartPostPro(MemoryPartition*) override { log.push_back("start postpro"); }
  void StartLights(MemoryPartition*) override { log.push_back("start lights"); }
  void StopGeometry() override { log.push_back("stop geometry"); }
  void StopPostPro() override { log.push_back("stop postpro"); }
  void StopParticles() override { log.push_back("stop particles"); }
  void AttachParticles(OrviInstance*) override { log.push_back("attach particles"); }
  void AttachLights(OrviInstance*) override { log.push_back("attach lights"); }
  void AttachGeometry(OrviInstance*) override { log.push_back("attach geometry"); }
  void AttachPostPro(OrviInstance*) override { log.push_back("attach postpro"); }
  void DetachPostPro(OrviInstance*) override { log.push_back("detach postpro"); }
  void DetachGeometry(OrviInstance*) override { log.push_back("detach geometry"); }
  void DetachLights(OrviInstance*) override { log.push_back("detach lights"); }
  void ReleaseEmitters(OrviInstance*, OrviInstanceContext* next_heir) override {
    log.push_back("release emitters");
    heir = next_heir;
  }
  std::vector<std::string> log;
  // Holds the heir of the latest release, so it is overwritten by each destroyed instance.
  OrviInstanceContext* heir = nullptr;
};

class CountingHost : public OrviHost {
 public:
  void UpdateLocatorZone(OrviLocator* locator) override {
    ++refreshes;
    // A value that a test can recognise in the locator, which shows that the lookup reached it.
    locator->zone = 3;
  }
  int refreshes = 0;
};

class OrviRuntimeTest : public testing::Test {
 protected:
  void SetUp() override {
    // The lambda captures nothing and so can't reach the fixture; it counts in a function's static
    // instead. That count lasts from test to test, which is why it is set to 0 next.
    previous_sink_ = zanvil::memory::SetReportSink([](const char*) { ++Reports(); });
    Reports() = 0;
    // Must come before Init, which calls the start hooks on whatever is installed at that moment.
    runtime_.SetManagers(&managers_);
    ASSERT_TRUE(runtime_.Init(partition_.get(), &host_));
  }
  void TearDown() override {
    // The order matters: the recording managers must still be installed for the stop hooks, and
    // the heap must go while the partition lives. After that the runtime and the host pointer let
    // go of members that are about to be destroyed.
    runtime_.Shutdown();
    OrviRuntime::ReleaseSmallHeap();
    runtime_.SetManagers(nullptr);
    OrviHost::SetCurrent(nullptr);
    zanvil::memory::SetReportSink(previous_sink_);
  }
  static int& Reports() {
    static int reports = 0;
    return reports;
  }
  // Takes a fresh locator, scaler and trigger per instance and never frees them one by one; the
  // runtime's Shutdown takes back their pools whole. An empty pool gives a null part, and so a
  // null instance.
  OrviInstance* Create(OrviDefinition* definition, uint32_t view_key = 0) {
    return runtime_.CreateInstance(definition, runtime_.AllocLocator(), runtime_.AllocScaler(),
                                   runtime_.AllocTrigger(), view_key);
  }

  orvi_testkit::TestPartition partition_{"PartitionOrvi", kPartitionOrviSize};
  RecordingManagers managers_;
  CountingHost host_;
  OrviRuntime& runtime_ = OrviRuntime::Get();
  zanvil::memory::ReportSink previous_sink_ = nullptr;
};

TEST_F(OrviRuntimeTest, StartsItsPartsInOrderAndGivesEverythingBack) {
  EXPECT_TRUE(runtime_.initialised());
  EXPECT_EQ(managers_.log,
            (std::vector<std::string>{"start particles", "start geometry", "start postpro", "start lights"}));
  const float lods[8] = {100, 90, 80, 70, 60, 50, 40, 30};
  for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(runtime_.LodDistances()[i], lods[i]);
  EXPECT_STREQ(runtime_.textSettings().fileName, "tool.oef");
  // The last of these entries being 1 shows that Init built the waveform tables.
  EXPECT_FLOAT_EQ(OrviWaveform::TableValue(OrviWaveform::kSaw, 511), 1.0f);
  EXPECT_EQ(OrviHost::Current(), &host_);
  EXPECT_TRUE(OrviSmallAlloc::Get().created());
  EXPECT_EQ(OrviSmallAlloc::Get().PageCount(), 1u);
  EXPECT_EQ(runtime_.forces(), nullptr);

  managers_.log.clear();
  // The teardown calls Shutdown once more; by then the runtime is no longer initialised, so no
  // stop hook runs twice.
  runtime_.Shutdown();
  EXPECT_EQ(managers_.log, (std::vector<std::string>{"stop geometry", "stop postpro", "stop particles"}));
  EXPECT_FALSE(OrviSmallAlloc::Get().created());
  EXPECT_EQ(partition_.get()->alloc_count(), 0u);
}

// The Murlo store keeps names in the runtime's small heap and may free them
// after the runtime stopped: the heap stays until the program releases it.
TEST_F(OrviRuntimeTest, AHeapStillInUseOutlivesShutdown) {
  // One block in use is enough to make Shutdown keep the heap.
  void* name = OrviSmallAlloc::Get().AllocUnaligned(12);
  ASSERT_NE(name, nullptr);
  runtime_.Shutdown();
  EXPECT_TRUE(OrviSmallAlloc::Get().created());
  // Freeing still works after the stop, and without a report, because the heap kept its page. The
  // partition is empty only after the release below.
  OrviSmallAlloc::Get().Free(name);
  EXPECT_EQ(Reports(), 0);
  OrviRuntime::ReleaseSmallHeap();
  EXPECT_FALSE(OrviSmallAlloc::Get().created());
  EXPECT_EQ(partition_.get()->alloc_count(), 0u);
}

TEST(OrviRuntime, APartitionWithoutRoomLeavesNothingBehind) {
  // Room for the heap and the instances, not for the locators.
  orvi_testkit::TestPartition small("PartitionOrvi", 200000);
  RecordingManagers managers;
  OrviRuntime& runtime = OrviRuntime::Get();
  runtime.SetManagers(&managers);
  EXPECT_FALSE(runtime.Init(small.get()));
  runtime.SetManagers(nullptr);
  EXPECT_FALSE(runtime.initialised());
  EXPECT_EQ(small.get()->alloc_count(), 0u);
  // The failure comes after the particles started and before the other managers did, so only the
  // particles are started and stopped.
  EXPECT_EQ(managers.log, (std::vector<std::string>{"start particles", "stop particles"}));
  // The pools were shut down by the failed Init and answer null like full ones.
  EXPECT_EQ(runtime.AllocLocator(), nullptr);
  OrviDefinition definition{};
  EXPECT_EQ(runtime.CreateInstance(&definition, nullptr, nullptr, nullptr, 0), nullptr);
  EXPECT_FALSE(runtime.Init(nullptr));
}

TEST_F(OrviRuntimeTest, InstancesAttachInOrderAndDetachInReverse) {
  OrviDefinition definition{};
  managers_.log.clear();
  const uint32_t serial = OrviSerial;
  OrviInstance* a = Create(&definition, 17);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(managers_.log, (std::vector<std::string>{"attach particles", "attach lights", "attach geometry",
                                                     "attach postpro"}));
  // The counter moves on by 42 for each instance, which gets the value after the step: serial + 42
  // for a, serial + 84 for b.
  EXPECT_EQ(a->context.serial, serial + 42);
  EXPECT_EQ(a->context.viewKey, 17u);
  EXPECT_EQ(a->context.particleTint, 0xffffffffu);
  EXPECT_EQ(a->context.postProTint, 0xffffffffu);
  EXPECT_EQ(a->context.fade, 0.0f);
  EXPECT_EQ(a->context.data, nullptr);
  EXPECT_EQ(a->definition, &definition);

  OrviInstance* b = Create(&definition);
  OrviInstance* c = Create(&definition);
  EXPECT_EQ(b->context.serial, serial + 84);
  EXPECT_EQ(definition.firstInstance, &c->context);
  EXPECT_EQ(runtime_.instances().live, c);

  // The newest instance dies: the next one inherits what clones hand over.
  c->context.data = partition_.get()->Allocate(64, "test", __LINE__);
  const uint32_t blocks = partition_.get()->alloc_count();
  managers_.log.clear();
  runtime_.DestroyInstance(c);
  EXPECT_EQ(managers_.log, (std::vector<std::string>{"detach postpro", "detach geometry", "detach lights",
                                                     "release emitters"}));
  EXPECT_EQ(managers_.heir, &b->context);
  EXPECT_EQ(partition_.get()->alloc_count(), blocks - 1);  // the managers' block went back
  EXPECT_EQ(definition.firstInstance, &b->context);

  // One from the middle of both lists.
  runtime_.DestroyInstance(b);
  EXPECT_EQ(definition.firstInstance, &a->context);
  EXPECT_EQ(a->context.nextOfDefinition, nullptr);
  EXPECT_EQ(runtime_.instances().live, a);
  EXPECT_EQ(a->nextLive, nullptr);
  runtime_.DestroyInstance(a);
  // No instance of the definition is left to take over the clones.
  EXPECT_EQ(managers_.heir, nullptr);
  EXPECT_EQ(definition.firstInstance, nullptr);
  EXPECT_EQ(runtime_.instances().pool.used(), 0u);
  runtime_.DestroyInstance(nullptr);
}

TEST_F(OrviRuntimeTest, MissingPartsCreateNothing) {
  OrviDefinition definition{};
  OrviLocator* locator = runtime_.AllocLocator();
  OrviScaler* scaler = runtime_.AllocScaler();
  OrviTrigger* trigger = runtime_.AllocTrigger();
  managers_.log.clear();
  const uint32_t serial = OrviSerial;
  EXPECT_EQ(runtime_.CreateInstance(nullptr, locator, scaler, trigger, 0), nullptr);
  EXPECT_EQ(runtime_.CreateInstance(&definition, nullptr, scaler, trigger, 0), nullptr);
  EXPECT_EQ(runtime_.CreateInstance(&definition, locator, nullptr, trigger, 0), nullptr);
  EXPECT_EQ(runtime_.CreateInstance(&definition, locator, scaler, nullptr, 0), nullptr);
  EXPECT_EQ(runtime_.instances().pool.used(), 0u);
  EXPECT_EQ(definition.firstInstance, nullptr);
  EXPECT_TRUE(managers_.log.empty());
  // A refused call must leave no trace: no block used, no hook called, and no serial spent, which
  // would change the random streams of later instances.
  EXPECT_EQ(OrviSerial, serial);
}

TEST_F(OrviRuntimeTest, FullPoolsAnswerNullQuietly) {
  OrviDefinition definition{};
  // One set of parts serves all 700 instances, so the instance pool is the one that runs out.
  OrviLocator* locator = runtime_.AllocLocator();
  OrviScaler* scaler = runtime_.AllocScaler();
  OrviTrigger* trigger = runtime_.AllocTrigger();
  std::vector<OrviInstance*> instances;
  for (uint32_t i = 0; i < OrviRuntime::kInstances; ++i) {
    instances.push_back(runtime_.CreateInstance(&definition, locator, scaler, trigger, 0));
    ASSERT_NE(instances.back(), nullptr) << i;
  }
  EXPECT_EQ(runtime_.CreateInstance(&definition, locator, scaler, trigger, 0), nullptr);
  // Taken from deep in the lists: 399 newer instances, 301 to 699, stand before it, so the
  // unlinking has to walk. The freed block then makes room for exactly one more.
  runtime_.DestroyInstance(instances[300]);
  EXPECT_NE(runtime_.CreateInstance(&definition, locator, scaler, trigger, 0), nullptr);

  // Each list starts with the part taken above, so that its final size is the whole pool of 1,400.
  std::vector<OrviLocator*> locators{locator};
  std::vector<OrviTrigger*> triggers{trigger};
  std::vector<OrviScaler*> scalers{scaler};
  while (OrviLocator* l = runtime_.AllocLocator()) locators.push_back(l);
  while (OrviTrigger* t = runtime_.AllocTrigger()) triggers.push_back(t);
  while (OrviScaler* s = runtime_.AllocScaler()) scalers.push_back(s);
  EXPECT_EQ(locators.size(), OrviRuntime::kLocators);
  EXPECT_EQ(triggers.size(), OrviRuntime::kTriggers);
  EXPECT_EQ(scalers.size(), OrviRuntime::kScalers);
  runtime_.FreeLocator(locators[5]);
  runtime_.FreeTrigger(triggers[7]);
  runtime_.FreeScaler(scalers[9]);
  OrviLocator* again = runtime_.AllocLocator();
  // The pool was full, so the block just freed is the only one it can hand out.
  EXPECT_EQ(again, locators[5]);
  EXPECT_EQ(again->flags, OrviLocator::kFlagRestart);  // handed out initialised
  EXPECT_EQ(runtime_.AllocTrigger(), triggers[7]);
  EXPECT_EQ(triggers[7]->on, 0u);
  EXPECT_EQ(runtime_.AllocScaler(), scalers[9]);
  // Running out is an ordinary answer and must not reach the report sink.
  EXPECT_EQ(Reports(), 0);
}

// Builds a rotation about z with the position in the fourth row, where the locator tests read it
// back.
cMatrix Placed(float x, float y, float z, float angle = 0) {
  cMatrix m;
  cMatrix::SetRotationZ(m, angle);
  m.m[3][0] = x;
  m.m[3][1] = y;
  m.m[3][2] = z;
  return m;
}

TEST_F(OrviRuntimeTest, LocatorsSampleTheirOwnersAndInterpolate) {
  OrviLocator* locator = runtime_.AllocLocator();
  // A single sample is where the locator is, at any time.
  OrviLocator::SetTransform(Placed(1, 2, 3, 0.5f), locator, 3000);
  // The fresh locator carries the restart flag, which makes its first sample ask the host for the
  // zone.
  EXPECT_EQ(host_.refreshes, 1);  // a fresh start looks its zone up
  EXPECT_EQ(locator->zone, 3u);
  OrviLocator::Evaluate(locator, 4500);
  const cMatrix expected = Placed(1, 2, 3, 0.5f);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(locator->matrix.m[r][c], expected.m[r][c], 1e-5) << r << c;
  }
  EXPECT_EQ(locator->evaluatedAt, 4500u);

  // Two samples a second apart: velocity in units per second, halfway in
  // between halfway along.
  OrviLocator::SetTransform(Placed(4, 2, 3, 0.5f), locator, 6000);
  // Time runs at 3000 ticks a second: x goes from 1 to 4 between 3000 and 6000, so 3 units in one
  // second.
  EXPECT_FLOAT_EQ(locator->velocity.x, 3.0f);
  EXPECT_FLOAT_EQ(locator->velocity.y, 0.0f);
  EXPECT_EQ(host_.refreshes, 2);
  // This time was already evaluated above, before the second sample came, so the call returns
  // early. The next one asks for 4501 to get a new result.
  OrviLocator::Evaluate(locator, 4500);
  EXPECT_EQ(locator->evaluatedAt, 4500u);  // already there: nothing to do
  OrviLocator::Evaluate(locator, 4501);
  // 4501 is 1501 of 3000 ticks along, so x is 1 + 3 * 0.50033 = 2.501, which the tolerance of
  // 0.002 allows for.
  EXPECT_NEAR(locator->matrix.m[3][0], 2.5f, 2e-3);
  EXPECT_FLOAT_EQ(locator->matrix.m[3][3], 1.0f);
  OrviLocator::Evaluate(locator, 9000);  // past the newer sample: held there
  EXPECT_FLOAT_EQ(locator->matrix.m[3][0], 4.0f);

  // A sample at the same time leaves the velocity; a slow drift does not
  // ask for the zone.
  OrviLocator::SetTransform(Placed(9, 9, 9), locator, 6000);
  // With no time between the two samples there is no rate to work out, so the 3 from before stays.
  EXPECT_FLOAT_EQ(locator->velocity.x, 3.0f);
  OrviLocator::SetTransform(Placed(9, 9, 9.0001f), locator, 9000);
  EXPECT_EQ(host_.refreshes, 2);
  // A restart forgets the velocity.
  locator->flags |= OrviLocator::kFlagRestart;
  OrviLocator::SetTransform(Placed(50, 0, 0), locator, 12000);
  // Without the restart, the jump in x from 9 to 50 within a second would count as a speed of 41.
  // The restart also asks for the zone again.
  EXPECT_FLOAT_EQ(locator->velocity.x, 0.0f);
  EXPECT_EQ(host_.refreshes, 3);
}

TEST(OrviRuntimePack, CopiesAtSixteenByteStepsAndRemembersTheSources) {
  // Room for 2050 steps of 16 bytes. The first copy takes two and the loop fills the other 2048
  // with one each, which makes 2049 copies, one more than there are pairs.
  alignas(16) static uint8_t buffer[(OrviPack::kMaxPairs + 2) * 16];
  static OrviPack pack;
  pack = OrviPack{};
  pack.buffer = buffer;
  pack.size = sizeof(buffer);
  const char text[] = "seventeen bytes!";
  // Sixteen characters and the terminator make 17 bytes, one more than a step holds, so the offset
  // moves on by 32.
  auto* copy = static_cast<uint8_t*>(OrviRuntime::PackCopy(&pack, text, 17));
  ASSERT_EQ(copy, buffer);
  EXPECT_STREQ(reinterpret_cast<char*>(copy), text);
  EXPECT_EQ(pack.offset, 32u);
  EXPECT_EQ(pack.pairCount, 1u);
  EXPECT_EQ(pack.pairs[0].source, text);
  // A missing source is refused without moving the offset, which the count of steps in the loop
  // below depends on.
  EXPECT_EQ(OrviRuntime::PackCopy(&pack, nullptr, 4), nullptr);
  while (pack.offset + 16 <= pack.size) ASSERT_NE(OrviRuntime::PackCopy(&pack, text, 4), nullptr);
  EXPECT_EQ(pack.pairCount, OrviPack::kMaxPairs);             // later copies are made, not recorded
  // The offset now equals the size; even one byte needs a whole step of 16, and none is left.
  EXPECT_EQ(OrviRuntime::PackCopy(&pack, text, 1), nullptr);  // full
  pack.buffer = nullptr;
  EXPECT_EQ(OrviRuntime::PackCopy(&pack, text, 1), nullptr);
}

}  // namespace
