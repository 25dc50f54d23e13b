#include "boot/startup/main_loop.h"

#include <chrono>
#include <optional>

#include "boot/startup/input_link.h"
#include "boot/startup/service_link.h"
#include "framework/time/time_manager.h"
#include "media/audio/audio_manager.h"
#include "media/movie/player/movie_player_kvt.h"
#include "platform/win/clock.h"
#include "platform/win/keyboard.h"
#include "platform/win/window.h"
#include "services/core/print.h"
#include "services/streaming/sas_module.h"
#include "services/streaming/stream_reader.h"
#include "shadercore/device/device.h"

namespace {

struct LockKey {
  platform::win::KeyCode key;
  std::int32_t* published;
  bool sampled = false;
  std::int32_t state = 0;
  bool wasDown = false;
};

MainLoopState g_state;
LockKey g_caps{platform::win::kKeyCapsLock, &g_state.capsLockState};
LockKey g_num{platform::win::kKeyNumLock, &g_state.numLockState};
std::uint64_t g_ticks = 0;
// Only a hang should outlast the hold: a sanitizer build on a machine whose
// cores are all taken loads a level in well over ten seconds.
constexpr std::chrono::seconds kLongestHold{60};

void SampleLockKey(LockKey& k) {
  if (!k.sampled) {
    k.sampled = true;
    // The whole state word: a lock key held down at start counts as on.
    k.state = platform::win::KeyState(k.key) != 0 ? 1 : 0;
    k.wasDown = (platform::win::AsyncKeyState(k.key) & platform::win::kKeyDown) != 0;
    *k.published = k.state;
  }
  bool down = (platform::win::AsyncKeyState(k.key) & platform::win::kKeyDown) != 0;
  if (down != k.wasDown && down) {
    k.state = !k.state;
    *k.published = k.state;
  }
  k.wasDown = down;
}

// A tick that neither updated nor rendered leaves nothing to do before the
// next update is due (renders follow updates), unless loading goes on in the
// idle ticks' streaming steps; waiting for the update in a sleep instead of
// ticking again keeps an idle game off the processor.
std::uint32_t IdleWaitMs(std::uint32_t period) {
  const std::int64_t ahead = (TimeManager::LatestUpdate() - TimeManager::Clock()) >> 16;
  if (ahead <= 0) return 0;
  const std::uint32_t limit = period != 0 ? period : 1;
  return ahead < limit ? static_cast<std::uint32_t>(ahead) : limit;
}

// A movie's decoding runs on its own threads; the game clock waits for the
// frame the next render makes due, so every frame is shown, on any machine.
bool MovieWaitsForFrame() {
  MoviePlayerKVT* movies = MoviePlayerKVT::sInstance;
  if (movies == nullptr || !movies->IsPlaying() || movies->Player() == nullptr) return false;
  return movies->Player()->WaitsForFrame(static_cast<double>(TimeManager::RenderPeriod()) / 65536.0);
}

// How far the game clock of a scripted run moves before the next tick: to
// the next update, or not at all while a render is still due before it. The
// ticks then come as on a machine that is never late and sleeps exactly:
// every update and every render of a person's run, each at its own time.
std::uint32_t MsToNextTick() {
  if (TimeManager::LastRender() + TimeManager::RenderPeriod() <= TimeManager::LatestUpdate()) return 0;
  const std::int64_t ahead = TimeManager::LatestUpdate() - TimeManager::Clock();
  return ahead > 0 ? static_cast<std::uint32_t>((ahead + 0xFFFF) >> 16) : 0;
}

// The game clock holds while a load goes on: the load then takes no game
// time on any machine, as it would on an infinitely fast one, and the
// frames, the script and the saves come out the same. A playing movie holds
// it the same way until the frame of the next render is decoded. A held tick
// neither updates nor renders; it only carries the loading on. A load that
// makes no progress in such ticks alone (it would wait for a frame) must not
// hang the run, so the hold gives way after a while of real time; that is
// said once, as it makes the run depend on the machine.
bool GameClockHolds() {
  using Wall = std::chrono::steady_clock;
  static std::optional<Wall::time_point> holding_since;
  static bool told = false;
  // A slot being emptied waits for drawn frames, which a held tick does not
  // make: holding then would only wait for the hold to give way.
  const bool loading = SAS::HasStreamingWork() && !SAS::Stream::AnySlotWaitsForFrames();
  if (!loading && !MovieWaitsForFrame()) {
    holding_since.reset();
    return false;
  }
  const Wall::time_point now = Wall::now();
  if (!holding_since) holding_since = now;
  if (now - *holding_since < kLongestHold) return true;
  if (!told) {
    told = true;
    Plim::PrintChannel(Plim::kPrintChAlert,
                       "zanvil: a load or a movie made no progress without frames; the game clock went on\n");
  }
  return false;
}

// The network answers in real time: while the game waits for it, a scripted
// run's game clock goes no faster than the wall clock, as in a person's run,
// so that a script's pauses leave the service the time they left it there.
void KeepToWallClock(std::uint32_t advance) {
  using Wall = std::chrono::steady_clock;
  static std::optional<Wall::time_point> anchor_wall;
  static std::uint32_t anchor_ms = 0;
  if (advance == 0 || !ServiceLinkAwaitsNetwork()) {
    anchor_wall.reset();
    return;
  }
  const std::uint32_t now_ms = platform::win::TickCountMs();
  if (!anchor_wall) {
    anchor_wall = Wall::now();
    anchor_ms = now_ms;
  }
  const Wall::time_point due = *anchor_wall + std::chrono::milliseconds(now_ms + advance - anchor_ms);
  const auto early = std::chrono::ceil<std::chrono::milliseconds>(due - Wall::now()).count();
  if (early > 0) platform::win::SleepMs(static_cast<std::uint32_t>(early));
}

}  // namespace

