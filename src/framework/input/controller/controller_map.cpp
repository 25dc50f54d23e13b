/*
 * Turns text maps of joystick controls into action-set sections a joystick can drive.
 * HasControllerMap tells whether a device has a map and remembers the GUIDs that do.
 * LoadControllerMap finds the map again by GUID, parses it into the process-wide pairs, then
 * copies a section within each of three action sets, swapping pad ids for joystick ids. Parsing
 * has to come first, because the copies read those shared pairs. File access goes through one
 * replaceable opener, so maps can also come from memory.
 */
#include "framework/input/controller/controller_map.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "framework/input/controller/controller_devices.h"
#include "framework/input/controller/input_action_set.h"

namespace pi = platform::input;

namespace {

class StreamMapFile : public ControllerMapFile {
 public:
  StreamMapFile(std::ifstream&& in, uint32_t size) : in_(std::move(in)), size_(size) {}
  uint32_t Size() const override { return size_; }
  uint32_t Read(uint32_t offset, void* buffer, uint32_t count) override {
    // An earlier read that ran into the end leaves the stream failed, and seekg would then do
    // nothing; clearing first lets any offset be read again.
    in_.clear();
    in_.seekg(offset);
    in_.read(static_cast<char*>(buffer), count);
    return static_cast<uint32_t>(in_.gcount());
  }

 private:
  std::ifstream in_;
  uint32_t size_;
};

// Holds its own copy of the bytes, so the caller's buffer need not outlive it.
class MemoryMapFile : public ControllerMapFile {
 public:
  MemoryMapFile(const void* data, size_t size)
      : bytes_(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size) {}
  uint32_t Size() const override { return static_cast<uint32_t>(bytes_.size()); }
  uint32_t Read(uint32_t offset, void* buffer, uint32_t count) override {
    // Keeps the subtraction below from wrapping around when the offset lies past the end.
    if (offset >= bytes_.size()) return 0;
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(count, bytes_.size() - offset));
    std::memcpy(buffer, bytes_.data() + offset, n);
    return n;
  }

 private:
  std::vector<uint8_t> bytes_;
};

std::unique_ptr<ControllerMapFile> DefaultOpener(const std::string& path) {
  std::string host = path;
  for (char& c : host)
    if (c == '\\') c = '/';
  // Binary mode keeps CR LF untranslated, so the measured size and the read offsets count the same
  // bytes.
  std::ifstream in(host, std::ios::binary);
  if (!in) return nullptr;
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  if (size < 0) return nullptr;
  in.seekg(0);
  // Map files are a few hundred bytes; anything past 4 GiB reads as its start.
  uint32_t clipped = size > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
  return std::make_unique<StreamMapFile>(std::move(in), clipped);
}

// Never null: SetControllerMapOpener puts the default in place of a null.
ControllerMapOpener gOpener = DefaultOpener;

struct MapMemory {
  // Filled from the front; a pad control of 0 marks an unused entry.
  ControllerMapPair pairs[kMaxControllerMapPairs];
  // A ring: once 32 GUIDs are held, the next one overwrites the oldest, at index next.
  pi::Guid remembered[32];
  int32_t next = 0;
  pi::Guid lastLoaded;
} gMap;

struct Name {
  const char* text;
  int32_t id;
};

// These ids are matched against the upper 16 bits of mapping-list words. None is 0, which
// PadControlByName returns for an unknown name.
constexpr Name kPadNames[] = {
    {"LStickX", 12}, {"LStickY", 13}, {"RStickX", 14},  {"RStickY", 15},  {"LT", 16},
    {"RT", 17},      {"DPadUp", 18},  {"DPadDown", 19}, {"DPadLeft", 20}, {"DPadRight", 21},
    {"Start", 22},   {"Back", 23},    {"LThumb", 24},   {"RThumb", 25},   {"LB", 26},
    {"RB", 27},      {"ButtonY", 28}, {"ButtonB", 29},  {"ButtonA", 30},  {"ButtonX", 31},
};

int32_t PadControlByName(const char* token) {
  for (const Name& n : kPadNames)
    if (strcasecmp(token, n.text) == 0) return n.id;
  return 0;
}

