#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/input/input.h"
#include "platform/win/clock.h"
#include "platform/win/window.h"

namespace pi = platform::input;
namespace clock_test = platform::win::test;

namespace {

class InputScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pi::ResetForTesting();
    platform::win::test::MoveCursorTo(0, 0);
    clock_test::UseFakeClock(5000);
    keyboard = OpenDevice(pi::kSystemKeyboardGuid, pi::DataFormat::kKeyboard);
    mouse = OpenDevice(pi::kSystemMouseGuid, pi::DataFormat::kMouse);
  }
  void TearDown() override {
    keyboard.reset();
    mouse.reset();
    pi::ResetForTesting();
    clock_test::UseRealClock();
    unsetenv("ZANVIL_INPUT_SCRIPT");
  }

  std::unique_ptr<pi::Device> OpenDevice(const pi::Guid& guid, pi::DataFormat format) {
    std::unique_ptr<pi::Device> d = system->CreateDevice(guid);
    d->SetDataFormat(format);
    d->Acquire();
    return d;
  }
  bool KeyDown(uint32_t scan) {
    uint8_t keys[256];
    EXPECT_EQ(keyboard->GetState(keys, sizeof keys), pi::Result::kOk);
    return (keys[scan] & 0x80) != 0;
  }
  pi::MouseState Mouse() {
    pi::MouseState s = {};
    EXPECT_EQ(mouse->GetState(&s, sizeof s), pi::Result::kOk);
    return s;
  }
  static void Load(const std::string& text) {
    std::string error;
    ASSERT_TRUE(pi::LoadScript(text, &error)) << error;
  }
  static void StepAt(uint32_t ms) {
    clock_test::AdvanceClock(ms - (platform::win::TickCountMs() - 5000));
    pi::PlayScript();
  }

  std::unique_ptr<pi::System> system = pi::CreateSystem();
  std::unique_ptr<pi::Device> keyboard;
  std::unique_ptr<pi::Device> mouse;
};

// Each good line, played alone, presses what its name says.
TEST_F(InputScriptTest, NamesReachTheirScanCodesAndPadBits) {
  const struct {
    const char* key;
    uint32_t scan;
  } keys[] = {{"a", 30},       {"Q", 16},      {"m", 50},    {"1", 2},     {"0", 11},   {"space", 57},
              {"Enter", 28},   {"esc", 1},     {"f1", 59},   {"f10", 68},  {"F11", 87}, {"up", 200},
              {"delete", 211}, {"rshift", 54}, {"0x2a", 42}, {"0xFF", 255}};
  for (const auto& k : keys) {
    pi::ReleaseAllKeys();
    Load(std::string("0 key down ") + k.key + "\r\n");
    pi::PlayScript();
    EXPECT_TRUE(KeyDown(k.scan)) << k.key;
  }

  const struct {
    const char* button;
    uint16_t bit;
  } buttons[] = {{"a", 0x1000},  {"B", 0x2000}, {"x", 0x4000}, {"y", 0x8000}, {"start", 0x10},
                 {"back", 0x20}, {"ls", 0x40},  {"rs", 0x80},  {"lb", 0x100}, {"rb", 0x200},
                 {"up", 0x1},    {"down", 0x2}, {"left", 0x4}, {"right", 0x8}};
  for (const auto& b : buttons) {
    Load(std::string("0 pad 2 connect\n0 pad 2 down ") + b.button);
    pi::PlayScript();
    pi::PadState s;
    ASSERT_EQ(pi::GetPadState(2, nullptr, &s), pi::Result::kOk);
    EXPECT_EQ(s.buttons, b.bit) << b.button;
  }

  Load(
      "0 pad 1 connect\n"
      "0 pad 1 stick -32768 32767   # right stick untouched\n"
      "0 pad 1 trigger 0 255\n"
      "0\tpad 1 stick 1 2 3 -4\n"
      "0 pad 1 stick 5 6\n"
      "0 mouse move 3 -4 2\n"
      "0 mouse move 1 1\n"
      "0 mouse down 7\n");
  pi::PlayScript();
  pi::PadState s;
  ASSERT_EQ(pi::GetPadState(1, nullptr, &s), pi::Result::kOk);
  EXPECT_EQ(s.thumbLX, 5);
  EXPECT_EQ(s.thumbLY, 6);
  EXPECT_EQ(s.thumbRX, 3);
  EXPECT_EQ(s.thumbRY, -4);
  EXPECT_EQ(s.leftTrigger, 0);
  EXPECT_EQ(s.rightTrigger, 255);
  pi::MouseState m = Mouse();
  EXPECT_EQ(m.x, 4);
  EXPECT_EQ(m.y, -3);
  EXPECT_EQ(m.z, 2);
  EXPECT_EQ(m.buttons[7], 0x80);
  // The desktop's cursor went with the motion, never above its top edge.
  int cx = -1, cy = -1;
  ASSERT_TRUE(platform::win::GetCursorPosition(&cx, &cy));
  EXPECT_EQ(cx, 4);
  EXPECT_EQ(cy, 1);
}

