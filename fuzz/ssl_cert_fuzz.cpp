// Certificate (DER) reader of the SSL client, with the host match and the
// signature check behind it.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_quiet.h"
#include "net/ssl/ssl_cert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  if (size > 65536) return 0;
  ProtoSSLCert cert;
  if (ProtoSSLParseCert(&cert, data, static_cast<int32_t>(size)) == 0) {
    ProtoSSLMatchHost(cert.subject.common, "node.example.com");
    ProtoSSLCheckValidity(&cert, 1700000000);
    ProtoSSLVerifySignature(&cert);
  }
  return 0;
}
