#include "service/server/server.h"

#include <arpa/inet.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <list>
#include <memory>
#include <random>

#include "net/crypt/net_bignum.h"
#include "net/crypt/net_crypt.h"
#include "net/socket/stream_listener.h"
#include "service/zevu2/zevu2.h"

namespace service_server {
namespace {

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

using net_bignum::DerInteger;

// The key's private operation: encrypted^d mod n, modulus-long, in time
// that tells little of the key.
Bytes PrivateKeyOperation(const Bytes& encrypted, const Bytes& d, const Bytes& n) {
  return net_bignum::ModPow(encrypted, d, n);
}

constexpr int kPollMs = 50;
constexpr int kStallMs = 3000;
constexpr uint32_t kMaxBody = 16u << 20;
// The longest handshake message a client sends us: a ClientHello with
// every suite and extension, or a ClientKeyExchange of a 4096-bit key.
constexpr size_t kMaxHandshake = 8192;
// The longest request before a sign-in: the sign-in and account requests
// are a few hundred bytes; only a signed-in client may send the long ones.
constexpr uint32_t kMaxRequestBeforeSignIn = 64u << 10;

// ---- Certificates -------------------------------------------------------------------

// The server certificate (srv.der) and the modulus and private exponent of
// its key (srv.rsa.der, PKCS#1) from the folder.
void ReadServerFiles(const std::string& d, Certificates* c) {
  c->server_der = ReadAll(d + "/srv.der");
  Bytes key = ReadAll(d + "/srv.rsa.der");
  // RSAPrivateKey: SEQUENCE { version, n, e, d, ... }
  size_t at = key.size() > 4 && key[1] == 0x82 ? 4 : key.size() > 3 && key[1] == 0x81 ? 3 : 2;
  Bytes version, e;
  if (!DerInteger(key, &at, &version) || !DerInteger(key, &at, &c->server_modulus) ||
      !DerInteger(key, &at, &e) || !DerInteger(key, &at, &c->server_private_exponent)) {
    c->error = "cannot read the server key";
  }
}

Certificates MakeCertificates(const std::string& host) {
  Certificates c;
  // The name goes into a shell command: a host name or an address, nothing else.
  if (host.empty() || host.size() > 64 ||
      host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-:") !=
          std::string::npos) {
    c.error = "no certificate can name the host \"" + host + "\"";
    return c;
  }
  char tmpl[] = "/tmp/zanvil_peer_XXXXXX";
  if (!mkdtemp(tmpl)) {
    c.error = "cannot make a temporary folder";
    return c;
  }
  std::string d = tmpl;
  auto run = [&](const std::string& command) {
    std::string full = "cd " + d + " && " + command + " >>log.txt 2>&1";
    if (c.error.empty() && std::system(full.c_str()) != 0) c.error = "openssl failed: " + command;
  };
  run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out ca.key");
  run("openssl req -new -x509 -key ca.key -sha1 -days 3650 -subj '/C=ZZ/O=Zanvil Peer/CN=Zanvil Peer CA' "
      "-out ca.pem");
  run("openssl x509 -in ca.pem -outform DER -out ca.der");
  run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out srv.key");
  run("openssl rsa -in srv.key -traditional -outform DER -out srv.rsa.der");
  run("openssl req -new -key srv.key -subj '/C=ZZ/O=Zanvil Peer/CN=" + host + "' -out srv.csr");
  run("openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -set_serial 4242 -days 30 -sha1 -outform DER "
      "-out srv.der");
  if (c.error.empty()) {
    c.ca_der = ReadAll(d + "/ca.der");
    ReadServerFiles(d, &c);
  }
  std::system(("rm -rf " + d).c_str());
  c.ok = c.error.empty() && !c.ca_der.empty() && !c.server_der.empty();
  return c;
}

// ---- SSL 3.0 arithmetic (independent of the client's) ------------------------------------

struct Md5 {
  VormMD5 ctx;
  Md5() { VormMD5Init(&ctx); }
  Md5& Add(const void* data, size_t n) {
    VormMD5Update(&ctx, data, static_cast<int32_t>(n));
    return *this;
  }
  Md5& Add(const Bytes& b) { return Add(b.data(), b.size()); }
  Bytes Done() {
    Bytes out(16);
    VormMD5Final(&ctx, out.data(), 16);
    return out;
  }
};

struct Sha1 {
  VormSHA1 ctx;
  Sha1() { VormSHA1Init(&ctx); }
  Sha1& Add(const void* data, size_t n) {
    VormSHA1Update(&ctx, data, static_cast<uint32_t>(n));
    return *this;
  }
  Sha1& Add(const Bytes& b) { return Add(b.data(), b.size()); }
  Bytes Done() {
    Bytes out(20);
    VormSHA1Final(&ctx, out.data(), 20);
    return out;
  }
};

// The "A", "BB", "CCC" mixing of the master secret and the key block.
Bytes Mix(const Bytes& secret, const Bytes& first_random, const Bytes& second_random, size_t length) {
  Bytes out;
  for (int round = 1; out.size() < length; ++round) {
    Bytes label(static_cast<size_t>(round), static_cast<uint8_t>('A' + round - 1));
    Bytes inner = Sha1().Add(label).Add(secret).Add(first_random).Add(second_random).Done();
    Bytes part = Md5().Add(secret).Add(inner).Done();
    out.insert(out.end(), part.begin(), part.end());
  }
  out.resize(length);
  return out;
}

Bytes RecordMac(bool sha, const Bytes& secret, uint64_t sequence, uint8_t type, const uint8_t* data,
                size_t n) {
  size_t pad = sha ? 40 : 48;
  Bytes pad1(pad, 0x36), pad2(pad, 0x5c);
  uint8_t head[11];
  for (int i = 0; i < 8; ++i) head[i] = static_cast<uint8_t>(sequence >> (56 - 8 * i));
  head[8] = type;
  head[9] = static_cast<uint8_t>(n >> 8);
  head[10] = static_cast<uint8_t>(n);
  if (sha) {
    Bytes inner = Sha1().Add(secret).Add(pad1).Add(head, 11).Add(data, n).Done();
    return Sha1().Add(secret).Add(pad2).Add(inner).Done();
  }
  Bytes inner = Md5().Add(secret).Add(pad1).Add(head, 11).Add(data, n).Done();
  return Md5().Add(secret).Add(pad2).Add(inner).Done();
}

// Finished hashes over the running handshake hashes for sender "CLNT"/"SRVR".
Bytes Finished(const Md5& md5_so_far, const Sha1& sha_so_far, const Bytes& master, const char* sender) {
  Md5 md5 = md5_so_far;
  Sha1 sha = sha_so_far;
  Bytes md5_inner = md5.Add(sender, 4).Add(master).Add(Bytes(48, 0x36)).Done();
  Bytes sha_inner = sha.Add(sender, 4).Add(master).Add(Bytes(40, 0x36)).Done();
  Bytes out = Md5().Add(master).Add(Bytes(48, 0x5c)).Add(md5_inner).Done();
  Bytes s = Sha1().Add(master).Add(Bytes(40, 0x5c)).Add(sha_inner).Done();
  out.insert(out.end(), s.begin(), s.end());
  return out;
}

// x^d mod n over big-endian byte strings (n odd), for the server's private
// key: the network library's RSA only does public exponents.
}  // namespace

const Certificates& GetRunCertificates() {
  static const Certificates certificates = MakeCertificates("127.0.0.1");
  return certificates;
}

Certificates MakeRunCertificates(const std::string& host) { return MakeCertificates(host); }

Certificates LoadCertificates(const std::string& certificate_pem, const std::string& key_pem) {
  Certificates c;
  if (certificate_pem.find('\'') != std::string::npos || key_pem.find('\'') != std::string::npos) {
    c.error = "a certificate or key path with a quote in it";
    return c;
  }
  char tmpl[] = "/tmp/zanvil_peer_XXXXXX";
  if (!mkdtemp(tmpl)) {
    c.error = "cannot make a temporary folder";
    return c;
  }
  const std::string d = tmpl;
  auto run = [&](const std::string& command, const std::string& what) {
    std::string full = "cd " + d + " && " + command + " >>log.txt 2>&1";
    if (c.error.empty() && std::system(full.c_str()) != 0) c.error = "openssl cannot read " + what;
  };
  run("openssl x509 -in '" + certificate_pem + "' -outform DER -out srv.der",
      "the certificate " + certificate_pem);
  run("openssl rsa -in '" + key_pem + "' -traditional -outform DER -out srv.rsa.der", "the key " + key_pem);
  if (c.error.empty()) ReadServerFiles(d, &c);
  std::system(("rm -rf " + d).c_str());
  c.ok = c.error.empty() && !c.server_der.empty() && !c.server_modulus.empty();
  return c;
}

void Server::UseCertificates(const Certificates* certificates) { certificates_ = certificates; }

const Certificates& Server::ServingCertificates() const {
  return certificates_ != nullptr ? *certificates_ : GetRunCertificates();
}

// ---- Answers and packets -------------------------------------------------------------------

Answer Answer::Reply(std::string body) {
  Answer a;
  a.body = std::move(body);
  return a;
}
Answer Answer::ErrorReply(uint16_t error_field, std::string body) {
  Answer a;
  a.kind = Kind::kErrorReply;
  a.error_field = error_field;
  a.body = std::move(body);
  return a;
}
Answer Answer::Silence() {
  Answer a;
  a.kind = Kind::kSilence;
  return a;
}
Answer Answer::Close() {
  Answer a;
  a.kind = Kind::kClose;
  return a;
}

std::string EncodeBody(Vexil::Tdf& object) {
  Vexil::RawBuffer buffer;
  buffer.allocate(256, true, Vexil::kGroupDefault);
  Vexil::Zevu2Encoder encoder;
  if (!encoder.encode(object, &buffer)) return std::string();
  return std::string(reinterpret_cast<const char*>(buffer.head()), buffer.datasize());
}

std::string FramePacket(uint8_t type, uint32_t user, uint16_t component, uint16_t command,
                        uint16_t error_field, uint32_t message_number, const std::string& body) {
  uint32_t length = static_cast<uint32_t>(body.size());
  bool long_length = length > 0xFFFF;
  std::string p(long_length ? 14 : 12, '\0');
  p[0] = static_cast<char>(length >> 8);
  p[1] = static_cast<char>(length);
  p[2] = static_cast<char>(component >> 8);
  p[3] = static_cast<char>(component);
  p[4] = static_cast<char>(command >> 8);
  p[5] = static_cast<char>(command);
  p[6] = static_cast<char>(error_field >> 8);
  p[7] = static_cast<char>(error_field);
  p[8] = static_cast<char>((type << 4) | (user & 0x0F));
  p[9] = static_cast<char>(((long_length ? 1 : 0) << 4) | ((message_number >> 16) & 0x0F));
  p[10] = static_cast<char>(message_number >> 8);
  p[11] = static_cast<char>(message_number);
  if (long_length) {
    p[12] = static_cast<char>(length >> 24);
    p[13] = static_cast<char>(length >> 16);
  }
  return p + body;
}

// ---- Channel: plain bytes or SSL records over one accepted connection ---------------------

class Server::Channel {
 public:
  // Either flag ends the connection: the whole server's or the connection's own.
  Channel(int conn, bool secure, const std::atomic<bool>& stop, const std::atomic<bool>& own_stop, int idle_ms,
          const Certificates& certs)
      : conn_(conn), secure_(secure), server_stop_(stop), own_stop_(own_stop), idle_ms_(idle_ms), certs_(certs) {}

