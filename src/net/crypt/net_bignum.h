// Big numbers for RSA private-key work on the loopback peers and the online
// service: modulus-long Montgomery multiplication on little-endian 32-bit
// limbs, and reading an INTEGER out of a DER key file.
// Units: numbers cross the interface as big-endian byte strings, as the key
// files and the wire hold them.
// Bad input: an even or empty modulus gives a zero result of the modulus's
// length; a DER read past the buffer's end fails and moves nothing.
#ifndef ZANVIL_NET_CRYPT_NET_BIGNUM_H_
#define ZANVIL_NET_CRYPT_NET_BIGNUM_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace net_bignum {

using Bytes = std::vector<uint8_t>;
using Limbs = std::vector<uint32_t>;

// The low `limbs` limbs of a big-endian byte string, and back to `length`
// bytes.
Limbs FromBytes(const Bytes& b, size_t limbs);
Bytes ToBytes(const Limbs& l, size_t length);

// x^d mod n. The same squarings and multiplications run whatever the
// exponent's bits, so the time it takes tells little of a private key.
Bytes ModPow(const Bytes& x, const Bytes& d, const Bytes& n);

// One DER INTEGER at *at, without its leading zero bytes; *at moves past it.
bool DerInteger(const Bytes& der, size_t* at, Bytes* out);

}  // namespace net_bignum

#endif  // ZANVIL_NET_CRYPT_NET_BIGNUM_H_
