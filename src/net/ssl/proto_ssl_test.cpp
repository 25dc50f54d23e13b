/*
 * Runs the ProtoSSL client against scripted servers and bare listeners on the loopback interface,
 * then checks the key derivation and the record input on fixed data. The fixture lists one
 * authority and creates one connection object, which a test can connect, poll with Establish, use
 * for data, disconnect and connect again. Server tests fill a Script before building the Server
 * from it and read the server's record after Finish. The clock, the resolvers and the authority
 * list are set outside the connection object, so teardown resets them for the next test.
 */
#include "net/ssl/proto_ssl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "net/crypt/net_crypt.h"
#include "net/platform/net_platform.h"
#include "net/socket/net_socket.h"
#include "net/socket/testing/loopback_peer.h"
#include "net/ssl/ssl_cert.h"
#include "net/ssl/ssl_key_schedule.h"
#include "net/ssl/testing/ssl_test_server.h"

namespace {

using ssl_testkit::Bytes;
using ssl_testkit::Fault;
using ssl_testkit::Script;
using ssl_testkit::Server;

constexpr uint32_t kLoopback = 0x7f000001u;

std::string Hex(const uint8_t* p, size_t n) {
  std::string s;
  // Two hex digits and the terminator snprintf writes. A smaller buffer would cut off the second
  // digit.
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof(b), "%02x", p[i]);
    s += b;
  }
  return s;
}

// Seconds added to the real time. ShiftedClock takes no argument, so a test hands it the offset
// through this global.
std::atomic<int64_t> g_clock_offset{0};
int64_t ShiftedClock() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
             .count() +
         g_clock_offset.load();
}

