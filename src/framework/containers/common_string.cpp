/*
 * Stores and extends text in blocks taken through StringAllocate. Construct and Append measure
 * their source and hand it to Assign or AppendRange, which reuse the block while it has room and
 * otherwise copy into a new one before freeing the old.
 */
#include "framework/containers/common_string.h"

#include <cstring>

#include "framework/memory/memory_handler.h"
#include "framework/memory/string_allocator.h"

void* StringAllocate(size_t* size) {
  if (!StringAllocator::IsInitialized())
    StringAllocator::_Initialize(MemoryHandler::GetDefaultTaggedAllocator());
  return StringAllocator::_Alloc(size);
}

CommonString::~CommonString() {
  if (text != nullptr) StringAllocator::Free(text, capacity);
}

CommonString& CommonString::Construct(const char* source) {
  // The fields are overwritten without a free, so this expects a string that holds no block yet.
  text = nullptr;
  length = capacity = 0;
  if (source == nullptr || source[0] == 0) return *this;
  return Assign(source, static_cast<uint32_t>(std::strlen(source)));
}

CommonString& CommonString::Assign(const char* source, uint32_t count) {
  // Emptying keeps the block and its capacity for later text.
  if (count == 0) {
    length = 0;
    if (text != nullptr) text[0] = 0;
    return *this;
  }
  // Equality also reallocates, since the terminator needs a byte: capacity 16 holds at most 15
  // characters.
  if (count >= capacity) {
    size_t size = count;
    char* block = static_cast<char*>(StringAllocate(&size));
    if (block == nullptr || size > UINT32_MAX) return *this;
    // Copy before freeing: the source may be this string's own text.
    std::memcpy(block, source, count);
    if (text != nullptr) StringAllocator::Free(text, capacity);
    text = block;
    capacity = static_cast<uint32_t>(size);
  } else {
    std::memmove(text, source, count);
  }
  text[count] = 0;
  length = count;
  return *this;
}

CommonString& CommonString::Append(const char* source) {
  if (source == nullptr || source[0] == 0) return *this;
  return AppendRange(source, static_cast<uint32_t>(std::strlen(source)));
}

CommonString& CommonString::AppendRange(const char* source, uint32_t count) {
  if (source == nullptr || count == 0) return *this;
  if (text == nullptr) return Assign(source, count);
  // Keeps total below UINT32_MAX, so the 32-bit sum cannot wrap.
  if (count > UINT32_MAX - 1 - length) return *this;
  const uint32_t total = length + count;
  if (total < capacity) {
    std::memmove(text + length, source, count);
  } else {
    size_t size = total;
    char* block = static_cast<char*>(StringAllocate(&size));
    if (block == nullptr || size > UINT32_MAX) return *this;
    std::memcpy(block, text, length);
    std::memcpy(block + length, source, count);
    // Freed only after both copies, because source may point into the old block.
    StringAllocator::Free(text, capacity);
    text = block;
    capacity = static_cast<uint32_t>(size);
  }
  text[total] = 0;
  length = total;
  return *this;
}
