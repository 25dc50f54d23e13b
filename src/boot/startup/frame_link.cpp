#include "boot/startup/frame_link.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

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
// start instead of at the end (the intro movie plays early in a run). A
// list of times ("12000,12500") takes a picture at each, one run for what
// would otherwise take a run a picture; each goes to the path with "-<ms>"
// before its extension.
struct Shot {
  Moment at;
  long long ms;
};
std::vector<Shot> g_shots;
size_t g_nextShot = 0;
bool g_shotTaken = false;
bool g_severalShots = false;
std::uint32_t g_window = 0;
Moment g_start = 0;

Moment WindowBefore(long long ms) {
  return static_cast<Moment>(g_start + static_cast<Moment>(ms > g_window ? ms - g_window : 0));
}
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
  g_shots.clear();
  g_nextShot = 0;
  g_shotTaken = false;
  g_rasteriseAlways = always;
  const Moment start = Now();
  g_start = start;
  // The counters wrap; an offset past the window's start is kept whole.
  g_window = platform::win::IsGameClock() ? kGameClockScreenshotWindowMs : kScreenshotWindowMs;
  const char* times = screenshot ? std::getenv("ZANVIL_SCREENSHOT_AT_MS") : nullptr;
  if (times != nullptr && times[0] != '\0') {
    // Times in rising order; a list with a bad or falling time takes none.
    const std::string list(times);
    for (size_t from = 0; from <= list.size();) {
      size_t comma = list.find(',', from);
      if (comma == std::string::npos) comma = list.size();
      const std::optional<long long> ms = platform::win::ParseQuitAfter(list.substr(from, comma - from).c_str());
      if (!ms.has_value() || (!g_shots.empty() && *ms <= g_shots.back().ms)) {
        g_shots.clear();
        Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: ZANVIL_SCREENSHOT_AT_MS=%s is not a rising list of times\n",
                           times);
        break;
      }
      g_shots.push_back({static_cast<Moment>(start + static_cast<Moment>(*ms)), *ms});
      from = comma + 1;
    }
  }
  g_severalShots = g_shots.size() > 1;
  if (!g_shots.empty()) {
    if (!always) g_rasteriseFrom = WindowBefore(g_shots.front().ms);
  } else if (screenshot && !always) {
    if (std::optional<long long> ms = platform::win::ParseQuitAfter(std::getenv("ZANVIL_QUIT_AFTER_MS"))) {
      g_rasteriseFrom = WindowBefore(*ms);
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
  if (g_nextShot >= g_shots.size() || !Reached(g_shots[g_nextShot].at) || ShaderCore::FrameCount() == 0) return;
  const Shot shot = g_shots[g_nextShot++];
  std::string path = ScreenshotPath();
  if (g_severalShots) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    const std::string suffix = "-" + std::to_string(shot.ms);
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
      path.insert(dot, suffix);
    } else {
      path += suffix;
    }
  }
  g_shotTaken = true;
  if (ShaderCore::SaveScreenshot(path.c_str())) {
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: screenshot of the frame at %lld ms written to %s\n", shot.ms,
                       path.c_str());
  } else {
    Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: the screenshot could not be written to %s\n", path.c_str());
  }
  if (g_rasteriseAlways) return;
  // Nothing looks at the pixels until the next picture's window.
  platform::d3d9::SetRasterising(false);
  if (g_nextShot < g_shots.size()) g_rasteriseFrom = WindowBefore(g_shots[g_nextShot].ms);
}

void ReleaseFrameExtras() {
  ReleaseShapeDrawing();
  ReleaseDrawBackendObjects();
}
