/*
 * Keeps two 2D render objects, the console font and two component lists going between Start and
 * Stop, and drives the lists each frame. Update runs the second list only when the whole first
 * list reports ready, while RenderFrame draws both regardless. The debug object's handle sits in a
 * file-wide variable, whereas the front-end handle belongs to the manager. RenderFrame reads the
 * framework's screen aspect, which ChangeDisplayMode refreshes.
 */
#include "frontend/presentation/manager_2d.h"

#include "render/framework/render_framework.h"
#include "render/framework/render_layers.h"
#include "shadercore/capture/console_font.h"
#include "shadercore/device/device.h"
#include "shadercore/frame/frame_memory.h"
#include "shadercore/objects/render_objects.h"

namespace FE {

namespace {

// Render-object state as the shader core words it.
constexpr uint32_t kAlphaBlend = 1u << 6;
constexpr uint32_t kDepthTest = 1u << 16;
constexpr uint32_t kDepthWrite = 1u << 20;
constexpr uint32_t kFlatShaderMode = 2;

int32_t gDebugObject = -1;

class IdleComponent final : public Component2D {
 public:
  void Start() override {}
  void Stop() override {}
  bool Update(int32_t) override { return true; }
  void Render(int32_t) override {}
};

IdleComponent gIdle;
// Null-terminated, as the lists have always been walked.
Component2D* const kPassZero[] = {&gIdle, nullptr};
// Holds only the terminator, so each loop over it ends at once; without one, the loops would read
// past the end of the array.
Component2D* const kPassOne[] = {nullptr};

// An untextured, unlit 2D object over the layer, blended and without depth.
int32_t Make2DObject(const char* layerName) {
  RFW::RenderLayer* layer = RFW::RenderLayers::FindOrCreate(layerName, -1);
  if (layer == nullptr) return -1;
  const uint16_t slot = RFW::RenderLayers::GetSlot(layer, 0, 2);
  ShaderCore::RenderObjectHandle handle =
      ShaderCore::CreateRenderObject(nullptr, slot, ShaderCore::kRenderObjectOrdered, "VLIT");
  ShaderCore::RenderObject* object = ShaderCore::GetRenderObject(handle);
  // A failure of either kind becomes -1, the value Release skips.
  if (object == nullptr || handle == ShaderCore::NullRenderObject()) return -1;
  ShaderCore::SetRenderObjectShaderMode(handle, kFlatShaderMode);
  object->blendWord |= kAlphaBlend;
  object->depthWord &= ~(kDepthTest | kDepthWrite);
  return handle;
}

// Resets the handle after the release, so a second call for it does nothing.
void Release(int32_t* handle) {
  if (*handle < 0) return;
  ShaderCore::RenderObjectHandle h = static_cast<ShaderCore::RenderObjectHandle>(*handle);
  RFW::RenderLayers::ReleaseRenderObject(h);
  *handle = -1;
}

}  // namespace

Manager2D* Manager2D::sInstance = nullptr;

Manager2D::Manager2D() { sInstance = this; }

Manager2D::~Manager2D() {
  if (started) Stop();
  if (sInstance == this) sInstance = nullptr;
}

ModuleResult Manager2D::Start() {
  SetUpdatePass(1);
  if (started) return ModuleResult::Done;
  gDebugObject = Make2DObject("FEDEBUG");
  ShaderCore::ConsoleFontInit();
  for (Component2D* const* c = kPassZero; *c != nullptr; ++c) (*c)->Start();
  for (Component2D* const* c = kPassOne; *c != nullptr; ++c) (*c)->Start();
  mFrontEnd = Make2DObject("FE");
  started = true;
  return ModuleResult::Done;
}

ModuleResult Manager2D::Stop() {
  if (!started) return ModuleResult::Done;
  // The lists stop in the opposite order to Start, second before first.
  for (Component2D* const* c = kPassOne; *c != nullptr; ++c) (*c)->Stop();
  for (Component2D* const* c = kPassZero; *c != nullptr; ++c) (*c)->Stop();
  ShaderCore::ConsoleFontShutdown();
  Release(&gDebugObject);
  Release(&mFrontEnd);
  started = false;
  return ModuleResult::Done;
}

ModuleResult Manager2D::Update(const int32_t*) {
  bool ready = true;
  // Update stands before ready in the test so that a component still runs after an earlier one was
  // not ready.
  for (Component2D* const* c = kPassZero; *c != nullptr; ++c) ready = (*c)->Update(0) && ready;
  if (ready) {
    for (Component2D* const* c = kPassOne; *c != nullptr; ++c) (*c)->Update(1);
  }
  return ModuleResult::Done;
}

ModuleResult Manager2D::RenderFrame(RFW::FrameData*, const int32_t*) {
  RFW::RenderFramework& framework = RFW::RenderFramework::Get();
  // A 640 by 480 mode gives 1.33, below 1.78, and asks; exactly 16:9 does not, since the test is
  // strict.
  if (framework.screenAspect < kWidestLetterboxed) {
    // Only made (or found) here; the current view keeps its own target.
    framework.SetLetterboxViewport(ShaderCore::GetCurrentRenderTarget(), nullptr, nullptr);
    ++mLetterboxRequests;
  }
  for (Component2D* const* c = kPassZero; *c != nullptr; ++c) (*c)->Render(0);
  for (Component2D* const* c = kPassOne; *c != nullptr; ++c) (*c)->Render(1);
  return ModuleResult::Done;
}

int32_t DebugRenderObject() { return gDebugObject; }

int ChangeDisplayMode(int index) {
  const int result = ShaderCore::SetDisplayMode(index);
  // RenderFrame compares this stored value, so a mode accepted without the copy would be judged by
  // the old shape.
  if (result >= 0) RFW::RenderFramework::Get().screenAspect = ShaderCore::ScreenAspect();
  return result;
}

}  // namespace FE
