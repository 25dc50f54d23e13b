/*
 * Checks the acetate ring's order, keys, movement and picking, the sounds that come and go with a
 * sheet, and the pulse of the selected sheet's colour. The ring tests use a bare record with a
 * known size, while the sound test binds a real descriptor, because event names are found through
 * its data object. A recording sound link then shows the exact order of calls.
 */
#include "paint/manager/paint_acetates.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datamodel/schema_content/content_records.h"
#include "paint/manager/paint_sound.h"
#include "paint/manager/paint_testutil.h"
#include "paint/manager/painter_manager.h"

namespace {

using PaintManager::Acetate;
using PaintManager::AcetateRing;

// The sheet is not bound to a data object, so its texts are empty and acquiring it does nothing:
// these tests exercise the ring without sounds or resources.
class AcetateRingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sheet_.Width = 100;
    sheet_.Height = 50;
  }
  Acetate Sheet(float x, float y) {
    Acetate a;
    a.descriptor = &sheet_;
    a.position[0] = x;
    a.position[1] = y;
    return a;
  }
  datamodel::AcetateDescriptor sheet_{};
  AcetateRing ring_;
};

TEST_F(AcetateRingTest, AHundredAndFirstReplacesTheOldestAndKeysKeepGrowing) {
  // Keys start at 1, so the i-th add answers i + 1, and the next add has to evict key 1 from the
  // full ring.
  for (int i = 0; i < AcetateRing::kAcetates; ++i) EXPECT_EQ(i + 1, ring_.Add(Sheet(0, 0), 0));
  EXPECT_EQ(101, ring_.Add(Sheet(5, 0), 0));
  EXPECT_EQ(AcetateRing::kAcetates, ring_.Count());
  EXPECT_EQ(nullptr, ring_.Find(1));
  EXPECT_EQ(2, ring_.At(0)->key);
  EXPECT_EQ(101, ring_.At(99)->key);
  Acetate none;
  EXPECT_EQ(0, ring_.Add(none, 0));  // no descriptor
}

TEST_F(AcetateRingTest, KeysSkipZeroAndKeysInUseWhenTheCounterWraps) {
  const uint16_t kept = ring_.Add(Sheet(0, 0), 0);  // key 1 stays
  // Each round uses up one key and frees it again: 65534 rounds hand out 2 to 65535, while key 1
  // stays in use.
  for (int i = 0; i < 65534; ++i) ring_.Remove(ring_.Add(Sheet(0, 0), 0));
  // The counter is at 65535: the next keys would be 0 and 1.
  EXPECT_EQ(2, ring_.Add(Sheet(0, 0), 0));
  EXPECT_NE(nullptr, ring_.Find(kept));
}

TEST_F(AcetateRingTest, DriftWrapsRoundThePlaneAndSparesTheHeldOne) {
  const uint16_t thrown = ring_.Add(Sheet(445, 0), 0);
  const uint16_t held = ring_.Add(Sheet(0, 0), 0);
  ring_.Find(thrown)->velocity[0] = 10;  // 455 passes 400 + 50
  ring_.Find(held)->velocity[0] = 10;
  ring_.Update(held);
  EXPECT_FLOAT_EQ(-450.0f, ring_.Find(thrown)->position[0]);
  EXPECT_FLOAT_EQ(0.0f, ring_.Find(held)->position[0]);
  // With the velocity cleared, x stays at -450, exactly on the limit, and the second update tests
  // y alone.
  ring_.Find(thrown)->velocity[0] = 0;
  ring_.Find(thrown)->drift[1] = -300;  // past -(225 + 25)
  // No acetate has key 0, so this update holds none back.
  ring_.Update(0);
  EXPECT_FLOAT_EQ(250.0f, ring_.Find(thrown)->position[1]);
}

TEST_F(AcetateRingTest, PickingFindsTheNewestAndOrderMoves) {
  const uint16_t a = ring_.Add(Sheet(0, 0), 0);
  const uint16_t b = ring_.Add(Sheet(30, 0), 0);
  // The first sheet spans x from -50 to 50 and the second from -20 to 80. Both cover 20, where the
  // newer one wins; -40 lies in the first alone.
  EXPECT_EQ(b, ring_.Pick(20, 0));
  EXPECT_EQ(a, ring_.Pick(-40, 0));
  EXPECT_EQ(0, ring_.Pick(0, 30));  // above both (half height 25)
  ring_.Find(a)->rotation = 3.14159265f / 2;  // a quarter turn: now 50 wide, 100 high
  // The turned sheet reaches 25 to the sides and 50 up, so it holds this point, while the newer
  // sheet ends at a height of 25.
  EXPECT_EQ(a, ring_.Pick(-10, 40));
  ring_.MoveToLast(b);  // the newest already: nothing changes
  EXPECT_EQ(b, ring_.At(1)->key);
  ring_.MoveToLast(a);
  EXPECT_EQ(a, ring_.At(1)->key);
  ring_.MoveToFirst(a);
  EXPECT_EQ(a, ring_.At(0)->key);
  // Two sheets of 100 x 50 at scale 1 give 10000; their overlap is counted twice and the rotation
  // plays no part.
  EXPECT_FLOAT_EQ(2 * 100 * 50, ring_.Coverage());
  ring_.Clear();
  EXPECT_EQ(0, ring_.Count());
}

