/*
 * Checks the slot numbering of the shipped table, the mapping of event streams and companions onto
 * slots, and the once-per-tick update of the stream module. The fixture installs fake graphics
 * hooks and a fresh stream queue, while each test creates its own slot groups before it opens the
 * event manager. The event manager, requester and module are singletons that outlive a test, so
 * TearDown has to close or reset what they share.
 */
#include "services/gameslots/game_slots.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/streaming/graphics_hooks.h"
#include "services/streaming/stream_queue.h"
#include "services/streaming/stream_reader.h"

namespace SAS {
namespace {

// Globals, so that the hook lambdas can read them without a capture.
uint32_t gFrame = 0;
bool gLowEnd = false;

// Hashes through MakeNamedPath, the same way the requester does, so expected and actual values are
// comparable.
uint32_t PathHash(const char* text) {
  NamedPath p;
  MakeNamedPath(text, &p);
  return p.hash;
}

class GameSlotsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GraphicsHooks hooks;
    hooks.frameCount = [] { return gFrame; };
    hooks.lowEnd = [] { return gLowEnd; };
    hooks.bindingsPending = [] { return false; };
    SetGraphicsHooks(hooks);
    CreateStreamQueue();
    GetEventRequester().mName = "Events/Crowd.str";
    GetEventRequester().SetActive(true);
  }
  void TearDown() override {
    // Closed first, so the event manager detaches from its groups while they and the queue still
    // exist.
    GKEventSlotManager::Get().Close();
    GlobalSlotManager::Destroy();
    DestroyStreamQueue();
    GetEventRequester().SetActive(false);
    ResetGraphicsHooks();
  }
};

TEST_F(GameSlotsTest, TheShippedTableNumbersItsSlots) {
  ASSERT_TRUE(InitGameSlotGroups());
  EXPECT_EQ(GlobalSlotManager::SlotCount(), 7);
  // One row per variant that owns a slot, with the slot number and capacity it must get.
  struct Row {
    const char* group;
    int variant;
    int firstSlot;
    uint32_t capacity;
  } rows[] = {{"QRMGlobal", 0, 0, 0xFCF000},  {"QRMGlobal", 1, 1, 0xB8000}, {"QRMGlobal", 2, 2, 0x8000},
              {"QRMChapter", 0, 3, 0x748400}, {"QRMChapter", 1, 4, 0x2000}, {"QRMChapter", 2, 5, 0x28B000},
              {"QRMShaders", 0, 6, 0x47000}};
  for (const Row& r : rows) {
    const SlotGroupRecord* g = GlobalSlotManager::FindSlotGroup(HashName(r.group), r.variant);
    ASSERT_NE(g, nullptr) << r.group << r.variant;
    EXPECT_EQ(g->firstSlot, r.firstSlot) << r.group << r.variant;
    EXPECT_EQ(Stream::GetSlotRecord(r.firstSlot)->capacity, r.capacity) << r.group << r.variant;
  }
  // A group without slots still has a record, so its lookup can be dereferenced.
  EXPECT_EQ(GlobalSlotManager::FindSlotGroup(HashName("QRMEvent"), 0)->slotCount, 0);
  EXPECT_EQ(GlobalSlotManager::FindSlotGroup(HashName("QRMAudio"), 0)->defaultPriority, 200);
  // The paired slot is the group's variant 2: 0 pairs with 2 and 3 with 5. The shader group has no
  // such variant and answers -1.
  EXPECT_EQ(GlobalSlotManager::PairedSlot(kGlobalSlot), 2);
  EXPECT_EQ(GlobalSlotManager::PairedSlot(kChapterSlot), 5);
  EXPECT_EQ(GlobalSlotManager::PairedSlot(kShaderSlot), -1);

  GKEventSlotManager& events = GKEventSlotManager::Get();
  events.Open();
  events.Update();
  NamedPath p;
  MakeNamedPath("Events/Crowd.str", &p);
  EXPECT_EQ(events.Request(p, kDefaultPriority, 0), -1) << "no event slots";
  EXPECT_TRUE(GetStreamQueue()->IsBusyEmpty());
}