// Ids run without gaps: axes 32 to 39, buttons 40 to 71, hat directions 72 to 75, so BUTTON1 gives
// 39 + 1 = 40. The whole token has to match, so BUTTON01 is unknown and gives 0.
int32_t DeviceControlByName(const char* token) {
  static const char* const kAxes[] = {"X", "Y", "Z", "RX", "RY", "RZ", "SLIDER1", "SLIDER2"};
  for (int32_t i = 0; i < 8; ++i)
    if (strcasecmp(token, kAxes[i]) == 0) return 32 + i;
  for (int32_t b = 1; b <= 32; ++b) {
    char name[16];
    std::snprintf(name, sizeof name, "BUTTON%d", b);
    if (strcasecmp(token, name) == 0) return 39 + b;
  }
  static const char* const kPov[] = {"POVN", "POVE", "POVS", "POVW"};
  for (int32_t i = 0; i < 4; ++i)
    if (strcasecmp(token, kPov[i]) == 0) return 72 + i;
  return 0;
}

bool IsSeparator(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Next byte of the file, or -1 at its end (a byte 0xFF ends it too).
int NextByte(ControllerMapReader& r) {
  if (!r.file || r.position >= r.size) return -1;
  // The buffer is refilled only when the position is a multiple of 32, so a reader must start at 0
  // and be advanced only here. A 40-byte file is read as 32 bytes, then 8.
  uint32_t at = r.position % 32;
  if (at == 0) {
    uint32_t want = r.size - r.position < 32 ? r.size - r.position : 32;
    r.buffered = r.file->Read(r.position, r.buffer, want);
  }
  // A short read ends the file where the data stops.
  if (at >= r.buffered) return -1;
  int c = r.buffer[at];
  ++r.position;
  return c == 0xFF ? -1 : c;
}

}  // namespace

void SetControllerMapOpener(ControllerMapOpener opener) { gOpener = opener ? opener : DefaultOpener; }
std::unique_ptr<ControllerMapFile> OpenControllerMapFile(const std::string& path) { return gOpener(path); }
std::unique_ptr<ControllerMapFile> MemoryControllerMapFile(const void* data, size_t size) {
  return std::make_unique<MemoryMapFile>(data, size);
}

bool CompareGuid(const pi::Guid& a, const pi::Guid& b) { return a == b; }

std::string ControllerMapGuidPath(const pi::Guid& g) {
  char path[128];
  std::snprintf(path, sizeof path, "maps\\%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X.cmap", g.data1,
                g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5],
                g.data4[6], g.data4[7]);
  return path;
}

// "Stick 1048576" becomes "maps\Stick1048576.cmap".
std::string ControllerMapNamePath(const char* name, bool devFolder) {
  std::string reduced;
  for (const char* p = name; p && *p && reduced.size() < 259; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    // The ASCII test comes first so that the result for higher bytes does not depend on the
    // locale.
    if (c < 0x80 && std::isalnum(c)) reduced.push_back(static_cast<char>(c));
  }
  std::string path = (devFolder ? "maps\\dev\\" : "maps\\") + reduced + ".cmap";
  if (path.size() > 259) path.resize(259);
  return path;
}

std::unique_ptr<ControllerMapFile> FindControllerMap(const char* name, const pi::Guid& guid) {
  if (auto f = gOpener(ControllerMapGuidPath(guid))) return f;
  if (!name) {
    // Without a name, the one listed for a pad candidate with this GUID is used; if several match,
    // the last one counts.
    for (int32_t i = 0; i < PadCandidateCount(); ++i)
      if (CompareGuid(PadCandidate(i).product_guid, guid)) name = PadCandidate(i).name;
    if (!name) return nullptr;
  }
  if (auto f = gOpener(ControllerMapNamePath(name, false))) return f;
  return gOpener(ControllerMapNamePath(name, true));
}

// Only successful look-ups are remembered, so a device without a map has its files tried again on
// each call.
bool HasControllerMap(const pi::DeviceInstance& instance) {
  for (const pi::Guid& g : gMap.remembered)
    if (CompareGuid(g, instance.productGuid)) return true;
  if (!FindControllerMap(instance.productName, instance.productGuid)) return false;
  RememberControllerGuid(instance.productGuid);
  return true;
}

void RememberControllerGuid(const pi::Guid& guid) {
  gMap.remembered[gMap.next] = guid;
  gMap.next = (gMap.next + 1) % 32;
}

