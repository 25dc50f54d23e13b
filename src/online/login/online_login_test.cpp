/*
 * Drives the sign-in form and login flow from outside and checks what they hand to their
 * delegates, show in the movie transcript or return as text keys. Form tests make a form, type
 * through the keyboard it opened, fire its movie events and read what the `Seen` delegates
 * recorded. Table tests call the flow's static functions directly, so they need neither a form nor
 * a core. The remaining tests start a flow, once without an online core and once on a core whose
 * user state is set to connected by hand.
 */
#include "online/login/online_login.h"

#include <gtest/gtest.h>

#include <string>

#include "frontend/dialogs/dialog.h"
#include "frontend/strings/string_manager.h"
#include "frontend/tasks/task_handler.h"
#include "frontend/textinput/virtual_keyboard.h"
#include "online/module/online_core.h"
#include "service/authentication/authentication_component.h"
#include "service/errors/service_errors.h"
#include "service/hub/vexil_hub.h"
#include "service/redirector/redirector_component.h"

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

// Looks for a part of one recorded line, so a text spread over two lines is not found.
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
    // Deleting null does nothing, so tests that made no form end here normally. A test that
    // deletes its own form must set `form_` to null, or it would be deleted twice.
    delete form_;
    CancelDialog();
    strings_.Stop();
  }
  // Replaces `form_` without deleting the form before it, so a test that makes several must delete
  // each one first. Both delegates point at the fixture's own `seen_`, which therefore has to
  // outlive the form.
  void Make(const char* user) {
    form_ = FeOnlineLogin::Create(user, "", {&Seen::Answer, &seen_}, {&Seen::Back, &seen_});
  }
  // Types on the keyboard the form opened and accepts.
  void Type(const std::u16string& text) {
    FeVirtualKeyboard* k = FeKeyboardInput::Current();
    // A failed ASSERT leaves only this helper; the calling test goes on without the text typed.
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
  // One asterisk for each typed character: the password has six, the accented one included.
  EXPECT_TRUE(TranscriptHas("setPassword(L\"******\")"));
  // Searches for the plain ASCII tail, which would match however the accented letter before it had
  // been encoded.
  EXPECT_FALSE(TranscriptHas("cret"));
  form_->ToggleRemember();
  form_->Continue();
  EXPECT_EQ(seen_.answers, 1);
  EXPECT_EQ(seen_.user, "kim@zanvil.test");
  // The literal is split because a hex escape takes every hex digit after it: unsplit, the "c" of
  // "cret" would be read as part of the escape.
  EXPECT_EQ(seen_.password, "s\xe9" "cret");
  EXPECT_TRUE(seen_.remember);
  EXPECT_FALSE(seen_.refused);
}

TEST_F(OnlineLoginTest, CharactersAboveLatin1AreRefusedNotCut) {
  // One case has the wide character in the password, the other in the user name; either must
  // refuse the whole answer. Cut to the low byte, U+0161 would become 0x61, turning the password
  // into "paas", and U+0141 would become 0x41, giving "Aukasz".
  struct Case {
    std::u16string user, password;
  } cases[] = {{u"kim", u"pa\u0161s"}, {u"\u0141ukasz", u"secret"}};
  for (const Case& c : cases) {
    // Clears the counts so that each case expects exactly one answer. Assigning in place keeps the
    // address the delegates hold.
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

// The two timeouts differ on purpose: the client's RPC timeout counts as a dropped connection,
// while `ERR_TIMEOUT` counts as a busy service. A wrong user name and a wrong password share one
// text, so the dialog does not tell which was wrong.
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
      {Vexil::ERR_TIMEOUT, "$GUI_ONLINE_SERVICE_BUSY", OnlineLoginOutcome::kBusy},
      {Vexil::Authentication::AUTH_ERR_BANNED, "$GUI_ONLINE_LOGIN_ERROR_BLOCKED", OnlineLoginOutcome::kBlocked},
      {Vexil::Authentication::AUTH_ERR_USER_INACTIVE, "$GUI_ONLINE_LOGIN_ERROR_LOCKED",
       OnlineLoginOutcome::kRefused},
  };
  for (const Case& c : cases) {
    // No row expects `kNone`, so an outcome left unwritten fails the test.
    OnlineLoginOutcome outcome = OnlineLoginOutcome::kNone;
    EXPECT_STREQ(FeOnlineLoginFlow::LoginErrorText(c.error, &outcome), c.text) << std::hex << c.error;
    EXPECT_EQ(outcome, c.outcome) << std::hex << c.error;
  }
}

