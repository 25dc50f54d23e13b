/*
 * Creates, keeps alive and destroys the Direct3D 9 device, and turns adapter capabilities into the
 * limits that other code reads through the accessors. All state sits in one shared record reached
 * through Dev(). A frame runs from BeginScene, which first checks for a lost device, to
 * PresentFrame, which copies the off-screen colour texture, when there is one, to the back buffer
 * and presents it. After a loss, CheckDevice releases the default-pool resources, resets the
 * device and restores them; the installed hooks let other modules do the same for theirs.
 */
#include "shadercore/device/device.h"

#include <cstring>

#include "platform/win/clock.h"
#include "services/core/print.h"
#include "shadercore/device/device_internal.h"
#include "shadercore/device/state_cache.h"

namespace ShaderCore {

using namespace internal;

namespace {

constexpr std::uint32_t kLostDeviceWaitMs = 50;
// Room for eight vertices of 28 bytes; the quad uses the first four, 112 bytes.
constexpr std::uint32_t kQuadBufferBytes = 224;
constexpr std::uint32_t kQuadVertexBytes = 28;
// Without the FPU flag Direct3D 9 switches the calling thread's floating-point unit to single
// precision, which would change results in unrelated code.
constexpr std::uint32_t kHardwareCreateFlags =
    d3d9::kCreateHardwareVertexProcessing | d3d9::kCreatePureDevice | d3d9::kCreateFpuPreserve;
constexpr std::uint32_t kSoftwareCreateFlags =
    d3d9::kCreateSoftwareVertexProcessing | d3d9::kCreateFpuPreserve;
// Stored as the refresh rate while a creation is under way and after it fails; success replaces it
// with the mode's own rate.
constexpr float kNoModeRefreshRate = 999.0f;

RendererFailureFunction g_failure = nullptr;
WrapperProbeFunction g_wrapperProbe = nullptr;
BackdropRestoreFunction g_restoreBackdrop = nullptr;
DeviceResetFunction g_beforeReset = nullptr;
DeviceResetFunction g_afterReset = nullptr;
StripBindFunction g_bindStrip = nullptr;

// Takes the pointer by reference and clears it, so releasing the same field twice does no harm.
// The teardown functions rely on this, as they overlap.
template <typename T>
void ReleaseObject(T*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

// Conditional support is enough, because the screen textures have one level and are drawn with
// clamped coordinates. The answer is false only when the adapter demands powers of two without
// that exception.
bool CanRenderAnySize(const d3d9::Caps& caps) {
  return (caps.texture_caps & d3d9::kTextureCapsNonPow2Conditional) != 0 ||
         (caps.texture_caps & d3d9::kTextureCapsPow2) == 0;
}

// Null before the adapters are listed, after DestroyDevice has cleared the list, and when the
// index is out of range, so callers must test it.
const d3d9::Caps* CurrentCaps() {
  DeviceRecord& d = Dev();
  return d.adapterIndex < d.adapters.size() ? &d.adapters[d.adapterIndex].caps : nullptr;
}

// The caller owns the reference that comes back and must release it. Null when either step fails.
d3d9::Surface* GetBackBuffer() {
  DeviceRecord& d = Dev();
  d3d9::SwapChain* chain = nullptr;
  if (d.device->GetSwapChain(0, &chain) != d3d9::kOk) return nullptr;
  d3d9::Surface* back = nullptr;
  if (chain->GetBackBuffer(0, d3d9::kBackBufferMono, &back) != d3d9::kOk) back = nullptr;
  chain->Release();
  return back;
}

void CreateFullScreenQuadBuffer() {
  DeviceRecord& d = Dev();
  // An existing buffer is kept. It must be released before a device reset, since it may lie in the
  // default pool.
  if (d.quadBuffer != nullptr) return;
  // Write-only and dynamic suit the discarding lock made for each quad. With software vertex
  // processing the CPU reads the vertices, so the buffer goes into system memory instead.
  d.device->CreateVertexBuffer(
      kQuadBufferBytes, d3d9::kUsageWriteOnly | d3d9::kUsageDynamic | d.bufferUsageFlags, 0,
      d.hardwareVertexProcessing ? d3d9::kPoolDefault : d3d9::kPoolSystemMem, &d.quadBuffer);
}

// A one-level texture of screen size and its surface; false, with nothing
// left over, when either cannot be had.
bool CreateScreenTexture(std::uint32_t usage, std::uint32_t format, d3d9::Texture** texture,
                         d3d9::Surface** level) {
  DeviceRecord& d = Dev();
  *texture = nullptr;
  if (d.device->CreateTexture(d.screenWidth, d.screenHeight, 1, usage, format, d3d9::kPoolDefault, texture) !=
      d3d9::kOk) {
    return false;
  }
  *level = nullptr;
  if ((*texture)->GetSurfaceLevel(0, level) != d3d9::kOk) {
    (*texture)->Release();
    // The surface could not be had, so the texture made above has been given back already; callers
    // ignore both outputs on false.
    return false;
  }
  return true;
}

// Replaces the back buffer as the frame's colour target by a texture of
// screen size when one can be made; failing that the back buffer stays.
void CreateOffscreenColourTarget() {
  DeviceRecord& d = Dev();
  d3d9::Texture* texture;
  d3d9::Surface* level;
  if (!CreateScreenTexture(d3d9::kUsageRenderTarget, d.backBufferFormat, &texture, &level)) return;
  // The back buffer's reference is dropped only now that the replacement exists.
  ReleaseObject(d.colourSurface);
  d.offscreenTexture = texture;
  d.colourSurface = level;
}

// Swaps the plain depth surface for level 0 of a depth texture. The depthSurface field then owns a
// reference, whereas without the texture it is a bare alias of depthStencil; ReleaseFrameSurfaces
// depends on that difference.
void CreateDepthTextureTarget() {
  DeviceRecord& d = Dev();
  d3d9::Texture* texture;
  d3d9::Surface* level;
  if (!CreateScreenTexture(d3d9::kUsageDepthStencil, d.depthFormat, &texture, &level)) return;
  ReleaseObject(d.depthStencil);
  d.depthTexture = texture;
  d.depthSurface = level;
}

void SetFrameTargetsOnDevice() {
  DeviceRecord& d = Dev();
  if (d.colourSurface != nullptr) d.device->SetRenderTarget(0, d.colourSurface);
  d.device->SetDepthStencilSurface(d.depthSurface);
  // The targets were set on the device directly, so the shadow record is brought into line by
  // hand.
  SetCurrentTargetsShadow(d.colourSurface, d.depthSurface);
}

// Puts the back buffer in as colour target, without depth, before the
// off-screen texture goes.
void ReleaseOffscreenColourTarget() {
  DeviceRecord& d = Dev();
  if (d.offscreenTexture == nullptr) return;
  d3d9::Surface* back = GetBackBuffer();
  if (back != nullptr) {
    SetRenderTargets(back, nullptr);
    back->Release();
  }
  // Told before the release, while the pointer is still valid: PresentFrame binds this texture
  // through the state cache.
  ForgetTexture(d.offscreenTexture);
  ReleaseObject(d.offscreenTexture);
}

void ReleaseFrameSurfaces() {
  DeviceRecord& d = Dev();
  if (d.depthTexture != nullptr) {
    // The depth target is then the texture's level 0, which holds a reference.
    ForgetTexture(d.depthTexture);
    ReleaseObject(d.depthSurface);
    ReleaseObject(d.depthTexture);
  }
  // Without a depth texture this is an alias with no reference of its own, so it is only cleared;
  // the reference goes through depthStencil below.
  d.depthSurface = nullptr;
  ReleaseObject(d.colourSurface);
  ReleaseObject(d.depthStencil);
}

void UpdateFallbackPath() {
  DeviceRecord& d = Dev();
  // Exactly 384 MB still takes the fallback path, as does a shader model below 3 with more memory.
  d.fallbackPath = d.pixelShaderMajor < 3 || d.textureMemoryMB <= 384;
}

void UpdateTextureMemory() {
  DeviceRecord& d = Dev();
  if (d.device == nullptr) return;
  // Bytes to megabytes: 536870912 >> 20 is 512.
  d.textureMemoryMB = d.device->GetAvailableTextureMem() >> 20;
  // Only a low reading lowers the limit again, and a reading of 0 leaves it alone. The fallback
  // path chosen at creation stays as it is.
  if (d.textureMemoryMB >= 1 && d.textureMemoryMB <= 32) UpdateTextureSizeLimit();
}

// Undoes a creation that stopped half-way.
std::int32_t FailCreation() {
  // Can be called from each step of creation, since DestroyDevice copes with objects that were not
  // made yet. The refresh rate is set afterwards because DestroyDevice does not touch it.
  ReportFatal();
  DestroyDevice();
  Dev().refreshRate = kNoModeRefreshRate;
  return kDeviceFailed;
}

// Writes the four vertices of the quad that copies the off-screen frame and
// draws them as one strip.
void DrawFullScreenQuad(std::uint32_t colour) {
  DeviceRecord& d = Dev();
  if (d.quadBuffer == nullptr) return;
  const float dx = 0.25f / static_cast<float>(d.screenWidth);
  const float dy = 0.25f / static_cast<float>(d.screenHeight);
  // Strip order: bottom left, bottom right, top left, top right. The v coordinate is 1 at the
  // bottom, because texture rows run downwards while clip-space y runs upwards.
  const float corners[4][4] = {
      {-1 - dx, -1 + dy, 0, 1}, {1 - dx, -1 + dy, 1, 1}, {-1 - dx, 1 + dy, 0, 0}, {1 - dx, 1 + dy, 1, 0}};
  void* bytes = nullptr;
  // Discarding lets the driver hand out fresh memory instead of waiting until the GPU has finished
  // with the previous quad.
  if (d.quadBuffer->Lock(0, 4 * kQuadVertexBytes, &bytes, d3d9::kLockDiscard) != d3d9::kOk) return;
  auto* out = static_cast<std::uint8_t*>(bytes);
  for (const auto& c : corners) {
    const float position[4] = {c[0], c[1], 0.0f, 1.0f};
    const float uv[2] = {c[2], c[3]};
    // Each vertex is 16 bytes of position, the colour at offset 16 and the texture coordinates at
    // offset 20, 28 bytes in all. The vertex format bound by the strip hook has to match this
    // layout.
    std::memcpy(out, position, sizeof(position));
    std::memcpy(out + 16, &colour, 4);
    std::memcpy(out + 20, uv, sizeof(uv));
    out += kQuadVertexBytes;
  }
  d.quadBuffer->Unlock();
  if (g_bindStrip != nullptr) g_bindStrip();
  d.device->SetStreamSource(0, d.quadBuffer, 0, kQuadVertexBytes);
  d.device->DrawPrimitive(d3d9::kPrimitiveTriangleStrip, 0, 2);
}

}  // namespace

namespace internal {

// Built on first use, so the setters can fill it long before a device exists.
DeviceRecord& Dev() {
  static DeviceRecord d;
  return d;
}

void ReportFatal() {
  if (g_failure != nullptr) {
    g_failure(1);
  } else {
    Plim::PrintAlert("renderer: fatal device failure with no failure handler installed\n");
  }
}

bool UnderMacWrapper() { return g_wrapperProbe != nullptr && g_wrapperProbe(); }

void UpdateTextureSizeLimit() {
  DeviceRecord& d = Dev();
  const d3d9::Caps* caps = CurrentCaps();
  std::int32_t limit;
  if (d.fallbackPath) {
    limit = 64;
    if (caps != nullptr && (caps->primitive_misc_caps & d3d9::kMiscCapsBlendOp) != 0) limit = 128;
    if (d.pixelShaderMajor >= 2) limit = 256;
  } else {
    // Off the fallback path, 400 MB gives 128 x 2 = 256 and 512 MB gives 512. A device that
    // started on this path but later reports 20 MB gets 128 / 2 = 64 through the last test.
    limit = 128;
    if (d.textureMemoryMB >= 384) limit *= 2;
    if (d.textureMemoryMB >= 512) limit *= 2;
  }
  if (d.textureMemoryMB <= 64) limit /= 2;
  d.textureSizeLimit = limit;
}

// Direct3D 9 refuses a Reset while default-pool resources or references to the back buffer remain,
// so the module's own go here and the hook lets other code drop theirs. Calling it again after a
// failed reset is harmless, as released fields are null.
void ReleaseDefaultPoolResources() {
  DeviceRecord& d = Dev();
  ReleaseObject(d.quadBuffer);
  ReleaseObject(d.captureSurface);
  if (g_beforeReset != nullptr) g_beforeReset();
  SetCurrentTargetsShadow(nullptr, nullptr);
  ReleaseOffscreenColourTarget();
  ReleaseFrameSurfaces();
}

// Runs after a successful Reset. The frame targets are set before the two hooks are called, so
// these find a complete device; the null tests keep surfaces that already exist.
void RestoreDefaultPoolResources() {
  DeviceRecord& d = Dev();
  WaitForGpuIdle();
  CreateFullScreenQuadBuffer();
  if (d.colourSurface == nullptr) d.colourSurface = GetBackBuffer();
  if (d.depthStencil == nullptr) {
    d.device->CreateDepthStencilSurface(d.screenWidth, d.screenHeight, d.depthFormat, 0, 0, false,
                                        &d.depthStencil);
  }
  // An alias without a reference of its own; see ReleaseFrameSurfaces.
  d.depthSurface = d.depthStencil;
  const d3d9::Caps* caps = CurrentCaps();
  if (caps != nullptr && CanRenderAnySize(*caps)) CreateOffscreenColourTarget();
  SetFrameTargetsOnDevice();
  if (g_afterReset != nullptr) g_afterReset();
  if (g_restoreBackdrop != nullptr) g_restoreBackdrop();
}

}  // namespace internal

void SetRendererFailureFunction(RendererFailureFunction function) { g_failure = function; }
void SetWrapperProbeFunction(WrapperProbeFunction function) { g_wrapperProbe = function; }
void SetBackdropRestoreFunction(BackdropRestoreFunction function) { g_restoreBackdrop = function; }
void ReportRendererFailure() { ReportFatal(); }
void SetDeviceResetFunctions(DeviceResetFunction beforeReset, DeviceResetFunction afterReset) {
  g_beforeReset = beforeReset;
  g_afterReset = afterReset;
}
void SetStripBindFunction(StripBindFunction function) { g_bindStrip = function; }
// Must be set before CreateDevice, which fails at once while this is 0.
void SetMainWindow(std::uint32_t window) { Dev().window = window; }
void SetAdapterIndex(std::uint32_t adapter) { Dev().adapterIndex = adapter; }
// CreateDevice turns 0 into 32, and lowers the value to 16 on adapters with two or fewer
// simultaneous textures.
void SetColourDepth(std::int32_t bits) { Dev().colourDepth = bits; }

std::int32_t CreateDevice(int width, int height, int, int, int displayOption) {
  return CreateDevice(width, height, displayOption);
}

// Width and height are ignored: the display mode list selects the mode, and the back buffer's real
// size becomes the screen size. With a device already there the call succeeds and changes nothing,
// even for a different display option.
std::int32_t CreateDevice(int, int, int displayOption) {
  DeviceRecord& d = Dev();
  if (d.device != nullptr) return kDeviceOk;
  if (d.window == 0) return kDeviceFailed;
  if (d.failNextDevice) {
    // Cleared before use, so one request affects one attempt.
    d.failNextDevice = false;
    d3d9::test::FailCall("CreateSystem");
  }

  // 1. The rendering system, the desktop and the adapters.
  if (d.system == nullptr) d.system = d3d9::CreateSystem(d3d9::kSdkVersion);
  if (d.system == nullptr) return FailCreation();
  d3d9::DisplayMode desktop;
  // The height test guards the division on the next line.
  if (d.system->GetAdapterDisplayMode(0, &desktop) != d3d9::kOk || desktop.height == 0) return FailCreation();
  d.desktopAspect = static_cast<float>(desktop.width) / static_cast<float>(desktop.height);
  if (EnumerateAdapters() != 0) return FailCreation();
  d.displayOption = displayOption;
  d.refreshRate = kNoModeRefreshRate;

  // 2. The adapter: the one asked for when it has a hardware device, else
  // the first that has.
  auto hasHardware = [&](std::uint32_t a) {
    return a < d.adapters.size() && d.adapters[a].caps.device_type == d3d9::kDeviceHardware;
  };
  // An index that is out of range or without hardware is replaced: asked for adapter 5 where only
  // 1 has hardware, the search ends at 1. The value 0xFFFFFFFF means none found yet, and it also
  // stops the loop at the first match.
  if (!hasHardware(d.adapterIndex)) {
    d.adapterIndex = 0xFFFFFFFFu;
    for (std::uint32_t a = 0; a < d.adapters.size() && d.adapterIndex == 0xFFFFFFFFu; ++a) {
      if (hasHardware(a)) d.adapterIndex = a;
    }
    if (d.adapterIndex == 0xFFFFFFFFu) return FailCreation();
  }
  const d3d9::Caps caps = d.adapters[d.adapterIndex].caps;

  // 3, 4. Shader model and colour depth; weak adapters present at once and
  // skip the costly passes.
  d.pixelShaderMajor = (caps.pixel_shader_version >> 8) & 0xFF;
  if (d.colourDepth == 0) d.colourDepth = 32;
  const bool blendOp = (caps.primitive_misc_caps & d3d9::kMiscCapsBlendOp) != 0;
  std::uint32_t interval = d3d9::kPresentIntervalDefault;
  if (caps.max_simultaneous_textures <= 2) {
    d.colourDepth = 16;
    d.skipFogMap = true;
    d.skipMotionBlur = true;
    interval = d3d9::kPresentIntervalImmediate;
    if (!blendOp) d.farClipValue = 100.0f;
  }

  // 5. The display mode list, which selects the mode.
  if (!BuildDisplayModeList()) {
    // Cleans up as FailCreation does, but without calling the failure handler from here.
    DestroyDevice();
    d.refreshRate = kNoModeRefreshRate;
    return kDeviceFailed;
  }
  const AdapterMode mode = d.adapters[d.adapterIndex].modes[d.modeIndex];

  // 6, 7. Formats, checked once more with the other colour depth.
  std::uint32_t adapterFormat = mode.format;
  if (d.colourDepth == 16) {
    d.depthFormat = d3d9::kFormatD16;
    d.backBufferFormat = mode.format;
    d.skipFogMap = true;
    d.skipMotionBlur = true;
  } else {
    d.depthFormat = d3d9::kFormatD24S8;
    // A back buffer with alpha is paired with an X8R8G8B8 display; other formats are used as they
    // are. The adapter format keeps the display's own value, since the check below takes both.
    d.backBufferFormat = mode.format == d3d9::kFormatX8R8G8B8
                             ? static_cast<std::uint32_t>(d3d9::kFormatA8R8G8B8)
                             : mode.format;
  }
  if (d.system->CheckDeviceType(d.adapterIndex, d3d9::kDeviceHardware, adapterFormat, d.backBufferFormat,
                                false) != d3d9::kOk) {
    // One retry with the other depth: 32-bit drops to R5G6B5 with a 16-bit depth buffer, 16-bit
    // rises to X8R8G8B8 with a 24-bit one. A second refusal ends the creation.
    if (d.colourDepth == 32) {
      adapterFormat = d.backBufferFormat = d3d9::kFormatR5G6B5;
      d.depthFormat = d3d9::kFormatD16;
    } else {
      adapterFormat = d3d9::kFormatX8R8G8B8;
      d.backBufferFormat = d3d9::kFormatA8R8G8B8;
      d.depthFormat = d3d9::kFormatD24S8;
    }
    if (d.system->CheckDeviceType(d.adapterIndex, d3d9::kDeviceHardware, adapterFormat, d.backBufferFormat,
                                  false) != d3d9::kOk) {
      return FailCreation();
    }
  }

  // 8. Present parameters.
  d3d9::PresentParameters& p = d.presentParameters;
  // Starts from defaults, so nothing of an earlier creation remains. The structure lives in the
  // record because CheckDevice passes it to Reset.
  p = d3d9::PresentParameters();
  p.back_buffer_width = mode.width;
  p.back_buffer_height = mode.height;
  p.back_buffer_format = d.backBufferFormat;
  p.back_buffer_count = 1;
  p.swap_effect = d3d9::kSwapEffectDiscard;
  p.windowed = false;
  // The depth surface is made and set by this module, so the device must not add one.
  p.enable_auto_depth_stencil = false;
  p.auto_depth_stencil_format = d.depthFormat;
  p.presentation_interval = interval;

  // 9, 10. Vertex processing, and the device (software when hardware fails).
  const std::uint32_t vsMajor = (caps.vertex_shader_version >> 8) & 0xFF;
  const std::uint32_t vsMinor = caps.vertex_shader_version & 0xFF;
  // The low two bytes of the version hold major and minor: 0xFFFE0101 is 1.1, the lowest that
  // passes. Hardware transform and lighting is needed as well.
  const bool vs11 = (vsMajor == 1 && vsMinor >= 1) || vsMajor >= 2;
  d.hardwareVertexProcessing = vs11 && (caps.dev_caps & d3d9::kDevCapsHwTransformAndLight) != 0;
  if (!d.hardwareVertexProcessing) d.skipFogMap = true;
  d3d9::Result created = d.system->CreateDevice(
      d.adapterIndex, d3d9::kDeviceHardware, d.window,
      d.hardwareVertexProcessing ? kHardwareCreateFlags : kSoftwareCreateFlags, &p, &d.device);
  if (created != d3d9::kOk && d.hardwareVertexProcessing) {
    d.device = nullptr;
    // Software flags leave out the pure device too, which is allowed only with hardware vertex
    // processing.
    created = d.system->CreateDevice(d.adapterIndex, d3d9::kDeviceHardware, d.window, kSoftwareCreateFlags,
                                     &p, &d.device);
    if (created == d3d9::kOk) d.hardwareVertexProcessing = false;
  }
  if (created != d3d9::kOk || d.device == nullptr) {
    d.device = nullptr;
    return FailCreation();
  }

  // 11 - 13. Capability decisions.
  d.refreshRate = static_cast<float>(mode.refreshRate);
  d.textureMemoryMB = d.device->GetAvailableTextureMem() >> 20;
  // The order matters: the path depends on the shader model and the memory read above, and the
  // size limit depends on the path.
  UpdateFallbackPath();
  UpdateTextureSizeLimit();
  d.bufferUsageFlags =
      d.hardwareVertexProcessing ? 0u : static_cast<std::uint32_t>(d3d9::kUsageSoftwareProcessing);
  if (!d.hardwareVertexProcessing) {
    d.farClipValue = 100.0f;
    d.smallObjectCullRatio = 0.002f;
    if (caps.max_simultaneous_textures <= 2) {
      // Overrides the computed limit, so it has to come after UpdateTextureSizeLimit.
      d.textureSizeLimit = 64;
      if (!blendOp) d.farClipValue = 64.0f;
    }
  }
  // Taken after the last adjustment: 100 or 64 on weak adapters, otherwise the record's starting
  // value.
  d.farClipLimit = d.farClipValue;
  d.skipPostEffects = SkipMotionBlur();

  // 14. The device's starting state.
  ResetDeviceState();

  // 15, 16. The back buffer is the colour target; its size is the screen's.
  d.screenWidth = static_cast<std::int32_t>(p.back_buffer_width);
  d.screenHeight = static_cast<std::int32_t>(p.back_buffer_height);
  d.colourSurface = GetBackBuffer();
  if (d.colourSurface != nullptr) {
    // The surface's actual size wins over the requested one, and is written back so that a later
    // Reset asks for the same.
    d3d9::SurfaceDesc desc = d.colourSurface->GetDesc();
    d.screenWidth = static_cast<std::int32_t>(desc.width);
    d.screenHeight = static_cast<std::int32_t>(desc.height);
    p.back_buffer_width = desc.width;
    p.back_buffer_height = desc.height;
  }
  UpdateScreenAspect();
  SetCurrentTargetsShadow(d.colourSurface, nullptr);
  // Two rounds, one for the front buffer and one for the single back buffer, so that neither shows
  // old memory contents.
  for (int i = 0; i < 2; ++i) {
    d.device->Clear(0, nullptr, d3d9::kClearTarget, 0, 1.0f, 0);
    d.device->Present(nullptr, nullptr, 0, nullptr);
  }

  // 17 - 19. Depth, the off-screen targets, a cleared first frame and the
  // quad buffer.
  d.device->CreateDepthStencilSurface(d.screenWidth, d.screenHeight, d.depthFormat, 0, 0, false,
                                      &d.depthStencil);
  d.depthSurface = d.depthStencil;
  // Each target is optional: where its texture cannot be made, the back buffer or the plain depth
  // surface stays in use.
  if (CanRenderAnySize(caps)) {
    CreateOffscreenColourTarget();
    CreateDepthTextureTarget();
  }
  SetFrameTargetsOnDevice();
  // Clear fails when asked to clear depth with no depth surface set, so that flag is added only
  // when there is one.
  d.device->Clear(
      0, nullptr,
      d3d9::kClearTarget | (d.depthSurface != nullptr ? static_cast<std::uint32_t>(d3d9::kClearZBuffer) : 0u),
      0, 1.0f, 0);
  d.device->Present(nullptr, nullptr, 0, nullptr);
  CreateFullScreenQuadBuffer();
  return kDeviceOk;
}

// Releases children before the device and the device before the system. It works at each stage of
// a creation, since null fields are skipped, and it clears the adapter list so that the next
// creation lists the adapters again.
void DestroyDevice() {
  DeviceRecord& d = Dev();
  ReleaseObject(d.captureSurface);
  ReleaseObject(d.quadBuffer);
  SetCurrentTargetsShadow(nullptr, nullptr);
  // Needs a live device, from which it fetches the back buffer to put in place of the texture.
  if (d.device != nullptr) ReleaseOffscreenColourTarget();
  ReleaseObject(d.offscreenTexture);
  ReleaseFrameSurfaces();
  // Cleared a second time, because releasing the off-screen target has just set the back buffer as
  // target again.
  SetCurrentTargetsShadow(nullptr, nullptr);
  d.adapters.clear();
  d.enumerated = false;
  ReleaseObject(d.device);
  ReleaseObject(d.system);
  d.openSceneCount = 0;
}

// Answers whether drawing may go on. Without a device it answers true, so callers must test for
// one themselves, as BeginScene does.
bool CheckDevice() {
  DeviceRecord& d = Dev();
  ++d.checks;
  if (d.device == nullptr) return true;
  UpdateTextureMemory();
  d3d9::Result hr = d.device->TestCooperativeLevel();
  if (hr >= 0) return true;
  if (hr == d3d9::kDeviceLost) {
    // The device cannot be reset yet; the wait keeps a caller that polls each frame from spinning.
    platform::win::SleepMs(kLostDeviceWaitMs);
    return false;
  }
  if (hr != d3d9::kDeviceNotReset) return false;
  ReleaseDefaultPoolResources();
  hr = d.device->Reset(&d.presentParameters);
  // Everything stays released after a failed reset. The next call tests the device again and
  // retries once it reports that it can be reset.
  if (hr < 0) {
    if (hr == d3d9::kDeviceLost) platform::win::SleepMs(kLostDeviceWaitMs);
    return false;
  }
  RestoreDefaultPoolResources();
  return true;
}

bool HasDevice() { return Dev().device != nullptr; }

bool BeginScene() {
  DeviceRecord& d = Dev();
  if (d.device == nullptr || !CheckDevice()) return false;
  UpdateTextureMemory();
  if (d.device->BeginScene() != d3d9::kOk) return false;
  // Counted only on success, so that PresentFrame ends a scene only when one is open.
  ++d.openSceneCount;
  return true;
}

// Ends the open scene and shows it; without a device or an open scene it does nothing. The colour
// goes into the quad's vertices and so has no effect when the frame was drawn straight into the
// back buffer.
void PresentFrame(std::uint32_t colour) {
  DeviceRecord& d = Dev();
  if (d.device == nullptr || OpenSceneCount() == 0) return;
  --d.openSceneCount;
  if (d.offscreenTexture != nullptr) {
    d3d9::Surface* back = GetBackBuffer();
    if (back != nullptr) {
      // The texture is the current target, and a texture cannot be drawn into and sampled at once,
      // so the back buffer takes its place before the texture is bound.
      SetRenderTargets(back, nullptr);
      back->Release();
    }
    SetRenderState(d3d9::kRsZEnable, 0);
    SetRenderState(d3d9::kRsZWriteEnable, 0);
    SetTexture(0, d.offscreenTexture);
    SetSamplerState(0, d3d9::kSampMinFilter, 1);  // point
    SetSamplerState(0, d3d9::kSampMagFilter, 1);
    SetSamplerState(0, d3d9::kSampAddressU, 3);  // clamp
    SetSamplerState(0, d3d9::kSampAddressV, 3);
    SetRenderState(d3d9::kRsCullMode, 1);  // none
    SetRenderState(d3d9::kRsAlphaBlendEnable, 0);
    SetRenderState(d3d9::kRsAlphaTestEnable, 0);
    SetRenderState(d3d9::kRsFogEnable, 0);
    SetRenderState(d3d9::kRsStencilEnable, 0);
    SetRenderState(d3d9::kRsSrcBlend, 5);   // source alpha
    SetRenderState(d3d9::kRsDestBlend, 6);  // inverse source alpha
    SetRenderState(d3d9::kRsColourWriteEnable, 0xF);
    // Doubles the product of texel and vertex colour, given the default stage arguments: a channel
    // of 0x80 gives 2 x 128 / 255, about 1, and leaves the picture unchanged, while 0xFF doubles
    // its brightness.
    SetTextureStageState(0, d3d9::kTssColourOp, 5);  // modulate 2x
    SetTextureStageState(0, d3d9::kTssAlphaOp, 2);   // first argument
    SetPixelShader(nullptr);
    DrawFullScreenQuad(colour);
  }
  d.device->EndScene();
  d.device->Present(nullptr, nullptr, 0, nullptr);
}

void WaitForGpuIdle() {}

float RefreshRate() { return Dev().refreshRate; }
int ScreenWidth() { return Dev().screenWidth; }
int ScreenHeight() { return Dev().screenHeight; }
float ScreenAspect() { return Dev().screenAspect; }
float DesktopAspect() { return Dev().desktopAspect; }
bool FallbackPath() { return Dev().fallbackPath; }
int TextureSizeLimit() { return Dev().textureSizeLimit; }
float FarClipLimit() { return Dev().farClipLimit; }
bool SkipFogMap() { return Dev().skipFogMap; }
bool SkipMotionBlur() { return Dev().skipMotionBlur; }
bool SkipPostEffects() { return Dev().skipPostEffects; }
float SmallObjectCullRatio() { return Dev().smallObjectCullRatio; }
std::uint32_t BufferUsageFlags() { return Dev().bufferUsageFlags; }
bool HardwareVertexProcessing() { return Dev().hardwareVertexProcessing; }
std::uint32_t TextureMemoryMB() { return Dev().textureMemoryMB; }
std::int32_t ColourDepth() { return Dev().colourDepth; }
std::uint32_t DepthFormat() { return Dev().depthFormat; }
std::uint32_t PixelShaderMajor() { return Dev().pixelShaderMajor; }
std::int32_t ModeIndex() { return Dev().modeIndex; }
std::uint32_t AdapterIndex() { return Dev().adapterIndex; }
std::int32_t DisplayOption() { return Dev().displayOption; }
std::int32_t OpenSceneCount() { return Dev().openSceneCount; }
// Hands out the field itself, so a caller can change it in place.
std::int32_t& SkipDrawFrames() { return Dev().skipDrawFrames; }
const d3d9::PresentParameters& PresentParameters() { return Dev().presentParameters; }
const d3d9::Caps* GetDeviceCaps() { return CurrentCaps(); }
// Borrowed, without an added reference: callers must not release it, nor keep it past
// DestroyDevice.
d3d9::Device* GetD3DDevice() { return Dev().device; }
// Null without a device, even when the system object already exists during a creation.
d3d9::System* GetD3DSystem() { return Dev().device != nullptr ? Dev().system : nullptr; }
// Borrowed as well, and replaced by a device reset, so it should be fetched anew rather than
// stored.
d3d9::Surface* FrameColourTarget() { return Dev().colourSurface; }
d3d9::Surface* FrameDepthTarget() { return Dev().depthSurface; }

// Takes over the caller's reference and releases the surface held before; null just drops it.
// Setting the same surface again releases nothing, as that would leave a dead pointer.
void SetCaptureSurface(d3d9::Surface* surface) {
  DeviceRecord& d = Dev();
  if (d.captureSurface != surface) ReleaseObject(d.captureSurface);
  d.captureSurface = surface;
}

d3d9::Surface* CaptureSurface() { return Dev().captureSurface; }

}  // namespace ShaderCore
