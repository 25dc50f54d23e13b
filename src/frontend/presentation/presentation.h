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

class ProfileManager : public Module {
 public:
  ProfileManager();
  ~ProfileManager() override;
  static ProfileManager* sInstance;
  const char* GetName() const override { return "ProfileManager"; }
  ModuleResult Start() override;
  ModuleResult Stop() override;
  bool started = false;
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

#endif  // ZANVIL_FRONTEND_PRESENTATION_PRESENTATION_H_
