/*
 * Drives the thumbnail manager's entry table and its queue of waiting requests by playing the part
 * of the streaming system. The fixture clears the resource and type tables, installs a print
 * device and a loaded callback that write to two globals, and starts a new manager for each test.
 * Tests ask for pictures by name, hand over or take back the bytes through Arrive and Unload, and
 * call Update to let released entries go and waiting requests be tried again. What they check is
 * the entry states, the queue length, the callbacks and the printed text.
 */
#include "frontend/thumbnails/thumbnail_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gameplay/levelstore/jpeg_codec.h"
#include "services/core/print.h"
#include "services/streaming/pomkart.h"

namespace {

std::vector<std::string> g_notified;
std::string g_printed;

int32_t CapturePrint(int32_t, const char* text) {
  g_printed += text;
  return 0;
}

// A small picture made by the game's own encoder.
std::vector<uint8_t> MakeJpeg(int32_t width, int32_t height) {
  std::vector<uint8_t> plane(static_cast<size_t>(width) * height * 3);
  // The value wraps at 256, so the picture has varied samples and is the same on every run.
  for (size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<uint8_t>(i * 7);
  // The encoder writes into this fixed buffer, which is cut afterwards to the length that
  // JpegEncodeEnd returns.
  std::vector<uint8_t> out(16384);
  JpegEncoder encoder;
  EXPECT_TRUE(encoder.JpegEncodeBegin(3, 80, width, height, out.data(), static_cast<uint32_t>(out.size())));
  while (!encoder.JpegEncodeRows(8, plane.data())) {
  }
  out.resize(encoder.JpegEncodeEnd());
  return out;
}

class ThumbnailManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Plim::PrintInit();
    Plim::RegisterPrintDevice(2, "capture", &CapturePrint);
    Plim::SetPrintDeviceEnabled(2, true);
    // These tables are not members of the fixture, so entries left by an earlier test have to go
    // before the manager starts.
    SAS::ClearResourceTable();
    SAS::ClearTypeHandlers();
    Pomkart::Reset();
    g_notified.clear();
    g_printed.clear();
    ThumbnailManager::SetLoadedNotify([](const char* image) { g_notified.emplace_back(image); });
    manager.Start();
  }
  void TearDown() override {
    ThumbnailManager::SetLoadedNotify(nullptr);
    manager.UnregisterHandler();
    Plim::ResetPrintForTesting();
  }
  // The streaming system delivers or takes away the picture of `name`.
  static void Arrive(const char* name, std::vector<uint8_t>& bytes) {
    SAS::ResourceKey key;
    SAS::MakeResourceKey(&key, name, "Thumbnail");
    SAS::ResourceArrived(&key, bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  // The key has to be built from the same name and type as in Arrive, or the removal would concern
  // another resource.
  static void Unload(const char* name, std::vector<uint8_t>& bytes) {
    SAS::ResourceKey key;
    SAS::MakeResourceKey(&key, name, "Thumbnail");
    SAS::ResourceRemoved(&key, bytes.data());
  }
  // Free entries are skipped so that a hash left in one cannot match. A name without an entry also
  // gives kFree, so that result means "not held" as well.
  static int32_t StateOf(const char* name) {
    for (int i = 0; i < ThumbnailManager::kEntries; ++i) {
      const ThumbnailManager::Entry& e = ThumbnailManager::sInstance->EntryAt(i);
      if (e.state != ThumbnailManager::kFree && e.nameHash == ThumbnailNameHash(name)) return e.state;
    }
    return ThumbnailManager::kFree;
  }
  void Update() { manager.Update(nullptr); }
  ThumbnailManager manager;
};

TEST_F(ThumbnailManagerTest, NinthPictureWaitsForAFreedEntry) {
  for (int i = 0; i < ThumbnailManager::kEntries; ++i)
    EXPECT_TRUE(ThumbnailManager::Request(("Item" + std::to_string(i)).c_str()));
  EXPECT_TRUE(ThumbnailManager::Request("Item3"));  // already on its way
  // With entries taken by Item0 onwards, this is the first name without room. Request returns
  // false but still queues it, as the count below shows.
  EXPECT_FALSE(ThumbnailManager::Request("Item8"));
  EXPECT_EQ(manager.QueuedRequests(), 1);
  Update();
  EXPECT_EQ(ThumbnailManager::Find("Item8"), nullptr);  // still no room: queued again
  EXPECT_EQ(manager.QueuedRequests(), 1);
  EXPECT_TRUE(ThumbnailManager::Remove("Item0"));  // never arrived: released at once
  EXPECT_EQ(StateOf("Item0"), ThumbnailManager::kReleased);
  // One update is enough both to free the entry of Item0 and to give it to the waiting Item8.
  Update();
  ASSERT_NE(ThumbnailManager::Find("Item8"), nullptr);
  EXPECT_EQ(ThumbnailManager::Find("Item8")->state, ThumbnailManager::kRequested);
  EXPECT_EQ(manager.QueuedRequests(), 0);
}

TEST_F(ThumbnailManagerTest, PictureReleasedWhileLoadedComesBackAfterItsRemoval) {
  std::vector<uint8_t> jpeg = MakeJpeg(48, 32);
  ASSERT_TRUE(ThumbnailManager::Request("Objects\\Ramp"));
  Arrive("Objects\\Ramp", jpeg);
  const ThumbnailManager::Entry* entry = ThumbnailManager::Find("Objects\\Ramp");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->state, ThumbnailManager::kLoaded);
  EXPECT_EQ(entry->size, jpeg.size());
  EXPECT_EQ(g_notified, std::vector<std::string>{"Thumb:Objects\\Ramp"});

  // A loaded picture only reaches kReleasing here, because the streaming system still holds its
  // bytes. A picture that never arrived goes straight to kReleased.
  EXPECT_TRUE(ThumbnailManager::Remove("Objects\\Ramp"));
  EXPECT_EQ(StateOf("Objects\\Ramp"), ThumbnailManager::kReleasing);
  // The refused request stays queued, and it is what brings the picture back after the removal
  // without another call.
  EXPECT_FALSE(ThumbnailManager::Request("Objects\\Ramp"));  // still going out
  Update();
  EXPECT_EQ(StateOf("Objects\\Ramp"), ThumbnailManager::kReleasing);
  Unload("Objects\\Ramp", jpeg);
  EXPECT_EQ(StateOf("Objects\\Ramp"), ThumbnailManager::kReleased);
  Update();
  EXPECT_EQ(StateOf("Objects\\Ramp"), ThumbnailManager::kRequested);
  Arrive("Objects\\Ramp", jpeg);
  EXPECT_EQ(StateOf("Objects\\Ramp"), ThumbnailManager::kLoaded);
  EXPECT_EQ(g_notified.size(), 2u);
}

TEST_F(ThumbnailManagerTest, DamagedPictureIsRefusedWithALine) {
  // The cases below are 300 equal bytes, the first 20 bytes of this good picture, and a single
  // zero byte, so even "Empty" has a size of 1.
  std::vector<uint8_t> good = MakeJpeg(16, 16);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"Garbage", std::vector<uint8_t>(300, 0x5A)},
      {"Truncated", std::vector<uint8_t>(good.begin(), good.begin() + 20)},
      {"Empty", std::vector<uint8_t>(1, 0)},
  };
  for (Case& c : cases) {
    // Cleared for each case, so a message about an earlier picture cannot satisfy the searches
    // below.
    g_printed.clear();
    ASSERT_TRUE(ThumbnailManager::Request(c.name));
    Arrive(c.name, c.bytes);
    EXPECT_EQ(StateOf(c.name), ThumbnailManager::kRequested) << c.name;
    EXPECT_NE(g_printed.find(std::string("the picture ") + c.name), std::string::npos) << g_printed;
    EXPECT_NE(g_printed.find("not a readable JPEG"), std::string::npos) << c.name;
  }
  EXPECT_TRUE(g_notified.empty());
}

