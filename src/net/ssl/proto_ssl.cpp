/*
 * Runs a client connection, plain or SSL 3.0, as a state machine that the caller drives by
 * polling. ProtoSSLConnect parses the host and starts a lookup if needed; ProtoSSLUpdate then
 * tries the addresses, waits for the stream and, when secure, lets RunSecure exchange handshake
 * records until kSslSecure. Send and receive call the update themselves when they need progress.
 * One SecureState holds a single outgoing buffer and a single incoming record, so each must be
 * drained before the next is handled. Failures are states from 0x1000 up, and the first one
 * recorded stays until a new connect or a disconnect.
 */
#include "net/ssl/proto_ssl.h"

#include <cstring>

#include "net/crypt/net_crypt.h"
#include "net/platform/net_platform.h"
#include "net/socket/net_socket.h"
#include "net/ssl/ssl_cert.h"
#include "net/ssl/ssl_key_schedule.h"

namespace {

constexpr int32_t kTag = VormCode("pssl");
constexpr int32_t kSendBufferSize = 16384;
// Holds one whole record with its header: 17408 bytes, so at most 17403 of content including the
// MAC. A header that announces more fails the connection before its content is read.
constexpr int32_t kRecvBufferSize = 0x4400;
// Leaves room in the send buffer for header and MAC: 16000 + 5 + 20 is 16025 of 16384 bytes.
constexpr int32_t kMaxAppPayload = 16000;
constexpr int32_t kHeader = 5;

constexpr uint8_t kTypeChangeCipher = 20;
constexpr uint8_t kTypeAlert = 21;
constexpr uint8_t kTypeHandshake = 22;
constexpr uint8_t kTypeAppData = 23;

constexpr uint8_t kMsgServerHello = 2;
constexpr uint8_t kMsgCertificate = 11;
constexpr uint8_t kMsgServerKeyExchange = 12;
constexpr uint8_t kMsgCertificateRequest = 13;
constexpr uint8_t kMsgServerHelloDone = 14;
constexpr uint8_t kMsgClientKeyExchange = 16;
constexpr uint8_t kMsgFinished = 20;
constexpr uint8_t kMsgClientHello = 1;

struct Suite {
  uint8_t id_high;
  uint8_t id_low;
  uint8_t key_exchange;  // 1 = RSA
  uint8_t cipher;        // 1 = RC4 with a 128-bit key
  uint8_t mac_len;
};
// The ClientHello spells out the same two suites by hand, so a change here must be made there too.
// ReadServerHello accepts a server's choice only from this table.
constexpr Suite kSuites[] = {
    {0x00, 0x05, 1, 1, 20},  // SSL_RSA_WITH_RC4_128_SHA
    {0x00, 0x04, 1, 1, 16},  // SSL_RSA_WITH_RC4_128_MD5
};

// Everything one secure session needs. ClearSecure zeroes it as raw bytes, so its members must
// stay valid when all zero.
struct SecureState {
  uint32_t send_seq;
  int32_t send_pos;
  int32_t send_len;
  uint32_t recv_seq;
  // Progress through the current record: recv_have bytes are in recv_buf out of recv_total, header
  // included, and recv_total is 0 until the header is complete. Once decoded is set, recv_pos to
  // recv_end is the content not yet used, without the MAC.
  int32_t recv_have;
  int32_t recv_total;
  int32_t recv_pos;
  int32_t recv_end;
  int32_t decoded;
  const Suite* suite;
  uint8_t randoms[64];  // client random, then server random
  uint8_t pre_master[48];
  uint8_t master[48];
  uint8_t key_block[128];
  // These four are offsets into key_block, not sizes. With a 20-byte MAC they are client_mac 0,
  // server_mac 20, client_key 40 and server_key 56, and the last key ends at 72 of the 128 bytes.
  int32_t server_mac;
  int32_t client_mac;
  int32_t server_key;
  int32_t client_key;
  bool send_keyed;
  bool recv_keyed;
  bool got_hello;
  bool got_cert;
  VormMD5 hs_md5;
  VormSHA1 hs_sha1;
  VormARC4 recv_rc4;
  VormARC4 send_rc4;
  ProtoSSLCert cert;
  uint8_t send_buf[kSendBufferSize];
  uint8_t recv_buf[kRecvBufferSize];
};

}  // namespace

struct ProtoSSLRef {
  VormNetSocket* sock;
  VormNetLookupRec* lookup;
  int32_t group;
  void* group_data;
  char host[256];
  VormSockAddr peer;  // the port, and the address while it is IPv4
  // The host's addresses, tried in turn: the next is taken when one refuses.
  VormNetHostAddr addrs[kVormNetLookupAddrs];
  int32_t addr_count;
  int32_t addr_next;
  int32_t state;
  int32_t closed;
  // The stream was made at least once since the last connect: a failure
  // after it is the peer's doing, not a refusal.
  bool reached;
  SecureState* secure;
  int32_t ncrt;
  int32_t xdns;
  // Fuzzing feeds server bytes from memory instead of a socket.
  bool feeding;
  const uint8_t* feed;
  int32_t feed_len;
};

namespace {

void Put24(uint8_t* p, int32_t v) {
  p[0] = static_cast<uint8_t>(v >> 16);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v);
}
int32_t Get24(const uint8_t* p) { return (p[0] << 16) | (p[1] << 8) | p[2]; }
int32_t Get16(const uint8_t* p) { return (p[0] << 8) | p[1]; }

// Depends on the numbering of the states: failures lie at 0x1000 and above, while the handshake
// lies between kSslSendHello and kSslSecure. A new state must be numbered to fit.
bool Failed(const ProtoSSLRef* ref) { return ref->state >= 0x1000; }
bool InHandshake(const ProtoSSLRef* ref) { return ref->state >= kSslSendHello && ref->state < kSslSecure; }

// Keeps the first failure, so a later error that merely follows from it does not hide the cause.
void Fail(ProtoSSLRef* ref, int32_t state) {
  if (!Failed(ref)) ref->state = state;
}

