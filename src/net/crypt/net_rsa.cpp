// ARC4 and the RSA public operation.
#include <cstring>

#include "net/crypt/net_crypt.h"
#include "net/platform/net_platform.h"

namespace {

constexpr int kDigits = 512;  // 16-bit digits; room for 4096-bit values with headroom
using Number = uint16_t[kDigits];

// Big-endian bytes to little-endian 16-bit digits; an odd byte count puts the
// first byte alone into the top digit.
int ToDigits(const uint8_t* bytes, int length, uint16_t* digits) {
  int count = (length + 1) / 2;
  std::memset(digits, 0, sizeof(uint16_t) * kDigits);
  for (int i = 0; i < length; ++i) {
    int from_end = length - 1 - i;
    digits[from_end / 2] |= static_cast<uint16_t>(bytes[i] << (8 * (from_end & 1)));
  }
  return count;
}

// a >= b over n digits.
bool NotLess(const uint16_t* a, const uint16_t* b, int n) {
  for (int i = n - 1; i >= 0; --i) {
    if (a[i] != b[i]) return a[i] > b[i];
  }
  return true;
}

void Subtract(uint16_t* a, const uint16_t* b, int n) {
  int32_t borrow = 0;
  for (int i = 0; i < n; ++i) {
    int32_t v = static_cast<int32_t>(a[i]) - b[i] - borrow;
    borrow = v < 0;
    a[i] = static_cast<uint16_t>(v);
  }
}

// Returns the carry out of a += b.
uint32_t Add(uint16_t* a, const uint16_t* b, int n) {
  uint32_t carry = 0;
  for (int i = 0; i < n; ++i) {
    uint32_t v = static_cast<uint32_t>(a[i]) + b[i] + carry;
    a[i] = static_cast<uint16_t>(v);
    carry = v >> 16;
  }
  return carry;
}

uint32_t Double(uint16_t* a, int n) {
  uint32_t carry = 0;
  for (int i = 0; i < n; ++i) {
    uint32_t v = (static_cast<uint32_t>(a[i]) << 1) | carry;
    a[i] = static_cast<uint16_t>(v);
    carry = v >> 16;
  }
  return carry;
}

// out = a * b mod m, walking the bits of a (a_digits long) from the top; b < m.
void MulMod(const uint16_t* a, int a_digits, const uint16_t* b, const uint16_t* m, int n, uint16_t* out) {
  uint16_t acc[kDigits] = {};
  for (int d = a_digits - 1; d >= 0; --d) {
    for (int bit = 15; bit >= 0; --bit) {
      if (Double(acc, n) || NotLess(acc, m, n)) Subtract(acc, m, n);
      if ((a[d] >> bit) & 1) {
        if (Add(acc, b, n) || NotLess(acc, m, n)) Subtract(acc, m, n);
      }
    }
  }
  std::memcpy(out, acc, sizeof(uint16_t) * static_cast<size_t>(n));
}

// The first way of computing x^e mod m: one bit of the multiplier at a time,
// for any modulus. Montgomery's method below needs an odd modulus, so an even
// one (never a real key) still comes here.
void BitSerialPower(VormRSA* state, uint32_t e) {
  int n_bytes = state->mod_len;
  Number m, x, result, t;
  int n = ToDigits(state->modulus, n_bytes, m);
  ToDigits(state->work, n_bytes, t);
  // Reduce the input below the modulus so that the additions stay in range.
  uint16_t one[kDigits] = {1};
  MulMod(t, n, one, m, n, x);
  std::memset(result, 0, sizeof(result));
  MulMod(one, n, one, m, n, result);  // 1 mod m (0 for a modulus of 1)
  while (e) {
    if (e & 1) {
      MulMod(result, n, x, m, n, t);
      std::memcpy(result, t, sizeof(uint16_t) * static_cast<size_t>(n));
    }
    e >>= 1;
    if (e) {
      MulMod(x, n, x, m, n, t);
      std::memcpy(x, t, sizeof(uint16_t) * static_cast<size_t>(n));
    }
  }
  std::memset(state->work, 0, sizeof(state->work));
  for (int i = 0; i < n_bytes; ++i) {
    int from_end = n_bytes - 1 - i;
    state->work[i] = static_cast<uint8_t>(result[from_end / 2] >> (8 * (from_end & 1)));
  }
}

// ---- Montgomery arithmetic on 64-bit limbs --------------------------------------

constexpr int kMaxLimbs = kVormRSAMaxBytes / 8;
using Limbs = uint64_t[kMaxLimbs];
using Wide = unsigned __int128;

// Big-endian bytes to little-endian limbs; returns the limb count.
int ToLimbs(const uint8_t* bytes, int length, uint64_t* limbs) {
  std::memset(limbs, 0, sizeof(Limbs));
  for (int i = 0; i < length; ++i) {
    int from_end = length - 1 - i;
    limbs[from_end / 8] |= static_cast<uint64_t>(bytes[i]) << (8 * (from_end & 7));
  }
  return (length + 7) / 8;
}

// Returns the borrow out of a -= b.
uint64_t SubLimbs(uint64_t* a, const uint64_t* b, int n) {
  uint64_t borrow = 0;
  for (int i = 0; i < n; ++i) {
    Wide d = static_cast<Wide>(a[i]) - b[i] - borrow;
    a[i] = static_cast<uint64_t>(d);
    borrow = static_cast<uint64_t>(d >> 64) & 1;
  }
  return borrow;
}

bool LimbsNotLess(const uint64_t* a, const uint64_t* b, int n) {
  for (int i = n - 1; i >= 0; --i) {
    if (a[i] != b[i]) return a[i] > b[i];
  }
  return true;
}

// Arithmetic modulo an odd m with R = 2^(64n), n the limb count of the
// modulus's byte length, so that every input block (mod_len bytes) is below R.
class Montgomery {
 public:
  Montgomery(const uint64_t* m, int n) : m_(m), n_(n) {
    // -m^-1 mod 2^64 by Newton's iteration; each step doubles the good bits.
    uint64_t inv = m[0];  // right to 3 bits for odd m
    for (int i = 0; i < 5; ++i) inv *= 2 - m[0] * inv;
    m_inv_ = 0 - inv;
    ComputeRR();
  }

