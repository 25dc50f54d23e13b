/*
 * Checks the digests, ARC4 and RSA against published vectors, a plain ARC4 generator, a file of
 * modular powers and the openssl command line. Several digest and cipher tests cut their input
 * into pieces, so the buffering between calls is tested along with the arithmetic. The RSA tests
 * follow the order the context needs: init with modulus and exponent, fill work, compute, then
 * read the result from that same work buffer. The padding test runs shell commands, so it needs
 * openssl on the path and a writable /tmp.
 */
#include "net/crypt/net_crypt.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string Hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof(b), "%02x", p[i]);
    s += b;
  }
  return s;
}

// Takes digits in pairs and drops an odd last one. Writing the bound as i + 1 < size keeps an
// empty string from wrapping the unsigned size.
std::vector<uint8_t> Unhex(const std::string& s) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < s.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return out;
}

struct DigestCase {
  std::string message;
  const char* md5;
  const char* md2;
};

// Eighty bytes spill past one 64-byte MD5 block and fill exactly five MD2 blocks, so MD2 has to
// add a whole block of padding. It must stay above the table that copies it, since both are
// initialized in order of definition.
const std::string kDigits80 =
    "12345678901234567890123456789012345678901234567890123456789012345678901234567890";

// RFC 1321 and RFC 1319 test suites.
const DigestCase kDigestSuite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e", "8350e5a3e24c153df2275c9f80692773"},
    {"a", "0cc175b9c0f1b6a831c399e269772661", "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72", "da853b0d3f88d99b30283a69e6ded6bb"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0", "ab4f496bfb2a530b219ff33031fe06b0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b", "4e8ddff3650292ab5a4108c3aa47940b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f",
     "da33def2a42df13975352846c30338cd"},
    {kDigits80, "57edf4a22be3c955ac49da2e2107b67a", "d5976f79d83d3a0dc9806c3c66f3efd8"},
};

TEST(NetDigest, Md5AndMd2PublishedSuites) {
  for (const auto& c : kDigestSuite) {
    // Fed in uneven pieces so that block boundaries fall inside updates.
    VormMD5 md5;
    VormMD5Init(&md5);
    VormMD2 md2;
    VormMD2Init(&md2);
    for (size_t at = 0; at < c.message.size();) {
      // Piece lengths run 1, 2, 4, 1, 2, 4 and so on, at offsets 0, 1, 3, 7, 8, 10, 14, 15. The
      // piece at 15 holds bytes 15 and 16 and so straddles the end of MD2's first block.
      size_t take = std::min<size_t>(c.message.size() - at, 1 + at % 7);
      VormMD5Update(&md5, c.message.data() + at, static_cast<int32_t>(take));
      VormMD2Update(&md2, c.message.data() + at, static_cast<int32_t>(take));
      at += take;
    }
    char hex[33];
    // A size of 33 selects the hex form with its NUL; MD2 below has raw output only.
    VormMD5Final(&md5, hex, 33);
    EXPECT_STREQ(hex, c.md5) << c.message;
    uint8_t raw[16];
    VormMD2Final(&md2, raw, 16);
    EXPECT_EQ(Hex(raw, 16), c.md2) << c.message;
  }
}

