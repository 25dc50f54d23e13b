/*
 * Runs a hub against scripted peers on the local machine and checks the connection manager from
 * outside: by the states it reports, the requests that reach the peer and the errors handed to
 * callbacks. Start scripts the peers and creates the hub, connect begins the attempt, and
 * PumpUntil runs the hub until a condition holds. Tests about time replace the clock, and tests
 * about network loss replace the status source. Table tests call Restart between cases, so no case
 * sees the log or the peers of the one before.
 */
#include "service/hub/connection_manager.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "net/conn/net_conn.h"
#include "net/platform/net_platform.h"
#include "net/ssl/ssl_cert.h"
#include "service/hub/hub_testutil.h"
#include "service/hub/user_manager.h"
#include "service/hub/vexil_hub.h"
#include "service/testing/redirector_script.h"
#include "service/testing/service_peer.h"
#include "service/testing/session_script.h"
#include "service/zevu2/zevu2.h"

namespace Vexil {
namespace {

using hub_testkit::PumpUntil;
using service_testkit::PeerRequest;
using service_testkit::RedirectorScript;
using service_testkit::ServicePeer;
using service_testkit::SessionScript;

// Takes effect only while FakeNetStatus is installed; TearDown removes the source, so a value left
// here does not reach the next test.
int32_t g_fake_conn_status = 0;
int32_t FakeNetStatus(int32_t selector, int32_t, void*, int32_t) {
  // Selectors other than "conn" get -1, so a test controls nothing but the connection status.
  return selector == VormCode("conn") ? g_fake_conn_status : -1;
}

// Keeps the states in order but only the latest error, which is the reason once the log ends in
// state 3.
struct StateLog : StateHandler {
  void onStateChange(StateDispatcher*, uint32_t, uint32_t, uint32_t new_state, uint32_t error) override {
    states.push_back(new_state);
    last_error = error;
  }
  std::vector<uint32_t> states;
  uint32_t last_error = 0;
};

struct Messages {
  void On(uint32_t error, const TdfPrimitiveVector<TdfString>* list) {
    calls.push_back(error);
    // The list may be null, in which case the call is still counted through its error.
    for (uint32_t i = 0; list && i < list->size(); ++i) texts.push_back(list->at(i).c_str());
  }
  std::vector<uint32_t> calls;
  std::vector<std::string> texts;
};

struct QosCount : QosListener {
  void onQosFinished() override { ++calls; }
  int calls = 0;
};

// Reads back what the client sent, so that tests compare fields and not raw bytes.
template <class T>
bool Decode(const PeerRequest& request, T* out) {
  Zevu2Decoder decoder(false);
  return decoder.decode(*out, reinterpret_cast<const uint8_t*>(request.body.data()),
                        static_cast<uint32_t>(request.body.size()));
}

// Owns the peers, the hub and the logs of one case. hub_ is null until Start has run, so Manager,
// State and Reach must not be used before it.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const service_testkit::PeerCertificates& certs = service_testkit::GetPeerCertificates();
    ASSERT_TRUE(certs.ok) << certs.error;
    // The test authority becomes the sole trusted one, which lets the hub accept the secure peer's
    // certificate.
    ProtoSSLClearAuthorities();
    ASSERT_EQ(ProtoSSLAddAuthority(certs.ca_der.data(), static_cast<int32_t>(certs.ca_der.size())), 0);
    ASSERT_EQ(NetConnStartup("-noupnp"), 0);
  }
  void TearDown() override {
    // The real status source comes back first, so a fake loss does not outlive its test.
    ConnectionManager::SetNetStatusSource(nullptr);
    // The hub is shut down while the peers are still running, then they are stopped.
    if (hub_) VexilHub::shutdown(hub_);
    hub_ = nullptr;
    peer_->Stop();
    instance_->Stop();
    // New peers replace the stopped ones, so request counts start from zero after Restart.
    peer_ = std::make_unique<ServicePeer>(true);
    instance_ = std::make_unique<ServicePeer>(false);
    NetConnShutdown();
    ProtoSSLClearAuthorities();
  }

