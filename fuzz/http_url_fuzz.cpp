// Parses arbitrary text as a request URL: a parsed host always fits its field
// and a refused one leaves nothing behind.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_quiet.h"
#include "net/http/proto_http_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  const std::string text(reinterpret_cast<const char*>(data), size);
  proto_http_internal::Url url;
  if (proto_http_internal::ParseUrl(text.c_str(), &url)) {
    if (std::strlen(url.host) >= sizeof(url.host) || url.port < 1 || url.port > 65535) __builtin_trap();
    if (url.path < text.c_str() || url.path > text.c_str() + text.size()) {
      if (std::strcmp(url.path, "/") != 0) __builtin_trap();
    }
  } else if (url.host[0] != '\0') {
    __builtin_trap();
  }
  return 0;
}
