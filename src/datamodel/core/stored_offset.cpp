#include "datamodel/core/stored_offset.h"

#include <algorithm>

namespace datamodel {

namespace {
// Deeper than any compiled layout; only data-driven walks come near it.
constexpr int kMaxDepth = 32;
}  // namespace

Relocation::Relocation(const uint8_t* base, uint32_t size) : mBase(base), mSize(base == nullptr ? 0 : size) {
  // Every item walked is at least one byte of the block, so an honest block
  // needs at most `size` items per pass; aliasing arrays get a generous
  // multiple and no more.
  mBudget = std::max<uint64_t>(4096, static_cast<uint64_t>(mSize) * 16);
}

bool Relocation::Fail(const char* message, uint32_t at) {
  if (mError == nullptr) {
    mError = message;
    mErrorAt = at;
  }
  return false;
}

bool Relocation::Range(uint32_t at, uint64_t bytes, uint32_t align) {
  if (!ok()) return false;
  if (static_cast<uint64_t>(at) + bytes > mSize) return Fail("offset outside of the block", at);
  if (align > 1 && at % align != 0) return Fail("misaligned offset", at);
  return true;
}

bool Relocation::TextAt(uint32_t at) {
  if (!Range(at, 1, 1)) return false;
  if (std::memchr(mBase + at, 0, mSize - at) == nullptr) return Fail("unterminated text", at);
  return true;
}

bool Relocation::Spend(uint64_t items) {
  if (items > mBudget) return Fail("too many items walked", 0);
  mBudget -= items;
  return true;
}

bool Relocation::Enter() {
  if (mDepth >= kMaxDepth) return Fail("records nested too deeply", 0);
  ++mDepth;
  return true;
}

bool Relocation::Text(uint32_t field) {
  if (!Range(field, 8, 1)) return false;
  if (visited != nullptr) visited->push_back(field);
  uint32_t text = Word(field);
  return text == 0 || TextAt(text);
}

bool Relocation::ArrayRange(uint32_t field, uint32_t itemBytes, uint32_t align, uint32_t* first,
                            uint32_t* count) {
  if (!Range(field, 8, 1)) return false;
  if (visited != nullptr) visited->push_back(field);
  *first = Word(field);
  *count = Word(field + 4);
  if (*first == 0) {
    if (*count != 0) return Fail("array with items but no address", field);
    return true;
  }
  return Range(*first, static_cast<uint64_t>(*count) * itemBytes, align);
}

bool Relocation::LeafArray(uint32_t field, uint32_t itemBytes) {
  uint32_t first = 0;
  uint32_t count = 0;
  return ArrayRange(field, itemBytes, 1, &first, &count);
}

}  // namespace datamodel
