// Fuzzes the archive reader: header-block checks, name and hash look-ups,
// enumeration matching and member bounds, on the same code the game uses.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_quiet.h"
#include "services/fs/big_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  using qn::core::BigDirectory;
  const uint64_t headerSize = BigDirectory::HeaderSizeOf(data, size);
  if (headerSize == 0 || headerSize > size) return 0;
  BigDirectory directory;
  std::string error;
  if (!directory.Parse(std::vector<uint8_t>(data, data + headerSize), size, &error)) return 0;
  volatile uint8_t sink = 0;
  for (size_t i = 0; i < directory.count(); ++i) {
    const qn::core::BigEntry& entry = directory.entry(i);
    // A member is marked as lying outside exactly when it does; the others
    // must lie inside the input.
    const bool outside = entry.offset > size || entry.storedSize > size - entry.offset;
    if (entry.outside != outside) __builtin_trap();
    if (!outside && entry.storedSize != 0)
      sink = sink ^ data[entry.offset] ^ data[entry.offset + entry.storedSize - 1];
    const std::string name(directory.name(i));
    const qn::core::BigEntry* found = directory.Find(name);
    if (found == nullptr && directory.kind() != qn::core::kBigHashed) __builtin_trap();
    for (const char* pattern : {"*", "*.big", "a*c", "levels/*", "?"}) {
      sink = sink ^ static_cast<uint8_t>(qn::core::BigWildcardMatch(name.c_str(), pattern));
    }
  }
  return 0;
}
