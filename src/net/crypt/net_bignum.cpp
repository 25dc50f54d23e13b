/*
 * Computes modular powers of big-endian byte strings and reads DER integers. Numbers are held as
 * 32-bit limbs, least significant first. ModPow converts its inputs, moves them into Montgomery
 * form, squares and multiplies there, and converts back, which avoids any long division. The
 * modulus has to be odd for this to work.
 */
#include "net/crypt/net_bignum.h"

namespace net_bignum {
namespace {

bool GreaterEqual(const Limbs& a, const Limbs& b) {
  for (size_t i = a.size(); i-- > 0;) {
    if (a[i] != b[i]) return a[i] > b[i];
  }
  return true;
}

// The last borrow is dropped on purpose. With one limb, 2^32 + 3 is held as 3 plus a carry;
// subtracting 0xfffffffb wraps to 8, the true difference.
void SubInPlace(Limbs& a, const Limbs& b) {
  int64_t borrow = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    int64_t v = static_cast<int64_t>(a[i]) - b[i] - borrow;
    borrow = v < 0;
    a[i] = static_cast<uint32_t>(v);
  }
}

struct Montgomery {
  Limbs n;
  uint32_t n0inv;
  Limbs r2;

  explicit Montgomery(const Limbs& modulus) : n(modulus) {
    uint32_t inv = 1;  // Newton iteration for n[0]^-1 mod 2^32
    // For odd n[0], 1 is right in the lowest bit and each step doubles the correct bits: 1, 2, 4,
    // 8, 16, 32.
    for (int i = 0; i < 5; ++i) inv *= 2 - n[0] * inv;
    n0inv = 0u - inv;
    // R^2 mod n by doubling 1 a total of 2 * 32 * k times.
    size_t k = n.size();
    r2.assign(k, 0);
    r2[0] = 1;
    for (size_t i = 0; i < 64 * k; ++i) {
      uint32_t carry = 0;
      for (size_t j = 0; j < k; ++j) {
        uint32_t v = (r2[j] << 1) | carry;
        carry = r2[j] >> 31;
        r2[j] = v;
      }
      // The value stays below n, so its double is below 2n and one subtraction is enough.
      if (carry || GreaterEqual(r2, n)) SubInPlace(r2, n);
    }
  }

  // Returns a * b / R mod n, with R = 2^(32k). The product a * b must be below R * n, which keeps
  // the sum under 2n for the single subtraction at the end.
  Limbs Mul(const Limbs& a, const Limbs& b) const {
    size_t k = n.size();
    std::vector<uint64_t> t(k + 2, 0);
    for (size_t i = 0; i < k; ++i) {
      uint64_t c = 0;
      for (size_t j = 0; j < k; ++j) {
        uint64_t v = t[j] + static_cast<uint64_t>(a[j]) * b[i] + c;
        t[j] = v & 0xffffffffu;
        c = v >> 32;
      }
      uint64_t v = t[k] + c;
      t[k] = v & 0xffffffffu;
      t[k + 1] = v >> 32;
      // Chosen so that adding m * n makes the lowest limb zero; that limb is then dropped by
      // storing each result one place down.
      uint32_t m = static_cast<uint32_t>(t[0]) * n0inv;
      c = (t[0] + static_cast<uint64_t>(m) * n[0]) >> 32;
      for (size_t j = 1; j < k; ++j) {
        v = t[j] + static_cast<uint64_t>(m) * n[j] + c;
        t[j - 1] = v & 0xffffffffu;
        c = v >> 32;
      }
      v = t[k] + c;
      t[k - 1] = v & 0xffffffffu;
      t[k] = t[k + 1] + (v >> 32);
    }
    Limbs out(k);
    for (size_t j = 0; j < k; ++j) out[j] = static_cast<uint32_t>(t[j]);
    if (t[k] || GreaterEqual(out, n)) SubInPlace(out, n);
    return out;
  }
};

}  // namespace

// Bytes 01 02 03 04 05 become limbs 0x02030405 and 0x00000001. Leading bytes that do not fit are
// dropped.
Limbs FromBytes(const Bytes& b, size_t limbs) {
  Limbs out(limbs, 0);
  for (size_t i = 0; i < b.size(); ++i) {
    size_t from_end = b.size() - 1 - i;
    if (from_end / 4 < limbs) out[from_end / 4] |= static_cast<uint32_t>(b[i]) << (8 * (from_end % 4));
  }
  return out;
}

Bytes ToBytes(const Limbs& l, size_t length) {
  Bytes out(length, 0);
  for (size_t i = 0; i < length; ++i) {
    size_t from_end = length - 1 - i;
    if (from_end / 4 < l.size()) out[i] = static_cast<uint8_t>(l[from_end / 4] >> (8 * (from_end % 4)));
  }
  return out;
}

Bytes ModPow(const Bytes& x, const Bytes& d, const Bytes& n) {
  if (n.empty() || (n.back() & 1) == 0) return Bytes(n.size(), 0);
  size_t k = (n.size() + 3) / 4;
  Montgomery mont(FromBytes(n, k));
  // x need not be below n: it is below R and r2 is below n, which is all Mul asks.
  Limbs xm = mont.Mul(FromBytes(x, k), mont.r2);
  Limbs one(k, 0);
  one[0] = 1;
  Limbs acc = mont.Mul(one, mont.r2);
  for (uint8_t byte : d) {
    for (int bit = 7; bit >= 0; --bit) {
      acc = mont.Mul(acc, acc);
      Limbs product = mont.Mul(acc, xm);
      // All ones for a set bit, zero otherwise. For exponent 5 the leading zero bits keep the
      // value at 1, then it goes x, x^2, x^5.
      const uint32_t keep = 0u - static_cast<uint32_t>((byte >> bit) & 1);
      for (size_t i = 0; i < k; ++i) acc[i] = (product[i] & keep) | (acc[i] & ~keep);
    }
  }
  // Multiplying by plain 1 takes out the factor R.
  return ToBytes(mont.Mul(acc, one), n.size());
}

// On failure neither *at nor *out changes; on success *at moves past the integer.
bool DerInteger(const Bytes& der, size_t* at, Bytes* out) {
  if (*at + 2 > der.size() || der[*at] != 0x02) return false;
  size_t len = der[*at + 1];
  size_t pos = *at + 2;
  // Long form: the low seven bits count the length bytes, so 82 01 01 means 257.
  if (len & 0x80) {
    size_t count = len & 0x7f;
    if (count > 4 || pos + count > der.size()) return false;
    len = 0;
    for (size_t i = 0; i < count; ++i) len = (len << 8) | der[pos++];
  }
  if (pos + len > der.size()) return false;
  out->assign(der.begin() + static_cast<long>(pos), der.begin() + static_cast<long>(pos + len));
  while (out->size() > 1 && (*out)[0] == 0) out->erase(out->begin());
  *at = pos + len;
  return true;
}

}  // namespace net_bignum
