#include "framework/startup/startup_testutil.h"

#include <stdlib.h>

#include "framework/startup/entry.h"
#include "framework/startup/main_loop.h"
#include "framework/time/time_manager.h"
#include "frontend/quit/quit_application.h"
#include "media/audio/audio_manager.h"
#include "platform/win/clock.h"
#include "platform/win/keyboard.h"
#include "platform/win/window.h"
#include "shadercore/device/device.h"

void StartupTest::SetUp() {
  char tmpl[] = "/tmp/zanvil-startup-test-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  dir_ = tmpl;
  setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", (dir_ + "/machine").c_str(), 1);
  unsetenv("ZANVIL_QUIT_AFTER_MS");
  platform::win::test::ResetWindowing();
  platform::win::test::ResetKeyboard();
  platform::win::test::UseFakeClock(5000);
  ShaderCore::test::Reset();
  AudioManager::Init();
  AudioManager::ClearTranscript();
  ResetMainLoopStateForTesting();
  FeQuitApplication::Close();
  InstallInputLink(&input_);
  TimeManager::SetMsSource(&platform::win::TimerMs);
}

void StartupTest::TearDown() {
  InstallInputLink(nullptr);
  TimeManager::Destroy();
  TimeManager::SetMsSource(nullptr);
  SetProcessEndFunction(nullptr);
  platform::win::test::ResetWindowing();
  platform::win::test::UseRealClock();
  AudioManager::Term();
  std::string cmd = "rm -rf '" + dir_ + "'";
  ASSERT_EQ(system(cmd.c_str()), 0);
}
