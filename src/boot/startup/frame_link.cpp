#include "boot/startup/frame_link.h"

#include <cstdint>
#include <cstdlib>
#include <optional>

#include "boot/draw/draw_backends.h"
#include "boot/draw/frame_draw.h"
#include "platform/d3d9/device.h"
#include "platform/d3d9/gl_device.h"
#include "platform/d3d9/gpu_draws.h"
#include "platform/win/clock.h"
#include "platform/win/desk.h"
#include "platform/win/window.h"
#include "services/core/print.h"
#include "shadercore/capture/screen_capture.h"
#include "shadercore/device/device.h"
#include "shadercore/frame/frame_execution.h"
#include "shadercore/frame/frame_memory.h"

namespace {

// Moments of the run on the tick clock: the game clock in a scripted run, so
// the picture is of the same frame on any machine.
using Moment = std::uint32_t;
Moment Now() { return platform::win::TickCountMs(); }
bool Reached(Moment moment) { return static_cast<std::int32_t>(Now() - moment) >= 0; }

// Rasterising a frame on the software device costs more than a whole game
// update, so a run that quits by its timer only draws the pixels of its last
// seconds: the screenshot shows the last frame and the play before it keeps
// its pace.
constexpr std::uint32_t kScreenshotWindowMs = 2000;
// On the game clock the picture's frame is known exactly: a frame or two
// before it are drawn, for what builds on the frames before. The program
// tests' pictures pass with 40 ms as with 200 (the score and fog pictures
// compared byte for byte), and each frame rasterised in a sanitizer build
// costs about a fifth of a second.
constexpr std::uint32_t kGameClockScreenshotWindowMs = 40;
std::optional<Moment> g_rasteriseFrom;
// ZANVIL_SCREENSHOT_AT_MS: the picture is taken that long after the frames
// start instead of at the end (the intro movie plays early in a run).
std::optional<Moment> g_shotAt;
bool g_shotTaken = false;
bool g_rasteriseAlways = false;
// The back buffer's write count when the desk window last got it: a frame
// that wrote no pixel is not uploaded again.
std::uint64_t g_shownWrites = ~0ull;

// A person at a desk sees every frame the game presents.
void ShowOnDesk() {
  if (!platform::win::DeskInUse()) return;
  platform::d3d9::Device* device = ShaderCore::GetD3DDevice();
  platform::d3d9::SwapChain* chain = nullptr;
  if (device == nullptr || device->GetSwapChain(0, &chain) != platform::d3d9::kOk) return;
  platform::d3d9::Surface* back = nullptr;
  if (chain->GetBackBuffer(0, 0, &back) == platform::d3d9::kOk && back != nullptr) {
    const platform::d3d9::SurfaceDesc desc = back->GetDesc();
    if (platform::win::DeskShowsCardFrames()) {
      // The card shows what it drew; nothing comes back through memory.
      platform::d3d9::ShowInWindow(back);
      platform::win::PresentCardFrame(static_cast<int>(desc.width), static_cast<int>(desc.height));
    } else if (back->WriteCount() != g_shownWrites && platform::d3d9::BytesPerPixel(desc.format) == 4) {
      g_shownWrites = back->WriteCount();
      // A frame the card drew is read back to be shown.
      platform::d3d9::SyncToMemory(back);
      platform::win::PresentFrame(back->Bits(), static_cast<int>(desc.width), static_cast<int>(desc.height),
                                  static_cast<int>(back->Pitch()));
    }
    back->Release();
  }
  chain->Release();
}

}  // namespace

