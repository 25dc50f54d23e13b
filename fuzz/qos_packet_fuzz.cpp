// Hands arbitrary datagrams to the QoS client's receive routine (a request
// waiting for latency or bandwidth echoes, listening on) and arbitrary text
// to its XML reply readers. Byte 0 picks what the rest is: 0 latency echoes,
// 1 bandwidth echoes (both as one-byte-length-prefixed datagrams), 2-5 the
// reply to the latency test, the bandwidth test, the firewall test and the
// firewall-type query.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_quiet.h"
#include "net/qos/qos_api_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  if (size < 1 || size > 20000) return 0;
  int32_t kind = data[0] % 6;
  if (kind < 2) {
    if (qos_api_internal::FeedDatagrams(kind == 1, data + 1, static_cast<int32_t>(size - 1)) == -2)
      __builtin_trap();
  } else {
    static const int32_t kPhases[] = {0, 2, 5, 6};
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (qos_api_internal::FeedReply(kPhases[kind - 2], text.c_str()) == -2) __builtin_trap();
  }
  return 0;
}
