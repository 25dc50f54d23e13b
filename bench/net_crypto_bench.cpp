// Throughput of the network library's digests and cipher, and the RSA public
// operation, next to libcrypto doing the same work on the same buffers.
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <random>
#include <vector>

#include "net/crypt/net_crypt.h"

namespace {

// The content container size hashed by the content code, and a full record.
constexpr size_t kDigestBytes = 373760;
constexpr size_t kRecordBytes = 16000;

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

void BM_OurMD5(benchmark::State& state) {
  auto data = RandomBytes(kDigestBytes, 1);
  uint8_t out[16];
  for (auto _ : state) {
    VormMD5 ctx;
    VormMD5Init(&ctx);
    VormMD5Update(&ctx, data.data(), static_cast<int32_t>(data.size()));
    VormMD5Final(&ctx, out, 16);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BM_OurSHA1(benchmark::State& state) {
  auto data = RandomBytes(kDigestBytes, 2);
  uint8_t out[20];
  for (auto _ : state) {
    VormSHA1 ctx;
    VormSHA1Init(&ctx);
    VormSHA1Update(&ctx, data.data(), static_cast<uint32_t>(data.size()));
    VormSHA1Final(&ctx, out, 20);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void LibDigest(benchmark::State& state, const EVP_MD* md) {
  auto data = RandomBytes(kDigestBytes, 3);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  for (auto _ : state) {
    EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
void BM_LibcryptoMD5(benchmark::State& state) { LibDigest(state, EVP_md5()); }
void BM_LibcryptoSHA1(benchmark::State& state) { LibDigest(state, EVP_sha1()); }

void BM_OurRC4(benchmark::State& state) {
  auto data = RandomBytes(kRecordBytes, 4);
  auto key = RandomBytes(16, 5);
  VormARC4 rc4;
  VormARC4Init(&rc4, key.data(), 16, 1);
  for (auto _ : state) {
    VormARC4Apply(&rc4, data.data(), static_cast<int32_t>(data.size()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BM_LibcryptoRC4(benchmark::State& state) {
  static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  static OSSL_PROVIDER* deflt = OSSL_PROVIDER_load(nullptr, "default");
  (void)deflt;
  if (!legacy) {
    state.SkipWithError("legacy provider (RC4) not available");
    return;
  }
  auto data = RandomBytes(kRecordBytes, 4);
  auto key = RandomBytes(16, 5);
  EVP_CIPHER* rc4 = EVP_CIPHER_fetch(nullptr, "RC4", "provider=legacy");
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, rc4, nullptr, key.data(), nullptr);
  std::vector<uint8_t> out(data.size());
  for (auto _ : state) {
    int len = 0;
    EVP_EncryptUpdate(ctx, out.data(), &len, data.data(), static_cast<int>(data.size()));
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(rc4);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

struct RsaCase {
  std::vector<uint8_t> modulus, input;
  uint8_t exponent[3];
  int exp_len;
};
RsaCase MakeRsaCase(int bits, int e) {
  RsaCase c;
  c.modulus = RandomBytes(static_cast<size_t>(bits / 8), static_cast<uint32_t>(bits));
  c.modulus[0] |= 0x80;
  c.modulus.back() |= 1;
  c.input = RandomBytes(c.modulus.size(), static_cast<uint32_t>(bits + 1));
  c.input[0] &= 0x3f;
  if (e == 3) {
    c.exponent[0] = 3;
    c.exp_len = 1;
  } else {
    c.exponent[0] = 1, c.exponent[1] = 0, c.exponent[2] = 1;
    c.exp_len = 3;
  }
  return c;
}

void BM_OurRSAPublic(benchmark::State& state) {
  RsaCase c = MakeRsaCase(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  VormRSA rsa;
  for (auto _ : state) {
    VormRSAInit(&rsa, c.modulus.data(), static_cast<int32_t>(c.modulus.size()), c.exponent, c.exp_len);
    VormRSASetInput(&rsa, c.input.data(), static_cast<int32_t>(c.input.size()));
    VormRSACompute(&rsa);
    benchmark::DoNotOptimize(rsa.work);
  }
}

void BM_LibcryptoRSAPublic(benchmark::State& state) {
  RsaCase c = MakeRsaCase(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM* m = BN_bin2bn(c.modulus.data(), static_cast<int>(c.modulus.size()), nullptr);
  BIGNUM* x = BN_bin2bn(c.input.data(), static_cast<int>(c.input.size()), nullptr);
  BIGNUM* e = BN_new();
  BN_set_word(e, static_cast<BN_ULONG>(state.range(1)));
  BIGNUM* r = BN_new();
  std::vector<uint8_t> out(c.modulus.size());
  for (auto _ : state) {
    BN_mod_exp(r, x, e, m, ctx);
    BN_bn2binpad(r, out.data(), static_cast<int>(out.size()));
    benchmark::DoNotOptimize(out.data());
  }
  BN_free(r);
  BN_free(e);
  BN_free(x);
  BN_free(m);
  BN_CTX_free(ctx);
}

BENCHMARK(BM_OurMD5);
BENCHMARK(BM_LibcryptoMD5);
BENCHMARK(BM_OurSHA1);
BENCHMARK(BM_LibcryptoSHA1);
BENCHMARK(BM_OurRC4);
BENCHMARK(BM_LibcryptoRC4);
BENCHMARK(BM_OurRSAPublic)
    ->Args({1024, 3})
    ->Args({1024, 65537})
    ->Args({2048, 3})
    ->Args({2048, 65537})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibcryptoRSAPublic)
    ->Args({1024, 3})
    ->Args({1024, 65537})
    ->Args({2048, 3})
    ->Args({2048, 65537})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
