// Opens arbitrary text as a movie or image url against a small set of loaded
// resources and reads what it opens: every url either opens nothing or a
// file that stays inside its block.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "frontend/gfx/zanvil_scaleform_interface.h"
#include "fuzz/fuzz_quiet.h"

namespace {

const uint8_t kPicture[] = {1, 2, 3, 4, 5, 6, 7, 8};
// The size follows the slot: slot 0 gives one byte of kPicture, slot 7 all eight.
InterfaceBlock Slot(int32_t slot) { return {kPicture, slot + 1}; }
// Here and in the two hooks below, the first letter of the name alone decides the answer, so both
// outcomes are one byte apart.
InterfaceBlock Cached(const char* name) {
  return name[0] == 'a' ? InterfaceBlock{kPicture, 8} : InterfaceBlock();
}
bool Request(const char* name) { return name[0] != 'x'; }
bool Find(const char* name, InterfaceBlock* block) {
  if (name[0] != 'h') return false;
  *block = {kPicture, 4};
  return true;
}

struct Fixture {
  Fixture() {
    record = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    // Room for a 16-byte head, one 68-byte entry and three picture bytes, 87 in all; the zero fill
    // also ends the name copied in below without its terminator.
    record.resize(16 + 68 + 3, 0);
    const char name[] = "Picture";
    for (size_t i = 0; i + 1 < sizeof(name); ++i) record[16 + i] = static_cast<uint8_t>(name[i]);
    // Matches the three bytes that follow the entry.
    record[16 + 64] = 3;
    movie = {'m', 'e', 't', 'h', 'o', 'd', ' ', 'x'};
    tcaEntry.name = "I.tca";
    gfxEntry.name = "Interface/Title.gfx";
    GFxResourceHandler(GFxResourceHandler::Kind::kTca).Activate(record.data(), record.size(), &tcaEntry);
    GFxResourceHandler(GFxResourceHandler::Kind::kGfx).Activate(movie.data(), movie.size(), &gfxEntry);
    InterfaceHooks hooks;
    hooks.slotThumbnail = &Slot;
    hooks.cachedFile = &Cached;
    hooks.requestThumbnail = &Request;
    hooks.findThumbnail = &Find;
    iface.SetHooks(hooks);
  }
  GFxResourceTables tables;
  std::vector<uint8_t> record, movie;
  SAS::ResourceEntry tcaEntry, gfxEntry;
  ZanvilScaleformInterface iface;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  // Built on the first input and kept for later ones, so the resources are activated once.
  static Fixture fixture;
  // The copy adds the ending zero that c_str() needs; an input with a zero byte inside is cut
  // there.
  const std::string url(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<FeImage> file = fixture.iface.OpenFile(url.c_str());
  if (file) {
    uint8_t buffer[16];
    file->Seek(0, 0);
    while (file->Read(buffer, sizeof(buffer)) > 0) {
    }
  }
  return 0;
}
