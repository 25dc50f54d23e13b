/*
 * Moves bytes between a test's strings and a connection: send() appends to one string, recv()
 * copies from the other and advances read_pos without erasing.
 */
#include "service/wire/memory_link_testutil.h"

#include <cstring>

namespace wire_testkit {

int32_t MemoryLink::send(const uint8_t* data, int32_t length) {
  if (send_fails) return -1;
  int32_t take = send_limit >= 0 && send_limit < length ? send_limit : length;
  sent.append(reinterpret_cast<const char*>(data), static_cast<size_t>(take));
  return take;
}

int32_t MemoryLink::recv(uint8_t* buffer, int32_t size) {
  size_t left = incoming.size() - read_pos;
  // Zero means nothing to read at the moment; -1 appears only once the queue is drained.
  if (left == 0) return ended ? -1 : 0;
  size_t n = left < chunk ? left : chunk;
  if (n > static_cast<size_t>(size)) n = static_cast<size_t>(size);
  std::memcpy(buffer, incoming.data() + read_pos, n);
  read_pos += n;
  return static_cast<int32_t>(n);
}

}  // namespace wire_testkit
