// Name hashes and base names. Names are identified everywhere by 32-bit
// hashes: a case-folding FNV-1 (partitions, data types, string-table keys),
// an identifier hash that also reads "%hex" identifiers, and the djb2 hash of
// resource names.
//
// Pure functions, safe on any thread. A null name hashes to 0.
#ifndef ZANVIL_FRAMEWORK_TEXT_NAME_HASH_H_
#define ZANVIL_FRAMEWORK_TEXT_NAME_HASH_H_

#include <cstdint>

// FNV-1 of name up to its end or the first byte equal to stop ('A'-'Z'
// folded, bytes sign-extended). 0 for null; 0x811C9DC5 for "".
uint32_t StringHashUntil(const char* name, char stop);
uint32_t HashNameNoCase(const char* name);

// "%1a2B" -> 0x1A2B; otherwise the ELF hash of the lower-cased name.
uint32_t HashIdString(const char* name);

struct NameHashEntry {
  uint32_t value;
  const char* name;
  uint32_t hash;
};
struct NameHashTable {
  uint32_t count;
  NameHashEntry* entries;
};
// Fills every entry's hash; a null name prints "uh oh" and keeps its hash.
void HashNameTable(NameHashTable* table);

constexpr int kBaseNameMax = 57;
// The file name of path without folders and extension, at most 57
// characters; buffer must hold 58 bytes.
char* GetBaseName(char* buffer, const char* path);

namespace SAS {
// djb2: h = 5381, then h * 33 + each byte as a signed 8-bit value.
// 0 for null or "".
uint32_t HashName(const char* name);
}  // namespace SAS

#endif  // ZANVIL_FRAMEWORK_TEXT_NAME_HASH_H_
