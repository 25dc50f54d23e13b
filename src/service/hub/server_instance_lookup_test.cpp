/*
 * Runs the look-up inside a real hub against a loopback peer that plays the redirector. A test
 * scripts the peer's reply, StartHub points the hub's redirector override at the peer and sets the
 * first user's state, and lookUp then queues a job. Nothing moves until the hub is pumped, so each
 * test either waits for a number of recorded answers or calls idle itself. Answers gathers the
 * callbacks' results, and the peer's own counters show what reached the network. The time-out
 * tests move a fake clock by hand instead of sleeping.
 */
#include "service/hub/server_instance_lookup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/conn/net_conn.h"
#include "net/socket/testing/loopback_peer.h"
#include "net/ssl/ssl_cert.h"
#include "service/hub/hub_testutil.h"
#include "service/hub/vexil_hub.h"
#include "service/testing/redirector_script.h"
#include "service/testing/service_peer.h"
#include "service/zevu2/zevu2.h"

namespace Vexil {
namespace {

using hub_testkit::PumpUntil;
using service_testkit::RedirectorScript;
using service_testkit::ServicePeer;

// Holds copies, so a test can check an answer long after the callback has returned. The initial
// error 0xFFFFFFFF keeps an unfilled answer from passing for success, which is 0.
struct Answer {
  uint32_t error = 0xFFFFFFFF;
  std::string name;
  std::string host;
  uint32_t ip = 0;
  uint16_t port = 0;
  bool secure = false;
  std::vector<std::string> messages;
};

struct Answers {
  // Messages come from whichever reply object is present, so a test checks them the same way for a
  // success and for a redirector error. A null name is stored as "(none)" to keep it apart from an
  // empty one.
  void On(uint32_t error, const char* name, Redirector::ServerInstanceInfo* info,
          Redirector::ServerInstanceError* error_reply) {
    Answer a;
    a.error = error;
    a.name = name ? name : "(none)";
    if (info) {
      Redirector::IpAddress* ip = info->mAddress.ipAddress();
      a.host = ip->mHostName.c_str();
      a.ip = ip->mIp;
      a.port = ip->mPort;
      a.secure = info->mSecure;
      for (uint32_t i = 0; i < info->mMessages.size(); ++i)
        a.messages.push_back(info->mMessages.at(i).c_str());
    }
    if (error_reply) {
      for (uint32_t i = 0; i < error_reply->mMessages.size(); ++i)
        a.messages.push_back(error_reply->mMessages.at(i).c_str());
    }
    seen.push_back(a);
  }
  // The functor keeps a pointer to this object, which must therefore outlive every pending
  // look-up. As a fixture member it does: TearDown shuts the hub down before the members are
  // destroyed.
  ServerInstanceLookup::Callback Callback() {
    return ServerInstanceLookup::Callback::Bind(this, &Answers::On);
  }
  // One entry per callback in order of arrival, so the size also shows a callback that ran twice
  // or not at all.
  std::vector<Answer> seen;
};

class LookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const service_testkit::PeerCertificates& certs = service_testkit::GetPeerCertificates();
    ASSERT_TRUE(certs.ok) << certs.error;
    // The authority list belongs to the SSL library, not to a hub. It is emptied first so that the
    // test authority added next is the only one the handshake can rely on.
    ProtoSSLClearAuthorities();
    ASSERT_EQ(ProtoSSLAddAuthority(certs.ca_der.data(), static_cast<int32_t>(certs.ca_der.size())), 0);
    ASSERT_EQ(NetConnStartup("-noupnp"), 0);
  }
  void TearDown() override {
    // The hub goes first because its look-up connection runs over the network library and talks to
    // the peer; both must still be there while it shuts down.
    VexilHub::shutdown(hub_);
    peer_.Stop();
    NetConnShutdown();
    ProtoSSLClearAuthorities();
  }
  // A hub pointed at the peer, its first user far enough for a look-up.
  void StartHub(uint32_t connection_timeout = 0, uint32_t user_state = 7) {
    std::string error;
    ASSERT_TRUE(peer_.Start(0, &error)) << error;
    VexilHub::InitParameters p = hub_testkit::GameParameters();
    CopyText(p.redirectorHostOverride, "127.0.0.1", sizeof(p.redirectorHostOverride));
    // The port is known only once the peer has started, so Start has to come before the parameters
    // are filled in.
    p.redirectorPortOverride = peer_.port();
    p.connectionTimeout = connection_timeout;
    ASSERT_EQ(VexilHub::initialize(&hub_, p, nullptr, nullptr, nullptr), 0u);
    // Sets the state directly, with no login. 7 is the lowest state the look-up accepts;
    // RefusesEarlyWithoutTouchingTheNetwork passes 6 to land just below it.
    hub_->getUserState(0)->setState(user_state, 0, 0);
  }
  ServerInstanceLookup& Lookup() { return *hub_->getServerInstanceLookup(); }
  // Counts all answers since the list was last cleared, not new ones: after two answers, waiting
  // for a third look-up takes WaitFor(3).
  bool WaitFor(size_t answers) {
    return PumpUntil(hub_, [&] { return answers_.seen.size() >= answers; });
  }

