// The game flow: a finite state machine of five states that the framework
// updates once per frame (Idle, GuiControlGamePaused, GameRunning,
// EnterLoadingState, LoadLevelState). Requests to change state carry a
// payload (the level name and six parameters); the pausing and loading
// states stop game time, the running states restart it. Loading a level is
// a fixed sequence of phases: fade to black, let the previous level's
// streams settle and go, load the level's string tables into the chapter
// slots, wait for the level slot, switch to GameRunning and announce
// "OnLevelLoadComplete".
//
// What belongs to other parts of the game (the screen fade, pad vibration,
// the Game's level unload, the level resource set, heap consolidation) comes
// through `GameFlowHooks`; unset hooks do nothing, the fade then runs on the
// flow's own clock (TimeManager milliseconds). The slots are the streaming
// system's: the chapter group's variant 0 and 1 slots hold the level's two
// string tables, and the flow hears their arrival as a second listener.
//
// Main thread. Bad input: a level name of 256 characters or more, or one
// that would leave the level folder ("..", path separators, a drive
// prefix), is refused; a change to an unregistered or closed state changes
// nothing and answers false. The load phases have no time-out.
#ifndef ZANVIL_FRONTEND_PRESENTATION_GAME_FLOW_H_
#define ZANVIL_FRONTEND_PRESENTATION_GAME_FLOW_H_

#include <cstdint>
#include <string>
#include <vector>

#include "services/streaming/slot_manager.h"

class FSMState {
 public:
  virtual ~FSMState() = default;
  // True: call the current state again in the same frame.
  virtual bool Update() { return false; }
  virtual void Enter() {}
  virtual void Exit() {}
  virtual int CanEnter() { return 0; }
  virtual int GetId() const { return 0; }
  virtual int GetGroup() const { return 0; }
  virtual const char* GetName() const { return "This should not be used."; }
};

class FiniteStateMachine {
 public:
  static constexpr int kStateCapacity = 7;
  static constexpr int kMaxUpdateCalls = 100;

  ~FiniteStateMachine() { Free(); }
  void Init();
  void Free();
  // Takes ownership; an id in use or out of range is ignored (and deleted).
  void RegisterState(FSMState* state);
  bool ChangeState(int id);
  void Update();

  int PreviousId() const { return mPrevious; }
  int CurrentId() const { return mCurrent; }
  FSMState* State(int id) const;
  int ChangeCounter() const { return mChangeCounter; }
  int StateCapacity() const { return mStateCapacity; }

 private:
  int mPrevious = 0;
  int mCurrent = 0;
  int mChangeCounter = 0;
  int mGroup = 0;
  int mStateCapacity = 0;
  int mGroupCapacity = 0;
  std::vector<FSMState*> mStates;
};

enum GameFlowStateId : int {
  kStateIdle = 1,
  kStateGuiControlGamePaused = 2,
  kStateGameRunning = 3,
  kStateEnterLoading = 4,
  kStateLoadLevel = 5,
};

struct GameFlowPayload {
  char levelName[256] = {};
  uint8_t parameterByte1 = 0;
  int32_t parameterWord1 = 0;
  int32_t parameterWord2 = 255;
  int32_t parameterWord3 = 255;
  uint8_t parameterByte2 = 0;
  uint8_t parameterByte3 = 0;
  void ResetParameters();
};

struct GameFlowHooks {
  void (*startScreenFade)(float seconds) = nullptr;  // 0: opaque at once
  bool (*screenFadedOut)() = nullptr;
  void (*setPadVibrationOff)() = nullptr;
  void (*unloadLevel)() = nullptr;  // the Game's level unload
  // -1 no level resource set, 0 all its data arrived, 1 still pending.
  int (*levelResourceState)() = nullptr;
  void (*consolidateLevelHeaps)() = nullptr;
  const char* (*languageCode)() = nullptr;
  // Runs a presentation command text ("LevelLoading <name>" and the like).
  bool (*trigger)(const char* command) = nullptr;
  // Told each state the machine enters, by name.
  void (*stateEntered)(const char* name) = nullptr;
};

class LevelManager {
 public:
  LevelManager();
  ~LevelManager();
  static LevelManager* sInstance;

  // "Levels/<name>.str" into the chapter group's slot and
  // "Levels/<name>/<language>.str" into its variant-1 slot.
  void LoadLevelStrings(const GameFlowPayload& payload);
  // Empties both slots.
  void UnloadLevelStrings();

  uint32_t chapterSlotKey = 0;
  uint32_t flags = 0;  // bit 0: a level is loading
  char currentLevelName[256] = {};
  int32_t currentTableLevelId = 0;
  bool busy = false;
  int32_t counter = 0;
  int32_t stringSlotsReleased = 0;
};

class GameFlowStateController {
 public:
  static constexpr uint32_t kLoadDirect = 1u << 0;
  static constexpr uint32_t kLoadLevelSlotLoaded = 1u << 1;
  static constexpr uint32_t kLoadCompleted = 1u << 3;

  // Registers the five states, enters Idle and installs the render
  // framework's pre-update and update callbacks.
  GameFlowStateController();
  ~GameFlowStateController();
  static GameFlowStateController* sInstance;

  static void SetHooks(const GameFlowHooks& hooks);
  static const GameFlowHooks& Hooks();

  bool RequestState(int id, const GameFlowPayload* payload);
  bool ApplyPendingState();
  void ForgetPendingState();
  bool RequestLevelLoad(const char* name);
  void UpdateFSM();

  void ShutdownStateMachine();
  bool StateMachineRunning() const { return mRunning; }
  int CurrentStateId() const { return mMachine.CurrentId(); }
  const char* CurrentStateName() const;
  FiniteStateMachine& Machine() { return mMachine; }
  uint64_t FrameUpdates() const { return mFrameUpdates; }

  GameFlowPayload mPayload;
  GameFlowPayload mRememberedPayload;
  int mRememberedState = 0;
  int mLoadPhase = 0;
  uint32_t mLoadFlags = 0;
  bool mPausedByGameFlow = false;

  // The flow's own fade clock when no fade hook answers.
  void StartFade(float seconds);
  bool FadeRunning() const;

 private:
  static void FrameUpdate();
  static void StateMachineUpdate();
  void PauseGameTime();
  void ResumeGameTime();

  FiniteStateMachine mMachine;
  bool mRunning = false;
  uint64_t mFrameUpdates = 0;
  int32_t mFadeStartMs = 0;
  int32_t mFadeMs = 0;
};

// The game's pause flag that the rumble timers test.
bool IsGamePaused();

// The level-select entry point: unloads the Game's level, finds the level
// in the level table and asks for it; false for a refused name.
// Whether the level manager's current level is "Home" / the free-creation
// level "Free_Zanvil" (letter case aside); false while none is named.
bool IsHomeLevel();
bool IsFreeCreationLevel();
bool LoadLevelByName(const char* name);

// True for a level name that may become a file path.
bool IsSafeLevelName(const char* name);

#endif  // ZANVIL_FRONTEND_PRESENTATION_GAME_FLOW_H_
