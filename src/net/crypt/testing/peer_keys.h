// Test-only big-number and key-file helpers of the loopback test peers (the
// SSL test server and the online service's peer). Their private-key
// operation is written apart from the client's RSA so that a fault in one
// cannot hide behind the other.
#ifndef ZANVIL_NET_CRYPT_TESTING_PEER_KEYS_H_
#define ZANVIL_NET_CRYPT_TESTING_PEER_KEYS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace crypt_testkit {

using Bytes = std::vector<uint8_t>;

// x^d mod n on big-endian byte strings (n odd), result as long as n.
Bytes ModPow(const Bytes& x, const Bytes& d, const Bytes& n);
// The cube root of an odd 160-bit value modulo 2^160 (20 bytes, big-endian).
Bytes CubeRootMod2e160(const Bytes& value);
// The whole file (empty when it cannot be read).
Bytes ReadAll(const std::string& path);
// The INTEGER at *at of a DER sequence (as the openssl tool writes an
// RSAPrivateKey), leading zeros dropped; *at moves past it. False when the
// bytes there are not a whole INTEGER.
bool DerInteger(const Bytes& der, size_t* at, Bytes* out);

}  // namespace crypt_testkit

#endif  // ZANVIL_NET_CRYPT_TESTING_PEER_KEYS_H_
