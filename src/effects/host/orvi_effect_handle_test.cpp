/*
 * Runs effect handles against a real module and resource table, with effect blocks built in memory
 * instead of read from disk. The fixture starts the module, delivers and removes blocks, and shuts
 * everything down again. The tests step a handle's time by hand and look at its pieces, the
 * runtime's pools and the host's counters. Most of them work on the exact tick where a limit is
 * reached and on the next one. The last test calls the type handler directly.
 */
#include "effects/host/orvi_effect_handle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "effects/host/orvi_module.h"
#include "framework/memory/block_allocators/testing/test_partition.h"
#include "effects/particles/emitters.h"
#include "effects/particles/oef_definition.h"
#include "render/framework/render_framework.h"
#include "render/testing/render_rig.h"
#include "shadercore/frame/frame_memory.h"
#include "tools/oef_writer/oef_writer.h"

namespace {

// Time in ticks that the module's passes read through TestClock. It keeps its value from test to
// test, so a test that draws sets it first.
int32_t g_clock = 0;
// The pass number is ignored, so both update passes see the same time.
int32_t TestClock(int32_t) { return g_clock; }

// The runtime started by the module, the "OEF" handler registered, and
// effect blocks delivered through the resource table as the loaders do.
class Handles : public ::testing::Test {
 protected:
  // The partition has to exist before Init, which looks it up by name and leaves the runtime
  // uninitialised when it finds none.
  Handles() : partition_("PartitionOrvi", 4u << 20) {
    SAS::ClearResourceTable();
    SAS::ClearTypeHandlers();
    module_.SetPassClock(&TestClock);
    // Lets RenderFrame update and draw without frame data, which would otherwise give it no view
    // to work on.
    module_.SetStandInView(true);
    EXPECT_EQ(module_.Init(nullptr), ModuleResult::Done);
    EXPECT_EQ(module_.Start(), ModuleResult::Done);
  }
  ~Handles() override {
    // Blocks go while the handler is still registered and the runtime is up. Remove keeps the map
    // entry, so the loop's iterators stay valid.
    for (auto& [name, words] : delivered_) Remove(name);
    module_.Stop();
    module_.Shutdown();
    SAS::ClearResourceTable();
    SAS::ClearTypeHandlers();
  }

  // Hands the table a pointer into delivered_, not a copy of its own, and the handler relocates
  // the block in place. The words must therefore stay put until the name is removed.
  void Deliver(const std::string& name, const oef_writer::Effect& effect) {
    const std::vector<uint8_t> bytes = oef_writer::Write(effect);
    std::vector<uint32_t>& words = delivered_[name];
    // Whole words keep the block aligned for 32-bit reads. The size rounds up with zeroed slack:
    // 10 bytes take 3 words, 12 bytes take 4.
    words.assign(bytes.size() / 4 + 1, 0);
    std::memcpy(words.data(), bytes.data(), bytes.size());
    // The table gets the size in bytes as written, without the slack.
    sizes_[name] = static_cast<uint32_t>(bytes.size());
    SAS::ResourceKey key;
    SAS::MakeResourceKey(&key, name.c_str(), "OEF");
    SAS::ResourceArrived(&key, words.data(), sizes_[name]);
  }
  void Remove(const std::string& name) {
    SAS::ResourceKey key;
    SAS::MakeResourceKey(&key, name.c_str(), "OEF");
    SAS::ResourceRemoved(&key, delivered_[name].data());
  }

  // Erases the words only after the table has let go of them, and keeps the fixture's destructor
  // from removing the name a second time.
  void Forget(const std::string& name) {
    Remove(name);
    delivered_.erase(name);
  }

  static oef_writer::Effect Finite(float emitterLife) {
    oef_writer::Effect effect;
    oef_writer::Descriptor d = oef_writer::DefaultDescriptor("Finite");
    d.record.EMITTER_LIFE_INFINITE = 0;
    d.record.EMITTER_LIFE_BASE = emitterLife;
    effect.descriptors.push_back(d);
    return effect;
  }

