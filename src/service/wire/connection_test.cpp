/*
 * Exercises the connection against a real loopback socket, an SSL test server and a scripted
 * in-memory stream. The tests drive it by hand: a pass runs the job scheduler and then the
 * connection's idle call, on the test's own thread. Requests leave through sendRequest or
 * sendPacket and are checked byte by byte at the far end, while hand-built packets travel back and
 * end up in the recorders for replies, notifications and connection results. A recorder is reached
 * through a raw pointer, so it has to live until its job has reported or the connection is gone.
 */
#include "service/wire/connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/platform/net_platform.h"
#include "net/socket/net_socket.h"
#include "net/socket/testing/loopback_peer.h"
#include "net/ssl/proto_ssl.h"
#include "net/ssl/ssl_cert.h"
#include "net/ssl/testing/ssl_test_server.h"
#include "service/wire/memory_link_testutil.h"
#include "service/zevu2/testing/sample_classes.h"

namespace Vexil {
namespace {

using zevu2_testkit::Inner;
using zevu2_testkit::Other;

// A body class with a single blob, so that a test can reach an exact encoded size by choosing the
// blob's length.
class BlobHolder : public Tdf {
 public:
  explicit BlobHolder(uint8_t group = kGroupDefault) : Tdf(group), mBlob(group) {}
  bool visit(TdfVisitor& v, Tdf& root, const Tdf& reference) override {
    // The cast is unchecked: the reference object handed to visit has to be a BlobHolder as well.
    v.visitBlob(root, *this, TdfTag("BLOB"), mBlob, static_cast<const BlobHolder&>(reference).mBlob);
    return true;
  }
  Tdf* clone(uint8_t group) const override { return CloneAs<BlobHolder>(group); }
  const char* getClassName() const override { return "BlobHolder"; }
  const char* getFullClassName() const override { return "Vexil::Test::BlobHolder"; }
  TdfBlob mBlob;
};

// Encodes an object on its own, giving the body bytes a packet should carry. Names of up to 40000
// characters pass through here, so 64 is only the starting size of the buffer.
std::string Encode(Tdf& object) {
  RawBuffer buffer;
  buffer.allocate(64, true, kGroupDefault);
  Zevu2Encoder encoder;
  EXPECT_TRUE(encoder.encode(object, &buffer));
  // The length is passed explicitly because encoded bytes may contain zeros, which would otherwise
  // end the string early.
  return std::string(reinterpret_cast<const char*>(buffer.head()), buffer.datasize());
}

std::string InnerBody(const char* name, int32_t val) {
  Inner in;
  in.mName.set(name);
  in.mVal = val;
  return Encode(in);
}

// A packet built from the header table: flags 0x1 and 0x2 as asked.
std::string Packet(MessageType type, uint32_t user, uint16_t component, uint16_t command, uint16_t error,
                   uint32_t message_number, const std::string& body, bool long_length = false,
                   bool extra = false) {
  // The header starts as twelve zero bytes and is filled in place; the optional parts are appended
  // afterwards, so the fixed offsets hold for both header forms.
  std::string p(12, '\0');
  uint32_t length = static_cast<uint32_t>(body.size());
  // The casts keep the low eight bits only. A body of 70000 bytes (0x11170) stores 0x11 and 0x70
  // here, and the leading 1 survives only when long_length is set.
  p[0] = static_cast<char>(length >> 8);
  p[1] = static_cast<char>(length);
  p[2] = static_cast<char>(component >> 8);
  p[3] = static_cast<char>(component);
  p[4] = static_cast<char>(command >> 8);
  p[5] = static_cast<char>(command);
  p[6] = static_cast<char>(error >> 8);
  p[7] = static_cast<char>(error);
  // Type and user share this byte: a notification (2) for user 1 gives 0x21. The user is not
  // masked, so a value above 15 would spill into the type.
  p[8] = static_cast<char>((static_cast<uint32_t>(type) << 4) | user);
  uint32_t flags = (long_length ? 1 : 0) | (extra ? 2 : 0);
  // The upper half holds the flags and the lower half message number bits 19-16; the remaining
  // sixteen bits follow in bytes 10 and 11.
  p[9] = static_cast<char>((flags << 4) | ((message_number >> 16) & 0xF));
  p[10] = static_cast<char>(message_number >> 8);
  p[11] = static_cast<char>(message_number);
  // The length extension comes before the extra word. With both flags set the header is 12 + 2 + 4
  // = 18 bytes.
  if (long_length) p += std::string{static_cast<char>(length >> 24), static_cast<char>(length >> 16)};
  if (extra) p += std::string("\xDE\xAD\xBE\xEF", 4);
  return p + body;
}

// Records what a job reported. The error starts at 0xFFFFFFFF so that a success (0) can be told
// from a callback that never came, and the call count exposes a job that reports twice.
struct Outcome {
  int calls = 0;
  uint32_t error = 0xFFFFFFFF;
  std::string name;
  int64_t error_value = 0;
  // Either object may be null, as when a job fails without an answer, so the fields are copied
  // only from what is there.
  void OnReply(Inner* reply, Other* error_reply, uint32_t err, uint32_t) {
    ++calls;
    error = err;
    if (reply) name = reply->mName.c_str();
    if (error_reply) error_value = error_reply->mI64;
  }
};
using InnerJob = RpcJob<Inner, Other>;
// The job is made with 20 and 7 whatever command the test goes on to send. It keeps a pointer to
// the outcome, and sendRequest takes ownership of the job itself.
InnerJob* MakeJob(Outcome* o) {
  return NewJob<InnerJob>(20, 7, InnerJob::Callback::Bind(o, &Outcome::OnReply));
}

// Flattens each notification into one string, such as "30722/5:xyz". The text is a copy because
// the body is valid only during the call.
struct Notifications : NotificationHandler {
  void onNotification(uint16_t component, uint16_t id, const uint8_t* body, uint32_t length) override {
    seen.push_back(std::to_string(component) + "/" + std::to_string(id) + ":" +
                   std::string(reinterpret_cast<const char*>(body), length));
  }
  std::vector<std::string> seen;
};

class ConnectionTest : public ::testing::Test {
 protected:
  // The connection goes first, while the network and its sockets still exist. Locals of the test
  // are already dead by now, so a test that leaves jobs waiting must reset conn_ itself:
  // destroying the connection reports to them. Clearing the tick source keeps an injected clock
  // out of the next test.
  void TearDown() override {
    conn_.reset();
    if (peer_ >= 0) net_testkit::Close(peer_);
    if (listener_ >= 0) net_testkit::Close(listener_);
    if (net_started_) VormNetShutdown(0);
    VormSetTickSource(nullptr);
  }

