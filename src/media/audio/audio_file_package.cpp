/*
 * Checks a sound package's header in memory and finds languages and files in it. The prefix check
 * gives the header size, so that a caller can read the rest before the full parse. The parse
 * proves that counts, name offsets and file ranges stay in bounds, then hands out pointers into
 * the caller's block without copying. The look-ups rely on those checks and do not repeat them, so
 * they must be given only tables that passed the parse, while the block is still alive.
 */
#include "media/audio/audio_file_package.h"

#include <cstring>

namespace {

// Builds the value byte by byte, so the address needs no alignment and the host's byte order does
// not matter.
uint32_t Read32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t Read64(const uint8_t* p) { return Read32(p) | (static_cast<uint64_t>(Read32(p + 4)) << 32); }

// Does no bounds check: the index must be below a count that TableValid has accepted.
AudioPackageEntry EntryAt(const uint8_t* table, uint32_t index) {
  const uint8_t* e = table + 4 + static_cast<size_t>(index) * kAudioPackageEntryBytes;
  AudioPackageEntry entry;
  entry.fileId = Read32(e);
  entry.blockSize = Read32(e + 4);
  entry.fileSize = Read64(e + 8);
  entry.startBlock = Read32(e + 16);
  entry.languageId = Read32(e + 20);
  return entry;
}

// A file table: a count that its size holds, and entries whose data lies
// inside the package. A zero block size would make a packaged file look
// loose, and closing it would close the package.
bool TableValid(const uint8_t* table, uint32_t size, uint64_t packageBytes) {
  if (size == 0) return true;
  if (size < 4) return false;
  const uint32_t count = Read32(table);
  // Dividing the size, not multiplying the count, keeps a huge count from wrapping round to a
  // small product.
  if (count > (size - 4) / kAudioPackageEntryBytes) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const AudioPackageEntry e = EntryAt(table, i);
    if (e.blockSize == 0) return false;
    const uint64_t start = static_cast<uint64_t>(e.startBlock) * e.blockSize;
    // Subtracting after the first test cannot wrap, whereas start + fileSize could. In a package
    // of 1000 bytes, a file starting at 900 may hold 100 bytes but not 101.
    if (start > packageBytes || e.fileSize > packageBytes - start) return false;
  }
  return true;
}

uint16_t Unit(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Every name starts inside the map, past the entries, and ends with a zero
// unit inside it.
bool LanguageMapValid(const uint8_t* map, uint32_t size) {
  if (size == 0) return true;
  if (size < 4) return false;
  const uint32_t count = Read32(map);
  // Each entry is a name offset and a language id, 8 bytes together. A count of 0x20000000 times 8
  // would wrap to 0 in 32 bits and pass, so the size is divided.
  if (count > (size - 4) / 8) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t offset = Read32(map + 4 + static_cast<size_t>(i) * 8);
    if (offset >= size || size - offset < 2) return false;
    bool terminated = false;
    // The step of 2 is taken only while 2 bytes remain, so `at` cannot pass `size` and the
    // subtraction does not wrap.
    for (uint32_t at = offset; size - at >= 2; at += 2) {
      if (Unit(map + at) == 0) {
        terminated = true;
        break;
      }
    }
    if (!terminated) return false;
  }
  return true;
}

// Compares the wanted name with a stored, terminated one by code units.
int CompareName(const char16_t* name, size_t length, const uint8_t* stored) {
  for (size_t i = 0;; ++i) {
    const uint16_t s = Unit(stored + 2 * i);
    const uint16_t w = i < length ? static_cast<uint16_t>(name[i]) : 0;
    if (w != s) return w < s ? -1 : 1;
    if (w == 0) return 0;
  }
}

}  // namespace

bool ReadAudioPackagePrefix(const uint8_t* prefix, size_t size, uint64_t packageBytes, uint32_t* headerSize) {
  if (prefix == nullptr || size < 8 || std::memcmp(prefix, kAudioPackageMagic, 4) != 0) return false;
  const uint32_t header = Read32(prefix + 4);
  // The stored size leaves out the first 8 bytes, so a package of 100 bytes allows a header of at
  // most 92. Testing packageBytes first keeps the subtraction from wrapping.
  if (header == 0 || packageBytes < 8 || header > packageBytes - 8) return false;
  if (headerSize != nullptr) *headerSize = header;
  return true;
}

