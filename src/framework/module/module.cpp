/*
 * Keeps modules on intrusive linked lists, one master list and one per phase, and walks a phase
 * list to call that phase's handlers. Constructors only link modules in; the order by sequence and
 * priority exists once InitAll has sorted the master list and copied it into the phase lists.
 * RunPhase stamps the run, lets a runner call the handler, and turns the answer into a list
 * change, a flag or a failure. The lifecycle runners test the done flags that RunPhase sets, so
 * the two must be changed together.
 */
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

// Only the difference between two readings has a meaning. Off x86 the unit is a tick of
// steady_clock, not a processor cycle.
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
    // Covers Reserved as well as the per-frame phases. RunPhase takes the null as the sign to
    // print nothing.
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

// Runs after the derived destructor, when a derived GetName can no longer be called; Remove
// compares pointers and calls no virtual method.
Module::~Module() { ModuleRegistry::Instance().Remove(this); }

// A handler that is not overridden costs one call: NotImplemented makes RunPhase take the module
// off that phase's list until InitAll rebuilds the lists.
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
  // Cleared whatever the handler answered, even Failed, so that a later Shutdown is not taken for
  // a repeat.
  ClearDone(m, ModulePhase::Shutdown);
  return r;
}

ModuleResult ModuleShutdownRunner::Run(Module& m) {
  if (IsDone(m, ModulePhase::Shutdown)) {
    ClearDone(m, ModulePhase::Init);
    return ModuleResult::AlreadyDone;
  }
  // A module without an Init handler passes this check, because RunPhase sets the done flag on
  // NotImplemented too. Refused are modules with no accepted Init since their last Shutdown.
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
  // Done keeps a skipped module on the list, where NotImplemented would drop it and NotReady would
  // move it. A module with update pass 1 is skipped this way while pass 0 runs, and
  // HasRunThisPhase still reports it as run.
  if (m.IsFailed() || GetCurrentUpdatePass() != m.GetUpdatePass()) return ModuleResult::Done;
  return m.Update(&time);
}

ModuleResult ModuleLateUpdateRunner::Run(Module& m) {
  // RunPhase leaves a failed module on the list, so this check is what keeps its handler from
  // being called.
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
  // The object is never deleted, so modules with static storage can still unlink themselves from
  // their destructors at exit.
  return *registry;
}

// Called from the Module constructor, where a derived GetName or GetPriority is not yet in reach,
// so it links at the head without sorting. A module added after InitAll runs ahead of those
// already listed.
void ModuleRegistry::Add(Module* module) {
  if (!module) return;
  bool inMaster = false;
  for (Module* m = master_head_; m; m = m->next_master_) {
    if (m == module) {
      inMaster = true;
      break;
    }
  }
  if (!inMaster) {
    module->next_master_ = master_head_;
    master_head_ = module;
    ++module_count_;
  }
  // Each list is searched on its own, because a module that answered NotImplemented is still in
  // the master list but missing from that phase's list; adding it again puts it back.
  for (int p = 0; p < kModulePhaseCount; ++p) {
    bool inPhase = false;
    for (Module* m = phase_heads_[p]; m; m = m->phases_[p].next) {
      if (m == module) {
        inPhase = true;
        break;
      }
    }
    if (!inPhase) {
      module->phases_[p].next = phase_heads_[p];
      phase_heads_[p] = module;
    }
  }
}

void ModuleRegistry::Remove(Module* module) {
  if (!module) return;
  // link is the address of the pointer that leads to the current module, so the head is unlinked
  // by the same assignment as any other entry.
  for (Module** link = &master_head_; *link; link = &(*link)->next_master_) {
    if (*link == module) {
      *link = module->next_master_;
      module->next_master_ = nullptr;
      --module_count_;
      break;
    }
  }
  for (int p = 0; p < kModulePhaseCount; ++p) {
    for (Module** link = &phase_heads_[p]; *link; link = &(*link)->phases_[p].next) {
      if (*link == module) {
        *link = module->phases_[p].next;
        module->phases_[p].next = nullptr;
        break;
      }
    }
  }
}