TEST_F(GameSlotsTest, EventStreamsTakeVirtualSlotsWithTheirCompanions) {
  // Two event slots with a variant 2 capacity: slots 0 and 1 hold streams, 2 and 3 their
  // companions.
  const SlotDescription rows[] = {{HashName("QRMEvent"), 500, 0x3000, 2, 0, 0x1000}};
  ASSERT_TRUE(GlobalSlotManager::Create(rows, 1));
  GKEventSlotManager& events = GKEventSlotManager::Get();
  events.Open();
  ASSERT_EQ(events.GroupManager().GetCount(), 2);
  events.Update();
  GlobalSlotManager::ServiceRequests();  // maps virtual slots onto backing slots
  Slot* backing = GlobalSlotManager::GetSlot(0);
  Slot* shadow = GlobalSlotManager::GetSlot(2);
  EXPECT_EQ(events.GroupManager().FindSlot(PathHash("Events/Crowd.str")), 0);
  // The requester's name has capitals, yet the lower-case path must give the same hash.
  EXPECT_EQ(backing->mRequestedHash, PathHash("events/crowd.str"));
  // Index 0 gets the base priority, 500 - 4 * 0, and its companion one more.
  EXPECT_EQ(backing->mPriority, 500);
  EXPECT_EQ(shadow->mRequestedHash, PathHash("events/crowd.str.shd"));
  EXPECT_EQ(shadow->mPriority, 501);
  EXPECT_EQ(GlobalSlotManager::GetSlot(1)->mRequestedHash, 0u);
  // Virtual slot 0 sets bit 0 of the requester's mask.
  EXPECT_EQ(events.GetRequesters()[0].mask, 1u);

  events.Update();
  GlobalSlotManager::ServiceRequests();
  // The two busy entries are the stream and its companion.
  EXPECT_EQ(GetStreamQueue()->BusyCount(), 2) << "a repeated request queues nothing new";

  GetEventRequester().SetActive(false);
  // The inactive requester claims nothing, so EndRequests clears both virtual slots and the next
  // service pass empties the backing and shadow slots.
  events.Update();
  GlobalSlotManager::ServiceRequests();
  EXPECT_EQ(backing->mRequestedHash, 0u) << "no longer wanted: emptied";
  EXPECT_EQ(shadow->mRequestedHash, 0u);
}

TEST_F(GameSlotsTest, ALateUpdateAfterAnUpdateDoesNotUpdateAgain) {
  const SlotDescription rows[] = {{HashName("QRMEvent"), 500, 0x3000, 1, 0, 0x1000}};
  ASSERT_TRUE(GlobalSlotManager::Create(rows, 1));
  GKStreamManager& module = GetGKStreamManager();
  EXPECT_STREQ(module.GetName(), "GKStreamManager");
  EXPECT_EQ(module.GetPriority(), -100);
  module.Init(nullptr);
  module.Start();
  // The run counter is never reset and carries over from other tests, so only differences are
  // compared. UpdateCount is zeroed by Init and can be checked as an absolute value.
  const uint32_t before = GKEventSlotManager::Get().UpdateRuns();
  int32_t t = 0;
  module.Update(&t);
  module.LateUpdate(&t);
  EXPECT_EQ(GKEventSlotManager::Get().UpdateRuns(), before + 1);
  module.LateUpdate(&t);  // a tick without update
  EXPECT_EQ(GKEventSlotManager::Get().UpdateRuns(), before + 2);
  EXPECT_EQ(module.UpdateCount(), 1u);
  module.Stop();
  EXPECT_FALSE(GKEventSlotManager::Get().IsOpened());
}

}  // namespace
}  // namespace SAS