// States: 0 before the first token, 1 inside it, 2 between tokens, 3 inside the second, 4 skipping
// the rest of the line. For "ButtonA BUTTON1\r\n" the CR closes the second token and the LF in
// state 4 returns the pair. A line end also counts as a gap in state 2, so a pair may span two
// lines.
bool ReadControllerMapPair(ControllerMapReader& r, char first[32], char second[32]) {
  int state = 0;
  int len = 0;
  first[0] = second[0] = 0;
  for (;;) {
    int c = NextByte(r);
    // The end of the file completes a pair only once a separator has closed its second token.
    if (c < 0) return state == 4;
    switch (state) {
      case 0:
        if (IsSeparator(c)) break;
        state = 1;
        // The byte that ends the gap is already the token's first character.
        [[fallthrough]];
      case 1:
        if (IsSeparator(c)) {
          first[len] = 0;
          state = 2;
          // The second token shares this counter and must start from 0.
          len = 0;
        } else if (len < 31) {
          first[len++] = static_cast<char>(c);
        }
        break;
      case 2:
        if (IsSeparator(c)) break;
        state = 3;
        [[fallthrough]];
      case 3:
        if (IsSeparator(c)) {
          second[len] = 0;
          // With LF-only line ends the LF that ends the token also ends the
          // line; waiting for another would swallow the next pair.
          if (c == '\n') return true;
          state = 4;
        } else if (len < 31) {
          second[len++] = static_cast<char>(c);
        }
        break;
      case 4:
        if (c == '\n') return true;
        break;
      default:
        break;
    }
  }
}

int32_t ParseControllerMapFile(ControllerMapFile& file, ControllerMapPair pairs[kMaxControllerMapPairs]) {
  ControllerMapReader reader;
  reader.file = &file;
  reader.size = file.Size();
  // Clearing everything first keeps pairs of a longer, earlier map from surviving behind a shorter
  // one.
  for (int32_t i = 0; i < kMaxControllerMapPairs; ++i) pairs[i] = ControllerMapPair{};
  int32_t count = 0;
  char first[32], second[32];
  while (count < kMaxControllerMapPairs && ReadControllerMapPair(reader, first, second)) {
    int32_t pad = PadControlByName(first);
    int32_t device = DeviceControlByName(second);
    // A pair with an unknown name on either side takes no place, so it does not count towards the
    // limit of 20.
    if (pad && device) pairs[count++] = ControllerMapPair{pad, device};
  }
  return count;
}

bool ParseControllerMap(const pi::Guid& guid) {
  std::unique_ptr<ControllerMapFile> file = FindControllerMap(nullptr, guid);
  if (!file) return false;
  return ParseControllerMapFile(*file, gMap.pairs) > 1;
}

// The section is measured before anything is written, and reaching the list end first counts as
// failure. With the pair ButtonA BUTTON1, word 0x001E0005 has pad id 30 in its upper half and
// becomes 0x00280005, id 40; the lower half is kept.
bool CopyRemappedSection(uint32_t* destination, size_t room, const uint32_t* source) {
  size_t n = 0;
  while (n < room && source[n] != kSectionEnd && source[n] != kListEnd) ++n;
  if (n >= room || source[n] != kSectionEnd) return false;  // no room for the section end
  for (size_t i = 0; i <= n; ++i) {
    uint32_t w = source[i];
    for (const ControllerMapPair& p : gMap.pairs) {
      // Skipping unused entries leaves words whose upper half is 0 unchanged. If a pad control is
      // listed twice, its first pair wins.
      if (p.pad_control != 0 && (w >> 16) == static_cast<uint32_t>(p.pad_control)) {
        w = (static_cast<uint32_t>(p.device_control) << 16) | (w & 0xFFFF);
        break;
      }
    }
    destination[i] = w;
  }
  return true;
}

namespace {

// Copies section `from` of a set over its reserved last section `to`.
void CopyIntoReserved(InputActionSet& set, uint32_t from, uint32_t to) {
  const uint32_t* source = set.FindSection(from);
  const uint32_t* target = set.FindSection(to);
  if (!source || !target) return;
  // The offset turns the read-only section pointer into a writable one in the same list. The
  // source keeps its pad ids, so another map can be applied to it later.
  CopyRemappedSection(set.MappingList() + (target - set.MappingList()), set.RoomToListEnd(to), source);
}

}  // namespace

void LoadControllerMap(const pi::Guid& guid) {
  // Without a valid map the action sets and the last loaded GUID stay as they were.
  if (!ParseControllerMap(guid)) return;
  CopyIntoReserved(PadActionSet(), 1, kPadSetJoystickSection);
  CopyIntoReserved(KeyboardMouseActionSet(), 1, kKeyboardMouseJoystickSection);
  CopyIntoReserved(NavigationActionSet(), 0, kNavigationJoystickSection);
  gMap.lastLoaded = guid;
}

const ControllerMapPair* ControllerMapPairs() { return gMap.pairs; }
const pi::Guid& LastLoadedMapGuid() { return gMap.lastLoaded; }
// The installed opener and sections already copied into the action sets are not reset.
void ClearControllerMapMemory() { gMap = MapMemory{}; }