  // The peer plays the redirector and, unless a plain instance is asked
  // for, the server instance too (it serves one connection at a time, and
  // the redirector's connection closes after its answer).
  void Start(const SessionScript& session, RedirectorScript redirector = RedirectorScript(),
             bool secure_hub = true, bool plain_instance = false, uint8_t qos = 0) {
    std::string error;
    // The session script goes to whichever peer plays the server instance, and before that peer
    // starts to serve.
    service_testkit::ScriptSession(plain_instance ? *instance_ : *peer_, session);
    if (plain_instance) {
      ASSERT_TRUE(instance_->Start(0, &error)) << error;
    }
    ASSERT_TRUE(peer_->Start(0, &error)) << error;
    redirector.host_name = "127.0.0.1";
    // The port is known only after Start(0, ...), so the redirector's answer is scripted after the
    // peers are running. A port already set by the test is kept.
    if (redirector.port == 0) redirector.port = plain_instance ? instance_->port() : peer_->port();
    service_testkit::ScriptRedirector(*peer_, redirector);
    VexilHub::InitParameters p = hub_testkit::GameParameters();
    CopyText(p.redirectorHostOverride, "127.0.0.1", sizeof(p.redirectorHostOverride));
    p.redirectorPortOverride = peer_->port();
    p.secure = secure_hub ? 1 : 0;
    p.qosEnabled = qos;
    ASSERT_EQ(VexilHub::initialize(&hub_, p, nullptr, nullptr, nullptr), 0u);
    // Registered after initialize, so the initial state 3 is not in the log: a normal connect logs
    // 6, 7, 8, 9.
    hub_->addUserStateHandler(&log_, 0);
  }
  // Ends this case's hub and peers and starts afresh (for tables of cases).
  void Restart() {
    TearDown();
    SetUp();
    // Cleared after TearDown, so changes logged while the old hub shuts down are dropped too.
    log_ = StateLog();
    messages_ = Messages();
  }
  ConnectionManager& Manager() { return *hub_->getConnectionManager(); }
  uint32_t State() { return hub_->getUserState(0)->getState(); }
  // A fresh hub is already in state 3, so waiting for 3 proves a failure only after an attempt has
  // left it; the tests on failing attempts also check the length of the log.
  bool Reach(uint32_t state) {
    return PumpUntil(hub_, [&] { return State() == state; });
  }
  bool Connect(const SessionScript& session = SessionScript()) {
    Start(session);
    Manager().connect(ConnectionManager::ConnectCallback::Bind(&messages_, &Messages::On), false);
    return Reach(9);
  }
  int Count(uint16_t component, uint16_t command) {
    int n = 0;
    // Looks at peer_ alone: requests to a plain instance are not counted.
    for (const PeerRequest& r : peer_->Requests()) n += (r.component == component && r.command == command);
    return n;
  }

  std::unique_ptr<ServicePeer> peer_ = std::make_unique<ServicePeer>(true);
  std::unique_ptr<ServicePeer> instance_ = std::make_unique<ServicePeer>(false);
  VexilHub* hub_ = nullptr;
  StateLog log_;
  Messages messages_;
};

