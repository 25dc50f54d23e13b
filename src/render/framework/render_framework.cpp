/*
 * Ties the game's frame to the renderer: it brings up the heaps, shader core and modules, drives
 * the module phases, and turns camera slots into views. HeapManager::Init has to come before
 * RenderFramework::Init, which takes both heaps from it and fails without them; shutdown goes the
 * other way round. Update leaves the current update pass at 0, and both PostUpdate and the next
 * RenderFrame choose their clock by that pass. In RenderFrame, UpdateFrameState packs the active
 * slots into the frame's views, SetupView and SetupViewProjection fill each one, and the view
 * phase then runs over them backwards.
 */
#include "render/framework/render_framework.h"

#include <cmath>
#include <cstring>
#include <new>

#include "framework/memory/memory_handler.h"
#include "framework/time/time_manager.h"
#include "render/framework/render_layers.h"
#include "render/framework/shadow_render.h"
#include "render/framework/zone_visibility.h"
#include "render/iface/render_iface.h"
#include "services/streaming/resource_table.h"
#include "shadercore/device/device.h"
#include "shadercore/frame/frame_execution.h"
#include "shadercore/frame/frame_memory.h"
#include "shadercore/frame/projections.h"
#include "shadercore/frame/vertex_shaders.h"
#include "shadercore/objects/render_objects.h"
#include "shadercore/shaders/shader_table.h"
#include "shadercore/textures/texture_manager.h"

