#include "framework/module/module.h"

#include <cstring>

#include "services/core/print.h"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#else
#include <chrono>
#endif

namespace {

int32_t gCurrentUpdatePass = 0;

inline uint32_t ReadCycleCounterLow() {
#if defined(__x86_64__) || defined(__i386__)
  return static_cast<uint32_t>(__rdtsc());
#else
  return static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

const char* NameOf(const Module& m) {
  const char* name = m.GetName();
  return name ? name : "";
}

// The lifecycle phases leave one line per module and answer on the system
// channel, so that start-up and shutdown can be followed module by module.
// The per-frame phases stay silent: they run every frame.
const char* LifecyclePhaseName(ModulePhase phase) {
  switch (phase) {
    case ModulePhase::Init:
      return "init";
    case ModulePhase::Shutdown:
      return "shutdown";
    case ModulePhase::Start:
      return "start";
    case ModulePhase::Stop:
      return "stop";
    default:
      return nullptr;
  }
}

const char* ResultName(ModuleResult result) {
  switch (result) {
    case ModuleResult::Done:
      return "done";
    case ModuleResult::AlreadyDone:
      return "already done";
    case ModuleResult::NotReady:
      return "not ready";
    case ModuleResult::Failed:
      return "failed";
    case ModuleResult::NotImplemented:
      return "not implemented";
  }
  return "unknown answer";
}

}  // namespace

int32_t GetCurrentUpdatePass() { return gCurrentUpdatePass; }
void SetCurrentUpdatePass(int32_t pass) { gCurrentUpdatePass = pass; }

// ---------------------------------------------------------------------------
// Module

Module::Module() { ModuleRegistry::Instance().Add(this); }

Module::~Module() { ModuleRegistry::Instance().Remove(this); }

ModuleResult Module::Init(void*) { return ModuleResult::NotImplemented; }
ModuleResult Module::Shutdown() { return ModuleResult::NotImplemented; }
ModuleResult Module::Start() { return ModuleResult::NotImplemented; }
ModuleResult Module::Stop() { return ModuleResult::NotImplemented; }
ModuleResult Module::Reserved() { return ModuleResult::NotImplemented; }
ModuleResult Module::Update(const int32_t*) { return ModuleResult::NotImplemented; }
ModuleResult Module::LateUpdate(const int32_t*) { return ModuleResult::NotImplemented; }
ModuleResult Module::RenderFrame(RFW::FrameData*, const int32_t*) { return ModuleResult::NotImplemented; }
ModuleResult Module::RenderView(RFW::View*, const int32_t*) { return ModuleResult::NotImplemented; }
void Module::OnFailed() {}
int32_t Module::GetPriority() const { return 0; }

// ---------------------------------------------------------------------------
// Runners. The lifecycle phases pair up: a run of one phase clears the done
// flag of its partner, so Init/Shutdown and Start/Stop alternate, and a phase
// run out of order counts as a failure of the module.

ModuleResult ModuleInitRunner::Run(Module& m) {
  if (IsDone(m, ModulePhase::Init)) {
    ClearDone(m, ModulePhase::Shutdown);
    return ModuleResult::AlreadyDone;
  }
  ModuleResult r = m.Init(initData);
  ClearDone(m, ModulePhase::Shutdown);
  return r;
}

ModuleResult ModuleShutdownRunner::Run(Module& m) {
  if (IsDone(m, ModulePhase::Shutdown)) {
    ClearDone(m, ModulePhase::Init);
    return ModuleResult::AlreadyDone;
  }
  if (!IsDone(m, ModulePhase::Init)) {
    ClearDone(m, ModulePhase::Init);
    return ModuleResult::Failed;
  }
  ModuleResult r = m.Shutdown();
  ClearDone(m, ModulePhase::Init);
  return r;
}

ModuleResult ModuleStartRunner::Run(Module& m) {
  if (IsDone(m, ModulePhase::Start)) {
    ClearDone(m, ModulePhase::Stop);
    return ModuleResult::AlreadyDone;
  }
  if (!IsDone(m, ModulePhase::Init)) {
    ClearDone(m, ModulePhase::Stop);
    return ModuleResult::Failed;
  }
  ModuleResult r = m.Start();
  ClearDone(m, ModulePhase::Stop);
  return r;
}

ModuleResult ModuleStopRunner::Run(Module& m) {
  if (IsDone(m, ModulePhase::Stop)) {
    ClearDone(m, ModulePhase::Start);
    return ModuleResult::AlreadyDone;
  }
  if (!IsDone(m, ModulePhase::Start)) {
    ClearDone(m, ModulePhase::Start);
    return ModuleResult::Failed;
  }
  ModuleResult r = m.Stop();
  ClearDone(m, ModulePhase::Start);
  return r;
}

ModuleResult ModuleReservedRunner::Run(Module& m) { return m.Reserved(); }

ModuleResult ModuleUpdateRunner::Run(Module& m) {
  if (m.IsFailed() || GetCurrentUpdatePass() != m.GetUpdatePass()) return ModuleResult::Done;
  return m.Update(&time);
}

ModuleResult ModuleLateUpdateRunner::Run(Module& m) {
  if (m.IsFailed()) return ModuleResult::Done;
  return m.LateUpdate(&time);
}

ModuleResult ModuleRenderFrameRunner::Run(Module& m) {
  if (m.IsFailed()) return ModuleResult::Done;
  return m.RenderFrame(frameData, &time);
}

ModuleResult ModuleRenderViewRunner::Run(Module& m) {
  if (m.IsFailed()) return ModuleResult::Done;
  return m.RenderView(view, &time);
}

// ---------------------------------------------------------------------------
// Registry

ModuleRegistry& ModuleRegistry::Instance() {
  // Modules register from static constructors in other translation units,
  // so the registry must exist on first use rather than at its own turn.
  static ModuleRegistry* registry = new ModuleRegistry();
  return *registry;
}

void ModuleRegistry::Add(Module* module) {
  if (!module) return;
  bool inMaster = false;
  for (Module* m = mpMasterHead; m; m = m->mpNextMaster) {
    if (m == module) {
      inMaster = true;
      break;
    }
  }
  if (!inMaster) {
    module->mpNextMaster = mpMasterHead;
    mpMasterHead = module;
    ++mModuleCount;
  }
  for (int p = 0; p < kModulePhaseCount; ++p) {
    bool inPhase = false;
    for (Module* m = mpPhaseHeads[p]; m; m = m->mPhases[p].next) {
      if (m == module) {
        inPhase = true;
        break;
      }
    }
    if (!inPhase) {
      module->mPhases[p].next = mpPhaseHeads[p];
      mpPhaseHeads[p] = module;
    }
  }
}

void ModuleRegistry::Remove(Module* module) {
  if (!module) return;
  for (Module** link = &mpMasterHead; *link; link = &(*link)->mpNextMaster) {
    if (*link == module) {
      *link = module->mpNextMaster;
      module->mpNextMaster = nullptr;
      --mModuleCount;
      break;
    }
  }
  for (int p = 0; p < kModulePhaseCount; ++p) {
    for (Module** link = &mpPhaseHeads[p]; *link; link = &(*link)->mPhases[p].next) {
      if (*link == module) {
        *link = module->mPhases[p].next;
        module->mPhases[p].next = nullptr;
        break;
      }
    }
  }
}

Module* ModuleRegistry::FindByName(const char* name) const {
  if (!name) return nullptr;
  for (Module* m = mpMasterHead; m; m = m->mpNextMaster) {
    if (std::strcmp(NameOf(*m), name) == 0) return m;
  }
  return nullptr;
}

void ModuleRegistry::Sort() {
  // Two stable bubble sorts, name first: because the priority pass swaps only
  // on a strictly lower priority, equal priorities keep the name order.
  auto bubble = [this](auto mustSwap) {
    bool swapped = true;
    while (swapped) {
      swapped = false;
      for (Module** link = &mpMasterHead; *link && (*link)->mpNextMaster; link = &(*link)->mpNextMaster) {
        Module* a = *link;
        Module* b = a->mpNextMaster;
        if (mustSwap(*a, *b)) {
          a->mpNextMaster = b->mpNextMaster;
          b->mpNextMaster = a;
          *link = b;
          swapped = true;
        }
      }
    }
  };
  bubble([](const Module& a, const Module& b) { return std::strcmp(NameOf(a), NameOf(b)) > 0; });
  bubble([](const Module& a, const Module& b) { return b.GetPriority() < a.GetPriority(); });
}

void ModuleRegistry::InitAll(void* initData) {
  mInitData = initData;
  Sort();
  for (int p = 0; p < kModulePhaseCount; ++p) mpPhaseHeads[p] = mpMasterHead;
  mModuleCount = 0;
  for (Module* m = mpMasterHead; m; m = m->mpNextMaster) {
    for (int p = 0; p < kModulePhaseCount; ++p) m->mPhases[p].next = m->mpNextMaster;
    ++mModuleCount;
  }
  ModuleInitRunner runner;
  runner.initData = initData;
  RunPhase(runner);
  mCurrentPhase = ModulePhase::Init;
}

void ModuleRegistry::RunPhase(ModulePhaseRunner& runner) {
  const ModulePhase phase = runner.GetPhase();
  const int p = static_cast<int>(phase);
  if (p < 0 || p >= kModulePhaseCount) return;
  if (++mRunCounter == 0) mRunCounter = 1;  // a run stamp of 0 means "never"
  mCurrentPhase = phase;
  const char* traceName = LifecyclePhaseName(phase);

  // The run ends when as many modules in a row have answered NotReady as
  // there is budget left: every waiting module has then been asked once more
  // since the last one that made progress.
  int32_t budget = mModuleCount;
  int32_t streak = 0;
  Module** link = &mpPhaseHeads[p];
  Module* m = *link;
  while (m) {
    if (budget <= streak) break;
    --budget;
    Module* next = m->mPhases[p].next;
    ModulePhaseRecord& record = m->mPhases[p];
    record.stats.callStart = ReadCycleCounterLow();

    const ModuleResult result = runner.Run(*m);
    switch (result) {
      case ModuleResult::Done:
      case ModuleResult::AlreadyDone:
        record.runStamp = mRunCounter;
        record.done = true;
        link = &record.next;
        streak = 0;
        break;
      case ModuleResult::NotReady:
        if (next) {
          *link = next;
          Module* last = next;
          while (last->mPhases[p].next) last = last->mPhases[p].next;
          last->mPhases[p].next = m;
          record.next = nullptr;
        }
        ++streak;
        ++budget;  // waiting costs no budget
        break;
      case ModuleResult::NotImplemented:
        record.runStamp = mRunCounter;
        record.done = true;
        *link = next;
        record.next = nullptr;
        streak = 0;
        break;
      case ModuleResult::Failed:
      default:
        // No handler should answer outside the five results; an unknown
        // answer is treated as a failure rather than as success.
        m->mFailed = true;
        m->OnFailed();
        link = &record.next;
        streak = 0;
        break;
    }

    const uint32_t last = ReadCycleCounterLow() - record.stats.callStart;
    record.stats.totalCycles += last;
    record.stats.lastCycles = last;
    ++record.stats.calls;
    if (last > record.stats.maxCycles) record.stats.maxCycles = last;
    // After the measurement, so that tracing does not count against the module.
    if (traceName != nullptr) {
      Plim::PrintChannel(Plim::kPrintChSystem, "module %s %s: %s\n", traceName, NameOf(*m),
                         ResultName(result));
    }
    m = next;
  }
}

bool ModuleRegistry::HasRunThisPhase(const char* name) const {
  const Module* m = FindByName(name);
  if (!m) return false;
  const uint32_t stamp = m->GetPhaseRecord(mCurrentPhase).runStamp;
  return stamp != 0 && stamp == mRunCounter;
}