MainLoopState& GetMainLoopState() { return g_state; }

// The count is only moved as far as needed. Raising it on every call would
// make it grow by one per loop pass while the window is inactive, until the
// reactivation spends as many calls bringing it back down (or it overflows).
void ShowCursorFully() {
  while (platform::win::CursorDisplayCount() < 1) platform::win::ChangeCursorCount(true);
}

void HideCursorFully() {
  while (platform::win::CursorDisplayCount() >= 1) platform::win::ChangeCursorCount(false);
}

void EnterInactivity() {
  if (InputLink* input = GetInputLink()) {
    input->UnacquireMouse();
    input->DeactivateControllerDevices();
  }
  ShowCursorFully();
  if (g_state.inactivityCount == 0) {
    TimeManager::SetCurrentState(TimeManager::kWindowInactive);
    g_state.inactivityCount = 1;
  }
}

void UpdateLockKeys() {
  SampleLockKey(g_caps);
  SampleLockKey(g_num);
}

std::int32_t CapsLockState() { return g_state.capsLockState; }
std::int32_t NumLockState() { return g_state.numLockState; }
std::uint64_t MainLoopTickCount() { return g_ticks; }

int RunMainLoop() {
  int result = 0;
  while (!g_state.quit) {
    ShaderCore::CheckDevice();

    if (g_state.inactive) {
      EnterInactivity();
    } else if (g_state.inactivityCount != 0 && --g_state.inactivityCount == 0) {
      TimeManager::SetCurrentState(TimeManager::kRunning);
    }

    platform::win::Message message;
    if (platform::win::TakeNextMessage(&message)) {
      if (message.id == platform::win::kMsgQuit) {
        g_state.quit = true;
        result = static_cast<int>(static_cast<std::intptr_t>(message.wparam));
      } else {
        platform::win::TranslateKeyMessage(message);
        platform::win::DispatchWindowMessage(message);
      }
    } else {
      const std::uint32_t period = static_cast<std::uint32_t>(TimeManager::RenderPeriod() >> 16);
      const std::uint32_t t0 = platform::win::TickCountMs();
      const bool stepped = platform::win::IsGameClock();
      bool ticked = false;
      if (!stepped) {
        ticked = TimeManager::Tick();
      } else if (GameClockHolds()) {
        TimeManager::IdleTick();
      } else {
        const std::uint32_t advance = MsToNextTick();
        KeepToWallClock(advance);
        platform::win::AdvanceGameClock(advance);
        ticked = TimeManager::Tick();
      }
      ++g_ticks;
      // Unsigned difference: the tick counter wraps after 49.7 days.
      const std::uint32_t elapsed = platform::win::TickCountMs() - t0;
      if (g_state.resumeDelay != 0) {
        if (elapsed < static_cast<std::uint32_t>(g_state.resumeDelay)) {
          g_state.resumeDelay -= static_cast<std::int32_t>(elapsed);
        } else {
          g_state.resumeDelay = 0;
          AudioManager::PostGlobalEvent(AudioManager::HashName("Resume_All"));
          AudioManager::Flush();
        }
      }
      if (stepped) {
        // Nothing paces a scripted run; a tick that only streamed leaves the
        // loading threads the processor before the next one.
        if (!ticked) platform::win::SleepMs(0);
      } else {
        if (elapsed != 0 && elapsed < period) platform::win::SleepMs(0);
        if (!ticked && !SAS::HasStreamingWork()) platform::win::SleepMs(IdleWaitMs(period));
      }
    }
    UpdateLockKeys();
  }
  g_state.quit = false;
  return result;
}

void ResetMainLoopStateForTesting() {
  g_state = MainLoopState();
  g_caps = LockKey{platform::win::kKeyCapsLock, &g_state.capsLockState};
  g_num = LockKey{platform::win::kKeyNumLock, &g_state.numLockState};
  g_ticks = 0;
}