// Holds one connection with exactly one authority listed. Tests that connect several times reuse
// the same object, which also shows that a failed or closed connection can be started again.
class ProtoSSLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& fx = ssl_testkit::GetFixtures();
    ASSERT_TRUE(fx.ok) << fx.error;
    ASSERT_EQ(VormNetStartup(0), 0);
    // Emptied first, so that the fixture's authority is the only one. The self-signed and forged
    // cases count on nothing else being there to vouch for them.
    ProtoSSLClearAuthorities();
    ASSERT_EQ(ProtoSSLAddAuthority(fx.ca_der.data(), static_cast<int32_t>(fx.ca_der.size())), 0);
    ref_ = ProtoSSLCreate();
    ASSERT_NE(ref_, nullptr);
  }
  void TearDown() override {
    // gtest runs TearDown even when an ASSERT in SetUp stopped early, so the object may not exist
    // yet. It is destroyed before the network layer is shut down.
    if (ref_) ProtoSSLDestroy(ref_);
    ProtoSSLClearAuthorities();
    VormNetShutdown(0);
    // Reset here rather than in the tests, because a failed ASSERT leaves a test at once and the
    // next one would inherit its clock or resolver.
    VormSetTimeSource(nullptr);
    VormNetSetResolver(nullptr);
    VormNetSetHostResolver(nullptr);
    g_clock_offset = 0;
  }

  // Polls the connection until it is up or failed (a minute at most: a
  // loaded machine's handshake can take seconds).
  int32_t Establish() {
    for (int i = 0; i < 60000; ++i) {
      ProtoSSLUpdate(ref_);
      int32_t stat = ProtoSSLStatus(ref_, VormCode("stat"), nullptr, 0);
      // Zero means still in progress, 1 up and -1 failed. Running out of time returns 0, which
      // matches neither result the tests expect, so a hang shows up as a failure.
      if (stat != 0) return stat;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
  }

  // Receives until `want` bytes came, the stream ended (-1) or time ran out.
  std::string ReceiveText(size_t want, int32_t* last = nullptr) {
    std::string text;
    char buf[256];
    // 3000 rounds with a 1 ms pause when nothing came, so an idle stream is given up after about
    // three seconds. Each receive is appended whole, so the text can be longer than `want`.
    for (int i = 0; i < 3000 && text.size() < want; ++i) {
      int32_t got = ProtoSSLRecv(ref_, buf, sizeof(buf));
      // Stored before the loop can break, so the caller can tell an ended stream (-1) from one
      // that merely ran out of time (0).
      if (last) *last = got;
      if (got < 0) break;
      if (got == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      text.append(buf, static_cast<size_t>(got > 0 ? got : 0));
    }
    return text;
  }

  // The failure state as a small negative number, for example 0x1005 as -5, or 0 when the
  // connection has not failed.
  int32_t Fail() { return ProtoSSLStatus(ref_, VormCode("fail"), nullptr, 0); }

  ProtoSSLRef* ref_ = nullptr;
};

TEST_F(ProtoSSLTest, HandshakeAndDataInEachSuite) {
  const auto& fx = ssl_testkit::GetFixtures();
  const struct {
    uint16_t suite;
    // Whether the server's handshake messages share one record or come in several. The client must
    // find the message boundaries in both layouts.
    bool one_record;
    bool extras;  // ServerKeyExchange and CertificateRequest in the flight
    const char* host;
    const Bytes* cert;
  } cases[] = {
      {0x0005, false, false, "server.test", &fx.server_der},
      {0x0004, false, false, "server.test", &fx.server_der},
      {0x0005, true, true, "server.test", &fx.server_der},
      {0x0004, true, false, "node.wild.test", &fx.wild_der},  // MD5-signed, wildcard name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suite);
    SCOPED_TRACE(c.host);
    Script script;
    script.certificate = *c.cert;
    script.suite = c.suite;
    script.one_record_flight = c.one_record;
    script.key_exchange = c.extras;
    script.certificate_request = c.extras;
    // The length of "hello server". The server's "welcome" comes after these bytes, so both
    // directions are exercised in order.
    script.expect_bytes = 12;
    Server server(script);
    std::string host = std::string(c.host) + ":" + std::to_string(server.port());
    // Port 1 is a decoy: the port in the host text has to win for this to reach the server.
    ASSERT_EQ(ProtoSSLConnect(ref_, 1, host.c_str(), kLoopback, 1), 0);
    ASSERT_EQ(Establish(), 1) << "fail " << Fail();
    // A length of -1 makes the send measure the string itself; the result is 12, without the
    // terminator.
    EXPECT_EQ(ProtoSSLSend(ref_, "hello server", -1), 12);
    // Larger than the 7 bytes expected, which leaves room for the terminator that the string
    // comparison below relies on.
    char buf[16];
    int32_t got = 0;
    for (int i = 0; i < 60000 && got == 0; ++i) {
      got = ProtoSSLRecv(ref_, buf, sizeof(buf));
      if (got == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(got, 7);
    EXPECT_STREQ(buf, "welcome");  // a shorter copy is terminated
    ProtoSSLDisconnect(ref_);
    const auto& outcome = server.Finish();
    EXPECT_EQ(outcome.failure, "");
    EXPECT_EQ(outcome.received, "hello server");
    // Two bytes per suite, 0x0005 before 0x0004. The offer is the same in each case; only the
    // server's choice changes.
    EXPECT_EQ(outcome.offered_suites, (Bytes{0x00, 0x05, 0x00, 0x04}));
    // Asked for a certificate, the client answers with an alert that it has none and the handshake
    // still completes. Without the request, no such alert may be sent.
    EXPECT_EQ(outcome.got_no_certificate_alert.load(), c.extras);
  }
}

TEST_F(ProtoSSLTest, LargeSendTakesOneRecordAtATime) {
  Script script;
  script.certificate = ssl_testkit::GetFixtures().server_der;
  script.expect_bytes = 20000;
  Server server(script);
  ASSERT_EQ(ProtoSSLConnect(ref_, 1, "server.test", kLoopback, server.port()), 0);
  ASSERT_EQ(Establish(), 1);
  // Marked at both ends, so that a lost, repeated or swapped piece shows when the server's copy is
  // compared.
  std::string data(20000, 'z');
  data[0] = 'a';
  data[19999] = 'b';
  // One call takes at most 16000 bytes and reports how many it took. The caller has to offer the
  // remaining 4000 again.
  EXPECT_EQ(ProtoSSLSend(ref_, data.data(), 20000), 16000);
  int32_t sent = 0;
  for (int i = 0; i < 60000 && sent == 0; ++i) {
    // Returns 0 while the previous record is still on its way out. Nothing was taken then, so the
    // same 4000 bytes can be offered again without being sent twice.
    sent = ProtoSSLSend(ref_, data.data() + 16000, 4000);
    if (sent == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(sent, 4000);
  EXPECT_EQ(ReceiveText(7), "welcome");
  ProtoSSLDisconnect(ref_);
  const auto& outcome = server.Finish();
  EXPECT_EQ(outcome.received, data);
  EXPECT_EQ(outcome.record_sizes, (std::vector<size_t>{16000, 4000}));
}

TEST_F(ProtoSSLTest, PlainConnectionUpgradesToSecure) {
  Script script;
  script.certificate = ssl_testkit::GetFixtures().server_der;
  Server server(script);
  std::string host = "server.test:" + std::to_string(server.port());
  // Starts plain, but under the name in the certificate, since the later handshake checks the host
  // too. Port 9 is overridden by the text.
  ASSERT_EQ(ProtoSSLConnect(ref_, 0, host.c_str(), kLoopback, 9), 0);
  EXPECT_EQ(ProtoSSLControl(ref_, VormCode("secu"), 0, 0, nullptr), -1);  // not connected yet
  ASSERT_EQ(Establish(), 1);
  // Starts the handshake on the socket already open. The second Establish waits for that
  // handshake, where the first waited only for the plain connection.
  ASSERT_EQ(ProtoSSLControl(ref_, VormCode("secu"), 0, 0, nullptr), 0);
  ASSERT_EQ(Establish(), 1) << "fail " << Fail();
  EXPECT_EQ(ReceiveText(7), "welcome");
  ProtoSSLDisconnect(ref_);
  EXPECT_EQ(server.Finish().failure, "");
}

TEST_F(ProtoSSLTest, SkippingTheCertificateCheckAcceptsSelfSigned) {
  Script script;
  script.certificate = ssl_testkit::GetFixtures().self_der;
  Server server(script);
  // Set before connecting, so it is in force when the certificate arrives. Both the signer and the
  // host name are wrong here, and either alone would otherwise fail the connection.
  ProtoSSLControl(ref_, VormCode("ncrt"), 1, 0, nullptr);
  ASSERT_EQ(ProtoSSLConnect(ref_, 1, "elsewhere.test", kLoopback, server.port()), 0);
  EXPECT_EQ(Establish(), 1);
  EXPECT_EQ(ReceiveText(7), "welcome");
  ProtoSSLDisconnect(ref_);
}

// A certificate "signed" by the exponent-3 authority with a forged signature:
// the cube root of the digest, so that the low bytes of sig^3 equal the
// digest while everything in front of them is garbage.
Bytes ForgedCertificate() {
  const auto& fx = ssl_testkit::GetFixtures();
  Bytes cert = fx.server_der;
  ProtoSSLCert parsed;
  // Vary the serial's last byte until the digest is odd (cube roots modulo
  // 2^160 exist for odd values). The fixture's serial is 4660 (0x1234).
  size_t serial_at = 0;
  // Looks for the DER bytes 02 02 12 34: integer tag, length two, value 0x1234. A match puts
  // serial_at at 3 or higher, so 0 can stand for not found.
  for (size_t i = 0; i + 4 < cert.size() && !serial_at; ++i) {
    if (cert[i] == 0x02 && cert[i + 1] == 0x02 && cert[i + 2] == 0x12 && cert[i + 3] == 0x34)
      serial_at = i + 3;
  }
  if (!serial_at) return {};
  // The serial is part of what the digest covers, so each value gives a new digest, odd about half
  // the time. The last one tried is 0x34 + 63 = 0x73, which still fits the byte.
  for (int tweak = 0; tweak < 64; ++tweak) {
    cert[serial_at] = static_cast<uint8_t>(0x34 + tweak);
    if (ProtoSSLParseCert(&parsed, cert.data(), static_cast<int32_t>(cert.size())) != 0) return {};
    // The digest is 20 bytes with the highest first, so the lowest bit of byte 19 decides whether
    // the whole number is odd.
    if (parsed.digest[19] & 1) break;
  }
  if (!(parsed.digest[19] & 1)) return {};
  Bytes root = ssl_testkit::CubeRootMod2e160(Bytes(parsed.digest, parsed.digest + 20));
  // 128 bytes, zero except for the root in the last 20. A root below 2^160 has a cube below 2^480,
  // far under the 1024-bit modulus, so no reduction disturbs the low 160 bits that equal the
  // digest.
  Bytes signature(128, 0);
  std::copy(root.begin(), root.end(), signature.end() - 20);
  // The signature is the last 128 bytes of the certificate and lies outside the digested part, so
  // writing it leaves the digest just matched unchanged.
  std::copy(signature.begin(), signature.end(), cert.end() - 128);
  return cert;
}

TEST_F(ProtoSSLTest, ForgedLowExponentSignatureIsRefused) {
  Bytes forged = ForgedCertificate();
  ASSERT_FALSE(forged.empty());
  ProtoSSLCert cert;
  ASSERT_EQ(ProtoSSLParseCert(&cert, forged.data(), static_cast<int32_t>(forged.size())), 0);
  // It would pass a check of the trailing digest bytes alone ...
  const auto& fx = ssl_testkit::GetFixtures();
  VormRSA rsa;
  const uint8_t three = 3;
  // Raises the signature to the power 3 under the authority's modulus, as a verifier does, to
  // prove the forgery is well made. Otherwise the refusal below could come from a plain mistake in
  // building it.
  VormRSAInit(&rsa, fx.ca_modulus.data(), static_cast<int32_t>(fx.ca_modulus.size()), &three, 1);
  VormRSASetInput(&rsa, cert.signature, cert.sig_len);
  VormRSACompute(&rsa);
  // The digest belongs in the last 20 of 128 bytes, from offset 108.
  ASSERT_EQ(std::memcmp(rsa.work + 128 - 20, cert.digest, 20), 0);
  // ... but not the whole-block check.
  EXPECT_EQ(ProtoSSLVerifySignature(&cert), 0);
  // The counterpart: a real signature by the same authority must pass, so the check is not simply
  // refusing everything.
  ProtoSSLCert genuine;
  ASSERT_EQ(ProtoSSLParseCert(&genuine, fx.server_der.data(), static_cast<int32_t>(fx.server_der.size())), 0);
  EXPECT_EQ(ProtoSSLVerifySignature(&genuine), 1);

  Script script;
  script.certificate = forged;
  Server server(script);
  ASSERT_EQ(ProtoSSLConnect(ref_, 1, "server.test", kLoopback, server.port()), 0);
  EXPECT_EQ(Establish(), -1);
  EXPECT_EQ(Fail(), -5);
  ProtoSSLDisconnect(ref_);
}

TEST_F(ProtoSSLTest, BadPeersEndInTheirFailureStates) {
  const auto& fx = ssl_testkit::GetFixtures();
  // Seconds in a day. The offsets of +60 and -2 days put the clock after and before the fixture
  // certificate's validity period.
  constexpr int64_t kDay = 86400;
  const struct {
    const char* name;
    Fault fault;
    const Bytes* cert;
    const char* host;
    int64_t clock_offset;
    // Expected 'fail' value. It names the step that stopped: -3 to -5 concern the certificate, -6
    // the protocol, -7 the record size, and -2 a connection lost before the handshake was done.
    int32_t fail;
  } cases[] = {
      {"wrong host", Fault::kNone, &fx.server_der, "other.test", 0, -4},
      {"wildcard too deep", Fault::kNone, &fx.wild_der, "a.b.wild.test", 0, -4},
      {"self-signed", Fault::kNone, &fx.self_der, "server.test", 0, -5},
      {"expired", Fault::kNone, &fx.server_der, "server.test", 60 * kDay, -5},
      {"not yet valid", Fault::kNone, &fx.server_der, "server.test", -2 * kDay, -5},
      {"unreadable certificate", Fault::kGarbageCertificate, &fx.server_der, "server.test", 0, -3},
      {"unknown suite", Fault::kUnknownSuite, &fx.server_der, "server.test", 0, -6},
      {"version 3.1", Fault::kBadVersion, &fx.server_der, "server.test", 0, -6},
      {"no certificate", Fault::kNoCertificate, &fx.server_der, "server.test", 0, -6},
      {"fatal alert", Fault::kFatalAlert, &fx.server_der, "server.test", 0, -6},
      {"key exchange not 1", Fault::kKeyExchangeNotOne, &fx.server_der, "server.test", 0, -6},
      {"bad Finished", Fault::kBadFinished, &fx.server_der, "server.test", 0, -6},
      {"bad MAC on Finished", Fault::kBadMacFinished, &fx.server_der, "server.test", 0, -6},
      {"oversized record", Fault::kOversizedRecord, &fx.server_der, "server.test", 0, -7},
      {"truncated record", Fault::kTruncatedHandshake, &fx.server_der, "server.test", 0, -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set for each case, so the zero in later rows brings back the real time after the two date
    // cases.
    g_clock_offset = c.clock_offset;
    VormSetTimeSource(ShiftedClock);
    Script script;
    script.certificate = *c.cert;
    script.fault = c.fault;
    Server server(script);
    ASSERT_EQ(ProtoSSLConnect(ref_, 1, c.host, kLoopback, server.port()), 0);
    EXPECT_EQ(Establish(), -1);
    EXPECT_EQ(Fail(), c.fail);
    char buf[8];
    // Once failed, the connection neither delivers nor accepts data: both calls report -1 rather
    // than the 0 that means try again.
    EXPECT_EQ(ProtoSSLRecv(ref_, buf, sizeof(buf)), -1);
    EXPECT_EQ(ProtoSSLSend(ref_, "x", 1), -1);
    ProtoSSLDisconnect(ref_);
    server.Finish();
  }
}

TEST_F(ProtoSSLTest, DataPhaseEndings) {
  const struct {
    const char* name;
    Fault fault;
    const char* text;  // what arrives before the end
    // Once data flows, a close counts as the end of the stream and leaves 'fail' at 0, even in the
    // middle of a record. A bad MAC is still a protocol failure, and its bytes are not delivered.
    int32_t fail;
  } cases[] = {
      {"close notify", Fault::kCloseNotify, "welcome", 0},
      {"truncated record", Fault::kTruncatedData, "welcome", 0},
      {"bad MAC", Fault::kBadMacData, "", -6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    script.certificate = ssl_testkit::GetFixtures().server_der;
    script.fault = c.fault;
    script.expect_bytes = 1;  // the reply follows our first byte
    Server server(script);
    ASSERT_EQ(ProtoSSLConnect(ref_, 1, "server.test", kLoopback, server.port()), 0);
    ASSERT_EQ(Establish(), 1);
    EXPECT_EQ(ProtoSSLSend(ref_, "x", 1), 1);
    int32_t last = 0;
    // Asks for far more than will come, so the loop runs on to the end of the stream and `last`
    // holds its result.
    EXPECT_EQ(ReceiveText(1000, &last), c.text);
    EXPECT_EQ(last, -1);
    EXPECT_EQ(Fail(), c.fail);
    ProtoSSLDisconnect(ref_);
    server.Finish();
  }
}

TEST_F(ProtoSSLTest, HostTextPortAndLookup) {
  uint16_t port = 0;
  int listener = net_testkit::Listen(&port);
  // The port in the text wins over the argument; a dotted name needs no look-up.
  std::string host = "127.0.0.1:" + std::to_string(port);
  ASSERT_EQ(ProtoSSLConnect(ref_, 0, host.c_str(), 0, 1), 0);
  // Read before any update has run: a dotted address is known as soon as the connect call returns.
  EXPECT_EQ(static_cast<uint32_t>(ProtoSSLStatus(ref_, VormCode("addr"), nullptr, 0)), kLoopback);
  EXPECT_EQ(Establish(), 1);
  int conn = net_testkit::Accept(listener, 2000);
  EXPECT_GE(conn, 0);
  EXPECT_EQ(ProtoSSLSend(ref_, "plain", 5), 5);
  char buf[8];
  EXPECT_TRUE(net_testkit::RecvAll(conn, buf, 5, 2000));
  net_testkit::Close(conn);

  // A name goes through the resolver, with the port argument.
  VormNetSetResolver([](const char* name, uint32_t* addr) -> int32_t {
    // A negative result means not found, which the "missing.test" case below relies on.
    if (std::strcmp(name, "service.test") != 0) return -1;
    *addr = kLoopback;
    return 0;
  });
  // With address 0 and a name that is not dotted, the resolver is the only way to an address.
  ASSERT_EQ(ProtoSSLConnect(ref_, 0, "service.test", 0, port), 0);
  EXPECT_EQ(Establish(), 1);
  conn = net_testkit::Accept(listener, 2000);
  EXPECT_GE(conn, 0);
  net_testkit::Close(conn);

  // The connect call itself returns 0 even for a name that cannot be found. The failure appears
  // only as a state once the connection is polled.
  ASSERT_EQ(ProtoSSLConnect(ref_, 0, "missing.test", 0, port), 0);
  EXPECT_EQ(Establish(), -1);
  EXPECT_EQ(Fail(), -1);
  ASSERT_EQ(ProtoSSLConnect(ref_, 0, (std::string(300, 'h') + ":80").c_str(), kLoopback, 80), 0);
  // No polling first: host text that cannot be used fails inside the connect call.
  EXPECT_EQ(Fail(), -1);  // refused rather than cut
  // 99999 is above 65535, the highest port, so the whole text is refused instead of falling back
  // to the argument 80.
  ASSERT_EQ(ProtoSSLConnect(ref_, 0, "127.0.0.1:99999", 0, 80), 0);
  EXPECT_EQ(Fail(), -1);
  net_testkit::Close(listener);

  // Nothing listens any more: the connection is refused.
  ASSERT_EQ(ProtoSSLConnect(ref_, 1, "server.test", kLoopback, port), 0);
  EXPECT_EQ(Establish(), -1);
  EXPECT_EQ(Fail(), -2);
}

// A service listening on ::1 only: reached by its address as text (bare
// or in brackets with the port), and by a name whose addresses are tried in
// turn, the IPv4 one refusing first.
TEST_F(ProtoSSLTest, ReachesIpv6HostsTryingEachAddress) {
  uint16_t port = 0;
  const int listener = net_testkit::ListenIpv6(&port);
  ASSERT_GE(listener, 0) << "no IPv6 loopback";
  VormNetSetHostResolver([](const char* name, VormNetHostAddr* out, int32_t max) -> int32_t {
    // Returns the number of addresses filled in, so 0 means not found. With room for fewer than
    // two it gives none, because the test needs both.
    if (std::strcmp(name, "dual.test") != 0 || max < 2) return 0;
    out[0] = {};
    out[0].family = kVormFamilyInet;
    const uint8_t v4[4] = {127, 0, 0, 1};
    std::memcpy(out[0].addr, v4, 4);
    out[1] = {};
    out[1].family = kVormFamilyInet6;
    out[1].addr[15] = 1;  // ::1
    return 2;
  });
  const std::string bracketed = "[::1]:" + std::to_string(port);
  for (const char* host : {"::1", bracketed.c_str(), "dual.test"}) {
    SCOPED_TRACE(host);
    ASSERT_EQ(ProtoSSLConnect(ref_, 0, host, 0, port), 0);
    EXPECT_EQ(Establish(), 1);
    // Accepting here proves that the connection came in on the IPv6 listener, not merely that the
    // client believes it is up.
    const int conn = net_testkit::Accept(listener, 2000);
    ASSERT_GE(conn, 0);
    EXPECT_EQ(ProtoSSLSend(ref_, "six", 3), 3);
    char buf[3];
    EXPECT_TRUE(net_testkit::RecvAll(conn, buf, 3, 2000));
    EXPECT_EQ(std::string(buf, 3), "six");
    net_testkit::Close(conn);
  }
  VormNetSetHostResolver(nullptr);
  net_testkit::Close(listener);

  // Every address refusing, or an address that is none, is a failure.
  ASSERT_EQ(ProtoSSLConnect(ref_, 0, bracketed.c_str(), 0, 1), 0);
  EXPECT_EQ(Establish(), -1);
  EXPECT_EQ(Fail(), -2);
  // An unclosed bracket, text after the bracket that is no port, and an address with two "::"
  // gaps.
  for (const char* bad : {"[::1", "[::1]x", "1::2::3"}) {
    ASSERT_EQ(ProtoSSLConnect(ref_, 0, bad, 0, port), 0);
    EXPECT_EQ(Establish(), -1) << bad;
    EXPECT_EQ(Fail(), -1) << bad;
  }
}

TEST(ProtoSSLKeys, ScheduleMacAndFinishedMatchIndependentHashlib) {
  uint8_t pre[48], cr[32], sr[32];
  // The premaster secret starts with the protocol version, 3 and 0. The rest counts from 2 to 47,
  // so a byte out of place changes the result.
  pre[0] = 3;
  pre[1] = 0;
  for (int i = 2; i < 48; ++i) pre[i] = static_cast<uint8_t>(i);
  for (int i = 0; i < 32; ++i) {
    // One random is constant and the other rises in steps of 3, so swapping client and server
    // would give different keys.
    cr[i] = 0x11;
    sr[i] = static_cast<uint8_t>(i * 3);
  }
  uint8_t master[48], kb[128];
  ssl_keys::DeriveMaster(pre, cr, sr, master);
  ssl_keys::DeriveKeyBlock(master, cr, sr, kb);
  EXPECT_EQ(
      Hex(master, 48),
      "a30711a7a4c788d7b5ebc5129b045b4ac26639eea74fcea14d9b058bfd13275f827ef0dc84f315dde097233168674e75");
  EXPECT_EQ(Hex(kb, 128),
            "a85966287c22ba5443262cba6d7074851b87ed8f12873fac67b419b76dc39f8336804c853600a2b62f9c966de4fd8f82"
            "2a755b6d641bb713c9e25081b5e5c37362d21f20c64e83f99cfa4746273215293ada237b523e4be91b4cd02e512dfd47"
            "bde699cfc9bbc8bd0f8e58744fe4bb6d840cdc1d8ff2b135e7a1e4cb5e6f5952");
  uint8_t mac[20];
  // The first argument is the MAC length and selects the hash: 20 for SHA-1, 16 for MD5 below. 23
  // is the record type for application data.
  ssl_keys::RecordMac(20, kb, 5, 23, reinterpret_cast<const uint8_t*>("abc"), 3, mac);
  EXPECT_EQ(Hex(mac, 20), "64d256f6039b15e12d24a480944fc0cc310ebce2");
  ssl_keys::RecordMac(16, kb, 5, 23, reinterpret_cast<const uint8_t*>("abc"), 3, mac);
  EXPECT_EQ(Hex(mac, 16), "6c108a62b142c4cec0f6094e6acc367a");
  VormMD5 md5;
  VormSHA1 sha1;
  VormMD5Init(&md5);
  VormSHA1Init(&sha1);
  // -1 measures the string, which is 24 bytes long, the count given to SHA-1 on the next line.
  // Both hashes must cover the same bytes.
  VormMD5Update(&md5, "hello handshake messages", -1);
  VormSHA1Update(&sha1, "hello handshake messages", 24);
  // 16 bytes of MD5 followed by 20 of SHA-1.
  uint8_t fin[36];
  ssl_keys::FinishedHashes(md5, sha1, master, "CLNT", fin);
  EXPECT_EQ(Hex(fin, 36), "519b54c825f1958de3f2a67127d2f93dc5c6c2d8a2c5c915b13c8d9698710dcb3e8080dd");
}

}  // namespace

namespace {

// The record fuzz driver must reach past the MAC check with its seed, or the
// fuzzer would only ever see the rejection path.
TEST(ProtoSSLFuzzDriver, SeedsReachDeepStates) {
  const auto read = [](const char* name) {
    std::string path = std::string(ZANVIL_TEST_DATA_DIR) + "/../../../fuzz/corpus/ssl_record/" + name;
    FILE* f = std::fopen(path.c_str(), "rb");
    std::vector<uint8_t> bytes;
    // An unreadable file gives an empty result, which the caller's assertion reports instead of
    // passing no bytes to the parser.
    if (!f) return bytes;
    // An int, so that EOF stays distinct from a data byte of 0xff.
    int c;
    while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    return bytes;
  };
  std::vector<uint8_t> data = read("data_phase_valid_macs.bin");
  ASSERT_FALSE(data.empty());
  // Ending in the secure state shows that the seed's records were accepted, MACs included.
  EXPECT_EQ(ssl_keys::FeedServerBytes(data.data(), static_cast<int32_t>(data.size())), kSslSecure);
  // RC4 is a stream cipher, so one flipped bit on the wire flips just that bit after decryption.
  // The record's length and contents stay intact and only the MAC comparison can fail.
  data.back() ^= 1;  // damage the last record's MAC
  EXPECT_EQ(ssl_keys::FeedServerBytes(data.data(), static_cast<int32_t>(data.size())), kSslFailProtocol);
}

}  // namespace