void ResetRecv(SecureState* s) {
  s->recv_have = 0;
  s->recv_total = 0;
  s->recv_pos = 0;
  s->recv_end = 0;
  s->decoded = 0;
}

void ClearSecure(SecureState* s) {
  // Wipes keys and buffers along with the counters.
  std::memset(s, 0, sizeof(*s));
}

void CloseSocketAndLookup(ProtoSSLRef* ref) {
  if (ref->sock) {
    VormNetSocketClose(ref->sock);
    ref->sock = nullptr;
  }
  if (ref->lookup) {
    ref->lookup->Release(ref->lookup);
    ref->lookup = nullptr;
  }
}

// Returns the count read, 0 when nothing is there yet, or a negative value at the end. Fed bytes
// that run out count as the end, so a fed connection finishes instead of waiting.
int32_t ReadBytes(ProtoSSLRef* ref, uint8_t* buffer, int32_t size) {
  if (ref->feeding) {
    if (ref->feed_len == 0) return -1;
    int32_t take = size < ref->feed_len ? size : ref->feed_len;
    std::memcpy(buffer, ref->feed, static_cast<size_t>(take));
    ref->feed += take;
    ref->feed_len -= take;
    return take;
  }
  return VormNetSocketRecvFrom(ref->sock, buffer, size, 0, nullptr, nullptr);
}

int32_t WriteBytes(ProtoSSLRef* ref, const uint8_t* data, int32_t length) {
  if (ref->feeding) return length;
  return VormNetSocketSendTo(ref->sock, data, length, 0, nullptr, 0);
}

// Both digests run over the same handshake bytes in the order sent and received, message headers
// included but record headers left out. The two Finished messages prove that both sides saw the
// same bytes.
void HashHandshake(SecureState* s, const uint8_t* data, int32_t length) {
  VormMD5Update(&s->hs_md5, data, length);
  VormSHA1Update(&s->hs_sha1, data, static_cast<uint32_t>(length));
}

// Appends one record to the send buffer; once the send side is keyed the MAC
// is added and payload plus MAC are encrypted.
void QueueRecord(SecureState* s, uint8_t type, const uint8_t* payload, int32_t length) {
  // There is no room check here. Callers start with an empty buffer or check the space first.
  uint8_t* rec = s->send_buf + s->send_len;
  int32_t mac_len = s->send_keyed ? s->suite->mac_len : 0;
  rec[0] = type;
  rec[1] = 3;
  rec[2] = 0;
  rec[3] = static_cast<uint8_t>((length + mac_len) >> 8);
  rec[4] = static_cast<uint8_t>(length + mac_len);
  std::memmove(rec + kHeader, payload, static_cast<size_t>(length));
  if (s->send_keyed) {
    // The MAC covers the plain payload and must be computed before the encryption. For 16000 bytes
    // with SHA-1 the header says 16020, stored as 0x3E and 0x94.
    ssl_keys::RecordMac(mac_len, s->key_block + s->client_mac, s->send_seq, type, rec + kHeader, length,
                        rec + kHeader + length);
    VormARC4Apply(&s->send_rc4, rec + kHeader, length + mac_len);
    ++s->send_seq;
  }
  s->send_len += kHeader + length + mac_len;
}

// The body may be at most kVormRSAMaxBytes long, the size of the largest encrypted pre-master
// secret. The message is hashed in plain form before QueueRecord may encrypt it.
void QueueHandshake(SecureState* s, uint8_t msg_type, const uint8_t* body, int32_t length) {
  uint8_t message[4 + kVormRSAMaxBytes];
  message[0] = msg_type;
  Put24(message + 1, length);
  std::memcpy(message + 4, body, static_cast<size_t>(length));
  HashHandshake(s, message, 4 + length);
  QueueRecord(s, kTypeHandshake, message, 4 + length);
}

// Builds the one message the current state calls for and moves to the next state. RunSecure calls
// it only with an empty send buffer, so the client's flight goes out one record at a time.
void BuildClientMessage(ProtoSSLRef* ref) {
  SecureState* s = ref->secure;
  switch (ref->state) {
    case kSslSendHello: {
      VormMD5Init(&s->hs_md5);
      VormSHA1Init(&s->hs_sha1);
      if (VormRandomBytes(s->randoms, 32) != 0) return Fail(ref, kSslFailProtocol);
      // 43 bytes: version 2, random 32, session id length 1, suite list length 2, suites 4, and 2
      // for the compression list.
      uint8_t body[43];
      body[0] = 3;
      body[1] = 0;
      std::memcpy(body + 2, s->randoms, 32);
      body[34] = 0;  // no session id
      const uint8_t suites[] = {0, 4, 0x00, 0x05, 0x00, 0x04};
      std::memcpy(body + 35, suites, sizeof(suites));
      body[41] = 1;  // one compression method: null
      body[42] = 0;
      QueueHandshake(s, kMsgClientHello, body, sizeof(body));
      ref->state = kSslRecvHello;
      break;
    }
    case kSslSendKeyExchange: {
      // The secret starts with the protocol version, followed by 46 random bytes, 48 in all. It is
      // encrypted with the key from the server's certificate, so the certificate must have been
      // read by now.
      s->pre_master[0] = 3;
      s->pre_master[1] = 0;
      VormRSA rsa;
      if (VormRandomBytes(s->pre_master + 2, 46) != 0) return Fail(ref, kSslFailProtocol);
      VormRSAInit(&rsa, s->cert.modulus, s->cert.mod_len, s->cert.exponent, s->cert.exp_len);
      if (VormRSASetPaddedInput(&rsa, s->pre_master, 48) != 0) return Fail(ref, kSslFailProtocol);
      VormRSACompute(&rsa);
      QueueHandshake(s, kMsgClientKeyExchange, rsa.work, rsa.mod_len);
      ssl_keys::DeriveMaster(s->pre_master, s->randoms, s->randoms + 32, s->master);
      ssl_keys::DeriveKeyBlock(s->master, s->randoms, s->randoms + 32, s->key_block);
      // The pre-master secret and the RSA work area are no longer needed once the master secret
      // and the keys exist.
      std::memset(s->pre_master, 0, sizeof(s->pre_master));
      std::memset(&rsa, 0, sizeof(rsa));
      int32_t mac = s->suite->mac_len;
      s->client_mac = 0;
      s->server_mac = mac;
      s->client_key = 2 * mac;
      s->server_key = 2 * mac + 16;
      ref->state = kSslSendChangeCipher;
      break;
    }
    case kSslSendChangeCipher: {
      const uint8_t one = 1;
      QueueRecord(s, kTypeChangeCipher, &one, 1);
      // The cipher starts after the change-cipher record is queued, because that record itself
      // still goes out in the clear. Finished is then the first encrypted record, with sequence
      // number 0.
      VormARC4Init(&s->send_rc4, s->key_block + s->client_key, 16, 1);
      s->send_keyed = true;
      s->send_seq = 0;
      ref->state = kSslSendFinished;
      break;
    }
    case kSslSendFinished: {
      uint8_t finished[36];
      // The hashes are taken before QueueHandshake adds this very message to the digests. The
      // server's Finished is later checked against digests that do include it.
      ssl_keys::FinishedHashes(s->hs_md5, s->hs_sha1, s->master, "CLNT", finished);
      QueueHandshake(s, kMsgFinished, finished, sizeof(finished));
      ref->state = kSslRecvChangeCipher;
      break;
    }
    default:
      break;
  }
}

