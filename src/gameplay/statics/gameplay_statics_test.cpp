/*
 * Tests the construction order of the global objects and the small tables and helpers around it.
 * The fixture undoes everything after each test, so each one registers its hooks and calls
 * ConstructStatics afresh. Expected hashes come partly from a separate djb2 written here, so the
 * game slot table is not checked against the library's own hash function. The awards update has
 * its own test outside the fixture, since it needs only a service object.
 */
#include "gameplay/statics/gameplay_statics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/text/name_hash.h"
#include "gameplay/script/external_calls.h"
#include "online/content/content_services.h"

namespace {

// The hooks are plain function pointers, so the lambdas that serve as hooks cannot capture
// anything and have to report through a global.
std::vector<std::string> gEvents;

class StaticsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The order matters: the reset would drop the registered destroy hooks before they ran, and
    // those hooks still write to gEvents, which is therefore cleared last.
    DestroyStatics();
    ResetStaticRegistrationsForTesting();
    gEvents.clear();
  }
};

// Reference djb2 written from its definition: h = 5381, h = h * 33 + c.
uint32_t Djb2(const char* s) {
  // The sum wraps at 32 bits. The cast to an unsigned byte keeps characters above 127 from being
  // added as negative numbers.
  uint32_t h = 5381;
  while (*s) h = h * 33 + static_cast<uint8_t>(*s++);
  return h;
}

TEST_F(StaticsTest, ConstructionRunsInOrderAndDestructionInReverse) {
  // Sticky is registered before camera on purpose here: the expected events show that the slot
  // order decides, not the order of registration.
  ASSERT_TRUE(RegisterStaticObject(
      StaticObject::kStickyTagMode, [] { gEvents.push_back("+sticky"); },
      [] { gEvents.push_back("-sticky"); }));
  ASSERT_TRUE(RegisterStaticObject(
      StaticObject::kCameraManager, [] { gEvents.push_back("+camera"); },
      [] { gEvents.push_back("-camera"); }));
  ASSERT_TRUE(RegisterStaticObject(
      StaticObject::kMemoryVisualiser, [] { gEvents.push_back("+memvis"); },
      [] { gEvents.push_back("-memvis"); }));
  EXPECT_FALSE(RegisterStaticObject(
      StaticObject::kSlotGroupTable, [] {}, nullptr));  // ours
  EXPECT_FALSE(RegisterStaticObject(
      StaticObject::kCount, [] {}, nullptr));

  const std::vector<std::string> log = ConstructStatics();
  // The log has one line per slot, skipped or built, so its index equals the enum value, as in 46
  // and 52 below.
  ASSERT_EQ(log.size(), static_cast<size_t>(StaticObject::kCount));
  EXPECT_EQ(log.front(), "built camera manager");
  EXPECT_EQ(log[1], "skipped script manager");
  EXPECT_EQ(log[3], "built contraption-hint table");
  EXPECT_EQ(log[5], "built sticky tag mode");
  EXPECT_EQ(log[46], "built script-callable functions");
  EXPECT_EQ(log[52], "built creative chain callback");
  EXPECT_EQ(log.back(), "built memory visualiser");
  EXPECT_EQ(gEvents, (std::vector<std::string>{"+camera", "+sticky", "+memvis"}));
  EXPECT_TRUE(ConstructStatics().empty());  // once only

  // The callbacks exist before any host: calls are refused, not crashed.
  MovieSlot movie;
  EXPECT_EQ(ExternalInterfaceCallback::Dispatch("GetPlatform", &movie, nullptr, 0), DispatchResult::kRefused);
  // The chain callback is built in slot 52, after the other callbacks in slot 46, and is expected
  // at the head of the list.
  EXPECT_EQ(ExternalInterfaceCallback::Head()->NameHash(), StringHashUntil("ZanvilChain", '\0'));
  ASSERT_NE(GetAwardsService(), nullptr);
  EXPECT_FALSE(GetAwardsService()->PadCheck());
  ASSERT_NE(OnlineMetadataRecords(), nullptr);
  for (int32_t i = 0; i < kOnlineMetadataRecords; ++i) EXPECT_TRUE(OnlineMetadataRecords()[i].IsUnset());
  EXPECT_EQ(LockerContentVersion(), StringHashUntil("VERSION_ONE", '\0'));

  // Clearing the construction events leaves only those of the destruction to compare.
  gEvents.clear();
  DestroyStatics();
  EXPECT_EQ(gEvents, (std::vector<std::string>{"-memvis", "-sticky", "-camera"}));
  EXPECT_EQ(ExternalInterfaceCallback::Head(), nullptr);
  EXPECT_EQ(GetAwardsService(), nullptr);
  EXPECT_EQ(GetCustomRenderModule(), nullptr);
}

TEST_F(StaticsTest, ContraptionHintOnTheFifthStopOfItsLevelsOnly) {
  ConstructStatics();
  const uint32_t car = StringHashUntil("9_Zanvil_A_Car_(Contraption)", '\0');
  const uint32_t other = StringHashUntil("4_Some_Other_Level", '\0');
  std::vector<int> offered;
  // Eight stops go past the fifth, which shows that the hint does not come back. The other level
  // is counted in between to show that it neither gets a hint nor disturbs the count.
  for (int stop = 1; stop <= 8; ++stop) {
    if (CountContraptionStop(car)) offered.push_back(stop);
    EXPECT_EQ(CountContraptionStop(other), nullptr);
  }
  EXPECT_EQ(offered, std::vector<int>{5});
  EXPECT_STREQ(ContraptionHint(1).hintMovie, "FeContraptionSolution9.gfx");
  // Stops on the car level, row 1, must leave the count of row 0 alone.
  EXPECT_EQ(ContraptionHint(0).stopCount, 0u);
  EXPECT_EQ(ContraptionHint(2).levelHash, StringHashUntil("10_TicketBooth_transport_(Contraption)", '\0'));
}

