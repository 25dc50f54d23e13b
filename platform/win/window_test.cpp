/*
 * Exercises the window layer's message queue, its class registry, the environment-driven quit
 * timer and the lookup of windows across processes. The fixture gives each test a private runtime
 * folder, reset windowing state, a fake clock and one registered class whose procedure logs what
 * it is handed in a shared list. Drain plays the part of a main loop, so a test can compare what
 * came out of the queue with what reached the procedure.
 */
#include "platform/win/window.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/win/clock.h"

namespace platform::win {
namespace {

std::vector<Message> g_seen;

std::intptr_t RecordingProc(WindowId window, std::uint32_t id, std::uintptr_t wparam, std::intptr_t lparam) {
  // Logged before the default procedure runs, so a close stands ahead of the destroy it sets off
  // inside the same call.
  g_seen.push_back({window, id, wparam, lparam});
  if (id == kMsgDestroy) PostQuit(7);
  return DefaultWindowProc(window, id, wparam, lparam);
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::UsePrivateRuntimeFolder("window-test");
    ASSERT_FALSE(dir_.empty());
    // QuitTimerFiresOnceAfterItsTime leaves this variable set, and a value from the shell would
    // add a quit to the other tests' queues.
    unsetenv("ZANVIL_QUIT_AFTER_MS");
    test::ResetWindowing();
    test::UseFakeClock(1000);
    g_seen.clear();
    ASSERT_TRUE(RegisterWindowClass("TestClass", RecordingProc));
  }
  void TearDown() override {
    test::ResetWindowing();
    test::UseRealClock();
    test::RemovePrivateFolder(dir_);
  }
  WindowId Make() { return MakeWindow({"TestClass", "", 0, 0, 640, 480, true}); }

  std::vector<Message> Drain() {
    std::vector<Message> out;
    Message m;
    while (TakeNextMessage(&m)) {
      out.push_back(m);
      // A quit belongs to no window, so it is returned but not dispatched. The loop goes on after
      // it, so anything queued behind it would show up.
      if (m.id != kMsgQuit) DispatchWindowMessage(m);
    }
    return out;
  }

  std::string dir_;
};

TEST_F(WindowTest, QueueIsOrderedAndQuitComesLastWithItsCode) {
  WindowId w = Make();
  ASSERT_NE(w, 0u);
  EXPECT_EQ(GetClientSize(w).width, 640);
  PostWindowMessage(w, kMsgPaint, 1, 2);
  PostQuit(5);
  // Posted after the quit but taken before it: the quit waits until the other messages are gone.
  PostWindowMessage(w, kMsgSize, 3, 4);
  EXPECT_FALSE(PostWindowMessage(w + 100, kMsgSize, 0, 0));

  std::vector<Message> got = Drain();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].id, kMsgPaint);
  EXPECT_EQ(got[1].id, kMsgSize);
  EXPECT_EQ(got[2].id, kMsgQuit);
  EXPECT_EQ(static_cast<int>(got[2].wparam), 5);
  // Two, not three: the quit was not dispatched, and making the window logged nothing.
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[0].wparam, 1u);
  EXPECT_EQ(g_seen[0].lparam, 2);
  Message none;
  EXPECT_FALSE(TakeNextMessage(&none));
}

TEST_F(WindowTest, RemovingAWindowSendsDestroyAndDropsItsMessages) {
  WindowId w = Make();
  PostWindowMessage(w, kMsgPaint, 0, 0);
  // The default procedure answers a close request by destroying the window.
  EXPECT_EQ(SendWindowMessage(w, kMsgClose, 0, 0), 0);
  EXPECT_FALSE(WindowExists(w));
  // The first entry is the close itself, the second the destroy sent while the close was being
  // handled. The paint was only posted, so it is not here.
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[1].id, kMsgDestroy);
  g_seen.clear();
  std::vector<Message> got = Drain();
  EXPECT_TRUE(g_seen.empty());  // the paint found no window
  // The paint and the quit. The 7 comes from RecordingProc, which posts it on destroy.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].id, kMsgQuit);
  EXPECT_EQ(static_cast<int>(got[1].wparam), 7);
  EXPECT_FALSE(UnregisterWindowClass("Missing"));
  EXPECT_TRUE(UnregisterWindowClass("TestClass"));
  EXPECT_EQ(Make(), 0u);
}

TEST_F(WindowTest, QuitTimerFiresOnceAfterItsTime) {
  struct Case {
    const char* env;
    int fires_at;  // ms after the first read of the queue; -1 never
  };
  for (Case c : {Case{"250", 250}, Case{"0", 0}, Case{"abc", -1}, Case{"-5", -1}, Case{"", -1},
                 Case{"99999999999", -1}}) {
    SCOPED_TRACE(c.env);
    test::ResetWindowing();
    setenv("ZANVIL_QUIT_AFTER_MS", c.env, 1);
    int quit_at = -1;
    Message m;
    // The clock moves after each look at the queue, so `ms` is the time since the first one. With
    // "250" the looks at 0 to 249 find nothing and the one at 250 finds the quit.
    for (int ms = 0; ms <= 1000; ++ms) {
      if (TakeNextMessage(&m)) {
        EXPECT_EQ(m.id, kMsgQuit);
        EXPECT_EQ(quit_at, -1) << "second quit at " << ms;
        quit_at = ms;
      }
      test::AdvanceClock(1);
    }
    EXPECT_EQ(quit_at, c.fires_at);
  }
}

TEST_F(WindowTest, WindowOfAnotherProcessIsFoundUntilThatProcessEnds) {
  int to_child[2], to_parent[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(to_parent), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The fork copied the parent's windowing state; the child starts afresh so that the window it
    // makes is its own.
    test::ResetWindowing();
    RegisterWindowClass("TestClass", RecordingProc);
    char ok = MakeWindow({"TestClass", "", 0, 0, 1, 1, false}) != 0 ? 'y' : 'n';
    (void)!write(to_parent[1], &ok, 1);
    char go;
    (void)!read(to_child[0], &go, 1);
    _exit(0);  // ends without removing the window, like a crash
  }
  char ok = 0;
  // Blocks until the child has tried to make its window, so the lookups below cannot run too
  // early.
  ASSERT_EQ(read(to_parent[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  EXPECT_TRUE(AnyWindowOfClass("TestClass"));
  EXPECT_FALSE(AnyWindowOfClass("OtherClass"));
  ASSERT_EQ(write(to_child[1], "x", 1), 1);
  int status = 0;
  // The child must have ended before the next lookup, since its hold on the lock goes with the
  // process.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The lock file is still there, but nobody holds it.
  EXPECT_EQ(access((test::LockDirectory() + "/zanvil-window-TestClass.lock").c_str(), F_OK), 0);
  EXPECT_FALSE(AnyWindowOfClass("TestClass"));
  WindowId w = Make();
  EXPECT_TRUE(AnyWindowOfClass("TestClass"));
  RemoveWindow(w);
  EXPECT_FALSE(AnyWindowOfClass("TestClass"));
  for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) close(fd);
}

}  // namespace
}  // namespace platform::win
