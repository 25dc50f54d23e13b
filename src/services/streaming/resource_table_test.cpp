/*
 * Drives the table through its public functions and checks what listeners and handlers hear, in
 * what order and with which sizes. A recording listener and a handler with settable answers write
 * down their calls, and blocks are short texts, so a log line shows which block was meant. The
 * manager is shared by the whole process, so each fixture test starts and ends with cleared
 * tables.
 */
#include "services/streaming/resource_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace SAS {
namespace {

// Records what it hears, in order.
class Recorder : public ResourceListener {
 public:
  explicit Recorder(std::vector<std::string>* log, const char* tag = "L") : log_(log), tag_(tag) {}
  void OnLoaded(void* data, uint32_t size, ResourceEntry*) override { Note("loaded", data, size); }
  void OnUnloaded(void* data, uint32_t size, ResourceEntry*) override { Note("unloaded", data, size); }
  void OnRebound(void* data, uint32_t size, ResourceEntry*) override { Note("rebound", data, size); }

 private:
  void Note(const char* what, void* data, uint32_t size) {
    // Reads the block as text, so data given to a Recorder must be null or a terminated string. A
    // line looks like "L:loaded:first:5".
    log_->push_back(tag_ + std::string(":") + what + ":" + (data ? static_cast<const char*>(data) : "null") +
                    ":" + std::to_string(size));
  }
  std::vector<std::string>* log_;
  std::string tag_;
};

class Handler : public TypeHandler {
 public:
  bool canHandle = true, load = true, activate = true;
  std::vector<std::string> calls;
  // Not written to `calls`, so a handler that was asked and declined shows an empty list.
  bool CanHandle(void*, uint32_t, ResourceEntry*) override { return canHandle; }
  bool Load(void*, uint32_t, ResourceEntry*) override { return Note("load", load); }
  bool Unload(void*, uint32_t, ResourceEntry*) override { return Note("unload", true); }
  bool Activate(void*, uint32_t, ResourceEntry*) override { return Note("activate", activate); }
  bool Deactivate(void*, uint32_t, ResourceEntry*) override { return Note("deactivate", true); }

 private:
  bool Note(const char* what, bool answer) {
    calls.push_back(what);
    return answer;
  }
};

// The key keeps the name pointer, so the text must outlive it.
ResourceKey Key(const char* name, const char* type) {
  ResourceKey key;
  MakeResourceKey(&key, name, type);
  return key;
}

class ResourceTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearResourceTable();
    ClearTypeHandlers();
  }
  // Runs after the test's local listeners are gone; clearing does not follow the listener pointers
  // that entries may still hold.
  void TearDown() override {
    ClearResourceTable();
    ClearTypeHandlers();
  }
  std::vector<std::string> log;
  // Versions are told apart by address, so two separate arrays are needed.
  char first[8] = "first", second[8] = "second";
};

TEST(StreamingNames, HashesAndNormalisedPaths) {
  EXPECT_EQ(HashName(""), 0u);
  // djb2 by hand: 5381 * 33 + 97 = 177670.
  EXPECT_EQ(HashName("a"), 177670u);
  EXPECT_EQ(HashNameSeeded(""), 5381u);
  EXPECT_EQ(HashNameSeeded("a"), 177670u);
  NamedPath path;
  MakeNamedPath("\\Data\\Sub//File.TXT", &path);
  EXPECT_STREQ(path.text, "data/sub/file.txt");
  EXPECT_EQ(path.hash, HashName("data/sub/file.txt"));
  // The copy stops after 127 bytes and the terminator overwrites the last, which leaves 126.
  MakeNamedPath(std::string(300, 'A').c_str(), &path);
  EXPECT_EQ(std::string(path.text), std::string(126, 'a')) << "at most 126 characters";
  MakeNamedPath(nullptr, &path);
  EXPECT_EQ(path.hash, 0u) << "no path asks for an empty slot";
}

