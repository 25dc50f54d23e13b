/*
 * Drives the sign-in end to end: a real hub and its LoginManager talk to a scripted peer on the
 * loopback address, while a scripted player listens and answers the prompts. A test edits book_
 * before Connect() hands it to the peer, then starts a login and pumps the hub's idle() until a
 * user state, a login state name or an event turns up. The outcome is judged from three sides: the
 * manager's own state, the player's joined event text and the requests the peer recorded. Tests
 * that loop over cases call TearDown and SetUp by hand to get a fresh session for each case.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/conn/net_conn.h"
#include "net/http/testing/http_test_peers.h"
#include "net/ssl/ssl_cert.h"
#include "service/hub/connection_manager.h"
#include "service/login/login_manager.h"
#include "service/login/login_testutil.h"
#include "service/testing/authentication_script.h"
#include "service/testing/redirector_script.h"
#include "service/testing/service_peer.h"
#include "service/testing/session_script.h"

namespace Vexil {
namespace {

using login_testkit::ErrorText;
using login_testkit::ScriptedPlayer;
using service_testkit::AuthenticationScript;
using service_testkit::PeerAccount;
using service_testkit::ServicePeer;
using Credentials = ScriptedPlayer::Credentials;

constexpr uint32_t kTosBytes = 120000;  // three receive chunks
constexpr uint32_t kPrivacyBytes = 5000;

const char kPassword[] = "Zq7-correct-horse-battery";

// nginx serving the documents; one for the whole program.
http_testkit::Nginx& Documents() {
  // Built on the first call, so a run of tests that ask for no documents needs no nginx. huge.txt
  // is one byte longer than kMaxTosDocumentBytes, the smallest size that is over the cap.
  static http_testkit::Nginx nginx({{"tos.txt", std::string(kTosBytes, 't')},
                                    {"privacy.txt", std::string(kPrivacyBytes, 'p')},
                                    {"huge.txt", std::string(kMaxTosDocumentBytes + 1, 'h')}});
  return nginx;
}

// The whole sign-in against the peer: redirector, server instance (Util and
// user sessions) and the authentication account book on one SSL peer, the
// terms of service from nginx.
class SignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const service_testkit::PeerCertificates& certs = service_testkit::GetPeerCertificates();
    ASSERT_TRUE(certs.ok) << certs.error;
    // The authority list is shared by the whole process, so it is emptied before the peer's own CA
    // goes in; without that CA the peer's certificate would have nothing to be checked against.
    ProtoSSLClearAuthorities();
    ASSERT_EQ(ProtoSSLAddAuthority(certs.ca_der.data(), static_cast<int32_t>(certs.ca_der.size())), 0);
    ASSERT_EQ(NetConnStartup("-noupnp"), 0);
    // Starts from an empty book because some tests run SetUp again on the same fixture; the
    // accounts would otherwise pile up, and settings from the previous case would stay.
    book_ = AuthenticationScript();
    // The last number is the device tied to the account, 0 for none. Device 77 signs in as Devi
    // and 88 as Guesty; 99, used further down, is in no account, so a guest login with it has to
    // create one.
    book_.accounts.push_back({"ada@example.test", kPassword, {"Ada", "Countess"}, 42, 0});
    book_.accounts.push_back({"dev@example.test", kPassword, {"Devi"}, 43, 77});
    book_.accounts.push_back({"guest@example.test", "", {"Guesty"}, 44, 88});
  }
  void TearDown() override {
    // The hook goes first: the password test hands it a vector local to the test body, and that
    // vector is already destroyed when gtest calls TearDown.
    SetServiceLogHook(nullptr, nullptr);
    if (manager_ && player_) manager_->removeListener(player_.get());
    // The hub is shut down while the peer and the network layer are still up, and NetConnShutdown
    // comes after both have stopped.
    if (hub_) VexilHub::shutdown(hub_);
    hub_ = nullptr;
    peer_.Stop();
    NetConnShutdown();
    ProtoSSLClearAuthorities();
  }
  // The documents' addresses for the login replies.
  bool WithDocuments(const std::string& tos = "/tos.txt", const std::string& privacy = "/privacy.txt") {
    // False means nginx could not be used; the callers then skip the test instead of failing it.
    if (!Documents().error().empty()) return false;
    book_.tos_host = "http://127.0.0.1:" + std::to_string(Documents().port());
    book_.tos_uri = tos;
    book_.privacy_uri = privacy;
    return true;
  }
  // Starts the peer and the hub and connects (user state 9).
  void Connect() {
    std::string error;
    service_testkit::ScriptSession(peer_, service_testkit::SessionScript());
    service_testkit::ScriptAuthentication(peer_, book_);
    // Port 0 lets the system pick a free port, known once Start has returned. The redirector has
    // to name that port, so it is scripted after the start, unlike the other two scripts.
    ASSERT_TRUE(peer_.Start(0, &error)) << error;
    service_testkit::RedirectorScript redirector;
    redirector.host_name = "127.0.0.1";
    redirector.port = peer_.port();
    service_testkit::ScriptRedirector(peer_, redirector);
    VexilHub::InitParameters p;
    CopyText(p.clientName, "QV Zanvil", sizeof(p.clientName));
    CopyText(p.clientVersion, "0.1", sizeof(p.clientVersion));
    CopyText(p.clientSkuId, "WW", sizeof(p.clientSkuId));
    CopyText(p.serviceName, "ruvodidi-2011-vi", sizeof(p.serviceName));
    CopyText(p.redirectorHostOverride, "127.0.0.1", sizeof(p.redirectorHostOverride));
    // The same port as in the redirector's answer: the client asks this peer where to go and is
    // sent back to it.
    p.redirectorPortOverride = peer_.port();
    p.textTosContentType = 1;
    p.qosEnabled = 0;
    p.connectionTimeout = 0;
    p.maxBodyLength = 0x20000;
    ASSERT_EQ(VexilHub::initialize(&hub_, p, nullptr, nullptr, nullptr), 0u);
    // Has to come between initialize and getLoginManager(0), which is expected to find an
    // installed manager.
    ASSERT_TRUE(InstallLoginManagers(hub_));
    manager_ = hub_->getLoginManager(0);
    ASSERT_NE(manager_, nullptr);
    // A new player for each connection, set to sign in as Ada. A test that wants other answers has
    // to set them after Connect(), or they are lost with the old player.
    player_ = std::make_unique<ScriptedPlayer>(manager_);
    player_->typed_name = "ada@example.test";
    player_->password = kPassword;
    // Added before connecting, so the player misses no event of the session.
    manager_->addListener(player_.get());
    // Only starts the connection; the idle passes inside Reach(9) carry it through.
    hub_->getConnectionManager()->connect(ConnectionManager::ConnectCallback(), false);
    ASSERT_TRUE(Reach(9)) << "user state " << State();
  }
  uint32_t State() const { return hub_->getUserState(0)->getState(); }
  bool PumpUntil(const std::function<bool()>& done) {
    // Up to 60000 passes with a sleep of at least 1 ms each, so a condition that stays false fails
    // after a minute or more. idle() runs before the check, so one pass happens even if the
    // condition already holds.
    for (int i = 0; i < 60000; ++i) {
      hub_->idle();
      if (done()) return true;
      usleep(1000);
    }
    return false;
  }
  bool Reach(uint32_t state) {
    return PumpUntil([&] { return State() == state; });
  }
  // Pumps a little longer so that what would follow can happen.
  void Settle() {
    // 100 passes, at least a tenth of a second. Called before checking that something did not
    // happen, where there is no event to wait for.
    for (int i = 0; i < 100; ++i) {
      hub_->idle();
      usleep(1000);
    }
  }
  int Count(uint16_t component, uint16_t command) {
    int n = 0;
    // Compares both numbers, since a command number has meaning only within its component. The
    // count covers what reached the peer, not what the manager was asked to do.
    for (const service_testkit::PeerRequest& r : peer_.Requests())
      n += (r.component == component && r.command == command);
    return n;
  }
  std::string Trace() {
    // Text for failure messages: where the machine stands, what the player saw and what the peer
    // was asked, in order, as component/command pairs such as 1/41.
    std::string requests;
    for (const service_testkit::PeerRequest& r : peer_.Requests())
      requests += " " + std::to_string(r.component) + "/" + std::to_string(r.command);
    return std::string(manager_->getLoginStateName()) + " / " + player_->Joined() + " / state " +
           std::to_string(State()) + " / requests" + requests +
           (manager_->postAuthDone ? " / post-auth done" : "") +
           (manager_->userSessionKnown ? " / session known" : "");
  }

  AuthenticationScript book_;
  ServicePeer peer_{true};
  VexilHub* hub_ = nullptr;
  LoginManager* manager_ = nullptr;
  std::unique_ptr<ScriptedPlayer> player_;
};

TEST_F(SignInTest, EmailLoginReadsBothDocumentsPicksAPersonaAndLogsIn) {
  if (!WithDocuments()) GTEST_SKIP() << Documents().error();
  Connect();
  manager_->startLogin();
  ASSERT_TRUE(Reach(11)) << Trace();
  EXPECT_STREQ(manager_->getLoginStateName(), "LoggedIn");
  // Expects "tos 120000/5000": the numbers are the lengths of the two texts the player was given,
  // so a document cut short would show here.
  EXPECT_EQ(player_->Joined(), "credentials, tos " + std::to_string(kTosBytes) + "/" +
                                   std::to_string(kPrivacyBytes) + ", personas Ada,Countess");
  EXPECT_EQ(manager_->getUserId(), 42);
  EXPECT_EQ(manager_->getSessionUserId(), service_testkit::PeerSessionUserId(book_, 42));
  EXPECT_STREQ(manager_->getDisplayName(), "Ada");
  EXPECT_STREQ(manager_->getAuthToken(), "token-42");
  EXPECT_EQ(Count(1, 41), 1);  // acceptTos
  EXPECT_EQ(Count(9, 8), 1);   // postAuth
  // LoggedIn lets the documents go.
  EXPECT_EQ(manager_->getPrivacyText(), nullptr);
  EXPECT_STREQ(manager_->getLoginData()->tosHost, "");

  // Logging out returns the user to connected and the machine to Idle.
  manager_->logout();
  // State 9, not 3: logging out ends the sign-in but keeps the connection.
  ASSERT_TRUE(Reach(9)) << Trace();
  EXPECT_STREQ(manager_->getLoginStateName(), "Idle");
  EXPECT_EQ(manager_->getLoginData()->mPersonaDetailsList.size(), 0u);
}

// Each way in ends logged in (user state 11).
TEST_F(SignInTest, EveryPathEndsLoggedIn) {
  // One row for each way in; expected shows which prompts it skips. A login by persona name or as
  // a guest gets no persona list, device auto-login gets no credentials prompt, and creating a
  // guest account shows the terms twice.
  struct Path {
    const char* name;
    Credentials credentials;
    const char* typed;
    bool device_login;
    uint64_t device;
    bool auto_login;
    const char* expected;
  } paths[] = {
      {"persona name (express login)", Credentials::kTyped, "Countess", false, 0, false, "credentials, tos"},
      {"device auto-login", Credentials::kNone, "", true, 77, true, "tos, personas Devi"},
      {"guest", Credentials::kGuest, "", true, 88, false, "credentials, tos"},
      {"create account", Credentials::kCreate, "", false, 0, false,
       "credentials, age, tos, create, personas "},  // a new account has no personas listed yet
      {"create a guest account", Credentials::kGuest, "", true, 99, false, "credentials, age, tos, tos"},
  };
  for (const Path& path : paths) {
    SCOPED_TRACE(path.name);
    // gtest runs SetUp and TearDown once per test, so each row does it here; the first TearDown
    // undoes the SetUp that gtest has already run.
    TearDown();
    SetUp();
    if (!WithDocuments()) GTEST_SKIP() << Documents().error();
    Connect();
    // Set after Connect(), which makes a new player and fills in Ada's name and password.
    player_->credentials = path.credentials;
    player_->typed_name = path.typed;
    player_->new_email = "new@example.test";
    player_->new_persona = "Newbie";
    if (path.device_login) {
      manager_->startDeviceLogin(path.auto_login, path.device);
    } else {
      manager_->startLogin();
    }
    ASSERT_TRUE(Reach(11)) << Trace();
    EXPECT_STREQ(manager_->getLoginStateName(), "LoggedIn");
    std::string seen = player_->Joined();
    // Both documents every time they are asked for.
    std::string full_tos = "tos " + std::to_string(kTosBytes) + "/" + std::to_string(kPrivacyBytes);
    // Shortens each complete "tos 120000/5000" to "tos" so the rows need no sizes. A text of
    // another length keeps its numbers and fails the comparison. The loop ends because the
    // replacement does not contain the searched text.
    for (size_t at = seen.find(full_tos); at != std::string::npos; at = seen.find(full_tos))
      seen.replace(at, full_tos.size(), "tos");
    EXPECT_EQ(seen, path.expected);
    EXPECT_NE(manager_->getSessionUserId(), 0);
  }
}

// The sign-in completes once the login reply, the post-authentication reply
// and the user-session notification have all come, in either order of the
// last two; until then it waits where the reply left it.
TEST_F(SignInTest, CompletionWaitsForAllThree) {
  for (auto notice :
       {AuthenticationScript::SessionNotice::kAfterReply, AuthenticationScript::SessionNotice::kAfterPostAuth,
        AuthenticationScript::SessionNotice::kNever}) {
    TearDown();
    SetUp();
    book_.session_notice = notice;
    Connect();
    // A persona name with no documents in the book: there are no terms and no persona list to go
    // through, so Credentials is the state in which the sign-in waits.
    player_->typed_name = "Ada";
    manager_->startLogin();
    if (notice == AuthenticationScript::SessionNotice::kNever) {
      // Without the notification state 11 does not come, so this waits for the post-authentication
      // reply instead, then settles to give a premature completion time to show itself.
      ASSERT_TRUE(PumpUntil([&] { return manager_->postAuthDone; })) << Trace();
      Settle();
      EXPECT_EQ(State(), 10u);
      EXPECT_STREQ(manager_->getLoginStateName(), "Credentials");
      // Still pending: the other two parts are in, and the missing session notification alone
      // holds the login back.
      EXPECT_TRUE(manager_->loginPending);
      EXPECT_FALSE(manager_->userSessionKnown);
    } else {
      ASSERT_TRUE(Reach(11)) << Trace();
      EXPECT_FALSE(manager_->loginPending);
      EXPECT_TRUE(manager_->postAuthDone);
      EXPECT_TRUE(manager_->userSessionKnown);
    }
  }
}

// A pending account asks for a parental address; sending it ends the
// connection (the account waits for the parent), and a later login works.
TEST_F(SignInTest, PendingAccountGoesThroughTheParentalEmail) {
  // Makes command 40 fail one time with code 42, which has nothing to do with Ada's user id 42.
  // The second login below therefore succeeds with the book unchanged.
  book_.errors_once[40] = 42;  // AUTH_ERR_PENDING
  Connect();
  manager_->startLogin();
  ASSERT_TRUE(Reach(3)) << Trace();
  EXPECT_EQ(player_->Joined(), "credentials, parental");
  EXPECT_STREQ(manager_->getLoginStateName(), "Idle");
  EXPECT_EQ(Count(1, 28), 1);
  // Reconnects the same hub and manager, to show that the machine is usable again after the
  // detour; Connect() would build new ones.
  hub_->getConnectionManager()->connect(ConnectionManager::ConnectCallback(), false);
  ASSERT_TRUE(Reach(9));
  player_->events.clear();
  manager_->startLogin();
  ASSERT_TRUE(Reach(11)) << Trace();
}

TEST_F(SignInTest, LosingTheConnectionResetsToIdleWithoutTellingAnyone) {
  Connect();
  // The player still records the prompts but does not answer them, so the test decides how far the
  // sign-in gets.
  player_->answer = false;
  manager_->startLogin();
  ASSERT_TRUE(PumpUntil([&] { return player_->Saw("credentials"); }));
  manager_->login("ada@example.test", kPassword, nullptr, 1);
  // Waits on the state name because the user state is 10 in other steps of the sign-in too, such
  // as TermsOfService.
  ASSERT_TRUE(PumpUntil([&] { return std::strcmp(manager_->getLoginStateName(), "PersonaSelection") == 0; }));
  // Shows that the list was filled, so that finding it empty after the disconnect proves it was
  // cleared.
  ASSERT_EQ(manager_->getLoginData()->mPersonaDetailsList.size(), 2u);
  // Drops the events of the login so far; anything in the joined text at the end must come from
  // the disconnect.
  player_->events.clear();
  hub_->getConnectionManager()->disconnect(0);
  ASSERT_TRUE(Reach(3)) << Trace();
  Settle();
  EXPECT_STREQ(manager_->getLoginStateName(), "Idle");
  EXPECT_EQ(manager_->getLoginData()->mPersonaDetailsList.size(), 0u);
  EXPECT_EQ(manager_->getLoginData()->mUserDetailsList.size(), 0u);
  EXPECT_EQ(manager_->getAuthToken(), nullptr);
  EXPECT_EQ(player_->Joined(), "");
}

TEST_F(SignInTest, ARefusedAcceptanceIsReportedAndNotTakenAsAccepted) {
  if (!WithDocuments()) GTEST_SKIP() << Documents().error();
  book_.errors_once[41] = 2;  // AUTH_ERR_TOS_REQUIRED
  Connect();
  manager_->startLogin();
  // The reported error holds the service's code in the upper 16 bits and the component in the
  // lower: code 2 from component 1 gives 0x00020001.
  ASSERT_TRUE(PumpUntil([&] { return player_->Saw("failed " + ErrorText(0x00020001)); })) << Trace();
  Settle();
  EXPECT_STREQ(manager_->getLoginStateName(), "TermsOfService");
  EXPECT_EQ(State(), 10u);
  // The documents are still there to show again; a second acceptance works.
  manager_->retry();
  ASSERT_TRUE(Reach(11)) << Trace();
  // One acceptance that was refused and one from the retry, so the retry really asked the service
  // again.
  EXPECT_EQ(Count(1, 41), 2);
}

TEST_F(SignInTest, DocumentsThatCannotBeHadAreNotShown) {
  struct Case {
    const char* name;
    std::string tos_host;  // "" for nginx
    std::string tos;
    bool create_account;
    std::string expected;
  } cases[] = {
      // A login goes on as if accepted; an account creation cannot.
      {"over the cap", "", "/huge.txt", false, "credentials, personas Ada,Countess"},
      {"missing", "", "/missing.txt", false, "credentials, personas Ada,Countess"},
      {"over the cap, creating", "", "/huge.txt", true,
       "credentials, age, error " + ErrorText(SDK_ERR_TOS_UNAVAILABLE)},
      // A one-character host asks at once, with no texts at all.
      {"one-character host", "h", "/tos.txt", false, "credentials, tos none/none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    book_.session_notice = AuthenticationScript::SessionNotice::kAfterReply;
    if (!WithDocuments(c.tos)) GTEST_SKIP() << Documents().error();
    // Comes after WithDocuments(), which has just filled in nginx's address as the host.
    if (!c.tos_host.empty()) book_.tos_host = c.tos_host;
    Connect();
    // If the terms were shown the player would not accept them, so a login that gets to the
    // persona list did so without a yes from the player.
    player_->accept_tos = false;
    // Taken together, the assignments down to the check below leave answer false just for the row
    // with its own host. That row logs in by hand, and its terms prompt stays unanswered.
    player_->answer = !c.create_account && c.tos_host.empty();
    player_->credentials = c.create_account ? Credentials::kCreate : Credentials::kTyped;
    if (c.create_account) player_->answer = true;
    if (!c.tos_host.empty()) player_->answer = false;
    manager_->startLogin();
    if (!player_->answer) {
      ASSERT_TRUE(PumpUntil([&] { return player_->Saw("credentials"); }));
      manager_->login("ada@example.test", kPassword, nullptr, 1);
    }
    ASSERT_TRUE(PumpUntil([&] { return player_->Joined() == c.expected; })) << Trace();
    Settle();
    // Compared again after settling, since a late extra event would change a text that matched a
    // moment ago.
    EXPECT_EQ(player_->Joined(), c.expected);
    // Going on without the documents must not be reported to the service as an acceptance.
    EXPECT_EQ(Count(1, 41), 0);
  }
}

// The password never reaches the log, and once sent it stays nowhere in the
// memory the manager owns.
TEST_F(SignInTest, ThePasswordIsMaskedInTheLogAndWipedAfterSending) {
  if (!WithDocuments()) GTEST_SKIP() << Documents().error();
  std::vector<std::string> log;
  // Set before Connect() so the log covers the session from its start. The lambda captures
  // nothing, as a plain function pointer requires, and gets the vector through the user argument.
  SetServiceLogHook(
      [](void* user, const char* line) { static_cast<std::vector<std::string>*>(user)->push_back(line); },
      &log);
  Connect();
  player_->answer = false;
  manager_->startLogin();
  ASSERT_TRUE(PumpUntil([&] { return player_->Saw("credentials"); }));
  manager_->login("ada@example.test", kPassword, "a-login-token-value", 1);
  // Searches raw bytes rather than comparing strings, so remains behind an early terminator are
  // found too. It sees the block itself, not memory the block points to. The bound i + n <= size
  // keeps memcmp inside, and a block shorter than the text gives false.
  auto holds = [](const void* block, size_t size, const char* text) {
    const char* bytes = static_cast<const char*>(block);
    size_t n = std::strlen(text);
    for (size_t i = 0; i + n <= size; ++i)
      if (std::memcmp(bytes + i, text, n) == 0) return true;
    return false;
  };
  LoginData* data = manager_->getLoginData();
  // No idle pass has run since login(), so the secrets must be gone from LoginData by the time
  // that call returns.
  EXPECT_FALSE(holds(data, sizeof(*data), kPassword));
  EXPECT_FALSE(holds(data, sizeof(*data), "a-login-token-value"));
  // Lets the player handle the remaining prompts by itself again.
  player_->answer = true;
  ASSERT_TRUE(Reach(11)) << Trace();

  // An account creation keeps the parameters, but not their password.
  manager_->logout();
  ASSERT_TRUE(Reach(9));
  player_->credentials = Credentials::kCreate;
  player_->new_email = "new@example.test";
  player_->new_persona = "Newbie";
  manager_->startLogin();
  ASSERT_TRUE(Reach(11)) << Trace();
  const Authentication::CreateAccountParameters& kept = data->consoleAccount.createAccountParameters;
  EXPECT_STREQ(kept.email.c_str(), "new@example.test");
  EXPECT_EQ(kept.password.length(), 0u);
  EXPECT_FALSE(holds(data, sizeof(*data), kPassword));

  // An empty log would pass the searches below without proving anything. The search for "********"
  // does the same for masking: it shows that masked fields were in fact logged.
  ASSERT_FALSE(log.empty());
  std::string all;
  for (const std::string& line : log) all += line + "\n";
  EXPECT_EQ(all.find(kPassword), std::string::npos);
  EXPECT_EQ(all.find("a-login-token-value"), std::string::npos);
  EXPECT_EQ(all.find("token-42"), std::string::npos);
  EXPECT_NE(all.find("********"), std::string::npos);
  // The service did get it.
  bool sent = false;
  // Looks in the recorded body of command 40, which shows that the masking affects the log and not
  // what is sent.
  for (const service_testkit::PeerRequest& r : peer_.Requests())
    sent = sent || (r.command == 40 && r.body.find(kPassword) != std::string::npos);
  EXPECT_TRUE(sent);
}

TEST_F(SignInTest, PersonasAreCreatedDisabledAndLoggedOutOf) {
  book_.accounts[0].personas.push_back("Ada");  // two of the same name
  Connect();
  player_->answer = false;
  manager_->startLogin();
  ASSERT_TRUE(PumpUntil([&] { return player_->Saw("credentials"); }));
  manager_->login("ada@example.test", kPassword, nullptr, 1);
  ASSERT_TRUE(PumpUntil([&] { return player_->Saw("personas Ada,Countess,Ada"); })) << Trace();
  // Not waited for: the next call follows at once. The failure is checked after the new list has
  // come, and that list shows that the failed call removed nothing.
  manager_->disablePersona("Nobody");
  manager_->createPersona("Third");
  ASSERT_TRUE(PumpUntil([&] { return player_->Saw("personas Ada,Countess,Ada,Third"); })) << Trace();
  EXPECT_TRUE(player_->Saw("disable failed " + ErrorText(0x00120001)));
  // The last persona of that name is disabled, and only the first entry with
  // its id leaves the list.
  manager_->disablePersona("Ada");
  // Without the third entry Ada,Countess,Ada,Third becomes Ada,Countess,Third; taking out the
  // first Ada would have left Countess,Ada,Third.
  ASSERT_TRUE(PumpUntil([&] { return player_->Saw("personas Ada,Countess,Third"); })) << Trace();
  manager_->loginPersona("Countess");
  ASSERT_TRUE(Reach(11)) << Trace();
  EXPECT_STREQ(manager_->getDisplayName(), "Countess");
  player_->events.clear();
  manager_->logoutPersona();
  ASSERT_TRUE(PumpUntil([&] { return std::strcmp(manager_->getLoginStateName(), "PersonaSelection") == 0; }));
  // State 10, not 9: the persona is logged out but the account is still signed in, ready for
  // another choice.
  EXPECT_EQ(State(), 10u);
  // The count covers the whole test, so the lists seen after creating and disabling were not each
  // fetched from the service.
  EXPECT_EQ(Count(1, 100), 1);  // listPersonas
}

}  // namespace
}  // namespace Vexil
