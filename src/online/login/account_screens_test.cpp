/*
 * Runs the date picker, the scrolled-text screens and the account form, and checks both the calls
 * they make on their movie and the answers they hand to their delegates. Each test creates a
 * screen, drives it through its public methods and the current keyboard, then reads the movie
 * transcript through Invokes and the callback results through Seen. The fixture resets the shared
 * state before each test, because several checks compare exact counts.
 */
#include "online/login/account_screens.h"

#include <gtest/gtest.h>

#include <string>

#include "frontend/dialogs/dialog.h"
#include "frontend/strings/string_manager.h"
#include "frontend/tasks/task_handler.h"
#include "frontend/textinput/virtual_keyboard.h"

namespace mk = platform::moviekit;

namespace {

// Matches by substring and keeps each line from the match onward, in transcript order, so back()
// is the latest call. A longer pattern narrows the search: "setNickname(L" finds the calls with a
// wide string but not the narrow ones.
std::vector<std::string> Invokes(const std::string& method) {
  std::vector<std::string> found;
  for (const std::string& line : mk::Transcript()) {
    if (line.find(method) != std::string::npos) found.push_back(line.substr(line.find(method)));
  }
  return found;
}

struct Seen {
  int answers = 0, backs = 0, accepts = 0;
  int32_t packed = 0;
  FeOnlineAccountAnswer last;
  std::string nickname, password;
  static void Date(void* s, int32_t packed) { static_cast<Seen*>(s)->packed = packed; }
  static void Back(void* s) { ++static_cast<Seen*>(s)->backs; }
  static void Accepted(void* s) { ++static_cast<Seen*>(s)->accepts; }
  static void Answer(void* s, const FeOnlineAccountAnswer& a) {
    auto* seen = static_cast<Seen*>(s);
    ++seen->answers;
    seen->last = a;
    seen->nickname = a.nickname ? a.nickname : "<none>";
    seen->password = a.password ? a.password : "<none>";
  }
};

class AccountScreensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mk::SetContractFolder(std::string(ZANVIL_TEST_DATA_DIR) + "/testdata");
    mk::ResetForTesting();
    ScaleformGFxManager::ResetForTesting();
    strings_.Start();
    tasks_.Start();
  }
  void TearDown() override {
    FeKeyboardInput::Close();
    CancelDialog();
    strings_.Stop();
  }
  // A failed ASSERT_NE leaves this helper but not the test that called it.
  static void Type(const std::u16string& text) {
    FeVirtualKeyboard* k = FeKeyboardInput::Current();
    ASSERT_NE(k, nullptr);
    for (char16_t c : text) k->OnKey(0, c);
    k->Accept();
    k->Outro();
  }
  StringManager::Manager strings_;
  Presentation::TaskHandler tasks_;
  Seen seen_;
};

TEST_F(AccountScreensTest, DatePickerWrapsEachFieldAndPacksTheDate) {
  FeOnlineDob* dob = FeOnlineDob::Create({&Seen::Date, &seen_}, {&Seen::Back, &seen_});
  EXPECT_EQ(dob->Year(), 2010);
  dob->Step("Day", -1);     // 1 - 1 wraps to 31
  dob->Step("Month", 1);    // February
  for (int i = 0; i < 111; ++i) dob->Step("Year", -1);  // 2010 down to 1900, then wraps
  EXPECT_EQ(dob->Year(), 2100);
  dob->Continue();  // 31 February: the service judges it
  EXPECT_EQ(static_cast<uint32_t>(seen_.packed), FeOnlineDob::Pack(2100, 2, 31));
  EXPECT_EQ(static_cast<uint32_t>(seen_.packed), 2100u | (2u << 16) | (31u << 24));
  dob->Step("Month", -1);
  // February goes to January, then wraps to 12.
  dob->Step("Month", -1);
  EXPECT_EQ(dob->Month(), 12);
  ReleaseScreenObject(dob);
}

