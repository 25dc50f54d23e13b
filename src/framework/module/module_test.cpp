/*
 * Checks the registry's ordering, answers, flags, cycle counts and trace output with small fake
 * modules. The registry is shared by the whole process, so the tests create their modules as
 * locals: construction registers them and the end of the scope unlinks them before the next test.
 * A typical test builds modules, calls InitAll to sort them, clears the log, runs a phase and
 * compares the logged calls, or the phase list itself, with what it expects.
 */
#include "framework/module/module.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "services/core/print.h"

namespace {

// A module whose every handler logs "<name>.<phase>" and answers what the
// test asks for (Done unless told otherwise).
class FakeModule : public Module {
 public:
  // The name pointer is kept, not copied, so it must outlive the module; the tests pass literals.
  // The log may be null, and Handle then records nothing.
  FakeModule(const char* name, int32_t priority, std::vector<std::string>* log)
      : name_(name), priority_(priority), log_(log) {
    for (auto& a : answer) a = ModuleResult::Done;
  }

  const char* GetName() const override { return name_; }
  int32_t GetPriority() const override { return priority_; }
  void OnFailed() override { ++failedCalls; }

  ModuleResult Init(void* data) override {
    initData = data;
    return Handle(ModulePhase::Init, "Init");
  }
  ModuleResult Shutdown() override { return Handle(ModulePhase::Shutdown, "Shutdown"); }
  ModuleResult Start() override { return Handle(ModulePhase::Start, "Start"); }
  ModuleResult Stop() override { return Handle(ModulePhase::Stop, "Stop"); }
  ModuleResult Update(const int32_t* t) override {
    lastTime = *t;
    return Handle(ModulePhase::Update, "Update");
  }
  ModuleResult LateUpdate(const int32_t* t) override {
    lastTime = *t;
    return Handle(ModulePhase::LateUpdate, "LateUpdate");
  }
  ModuleResult RenderFrame(RFW::FrameData*, const int32_t* t) override {
    lastTime = *t;
    return Handle(ModulePhase::RenderFrame, "RenderFrame");
  }
  ModuleResult RenderView(RFW::View*, const int32_t* t) override {
    lastTime = *t;
    return Handle(ModulePhase::RenderView, "RenderView");
  }

  void UsePass(int32_t pass) { SetUpdatePass(pass); }

  ModuleResult answer[kModulePhaseCount];
  // Evaluated on each call, so one module can answer differently when it is asked a second time
  // within the same run.
  std::function<ModuleResult()> dynamicAnswer;  // overrides `answer` when set
  int failedCalls = 0;
  int32_t lastTime = -1;
  void* initData = nullptr;

 private:
  // Logs before it answers, so calls that end in NotReady or Failed show up in the log as well.
  ModuleResult Handle(ModulePhase phase, const char* what) {
    if (log_) log_->push_back(std::string(name_) + "." + what);
    if (dynamicAnswer) return dynamicAnswer();
    return answer[static_cast<int>(phase)];
  }

  const char* name_;
  int32_t priority_;
  std::vector<std::string>* log_;
};

// A module that overrides nothing but its name.
class BareModule : public Module {
 public:
  explicit BareModule(const char* name) : name_(name) {}
  const char* GetName() const override { return name_; }