Module* ModuleRegistry::FindByName(const char* name) const {
  if (!name) return nullptr;
  for (Module* m = master_head_; m; m = m->next_master_) {
    if (std::strcmp(NameOf(*m), name) == 0) return m;
  }
  return nullptr;
}

namespace {

// The game's modules keep the sequence they have always run in, which the
// plain name order no longer gives since several were renamed; names not
// listed (tools, tests) follow the listed ones of their priority by name.
constexpr const char* kModuleSequence[] = {"GKStreamManager",
                                           "VisibilityModule",
                                           "ShadowRender",
                                           "Pointer",
                                           "AudioModule",
                                           "BloomRender",
                                           "CLUTRender",
                                           "CameraManager",
                                           "ZanvilLocker",
#ifdef ZANVIL_MODERATOR_TOOL
                                           "ZanvilLockerModeratorTool",
#endif
                                           "FE::Manager2D",
                                           "FadeRender",
                                           "FlexiTexiRender",
                                           "FogMapRender",
                                           "Game",
                                           "GobModule",
                                           "WiskelModule",
                                           "HUDFilteringManager",
                                           "Lights",
                                           "OrviModule",
                                           "MemVisManager",
                                           "ModelAssetManager",
                                           "ModelInstanceManager",
                                           "ModelPropManager",
                                           "ModelSkinManager",
                                           "MotionBlurRenderCG",
                                           "MoviePlayerKVT",
                                           "ObjectLevelManager",
                                           "OnlineChallenges",
                                           "OnlineIndicatorManager",
                                           "OnlineModule",
                                           "Presentation::TaskHandler",
                                           "RadialMenuManager",
                                           "SASModule",
                                           "SafeZoneRender",
                                           "ScaleformGFxManager",
                                           "ScriptManager",
                                           "MurloModule",
                                           "SoundAmbienceManager",
                                           "Storage::System",
                                           "StringManager::Manager",
                                           "ThumbnailManager",
                                           "c2DPhysicsManager",
                                           "cCustomRenderModule"};

// Returns the position in the table, or the table's length for an unlisted name, which gives all
// unlisted names one equal rank behind the listed ones.
std::size_t SequenceRank(const char* name) {
  const std::size_t count = sizeof(kModuleSequence) / sizeof(kModuleSequence[0]);
  for (std::size_t i = 0; i < count; ++i) {
    if (std::strcmp(kModuleSequence[i], name) == 0) return i;
  }
  return count;
}

}  // namespace

void ModuleRegistry::Sort() {
  // Two stable bubble sorts, sequence first: because the priority pass swaps
  // only on a strictly lower priority, equal priorities keep that order.
  auto bubble = [this](auto mustSwap) {
    bool swapped = true;
    while (swapped) {
      swapped = false;
      for (Module** link = &master_head_; *link && (*link)->next_master_; link = &(*link)->next_master_) {
        Module* a = *link;
        Module* b = a->next_master_;
        // After a swap the loop steps on to a again, so a travels until it meets a module it must
        // not pass. Priorities 3, 0, -5 become 0, -5, 3 after one pass and -5, 0, 3 after the
        // next; a third pass without swaps ends the loop.
        if (mustSwap(*a, *b)) {
          a->next_master_ = b->next_master_;
          b->next_master_ = a;
          *link = b;
          swapped = true;
        }
      }
    }
  };
  bubble([](const Module& a, const Module& b) {
    const std::size_t ra = SequenceRank(NameOf(a)), rb = SequenceRank(NameOf(b));
    // Must be false for two equal names: a condition true in both directions would swap the pair
    // for ever and the outer loop would not end.
    return ra != rb ? ra > rb : std::strcmp(NameOf(a), NameOf(b)) > 0;
  });
  bubble([](const Module& a, const Module& b) { return b.GetPriority() < a.GetPriority(); });
}

