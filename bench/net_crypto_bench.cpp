// Throughput of the network library's digests and cipher, and the RSA public
// operation, next to libcrypto doing the same work on the same buffers.
// libcrypto is measured twice: as it runs by default, and once more through a
// second copy loaded into its own link namespace with OPENSSL_ia32cap masking
// the vector units (SSSE3, AVX, and the leaf-7 features: AVX2, SHA, AVX-512),
// which is the yardstick for plain scalar code. The ratios printed at the end
// are ours over libcrypto, higher better.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "bench/peer_ratio.h"
#include "net/crypt/net_crypt.h"

namespace {

// The content container size hashed by the content code, and a full record.
constexpr size_t kDigestBytes = 373760;
constexpr size_t kRecordBytes = 16000;

// The generator is seeded explicitly, so equal seeds and sizes give equal bytes. The three RC4
// benchmarks rely on this to share one plaintext (seed 4) and one key (seed 5) without passing
// buffers around.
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
    // The context is set up afresh inside the loop, because finishing a digest ends its use. Each
    // iteration is therefore one complete message, including padding and output.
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

// Shared body for the default libcrypto digests. The one-shot call makes and frees its own
// context, so that overhead is part of every timed pass, unlike in ScalarDigest, which reuses a
// stack buffer.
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

// The low-level entry points of the scalar copy, found by name; they run the
// block functions without the provider machinery.
struct ScalarLibcrypto {
  // Entry points of one digest, with contexts passed as untyped memory. It converts to true only
  // when all three symbols were found, so a partly resolved digest is skipped instead of calling a
  // null pointer.
  struct Digest {
    int (*init)(void*) = nullptr;
    int (*update)(void*, const void*, size_t) = nullptr;
    int (*final)(unsigned char*, void*) = nullptr;
    explicit operator bool() const { return init && update && final; }
  };
  using Rc4SetKey = void (*)(void*, int, const unsigned char*);
  using Rc4 = void (*)(void*, size_t, const unsigned char*, unsigned char*);
  Digest md5;
  Digest sha1;
  Rc4SetKey rc4_set_key = nullptr;
  Rc4 rc4 = nullptr;
};

// Loads the second libcrypto on first use and keeps the resolved pointers for the whole process.
// The handle is deliberately left open after success, since closing it could unmap the code those
// pointers lead to.
const ScalarLibcrypto& Scalar() {
  static ScalarLibcrypto lib = [] {
    ScalarLibcrypto l;
    const char* old = std::getenv("OPENSSL_ia32cap");
    // Copied before the variable is changed, because setenv may invalidate the pointer that getenv
    // returned.
    std::string saved = old ? old : "";
    // Must precede the load, as libcrypto reads this variable while initialising. The tilde clears
    // the listed bits from the detected capabilities; the plain 0 after the colon replaces the
    // leaf-7 word entirely.
    setenv("OPENSSL_ia32cap", "~0x1000020000000000:0", 1);
    // A new namespace forces a separate copy with its own globals and capability flags. An
    // ordinary dlopen would hand back the library already linked into this program, with its
    // vector units still enabled.
    void* h = dlmopen(LM_ID_NEWLM, "libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
    // Puts the environment back whether or not the load worked, distinguishing a variable that was
    // unset from one that was set to an empty string.
    if (old) {
      setenv("OPENSSL_ia32cap", saved.c_str(), 1);
    } else {
      unsetenv("OPENSSL_ia32cap");
    }
    // Every pointer is still null here, which the scalar benchmarks detect and report as skipped.
    if (!h) return l;
    // Builds the symbol names from a prefix, for example "MD5" gives MD5_Init, MD5_Update and
    // MD5_Final. A missing symbol leaves null in its slot.
    auto find = [h](ScalarLibcrypto::Digest* d, const std::string& name) {
      d->init = reinterpret_cast<int (*)(void*)>(dlsym(h, (name + "_Init").c_str()));
      d->update = reinterpret_cast<int (*)(void*, const void*, size_t)>(dlsym(h, (name + "_Update").c_str()));
      d->final = reinterpret_cast<int (*)(unsigned char*, void*)>(dlsym(h, (name + "_Final").c_str()));
    };
    find(&l.md5, "MD5");
    find(&l.sha1, "SHA1");
    l.rc4_set_key = reinterpret_cast<ScalarLibcrypto::Rc4SetKey>(dlsym(h, "RC4_set_key"));
    l.rc4 = reinterpret_cast<ScalarLibcrypto::Rc4>(dlsym(h, "RC4"));
    return l;
  }();
  return lib;
}

// Takes the digest by reference from the static in Scalar(), so it stays valid throughout. The
// check comes first because the loop calls the pointers unconditionally.
void ScalarDigest(benchmark::State& state, const ScalarLibcrypto::Digest& digest) {
  if (!digest) {
    state.SkipWithError("no second libcrypto");
    return;
  }
  auto data = RandomBytes(kDigestBytes, 3);
  unsigned char out[64];
  alignas(16) unsigned char ctx[1024];  // MD5_CTX and SHA_CTX are far smaller
  for (auto _ : state) {
    digest.init(ctx);
    digest.update(ctx, data.data(), data.size());
    digest.final(out, ctx);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
void BM_ScalarLibcryptoMD5(benchmark::State& state) { ScalarDigest(state, Scalar().md5); }
void BM_ScalarLibcryptoSHA1(benchmark::State& state) { ScalarDigest(state, Scalar().sha1); }

void BM_ScalarLibcryptoRC4(benchmark::State& state) {
  const ScalarLibcrypto& lib = Scalar();
  if (!lib.rc4 || !lib.rc4_set_key) {
    state.SkipWithError("no second libcrypto");
    return;
  }
  auto data = RandomBytes(kRecordBytes, 4);
  auto key = RandomBytes(16, 5);
  alignas(16) unsigned char rc4_key[4096];  // RC4_KEY is far smaller
  // The key schedule runs once, outside the timing. RC4 state advances with each call, so
  // successive iterations continue one keystream and measure only bulk encryption.
  lib.rc4_set_key(rc4_key, 16, key.data());
  std::vector<uint8_t> out(data.size());
  for (auto _ : state) {
    lib.rc4(rc4_key, data.size(), data.data(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BM_OurRC4(benchmark::State& state) {
  auto data = RandomBytes(kRecordBytes, 4);
  auto key = RandomBytes(16, 5);
  VormARC4 rc4;
  VormARC4Init(&rc4, key.data(), 16, 1);
  for (auto _ : state) {
    // Works on the one buffer it is given, with no separate output as in the libcrypto variants.
    // The input is thus not restored between iterations, which does not matter for a cipher whose
    // work depends on length alone.
    VormARC4Apply(&rc4, data.data(), static_cast<int32_t>(data.size()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BM_LibcryptoRC4(benchmark::State& state) {
  // RC4 lives in the legacy provider of OpenSSL 3. Loading a provider explicitly stops the default
  // one from being loaded automatically, so that is loaded here as well. Both are statics, so
  // repeated runs of this function load them once.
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
    // No final call is needed: a stream cipher holds back no partial block, so each update emits
    // as many bytes as it takes in.
    EVP_EncryptUpdate(ctx, out.data(), &len, data.data(), static_cast<int>(data.size()));
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(rc4);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

// Operands for one public operation, as big-endian byte strings. Only the first exp_len bytes of
// the exponent are set.
struct RsaCase {
  std::vector<uint8_t> modulus, input;
  uint8_t exponent[3];
  int exp_len;
};
// Makes repeatable operands seeded from the key size, so both RSA benchmarks compute on identical
// numbers. The modulus is merely random and odd, not a product of two chosen primes; modular
// exponentiation with a public exponent does not need the factors.
RsaCase MakeRsaCase(int bits, int e) {
  RsaCase c;
  c.modulus = RandomBytes(static_cast<size_t>(bits / 8), static_cast<uint32_t>(bits));
  // Setting the top bit gives the modulus its full nominal length, and setting the lowest makes it
  // odd, as Montgomery reduction requires.
  c.modulus[0] |= 0x80;
  c.modulus.back() |= 1;
  c.input = RandomBytes(c.modulus.size(), static_cast<uint32_t>(bits + 1));
  // Keeps the input below the modulus: its first byte is at most 0x3f, while that of the modulus
  // is at least 0x80.
  c.input[0] &= 0x3f;
  if (e == 3) {
    c.exponent[0] = 3;
    c.exp_len = 1;
  } else {
    // 65537 is 0x010001, hence the bytes 1, 0, 1. Any exponent other than 3 ends up here, so the
    // benchmark arguments must be 3 or 65537.
    c.exponent[0] = 1, c.exponent[1] = 0, c.exponent[2] = 1;
    c.exp_len = 3;
  }
  return c;
}

void BM_OurRSAPublic(benchmark::State& state) {
  RsaCase c = MakeRsaCase(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  VormRSA rsa;
  for (auto _ : state) {
    // Loading the key and the input is timed along with the exponentiation, so the figure covers a
    // whole operation from raw bytes.
    VormRSAInit(&rsa, c.modulus.data(), static_cast<int32_t>(c.modulus.size()), c.exponent, c.exp_len);
    VormRSASetInput(&rsa, c.input.data(), static_cast<int32_t>(c.input.size()));
    VormRSACompute(&rsa);
    benchmark::DoNotOptimize(rsa.work);
  }
}

void BM_LibcryptoRSAPublic(benchmark::State& state) {
  RsaCase c = MakeRsaCase(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  BN_CTX* ctx = BN_CTX_new();
  // The numbers are parsed once before the loop; the timed part is the exponentiation and writing
  // the result out.
  BIGNUM* m = BN_bin2bn(c.modulus.data(), static_cast<int>(c.modulus.size()), nullptr);
  BIGNUM* x = BN_bin2bn(c.input.data(), static_cast<int>(c.input.size()), nullptr);
  BIGNUM* e = BN_new();
  BN_set_word(e, static_cast<BN_ULONG>(state.range(1)));
  BIGNUM* r = BN_new();
  std::vector<uint8_t> out(c.modulus.size());
  for (auto _ : state) {
    BN_mod_exp(r, x, e, m, ctx);
    // Pads with leading zeros to the modulus length, so the output size stays fixed even when the
    // result is a shorter number.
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
BENCHMARK(BM_ScalarLibcryptoMD5);
BENCHMARK(BM_ScalarLibcryptoSHA1);
BENCHMARK(BM_OurRC4);
BENCHMARK(BM_LibcryptoRC4);
BENCHMARK(BM_ScalarLibcryptoRC4);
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

int main(int argc, char** argv) {
  std::vector<peer_ratio::Pair> pairs = {
      {"MD5 / libcrypto", "BM_OurMD5", "BM_LibcryptoMD5", ""},
      {"MD5 / libcrypto scalar", "BM_OurMD5", "BM_ScalarLibcryptoMD5", ""},
      {"SHA-1 / libcrypto", "BM_OurSHA1", "BM_LibcryptoSHA1", ""},
      {"SHA-1 / libcrypto scalar", "BM_OurSHA1", "BM_ScalarLibcryptoSHA1", ""},
      {"RC4 / libcrypto", "BM_OurRC4", "BM_LibcryptoRC4", ""},
      {"RC4 / libcrypto scalar", "BM_OurRC4", "BM_ScalarLibcryptoRC4", ""},
  };
  // Google Benchmark appends the arguments to the registered name, giving for example
  // BM_OurRSAPublic/1024/3. These strings must therefore match the Args lists above, or a pair
  // will not correspond to any measured run.
  for (const char* args : {"1024/3", "1024/65537", "2048/3", "2048/65537"}) {
    pairs.push_back({std::string("RSA public ") + args + " / libcrypto",
                     std::string("BM_OurRSAPublic/") + args, std::string("BM_LibcryptoRSAPublic/") + args,
                     ""});
  }
  return peer_ratio::Main(argc, argv, std::move(pairs));
}
