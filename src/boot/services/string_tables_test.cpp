/*
 * Tests registration, validation, overriding and key remapping of string tables on images built in
 * memory. Each test makes table bytes with the demo data writer, copies them into aligned storage,
 * registers that storage and looks texts up by key. The registry keeps plain pointers into the
 * images, so an image must outlive the look-ups made on it.
 */
#include "boot/services/string_tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/text/name_hash.h"
#include "tools/demo_data/tx_writer.h"

namespace {

// Table images are kept in 4-byte aligned storage, as the loaders keep them.
struct Image {
  // Rounds the storage up to whole words, 49 bytes to 13 words for instance, while `size` keeps
  // the exact byte count that the bounds checks need.
  explicit Image(const std::vector<uint8_t>& bytes) : size(bytes.size()), words((bytes.size() + 3) / 4) {
    std::memcpy(words.data(), bytes.data(), bytes.size());
  }
  const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(words.data()); }
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(words.data()); }
  size_t size;
  std::vector<uint32_t> words;
};

// Writes v with its lowest byte first, as the table format stores numbers; four bytes must exist
// from `at` on.
void Put(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Turns a null answer into a visible marker, so a missing text can be compared and printed like
// any other.
std::u16string Text(const char16_t* text) { return text != nullptr ? std::u16string(text) : u"<null>"; }
std::u16string Find(const char* key) {
  return Text(StringTableDataManager::FindDictionaryTexture(HashNameNoCase(key)));
}

// Registry and remap hook are shared by the whole process; clearing them keeps pointers to a
// finished test's images out of the next one.
class StringTablesTest : public ::testing::Test {
 protected:
  void SetUp() override { StringTableDataManager::ClearRegistry(); }
  void TearDown() override {
    StringTableDataManager::ClearRegistry();
    SetKeyRemapHook(nullptr);
  }
};

TEST_F(StringTablesTest, LaterTablesOverrideEarlierOnesAndUnregisterUncovers) {
  Image global(
      demo_data::BuildStringTable({{"TITLE", u"Zanvil"}, {"GREETING", u"Hello"}, {"ONLY_GLOBAL", u"G"}}));
  Image local(demo_data::BuildStringTable({{"GREETING", u"Bonjour"}, {"extra", u"E"}}));
  ASSERT_TRUE(StringTableDataManager::Register(global.data(), global.size, "Game\\game.tx"));
  ASSERT_TRUE(StringTableDataManager::Register(local.data(), local.size, "Game\\Localised\\FR-FR.tx"));
  EXPECT_EQ(Find("GREETING"), u"Bonjour");
  EXPECT_EQ(Find("greeting"), u"Bonjour");  // keys fold case
  EXPECT_EQ(Find("ONLY_GLOBAL"), u"G");
  EXPECT_EQ(Find("MISSING"), u"<null>");
  EXPECT_STREQ(StringTableDataManager::Slot(1).name, "FR-FR.tx");
  EXPECT_EQ(StringTableDataManager::Slot(1).nameHash, HashNameNoCase("FR-FR.tx"));
  // Freeing slot 1 uncovers the text in slot 0, which was hidden but unchanged.
  StringTableDataManager::Unregister(local.data());
  EXPECT_EQ(Find("GREETING"), u"Hello");
}

TEST_F(StringTablesTest, ManyKeysAreAllFoundAndSlotsRunOut) {
  std::vector<std::pair<std::string, std::u16string>> entries;
  for (int i = 0; i < 300; ++i)
    entries.emplace_back("KEY_" + std::to_string(i), u"v" + std::u16string(1, u'a' + i % 26));
  Image big(demo_data::BuildStringTable(entries));
  // The same image twice takes two slots; a path without '\' names the table
  // by the whole path.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(StringTableDataManager::Register(big.data(), big.size, "plain.tx"));
  EXPECT_STREQ(StringTableDataManager::Slot(3).name, "plain.tx");
  EXPECT_FALSE(StringTableDataManager::Register(big.data(), big.size, "fifth.tx"));
  for (int i = 0; i < 300; ++i) {
    // The texts repeat every 26 keys: KEY_0 and KEY_26 both hold "va", KEY_27 holds "vb". The last
    // slot is searched first, so slot 3 answers here.
    EXPECT_EQ(Find(("KEY_" + std::to_string(i)).c_str()), u"v" + std::u16string(1, u'a' + i % 26)) << i;
  }
}

TEST_F(StringTablesTest, DamagedTablesAreRegisteredWithoutATree) {
  // Root at 8: key, L = 4, text "A\0", padding, left at 20, right at 24; a
  // second node at 28.
  auto twoNodes = [] { return demo_data::BuildStringTable({{"A", u"a"}, {"B", u"b"}}); };
  struct Case {
    const char* name;
    void (*damage)(std::vector<uint8_t>&);
  };
  const Case cases[] = {
      {"bad magic", [](std::vector<uint8_t>& b) { b[0] = 'Q'; }},
      {"version 2", [](std::vector<uint8_t>& b) { Put(b, 4, 2); }},
      {"child past the end",
       [](std::vector<uint8_t>& b) {
         // 8 + 4 + 8 = 20 is the root's left child and 24 its right. Which of them leads to the
         // second node depends on the key hashes, so both are overwritten. The value 48, the
         // image's size, is aligned and fails on the bounds alone.
         Put(b, 8 + 4 + 8, static_cast<uint32_t>(b.size()));
         Put(b, 8 + 4 + 12, static_cast<uint32_t>(b.size()));
       }},
      {"misaligned child",
       [](std::vector<uint8_t>& b) {
         // 10 lies inside the image but is no multiple of 4.
         Put(b, 8 + 4 + 8, 10);
         Put(b, 8 + 4 + 12, 10);
       }},
      {"child is the root (cycle)",
       [](std::vector<uint8_t>& b) {
         // Offset 8 is a sound node, so it passes CheckNode and is caught by the visited flag on
         // the second arrival.
         Put(b, 8 + 4 + 8, 8);
         Put(b, 8 + 4 + 12, 8);
       }},
      {"link offset past the end", [](std::vector<uint8_t>& b) { Put(b, 12, 0x7FFFFFF0u); }},
      {"unterminated text",
       [](std::vector<uint8_t>& b) {
         // Fills all four text bytes at 16 to 19 with the units 'x' and 'y', leaving no zero unit
         // before the children.
         b[8 + 8] = 'x';
         b[8 + 9] = 0;
         b[8 + 10] = 'y';
         b[8 + 11] = 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the slots so that every damaged table lands in slot 0, which is inspected below.
    StringTableDataManager::ClearRegistry();
    std::vector<uint8_t> bytes = twoNodes();
    // Guards the fixed offsets used by the cases: an 8-byte header and two nodes of 16 + 4 bytes.
    ASSERT_EQ(bytes.size(), 8u + 2 * 20u);
    c.damage(bytes);
    Image image(bytes);
    std::string error;
    EXPECT_FALSE(ValidateStringTable(image.data(), image.size, nullptr, &error));
    EXPECT_FALSE(error.empty());
    // Registration succeeds despite the damage; the fault shows in hasTree and in the failed
    // look-ups.
    ASSERT_TRUE(StringTableDataManager::Register(image.data(), image.size, "Game\\bad.tx"));
    EXPECT_FALSE(StringTableDataManager::Slot(0).hasTree);
    EXPECT_EQ(Find("A"), u"<null>");
    EXPECT_EQ(Find("B"), u"<null>");
  }
  std::vector<uint8_t> whole = twoNodes();
  // 20 bytes are fewer than the 24 of a header and a node's fixed part. The null arguments check
  // that both outputs are optional.
  Image truncated(std::vector<uint8_t>(whole.begin(), whole.begin() + 20));
  EXPECT_FALSE(ValidateStringTable(truncated.data(), truncated.size, nullptr, nullptr));
}

TEST_F(StringTablesTest, RemapHookChangesTheKeyBeforeTheSearch) {
  Image table(demo_data::BuildStringTable({{"HINT_PAD", u"Press A"}, {"HINT_KEYS", u"Press Space"}}));
  ASSERT_TRUE(StringTableDataManager::Register(table.data(), table.size, "Game\\game.tx"));
  EXPECT_EQ(Text(FindGameText("HINT_PAD")), u"Press A");
  SetKeyRemapHook(
      [](const char* key) -> const char* { return std::strcmp(key, "HINT_PAD") == 0 ? "HINT_KEYS" : key; });
  // The table still holds "Press A" under HINT_PAD, so this answer shows that the mapped key
  // replaces the original instead of serving as a fallback.
  EXPECT_EQ(Text(FindGameText("HINT_PAD")), u"Press Space");
}

}  // namespace