  // Results are appended rather than overwritten, so a test can also see a callback that fired
  // twice or not at all.
  void OnConnect(uint32_t error) { connect_results_.push_back(error); }
  void OnDisconnect(uint32_t error) { disconnect_results_.push_back(error); }
  void Connect(const char* host, uint16_t port, bool secure = false) {
    conn_->connect(host, port, secure, Connection::ResultCallback::Bind(this, &ConnectionTest::OnConnect),
                   Connection::ResultCallback::Bind(this, &ConnectionTest::OnDisconnect));
  }

  // Stands in for the service client's idle pass, since the connections here are made with a null
  // host and nobody else calls idle. Running the scheduler first delivers timeouts and deferred
  // failures before new packets are read.
  void Pass() {
    scheduler_.execute(VormTick());
    conn_->idle(VormTick(), 0);
  }
  // Runs at least one pass before asking whether it is done, then sleeps a millisecond between
  // passes. After 60000 passes, at least a minute, it gives up, so a lost event fails the test
  // instead of hanging it.
  bool Pump(const std::function<bool()>& done) {
    for (int i = 0; i < 60000; ++i) {
      Pass();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  // A plain connection over loopback to a peer the test scripts.
  void ConnectLoopback(const ConnectionSizes& sizes = {}) {
    ASSERT_EQ(VormNetStartup(0), 0);
    // Noted at once, so that TearDown shuts the network down even when a later assertion ends the
    // setup.
    net_started_ = true;
    uint16_t port = 0;
    listener_ = net_testkit::Listen(&port);
    ASSERT_GE(listener_, 0);
    // Two users, so only indexes 0 and 1 have a handler; a notification for another index has
    // nowhere to go.
    conn_ = std::make_unique<Connection>(scheduler_, nullptr, 2, sizes);
    ASSERT_TRUE(conn_->isValid());
    conn_->setNotificationHandler(0, &notes_[0]);
    conn_->setNotificationHandler(1, &notes_[1]);
    Connect("127.0.0.1", port);
    // The connect completes before the peer accepts, because the system finishes the TCP handshake
    // for a listening socket. Accepting afterwards on the same thread therefore does not deadlock.
    ASSERT_TRUE(Pump([&] { return !connect_results_.empty(); }));
    ASSERT_EQ(connect_results_[0], 0u);
    ASSERT_EQ(conn_->getState(), Connection::kConnected);
    peer_ = net_testkit::Accept(listener_, 2000);
    ASSERT_GE(peer_, 0);
  }

  // Reads one packet at the peer: header (as bytes) and body.
  void PeerRead(std::string* header, std::string* body) {
    // Room for the largest header: 12 fixed bytes, 2 of length extension and the 4-byte extra
    // word.
    char h[18];
    // The condition is already true, so this is exactly one pass. It gives the connection a chance
    // to send what it holds, since no pass runs while this thread is reading at the peer.
    ASSERT_TRUE(Pump([&] { return true; }));
    ASSERT_TRUE(net_testkit::RecvAll(peer_, h, 12, 2000));
    uint32_t flags = static_cast<uint8_t>(h[9]) >> 4;
    // The size of the rest of the header is known only from the flags in byte 9, which is why the
    // header is read in two steps.
    int extra = ((flags & 1) ? 2 : 0) + ((flags & 2) ? 4 : 0);
    if (extra) {
      ASSERT_TRUE(net_testkit::RecvAll(peer_, h + 12, extra, 2000));
    }
    *header = std::string(h, 12 + extra);
    // Bytes 0x11 0x70 give 0x1170; with the extension 0x0001 the next step makes 0x11170, which is
    // 70000.
    uint32_t length = (static_cast<uint8_t>(h[0]) << 8) | static_cast<uint8_t>(h[1]);
    if (flags & 1) length |= ((static_cast<uint8_t>(h[12]) << 8) | static_cast<uint8_t>(h[13])) << 16;
    body->assign(length, '\0');
    if (length) {
      ASSERT_TRUE(net_testkit::RecvAll(peer_, &(*body)[0], static_cast<int>(length), 2000));
    }
  }

  JobScheduler scheduler_;
  std::unique_ptr<Connection> conn_;
  Notifications notes_[2];
  std::vector<uint32_t> connect_results_, disconnect_results_;
  int listener_ = -1, peer_ = -1;
  bool net_started_ = false;
};

TEST_F(ConnectionTest, RequestsAreFramedAndRepliesAndNotificationsDispatched) {
  ConnectLoopback();
  Inner request;
  request.mName.set("abc");
  request.mVal = 300;
  Outcome first, second, third;
  // A job id of 0 lets the callee choose one, and the chosen id is never 0 here.
  uint32_t id = conn_->sendRequest(1, 20, 7, &request, MakeJob(&first), 0, 10000);
  EXPECT_NE(id, 0u);
  conn_->sendRequest(0, 20, 8, nullptr, MakeJob(&second), 0, 10000);
  conn_->sendRequest(0, 20, 9, nullptr, MakeJob(&third), 0, 10000);

  std::string header, body;
  PeerRead(&header, &body);
  // Body length 15, component 20 (0x14), command 7, no error, type 0 with user 1, message number
  // 0. The next request belongs to user 0 yet carries number 1: numbers are counted per
  // connection, not per user.
  EXPECT_EQ(header, std::string("\x00\x0F\x00\x14\x00\x07\x00\x00\x01\x00\x00\x00", 12));
  EXPECT_EQ(body, InnerBody("abc", 300));
  PeerRead(&header, &body);
  EXPECT_EQ(header, std::string("\x00\x00\x00\x14\x00\x08\x00\x00\x00\x00\x00\x01", 12));
  PeerRead(&header, &body);
  EXPECT_EQ(static_cast<uint8_t>(header[11]), 2);

  // One write: a reply, error replies of both families, a reply nobody
  // waits for, and notifications with the long and the extended header.
  const std::string error_body("\xA5\x65\x00\x00\x45", 5);  // Other{I64 = -5}
  // Message numbers 0, 1 and 2 match the three requests above; 77 matches none. User 7 has no
  // handler and type 5 is unknown, so those two must vanish without disturbing the packets around
  // them.
  std::string batch = Packet(MessageType::kReply, 1, 20, 7, 0, 0, InnerBody("first", 1)) +
                      Packet(MessageType::kErrorReply, 0, 20, 8, 0x0003, 1, error_body) +
                      Packet(MessageType::kReply, 0, 20, 9, 0x4005, 2, "") +
                      Packet(MessageType::kReply, 0, 20, 9, 0, 77, InnerBody("stray", 2)) +
                      Packet(MessageType::kNotification, 1, 30722, 5, 0, 0, "xyz") +
                      Packet(MessageType::kNotification, 0, 9, 6, 0, 0, "long", true, true) +
                      Packet(MessageType::kNotification, 7, 9, 6, 0, 0, "no such user") +
                      Packet(static_cast<MessageType>(5), 0, 9, 6, 0, 0, "unknown type");
  ASSERT_TRUE(net_testkit::SendAll(peer_, batch.data(), static_cast<int>(batch.size())));
  ASSERT_TRUE(Pump([&] { return first.calls != 0; }));
  // Everything that arrived with the first packet went out in the same pass.
  EXPECT_EQ(first.error, 0u);
  EXPECT_EQ(first.name, "first");
  EXPECT_EQ(second.calls, 1);
  // The packet's error goes into the upper half and the component into the lower: 3 << 16 | 20 is
  // 0x00030014.
  EXPECT_EQ(second.error, 0x00030014u);
  EXPECT_EQ(second.error_value, -5);
  EXPECT_EQ(third.calls, 1);
  EXPECT_EQ(third.error, ERR_TIMEOUT);
  EXPECT_EQ(notes_[1].seen, (std::vector<std::string>{"30722/5:xyz"}));
  EXPECT_EQ(notes_[0].seen, (std::vector<std::string>{"9/6:long"}));
  // Each job was released by its answer, and the stray reply left nothing behind.
  EXPECT_EQ(scheduler_.pendingJobs(), 0u);
  EXPECT_TRUE(disconnect_results_.empty());
  EXPECT_EQ(conn_->getState(), Connection::kConnected);
}

TEST_F(ConnectionTest, LargeBodiesCarryTheHighLengthBits) {
  ConnectionSizes sizes;
  // The default send buffer of 0x10000 (65536) bytes could not hold a 70000-byte body.
  sizes.send = 0x20000;
  sizes.max_body = 0x20000;
  ConnectLoopback(sizes);
  BlobHolder big;
  std::string bytes(69993, 'q');  // 4 header + 3 length + 69993 = 70000 bytes of body
  big.mBlob.set(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
  Outcome o, small;
  conn_->sendRequest(0, 20, 1, &big, MakeJob(&o), 0, 10000);
  conn_->sendRequest(0, 20, 2, nullptr, MakeJob(&small), 0, 10000);
  std::string header, body;
  PeerRead(&header, &body);
  ASSERT_EQ(header.size(), 14u);
  // 70000 is 0x11170: the low part 0x1170 stands in the first two bytes and the high part 0x0001
  // in bytes 12 and 13.
  EXPECT_EQ(header.substr(0, 2), std::string("\x11\x70", 2));
  EXPECT_EQ(static_cast<uint8_t>(header[9]) >> 4, 1);
  EXPECT_EQ(header.substr(12, 2), std::string("\x00\x01", 2));
  EXPECT_EQ(body.size(), 70000u);
  PeerRead(&header, &body);  // a big send buffer gives every packet the long header
  ASSERT_EQ(header.size(), 14u);
  EXPECT_EQ(header.substr(12, 2), std::string("\x00\x00", 2));

  // A reply larger than the receive buffer arrives through a temporary one.
  std::string reply =
      Packet(MessageType::kReply, 0, 20, 1, 0, 0, InnerBody(std::string(40000, 'r').c_str(), 9), true);
  // The name alone exceeds the default receive size of 0x8000 (32768) bytes, but the body stays
  // below the maximum of 0x20000, so it must be accepted.
  ASSERT_TRUE(net_testkit::SendAll(peer_, reply.data(), static_cast<int>(reply.size())));
  ASSERT_TRUE(Pump([&] { return o.calls != 0; }));
  EXPECT_EQ(o.error, 0u);
  EXPECT_EQ(o.name.size(), 40000u);
  conn_.reset();  // the waiting job reports to a local of this test
  EXPECT_EQ(small.error, SDK_ERR_SERVER_DISCONNECT);
}

TEST_F(ConnectionTest, OversizedBodyEndsTheConnectionAndCancelsJobs) {
  ConnectLoopback();  // maximum body 0x10000
  Outcome waiting;
  conn_->sendRequest(0, 20, 1, nullptr, MakeJob(&waiting), 0, 10000);
  std::string header = Packet(MessageType::kReply, 0, 20, 1, 0, 0, "", true).substr(0, 14);
  // Byte 13 holds length bits 23-16, so 2 announces 0x20000 (131072) against a maximum of 65536.
  // No body follows: the header alone must end the connection.
  header[13] = 2;  // 0x20000 bytes announced
  ASSERT_TRUE(net_testkit::SendAll(peer_, header.data(), 14));
  ASSERT_TRUE(Pump([&] { return !disconnect_results_.empty(); }));
  EXPECT_EQ(disconnect_results_, (std::vector<uint32_t>{SDK_ERR_DISCONNECT_OVERFLOW}));
  EXPECT_EQ(waiting.calls, 1);
  // The disconnect callback learns the overflow, while the waiting job gets the general
  // server-disconnect error.
  EXPECT_EQ(waiting.error, SDK_ERR_SERVER_DISCONNECT);
  EXPECT_EQ(conn_->getState(), Connection::kDisconnected);
  // A further pass shows that the cancelled job is not reported a second time.
  Pass();
  EXPECT_EQ(waiting.calls, 1);
}

TEST_F(ConnectionTest, PeerDroppingMidPacketDisconnects) {
  ConnectLoopback();
  Outcome waiting;
  conn_->sendRequest(0, 20, 1, nullptr, MakeJob(&waiting), 0, 10000);
  // The whole packet would be 112 bytes. Cutting it at 40 delivers the header and 28 of the 100
  // body bytes, so the stream ends while the body is still awaited.
  std::string cut = Packet(MessageType::kReply, 0, 20, 1, 0, 0, std::string(100, 'x')).substr(0, 40);
  ASSERT_TRUE(net_testkit::SendAll(peer_, cut.data(), static_cast<int>(cut.size())));
  net_testkit::Close(peer_);
  // Marks the socket as closed so that TearDown does not close it again.
  peer_ = -1;
  ASSERT_TRUE(Pump([&] { return !disconnect_results_.empty(); }));
  EXPECT_EQ(disconnect_results_, (std::vector<uint32_t>{SDK_ERR_SERVER_DISCONNECT}));
  EXPECT_EQ(waiting.calls, 1);
  EXPECT_EQ(waiting.error, SDK_ERR_SERVER_DISCONNECT);
}

// The tick source is a plain function, so its value has to be a global. Time stands still until a
// test changes it.
uint32_t g_tick = 0;
uint32_t TestTick() { return g_tick; }

TEST_F(ConnectionTest, RequestsTimeOutOnTheInjectedClockAndLateRepliesAreDropped) {
  g_tick = 5000;
  // Installed before the connection exists, so that every time it notes comes from this clock.
  // Pump still works, as it counts passes and sleeps in real time.
  VormSetTickSource(&TestTick);
  ConnectLoopback();
  Outcome o;
  conn_->sendRequest(0, 20, 1, nullptr, MakeJob(&o), 0, 500);
  EXPECT_EQ(conn_->getLastSendTime(), 5000u);
  // Sent at 5000 with 500 allowed: at exactly 5500 the request is still waiting, and only at 5501
  // has it expired.
  g_tick = 5500;
  Pass();
  EXPECT_EQ(o.calls, 0);
  g_tick = 5501;
  Pass();
  EXPECT_EQ(o.calls, 1);
  EXPECT_EQ(o.error, SDK_ERR_RPC_TIMEOUT);
  std::string late = Packet(MessageType::kReply, 0, 20, 1, 0, 0, InnerBody("late", 1));
  // The late reply has no visible effect to wait for, so a second request serves as a marker. Its
  // answer follows in the same stream, and once it arrives the late reply must already have been
  // handled.
  Outcome probe;
  conn_->sendRequest(0, 20, 2, nullptr, MakeJob(&probe), 0, 100000);
  std::string answer = late + Packet(MessageType::kReply, 0, 20, 2, 0, 1, InnerBody("probe", 1));
  ASSERT_TRUE(net_testkit::SendAll(peer_, answer.data(), static_cast<int>(answer.size())));
  ASSERT_TRUE(Pump([&] { return probe.calls != 0; }));
  EXPECT_EQ(o.calls, 1);
  EXPECT_EQ(probe.name, "probe");
}

TEST_F(ConnectionTest, ConnectingToAClosedPortFails) {
  ASSERT_EQ(VormNetStartup(0), 0);
  net_started_ = true;
  uint16_t port = 0;
  // Listening and closing again yields a port number that was just free, where nothing answers.
  int listener = net_testkit::Listen(&port);
  net_testkit::Close(listener);
  conn_ = std::make_unique<Connection>(scheduler_, nullptr, 1, ConnectionSizes{});
  Connect("127.0.0.1", port);
  ASSERT_TRUE(Pump([&] { return !connect_results_.empty(); }));
  EXPECT_EQ(connect_results_, (std::vector<uint32_t>{SDK_ERR_CONN_FAILED}));
  EXPECT_EQ(conn_->getState(), Connection::kDisconnected);
  // 300 characters exceed kMaxHostLength (255). The failure still arrives through the connect
  // callback during a pass, and the same connection object is used again after its first failure.
  Connect(std::string(300, 'h').c_str(), 80);
  ASSERT_TRUE(Pump([&] { return connect_results_.size() == 2; }));
  EXPECT_EQ(connect_results_[1], SDK_ERR_CONN_FAILED);
}

// What the player is told when the peer at the other end is not the
// service: each case is a real peer on loopback, and the words must name
// what it did and where it is.
TEST_F(ConnectionTest, AFailedConnectionNamesItsCause) {
  ASSERT_EQ(VormNetStartup(0), 0);
  net_started_ = true;
  const auto& fixtures = ssl_testkit::GetFixtures();
  ASSERT_TRUE(fixtures.ok) << fixtures.error;
  // The authority list is shared by the whole process, so it is emptied before and after. Only the
  // fixtures' own authority is added, which leaves the self-signed certificate without anyone to
  // vouch for it.
  ProtoSSLClearAuthorities();
  ASSERT_EQ(ProtoSSLAddAuthority(fixtures.ca_der.data(), static_cast<int32_t>(fixtures.ca_der.size())), 0);

  enum class Peer { kNothing, kClosesAtOnce, kSpeaksHttp, kSelfSignedSsl };
  struct Case {
    const char* name;
    Peer peer;
    bool secure;
    const char* host;
    const char* told;  // @ stands for host:port
  };
  const Case cases[] = {
      {"nothing listens", Peer::kNothing, true, "127.0.0.1",
       "the connection was refused by @ (nothing listens there)"},
      {"no such host", Peer::kNothing, true, "nowhere.test", "the host name \"nowhere.test\" was not found"},
      {"closed at once, secure", Peer::kClosesAtOnce, true, "127.0.0.1",
       "@ closed the connection"},
      {"closed at once, plain", Peer::kClosesAtOnce, false, "127.0.0.1",
       "@ closed the connection"},
      {"web server, secure", Peer::kSpeaksHttp, true, "127.0.0.1", "@ answered, but it is not the online service"},
      {"web server, plain", Peer::kSpeaksHttp, false, "127.0.0.1", "@ answered, but it is not the online service"},
      {"certificate nobody vouches for", Peer::kSelfSignedSsl, true, "server.test",
       "the certificate of @ was not accepted (it could not be verified)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The wait below looks at the first connect result, so results of the previous case must not
    // remain.
    connect_results_.clear();
    disconnect_results_.clear();
    uint16_t port = 0;
    std::unique_ptr<ssl_testkit::Server> ssl_peer;
    std::thread peer;
    int listener = -1;
    if (c.peer == Peer::kSelfSignedSsl) {
      ssl_testkit::Script script;
      script.certificate = fixtures.self_der;
      ssl_peer = std::make_unique<ssl_testkit::Server>(script);
      port = ssl_peer->port();
    } else {
      listener = net_testkit::Listen(&port);
      ASSERT_GE(listener, 0);
      if (c.peer == Peer::kNothing) {
        net_testkit::Close(listener);
        listener = -1;
      } else {
        // The peer needs its own thread because this one is busy pumping the connection. Listener
        // and case are captured by copy, and the accept has a time limit so that the join below
        // cannot wait forever.
        peer = std::thread([listener, c] {
          const int conn = net_testkit::Accept(listener, 3000);
          if (conn < 0) return;
          if (c.peer == Peer::kSpeaksHttp) {
            // Read as a packet header by a plain connection, byte 9 is '4' (0x34), which sets both
            // flags. "HT" gives the low length 0x4854 and " B" at bytes 12 and 13 the high part
            // 0x2042: about 541 million bytes, far past the limit.
            const char reply[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            net_testkit::SendAll(conn, reply, static_cast<int>(sizeof(reply) - 1));
          }
          net_testkit::Close(conn);
        });
      }
    }
    // Names go through a resolver of the test's own: the certificate's
    // host is loopback, any other name is unknown.
    VormNetSetResolver([](const char* name, uint32_t* addr) -> int32_t {
      if (std::strcmp(name, "server.test") != 0) return -1;
      *addr = 0x7F000001;
      return 0;
    });
    conn_ = std::make_unique<Connection>(scheduler_, nullptr, 1, ConnectionSizes{});
    Connect(c.host, port, c.secure);
    // A successful connect does not end the wait: a plain peer first accepts and only then closes
    // or sends nonsense, so the failure may come as a disconnect.
    ASSERT_TRUE(Pump([&] {
      return !disconnect_results_.empty() || (!connect_results_.empty() && connect_results_[0] != 0);
    }));
    std::string told = c.told;
    // The port is known only at run time, so it is filled in here. The unknown-host message has no
    // @ and is compared as it stands.
    const size_t at = told.find('@');
    if (at != std::string::npos) told.replace(at, 1, std::string(c.host) + ":" + std::to_string(port));
    EXPECT_EQ(DescribeConnectionFault(conn_->fault()), told);
    // The error codes callers rely on stay as they were.
    if (!connect_results_.empty() && connect_results_[0] != 0) {
      EXPECT_EQ(connect_results_[0], SDK_ERR_CONN_FAILED);
    } else {
      // A plain peer's bytes read as a header whose length is past the
      // limit: the framing's own code.
      EXPECT_TRUE(disconnect_results_[0] == SDK_ERR_SERVER_DISCONNECT ||
                  disconnect_results_[0] == SDK_ERR_DISCONNECT_OVERFLOW)
          << disconnect_results_[0];
    }
    // The connection is dropped before the resolver and the peer are taken away. A std::thread has
    // to be joined before it is destroyed; cases without one skip that.
    conn_.reset();
    VormNetSetResolver(nullptr);
    if (peer.joinable()) peer.join();
    if (listener >= 0) net_testkit::Close(listener);
    if (ssl_peer) ssl_peer->Finish();
  }
  ProtoSSLClearAuthorities();
}

// ---- Over a scripted in-memory stream ---------------------------------------------

class MemoryConnectionTest : public ::testing::Test {
 protected:
  void Open(const ConnectionSizes& sizes) {
    // The connection takes ownership of the link, so it is built in group memory instead of with
    // plain new. The pointer kept here is good only while conn_ lives.
    link_ = new (GroupAlloc(kGroupLongLived, sizeof(wire_testkit::MemoryLink))) wire_testkit::MemoryLink();
    conn_ = std::make_unique<Connection>(scheduler_, nullptr, 1, sizes, link_);
    // Empty callbacks: these tests judge by the connection's state and the jobs' outcomes.
    conn_->connect("service.test", 1, true, Connection::ResultCallback(), Connection::ResultCallback());
    Pass();  // opens
    Pass();  // the stream reports it is up
    ASSERT_EQ(conn_->getState(), Connection::kConnected);
  }
  void Pass() {
    scheduler_.execute(VormTick());
    conn_->idle(VormTick(), 0);
  }
  // Splits what was sent into packets: {message number, body length}.
  std::vector<std::pair<uint32_t, uint32_t>> SentPackets() {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    const std::string& s = link_->sent;
    size_t at = 0;
    while (at + 12 <= s.size()) {
      // Going through uint8_t prevents sign extension, which would turn a byte such as 0x80 into a
      // huge number where char is signed.
      auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(s[at + i])); };
      uint32_t length = (b(0) << 8) | b(1);
      size_t header = 12;
      // Flag 0x1 sits in the upper half of the byte, hence 0x10.
      if (b(9) & 0x10) {
        length |= ((b(12) << 8) | b(13)) << 16;
        header = 14;
      }
      out.emplace_back(((b(9) & 0xF) << 16) | (b(10) << 8) | b(11), length);
      at += header + length;
    }
    // Following the announced lengths must land exactly on the end of the stream; a truncated
    // packet or bytes of one inside another would throw the count off.
    EXPECT_EQ(at, s.size()) << "a packet was cut or interleaved";
    return out;
  }

  // Declared before conn_ and so destroyed after it, because the connection keeps a reference to
  // the scheduler.
  JobScheduler scheduler_;
  std::unique_ptr<Connection> conn_;
  wire_testkit::MemoryLink* link_ = nullptr;
};

TEST_F(MemoryConnectionTest, RequestsThatCannotLeaveReportOnTheNextPass) {
  ConnectionSizes sizes;
  // No overflow buffer is given, so a body with a 200-character name has nowhere to go.
  sizes.send = 64;
  Open(sizes);
  Inner big;
  big.mName.set(std::string(200, 'x').c_str());
  Outcome too_big;
  uint32_t id = conn_->sendRequest(0, 20, 1, &big, MakeJob(&too_big), 1234, 1000);
  // A nonzero id is used as given and returned even though the send failed. The failure itself
  // waits for the next pass, so the caller never sees its callback run inside sendRequest.
  EXPECT_EQ(id, 1234u);
  EXPECT_EQ(too_big.calls, 0);
  Pass();
  EXPECT_EQ(too_big.calls, 1);
  EXPECT_EQ(too_big.error, SDK_ERR_RPC_SEND_FAILED);
  EXPECT_TRUE(link_->sent.empty());

  conn_->disconnect();
  Outcome offline;
  conn_->sendRequest(0, 20, 1, nullptr, MakeJob(&offline), 0, 1000);
  Pass();
  EXPECT_EQ(offline.calls, 1);
  EXPECT_EQ(offline.error, SDK_ERR_NOT_CONNECTED);
}

TEST_F(MemoryConnectionTest, OverflowBufferKeepsPacketsWholeAndInOrder) {
  ConnectionSizes sizes;
  sizes.send = 64;
  // The overflow buffer counts only when it is at least the send size; 4096 against 64 qualifies.
  sizes.overflow = 4096;
  Open(sizes);
  link_->send_limit = 5;  // the stream takes five bytes per send
  Inner a, b, c;
  a.mName.set("first request");
  b.mName.set(std::string(150, 'b').c_str());  // does not fit the send buffer
  c.mName.set("third");
  Outcome oa, ob, oc;
  conn_->sendRequest(0, 20, 1, &a, MakeJob(&oa), 0, 1000);
  conn_->sendRequest(0, 20, 2, &b, MakeJob(&ob), 0, 1000);
  conn_->sendRequest(0, 20, 3, &c, MakeJob(&oc), 0, 1000);
  // Even at one send of five bytes per pass this moves 1000 bytes. The three packets need 36
  // header bytes, 168 characters of names and a little encoding.
  for (int i = 0; i < 200; ++i) Pass();
  auto packets = SentPackets();
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(packets[0].first, 0u);
  EXPECT_EQ(packets[1].first, 1u);
  EXPECT_EQ(packets[2].first, 2u);
  EXPECT_EQ(packets[1].second, Encode(b).size());
  EXPECT_EQ(ob.calls, 0);  // all three were sent and wait for replies
  // Reset while the outcomes are still alive, because the three waiting jobs report to them now.
  conn_.reset();
  EXPECT_EQ(ob.error, SDK_ERR_SERVER_DISCONNECT);
}

TEST_F(MemoryConnectionTest, MessageNumberBitsAndByteWiseArrival) {
  Open(ConnectionSizes{});
  // The 12 returned is the bare header, as there is no body. User 3 lies beyond the single user of
  // this connection, yet it is simply written into byte 8. The number 0x12345 splits into 1, 0x23
  // and 0x45.
  ASSERT_EQ(conn_->sendPacket(3, 9, 4, MessageType::kRequest, 0x12345, nullptr), 12);
  const std::string& s = link_->sent;
  ASSERT_EQ(s.size(), 12u);
  EXPECT_EQ(static_cast<uint8_t>(s[8]), 0x03);
  EXPECT_EQ(static_cast<uint8_t>(s[9]), 0x01);
  EXPECT_EQ(static_cast<uint8_t>(s[10]), 0x23);
  EXPECT_EQ(static_cast<uint8_t>(s[11]), 0x45);

  // Replies trickling in one byte per read still find their jobs.
  Outcome o;
  conn_->sendRequest(0, 20, 1, nullptr, MakeJob(&o), 0, 1000);
  // The packet above was given its number explicitly and did not use up a counted one, so this
  // request has number 0 and the reply must name 0.
  link_->incoming = Packet(MessageType::kReply, 0, 20, 1, 0, 0, InnerBody("slow", 4), true, true);
  link_->chunk = 1;
  // The header alone is 18 bytes, more than ten passes could take at one byte each, so a pass has
  // to keep reading while data comes.
  for (int i = 0; i < 10 && o.calls == 0; ++i) Pass();
  EXPECT_EQ(o.calls, 1);
  EXPECT_EQ(o.name, "slow");
  // A stream that fails on send ends the connection with the server-disconnect error.
  link_->send_fails = true;
  Outcome lost;
  conn_->sendRequest(0, 20, 1, nullptr, MakeJob(&lost), 0, 1000);
  Pass();
  // The request whose own send broke the stream reports a send failure, not the server-disconnect
  // error that jobs already waiting receive.
  EXPECT_EQ(lost.error, SDK_ERR_RPC_SEND_FAILED);
  EXPECT_EQ(conn_->getState(), Connection::kDisconnected);
}

}  // namespace
}  // namespace Vexil
