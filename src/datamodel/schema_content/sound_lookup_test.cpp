/*
 * Exercises the event and motion look-ups on resources built from text. The fixture loads one
 * event table whose entries include repeated events and unusable indexes, without making it
 * current; tests that need a current table set it themselves. The motion tests add motion banks to
 * the same resources, link them into a local MotionTable, and tell motions apart by the file name
 * in their first entry. The last test joins both halves, going from a motion's channels to bank
 * names.
 */
#include "datamodel/schema_content/sound_lookup.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "datamodel/schema_content/content_testutil.h"

namespace datamodel {
namespace {

// Ids are derived from names here, so a test can pair an empty or null name with a real event's
// id.
uint32_t Id(const char* name) { return HashNameNoCase(name); }

// Writes the 256 heads up to the last bucket used, each holding its entries
// in the order given.
std::string EventTable(const std::vector<std::pair<std::string, int>>& entries) {
  std::map<uint32_t, std::string> buckets;
  for (const auto& [event, index] : entries) {
    // Appending keeps the given order within a bucket, and that order decides which entry is found
    // first.
    buckets[Id(event.c_str()) & 255] +=
        "{ Event \"" + event + "\" SoundBankIndex " + std::to_string(index) + " } ";
  }
  std::string heads;
  // Unused buckets are written as empty heads so that position equals bucket number: with entries
  // in buckets 3 and 5 alone, six heads are written. Indexing adds an empty string for an absent
  // bucket, below the last key, so the loop's end stays put. At least one entry is needed, as an
  // empty map has no last key.
  for (uint32_t b = 0; b <= buckets.rbegin()->first; ++b) heads += "{ Entries [ " + buckets[b] + "] } ";
  return "object table DobWwiseEventTable {\n"
         "  SoundBankFileNames [ { FileName \"BankA\" } { FileName \"BankB\" } { FileName \"\" } ]\n"
         "  HashTable [ " +
         heads +
         "]\n"
         "  SoundBanksXML \"SoundbanksInfo.xml\"\n}\n";
}

class SoundLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // The table lists three banks, so indexes 7, -1 and 3 are out of range, 3 by just one; index 2
    // is in range but its bank name is empty.
    ASSERT_TRUE(resources.Add(EventTable({{"Other", 0},
                                          {"Play_Rocket", 7},
                                          {"Play_Rocket", 1},
                                          {"Play_Rocket", 0},
                                          {"Play_Silent", 2},
                                          {"Play_Negative", -1},
                                          {"Play_Negative", 3}}),
                              &error))
        << error;
    DataObject* o = FindDataObject("DobWwiseEventTable", "table");
    ASSERT_NE(o, nullptr);
    table = reinterpret_cast<const DobWwiseEventTable*>(o->mpData);
    block = &o->resource->mpObjectsClone;
  }
  // The current table is process-wide and points into the resources, which are destroyed after
  // this step, so it is cleared here to keep it from reaching the next test.
  void TearDown() override { SetCurrentEventTable(nullptr, nullptr); }

  LoadedResources resources;
  const DobWwiseEventTable* table = nullptr;
  const StoredBlock* block = nullptr;
};

