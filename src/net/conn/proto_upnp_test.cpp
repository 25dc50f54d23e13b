/*
 * Drives the UPnP client through NetConn's periodic list, first against a fake router on loopback
 * and then against a real miniupnpd in a child process. The fixture tests send the SSDP search to
 * a FakeIgd, start work by a connect or a macro, pump the list, then compare the actions the
 * router received with the client's own status. NetConn has to be started before the client is
 * created, and the test's reference is dropped before NetConn shuts down. The gateway test carries
 * its outcome across the process boundary as an exit code, with the client's status flags packed
 * into it.
 */
#include "net/conn/proto_upnp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "net/conn/fake_igd_testutil.h"
#include "net/conn/net_conn.h"
#include "net/socket/net_socket.h"

namespace {

using igd_testkit::FakeIgd;

// Holds one reference to the client for the length of a test. Tests that shut everything down
// themselves must leave NetConn started and upnp_ valid again, because TearDown releases both
// without checking.
class ProtoUpnpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(NetConnStartup(""), 0);
    // The mapping names this machine by the address the manager reports.
    NetConnControl(VormCode("ladr"), 0x7f000001, 0, nullptr, nullptr);
    upnp_ = ProtoUpnpCreate();
    ASSERT_NE(upnp_, nullptr);
  }
  void TearDown() override {
    // The count left is 1, not 0: somebody besides the fixture still holds the singleton until
    // NetConn shuts down. A test that leaked a reference would show up here as a higher number.
    EXPECT_EQ(ProtoUpnpDestroy(upnp_), 1);
    NetConnShutdown();
  }
  // Runs the periodic list until the client is idle with no macro, polling
  // the fake router for a bounded while.
  void RunToIdle() {
    // The sleeps alone give the client at least 60 s, so a slow search or a retry does not fail
    // the test.
    for (int i = 0; i < 60000; ++i) {
      NetConnPeriodicRun();
      // Both conditions are needed: a macro is several commands in a row, so an idle client with a
      // macro still set has more to send. Stopping on either one alone could end the wait too
      // early.
      if (ProtoUpnpStatus(upnp_, VormCode("idle"), nullptr, 0) == 1 &&
          ProtoUpnpStatus(upnp_, VormCode("macr"), nullptr, 0) == 0) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // This records a failure but does not stop the caller, so the expectations after RunToIdle
    // still run and show how far the client got.
    ADD_FAILURE() << "the client never went idle";
  }
  ProtoUpnpRef* upnp_ = nullptr;
};

