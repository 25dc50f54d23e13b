/*
 * Tests the login manager on a hub without a connection, where the outcome of an operation shows
 * up as listener events at an idle pass. The fixture builds hub, managers and a recording
 * ScriptedPlayer; tests put the state machine into a state, call an operation, run hub_->idle()
 * and then read the player's events. One test walks a table of operations against the login
 * states, and the others cover starting while offline, the controller index and option rules, and
 * a listener that removes itself.
 */
#include "service/login/login_manager.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "net/conn/net_conn.h"
#include "service/login/login_states_internal.h"
#include "service/login/login_testutil.h"

namespace Vexil {
namespace {

using login_testkit::ErrorText;
using login_testkit::ScriptedPlayer;

// A hub that never connects: every request fails as not connected, which is
// enough to see what each state does with each operation.
class LoginManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(NetConnStartup("-noupnp"), 0);
    VexilHub::InitParameters p;
    CopyText(p.clientName, "QV Zanvil", sizeof(p.clientName));
    CopyText(p.clientVersion, "0.1", sizeof(p.clientVersion));
    CopyText(p.clientSkuId, "WW", sizeof(p.clientSkuId));
    CopyText(p.serviceName, "ruvodidi-2011-vi", sizeof(p.serviceName));
    p.qosEnabled = 0;
    ASSERT_EQ(VexilHub::initialize(&hub_, p, nullptr, nullptr, nullptr), 0u);
    ASSERT_TRUE(InstallLoginManagers(hub_));
    // Borrowed from the hub, which destroys it at shutdown; the fixture must not free it.
    manager_ = hub_->getLoginManager(0);
    ASSERT_NE(manager_, nullptr);
    player_ = std::make_unique<ScriptedPlayer>(manager_);
    player_->answer = false;
    manager_->addListener(player_.get());
  }
  void TearDown() override {
    // Googletest runs TearDown even when SetUp stopped at a failed assertion. A manager that is
    // not null implies that the player was created too, since the player is made right after that
    // check. The listener leaves first because shutdown destroys the manager.
    if (manager_) manager_->removeListener(player_.get());
    VexilHub::shutdown(hub_);
    NetConnShutdown();
  }
  // Moves the machine straight into a state without the steps that normally lead there. Host and
  // path are written each time because LoginData::reset() empties both.
  void Force(LoginState::Id id) {
    // A one-character host makes the terms-of-service state ask at once
    // instead of going to the network.
    CopyText(manager_->getLoginData()->tosHost, "h", sizeof(manager_->getLoginData()->tosHost));
    CopyText(manager_->getLoginData()->tosUri, "/", sizeof(manager_->getLoginData()->tosUri));
    LoginStateMachine* machine = manager_->machine();
    machine->changeState(machine->state(id), nullptr, nullptr);
  }
  int Refusals() const {
    int n = 0;
    // The comparison yields 0 or 1, so n counts the events that match the refusal text exactly;
    // other errors, such as a failed request, do not count.
    for (const std::string& e : player_->events) n += e == "error " + ErrorText(SDK_ERR_INVALID_LOGIN_ACTION);
    return n;
  }

  VexilHub* hub_ = nullptr;
  LoginManager* manager_ = nullptr;
  std::unique_ptr<ScriptedPlayer> player_;
};