// Logs the calls in the order they arrive. Object numbers start at 101, which sets them apart from
// the manager's object 7, and bankReady lets the test decide when loops may start.
class SheetSounds : public PaintManager::PaintSoundLink {
 public:
  uint32_t RegisterGameObject(const void*, const char* objectName, const char* ownerName) override {
    log.push_back(std::string("register ") + objectName + " " + ownerName);
    return ++objects;
  }
  void UnregisterGameObject(uint32_t id) override { log.push_back("unregister " + std::to_string(id)); }
  void PostEvent(const char* eventName, uint32_t object) override {
    log.push_back(std::string("post ") + eventName + " on " + std::to_string(object));
  }
  bool SoundBankReady(const char*) override { return bankReady; }
  uint32_t objects = 100;
  bool bankReady = false;
  std::vector<std::string> log;
};

// A sheet's loop waits for its bank and starts once; the end is posted
// only for a loop that started, and the loop's object goes with the sheet,
// also when a full ring replaces it.
TEST(AcetateSounds, LoopsWaitForTheirBankAndEndWithTheirSheet) {
  datamodel::AddContentDataTypes();
  datamodel::BindDataTypes();
  paint_testkit::Descriptor<datamodel::AcetateDescriptor> sheet;
  sheet.Set(&datamodel::AcetateDescriptor::AcetatePlacedSound, "Sheet_Placed");
  sheet.Set(&datamodel::AcetateDescriptor::AudioLoopStartEvent, "Sheet_Loop");
  sheet.Set(&datamodel::AcetateDescriptor::AudioLoopEndEvent, "Sheet_Stop");
  ASSERT_NE(nullptr, sheet.Bind("AcetateDescriptor", "SoundSheet")->type);
  sheet.record().Width = 10;
  sheet.record().Height = 10;
  SheetSounds sounds;
  PaintManager::SetPaintSoundLink(&sounds);
  AcetateRing ring;
  ring.managerSound = 7;
  Acetate a;
  a.descriptor = &sheet.record();
  const uint16_t waiting = ring.Add(a, 0);
  const uint16_t never = ring.Add(a, 0);
  EXPECT_EQ((std::vector<std::string>{"post Sheet_Placed on 7", "register pos Acetate", "post Sheet_Placed on 7",
                                      "register pos Acetate"}),
            sounds.log);
  EXPECT_EQ(0, ring.StartPendingLoops());
  // This sheet owns object 102. The log below shows it unregistered without an end event before
  // it.
  ring.Remove(never);  // its loop never started: nothing to end
  sounds.bankReady = true;
  EXPECT_EQ(1, ring.StartPendingLoops());
  EXPECT_EQ(0, ring.StartPendingLoops());
  ring.Remove(waiting);
  EXPECT_EQ((std::vector<std::string>{"post Sheet_Placed on 7", "register pos Acetate", "post Sheet_Placed on 7",
                                      "register pos Acetate", "unregister 102", "post Sheet_Loop on 101",
                                      "post Sheet_Stop on 101", "unregister 101"}),
            sounds.log);
  sounds.log.clear();
  // Each sheet posts its placed sound, registers and starts its loop; the
  // 101st replaces the first.
  for (int i = 0; i <= AcetateRing::kAcetates; ++i) ring.Add(a, 0);
  // The bank is ready now, so each of the first 100 adds logs three entries, at indexes 0 to 299.
  // The 101st add removes the oldest before it attaches the new sheet, so the stop comes at index
  // 300. Objects 101 and 102 were used above, which makes the oldest sheet's object 103.
  EXPECT_EQ("post Sheet_Stop on 103", sounds.log[3 * AcetateRing::kAcetates]);
  EXPECT_EQ("unregister 103", sounds.log[3 * AcetateRing::kAcetates + 1]);
  // The ring is emptied while the link is still installed, since detaching posts and unregisters
  // through it; the link is a local object and has to be removed before it goes.
  ring.Clear();
  PaintManager::SetPaintSoundLink(nullptr);
}

// The selected sheet's colour pulses from a quarter to three quarters and
// back once a second; its alpha stays.
TEST(AcetatePulse, ChannelsRunBetweenAQuarterAndThreeQuarters) {
  // The time 3.0 repeats the value of 0.0, which checks the period of one second; 0.25 and 0.75
  // meet at 64 on the way up and down.
  const struct {
    float now;
    uint32_t channel;
  } cases[] = {{0.0f, 32}, {0.25f, 64}, {0.5f, 96}, {0.75f, 64}, {3.0f, 32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now);
    // The input channels differ, yet the three results are equal: the pulse replaces the colour
    // and keeps the alpha of 0x40. At time 0 the result is 0x40202020.
    const uint32_t colour = cPainterManager::PulseColour(0x40112233u, c.now);
    EXPECT_EQ(0x40000000u | c.channel << 16 | c.channel << 8 | c.channel, colour);
  }
}

}  // namespace
