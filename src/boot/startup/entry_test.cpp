/*
 * Drives the program's entry code from outside: the window procedure, the accessibility keys,
 * whole runs of WinMain and the check for a Mac wrapper, all against the platform layer's test
 * controls. The fixture swaps the function that ends the process for one that records the exit
 * code, so an ended game returns to the test and can be examined. Whole runs are judged by what a
 * module in the framework counted, by the recorded exit codes and by the state left behind. These
 * records are globals shared between tests: the fixture clears the exit records, while a test that
 * reads the module's counts resets them itself.
 */
#include "boot/startup/entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "boot/startup/main_loop.h"
#include "boot/startup/startup_testutil.h"
#include "framework/module/module.h"
#include "framework/settings/registry_settings.h"
#include "framework/time/time_manager.h"
#include "frontend/quit/quit_application.h"
#include "media/audio/audio_manager.h"
#include "platform/win/clock.h"
#include "platform/win/keyboard.h"
#include "platform/win/process.h"
#include "platform/win/window.h"
#include "services/core/core_threads.h"
#include "shadercore/device/device.h"
#include "shadercore/frame/frame_execution.h"

namespace win = platform::win;

namespace {

// Counts the phases the framework runs over the registered modules.
class CountingModule : public Module {
 public:
  const char* GetName() const override { return "EntryTestModule"; }
  ModuleResult Init(void*) override { return Count("init"); }
  ModuleResult Start() override { return Count("start"); }
  ModuleResult Stop() override { return Count("stop"); }
  ModuleResult Shutdown() override { return Count("shutdown"); }
  ModuleResult Update(const int32_t*) override {
    ++updates;
    return ModuleResult::Done;
  }
  ModuleResult RenderFrame(RFW::FrameData*, const int32_t*) override {
    ++renders;
    // Keeps the highest count seen in any frame, since the targets are gone by the time a test can
    // look after the run.
    maxTargets = std::max(maxTargets, ShaderCore::test::RenderTargetCount());
    return ModuleResult::Done;
  }
  ModuleResult Count(const char* what) {
    phases.push_back(what);
    return ModuleResult::Done;
  }
  std::vector<std::string> phases;
  int updates = 0;
  int renders = 0;
  int maxTargets = 0;
};
// Lives as long as the test program, so phases and counts pile up over every run in it unless a
// test clears them first.
CountingModule g_module;

std::vector<int> g_endCodes;
// Returns instead of ending the process, so the code after the end call still runs under test.
void RecordEnd(int code) { g_endCodes.push_back(code); }

// What the exit table saw: how many ends had already been reported when it ran.
std::vector<size_t> g_exitHandlerRuns;
// Each entry is one run of the exit table, and its value tells the order: a single 0 means it ran
// once, before any end was reported; a 1 would mean the end came first.
void RecordExitHandler() { g_exitHandlerRuns.push_back(g_endCodes.size()); }

class EntryTest : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    g_endCodes.clear();
    g_exitHandlerRuns.clear();
    SetProcessEndFunction(&RecordEnd);
  }
  // Checks with EXPECT because gtest's ASSERT macros need a function returning void. Callers that
  // depend on the window test the id against 0 themselves.
  win::WindowId OpenWindow() {
    EXPECT_TRUE(RegisterMainWindowClass());
    return CreateMainWindow(640, 480);
  }
  static std::uint32_t StickyFlags() {
    win::StickyKeysRecord r;
    win::GetStickyKeys(&r);
    return r.flags;
  }
};