TEST(NetDigest, Md5OutputSizesAndTextLength) {
  VormMD5 ctx;
  uint8_t out[40];
  // The 0xee fill is a marker: the byte just past the requested size must still hold it after the
  // call.
  std::memset(out, 0xee, sizeof(out));
  VormMD5Init(&ctx);
  VormMD5Final(&ctx, out, 16);
  EXPECT_EQ(Hex(out, 16), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(out[16], 0xee);
  std::memset(out, 0xee, sizeof(out));
  VormMD5Init(&ctx);
  // A size below 16 gives the leading bytes of the digest, not an error.
  VormMD5Final(&ctx, out, 8);
  EXPECT_EQ(Hex(out, 8), "d41d8cd98f00b204");
  EXPECT_EQ(out[8], 0xee);

  VormMD5Init(&ctx);
  VormMD5Update(&ctx, "message digest", -1);
  VormMD5Final(&ctx, out, 33);
  EXPECT_STREQ(reinterpret_cast<char*>(out), "f96b697d7cb7938d525a2f31aaf161d0");

  VormMD2 md2;
  VormMD2Init(&md2);
  VormMD2Update(&md2, "abc", -1);
  std::memset(out, 0xee, sizeof(out));
  VormMD2Final(&md2, out, 15);  // too small: nothing written
  EXPECT_EQ(out[0], 0xee);
}

TEST(NetDigest, Sha1Fips180Vectors) {
  // The message is fed repeat times over. A thousand updates of 1000 bytes make one million, and
  // as 1000 is 15 * 64 + 40, successive updates start at different offsets in the block. The
  // 56-byte message leaves no room for the length field, which forces a second padding block.
  const struct {
    std::string message;
    int repeat;
    const char* digest;
  } cases[] = {
      {"abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000, 'a'), 1000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {"", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
  };
  for (const auto& c : cases) {
    VormSHA1 ctx;
    VormSHA1Init(&ctx);
    for (int i = 0; i < c.repeat; ++i)
      VormSHA1Update(&ctx, c.message.data(), static_cast<uint32_t>(c.message.size()));
    uint8_t out[20];
    VormSHA1Final(&ctx, out, 20);
    EXPECT_EQ(Hex(out, 20), c.digest);
  }
}

TEST(NetCipher, Arc4Rfc6229AndStreamContinuity) {
  const struct {
    const char* key;
    const char* stream32;
  } cases[] = {
      {"0102030405", "b2396305f03dc027ccc3524a0a1118a86982944f18fc82d589c403a47a0d0919"},
      {"0102030405060708090a0b0c0d0e0f10",
       "9ac7cc9a609d1ef7b2932899cde41b975248c4959014126a6e8a84f11d1a9e1c"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> key = Unhex(c.key);
    VormARC4 state;
    VormARC4Init(&state, key.data(), static_cast<int32_t>(key.size()), 1);
    // XOR with zeros leaves the key stream itself in the buffer.
    uint8_t buf[32] = {};
    VormARC4Apply(&state, buf, 5);  // the stream continues across calls
    VormARC4Apply(&state, buf + 5, 27);
    EXPECT_EQ(Hex(buf, 32), c.stream32);
  }
  // No key: the identity permutation, whose stream starts s[1]+s[1]=2, ...
  VormARC4 state;
  // Without a key the schedule is skipped, so the pass count of 3 has no effect.
  VormARC4Init(&state, nullptr, 0, 3);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(state.perm[i], i);
  uint8_t one = 0;
  // Here i becomes 1 and j becomes perm[1] = 1, the swap changes nothing, and the byte is perm[2]
  // = 2.
  VormARC4Apply(&state, &one, 1);
  EXPECT_EQ(one, 2);
  // More passes give a different schedule than one.
  uint8_t key[16] = {1, 2, 3};
  VormARC4 a, b;
  VormARC4Init(&a, key, 16, 1);
  VormARC4Init(&b, key, 16, 3);
  EXPECT_NE(std::memcmp(a.perm, b.perm, 256), 0);
}

// The key stream is made in blocks with a separate path where i wraps past
// 255; chunks of every length from 1 to 40 start it at every offset of i, and
// 5,000 bytes wrap i many times. A byte-at-a-time generator is the yardstick.
TEST(NetCipher, Arc4LongStreamInOddChunksMatchesByteAtATime) {
  // Thirteen does not divide 256, so the table ends partway through a repeat of the key.
  uint8_t key[13] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 200, 150, 100, 50};
  VormARC4 state;
  VormARC4Init(&state, key, 13, 1);
  uint8_t s[256];
  std::memcpy(s, state.perm, 256);
  uint8_t i = 0, j = 0;
  std::vector<uint8_t> buf(5000);
  for (size_t n = 0; n < buf.size(); ++n) buf[n] = static_cast<uint8_t>(n * 7);
  std::vector<uint8_t> expect = buf;
  // The reference works on its own copy of the scheduled table and keeps i and j in uint8_t, where
  // the casts give the wrap modulo 256.
  for (uint8_t& b : expect) {
    i = static_cast<uint8_t>(i + 1);
    j = static_cast<uint8_t>(j + s[i]);
    std::swap(s[i], s[j]);
    b ^= s[static_cast<uint8_t>(s[i] + s[j])];
  }
  size_t at = 0;
  // Lengths cycle 1 to 40 and back to 1. Those under 8 use only the bytewise tail, the longer ones
  // eight-byte blocks and then whatever is left.
  for (int32_t chunk = 1; at < buf.size(); chunk = chunk % 40 + 1) {
    int32_t n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(chunk), buf.size() - at));
    VormARC4Apply(&state, buf.data() + at, n);
    at += static_cast<size_t>(n);
  }
  EXPECT_EQ(buf, expect);
  // Comparing the final state too catches a wrong table or index that has not yet shown in the
  // output.
  EXPECT_EQ(std::memcmp(state.perm, s, 256), 0);
  EXPECT_EQ(state.i, i);
  EXPECT_EQ(state.j, j);
}

