#include "boot/startup/main_loop.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

#include "boot/startup/entry.h"
#include "boot/startup/frame_link.h"
#include "boot/startup/framework_init.h"
#include "boot/startup/startup_testutil.h"
#include "framework/memory/memory_handler.h"
#include "framework/time/time_manager.h"
#include "media/audio/audio_manager.h"
#include "platform/win/clock.h"
#include "platform/win/keyboard.h"
#include "platform/win/window.h"
#include "shadercore/device/device.h"
#include "shadercore/frame/frame_execution.h"
#include "shadercore/frame/frame_memory.h"

namespace win = platform::win;

namespace {

// Every update takes `updateMs` of clock time and runs the action scheduled
// for its number (counted from 1).
class ScriptedUpdates : public TimeManagerCallbacks {
 public:
  void OnUpdate(const int32_t*) override {
    ++updates;
    win::test::AdvanceClock(updateMs);
    auto it = actions.find(updates);
    if (it != actions.end()) it->second();
    resumes.push_back(AudioManager::CountEvents(AudioManager::HashName("Resume_All")));
  }
  void OnRender(const int32_t*) override {}
  std::uint32_t updateMs = 40;
  int updates = 0;
  std::map<int, std::function<void()>> actions;
  std::vector<int> resumes;  // "Resume_All" count seen at each update
};

class MainLoopTest : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    TimeManager::Instance();
    TimeManager::Reset(60.0f);
    TimeManager::SetCallbacks(&script_);
    ASSERT_TRUE(RegisterMainWindowClass());
    window_ = CreateMainWindow(640, 480);
    ASSERT_NE(window_, 0u);
  }
  ScriptedUpdates script_;
  win::WindowId window_ = 0;
};

TEST_F(MainLoopTest, EndsOnTheQuitMessageWithItsCodeAfterEarlierMessages) {
  win::PostWindowMessage(window_, win::kMsgSystemCommand, win::kSysCmdKeyMenu, 0);
  win::PostQuit(42);
  EXPECT_EQ(RunMainLoop(), 42);
  EXPECT_FALSE(GetMainLoopState().quit);
  EXPECT_GE(ShaderCore::test::CheckCount(), 2);
  // A quit posted from inside an update ends the loop as well.
  script_.actions[3] = [] { win::PostQuit(-7); };
  EXPECT_EQ(RunMainLoop(), -7);
  EXPECT_EQ(script_.updates, 3);
}

TEST_F(MainLoopTest, ResumeFollowsOneSecondOfTickTimeAfterReactivation) {
  const std::uint32_t pause = AudioManager::HashName("Pause_All");
  script_.actions[2] = [this] { win::test::PostActivate(window_, win::kActivateInactive); };
  script_.actions[5] = [this, pause] {
    EXPECT_EQ(TimeManager::CurrentState(), 2);
    EXPECT_EQ(AudioManager::CountEvents(pause), 1);
    win::test::PostActivate(window_, win::kActivateActive);
  };
  // Back and away within the second: no second pause, and the pending
  // resume is dropped; then back for good.
  script_.actions[40] = [this] { win::test::PostActivate(window_, win::kActivateInactive); };
  script_.actions[45] = [this] { win::test::PostActivate(window_, win::kActivateActive); };
  script_.actions[50] = [this] { win::test::PostActivate(window_, win::kActivateInactive); };
  script_.actions[52] = [this] { win::test::PostActivate(window_, win::kActivateActive); };
  script_.actions[100] = [] { win::PostQuit(0); };
  RunMainLoop();

  // An activation posted during update A is handled before update A + 1;
  // each tick takes 40 ms, so the delay runs out in the tick of update
  // A + 25, whose resume check follows its update.
  auto seenAtUpdate = [this](int n) { return script_.resumes.at(n - 1); };
  EXPECT_EQ(seenAtUpdate(5 + 25), 0);
  EXPECT_EQ(seenAtUpdate(5 + 26), 1);
  EXPECT_EQ(seenAtUpdate(45 + 26), 1);  // dropped by the deactivation at 50
  EXPECT_EQ(seenAtUpdate(52 + 25), 1);
  EXPECT_EQ(seenAtUpdate(52 + 26), 2);
  EXPECT_EQ(AudioManager::CountEvents(pause), 2);
  EXPECT_EQ(TimeManager::CurrentState(), 0);
}