// Accepts one certificate message, after the hello. Only the first certificate in the list is
// parsed, and it must hold an RSA key because the key exchange encrypts with it.
void CheckCertificate(ProtoSSLRef* ref, const uint8_t* body, int32_t length) {
  SecureState* s = ref->secure;
  if (!s->got_hello || s->got_cert || length < 6) return Fail(ref, kSslFailProtocol);
  // The body begins with a 3-byte list length and a 3-byte length of the first certificate, hence
  // the 6 bytes taken off below.
  int32_t first = Get24(body + 3);
  if (first > length - 6) return Fail(ref, kSslFailProtocol);
  if (ProtoSSLParseCert(&s->cert, body + 6, first) != 0 || s->cert.key_type != kOidRsa) {
    return Fail(ref, kSslFailCertUnreadable);
  }
  // A nonzero ncrt skips the host name, signature and validity checks; parsing and the key type
  // test above still apply.
  if (!ref->ncrt) {
    if (!ProtoSSLMatchHost(s->cert.subject.common, ref->host)) return Fail(ref, kSslFailCertHost);
    if (!ProtoSSLVerifySignature(&s->cert)) return Fail(ref, kSslFailCertTrust);
    if (!ProtoSSLCheckValidity(&s->cert, VormTimeSecs())) return Fail(ref, kSslFailCertTrust);
  }
  s->got_cert = true;
}

void ReadServerHello(ProtoSSLRef* ref, const uint8_t* body, int32_t length) {
  SecureState* s = ref->secure;
  // 38 bytes is the shortest hello: version 2, random 32, session id length 1, suite 2,
  // compression 1. A full 32-byte session id raises the need to 70, which is tested once its
  // length is known.
  if (s->got_hello || length < 38) return Fail(ref, kSslFailProtocol);
  if (body[0] != 3 || body[1] != 0) return Fail(ref, kSslFailProtocol);
  std::memcpy(s->randoms + 32, body + 2, 32);
  int32_t sid = body[34];
  if (sid > 32 || 35 + sid + 3 > length) return Fail(ref, kSslFailProtocol);
  const uint8_t* p = body + 35 + sid;
  s->suite = nullptr;
  for (const Suite& suite : kSuites) {
    if (suite.id_high == p[0] && suite.id_low == p[1]) s->suite = &suite;
  }
  // A suite we did not offer leaves no MAC length to key with.
  if (!s->suite || p[2] != 0) return Fail(ref, kSslFailProtocol);
  s->got_hello = true;
}

// Acts on one handshake message of the current record in state 21.
void ReadHandshakeMessage(ProtoSSLRef* ref) {
  SecureState* s = ref->secure;
  const uint8_t* p = s->recv_buf + s->recv_pos;
  // A record may carry several messages, and each call takes one. A message must lie whole within
  // its record; one that runs past the end fails the connection.
  int32_t left = s->recv_end - s->recv_pos;
  if (left < 4) return Fail(ref, kSslFailProtocol);
  int32_t length = Get24(p + 1);
  if (length > left - 4) return Fail(ref, kSslFailProtocol);
  const uint8_t* body = p + 4;
  switch (p[0]) {
    case kMsgServerHello:
      ReadServerHello(ref, body, length);
      break;
    case kMsgCertificate:
      CheckCertificate(ref, body, length);
      break;
    case kMsgServerKeyExchange:
      if (length < 1 || body[0] != 1) Fail(ref, kSslFailProtocol);
      break;
    case kMsgCertificateRequest: {
      // We have no client certificate: say so with a warning and go on.
      const uint8_t alert[2] = {1, 41};
      if (s->send_len + kHeader + 2 <= kSendBufferSize) QueueRecord(s, kTypeAlert, alert, 2);
      break;
    }
    case kMsgServerHelloDone:
      // The key exchange needs both the suite from the hello and the key from the certificate, so
      // the server may not finish its flight without them.
      if (!s->got_hello || !s->got_cert) return Fail(ref, kSslFailProtocol);
      ref->state = kSslSendKeyExchange;
      break;
    default:
      return Fail(ref, kSslFailProtocol);
  }
  s->recv_pos += 4 + length;
}

