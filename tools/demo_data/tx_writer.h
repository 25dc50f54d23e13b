// Writers of the demo data's resources: "TX" string tables (a balanced
// binary search tree of the entries ordered by key hash) and "SKU" texts
// (zero-terminated lines ending with "EOF"), plus the UTF-8 to UTF-16 step
// their sources need. Used by the demo-data tool and by tests that need
// table images.
#ifndef ZANVIL_TOOLS_DEMO_DATA_TX_WRITER_H_
#define ZANVIL_TOOLS_DEMO_DATA_TX_WRITER_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace demo_data {

struct TextEntry {
  uint32_t key;  // HashNameNoCase of the key name
  std::u16string text;
};

// Entries with equal keys keep the last one.
std::vector<uint8_t> BuildStringTable(std::vector<TextEntry> entries);
// Convenience: keys given as names.
std::vector<uint8_t> BuildStringTable(const std::vector<std::pair<std::string, std::u16string>>& entries);

std::vector<uint8_t> BuildSkuText(const std::string& skuKey, const std::string& skuCode,
                                  const std::vector<std::string>& languages);

// False on a malformed sequence.
bool Utf8ToUtf16(const std::string& in, std::u16string* out);

}  // namespace demo_data

#endif  // ZANVIL_TOOLS_DEMO_DATA_TX_WRITER_H_