TEST_F(ThumbnailManagerTest, RemoveAndReleaseAllEmptyTheQueue) {
  for (int i = 0; i < ThumbnailManager::kEntries; ++i)
    ThumbnailManager::Request(("Item" + std::to_string(i)).c_str());
  // Sixteen wait; a seventeenth is dropped.
  for (int i = 0; i < ThumbnailManager::kRequests + 1; ++i)
    EXPECT_FALSE(ThumbnailManager::Request(("Queued" + std::to_string(i)).c_str()));
  EXPECT_EQ(manager.QueuedRequests(), ThumbnailManager::kRequests);
  // False because no entry was released, yet the waiting request is gone and the count falls by
  // one.
  EXPECT_FALSE(ThumbnailManager::Remove("Queued3"));
  EXPECT_EQ(manager.QueuedRequests(), ThumbnailManager::kRequests - 1);
  EXPECT_TRUE(ThumbnailManager::ReleaseAll());
  EXPECT_EQ(manager.QueuedRequests(), 0);
  // Every entry is on its way out: nothing to release, and a request that
  // waits meanwhile is dropped all the same.
  EXPECT_FALSE(ThumbnailManager::Request("Late"));
  EXPECT_EQ(manager.QueuedRequests(), 1);
  EXPECT_FALSE(ThumbnailManager::ReleaseAll());
  EXPECT_EQ(manager.QueuedRequests(), 0);
  // None of these pictures arrived, so a single update frees every entry without any Unload.
  Update();
  for (int i = 0; i < ThumbnailManager::kEntries; ++i)
    EXPECT_EQ(manager.EntryAt(i).state, ThumbnailManager::kFree);
}

}  // namespace