 private:
  const char* name_;
};

ModuleRegistry& Registry() { return ModuleRegistry::Instance(); }

// Reads the list itself and so shows where modules stand after a run, including those whose
// handler was skipped, which the log cannot show.
std::vector<std::string> PhaseOrder(ModulePhase phase) {
  std::vector<std::string> names;
  for (Module* m = Registry().GetPhaseHead(phase); m; m = ModuleRegistry::GetPhaseNext(m, phase)) {
    names.push_back(m->GetName());
  }
  return names;
}

void RunUpdate(int32_t time, int32_t pass = 0) {
  SetCurrentUpdatePass(pass);
  ModuleUpdateRunner runner;
  runner.time = time;
  Registry().RunPhase(runner);
  // The pass is a process-wide value; putting it back to 0 keeps a run with pass 1 from affecting
  // later ones.
  SetCurrentUpdatePass(0);
}

using Log = std::vector<std::string>;

TEST(ModuleRegistryTest, RunsByPriorityThenName) {
  Log log;
  FakeModule b("B", 0, &log);
  FakeModule a("A", 0, &log);
  FakeModule c("C", -5, &log);
  FakeModule lower("a", 0, &log);  // bytes compare: 'a' sorts after 'B'
  FakeModule late("Z", 3, &log);
  int initData = 0;
  Registry().InitAll(&initData);

  // Head insertion leaves the list as Z, a, C, A, B before sorting. Priority puts C (-5) first and
  // Z (3) last; the three with priority 0 follow their byte values, 0x41, 0x42 and 0x61.
  EXPECT_EQ(log, (Log{"C.Init", "A.Init", "B.Init", "a.Init", "Z.Init"}));
  EXPECT_EQ(c.initData, &initData);
  EXPECT_EQ(Registry().GetInitData(), &initData);
  EXPECT_EQ(Registry().GetCurrentPhase(), ModulePhase::Init);
  EXPECT_EQ(Registry().GetModuleCount(), 5);

  log.clear();
  RunUpdate(120);
  EXPECT_EQ(log, (Log{"C.Update", "A.Update", "B.Update", "a.Update", "Z.Update"}));
  EXPECT_EQ(a.lastTime, 120);
  const ModuleCycleStats& stats = a.GetPhaseRecord(ModulePhase::Update).stats;
  EXPECT_EQ(stats.calls, 1u);
  // After a single call the total, the maximum and the last value must all be the same
  // measurement.
  EXPECT_EQ(stats.total_cycles, stats.last_cycles);
  EXPECT_EQ(stats.max_cycles, stats.last_cycles);
}

TEST(ModuleRegistryTest, GameModulesKeepTheirFixedSequenceAheadOfUnlistedNames) {
  Log log;
  FakeModule murlo("MurloModule", 0, &log);
  FakeModule sound("SoundAmbienceManager", 0, &log);
  FakeModule script("ScriptManager", 0, &log);
  FakeModule wiskel("WiskelModule", 0, &log);
  FakeModule gob("GobModule", 0, &log);
  FakeModule unlisted("AAA", 0, &log);
  FakeModule shadow("ShadowRender", -5, &log);
  Registry().InitAll(nullptr);
  // ScriptManager runs before MurloModule because the table says so, against the name order. AAA
  // sorts first by name but is unlisted and comes last, while priority -5 puts ShadowRender ahead
  // of everything.
  EXPECT_EQ(log, (Log{"ShadowRender.Init", "GobModule.Init", "WiskelModule.Init", "ScriptManager.Init",
                      "MurloModule.Init", "SoundAmbienceManager.Init", "AAA.Init"}));
}

TEST(ModuleRegistryTest, NotReadyWaitsBehindTheModuleItNeeds) {
  Log log;
  FakeModule first("First", 0, &log);
  FakeModule second("Second", 0, &log);
  Registry().InitAll(nullptr);
  first.dynamicAnswer = [] {
    // On the first question Second has no stamp for this run, so First is moved behind it. By the
    // second question Second carries the current run counter and First can finish.
    return ModuleRegistry::Instance().HasRunThisPhase("Second") ? ModuleResult::Done : ModuleResult::NotReady;
  };
  log.clear();
  RunUpdate(0);

  EXPECT_EQ(log, (Log{"First.Update", "Second.Update", "First.Update"}));
  EXPECT_TRUE(Registry().HasRunThisPhase("First"));
  // The move outlasts the run, so the next Update would ask Second first and First would not have
  // to wait.
  EXPECT_EQ(PhaseOrder(ModulePhase::Update), (Log{"Second", "First"}));
}

TEST(ModuleRegistryTest, AllNotReadyAsksEachOnce) {
  Log log;
  FakeModule a("A", 0, &log);
  FakeModule b("B", 0, &log);
  FakeModule c("C", 0, &log);
  Registry().InitAll(nullptr);
  for (FakeModule* m : {&a, &b, &c})
    m->answer[static_cast<int>(ModulePhase::Update)] = ModuleResult::NotReady;
  log.clear();
  RunUpdate(0);

  // Each module is moved behind the others once; after C the streak equals the budget of 3, and
  // the loop stops before it asks A again.
  EXPECT_EQ(log, (Log{"A.Update", "B.Update", "C.Update"}));
  for (const char* name : {"A", "B", "C"}) EXPECT_FALSE(Registry().HasRunThisPhase(name)) << name;
}

TEST(ModuleRegistryTest, EveryHandlerResult) {
  struct Case {
    // A plain integer, so that 5 and -1 can be tried. The cast to ModuleResult is well defined
    // because the enum has a fixed underlying type.
    int32_t result;
    bool stamped;
    bool failed;
    Log orderAfter;  // Update list after the run
  };
  const Case cases[] = {
      {0, true, false, {"X", "Y"}},   // Done
      {1, true, false, {"X", "Y"}},   // AlreadyDone
      {2, false, false, {"Y", "X"}},  // NotReady: moved behind Y
      {3, false, true, {"X", "Y"}},   // Failed: stays listed, disabled
      {4, true, false, {"Y"}},        // NotImplemented: dropped
      {5, false, true, {"X", "Y"}},   // out of range counts as Failed
      {-1, false, true, {"X", "Y"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    Log log;
    FakeModule x("X", 0, &log);
    FakeModule y("Y", 0, &log);
    Registry().InitAll(nullptr);
    x.answer[static_cast<int>(ModulePhase::Update)] = static_cast<ModuleResult>(c.result);
    RunUpdate(0);

    EXPECT_EQ(Registry().HasRunThisPhase("X"), c.stamped);
    // For NotReady, X is asked, moved behind Y and asked once more; being last by then, it ends
    // the run with neither stamp nor done flag.
    EXPECT_EQ(x.GetPhaseRecord(ModulePhase::Update).done, c.stamped);
    EXPECT_TRUE(Registry().HasRunThisPhase("Y"));
    EXPECT_EQ(x.IsFailed(), c.failed);
    EXPECT_EQ(x.failedCalls, c.failed ? 1 : 0);
    EXPECT_EQ(PhaseOrder(ModulePhase::Update), c.orderAfter);
  }
}

TEST(ModuleRegistryTest, UnimplementedHandlerIsCalledOnceAndCountsAsRun) {
  Log log;
  BareModule bare("Bare");
  FakeModule other("Other", 0, &log);
  Registry().InitAll(nullptr);

  RunUpdate(0);
  EXPECT_TRUE(Registry().HasRunThisPhase("Bare"));
  EXPECT_EQ(bare.GetPhaseRecord(ModulePhase::Update).stats.calls, 1u);
  RunUpdate(0);
  // Still 1 after two runs, because the first answer took Bare off the Update list.
  EXPECT_EQ(bare.GetPhaseRecord(ModulePhase::Update).stats.calls, 1u);
  EXPECT_EQ(PhaseOrder(ModulePhase::Update), (Log{"Other"}));
}

TEST(ModuleRegistryTest, UpdatePassSelectsWhoIsCalled) {
  Log log;
  FakeModule paused("Paused", 0, &log);
  FakeModule game("Game", 0, &log);
  paused.UsePass(1);
  Registry().InitAll(nullptr);
  log.clear();

  RunUpdate(10, 1);
  EXPECT_EQ(log, (Log{"Paused.Update"}));
  EXPECT_TRUE(Registry().HasRunThisPhase("Game"));  // done without a call
  log.clear();
  RunUpdate(20, 0);
  EXPECT_EQ(log, (Log{"Game.Update"}));
  EXPECT_TRUE(Registry().HasRunThisPhase("Paused"));
  EXPECT_EQ(paused.lastTime, 10);
  EXPECT_EQ(game.lastTime, 20);
}

TEST(ModuleRegistryTest, LifecyclePhasesAlternate) {
  Log log;
  FakeModule m("M", 0, &log);
  Registry().InitAll(nullptr);
  // The rvalue reference accepts a temporary runner, which is an lvalue inside the lambda and can
  // go to RunPhase. The log size returned is the number of handler calls.
  auto run = [&](ModulePhaseRunner&& runner) {
    log.clear();
    Registry().RunPhase(runner);
    return log.size();
  };
  EXPECT_EQ(run(ModuleStartRunner()), 1u);
  EXPECT_EQ(run(ModuleStartRunner()), 0u);  // AlreadyDone, handler not called
  EXPECT_TRUE(Registry().HasRunThisPhase("M"));
  EXPECT_EQ(run(ModuleStopRunner()), 1u);
  EXPECT_EQ(run(ModuleStopRunner()), 0u);
  EXPECT_EQ(run(ModuleStartRunner()), 1u);  // Stop cleared Start's flag
  // Shutdown asks only whether Init is done. Start's flag stays set here, and that is why the Stop
  // further down still reaches its handler.
  EXPECT_EQ(run(ModuleShutdownRunner()), 1u);
  EXPECT_EQ(run(ModuleShutdownRunner()), 0u);
  EXPECT_FALSE(m.IsFailed());
  EXPECT_EQ(run(ModuleStopRunner()), 1u);
  EXPECT_EQ(run(ModuleStopRunner()), 0u);   // Stop done, AlreadyDone
  EXPECT_EQ(run(ModuleStartRunner()), 0u);  // Init cleared by Shutdown: refused
  EXPECT_TRUE(m.IsFailed());
}

// At namespace scope because TraceCapture is a plain function and has no parameter through which a
// test could pass its own vector.
std::vector<std::string> gTraced;
int32_t TraceCapture(int32_t channel, const char* text) {
  if (channel == Plim::kPrintChSystem) gTraced.push_back(text);
  return 0;
}

TEST(ModuleRegistryTest, ZanvilTraceListsEachLifecycleAnswerInOrder) {
  constexpr int32_t kCaptureDevice = 2;
  Plim::ResetPrintForTesting();
  setenv("ZANVIL_TRACE", "1", 1);
  Plim::RegisterPrintDevice(kCaptureDevice, "print_dev_capture", &TraceCapture);
  Plim::PrintInit();
  Plim::SetPrintDeviceEnabled(kCaptureDevice, true);
  gTraced.clear();

  FakeModule late("Late", 1, nullptr);
  FakeModule early("Early", 0, nullptr);
  BareModule bare("Bare");
  // A failed Stop does not keep Early from its Shutdown: the lifecycle runners look at done flags,
  // not at IsFailed.
  early.answer[static_cast<int>(ModulePhase::Stop)] = ModuleResult::Failed;
  Registry().InitAll(nullptr);
  ModuleStartRunner start;
  Registry().RunPhase(start);
  RunUpdate(40);  // the frame phases leave no trace
  ModuleStopRunner stop;
  Registry().RunPhase(stop);
  ModuleShutdownRunner shutdown;
  Registry().RunPhase(shutdown);

  // Bare answers "not implemented" once per phase and leaves that phase's list.
  EXPECT_EQ(gTraced, (Log{"module init Bare: not implemented\n", "module init Early: done\n",
                          "module init Late: done\n", "module start Bare: not implemented\n",
                          "module start Early: done\n", "module start Late: done\n",
                          "module stop Bare: not implemented\n", "module stop Early: failed\n",
                          "module stop Late: done\n", "module shutdown Bare: not implemented\n",
                          "module shutdown Early: done\n", "module shutdown Late: done\n"}));

  unsetenv("ZANVIL_TRACE");
  Plim::ResetPrintForTesting();
  // The capture device is registered and enabled again after the reset, so an empty capture is due
  // to the channel and not to a missing device.
  Plim::RegisterPrintDevice(kCaptureDevice, "print_dev_capture", &TraceCapture);
  Plim::PrintInit();
  Plim::SetPrintDeviceEnabled(kCaptureDevice, true);
  gTraced.clear();
  // Stop cleared the Start flags and Shutdown the Init flags, so Early and Late are refused with
  // Failed here. Each would leave a line if the channel were on.
  Registry().RunPhase(start);
  EXPECT_TRUE(gTraced.empty());  // without the switch the channel stays off
  Plim::ResetPrintForTesting();
}

TEST(ModuleRegistryTest, StartBeforeInitFailsAndSilencesFramePhases) {
  Log log;
  FakeModule m("M", 0, &log);
  FakeModule n("N", 0, &log);
  Registry().InitAll(nullptr);
  // A module created after InitAll never ran Init.
  FakeModule late("Late", 0, &log);
  log.clear();
  ModuleStartRunner start;
  Registry().RunPhase(start);
  // Late stands at the head of the Start list but is missing from the log: the runner refuses it
  // for want of Init before its handler is reached.
  EXPECT_EQ(log, (Log{"M.Start", "N.Start"}));
  EXPECT_TRUE(late.IsFailed());
  EXPECT_EQ(late.failedCalls, 1);

  log.clear();
  RunUpdate(0);
  ModuleLateUpdateRunner lateUpdate;
  ModuleRenderFrameRunner renderFrame;
  ModuleRenderViewRunner renderView;
  Registry().RunPhase(lateUpdate);
  Registry().RunPhase(renderFrame);
  Registry().RunPhase(renderView);
  EXPECT_EQ(log, (Log{"M.Update", "N.Update", "M.LateUpdate", "N.LateUpdate", "M.RenderFrame",
                      "N.RenderFrame", "M.RenderView", "N.RenderView"}));
  EXPECT_TRUE(Registry().HasRunThisPhase("Late"));  // a failed module counts as done
}

TEST(ModuleRegistryTest, RunCounterSkipsZero) {
  Log log;
  FakeModule m("M", 0, &log);
  Registry().InitAll(nullptr);
  // The next increment overflows to 0, which RunPhase turns into 1, so a stamp from that run
  // cannot be mistaken for "never".
  Registry().SetRunCounterForTesting(0xFFFFFFFFu);
  RunUpdate(0);
  EXPECT_EQ(Registry().GetRunCounter(), 1u);
  EXPECT_EQ(m.GetPhaseRecord(ModulePhase::Update).run_stamp, 1u);
  EXPECT_TRUE(Registry().HasRunThisPhase("M"));
}

TEST(ModuleRegistryTest, RegisterTwiceKeepsOneEntryAndLookupsMiss) {
  const int32_t before = Registry().GetModuleCount();
  {
    Log log;
    FakeModule m("Twice", 0, &log);
    Registry().Add(&m);
    EXPECT_EQ(Registry().GetModuleCount(), before + 1);
    // Add alone has filled these lists, as InitAll is not called here. The exact match also needs
    // the registry to hold no other module.
    for (int p = 0; p < kModulePhaseCount; ++p) {
      EXPECT_EQ(PhaseOrder(static_cast<ModulePhase>(p)), (Log{"Twice"})) << p;
    }
    EXPECT_EQ(Registry().FindByName("Twice"), &m);
    EXPECT_EQ(Registry().FindByName("twice"), nullptr);
    EXPECT_FALSE(Registry().HasRunThisPhase("Nobody"));
  }
  EXPECT_EQ(Registry().GetModuleCount(), before);
  EXPECT_EQ(Registry().FindByName("Twice"), nullptr);
  EXPECT_EQ(Registry().GetPhaseHead(ModulePhase::Update), nullptr);
}

}  // namespace
