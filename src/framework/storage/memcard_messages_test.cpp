/*
 * Checks message lookup and the icon list against a fake string table, a fake handler registry and
 * an allocator that records its requests. The first two tests build their objects on the stack
 * inside an inner block, so that leaving the block shows what the destructors undo. The last test
 * goes through Create and Destroy instead, and also covers a heap that refuses.
 */
#include "framework/storage/memcard_messages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "services/memcard/memcard_testutil.h"

namespace {

// FNV-1 over the lower-cased key, written out independently of the code under test.
uint32_t ReferenceHash(const std::string& key) {
  // The multiplication comes before the exclusive or; the reverse order would be FNV-1a and give
  // other hashes.
  uint32_t h = 0x811C9DC5u;
  for (char c : key) h = (h * 16777619u) ^ static_cast<uint8_t>(std::tolower(static_cast<unsigned char>(c)));
  return h;
}

const char16_t* FindText(uint32_t hash) {
  // The key is written in lower case here although the table under test has it in upper case, so a
  // match also proves that case is ignored.
  if (hash == ReferenceHash("msg_save_failed")) return u"Saving %1 failed.";
  if (hash == ReferenceHash("MSG_NO")) return u"No";
  if (hash == ReferenceHash("LONG_KEY")) {
    // Static, because the returned pointer has to outlive this call.
    static const std::u16string long_text(2000, u'x');
    return long_text.c_str();
  }
  return nullptr;
}

// Every other key comes back unchanged, so the filter affects identifier 3 alone.
const char* RedirectYes(const char* key) { return std::string(key) == "MSG_YES" ? "LONG_KEY" : key; }

TEST(MemCardMessagesTest, TextsComeFromTheStringTablesOrFallBack) {
  EXPECT_EQ(std::u16string(MemCardMessages::Text(9)), u"PMC");  // no table yet
  {
    MemCardMessages messages(&FindText, &RedirectYes);
    EXPECT_EQ(MemCardMessages::Get(), &messages);
    EXPECT_EQ(std::u16string(MemCardMessages::Text(9)), u"Saving %1 failed.");
    EXPECT_EQ(std::u16string(MemCardMessages::Text(4)), u"No");
    EXPECT_EQ(std::u16string(MemCardMessages::Text(10)), u"PMC");  // key without a text
    // 14 is the last identifier, so 15 and 0 test both sides of the valid range.
    EXPECT_EQ(std::u16string(MemCardMessages::Text(15)), u"PMC");  // no such identifier
    EXPECT_EQ(std::u16string(MemCardMessages::Text(0)), u"PMC");
    // The filter redirects MSG_YES to a text longer than the buffer: it is cut.
    EXPECT_EQ(std::u16string(MemCardMessages::Text(3)),
              std::u16string(MemCardMessages::kTextUnits - 1, u'x'));
    EXPECT_STREQ(messages.KeyOf(14), "MSG_DELETE_FAILED");
  }
  EXPECT_EQ(MemCardMessages::Get(), nullptr);
}

class FakeRegistry : public TypeHandlerRegistry {
 public:
  void RegisterHandler(const char* type, MemCardIconHandler* handler) override {
    events.push_back(std::string("+") + type);
    // Kept so that the test can call the handler as the streaming side would.
    this->handler = handler;
  }
  void UnregisterHandler(const char* type, MemCardIconHandler*) override {
    events.push_back(std::string("-") + type);
  }
  std::vector<std::string> events;
  MemCardIconHandler* handler = nullptr;
};

std::vector<std::string> IconNames(const MemCardIconList& list) {
  std::vector<std::string> names;
  for (const MemCardIconNode* node = list.First(); node != nullptr; node = node->next)
    names.push_back(node->icon->name);
  return names;
}

// Follows three icons through activation, removal, a refused allocation and the end of the list,
// calling the handler rather than the list for most steps.
TEST(MemCardIconListTest, KeepsOneRecordPerActiveIcon) {
  FakeRegistry registry;
  Plim::MemCard::RecordingAllocator heap;
  const char data_a[4] = {}, data_b[8] = {}, data_c[2] = {};
  {
    MemCardIconList list(&registry, &heap);
    ASSERT_EQ(registry.handler, MemCardIconList::Handler());
    MemCardIconHandler* handler = registry.handler;
    EXPECT_TRUE(handler->CanHandle(data_a, 4, "x"));
    EXPECT_TRUE(handler->Activate(data_a, 4, "memcard\\icons\\icon_a"));
    EXPECT_TRUE(handler->Activate(data_b, 8, "icon_b"));
    EXPECT_TRUE(handler->Activate(data_c, 2, "dir\\an_icon_name_far_longer_than_the_record_holds"));
    ASSERT_EQ(list.Count(), 3u);
    EXPECT_EQ(heap.Requests("ZORM::MEMCARD::Icon::RegisterAsset"), 3u);

    EXPECT_TRUE(handler->Deactivate(data_a, 4, "memcard\\icons\\icon_a"));
    // The newest icon comes first. Its directory is gone and its name is cut to 31 characters.
    EXPECT_THAT(IconNames(list), ::testing::ElementsAre("an_icon_name_far_longer_than_th", "icon_b"));
    EXPECT_EQ(list.First()->icon->size, 2u);
    // Three records were requested and one was given back; the nodes do not count because they
    // come from another allocator.
    EXPECT_EQ(heap.live.size(), 2u);
    EXPECT_FALSE(list.Remove(data_a));

    // A refused record leaves the list as it was.
    heap.refuse_all = true;
    // The handler answers true even though Add gave up, so the count is what shows the refusal.
    EXPECT_TRUE(handler->Activate(data_a, 4, "icon_a"));
    EXPECT_EQ(list.Count(), 2u);
  }
  // The destructor has returned the two records that were still listed.
  EXPECT_TRUE(heap.live.empty());
  EXPECT_EQ(heap.foreign_frees, 0);
  EXPECT_THAT(registry.events, ::testing::ElementsAre("+ICO", "-ICO"));
  EXPECT_EQ(MemCardIconList::Get(), nullptr);
  // A handler call after the list is gone changes nothing.
  EXPECT_TRUE(MemCardIconList::Handler()->Activate(data_a, 4, "late"));
}

// Both objects share one heap, so the recorded tags also show the order in which they were made.
TEST(MemCardStorageObjectsTest, LiveOnTheStorageHeapUnderTheirTags) {
  Plim::MemCard::RecordingAllocator heap;
  FakeRegistry registry;
  MemCardMessages* messages = MemCardMessages::Create(&heap, &FindText);
  MemCardIconList* icons = MemCardIconList::Create(&heap, &registry);
  ASSERT_NE(messages, nullptr);
  ASSERT_NE(icons, nullptr);
  EXPECT_EQ(MemCardMessages::Get(), messages);
  EXPECT_EQ(MemCardIconList::Get(), icons);
  EXPECT_EQ(std::u16string(MemCardMessages::Text(4)), u"No");
  EXPECT_THAT(heap.names,
              ::testing::ElementsAre("StorageSystem::Init::Localisation", "StorageSystem::Init::Icon"));
  MemCardIconList::Destroy(icons);
  MemCardMessages::Destroy(messages);
  EXPECT_EQ(MemCardMessages::Get(), nullptr);
  EXPECT_EQ(MemCardIconList::Get(), nullptr);
  EXPECT_TRUE(heap.live.empty());

  // A heap that refuses leaves no object behind.
  heap.refuse_all = true;
  // The refusal happens before any constructor runs, which is why Get stays null and Text falls
  // back.
  EXPECT_EQ(MemCardMessages::Create(&heap, &FindText), nullptr);
  EXPECT_EQ(MemCardIconList::Create(&heap, &registry), nullptr);
  EXPECT_EQ(MemCardMessages::Get(), nullptr);
  EXPECT_EQ(std::u16string(MemCardMessages::Text(4)), u"PMC");
}

}  // namespace
