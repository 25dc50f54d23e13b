/*
 * Plays the server's side of one SSL 3.0 connection over loopback, with scripted faults, and makes
 * the keys and certificates for it by running the openssl tool. The constructor opens the listener
 * and starts a thread, and Run takes the handshake and data phase through in protocol order,
 * recording what it saw. A Channel holds the record state, with separate keys, ciphers and
 * sequence numbers for each direction. Finish joins the thread before handing out the outcome, so
 * callers read it complete.
 */
#include "net/ssl/testing/ssl_test_server.h"

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "net/crypt/net_crypt.h"
#include "net/platform/net_platform.h"
#include "net/socket/testing/loopback_peer.h"
#include "net/ssl/ssl_key_schedule.h"

namespace ssl_testkit {
namespace {

using crypt_testkit::DerInteger;
using crypt_testkit::ReadAll;

// Bounds the waits for the client, so that joining the thread ends even when the client never
// connects or stalls.
constexpr int kIoTimeoutMs = 3000;

// ---- Files and the openssl tool ---------------------------------------------

Fixtures MakeFixtures() {
  // Later commands use the files of earlier ones, so their order matters: the CA comes first, then
  // the server key, then the certificates signed with both.
  Fixtures f;
  char tmpl[] = "/tmp/zanvil_ssl_XXXXXX";
  if (!mkdtemp(tmpl)) {
    f.error = "mkdtemp";
    return f;
  }
  std::string d = tmpl;
  auto run = [&](const std::string& command) {
    std::string full = "cd " + d + " && " + command + " >>log.txt 2>&1";
    // Keeps only the first failure, since the later ones are often just its consequences.
    if (std::system(full.c_str()) != 0 && f.error.empty()) f.error = "failed: " + command;
  };
  run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -pkeyopt rsa_keygen_pubexp:3 -out "
      "ca.key");
  run("openssl req -new -x509 -key ca.key -sha1 -days 3650 -subj '/C=ZZ/ST=Test State/L=Loopback/O=Zanvil "
      "Test/OU=Online/OU=Unit/CN=Zanvil Test CA' -out ca.pem");
  run("openssl x509 -in ca.pem -outform DER -out ca.der");
  run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out srv.key");
  run("openssl rsa -in srv.key -traditional -outform DER -out srv.rsa.der");
  run("openssl req -new -key srv.key -subj '/C=ZZ/O=Zanvil Test/CN=server.test' -out srv.csr");
  run("openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -set_serial 4660 -days 30 -sha1 -outform DER "
      "-out srv.der");
  run("openssl req -new -key srv.key -subj '/CN=*.wild.test' -out wild.csr");
  run("openssl x509 -req -in wild.csr -CA ca.pem -CAkey ca.key -set_serial 4661 -days 30 -md5 -outform DER "
      "-out wild.der");
  // Has the server's subject and key but signs itself, so its issuer is not the test CA.
  run("openssl req -new -x509 -key srv.key -sha1 -days 30 -subj '/C=ZZ/O=Zanvil Test/CN=server.test' "
      "-outform DER -out self.der");
  run("openssl rsa -in ca.key -traditional -outform DER -out ca.rsa.der");
  if (f.error.empty()) {
    f.ca_der = ReadAll(d + "/ca.der");
    f.server_der = ReadAll(d + "/srv.der");
    f.wild_der = ReadAll(d + "/wild.der");
    f.self_der = ReadAll(d + "/self.der");
    // The numbers start after the SEQUENCE header: 4 bytes when the length byte is 82, 3 when it
    // is 81, else 2. The reads that follow share one offset, so values that are not needed must
    // still be read to get past them.
    Bytes key = ReadAll(d + "/srv.rsa.der");
    // SEQUENCE { version, n, e, d, ... }
    size_t at = key.size() > 4 && key[1] == 0x82 ? 4 : key.size() > 3 && key[1] == 0x81 ? 3 : 2;
    Bytes version, e;
    if (!DerInteger(key, &at, &version) || !DerInteger(key, &at, &f.server_modulus) ||
        !DerInteger(key, &at, &e) || !DerInteger(key, &at, &f.server_private)) {
      f.error = "cannot read the server key";
    }
    Bytes ca_key = ReadAll(d + "/ca.rsa.der");
    at = ca_key.size() > 4 && ca_key[1] == 0x82 ? 4 : 3;
    if (!DerInteger(ca_key, &at, &version) || !DerInteger(ca_key, &at, &f.ca_modulus)) {
      f.error = "cannot read the CA key";
    }
  }
  // Runs after failures too and takes the private keys with it; what the tests need is in memory
  // by now.
  std::system(("rm -rf " + d).c_str());
  f.ok = f.error.empty();
  return f;
}

// ---- Server-side records -----------------------------------------------------

struct Channel {
  int conn = -1;
  int mac_len = 20;
  // These point into the key block, a local of Run, which has to outlive the keyed use of the
  // channel.
  const uint8_t* send_mac = nullptr;
  const uint8_t* recv_mac = nullptr;
  VormARC4 send_rc4, recv_rc4;
  // Each direction switches to encryption on its own, right after its ChangeCipherSpec.
  bool send_keyed = false, recv_keyed = false;
  // Only keyed records count, so the first encrypted record has number 0.
  uint32_t send_seq = 0, recv_seq = 0;
  VormMD5 md5;
  VormSHA1 sha1;