  // Every read after this fails once the time is up (0: no deadline).
  void SetDeadline(int ms) {
    has_deadline_ = ms > 0;
    deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  }
  void SetDeadlineAt(std::chrono::steady_clock::time_point when) {
    has_deadline_ = true;
    deadline_ = when;
  }
  bool idled() const { return idled_; }

  // Server side of the SSL 3.0 handshake; "" on success, else the reason.
  std::string Handshake() {
    const Certificates& certs = certs_;
    if (!certs.ok) return "no certificates: " + certs.error;
    Bytes hello;
    if (!ReadHandshake(1, &hello)) return "no ClientHello";
    if (hello.size() < 4 + 38) return "short ClientHello";
    Bytes client_random(hello.begin() + 6, hello.begin() + 38);
    size_t at = 4 + 34;
    size_t sid = hello[at];
    at += 1 + sid;
    if (at + 2 > hello.size()) return "short ClientHello";
    size_t suites = (static_cast<size_t>(hello[at]) << 8) | hello[at + 1];
    at += 2;
    if (at + suites > hello.size()) return "short ClientHello";
    uint16_t suite = 0;
    for (size_t i = 0; i + 1 < suites; i += 2) {
      uint16_t s = static_cast<uint16_t>((hello[at + i] << 8) | hello[at + i + 1]);
      if (s == 0x0005 || (s == 0x0004 && suite == 0)) suite = s;
    }
    if (suite == 0) return "no RC4 suite offered";
    sha_ = suite == 0x0005;

    // The server's random feeds the session keys: from the system's generator,
    // one per connection (std::rand is neither unpredictable nor thread-safe).
    Bytes server_random(32);
    std::random_device device;
    for (size_t i = 0; i < 32; i += 4) {
      const uint32_t word = device();
      for (size_t k = 0; k < 4; ++k) server_random[i + k] = static_cast<uint8_t>(word >> (8 * k));
    }
    Bytes body = {3, 0};
    body.insert(body.end(), server_random.begin(), server_random.end());
    body.insert(body.end(), {0, static_cast<uint8_t>(suite >> 8), static_cast<uint8_t>(suite), 0});
    if (!SendHandshake(2, body)) return "ServerHello not sent";
    size_t n = certs.server_der.size();
    Bytes cert = {static_cast<uint8_t>((n + 3) >> 16), static_cast<uint8_t>((n + 3) >> 8),
                  static_cast<uint8_t>(n + 3),         static_cast<uint8_t>(n >> 16),
                  static_cast<uint8_t>(n >> 8),        static_cast<uint8_t>(n)};
    cert.insert(cert.end(), certs.server_der.begin(), certs.server_der.end());
    if (!SendHandshake(11, cert) || !SendHandshake(14, {})) return "server flight not sent";

    Bytes exchange;
    if (!ReadHandshake(16, &exchange)) return "no ClientKeyExchange";
    Bytes encrypted(exchange.begin() + 4, exchange.end());
    const Bytes& modulus = certs.server_modulus;
    if (encrypted.size() != modulus.size()) return "key exchange length";
    Bytes block = PrivateKeyOperation(encrypted, certs.server_private_exponent, modulus);
    size_t k = block.size();
    if (k < 60 || block[0] != 0 || block[1] != 2 || block[k - 49] != 0) return "pre-master padding";
    Bytes pre_master(block.end() - 48, block.end());
    Bytes master = Mix(pre_master, client_random, server_random, 48);
    size_t mac = sha_ ? 20 : 16;
    Bytes keys = Mix(master, server_random, client_random, 2 * mac + 32);
    client_mac_.assign(keys.begin(), keys.begin() + static_cast<long>(mac));
    server_mac_.assign(keys.begin() + static_cast<long>(mac), keys.begin() + static_cast<long>(2 * mac));
    VormARC4Init(&recv_rc4_, keys.data() + 2 * mac, 16, 1);
    VormARC4Init(&send_rc4_, keys.data() + 2 * mac + 16, 16, 1);

    uint8_t type = 0;
    Bytes record;
    if (!ReadRecord(&type, &record) || type != 20 || record.size() != 1) return "no ChangeCipherSpec";
    recv_keyed_ = true;
    Bytes expected = Finished(md5_, sha1_, master, "CLNT");
    Bytes finished;
    if (!ReadHandshake(20, &finished) || finished.size() != 40) return "no client Finished";
    if (!std::equal(expected.begin(), expected.end(), finished.begin() + 4)) return "client Finished differs";
    if (!SendRecord(20, {1})) return "ChangeCipherSpec not sent";
    send_keyed_ = true;
    if (!SendHandshake(20, Finished(md5_, sha1_, master, "SRVR"))) return "Finished not sent";
    return "";
  }

