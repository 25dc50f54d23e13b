/*
 * Checks how the cursor over a headless 640x480 window becomes a pointer position. Each test gets
 * a fresh windowing state and a window whose id sits in a global that the link reads. Moving the
 * cursor and running one pointer update then gives the state to compare.
 */
#include "boot/startup/pointer_link.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "framework/input/controller/controller_devices.h"
#include "framework/input/pointer/pointer.h"

namespace win = platform::win;

namespace {

win::WindowId gWindow = 0;

class PointerLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = win::test::UsePrivateRuntimeFolder("pointer-link");
    ASSERT_FALSE(dir_.empty());
    win::test::ResetWindowing();
    ResetControllerDevicesForTesting();
    ASSERT_TRUE(win::RegisterWindowClass("PointerLinkTest", win::DefaultWindowProc));
    win::WindowDesc desc;
    desc.class_name = "PointerLinkTest";
    desc.width = 640;
    desc.height = 480;
    gWindow = win::MakeWindow(desc);
    ASSERT_NE(gWindow, 0u);
    // The lambda captures nothing, so it converts to a plain function pointer, and it reads the
    // global at call time: a test can swap windows without reinstalling.
    InstallPointerLink([] { return gWindow; });
    ASSERT_EQ(Pointer::Get().Start(), ModuleResult::Done);
    state_ = Pointer::Get().GetPlayerState(0);
  }
  void TearDown() override {
    RemovePointerLink();
    win::test::ResetWindowing();
    win::test::RemovePrivateFolder(dir_);
  }

  void MoveCursor(int x, int y) {
    win::test::MoveCursorTo(x, y);
    Pointer::Get().UpdatePointer(*state_, nullptr);
  }

  std::string dir_;
  PointerState* state_ = nullptr;
};

TEST_F(PointerLinkTest, PointerFollowsTheCursorAcrossTheMainWindow) {
  struct Case {
    int cx, cy;
    float x, y;
    uint8_t inside;
  };
  // Expected x is cx * 800 / 640 and y is cy * 450 / 480, so (64, 48) gives (80, 45).
  const Case cases[] = {
      {320, 240, 400, 225, 1},  // the window's centre is the pointer space's centre
      {64, 48, 80, 45, 1},
      {640, 480, 795, 445, 1},  // the far corner, kept off the edge
      {700, 100, 795, 445, 0},  // outside: the pointer stays where the mouse motion left it
  };
  // Order matters: the outside case expects the position the far corner left behind.
  for (const Case& c : cases) {
    MoveCursor(c.cx, c.cy);
    EXPECT_FLOAT_EQ(state_->x, c.x) << c.cx << "," << c.cy;
    EXPECT_FLOAT_EQ(state_->y, c.y) << c.cx << "," << c.cy;
    EXPECT_EQ(state_->inside_window, c.inside) << c.cx << "," << c.cy;
  }
}

TEST_F(PointerLinkTest, WithoutTheWindowTheCursorIsNotMapped) {
  MoveCursor(160, 120);
  ASSERT_FLOAT_EQ(state_->x, 200);
  win::RemoveWindow(gWindow);
  MoveCursor(320, 240);
  // Still the mapping of (160, 120): 120 * 450 / 480 = 112.5.
  EXPECT_FLOAT_EQ(state_->x, 200);
  EXPECT_FLOAT_EQ(state_->y, 112.5f);

  // A window made later is found: the link asks for it on every frame.
  win::WindowDesc desc;
  desc.class_name = "PointerLinkTest";
  desc.width = 800;
  desc.height = 450;
  // At 800x450 the cursor maps one to one.
  gWindow = win::MakeWindow(desc);
  MoveCursor(400, 225);
  EXPECT_FLOAT_EQ(state_->x, 400);
  EXPECT_FLOAT_EQ(state_->y, 225);
}

}  // namespace
