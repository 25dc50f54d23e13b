/*
 * Turns narrow strings into 32-bit hashes and cuts paths down to base names. The FNV and
 * identifier hashes fold A-Z and sign-extend through the same two helpers, while SAS::HashName
 * sign-extends but keeps case, so "Data" and "data" differ there. HashNameTable runs a table's
 * names through the same hash as HashNameNoCase, so its results can be compared with that
 * function's.
 */
#include "framework/text/name_hash.h"

#include <cstdio>

namespace {

inline uint32_t SignExtended(char c) {
  return static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
}

inline char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

}  // namespace

uint32_t StringHashUntil(const char* name, char stop) {
  if (name == nullptr) return 0;
  uint32_t h = 0x811C9DC5u;
  for (const char* p = name; *p != 0 && (stop == 0 || *p != stop); ++p) {
    // Multiplying before the XOR is what makes this FNV-1; the opposite order is FNV-1a and
    // changes the hash of every non-empty name.
    h *= 16777619u;
    h ^= SignExtended(FoldAscii(*p));
  }
  return h;
}

uint32_t HashNameNoCase(const char* name) { return StringHashUntil(name, 0); }

uint32_t HashIdString(const char* name) {
  if (name == nullptr) return 0;
  if (name[0] == '%') {
    uint32_t value = 0;
    const char* p = name + 1;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    for (;; ++p) {
      const char c = *p;
      uint32_t digit;
      if (c >= '0' && c <= '9') {
        digit = static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<uint32_t>(c - 'A' + 10);
      } else {
        break;
      }
      // Each digit pushes the value up four bits, so beyond eight digits only the last eight
      // remain.
      value = (value << 4) | digit;
    }
    return value;
  }
  uint32_t h = 0;
  for (const char* p = name; *p != 0; ++p) {
    h = (h << 4) + SignExtended(FoldAscii(*p));
    const uint32_t g = h & 0xF0000000u;
    // Folds bits 28-31 into bits 4-7; they are then cleared, so the next shift by four loses
    // nothing.
    if (g != 0) h ^= g >> 24;
    h &= ~g;
  }
  return h;
}

void HashNameTable(NameHashTable* table) {
  if (table == nullptr) return;
  for (uint32_t i = 0; i < table->count; ++i) {
    NameHashEntry& e = table->entries[i];
    if (e.name != nullptr) {
      e.hash = StringHashUntil(e.name, 0);
    } else {
      std::fputs("uh oh\n", stdout);
    }
  }
}

char* GetBaseName(char* buffer, const char* path) {
  buffer[0] = 0;
  if (path == nullptr) return buffer;
  const char* start = path;
  for (const char* p = path; *p != 0; ++p) {
    // A separator in first position does not count, so "/abc" stays whole.
    if ((*p == '\\' || *p == '/') && p != path) start = p + 1;
  }
  int n = 0;
  for (const char* p = start; *p != 0 && *p != '.' && n < kBaseNameMax; ++p) buffer[n++] = *p;
  buffer[n] = 0;
  return buffer;
}

namespace SAS {

uint32_t HashName(const char* name) {
  if (name == nullptr || name[0] == 0) return 0;
  uint32_t h = 5381;
  for (const char* p = name; *p != 0; ++p) h = h * 33u + SignExtended(*p);
  return h;
}

}  // namespace SAS
