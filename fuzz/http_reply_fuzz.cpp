// Feeds arbitrary server bytes, cut into arbitrary segments, to the HTTP
// client running a GET, a HEAD or a chunked upload: the reply-header parser,
// the chunked decoder and the body reader must end in a clean state.
// Layout: byte 0 picks the request, byte 1 the number of segment sizes that
// follow, then the reply bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_quiet.h"
#include "net/http/proto_http_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  if (size < 2 || size > 65536) return 0;
  int32_t kind = data[0] % 3;
  size_t segment_count = data[1] % 16;
  if (2 + segment_count > size) return 0;
  const uint8_t* segments = data + 2;
  const uint8_t* reply = segments + segment_count;
  int32_t length = static_cast<int32_t>(size - 2 - segment_count);
  int32_t state =
      proto_http_internal::FeedReply(kind, reply, length, segments, static_cast<int32_t>(segment_count));
  if (state < 0 || state > 7) __builtin_trap();
  return 0;
}