TEST_F(InputScriptTest, MalformedScriptsAreRefusedWholeWithTheirLine) {
  const struct {
    const char* line;
    const char* reason;
  } cases[] = {
      {"x key down a", "time 'x'"},
      {"-1 key down a", "time '-1'"},
      {"nan key down a", "time 'nan'"},
      {"2000000 key down a", "time '2000000'"},
      {"1,5 key down a", "time '1,5'"},
      {"1", "needs a time, a device"},
      {"1 keys down a", "unknown device 'keys'"},
      {"1 wait title now", "a wait names one thing the game announces"},
      {"1 click", "needs a time, a device"},
      {"1 mouse to 5", "mouse to takes <x> <y>"},
      {"1 window open", "the window's one action is close"},
      {"1 mouse to -5 5", "mouse place '-5'"},
      {"1 click \"\"", "a click names the button's words"},
      {"1 key press a", "unknown key action 'press'"},
      {"1 key down", "takes one key"},
      {"1 key down a b", "takes one key"},
      {"1 key down foo", "unknown key 'foo'"},
      {"1 key down f13", "unknown key 'f13'"},
      {"1 key down 0x0", "unknown key '0x0'"},
      {"1 key down 0x100", "unknown key '0x100'"},
      {"1 key down 0xg", "unknown key '0xg'"},
      {"1 mouse down 8", "'8' is not 0-7"},
      {"1 mouse click -1", "'-1' is not 0-7"},
      {"1 mouse move 1", "takes <dx> <dy>"},
      {"1 mouse move 1 2 3 4", "takes <dx> <dy>"},
      {"1 mouse move 40000 0", "'40000'"},
      {"1 mouse move 1.5 0", "'1.5'"},
      {"1 mouse wiggle", "unknown mouse action"},
      {"1 pad 4 connect", "pad user '4'"},
      {"1 pad 0", "needs an action"},
      {"1 pad 0 connect now", "takes nothing more"},
      {"1 pad 0 down z", "unknown pad button 'z'"},
      {"1 pad 0 tap", "takes one button"},
      {"1 pad 0 stick 1 2 3", "takes <lx> <ly>"},
      {"1 pad 0 stick 32768 0", "'32768'"},
      {"1 pad 0 trigger 256 0", "'256'"},
      {"1 pad 0 trigger 1", "takes <l> <r>"},
      {"1 pad 0 rumble", "unknown pad action"},
      {"0.5 key up a", "'0.5' is earlier"},
      {"1 key down \x01\x02",
       "unknown key '?"
       "?'"},
  };
  for (const auto& c : cases) {
    Load("0 pad 0 connect\n");
    // The fault is on line 4: after a comment, a blank line and a good line.
    const std::string text = std::string("# a scripted run\n\n1 key down a\n") + c.line + "\n2 key up a\n";
    std::string error;
    EXPECT_FALSE(pi::LoadScript(text, &error)) << c.line;
    EXPECT_EQ(error.find("input script line 4: "), 0u) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    // Nothing of it plays, and the script before it is gone.
    EXPECT_EQ(pi::PendingScriptEvents(), 0) << c.line;
    StepAt(3000);
    EXPECT_FALSE(KeyDown(30)) << c.line;
    EXPECT_NE(pi::GetPadState(0, nullptr, nullptr), pi::Result::kOk) << c.line;
  }
}

