// The render framework: the one object that ties the game's frame to the
// renderer. At start-up it carves its two heaps ("RenderHeap" for the
// renderer's long-lived memory, "SceneHeap" for the shader core's frame
// memory), starts the shader core, creates the render layers and runs every
// module's Init with the render heap (as an `IAllocator*`). Each fixed update
// runs module phase Update in two passes (real time first; game time only
// while the game runs) and LateUpdate with the game-time stamp. Each rendered
// frame turns the active camera slots into up to eight views, runs
// RenderFrame once and RenderView once per view from the last view to the
// first; nothing is rendered until the "ShadowRender" module has completed
// its Start phase.
//
// A camera slot that yields no render target gives no view. Start-up without
// the heap block or its heaps fails (module result 3) through the renderer's
// fatal-failure path. Times are TimeManager stamps (1/3000 s). Main thread
// only.
#ifndef ZANVIL_RENDER_FRAMEWORK_RENDER_FRAMEWORK_H_
#define ZANVIL_RENDER_FRAMEWORK_RENDER_FRAMEWORK_H_

#include <cstdint>

#include "framework/memory/local_allocator.h"
#include "framework/module/module.h"
#include "render/framework/render_cameras.h"
#include "render/framework/views.h"

namespace RFW {

constexpr int kCameraSlots = 16;

enum CameraSlotFlag : std::uint32_t {
  kSlotInUse = 1u << 0,
  kSlotDisabled = 1u << 2,
  kSlotOwnTarget = 1u << 3,
  kSlotSubTarget = 1u << 4,
};

struct CameraSlot {
  const char* targetName;
  std::uint32_t flags;
  std::int32_t x, y, width, height;
  float aspect;
  std::uint16_t cameraRow;
  std::int32_t userValue;
  std::int32_t viewFlags;
};

using FrameCallback = void (*)();

class RenderFramework {
 public:
  // The frame object, constructed on first call.
  static RenderFramework& Get();

  RenderFramework(const RenderFramework&) = delete;
  RenderFramework& operator=(const RenderFramework&) = delete;
  virtual ~RenderFramework();

  virtual ModuleResult Init(void* initData = nullptr);
  virtual void Shutdown();
  virtual void Start();
  virtual void Stop();
  virtual void RenderFrame();
  void Update();
  void PostUpdate();

  // The first free camera slot, reset and in use; null when all 16 are.
  CameraSlot* InitViews();
  // A centred 4:3 band inside `target`; returns its render-target slot or -1.
  std::int32_t SetLetterboxViewport(std::int32_t target, std::int32_t* outY, std::int32_t* outHeight);
  void UpdateFrameState();
  void SetupView(View& view, const sCameraUpdate& state);
  void SetupViewProjection(View& view, std::uint32_t projectionType);

  // Work of the model library around the module phases: `onStart` runs
  // before the modules start, `onStop` after they stopped (null: none). The
  // model library installs them; the framework cannot link it.
  void SetStartStopHooks(FrameCallback onStart, FrameCallback onStop) {
    startHook_ = onStart;
    stopHook_ = onStop;
  }

  // The hooks of the game-flow controller (null: none).
  void SetPreUpdateCallback(FrameCallback callback) { preUpdateHook = callback; }
  void SetUpdateCallback(FrameCallback callback) { updateHook = callback; }
  void SetPostUpdateCallback(FrameCallback callback) { postUpdateHook = callback; }
  FrameCallback GetPreUpdateCallback() const { return preUpdateHook; }
  FrameCallback GetUpdateCallback() const { return updateHook; }
  FrameCallback GetPostUpdateCallback() const { return postUpdateHook; }

  FrameData& GetFrameData() { return frame; }
  float LodScale() const { return lodScale_; }
  // The time stamp of the view being rendered.
  std::int32_t CurrentViewTime() const { return currentViewTime_; }
  // The allocator render modules allocate from (null before Init).
  LocalAllocator* Allocator() const { return allocator_; }

  FrameCallback preUpdateHook = nullptr;
  FrameCallback updateHook = nullptr;
  FrameCallback postUpdateHook = nullptr;
  CameraSlot cameraSlots[kCameraSlots];
  CameraSlot* defaultSlot = nullptr;
  FrameData frame;
  std::int32_t passTime = 0;
  std::int32_t renderClock = 0;
  float clearColour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  float screenAspect = 4.0f / 3.0f;
  float letterboxAspect = 4.0f / 3.0f;
  // Set when lights are made, removed or edited; cleared after every
  // rendered frame, so models relight early only in the frame after.
  bool lightsChanged = false;

 private:
  RenderFramework();
  void TakeTimes();
  bool ShadowRenderStarted() const;

  FrameCallback startHook_ = nullptr;
  FrameCallback stopHook_ = nullptr;
  float lodScale_ = 1.2f;
  std::int32_t currentViewTime_ = 0;
  LocalAllocator* allocator_ = nullptr;
  sCameraUpdate slotStates_[kCameraSlots] = {};

  ModuleStartRunner startRunner_;
  ModuleStopRunner stopRunner_;
  ModuleShutdownRunner shutdownRunner_;
  ModuleUpdateRunner updateRunner_;
  ModuleLateUpdateRunner lateUpdateRunner_;
  ModuleRenderFrameRunner renderFrameRunner_;
  ModuleRenderViewRunner renderViewRunner_;
};

namespace HeapManager {
constexpr std::uint32_t kRenderHeapBytes = 10485760;
constexpr std::uint32_t kSceneHeapBytes = 12582912;
constexpr std::uint32_t kHeapGapBytes = 4096;
// Carves the two heaps from one block of the default allocator, then calls
// the report hook with the block's size (a std::uint32_t) when one is set.
// False (and nothing kept) when the block or a heap cannot be had.
bool Init();
void Shutdown();
void SetPostHeapHook(void (*hook)(void*));
// Null while the heaps do not exist.
LocalAllocator* RenderHeap();
LocalAllocator* SceneHeap();
// The configured size of heap 0 or 1.
std::uint32_t HeapSize(int heap);
}  // namespace HeapManager

}  // namespace RFW

#endif  // ZANVIL_RENDER_FRAMEWORK_RENDER_FRAMEWORK_H_