  // The MAC is taken over the plain payload and appended, then both are encrypted together; the
  // five header bytes stay readable.
  bool Send(uint8_t type, const Bytes& payload, bool damage_mac = false) {
    Bytes rec = {type, 3, 0, 0, 0};
    rec.insert(rec.end(), payload.begin(), payload.end());
    if (send_keyed) {
      uint8_t mac[20];
      ssl_keys::RecordMac(mac_len, send_mac, send_seq++, type, payload.data(),
                                    static_cast<int32_t>(payload.size()), mac);
      // Flipping the bit before encryption leaves a record that decrypts normally and fails only
      // at the MAC comparison.
      if (damage_mac) mac[0] ^= 0x80;
      rec.insert(rec.end(), mac, mac + mac_len);
      VormARC4Apply(&send_rc4, rec.data() + 5, static_cast<int32_t>(rec.size() - 5));
    }
    // The announced length includes the MAC: a 40-byte Finished with a 20-byte MAC gives 60.
    size_t length = rec.size() - 5;
    rec[3] = static_cast<uint8_t>(length >> 8);
    rec[4] = static_cast<uint8_t>(length);
    return net_testkit::SendAll(conn, rec.data(), static_cast<int>(rec.size()));
  }

  // Returns false on close, time-out or a bad MAC.
  bool Read(uint8_t* type, Bytes* payload) {
    uint8_t h[5];
    if (!net_testkit::RecvAll(conn, h, 5, kIoTimeoutMs)) return false;
    size_t length = (h[3] << 8) | h[4];
    payload->assign(length, 0);
    if (length && !net_testkit::RecvAll(conn, payload->data(), static_cast<int>(length), kIoTimeoutMs))
      return false;
    *type = h[0];
    if (recv_keyed) {
      if (length < static_cast<size_t>(mac_len)) return false;
      // The cipher stream runs on from record to record, so each keyed record must be decrypted
      // once and in order.
      VormARC4Apply(&recv_rc4, payload->data(), static_cast<int32_t>(length));
      size_t content = length - static_cast<size_t>(mac_len);
      uint8_t mac[20];
      ssl_keys::RecordMac(mac_len, recv_mac, recv_seq++, *type, payload->data(),
                                    static_cast<int32_t>(content), mac);
      if (std::memcmp(mac, payload->data() + content, static_cast<size_t>(mac_len)) != 0) return false;
      payload->resize(content);
    }
    return true;
  }

  // Takes whole handshake messages without record headers, so the hashes do not depend on how
  // messages are split into records.
  void Hash(const Bytes& message) {
    VormMD5Update(&md5, message.data(), static_cast<int32_t>(message.size()));
    VormSHA1Update(&sha1, message.data(), static_cast<uint32_t>(message.size()));
  }
};

// Puts the type and a three-byte length, high byte first, before the body.
Bytes Handshake(uint8_t type, const Bytes& body) {
  Bytes m = {type, static_cast<uint8_t>(body.size() >> 16), static_cast<uint8_t>(body.size() >> 8),
             static_cast<uint8_t>(body.size())};
  m.insert(m.end(), body.begin(), body.end());
  return m;
}

}  // namespace

const Fixtures& GetFixtures() {
  // The language makes this initialisation run once even when the test and the server thread
  // arrive together.
  static const Fixtures fixtures = MakeFixtures();
  return fixtures;
}

Server::Server(Script script) : script_(std::move(script)) {
  // Listening starts before the thread does, so the port is known and accepts connections when the
  // constructor returns.
  listener_ = net_testkit::Listen(&port_);
  thread_ = std::thread([this] { Run(); });
}

Server::~Server() {
  // The thread may still be accepting on the listener, so it is joined before the listener is
  // closed.
  Finish();
  net_testkit::Close(listener_);
}

const Outcome& Server::Finish() {
  // A second call finds nothing to join and returns the same outcome.
  if (thread_.joinable()) thread_.join();
  return outcome_;
}