  // Declared before the partition and so destroyed after it, which is why the destructor's body
  // shuts the module down while the partition still exists.
  OrviModule module_;

 private:
  orvi_testkit::TestPartition partition_;
  std::map<std::string, std::vector<uint32_t>> delivered_;
  std::map<std::string, uint32_t> sizes_;
};

TEST_F(Handles, AnActiveHandleStartsOnLoadAndDrawsParticles) {
  DobOrviInstance handle;
  // Switched on before anything is requested: the wish is remembered, and the later load starts
  // the instance.
  handle.SetActive(true, 3000);
  // Requested with a folder but delivered by the bare name; both must lead to the same resource.
  handle.Request("Effects\\EL_Zanvil_Fireworks");
  EXPECT_EQ(handle.instance, nullptr);
  Deliver("EL_Zanvil_Fireworks", oef_writer::DemoFountain());
  ASSERT_NE(handle.definition, nullptr);
  ASSERT_NE(handle.instance, nullptr);
  EXPECT_LT(handle.duration, 0.0f);
  // Two seconds in 50 steps of 120 ticks, 1/25 s each.
  for (g_clock = 3000; g_clock < 9000; g_clock += 120) {
    handle.UpdateTime(static_cast<uint32_t>(g_clock));
    module_.RenderFrame(nullptr, &g_clock);
  }
  // An endless effect never stops by itself while its trigger is on.
  EXPECT_NE(handle.instance, nullptr);
  EXPECT_GT(ParticleEmitterManager::Get().particlesSpawned(), 0u);
  EXPECT_GT(module_.host().counts().particles, 0u);
  EXPECT_EQ(module_.host().counts().textures, 1u);
  // A second start keeps the one instance.
  OrviInstance* first = handle.instance;
  EXPECT_EQ(handle.Start(), first);
  EXPECT_EQ(OrviRuntime::Get().instances().pool.used(), 1u);
  handle.Release();
  // The view key bits may survive a release; the requested and active flags may not.
  EXPECT_EQ(handle.flags & ~DobOrviInstance::kViewKeyMask, 0u);
  EXPECT_EQ(OrviRuntime::Get().instances().pool.used(), 0u);
}

TEST_F(Handles, TimesOutAfterItsDurationAndLingersAfterItsTrigger) {
  Deliver("Finite", Finite(2.0f));  // duration 2 + life 1 = 3 s, linger 1 s
  struct Case {
    const char* what;
    bool switchOff;      // the trigger goes off at 1 s
    uint32_t aliveAt;    // ticks after start: still running
    uint32_t stoppedAt;  // ticks after start: stopped
  };
  // Both limits are inclusive. At 9000 ticks the 3 s duration has just been reached and the effect
  // still runs; with the trigger off at 3000, the 1 s linger holds through 6000. One step of 120
  // later each is stopped.
  const Case cases[] = {
      {"runs its duration while the trigger is on", false, 3000 * 3, 3000 * 3 + 120},
      {"lingers its life after the trigger goes off", true, 3000 * 2, 3000 * 2 + 120},
  };
  for (const Case& c : cases) {
    DobOrviInstance handle;
    handle.Request("Finite");
    EXPECT_FLOAT_EQ(handle.duration, 3.0f);
    EXPECT_FLOAT_EQ(handle.lingerTime, 1.0f);
    handle.SetActive(true, 3000);
    ASSERT_NE(handle.instance, nullptr) << c.what;
    for (uint32_t t = 0; t <= c.aliveAt; t += 120) {
      // 3000, 6000 and 9000 are multiples of 120, so the loop lands on the switch and on both
      // limits exactly.
      if (c.switchOff && t == 3000) handle.SetActive(false, 3000 + t);
      handle.UpdateTime(3000 + t);
    }
    EXPECT_NE(handle.instance, nullptr) << c.what;
    handle.UpdateTime(3000 + c.stoppedAt);
    EXPECT_EQ(handle.instance, nullptr) << c.what;
    EXPECT_NE(handle.definition, nullptr) << c.what;
    EXPECT_EQ(handle.locator, nullptr);
  }
}

TEST_F(Handles, AnUnusedTriggerStopsOnceTheClockPassesTheLingerAndAnEmptyEffectAtOnce) {
  Deliver("Finite", Finite(2.0f));
  DobOrviInstance handle;
  handle.Request("Finite");
  // Start alone creates the pieces but never switches the trigger on, so the linger time decides
  // when the instance goes.
  ASSERT_NE(handle.Start(), nullptr);
  handle.UpdateTime(3000);  // stop time 0: 1 s after it is still lingering
  EXPECT_NE(handle.instance, nullptr);
  handle.UpdateTime(3001);
  EXPECT_EQ(handle.instance, nullptr);

  // Without emitters the duration is 0 s, so the effect survives the tick it was started on and
  // stops on the next.
  Deliver("Empty", oef_writer::Effect{});
  DobOrviInstance empty;
  empty.Request("Empty");
  empty.SetActive(true, 6000);
  EXPECT_FLOAT_EQ(empty.duration, 0.0f);
  empty.UpdateTime(6000);
  EXPECT_NE(empty.instance, nullptr);
  empty.UpdateTime(6001);
  EXPECT_EQ(empty.instance, nullptr);
}

TEST_F(Handles, ASecondRequestLetsGoOfTheFirstAndAnUnloadStopsTheHandle) {
  Deliver("Finite", Finite(2.0f));
  DobOrviInstance handle;
  handle.SetActive(true, 3000);
  handle.Request("Finite");
  ASSERT_NE(handle.instance, nullptr);
  handle.Request("NotThere");
  EXPECT_EQ(handle.instance, nullptr);
  EXPECT_EQ(handle.definition, nullptr);
  // The handle still wants to run and the block is still in the table, so the request itself loads
  // and starts it.
  handle.Request("Finite");
  ASSERT_NE(handle.instance, nullptr);
  Remove("Finite");
  EXPECT_EQ(handle.instance, nullptr);
  EXPECT_EQ(handle.definition, nullptr);
  EXPECT_EQ(OrviDefinitions::RegisteredCount(), 0u);
}

// A camera far out along x: effects are culled by their distance from it
// and by its clip planes, not by where the world's origin is.
TEST_F(Handles, EffectsNearTheCameraAreDrawnWhereverTheOriginIs) {
  render_testing::RenderRig rig;
  ASSERT_TRUE(rig.Start());
  ASSERT_TRUE(rig.BeginFrame(640, 480, 0));
  RFW::View& view = rig.MainView();
  sCameraUpdate state{};
  state.Pos = cVector{500, 0, 10, 1};
  state.Dir = cVector{0, 0, -1, 0};
  state.Up = cVector{0, 1, 0, 0};
  state.Right = cVector{-1, 0, 0, 0};
  state.FovV = 60.0f;
  state.Near = 0.5f;
  state.Far = 1000.0f;
  state.ProjectionType = 1;
  view.camera.aspect = 640.0f / 480.0f;
  RFW::RenderFramework::Get().SetupView(view, state);
  view.frameViewMatrix = ShaderCore::AllocFrameMatrix(view.viewMatrix);
  OrviViewInfo info;
  OrviModule::RenderViewSource(&view, 0, &info);

  ASSERT_NE(rig.MakeTexture("Orvi_Spark", 0xFFFFFFFFu, 0x80FFFFFFu), nullptr);
  // Emitters that simulate always draw wherever they are: this one does not.
  oef_writer::Effect fountain = oef_writer::DemoFountain();
  fountain.descriptors[0].record.flags &= ~kDoSimulateAlways;
  Deliver("Fountain", fountain);
  // The camera is at (500, 0, 10) looking along -z. The origin is about 500 away; z = 20 is only
  // 10 away but behind the camera, so the clip planes must reject it; z = 0 is 10 in front.
  struct Case {
    const char* what;
    float x, z;
    bool drawn;
  } cases[] = {
      {"at the origin, beyond the LOD distance", 0, 0, false},
      {"close behind the camera", 500, 20, false},
      {"in front of the camera, 500 from the origin", 500, 0, true},
  };
  // Each case gets its own second of time, so the clock never runs backwards between them: 3000 to
  // 5880, then 6000 to 8880, and so on.
  uint32_t start = 3000;
  for (const Case& c : cases) {
    DobOrviInstance handle;
    handle.Request("Fountain");
    handle.SetActive(true, start);
    ASSERT_NE(handle.locator, nullptr) << c.what;
    cMatrix at = cMatrix::kIdentity;
    at.m[3][0] = c.x;
    at.m[3][2] = c.z;
    OrviLocator::SetTransform(at, handle.locator, start);
    module_.host().ResetCounts();
    start += 3000;
    for (g_clock = static_cast<int32_t>(start - 3000); g_clock < static_cast<int32_t>(start);
         g_clock += 120) {
      handle.UpdateTime(static_cast<uint32_t>(g_clock));
      // Simulation comes before drawing, as in a real frame, and both use the same view.
      module_.UpdateView(info);
      module_.DrawView(info);
    }
    EXPECT_EQ(module_.host().counts().drawn > 0, c.drawn) << c.what;
    handle.Release();
  }
  ShaderCore::Picture picture;
  EXPECT_TRUE(rig.EndFrame(&picture));
  // The material's texture goes while the shader core is still up.
  Forget("Fountain");
}

// At shutdown the streams let go of their resources after the runtime went.
TEST_F(Handles, AHandleOutlivingTheRuntimeOnlyForgetsItsPieces) {
  Deliver("Finite", Finite(2.0f));
  DobOrviInstance handle;
  handle.Request("Finite");
  handle.SetActive(true, 3000);
  ASSERT_NE(handle.instance, nullptr);
  // The fixture shuts the module down again later; that is allowed because an uninitialised
  // runtime is skipped.
  module_.Shutdown();
  Forget("Finite");
  EXPECT_EQ(handle.instance, nullptr);
  EXPECT_EQ(handle.locator, nullptr);
  EXPECT_EQ(handle.trigger, nullptr);
  EXPECT_EQ(handle.scaler, nullptr);
}

TEST_F(Handles, BlocksOfAnotherVersionOrFailingTheCheckAreRefused) {
  OrviEffectTypeHandler handler;
  std::vector<uint8_t> bytes = oef_writer::Write(oef_writer::DemoFountain());
  std::vector<uint32_t> words(bytes.size() / 4 + 1);
  std::memcpy(words.data(), bytes.data(), bytes.size());
  const auto size = static_cast<uint32_t>(bytes.size());
  // Only the version word differs, so the handler must refuse on that alone.
  words[0] = 0x00010011;
  EXPECT_FALSE(handler.Load(words.data(), size, nullptr));
  EXPECT_FALSE(handler.Activate(words.data(), size, nullptr));
  EXPECT_FALSE(handler.Unload(words.data(), size, nullptr));
  words[0] = kOefVersion;
  // The version is right but the block is cut short. The full-size load that follows shows that
  // the refusal left the block usable.
  EXPECT_FALSE(handler.Load(words.data(), 40, nullptr));
  EXPECT_TRUE(handler.Load(words.data(), size, nullptr));
  EXPECT_TRUE(handler.Activate(words.data(), size, nullptr));
  EXPECT_TRUE(handler.Deactivate(words.data(), size, nullptr));
  EXPECT_TRUE(handler.Unload(words.data(), size, nullptr));
  // After the unload, the 32 bytes behind the version word must read as they did in the file, so
  // relocation was undone.
  EXPECT_EQ(std::memcmp(words.data() + 1, bytes.data() + 4, 32), 0);
}

}  // namespace