// Reads what the socket has of the current record; true on progress.
bool ReceiveRecord(ProtoSSLRef* ref) {
  // Reads in two steps, header then content, and either may arrive in pieces over many calls. What
  // has arrived stays counted in recv_have, so the next call goes on from there.
  SecureState* s = ref->secure;
  bool progress = false;
  if (s->recv_have < kHeader) {
    int32_t got = ReadBytes(ref, s->recv_buf + s->recv_have, kHeader - s->recv_have);
    if (got < 0) {
      ref->closed = 1;
      return false;
    }
    s->recv_have += got;
    progress = got > 0;
    if (s->recv_have < kHeader) return progress;
    const uint8_t* h = s->recv_buf;
    // A header without version 3.0 gets length 0, which completes the record at 5 bytes so that
    // DecodeRecord rejects it at once. A reply starting "HTTP/" ends this way instead of having
    // its text read as a length.
    int32_t length = (h[1] == 3 && h[2] == 0) ? Get16(h + 3) : 0;
    if (length + kHeader > kRecvBufferSize) {
      ref->closed = 1;
      Fail(ref, kSslFailRecordSize);
      return false;
    }
    s->recv_total = length + kHeader;
  }
  if (s->recv_have < s->recv_total) {
    int32_t got = ReadBytes(ref, s->recv_buf + s->recv_have, s->recv_total - s->recv_have);
    if (got < 0) {
      ref->closed = 1;
      return progress;
    }
    s->recv_have += got;
    progress = progress || got > 0;
  }
  return progress;
}

// Checks, decrypts and authenticates a complete record in place. It must run exactly once per
// record, because the RC4 stream and the sequence number move on with each; the decoded flag
// ensures that.
void DecodeRecord(ProtoSSLRef* ref) {
  SecureState* s = ref->secure;
  uint8_t* rec = s->recv_buf;
  int32_t length = s->recv_total - kHeader;
  if (rec[0] < kTypeChangeCipher || rec[0] > kTypeAppData || rec[1] != 3 || rec[2] != 0) {
    ref->closed = 1;
    return Fail(ref, kSslFailProtocol);
  }
  if (s->recv_keyed) {
    int32_t mac_len = s->suite->mac_len;
    if (length < mac_len) {
      ref->closed = 1;
      return Fail(ref, kSslFailProtocol);
    }
    VormARC4Apply(&s->recv_rc4, rec + kHeader, length);
    // From here length is the content alone. The MAC lies right behind it and was computed over
    // this shorter length.
    length -= mac_len;
    uint8_t mac[20];
    ssl_keys::RecordMac(mac_len, s->key_block + s->server_mac, s->recv_seq, rec[0], rec + kHeader, length,
                        mac);
    if (std::memcmp(mac, rec + kHeader + length, static_cast<size_t>(mac_len)) != 0) {
      ref->closed = 1;
      return Fail(ref, kSslFailProtocol);
    }
  } else if (rec[0] == kTypeHandshake) {
    // Records in the clear are hashed whole, even when they hold several messages. The server's
    // Finished arrives encrypted and so stays out of the digests it is compared with.
    HashHandshake(s, rec + kHeader, length);
  }
  ++s->recv_seq;
  s->recv_pos = kHeader;
  s->recv_end = kHeader + length;
  s->decoded = 1;
}

// Acts on the decoded record; true when it was used up or changed the state.
bool ActOnRecord(ProtoSSLRef* ref) {
  SecureState* s = ref->secure;
  uint8_t type = s->recv_buf[0];
  const uint8_t* content = s->recv_buf + s->recv_pos;
  int32_t left = s->recv_end - s->recv_pos;
  // Warning level with code 0 is the orderly close; any other alert is a failure. Both use up the
  // record.
  if (type == kTypeAlert) {
    if (left >= 2 && content[0] == 1 && content[1] == 0) {
      ref->closed = 1;  // close notify
    } else {
      Fail(ref, kSslFailProtocol);
    }
    ResetRecv(s);
    return true;
  }
  switch (ref->state) {
    case kSslRecvHello:
      if (type != kTypeHandshake) {
        Fail(ref, kSslFailProtocol);
        break;
      }
      if (left > 0) ReadHandshakeMessage(ref);
      // While messages remain the record is kept, and the next round of RunSecure takes the next
      // one.
      if (s->recv_pos >= s->recv_end || Failed(ref)) ResetRecv(s);
      return true;
    case kSslRecvChangeCipher:
      if (type != kTypeChangeCipher || left != 1 || content[0] != 1) {
        Fail(ref, kSslFailProtocol);
        break;
      }
      VormARC4Init(&s->recv_rc4, s->key_block + s->server_key, 16, 1);
      s->recv_keyed = true;
      // DecodeRecord has already counted the change-cipher record, so the count is set back here
      // to make the server's Finished number 0 under the new keys.
      s->recv_seq = 0;
      ref->state = kSslRecvFinished;
      break;
    case kSslRecvFinished: {
      uint8_t want[36];
      ssl_keys::FinishedHashes(s->hs_md5, s->hs_sha1, s->master, "SRVR", want);
      // 40 bytes is a 4-byte message header plus 16 bytes of MD5 and 20 of SHA-1.
      if (type != kTypeHandshake || left != 40 || content[0] != kMsgFinished || Get24(content + 1) != 36 ||
          std::memcmp(content + 4, want, 36) != 0) {
        Fail(ref, kSslFailProtocol);
        break;
      }
      ref->state = kSslSecure;
      break;
    }
    case kSslSecure:
      // The record stays in the buffer, and no further record is read until ProtoSSLRecv has
      // emptied it. This holds a fast sender back. An empty data record is dropped below.
      if (type == kTypeAppData && left > 0) return false;  // waits for ProtoSSLRecv
      if (type == kTypeChangeCipher) Fail(ref, kSslFailProtocol);
      break;
    default:
      Fail(ref, kSslFailProtocol);  // the server speaks out of turn
      break;
  }
  ResetRecv(s);
  return true;
}

