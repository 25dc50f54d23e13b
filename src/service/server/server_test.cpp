/*
 * Runs the service's Server against the project's own client Connection over loopback, and checks
 * two helpers without any network. In the first test the server answers on its own thread while
 * the test thread drives the client by hand, so client callbacks arrive during the pump calls. The
 * other tests compare the bytes made by FramePacket and the text made by AddressPrefix with fixed
 * values.
 */
#include "service/server/server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "net/socket/net_socket.h"
#include "service/redirector/redirector_component.h"
#include "service/testing/redirector_script.h"
#include "service/wire/connection.h"

namespace service_server {
namespace {

using namespace Vexil;

// The peer as a later component's test uses it: a plain connection, a
// scripted command, and the request as the peer saw it.
TEST(ServicePeerTest, AnswersScriptedCommandsOverAPlainConnection) {
  Server peer(false);
  // The reply text depends on whether a body arrived, so the client's answer also proves that its
  // request body reached the handler.
  peer.Handle(20, 7, [](const Request& request) {
    Redirector::ServerInstanceError reply;
    reply.mMessages.pull_back()->set(request.body.empty() ? "empty" : "body");
    return Answer::Reply(EncodeBody(reply));
  });
  peer.Handle(20, 8, [](const Request&) { return Answer::ErrorReply(3, ""); });
  std::string error;
  ASSERT_TRUE(peer.Start(0, &error)) << error;
  ASSERT_EQ(VormNetStartup(0), 0);
  {
    // Declared before the connection that refers to it, so it is destroyed after it. The inner
    // scope ends both before VormNetShutdown.
    JobScheduler scheduler;
    Connection connection(scheduler, nullptr, 1, ConnectionSizes());
    // Starts nonzero because 0 is the success code the pump waits for.
    uint32_t connected = 1;
    struct Sink {
      uint32_t* connected;
      void OnConnect(uint32_t e) { *connected = e; }
      void OnDrop(uint32_t) {}
    } sink{&connected};
    connection.connect("127.0.0.1", peer.port(), false,
                       Connection::ResultCallback::Bind(&sink, &Sink::OnConnect),
                       Connection::ResultCallback::Bind(&sink, &Sink::OnDrop));
    // Drives scheduler and connection from this thread until the condition holds, giving up after
    // 60000 turns of at least 1 ms each, about a minute. The condition is checked once more at the
    // end, so the last turn counts too.
    auto pump = [&](const std::function<bool()>& done) {
      for (int i = 0; i < 60000 && !done(); ++i) {
        scheduler.execute(0);
        connection.idle(0, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return done();
    };
    ASSERT_TRUE(pump([&] { return connected == 0; }));

    struct Replies {
      std::vector<std::string> seen;
      void On(Redirector::ServerInstanceError* reply, uint32_t error, uint32_t) {
        // Records "error:first message". An error reply may bring no object or no messages, which
        // leaves the part after the colon empty.
        seen.push_back(std::to_string(error) + ":" +
                       (reply && reply->mMessages.size() ? reply->mMessages.at(0).c_str() : ""));
      }
    } replies;
    using Job = RpcJob<Redirector::ServerInstanceError>;
    Redirector::ServerInstanceError request;
    request.mMessages.pull_back()->set("x");
    connection.sendRequest(0, 20, 7, &request,
                           NewJob<Job>(20, 7, Job::Callback::Bind(&replies, &Replies::On)), 0, 10000);
    connection.sendRequest(0, 20, 8, nullptr, NewJob<Job>(20, 8, Job::Callback::Bind(&replies, &Replies::On)),
                           0, 10000);
    ASSERT_TRUE(pump([&] { return replies.seen.size() == 2; }));
    EXPECT_EQ(replies.seen[0], "0:body");
    // The client's code joins the error field and the component: 3 in the upper 16 bits and 20
    // (0x14) in the lower give 0x00030014.
    EXPECT_EQ(replies.seen[1], std::to_string(0x00030014) + ":");
    connection.disconnect();
  }
  VormNetShutdown(0);
  peer.Stop();
  std::vector<Request> seen = peer.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].component, 20);
  EXPECT_EQ(seen[0].command, 7);
  EXPECT_FALSE(seen[0].body.empty());
  EXPECT_EQ(seen[1].message_number, seen[0].message_number + 1);
  EXPECT_EQ(peer.Handshakes(), 0);
  EXPECT_EQ(peer.LastFailure(), "");
}

TEST(ServicePeerTest, FramesLongBodiesWithTheLengthExtension) {
  std::string packet = FramePacket(1, 2, 5, 1, 0, 0x12345, std::string(70000, 'a'));
  // 70000 is 0x11170, too long for a 16-bit length. The first two bytes hold the low part, 0x1170,
  // and the upper part, 1, ends up in byte 13, the last before the body.
  ASSERT_EQ(packet.size(), 14u + 70000u);
  EXPECT_EQ(static_cast<uint8_t>(packet[0]), 0x11);
  EXPECT_EQ(static_cast<uint8_t>(packet[1]), 0x70);
  EXPECT_EQ(static_cast<uint8_t>(packet[8]), 0x12);
  EXPECT_EQ(static_cast<uint8_t>(packet[9]), 0x11);
  EXPECT_EQ(static_cast<uint8_t>(packet[13]), 0x01);
}

// One party's share of addresses: a /24, a /64 (an IPv4-mapped address as
// IPv4); loopback addresses and text that is no address stand alone.
TEST(ServicePeerTest, AddressesGroupByTheirPrefix) {
  const std::pair<const char*, const char*> cases[] = {
      {"203.0.113.77", "203.0.113.0/24"},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"2001:db8::1", "2001:db8::/64"},
      {"::ffff:198.51.100.9", "198.51.100.0/24"},
      {"127.0.0.3", "127.0.0.3"},
      {"::1", "::1"},
      {"not an address", "not an address"},
  };
  for (const auto& c : cases) EXPECT_EQ(AddressPrefix(c.first), c.second) << c.first;
}

}  // namespace
}  // namespace service_server