// A full service is told as busy, not as a service that cannot be
// reached, even when the connection knows a cause.
TEST_F(OnlineLoginTest, AFullServiceIsToldAsBusy) {
  EXPECT_STREQ(FeOnlineLoginFlow::ConnectErrorText(Vexil::Redirector::REDIRECTOR_NO_SERVER_CAPACITY,
                                                   "the peer closed the connection"),
               "$GUI_ONLINE_SERVICE_BUSY");
  // The service's own port, full, answers the pre-authentication so.
  EXPECT_STREQ(FeOnlineLoginFlow::ConnectErrorText(Vexil::ERR_TIMEOUT, "the peer closed the connection"),
               "$GUI_ONLINE_SERVICE_BUSY");
  EXPECT_STREQ(FeOnlineLoginFlow::ConnectErrorText(Vexil::Redirector::REDIRECTOR_CLIENT_UNKNOWN, ""),
               "$GUI_ONLINE_WRONG_VERSION");
  EXPECT_STREQ(FeOnlineLoginFlow::ConnectErrorText(Vexil::SDK_ERR_CONN_FAILED, ""),
               "$GUI_ONLINE_FAILED_TO_CONNECT_BODY_TEXT");
}

TEST_F(OnlineLoginTest, AFailedConnectionsDialogNamesItsCauseBelowTheGamesOwnWords) {
  const std::u16string body = StringManager::Lookup("$GUI_ONLINE_FAILED_TO_CONNECT_BODY_TEXT");
  const char* key = FeOnlineLoginFlow::ConnectFailedText("the connection was refused by r\xc3\xa9seau.test:42127");
  // The UTF-8 bytes c3 a9 must come out as the single character U+00E9, with a blank line between
  // the game's words and the cause.
  EXPECT_EQ(StringManager::Lookup(key), body + u"\n\nthe connection was refused by r\u00e9seau.test:42127");
  // Without a known cause the dialog keeps the game's text alone.
  EXPECT_EQ(StringManager::Lookup(FeOnlineLoginFlow::ConnectFailedText("")), body);
}

TEST_F(OnlineLoginTest, AccountAnswersAreCheckedBeforeAnythingIsSent) {
  struct Case {
    const char *nickname, *email, *password;
    bool junior;
    const char* problem;  // null: passes
  } cases[] = {
      {"kim_2-b", "kim@zanvil.test", "secret", false, nullptr},
      {"kim", "", "secret", true, nullptr},  // a junior gives no e-mail
      {"kim", "", "secret", false, "$GUI_ONLINE_ERR_INVALID_EMAIL"},
      {"kim", "kim@zanvil.test", "", false, "$GUI_ONLINE_ERR_INVALID_PASSWORD"},
      {"kim lee", "kim@zanvil.test", "secret", false, "$GUI_ONLINE_ERR_NICKNAME_INVALID"},
      {"", "kim@zanvil.test", "secret", false, "$GUI_ONLINE_ERR_NICKNAME_INVALID"},
  };
  for (const Case& c : cases) {
    FeOnlineAccountAnswer answer;
    answer.nickname = c.nickname;
    answer.userName = c.email;
    answer.password = c.password;
    const char* problem = FeOnlineLoginFlow::CheckAccount(answer, c.junior);
    // EXPECT_STREQ takes null as equal only to null, so a passing row needs a null result and not
    // an empty text.
    EXPECT_STREQ(problem, c.problem) << c.nickname << " " << c.email;
  }
  FeOnlineAccountAnswer refused;
  // The other fields stay at their defaults, yet the characters text is expected: that refusal
  // wins over whatever else the check would find.
  refused.refusedCharacters = true;
  EXPECT_STREQ(FeOnlineLoginFlow::CheckAccount(refused, false), "$GUI_ONLINE_LOGIN_ERROR_CHARACTERS");
}

