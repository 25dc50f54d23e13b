// Overhead of running a phase through the module registry (intrusive lists,
// result handling, cycle statistics) against a plain loop of virtual calls
// over a sorted vector of the same modules.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/module/module.h"

namespace {

// Gives every phase the same tiny job, adding the time to a sum, so that the cost of getting to
// the call dominates. MakeModules constructs the modules and initialises them through the shared
// registry, which the benchmarks then run phase by phase or copy into a plain vector. Nothing here
// adds modules to the registry explicitly; the benchmarks rely on construction and destruction to
// do it.
class BenchModule : public Module {
 public:
  // Priorities run from -3 to 3 and repeat every seven modules (index 0 gives -3, 6 gives 3, 7
  // gives -3 again), so the creation order is not the priority order and many modules tie.
  explicit BenchModule(int index) : name_("Module" + std::to_string(index)), priority_(index % 7 - 3) {}
  const char* GetName() const override { return name_.c_str(); }
  int32_t GetPriority() const override { return priority_; }
  ModuleResult Init(void*) override { return ModuleResult::Done; }
  ModuleResult Update(const int32_t* t) override {
    sum_ += *t;
    return ModuleResult::Done;
  }
  ModuleResult LateUpdate(const int32_t* t) override {
    sum_ += *t;
    return ModuleResult::Done;
  }
  ModuleResult RenderFrame(RFW::FrameData*, const int32_t* t) override {
    sum_ += *t;
    return ModuleResult::Done;
  }
  ModuleResult RenderView(RFW::View*, const int32_t* t) override {
    sum_ += *t;
    return ModuleResult::Done;
  }
  int64_t Sum() const { return sum_; }

 private:
  // Stored for the module's lifetime because GetName hands out a pointer into it.
  std::string name_;
  int32_t priority_;
  int64_t sum_ = 0;
};

// Held by pointer so that each module keeps its address while the vector grows. The caller must
// keep the result alive for as long as it runs phases.
std::vector<std::unique_ptr<BenchModule>> MakeModules(int count) {
  std::vector<std::unique_ptr<BenchModule>> modules;
  for (int i = 0; i < count; ++i) modules.push_back(std::make_unique<BenchModule>(i));
  ModuleRegistry::Instance().InitAll(nullptr);
  return modules;
}

void BM_RunPhaseUpdate(benchmark::State& state) {
  auto modules = MakeModules(static_cast<int>(state.range(0)));
  ModuleUpdateRunner runner;
  for (auto _ : state) {
    // Changes the value each module adds, so successive passes are not identical.
    ++runner.time;
    ModuleRegistry::Instance().RunPhase(runner);
  }
  benchmark::DoNotOptimize(modules.front()->Sum());
  // Counts one item per module, which makes the 50 and 64 module runs comparable per call.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RunPhaseUpdate)->Arg(50)->Arg(64);

// One fixed update and one rendered frame with a single view: the phases a
// tick runs when it both updates and renders.
void BM_RunPhaseFrame(benchmark::State& state) {
  auto modules = MakeModules(static_cast<int>(state.range(0)));
  ModuleUpdateRunner update;
  ModuleLateUpdateRunner lateUpdate;
  ModuleRenderFrameRunner renderFrame;
  ModuleRenderViewRunner renderView;
  ModuleRegistry& registry = ModuleRegistry::Instance();
  for (auto _ : state) {
    // The update phase is walked twice, under pass 1 and then pass 0. The pass is a global
    // setting, so ending on 0 also leaves it there for the later phases and for whatever runs
    // next.
    SetCurrentUpdatePass(1);
    registry.RunPhase(update);
    SetCurrentUpdatePass(0);
    registry.RunPhase(update);
    registry.RunPhase(lateUpdate);
    registry.RunPhase(renderFrame);
    registry.RunPhase(renderView);
  }
  benchmark::DoNotOptimize(modules.front()->Sum());
}
BENCHMARK(BM_RunPhaseFrame)->Arg(50)->Arg(64);

void BM_PlainVirtualLoop(benchmark::State& state) {
  auto modules = MakeModules(static_cast<int>(state.range(0)));
  std::vector<Module*> sorted;
  // Copies the registry's own order before timing, so the loop visits the modules in list order
  // without following the links.
  for (Module* m = ModuleRegistry::Instance().GetFirst(); m; m = ModuleRegistry::GetNext(m))
    sorted.push_back(m);
  int32_t time = 0;
  for (auto _ : state) {
    ++time;
    // Keeping each result stops the compiler from discarding it, though unlike the registry
    // nothing here acts on it.
    for (Module* m : sorted) benchmark::DoNotOptimize(m->Update(&time));
  }
  benchmark::DoNotOptimize(modules.front()->Sum());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlainVirtualLoop)->Arg(50)->Arg(64);

}  // namespace

BENCHMARK_MAIN();
