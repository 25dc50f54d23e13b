// ProtoSSL: the network library's TCP client connection, plain or with SSL 3.0
// on top (RSA key exchange, RC4 with an SHA-1 or MD5 MAC). One object resolves
// a host, connects a non-blocking stream socket, runs the client handshake,
// checks the server's certificate (signature by a listed authority over the
// whole PKCS#1 block, validity dates against the clock, host name) and then
// carries application data in SSL records. Randomness comes from the
// operating system.
//
// Threads: an object belongs to one thread at a time; it takes no locks.
// Everything is polled: ProtoSSLUpdate (also run by send and receive) advances
// the connection as far as the socket allows; nothing blocks.
// Results: see the state and selector lists in the .cpp; failures are states
// 0x1001..0x1007, read back as 'fail' -1..-7. Bad peer input (malformed or
// oversized records, unknown suites, out-of-order messages, bad MACs) ends the
// connection in a failure state; it never reads or writes outside the
// connection's two fixed buffers.
#ifndef ZANVIL_NET_SSL_PROTO_SSL_H_
#define ZANVIL_NET_SSL_PROTO_SSL_H_

#include <cstddef>
#include <cstdint>

struct ProtoSSLRef;

enum ProtoSSLState : int32_t {
  kSslIdle = 0,
  kSslResolving = 1,
  kSslAddressKnown = 2,
  kSslConnecting = 3,
  kSslSendHello = 20,
  kSslRecvHello = 21,
  kSslSendKeyExchange = 22,
  kSslSendChangeCipher = 23,
  kSslSendFinished = 24,
  kSslRecvChangeCipher = 25,
  kSslRecvFinished = 26,
  kSslSecure = 30,
  kSslPlain = 31,
  kSslFailHost = 0x1001,
  kSslFailConnect = 0x1002,
  kSslFailCertUnreadable = 0x1003,
  kSslFailCertHost = 0x1004,
  kSslFailCertTrust = 0x1005,
  kSslFailProtocol = 0x1006,
  kSslFailRecordSize = 0x1007,
};

// Why a connection failed, beside the failure state: the state says which
// step failed, this what the peer or the network did, for a person to read.
enum class ProtoSSLCause : int32_t {
  kNone = 0,          // not failed
  kNameNotFound = 1,  // the host name did not resolve (or is no host name)
  kRefused = 2,       // the connection was never made: nothing listens, or the way is closed
  kClosed = 3,        // the peer took the connection and closed it during the handshake
  kNotSsl = 4,        // the peer answered with bytes that are no SSL 3.0 handshake
  kCertificate = 5,   // the peer's certificate was refused
};

ProtoSSLRef* ProtoSSLCreate();
void ProtoSSLDestroy(ProtoSSLRef* ref);
// host: "name" or "name:port", an IPv6 address bare ("::1") or in brackets
// ("[::1]", "[::1]:port") (null = empty); addr (host order) is used when
// the name is no address; port when the text has none. A name with several
// addresses (IPv6 and IPv4) is tried at each in turn until one connects.
int32_t ProtoSSLConnect(ProtoSSLRef* ref, int32_t secure, const char* host, uint32_t addr, int32_t port);
// The host text of ProtoSSLConnect: copies the name (before any ':', or an
// IPv6 address without its brackets) into `host`, sets `port` when the
// text has one (1-65535) and `dotted` (host order) when the name is a
// dotted address, else 0. False, with `host` empty, for a name that does
// not fit `hostSize`, an unclosed bracket or a bad port.
bool ProtoSSLParseHost(const char* text, char* host, size_t hostSize, int32_t* port, uint32_t* dotted);
int32_t ProtoSSLDisconnect(ProtoSSLRef* ref);
void ProtoSSLUpdate(ProtoSSLRef* ref);
int32_t ProtoSSLSend(ProtoSSLRef* ref, const char* data, int32_t length);
int32_t ProtoSSLRecv(ProtoSSLRef* ref, char* buffer, int32_t size);
int32_t ProtoSSLStatus(ProtoSSLRef* ref, int32_t selector, void* buffer, int32_t size);
ProtoSSLCause ProtoSSLFailCause(const ProtoSSLRef* ref);
int32_t ProtoSSLControl(ProtoSSLRef* ref, int32_t selector, int32_t value, int32_t unused, void* data);

#endif  // ZANVIL_NET_SSL_PROTO_SSL_H_