void StartFrameExecutionLink() {
  if (!ShaderCore::HasDevice()) return;
  // Headless, the pixels are only seen in the screenshot; without one the
  // device checks and counts every draw but leaves the rasterising out.
  const char* forced = std::getenv("ZANVIL_RASTERISE");
  const bool always = (forced != nullptr && forced[0] == '1') || platform::win::DeskInUse();
  g_shownWrites = ~0ull;
  const bool screenshot = ScreenshotPath()[0] != '\0';
  g_rasteriseFrom.reset();
  g_shotAt.reset();
  g_shotTaken = false;
  g_rasteriseAlways = always;
  const std::optional<long long> at =
      screenshot ? platform::win::ParseQuitAfter(std::getenv("ZANVIL_SCREENSHOT_AT_MS")) : std::nullopt;
  const Moment start = Now();
  // The counters wrap; an offset past the window's start is kept whole.
  const std::uint32_t window =
      platform::win::IsGameClock() ? kGameClockScreenshotWindowMs : kScreenshotWindowMs;
  auto windowBefore = [start, window](long long ms) {
    return static_cast<Moment>(start + static_cast<Moment>(ms > window ? ms - window : 0));
  };
  if (at.has_value()) {
    g_shotAt = static_cast<Moment>(start + static_cast<Moment>(*at));
    if (!always) g_rasteriseFrom = windowBefore(*at);
  } else if (screenshot && !always) {
    if (std::optional<long long> ms = platform::win::ParseQuitAfter(std::getenv("ZANVIL_QUIT_AFTER_MS"))) {
      g_rasteriseFrom = windowBefore(*ms);
    }
  }
  platform::d3d9::SetRasterising(always || (screenshot && !g_rasteriseFrom.has_value()));
  // A window shows every frame, and a frame drawn exactly as the last one
  // (a still screen) is that frame: its pixels stay and are not drawn again.
  platform::d3d9::KeepUnchangedFrames(platform::win::DeskInUse());
  if (!ShaderCore::IsStarted()) {
    Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: the frame memory could not be had; nothing is drawn\n");
    return;
  }
  ShaderCore::StartFrameExecution();
}

const char* ScreenshotPath() {
  const char* path = std::getenv("ZANVIL_SCREENSHOT");
  return path != nullptr ? path : "";
}

void StopFrameExecutionLink() {
  const char* path = ScreenshotPath();
  if (path[0] != '\0' && !g_shotTaken && ShaderCore::HasDevice()) {
    if (ShaderCore::FrameCount() > 0 && ShaderCore::SaveScreenshot(path)) {
      Plim::PrintChannel(Plim::kPrintChStd, "zanvil: screenshot of the last frame written to %s\n", path);
    } else {
      Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: the screenshot could not be written to %s\n", path);
    }
  }
  const char* windowShot = std::getenv("ZANVIL_WINDOW_SHOT");
  if (windowShot != nullptr && windowShot[0] != '\0' && platform::win::DeskInUse()) {
    if (platform::win::WriteShownPicture(windowShot)) {
      Plim::PrintChannel(Plim::kPrintChStd, "zanvil: the window's picture written to %s\n", windowShot);
    } else {
      Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: the window's picture could not be written to %s\n",
                         windowShot);
    }
  }
  platform::d3d9::KeepUnchangedFrames(false);
  ReleaseShapeDrawing();
  ReleaseDrawBackendObjects();
  ShaderCore::StopFrameExecution();
  ShaderCore::Shutdown();
}

void DrawFrameExtras(int) {
  if (g_rasteriseFrom.has_value() && Reached(*g_rasteriseFrom)) {
    platform::d3d9::SetRasterising(true);
    g_rasteriseFrom.reset();
  }
}

void AfterFramePresented() {
  ShowOnDesk();
  if (!g_shotAt.has_value() || g_shotTaken || !Reached(*g_shotAt) || ShaderCore::FrameCount() == 0) return;
  const char* path = ScreenshotPath();
  g_shotTaken = true;
  if (ShaderCore::SaveScreenshot(path)) {
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: screenshot of the frame at %s ms written to %s\n",
                       std::getenv("ZANVIL_SCREENSHOT_AT_MS"), path);
  } else {
    Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: the screenshot could not be written to %s\n", path);
  }
  // Nothing looks at the pixels after this one.
  if (!g_rasteriseAlways) platform::d3d9::SetRasterising(false);
}

void ReleaseFrameExtras() {
  ReleaseShapeDrawing();
  ReleaseDrawBackendObjects();
}