TEST_F(StaticsTest, SlotGroupKeysAndSlotCount) {
  ConstructStatics();
  const char* names[] = {"QRMAudio", "QRMGlobal", "QRMChapter", "QRMEvent", "QRMShaders"};
  const int32_t numbers[] = {200, 900, 600, 500, 800};
  // Both arrays follow the row order of the table, so one index serves all three.
  for (int32_t i = 0; i < kSlotGroupRows; ++i) {
    EXPECT_EQ(SlotGroupTable()[i].groupNameHash, Djb2(names[i])) << names[i];
    EXPECT_EQ(SlotGroupTable()[i].defaultPriority, numbers[i]);
  }
  EXPECT_EQ(SlotGroupTable()[1].bufferSize, 16576512u);
  EXPECT_EQ(SlotGroupTable()[2].variant2BufferSize, 2666496u);
  // Global and Chapter make three groups of one slot each, Shaders one.
  EXPECT_EQ(SlotGroupTotalSlots(), 7u);
}

TEST_F(StaticsTest, SmallTablesAndTheCustomRenderModule) {
  ConstructStatics();
  EXPECT_STREQ(HelpPromptIconKey(0), "$GUI_CLICK_OBJECT_FOR_TOOL");
  EXPECT_STREQ(HelpPromptPaletteKey(0), "$GUI_CLICK_OBJECT_FOR_TOOL");
  EXPECT_STREQ(HelpPromptIconKey(9), "$GUI_CLICK_WEATHER_ICON");
  EXPECT_STREQ(HelpPromptPaletteKey(4), "$GUI_SELECT_COVERFLOW_PALETTE");
  EXPECT_STREQ(HelpPromptPaletteKey(5), "$GUI_SELECT_PROPS_PALETTE");
  EXPECT_EQ(HelpPromptIconKey(10), nullptr);
  EXPECT_EQ(HelpPromptPaletteKey(-1), nullptr);
  for (int32_t i = 0; i < kTallyramaBonusRows; ++i) {
    EXPECT_EQ(TallyramaBonusTable()[i].bonusId, -1);
    EXPECT_STREQ(TallyramaBonusTable()[i].name, "");
  }
  ListenerBase listener;
  EXPECT_FALSE(listener.IsBound());
  listener.Bind(1);
  EXPECT_TRUE(listener.IsBound());

  cCustomRenderModule* module = GetCustomRenderModule();
  ASSERT_NE(module, nullptr);
  EXPECT_STREQ(module->GetName(), "cCustomRenderModule");
  EXPECT_EQ(module->GetPriority(), 0);
  EXPECT_EQ(module->Update(nullptr), ModuleResult::NotImplemented);
  // A null time is fine while no renderer is added, as nothing reads it. The recorders below do
  // read it and are given a real one.
  EXPECT_EQ(module->RenderFrame(nullptr, nullptr), ModuleResult::Done);  // empty list
  struct Recorder : CustomRenderer {
    Recorder(const char* n, std::string* log) : name(n), out(log) {}
    void RenderFrame(RFW::FrameData*, const int32_t* t) override { *out += name + "f" + std::to_string(*t); }
    void RenderView(RFW::View*, const int32_t* t) override { *out += name + "v" + std::to_string(*t); }
    std::string name;
    std::string* out;
  };
  std::string log;
  // The module keeps only the addresses of these locals. They are gone before TearDown destroys
  // the module, which does not touch its renderers when it goes.
  Recorder a("a", &log), b("b", &log);
  module->AddRenderer(&a);
  module->AddRenderer(&b);
  int32_t t = 7;
  module->RenderFrame(nullptr, &t);
  module->RenderView(nullptr, &t);
  // Each call goes through all renderers before the next call starts: a and b for the frame, then
  // a and b for the view, each with time 7.
  EXPECT_EQ(log, "af7bf7av7bv7");
}

}  // namespace

// Only pending entries are flushed, between the pre-update step and the
// update, and the save runs only when the platform asks for one.
TEST(AwardsUpdateTest, FlushesPendingEntriesInOrderAndSavesOnlyWhenDue) {
  // Entries 1 and 3 are pending and 0 and 2 are not, so the log shows both that gaps are skipped
  // and that the order rises.
  class Recording : public AwardsService {
   public:
    void PreUpdate() override { log.push_back("pre"); }
    bool EntryPending(int32_t entry) override { return entry == 1 || entry == 3; }
    void FlushEntry(int32_t entry) override { log.push_back("flush " + std::to_string(entry)); }
    void Update() override { log.push_back("update"); }
    bool SaveDue() override { return saveDue; }
    void Save() override { log.push_back("save"); }
    std::vector<std::string> log;
    bool saveDue = false;
  } awards;
  UpdateAwards(awards);
  EXPECT_EQ(awards.log, (std::vector<std::string>{"pre", "flush 1", "flush 3", "update"}));
  awards.log.clear();
  awards.saveDue = true;
  UpdateAwards(awards);
  // The save has to be the last step, after the update.
  EXPECT_EQ(awards.log.back(), "save");
}