  ServicePeer peer_{true};
  VexilHub* hub_ = nullptr;
  Answers answers_;
};

TEST_F(LookupTest, AnswersWithTheInstanceOverSsl) {
  RedirectorScript script;
  script.host_name = "";
  script.ip = 0x7F000001;
  script.port = 10744;
  script.messages = {"welcome"};
  service_testkit::ScriptRedirector(peer_, script);
  StartHub();
  EXPECT_NE(Lookup().lookUp("ruvodidi-2011-vi", answers_.Callback()), 0u);
  ASSERT_TRUE(WaitFor(1)) << peer_.LastFailure();
  const Answer& a = answers_.seen[0];
  EXPECT_EQ(peer_.LastFailure(), "");
  EXPECT_EQ(a.error, 0u);
  EXPECT_EQ(a.name, "ruvodidi-2011-vi");
  EXPECT_EQ(a.ip, 0x7F000001u);
  EXPECT_EQ(a.port, 10744);
  EXPECT_TRUE(a.secure);
  EXPECT_EQ(a.messages, std::vector<std::string>{"welcome"});
  // One completed handshake shows that the exchange went over SSL and that a single connection was
  // enough.
  EXPECT_EQ(peer_.Handshakes(), 1);

  // What the redirector was asked, decoded on its side.
  std::vector<service_testkit::PeerRequest> requests = peer_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].component, 5);
  EXPECT_EQ(requests[0].command, 1);
  Redirector::ServerInstanceRequest sent;
  Zevu2Decoder decoder(false);
  ASSERT_TRUE(decoder.decode(sent, reinterpret_cast<const uint8_t*>(requests[0].body.data()),
                             static_cast<uint32_t>(requests[0].body.size())));
  EXPECT_STREQ(sent.mServiceName.c_str(), "ruvodidi-2011-vi");
  EXPECT_STREQ(sent.mEnvironment.c_str(), "prod");
  EXPECT_STREQ(sent.mPlatform.c_str(), "Windows");
  EXPECT_STREQ(sent.mConnectionProfile.c_str(), "standardSecure_v3");
  EXPECT_STREQ(sent.mClientName.c_str(), "QV Zanvil");
  EXPECT_STREQ(sent.mClientVersion.c_str(), "0.1");
  EXPECT_STREQ(sent.mClientSkuId.c_str(), "WW");
  EXPECT_STREQ(sent.mSdkBuildStamp.c_str(), "Oct 12 2010 16:40:50");
  EXPECT_STREQ(sent.mNetworkLibraryVersion.c_str(), "8.5.3.0");
  EXPECT_EQ(sent.mLocale, 0x656E5553u);
  EXPECT_EQ(sent.mClientIdentity.getActiveMemberIndex(), TdfUnion::kNone);
  // The body opens with the SDK version, member 0x8B392B of type string:
  // length 8 with its terminator.
  EXPECT_EQ(requests[0].body.substr(0, 13), std::string("\x8B\x39\x2B\x01\x08"
                                                        "3.5.1.1\0",
                                                        13));
}

TEST_F(LookupTest, TwoLookUpsInOneFrameShareTheConnectionInOrder) {
  RedirectorScript script;
  script.host_name = "instance.test";
  script.port = 10041;
  service_testkit::ScriptRedirector(peer_, script);
  StartHub();
  Lookup().lookUp("first", answers_.Callback());
  // No idle pass runs between the two calls, so both look-ups are waiting before the first is
  // processed.
  Lookup().lookUp("second", answers_.Callback());
  ASSERT_TRUE(WaitFor(2)) << peer_.LastFailure();
  EXPECT_EQ(answers_.seen[0].name, "first");
  EXPECT_EQ(answers_.seen[1].name, "second");
  EXPECT_EQ(answers_.seen[1].error, 0u);
  EXPECT_EQ(answers_.seen[1].host, "instance.test");
  EXPECT_EQ(peer_.Connections(), 1);
  // After the last answer the connection closes.
  ASSERT_TRUE(
      PumpUntil(hub_, [&] { return Lookup().getConnection().getState() == Connection::kDisconnected; }));
  // A later look-up opens it again.
  Lookup().lookUp("third", answers_.Callback());
  ASSERT_TRUE(WaitFor(3));
  EXPECT_EQ(answers_.seen[2].error, 0u);
  // The peer's count is cumulative: one connection for the first two look-ups and one for the
  // third.
  EXPECT_EQ(peer_.Connections(), 2);
}

