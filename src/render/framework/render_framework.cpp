#include "render/framework/render_framework.h"

#include "framework/time/time_manager.h"

namespace RFW {

namespace {
void (*gPostHeapHook)(void*) = nullptr;
}  // namespace

RenderFramework& RenderFramework::Get() {
  static RenderFramework* framework = new RenderFramework();
  return *framework;
}

void RenderFramework::Init(int32_t, int32_t) {
  TimeManager::SetPendingLoadsHook(&ModelRender::ServicePendingLoads);
  // The renderer's own heap becomes the init data once it exists.
  ModuleRegistry::Instance().InitAll(nullptr);
}

void RenderFramework::Start() { ModuleRegistry::Instance().RunPhase(mStartRunner); }

void RenderFramework::Stop() { ModuleRegistry::Instance().RunPhase(mStopRunner); }

void RenderFramework::Shutdown() { ModuleRegistry::Instance().RunPhase(mShutdownRunner); }

void RenderFramework::Update() {
  if (mUpdate) mUpdate();
  mRenderTime = TimeManager::RenderTime();
  mInterpolatedGameClock = TimeManager::InterpolatedGameClock();
  ModuleRegistry& registry = ModuleRegistry::Instance();
  SetCurrentUpdatePass(1);
  mUpdateRunner.time = TimeManager::UnpausedClock();
  registry.RunPhase(mUpdateRunner);
  SetCurrentUpdatePass(0);
  if (TimeManager::CurrentState() == TimeManager::kRunning) {
    mUpdateRunner.time = TimeManager::GameClock();
    registry.RunPhase(mUpdateRunner);
  }
}

void RenderFramework::PostUpdate() {
  if (mPostUpdate) mPostUpdate();
  mLateUpdateRunner.time = TimeManager::ClockOfPass(GetCurrentUpdatePass());
  ModuleRegistry::Instance().RunPhase(mLateUpdateRunner);
}

void RenderFramework::RenderFrame() {
  ModuleRegistry& registry = ModuleRegistry::Instance();
  // A render follows the TimeManager's interpolation, so take the fresh time.
  mRenderTime = TimeManager::RenderTime();
  mInterpolatedGameClock = TimeManager::InterpolatedGameClock();
  mRenderFrameRunner.frameData = &mFrameData;
  mRenderFrameRunner.time = mInterpolatedGameClock;
  registry.RunPhase(mRenderFrameRunner);
  mRenderViewRunner.time = mInterpolatedGameClock;
  int32_t views = mFrameData.viewCount;
  if (views > kMaxViews) views = kMaxViews;
  for (int32_t i = views - 1; i >= 0; --i) {
    mRenderViewRunner.view = &mFrameData.views[i];
    registry.RunPhase(mRenderViewRunner);
  }
}

bool RenderFramework::AddView(const View& view) {
  if (mFrameData.viewCount < 0 || mFrameData.viewCount >= kMaxViews) return false;
  mFrameData.views[mFrameData.viewCount++] = view;
  return true;
}

namespace ModelRender {
void ServicePendingLoads() {
  // No model instances are queued until the model loader exists.
}
}  // namespace ModelRender

namespace PendingBindings {
bool IsEmpty() { return true; }
}  // namespace PendingBindings

namespace HeapManager {
void Init() {
  if (gPostHeapHook) gPostHeapHook(nullptr);
}
void Shutdown() {}
void SetPostHeapHook(void (*hook)(void*)) { gPostHeapHook = hook; }
}  // namespace HeapManager

}  // namespace RFW
