#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/win/desk.h"
#include "platform/win/window.h"

namespace platform::win {
namespace {

std::vector<Message> g_procSeen;
std::vector<std::uint32_t> g_handed;  // event types the input handler got

std::intptr_t Proc(WindowId window, std::uint32_t id, std::uintptr_t wparam, std::intptr_t lparam) {
  g_procSeen.push_back({window, id, wparam, lparam});
  return DefaultWindowProc(window, id, wparam, lparam);
}

void Handler(const void* event) { g_handed.push_back(static_cast<const SDL_Event*>(event)->type); }

// The display layer's dummy driver: a real window and renderer, without
// a display, as on a machine that runs the tests.
class DeskWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::UsePrivateRuntimeFolder("desk-window-test");
    ASSERT_FALSE(dir_.empty());
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    unsetenv("ZANVIL_QUIT_AFTER_MS");
    test::ResetWindowing();
    std::string error;
    ASSERT_TRUE(UseDesk(&error)) << error;
    ASSERT_TRUE(RegisterWindowClass("DeskClass", Proc));
    window_ = MakeWindow({"DeskClass", "", 0, 0, 640, 480, true});
    ASSERT_NE(window_, 0u);
    ASSERT_NE(test::DeskWindowEventId(), 0u);
    SetDeskEventHandler(&Handler);
    Drain();
    g_procSeen.clear();
    g_handed.clear();
  }
  void TearDown() override {
    SetDeskEventHandler(nullptr);
    RemoveWindow(window_);
    StopDesk();
    test::ResetWindowing();
    test::RemovePrivateFolder(dir_);
  }

  void Drain() {
    Message m;
    while (TakeNextMessage(&m))
      if (m.id != kMsgQuit) DispatchWindowMessage(m);
  }

  void PushWindowEvent(Uint8 what) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = test::DeskWindowEventId();
    e.window.event = what;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
  }

  std::uint32_t ShownAt(const std::vector<std::uint32_t>& pixels, int width, int x, int y) {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
  }

  std::string dir_;
  WindowId window_ = 0;
};

TEST_F(DeskWindowTest, DisplayEventsReachTheWindowProcedureAsItsMessages) {
  struct Case {
    Uint8 event;
    std::vector<std::pair<std::uint32_t, std::uintptr_t>> messages;
  };
  const Case cases[] = {
      {SDL_WINDOWEVENT_CLOSE, {{kMsgSystemCommand, kSysCmdClose}}},
      {SDL_WINDOWEVENT_FOCUS_LOST, {{kMsgActivateApp, 0}, {kMsgActivate, kActivateInactive}}},
      {SDL_WINDOWEVENT_FOCUS_GAINED, {{kMsgActivateApp, 1}, {kMsgActivate, kActivateActive}}},
      {SDL_WINDOWEVENT_MINIMIZED, {{kMsgSystemCommand, kSysCmdMinimize}, {kMsgActivate, kActivateInactive}}},
      {SDL_WINDOWEVENT_RESTORED, {{kMsgActivate, kActivateActive}}},
  };
  for (const Case& c : cases) {
    g_procSeen.clear();
    PushWindowEvent(c.event);
    Drain();
    ASSERT_EQ(g_procSeen.size(), c.messages.size()) << "event " << int{c.event};
    for (std::size_t i = 0; i < c.messages.size(); ++i) {
      EXPECT_EQ(g_procSeen[i].window, window_);
      EXPECT_EQ(g_procSeen[i].id, c.messages[i].first) << "event " << int{c.event};
      EXPECT_EQ(g_procSeen[i].wparam, c.messages[i].second) << "event " << int{c.event};
    }
  }
  // The close command alone never closes the window: the game answers it.
  EXPECT_TRUE(WindowExists(window_));
  EXPECT_TRUE(g_handed.empty());
}