  // Waits (checking stop) for the first byte, then reads exactly n bytes.
  // 1 read, 0 the client closed or the peer stops, -1 broken.
  int Read(uint8_t* out, size_t n, bool wait_first) {
    size_t got = 0;
    while (got < n) {
      if (pending_.empty()) {
        int r = Fill(wait_first && got == 0);
        if (r <= 0) return r;
        continue;
      }
      size_t take = std::min(n - got, pending_.size());
      std::memcpy(out + got, pending_.data(), take);
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(take));
      got += take;
    }
    return 1;
  }

  bool Write(const std::string& bytes) {
    if (!secure_) return net_stream::SendAll(conn_, bytes.data(), bytes.size());
    for (size_t at = 0; at < bytes.size(); at += 16384) {
      size_t n = std::min<size_t>(16384, bytes.size() - at);
      if (!SendRecord(
              23, Bytes(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + n))))
        return false;
    }
    return true;
  }

 private:
  // One receive that waits for the client's first byte as long as the peer
  // runs: a wait that ends early was no time-out but a broken connection.
  int WaitingRecv(uint8_t* out, size_t n, bool wait_first) {
    const auto first = std::chrono::steady_clock::now();
    for (;;) {
      auto start = std::chrono::steady_clock::now();
      int wait = wait_first ? kPollMs : kStallMs;
      if (has_deadline_) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - start).count();
        if (left <= 0) return -1;
        if (left < wait) wait = static_cast<int>(left);
      }
      int r = net_stream::Receive(conn_, out, n, wait);
      if (r >= 0 || !wait_first || Stopping()) return r;
      auto now = std::chrono::steady_clock::now();
      if (now - start < std::chrono::milliseconds(kPollMs / 2) && !has_deadline_) return -1;
      if (idle_ms_ > 0 && now - first >= std::chrono::milliseconds(idle_ms_)) {
        idled_ = true;
        return -1;
      }
    }
  }

  // Raw bytes: waits for the first one when asked (0 on close or stop).
  int RawRead(uint8_t* out, size_t n, bool wait_first) {
    size_t got = 0;
    while (got < n) {
      int r = WaitingRecv(out + got, n - got, got == 0 && wait_first);
      if (r == 0) return 0;
      if (r < 0) return Stopping() ? 0 : -1;
      got += static_cast<size_t>(r);
    }
    return 1;
  }

  int Fill(bool wait_first) {
    if (!secure_) {
      uint8_t buffer[4096];
      int r = WaitingRecv(buffer, sizeof(buffer), wait_first);
      if (r <= 0) return r == 0 || Stopping() ? 0 : -1;
      pending_.insert(pending_.end(), buffer, buffer + r);
      return 1;
    }
    uint8_t type = 0;
    Bytes record;
    int r = ReadRecordRaw(&type, &record, wait_first);
    if (r <= 0) return r;
    if (type == 21) return 0;  // an alert: the client is going away
    if (type != 23) return -1;
    pending_.insert(pending_.end(), record.begin(), record.end());
    return 1;
  }

  int ReadRecordRaw(uint8_t* type, Bytes* payload, bool wait_first) {
    uint8_t h[5];
    int r = RawRead(h, 5, wait_first);
    if (r <= 0) return r;
    size_t length = (static_cast<size_t>(h[3]) << 8) | h[4];
    if (length > 16384 + 2048) return -1;
    payload->assign(length, 0);
    if (length && RawRead(payload->data(), length, false) <= 0) return -1;
    *type = h[0];
    if (recv_keyed_) {
      size_t mac = sha_ ? 20 : 16;
      if (length < mac) return -1;
      VormARC4Apply(&recv_rc4_, payload->data(), static_cast<int32_t>(length));
      size_t content = length - mac;
      Bytes want = RecordMac(sha_, client_mac_, recv_seq_++, *type, payload->data(), content);
      if (!std::equal(want.begin(), want.end(), payload->begin() + static_cast<long>(content))) return -1;
      payload->resize(content);
    }
    return 1;
  }

  bool ReadRecord(uint8_t* type, Bytes* payload) { return ReadRecordRaw(type, payload, false) > 0; }

  // One handshake message of the given type (header included in out).
  // Its type and length are checked as soon as its header is in: a client
  // that has not proved anything yet makes the service buffer no more than
  // the few kilobytes an honest message of that type takes (the length
  // field allows 16 MiB).
  bool ReadHandshake(uint8_t want, Bytes* out) {
    while (handshake_.size() < 4 || handshake_.size() < 4 + Length24(handshake_.data() + 1)) {
      if (handshake_.size() >= 4 && (handshake_[0] != want || Length24(handshake_.data() + 1) > kMaxHandshake))
        return false;
      uint8_t type = 0;
      Bytes record;
      if (!ReadRecord(&type, &record) || type != 22) return false;
      handshake_.insert(handshake_.end(), record.begin(), record.end());
    }
    size_t total = 4 + Length24(handshake_.data() + 1);
    out->assign(handshake_.begin(), handshake_.begin() + static_cast<long>(total));
    handshake_.erase(handshake_.begin(), handshake_.begin() + static_cast<long>(total));
    if ((*out)[0] != want) return false;
    md5_.Add(*out);
    sha1_.Add(*out);
    return true;
  }

  static size_t Length24(const uint8_t* p) {
    return (static_cast<size_t>(p[0]) << 16) | (static_cast<size_t>(p[1]) << 8) | p[2];
  }

  bool SendHandshake(uint8_t type, const Bytes& body) {
    Bytes m = {type, static_cast<uint8_t>(body.size() >> 16), static_cast<uint8_t>(body.size() >> 8),
               static_cast<uint8_t>(body.size())};
    m.insert(m.end(), body.begin(), body.end());
    md5_.Add(m);
    sha1_.Add(m);
    return SendRecord(22, m);
  }

  bool SendRecord(uint8_t type, const Bytes& payload) {
    Bytes rec = {type, 3, 0, 0, 0};
    rec.insert(rec.end(), payload.begin(), payload.end());
    if (send_keyed_) {
      Bytes mac = RecordMac(sha_, server_mac_, send_seq_++, type, payload.data(), payload.size());
      rec.insert(rec.end(), mac.begin(), mac.end());
      VormARC4Apply(&send_rc4_, rec.data() + 5, static_cast<int32_t>(rec.size() - 5));
    }
    size_t length = rec.size() - 5;
    rec[3] = static_cast<uint8_t>(length >> 8);
    rec[4] = static_cast<uint8_t>(length);
    return net_stream::SendAll(conn_, rec.data(), rec.size());
  }

  bool Stopping() const { return server_stop_.load() || own_stop_.load(); }

  int conn_;
  bool secure_;
  const std::atomic<bool>& server_stop_;
  const std::atomic<bool>& own_stop_;
  int idle_ms_;
  const Certificates& certs_;
  bool idled_ = false;
  bool has_deadline_ = false;
  std::chrono::steady_clock::time_point deadline_;
  Bytes pending_;
  Bytes handshake_;
  Md5 md5_;
  Sha1 sha1_;
  bool sha_ = true;
  Bytes client_mac_, server_mac_;
  VormARC4 recv_rc4_{}, send_rc4_{};
  bool recv_keyed_ = false, send_keyed_ = false;
  uint64_t recv_seq_ = 0, send_seq_ = 0;
};

