#include "net/crypt/testing/peer_keys.h"

#include <fstream>
#include <iterator>

#include "net/crypt/net_bignum.h"

namespace crypt_testkit {

using net_bignum::FromBytes;
using net_bignum::Limbs;
using net_bignum::ToBytes;

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool DerInteger(const Bytes& der, size_t* at, Bytes* out) { return net_bignum::DerInteger(der, at, out); }

Bytes ModPow(const Bytes& x, const Bytes& d, const Bytes& n) { return net_bignum::ModPow(x, d, n); }

Bytes CubeRootMod2e160(const Bytes& value) {
  const size_t k = 5;
  Limbs h = FromBytes(value, k);
  auto mul = [&](const Limbs& a, const Limbs& b) {
    Limbs out(k, 0);
    for (size_t i = 0; i < k; ++i) {
      uint64_t carry = 0;
      for (size_t j = 0; i + j < k; ++j) {
        uint64_t v = out[i + j] + static_cast<uint64_t>(a[i]) * b[j] + carry;
        out[i + j] = static_cast<uint32_t>(v);
        carry = v >> 32;
      }
    }
    return out;
  };
  Limbs s(k, 0);
  s[0] = 1;
  for (int bit = 1; bit < 160; ++bit) {
    Limbs cube = mul(mul(s, s), s);
    uint32_t differs = (cube[bit / 32] ^ h[bit / 32]) >> (bit % 32) & 1;
    if (differs) s[bit / 32] |= 1u << (bit % 32);
  }
  return ToBytes(s, 20);
}

}  // namespace crypt_testkit
