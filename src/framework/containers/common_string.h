// The common library's growable text string over the string block pool
// (StringAllocator). A string is {text, length, capacity}: text is null or a
// zero-terminated block of capacity bytes. The first allocation initialises
// the pool over the default allocator.
//
// One thread per string. When a block cannot be had, the string is left as
// it was.
#ifndef ZANVIL_FRAMEWORK_CONTAINERS_COMMON_STRING_H_
#define ZANVIL_FRAMEWORK_CONTAINERS_COMMON_STRING_H_

#include <cstddef>
#include <cstdint>

// in: characters needed; out: capacity obtained (0 on failure).
void* StringAllocate(size_t* size);

struct CommonString {
  char* text = nullptr;
  uint32_t length = 0;
  uint32_t capacity = 0;

  CommonString() = default;
  ~CommonString();
  CommonString(const CommonString&) = delete;
  CommonString& operator=(const CommonString&) = delete;

  CommonString& Construct(const char* source);
  CommonString& Assign(const char* source, uint32_t count);
  CommonString& Append(const char* source);
  CommonString& AppendRange(const char* source, uint32_t count);
};

#endif  // ZANVIL_FRAMEWORK_CONTAINERS_COMMON_STRING_H_
