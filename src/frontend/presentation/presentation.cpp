#include "frontend/presentation/presentation.h"

#include <cstring>
#include <new>

#include "framework/input/controller/controller_update.h"
#include "framework/memory/local_allocator.h"
#include "framework/memory/memory_handler.h"
#include "framework/time/time_manager.h"
#include "render/framework/render_framework.h"
#include "services/core/print.h"

PresentationEventHandler* PresentationEventHandler::sInstance = nullptr;
PresentationTaskHandler* PresentationTaskHandler::sInstance = nullptr;
UIComponentManager* UIComponentManager::sInstance = nullptr;
Manager2D* Manager2D::sInstance = nullptr;
ProfileManager* ProfileManager::sInstance = nullptr;
GameFlowStateController* GameFlowStateController::sInstance = nullptr;
LevelData* LevelData::sInstance = nullptr;
LevelManager* LevelManager::sInstance = nullptr;
RandomNumberManager* RandomNumberManager::sInstance = nullptr;

namespace {
bool g_gamePaused = false;
}

PresentationEventHandler::PresentationEventHandler() { sInstance = this; }
PresentationEventHandler::~PresentationEventHandler() {
  if (sInstance == this) sInstance = nullptr;
}

void PresentationEventHandler::Trigger(const char* command) {
  if (command == nullptr) return;
  mTriggered.emplace_back(command);
  if (std::strcmp(command, "TriggerBootupFlow") == 0) {
    mBootFlowStarted = true;
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: boot flow started\n");
  }
}

PresentationTaskHandler::PresentationTaskHandler() { sInstance = this; }
PresentationTaskHandler::~PresentationTaskHandler() {
  if (sInstance == this) sInstance = nullptr;
}
ModuleResult PresentationTaskHandler::Start() {
  started = true;
  return ModuleResult::Done;
}
ModuleResult PresentationTaskHandler::Stop() {
  started = false;
  return ModuleResult::Done;
}

UIComponentManager::UIComponentManager() { sInstance = this; }
UIComponentManager::~UIComponentManager() {
  DestroyHeap();
  if (sInstance == this) sInstance = nullptr;
}

bool UIComponentManager::CreateHeap() {
  if (mHeap != nullptr) return true;
  void* memory =
      MemoryHandler::Alloc(sizeof(LocalAllocator), "UIComponentManager::CreateHeap", __FILE__, __LINE__);
  if (memory == nullptr) return false;
  mHeap = new (memory) LocalAllocator();
  if (!mHeap->CreateFromParent("UIComponentManagerHeap", kHeapBytes,
                               MemoryHandler::GetDefaultTaggedAllocator())) {
    mHeap->~LocalAllocator();
    MemoryHandler::Free(memory);
    mHeap = nullptr;
    return false;
  }
  mComponents.clear();
  return true;
}

void UIComponentManager::DestroyHeap() {
  if (mHeap == nullptr) return;
  mHeap->Destroy();
  mHeap->~LocalAllocator();
  MemoryHandler::Free(mHeap);
  mHeap = nullptr;
  mComponents.clear();
}

Manager2D::Manager2D() { sInstance = this; }
Manager2D::~Manager2D() {
  if (sInstance == this) sInstance = nullptr;
}
ModuleResult Manager2D::Start() {
  started = true;
  return ModuleResult::Done;
}
ModuleResult Manager2D::Stop() {
  started = false;
  return ModuleResult::Done;
}

ProfileManager::ProfileManager() { sInstance = this; }
ProfileManager::~ProfileManager() {
  if (sInstance == this) sInstance = nullptr;
}
ModuleResult ProfileManager::Start() {
  started = true;
  return ModuleResult::Done;
}
ModuleResult ProfileManager::Stop() {
  started = false;
  return ModuleResult::Done;
}

GameFlowStateController::GameFlowStateController() {
  sInstance = this;
  mStates = {"Boot", "FrontEnd", "Loading", "InGame", "Paused"};
  mRunning = true;
  RFW::RenderFramework& rfw = RFW::RenderFramework::Get();
  rfw.SetPreUpdateCallback(&GameFlowStateController::FrameUpdate);
  rfw.SetUpdateCallback(&GameFlowStateController::StateMachineUpdate);
}

GameFlowStateController::~GameFlowStateController() {
  RFW::RenderFramework& rfw = RFW::RenderFramework::Get();
  if (rfw.GetPreUpdateCallback() == &GameFlowStateController::FrameUpdate) rfw.SetPreUpdateCallback(nullptr);
  if (rfw.GetUpdateCallback() == &GameFlowStateController::StateMachineUpdate) rfw.SetUpdateCallback(nullptr);
  if (sInstance == this) sInstance = nullptr;
}

void GameFlowStateController::ShutdownStateMachine() { mRunning = false; }

void GameFlowStateController::RequestPause() {
  TimeManager::SetCurrentState(1);
  g_gamePaused = true;
}

void GameFlowStateController::RequestResume() {
  TimeManager::SetCurrentState(0);
  g_gamePaused = false;
}

void GameFlowStateController::FrameUpdate() {
  UpdateControllers();
  if (sInstance != nullptr) ++sInstance->mFrameUpdates;
}

void GameFlowStateController::StateMachineUpdate() {}

bool IsGamePaused() { return g_gamePaused; }

LevelData::LevelData() { sInstance = this; }
LevelData::~LevelData() {
  if (sInstance == this) sInstance = nullptr;
}

LevelManager::LevelManager() { sInstance = this; }
LevelManager::~LevelManager() {
  if (sInstance == this) sInstance = nullptr;
}
void LevelManager::UnloadLevelStrings() { ++stringSlotsReleased; }

RandomNumberManager::RandomNumberManager() { sInstance = this; }
RandomNumberManager::~RandomNumberManager() {
  if (sInstance == this) sInstance = nullptr;
}

uint32_t RandomNumberManager::Next() {
  uint64_t next = (static_cast<uint64_t>(state) * 16807u) % 0x7FFFFFFFu;
  state = static_cast<uint32_t>(next);
  return state;
}