TEST_F(DeskWindowTest, KeysGoToTheInputHandlerAndAltEnterSwitchesFullScreen) {
  SDL_Event key{};
  key.type = SDL_KEYDOWN;
  key.key.windowID = test::DeskWindowEventId();
  key.key.keysym.scancode = SDL_SCANCODE_RETURN;
  key.key.keysym.sym = SDLK_RETURN;
  ASSERT_EQ(SDL_PushEvent(&key), 1);
  Drain();
  EXPECT_EQ(g_handed, std::vector<std::uint32_t>{SDL_KEYDOWN});
  EXPECT_FALSE(test::DeskFullScreen());

  key.key.keysym.mod = KMOD_LALT;
  ASSERT_EQ(SDL_PushEvent(&key), 1);
  Drain();
  EXPECT_TRUE(test::DeskFullScreen());
  ASSERT_EQ(SDL_PushEvent(&key), 1);
  Drain();
  EXPECT_FALSE(test::DeskFullScreen());
  // The switch is the window's own: the game never sees those presses.
  EXPECT_EQ(g_handed.size(), 1u);
}

// The game hides the system's arrow while it draws its own pointer.
TEST_F(DeskWindowTest, ArrowFollowsTheCursorDisplayCount) {
  while (CursorDisplayCount() >= 0) ChangeCursorCount(false);
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
  while (CursorDisplayCount() < 0) ChangeCursorCount(true);
  EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
}

TEST_F(DeskWindowTest, TitleGoesOnTheWindow) {
  ASSERT_TRUE(SetWindowTitle(window_, "Zanvil\xE2\x84\xA2"));
  SDL_Window* shown = SDL_GetWindowFromID(test::DeskWindowEventId());
  ASSERT_NE(shown, nullptr);
  EXPECT_STREQ(SDL_GetWindowTitle(shown), "Zanvil\xE2\x84\xA2");
}

TEST_F(DeskWindowTest, FrameIsShownScaledWithItsAspectKept) {
  // A 4:3 frame, red on the left half, blue on the right, rows padded.
  const int width = 64, height = 48, pitch = width * 4 + 16;
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(pitch) * height, 0xEE);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &frame[static_cast<std::size_t>(y * pitch + x * 4)];
      const bool left = x < width / 2;
      p[0] = left ? 0 : 255;  // blue, green, red, unused
      p[1] = 0;
      p[2] = left ? 255 : 0;
      p[3] = 0;
    }
  }
  ASSERT_TRUE(PresentFrame(frame.data(), width, height, pitch));
  int w = 0, h = 0;
  std::vector<std::uint32_t> shown = test::ReadShownPixels(&w, &h);
  ASSERT_EQ(w, 1280);
  ASSERT_EQ(h, 720);
  // 960 by 720 in the middle, bars of 160 on either side.
  EXPECT_EQ(ShownAt(shown, w, 80, 360), 0x000000u);
  EXPECT_EQ(ShownAt(shown, w, 170, 10), 0xFF0000u);
  EXPECT_EQ(ShownAt(shown, w, 600, 700), 0xFF0000u);
  EXPECT_EQ(ShownAt(shown, w, 700, 10), 0x0000FFu);
  EXPECT_EQ(ShownAt(shown, w, 1100, 700), 0x0000FFu);
  EXPECT_EQ(ShownAt(shown, w, 1200, 360), 0x000000u);

  // A tall window puts the bars above and below.
  SDL_SetWindowSize(SDL_GetWindowFromID(test::DeskWindowEventId()), 400, 600);
  Drain();
  ASSERT_TRUE(PresentFrame(frame.data(), width, height, pitch));
  shown = test::ReadShownPixels(&w, &h);
  ASSERT_EQ(w, 400);
  ASSERT_EQ(h, 600);
  EXPECT_EQ(ShownAt(shown, w, 100, 50), 0x000000u);
  EXPECT_EQ(ShownAt(shown, w, 100, 300), 0xFF0000u);
  EXPECT_EQ(ShownAt(shown, w, 300, 300), 0x0000FFu);
  EXPECT_EQ(ShownAt(shown, w, 300, 560), 0x000000u);

  EXPECT_FALSE(PresentFrame(frame.data(), width, height, width * 4 - 1));

  // The real mouse over the frame puts the cursor on the same spot of the
  // 640 by 480 client area the game's pointer measures against.
  PlaceCursorAtFramePixel(48, 12);
  int x = 0, y = 0;
  ASSERT_TRUE(GetCursorPosition(&x, &y));
  EXPECT_EQ(x, 480);
  EXPECT_EQ(y, 120);
}

}  // namespace
}  // namespace platform::win