TEST_F(SoundLookupTest, EventFindsTheFirstEntryWithItsIdAndAUsableIndex) {
  struct Case {
    const char* name;
    uint32_t id;
    const char* bank;  // null: no bank
  } const cases[] = {
      {"Play_Rocket", Id("Play_Rocket"), "BankB"},  // index 7 passed over, first valid wins
      {"Other", Id("Other"), "BankA"},
      {"Play_Silent", Id("Play_Silent"), nullptr},  // bank with an empty file name
      {"Play_Negative", Id("Play_Negative"), nullptr},
      {"Play_Missing", Id("Play_Missing"), nullptr},
      {"", Id("Play_Rocket"), nullptr},
      {nullptr, Id("Play_Rocket"), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
    const char* bank = FindSoundBank(*table, *block, c.name, c.id);
    if (c.bank == nullptr) {
      EXPECT_EQ(bank, nullptr);
    } else {
      EXPECT_STREQ(bank, c.bank);
    }
  }
}

TEST_F(SoundLookupTest, OnlyTheCurrentTableAnswers) {
  EXPECT_EQ(FindCurrentSoundBank("Play_Rocket", Id("Play_Rocket")), nullptr);
  SetCurrentEventTable(table, block);
  EXPECT_STREQ(FindCurrentSoundBank("Play_Rocket", Id("Play_Rocket")), "BankB");

  // A second table at another address: release compares addresses, not contents.
  DobWwiseEventTable other{};
  ReleaseCurrentEventTable(&other);  // not the current one: no effect
  EXPECT_EQ(CurrentEventTable(), table);
  ReleaseCurrentEventTable(table);
  EXPECT_EQ(FindCurrentSoundBank("Play_Rocket", Id("Play_Rocket")), nullptr);
}

// Two motion names whose hashes share the low 8 bits.
std::pair<std::string, std::string> BucketMates() {
  std::map<uint32_t, std::string> seen;
  for (int i = 0;; ++i) {
    std::string name = "Motion" + std::to_string(i);
    // An existing entry is left alone by emplace, so on a clash it->second is the earlier name.
    // With 256 buckets a clash comes by the 257th name at the latest.
    auto [it, fresh] = seen.emplace(Id(name.c_str()) & 255, name);
    if (!fresh) return {it->second, name};
  }
}

class MotionTableTest : public SoundLookupTest {
 protected:
  const DobMotionBank& Bank(const char* name) {
    DataObject* o = FindDataObject("DobMotionBank", name);
    EXPECT_NE(o, nullptr) << name;
    return *reinterpret_cast<const DobMotionBank*>(o->mpData);
  }
  const StoredBlock& BlockOf(const char* name) {
    return FindDataObject("DobMotionBank", name)->resource->mpObjectsClone;
  }
  const char* ModelOf(const MotionRef& m) {
    // Each test motion's first entry names its model's file.
    return m.container->Entries.In(*m.block)[0].MotionFile.In(*m.block);
  }
};

TEST_F(MotionTableTest, LastLinkedFirstAndBucketMatesApart) {
  auto [first, second] = BucketMates();
  std::string error;
  ASSERT_TRUE(
      resources.Add("object older DobMotionBank { Motions [\n"
                    "  { MotionName \"Walk\" Entries [ { MotionFile \"older_walk\" } ] }\n"
                    "  { MotionName \"" +
                        first +
                        "\" Entries [ { MotionFile \"first\" } ] }\n"
                        "  { MotionName \"" +
                        second +
                        "\" Entries [ { MotionFile \"second\" } ] } ] }\n"
                        "object newer DobMotionBank { Motions [\n"
                        "  { MotionName \"Walk\" Entries [ { MotionFile \"newer_walk\" } ] } ] }\n",
                    &error))
      << error;
  MotionTable motions;
  // The order of linking matters: both banks hold Walk, and the later link hides the earlier one.
  motions.Link(Bank("older"), BlockOf("older"));
  motions.Link(Bank("newer"), BlockOf("newer"));

  EXPECT_STREQ(ModelOf(motions.Find("Walk", Id("Walk"))), "newer_walk");
  EXPECT_STREQ(ModelOf(motions.Find(first.c_str(), Id(first.c_str()))), "first");
  EXPECT_STREQ(ModelOf(motions.Find(second.c_str(), Id(second.c_str()))), "second");
  EXPECT_EQ(motions.Find("", Id("Walk")).container, nullptr);
  EXPECT_EQ(motions.Find(nullptr, Id("Walk")).container, nullptr);
  EXPECT_EQ(motions.Find("Run", Id("Run")).container, nullptr);

  // Removing the newer bank uncovers the older Walk, which stayed in the bucket.
  motions.Unlink(Bank("newer"));
  EXPECT_STREQ(ModelOf(motions.Find("Walk", Id("Walk"))), "older_walk");
  motions.Unlink(Bank("older"));
  EXPECT_EQ(motions.Find("Walk", Id("Walk")).container, nullptr);
}

TEST_F(MotionTableTest, SoundChannelsNameTheirBanksThroughTheCurrentTable) {
  std::string error;
  ASSERT_TRUE(resources.Add(
      "object bank DobMotionBank { Motions [\n"
      "  { MotionName \"Launch\" Entries [\n"
      "     { MotionFile \"m\" Wwise [ { EventName \"Play_Rocket\" KeyFrames [ { KeyFrameTime 0.5 } ] }\n"
      "                               { EventName \"Play_Missing\" } ] }\n"
      "     { MotionFile \"m2\" Wwise [ { EventName \"Other\" } ] } ] }\n"
      "  { MotionName \"Idle\" }\n"
      "  { MotionName \"Quiet\" Entries [ { MotionFile \"q\" } ] } ] }\n",
      &error))
      << error;
  MotionTable motions;
  motions.Link(Bank("bank"), BlockOf("bank"));
  MotionRef launch = motions.Find("Launch", Id("Launch"));
  ASSERT_NE(launch.container, nullptr);

  EXPECT_TRUE(MotionSoundBanks(launch).empty()) << "no current event table";
  SetCurrentEventTable(table, block);
  std::vector<std::string> banks;
  for (const char* b : MotionSoundBanks(launch)) banks.emplace_back(b);
  // Banks come in entry order, then channel order: Play_Rocket gives BankB, Play_Missing is
  // skipped, and Other in the second entry gives BankA.
  EXPECT_EQ(banks, (std::vector<std::string>{"BankB", "BankA"}));
  // Idle has no entries, Quiet has an entry without sound channels, and an empty reference has no
  // container; each of them yields an empty list.
  EXPECT_TRUE(MotionSoundBanks(motions.Find("Idle", Id("Idle"))).empty());
  EXPECT_TRUE(MotionSoundBanks(motions.Find("Quiet", Id("Quiet"))).empty());
  EXPECT_TRUE(MotionSoundBanks(MotionRef{}).empty());
}

}  // namespace
}  // namespace datamodel
