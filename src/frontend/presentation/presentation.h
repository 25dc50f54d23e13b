// The front end's game services as the start-up sees them: the presentation
// event and task handlers, the UI component manager, the 2D manager, the
// profile manager, the interface-kit manager, the game-flow state controller,
// the level data and level manager, and the random number manager.
//
// These are the front end's own objects reduced to what the start-up calls:
// construction, the Start and Stop handlers, the boot-flow command and the
// random generator. Each class publishes its one instance in `sInstance`
// while it lives. The screens, flows and movies behind them come with the
// front end. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/module/module.h"
#include "frontend/gfx/gfx_manager.h"

class LocalAllocator;

class PresentationEventHandler {
 public:
  PresentationEventHandler();
  ~PresentationEventHandler();
  static PresentationEventHandler* sInstance;

  // Runs a presentation command by name; "TriggerBootupFlow" starts the
  // boot flow.
  void Trigger(const char* command);
  const std::vector<std::string>& Triggered() const { return mTriggered; }
  bool BootFlowStarted() const { return mBootFlowStarted; }

 private:
  std::vector<std::string> mTriggered;
  bool mBootFlowStarted = false;
};

class PresentationTaskHandler : public Module {
 public:
  PresentationTaskHandler();
  ~PresentationTaskHandler() override;
  static PresentationTaskHandler* sInstance;
  const char* GetName() const override { return "PresentationTaskHandler"; }
  ModuleResult Start() override;
  ModuleResult Stop() override;
  bool started = false;
};

class UIComponentManager {
 public:
  static constexpr uint32_t kHeapBytes = 0x10000;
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

class Manager2D : public Module {
 public:
  Manager2D();
  ~Manager2D() override;
  static Manager2D* sInstance;
  const char* GetName() const override { return "Manager2D"; }
  ModuleResult Start() override;
  ModuleResult Stop() override;
  bool started = false;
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

class GameFlowStateController {
 public:
  // Registers its states and installs the render framework's pre-update and
  // update callbacks.
  GameFlowStateController();
  ~GameFlowStateController();
  static GameFlowStateController* sInstance;

  void ShutdownStateMachine();
  bool StateMachineRunning() const { return mRunning; }
  // Pause and resume requests set the TimeManager state to 1 and 0.
  void RequestPause();
  void RequestResume();
  int32_t StateCount() const { return static_cast<int32_t>(mStates.size()); }
  uint64_t FrameUpdates() const { return mFrameUpdates; }

 private:
  static void FrameUpdate();
  static void StateMachineUpdate();
  std::vector<const char*> mStates;
  bool mRunning = false;
  uint64_t mFrameUpdates = 0;
};

// The game's pause flag that the rumble timers test.
bool IsGamePaused();

class LevelData {
 public:
  LevelData();
  ~LevelData();
  static LevelData* sInstance;
};

class LevelManager {
 public:
  LevelManager();
  ~LevelManager();
  static LevelManager* sInstance;

  // Releases the level's two string-table stream slots.
  void UnloadLevelStrings();

  uint32_t chapterSlotKey = 0;
  uint32_t flags = 0;
  char currentLevelName[64] = {};
  int32_t counter = 0;
  int32_t stringSlotsReleased = 0;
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