TEST_F(ResourceTableTest, KeysCountOnlyTheBaseName) {
  ResourceKey bare = Key("Crate", "COL");
  ResourceArrived(&bare, first, 5);
  // Folder, letter case and extension differ from the bare name, yet both keys must meet in one
  // entry.
  ResourceKey full = Key("Levels\\One/CRATE.col", "COL");
  EXPECT_EQ(FindResource(GetResourceManager(), &full), FindResource(GetResourceManager(), &bare));
  EXPECT_TRUE(IsResourceLoaded("levels/crate.xyz", "COL"));
  EXPECT_FALSE(IsResourceLoaded("Crate", "GOC"));
  EXPECT_FALSE(IsResourceLoaded(nullptr, "COL"));
  EXPECT_TRUE(IsResourceNotLoaded("Crate", nullptr));
}

TEST_F(ResourceTableTest, SharedHashesNeverReturnAnotherName) {
  ResourceKey a = Key("Apple", "T");
  ResourceKey b = Key("Pear", "T");
  // Equal hashes give both keys one home slot, so the second arrival lands one slot after the
  // first.
  b.nameHash = a.nameHash;  // forced collision
  ResourceArrived(&a, first, 5);
  EXPECT_EQ(FindResource(GetResourceManager(), &b), nullptr) << "only the other name exists";
  ResourceArrived(&b, second, 6);
  ResourceEntry* ea = FindResource(GetResourceManager(), &a);
  ResourceEntry* eb = FindResource(GetResourceManager(), &b);
  ASSERT_NE(ea, nullptr);
  ASSERT_NE(eb, nullptr);
  EXPECT_EQ(ea->data, first);
  EXPECT_EQ(eb->data, second);
  // Empties the home slot while the bucket's limit stays one further on, so the look-up for b has
  // to walk over the gap.
  ResourceRemoved(&a, first);
  EXPECT_EQ(FindResource(GetResourceManager(), &a), nullptr);
  EXPECT_EQ(FindResource(GetResourceManager(), &b)->data, second) << "probe range still reaches it";
}

TEST_F(ResourceTableTest, ListenersHearArrivalWhicheverComesFirst) {
  ResourceKey key = Key("Tex", "TGA");
  Recorder early(&log, "early"), late(&log, "late");
  AttachResourceListener(GetResourceManager(), &key, &early);
  EXPECT_FALSE(early.IsLoaded());
  ResourceArrived(&key, first, 5);
  AttachResourceListener(GetResourceManager(), &key, &late);
  EXPECT_EQ(log, (std::vector<std::string>{"early:loaded:first:5", "late:loaded:first:5"}));
  EXPECT_TRUE(late.IsLoaded());

  log.clear();
  DetachResourceListener(GetResourceManager(), &late);
  // The detach above reports the true size 5; a removal zeroes the size first, so its notice
  // carries 0.
  ResourceRemoved(&key, first);
  EXPECT_EQ(log, (std::vector<std::string>{"late:unloaded:first:5", "early:unloaded:first:0"}));
  // The emptied entry keeps its listener and serves the next arrival.
  log.clear();
  ResourceArrived(&key, second, 6);
  EXPECT_EQ(log, (std::vector<std::string>{"early:loaded:second:6"}));
  // The block is still held, so the entry outlasts its last listener and goes only with the
  // removal.
  DetachResourceListener(GetResourceManager(), &early);
  ResourceRemoved(&key, second);
  EXPECT_EQ(ResourceEntriesInUse(), 0);
}

TEST_F(ResourceTableTest, VersionsRebindListenersWhenTheOldOneGoes) {
  ResourceKey key = Key("Model", "QV3");
  Recorder a(&log, "a"), b(&log, "b");
  ResourceArrived(&key, first, 5);
  AttachResourceListener(GetResourceManager(), &key, &a);
  // The second block goes into a version record; a stays with the first and hears nothing.
  ResourceArrived(&key, second, 6);
  EXPECT_EQ(ResourceVersionsInUse(), 1);
  AttachResourceListener(GetResourceManager(), &key, &b);
  EXPECT_EQ(b.mpData, second) << "new listeners bind to the newest version";
  log.clear();
  // a is rebound to the version record, which then moves into the primary slot. b hears nothing,
  // though its mpEntry changes too.
  ResourceRemoved(&key, first);
  EXPECT_EQ(log, (std::vector<std::string>{"a:unloaded:first:0", "a:rebound:second:6"}));
  EXPECT_EQ(ResourceVersionsInUse(), 0);
  ResourceEntry* e = FindResource(GetResourceManager(), &key);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->data, second);
  EXPECT_EQ(a.mpEntry, e);
  EXPECT_EQ(b.mpEntry, e);
  log.clear();
  ResourceRemoved(&key, first);  // already gone: nothing happens
  EXPECT_TRUE(log.empty());
  DetachResourceListener(GetResourceManager(), &a);
  DetachResourceListener(GetResourceManager(), &b);
}