TEST_F(OnlineLoginTest, RefusedAccountsNameTheFieldAndSayWhereTheyLead) {
  namespace A = Vexil::Authentication;
  struct Case {
    uint32_t error;
    int32_t field, type;  // field 0: no field error listed
    const char* text;
    bool backToForm;
  } cases[] = {
      {A::AUTH_ERR_EXISTS, 0, 0, "$GUI_ONLINE_ERR_EXISTS", true},
      {A::AUTH_ERR_INVALID_FIELD, 0, 0, "$GUI_ONLINE_ERR_NICKNAME_INVALID", true},
      {A::AUTH_ERR_INVALID_FIELD, 1, 7, "$GUI_ONLINE_ERR_PASSWORD_TOO_SHORT", true},
      {A::AUTH_ERR_INVALID_EMAIL, 2, 5, "$GUI_ONLINE_ERR_EMAIL_INVALID_DOMAIN", true},
      {A::AUTH_ERR_INVALID_FIELD, 6, 9, "$GUI_ONLINE_ERR_DOB_TOO_YOUNG", false},
      {A::AUTH_ERR_INVALID_FIELD, 4, 1, "$GUI_ONLINE_ON_ACCOUNT_CREATION_ERROR_BODY_TEXT", false},
      {A::AUTH_ERR_TOO_YOUNG, 0, 0, "$GUI_ONLINE_ERR_DOB_TOO_YOUNG", false},
      {A::AUTH_ERR_BANNED, 0, 0, "$GUI_ONLINE_ON_ACCOUNT_CREATION_ERROR_BODY_TEXT", false},
  };
  for (const Case& c : cases) {
    A::FieldValidateErrorList errors;
    // With field 0 the list stays empty and the error code alone decides. `AUTH_ERR_INVALID_FIELD`
    // shows the difference: it gives the nickname text without an entry, and the password text
    // with field 1, type 7.
    if (c.field != 0) {
      A::FieldValidationError* e = errors.mList.pull_back();
      ASSERT_NE(e, nullptr);
      e->field = c.field;
      e->error = c.type;
    }
    // Starts as the opposite of the expected value, so a function that forgets to write it fails.
    bool back = !c.backToForm;
    EXPECT_STREQ(FeOnlineLoginFlow::AccountErrorText(c.error, &errors, &back), c.text) << c.field << " " << c.type;
    EXPECT_EQ(back, c.backToForm) << c.text;
  }
}

TEST_F(OnlineLoginTest, WithoutAnOnlineCoreTheFlowEndsAtOnceOffline) {
  FeOnlineLoginFlow flow;
  int done = 0;
  flow.Start(false, {[](void* d) { ++*static_cast<int*>(d); }, &done});
  // No update runs in between, so the delegate must have been called inside `Start` itself.
  EXPECT_EQ(done, 1);
  EXPECT_EQ(flow.Outcome(), OnlineLoginOutcome::kOffline);
  EXPECT_FALSE(flow.Running());
}

// The pad that pressed start at the title, before any online part ran, is
// the one the login manager signs in with; a pad chosen later while the
// player is connected reaches the running manager at once.
TEST_F(OnlineLoginTest, TheSignInCarriesThePadThatStartedTheGame) {
  OnlineServiceOverrides overrides;
  overrides.networkParameters = "-noupnp";
  OnlineCore::SetServiceOverrides(overrides);
  // Set before the core exists, as when the pad is chosen at the title.
  OnlineCore::SetControllerIndex(2);
  {
    OnlineCore core("ruvodidi-2011-vi", 3, 1, "", nullptr);
    Vexil::VexilHub* hub = core.hub();
    ASSERT_NE(hub, nullptr);
    // Installs login managers only when the hub has none for user 0 yet.
    ASSERT_TRUE(hub->getLoginManager(0) != nullptr || Vexil::InstallLoginManagers(hub));
    Vexil::LoginManager* manager = hub->getLoginManager(0);
    // Building the core has not passed pad 2 on; the manager still has 0, so the 2 seen later must
    // come from `Start`.
    EXPECT_EQ(manager->getControllerIndex(), 0);
    // Sets the connected state directly, so the flow can go on to the sign-in without reaching a
    // service.
    hub->getUserState(0)->setState(Vexil::kUserStateConnected, 0, 0);
    ASSERT_EQ(core.state(), Vexil::kUserStateConnected);

    // Declared after the core, so it is destroyed first, while the login manager it listens to
    // still exists.
    FeOnlineLoginFlow flow;
    int done = 0;
    flow.Start(false, {[](void* d) { ++*static_cast<int*>(d); }, &done});
    EXPECT_EQ(manager->getControllerIndex(), 2);
    // The sign-in went on to the form, with nothing refused.
    for (int i = 0; i < 4 && flow.SignInForm() == nullptr; ++i) core.Update();
    EXPECT_NE(flow.SignInForm(), nullptr) << flow.LastMessage();
    // The flow is now waiting for the player, so its owner must not have been told of an end.
    EXPECT_EQ(done, 0);

    OnlineCore::SetControllerIndex(1);
    EXPECT_EQ(manager->getControllerIndex(), 1);
  }
  // The pad index and the overrides are static and outlast the core, so both are put back for the
  // tests that follow.
  OnlineCore::SetControllerIndex(0);
  OnlineCore::SetServiceOverrides(OnlineServiceOverrides());
}

}  // namespace