// Which operations each state offers, as the rows of a table: one letter per
// state (Idle, Credentials, ParentalEmail, AgeCheck, TermsOfService,
// CreateAccount, PersonaSelection, LoggedIn), 'y' offered, '-' refused.
TEST_F(LoginManagerTest, EachStateRefusesWhatItDoesNotOfferAtTheNextIdle) {
  // These three are captured by reference in the table below, so they must outlive the rows.
  Authentication::CreateAccountParameters parameters;
  Util::UserOptions options;
  LoginTokenRecord record;
  struct Row {
    const char* name;
    // Indexed by LoginState::Id, so the letters must keep the enum's order. For example "-y----y-"
    // for loginAsGuest has 'y' at 1 and 6, which are Credentials and PersonaSelection.
    const char* offered;
    std::function<void(LoginManager&)> call;
  } rows[] = {
      {"startLogin", "y-------", [](LoginManager& m) { m.startLogin(); }},
      {"startDeviceLogin", "y-------", [](LoginManager& m) { m.startDeviceLogin(false, 5); }},
      {"startSilentLogin", "y-------", [&](LoginManager& m) { m.startSilentLogin(record); }},
      {"login", "-y------", [](LoginManager& m) { m.login("a@b.c", "pw", nullptr, 1); }},
      {"loginByPersonaName", "-y------", [](LoginManager& m) { m.loginByPersonaName("Ada", "pw"); }},
      {"loginDeviceAccount", "-y------", [](LoginManager& m) { m.loginDeviceAccount("a@b.c"); }},
      {"loginAsGuest", "-y----y-", [](LoginManager& m) { m.loginAsGuest(0, 0, 0, 0); }},
      {"loginPersona", "------y-", [](LoginManager& m) { m.loginPersona("Ada"); }},
      {"createPersona", "------y-", [](LoginManager& m) { m.createPersona("Ada"); }},
      {"disablePersona", "------y-", [](LoginManager& m) { m.disablePersona("Ada"); }},
      {"passwordForgot", "-y-----y", [](LoginManager& m) { m.passwordForgot("a@b.c", {}); }},
      {"retry", "-yyyyyy-", [](LoginManager& m) { m.retry(); }},
      {"startCreateAccount", "-y-y----", [](LoginManager& m) { m.startCreateAccount(); }},
      {"checkAge", "---y----", [](LoginManager& m) { m.checkAge("US", 1, 1, 1990); }},
      {"acceptTermsOfService", "----y---", [](LoginManager& m) { m.acceptTermsOfService(); }},
      {"declineTermsOfService", "----y---", [](LoginManager& m) { m.declineTermsOfService(); }},
      {"createAccount", "-----y--", [&](LoginManager& m) { m.createAccount(parameters); }},
      {"updateParentalEmail", "--y----y", [](LoginManager& m) { m.updateParentalEmail("p@b.c"); }},
      {"updateAccountFlags", "------yy", [](LoginManager& m) { m.updateAccountFlags(true, false, {}); }},
      {"updateAccount", "-------y", [](LoginManager& m) { m.updateAccount("a@b.c", "pw", nullptr, {}); }},
      {"getAccount", "-------y", [](LoginManager& m) { m.getAccount({}); }},
      {"logoutPersona", "-------y", [](LoginManager& m) { m.logoutPersona(); }},
      {"setUserOptions", "-------y", [&](LoginManager& m) { m.setUserOptions(options, {}); }},
      {"reservedOperation1", "--------", [](LoginManager& m) { m.reservedOperation1(); }},
      {"reservedOperation4", "--------", [](LoginManager& m) { m.reservedOperation4(1, 2, 3, 4); }},
      {"logout", "yyyyyyyy", [](LoginManager& m) { m.logout(); }},
      {"goBack", "yyyyyyyy", [](LoginManager& m) { m.goBack(); }},
  };
  for (const Row& row : rows) {
    for (int s = 0; s < LoginState::kCount; ++s) {
      Force(static_cast<LoginState::Id>(s));
      // Entering a state may itself produce events. They are run off and cleared, so what is
      // counted afterwards comes from the operation under test.
      hub_->idle();
      player_->events.clear();
      row.call(*manager_);
      // A refusal must not reach the listener while the game is still inside its call; it may
      // arrive at the idle pass that follows.
      EXPECT_EQ(Refusals(), 0) << row.name << " reported during the call";
      hub_->idle();
      bool refused = Refusals() > 0;
      // An offered operation may still fail for lack of a connection; that is a different error
      // and does not make it refused.
      EXPECT_EQ(refused, row.offered[s] == '-')
          << row.name << " in " << LoginState::Name(static_cast<LoginState::Id>(s)) << ": "
          << player_->Joined();
      // Run off whatever the operation sent, then start the next case clean.
      hub_->idle();
      hub_->idle();
    }
  }
}