TEST_F(SessionTest, ReachesConnectedThroughTheRedirectorPreAuthAndFirstPing) {
  SessionScript session;
  session.server_text = "hello from the service";
  session.server_time = 5000;
  ASSERT_TRUE(Connect(session)) << peer_->LastFailure() << " state " << State();
  EXPECT_EQ(log_.states, (std::vector<uint32_t>{6, 7, 8, 9}));
  EXPECT_EQ(log_.last_error, 0u);
  // This redirector reply carries no messages, so the connect callback stays silent even though
  // the connect succeeds.
  EXPECT_TRUE(messages_.calls.empty());
  EXPECT_STREQ(Manager().getServerAddress(), "127.0.0.1");
  EXPECT_STREQ(Manager().getServerText(), "hello from the service");
  EXPECT_GE(Manager().getServerTime(), 5000u);
  EXPECT_EQ(Manager().getPingPeriodMs(), 15000);

  // Redirector, then on the instance: preAuth and the first ping.
  std::vector<PeerRequest> requests = peer_->Requests();
  // At least three: the redirector request, then preAuth and the first ping. More may have
  // followed by the time the list is read.
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(requests[0].component, 5);
  EXPECT_EQ(requests[1].component, 9);
  EXPECT_EQ(requests[1].command, 7);
  EXPECT_EQ(requests[2].component, 9);
  EXPECT_EQ(requests[2].command, 2);
  // One connection to the redirector and one to the instance, both served by the same peer.
  EXPECT_EQ(peer_->Connections(), 2);
  Util::PreAuthRequest pre_auth;
  ASSERT_TRUE(Decode(requests[1], &pre_auth));
  EXPECT_STREQ(pre_auth.mFetchClientConfig.mConfigName.c_str(), "VexilSDK");
  const ClientInfo& info = pre_auth.mClientInfo;
  EXPECT_STREQ(info.mEnvironment.c_str(), "prod");
  EXPECT_STREQ(info.mPlatform.c_str(), "Windows");
  EXPECT_STREQ(info.mClientName.c_str(), "QV Zanvil");
  EXPECT_STREQ(info.mSdkVersion.c_str(), "3.5.1.1");
  EXPECT_STREQ(info.mSdkBuildStamp.c_str(), "Oct 12 2010 16:41:10");
  EXPECT_STREQ(info.mNetworkLibraryVersion.c_str(), "8.5.3.0");
  EXPECT_EQ(info.mLocale, 0x656E5553u);
  std::string mac = info.mMacAddress.c_str();
  ASSERT_EQ(mac.size(), 17u);
  EXPECT_EQ(mac[2], ':');
  // The source text has a leading '$', so its second pair is at 3 and 4; in the formatted text the
  // first colon has put it at the same place.
  EXPECT_EQ(mac.substr(3, 2), std::string(VormNetGetMacText() + 3, 2));
  EXPECT_EQ(pre_auth.mClientData.mLocale, 0x656E5553u);
  EXPECT_EQ(pre_auth.mClientData.mClientType, 0);

  // Connected: a second connect changes nothing and answers the state.
  EXPECT_EQ(Manager().connect({}, false), 9);
  EXPECT_EQ(log_.states.size(), 4u);
}

