/*
 * Feeds key presses straight into the open text entry and checks the typed text, the caller's
 * buffer and which of the two delegates ran. The entry is reached through static functions, so the
 * tests share one current entry and must leave none open behind them.
 */
#include "frontend/textinput/text_input.h"

#include <gtest/gtest.h>

#include <string>

#include "frontend/strings/string_manager.h"
#include "frontend/tasks/task_handler.h"
#include "platform/moviekit/moviekit.h"

namespace {

struct Answers {
  int cancelled = 0, accepted = 0;
  // The delegate's context is the fixture's Answers object, which must therefore outlive the
  // entry.
  static void Cancelled(void* a) { ++static_cast<Answers*>(a)->cancelled; }
  static void Accepted(void* a) { ++static_cast<Answers*>(a)->accepted; }
};

class TextInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ScaleformGFxManager::ResetForTesting();
    strings_.Start();
    tasks_.Start();
  }
  void TearDown() override {
    // Cancelling calls a delegate that counts in answers_, so it has to happen while the fixture
    // is alive, and before the string manager stops, since closing the entry removes its strings.
    FeTextInput::Cancel();
    strings_.Stop();
  }
  bool Open(int32_t capacity) {
    return FeTextInput::Open("$PROMPT", buffer_, capacity, {&Answers::Cancelled, &answers_},
                             {&Answers::Accepted, &answers_}) != nullptr;
  }
  void Type(const std::u16string& text) {
    // A lower-case letter goes in with its upper-case key code, so 'a' (97) is sent as key 65; the
    // character itself is what gets typed.
    for (char16_t c : text) FeTextInput::OnKey(c >= u'a' && c <= u'z' ? c - 32 : c, c);
  }
  StringManager::Manager strings_;
  Presentation::TaskHandler tasks_;
  // The starting text shows whether an entry has written here. Eight units hold the largest
  // capacity used, 6, plus the terminating zero.
  char16_t buffer_[8] = u"old";
  Answers answers_;
};

TEST_F(TextInputTest, TypedTextIsCappedEditedAndWrittenOnlyOnAccept) {
  ASSERT_TRUE(Open(4));
  Type(u"abcdef");  // the last two do not fit
  EXPECT_EQ(FeTextInput::Current()->Text(), u"abcd");
  EXPECT_EQ(std::u16string(StringManager::FindDynamicString("TEXTINPUT_TEXT")), u"abcd_");
  FeTextInput::OnKey(FeTextInput::kVirtualKeyBack, 8);
  // Backspace has just made "abcd" into "abc". The tab is refused for being below 0x20, not for
  // lack of room, and the x then gives "abcx".
  EXPECT_FALSE(FeTextInput::OnKey(9, u'\t'));  // control characters are not text
  Type(u"x");
  EXPECT_EQ(std::u16string(buffer_), u"old");
  FeTextInput::OnKey(FeTextInput::kVirtualKeyReturn, 13);
  EXPECT_EQ(FeTextInput::Current(), nullptr);
  EXPECT_EQ(std::u16string(buffer_), u"abcx");
  EXPECT_EQ(answers_.accepted, 1);
  EXPECT_EQ(answers_.cancelled, 0);
}

// The entry's movie shows the on-screen keyboard's keys; a click on them
// types and accepts as the keys do.
TEST_F(TextInputTest, TheDrawnKeysTypeAndDoneAccepts) {
  platform::moviekit::SetContractFolder(std::string(ZANVIL_TEST_DATA_DIR) + "/testdata");
  platform::moviekit::ResetForTesting();
  ScaleformGFxManager::ResetForTesting();
  ASSERT_TRUE(Open(6));
  FeTextInput* entry = FeTextInput::Current();
  ASSERT_TRUE(entry->HasMovie());
  Type(u"ab");
  // Two spaces and one delete turn "ab" into "ab " before Complete accepts it.
  for (const char* key : {"SpaceBar", "SpaceBar", "BackSpace", "Complete"})
    ASSERT_TRUE(platform::moviekit::CallFunction(entry->GetMovieSlot()->slot, key, {})) << key;
  EXPECT_EQ(FeTextInput::Current(), nullptr);
  EXPECT_EQ(std::u16string(buffer_), u"ab ");
  EXPECT_EQ(answers_.accepted, 1);
}

TEST_F(TextInputTest, EscapeAndReopeningCancelWithoutWriting) {
  ASSERT_TRUE(Open(4));
  Type(u"ab");
  ASSERT_TRUE(Open(4));  // the first entry is cancelled
  EXPECT_EQ(answers_.cancelled, 1);
  FeTextInput::OnKey(FeTextInput::kVirtualKeyEscape, 27);
  // One cancel came from the second Open replacing the first entry, the other from Escape on the
  // second.
  EXPECT_EQ(answers_.cancelled, 2);
  EXPECT_EQ(answers_.accepted, 0);
  EXPECT_EQ(std::u16string(buffer_), u"old");
  EXPECT_FALSE(FeTextInput::OnKey(u'A', u'a'));  // nothing open
  EXPECT_EQ(FeTextInput::Open("$PROMPT", nullptr, 4, {}, {}), nullptr);
}

}  // namespace
