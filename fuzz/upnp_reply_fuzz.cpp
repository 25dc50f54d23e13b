// Hands arbitrary text to the UPnP client's SSDP and SOAP handlers as the
// answer to a search, a description or one of the mapping commands. Byte 0
// picks the handler and byte 1 the HTTP status (200 or 500).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_quiet.h"
#include "net/conn/proto_upnp_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  if (size < 2 || size > 20000) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
  int32_t flags = proto_upnp_internal::Feed(data[0] % 6, text.c_str(), (data[1] & 1) ? 500 : 200);
  if (flags < 0 || flags > 0x1f) __builtin_trap();
  return 0;
}