// Each round builds, writes, reads and acts as far as it can without waiting, and the loop ends
// when a round achieves nothing. Data left unsent or half received stays in place for the next
// call.
void RunSecure(ProtoSSLRef* ref) {
  SecureState* s = ref->secure;
  while ((ref->sock || ref->feeding) && ref->state >= kSslSendHello && ref->state <= kSslSecure) {
    bool progress = false;
    bool can_build = ref->state == kSslSendHello || ref->state == kSslSendKeyExchange ||
                     ref->state == kSslSendChangeCipher || ref->state == kSslSendFinished;
    if (s->send_len == 0 && can_build) {
      BuildClientMessage(ref);
      progress = true;
    }
    if (Failed(ref)) break;
    if (s->send_pos < s->send_len) {
      int32_t sent = WriteBytes(ref, s->send_buf + s->send_pos, s->send_len - s->send_pos);
      if (sent > 0) {
        s->send_pos += sent;
        progress = true;
      } else if (sent < 0) {
        ref->closed = 1;
        if (InHandshake(ref)) Fail(ref, kSslFailConnect);
        break;
      }
      // Positions return to zero only when everything is out; an empty buffer is the signal for
      // the next message or application record.
      if (s->send_pos == s->send_len) s->send_pos = s->send_len = 0;
    }
    if (!s->decoded) {
      progress = ReceiveRecord(ref) || progress;
      if (Failed(ref)) break;
      if (s->recv_total > 0 && s->recv_have == s->recv_total) {
        DecodeRecord(ref);
        progress = true;
        if (Failed(ref)) break;
      }
    }
    if (s->decoded) progress = ActOnRecord(ref) || progress;
    if (!progress) break;
  }
  // A peer that goes away mid-handshake has failed the connection.
  if (ref->closed && InHandshake(ref)) Fail(ref, kSslFailConnect);
}

// Strict dotted text: four decimal parts of at most 255. 0 when not one.
uint32_t ParseDotted(const char* text) {
  const char* p = text;
  int dots = 0;
  for (; *p; ++p) {
    if (*p == '.') {
      ++dots;
    } else if (*p < '0' || *p > '9') {
      return 0;
    }
  }
  if (dots != 3) return 0;
  uint32_t value = 0;
  p = text;
  for (int part = 0; part < 4; ++part) {
    uint32_t v = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
      v = v * 10 + static_cast<uint32_t>(*p++ - '0');
      if (++digits > 3) return 0;
    }
    if (digits == 0 || v > 255) return 0;
    value = (value << 8) | v;
    if (*p == '.') ++p;
  }
  return value;
}

}  // namespace

// Remembers the current memory group, so the secure state and the final frees use the same one
// even if the caller's group has changed since.
ProtoSSLRef* ProtoSSLCreate() {
  int32_t group;
  void* data;
  VormMemGroupQuery(&group, &data);
  auto* ref = static_cast<ProtoSSLRef*>(VormMemAlloc(sizeof(ProtoSSLRef), kTag, group, data));
  if (!ref) return nullptr;
  std::memset(ref, 0, sizeof(*ref));
  ref->group = group;
  ref->group_data = data;
  return ref;
}

void ProtoSSLDestroy(ProtoSSLRef* ref) {
  if (!ref) return;
  CloseSocketAndLookup(ref);
  if (ref->secure) {
    ClearSecure(ref->secure);
    VormMemFree(ref->secure, kTag, ref->group, ref->group_data);
  }
  VormMemFree(ref, kTag, ref->group, ref->group_data);
}

// Splits a host text into name, optional port and IPv4 value. "[::1]:8443" gives "::1" and 8443,
// and "example.com" leaves *port as the caller set it. On failure after the size check the host is
// left empty.
bool ProtoSSLParseHost(const char* text, char* host, size_t hostSize, int32_t* port, uint32_t* dotted) {
  if (text == nullptr) text = "";
  *dotted = 0;
  if (hostSize == 0) return false;
  host[0] = '\0';
  const char* name = text;
  const char* colon = std::strchr(text, ':');
  size_t name_len = colon ? static_cast<size_t>(colon - text) : std::strlen(text);
  if (text[0] == '[') {
    // "[v6]" or "[v6]:port": the address inside, without the brackets.
    const char* close = std::strchr(text, ']');
    if (!close || (close[1] != '\0' && close[1] != ':')) return false;
    name = text + 1;
    name_len = static_cast<size_t>(close - name);
    colon = close[1] == ':' ? close + 1 : nullptr;
  } else if (colon && std::strchr(colon + 1, ':')) {
    // Two colons: a bare IPv6 address, which leaves no room for a port.
    colon = nullptr;
    name_len = std::strlen(text);
  }
  // Too long to keep whole; a cut name would be checked against the wrong host.
  if (name_len >= hostSize) return false;
  if (colon) {
    // The loop stops once the value passes 65535, so a long row of digits cannot overflow. A colon
    // with no digits leaves 0, which is refused like an explicit port 0.
    int32_t value = 0;
    const char* p = colon + 1;
    while (*p >= '0' && *p <= '9' && value <= 65535) value = value * 10 + (*p++ - '0');
    if (*p != '\0' || value <= 0 || value > 65535) return false;
    *port = value;
  }
  std::memcpy(host, name, name_len);
  host[name_len] = '\0';
  *dotted = ParseDotted(host);
  return true;
}

// Drops any earlier connection and starts a new one without waiting for it. A negative return
// means no memory or no socket; a bad host returns 0 and shows up as a failed state. The ncrt and
// xdns settings carry over from before.
int32_t ProtoSSLConnect(ProtoSSLRef* ref, int32_t secure, const char* host, uint32_t addr, int32_t port) {
  CloseSocketAndLookup(ref);
  ref->state = kSslIdle;
  ref->closed = 1;
  ref->reached = false;
  if (secure) {
    if (!ref->secure) {
      ref->secure =
          static_cast<SecureState*>(VormMemAlloc(sizeof(SecureState), kTag, ref->group, ref->group_data));
      if (!ref->secure) return -8;
    }
    ClearSecure(ref->secure);
  } else if (ref->secure) {
    ClearSecure(ref->secure);
    VormMemFree(ref->secure, kTag, ref->group, ref->group_data);
    ref->secure = nullptr;
  }
  ref->sock = VormNetSocketOpen(kVormFamilyInet, kVormSockStream, 0);
  if (!ref->sock) return -9;
  if (ref->xdns) VormNetControl(ref->sock, VormCode("xins"), ref->xdns, nullptr, nullptr);

  uint32_t dotted = 0;
  if (!ProtoSSLParseHost(host, ref->host, sizeof(ref->host), &port, &dotted)) {
    ref->state = kSslFailHost;
    return 0;
  }
  // An address written in the host text wins over the addr argument. With neither, the name goes
  // to a lookup.
  if (dotted != 0) addr = dotted;
  VormSockAddrSet(&ref->peer, addr, static_cast<uint16_t>(port));
  ref->addr_count = 0;
  ref->addr_next = 0;
  if (addr != 0) {
    ref->addrs[0] = {};
    ref->addrs[0].family = kVormFamilyInet;
    // Stores the address with its highest byte first: 0x7F000001 becomes 127, 0, 0, 1.
    for (int i = 0; i < 4; ++i) ref->addrs[0].addr[i] = static_cast<uint8_t>(addr >> (24 - 8 * i));
    ref->addr_count = 1;
    ref->state = kSslAddressKnown;
  } else {
    ref->lookup = VormNetLookup(ref->host, 30000);
    ref->state = ref->lookup ? kSslResolving : kSslFailHost;
  }
  return 0;
}