TEST_F(InputScriptTest, EventsFireInOrderAtTheStepAfterTheirTimeAndTapsLetGoAtTheNext) {
  // The tick counter wraps during the script.
  clock_test::UseFakeClock(0xFFFFFF00u - 5000);
  Load(
      "0 key down a\n"
      "0 key up a      # same step: in order, so a ends up\n"
      "0.5 key tap space\n"
      "0.5 mouse click 1\n"
      "0.5 pad 1 connect\n"
      "1 pad 1 tap a\n"
      "1 key down b\n"
      "1 key up b\n"
      "1 key down b\n");
  // Time waits for the first step: loading does not start it.
  clock_test::AdvanceClock(10000);
  const uint32_t start = platform::win::TickCountMs();
  auto stepAt = [&](uint32_t ms) {
    clock_test::AdvanceClock(start + ms - platform::win::TickCountMs());
    pi::PlayScript();
  };
  auto padButtons = [] {
    pi::PadState s;
    return pi::GetPadState(1, nullptr, &s) == pi::Result::kOk ? s.buttons : -1;
  };

  stepAt(0);
  EXPECT_FALSE(KeyDown(30));
  EXPECT_EQ(pi::PendingScriptEvents(), 7);
  stepAt(499);
  EXPECT_FALSE(KeyDown(57));
  EXPECT_EQ(padButtons(), -1);
  stepAt(500);
  EXPECT_TRUE(KeyDown(57));
  EXPECT_EQ(Mouse().buttons[1], 0x80);
  EXPECT_EQ(padButtons(), 0);
  stepAt(501);  // the next step lets the tap and the click go
  EXPECT_FALSE(KeyDown(57));
  EXPECT_EQ(Mouse().buttons[1], 0);
  EXPECT_EQ(pi::PendingScriptEvents(), 4);
  stepAt(1000);
  EXPECT_EQ(padButtons(), 0x1000);
  EXPECT_TRUE(KeyDown(48));
  stepAt(1000);  // a step is a step even when no time has passed
  EXPECT_EQ(padButtons(), 0);
  EXPECT_EQ(pi::PendingScriptEvents(), 0);
}

TEST_F(InputScriptTest, AWaitHoldsTheClockUntilTheGameAnnouncesAndKeepsTheDistancesAfterIt) {
  clock_test::UseFakeClock(5000);
  Load(
      "0.4 wait Title\n"
      "0.5 key tap a\n"
      "0.6 wait loaded\n"
      "0.6 key tap s\n");
  const uint32_t start = platform::win::TickCountMs();
  auto stepAt = [&](uint32_t ms) {
    clock_test::AdvanceClock(start + ms - platform::win::TickCountMs());
    pi::PlayScript();
  };
  stepAt(0);
  stepAt(2000);  // long past 0.5 s, but nothing announced the title yet
  EXPECT_FALSE(KeyDown(30));
  EXPECT_EQ(pi::PendingScriptEvents(), 4);
  pi::AnnounceToScript("title");
  stepAt(2000);  // the clock runs on from 0.4 s
  stepAt(2099);
  EXPECT_FALSE(KeyDown(30));
  stepAt(2100);
  EXPECT_TRUE(KeyDown(30));
  // An announcement made before its wait is due lets it pass at once.
  pi::AnnounceToScript("LOADED");
  stepAt(2200);
  EXPECT_TRUE(KeyDown(31));
  EXPECT_EQ(pi::PendingScriptEvents(), 0);
}

// The drawn buttons the finder below answers from: what the frame drew.
struct DrawnButtonPlace {
  const char* words;
  int32_t x, y;
  bool text = false;  // a drawn text, not a button: seen, never clicked
};
std::vector<DrawnButtonPlace> gDrawn;
bool FindDrawn(const std::string& words, bool textsToo, int32_t* x, int32_t* y) {
  for (const DrawnButtonPlace& b : gDrawn) {
    if (words != b.words || (b.text && !textsToo)) continue;
    *x = b.x;
    *y = b.y;
    return true;
  }
  return false;
}

