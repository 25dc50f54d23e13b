/*
 * Holds the registered string tables and finds localised texts in them. The streaming system
 * activates a "TX" resource through the handler, which puts the image into a free slot and has its
 * tree validated; FindGameText then remaps and hashes a key and walks the trees of the slots. The
 * slots refer to the streamed images without copying them, so an image has to stay loaded until
 * its deactivation or the manager's destruction clears the slot.
 */
#include "boot/services/string_tables.h"

#include <cstring>
#include <vector>

#include "framework/text/name_hash.h"
#include "services/core/print.h"
#include "services/streaming/resource_table.h"

namespace {

struct StringTableRegistry {
  StringTableSlot slots[kStringTableSlots];
};

// Shared by the manager's static methods, so tables can be registered and searched without an
// instance.
StringTableRegistry g_registry;
KeyRemapHook g_remap = nullptr;

constexpr uint32_t kNoChild = 0xFFFFFFFFu;
constexpr uint32_t kHeaderBytes = 8;
// The text lies between L and the children, so a node takes 16 + L bytes: 20 for a one-letter text
// with L = 4.
constexpr uint32_t kNodeFixedBytes = 16;  // key, L, two children

// Puts the value together byte by byte, so the result depends neither on the host's byte order nor
// on the alignment of p.
uint32_t ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

struct NodeView {
  uint32_t key;
  uint32_t link;
  uint32_t left;
  uint32_t right;
};

// Reads without bounds checks, so the offset must have passed CheckNode. For the root at 8 with L
// = 4 the children are read at 20 and 24.
NodeView ReadNode(const uint8_t* image, uint32_t offset) {
  NodeView node;
  node.key = ReadU32(image + offset);
  node.link = ReadU32(image + offset + 4);
  node.left = ReadU32(image + offset + node.link + 8);
  node.right = ReadU32(image + offset + node.link + 12);
  return node;
}

// Checks a single node in the order in which its fields become readable: the first eight bytes
// must be inside the image before L is read, and L must fit before the text is scanned.
bool CheckNode(const uint8_t* image, size_t size, uint32_t offset, std::string* error) {
  auto fail = [&](const char* what) {
    if (error != nullptr) *error = std::string(what) + " at offset " + std::to_string(offset);
    return false;
  };
  if (offset % 4 != 0) return fail("misaligned node");
  // The sum is made in 64 bits because in 32 bits an offset of 0xFFFFFFFC plus 8 would wrap to 4
  // and pass.
  if (static_cast<uint64_t>(offset) + 8 > size) return fail("node outside the table");
  uint64_t link = ReadU32(image + offset + 4);
  if (offset + link + kNodeFixedBytes > size) return fail("node's children outside the table");
  // Two bytes are the shortest text, a lone terminating zero.
  if (link < 2) return fail("node without text");
  const uint8_t* text = image + offset + 8;
  // Steps by whole UTF-16 units, so the zero high byte of one letter and a zero low byte of the
  // next are not taken for the end.
  for (uint64_t i = 0; i + 1 < link; i += 2) {
    if (text[i] == 0 && text[i + 1] == 0) return true;
  }
  return fail("unterminated text");
}

// The "TX" resources' handler: tables are checked and registered on
// activation and forgotten on deactivation.
class StringTableHandler final : public SAS::TypeHandler {
 public:
  bool CanHandle(void*, uint32_t, SAS::ResourceEntry*) override { return true; }
  bool Load(void*, uint32_t, SAS::ResourceEntry*) override { return true; }
  bool Unload(void*, uint32_t, SAS::ResourceEntry*) override { return true; }
  // Answers true even when Register finds no free slot; the alert printed there is then the sole
  // sign of it.
  bool Activate(void* data, uint32_t size, SAS::ResourceEntry* entry) override {
    const char* path = entry != nullptr && entry->name != nullptr ? entry->name : "";
    // A missing or empty name falls back to the entry's base name; without an entry the path stays
    // empty.
    if (*path == '\0' && entry != nullptr) path = entry->baseName;
    StringTableDataManager::Register(data, size, path);
    return true;
  }
  bool Deactivate(void* data, uint32_t, SAS::ResourceEntry*) override {
    StringTableDataManager::Unregister(data);
    return true;
  }
};

StringTableHandler g_handler;

}  // namespace