// Wipes the secure state but keeps its memory for the next secure connect; ProtoSSLDestroy or a
// plain connect frees it.
int32_t ProtoSSLDisconnect(ProtoSSLRef* ref) {
  CloseSocketAndLookup(ref);
  ref->state = kSslIdle;
  ref->closed = 1;
  if (ref->secure) ClearSecure(ref->secure);
  return 0;
}

// Moves the connection as far as it can go now, possibly through several states in one call. It
// must be called repeatedly while resolving, connecting or in the handshake.
void ProtoSSLUpdate(ProtoSSLRef* ref) {
  if (ref->state == kSslResolving && ref->lookup) {
    int32_t done = ref->lookup->Done(ref->lookup);
    if (done != 0) {
      const int32_t count = ref->lookup->count;
      // The count is checked against the array size before the copy, and an empty result counts as
      // a name not found.
      if (done == 1 && count > 0 && count <= kVormNetLookupAddrs) {
        std::memcpy(ref->addrs, ref->lookup->addrs, sizeof(VormNetHostAddr) * static_cast<size_t>(count));
        ref->addr_count = count;
        ref->addr_next = 0;
        ref->state = kSslAddressKnown;
      } else {
        ref->state = kSslFailHost;
      }
      ref->lookup->Release(ref->lookup);
      ref->lookup = nullptr;
    }
  }
  // Each address in turn until one takes the connection; only when the
  // last refuses does the connect fail.
  while (ref->state == kSslAddressKnown) {
    const VormNetHostAddr& to = ref->addrs[ref->addr_next];
    const uint16_t port = VormSockAddrGetPort(&ref->peer);
    uint32_t v4 = 0;
    if (to.family == kVormFamilyInet) {
      v4 = (static_cast<uint32_t>(to.addr[0]) << 24) | (static_cast<uint32_t>(to.addr[1]) << 16) |
           (static_cast<uint32_t>(to.addr[2]) << 8) | to.addr[3];
    }
    VormSockAddrSet(&ref->peer, v4, port);
    if (VormNetSocketConnectHost(ref->sock, &to, port) >= 0) {
      ref->state = kSslConnecting;
    } else if (++ref->addr_next >= ref->addr_count) {
      ref->state = kSslFailConnect;
      ref->closed = 1;
    }
  }
  if (ref->state == kSslConnecting) {
    int32_t status = VormNetSocketInfo(ref->sock, VormCode("stat"), 0, nullptr, 0);
    if (status > 0) {
      ref->state = ref->secure ? kSslSendHello : kSslPlain;
      // Until this point closed is 1, set by the connect.
      ref->closed = 0;
      ref->reached = true;
    } else if (status < 0) {
      // The attempt began but failed later, so the next address gets its turn. The index rises
      // with every attempt, which bounds the nested calls by the number of addresses.
      if (++ref->addr_next < ref->addr_count) {
        ref->state = kSslAddressKnown;
        ProtoSSLUpdate(ref);  // on to the next address at once
        return;
      }
      ref->state = kSslFailConnect;
      ref->closed = 1;
    }
  }
  if (ref->secure) RunSecure(ref);
}

// A negative length means a terminated string. On a secure connection the result is the number of
// bytes queued, which may not have left yet; 0 means the previous record is still waiting and the
// caller should try again.
int32_t ProtoSSLSend(ProtoSSLRef* ref, const char* data, int32_t length) {
  if (length < 0) length = data ? static_cast<int32_t>(std::strlen(data)) : 0;
  if (ref->state == kSslPlain) return VormNetSocketSendTo(ref->sock, data, length, 0, nullptr, 0);
  if (ref->state != kSslSecure || !ref->secure) return -1;
  SecureState* s = ref->secure;
  if (s->send_len != 0) {
    ProtoSSLUpdate(ref);
    if (ref->state != kSslSecure) return -1;
    if (s->send_len != 0) return 0;
  }
  // One call makes at most one record: of 20000 bytes it takes 16000, and the caller sends the
  // remaining 4000.
  int32_t take = length < kMaxAppPayload ? length : kMaxAppPayload;
  QueueRecord(s, kTypeAppData, reinterpret_cast<const uint8_t*>(data), take);
  ProtoSSLUpdate(ref);
  return take;
}

// Secure data comes from one record at a time. A 100-byte record read with size 64 gives 64 bytes,
// then 36 on the next call.
int32_t ProtoSSLRecv(ProtoSSLRef* ref, char* buffer, int32_t size) {
  int32_t copied;
  if (ref->state == kSslPlain) {
    copied = VormNetSocketRecvFrom(ref->sock, buffer, size, 0, nullptr, nullptr);
  } else if (ref->state == kSslSecure && ref->secure) {
    SecureState* s = ref->secure;
    auto ready = [s] { return s->decoded && s->recv_buf[0] == kTypeAppData && s->recv_pos < s->recv_end; };
    if (!ready()) ProtoSSLUpdate(ref);
    if (ready()) {
      int32_t left = s->recv_end - s->recv_pos;
      copied = size < left ? size : left;
      if (copied > 0) std::memcpy(buffer, s->recv_buf + s->recv_pos, static_cast<size_t>(copied));
      s->recv_pos += copied;
      if (s->recv_pos >= s->recv_end) ResetRecv(s);
    } else {
      // Data already decoded is handed out before a close is reported. After that -1 means the
      // connection is over, and 0 that nothing has arrived yet.
      return (ref->state != kSslSecure || ref->closed) ? -1 : 0;
    }
  } else {
    return -1;
  }
  // Ends text for the caller when there is room; a completely filled buffer gets no terminator.
  if (copied > 0 && copied < size) buffer[copied] = '\0';
  return copied;
}

