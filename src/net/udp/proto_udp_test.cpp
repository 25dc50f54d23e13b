/*
 * Exercises the UDP endpoint through its public functions, once with injected packets and once
 * over real loopback traffic. The fixture starts the network layer before creating the endpoint
 * and destroys the endpoint before shutting down. Nothing drains the socket in the background, so
 * each test calls ProtoUdpUpdate itself before it expects a datagram.
 */
#include "net/udp/proto_udp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "net/socket/net_socket.h"
#include "net/socket/testing/loopback_peer.h"

namespace {

// Polls up to 400 times with 5 ms pauses, so a condition that stays false fails after roughly two
// seconds; the last call catches one that came true during the final pause.
template <typename F>
bool Eventually(F condition) {
  for (int i = 0; i < 400; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

class ProtoUdpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(VormNetStartup(0), 0);
    // Four slots of 64 payload bytes: the ring is full after three datagrams.
    udp_ = ProtoUdpCreate(64, 4);
    ASSERT_NE(udp_, nullptr);
  }
  void TearDown() override {
    ProtoUdpDestroy(udp_);
    EXPECT_EQ(VormNetShutdown(0), 0);
  }
  ProtoUdpRef* udp_ = nullptr;
};

TEST_F(ProtoUdpTest, RingOfFourHoldsThreeAndTheFourthWaitsInTheSocket) {
  char buffer[64];
  EXPECT_EQ(ProtoUdpRecvFrom(udp_, buffer, sizeof(buffer), nullptr), -1);  // no socket yet
  ASSERT_EQ(ProtoUdpBind(udp_, 0), 0);
  uint16_t port = ProtoUdpPort(udp_);
  VormNetSocket* socket = nullptr;
  // The endpoint does not expose its socket, so it is looked up by bound port to have something to
  // inject into.
  ASSERT_EQ(VormNetSocketInfo(nullptr, VormCode("bind"), port, &socket, sizeof(socket)), 0);
  VormSockAddr sender;
  VormSockAddrSet(&sender, 0x0a000001u, 1900);
  // Injected datagrams land in the socket layer's one-packet buffer at once.
  for (int i = 0; i < 4; ++i) {
    std::string text = "datagram" + std::to_string(i);
    ASSERT_EQ(
        VormNetControl(socket, VormCode("push"), static_cast<int32_t>(text.size()), text.data(), &sender), 0);
    // Updating after each push empties the one-packet buffer for the next. On the fourth pass the
    // ring is full, so the loop in ProtoUdpUpdate receives nothing.
    ProtoUdpUpdate(udp_);
  }
  VormSockAddr from;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(ProtoUdpRecvFrom(udp_, buffer, sizeof(buffer), &from), 9) << i;
    EXPECT_EQ(std::string(buffer, 9), "datagram" + std::to_string(i));
    EXPECT_EQ(VormSockAddrGetAddr(&from), 0x0a000001u);
  }
  EXPECT_EQ(ProtoUdpRecvFrom(udp_, buffer, sizeof(buffer), &from), 0);  // the fourth is still in the socket
  // The three reads freed their slots, so this update can now move the fourth datagram into the
  // ring.
  ProtoUdpUpdate(udp_);
  EXPECT_EQ(ProtoUdpRecvFrom(udp_, buffer, 4, &from), -1);  // too small: it stays
  EXPECT_EQ(ProtoUdpRecvFrom(udp_, buffer, sizeof(buffer), &from), 9);
  EXPECT_EQ(std::string(buffer, 9), "datagram3");
}

TEST_F(ProtoUdpTest, LoopbackRoundTrip) {
  ASSERT_EQ(ProtoUdpBind(udp_, 0), 0);
  uint16_t port = ProtoUdpPort(udp_);
  uint16_t peer_port = 0;
  int peer = net_testkit::UdpOpen(&peer_port);
  ASSERT_TRUE(net_testkit::UdpSendTo(peer, "hello", 5, port));
  char buffer[64];
  VormSockAddr from;
  // Delivery takes an unknown time, so update and receive are repeated together until the five
  // bytes of "hello" arrive.
  ASSERT_TRUE(Eventually([&] {
    ProtoUdpUpdate(udp_);
    return ProtoUdpRecvFrom(udp_, buffer, sizeof(buffer), &from) == 5;
  }));
  EXPECT_EQ(VormSockAddrGetPort(&from), peer_port);
  EXPECT_EQ(ProtoUdpSendTo(udp_, "back", 4, &from), 4);
  uint16_t seen_port = 0;
  EXPECT_EQ(net_testkit::UdpRecv(peer, buffer, sizeof(buffer), 2000, &seen_port), 4);
  EXPECT_EQ(seen_port, port);
  net_testkit::Close(peer);
}

}  // namespace