// Walks the tree with its own stack instead of recursion, so a long chain of nodes cannot exhaust
// the call stack. Both `root` and `error` may be null.
bool ValidateStringTable(const uint8_t* image, size_t size, uint32_t* root, std::string* error) {
  if (image == nullptr || size < kHeaderBytes + kNodeFixedBytes) {
    if (error != nullptr) *error = "table too short";
    return false;
  }
  if (ReadU32(image) != kStringTableMagic || ReadU32(image + 4) != kStringTableVersion) {
    if (error != nullptr) *error = "not a version 1 string table";
    return false;
  }
  // Texts are read in place as UTF-16.
  if (reinterpret_cast<uintptr_t>(image) % 4 != 0) {
    if (error != nullptr) *error = "table image not 4-byte aligned";
    return false;
  }
  // One flag for each 4-byte word is enough because nodes are aligned: the root at 8 uses flag 2.
  std::vector<bool> visited(size / 4, false);
  std::vector<uint32_t> pending{kHeaderBytes};
  while (!pending.empty()) {
    uint32_t offset = pending.back();
    pending.pop_back();
    // Has to come before the flag is looked up, since it is what proves the offset aligned and
    // inside the image.
    if (!CheckNode(image, size, offset, error)) return false;
    if (visited[offset / 4]) {
      if (error != nullptr) *error = "node reached twice (cycle) at offset " + std::to_string(offset);
      return false;
    }
    visited[offset / 4] = true;
    NodeView node = ReadNode(image, offset);
    if (node.right != kNoChild) pending.push_back(node.right);
    if (node.left != kNoChild) pending.push_back(node.left);
  }
  if (root != nullptr) *root = kHeaderBytes;
  return true;
}

StringTableDataManager* StringTableDataManager::sInstance = nullptr;

StringTableDataManager::StringTableDataManager() {
  sInstance = this;
  SAS::RegisterTypeHandler("TX", &g_handler);
}

StringTableDataManager::~StringTableDataManager() {
  SAS::UnregisterTypeHandler(&g_handler);
  // Without the handler no deactivation reaches the registry any more, and
  // the streamed images go with their slots: forget them now.
  ClearRegistry();
  // A newer manager may have taken the pointer over, and then it must keep it.
  if (sInstance == this) sInstance = nullptr;
}

bool StringTableDataManager::Register(const void* image, size_t size, const char* path) {
  StringTableSlot* slot = nullptr;
  for (StringTableSlot& candidate : g_registry.slots) {
    if (candidate.image == nullptr) {
      slot = &candidate;
      break;
    }
  }
  if (slot == nullptr) {
    Plim::PrintChannel(Plim::kPrintChAlert, "string tables: no free slot for %s\n",
                       path != nullptr ? path : "");
    return false;
  }
  const char* name = path != nullptr ? path : "";
  if (const char* slash = std::strrchr(name, '\\')) name = slash + 1;
  *slot = StringTableSlot();
  // The slot was just reset to zeros and the copy stops at 63 of its 64 bytes, so the name stays
  // terminated. A longer name is cut, and the hash below covers the cut name.
  std::strncpy(slot->name, name, kStringTableNameMax);
  slot->nameHash = HashNameNoCase(slot->name);
  slot->image = static_cast<const uint8_t*>(image);
  slot->size = static_cast<uint32_t>(size);
  std::string error;
  // A table that fails here keeps its slot and counts as registered, so its deactivation still
  // finds the image and frees the slot.
  slot->hasTree = ValidateStringTable(slot->image, size, &slot->root, &error);
  if (!slot->hasTree) {
    Plim::PrintChannel(Plim::kPrintChAlert, "string tables: %s refused: %s\n", slot->name, error.c_str());
  }
  return true;
}

// Frees the first match and stops: an image registered twice needs two calls.
void StringTableDataManager::Unregister(const void* image) {
  for (StringTableSlot& slot : g_registry.slots) {
    if (slot.image != nullptr && slot.image == image) {
      slot = StringTableSlot();
      return;
    }
  }
}

// Priority goes by slot number: with a key in slots 0 and 1, the text of slot 1 is returned. The
// pointer leads into the table image and is valid no longer than that image.
const char16_t* StringTableDataManager::FindDictionaryTexture(uint32_t keyHash) {
  for (int i = kStringTableSlots - 1; i >= 0; --i) {
    const StringTableSlot& slot = g_registry.slots[i];
    if (slot.image == nullptr || !slot.hasTree) continue;
    uint32_t offset = slot.root;
    // The tree was checked at registration: every offset is a node.
    while (offset != kNoChild) {
      NodeView node = ReadNode(slot.image, offset);
      if (node.key == keyHash) return reinterpret_cast<const char16_t*>(slot.image + offset + 8);
      offset = keyHash < node.key ? node.left : node.right;
    }
  }
  return nullptr;
}

const StringTableSlot& StringTableDataManager::Slot(int index) { return g_registry.slots[index]; }

void StringTableDataManager::ClearRegistry() {
  for (StringTableSlot& slot : g_registry.slots) slot = StringTableSlot();
}

void SetKeyRemapHook(KeyRemapHook remap) { g_remap = remap; }
KeyRemapHook GetKeyRemapHook() { return g_remap; }

const char16_t* FindGameText(const char* key) {
  if (key == nullptr) return nullptr;
  if (g_remap != nullptr) {
    // A hook that returns null leaves the key as it was.
    if (const char* mapped = g_remap(key)) key = mapped;
  }
  return StringTableDataManager::FindDictionaryTexture(HashNameNoCase(key));
}
