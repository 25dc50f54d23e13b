// Modules and the phase runner.
//
// Every engine and game subsystem that takes part in the frame derives from
// `Module`. A module links itself into the one process-wide `ModuleRegistry`
// when it is constructed and unlinks itself when it is destroyed. The
// registry runs one phase at a time over every module that still takes part
// in it, ordered by priority and then by name: a module may answer that it is
// not ready (it is asked again after the others), that it failed (it is
// disabled for the per-frame phases) or that it does not implement the phase
// (it is dropped from that phase for good). The registry measures the
// processor cycles each module spends in each phase. In the lifecycle phases
// (Init, Shutdown, Start, Stop) each module's answer is printed as one line
// on the system print channel ("print_ch_system", off unless switched on,
// for instance by ZANVIL_TRACE=1).
//
// Threading: main thread only; nothing is locked. Lists are intrusive, so
// registering, running and moving modules allocates nothing.
// Time values handed to the per-frame handlers are signed 32-bit counts of
// 1/3000 s. A handler result outside `ModuleResult` counts as `Failed`.
#ifndef ZANVIL_FRAMEWORK_MODULE_MODULE_H_
#define ZANVIL_FRAMEWORK_MODULE_MODULE_H_

#include <cstdint>

namespace RFW {
struct FrameData;
struct View;
}  // namespace RFW

class Module;

enum class ModulePhase : int32_t {
  Init = 0,
  Shutdown = 1,
  Start = 2,
  Stop = 3,
  Reserved = 4,
  Update = 5,
  LateUpdate = 6,
  RenderFrame = 7,
  RenderView = 8,
};
constexpr int kModulePhaseCount = 9;

enum class ModuleResult : int32_t {
  Done = 0,
  AlreadyDone = 1,
  NotReady = 2,
  Failed = 3,
  NotImplemented = 4,
};

// Cycle counts of one module in one phase. Only the low 32 bits of a single
// call are kept; the total is 64-bit.
struct ModuleCycleStats {
  uint32_t max_cycles = 0;
  uint32_t calls = 0;
  uint32_t call_start = 0;
  uint64_t total_cycles = 0;
  uint32_t last_cycles = 0;
};

struct ModulePhaseRecord {
  Module* next = nullptr;  // phase list link
  bool done = false;
  uint32_t run_stamp = 0;  // run counter of the last completed run; 0 = never
  ModuleCycleStats stats;
};

// The update pass the framework is running: 1 during the first Update pass
// (unpaused clock), 0 otherwise. Modules take part only in the pass that
// matches their own update pass.
int32_t GetCurrentUpdatePass();
void SetCurrentUpdatePass(int32_t pass);

class Module {
 public:
  Module();
  virtual ~Module();

  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  virtual const char* GetName() const = 0;
  virtual ModuleResult Init(void* initData);
  virtual ModuleResult Shutdown();
  virtual ModuleResult Start();
  virtual ModuleResult Stop();
  virtual ModuleResult Reserved();
  virtual ModuleResult Update(const int32_t* time);
  virtual ModuleResult LateUpdate(const int32_t* time);
  virtual ModuleResult RenderFrame(RFW::FrameData* frameData, const int32_t* time);
  virtual ModuleResult RenderView(RFW::View* view, const int32_t* time);
  virtual void OnFailed();
  // Lower values run first.
  virtual int32_t GetPriority() const;

  bool IsFailed() const { return failed_; }
  int32_t GetUpdatePass() const { return update_pass_; }
  const ModulePhaseRecord& GetPhaseRecord(ModulePhase phase) const {
    return phases_[static_cast<int>(phase)];
  }

 protected:
  // 1 = updated in the unpaused pass as well, so the module runs while game
  // time is paused. Set from the constructor or the Start handler.
  void SetUpdatePass(int32_t pass) { update_pass_ = pass; }

 private:
  friend class ModuleRegistry;
  friend class ModulePhaseRunner;

  ModulePhaseRecord& Record(ModulePhase phase) { return phases_[static_cast<int>(phase)]; }

  Module* next_master_ = nullptr;
  ModulePhaseRecord phases_[kModulePhaseCount];
  bool failed_ = false;
  int32_t update_pass_ = 0;
};

// Calls one phase's handler on a module. The caller fills the payload before
// handing the runner to `ModuleRegistry::RunPhase`.
class ModulePhaseRunner {
 public:
  virtual ~ModulePhaseRunner() = default;
  virtual ModuleResult Run(Module& module) = 0;
  virtual ModulePhase GetPhase() const = 0;

