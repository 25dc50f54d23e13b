/*
 * Tests the platform answers as a movie sees them, by sending calls through the external interface
 * to a real game call host. The fixture installs the link before a window or locale exists, and
 * the tests then create, change and remove these to check that answers follow the current state.
 */
#include "boot/startup/call_host_link.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "framework/locale/locale.h"
#include "gameplay/game/game_call_host.h"
#include "gameplay/script/external_calls.h"

namespace win = platform::win;

namespace {

win::WindowId gWindow = 0;

// The window id is global because the getter passed to the link is a plain function pointer, whose
// lambda cannot capture. TearDown unregisters the host before the members it uses are destroyed.
class CallHostLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = win::test::UsePrivateRuntimeFolder("call-host-link");
    ASSERT_FALSE(dir_.empty());
    win::test::ResetWindowing();
    ASSERT_TRUE(win::RegisterWindowClass("CallHostLinkTest", win::DefaultWindowProc));
    gWindow = 0;
    InstallCallHostLink([] { return gWindow; });
    RegisterGameplayCallbacks(&host_);
  }
  void TearDown() override {
    UnregisterGameplayCallbacks();
    RemoveCallHostLink();
    win::test::ResetWindowing();
    win::test::RemovePrivateFolder(dir_);
  }

  void OpenWindow(int width, int height) {
    win::WindowDesc desc;
    desc.class_name = "CallHostLinkTest";
    desc.width = width;
    desc.height = height;
    gWindow = win::MakeWindow(desc);
    ASSERT_NE(gWindow, 0u);
  }

  MovieValue Call(const char* name, std::vector<MovieValue> args = {}) {
    MovieValue reply;
    EXPECT_EQ(ExternalInterfaceCallback::Dispatch(name, &movie_, args.data(),
                                                  static_cast<int32_t>(args.size()), &reply),
              DispatchResult::kHandled)
        << name;
    return reply;
  }

  std::string dir_;
  Game game_;
  // Built from game_, so it has to be declared after it.
  GameCallHost host_{game_};
  MovieSlot movie_;
};

TEST_F(CallHostLinkTest, GetLanguageAnswersTheLocalesLanguage) {
  EXPECT_EQ(Call("GetLanguage").text, "");  // no locale yet
  {
    Locale locale;
    locale.SetLanguage("FR-CA");
    // For "FR-CA" the movies are expected to get the part after the hyphen.
    EXPECT_EQ(Call("GetLanguage").text, "CA");
    // A language chosen later is seen at the next call.
    locale.SetPendingLanguage("DE-DE");
    EXPECT_EQ(Call("GetLanguage").text, "DE");
  }
  EXPECT_EQ(Call("GetLanguage").text, "");
}

TEST_F(CallHostLinkTest, AspectQueryFollowsTheWindowsClientSize) {
  struct Case {
    int width, height;
    bool narrow;  // the movies' answer to "IsAspectRadio43"
  };
  const Case cases[] = {
      {1280, 720, false},
      {640, 480, true},
      {1680, 1050, true},  // 16:10
      {1366, 768, false},  // within the 16:9 class and wider
  };
  for (const Case& c : cases) {
    OpenWindow(c.width, c.height);
    // The ratios are 1.778, 1.333, 1.6 and 1.779; the two below 16:9 count as narrow.
    EXPECT_EQ(Call("HUD", {MovieValue::String("IsAspectRadio43")}).b, c.narrow) << c.width << "x" << c.height;
    EXPECT_FLOAT_EQ(host_.AspectRatio(), static_cast<float>(c.width) / static_cast<float>(c.height));
  }
  // Without a window (or with one of no area) the screen counts as 16:9.
  win::RemoveWindow(gWindow);
  // gWindow still holds the removed window's id, so it is the existence check that rejects it.
  EXPECT_FALSE(Call("HUD", {MovieValue::String("IsAspectRadio43")}).b);
  OpenWindow(0, 0);
  EXPECT_FALSE(Call("HUD", {MovieValue::String("IsAspectRadio43")}).b);
}

}  // namespace
