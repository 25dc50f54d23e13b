/*
 * Bounds tests on a byte block that route each failure through Fail, so the earliest reason stays
 * in error while later failures still answer false.
 */
#include "render/blockcheck/block_check.h"

namespace block_check {

bool BlockCheck::Fail(const char* why) {
  if (error == nullptr) error = why;
  return false;
}

bool BlockCheck::Range(std::uint64_t at, std::uint64_t n, std::uint32_t align, const char* why) {
  if (at == 0 && zero_ == ZeroOffset::kRefused) return Fail(why);
  // Comparing n with size - at keeps a sum from wrapping: in 16 bytes, at 8 leaves room for 8, so
  // a huge n is refused.
  if (at > size || n > size - at || (align > 1 && at % align != 0)) return Fail(why);
  return true;
}

bool BlockCheck::Text(std::uint64_t at, const char* why, const char** out) {
  if (out != nullptr) *out = nullptr;
  if (at == 0 || at >= size || std::memchr(b + at, 0, size - at) == nullptr) return Fail(why);
  if (out != nullptr) *out = reinterpret_cast<const char*>(b + at);
  return true;
}

bool BlockCheck::OptionalText(std::uint64_t at, const char* why, const char** out) {
  if (at == 0) {
    if (out != nullptr) *out = nullptr;
    return true;
  }
  return Text(at, why, out);
}

}  // namespace block_check