// Each data line holds modulus, exponent, input and expected result in hex, separated by spaces.
// The result is compared over the full modulus length, so the file must keep its leading zeros.
TEST(NetRsa, AgreesWithIndependentModularPower) {
  std::ifstream in(std::string(ZANVIL_TEST_DATA_DIR) + "/testdata/rsa_pow_vectors.txt");
  ASSERT_TRUE(in);
  std::string line;
  int cases = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string m, e, x, r;
    fields >> m >> e >> x >> r;
    auto mb = Unhex(m), eb = Unhex(e), xb = Unhex(x);
    VormRSA rsa;
    VormRSAInit(&rsa, mb.data(), static_cast<int32_t>(mb.size()), eb.data(), static_cast<int32_t>(eb.size()));
    VormRSASetInput(&rsa, xb.data(), static_cast<int32_t>(xb.size()));
    VormRSACompute(&rsa);
    EXPECT_EQ(Hex(rsa.work, mb.size()), r) << "modulus bytes " << mb.size() << " exponent " << e;
    ++cases;
  }
  // A file with no usable lines would otherwise pass without testing anything.
  EXPECT_GT(cases, 0);
}

// A fresh directory that is deleted with its contents on destruction, also when a failed ASSERT
// returns from the test early.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
    char tmpl[] = "/tmp/zanvil_net_XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf " + path_).c_str()); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(NetRsa, PaddedBlockDecryptsWithOpenssl) {
  TempDir dir;
  std::string key = dir / "key.pem";
  ASSERT_EQ(std::system(("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out " + key +
                         " 2>/dev/null && openssl rsa -in " + key + " -noout -modulus > " + (dir / "mod.txt"))
                            .c_str()),
            0);
  std::string modulus_text = ReadFile(dir / "mod.txt");
  ASSERT_EQ(modulus_text.rfind("Modulus=", 0), 0u);
  // Skips the 8 characters of "Modulus=" and takes 256 digits, 128 bytes, leaving the newline
  // behind.
  auto modulus = Unhex(modulus_text.substr(8, 256));
  ASSERT_EQ(modulus.size(), 128u);
  // 65537, the public exponent openssl uses by default.
  const uint8_t exponent[] = {0x01, 0x00, 0x01};
  // The zero at index 1 rules out strlen. The length of 48 passed below is the whole array,
  // closing NUL included.
  const char message[] = "\x03\x00 forty-eight bytes of a pre-master secret....";
  VormRSA rsa;
  VormRSAInit(&rsa, modulus.data(), 128, exponent, 3);
  ASSERT_EQ(VormRSASetPaddedInput(&rsa, reinterpret_cast<const uint8_t*>(message), 48), 0);
  EXPECT_EQ(rsa.work[0], 0);
  EXPECT_EQ(rsa.work[1], 2);
  // The separator stands at 128 - 49 = 79 and the message from 80 on. A zero among bytes 2 to 78
  // would end the padding early for the decryptor.
  for (int i = 2; i < 128 - 49; ++i) ASSERT_NE(rsa.work[i], 0) << i;
  VormRSACompute(&rsa);
  {
    // The inner scope closes the file, and so flushes it, before openssl opens it.
    std::ofstream out(dir / "enc.bin", std::ios::binary);
    out.write(reinterpret_cast<const char*>(rsa.work), 128);
  }
  ASSERT_EQ(std::system(("openssl pkeyutl -decrypt -inkey " + key + " -in " + (dir / "enc.bin") + " -out " +
                         (dir / "dec.bin"))
                            .c_str()),
            0);
  EXPECT_EQ(ReadFile(dir / "dec.bin"), std::string(message, 48));

  // At most 128 - 11 = 117 bytes fit, so 118 is refused. The length is checked before the message
  // is read, so the shorter array is not overrun.
  EXPECT_EQ(VormRSASetPaddedInput(&rsa, reinterpret_cast<const uint8_t*>(message), 128 - 10), -1);
}