// Only the connect string names a port here; no control starts the macro, so this covers the path
// from NetConnConnect to a finished mapping. The search text and the last SOAP body are compared
// byte for byte, so a change in spacing or header order fails the test.
TEST_F(ProtoUpnpTest, ConnectMapsThePeerPortOnTheGateway) {
  FakeIgd igd;
  igd.RouteSsdp();
  ASSERT_EQ(NetConnConnect(0, "peerport=3659", 0), 0);
  RunToIdle();
  EXPECT_EQ(igd.last_search(),
            "M-SEARCH * HTTP/1.1\r\nHost:239.255.255.250:1900\r\nST:urn:schemas-upnp-org:device:"
            "WANConnectionDevice:1\r\nMan:\"ssdp:discover\"\r\nMX:3\r\n\r\n");
  // Answered, described, external address and mapped, 15 in all. The unmapped flag, 0x10, must
  // stay clear because the router had no earlier entry to delete.
  EXPECT_EQ(ProtoUpnpStatus(upnp_, VormCode("stat"), nullptr, 0), 1 | 2 | 4 | 8);
  // The address is in host order with the first octet on top: 0xcb007107 is 203.0.113.7. The cast
  // keeps the comparison unsigned, since the top bit makes the int32_t result negative.
  EXPECT_EQ(static_cast<uint32_t>(ProtoUpnpStatus(upnp_, VormCode("extn"), nullptr, 0)), 0xcb007107u);
  char text[128];
  ProtoUpnpStatus(upnp_, VormCode("dnam"), text, sizeof(text));
  EXPECT_STREQ(text, "Loopback Works Gate 7");
  ProtoUpnpStatus(upnp_, VormCode("durn"), text, sizeof(text));
  EXPECT_STREQ(text, "uuid:fake-igd-1");
  EXPECT_EQ(igd.actions(), (std::vector<std::string>{"GetExternalIPAddress", "GetSpecificPortMappingEntry",
                                                     "AddPortMapping"}));
  auto mappings = igd.mappings();
  ASSERT_EQ(mappings.count(3659), 1u);
  EXPECT_EQ(mappings[3659].internal_port, 3659);
  EXPECT_EQ(mappings[3659].client, "127.0.0.1");
  EXPECT_EQ(mappings[3659].description, "QV Tunnel");
  EXPECT_EQ(mappings[3659].lease, 14400);
  EXPECT_EQ(mappings[3659].remote_host, "");
  EXPECT_EQ(
      igd.bodies().back(),
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\r\n <s:Body>\r\n"
      "  <u:AddPortMapping xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">\r\n"
      "   <NewRemoteHost />\r\n   <NewExternalPort>3659</NewExternalPort>\r\n   "
      "<NewProtocol>UDP</NewProtocol>\r\n"
      "   <NewInternalPort>3659</NewInternalPort>\r\n   <NewInternalClient>127.0.0.1</NewInternalClient>\r\n"
      "   <NewEnabled>1</NewEnabled>\r\n   <NewPortMappingDescription>QV "
      "Tunnel</NewPortMappingDescription>\r\n"
      "   <NewLeaseDuration>14400</NewLeaseDuration>\r\n  </u:AddPortMapping>\r\n "
      "</s:Body>\r\n</s:Envelope>\r\n\r\n");
  EXPECT_EQ(NetConnStatus(VormCode("upnp"), 0, nullptr, 0), 3659);
}