TEST_F(LookupTest, RefusesEarlyWithoutTouchingTheNetwork) {
  StartHub(0, 6);
  Lookup().lookUp("ruvodidi-2011-vi", answers_.Callback());
  Lookup().lookUp("", answers_.Callback());
  ASSERT_TRUE(WaitFor(2));
  EXPECT_EQ(answers_.seen[0].error, SDK_ERR_INVALID_STATE);
  EXPECT_EQ(answers_.seen[0].name, "ruvodidi-2011-vi");
  // The user is still in state 6 here, yet the missing name is what gets reported, so the name is
  // checked before the state.
  EXPECT_EQ(answers_.seen[1].error, SDK_ERR_NO_SERVICE_NAME_PROVIDED);
  EXPECT_EQ(answers_.seen[1].name, "(none)");
  EXPECT_EQ(peer_.Connections(), 0);
}

TEST_F(LookupTest, ReportsTheRedirectorsErrorWithItsMessages) {
  RedirectorScript script;
  // The number as the redirector sends it; the callback must receive it as REDIRECTOR_SERVER_DOWN.
  script.error_number = 9;
  script.messages = {"down for maintenance"};
  service_testkit::ScriptRedirector(peer_, script);
  StartHub();
  Lookup().lookUp("ruvodidi-2011-vi", answers_.Callback());
  ASSERT_TRUE(WaitFor(1));
  EXPECT_EQ(answers_.seen[0].error, Redirector::REDIRECTOR_SERVER_DOWN);
  EXPECT_EQ(answers_.seen[0].messages, std::vector<std::string>{"down for maintenance"});
}

// Only an IP address says where the service is: any other member of the
// address union ends the look-up with an error instead of being read.
TEST_F(LookupTest, AnAddressOtherThanAnIpAddressFails) {
  for (RedirectorScript::Address kind :
       {RedirectorScript::Address::kXbox, RedirectorScript::Address::kNone}) {
    RedirectorScript script;
    script.address = kind;
    service_testkit::ScriptRedirector(peer_, script);
    // Only the first round starts the hub. The second gives the running peer a new script and
    // reuses the same look-up, which also shows that it still works after a failure.
    if (!hub_) StartHub();
    // Without this the first round's answer would satisfy WaitFor(1) at once and the second kind
    // would go unchecked.
    answers_.seen.clear();
    Lookup().lookUp("ruvodidi-2011-vi", answers_.Callback());
    ASSERT_TRUE(WaitFor(1));
    EXPECT_EQ(answers_.seen[0].error, SDK_ERR_CONN_FAILED);
  }
}

TEST_F(LookupTest, SilentRedirectorTimesOut) {
  hub_testkit::FakeClock clock;
  RedirectorScript script;
  script.silent = true;
  service_testkit::ScriptRedirector(peer_, script);
  StartHub();
  Lookup().lookUp("ruvodidi-2011-vi", answers_.Callback());
  // The request must have reached the peer before the clock moves, so that the wait being measured
  // is the one for the reply.
  ASSERT_TRUE(PumpUntil(hub_, [&] { return peer_.Requests().size() == 1; }));
  // kRpcTimeoutMs is 10000. At 9999 ms one idle pass must report nothing; 2 ms more makes 10001,
  // past the limit.
  clock.Advance(9999);
  hub_->idle();
  EXPECT_TRUE(answers_.seen.empty());
  clock.Advance(2);
  ASSERT_TRUE(WaitFor(1));
  EXPECT_EQ(answers_.seen[0].error, SDK_ERR_RPC_TIMEOUT);
}

