// Fuzzes the sound package's header checks and look-ups: the prefix, the
// section sizes, the language map and both file tables, on the same code
// the game's sound file I/O uses. Every entry a look-up finds must lie
// inside the input.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "fuzz/fuzz_quiet.h"
#include "media/audio/audio_file_package.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  uint32_t header = 0;
  if (!ReadAudioPackagePrefix(data, size, size, &header)) return 0;
  AudioPackageLookup lookup;
  if (!ParseAudioPackageHeader(data, static_cast<size_t>(header) + 8, size, &lookup)) return 0;
  const char16_t* names[] = {u"english(uk)", u"", u"french", u"zzzzzzzzzzzzzzzzzzzzzzzz"};
  for (const char16_t* name : names) {
    size_t n = 0;
    while (name[n] != 0) ++n;
    lookup.currentLanguage = FindAudioPackageLanguage(lookup, name, n);
  }
  volatile uint8_t sink = 0;
  for (const auto& [table, tableSize] : {std::pair{lookup.bankTable, lookup.bankTableSize},
                                         std::pair{lookup.streamTable, lookup.streamTableSize}}) {
    const uint32_t count = AudioPackageTableCount(table, tableSize);
    for (uint32_t i = 0; i < count && i < 64; ++i) {
      const uint8_t* e = table + 4 + i * 24u;
      const uint32_t id = e[0] | (e[1] << 8) | (e[2] << 16) | (static_cast<uint32_t>(e[3]) << 24);
      for (uint32_t language : {0u, lookup.currentLanguage, 0xFFFFFFFFu}) {
        AudioPackageEntry entry;
        if (!FindAudioPackageEntry(table, tableSize, id, language, &entry)) continue;
        const uint64_t start = static_cast<uint64_t>(entry.startBlock) * entry.blockSize;
        if (entry.blockSize == 0 || start > size || entry.fileSize > size - start) __builtin_trap();
        if (entry.fileSize != 0) sink = sink ^ data[start] ^ data[start + entry.fileSize - 1];
      }
    }
  }
  return 0;
}