namespace RFW {

namespace {

constexpr float kPi = 3.14159265358979323846f;
constexpr float kDefaultFarClipLimit = 100000.0f;
// Pixel view-projections are scaled to the target in units of 1/4090.
constexpr float kPixelScale = 4090.0f;
constexpr const char* kHeapSource = "zorm_renderframework/dev/src/Memory/HeapManager";

// The texture manager keeps this value and reads nothing from it.
int gTextureManagerValue = 0;

// Replaces the whole flag word, so passing 0 frees a slot and kSlotInUse claims it. The aspect is
// left at 0, and SetupView divides by it, so whoever sets kSlotOwnTarget has to fill in the aspect
// as well.
void ResetSlot(CameraSlot& slot, std::uint32_t flags) {
  slot.targetName = nullptr;
  slot.flags = flags;
  slot.x = slot.y = 0;
  slot.width = 256;
  slot.height = 128;
  slot.aspect = 0.0f;
  slot.cameraRow = 0;
  slot.userValue = 0;
  slot.viewFlags = 0;
}

std::int32_t PassRenderTime(std::int32_t pass) {
  return pass == 1 ? TimeManager::InterpolatedUnpausedClock() : TimeManager::InterpolatedGameClock();
}

cMatrix Times(const cMatrix& a, const cMatrix& b) {
  cMatrix out;
  cMatrix::Multiply(out, a, b);
  return out;
}

}  // namespace

RenderFramework::RenderFramework() {
  for (CameraSlot& slot : cameraSlots) ResetSlot(slot, 0);
}

RenderFramework::~RenderFramework() = default;

RenderFramework& RenderFramework::Get() {
  // Allocated once and not deleted here, so the object outlives Shutdown and can go through Init
  // again.
  static RenderFramework* framework = new RenderFramework();
  return *framework;
}

// The steps depend on each other: the heaps must be there before the shader core and texture
// manager take memory from them, and the shaders, render objects and layers are set up before the
// modules' own Init runs.
ModuleResult RenderFramework::Init(void*) {
  // The framework's own modules exist before any module is sorted.
  VisibilityModule::Get();
  ShadowRender::Get();

  // Both conditions must hold for the larger scale: exactly 256 MB still gives 1.2.
  lodScale_ = ShaderCore::PixelShaderMajor() >= 2 && ShaderCore::TextureMemoryMB() > 256 ? 1.35f : 1.2f;
  Cameras::Init();
  LocalAllocator* renderHeap = HeapManager::RenderHeap();
  LocalAllocator* sceneHeap = HeapManager::SceneHeap();
  if (renderHeap == nullptr || sceneHeap == nullptr) {
    // Nothing can be drawn without the heaps: the renderer's fatal path.
    ShaderCore::ReportRendererFailure();
    return ModuleResult::Failed;
  }
  allocator_ = renderHeap;
  SAS::ClearResourceTable();

  // The shader core asks for 1024 bytes less than the scene heap's size, 12582912 - 1024 =
  // 12581888. One that is already running is kept, so a repeated Init does not start it twice.
  if (!ShaderCore::IsStarted() && !ShaderCore::Start(HeapManager::kSceneHeapBytes - 1024, sceneHeap)) {
    ShaderCore::ReportRendererFailure();
    return ModuleResult::Failed;
  }
  if (!ShaderCore::EngineTextureManager::IsInitialised()) {
    ShaderCore::EngineTextureManager::Init(renderHeap, &gTextureManagerValue);
  } else {
    ShaderCore::EngineTextureManager::Reset();
  }
  ShaderCore::InitShaders();
  if (!ShaderCore::BuiltinShadersCreated()) ShaderCore::CreateBuiltinShaders();
  ShaderCore::InitRenderObjects(renderHeap);
  for (float& c : clearColour) c = 1.0f;

  RenderLayers::Init();
  // Modules read their init data as the allocator's plain face.
  ModuleRegistry::Instance().InitAll(static_cast<IAllocator*>(renderHeap));

  // Takes the lowest free slot, which is slot 0 when none is claimed. UpdateFrameState gives slot
  // 0 the pass time, so the default camera depends on landing there.
  defaultSlot = InitViews();
  if (defaultSlot != nullptr) defaultSlot->viewFlags = 1;
  const float aspect = ShaderCore::ScreenAspect();
  // Both aspects start out equal, but they are separate fields: SetLetterboxViewport reads
  // letterboxAspect, while views without their own target read screenAspect.
  screenAspect = letterboxAspect = aspect > 0.0f ? aspect : 4.0f / 3.0f;
  return ModuleResult::Done;
}

// Modules shut down first, while Allocator() still returns the render heap. Of the camera slots
// just the default one is freed here; slots claimed elsewhere keep their flags and would still be
// in use at the next Init.
void RenderFramework::Shutdown() {
  ModuleRegistry::Instance().RunPhase(shutdownRunner_);
  allocator_ = nullptr;
  // The frame memory goes back to the scene heap before the heaps go.
  ShaderCore::Shutdown();
  if (defaultSlot != nullptr) ResetSlot(*defaultSlot, 0);
  Cameras::Shutdown();
}

void RenderFramework::Start() {
  if (startHook_ != nullptr) startHook_();
  ModuleRegistry::Instance().RunPhase(startRunner_);
}

void RenderFramework::Stop() {
  ModuleRegistry::Instance().RunPhase(stopRunner_);
  if (stopHook_ != nullptr) stopHook_();
}

// The pass time follows the current update pass: the unpaused clock in pass 1, the game clock
// otherwise. After Update has run the pass is 0, so a rendered frame uses interpolated game time.
void RenderFramework::TakeTimes() {
  passTime = PassRenderTime(GetCurrentUpdatePass());
  renderClock = TimeManager::RenderTime();
}

void RenderFramework::Update() {
  if (updateHook != nullptr) updateHook();
  TakeTimes();
  ModuleRegistry& registry = ModuleRegistry::Instance();
  SetCurrentUpdatePass(1);
  updateRunner_.time = TimeManager::UnpausedClock();
  // Values written by modules during the real-time pass carry real time, the same clock these
  // modules are given.
  SetCurrentWriteStamp(static_cast<std::uint32_t>(updateRunner_.time));
  registry.RunPhase(updateRunner_);
  // Set even when the game is paused and the second run is skipped, because PostUpdate and
  // TakeTimes read it afterwards.
  SetCurrentUpdatePass(0);
  // Game code that writes Murlo values after this (the game-object update)
  // stamps them with the game clock, paused or not.
  SetCurrentWriteStamp(static_cast<std::uint32_t>(TimeManager::GameClock()));
  if (TimeManager::CurrentState() == TimeManager::kRunning) {
    updateRunner_.time = TimeManager::GameClock();
    registry.RunPhase(updateRunner_);
  }
}

void RenderFramework::PostUpdate() {
  if (postUpdateHook != nullptr) postUpdateHook();
  // Relies on Update having left pass 0, so modules of both passes get the game clock here.
  lateUpdateRunner_.time = TimeManager::ClockOfPass(GetCurrentUpdatePass());
  ModuleRegistry::Instance().RunPhase(lateUpdateRunner_);
}

// False when no such module is registered, as well as when its Start has not completed.
bool RenderFramework::ShadowRenderStarted() const {
  const Module* shadow = ModuleRegistry::Instance().FindByName("ShadowRender");
  return shadow != nullptr && shadow->GetPhaseRecord(ModulePhase::Start).done;
}

void RenderFramework::RenderFrame() {
  TakeTimes();
  // Returning here leaves lightsChanged set, so a change made before rendering begins is still
  // seen by the first frame that is really drawn.
  if (!ShadowRenderStarted()) return;
  ShadowRender::BeginFrame();
  UpdateFrameState();
  ModuleRegistry& registry = ModuleRegistry::Instance();
  renderFrameRunner_.frameData = &frame;
  renderFrameRunner_.time = passTime;
  registry.RunPhase(renderFrameRunner_);
  // Stamps count 1/3000 s, so a pass time of 6000 becomes 2.0 seconds.
  ShaderCore::SetFrameTime(static_cast<float>(passTime) / 3000.0f);
  renderViewRunner_.time = passTime;
  // Views are packed in slot order, so going backwards draws the default slot's view last, after
  // those of the higher slots.
  for (std::int32_t i = frame.viewCount - 1; i >= 0; --i) {
    View& view = frame.views[i];
    // Set again for each view because slots without a target of their own can share one, and the
    // last SetupView would otherwise decide its matrices.
    ShaderCore::SetTargetMatrices(view.target, &view.viewMatrix, &view.cullViewProjection,
                                  &view.pixelViewProjection);
    ShaderCore::SetRenderTarget(view.target);
    // Published for CurrentViewTime. The runner itself passes passTime for all views, so a module
    // that needs the time of this view has to ask for it.
    currentViewTime_ = view.time;
    renderViewRunner_.view = &view;
    registry.RunPhase(renderViewRunner_);
  }
  lightsChanged = false;
}

// A disabled slot still counts as taken. A slot is given back by clearing its kSlotInUse flag.
CameraSlot* RenderFramework::InitViews() {
  for (CameraSlot& slot : cameraSlots) {
    if ((slot.flags & kSlotInUse) != 0) continue;
    ResetSlot(slot, kSlotInUse);
    return &slot;
  }
  return nullptr;
}

std::int32_t RenderFramework::SetLetterboxViewport(std::int32_t target, std::int32_t* outY,
                                                   std::int32_t* outHeight) {
  // With a letterbox aspect of 4/3 the factor is 0.75. A target 480 high gets a band of 360
  // starting at y 60. The out values are in the target's render height instead: 450 gives 337.5,
  // rounded to 338, and y (450 - 338) / 2 = 56. Without a target both come out as 0.
  const float factor = letterboxAspect * 0.5625f;
  std::int32_t result = -1;
  const ShaderCore::RenderTarget* t = ShaderCore::GetRenderTarget(target);
  if (t != nullptr && t->width != 0) {
    const std::int32_t h = static_cast<std::int32_t>(static_cast<float>(t->height) * factor + 0.5f);
    result = ShaderCore::CreateRenderTarget("fullscreen4x3letterboxed", 0, (t->height - h) >> 1, t->width, h,
                                            0x21, target, t->format, 48, t->renderWidth, t->renderHeight);
  }
  const std::int32_t virtualHeight = t != nullptr ? t->renderHeight : 0;
  const std::int32_t band = static_cast<std::int32_t>(static_cast<float>(virtualHeight) * factor + 0.5f);
  if (outY != nullptr) *outY = (virtualHeight - band) / 2;
  if (outHeight != nullptr) *outHeight = band;
  return result;
}

// Slots that give no view leave no gap, so a view's index can be lower than its slot's. Slots
// beyond the view limit are left out, which favours the low ones.
void RenderFramework::UpdateFrameState() {
  frame.viewCount = 0;
  for (int i = 0; i < kCameraSlots && frame.viewCount < kMaxViews; ++i) {
    CameraSlot& slot = cameraSlots[i];
    if ((slot.flags & kSlotInUse) == 0 || (slot.flags & kSlotDisabled) != 0) continue;
    sCameraUpdate& state = slotStates_[i];
    Cameras::GetMatrix(slot.cameraRow, &state);

    std::int32_t target = -1;
    float aspect = screenAspect;
    if ((slot.flags & kSlotOwnTarget) != 0) {
      // A slot with its own target but no name or a zero height keeps target -1 and is dropped
      // below. This flag wins when kSlotSubTarget is set too.
      if (slot.height != 0 && slot.targetName != nullptr) {
        target = ShaderCore::CreateRenderTarget(slot.targetName, slot.x, slot.y, slot.width, slot.height, 6,
                                                0, 21, 48, 0, 0);
      }
      aspect = slot.aspect;
    } else if ((slot.flags & kSlotSubTarget) != 0) {
      // SetupView selects the target of each view it prepares, so for later slots the current
      // target is that of the view before, not the one RenderFrame began with.
      const std::int32_t current = ShaderCore::GetCurrentRenderTarget();
      const ShaderCore::RenderTarget* t = ShaderCore::GetRenderTarget(current);
      if (t != nullptr && t->width != 0 && slot.targetName != nullptr) {
        // The child covers its parent's whole rectangle and keeps the parent's flags, except for
        // the clears and the back-buffer mark.
        const std::uint32_t flags =
            (t->flags & ~(ShaderCore::kTargetClearDepth | ShaderCore::kTargetClearColour |
                          ShaderCore::kTargetBackBuffer)) |
            ShaderCore::kTargetChild;
        target =
            ShaderCore::CreateRenderTarget(slot.targetName, t->x, t->y, t->width, t->height, flags, current,
                                           t->format, t->extra, t->renderWidth, t->renderHeight);
      }
    } else {
      target = ShaderCore::GetCurrentRenderTarget();
      if (ShaderCore::RenderTarget* t = ShaderCore::GetRenderTarget(target)) {
        t->clearColour = PackColour128(clearColour);
      } else {
        target = -1;
      }
    }
    // Nothing can be drawn for a camera without a target: no view.
    if (target < 0) continue;

    View& view = frame.views[frame.viewCount];
    // Tests the slot index, not the view index: slot 0 runs on the pass time, other cameras on the
    // render clock.
    view.time = i == 0 ? passTime : renderClock;
    view.target = target;
    view.viewFlags = slot.viewFlags;
    view.userValue = slot.userValue;
    view.camera.aspect = aspect;
    SetupView(view, state);
    ++frame.viewCount;
  }
}

// The caller must have set view.target and camera.aspect: the target is selected first, and the
// vertical angle is derived from the aspect.
void RenderFramework::SetupView(View& view, const sCameraUpdate& state) {
  ShaderCore::SetRenderTarget(view.target);
  ViewCamera& camera = view.camera;
  camera.position = state.Pos;
  camera.right = state.Right;
  camera.up = state.Up;
  camera.direction = state.Dir;
  // A rejected near or far leaves the value the view already holds. With 0.5 and 500 held, a near
  // of -1 is ignored and a far of 200000 is cut to the limit. Far is tested after near, so it is
  // compared with the near just accepted.
  if (state.Near >= 0.0f && state.Near < camera.far) camera.near = state.Near;
  if (state.Far > camera.near) {
    float limit = ShaderCore::GetFarClipLimit();
    if (!(limit > 0.0f)) limit = kDefaultFarClipLimit;
    camera.far = std::fmin(state.Far, limit);
  }
  // FovV is in degrees and is used as the full horizontal angle; the vertical one follows from the
  // aspect. For 90 at 4:3, halfAngleH is pi/4 with tangent 1, and halfAngleV is atan(0.75), about
  // 0.6435.
  camera.halfAngleH = state.FovV * kPi / 180.0f * 0.5f;
  camera.halfAngleV = std::atan(std::tan(camera.halfAngleH) / camera.aspect);
  const float t = std::tan(camera.halfAngleV);
  camera.tanSquaredV = t * t;
  camera.focusDistance = state.FocusDistance;
  camera.focusRange = state.FocusRange;
  camera.focusEnabled = state.FocusDistance != 0.0f ? 1.0f : 0.0f;
  camera.lodScale = lodScale_;
  // A tangent of 0.75 squared is 0.5625, so a scale of 1.35 gives 1.8225 / 0.5625 = 3.24. A zero
  // angle gives 0 instead of a division by zero.
  camera.lodFactor =
      camera.tanSquaredV == 0.0f ? 0.0f : camera.lodScale * camera.lodScale / camera.tanSquaredV;
  view.cameraIndex = static_cast<std::int32_t>(state.Index);
  camera.extraByte = state.flags[0];
  // Must follow the fields above and come before SetupViewProjection, which reads
  // camera.viewMatrix.
  View::SetupCamera(camera);
  SetupViewProjection(view, state.ProjectionType);
}

void RenderFramework::SetupViewProjection(View& view, std::uint32_t projectionType) {
  const ViewCamera& camera = view.camera;
  if (projectionType != 0) {
    // SetPerspective gets the full vertical angle in degrees: a half angle of 0.6435 becomes
    // 73.74.
    ShaderCore::SetPerspective(view.target, &view.projection, 2.0f * camera.halfAngleV * 180.0f / kPi,
                               camera.aspect, camera.near, camera.far);
  } else {
    ShaderCore::SetOrthographic(view.target, 1.0f, &view.projection, 1.0f, 0.0f);
  }
  view.viewMatrix = camera.viewMatrix;
  view.viewProjection = Times(view.viewMatrix, view.projection);
  view.frameViewMatrix = ShaderCore::IsStarted() ? ShaderCore::AllocFrameMatrix(view.viewMatrix) : nullptr;
  // The cull and pixel matrices are built from the camera's perspective whatever the projection
  // type, so they can differ from viewProjection.
  view.cullViewProjection = Times(view.viewMatrix, DepthRangePerspective(camera, 1.0f, 1.0f));
  const float width = static_cast<float>(ShaderCore::GetRenderTargetWidth(view.target));
  const float height = static_cast<float>(ShaderCore::GetRenderTargetHeight(view.target));
  view.pixelViewProjection =
      Times(view.viewMatrix, DepthRangePerspective(camera, width / kPixelScale, height / kPixelScale));
  ShaderCore::SetRenderTarget(view.target);
  ShaderCore::SetTargetMatrices(view.target, &view.viewMatrix, &view.cullViewProjection,
                                &view.pixelViewProjection);
}

namespace HeapManager {

namespace {

struct Heaps {
  void* block = nullptr;
  std::size_t blockSize = 0;
  LocalAllocator heaps[2];
  bool made[2] = {false, false};
  void (*postHeapHook)(void*) = nullptr;
};

Heaps& H() {
  static Heaps heaps;
  return heaps;
}

constexpr std::uint32_t kSizes[2] = {kRenderHeapBytes, kSceneHeapBytes};
// Shifts, not byte counts: 1 << 4 is 16 for the render heap, 1 << 7 is 128 for the scene heap.
constexpr std::uint32_t kAlignmentShifts[2] = {4, 7};
constexpr const char* kNames[2] = {"RenderHeap", "SceneHeap"};

}  // namespace

// Does nothing when the block already exists. The block holds 10485760 + 12582912 + 2 * 4096 =
// 23076864 bytes: the render heap at offset 0, a gap, the scene heap at 10489856, and a gap. That
// second offset is a multiple of 128, so with the block aligned to 128 the scene heap starts
// aligned.
bool Init() {
  Heaps& h = H();
  if (h.block != nullptr) return true;
  const std::size_t total = std::size_t{kSizes[0]} + kSizes[1] + 2 * std::size_t{kHeapGapBytes};
  // Each parameter points to the one before it and the call takes the last, so all four must stay
  // alive until AllocWithParams returns.
  AllocParam line(AllocTag::Line, static_cast<std::uintptr_t>(__LINE__));
  AllocParam file(AllocTag::File, kHeapSource, &line);
  AllocParam alignment(AllocTag::Alignment, 128, &file);
  AllocParam name(AllocTag::Name, "RenderFrameworkMainHeap::", &alignment);
  h.block = MemoryHandler::GetDefaultTaggedAllocator()->AllocWithParams(total, &name);
  if (h.block == nullptr) return false;
  h.blockSize = total;
  std::size_t offset = 0;
  for (int i = 0; i < 2; ++i) {
    // A LocalAllocator, once destroyed, is made anew in place.
    h.heaps[i].~LocalAllocator();
    new (&h.heaps[i]) LocalAllocator();
    h.made[i] = h.heaps[i].Create(kNames[i], kSizes[i], static_cast<std::uint8_t*>(h.block) + offset,
                                  1u << kAlignmentShifts[i]);
    // Shutdown destroys just the heaps marked as made, then frees the block, so a later Init can
    // try again from nothing.
    if (!h.made[i]) {
      Shutdown();
      return false;
    }
    offset += kSizes[i] + kHeapGapBytes;
  }
  if (h.postHeapHook != nullptr) {
    // The hook gets the address of a local, which is valid only during the call.
    std::uint32_t reported = static_cast<std::uint32_t>(total);
    h.postHeapHook(&reported);
  }
  return true;
}

// The heaps lie inside the block, so they are destroyed before it is freed. Whatever was allocated
// from them must be finished with by then. The hook is kept, and a second call finds nothing to
// do.
void Shutdown() {
  Heaps& h = H();
  for (int i = 0; i < 2; ++i) {
    if (h.made[i]) h.heaps[i].Destroy();
    h.made[i] = false;
  }
  if (h.block != nullptr) MemoryHandler::GetDefaultTaggedAllocator()->Free(h.block, h.blockSize);
  h.block = nullptr;
  h.blockSize = 0;
}

void SetPostHeapHook(void (*hook)(void*)) { H().postHeapHook = hook; }
LocalAllocator* RenderHeap() { return H().made[0] ? &H().heaps[0] : nullptr; }
LocalAllocator* SceneHeap() { return H().made[1] ? &H().heaps[1] : nullptr; }
std::uint32_t HeapSize(int heap) { return heap == 0 || heap == 1 ? kSizes[heap] : 0; }

}  // namespace HeapManager

}  // namespace RFW
