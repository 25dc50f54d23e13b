// Loads arbitrary bytes as the profile's unlocking data (little-endian
// words), then saves and loads the result again: every walk over the words
// must stop at their end, whatever terminators are missing.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "framework/memory/zanvil_memory_map.h"
#include "fuzz/fuzz_quiet.h"
#include "gameplay/unlock/unlock_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  static const bool ready = [] {
    ZanvilMemoryStartupHook();
    ZanvilMemoryPostHeapHook();
    return true;
  }();
  (void)ready;
  // Exactly as many words as the input holds, so a read past them is caught.
  std::vector<uint32_t> words(size / 4);
  for (size_t i = 0; i < words.size(); ++i) {
    words[i] = uint32_t{data[4 * i]} | uint32_t{data[4 * i + 1]} << 8 | uint32_t{data[4 * i + 2]} << 16 |
               uint32_t{data[4 * i + 3]} << 24;
  }
  std::vector<uint32_t> saved(UnlockManager::kUnlockingDataWords);
  {
    UnlockManager unlocks;
    unlocks.Init();
    unlocks.LoadFromProfile(words.data(), words.size());
    unlocks.SaveToProfile(saved.data(), saved.size());
  }
  UnlockManager again;
  again.Init();
  again.LoadFromProfile(saved.data(), saved.size());
  return 0;
}