// ---- Peer ------------------------------------------------------------------------------------

Server::Server(bool secure) : secure_(secure) {}

Server::~Server() { Stop(); }

void Server::Handle(uint16_t component, uint16_t command, Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handlers_[(static_cast<uint32_t>(component) << 16) | command] = std::move(handler);
}

bool Server::Start(uint16_t port, std::string* error) {
  if (secure_ && !ServingCertificates().ok) {
    if (error) *error = "no certificates: " + ServingCertificates().error;
    return false;
  }
  port_ = port;
  net_stream::ListenOptions listen;
  listen.address = limits_.listen_address;
  listen.backlog = limits_.backlog;
  listen.share_port = limits_.share_port;
  listener_ = net_stream::Listen(listen, &port_, error);
  if (listener_ < 0) return false;
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void Server::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) net_stream::Close(listener_);
  listener_ = -1;
}

std::vector<Request> Server::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::string Server::LastFailure() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failure_;
}

void Server::Fail(const std::string& why) {
  std::lock_guard<std::mutex> lock(mutex_);
  failure_ = why;
}

void Server::OnClose(std::function<void(uint64_t connection)> closed) {
  closed_.push_back(std::move(closed));
}

// One connection's standing, shared between the accepting thread and the
// thread serving it.
struct Server::Slot {
  std::atomic<bool> stop{false};
  std::atomic<bool> done{false};
  std::atomic<bool> signed_in{false};
  // A request is being answered (a sign-in may be waiting for its password
  // check): the connection is not displaced meanwhile.
  std::atomic<bool> answering{false};
  // The last request other than a keep-alive, in ms of the steady clock.
  std::atomic<int64_t> active_ms{0};
};