TEST_F(AccountScreensTest, ScrolledTextsHoldFocusUntilAnsweredAndRulesHaveNoBackLabel) {
  FeOnlineMessage* rules = ShowRulesScreen({&Seen::Accepted, &seen_});
  EXPECT_EQ(Invokes("_root.setBack").back(), "_root.setBack(L\"\")");
  EXPECT_EQ(ScaleformGFxManager::FocusRequestCount(), 1);
  rules->Accept();
  EXPECT_EQ(seen_.accepts, 1);
  EXPECT_EQ(ScaleformGFxManager::FocusRequestCount(), 0);
  ReleaseScreenObject(rules);
  FeOnlineMessage* terms = ShowTermsOfServiceScreen("Play fair.", {}, {&Seen::Back, &seen_});
  EXPECT_EQ(Invokes("_root.setBody").back(), "_root.setBody(\"Play fair.\")");
  terms->Back();
  EXPECT_EQ(seen_.backs, 1);
  ReleaseScreenObject(terms);
}

TEST_F(AccountScreensTest, FormTogglesAndHandsItsAnswersNarrow) {
  FeOnlineCreateAccount* form =
      FeOnlineCreateAccount::Create("", "kim@zanvil.test", "", {&Seen::Answer, &seen_}, {&Seen::Back, &seen_});
  form->ToggleContact();
  form->ToggleContact();
  form->ToggleShare();
  const auto contact = Invokes("setContact");
  // One call from Create and one from each of the two toggles.
  ASSERT_EQ(contact.size(), 3u);
  EXPECT_EQ(contact[1], "setContact(1)");
  EXPECT_EQ(contact[2], "setContact(0)");
  form->Edit(0);
  for (int i = 0; i < 20; ++i) FeKeyboardInput::Current()->OnKey(0, u'k');
  EXPECT_EQ(FeKeyboardInput::Current()->Length(), 16);  // 16 characters and the terminator
  FeKeyboardInput::Current()->Accept();
  FeKeyboardInput::Current()->Outro();
  form->Edit(2);
  Type(u"s\u00e9cret");
  // Six characters were typed, the accented one included, so six asterisks show.
  EXPECT_EQ(Invokes("setPassword").back(), "setPassword(L\"******\")");
  form->Continue();
  EXPECT_EQ(seen_.nickname, std::string(16, 'k'));
  // The literal is split because a hex escape takes every hex digit after it: "\xe9cret" would
  // read the c as part of the escape.
  EXPECT_EQ(seen_.password, "s\xe9" "cret");
  EXPECT_FALSE(seen_.last.contact);
  EXPECT_TRUE(seen_.last.share);
  // A password character above U+00FF is refused, not cut to its low byte.
  form->Edit(2);
  FeKeyboardInput::Current()->OnKey(8, 0);
  Type(u"\u0161");
  form->Continue();
  EXPECT_TRUE(seen_.last.refusedCharacters);
  EXPECT_EQ(seen_.password, "<none>");
  ReleaseScreenObject(form);
}

TEST_F(AccountScreensTest, ClosingWhileThePasswordKeyboardIsOpenLeavesThroughBack) {
  FeOnlineCreateAccount* form = FeOnlineCreateAccount::Create("", "", "", {&Seen::Answer, &seen_}, {&Seen::Back, &seen_});
  form->Edit(2);
  EXPECT_TRUE(form->KeyboardOpen());
  form->SetClosePending();
  // Counted before typing, so that the check below proves the accepted text never reached the
  // movie.
  const size_t before = Invokes("setPassword").size();
  Type(u"secret");
  EXPECT_EQ(seen_.backs, 1);
  EXPECT_EQ(Invokes("setPassword").size(), before);  // not updated
  ReleaseScreenObject(form);
}

TEST_F(AccountScreensTest, ShortOrBlankEntriesAreAskedAgain) {
  FeOnlineCreateAccount* form = FeOnlineCreateAccount::Create("", "", "", {&Seen::Answer, &seen_}, {&Seen::Back, &seen_});
  form->Edit(0);
  Type(u"k");
  EXPECT_TRUE(IsDialogShown());
  EXPECT_TRUE(Invokes("setNickname(L").empty());
  CurrentDialog()->Finish(0);
  ASSERT_NE(FeKeyboardInput::Current(), nullptr);
  // The reopened keyboard still holds the "k", so one more character makes "km".
  Type(u"m");
  EXPECT_EQ(Invokes("setNickname").back(), "setNickname(L\"km\")");
  ReleaseScreenObject(form);
}

}  // namespace
