// Splits arbitrary text as a "host[:port]" the secure connection is given,
// and reads it as a dotted socket address: what is accepted must fit and be
// in range, and a dotted address must print back as it reads.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_quiet.h"
#include "net/platform/net_platform.h"
#include "net/ssl/proto_ssl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  const std::string text(reinterpret_cast<const char*>(data), size);
  char host[32];
  std::memset(host, 'x', sizeof(host));
  int32_t port = 443;
  uint32_t dotted = 0;
  const size_t room = size == 0 ? 1 : 1 + data[0] % sizeof(host);
  if (ProtoSSLParseHost(text.c_str(), host, room, &port, &dotted)) {
    if (std::strlen(host) >= room || port <= 0 || port > 65535) __builtin_trap();
    if (dotted != 0) {
      char printed[16];
      if (VormAddrToText(dotted, printed, sizeof(printed)) == nullptr) __builtin_trap();
      uint32_t again = 0;
      if (!ProtoSSLParseHost(printed, host, sizeof(host), &port, &again) || again != dotted) __builtin_trap();
    }
  } else if (host[0] != '\0') {
    __builtin_trap();
  }
  VormSockAddr address;
  std::memset(&address, 0, sizeof(address));
  if (VormSockaddrFromText(&address, text.c_str()) == 0) {
    char printed[16];
    VormSockAddr again;
    std::memset(&again, 0, sizeof(again));
    if (VormSockaddrToText(&address, printed, sizeof(printed)) == nullptr ||
        VormSockaddrFromText(&again, printed) != 0 ||
        VormSockAddrGetAddr(&again) != VormSockAddrGetAddr(&address)) {
      __builtin_trap();
    }
  }
  return 0;
}
