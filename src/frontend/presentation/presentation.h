// The front end's game services as the start-up sees them: the presentation
// event and task handlers, the UI component manager, the 2D manager, the
// profile manager, the interface-kit manager, the game-flow state controller,
// the level data and level manager, and the random number manager.
//
// The UI component manager, profile manager and level data are
// still reduced to what the start-up calls: construction, the Start and
// Stop handlers and the random generator; the commands, tasks and game flow
// have their own headers. Each class publishes its one instance in `sInstance`
// while it lives. The screens, flows and movies behind them come with the
// front end. Main thread only.
#ifndef ZANVIL_FRONTEND_PRESENTATION_PRESENTATION_H_
#define ZANVIL_FRONTEND_PRESENTATION_PRESENTATION_H_

#include <cstdint>
#include <string>
#include <vector>

#include "framework/module/module.h"
#include "frontend/gfx/gfx_manager.h"
#include "frontend/presentation/game_flow.h"
#include "frontend/presentation/manager_2d.h"
#include "frontend/presentation/presentation_commands.h"
#include "frontend/tasks/task_handler.h"

class LocalAllocator;

class UIComponentManager {
 public:
  static constexpr uint32_t kHeapBytes = 4096;
  UIComponentManager();
  ~UIComponentManager();
  static UIComponentManager* sInstance;

  // Makes "UIComponentManagerHeap" and the component list; false when the
  // heap's memory cannot be had.
  bool CreateHeap();
  // Destroys the heap and its owner object.
  void DestroyHeap();
  LocalAllocator* Heap() const { return mHeap; }

 private:
  LocalAllocator* mHeap = nullptr;
  std::vector<void*> mComponents;
};

// The profile manager: a module updated also while game time is paused
// that holds a pending completion, a pair stored for the primary pad and a
// one-second timer that its Start leaves stopped. Nothing in the game calls
// its own operations yet.
class ProfileManager : public Module {
 public:
  struct Timer {
    uint32_t state = 0;  // bits 0-2: running
    uint8_t flags = 0;
    float duration = 0;
    float elapsed = 0;
    int32_t startStamp = 0;
  };

  ProfileManager();
  ~ProfileManager() override;
  static ProfileManager* sInstance;
  const char* GetName() const override { return "ProfileManager"; }
  ModuleResult Start() override;
  ModuleResult Stop() override;
  ModuleResult Update(const int32_t* time) override;

  virtual void Reserved(int32_t, int32_t) {}
  // When `pad` is the primary controller's pad, keeps the pair.
  virtual void StorePrimaryPadPair(int32_t pad, const uint32_t pair[2]);
  // When `pad` is the primary controller's pad and the kind allows it
  // (kind 1 only with the drain byte set), pumps the storage client until
  // it is idle.
  virtual void DrainStorageForPrimaryPad(int32_t pad, int32_t kind);
  // Ends a pending operation (state 1 becomes 0) and calls the pending
  // completion, emptied first so that it may install a new one.
  virtual void FinishPending();

  bool started = false;
  uint32_t state = 0;
  uint32_t pair[2] = {};
  Timer timer;
  FeDelegate pending;
  uint8_t drain = 0;
};

class LevelData {
 public:
  LevelData();
  ~LevelData();
  static LevelData* sInstance;
};

class RandomNumberManager {
 public:
  static constexpr uint32_t kMarker = 0xFEEEFEEEu;
  RandomNumberManager();
  ~RandomNumberManager();
  static RandomNumberManager* sInstance;

  // Park-Miller: state = state * 16807 mod (2^31 - 1).
  uint32_t Next();

  uint32_t marker = 0;
  uint32_t state = 0;
  uint32_t spare = 0;
};

// The game's random step: the minimal-standard generator over a state kept
// XOR 123459876, so a zeroed state is not the generator's fixed point. A
// number in [0, 1) is (state ^ kRandomMask) * 2^-31.
constexpr uint32_t kRandomMask = 123459876u;
void NextRandom(uint32_t* state);

#endif  // ZANVIL_FRONTEND_PRESENTATION_PRESENTATION_H_