bool ParseAudioPackageHeader(const uint8_t* block, size_t blockSize, uint64_t packageBytes,
                             AudioPackageLookup* out) {
  uint32_t header = 0;
  if (out == nullptr || !ReadAudioPackagePrefix(block, blockSize, packageBytes, &header)) return false;
  // The prefix check needed only 8 bytes; from here on the whole header must be in the block.
  if (blockSize < static_cast<uint64_t>(header) + 8 || blockSize < kAudioPackageFixedHeader) return false;
  if (Read32(block + 8) == 0) return false;  // version
  // Widened to 64 bits so that the sum of three 32-bit sizes cannot wrap. With sections of 40, 52
  // and 28 bytes after the 24 fixed ones, the header size must be at least 136; a larger one is
  // accepted.
  const uint64_t mapSize = Read32(block + 12);
  const uint64_t bankSize = Read32(block + 16);
  const uint64_t streamSize = Read32(block + 20);
  if (8 + static_cast<uint64_t>(header) < kAudioPackageFixedHeader + mapSize + bankSize + streamSize)
    return false;
  const uint8_t* map = block + kAudioPackageFixedHeader;
  const uint8_t* banks = map + mapSize;
  const uint8_t* streams = banks + bankSize;
  if (!LanguageMapValid(map, static_cast<uint32_t>(mapSize)) ||
      !TableValid(banks, static_cast<uint32_t>(bankSize), packageBytes) ||
      !TableValid(streams, static_cast<uint32_t>(streamSize), packageBytes))
    return false;
  *out = AudioPackageLookup();
  // An empty section keeps a null pointer, which the look-ups treat as no entries. `out` is
  // written only after all checks have passed, so a failed parse leaves it as it was.
  if (mapSize != 0) out->languageMap = map;
  out->languageMapSize = static_cast<uint32_t>(mapSize);
  if (bankSize != 0) out->bankTable = banks;
  out->bankTableSize = static_cast<uint32_t>(bankSize);
  if (streamSize != 0) out->streamTable = streams;
  out->streamTableSize = static_cast<uint32_t>(streamSize);
  return true;
}

uint32_t AudioPackageTableCount(const uint8_t* table, uint32_t tableSize) {
  return table != nullptr && tableSize >= 4 ? Read32(table) : 0;
}

// Binary search over entries sorted by file id, then by language id. Both must match exactly, so a
// caller that wants language 0 as well has to ask again.
bool FindAudioPackageEntry(const uint8_t* table, uint32_t tableSize, uint32_t fileId, uint32_t languageId,
                           AudioPackageEntry* out) {
  const uint32_t count = AudioPackageTableCount(table, tableSize);
  if (count == 0) return false;
  int64_t lo = 0;
  // Signed, because an id below the first entry moves `hi` to -1.
  int64_t hi = static_cast<int64_t>(count) - 1;
  while (lo <= hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    const AudioPackageEntry e = EntryAt(table, static_cast<uint32_t>(mid));
    if (fileId < e.fileId || (fileId == e.fileId && languageId < e.languageId)) {
      hi = mid - 1;
    } else if (fileId > e.fileId || languageId > e.languageId) {
      // The language decides only between equal file ids here, as smaller file ids were handled
      // above.
      lo = mid + 1;
    } else {
      if (out != nullptr) *out = e;
      return true;
    }
  }
  return false;
}

// Names must be sorted by code unit, and the comparison is case-sensitive, so callers pass lower
// case to match a lower-case map. A result of 0 means not found.
uint32_t FindAudioPackageLanguage(const AudioPackageLookup& lookup, const char16_t* name, size_t length) {
  if (lookup.languageMap == nullptr || lookup.languageMapSize < 4 || name == nullptr) return 0;
  const uint32_t count = Read32(lookup.languageMap);
  int64_t lo = 0;
  int64_t hi = static_cast<int64_t>(count) - 1;
  while (lo <= hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    const uint8_t* entry = lookup.languageMap + 4 + static_cast<size_t>(mid) * 8;
    const int c = CompareName(name, length, lookup.languageMap + Read32(entry));
    if (c < 0) {
      hi = mid - 1;
    } else if (c > 0) {
      lo = mid + 1;
    } else {
      return Read32(entry + 4);
    }
  }
  return 0;
}