  // out = x^e mod m for any x below R; out is fully reduced.
  void Power(const uint64_t* x, uint32_t e, uint64_t* out) const {
    Limbs base, acc, t;
    Mul(x, rr_, base);                    // x R mod m, and x is reduced on the way in
    std::memcpy(acc, r_, sizeof(Limbs));  // 1 in Montgomery form
    int top = 31;
    while (top >= 0 && !((e >> top) & 1)) --top;
    if (top >= 0) std::memcpy(acc, base, sizeof(Limbs));
    for (int bit = top - 1; bit >= 0; --bit) {
      Mul(acc, acc, t);
      if ((e >> bit) & 1) {
        Mul(t, base, acc);
      } else {
        std::memcpy(acc, t, sizeof(Limbs));
      }
    }
    Limbs one = {1};
    Mul(acc, one, out);
  }

 private:
  // out = a b / R mod m, reduced below m, for a < R and b < m (out may alias neither).
  void Mul(const uint64_t* a, const uint64_t* b, uint64_t* out) const {
    const int n = n_;
    uint64_t t[kMaxLimbs + 2] = {};
    for (int i = 0; i < n; ++i) {
      const uint64_t ai = a[i];
      uint64_t carry = 0;
      for (int j = 0; j < n; ++j) {
        Wide v = static_cast<Wide>(ai) * b[j] + t[j] + carry;
        t[j] = static_cast<uint64_t>(v);
        carry = static_cast<uint64_t>(v >> 64);
      }
      Wide top = static_cast<Wide>(t[n]) + carry;
      t[n] = static_cast<uint64_t>(top);
      t[n + 1] = static_cast<uint64_t>(top >> 64);

      const uint64_t q = t[0] * m_inv_;
      Wide v = static_cast<Wide>(q) * m_[0] + t[0];
      carry = static_cast<uint64_t>(v >> 64);
      for (int j = 1; j < n; ++j) {
        v = static_cast<Wide>(q) * m_[j] + t[j] + carry;
        t[j - 1] = static_cast<uint64_t>(v);
        carry = static_cast<uint64_t>(v >> 64);
      }
      top = static_cast<Wide>(t[n]) + carry;
      t[n - 1] = static_cast<uint64_t>(top);
      t[n] = t[n + 1] + static_cast<uint64_t>(top >> 64);
    }
    if (t[n] || LimbsNotLess(t, m_, n)) SubLimbs(t, m_, n);
    std::memcpy(out, t, sizeof(uint64_t) * static_cast<size_t>(n));
    std::memset(out + n, 0, sizeof(uint64_t) * static_cast<size_t>(kMaxLimbs - n));
  }