TEST_F(LoginManagerTest, StartingWithoutAConnectionIsReportedAtTheNextIdle) {
  // 7 is below kUserStateConnected (9), so the user counts as not connected.
  hub_->getUserState(0)->setState(7, 0, 0);
  manager_->startLogin();
  EXPECT_TRUE(player_->events.empty());
  hub_->idle();
  // Idle does offer startLogin, so the error is the missing connection and not an invalid action.
  EXPECT_EQ(player_->Joined(), "error " + ErrorText(SDK_ERR_NOT_CONNECTED));
  EXPECT_STREQ(manager_->getLoginStateName(), "Idle");
  EXPECT_EQ(manager_->getLoginData()->loginKind, 0);
  // The platform is filled in even though the start fails, while loginKind keeps its start value.
  EXPECT_STREQ(manager_->getLoginData()->platform, "pc");
  EXPECT_EQ(manager_->getAuthToken(), nullptr);
}

TEST_F(LoginManagerTest, ControllerIndexAndOptionsFollowTheirRules) {
  // Set on the hub's user state, not on the manager; the next line shows that the connection
  // handler passed it on.
  hub_->getUserState(0)->setState(9, 0, 0);
  EXPECT_EQ(manager_->getState(), 9u);
  EXPECT_EQ(manager_->setControllerIndex(2), 0u);
  EXPECT_EQ(manager_->getControllerIndex(), 2);
  // 9 is the highest state that still accepts a new index, and 10 is the first that refuses it and
  // keeps the old value of 2.
  manager_->setMyState(10, 0);
  EXPECT_EQ(manager_->setControllerIndex(3), SDK_ERR_INVALID_STATE);
  EXPECT_EQ(manager_->getControllerIndex(), 2);

  manager_->setLoginOption1(false);
  EXPECT_FALSE(manager_->getLoginData()->option1);
  // The reset returns the record to its default of true, while the manager's own setting stays
  // false.
  manager_->getLoginData()->reset();
  EXPECT_TRUE(manager_->getLoginData()->option1);
  EXPECT_FALSE(manager_->getLoginOption1());
  manager_->setLoginOption2(true);
  manager_->destroyLoginData();
  // peekLoginData() is needed here because getLoginData() would create a new record and hide the
  // null.
  EXPECT_EQ(manager_->peekLoginData(), nullptr);
  // A fresh record starts with option2 false, so true proves that the manager's setting was copied
  // into it.
  EXPECT_TRUE(manager_->getLoginData()->option2);
  for (bool allowed : {false, true}) {
    manager_->getLoginData()->secondOptionAllowed = allowed;
    EXPECT_NE(manager_->isSecondOptionRestricted(), manager_->isSecondOptionAllowed());
  }
}

// A listener that leaves during its own call is not called again, neither
// later in that dispatch nor by the next one.
TEST_F(LoginManagerTest, AListenerMayLeaveFromInsideItsCall) {
  struct Leaver : LoginManagerListener {
    LoginManager* manager = nullptr;
    int calls = 0;
    void onLoginError(uint32_t) override {
      ++calls;
      manager->removeListener(this);
    }
  } leaver;
  leaver.manager = manager_;
  // The leaver is a local that removes itself in its first call, so the manager no longer points
  // to it when the test ends.
  manager_->addListener(&leaver);
  // Idle does not offer this operation, so the two calls leave two refusals waiting for a single
  // idle pass.
  manager_->acceptTermsOfService();
  manager_->acceptTermsOfService();
  hub_->idle();
  EXPECT_EQ(leaver.calls, 1);
  // The player hears both refusals, so a removal in the middle of a dispatch does not cost the
  // remaining listeners their calls.
  EXPECT_EQ(Refusals(), 2);
  // A further refusal in a later pass checks that the removal lasts beyond the pass in which it
  // happened.
  manager_->acceptTermsOfService();
  hub_->idle();
  EXPECT_EQ(leaver.calls, 1);
}

}  // namespace
}  // namespace Vexil