void ModuleRegistry::InitAll(void* initData) {
  init_data_ = initData;
  Sort();
  // Copying the master order into each phase list brings back modules dropped by NotImplemented
  // and undoes moves made by NotReady. Done and failed flags are left alone, so a module that is
  // still initialised answers AlreadyDone.
  for (int p = 0; p < kModulePhaseCount; ++p) phase_heads_[p] = master_head_;
  module_count_ = 0;
  for (Module* m = master_head_; m; m = m->next_master_) {
    for (int p = 0; p < kModulePhaseCount; ++p) m->phases_[p].next = m->next_master_;
    ++module_count_;
  }
  ModuleInitRunner runner;
  runner.initData = initData;
  RunPhase(runner);
  current_phase_ = ModulePhase::Init;
}

void ModuleRegistry::RunPhase(ModulePhaseRunner& runner) {
  const ModulePhase phase = runner.GetPhase();
  const int p = static_cast<int>(phase);
  if (p < 0 || p >= kModulePhaseCount) return;
  if (++run_counter_ == 0) run_counter_ = 1;  // a run stamp of 0 means "never"
  // Set before the first handler runs, because a handler may call HasRunThisPhase about the run in
  // progress.
  current_phase_ = phase;
  const char* traceName = LifecyclePhaseName(phase);

  // The run ends when as many modules in a row have answered NotReady as
  // there is budget left: every waiting module has then been asked once more
  // since the last one that made progress.
  int32_t budget = module_count_;
  int32_t streak = 0;
  Module** link = &phase_heads_[p];
  Module* m = *link;
  while (m) {
    if (budget <= streak) break;
    --budget;
    // Read before the switch, which rewrites record.next when the module is moved or dropped.
    Module* next = m->phases_[p].next;
    ModulePhaseRecord& record = m->phases_[p];
    record.stats.call_start = ReadCycleCounterLow();

    const ModuleResult result = runner.Run(*m);
    switch (result) {
      case ModuleResult::Done:
      case ModuleResult::AlreadyDone:
        record.run_stamp = run_counter_;
        record.done = true;
        link = &record.next;
        streak = 0;
        break;
      case ModuleResult::NotReady:
        // Without a next module this one is already last: it stays in place, the loop ends, and it
        // goes without a stamp for this run.
        if (next) {
          *link = next;
          Module* last = next;
          while (last->phases_[p].next) last = last->phases_[p].next;
          last->phases_[p].next = m;
          record.next = nullptr;
        }
        ++streak;
        ++budget;  // waiting costs no budget
        break;
      case ModuleResult::NotImplemented:
        // Stamped and flagged like Done, so that modules waiting for this one can go on and the
        // lifecycle runners accept the phase as passed. link stays put, since it now leads to
        // next.
        record.run_stamp = run_counter_;
        record.done = true;
        *link = next;
        record.next = nullptr;
        streak = 0;
        break;
      case ModuleResult::Failed:
      default:
        // No handler should answer outside the five results; an unknown
        // answer is treated as a failure rather than as success.
        m->failed_ = true;
        // failed_ is already set, so IsFailed is true inside OnFailed. No stamp is written, which
        // makes HasRunThisPhase false for this module in this run.
        m->OnFailed();
        link = &record.next;
        streak = 0;
        break;
    }

    // Unsigned subtraction stays right when the low half wraps once: from 0xFFFFFFF0 to 0x10 gives
    // 0x20, or 32. The span includes OnFailed and the list changes.
    const uint32_t last = ReadCycleCounterLow() - record.stats.call_start;
    record.stats.total_cycles += last;
    record.stats.last_cycles = last;
    ++record.stats.calls;
    if (last > record.stats.max_cycles) record.stats.max_cycles = last;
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
  const uint32_t stamp = m->GetPhaseRecord(current_phase_).run_stamp;
  // Before the first run the counter and the stamps are all 0, and the test against 0 keeps that
  // from counting as a match. A stamp from the previous run differs from the counter.
  return stamp != 0 && stamp == run_counter_;
}
