// MD5 (RFC 1321), SHA-1 (FIPS 180-1) and MD2 (RFC 1319).
#include <cstring>

#include "net/crypt/net_crypt.h"

namespace {

// n must be 1 to 31; with 0 the right shift would be by 32, which is undefined. The callers here
// pass constants from 1 to 30.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// A non-negative length is taken as it is, without a look at data. Only a negative one is measured
// by strlen, and then a null pointer counts as empty.
int32_t TextLength(const void* data, int32_t length) {
  if (length >= 0) return length;
  return data ? static_cast<int32_t>(std::strlen(static_cast<const char*>(data))) : 0;
}

// ---- MD5 ------------------------------------------------------------------

constexpr uint32_t kMD5K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
// Each round of 16 steps repeats its four amounts, in time with the four-step rotation of the
// working words.
constexpr int kMD5R[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                           5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                           4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                           6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// Copying with memcpy allows p at any alignment, which matters because whole blocks are read
// straight from the caller's buffer.
inline uint32_t LoadLE(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

inline uint32_t LoadBE(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

// The rounds are spelled out so that the shift amounts, constants and message
// words are immediates and the four (five) working words stay in registers.
// The word and constant are added first, and the second round's function is
// written as a sum of disjoint terms, so that only the last operation waits
// for the previous step's result.
#define MD5_STEP(f, a, b, c, d, x, k, r) \
  a += (x) + (k);                        \
  a += f(b, c, d);                       \
  a = Rotl(a, r) + b;
// Picks bits of c where b is 1 and bits of d where b is 0: for a set bit, d ^ (c ^ d) gives c.
#define MD5_F(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
// One term has bits only where d is 0, the other only where d is 1, so the addition cannot carry
// and equals an OR.
#define MD5_G(b, c, d) (((c) & ~(d)) + ((b) & (d)))
#define MD5_H(b, c, d) ((b) ^ (c) ^ (d))
#define MD5_I(b, c, d) ((c) ^ ((b) | ~(d)))

// Mixes one 64-byte block into state. The working words are added to the old state at the end
// rather than replacing it, as the standard requires.
void MD5Block(uint32_t state[4], const uint8_t* p) {
  uint32_t w[16];
  for (int i = 0; i < 16; ++i) w[i] = LoadLE(p + i * 4);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
// Four steps with the names a, b, c, d rotated instead of the values moved. After the fourth the
// names are back in place, so calls can follow one another directly.
#define R4(f, i, g0, g1, g2, g3)                              \
  MD5_STEP(f, a, b, c, d, w[g0], kMD5K[i], kMD5R[i]);         \
  MD5_STEP(f, d, a, b, c, w[g1], kMD5K[i + 1], kMD5R[i + 1]); \
  MD5_STEP(f, c, d, a, b, w[g2], kMD5K[i + 2], kMD5R[i + 2]); \
  MD5_STEP(f, b, c, d, a, w[g3], kMD5K[i + 3], kMD5R[i + 3]);
  // The last four arguments are message word indexes. The first round reads in order; the others
  // step by 5 from 1 (1, 6, 11, 0), by 3 from 5 (5, 8, 11, 14) and by 7 from 0 (0, 7, 14, 5), all
  // modulo 16.
  R4(MD5_F, 0, 0, 1, 2, 3)
  R4(MD5_F, 4, 4, 5, 6, 7)
  R4(MD5_F, 8, 8, 9, 10, 11)
  R4(MD5_F, 12, 12, 13, 14, 15)
  R4(MD5_G, 16, 1, 6, 11, 0)
  R4(MD5_G, 20, 5, 10, 15, 4)
  R4(MD5_G, 24, 9, 14, 3, 8)
  R4(MD5_G, 28, 13, 2, 7, 12)
  R4(MD5_H, 32, 5, 8, 11, 14)
  R4(MD5_H, 36, 1, 4, 7, 10)
  R4(MD5_H, 40, 13, 0, 3, 6)
  R4(MD5_H, 44, 9, 12, 15, 2)
  R4(MD5_I, 48, 0, 7, 14, 5)
  R4(MD5_I, 52, 12, 3, 10, 1)
  R4(MD5_I, 56, 8, 15, 6, 13)
  R4(MD5_I, 60, 4, 11, 2, 9)
#undef R4
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

// ---- SHA-1 ------------------------------------------------------------------

// The message schedule is kept as a ring of 16 words, each extended word made
// in the round that uses it.
#define SHA1_W(i) \
  (w[(i)&15] = Rotl(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i)&15], 1))
#define SHA1_CH(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define SHA1_PARITY(b, c, d) ((b) ^ (c) ^ (d))
// Bitwise majority: a result bit is 1 when at least two of the three inputs have it set.
#define SHA1_MAJ(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))
// x must be expanded exactly once, because SHA1_W(i) stores into the ring as it is evaluated; a
// second expansion would rotate the word again.
#define SHA1_STEP(f, k, a, b, c, d, e, x)   \
  e += Rotl(a, 5) + f(b, c, d) + (k) + (x); \
  b = Rotl(b, 30);
// Five steps bring the five rotated names back to their starting places. The indexes must rise one
// by one, since each extended word depends on those stored before it.
#define SHA1_5(f, k, i, X)                    \
  SHA1_STEP(f, k, a, b, c, d, e, X(i));       \
  SHA1_STEP(f, k, e, a, b, c, d, X((i) + 1)); \
  SHA1_STEP(f, k, d, e, a, b, c, X((i) + 2)); \
  SHA1_STEP(f, k, c, d, e, a, b, X((i) + 3)); \
  SHA1_STEP(f, k, b, c, d, e, a, X((i) + 4));
// Rounds 0 to 14 use the loaded words unchanged; this gives them the same call shape as SHA1_W.
#define SHA1_W0(i) w[i]

void SHA1Block(uint32_t state[5], const uint8_t* p) {
  uint32_t w[16];
  for (int i = 0; i < 16; ++i) w[i] = LoadBE(p + i * 4);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  SHA1_5(SHA1_CH, 0x5a827999, 0, SHA1_W0)
  SHA1_5(SHA1_CH, 0x5a827999, 5, SHA1_W0)
  SHA1_5(SHA1_CH, 0x5a827999, 10, SHA1_W0)
  SHA1_STEP(SHA1_CH, 0x5a827999, a, b, c, d, e, w[15]);
  // The switch to extended words falls inside a group of five, so rounds 15 to 19 are written out
  // singly. Round 16 replaces w[0] with w[13] ^ w[8] ^ w[2] ^ w[0] rotated by one, and from here
  // on the ring holds the latest 16 words.
  SHA1_STEP(SHA1_CH, 0x5a827999, e, a, b, c, d, SHA1_W(16));
  SHA1_STEP(SHA1_CH, 0x5a827999, d, e, a, b, c, SHA1_W(17));
  SHA1_STEP(SHA1_CH, 0x5a827999, c, d, e, a, b, SHA1_W(18));
  SHA1_STEP(SHA1_CH, 0x5a827999, b, c, d, e, a, SHA1_W(19));
  SHA1_5(SHA1_PARITY, 0x6ed9eba1, 20, SHA1_W)
  SHA1_5(SHA1_PARITY, 0x6ed9eba1, 25, SHA1_W)
  SHA1_5(SHA1_PARITY, 0x6ed9eba1, 30, SHA1_W)
  SHA1_5(SHA1_PARITY, 0x6ed9eba1, 35, SHA1_W)
  SHA1_5(SHA1_MAJ, 0x8f1bbcdc, 40, SHA1_W)
  SHA1_5(SHA1_MAJ, 0x8f1bbcdc, 45, SHA1_W)
  SHA1_5(SHA1_MAJ, 0x8f1bbcdc, 50, SHA1_W)
  SHA1_5(SHA1_MAJ, 0x8f1bbcdc, 55, SHA1_W)
  SHA1_5(SHA1_PARITY, 0xca62c1d6, 60, SHA1_W)
  SHA1_5(SHA1_PARITY, 0xca62c1d6, 65, SHA1_W)
  SHA1_5(SHA1_PARITY, 0xca62c1d6, 70, SHA1_W)
  SHA1_5(SHA1_PARITY, 0xca62c1d6, 75, SHA1_W)
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

// ---- MD2 ------------------------------------------------------------------------

constexpr uint8_t kMD2S[256] = {
    41,  46,  67,  201, 162, 216, 124, 1,   61,  54,  84,  161, 236, 240, 6,   19,  98,  167, 5,   243,
    192, 199, 115, 140, 152, 147, 43,  217, 188, 76,  130, 202, 30,  155, 87,  60,  253, 212, 224, 22,
    103, 66,  111, 24,  138, 23,  229, 18,  190, 78,  196, 214, 218, 158, 222, 73,  160, 251, 245, 142,
    187, 47,  238, 122, 169, 104, 121, 145, 21,  178, 7,   63,  148, 194, 16,  137, 11,  34,  95,  33,
    128, 127, 93,  154, 90,  144, 50,  39,  53,  62,  204, 231, 191, 247, 151, 3,   255, 25,  48,  179,
    72,  165, 181, 209, 215, 94,  146, 42,  172, 86,  170, 198, 79,  184, 56,  210, 150, 164, 125, 182,
    118, 252, 107, 226, 156, 116, 4,   241, 69,  157, 112, 89,  100, 113, 135, 32,  134, 91,  207, 101,
    230, 45,  168, 2,   27,  96,  37,  173, 174, 176, 185, 246, 28,  70,  97,  105, 52,  64,  126, 15,
    85,  71,  163, 35,  221, 81,  175, 58,  195, 92,  249, 206, 186, 197, 234, 38,  44,  83,  13,  110,
    133, 40,  132, 9,   211, 223, 205, 244, 65,  129, 77,  82,  106, 220, 55,  200, 108, 193, 171, 250,
    36,  225, 123, 8,   12,  189, 177, 74,  120, 136, 149, 139, 227, 99,  232, 109, 233, 203, 213, 254,
    59,  0,   29,  57,  242, 239, 183, 14,  102, 88,  208, 228, 166, 119, 114, 248, 235, 117, 75,  10,
    49,  68,  80,  180, 143, 237, 31,  26,  219, 153, 141, 51,  159, 17,  131, 20};

// Absorbs ctx->block into the state and the running checksum. The 48-byte work area is the old
// state, the block and their XOR; only its first 16 bytes survive as the new state.
void MD2Block(VormMD2* ctx) {
  uint8_t x[48];
  std::memcpy(x, ctx->state, 16);
  std::memcpy(x + 16, ctx->block, 16);
  for (int i = 0; i < 16; ++i) x[32 + i] = ctx->state[i] ^ ctx->block[i];
  uint8_t t = 0;
  for (int round = 0; round < 18; ++round) {
    // t runs on from byte to byte and from pass to pass, so the bytes must be handled in this
    // order.
    for (int k = 0; k < 48; ++k) t = x[k] ^= kMD2S[t];
    t = static_cast<uint8_t>(t + round);
  }
  std::memcpy(ctx->state, x, 16);
  // Starting from the last checksum byte chains this block to the ones before it. The checksum
  // does not touch the state until VormMD2Final feeds it in.
  uint8_t l = ctx->checksum[15];
  for (int i = 0; i < 16; ++i) l = ctx->checksum[i] ^= kMD2S[ctx->block[i] ^ l];
}

}  // namespace

// The block buffer needs no clearing, because a count of 0 says that nothing in it is valid.
void VormMD5Init(VormMD5* ctx) {
  ctx->count = 0;
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
}

void VormMD5Update(VormMD5* ctx, const void* data, int32_t length) {
  length = TextLength(data, length);
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // The fill of the buffer is the byte count modulo 64, so it must be read before count is
  // advanced.
  uint32_t have = ctx->count & 63;
  ctx->count += static_cast<uint32_t>(length);
  while (length > 0) {
    uint32_t take = 64 - have;
    if (static_cast<uint32_t>(length) < take) take = static_cast<uint32_t>(length);
    // With nothing buffered, a whole block is hashed from the caller's memory without a copy. For
    // example, with 60 bytes waiting and 70 new ones, 4 complete the buffer, 64 go directly and 2
    // stay buffered.
    if (have == 0 && take == 64) {
      MD5Block(ctx->state, p);
    } else {
      std::memcpy(ctx->block + have, p, take);
      if (have + take == 64) MD5Block(ctx->state, ctx->block);
    }
    have = (have + take) & 63;
    p += take;
    length -= static_cast<int32_t>(take);
  }
}

// Padding goes through VormMD5Update and changes count and state, so the context must be
// initialized again before another message.
void VormMD5Final(VormMD5* ctx, void* output, int32_t size) {
  // Taken before the padding is added, since the length field covers the message alone. The 64-bit
  // type keeps the multiplication by 8 from overflowing.
  uint64_t bits = static_cast<uint64_t>(ctx->count) * 8;
  // 72 bytes is the largest case: with 56 waiting, 64 of padding and 8 of length.
  uint8_t pad[72] = {0x80};
  uint32_t have = ctx->count & 63;
  // Pads to 56 modulo 64, always with at least the 0x80 byte. With 3 waiting it adds 53, and 3 +
  // 53 + 8 = 64; with 60 waiting it adds 60, which ends at 128.
  uint32_t pad_len = (have < 56) ? 56 - have : 120 - have;
  for (int i = 0; i < 8; ++i) pad[pad_len + i] = static_cast<uint8_t>(bits >> (8 * i));
  VormMD5Update(ctx, pad, static_cast<int32_t>(pad_len + 8));
  uint8_t digest[16];
  for (int i = 0; i < 16; ++i) digest[i] = static_cast<uint8_t>(ctx->state[i / 4] >> (8 * (i % 4)));
  auto* out = static_cast<uint8_t*>(output);
  // The text form fills 33 bytes with its NUL, hence the bound. Sizes 17 to 32 get the 16 raw
  // bytes, and zero or less writes nothing.
  if (size > 32) {
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
      out[i * 2] = static_cast<uint8_t>(kHex[digest[i] >> 4]);
      out[i * 2 + 1] = static_cast<uint8_t>(kHex[digest[i] & 15]);
    }
    out[32] = 0;
  } else if (size > 0) {
    std::memcpy(out, digest, static_cast<size_t>(size < 16 ? size : 16));
  }
}

void VormSHA1Init(VormSHA1* ctx) {
  ctx->count = 0;
  ctx->waiting = 0;
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
  ctx->state[4] = 0xc3d2e1f0;
}

// Here the length is unsigned, so there is no text-length form as in the other two digests. The
// buffer fill is kept in waiting instead of being derived from count.
void VormSHA1Update(VormSHA1* ctx, const void* data, uint32_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  ctx->count += length;
  while (length > 0) {
    uint32_t take = 64 - ctx->waiting;
    if (length < take) take = length;
    if (ctx->waiting == 0 && take == 64) {
      SHA1Block(ctx->state, p);
    } else {
      std::memcpy(ctx->block + ctx->waiting, p, take);
      if (ctx->waiting + take == 64) SHA1Block(ctx->state, ctx->block);
    }
    ctx->waiting = (ctx->waiting + take) & 63;
    p += take;
    length -= take;
  }
}

void VormSHA1Final(VormSHA1* ctx, void* output, uint32_t size) {
  uint64_t bits = static_cast<uint64_t>(ctx->count) * 8;
  uint8_t pad[72] = {0x80};
  uint32_t pad_len = (ctx->waiting < 56) ? 56 - ctx->waiting : 120 - ctx->waiting;
  // The same padding as MD5, but the length is stored high byte first, as are the digest words
  // below.
  for (int i = 0; i < 8; ++i) pad[pad_len + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  VormSHA1Update(ctx, pad, pad_len + 8);
  uint8_t digest[20];
  for (int i = 0; i < 20; ++i) digest[i] = static_cast<uint8_t>(ctx->state[i / 4] >> (24 - 8 * (i % 4)));
  std::memcpy(output, digest, size < 20 ? size : 20);
}

// MD2 starts from an all-zero state and checksum, so clearing the whole context is enough.
void VormMD2Init(VormMD2* ctx) { std::memset(ctx, 0, sizeof(*ctx)); }

void VormMD2Update(VormMD2* ctx, const void* data, int32_t length) {
  length = TextLength(data, length);
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (int32_t i = 0; i < length; ++i) {
    ctx->block[ctx->waiting++] = p[i];
    // The block is processed as soon as it fills, so waiting is 0 to 15 between calls and the
    // store above stays in bounds.
    if (ctx->waiting == 16) {
      MD2Block(ctx);
      ctx->waiting = 0;
    }
  }
}

void VormMD2Final(VormMD2* ctx, void* output, int32_t size) {
  // Returns before any padding, so the context is unchanged and can still be finished with a
  // larger buffer.
  if (size < 16) return;
  // 1 to 16 bytes are added, each holding that count: "abc" gets 13 bytes of value 13, and a
  // message ending on a block boundary gets a full block of 16s.
  uint8_t pad = static_cast<uint8_t>(16 - ctx->waiting);
  uint8_t padding[16];
  std::memset(padding, pad, sizeof(padding));
  VormMD2Update(ctx, padding, pad);
  uint8_t checksum[16];
  // Read only after the padding, because the padded block also counts toward the checksum. It then
  // goes in as one last block, and the state after that is the digest.
  std::memcpy(checksum, ctx->checksum, 16);
  VormMD2Update(ctx, checksum, 16);
  std::memcpy(output, ctx->state, 16);
}