// Updates that take no time leave idle ticks between them. On the fake clock
// only sleeping moves time on, so a loop that kept ticking instead would
// never reach its second update.
TEST_F(MainLoopTest, IdleTicksSleepUntilTheNextUpdateIsDue) {
  script_.updateMs = 0;
  script_.actions[10] = [] { win::PostQuit(0); };
  const std::uint32_t start = win::TickCountMs();
  const std::uint64_t ticks = MainLoopTickCount();
  RunMainLoop();
  EXPECT_EQ(script_.updates, 10);
  // Nine 40 ms steps, slept in one wait each rather than in many short ones.
  EXPECT_EQ(win::TickCountMs() - start, 9u * 40u);
  EXPECT_LE(MainLoopTickCount() - ticks, 3u * 10u);
}

TEST_F(MainLoopTest, LockKeysToggleOnlyOnTheKeyDownEdgeSeenAtSampleTime) {
  using win::kKeyCapsLock;
  using win::test::PressKey;
  using win::test::ReleaseKey;
  win::test::SetKeyToggled(kKeyCapsLock, true);
  UpdateLockKeys();
  EXPECT_EQ(CapsLockState(), 1);
  EXPECT_EQ(NumLockState(), 0);

  struct Step {
    const char* between;
    std::function<void()> keys;
    int caps;
  };
  const Step steps[] = {
      {"press and hold", [] { PressKey(kKeyCapsLock); }, 0},
      {"still held", [] {}, 0},
      {"release, press twice, hold",
       [] {
         ReleaseKey(kKeyCapsLock);
         PressKey(kKeyCapsLock);
         ReleaseKey(kKeyCapsLock);
         PressKey(kKeyCapsLock);
       },
       0},
      {"release", [] { ReleaseKey(kKeyCapsLock); }, 0},
      {"press, release, press, hold",
       [] {
         PressKey(kKeyCapsLock);
         ReleaseKey(kKeyCapsLock);
         PressKey(kKeyCapsLock);
       },
       1},
      {"release", [] { ReleaseKey(kKeyCapsLock); }, 1},
      {"tap between samples",
       [] {
         PressKey(kKeyCapsLock);
         ReleaseKey(kKeyCapsLock);
       },
       1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.between);
    s.keys();
    UpdateLockKeys();
    EXPECT_EQ(CapsLockState(), s.caps);
  }
  EXPECT_EQ(NumLockState(), 0);
}

TEST_F(MainLoopTest, LockKeyHeldAtStartCountsAsOn) {
  win::test::PressKey(win::kKeyNumLock);
  win::test::SetKeyToggled(win::kKeyNumLock, false);
  UpdateLockKeys();
  EXPECT_EQ(NumLockState(), 1);
}

TEST_F(MainLoopTest, InactiveWindowDrawsNothingButUpdatesStillRun) {
  ShaderCore::SetMainWindow(window_);
  ASSERT_EQ(ShaderCore::CreateDevice(640, 480, 0, 0, 6), ShaderCore::kDeviceOk);
  // The render framework's start gives the shader core its frame memory.
  ASSERT_TRUE(ShaderCore::Start(1u << 20, MemoryHandler::GetDefaultTaggedAllocator()));
  StartFrameExecutionLink();
  EXPECT_TRUE(FrameworkRender());
  EXPECT_TRUE(FrameworkRender());
  EXPECT_EQ(ShaderCore::test::RenderTargetCount(), 1);
  GetMainLoopState().inactive = true;
  EXPECT_FALSE(FrameworkRender());
  EXPECT_EQ(ShaderCore::FrameCount(), 2u);

  script_.actions[4] = [] { win::PostQuit(0); };
  RunMainLoop();
  EXPECT_EQ(script_.updates, 4);
  EXPECT_EQ(TimeManager::CurrentState(), 2);  // the loop keeps an inactive window inactive
  EXPECT_EQ(win::CursorDisplayCount(), 1);    // shown, and not raised again on every pass
  StopFrameExecutionLink();
}

}  // namespace
