// Load-time checks of a binary block used in place: every offset, count and
// name is tried against the block's size before anything reads through it.
// The first fault found is kept as the block's error (a fixed text).
//
// Offsets are from the block's start. Some formats use offset 0 for "none"
// and may never point at the header with it; others may point anywhere, so
// the owner of the block says which rule holds. Reads (U32 and the like)
// are not checked: call Range first. Any thread; the check owns nothing.
#ifndef ZANVIL_RENDER_BLOCKCHECK_BLOCK_CHECK_H_
#define ZANVIL_RENDER_BLOCKCHECK_BLOCK_CHECK_H_

#include <cstdint>
#include <cstring>

namespace block_check {

enum class ZeroOffset { kAllowed, kRefused };

class BlockCheck {
 public:
  BlockCheck(const std::uint8_t* block, std::uint32_t blockSize, ZeroOffset zero)
      : b(block), size(blockSize), zero_(zero) {}

  // Keeps the first reason; always false.
  bool Fail(const char* why);
  // [at, at + n) lies in the block and at is a multiple of align (align 0
  // or 1: any).
  bool Range(std::uint64_t at, std::uint64_t n, std::uint32_t align, const char* why);
  // A zero-terminated name that starts at `at` and ends inside the block
  // (never at offset 0). `out` (when given) gets it, or null on failure.
  bool Text(std::uint64_t at, const char* why, const char** out = nullptr);
  // As Text, but offset 0 is no name: true with a null name.
  bool OptionalText(std::uint64_t at, const char* why, const char** out);

  std::uint32_t U32(std::uint64_t at) const { return Read<std::uint32_t>(at); }
  std::int32_t I32(std::uint64_t at) const { return Read<std::int32_t>(at); }
  std::uint16_t U16(std::uint64_t at) const { return Read<std::uint16_t>(at); }
  std::int16_t I16(std::uint64_t at) const { return Read<std::int16_t>(at); }
  float F32(std::uint64_t at) const { return Read<float>(at); }

  const std::uint8_t* b;
  std::uint32_t size;
  const char* error = nullptr;

 private:
  template <typename T>
  T Read(std::uint64_t at) const {
    T v;
    std::memcpy(&v, b + at, sizeof(T));
    return v;
  }

  ZeroOffset zero_;
};

}  // namespace block_check

#endif  // ZANVIL_RENDER_BLOCKCHECK_BLOCK_CHECK_H_
