/*
 * Drives the on-screen keyboard the way the movie and the physical keyboard do, and checks what
 * lands in the caller's buffer. The fixture opens a keyboard through FeKeyboardInput, sends movie
 * events to the slot of the current keyboard, and counts delegate calls in a Calls object passed
 * as their context. What the movie would show is read back from the kit's transcript. An accept or
 * cancel takes two events, the key's own and then "Outro", and only the second reaches a delegate.
 */
#include "frontend/textinput/virtual_keyboard.h"

#include <gtest/gtest.h>

#include <string>

#include "frontend/dialogs/dialog.h"
#include "frontend/strings/string_manager.h"
#include "frontend/tasks/task_handler.h"

namespace mk = platform::moviekit;

namespace {

struct Calls {
  int accepted = 0, cancelled = 0, succeeded = 0;
  static void Accepted(void* c) { ++static_cast<Calls*>(c)->accepted; }
  static void Cancelled(void* c) { ++static_cast<Calls*>(c)->cancelled; }
  static void Succeeded(void* c) { ++static_cast<Calls*>(c)->succeeded; }
};

// The latest invoke of a method, as the transcript notes it.
std::string LastInvoke(const std::string& method) {
  // The walk starts at the newest entry, so the first match is the latest call. No match gives an
  // empty string.
  const auto& t = mk::Transcript();
  for (auto it = t.rbegin(); it != t.rend(); ++it) {
    if (it->find(method) != std::string::npos) return *it;
  }
  return "";
}

class VirtualKeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mk::SetContractFolder(std::string(ZANVIL_TEST_DATA_DIR) + "/testdata");
    mk::ResetForTesting();
    ScaleformGFxManager::ResetForTesting();
    strings_.Start();
    tasks_.Start();
  }
  // Also runs after a failed ASSERT has left a test early, so an open keyboard or dialog is closed
  // here while the strings are still running.
  void TearDown() override {
    FeKeyboardInput::Close();
    CancelDialog();
    strings_.Stop();
  }
  // Accepted is passed where the flow takes its check, so accepting here runs no validation.
  FeVirtualKeyboard* Open(char16_t* buffer, int32_t capacity, bool password = false) {
    FeVirtualKeyboard* k = FeKeyboardInput::Open("$$Name", buffer, capacity, {&Calls::Accepted, &calls_},
                                                 {&Calls::Cancelled, &calls_}, password);
    return k;
  }
  // Looks the slot up at every call because each Open makes a new keyboard; one must be open, or
  // Current() is null.
  static int32_t View() { return FeKeyboardInput::Current()->GetMovieSlot()->slot; }
  static void Press(const char* event, std::vector<MovieValue> args = {}) {
    mk::CallFunction(View(), event, args);
  }
  // Types through the movie's keys: digits and the letters of page 0.
  static void TypeOnKeys(const std::string& text) {
    for (char c : text) {
      // Digits map to 0-9, letters to 10-35 and "@" to 36, the last of the 27 page keys: "c" gives
      // 2 + 10 = 12.
      const int key = c >= '0' && c <= '9' ? c - '0' : c == '@' ? 36 : c - 'a' + 10;
      Press("PassKeyNumber", {MovieValue::Number(key)});
    }
  }
  StringManager::Manager strings_;
  Presentation::TaskHandler tasks_;
  Calls calls_;
};

TEST_F(VirtualKeyboardTest, KeysTypeIntoTheCallersBufferWithinItsCapacity) {
  struct Case {
    int32_t capacity;
    // A capacity of 17 keeps 16 characters and the terminator, 300 runs into the limit of 256, and
    // 1 has room for the terminator alone.
    size_t typed, kept;
  } cases[] = {{17, 20, 16}, {300, 260, 256}, {1, 3, 0}};
  for (const Case& c : cases) {
    std::u16string buffer(static_cast<size_t>(c.capacity), u'\0');
    ASSERT_NE(Open(&buffer[0], c.capacity), nullptr);
    for (size_t i = 0; i < c.typed; ++i) FeKeyboardInput::Current()->PressKey(10);
    EXPECT_EQ(FeKeyboardInput::Current()->Length(), static_cast<int32_t>(c.kept)) << c.capacity;
    EXPECT_EQ(std::u16string(buffer.c_str()), std::u16string(c.kept, u'a'));
    FeKeyboardInput::Close();
  }
}

TEST_F(VirtualKeyboardTest, CaretCountsFromTheEndAndBackSpaceTakesTheCharacterBeforeIt) {
  char16_t buffer[32] = u"";
  ASSERT_NE(Open(buffer, 32), nullptr);
  TypeOnKeys("abc");
  FeKeyboardInput::Current()->OnKey(37, 0);  // one place left
  // With the caret at 1 the "d" goes in before the "c". The caret stays at 1, since the text
  // behind it has not changed.
  TypeOnKeys("d");
  EXPECT_EQ(std::u16string(buffer), u"abdc");
  EXPECT_NE(LastInvoke("ASSetCaretIndex").find("1"), std::string::npos);
  // Four characters less a caret of 1 leaves three before it, so the third, "d", goes.
  Press("BackSpace");
  EXPECT_EQ(std::u16string(buffer), u"abc");
  for (int i = 0; i < 5; ++i) FeKeyboardInput::Current()->OnKey(37, 0);  // stops at the start
  EXPECT_EQ(FeKeyboardInput::Current()->Caret(), 3);
  Press("BackSpace");  // nothing before the caret
  EXPECT_EQ(std::u16string(buffer), u"abc");
  // Caret 3 in a text of length 3 is the very front, so the dot becomes the first character.
  FeKeyboardInput::Current()->OnKey(0, u'.');  // the physical keyboard types what the keys lack
  EXPECT_EQ(std::u16string(buffer), u".abc");
  FeKeyboardInput::Current()->OnKey(0, u'\x07');  // control characters are not text
  EXPECT_EQ(std::u16string(buffer), u".abc");
}

