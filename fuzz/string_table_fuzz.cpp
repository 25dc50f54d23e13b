// Registers arbitrary bytes as a string table and looks up keys in it: a
// damaged table must be refused, a sound one searched without leaving it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "boot/services/string_tables.h"
#include "fuzz/fuzz_quiet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  std::vector<uint32_t> words((size + 3) / 4 + 1);
  if (size != 0) std::memcpy(words.data(), data, size);
  StringTableDataManager::ClearRegistry();
  StringTableDataManager::Register(words.data(), size, "Fuzz\\table.tx");
  for (uint32_t key : {0u, 1u, 0x7FFFFFFFu, 0xFFFFFFFFu, size >= 12 ? data[8] | (data[9] << 8u) : 5u}) {
    if (const char16_t* text = StringTableDataManager::FindDictionaryTexture(key)) {
      size_t n = 0;
      while (text[n] != 0) ++n;
    }
  }
  StringTableDataManager::ClearRegistry();
  return 0;
}
