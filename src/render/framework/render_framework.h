// The render framework's frame driver: it decides when the module phases
// run. Init, Start, Stop and Shutdown run the matching lifecycle phase over
// every module; each fixed update runs Update in two passes (pass 1 with the
// unpaused clock for every module updated while paused, then pass 0 with the
// game clock while game time runs) and LateUpdate; each rendered frame runs
// RenderFrame once and RenderView once per view, from the last view to the
// first.
//
// This is the frame driver's skeleton: layers, cameras, model loading and the
// render heaps come with the renderer and fill in these bodies.
//
// Threading: main thread only. Times are clock values (1/3000 s) read from
// the TimeManager. At most `kMaxViews` views; `AddView` refuses more.
#ifndef ZANVIL_RENDER_FRAMEWORK_RENDER_FRAMEWORK_H_
#define ZANVIL_RENDER_FRAMEWORK_RENDER_FRAMEWORK_H_

#include <cstdint>

#include "framework/module/module.h"

namespace RFW {

constexpr int32_t kMaxViews = 8;

// One view of the frame. The camera code fills it once the renderer exists.
struct View {};

// What the RenderFrame phase receives: the frame's views.
struct FrameData {
  View views[kMaxViews];
  int32_t viewCount = 0;
};

using FrameCallback = void (*)();

class RenderFramework {
 public:
  // The frame object, constructed on first call.
  static RenderFramework& Get();

  RenderFramework(const RenderFramework&) = delete;
  RenderFramework& operator=(const RenderFramework&) = delete;

  // Start-up (the framework passes 0, 0): sorts the modules and runs Init.
  void Init(int32_t arg0, int32_t arg1);
  void Start();
  void Stop();
  void Shutdown();
  // The update callback, then Update pass 1 (unpaused clock) and, while the
  // TimeManager state is 0, pass 0 (game clock).
  void Update();
  // The post-update callback, then LateUpdate with the current pass's clock.
  void PostUpdate();
  // RenderFrame once, then RenderView per view from the last to the first,
  // all at the interpolated game clock.
  void RenderFrame();

  // Optional frame callbacks, null by default. The framework's update calls
  // the pre-update one itself, before `Update`.
  void SetPreUpdateCallback(FrameCallback callback) { mPreUpdate = callback; }
  void SetUpdateCallback(FrameCallback callback) { mUpdate = callback; }
  void SetPostUpdateCallback(FrameCallback callback) { mPostUpdate = callback; }
  FrameCallback GetPreUpdateCallback() const { return mPreUpdate; }
  FrameCallback GetUpdateCallback() const { return mUpdate; }
  FrameCallback GetPostUpdateCallback() const { return mPostUpdate; }

  FrameData& GetFrameData() { return mFrameData; }
  // Appends a view; false when the list is full.
  bool AddView(const View& view);
  void ClearViews() { mFrameData.viewCount = 0; }

  // Times recorded by the last `Update` / `RenderFrame`.
  int32_t GetRenderTime() const { return mRenderTime; }
  int32_t GetInterpolatedGameClock() const { return mInterpolatedGameClock; }

 private:
  RenderFramework() = default;

  FrameCallback mPreUpdate = nullptr;
  FrameCallback mUpdate = nullptr;
  FrameCallback mPostUpdate = nullptr;
  FrameData mFrameData;
  int32_t mRenderTime = 0;
  int32_t mInterpolatedGameClock = 0;

  ModuleStartRunner mStartRunner;
  ModuleStopRunner mStopRunner;
  ModuleShutdownRunner mShutdownRunner;
  ModuleUpdateRunner mUpdateRunner;
  ModuleLateUpdateRunner mLateUpdateRunner;
  ModuleRenderFrameRunner mRenderFrameRunner;
  ModuleRenderViewRunner mRenderViewRunner;
};

namespace ModelRender {
// Binds the textures of queued model instances while less than 2 ms have
// passed. The TimeManager calls it at the start of every tick.
void ServicePendingLoads();
}  // namespace ModelRender

namespace PendingBindings {
// True while no loaded model still waits for its textures to be bound.
bool IsEmpty();
}  // namespace PendingBindings

namespace HeapManager {
// Builds the render framework's heaps, then calls the post-heap hook once
// when one is set.
void Init();
void Shutdown();
// Set by the memory map's installation; its argument is ignored.
void SetPostHeapHook(void (*hook)(void*));
}  // namespace HeapManager

}  // namespace RFW

#endif  // ZANVIL_RENDER_FRAMEWORK_RENDER_FRAMEWORK_H_
