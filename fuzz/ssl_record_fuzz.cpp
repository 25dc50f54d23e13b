// Record and handshake parsers of the SSL client: the input's first two bytes
// split it into the server's handshake flight and records of the data phase.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_quiet.h"
#include "net/ssl/ssl_key_schedule.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  if (size > 70000) return 0;
  ssl_keys::FeedServerBytes(data, static_cast<int32_t>(size));
  return 0;
}
