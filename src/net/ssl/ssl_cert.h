// Server certificates of the SSL client: the DER (X.509) reader that fills a
// certificate record from the first certificate of a server's chain, the host
// name match against its common name, the validity check against the clock,
// and the list of certificate authorities with the signature check.
//
// Threads: parsing and matching are pure functions. The authority list is
// process-wide: fill it at start-up, before connections run.
// Bad input: every tag, length and count is checked against the bytes at
// hand; anything malformed, oversized or out of place makes the certificate
// unreadable (-1). A signature is accepted only when the authority's public
// operation yields the whole PKCS#1 v1.5 block for the certificate's digest.
#ifndef ZANVIL_NET_SSL_SSL_CERT_H_
#define ZANVIL_NET_SSL_SSL_CERT_H_

#include <cstdint>

struct ProtoSSLName {
  char country[32];
  char state[32];
  char city[32];
  char org[32];
  char unit[256];  // several values joined by ", "
  char common[64];
};

// Object identifiers the reader knows; all others are 0.
enum ProtoSSLOid : int32_t {
  kOidNone = 0,
  kOidCountry = 1,
  kOidState = 2,
  kOidCity = 3,
  kOidOrg = 4,
  kOidUnit = 5,
  kOidCommon = 6,
  kOidRsa = 7,
  kOidMd2WithRsa = 8,
  kOidMd5WithRsa = 9,
  kOidSha1WithRsa = 10,
};

struct ProtoSSLCert {
  ProtoSSLName issuer;
  ProtoSSLName subject;
  char not_before[32];  // raw time text
  char not_after[32];
  int64_t valid_from;  // seconds since 1970, from the texts above
  int64_t valid_until;
  int32_t serial_len;
  uint8_t serial[32];
  int32_t sig_type;  // ProtoSSLOid
  int32_t sig_len;
  uint8_t signature[512];
  int32_t key_type;
  int32_t mod_len;
  uint8_t modulus[512];
  int32_t exp_len;
  uint8_t exponent[16];
  int32_t digest_len;
  uint8_t digest[20];
};

// 0 when the certificate was read, -1 when it is unreadable.
int32_t ProtoSSLParseCert(ProtoSSLCert* cert, const uint8_t* data, int32_t length);

// 1 when the common name matches the host: "*" matches one or more characters
// other than "."; the rest is compared ignoring the case of A-Z.
int32_t ProtoSSLMatchHost(const char* common_name, const char* host);

// 1 when now (seconds since 1970) lies inside the certificate's validity.
int32_t ProtoSSLCheckValidity(const ProtoSSLCert* cert, int64_t now);

// Adds a certificate authority from its DER certificate (its subject name and
// public key). 0, or -1 when the certificate is unreadable or memory is short.
int32_t ProtoSSLAddAuthority(const uint8_t* der, int32_t length);
// Empties the authority list.
void ProtoSSLClearAuthorities();
// 1 when a listed authority with the certificate's issuer name verifies its
// signature, else 0.
int32_t ProtoSSLVerifySignature(const ProtoSSLCert* cert);

#endif  // ZANVIL_NET_SSL_SSL_CERT_H_