TEST_F(SessionTest, InstanceChoiceAndSecurity) {
  struct Case {
    const char* name;
    bool secure_hub;
    bool plain_instance;
    RedirectorScript::Address address;
    bool instance_secure;
    uint32_t state;
    uint32_t error;
  };
  // The first row shows that a plain instance is fine when security was not asked for. The last
  // row is marked secure, so the kind of address is the only thing left to refuse.
  const Case cases[] = {
      {"plain instance for a plain client", false, true, RedirectorScript::Address::kIp, false, 9, 0},
      {"a secure client refuses a plain instance", true, true, RedirectorScript::Address::kIp, false, 3,
       SDK_ERR_CONN_FAILED},
      {"an address other than IpAddress", true, false, RedirectorScript::Address::kXbox, true, 3,
       SDK_ERR_CONN_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RedirectorScript redirector;
    redirector.address = c.address;
    redirector.secure = c.instance_secure;
    Start(SessionScript(), redirector, c.secure_hub, c.plain_instance);
    Manager().connect({}, false);
    // The length check keeps the failing rows from passing on the initial state 3, before the
    // attempt has run.
    EXPECT_TRUE(PumpUntil(hub_, [&] { return State() == c.state && log_.states.size() > 2; }));
    EXPECT_EQ(log_.last_error, c.error);
    Restart();
  }
}

TEST_F(SessionTest, RedirectorMessagesAndErrorsReachTheConnectCallback) {
  RedirectorScript redirector;
  redirector.messages = {"maintenance at noon"};
  Start(SessionScript(), redirector);
  Manager().connect(ConnectionManager::ConnectCallback::Bind(&messages_, &Messages::On), false);
  ASSERT_TRUE(Reach(9));
  // Messages are passed on with a success too: error 0 comes with the text, and the connect still
  // goes on to 9.
  EXPECT_EQ(messages_.calls, std::vector<uint32_t>{0});
  EXPECT_EQ(messages_.texts, std::vector<std::string>{"maintenance at noon"});
  Restart();

  redirector.error_number = 9;  // REDIRECTOR_SERVER_DOWN
  redirector.messages = {"down"};
  Start(SessionScript(), redirector);
  Manager().connect(ConnectionManager::ConnectCallback::Bind(&messages_, &Messages::On), false);
  // Four entries are 6, 7, 8 and the final 3; the state alone would not tell the end from the
  // start.
  ASSERT_TRUE(PumpUntil(hub_, [&] { return log_.states.size() >= 4; }));
  EXPECT_EQ(log_.states.back(), 3u);
  EXPECT_EQ(log_.last_error, Redirector::REDIRECTOR_SERVER_DOWN);
  EXPECT_EQ(messages_.calls, std::vector<uint32_t>{Redirector::REDIRECTOR_SERVER_DOWN});
  EXPECT_EQ(messages_.texts, std::vector<std::string>{"down"});
}

TEST_F(SessionTest, FailuresAfterTheServerConnectionEndInStateThree) {
  struct Case {
    const char* name;
    uint16_t pre_auth_error;
    int ping_error_from;
    uint32_t error;
  };
  // A preAuth error reaches the handlers as the service's own code, while a failing ping is
  // replaced by SDK_ERR_SERVER_DISCONNECT.
  const Case cases[] = {
      {"preAuth refused", 100, -1, Util::UTIL_CONFIG_NOT_FOUND},
      {"first ping fails", 0, 0, SDK_ERR_SERVER_DISCONNECT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionScript session;
    session.pre_auth_error = c.pre_auth_error;
    session.ping_error_from = c.ping_error_from;
    Start(session);
    Manager().connect({}, false);
    EXPECT_TRUE(PumpUntil(hub_, [&] { return log_.states.size() >= 4 && State() == 3; }));
    // 8 appears once: these failures schedule the end directly and do not go through disconnect,
    // which would set 8 itself.
    EXPECT_EQ(log_.states, (std::vector<uint32_t>{6, 7, 8, 3}));
    EXPECT_EQ(log_.last_error, c.error);
    Restart();
  }
}

TEST_F(SessionTest, PingPeriodComesFromTheConfigurationWithinBounds) {
  struct Case {
    const char* text;
    int32_t period;
  };
  // The default is reached in two ways: "500ms" parses but is under the 1000 ms minimum, while
  // "soon" and the oversized day count do not parse at all. "1m:30s" adds up to 60000 + 30000.
  const Case cases[] = {
      {"30s", 30000},         {"1m:30s", 90000}, {"500ms", 15000},  // below a second: the default
      {"soon", 15000},                                              // not a time value
      {"4294967295d", 15000},                                       // does not fit 64 bits of microseconds
      {"24856d", INT32_MAX},  // fits 64 bits, not 32 bits of milliseconds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SessionScript session;
    session.config = {{"pingPeriod", c.text}};
    ASSERT_TRUE(Connect(session));
    EXPECT_EQ(Manager().getPingPeriodMs(), c.period);
    Restart();
  }
}

TEST_F(SessionTest, ConfigurationIsFoundInAnUnsortedMapAndIntegersAreRangeChecked) {
  SessionScript session;
  // Both large numbers fit in 64 bits, so they test the clamp to int32 and not the limits of the
  // parser.
  session.config = {{"zeta", "1"},   {"big", "99999999999"}, {"neg", "-99999999999"},
                    {"word", "abc"}, {"alpha", "42"},        {"pingPeriod", "20s"}};
  ASSERT_TRUE(Connect(session));
  const char* text = nullptr;
  EXPECT_TRUE(Manager().getServerConfigString("alpha", &text));
  EXPECT_STREQ(text, "42");
  EXPECT_TRUE(Manager().getServerConfigString("zeta", &text));
  EXPECT_FALSE(Manager().getServerConfigString("Zeta", &text));  // exact case
  EXPECT_FALSE(Manager().getServerConfigString("absent", &text));
  // Starts at a value that no key holds, so an untouched result would show.
  int32_t value = 7;
  ASSERT_TRUE(Manager().getServerConfigInt("big", &value));
  EXPECT_EQ(value, INT32_MAX);
  ASSERT_TRUE(Manager().getServerConfigInt("neg", &value));
  EXPECT_EQ(value, INT32_MIN);
  ASSERT_TRUE(Manager().getServerConfigInt("word", &value));
  EXPECT_EQ(value, 0);
  ASSERT_TRUE(Manager().getServerConfigInt("alpha", &value));
  EXPECT_EQ(value, 42);
  EXPECT_EQ(Manager().getPingPeriodMs(), 20000);
}

TEST_F(SessionTest, PingsOnlyAfterAFullQuietPeriod) {
  hub_testkit::FakeClock clock;
  SessionScript session;
  session.config = {{"pingPeriod", "30s"}};
  ASSERT_TRUE(Connect(session));
  // The one ping so far is the first one, which led to state 9.
  int pings = Count(9, 2);
  EXPECT_EQ(pings, 1);
  UtilComponent* util = UtilComponent::find(hub_->getComponentManager(0));
  ASSERT_NE(util, nullptr);
  // The clock only jumps once the reply to the last request has been taken:
  // a jump while it is on its way would time the request out.
  const uint32_t settled_jobs = hub_->getScheduler().pendingJobs();
  auto replies_taken = [&] { return hub_->getScheduler().pendingJobs() == settled_jobs; };

  // A request every ten seconds keeps the connection busy: no ping at all.
  int fetched = 0;
  // Nine steps of 10 s make 90 s, three full periods, yet the connection is never quiet for longer
  // than about 10 s.
  for (int i = 0; i < 9; ++i) {
    clock.Advance(10000);
    Util::FetchClientConfigRequest request;
    request.mConfigName.set("Game");
    util->fetchClientConfig(request, UtilComponent::FetchClientConfigJob::Callback(), 10000);
    ++fetched;
    ASSERT_TRUE(PumpUntil(hub_, [&] { return Count(9, 1) == fetched; }));
    ASSERT_TRUE(PumpUntil(hub_, replies_taken));
  }
  EXPECT_EQ(Count(9, 2), 1);

  // Quiet from now on: one ping per full period.
  clock.Advance(29000);
  // Several passes give a ping sent too early the chance to show up; 29 s of quiet is still under
  // the 30 s period.
  for (int i = 0; i < 20; ++i) hub_->idle();
  EXPECT_EQ(Count(9, 2), 1);
  // 29000 + 2000 = 31000 ms of quiet, now past the period.
  clock.Advance(2000);
  ASSERT_TRUE(PumpUntil(hub_, [&] { return Count(9, 2) == 2; }));
  ASSERT_TRUE(PumpUntil(hub_, replies_taken));
  // Counted from the ping just sent, which is itself a request and restarts the quiet time.
  clock.Advance(31000);
  ASSERT_TRUE(PumpUntil(hub_, [&] { return Count(9, 2) == 3; }));
  EXPECT_EQ(State(), 9u);
}

TEST_F(SessionTest, LaterPingFailureAndNetworkLossDisconnectWithTheirReasons) {
  hub_testkit::FakeClock clock;
  SessionScript session;
  // From ping 1 on, counted from 0: the first ping succeeds, so the session reaches 9 and the
  // failure hits a later one.
  session.ping_error_from = 1;
  ASSERT_TRUE(Connect(session));
  // One past the default period of 15000, because a ping needs the quiet time to be longer than
  // the period, not equal to it.
  clock.Advance(15001);
  ASSERT_TRUE(PumpUntil(hub_, [&] { return State() == 3; }));
  EXPECT_EQ(log_.last_error, SDK_ERR_SERVER_DISCONNECT);
  Restart();

  struct Case {
    const char* name;
    int32_t status;
    uint32_t error;
  };
  const Case cases[] = {{"-dsc", VormCode("-dsc"), ERR_DISCONNECTED},
                        {"-dup", VormCode("-dup"), ERR_DUPLICATE_LOGIN}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Connect());
    // Set before the fake source is installed, so its first reading already reports the loss.
    g_fake_conn_status = c.status;
    ConnectionManager::SetNetStatusSource(&FakeNetStatus);
    ASSERT_TRUE(PumpUntil(hub_, [&] { return State() == 3; }));
    EXPECT_EQ(log_.last_error, c.error);
    EXPECT_EQ(log_.states.back(), 3u);
    EXPECT_EQ(log_.states[log_.states.size() - 2], 9u);  // not through 8
    Restart();
  }
}

TEST_F(SessionTest, DisconnectGoesThroughEightAndOnlyWhenConnected) {
  ASSERT_TRUE(Connect());
  Manager().disconnect(ERR_CANCELED);
  // Checked without an idle pass in between: state 8 is set inside disconnect, and the close
  // follows in a job.
  EXPECT_EQ(State(), 8u);
  ASSERT_TRUE(Reach(3));
  EXPECT_EQ(log_.last_error, ERR_CANCELED);
  // Comparing log lengths proves that the second call made no change, which the state alone would
  // not show.
  size_t seen = log_.states.size();
  Manager().disconnect(ERR_CANCELED);  // not connected: nothing
  hub_->idle();
  EXPECT_EQ(log_.states.size(), seen);
}

TEST_F(SessionTest, DuplicateLoginNotificationDisconnects) {
  SessionScript session;
  session.notify_after_ping = 0;
  session.notifications = {service_testkit::UserSessionsNotification(
      UserSessionsComponent::kUserSessionDisconnected, service_testkit::DisconnectReasonBody(0))};
  Start(session);
  Manager().connect({}, false);
  // Six entries: the four of a normal connect, then 8 and 3.
  ASSERT_TRUE(PumpUntil(hub_, [&] { return log_.states.size() >= 6; }));
  // The 8 before the final 3 tells this path from a network loss, which goes from 9 straight to 3.
  EXPECT_EQ(log_.states, (std::vector<uint32_t>{6, 7, 8, 9, 8, 3}));
  EXPECT_EQ(log_.last_error, ERR_DUPLICATE_LOGIN);
}

TEST_F(SessionTest, WaitingForTheNetwork) {
  hub_testkit::FakeClock clock;
  Start(SessionScript());
  g_fake_conn_status = VormCode("~con");
  ConnectionManager::SetNetStatusSource(&FakeNetStatus);

  // Silent: gives up after 2000 ms.
  Manager().connect({}, true);
  EXPECT_EQ(State(), 6u);
  // The wait is summed from elapsed times, so 1999 + 1 reaches the 2000 ms limit exactly, and
  // reaching it is enough.
  clock.Advance(1999);
  hub_->idle();
  EXPECT_EQ(State(), 6u);
  clock.Advance(1);
  hub_->idle();
  EXPECT_EQ(State(), 3u);
  EXPECT_EQ(log_.last_error, SDK_ERR_CONN_FAILED);

  // Not silent: waits as long as it takes, then goes on.
  Manager().connect({}, false);
  // Thirty times the silent limit, to show that no time limit applies here.
  clock.Advance(60000);
  hub_->idle();
  EXPECT_EQ(State(), 6u);

  // A loss while waiting fails at once.
  g_fake_conn_status = VormCode("-dsc");
  // A single pass is enough: in state 6 no connection is open yet, so idle sets state 3 directly
  // and schedules nothing.
  hub_->idle();
  EXPECT_EQ(State(), 3u);
  EXPECT_EQ(log_.last_error, SDK_ERR_CONN_FAILED);

  // Already online: NetConnConnect is skipped and the next idle goes on.
  g_fake_conn_status = VormCode("+onl");
  EXPECT_EQ(Manager().connect({}, false), 0);
  EXPECT_EQ(State(), 6u);
  hub_->idle();
  // The pass that sees the network online also starts the look-up, so the state may already be 8.
  EXPECT_GE(State(), 7u);
}

TEST_F(SessionTest, NetworkInformationGoesOutAtLoggedInWhenQosIsOff) {
  ASSERT_TRUE(Connect());
  hub_->idle();
  // Being connected is not enough to publish; nothing goes out before the user is logged in.
  EXPECT_EQ(Count(30722, 20), 0);
  EXPECT_TRUE(Manager().isQosFinished());
  // The user's states are set by hand, which stands in for a login without running one.
  hub_->getUserState(0)->setState(10, 0, 0);
  hub_->getUserState(0)->setState(11, 0, 0);
  ASSERT_TRUE(PumpUntil(hub_, [&] { return Count(30722, 20) == 1; }));
  NetworkInfo sent;
  // The count above is exactly 1, so at most one request matches and sent holds the published
  // information.
  for (const PeerRequest& r : peer_->Requests()) {
    if (r.component == 30722 && r.command == 20) {
      ASSERT_TRUE(Decode(r, &sent));
    }
  }
  IpPairAddress* pair = sent.mAddress.ipPair();
  ASSERT_NE(pair, nullptr);
  // The internal address is the machine's own, as NetConn reports it; the port is the untouched
  // default peer port.
  EXPECT_EQ(pair->mInternalAddress.mIp,
            static_cast<uint32_t>(NetConnStatus(VormCode("addr"), 0, nullptr, 0)));
  EXPECT_EQ(pair->mInternalAddress.mPort, 3659);
  EXPECT_EQ(sent.mLatencyByAlias.size(), 0u);
  EXPECT_EQ(sent.mQosData.mNatType, 4);  // NAT_TYPE_UNKNOWN
}

TEST_F(SessionTest, QosWithoutPingSitesFinishesAtOnceForThisConnection) {
  QosCount listener;
  Start(SessionScript(), RedirectorScript(), true, false, 1);
  Manager().addQosListener(&listener);
  EXPECT_FALSE(Manager().isQosFinished() && listener.calls > 0);
  Manager().connect({}, false);
  ASSERT_TRUE(Reach(9));
  // The QoS run starts before the first ping's reply sets state 9, and without ping sites it has
  // nothing to wait for.
  EXPECT_EQ(listener.calls, 1);
  EXPECT_TRUE(Manager().isQosFinished());
  for (int i = 0; i < 5; ++i) hub_->idle();
  EXPECT_EQ(Count(30722, 20), 0);  // nothing to publish on the QoS path
  // The listener lives on this test's stack while the hub lasts until TearDown, so it must be
  // taken off here.
  Manager().removeQosListener(&listener);
}

struct LookupAnswers {
  void On(uint32_t error, uint32_t, User* user) {
    errors.push_back(error);
    // A look-up without a user is recorded by a placeholder, so errors and names stay the same
    // length.
    names.push_back(user ? user->getName() : "(none)");
  }
  std::vector<uint32_t> errors;
  std::vector<std::string> names;
};

TEST_F(SessionTest, UserLookupAsksTheServiceUnlessTheCachedUserIsFresh) {
  hub_testkit::FakeClock clock;
  SessionScript session;
  session.known_user_id = 300;
  session.known_user_name = "Cleo";
  ASSERT_TRUE(Connect(session));
  UserManager* users = hub_->getUserManager();
  LookupAnswers answers;
  auto ask = [&] {
    // The count is taken before the call, so an answer given during lookupUserById itself is
    // noticed as well as a later one.
    size_t before = answers.errors.size();
    users->lookupUserById(nullptr, 300, UserManager::LookupCallback::Bind(&answers, &LookupAnswers::On));
    return PumpUntil(hub_, [&] { return answers.errors.size() > before; });
  };
  ASSERT_TRUE(ask());
  EXPECT_EQ(Count(30722, 12), 1);
  User* cleo = users->findById(300);
  ASSERT_NE(cleo, nullptr);
  // The cache holds the user without a reference, so the pointer is good for the checks here, not
  // for keeping.
  EXPECT_EQ(cleo->getReferenceCount(), 0);  // cached only
  EXPECT_EQ(cleo->getStatusFlags(), 1u);

  clock.Advance(900);
  ASSERT_TRUE(ask());
  EXPECT_EQ(Count(30722, 12), 1);  // fresh: answered from the cache
  // 900 + 600 = 1500 ms since the service answered: the look-up served from the cache did not
  // renew the entry.
  clock.Advance(600);
  ASSERT_TRUE(ask());
  EXPECT_EQ(Count(30722, 12), 2);  // 1500 ms old: asked again
  EXPECT_EQ(answers.errors, (std::vector<uint32_t>{0, 0, 0}));
  // The answers look alike wherever they came from; only the request count tells cache and service
  // apart.
  EXPECT_EQ(answers.names, (std::vector<std::string>{"Cleo", "Cleo", "Cleo"}));
}

}  // namespace
}  // namespace Vexil
