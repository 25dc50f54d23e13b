// Hashes and ciphers of the network library: MD5, SHA-1 and MD2 digests, the
// ARC4 stream cipher and the RSA public-key operation on numbers of up to 4096
// bits, with PKCS#1 v1.5 encryption padding and signature-block checking.
//
// Every primitive is an incremental context that the caller owns (usually on
// the stack); nothing here allocates and nothing is shared, so contexts may be
// used on any thread, one thread per context.
// Units: lengths in bytes; a single digest covers less than 4 GB. RSA numbers
// are big-endian byte strings.
// Bad input: lengths are clamped to the buffers (RSA values longer than 512
// bytes are cut, as the key formats allow no more); a negative length on the
// MD5/MD2 update means "up to the terminating NUL".
#ifndef ZANVIL_NET_CRYPT_NET_CRYPT_H_
#define ZANVIL_NET_CRYPT_NET_CRYPT_H_

#include <cstdint>

struct VormMD5 {
  uint8_t block[64];
  uint32_t count;
  uint32_t state[4];
};

struct VormSHA1 {
  uint32_t count;
  uint32_t waiting;
  uint32_t state[5];
  uint8_t block[64];
};

struct VormMD2 {
  uint32_t waiting;
  uint8_t state[16];
  uint8_t checksum[16];
  uint8_t block[16];
};

struct VormARC4 {
  uint8_t perm[256];
  uint8_t i;
  uint8_t j;
};

constexpr int kVormRSAMaxBytes = 512;

struct VormRSA {
  int32_t mod_len;
  int32_t exp_len;
  uint8_t work[1024];  // input block before VormRSACompute, result after
  uint8_t modulus[kVormRSAMaxBytes];
  uint8_t exponent[kVormRSAMaxBytes];
};

constexpr int kVormMD5Size = 16;
constexpr int kVormSHA1Size = 20;
constexpr int kVormMD2Size = 16;

void VormMD5Init(VormMD5* ctx);
void VormMD5Update(VormMD5* ctx, const void* data, int32_t length);
// Size above 32: 32 lower-case hex digits and a NUL; else min(size, 16) raw bytes.
void VormMD5Final(VormMD5* ctx, void* output, int32_t size);

void VormSHA1Init(VormSHA1* ctx);
void VormSHA1Update(VormSHA1* ctx, const void* data, uint32_t length);
void VormSHA1Final(VormSHA1* ctx, void* output, uint32_t size);

void VormMD2Init(VormMD2* ctx);
void VormMD2Update(VormMD2* ctx, const void* data, int32_t length);
void VormMD2Final(VormMD2* ctx, void* output, int32_t size);

void VormARC4Init(VormARC4* state, const uint8_t* key, int32_t key_length, int32_t passes);
void VormARC4Apply(VormARC4* state, uint8_t* buffer, int32_t length);

void VormRSAInit(VormRSA* state, const uint8_t* modulus, int32_t mod_length, const uint8_t* exponent,
                 int32_t exp_length);
void VormRSASetInput(VormRSA* state, const uint8_t* data, int32_t length);
// PKCS#1 v1.5 block type 2 of modulus length; the padding comes from the
// operating system's random source. Returns 0, or -1 when the message does not
// fit (it needs 11 bytes of room) or no random bytes could be had.
int32_t VormRSASetPaddedInput(VormRSA* state, const uint8_t* message, int32_t length);
void VormRSACompute(VormRSA* state);

// Digest algorithms of signatures.
enum VormDigestType : int32_t { kVormDigestMD2 = 1, kVormDigestMD5 = 2, kVormDigestSHA1 = 3 };

// After VormRSACompute on a signature: 1 when the whole result is the PKCS#1
// v1.5 block type 1 for the digest (00 01, at least eight FF, 00, the
// algorithm's DigestInfo, the digest, exactly modulus-length bytes), else 0.
int32_t VormRSACheckSignatureBlock(const VormRSA* state, VormDigestType type, const uint8_t* digest,
                                   int32_t digest_length);

#endif  // ZANVIL_NET_CRYPT_NET_CRYPT_H_