TEST(NetRsa, SignatureBlockMustBeWhole) {
  // Modulus 2^1023 + 1 with exponent 1 makes the "signature" the block itself,
  // so the layout checks can be exercised without a key.
  uint8_t modulus[128] = {0x80};
  // The low bit makes the modulus odd, which sends the computation through the Montgomery path.
  modulus[127] = 1;
  const uint8_t e1[] = {1};
  uint8_t digest[20];
  for (int i = 0; i < 20; ++i) digest[i] = static_cast<uint8_t>(i * 7 + 1);
  const uint8_t info[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                          0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
  // For 128 bytes the padding is 128 - 3 - 15 - 20 = 90 bytes of FF at 2 to 91, then the zero at
  // 92, the DigestInfo at 93 to 107 and the digest at 108 to 127. The leading zero byte keeps the
  // block below the modulus, so exponent 1 returns it unchanged.
  auto good = [&] {
    std::vector<uint8_t> b(128, 0xff);
    b[0] = 0;
    b[1] = 1;
    b[128 - 36] = 0;
    std::memcpy(&b[128 - 35], info, 15);
    std::memcpy(&b[128 - 20], digest, 20);
    return b;
  };
  auto check = [&](const std::vector<uint8_t>& block, VormDigestType type) {
    VormRSA rsa;
    VormRSAInit(&rsa, modulus, 128, e1, 1);
    VormRSASetInput(&rsa, block.data(), 128);
    VormRSACompute(&rsa);
    return VormRSACheckSignatureBlock(&rsa, type, digest, 20);
  };
  EXPECT_EQ(check(good(), kVormDigestSHA1), 1);
  // MD5 wants 16 digest bytes and gets 20, so this fails before the block is looked at.
  EXPECT_EQ(check(good(), kVormDigestMD5), 0);
  std::vector<uint8_t> bad = good();
  bad[40] = 0x00;  // garbage inside the padding, digest still at the end
  EXPECT_EQ(check(bad, kVormDigestSHA1), 0);
  bad = good();
  bad[1] = 2;
  EXPECT_EQ(check(bad, kVormDigestSHA1), 0);
  bad = good();
  bad[128 - 30] ^= 1;  // DigestInfo damaged
  EXPECT_EQ(check(bad, kVormDigestSHA1), 0);
  bad = good();
  bad[127] ^= 1;
  EXPECT_EQ(check(bad, kVormDigestSHA1), 0);
}

}  // namespace