TEST_F(VirtualKeyboardTest, PagesCycleBackToLowerCaseAndPasswordsShowAsAsterisks) {
  char16_t buffer[16] = u"";
  ASSERT_NE(Open(buffer, 16, true), nullptr);
  FeVirtualKeyboard* k = FeKeyboardInput::Current();
  EXPECT_EQ(k->PageCount(), 2);  // no Polish or Russian language
  Press("ShiftKeyboard");
  TypeOnKeys("a");
  EXPECT_EQ(buffer[0], u'A');
  Press("SwitchKeyboard");
  // Switching pages drops the shift, so key 11 on page 1 gives the small accented letter below.
  EXPECT_TRUE(k->LowerCase());
  EXPECT_EQ(k->Page(), 1);
  Press("PassKeyNumber", {MovieValue::Number(11)});
  EXPECT_EQ(buffer[1], u'\u00e1');
  Press("SwitchKeyboard");
  EXPECT_EQ(k->Page(), 0);
  // Keys end at 36 (10 + 27 - 1), so 99 types nothing and the text stays at two characters until
  // the space bar makes it three.
  Press("PassKeyNumber", {MovieValue::Number(99)});  // no such key
  Press("SpaceBar");
  EXPECT_EQ(std::u16string(buffer), u"A\u00e1 ");
  EXPECT_NE(LastInvoke("SetTextBox").find("***"), std::string::npos);
  EXPECT_EQ(LastInvoke("SetTextBox").find("A"), std::string::npos);
}

TEST_F(VirtualKeyboardTest, AcceptAndCancelEndThroughTheOutro) {
  char16_t buffer[16] = u"old";
  ASSERT_NE(Open(buffer, 16), nullptr);
  EXPECT_EQ(FeKeyboardInput::Current()->Length(), 3);  // starts on the caller's text
  Press("Complete");
  EXPECT_EQ(calls_.accepted, 0);  // the outro plays first
  Press("Outro");
  EXPECT_EQ(calls_.accepted, 1);
  EXPECT_EQ(FeKeyboardInput::Current(), nullptr);
  EXPECT_EQ(std::u16string(buffer), u"old");

  ASSERT_NE(Open(buffer, 16), nullptr);
  Press("Canceled");
  Press("Outro");
  EXPECT_EQ(calls_.cancelled, 1);
  EXPECT_EQ(buffer[0], 0);  // cancel empties the buffer

  // All four units are text, so no terminator lies within the capacity and the keyboard starts
  // empty.
  char16_t unterminated[4] = {u'a', u'b', u'c', u'd'};
  ASSERT_NE(Open(unterminated, 4), nullptr);
  EXPECT_EQ(FeKeyboardInput::Current()->Length(), 0);
  EXPECT_EQ(unterminated[0], 0);
}

TEST_F(VirtualKeyboardTest, ValidationRefusesShortOrBlankTextsAndShowsTheKeyboardAgain) {
  struct Case {
    const char16_t* text;
    const char* message;  // null: passes
  } cases[] = {{u"a", "$GUI_KEYBOARD_MINIMUM_TEXT"}, {u" \t ", "$GUI_SNAPSHOT_ERROR_SPACES"}, {u"ab", nullptr}};
  for (const Case& c : cases) {
    char16_t buffer[16] = u"";
    // copy writes no terminator; the zero-filled buffer supplies it, and the limit of 15 keeps the
    // last unit zero.
    std::u16string(c.text).copy(buffer, 15);
    calls_ = Calls();
    ASSERT_NE(FeKeyboardInput::Open("$GUI_ONLINE_ENTER_NICKNAME", buffer, 16, FeKeyboardInput::ValidateDelegate(),
                                    {&Calls::Cancelled, &calls_}, false),
              nullptr);
    // Both are set before "Complete" and "Outro", because the check runs at the outro.
    FeKeyboardInput::SetSuccess({&Calls::Succeeded, &calls_});
    FeKeyboardInput::SetMinimumLength(2);
    Press("Complete");
    Press("Outro");
    if (c.message == nullptr) {
      EXPECT_EQ(calls_.succeeded, 1);
      EXPECT_FALSE(IsDialogShown());
      continue;
    }
    EXPECT_EQ(calls_.succeeded, 0);
    ASSERT_TRUE(IsDialogShown());
    const std::string message(c.message);
    // The dialog's message is the text key itself, so the key is widened character by character
    // for the comparison.
    EXPECT_EQ(std::u16string(StringManager::FindDynamicString("DialogMessage")),
              std::u16string(message.begin(), message.end()));
    EXPECT_STREQ(DialogAnswerKey(0), "$GUI_OK");  // it informs, so its one button is an OK
    CurrentDialog()->Finish(0);
    ASSERT_NE(FeKeyboardInput::Current(), nullptr);  // again, on the same text
    EXPECT_EQ(std::u16string(buffer), std::u16string(c.text));
    FeKeyboardInput::Close();
  }
}

}  // namespace

// At shutdown the task handler stops (destroying its tasks) before the
// screens go; the keyboard closed afterwards must not reach its task.
TEST_F(VirtualKeyboardTest, ClosingAfterTheTaskHandlerStoppedTouchesNoTask) {
  char16_t buffer[17] = {};
  ASSERT_NE(Open(buffer, 17), nullptr);
  // The keyboard outlives this stop, but its task_ pointer is cleared as the task is destroyed.
  tasks_.Stop();
  FeKeyboardInput::Close();
  EXPECT_EQ(FeKeyboardInput::Current(), nullptr);
}
