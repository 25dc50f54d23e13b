// Hands arbitrary bytes to the interface resource handlers as one resource
// of the type the first byte picks, then searches and removes it: a damaged
// record or language file must be refused, a sound one read without leaving
// its block.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "frontend/gfx/gfx_resource_tables.h"
#include "fuzz/fuzz_quiet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  if (size < 1) return 0;
  static GFxResourceTables tables;
  using Kind = GFxResourceHandler::Kind;
  const Kind kinds[] = {Kind::kFep, Kind::kTca, Kind::kFcb, Kind::kSft, Kind::kGfx};
  GFxResourceHandler handler(kinds[data[0] % 5]);
  std::vector<uint32_t> words((size - 1 + 3) / 4 + 1);
  if (size > 1) std::memcpy(words.data(), data + 1, size - 1);
  SAS::ResourceEntry entry;
  entry.name = (data[0] & 0x80) != 0 ? "Interface\\Fuzz\\Movie.gfx" : "Fuzz.gfx";
  uint8_t* block = reinterpret_cast<uint8_t*>(words.data());
  const uint32_t length = static_cast<uint32_t>(size - 1);
  if (handler.Activate(block, length, &entry)) {
    GFxBlock found = TcaLookup("Picture");
    if (found.data != nullptr && found.size > 0) (void)found.data[found.size - 1];
    for (uint32_t i = 0; i < tables.fcb.count; ++i) ReadLanguageRecord(tables.fcb.records[i]);
    const GFxMovieFile* movie = GfxFindFile("Movie.gfx");
    if (movie != nullptr && movie->data != nullptr) (void)movie->data[movie->size - 1];
    handler.Deactivate(block, length, &entry);
  }
  return 0;
}
