#include "online/login/online_login.h"

#include <gtest/gtest.h>

#include <string>

#include "frontend/dialogs/dialog.h"
#include "frontend/strings/string_manager.h"
#include "frontend/tasks/task_handler.h"
#include "frontend/textinput/virtual_keyboard.h"
#include "service/authentication/authentication_component.h"
#include "service/errors/service_errors.h"

namespace mk = platform::moviekit;

namespace {

struct Seen {
  int answers = 0, backs = 0;
  std::string user, password;
  bool remember = false, refused = false;
  static void Answer(void* s, const FeOnlineLoginAnswer& a) {
    auto* seen = static_cast<Seen*>(s);
    ++seen->answers;
    seen->user = a.userName ? a.userName : "<none>";
    seen->password = a.password ? a.password : "<none>";
    seen->remember = a.remember;
    seen->refused = a.refusedCharacters;
  }
  static void Back(void* s) { ++static_cast<Seen*>(s)->backs; }
};

bool TranscriptHas(const std::string& text) {
  for (const std::string& line : mk::Transcript()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

class OnlineLoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mk::SetContractFolder(std::string(ZANVIL_TEST_DATA_DIR) + "/testdata");
    mk::ResetForTesting();
    ScaleformGFxManager::ResetForTesting();
    strings_.Start();
    tasks_.Start();
  }
  void TearDown() override {
    delete form_;
    CancelDialog();
    strings_.Stop();
  }
  void Make(const char* user) {
    form_ = FeOnlineLogin::Create(user, "", {&Seen::Answer, &seen_}, {&Seen::Back, &seen_});
  }
  // Types on the keyboard the form opened and accepts.
  void Type(const std::u16string& text) {
    FeVirtualKeyboard* k = FeKeyboardInput::Current();
    ASSERT_NE(k, nullptr);
    for (char16_t c : text) k->OnKey(0, c);
    k->Accept();
    k->Outro();
  }
  StringManager::Manager strings_;
  Presentation::TaskHandler tasks_;
  FeOnlineLogin* form_ = nullptr;
  Seen seen_;
};

TEST_F(OnlineLoginTest, TypedTextsReachTheFlowNarrowAndThePasswordShowsOnlyAsAsterisks) {
  Make("");
  EXPECT_FALSE(form_->Remember());  // no remembered user name: the box starts clear
  form_->EditUserName();
  Type(u"kim@zanvil.test");
  form_->EditPassword();
  Type(u"s\u00e9cret");  // Latin-1 fits in 8 bits
  EXPECT_TRUE(TranscriptHas("setPassword(L\"******\")"));
  EXPECT_FALSE(TranscriptHas("cret"));
  form_->ToggleRemember();
  form_->Continue();
  EXPECT_EQ(seen_.answers, 1);
  EXPECT_EQ(seen_.user, "kim@zanvil.test");
  EXPECT_EQ(seen_.password, "s\xe9" "cret");
  EXPECT_TRUE(seen_.remember);
  EXPECT_FALSE(seen_.refused);
}

TEST_F(OnlineLoginTest, CharactersAboveLatin1AreRefusedNotCut) {
  struct Case {
    std::u16string user, password;
  } cases[] = {{u"kim", u"pa\u0161s"}, {u"\u0141ukasz", u"secret"}};
  for (const Case& c : cases) {
    seen_ = Seen();
    Make("");
    form_->EditUserName();
    Type(c.user);
    form_->EditPassword();
    Type(c.password);
    form_->Continue();
    EXPECT_EQ(seen_.answers, 1);
    EXPECT_TRUE(seen_.refused);
    EXPECT_EQ(seen_.password, "<none>");  // nothing handed on, not even cut
    delete form_;
    form_ = nullptr;
  }
}

TEST_F(OnlineLoginTest, CreateHandsNoTextsAndRememberedNamesTickTheBox) {
  Make("kim");
  EXPECT_TRUE(form_->Remember());
  EXPECT_TRUE(TranscriptHas("setRemember(1)"));
  form_->CreateAccount();
  EXPECT_EQ(seen_.user, "<none>");
  form_->Back();
  EXPECT_EQ(seen_.backs, 1);
}

TEST_F(OnlineLoginTest, SignInErrorsNameWhatHappened) {
  struct Case {
    uint32_t error;
    const char* text;
    OnlineLoginOutcome outcome;
  } cases[] = {
      {Vexil::Authentication::AUTH_ERR_INVALID_PASSWORD, "$GUI_ONLINE_LOGIN_ERROR_INVALID", OnlineLoginOutcome::kRefused},
      {Vexil::Authentication::AUTH_ERR_INVALID_USER, "$GUI_ONLINE_LOGIN_ERROR_INVALID", OnlineLoginOutcome::kRefused},
      {Vexil::Authentication::AUTH_ERR_EXPIRED_TOKEN, "$GUI_ONLINE_SESSION_EXPIRED",
       OnlineLoginOutcome::kSessionExpired},
      {Vexil::ERR_DISCONNECTED, "$GUI_ONLINE_DISCONNECTED_BODY_TEXT", OnlineLoginOutcome::kDisconnected},
      {Vexil::SDK_ERR_RPC_TIMEOUT, "$GUI_ONLINE_DISCONNECTED_BODY_TEXT", OnlineLoginOutcome::kDisconnected},
      {Vexil::Authentication::AUTH_ERR_BANNED, "$GUI_ONLINE_LOGIN_ERROR_BLOCKED", OnlineLoginOutcome::kBlocked},
  };
  for (const Case& c : cases) {
    OnlineLoginOutcome outcome = OnlineLoginOutcome::kNone;
    EXPECT_STREQ(FeOnlineLoginFlow::LoginErrorText(c.error, &outcome), c.text) << std::hex << c.error;
    EXPECT_EQ(outcome, c.outcome) << std::hex << c.error;
  }
}

TEST_F(OnlineLoginTest, WithoutAnOnlineCoreTheFlowEndsAtOnceOffline) {
  FeOnlineLoginFlow flow;
  int done = 0;
  flow.Start(false, {[](void* d) { ++*static_cast<int*>(d); }, &done});
  EXPECT_EQ(done, 1);
  EXPECT_EQ(flow.Outcome(), OnlineLoginOutcome::kOffline);
  EXPECT_FALSE(flow.Running());
}

}  // namespace
