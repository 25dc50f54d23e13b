#include "net/conn/proto_upnp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "net/conn/fake_igd_testutil.h"
#include "net/conn/net_conn.h"
#include "net/socket/net_socket.h"

namespace {

using igd_testkit::FakeIgd;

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
    EXPECT_EQ(ProtoUpnpDestroy(upnp_), 1);
    NetConnShutdown();
  }
  // Runs the periodic list until the client is idle with no macro, polling
  // the fake router for a bounded while.
  void RunToIdle() {
    for (int i = 0; i < 4000; ++i) {
      NetConnPeriodicRun();
      if (ProtoUpnpStatus(upnp_, VormCode("idle"), nullptr, 0) == 1 &&
          ProtoUpnpStatus(upnp_, VormCode("macr"), nullptr, 0) == 0) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "the client never went idle";
  }
  ProtoUpnpRef* upnp_ = nullptr;
};

TEST_F(ProtoUpnpTest, ConnectMapsThePeerPortOnTheGateway) {
  FakeIgd igd;
  igd.RouteSsdp();
  ASSERT_EQ(NetConnConnect(0, "peerport=3659", 0), 0);
  RunToIdle();
  EXPECT_EQ(igd.last_search(),
            "M-SEARCH * HTTP/1.1\r\nHost:239.255.255.250:1900\r\nST:urn:schemas-upnp-org:device:"
            "WANConnectionDevice:1\r\nMan:\"ssdp:discover\"\r\nMX:3\r\n\r\n");
  EXPECT_EQ(ProtoUpnpStatus(upnp_, VormCode("stat"), nullptr, 0), 1 | 2 | 4 | 8);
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
  EXPECT_EQ(ProtoUpnpControl(upnp_, VormCode("disc"), 0, 0, nullptr), -1);  // busy
  RunToIdle();
  EXPECT_EQ(igd.actions(), (std::vector<std::string>{"GetExternalIPAddress", "GetSpecificPortMappingEntry",
                                                     "DeletePortMapping", "AddPortMapping"}));
  EXPECT_EQ(ProtoUpnpStatus(upnp_, VormCode("stat"), nullptr, 0), 1 | 2 | 4 | 8 | 0x10);
  EXPECT_EQ(igd.mappings()[3659].client, "127.0.0.1");
}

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
    ProtoUpnpControl(upnp_, VormCode("ldur"), 14400, 0, nullptr);
    ProtoUpnpControl(upnp_, VormCode("host"), -1, 0, nullptr);
    ASSERT_EQ(ProtoUpnpControl(upnp_, VormCode("macr"), VormCode("upnp"), 0, nullptr), 0);
    RunToIdle();
    int adds = 0;
    for (const std::string& action : igd.actions()) adds += action == "AddPortMapping";
    EXPECT_EQ(adds, c.adds);
    EXPECT_EQ((ProtoUpnpStatus(upnp_, VormCode("stat"), nullptr, 0) & kUpnpMapped) != 0, c.mapped);
    if (c.mapped) {
      EXPECT_EQ(igd.mappings()[3659].lease, c.lease);
    }
  }
}

}  // namespace