TEST_F(ResourceTableTest, HandlersPrepareBlocksAndMayRefuse) {
  Handler older, newer;
  // The dot is dropped, so both handlers share one type hash and bucket.
  RegisterTypeHandler(".DaRe", &older);
  RegisterTypeHandler("DaRe", &newer);
  ResourceKey key = Key("Level", "DaRe");
  Recorder r(&log);
  AttachResourceListener(GetResourceManager(), &key, &r);

  newer.canHandle = false;  // asked first, passes it on
  ResourceArrived(&key, first, 5);
  EXPECT_EQ(older.calls, (std::vector<std::string>{"load", "activate"}));
  EXPECT_TRUE(newer.calls.empty());
  ResourceRemoved(&key, first);
  EXPECT_EQ(older.calls, (std::vector<std::string>{"load", "activate", "deactivate", "unload"}));

  log.clear();
  older.calls.clear();
  // A refusing Load must keep Activate from being called, and later Deactivate and Unload as well.
  older.load = false;
  ResourceArrived(&key, second, 6);
  EXPECT_TRUE(log.empty()) << "a refused block reaches no listener";
  EXPECT_EQ(older.calls, (std::vector<std::string>{"load"}));
  EXPECT_TRUE(IsResourceLoaded("Level", "DaRe"));
  EXPECT_TRUE(IsResourceFailed("Level", "DaRe"));
  ResourceRemoved(&key, second);
  EXPECT_EQ(older.calls, (std::vector<std::string>{"load"})) << "nothing to undo";

  UnregisterTypeHandler(&older);
  UnregisterTypeHandler(&newer);
  ResourceArrived(&key, first, 5);
  EXPECT_EQ(log, (std::vector<std::string>{"L:loaded:first:5"})) << "no handler: delivered unchanged";
  DetachResourceListener(GetResourceManager(), &r);
}

TEST_F(ResourceTableTest, FullTableDropsArrivalsAndRecoversWhenFreed) {
  std::vector<ResourceKey> keys(kResourceEntryCount);
  std::vector<std::string> names(kResourceEntryCount);
  for (int i = 0; i < kResourceEntryCount; ++i) {
    names[i] = "n" + std::to_string(i);
    keys[i] = Key(names[i].c_str(), "T");
    // Steps of 32 spread the keys over 256 home slots, 32 to each, and 256 * 32 fills all 8192
    // slots. The added 1 keeps the first hash from being 0, which marks a free entry.
    keys[i].nameHash = static_cast<uint32_t>(i) * 32u + 1u;  // every bucket filled evenly
    ASSERT_EQ(AddResourceReference(&keys[i]), 1);
  }
  ResourceKey extra = Key("extra", "T");
  // The probe goes once round the full table and gives up.
  EXPECT_EQ(AddResourceReference(&extra), 0);
  ResourceArrived(&extra, first, 5);
  EXPECT_FALSE(IsResourceLoaded("extra", "T"));
  Recorder r(&log);
  AttachResourceListener(GetResourceManager(), &extra, &r);
  EXPECT_EQ(r.mpEntry, nullptr);

  // Freeing an entry of the extra key's bucket makes room for it.
  for (int i = 0; i < kResourceEntryCount; ++i) {
    // Fills the entry that the reference reserved; the removal then frees it, since a count of 1
    // does not hold an entry.
    ResourceArrived(&keys[i], first, 5);
    ResourceRemoved(&keys[i], first);
  }
  EXPECT_EQ(ResourceEntriesInUse(), 0);
  ResourceArrived(&extra, first, 5);
  EXPECT_TRUE(IsResourceLoaded("extra", "T"));
}

}  // namespace
}  // namespace SAS
