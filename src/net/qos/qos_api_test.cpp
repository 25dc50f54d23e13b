/*
 * Exercises the QoS client with real HTTP over loopback and hand-fed UDP. A test scripts the
 * replies in FakeService, makes a request and keeps calling QosApiUpdate until the expected probes
 * show up in g_sent, where the send callback logs them. It then turns captured probes into echoes,
 * pushes them into the client's own socket and checks the events the callback recorded. The
 * fixture starts the network layer and installs the send callback before it creates the client,
 * and tears down in reverse.
 */
#include "net/qos/qos_api.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/conn/net_conn.h"
#include "net/http/testing/http_test_peers.h"
#include "net/socket/net_socket.h"
#include "net/socket/testing/loopback_peer.h"

namespace {

using Packet = std::vector<uint8_t>;

// Guards g_sent, which is global and outlives each fixture, so SetUp has to clear what the
// previous test left.
std::mutex g_sent_lock;
std::vector<std::pair<Packet, uint16_t>> g_sent;  // datagrams the client sent, with their port

int32_t CaptureDatagrams(VormNetSocket*, int32_t type, const void* data, int32_t length,
                         const VormSockAddr* to, void*) {
  // Only datagrams are taken over. Stream sockets get 0, because the client's HTTP traffic still
  // has to reach FakeService; for a datagram the full length is returned, as a complete send
  // would.
  if (type != kVormSockDgram) return 0;
  std::lock_guard<std::mutex> hold(g_sent_lock);
  const auto* bytes = static_cast<const uint8_t*>(data);
  // A datagram without a destination address is logged under port 0.
  g_sent.emplace_back(Packet(bytes, bytes + length), to ? VormSockAddrGetPort(to) : 0);
  return length;
}

size_t SentCount() {
  std::lock_guard<std::mutex> hold(g_sent_lock);
  return g_sent.size();
}

// Stands still until a test adds to it, which lets a test tell 199 ms from 200 ms exactly however
// slowly it runs.
std::atomic<uint32_t> g_tick{100000};
uint32_t FakeTick() { return g_tick.load(); }

// Reads four bytes in network order: 00 00 00 4d gives 77. The packet must hold at least at + 4
// bytes.
uint32_t Word(const Packet& p, size_t at) {
  return (uint32_t{p[at]} << 24) | (uint32_t{p[at + 1]} << 16) | (uint32_t{p[at + 2]} << 8) | p[at + 3];
}
// The inverse of Word: the shifts run 24, 16, 8, 0, so the high byte lands first. It overwrites in
// place and never grows the packet.
void PutWord(Packet& p, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// The QoS service's HTTP side: answers each request by the path it names,
// one request per connection.
class FakeService {
 public:
  FakeService()
      : peer_([this](int listener) {
          // Accept gets a 50 ms limit so that the loop comes back to look at stop_ even when no
          // client connects.
          while (!stop_) {
            int conn = net_testkit::Accept(listener, 50);
            if (conn < 0) continue;
            std::string request = http_testkit::ReadRequest(conn, 2000);
            // Skips the four characters of "GET " and stops at the next space, so the query string
            // stays part of the path.
            std::string path = request.substr(4, request.find(' ', 4) - 4);
            std::string body;
            {
              std::lock_guard<std::mutex> hold(lock_);
              paths_.push_back(path);
              // The last match wins. The map is sorted and a prefix sorts before its own
              // extensions, so the longest matching prefix decides the reply. With no match the
              // body stays empty and goes out with Content-Length 0.
              for (const auto& reply : replies_) {
                if (path.compare(0, reply.first.size(), reply.first) == 0) body = reply.second;
              }
            }
            http_testkit::Send(conn, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                         "\r\nConnection: close\r\n\r\n" + body);
            net_testkit::Close(conn);
          }
        }) {}
  // Must set the flag here: the members are destroyed only after this body has run, and the script
  // loop ends only once stop_ is true.
  ~FakeService() { stop_ = true; }
  uint16_t port() const { return peer_.port(); }
  void Reply(const std::string& path_prefix, const std::string& body) {
    std::lock_guard<std::mutex> hold(lock_);
    replies_[path_prefix] = body;
  }
  std::vector<std::string> paths() {
    std::lock_guard<std::mutex> hold(lock_);
    return paths_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::map<std::string, std::string> replies_;
  std::vector<std::string> paths_;
  // Declared last, so it is constructed after and destroyed before the flag, lock and containers
  // its script uses.
  http_testkit::ScriptedPeer peer_;
};

// The id 77 and secret 99 come back in words 4 and 8 of the latency probes; port 7000 is the one
// Arrive uses as the sender.
const char kLatencyReply[] =
    "<qos><numprobes>8</numprobes><probesize>0</probesize><qosport>7000</qosport><requestid>77</requestid>"
    "<reqsecret>99</reqsecret></qos>";

struct Event {
  int32_t kind;
  int32_t old_flags;
  int32_t new_flags;
  int32_t firewall_type;
};

class QosApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(NetConnStartup("-noupnp"), 0);
    NetConnControl(VormCode("ladr"), 0x7f000001, 0, nullptr, nullptr);
    NetConnControl(VormCode("sdcb"), 0, 0, reinterpret_cast<void*>(CaptureDatagrams), nullptr);
    g_sent.clear();
    events_.clear();
    client_ = QosApiCreate(Record, this, service_.port());
    ASSERT_NE(client_, nullptr);
  }
  void TearDown() override {
    // The client goes before the network layer it runs on. Dropping the tick source last keeps
    // FakeTick from leaking into the next test.
    QosApiDestroy(client_);
    NetConnShutdown();
    VormSetTickSource(nullptr);
  }
  static void Record(QosApiRef*, QosEvent* event, int32_t kind, void* user) {
    static_cast<QosApiTest*>(user)->events_.push_back(
        {kind, event->old_flags, event->new_flags, event->firewall_type});
  }
  // Updates until `count` datagrams went out; the service answers over real
  // loopback, so this polls for a bounded while.
  bool UpdateUntilSent(size_t count) {
    // The count is the total since g_sent was last cleared, not the number of new datagrams.
    // Overshoot also returns true, so tests that need an exact count check it separately.
    for (int i = 0; i < 60000; ++i) {
      QosApiUpdate(client_);
      if (SentCount() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // Hands a datagram to the client's socket as if it had arrived.
  void Arrive(const Packet& packet) {
    // Finds the client's socket by its bound port, so a request must have opened it first. A
    // failed assertion here leaves only this helper; the calling test goes on.
    VormNetSocket* socket = nullptr;
    int32_t port = QosApiStatus(client_, VormCode("clpt"), 0, nullptr, 0);
    ASSERT_EQ(VormNetSocketInfo(nullptr, VormCode("bind"), port, &socket, sizeof(socket)), 0);
    VormSockAddr from;
    VormSockAddrSet(&from, 0x7f000001u, 7000);
    ASSERT_EQ(VormNetControl(socket, VormCode("push"), static_cast<int32_t>(packet.size()),
                             const_cast<uint8_t*>(packet.data()), &from),
              0);
  }
  // The echo the service sends for a latency probe.
  static Packet Echo(const Packet& probe, const std::string& data = "") {
    Packet echo(probe.begin(), probe.begin() + 20);
    PutWord(echo, 4, 0);
    echo.insert(echo.end(), {198, 51, 100, 4, 0x0f, 0xa0});
    echo.resize(30);
    PutWord(echo, 26, static_cast<uint32_t>(data.size()));
    echo.insert(echo.end(), data.begin(), data.end());
    return echo;
  }
  Packet SentAt(size_t index) {
    std::lock_guard<std::mutex> hold(g_sent_lock);
    return g_sent.at(index).first;
  }
  FakeService service_;
  QosApiRef* client_ = nullptr;
  std::vector<Event> events_;
};

TEST_F(QosApiTest, LatencyEchoesRaiseTheFlagsInOrderAndBadOnesAreIgnored) {
  service_.Reply("/qos/qos", kLatencyReply);
  int32_t id = QosApiRequest(client_, "127.0.0.1", 3659, 0, 8, 0, 1);
  ASSERT_EQ(id, 2);
  ASSERT_TRUE(UpdateUntilSent(8));
  EXPECT_EQ(service_.paths(), (std::vector<std::string>{"/qos/qos?vers=1&qtyp=1&prpt=3659"}));
  Packet probe = SentAt(0);
  ASSERT_EQ(probe.size(), 20u);
  EXPECT_EQ(Word(probe, 0), 2u);
  EXPECT_EQ(Word(probe, 4), 77u);
  EXPECT_EQ(Word(probe, 8), 99u);
  // The first latency probe carries number 1, whereas the bandwidth burst counts from 0.
  EXPECT_EQ(Word(probe, 12), 1u);
  EXPECT_TRUE(events_.empty());

  // One defect each: a secret of 98 instead of 99, 257 data bytes against a limit of 256, a
  // claimed length of 4 with 3 bytes present, and 29 bytes where the fixed part alone takes 30.
  Packet wrong_secret = Echo(probe);
  PutWord(wrong_secret, 8, 98);
  Packet long_data = Echo(probe, std::string(257, 'x'));
  Packet lying_length = Echo(probe, "abc");
  PutWord(lying_length, 26, 4);
  for (const Packet& bad : {wrong_secret, long_data, lying_length, Packet(29, 1)}) {
    Arrive(bad);
    QosApiUpdate(client_);
  }
  EXPECT_TRUE(events_.empty());

  // The first echo sets 0x10, the second adds 2, the third brings the service data and adds 4, and
  // the eighth completes the test with 1.
  const int32_t expected[] = {0x10, 0x12, 0x16, 0x16, 0x16, 0x16, 0x16, 0x17};
  for (int i = 0; i < 8; ++i) {
    Arrive(Echo(SentAt(static_cast<size_t>(i)), i == 2 ? "abc" : ""));
    QosApiUpdate(client_);
    EXPECT_EQ(events_.back().new_flags, expected[i]) << i;
  }
  // An event comes only when the flags change. Echoes four to seven leave 0x16 as it was, so eight
  // echoes raise four events.
  EXPECT_EQ(events_.size(), 4u);
  Arrive(Echo(probe));  // a late duplicate counts no more
  QosApiUpdate(client_);
  QosResult result;
  ASSERT_EQ(QosApiStatus(client_, VormCode("requ"), id, &result, sizeof(result)), 0);
  EXPECT_EQ(result.probes_answered, 8);
  EXPECT_EQ(result.probes_sent, 8);
  EXPECT_EQ(result.service_data_length, 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(result.service_data), 3), "abc");
  EXPECT_EQ(result.responder, 0x7f000001u);
  EXPECT_LE(result.min_latency, result.median_latency);
  EXPECT_EQ(VormSockAddrGetAddr(&result.external), 0xc6336404u);
  EXPECT_EQ(VormSockAddrGetPort(&result.external), 4000);
  // An unknown id gives -2; a buffer smaller than the 316-byte result gives -1.
  EXPECT_EQ(QosApiStatus(client_, VormCode("requ"), 99, &result, sizeof(result)), -2);
  EXPECT_EQ(QosApiStatus(client_, VormCode("requ"), id, &result, 100), -1);
}

TEST_F(QosApiTest, ClampsResendAndTimeOut) {
  service_.Reply("/qos/qos", kLatencyReply);
  // The clock stands still; the service answers over real loopback.
  g_tick = VormTick();
  // g_tick was just set to the real tick, so time does not jump for the client SetUp already
  // created.
  VormSetTickSource(FakeTick);
  // Both settings are too low to take effect as given: 1000 reads back as 5000, and despite the 50
  // nothing is sent again before 200 ms have passed.
  QosApiControl(client_, VormCode("rira"), 50, nullptr);
  QosApiControl(client_, VormCode("time"), 1000, nullptr);
  EXPECT_EQ(QosApiStatus(client_, VormCode("time"), 0, nullptr, 0), 5000);
  // The caller's 100 is cut to 64, although the reply names 8 probes.
  ASSERT_NE(QosApiRequest(client_, "127.0.0.1", 1, 0, 100, 0, 1), 0);
  ASSERT_TRUE(UpdateUntilSent(64));
  // Further updates show that the count stays at 64; with the clock frozen, no resend can blur it.
  for (int i = 0; i < 20; ++i) QosApiUpdate(client_);
  EXPECT_EQ(SentCount(), 64u);
  g_sent.clear();
  // A probe count of 0 still sends at least one probe.
  ASSERT_NE(QosApiRequest(client_, "127.0.0.1", 1, 0, 0, 0, 1), 0);
  ASSERT_TRUE(UpdateUntilSent(1));

  // The missing probes go again after 200 ms; the requests time out after
  // 5000 ms.
  for (int i = 0; i < 10; ++i) QosApiUpdate(client_);
  size_t before = SentCount();
  g_tick += 199;
  QosApiUpdate(client_);
  EXPECT_EQ(SentCount(), before);
  g_tick += 1;
  QosApiUpdate(client_);
  EXPECT_GT(SentCount(), before);
  // Both requests began at the same frozen tick and are now 5200 ms old, beyond the 5000 ms limit.
  g_tick += 5000;
  QosApiUpdate(client_);
  ASSERT_FALSE(events_.empty());
  EXPECT_EQ(events_.back().new_flags & kQosTimedOut, kQosTimedOut);
}

TEST_F(QosApiTest, ReplyWithoutQosPortFailsOnce) {
  service_.Reply("/qos/qos",
                 "<qos><numprobes>8</numprobes><requestid>77</requestid><reqsecret>9</reqsecret></qos>");
  ASSERT_NE(QosApiRequest(client_, "127.0.0.1", 1, 0, 8, 0, 1), 0);
  for (int i = 0; i < 3000 && events_.empty(); ++i) {
    QosApiUpdate(client_);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Keeps updating after the failure to show that it is reported once and not on each pass.
  for (int i = 0; i < 10; ++i) QosApiUpdate(client_);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].new_flags, kQosFailed);
  EXPECT_EQ(SentCount(), 0u);
}

TEST_F(QosApiTest, BandwidthBurstIsClampedAndTheFirewallTestFollows) {
  service_.Reply("/qos/qos?vers=1&qtyp=1",
                 "<qos><numprobes>2</numprobes><qosport>7000</qosport><requestid>77</requestid>"
                 "<reqsecret>99</reqsecret></qos>");
  // Both numbers exceed the limits: 1000 probes become 64 and 60000 bytes become 16384, as the
  // checks on the burst confirm.
  service_.Reply("/qos/qos?vers=1&qtyp=2",
                 "<qos><numprobes>1000</numprobes><probesize>60000</probesize><qosport>7000</qosport>"
                 "<requestid>78</requestid><reqsecret>98</reqsecret></qos>");
  service_.Reply(
      "/qos/firewall",
      "<firewall><numinterfaces>2</numinterfaces><ips><ips>127.0.0.2</ips><ips>127.0.0.3</ips></ips>"
      "<ports><ports>7001</ports><ports>7002</ports></ports><requestid>5</requestid>"
      "<reqsecret>6</reqsecret></firewall>");
  service_.Reply("/qos/firetype", "<firetype><firetype>3</firetype></firetype>");
  // With 0 as the last argument the bandwidth and firewall tests follow; the first test passes 1
  // and completes on its latency echoes alone.
  int32_t id = QosApiRequest(client_, "127.0.0.1", 1, 0, 2, 0, 0);
  ASSERT_TRUE(UpdateUntilSent(2));
  Arrive(Echo(SentAt(0)));
  Arrive(Echo(SentAt(1)));
  ASSERT_TRUE(UpdateUntilSent(2 + 64));
  for (int i = 0; i < 20; ++i) QosApiUpdate(client_);
  ASSERT_EQ(SentCount(), 66u);
  // Entries 0 and 1 are the latency probes, so the burst sits at 2 to 65, numbered 0 to 63, with
  // the total of 64 in word 16.
  for (size_t i = 2; i < 66; ++i) {
    Packet probe = SentAt(i);
    ASSERT_EQ(probe.size(), 16384u);
    EXPECT_EQ(Word(probe, 4), 78u);
    EXPECT_EQ(Word(probe, 12), i - 2);
    EXPECT_EQ(Word(probe, 16), 64u);
  }
  // The burst's echoes: the last one ends the bandwidth test.
  Packet echo = SentAt(2);
  echo.resize(24);
  PutWord(echo, 20, 0xabcd);
  Arrive(echo);
  // The closing echo carries 64, the burst's total, while the probes sent stop at 63. Two echoes
  // are enough to move on.
  PutWord(echo, 12, 64);
  Arrive(echo);
  // Firewall probes go to both interfaces while the type is asked for.
  for (int i = 0; i < 3000 && events_.empty(); ++i) {
    QosApiUpdate(client_);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (int i = 0; i < 3000 && (events_.empty() || !(events_.back().new_flags & kQosComplete)); ++i) {
    QosApiUpdate(client_);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(events_.empty());
  // Masking both flags checks at once that the request completed and that it did not fail.
  EXPECT_EQ(events_.back().new_flags & (kQosComplete | kQosFailed), kQosComplete);
  bool announced = false;
  for (const Event& e : events_) announced |= e.kind == 0 && e.firewall_type == 3;
  EXPECT_TRUE(announced);
  std::vector<std::string> paths = service_.paths();
  ASSERT_EQ(paths.size(), 4u);
  EXPECT_EQ(paths[2], "/qos/firewall?vers=1&nint=2");
  // Compares the 37 characters up to "&in", which repeat the id 5 and secret 6 of the firewall
  // reply. The port after "inpt=" varies from run to run, so its value is not checked.
  EXPECT_EQ(paths[3].compare(0, 37, "/qos/firetype?vers=1&rqid=5&rqsc=6&in"), 0) << paths[3];
  EXPECT_NE(paths[3].find("&inip=2130706433&inpt="), std::string::npos) << paths[3];
  std::map<uint16_t, int> firewall_probes;
  {
    std::lock_guard<std::mutex> hold(g_sent_lock);
    for (size_t i = 66; i < g_sent.size(); ++i) {
      // Only 8-byte datagrams after the first 66 count as firewall probes. They are tallied by
      // port, which tells the two interfaces apart.
      if (g_sent[i].first.size() == 8) ++firewall_probes[g_sent[i].second];
    }
  }
  EXPECT_GE(firewall_probes[7001], 1);
  EXPECT_EQ(firewall_probes[7001], firewall_probes[7002]);
  QosResult result;
  ASSERT_EQ(QosApiStatus(client_, VormCode("requ"), id, &result, sizeof(result)), 0);
  EXPECT_EQ(result.responder_word, 0xabcdu);
}

TEST_F(QosApiTest, BusyLocalPortFallsBackToAnother) {
  uint16_t taken = 0;
  // Keeps the port occupied until the checks are done; closing it earlier could let the client
  // bind it.
  int holder = net_testkit::UdpOpen(&taken);
  QosApiControl(client_, VormCode("lprt"), taken, nullptr);
  ASSERT_NE(QosApiRequest(client_, "127.0.0.1", 1, 0, 1, 0, 1), 0);
  int32_t bound = QosApiStatus(client_, VormCode("clpt"), 0, nullptr, 0);
  EXPECT_NE(bound, 0);
  EXPECT_NE(bound, taken);
  net_testkit::Close(holder);
}

}  // namespace