TEST_F(EntryTest, WindowProcedureAnswersEveryMessageOfItsTable) {
  win::WindowId w = OpenWindow();
  ASSERT_NE(w, 0u);
  struct Case {
    const char* name;
    std::uint32_t message;
    std::uintptr_t wparam;
    std::intptr_t result;
    // True where the message must be passed on to the default procedure exactly once, false where
    // WndProc must answer alone.
    bool toDefault;
  };
  // The "sc move" case sets a low bit because Windows uses the low four bits of a system command
  // itself; the handler has to mask them off before comparing. The -1 cases with toDefault false
  // pin down that WndProc gives that answer itself and does not hand the message on.
  const Case cases[] = {
      {"size", win::kMsgSize, 0, 0, false},
      {"erase background", win::kMsgEraseBackground, 0, 0, false},
      {"activate app", win::kMsgActivateApp, 1, 0, false},
      {"paint", win::kMsgPaint, 0, 0, false},
      {"hit test", win::kMsgNonClientHitTest, 0, win::kHitClient, false},
      {"menu char", win::kMsgMenuChar, 'x', 0x10000, false},
      {"query suspend", win::kMsgPowerBroadcast, win::kPowerQuerySuspend, 1, false},
      {"resume suspend", win::kMsgPowerBroadcast, win::kPowerResumeSuspend, 1, false},
      {"suspend", win::kMsgPowerBroadcast, win::kPowerSuspend, -1, false},
      {"power status", win::kMsgPowerBroadcast, win::kPowerStatusChange, -1, false},
      {"sc size", win::kMsgSystemCommand, win::kSysCmdSize, 0, false},
      {"sc move (system bits)", win::kMsgSystemCommand, win::kSysCmdMove | 0x2, 0, false},
      {"sc maximize", win::kMsgSystemCommand, win::kSysCmdMaximize, 0, false},
      {"sc key menu", win::kMsgSystemCommand, win::kSysCmdKeyMenu, 0, false},
      {"sc monitor power", win::kMsgSystemCommand, win::kSysCmdMonitorPower, 0, false},
      {"sc minimize", win::kMsgSystemCommand, win::kSysCmdMinimize, -1, false},
      {"sc restore", win::kMsgSystemCommand, win::kSysCmdRestore, -1, false},
      {"sc screen save", win::kMsgSystemCommand, win::kSysCmdScreenSave, -1, false},
      {"key down", win::kMsgKeyDown, 'A', 0, true},
      {"private", win::kMsgFirstPrivate + 3, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter runs on across cases, so only the difference belongs to this message.
    int before = win::test::DefaultProcCalls();
    EXPECT_EQ(WndProc(w, c.message, c.wparam, 0), c.result);
    EXPECT_EQ(win::test::DefaultProcCalls() - before, c.toDefault ? 1 : 0);
  }
  // The refused commands must also have had no effect: nothing asked to quit, and "sc maximize"
  // left the window as it was.
  EXPECT_EQ(FeQuitApplication::sQuitScreen, nullptr);
  EXPECT_FALSE(win::test::IsMaximized(w));
  EXPECT_TRUE(win::WindowExists(w));
}

TEST_F(EntryTest, CloseShowsTheQuitScreenOnceAndSystemCloseMaximisesFirst) {
  win::WindowId w = OpenWindow();
  EXPECT_EQ(WndProc(w, win::kMsgSystemCommand, win::kSysCmdClose, 0), 0);
  EXPECT_TRUE(win::test::IsMaximized(w));
  EXPECT_NE(FeQuitApplication::sQuitScreen, nullptr);
  // The headless quit screen confirms at once with the quit message; a
  // second close while it shows adds nothing.
  EXPECT_EQ(WndProc(w, win::kMsgClose, 0, 0), 0);
  std::vector<std::uint32_t> ids;
  win::Message m;
  while (win::TakeNextMessage(&m)) ids.push_back(m.id);
  // Compares the whole drained queue, so a second quit or any other stray message fails as well.
  EXPECT_EQ(ids, std::vector<std::uint32_t>{win::kMsgQuit});
  // Closing only asks to quit; the window itself has to outlive the request.
  EXPECT_TRUE(win::WindowExists(w));
}

TEST_F(EntryTest, DestroyShowsTheCursorAndPostsQuitZero) {
  win::WindowId w = OpenWindow();
  // Lowers the count first, so that the destroy handling has to bring it back up to exactly 1.
  win::ChangeCursorCount(false);
  win::ChangeCursorCount(false);
  ASSERT_TRUE(win::RemoveWindow(w));
  EXPECT_EQ(win::CursorDisplayCount(), 1);
  EXPECT_EQ(RunMainLoop(), 0);
}

TEST_F(EntryTest, ActivationPausesTimeAndSoundAndFocusFollowsIt) {
  // Called for its effect: the time manager is set up before the messages arrive, as
  // FrameworkStart does in a full run.
  TimeManager::Instance();
  win::WindowId w = OpenWindow();
  const std::uint32_t pause = AudioManager::HashName("Pause_All");

  // Without an input system activation is ignored altogether.
  InstallInputLink(nullptr);
  WndProc(w, win::kMsgActivate, win::kActivateInactive, 0);
  EXPECT_FALSE(GetMainLoopState().inactive);
  EXPECT_EQ(AudioManager::CountEvents(pause), 0);
  InstallInputLink(&input_);

  WndProc(w, win::kMsgActivate, win::kActivateInactive, 0);
  EXPECT_TRUE(GetMainLoopState().inactive);
  EXPECT_EQ(TimeManager::CurrentState(), 2);
  EXPECT_EQ(GetMainLoopState().inactivityCount, 1);
  EXPECT_GE(win::CursorDisplayCount(), 1);
  EXPECT_EQ(AudioManager::CountEvents(pause), 1);
  EXPECT_EQ(input_.calls, (std::vector<std::string>{"unacquire", "controllers off"}));

  input_.calls.clear();
  // The window is still inactive here, so gaining the focus must release the input again, not
  // acquire it.
  WndProc(w, win::kMsgSetFocus, 0, 0);
  EXPECT_TRUE(win::test::ArrowCursorSet());
  EXPECT_EQ(input_.calls, (std::vector<std::string>{"unacquire", "controllers off"}));

  input_.calls.clear();
  WndProc(w, win::kMsgActivate, win::kActivateClickActive, 0);
  EXPECT_FALSE(GetMainLoopState().inactive);
  EXPECT_EQ(TimeManager::CurrentState(), 0);
  EXPECT_EQ(GetMainLoopState().inactivityCount, 0);
  EXPECT_LT(win::CursorDisplayCount(), 1);
  // Sound does not come back with the activation itself; the delay marks a resume still to come,
  // which the last step of this test relies on.
  EXPECT_EQ(GetMainLoopState().resumeDelay, 1000);
  EXPECT_EQ(input_.calls, (std::vector<std::string>{"acquire", "controllers on"}));

  ASSERT_EQ(ShaderCore::CreateDevice(640, 480, 0, 0, 6), ShaderCore::kDeviceFailed);  // no window given
  // The window must be set before the device is made, the order FrameworkInitRenderer keeps too.
  ShaderCore::SetMainWindow(w);
  ASSERT_EQ(ShaderCore::CreateDevice(640, 480, 0, 0, 6), ShaderCore::kDeviceOk);
  input_.calls.clear();
  WndProc(w, win::kMsgSetCursor, 0, 0);
  EXPECT_FALSE(ShaderCore::test::DeviceCursorShown());
  EXPECT_EQ(input_.calls, (std::vector<std::string>{"controller mode"}));

  // Away again while the resume is pending: the sound was never resumed.
  WndProc(w, win::kMsgActivate, win::kActivateInactive, 0);
  EXPECT_EQ(AudioManager::CountEvents(pause), 1);
  EXPECT_EQ(GetMainLoopState().resumeDelay, 0);
}

TEST_F(EntryTest, AccessibilityShortcutsOffWhileRunningAndRestoredAfter) {
  // With the feature off, the hotkey and confirm bits must go while the game runs, leaving only
  // the available bit. With the feature on, the player is using it, so the flags must stay
  // untouched.
  constexpr std::uint32_t kOff = win::kAccessAvailable | win::kAccessHotkeyActive | win::kAccessConfirmHotkey;
  constexpr std::uint32_t kOn = kOff | win::kAccessFeatureOn;
  struct Case {
    std::uint32_t initial;
    std::uint32_t whileRunning;
  };
  for (Case c : {Case{kOff, win::kAccessAvailable}, Case{kOn, kOn}}) {
    SCOPED_TRACE(c.initial);
    win::test::ResetKeyboard();
    win::StickyKeysRecord sticky;
    sticky.flags = c.initial;
    win::ToggleKeysRecord toggle;
    toggle.flags = c.initial;
    win::FilterKeysRecord filter;
    // Reads the current record first so that the fields not set here keep valid values. The 777 is
    // a marker that shows switching the shortcuts off leaves the other fields alone.
    win::GetFilterKeys(&filter);
    filter.flags = c.initial;
    filter.wait_ms = 777;
    ASSERT_TRUE(win::SetStickyKeys(sticky) && win::SetToggleKeys(toggle) && win::SetFilterKeys(filter));

    // Saving has to come before switching off, or the end would put back the switched-off flags.
    SaveAccessibilitySettings();
    SetAccessibilityShortcutKeys(false);
    win::StickyKeysRecord s2;
    win::ToggleKeysRecord t2;
    win::FilterKeysRecord f2;
    ASSERT_TRUE(win::GetStickyKeys(&s2) && win::GetToggleKeys(&t2) && win::GetFilterKeys(&f2));
    EXPECT_EQ(s2.flags, c.whileRunning);
    EXPECT_EQ(t2.flags, c.whileRunning);
    EXPECT_EQ(f2.flags, c.whileRunning);
    EXPECT_EQ(f2.wait_ms, 777u);

    // The game changes them in between; the end puts the saved ones back.
    s2.flags = 0;
    // In the kOn case switching off changed nothing, so this change gives the sticky keys
    // something to restore.
    win::SetStickyKeys(s2);
    TerminateGame();
    ASSERT_TRUE(win::GetStickyKeys(&s2) && win::GetToggleKeys(&t2) && win::GetFilterKeys(&f2));
    EXPECT_EQ(s2.flags, c.initial);
    EXPECT_EQ(t2.flags, c.initial);
    EXPECT_EQ(f2.flags, c.initial);
  }
  // One code for each of the two cases, as TerminateGame returns here.
  EXPECT_EQ(g_endCodes, (std::vector<int>{kExitNormalQuit, kExitNormalQuit}));
}

TEST_F(EntryTest, NormalRunStartsTicksAndEndsWithExitCodeOne) {
  win::test::SetClockAutoAdvance(1);
  win::test::SetQuitAfterMs(600000);
  QuitWhenStreamsSettle quit;
  g_module.phases.clear();
  g_module.updates = g_module.renders = g_module.maxTargets = 0;
  const std::uint32_t sticky = StickyFlags();

  Plim::RegisterExitHandler(&RecordExitHandler);

  EXPECT_EQ(WinMain(), kExitNormalQuit);
  EXPECT_EQ(g_endCodes, std::vector<int>{kExitNormalQuit});
  // The exit table (the display and sound device handed back) ran once,
  // before the process ended.
  EXPECT_EQ(g_exitHandlerRuns, std::vector<size_t>{0});
  // An exact match, so each phase ran once and in this order: init from FrameworkInitRenderer,
  // start from FrameworkStart, stop from FrameworkShutdown and shutdown from RuntimeShutdown.
  EXPECT_EQ(g_module.phases, (std::vector<std::string>{"init", "start", "stop", "shutdown"}));
  EXPECT_GT(g_module.updates, 10);
  // FrameworkStart draws two warm-up frames of its own, so the bound lies well above what start-up
  // alone could give.
  EXPECT_GT(g_module.renders, 10);
  EXPECT_EQ(StickyFlags(), sticky);
  // "fullscreen", made by the first frame and reused, and the 2D manager's
  // letterboxed band of it, which a 4:3 display asks for every frame.
  EXPECT_EQ(g_module.maxTargets, 2);
  EXPECT_FALSE(ShaderCore::HasDevice());
  EXPECT_EQ(win::test::ExecutionState(), win::kExecContinuous | win::kExecDisplayRequired);
  EXPECT_FLOAT_EQ(GetAspectRatio(), 4.0f / 3.0f);
  EXPECT_EQ(GetFullScreenFlag(), 1);
  EXPECT_EQ(ReadRegistrySetting("OptionResolution", "GameSettings", "Zanvil"), 2);
  // FrameworkShutdown destroys the time manager together with the game services.
  EXPECT_EQ(TimeManager::Get(), nullptr);
}

TEST_F(EntryTest, RunWithoutADeviceGoesOnWithoutDrawing) {
  win::test::SetClockAutoAdvance(1);
  win::test::SetQuitAfterMs(600000);
  QuitWhenStreamsSettle quit;
  ShaderCore::test::FailNextDevice();
  g_module.updates = g_module.renders = 0;
  EXPECT_EQ(WinMain(), kExitNormalQuit);
  EXPECT_GT(g_module.updates, 0);
  EXPECT_EQ(g_module.renders, 0);
  EXPECT_TRUE(quit.settled);
  // Paced for the 999 Hz that stands when no device was made.
  EXPECT_EQ(TimeManager::RenderPeriod(), 2 * 65536 + 131);
}

TEST_F(EntryTest, SecondStartEndsAtOnceWithExitCodeZero) {
  // This window plays the part of the first instance, already running when WinMain starts.
  ASSERT_NE(OpenWindow(), 0u);
  win::StickyKeysRecord sticky;
  win::GetStickyKeys(&sticky);
  EXPECT_EQ(WinMain(), kExitSecondInstance);
  EXPECT_EQ(g_endCodes, std::vector<int>{kExitSecondInstance});
  EXPECT_EQ(StickyFlags(), sticky.flags);
}

TEST_F(EntryTest, FailedStartRestoresAndReportsFailure) {
  const std::uint32_t sticky = StickyFlags();
  win::test::FailNextWindow();
  Plim::RegisterExitHandler(&RecordExitHandler);
  EXPECT_EQ(WinMain(), kExitStartFailed);
  // A failed start reports its code only through WinMain's return value; the process end function
  // is not called, though the exit table still runs.
  EXPECT_TRUE(g_endCodes.empty());
  EXPECT_EQ(g_exitHandlerRuns, std::vector<size_t>{0});
  EXPECT_EQ(StickyFlags(), sticky);
  EXPECT_EQ(win::test::FirstWindow(), 0u);
}

TEST_F(EntryTest, RendererFailureEndsTheGameOnlyForAFatalCode) {
  CheckRendererFailure(0);
  EXPECT_TRUE(g_endCodes.empty());
  CheckRendererFailure(1);
  EXPECT_EQ(g_endCodes, std::vector<int>{kExitNormalQuit});
}

const char* HostMac() { return "MacOSX"; }
// A prefix of the accepted name, so a comparison that stops early would wrongly take it.
const char* HostOther() { return "MacOS"; }
int Present() { return 1; }
int Absent() { return 0; }

TEST_F(EntryTest, WrapperIsSeenOnlyWithBothExportsAndTheRightHost) {
  // A null function means that export is not installed for the case.
  struct Case {
    const char* (*os)();
    int (*present)();
    bool expected;
  };
  for (Case c :
       {Case{nullptr, nullptr, false}, Case{HostMac, nullptr, false}, Case{nullptr, Present, false},
        Case{HostOther, Present, false}, Case{HostMac, Absent, false}, Case{HostMac, Present, true}}) {
    // Exports stay set until cleared, so one left from the case before would falsify this one.
    win::test::ClearModuleExports();
    if (c.os)
      win::test::SetModuleExport("ntdll.dll", "TGGetOS", reinterpret_cast<win::ExportedFunction>(c.os));
    if (c.present)
      win::test::SetModuleExport("ntdll.dll", "IsTransgaming",
                                 reinterpret_cast<win::ExportedFunction>(c.present));
    EXPECT_EQ(IsRunningUnderMacWrapper(), c.expected);
  }
  // Leaves no exports behind for tests that run later in the same process.
  win::test::ClearModuleExports();
}

}  // namespace
