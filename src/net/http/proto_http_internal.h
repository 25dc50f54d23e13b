// The HTTP client internals that its tests and fuzz entry points drive
// directly: the URL parser and a socketless run of the whole client over
// scripted server bytes.
#ifndef ZANVIL_NET_HTTP_PROTO_HTTP_INTERNAL_H_
#define ZANVIL_NET_HTTP_PROTO_HTTP_INTERNAL_H_

#include <cstdint>

namespace proto_http_internal {

struct Url {
  char host[256];
  int32_t port;
  bool secure;
  const char* path;  // into the parsed text; "/" when empty
};
// False when the host does not fit (it is never cut).
bool ParseUrl(const char* text, Url* url);

// Runs one request of the given kind (0 GET, 1 HEAD, 2 chunked POST) against
// server bytes fed in segments of the given sizes (cycled), reading the body
// with small receives; returns the final state. For fuzzing.
int32_t FeedReply(int32_t kind, const uint8_t* data, int32_t length, const uint8_t* segments,
                  int32_t segment_count);

}  // namespace proto_http_internal

#endif  // ZANVIL_NET_HTTP_PROTO_HTTP_INTERNAL_H_