void Server::Run() {
  const Fixtures& fx = GetFixtures();
  Outcome& out = outcome_;
  Channel ch;
  ch.conn = net_testkit::Accept(listener_, kIoTimeoutMs);
  // Also ends the scripts that stop on purpose, so a text such as "sent alert" is then the
  // expected result. The first reason is kept.
  auto fail = [&](const std::string& why) {
    if (out.failure.empty()) out.failure = why;
    net_testkit::Close(ch.conn);
    out.done = true;
  };
  if (ch.conn < 0) return fail("no connection");
  VormMD5Init(&ch.md5);
  VormSHA1Init(&ch.sha1);
  ch.mac_len = script_.suite == 0x0004 ? 16 : 20;

  uint8_t type;
  Bytes rec;
  if (!ch.Read(&type, &rec) || type != 22 || rec.size() < 4 || rec[0] != 1) return fail("no ClientHello");
  ch.Hash(rec);
  if (rec.size() < 4 + 43) return fail("short ClientHello");
  // Four header bytes and two version bytes precede the random, which fills 6 to 37; byte 38 is
  // the session id length.
  Bytes client_random(rec.begin() + 6, rec.begin() + 38);
  size_t sid = rec[38];
  size_t at = 39 + sid;
  size_t suites_len = (rec[at] << 8) | rec[at + 1];
  out.offered_suites.assign(rec.begin() + static_cast<long>(at + 2),
                            rec.begin() + static_cast<long>(at + 2 + suites_len));

  Bytes server_random(32);
  VormRandomBytes(server_random.data(), 32);
  Bytes hello = {3, static_cast<uint8_t>(script_.fault == Fault::kBadVersion ? 1 : 0)};
  hello.insert(hello.end(), server_random.begin(), server_random.end());
  uint16_t suite = script_.fault == Fault::kUnknownSuite ? 0x000a : script_.suite;
  // An empty session id, the suite, and no compression.
  hello.insert(hello.end(), {0, static_cast<uint8_t>(suite >> 8), static_cast<uint8_t>(suite), 0});

  if (script_.fault == Fault::kFatalAlert) {
    ch.Send(21, {2, 40});
    return fail("sent alert");
  }
  if (script_.fault == Fault::kOversizedRecord) {
    Bytes big = {22, 3, 0, 0x43, 0xfc};  // 17404 bytes announced
    big.resize(5 + 64, 0);
    net_testkit::SendAll(ch.conn, big.data(), static_cast<int>(big.size()));
    net_testkit::Recv(ch.conn, big.data(), 1, 500);  // let the client look before closing
    return fail("sent oversized record");
  }
  if (script_.fault == Fault::kTruncatedHandshake) {
    // The record announces 80 bytes, but only 6 follow before the connection closes.
    Bytes half = {22, 3, 0, 0, 80, 2, 0, 0, 76, 3, 0};
    net_testkit::SendAll(ch.conn, half.data(), static_cast<int>(half.size()));
    return fail("sent half a record");
  }

  std::vector<Bytes> flight;
  flight.push_back(Handshake(2, hello));
  if (script_.fault != Fault::kNoCertificate) {
    Bytes cert = script_.certificate;
    if (script_.fault == Fault::kGarbageCertificate) cert = Bytes(40, 0x41);
    size_t n = cert.size();
    // Two three-byte lengths: the list, which includes the inner length field, then the
    // certificate. For n = 600 they are 603 (00 02 5b) and 600 (00 02 58).
    Bytes body = {static_cast<uint8_t>((n + 3) >> 16), static_cast<uint8_t>((n + 3) >> 8),
                  static_cast<uint8_t>(n + 3),         static_cast<uint8_t>(n >> 16),
                  static_cast<uint8_t>(n >> 8),        static_cast<uint8_t>(n)};
    body.insert(body.end(), cert.begin(), cert.end());
    flight.push_back(Handshake(11, body));
  }
  if (script_.key_exchange || script_.fault == Fault::kKeyExchangeNotOne) {
    flight.push_back(
        Handshake(12, {static_cast<uint8_t>(script_.fault == Fault::kKeyExchangeNotOne ? 2 : 1), 0}));
  }
  if (script_.certificate_request) flight.push_back(Handshake(13, {1, 1, 0, 0}));
  flight.push_back(Handshake(14, {}));
  Bytes joined;
  for (const Bytes& m : flight) {
    // Hashing goes by message, so both ways of packing the flight give the same hashes.
    ch.Hash(m);
    if (script_.one_record_flight) {
      joined.insert(joined.end(), m.begin(), m.end());
    } else if (!ch.Send(22, m)) {
      return fail("flight send");
    }
  }
  if (script_.one_record_flight && !ch.Send(22, joined)) return fail("flight send");

  if (script_.certificate_request) {
    // SSL 3.0 answers a request without a certificate by a warning alert, 1 and 41. It is no
    // handshake message and stays out of the hashes.
    if (!ch.Read(&type, &rec) || type != 21 || rec.size() != 2 || rec[0] != 1 || rec[1] != 41) {
      return fail("no no_certificate alert");
    }
    out.got_no_certificate_alert = true;
  }

  if (!ch.Read(&type, &rec) || type != 22 || rec.size() < 4 || rec[0] != 16)
    return fail("no ClientKeyExchange");
  ch.Hash(rec);
  // SSL 3.0 sends the encrypted secret without a length of its own, so all that follows the header
  // must be as long as the modulus.
  Bytes encrypted(rec.begin() + 4, rec.end());
  if (encrypted.size() != fx.server_modulus.size()) return fail("key exchange length");
  Bytes block = ModPow(encrypted, fx.server_private, fx.server_modulus);
  size_t k = block.size();
  // The block is 00 02, nonzero padding, 00, then the 48-byte secret. With k = 128 the separator
  // is byte 79 and the padding fills 2 to 78.
  if (block[0] != 0 || block[1] != 2 || block[k - 49] != 0) return fail("pre-master padding");
  for (size_t i = 2; i < k - 49; ++i) {
    if (block[i] == 0) return fail("zero in padding");
  }
  Bytes pre_master(block.end() - 48, block.end());
  // The secret begins with the version the client offered, 3.0.
  if (pre_master[0] != 3 || pre_master[1] != 0) return fail("pre-master version");

  uint8_t master[48], key_block[128];
  ssl_keys::DeriveMaster(pre_master.data(), client_random.data(), server_random.data(), master);
  ssl_keys::DeriveKeyBlock(master, client_random.data(), server_random.data(), key_block);
  int mac = ch.mac_len;
  // The key block holds two MAC secrets, then two 16-byte cipher keys, client first each time.
  // With a 20-byte MAC they start at 0, 20, 40 and 56.
  ch.recv_mac = key_block;        // client MAC secret
  ch.send_mac = key_block + mac;  // server MAC secret
  VormARC4Init(&ch.recv_rc4, key_block + 2 * mac, 16, 1);
  VormARC4Init(&ch.send_rc4, key_block + 2 * mac + 16, 16, 1);

  if (!ch.Read(&type, &rec) || type != 20 || rec.size() != 1 || rec[0] != 1)
    return fail("no ChangeCipherSpec");
  // The ChangeCipherSpec itself came in clear; the Finished after it is the first encrypted
  // record.
  ch.recv_keyed = true;
  if (!ch.Read(&type, &rec) || type != 22 || rec.size() != 40 || rec[0] != 20) return fail("client Finished");
  uint8_t want[36];
  // The client's Finished covers the messages before it, so it is checked first and hashed
  // afterwards; the server's own Finished then covers it too.
  ssl_keys::FinishedHashes(ch.md5, ch.sha1, master, "CLNT", want);
  if (std::memcmp(rec.data() + 4, want, 36) != 0) return fail("client Finished hashes");
  ch.Hash(rec);

  ch.Send(20, {1});
  // Set only after the ChangeCipherSpec has gone out in clear.
  ch.send_keyed = true;
  uint8_t finished[36];
  ssl_keys::FinishedHashes(ch.md5, ch.sha1, master, "SRVR", finished);
  if (script_.fault == Fault::kBadFinished) finished[3] ^= 1;
  ch.Send(22, Handshake(20, Bytes(finished, finished + 36)), script_.fault == Fault::kBadMacFinished);
  out.handshake_ok = true;

  // The client may split its data over several records, so reading goes on until the expected
  // total is reached, and each size is noted.
  while (out.received.size() < script_.expect_bytes) {
    if (!ch.Read(&type, &rec) || type != 23) return fail("application data");
    out.record_sizes.push_back(rec.size());
    out.received.append(rec.begin(), rec.end());
  }
  Bytes reply(script_.reply.begin(), script_.reply.end());
  ch.Send(23, reply, script_.fault == Fault::kBadMacData);
  if (script_.fault == Fault::kTruncatedData) {
    // Announces 90 bytes and sends 3, so the close falls inside a record.
    Bytes half = {23, 3, 0, 0, 90, 1, 2, 3};
    net_testkit::SendAll(ch.conn, half.data(), static_cast<int>(half.size()));
  }
  if (script_.fault == Fault::kCloseNotify) ch.Send(21, {1, 0});
  if (script_.fault == Fault::kNone) {
    // Stay until the client goes away so that it sees no early close.
    uint8_t byte;
    net_testkit::Recv(ch.conn, &byte, 1, kIoTimeoutMs);
  }
  net_testkit::Close(ch.conn);
  out.done = true;
}

}  // namespace ssl_testkit