// The game leaving must not leave its port forwarded on the router, also
// when it leaves while the addition is on its way; a mapping the router
// already dropped costs one refused deletion.
TEST_F(ProtoUpnpTest, ShutdownTakesTheMappingBack) {
  // The three states the client can be left in: mapping in place, mapping gone from the router
  // while the client still counts on it, and addition sent but not yet confirmed.
  enum When { kMapped, kRouterForgot, kAdding };
  for (When when : {kMapped, kRouterForgot, kAdding}) {
    SCOPED_TRACE(when == kMapped ? "mapped" : when == kRouterForgot ? "the router forgot it" : "adding");
    FakeIgd igd;
    igd.RouteSsdp();
    ASSERT_EQ(NetConnConnect(0, "peerport=3659", 0), 0);
    if (when == kAdding) {
      // RunToIdle would go past the moment wanted here, so the list is pumped by hand and stops as
      // soon as the current command is the port addition. The assertion after the loop tells a
      // reached state from a timeout.
      for (int i = 0; i < 60000 && ProtoUpnpStatus(upnp_, VormCode("ctrl"), nullptr, 0) != VormCode("aprt");
           ++i) {
        NetConnPeriodicRun();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ASSERT_EQ(ProtoUpnpStatus(upnp_, VormCode("ctrl"), nullptr, 0), VormCode("aprt"));
    } else {
      RunToIdle();
      ASSERT_EQ(igd.mappings().count(3659), 1u);
    }
    if (when == kRouterForgot) igd.Forget(3659);
    // Dropping the test's reference leaves one, so the client outlives this call. By the time
    // NetConnShutdown returns, the deletion has to have reached the router, because nothing pumps
    // the list afterwards.
    EXPECT_EQ(ProtoUpnpDestroy(upnp_), 1);
    NetConnShutdown();
    // Holds in all three rounds: even when the router has forgotten the entry the client still
    // asks for its deletion, and an addition under way is followed by a deletion, not left behind.
    EXPECT_EQ(igd.actions().back(), "DeletePortMapping");
    EXPECT_TRUE(igd.mappings().empty());
    // The fixture's own client for the next round and the tear-down.
    ASSERT_EQ(NetConnStartup(""), 0);
    NetConnControl(VormCode("ladr"), 0x7f000001, 0, nullptr, nullptr);
    upnp_ = ProtoUpnpCreate();
    ASSERT_NE(upnp_, nullptr);
  }
  // Nothing mapped: nothing to take back.
  FakeIgd igd;
  igd.RouteSsdp();
  EXPECT_EQ(ProtoUpnpDestroy(upnp_), 1);
  NetConnShutdown();
  EXPECT_TRUE(igd.actions().empty());
  // TearDown needs a started NetConn and a live client. The local address is not set again, as
  // nothing is mapped after this point.
  ASSERT_EQ(NetConnStartup(""), 0);
  upnp_ = ProtoUpnpCreate();
  ASSERT_NE(upnp_, nullptr);
}

// A device description may give the control URL as a rooted path, a path without the leading
// slash, or a full URL. The first two must lead to the same request path, and the third must keep
// its own path without a second host put in front.
TEST_F(ProtoUpnpTest, ControlUrlsBecomeAbsolute) {
  struct Case {
    const char* control;
    const char* path;
  } cases[] = {{"/ctl/IPConn", "/ctl/IPConn"},
               {"ctl/IPConn", "/ctl/IPConn"},
               {"http://127.0.0.1:{port}/abs/IPConn", "/abs/IPConn"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    FakeIgd igd(c.control);
    igd.RouteSsdp();
    // This macro stops at the external address, so the flags come to 7 with no mapped bit. The
    // same client serves all three cases, each with a new router, so a control URL kept from the
    // case before would give the wrong path.
    ASSERT_EQ(ProtoUpnpControl(upnp_, VormCode("macr"), VormCode("dscg"), 0, nullptr), 0);
    RunToIdle();
    EXPECT_EQ(igd.last_control_path(), c.path);
    EXPECT_EQ(ProtoUpnpStatus(upnp_, VormCode("stat"), nullptr, 0), 1 | 2 | 4);
  }
}

TEST_F(ProtoUpnpTest, ExistingMappingIsDeletedThenAdded) {
  FakeIgd igd;
  igd.RouteSsdp();
  igd.AddMapping(3659, {"", 1234, "10.0.0.9", "other", 0});
  ProtoUpnpControl(upnp_, VormCode("port"), 3659, 0, nullptr);
  ASSERT_EQ(ProtoUpnpControl(upnp_, VormCode("macr"), VormCode("upnp"), 0, nullptr), 0);
  // A command given while the macro runs is refused with -1 and must not disturb it: the action
  // list below still shows the four steps in order.
  EXPECT_EQ(ProtoUpnpControl(upnp_, VormCode("disc"), 0, 0, nullptr), -1);  // busy
  RunToIdle();
  EXPECT_EQ(igd.actions(), (std::vector<std::string>{"GetExternalIPAddress", "GetSpecificPortMappingEntry",
                                                     "DeletePortMapping", "AddPortMapping"}));
  // All five flags, 31. Unmapped stays set next to mapped, so it records that a deletion took
  // place and does not mean that the port is closed now.
  EXPECT_EQ(ProtoUpnpStatus(upnp_, VormCode("stat"), nullptr, 0), 1 | 2 | 4 | 8 | 0x10);
  EXPECT_EQ(igd.mappings()[3659].client, "127.0.0.1");
}

// Each case queues SOAP errors for the router's answers to AddPortMapping and counts the attempts.
// With {725} the first attempt fails and the second succeeds with lease 0; with {501, 501, 501}
// the third failure is the last and nothing is mapped.
TEST_F(ProtoUpnpTest, AddPortMappingErrors) {
  struct Case {
    const char* name;
    std::deque<int> errors;
    int adds;
    bool mapped;
    int lease;
  } cases[] = {
      {"725 asks for a permanent lease", {725}, 2, true, 0},
      {"726 asks for a wildcard remote host", {726}, 2, true, 14400},
      {"716 ends the attempt", {716}, 1, false, 0},
      {"other errors drop the lease, then the host, then give up", {501, 501, 501}, 3, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeIgd igd;
    igd.RouteSsdp();
    igd.FailAdds(c.errors);
    ProtoUpnpControl(upnp_, VormCode("port"), 3659, 0, nullptr);
    // A nonzero lease is set so that dropping it can be seen: 0 in the mapping means the retry
    // gave it up, 14400 means the retry changed something else. It is set again for every case
    // because the client is shared.
    ProtoUpnpControl(upnp_, VormCode("ldur"), 14400, 0, nullptr);
    ProtoUpnpControl(upnp_, VormCode("host"), -1, 0, nullptr);
    ASSERT_EQ(ProtoUpnpControl(upnp_, VormCode("macr"), VormCode("upnp"), 0, nullptr), 0);
    RunToIdle();
    int adds = 0;
    for (const std::string& action : igd.actions()) adds += action == "AddPortMapping";
    EXPECT_EQ(adds, c.adds);
    // Only the mapped bit is compared. The first two cases leave it set, so the later ones also
    // check that a new macro clears it.
    EXPECT_EQ((ProtoUpnpStatus(upnp_, VormCode("stat"), nullptr, 0) & kUpnpMapped) != 0, c.mapped);
    if (c.mapped) {
      EXPECT_EQ(igd.mappings()[3659].lease, c.lease);
    }
  }
}

// A real gateway: miniupnpd in a network namespace of its own, with a LAN
// and a WAN side made of veth pairs. The client runs in a child process that
// enters the namespace; machines that cannot make one skip the test.
constexpr int kSkip = 77;

// Runs in the forked child and returns its exit code: 0 for success, 9 if the daemon never
// listened, 10 if NetConn did not start, and 12 plus the status flags for a wrong result. These
// reach at most 12 + 31 = 43, so kSkip at 77 cannot be mistaken for one of them.
int RunAgainstMiniupnpd(const std::string& dir) {
  // Moves only this process, and the children it starts later, into an empty network namespace.
  // The interfaces and rules made below therefore never touch the machine's own network.
  if (unshare(CLONE_NEWNET) != 0) return kSkip;
  // The far ends lan1 and wan1 are brought up too, since a veth end has no carrier while its peer
  // is down. The multicast route sends the SSDP search out by lan0; without it the search would
  // follow the default route to the WAN side.
  const std::string setup =
      "ip link set lo up && "
      "ip link add lan0 type veth peer name lan1 && ip addr add 10.77.0.1/24 dev lan0 && "
      "ip link set lan0 up && ip link set lan1 up && "
      "ip link add wan0 type veth peer name wan1 && ip addr add 11.22.33.44/24 dev wan0 && "
      "ip link set wan0 up && ip link set wan1 up && "
      "ip route add 224.0.0.0/4 dev lan0 && ip route add default via 11.22.33.1 dev wan0 && "
      "nft -f " +
      dir + "/rules.nft";
  if (std::system(("(" + setup + ") >" + dir + "/setup.log 2>&1").c_str()) != 0) return kSkip;
  pid_t daemon = fork();
  if (daemon == 0) {
    std::string log = dir + "/miniupnpd.log";
    freopen(log.c_str(), "w", stdout);
    freopen(log.c_str(), "a", stderr);
    // With -d the daemon stays in the foreground, so the pid from fork is the one to signal and
    // reap at the end. If exec fails, _exit leaves without running the test program's exit
    // handlers a second time.
    execl("/usr/sbin/miniupnpd", "miniupnpd", "-d", "-f", (dir + "/miniupnpd.conf").c_str(), "-P",
          (dir + "/miniupnpd.pid").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // miniupnpd opens its SSDP socket before its HTTP port: once that takes a
  // connection, a search will be heard.
  bool listening = false;
  for (int i = 0; i < 6000 && !listening; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(5555);
    sa.sin_addr.s_addr = htonl(0x0a4d0001);
    listening = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
    close(fd);
    if (!listening) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  int result = listening ? 10 : 9;
  if (listening && NetConnStartup("") == 0) {
    // The mapping is for the LAN side; the library binds its sockets there too.
    NetConnControl(VormCode("ladr"), 0x0a4d0001, 0, nullptr, nullptr);
    NetConnConnect(0, "peerport=3659", 0);
    ProtoUpnpRef* upnp = ProtoUpnpCreate();
    result = 11;
    // Long enough for the second search, 15 s after the first: on a loaded
    // machine the daemon can miss the first one.
    for (int i = 0; i < 20000; ++i) {
      NetConnPeriodicRun();
      if (ProtoUpnpStatus(upnp, VormCode("macr"), nullptr, 0) == 0 &&
          ProtoUpnpStatus(upnp, VormCode("idle"), nullptr, 0) == 1) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    int32_t flags = ProtoUpnpStatus(upnp, VormCode("stat"), nullptr, 0);
    if (flags == (kUpnpAnswered | kUpnpDescribed | kUpnpExternalAddress | kUpnpMapped) &&
        static_cast<uint32_t>(ProtoUpnpStatus(upnp, VormCode("extn"), nullptr, 0)) == 0x0b16212cu &&
        NetConnStatus(VormCode("upnp"), 0, nullptr, 0) == 3659) {
      result = 0;
    } else {
      // Packs the flags into the exit code for the parent. A client that stopped before mapping
      // has flags 7 and exits with 19, from which the parent prints 7 again.
      result = 12 + (flags & 0x1f);
    }
    // The client goes before the daemon is stopped, so that its request to delete the mapping
    // still finds a router to answer.
    ProtoUpnpDestroy(upnp);
    NetConnShutdown();
  }
  kill(daemon, SIGTERM);
  waitpid(daemon, nullptr, 0);
  return result;
}

TEST(ProtoUpnpGateway, MapsThePortOnMiniupnpdInANetworkNamespace) {
  if (geteuid() != 0 || access("/usr/sbin/miniupnpd", X_OK) != 0 || access("/usr/sbin/nft", X_OK) != 0) {
    GTEST_SKIP() << "needs root, miniupnpd and nft (scripts/deps installs them)";
  }
  char pattern[] = "/tmp/zanvil-igd-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  // The names here must agree with the rest of the setup: wan0 and lan0 with the ip commands, port
  // 5555 with the connect loop, and the table and three chains with rules.nft below.
  std::ofstream(dir + "/miniupnpd.conf")
      << "ext_ifname=wan0\nlistening_ip=lan0\nhttp_port=5555\nenable_natpmp=no\nenable_upnp=yes\n"
         "secure_mode=no\nsystem_uptime=yes\nuuid=3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b\n"
         "lease_file="
      << dir
      << "/leases\nupnp_table_name=filter\nupnp_nat_table_name=filter\n"
         "upnp_forward_chain=miniupnpd\nupnp_nat_chain=prerouting_miniupnpd\n"
         "upnp_nat_postrouting_chain=postrouting_miniupnpd\nallow 1024-65535 0.0.0.0/0 1024-65535\n";
  std::ofstream(dir + "/rules.nft")
      << "table inet filter {\n chain miniupnpd {\n }\n chain prerouting_miniupnpd {\n }\n"
         " chain postrouting_miniupnpd {\n }\n"
         " chain forward {\n  type filter hook forward priority 0; policy accept;\n  jump miniupnpd\n }\n"
         " chain prerouting {\n  type nat hook prerouting priority -100; policy accept;\n"
         "  jump prerouting_miniupnpd\n }\n"
         " chain postrouting {\n  type nat hook postrouting priority 100; policy accept;\n"
         "  jump postrouting_miniupnpd\n }\n}\n";
  // A child is needed because unshare changes the calling process for good; done here it would cut
  // the remaining tests off from the loopback network.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(RunAgainstMiniupnpd(dir));
  int status = 0;
  waitpid(child, &status, 0);
  // The log is read before the directory is removed, and the directory is removed before the first
  // assertion that can return early, so failed and skipped runs clean up as well.
  std::ifstream log(dir + "/miniupnpd.log");
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  std::system(("rm -rf '" + dir + "'").c_str());
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kSkip)
    GTEST_SKIP() << "this machine cannot make a network namespace with veth pairs";
  // Subtracting 12 recovers the flags. A negative number means the client never ran: -3 is exit
  // code 9 and -2 is exit code 10.
  EXPECT_EQ(WEXITSTATUS(status), 0) << "flags " << (WEXITSTATUS(status) - 12) << "; miniupnpd said:\n"
                                    << text;
}

}  // namespace
