// The game's "TX" string tables and the look-up of localised texts.
//
// A table is a little-endian image: "TX  ", version 1, then a binary search
// tree of nodes {key (HashNameNoCase of the text's key name), link offset L,
// UTF-16 text ending in a zero, left child at L + 8, right child at L + 12}
// with child offsets from the image start (-1 = none), ordered by key as
// unsigned numbers. Up to four tables are registered at a time; a look-up
// searches the last slot first, so a table registered later overrides an
// earlier one for the same key.
//
// Tables stay as they were loaded: child offsets are resolved against the
// image base at look-up time. Registration checks the whole tree first:
// every node 4-byte aligned and inside the image, every text terminated
// before its children, no node reached twice (a cycle or a shared subtree).
// A table that fails is registered without a tree (look-ups skip it) and the
// fault is reported on the alert channel, just like a table of another magic
// or version.
//
// Main thread only (the streaming system activates and deactivates tables
// there).
#ifndef ZANVIL_BOOT_SERVICES_STRING_TABLES_H_
#define ZANVIL_BOOT_SERVICES_STRING_TABLES_H_

#include <cstddef>
#include <cstdint>
#include <string>

constexpr uint32_t kStringTableMagic = 0x20205854u;  // "TX  "
constexpr uint32_t kStringTableVersion = 1;
constexpr int kStringTableSlots = 4;
constexpr size_t kStringTableNameMax = 63;

struct StringTableSlot {
  char name[kStringTableNameMax + 1] = {};
  uint32_t nameHash = 0;
  const uint8_t* image = nullptr;  // null: free
  uint32_t size = 0;
  bool hasTree = false;
  uint32_t root = 0;  // offset of the root node
};

// Checks a whole table. On success `root` is the root node's offset.
bool ValidateStringTable(const uint8_t* image, size_t size, uint32_t* root, std::string* error);

class StringTableDataManager {
 public:
  StringTableDataManager();
  ~StringTableDataManager();
  static StringTableDataManager* sInstance;

  // The "TX" handler's activation: the first free slot takes the image and
  // the name after the last '\' of the path (the whole path when it has
  // none). False when all four slots are taken.
  static bool Register(const void* image, size_t size, const char* path);
  // The handler's deactivation: frees the slot that holds this image.
  static void Unregister(const void* image);
  // Searches the slots from the last to the first; null when no table has
  // the key.
  static const char16_t* FindDictionaryTexture(uint32_t keyHash);
  static const StringTableSlot& Slot(int index);
  // Every slot free (tests).
  static void ClearRegistry();
};

// The text-key remap hook: maps a narrow key to another key before any
// string-table search. Null removes it.
using KeyRemapHook = const char* (*)(const char* key);
void SetKeyRemapHook(KeyRemapHook remap);
KeyRemapHook GetKeyRemapHook();
// The game's own text look-up: remap, HashNameNoCase, FindDictionaryTexture.
const char16_t* FindGameText(const char* key);

#endif  // ZANVIL_BOOT_SERVICES_STRING_TABLES_H_