 protected:
  static bool IsDone(const Module& m, ModulePhase phase) { return m.GetPhaseRecord(phase).done; }
  static void ClearDone(Module& m, ModulePhase phase) { m.Record(phase).done = false; }
};

class ModuleInitRunner : public ModulePhaseRunner {
 public:
  ModuleResult Run(Module& module) override;
  ModulePhase GetPhase() const override { return ModulePhase::Init; }
  void* initData = nullptr;
};

class ModuleShutdownRunner : public ModulePhaseRunner {
 public:
  ModuleResult Run(Module& module) override;
  ModulePhase GetPhase() const override { return ModulePhase::Shutdown; }
};

class ModuleStartRunner : public ModulePhaseRunner {
 public:
  ModuleResult Run(Module& module) override;
  ModulePhase GetPhase() const override { return ModulePhase::Start; }
};

class ModuleStopRunner : public ModulePhaseRunner {
 public:
  ModuleResult Run(Module& module) override;
  ModulePhase GetPhase() const override { return ModulePhase::Stop; }
};

class ModuleReservedRunner : public ModulePhaseRunner {
 public:
  ModuleResult Run(Module& module) override;
  ModulePhase GetPhase() const override { return ModulePhase::Reserved; }
};

class ModuleUpdateRunner : public ModulePhaseRunner {
 public:
  ModuleResult Run(Module& module) override;
  ModulePhase GetPhase() const override { return ModulePhase::Update; }
  int32_t time = 0;
};

class ModuleLateUpdateRunner : public ModulePhaseRunner {
 public:
  ModuleResult Run(Module& module) override;
  ModulePhase GetPhase() const override { return ModulePhase::LateUpdate; }
  int32_t time = 0;
};

class ModuleRenderFrameRunner : public ModulePhaseRunner {
 public:
  ModuleResult Run(Module& module) override;
  ModulePhase GetPhase() const override { return ModulePhase::RenderFrame; }
  RFW::FrameData* frameData = nullptr;
  int32_t time = 0;
};

class ModuleRenderViewRunner : public ModulePhaseRunner {
 public:
  ModuleResult Run(Module& module) override;
  ModulePhase GetPhase() const override { return ModulePhase::RenderView; }
  int32_t time = 0;
  RFW::View* view = nullptr;
};

class ModuleRegistry {
 public:
  // The one registry, created empty on first use and never destroyed.
  static ModuleRegistry& Instance();

  ModuleRegistry(const ModuleRegistry&) = delete;
  ModuleRegistry& operator=(const ModuleRegistry&) = delete;

  // Links the module at the head of the master list and of every phase list
  // it is not yet in. Registering twice leaves one entry per list.
  void Add(Module* module);
  // Unlinks the module from every list it is in.
  void Remove(Module* module);
  // First module whose name equals `name` byte for byte, or null.
  Module* FindByName(const char* name) const;
  // Master order: ascending priority, ties by ascending name (strcmp).
  void Sort();
  // Sorts, resets every phase list to the master order and runs Init.
  void InitAll(void* initData);
  void RunPhase(ModulePhaseRunner& runner);
  // True when the named module completed the run of the current phase that
  // is in progress (or was last run). False for an unknown name.
  bool HasRunThisPhase(const char* name) const;

  ModulePhase GetCurrentPhase() const { return current_phase_; }
  uint32_t GetRunCounter() const { return run_counter_; }
  int32_t GetModuleCount() const { return module_count_; }
  void* GetInitData() const { return init_data_; }
  Module* GetFirst() const { return master_head_; }
  static Module* GetNext(const Module* module) { return module->next_master_; }
  // Head of a phase list and the next module in it (to inspect the order).
  Module* GetPhaseHead(ModulePhase phase) const { return phase_heads_[static_cast<int>(phase)]; }
  static Module* GetPhaseNext(const Module* module, ModulePhase phase) {
    return module->GetPhaseRecord(phase).next;
  }

  // Lets tests reach the counter's wrap without four billion runs.
  void SetRunCounterForTesting(uint32_t value) { run_counter_ = value; }

 private:
  ModuleRegistry() = default;

  Module* master_head_ = nullptr;
  Module* phase_heads_[kModulePhaseCount] = {};
  void* init_data_ = nullptr;
  ModulePhase current_phase_ = ModulePhase::Init;
  int32_t module_count_ = 0;
  uint32_t run_counter_ = 0;
};

#endif  // ZANVIL_FRAMEWORK_MODULE_MODULE_H_