TEST_F(LookupTest, ConnectionTimeOutEndsEveryWaitingLookUp) {
  hub_testkit::FakeClock clock;
  RedirectorScript script;
  script.silent = true;
  service_testkit::ScriptRedirector(peer_, script);
  // 500 ms is far below the 10000 ms RPC time-out, so at 501 ms only the connection time-out can
  // have ended the look-ups.
  StartHub(500);
  Lookup().lookUp("a", answers_.Callback());
  Lookup().lookUp("b", answers_.Callback());
  ASSERT_TRUE(PumpUntil(hub_, [&] { return peer_.Requests().size() == 1; }));
  clock.Advance(501);
  ASSERT_TRUE(WaitFor(2));
  EXPECT_EQ(answers_.seen[0].error, SDK_ERR_CONN_FAILED);
  // The time-out fails the whole queue, not just the look-up whose request was sent.
  EXPECT_EQ(answers_.seen[1].error, SDK_ERR_CONN_FAILED);
  EXPECT_EQ(Lookup().queuedRequests(), 0u);
}

TEST_F(LookupTest, NoRedirectorListeningFailsToConnect) {
  uint16_t port = 0;
  // Opening and closing a listener yields a port number that was free a moment ago. StartHub is
  // not used because it would start the peer.
  int listener = net_testkit::Listen(&port);
  net_testkit::Close(listener);  // nothing listens on that port now
  VexilHub::InitParameters p = hub_testkit::GameParameters();
  CopyText(p.redirectorHostOverride, "127.0.0.1", sizeof(p.redirectorHostOverride));
  p.redirectorPortOverride = port;
  ASSERT_EQ(VexilHub::initialize(&hub_, p, nullptr, nullptr, nullptr), 0u);
  hub_->getUserState(0)->setState(7, 0, 0);
  Lookup().lookUp("ruvodidi-2011-vi", answers_.Callback());
  ASSERT_TRUE(WaitFor(1));
  EXPECT_EQ(answers_.seen[0].error, SDK_ERR_CONN_FAILED);
}

TEST_F(LookupTest, CancelStopsALookUpBeforeItRuns) {
  StartHub();
  uint32_t id = Lookup().lookUp("ruvodidi-2011-vi", answers_.Callback());
  EXPECT_TRUE(hub_->getScheduler().cancelJob(id, SDK_ERR_RPC_CANCELED));
  // No pump is needed: cancelJob runs the callback before it returns.
  ASSERT_EQ(answers_.seen.size(), 1u);
  EXPECT_EQ(answers_.seen[0].error, SDK_ERR_RPC_CANCELED);
  // A further pass shows that the cancelled job is gone and that its callback does not run a
  // second time.
  hub_->idle();
  EXPECT_EQ(answers_.seen.size(), 1u);
  EXPECT_EQ(peer_.Connections(), 0);
}

TEST_F(LookupTest, FindsTheRedirector) {
  VexilHub::InitParameters p = hub_testkit::GameParameters();
  ASSERT_EQ(VexilHub::initialize(&hub_, p, nullptr, nullptr, nullptr), 0u);
  char host[64];
  uint16_t port = 1;
  // Nothing is built in: no redirector is known, and a look-up fails at once
  // instead of waiting for a time-out the game does not set.
  EXPECT_FALSE(Lookup().getRedirectorAddress(host, sizeof(host), &port));
  hub_->getUserState(0)->setState(7, 0, 0);
  Lookup().lookUp("ruvodidi-2011-vi", answers_.Callback());
  ASSERT_TRUE(WaitFor(1));
  EXPECT_EQ(answers_.seen[0].error, SDK_ERR_CONN_FAILED);

  // The host is found under index 3, so that is the environment GameParameters selects. With no
  // override port the default 42127 applies.
  ServerInstanceLookup::SetBuiltInRedirectorHost(3, "redirector.prod.test");
  EXPECT_TRUE(Lookup().getRedirectorAddress(host, sizeof(host), &port));
  EXPECT_STREQ(host, "redirector.prod.test");
  EXPECT_EQ(port, 42127);
  // The table is static and outlives the hub, so the entry is cleared to keep it out of the checks
  // below and out of other tests.
  ServerInstanceLookup::SetBuiltInRedirectorHost(3, nullptr);

  // Edits the parameters of a running hub: the address is worked out on each call, so a change
  // takes effect without a new initialize.
  CopyText(hub_->editInitParameters().redirectorHostOverride, "override.test", 256);
  EXPECT_TRUE(Lookup().getRedirectorAddress(host, sizeof(host), &port));
  EXPECT_STREQ(host, "override.test");
  EXPECT_EQ(port, 42127);
  hub_->editInitParameters().redirectorPortOverride = 5000;
  EXPECT_TRUE(Lookup().getRedirectorAddress(host, sizeof(host), &port));
  EXPECT_EQ(port, 5000);
}

}  // namespace
}  // namespace Vexil
