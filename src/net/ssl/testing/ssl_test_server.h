// Test-only SSL 3.0 server and fixtures for the SSL client's tests.
//
// Fixtures: a certificate authority with exponent 3 and server certificates,
// made at test time by the openssl command-line tool (a black box that only
// writes keys and certificates). The server's private-key operation uses a
// small Montgomery exponentiation of its own, so it shares no RSA code with
// the client. The server runs on its own thread over a loopback listener and
// can be scripted to misbehave.
#ifndef ZANVIL_NET_SSL_TESTING_SSL_TEST_SERVER_H_
#define ZANVIL_NET_SSL_TESTING_SSL_TEST_SERVER_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "net/crypt/testing/peer_keys.h"

namespace ssl_testkit {

using crypt_testkit::Bytes;

struct Fixtures {
  bool ok = false;
  std::string error;
  Bytes ca_der;                          // exponent 3, SHA-1 self-signed
  Bytes server_der;                      // CN server.test, SHA-1 signed by the CA
  Bytes wild_der;                        // CN *.wild.test, MD5 signed by the CA
  Bytes self_der;                        // CN server.test, self-signed
  Bytes server_modulus, server_private;  // the key of all three server certificates
  Bytes ca_modulus;
};
// Made once per process.
const Fixtures& GetFixtures();

using crypt_testkit::CubeRootMod2e160;
using crypt_testkit::ModPow;

enum class Fault {
  kNone,
  kUnknownSuite,        // ServerHello picks a suite the client did not offer
  kBadVersion,          // ServerHello says 3.1
  kNoCertificate,       // ServerHelloDone straight after ServerHello
  kGarbageCertificate,  // Certificate message holds no DER
  kFatalAlert,          // handshake_failure instead of the flight
  kOversizedRecord,     // header announcing 17404 payload bytes
  kTruncatedHandshake,  // half a record, then close
  kBadFinished,         // wrong Finished hashes
  kBadMacFinished,      // right Finished, damaged MAC
  kBadMacData,          // the reply record's MAC damaged
  kTruncatedData,       // the reply, then half a record, then close
  kCloseNotify,         // the reply, then close_notify
  kKeyExchangeNotOne,   // ServerKeyExchange whose first byte is 2
};

struct Script {
  Bytes certificate;
  uint16_t suite = 0x0005;
  Fault fault = Fault::kNone;
  bool one_record_flight = false;
  bool key_exchange = false;  // ServerKeyExchange with first byte 1
  bool certificate_request = false;
  size_t expect_bytes = 0;        // application bytes to collect before replying
  std::string reply = "welcome";  // sent after the collected bytes
};

struct Outcome {
  std::atomic<bool> done{false};
  std::atomic<bool> handshake_ok{false};
  std::atomic<bool> got_no_certificate_alert{false};
  std::string failure;
  Bytes offered_suites;
  std::string received;
  std::vector<size_t> record_sizes;
};

class Server {
 public:
  explicit Server(Script script);
  ~Server();
  uint16_t port() const { return port_; }
  // Waits for the server thread to finish (at most a few seconds).
  const Outcome& Finish();

 private:
  void Run();
  Script script_;
  Outcome outcome_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace ssl_testkit

#endif  // ZANVIL_NET_SSL_TESTING_SSL_TEST_SERVER_H_
