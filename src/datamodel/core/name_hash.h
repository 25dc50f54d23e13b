// Case-folding FNV-1 name hash of the data model.
//
// Every name the data model compares (types, fields, objects) is reduced to
// this 32-bit value; texts are never compared. A null name hashes to 0, the
// empty name to the FNV offset basis. Bytes are folded A-Z to a-z and taken as
// signed (sign-extended) before the XOR, so non-ASCII bytes flip the upper
// bits too. Pure functions, any thread.
//
// PRIVATE COPY, TO BE REPLACED: the framework's text helpers own this hash.
// Once they are on main, include theirs and delete this file.
#ifndef ZANVIL_DATAMODEL_CORE_NAME_HASH_H_
#define ZANVIL_DATAMODEL_CORE_NAME_HASH_H_

#include <cstdint>

namespace datamodel {

constexpr uint32_t kFnvBasis = 0x811C9DC5u;
constexpr uint32_t kFnvPrime = 16777619u;

constexpr uint32_t HashNameNoCase(const char* name) {
  if (name == nullptr) return 0;
  uint32_t h = kFnvBasis;
  for (const char* p = name; *p != 0; ++p) {
    int32_t c = static_cast<signed char>(*p);
    if (c >= 'A' && c <= 'Z') c += 32;
    h = h * kFnvPrime;
    h ^= static_cast<uint32_t>(c);
  }
  return h;
}

}  // namespace datamodel

#endif  // ZANVIL_DATAMODEL_CORE_NAME_HASH_H_