int32_t ProtoSSLStatus(ProtoSSLRef* ref, int32_t selector, void* buffer, int32_t size) {
  if (selector == VormCode("addr")) return static_cast<int32_t>(VormSockAddrGetAddr(&ref->peer));
  if (selector == VormCode("sock")) {
    if (!buffer || size != sizeof(VormNetSocket*)) return -1;
    std::memcpy(buffer, &ref->sock, sizeof(VormNetSocket*));
    return 0;
  }
  if (selector == VormCode("fail")) {
    if (!Failed(ref)) return 0;
    // A state of 0x1000 + n reads as -n, and a failure outside the named range gives -8.
    if (ref->state >= kSslFailHost && ref->state <= kSslFailRecordSize) return -(ref->state - 0x1000);
    return -8;
  }
  if (selector == VormCode("stat")) {
    if (Failed(ref) || !ref->sock) return -1;
    // Not yet connected or still in the handshake reads as 0, even when the socket beneath is
    // already up.
    if (ref->state < kSslSecure) return 0;
    return VormNetSocketInfo(ref->sock, VormCode("stat"), 0, nullptr, 0);
  }
  if (!ref->sock) return -1;
  return VormNetSocketInfo(ref->sock, selector, 0, buffer, size);
}

ProtoSSLCause ProtoSSLFailCause(const ProtoSSLRef* ref) {
  switch (ref->state) {
    case kSslFailHost:
      return ProtoSSLCause::kNameNotFound;
    case kSslFailConnect:
      // The same state covers both cases: a stream that once stood was closed by the peer, one
      // that never did was refused.
      return ref->reached ? ProtoSSLCause::kClosed : ProtoSSLCause::kRefused;
    case kSslFailCertUnreadable:
    case kSslFailCertHost:
    case kSslFailCertTrust:
      return ProtoSSLCause::kCertificate;
    case kSslFailProtocol:
    case kSslFailRecordSize:
      return ProtoSSLCause::kNotSsl;
    default:
      return ProtoSSLCause::kNone;
  }
}

// Stores settings or starts SSL on a standing plain connection. ncrt must be set before the
// certificate arrives, and xdns takes effect at the next ProtoSSLConnect, which passes it to the
// new socket.
int32_t ProtoSSLControl(ProtoSSLRef* ref, int32_t selector, int32_t value, int32_t, void*) {
  if (selector == VormCode("ncrt")) {
    ref->ncrt = value;
    return 0;
  }
  if (selector == VormCode("secu")) {
    if (ref->state != kSslPlain) return -1;
    if (!ref->secure) {
      ref->secure =
          static_cast<SecureState*>(VormMemAlloc(sizeof(SecureState), kTag, ref->group, ref->group_data));
      if (!ref->secure) return -1;
    }
    ClearSecure(ref->secure);
    // The handshake starts with the next update, over the same socket and with the host name given
    // at connect.
    ref->state = kSslSendHello;
    return 0;
  }
  if (selector == VormCode("xdns")) {
    ref->xdns = value;
    return 0;
  }
  return -1;
}

// ---- Key schedule and MAC ------------------------------------------------------