// A click waits for its button to be drawn, takes the pointer there, and
// presses only at the step after, so the press lands on the button.
TEST_F(InputScriptTest, AClickWaitsForItsButtonMovesOntoItAndPressesAtTheNextStep) {
  gDrawn.clear();
  pi::SetButtonFinder(&FindDrawn);
  platform::win::test::MoveCursorTo(100, 50);
  Load(
      "0.5 click \"Back to Puzzle\"\n"
      "0.7 key tap a\n"
      "0.7 mouse to 10 20\n");
  StepAt(0);
  StepAt(3000);  // long due, but the button is not drawn: nothing moves
  EXPECT_EQ(Mouse().x, 0);
  EXPECT_FALSE(Mouse().buttons[0] & 0x80);
  EXPECT_EQ(pi::ScriptHeldOn(), "click back to puzzle");
  gDrawn.push_back({"back to puzzle", 400, 300});
  StepAt(3010);
  const pi::MouseState moved = Mouse();
  EXPECT_EQ(moved.x, 300);
  EXPECT_EQ(moved.y, 250);
  EXPECT_FALSE(moved.buttons[0] & 0x80);
  int cx = 0, cy = 0;
  platform::win::GetCursorPosition(&cx, &cy);
  EXPECT_EQ(cx, 400);
  EXPECT_EQ(cy, 300);
  EXPECT_EQ(pi::ScriptHeldOn(), "");
  StepAt(3020);
  EXPECT_TRUE(Mouse().buttons[0] & 0x80);
  StepAt(3030);
  EXPECT_FALSE(Mouse().buttons[0] & 0x80);
  // The tap after it keeps its distance from the click: 0.2 s. A move to a
  // place goes there from wherever the click left the cursor.
  StepAt(3200);
  EXPECT_FALSE(KeyDown(30));
  StepAt(3210);
  EXPECT_TRUE(KeyDown(30));
  EXPECT_EQ(Mouse().x, -390);
  platform::win::GetCursorPosition(&cx, &cy);
  EXPECT_EQ(cx, 10);
  EXPECT_EQ(cy, 20);
  pi::SetButtonFinder(nullptr);
}

// A run that ends held on a due step skipped the rest of its script: a wait
// never announced and a button not drawn for 10 s alike fail it, naming the
// line; a step not yet due, or a button waited for only a moment, is a run
// cut short.
TEST_F(InputScriptTest, AStepThatNeverComesTrueIsNamedWithItsLine) {
  struct Case {
    const char* script;
    uint32_t endMs;
    const char* stalled;
  };
  const Case cases[] = {
      {"0.1 key tap a\n0.2 wait loaded\n0.3 key tap s\n", 3000,
       "line 2 (wait loaded) never came true; 1 step(s) after it were not played"},
      {"0.1 key tap a\n0.2 click \"Back to Puzzle\"\n", 10300,
       "line 2 (click back to puzzle) never came true; 0 step(s) after it were not played"},
      {"# a comment\n0.2 see OK\n0.3 key tap s\n0.4 key tap d\n", 10300,
       "line 2 (see ok) never came true; 2 step(s) after it were not played"},
      {"0.1 key tap a\n0.2 click OK\n", 10100, ""},
      {"0.1 key tap a\n15 click OK\n", 20000, ""},
      {"0.1 click Drawn\n0.2 key tap a\n", 3000, ""},
      {"0.1 gone Drawn\n0.2 key tap a\n", 10300,
       "line 1 (gone drawn) never came true; 1 step(s) after it were not played"},
  };
  gDrawn.clear();
  gDrawn.push_back({"drawn", 10, 10});
  pi::SetButtonFinder(&FindDrawn);
  for (const Case& c : cases) {
    clock_test::UseFakeClock(5000);
    Load(c.script);
    for (uint32_t ms = 0; ms <= c.endMs; ms += 100) StepAt(ms);
    EXPECT_EQ(pi::StalledScriptWait(), c.stalled) << c.script;
  }
  pi::SetButtonFinder(nullptr);
}