namespace {
int64_t SteadyMsNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

std::string AddressPrefix(const std::string& address) {
  uint8_t bytes[16];
  if (inet_pton(AF_INET, address.c_str(), bytes) == 1) {
    if (bytes[0] == 127) return address;
    char text[32];
    std::snprintf(text, sizeof(text), "%u.%u.%u.0/24", bytes[0], bytes[1], bytes[2]);
    return text;
  }
  if (inet_pton(AF_INET6, address.c_str(), bytes) != 1) return address;
  static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(bytes, kMapped, 12) == 0) {
    char v4[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, bytes + 12, v4, sizeof(v4));
    return AddressPrefix(v4);
  }
  static const uint8_t kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (std::memcmp(bytes, kLoopback, 16) == 0) return address;
  std::memset(bytes + 8, 0, 8);
  char text[INET6_ADDRSTRLEN];
  inet_ntop(AF_INET6, bytes, text, sizeof(text));
  return std::string(text) + "/64";
}

void Server::Run() {
  struct Worker {
    std::thread thread;
    std::shared_ptr<Slot> slot;
    std::string address;
    std::string prefix;
    bool busy = false;  // only telling a newcomer the service is full
  };
  std::list<Worker> workers;
  uint64_t numbered = 0;
  const size_t most = limits_.max_connections > 1 ? static_cast<size_t>(limits_.max_connections) : 1;
  // Newcomers told "busy" at once: each costs a handshake, so they are few.
  const size_t most_busy = 8;
  while (!stop_.load()) {
    for (auto it = workers.begin(); it != workers.end();) {
      if (!it->slot->done.load()) {
        ++it;
        continue;
      }
      it->thread.join();
      it = workers.erase(it);
    }
    size_t serving = 0, busy = 0;
    for (const Worker& worker : workers) (worker.busy ? busy : serving) += !worker.slot->stop.load();
    if (most == 1 && serving >= 1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    std::string address;
    int conn = net_stream::Accept(listener_, kPollMs, &address);
    if (conn < 0) continue;
    const std::string prefix = AddressPrefix(address);
    bool as_busy = false;
    if (most > 1) {
      int same = 0, same_prefix = 0;
      std::map<std::string, int> held;  // by prefix: connections served
      // The newcomer being told from its own prefix, and the one told the
      // longest: the place a newcomer to be told takes.
      Worker* told_here = nullptr;
      Worker* told_longest = nullptr;
      for (Worker& worker : workers) {
        if (worker.slot->stop.load()) continue;
        if (worker.busy) {
          if (worker.prefix == prefix) told_here = &worker;
          if (told_longest == nullptr) told_longest = &worker;
          continue;
        }
        same += worker.address == address;
        same_prefix += worker.prefix == prefix;
        ++held[worker.prefix];
      }
      // A newcomer the service will not serve is told so, never left to
      // wait out its own time-out; one at a time a prefix, so that a flood
      // from one place does not take the few that tell others. Those few
      // are no slots to hold: a newcomer takes the place of the one from
      // its own prefix, else, when all are taken, of the one told the
      // longest (an honest client has its answer within a round trip or
      // two of its handshake; one that stalls is the one left the longest).
      Worker* told_instead = told_here != nullptr ? told_here : busy >= most_busy ? told_longest : nullptr;
      const bool can_tell = limits_.busy && (busy < most_busy || told_instead != nullptr);
      auto tell = [&] {
        if (told_instead != nullptr) told_instead->slot->stop = true;
        as_busy = true;
      };
      if ((limits_.per_address > 0 && same >= limits_.per_address) ||
          (limits_.per_prefix > 0 && same_prefix >= limits_.per_prefix)) {
        if (!can_tell) {
          net_stream::Close(conn);
          continue;
        }
        tell();
      } else if (serving >= most) {
        // Full: the prefix holding the most gives way to one holding fewer,
        // by its oldest connection that has not signed in, else by its
        // session idle the longest; a connection whose request is being
        // answered (a sign-in waiting for its password check) is left be.
        std::string biggest;
        int biggest_held = same_prefix + 1;
        for (const auto& holder : held) {
          if (holder.second > biggest_held) {
            biggest = holder.first;
            biggest_held = holder.second;
          }
        }
        Worker* victim = nullptr;
        for (Worker& worker : workers) {
          if (biggest.empty() || worker.busy || worker.prefix != biggest || worker.slot->stop.load() ||
              worker.slot->answering.load())
            continue;
          if (!worker.slot->signed_in.load()) {
            victim = &worker;
            break;
          }
          if (victim == nullptr || worker.slot->active_ms.load() < victim->slot->active_ms.load())
            victim = &worker;
        }
        // No prefix holds more than the newcomer's: a crowd spread one or
        // two connections over many prefixes (an IPv6 /56 holds 256 /64s)
        // would keep every newcomer out. The oldest connection that has not
        // signed in gives way, whichever prefix holds it: an honest client
        // signs in within seconds of its handshake, while a crowd that only
        // holds its connections open keeps losing its oldest.
        for (Worker& worker : workers) {
          if (victim != nullptr) break;
          if (worker.busy || worker.slot->stop.load() || worker.slot->answering.load() ||
              worker.slot->signed_in.load())
            continue;
          victim = &worker;
        }
        if (victim != nullptr) {
          victim->slot->stop = true;
        } else if (can_tell) {
          tell();
        } else {
          net_stream::Close(conn);
          continue;
        }
      }
    }
    ++connections_;
    const uint64_t number = ++numbered;
    auto slot = std::make_shared<Slot>();
    auto serve = [this, conn, number, address, slot, as_busy] {
      if (as_busy) {
        ServeBusy(conn, number, address, *slot);
        net_stream::Close(conn);
      } else {
        Serve(conn, number, address, *slot);
        net_stream::Close(conn);
        for (const auto& closed : closed_) closed(number);
      }
    };
    if (most == 1) {
      serve();
      continue;
    }
    workers.push_back({std::thread([serve, slot] {
                         serve();
                         slot->done.store(true);
                       }),
                       slot, address, prefix, as_busy});
  }
  for (Worker& worker : workers) worker.slot->stop = true;
  for (Worker& worker : workers) worker.thread.join();
}

namespace {

// A request's header and body; 1 read, 0 the client closed, -1 broken (the
// reason in *why).
template <class ChannelT>
int ReadRequest(ChannelT& channel, uint32_t max_packet_bytes, Request* request, bool* is_request,
                std::string* why) {
  uint8_t h[18];
  int r = channel.Read(h, 12, true);
  if (r == 0) return 0;
  if (r < 0) {
    *why = "broken packet header";
    return -1;
  }
  uint32_t flags = h[9] >> 4;
  size_t extra = ((flags & 1) ? 2 : 0) + ((flags & 2) ? 4 : 0);
  if (extra && channel.Read(h + 12, extra, false) <= 0) {
    *why = "broken packet header";
    return -1;
  }
  uint32_t length = (static_cast<uint32_t>(h[0]) << 8) | h[1];
  if (flags & 1) length |= ((static_cast<uint32_t>(h[12]) << 8 | h[13]) << 16);
  if (length > kMaxBody || length > max_packet_bytes) {
    *why = "packet too long";
    return -1;
  }
  request->component = static_cast<uint16_t>((h[2] << 8) | h[3]);
  request->command = static_cast<uint16_t>((h[4] << 8) | h[5]);
  request->user = h[8] & 0x0F;
  request->message_number = ((h[9] & 0x0Fu) << 16) | (static_cast<uint32_t>(h[10]) << 8) | h[11];
  request->body.assign(length, '\0');
  if (length && channel.Read(reinterpret_cast<uint8_t*>(&request->body[0]), length, false) <= 0) {
    *why = "broken packet body";
    return -1;
  }
  *is_request = (h[8] >> 4) == 0;
  return 1;
}

}  // namespace

void Server::ServeBusy(int conn, uint64_t number, const std::string& address, Slot& slot) {
  Channel channel(conn, secure_, stop_, slot.stop, 0, ServingCertificates());
  // The whole exchange is bounded: a newcomer that dawdles is simply closed.
  channel.SetDeadline(limits_.handshake_ms > 0 ? std::min(limits_.handshake_ms, 5000) : 5000);
  if (secure_ && !channel.Handshake().empty()) return;
  for (;;) {
    Request request;
    request.connection = number;
    request.address = address;
    bool is_request = false;
    std::string why;
    if (ReadRequest(channel, std::min(limits_.max_packet_bytes, kMaxRequestBeforeSignIn), &request, &is_request,
                    &why) <= 0)
      return;
    if (!is_request) continue;
    Answer answer = limits_.busy(request);
    if (answer.kind != Answer::Kind::kErrorReply) return;
    channel.Write(FramePacket(3, request.user, request.component, request.command, answer.error_field,
                              request.message_number, answer.body));
    return;
  }
}

void Server::Serve(int conn, uint64_t number, const std::string& address, Slot& slot) {
  const auto taken = std::chrono::steady_clock::now();
  Channel channel(conn, secure_, stop_, slot.stop, limits_.idle_ms, ServingCertificates());
  if (secure_) {
    channel.SetDeadline(limits_.handshake_ms);
    std::string why = channel.Handshake();
    if (!why.empty()) return Fail(why);
    channel.SetDeadline(0);
    ++handshakes_;
  }
  bool signed_in = false;
  // The sign-in deadline counts from the end of the handshake (which has a
  // deadline of its own, and is slow when the service is).
  const auto shaken = std::chrono::steady_clock::now();
  auto signin_from = shaken, active_at = taken;
  slot.active_ms = SteadyMsNow();
  for (;;) {
    // The deadline for the next request: a sign-in in time, then requests
    // other than keep-alives in time.
    bool deadline = false;
    std::chrono::steady_clock::time_point until;
    if (!signed_in && limits_.signin_ms > 0) {
      deadline = true;
      until = signin_from + std::chrono::milliseconds(limits_.signin_ms);
    } else if (signed_in && limits_.session_idle_ms > 0) {
      deadline = true;
      until = active_at + std::chrono::milliseconds(limits_.session_idle_ms);
    }
    if (deadline) {
      channel.SetDeadlineAt(until);
    } else {
      channel.SetDeadline(0);
    }
    Request request;
    request.connection = number;
    request.address = address;
    bool is_request = false;
    std::string why;
    int r = ReadRequest(channel,
                        signed_in ? limits_.max_packet_bytes
                                  : std::min(limits_.max_packet_bytes, kMaxRequestBeforeSignIn),
                        &request, &is_request, &why);
    if (r == 0) return;
    if (r < 0) {
      if (deadline && std::chrono::steady_clock::now() >= until)
        return Fail(signed_in ? "only keep-alives for too long" : "no sign-in in time");
      return Fail(channel.idled() ? "idle for too long" : why);
    }
    if (!is_request) continue;  // only requests are answered
    Handler handler;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++request_count_;
      if (limits_.keep_requests) requests_.push_back(request);
      auto it = handlers_.find((static_cast<uint32_t>(request.component) << 16) | request.command);
      if (it != handlers_.end()) handler = it->second;
    }
    slot.answering = true;
    const auto asked = std::chrono::steady_clock::now();
    Answer answer = handler ? handler(request) : Answer::Reply("");
    // A request nothing answers for does nothing for a player: it keeps no
    // session from counting as idle.
    if (!handler) answer.activity = false;
    slot.answering = false;
    if (answer.kind == Answer::Kind::kClose) return;
    const auto now = std::chrono::steady_clock::now();
    // The sign-in deadline counts the client's time, not the service's: a
    // sign-in queued for its password check is not cut for the wait.
    if (!signed_in) signin_from += now - asked;
    if (answer.standing == Answer::Standing::kSignedIn) {
      signed_in = true;
    } else if (answer.standing == Answer::Standing::kSignedOut) {
      signed_in = false;
      signin_from = now;
    }
    if (!signed_in && answer.come_back_ms > 0)
      signin_from = std::max(signin_from, now + std::chrono::milliseconds(answer.come_back_ms));
    slot.signed_in = signed_in;
    if (answer.activity) {
      active_at = now;
      slot.active_ms = SteadyMsNow();
    }
    if (answer.kind != Answer::Kind::kSilence) {
      uint8_t type = answer.kind == Answer::Kind::kErrorReply ? 3 : 1;
      if (!channel.Write(FramePacket(type, request.user, request.component, request.command,
                                     answer.error_field, request.message_number, answer.body))) {
        return Fail("reply not sent");
      }
    }
    for (const Notification& n : answer.then) {
      if (!channel.Write(FramePacket(2, request.user, n.component, n.notification, 0, 0, n.body)))
        return Fail("notification not sent");
    }
  }
}

}  // namespace service_server