  // v = 2v mod m for v < m.
  void DoubleMod(uint64_t* v) const {
    uint64_t carry = 0;
    for (int i = 0; i < n_; ++i) {
      uint64_t next = v[i] >> 63;
      v[i] = (v[i] << 1) | carry;
      carry = next;
    }
    if (carry || LimbsNotLess(v, m_, n_)) SubLimbs(v, m_, n_);
  }

  // r_ = R mod m and rr_ = R^2 mod m, from the highest power of two below m
  // by doublings and then Montgomery squarings (each doubles the exponent of
  // two above R), so that no long division is needed.
  void ComputeRR() {
    std::memset(r_, 0, sizeof(Limbs));
    int top = n_ * 64 - 1;
    while (top >= 0 && !((m_[top / 64] >> (top % 64)) & 1)) --top;
    if (top <= 0) {  // m == 1: every residue is 0
      std::memset(rr_, 0, sizeof(Limbs));
      return;
    }
    // 2^top < m, so it is its own residue.
    r_[top / 64] = uint64_t{1} << (top % 64);
    for (int k = top; k < n_ * 64; ++k) DoubleMod(r_);
    // R 2^s with s = 64n / 2^5 (or 64n when that is not whole), squared until s = 64n.
    const int total = n_ * 64;
    int squarings = 0;
    int step = total;
    while (squarings < 5 && (step % 2) == 0 && step / 2 >= 1) {
      step /= 2;
      ++squarings;
    }
    std::memcpy(rr_, r_, sizeof(Limbs));
    for (int k = 0; k < step; ++k) DoubleMod(rr_);
    Limbs t;
    for (int k = 0; k < squarings; ++k) {
      Mul(rr_, rr_, t);
      std::memcpy(rr_, t, sizeof(Limbs));
    }
  }

  const uint64_t* m_;
  int n_;
  uint64_t m_inv_;
  Limbs r_;
  Limbs rr_;
};

}  // namespace

void VormARC4Init(VormARC4* state, const uint8_t* key, int32_t key_length, int32_t passes) {
  for (int i = 0; i < 256; ++i) state->perm[i] = static_cast<uint8_t>(i);
  state->i = 0;
  state->j = 0;
  if (key_length < 1 || !key) return;
  if (passes < 1) passes = 1;
  uint8_t j = 0;
  for (int pass = 0; pass < passes; ++pass) {
    for (int i = 0; i < 256; ++i) {
      j = static_cast<uint8_t>(j + state->perm[i] + key[i % key_length]);
      uint8_t t = state->perm[i];
      state->perm[i] = state->perm[j];
      state->perm[j] = t;
    }
  }
}