namespace ssl_keys {
namespace {

// One MD5(secret + SHA1(salt + secret + r1 + r2)) round of the SSL 3.0 mixer.
void MixRound(int round, const uint8_t* secret, const uint8_t* r1, const uint8_t* r2, uint8_t out[16]) {
  uint8_t salt[8];
  // The salt is "A", "BB", "CCC" and so on; round 7 gives eight times "H", which just fills the
  // array.
  std::memset(salt, 'A' + round, static_cast<size_t>(round + 1));
  uint8_t inner[20];
  VormSHA1 sha;
  VormSHA1Init(&sha);
  VormSHA1Update(&sha, salt, static_cast<uint32_t>(round + 1));
  VormSHA1Update(&sha, secret, 48);
  VormSHA1Update(&sha, r1, 32);
  VormSHA1Update(&sha, r2, 32);
  VormSHA1Final(&sha, inner, 20);
  VormMD5 md5;
  VormMD5Init(&md5);
  VormMD5Update(&md5, secret, 48);
  VormMD5Update(&md5, inner, 20);
  VormMD5Final(&md5, out, 16);
}

}  // namespace

void DeriveMaster(const uint8_t pre_master[48], const uint8_t client_random[32],
                  const uint8_t server_random[32], uint8_t master[48]) {
  // Three rounds of 16 bytes make the 48-byte master secret.
  for (int round = 0; round < 3; ++round) {
    MixRound(round, pre_master, client_random, server_random, master + 16 * round);
  }
}

void DeriveKeyBlock(const uint8_t master[48], const uint8_t client_random[32],
                    const uint8_t server_random[32], uint8_t key_block[128]) {
  for (int round = 0; round < 8; ++round) {
    // The server's random goes first here, the reverse of DeriveMaster; swapping them would give
    // keys the server does not share.
    MixRound(round, master, server_random, client_random, key_block + 16 * round);
  }
}

// Computes the SSL 3.0 record MAC, an inner hash wrapped in an outer one. mac_len also selects the
// hash: 20 is SHA-1 with 40 pad bytes, and any other value takes the MD5 branch with 48.
void RecordMac(int32_t mac_len, const uint8_t* secret, uint32_t sequence, uint8_t type, const uint8_t* data,
               int32_t length, uint8_t* out) {
  uint8_t pad1[48], pad2[48];
  std::memset(pad1, 0x36, sizeof(pad1));
  std::memset(pad2, 0x5c, sizeof(pad2));
  // Eight bytes of sequence number, of which the upper four stay zero, then the type and the
  // two-byte content length. The sequence number makes a repeated or reordered record fail its
  // check.
  uint8_t header[11] = {0, 0, 0, 0};
  header[4] = static_cast<uint8_t>(sequence >> 24);
  header[5] = static_cast<uint8_t>(sequence >> 16);
  header[6] = static_cast<uint8_t>(sequence >> 8);
  header[7] = static_cast<uint8_t>(sequence);
  header[8] = type;
  header[9] = static_cast<uint8_t>(length >> 8);
  header[10] = static_cast<uint8_t>(length);
  if (mac_len == 20) {
    uint8_t inner[20];
    VormSHA1 sha;
    VormSHA1Init(&sha);
    VormSHA1Update(&sha, secret, 20);
    VormSHA1Update(&sha, pad1, 40);
    VormSHA1Update(&sha, header, 11);
    VormSHA1Update(&sha, data, static_cast<uint32_t>(length));
    VormSHA1Final(&sha, inner, 20);
    VormSHA1Init(&sha);
    VormSHA1Update(&sha, secret, 20);
    VormSHA1Update(&sha, pad2, 40);
    VormSHA1Update(&sha, inner, 20);
    VormSHA1Final(&sha, out, 20);
  } else {
    uint8_t inner[16];
    VormMD5 md5;
    VormMD5Init(&md5);
    VormMD5Update(&md5, secret, 16);
    VormMD5Update(&md5, pad1, 48);
    VormMD5Update(&md5, header, 11);
    VormMD5Update(&md5, data, length);
    VormMD5Final(&md5, inner, 16);
    VormMD5Init(&md5);
    VormMD5Update(&md5, secret, 16);
    VormMD5Update(&md5, pad2, 48);
    VormMD5Update(&md5, inner, 16);
    VormMD5Final(&md5, out, 16);
  }
}

// Writes 16 bytes of MD5 followed by 20 of SHA-1. The sender label makes the client's and the
// server's results differ over the same handshake.
void FinishedHashes(const VormMD5& md5_in, const VormSHA1& sha1_in, const uint8_t master[48],
                    const char sender[4], uint8_t out[36]) {
  uint8_t pad1[48], pad2[48];
  std::memset(pad1, 0x36, sizeof(pad1));
  std::memset(pad2, 0x5c, sizeof(pad2));
  // Works on copies, since finishing a digest would end it, and the running ones are still needed
  // for the server's Finished.
  VormMD5 md5 = md5_in;
  uint8_t inner[20];
  VormMD5Update(&md5, sender, 4);
  VormMD5Update(&md5, master, 48);
  VormMD5Update(&md5, pad1, 48);
  VormMD5Final(&md5, inner, 16);
  VormMD5Init(&md5);
  VormMD5Update(&md5, master, 48);
  VormMD5Update(&md5, pad2, 48);
  VormMD5Update(&md5, inner, 16);
  VormMD5Final(&md5, out, 16);
  VormSHA1 sha = sha1_in;
  VormSHA1Update(&sha, sender, 4);
  VormSHA1Update(&sha, master, 48);
  VormSHA1Update(&sha, pad1, 40);
  VormSHA1Final(&sha, inner, 20);
  VormSHA1Init(&sha);
  VormSHA1Update(&sha, master, 48);
  VormSHA1Update(&sha, pad2, 40);
  VormSHA1Update(&sha, inner, 20);
  VormSHA1Final(&sha, out + 16, 20);
}

// Drives the receiving code from memory. The first two bytes give the length of the handshake
// part, high byte first, and the rest feeds the data phase: 00 03 followed by ten bytes splits
// them into 3 and 7. The result is the state the data phase ended in.
int32_t FeedServerBytes(const uint8_t* data, int32_t length) {
  if (length < 2) return -1;
  int32_t first = Get16(data);
  data += 2;
  length -= 2;
  // A length beyond the input is cut to what is there, leaving the data phase empty.
  if (first > length) first = length;
  int32_t final_state = 0;
  // Each phase gets a fresh connection, so a failed handshake does not keep the data phase from
  // running.
  for (int phase = 0; phase < 2; ++phase) {
    ProtoSSLRef* ref = ProtoSSLCreate();
    if (!ref) return -1;
    ref->secure =
        static_cast<SecureState*>(VormMemAlloc(sizeof(SecureState), kTag, ref->group, ref->group_data));
    if (!ref->secure) {
      ProtoSSLDestroy(ref);
      return -1;
    }
    ClearSecure(ref->secure);
    SecureState* s = ref->secure;
    VormStrnCpy(ref->host, "fuzz.test", sizeof(ref->host));
    ref->feeding = true;
    ref->closed = 0;
    VormMD5Init(&s->hs_md5);
    VormSHA1Init(&s->hs_sha1);
    if (phase == 0) {
      // The handshake flight; the certificate checks run unless the first byte is odd.
      ref->ncrt = first > 0 && (data[0] & 1) ? 0 : 1;
      ref->feed = data;
      ref->feed_len = first;
      ref->state = kSslRecvHello;
      ProtoSSLUpdate(ref);
    } else {
      // The data phase with fixed keys.
      s->suite = (length - first) > 0 && (data[first] & 1) ? &kSuites[1] : &kSuites[0];
      int32_t mac = s->suite->mac_len;
      // Known bytes 0 to 127 stand in for a derived key block, with the same layout that the key
      // exchange sets up.
      for (int i = 0; i < 128; ++i) s->key_block[i] = static_cast<uint8_t>(i);
      s->client_mac = 0;
      s->server_mac = mac;
      s->client_key = 2 * mac;
      s->server_key = 2 * mac + 16;
      VormARC4Init(&s->recv_rc4, s->key_block + s->server_key, 16, 1);
      VormARC4Init(&s->send_rc4, s->key_block + s->client_key, 16, 1);
      s->recv_keyed = s->send_keyed = true;
      ref->feed = data + first;
      ref->feed_len = length - first;
      ref->state = kSslSecure;
      char buffer[512];
      for (int i = 0; i < 64 && ProtoSSLRecv(ref, buffer, sizeof(buffer)) > 0; ++i) {
      }
    }
    final_state = ref->state;
    ProtoSSLDestroy(ref);
  }
  return final_state;
}

}  // namespace ssl_keys