// A person waits on what the screen shows: "see" passes once a button or a
// text of those words is drawn, "gone" once none is; a text is never
// clicked. The steps after each keep their distance from when it came true.
TEST_F(InputScriptTest, SeeAndGoneWaitOnDrawnTextsAndButtons) {
  gDrawn.clear();
  pi::SetButtonFinder(&FindDrawn);
  Load(
      "0.2 see \"Puzzle Solved\"\n"
      "0.3 key tap a\n"
      "0.4 gone \"puzzle solved\"\n"
      "0.5 key tap s\n"
      "0.6 click \"puzzle solved\"\n");
  StepAt(0);
  StepAt(2000);
  EXPECT_EQ(pi::ScriptHeldOn(), "see puzzle solved");
  gDrawn.push_back({"puzzle solved", 400, 300, true});
  StepAt(2010);
  EXPECT_FALSE(KeyDown(30));
  StepAt(2110);
  EXPECT_TRUE(KeyDown(30));
  StepAt(4000);  // still drawn: the gone holds
  EXPECT_EQ(pi::ScriptHeldOn(), "gone puzzle solved");
  EXPECT_FALSE(KeyDown(31));
  gDrawn.clear();
  StepAt(4010);
  StepAt(4100);
  EXPECT_FALSE(KeyDown(31));
  StepAt(4110);
  EXPECT_TRUE(KeyDown(31));
  // Drawn again, but as a text: a click does not take it for a button.
  gDrawn.push_back({"puzzle solved", 400, 300, true});
  StepAt(6000);
  EXPECT_EQ(pi::ScriptHeldOn(), "click puzzle solved");
  EXPECT_FALSE(Mouse().buttons[0] & 0x80);
  pi::SetButtonFinder(nullptr);
}

TEST_F(InputScriptTest, TapsOfOneKeyDueInOneLateStepArePlayedOneStepEach) {
  clock_test::UseFakeClock(5000);
  Load(
      "0.1 key tap a\n"
      "0.2 key tap a\n"
      "0.3 key tap s\n");
  const uint32_t start = platform::win::TickCountMs();
  auto stepAt = [&](uint32_t ms) {
    clock_test::AdvanceClock(start + ms - platform::win::TickCountMs());
    pi::PlayScript();
  };
  stepAt(0);
  stepAt(500);  // all three are due: the second a waits, and s behind it
  EXPECT_TRUE(KeyDown(30));
  EXPECT_FALSE(KeyDown(31));
  EXPECT_EQ(pi::PendingScriptEvents(), 2);
  stepAt(500);  // a let go and pressed again, then s
  EXPECT_TRUE(KeyDown(30));
  EXPECT_TRUE(KeyDown(31));
  EXPECT_EQ(pi::PendingScriptEvents(), 0);
  stepAt(500);
  EXPECT_FALSE(KeyDown(30));
  EXPECT_FALSE(KeyDown(31));
}

TEST_F(InputScriptTest, EnvironmentNamesTheScriptFile) {
  std::string error;
  unsetenv("ZANVIL_INPUT_SCRIPT");
  EXPECT_TRUE(pi::LoadScriptFromEnvironment(&error));
  setenv("ZANVIL_INPUT_SCRIPT", "", 1);
  EXPECT_TRUE(pi::LoadScriptFromEnvironment(&error));

  char dir[] = "/tmp/input_script_testXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string good = std::string(dir) + "/good.txt";
  const std::string bad = std::string(dir) + "/bad.txt";
  const std::string big = std::string(dir) + "/big.txt";
  std::ofstream(good) << "# play\n2 key tap space\n8 key tap space\n";
  std::ofstream(bad) << "2 key tap space\n8 key tap spaec\n";
  std::ofstream(big) << std::string((1 << 20) + 1, '\n');

  setenv("ZANVIL_INPUT_SCRIPT", good.c_str(), 1);
  EXPECT_TRUE(pi::LoadScriptFromEnvironment(&error)) << error;
  EXPECT_EQ(pi::PendingScriptEvents(), 2);

  const struct {
    std::string path;
    std::string error;
  } refused[] = {
      {bad, "input script " + bad + " line 2: unknown key 'spaec'"},
      {std::string(dir) + "/missing.txt",
       "input script " + std::string(dir) + "/missing.txt: cannot be opened"},
      {dir, std::string("input script ") + dir + ": cannot be read"},
      {big, "input script " + big + ": is larger than 1 MiB"},
  };
  for (const auto& r : refused) {
    Load("0 key down a\n");
    setenv("ZANVIL_INPUT_SCRIPT", r.path.c_str(), 1);
    EXPECT_FALSE(pi::LoadScriptFromEnvironment(&error)) << r.path;
    EXPECT_EQ(error, r.error);
    EXPECT_EQ(pi::PendingScriptEvents(), 0) << r.path;
  }
  std::remove(good.c_str());
  std::remove(bad.c_str());
  std::remove(big.c_str());
  rmdir(dir);
}

}  // namespace