void VormARC4Apply(VormARC4* state, uint8_t* buffer, int32_t length) {
  uint32_t i = state->i;
  uint32_t j = state->j;
  uint8_t* s = state->perm;
  // One key-stream byte per step, with s[i] named by the caller; eight are
  // gathered into a word and applied with one load and one store, which keeps
  // the byte stores off the chain of dependent table reads.
#if defined(__x86_64__)
  // The compiler masks j with a zero-extension after every add, which puts
  // an extra instruction on the chain that sets the pace; a byte add into a
  // register whose upper bits stay zero needs none.
  uint64_t jj = j;
  auto step = [&](uint8_t* at) -> uint64_t {
    uint64_t si, sj, out;
    asm("movzbl (%[at]), %k[si]\n\t"
        "addb %b[si], %b[j]\n\t"
        "movzbl (%[s],%[j]), %k[sj]\n\t"
        "movb %b[sj], (%[at])\n\t"
        "movb %b[si], (%[s],%[j])\n\t"
        "addb %b[sj], %b[si]\n\t"
        "movzbl %b[si], %k[out]\n\t"
        "movzbl (%[s],%[out]), %k[out]"
        : [si] "=&r"(si), [sj] "=&r"(sj), [out] "=&r"(out), [j] "+r"(jj)
        : [at] "r"(at), [s] "r"(s)
        : "memory");
    return out;
  };
#else
  auto step = [&](uint8_t* at) -> uint64_t {
    uint32_t si = *at;
    j = (j + si) & 255;
    uint32_t sj = s[j];
    *at = static_cast<uint8_t>(sj);
    s[j] = static_cast<uint8_t>(si);
    return s[(si + sj) & 255];
  };
#endif
  auto next = [&]() -> uint64_t {
    i = (i + 1) & 255;
    return step(s + i);
  };
  auto apply = [&](int32_t k, uint64_t stream) {
    uint64_t word;
    std::memcpy(&word, buffer + k, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    stream = __builtin_bswap64(stream);
#endif
    word ^= stream;
    std::memcpy(buffer + k, &word, 8);
  };
  int32_t k = 0;
  for (; k + 8 <= length; k += 8) {
    uint64_t stream = 0;
    if (i < 248) {
      // i + 1 .. i + 8 stay inside the table: the eight s[i] are fixed
      // offsets from one base, so i costs nothing until the block ends.
      uint8_t* base = s + i + 1;
      for (int b = 0; b < 8; ++b) stream |= step(base + b) << (8 * b);
      i += 8;
    } else {
      for (int b = 0; b < 8; ++b) stream |= next() << (8 * b);
    }
    apply(k, stream);
  }
  for (; k < length; ++k) buffer[k] ^= static_cast<uint8_t>(next());
#if defined(__x86_64__)
  j = static_cast<uint32_t>(jj);
#endif
  state->i = static_cast<uint8_t>(i);
  state->j = static_cast<uint8_t>(j);
}

void VormRSAInit(VormRSA* state, const uint8_t* modulus, int32_t mod_length, const uint8_t* exponent,
                 int32_t exp_length) {
  std::memset(state, 0, sizeof(*state));
  if (mod_length < 0) mod_length = 0;
  if (exp_length < 0) exp_length = 0;
  state->mod_len = mod_length > kVormRSAMaxBytes ? kVormRSAMaxBytes : mod_length;
  state->exp_len = exp_length > kVormRSAMaxBytes ? kVormRSAMaxBytes : exp_length;
  if (state->mod_len) std::memcpy(state->modulus, modulus, static_cast<size_t>(state->mod_len));
  if (state->exp_len) std::memcpy(state->exponent, exponent, static_cast<size_t>(state->exp_len));
}

void VormRSASetInput(VormRSA* state, const uint8_t* data, int32_t length) {
  // The input is a number below the modulus; more bytes than that cannot be one.
  if (length < 0) length = 0;
  if (length > state->mod_len) length = state->mod_len;
  std::memset(state->work, 0, sizeof(state->work));
  // Right-align so that a short block is the same number as its padded form.
  if (length) std::memcpy(state->work + state->mod_len - length, data, static_cast<size_t>(length));
}

int32_t VormRSASetPaddedInput(VormRSA* state, const uint8_t* message, int32_t length) {
  int32_t n = state->mod_len;
  if (length < 0 || length > n - 11) return -1;
  uint8_t* block = state->work;
  std::memset(block, 0, sizeof(state->work));
  int32_t pad_end = n - length - 1;
  if (VormRandomBytes(block + 2, pad_end - 2) != 0) return -1;
  for (int32_t i = 2; i < pad_end; ++i) {
    while (block[i] == 0) {
      if (VormRandomBytes(block + i, 1) != 0) return -1;
    }
  }
  block[0] = 0x00;
  block[1] = 0x02;
  block[pad_end] = 0x00;
  if (length) std::memcpy(block + pad_end + 1, message, static_cast<size_t>(length));
  return 0;
}

void VormRSACompute(VormRSA* state) {
  int n_bytes = state->mod_len;
  if (n_bytes <= 0) return;
  uint32_t e = 0;
  int first = state->exp_len > 4 ? state->exp_len - 4 : 0;
  for (int i = first; i < state->exp_len; ++i) e = (e << 8) | state->exponent[i];
  if (!(state->modulus[n_bytes - 1] & 1)) {
    BitSerialPower(state, e);
    return;
  }
  Limbs m, x, r;
  int n = ToLimbs(state->modulus, n_bytes, m);
  ToLimbs(state->work, n_bytes, x);
  Montgomery mont(m, n);
  mont.Power(x, e, r);
  std::memset(state->work, 0, sizeof(state->work));
  for (int i = 0; i < n_bytes; ++i) {
    int from_end = n_bytes - 1 - i;
    state->work[i] = static_cast<uint8_t>(r[from_end / 8] >> (8 * (from_end & 7)));
  }
}

int32_t VormRSACheckSignatureBlock(const VormRSA* state, VormDigestType type, const uint8_t* digest,
                                   int32_t digest_length) {
  static const uint8_t kMD2Info[] = {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                     0x86, 0xf7, 0x0d, 0x02, 0x02, 0x05, 0x00, 0x04, 0x10};
  static const uint8_t kMD5Info[] = {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                     0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};
  static const uint8_t kSHA1Info[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                      0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
  const uint8_t* info;
  int32_t info_len, want_digest;
  switch (type) {
    case kVormDigestMD2:
      info = kMD2Info, info_len = sizeof(kMD2Info), want_digest = 16;
      break;
    case kVormDigestMD5:
      info = kMD5Info, info_len = sizeof(kMD5Info), want_digest = 16;
      break;
    case kVormDigestSHA1:
      info = kSHA1Info, info_len = sizeof(kSHA1Info), want_digest = 20;
      break;
    default:
      return 0;
  }
  if (digest_length != want_digest) return 0;
  const int32_t n = state->mod_len;
  const int32_t pad_len = n - 3 - info_len - digest_length;
  if (pad_len < 8) return 0;
  const uint8_t* b = state->work;
  // Accumulate differences instead of returning early; the block is public,
  // but a uniform walk keeps the check simple to reason about.
  uint8_t diff = static_cast<uint8_t>(b[0] ^ 0x00) | static_cast<uint8_t>(b[1] ^ 0x01);
  for (int32_t i = 0; i < pad_len; ++i) diff |= static_cast<uint8_t>(b[2 + i] ^ 0xff);
  diff |= b[2 + pad_len];
  diff |= static_cast<uint8_t>(std::memcmp(b + 3 + pad_len, info, static_cast<size_t>(info_len)) != 0);
  diff |= static_cast<uint8_t>(
      std::memcmp(b + 3 + pad_len + info_len, digest, static_cast<size_t>(digest_length)) != 0);
  return diff == 0 ? 1 : 0;
}
