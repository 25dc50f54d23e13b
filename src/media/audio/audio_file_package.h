// The sound package's header ("AKPK"): the magic, the header size, the
// version and the sizes of the language map, the sound-bank table and the
// streamed-file table, followed by the three sections. A header block holds
// the package's first 8 + header-size bytes, so its offsets are the file's.
//
// Everything here reads bytes from a file and checks them before use: the
// section sizes against the header, each table's count against its size,
// every language name's offset and terminator against the map, and every
// entry's data against the package's length. A header that fails any check
// is refused whole. Look-ups are binary searches with unsigned comparisons
// over tables sorted by (file id, language id) and names sorted by their
// UTF-16 code units. Pure functions; any thread.
#ifndef ZANVIL_MEDIA_AUDIO_AUDIO_FILE_PACKAGE_H_
#define ZANVIL_MEDIA_AUDIO_AUDIO_FILE_PACKAGE_H_

#include <cstddef>
#include <cstdint>

constexpr uint8_t kAudioPackageMagic[4] = {'A', 'K', 'P', 'K'};
constexpr uint32_t kAudioPackageFixedHeader = 24;  // magic to the third size
constexpr uint32_t kAudioPackageEntryBytes = 24;

struct AudioPackageEntry {
  uint32_t fileId = 0;
  uint32_t blockSize = 0;
  uint64_t fileSize = 0;
  uint32_t startBlock = 0;
  uint32_t languageId = 0;
};

// The look-up part of a loaded package: where its sections sit in the header
// block, and the language it currently serves.
struct AudioPackageLookup {
  const uint8_t* languageMap = nullptr;
  uint32_t languageMapSize = 0;
  const uint8_t* bankTable = nullptr;
  uint32_t bankTableSize = 0;
  const uint8_t* streamTable = nullptr;
  uint32_t streamTableSize = 0;
  uint32_t currentLanguage = 0;
};

// Reads the header size from the first 8 bytes; false for a short prefix, a
// wrong magic, a header size of 0, or one that the package's length cannot
// hold.
bool ReadAudioPackagePrefix(const uint8_t* prefix, size_t size, uint64_t packageBytes, uint32_t* headerSize);

// Validates a whole header block (8 + header size bytes) of a package of
// `packageBytes` bytes and points `out` into it.
bool ParseAudioPackageHeader(const uint8_t* block, size_t blockSize, uint64_t packageBytes,
                             AudioPackageLookup* out);

// Entries of a table (0 for none).
uint32_t AudioPackageTableCount(const uint8_t* table, uint32_t tableSize);
bool FindAudioPackageEntry(const uint8_t* table, uint32_t tableSize, uint32_t fileId, uint32_t languageId,
                           AudioPackageEntry* out);

// The id of a lower-case language name of `length` units; 0 when the map has
// no such name.
uint32_t FindAudioPackageLanguage(const AudioPackageLookup& lookup, const char16_t* name, size_t length);

#endif  // ZANVIL_MEDIA_AUDIO_AUDIO_FILE_PACKAGE_H_
