/*
 * Tests the creation and destruction of the game services, the music switch, the movie data slots
 * and the failure report of the global string table. The service tests read the trace that
 * creating and destroying leave behind, filter it by its leading word and compare names or counts.
 * The trace and the refused tag outlive a test, so the fixture resets both before a body runs.
 */
#include "boot/services/game_services.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boot/services/fmv_data.h"
#include "boot/services/string_tables.h"
#include "framework/text/name_hash.h"
#include "frontend/presentation/presentation.h"
#include "gameplay/objects/level_objects.h"
#include "gameplay/storage/storage_system.h"
#include "media/audio/audio_manager.h"
#include "render/framework/render_framework.h"

namespace {

// TearDown destroys the services even after a body that has already done so or has created none,
// so GameServicesDestroy has to bear a call with nothing alive. Clearing the refused tag keeps it
// from reaching a later test.
class GameServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearServiceTrace();
    SetRefusedServiceTag(nullptr);
  }
  void TearDown() override {
    GameServicesDestroy();
    SetRefusedServiceTag(nullptr);
  }
};

// Keeps the lines that start with the prefix and cuts it off: with "create ", the line "create
// LevelData" becomes "LevelData". Calling rfind with position 0 lets it match at the start of the
// line and nowhere else.
std::vector<std::string> Only(const std::vector<std::string>& trace, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& line : trace) {
    if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
  }
  return out;
}

TEST_F(GameServicesTest, CreatedAndDestroyedInTheirOrder) {
  // Has to exist before the services are created: the InterfaceKitLoader entry and the HasLoader
  // check below depend on it.
  ScaleformGFxManager kit;
  GameServicesCreate();
  EXPECT_EQ(Only(GetServiceTrace(), "create "),
            (std::vector<std::string>{"PresentationEventHandler", "FMVDataManager", "StringTableDataManager",
                                      "UIComponentManager", "PresentationTaskHandler", "RandomNumberManager",
                                      "LevelData", "LevelManager", "GameFlowStateController", "Manager2D",
                                      "StorageSystem", "ProfileManager", "SystemAudioNotification",
                                      "InterfaceKitLoader"}));
  EXPECT_TRUE(kit.HasLoader());
  ASSERT_NE(RandomNumberManager::sInstance, nullptr);
  EXPECT_EQ(RandomNumberManager::sInstance->marker, RandomNumberManager::kMarker);
  ASSERT_NE(LevelManager::sInstance, nullptr);
  EXPECT_EQ(LevelManager::sInstance->chapterSlotKey, SAS::HashName("QRMChapter"));
  ASSERT_NE(UIComponentManager::sInstance, nullptr);
  EXPECT_NE(UIComponentManager::sInstance->Heap(), nullptr);
  EXPECT_TRUE(Storage::System::sInstance->started);
  EXPECT_TRUE(ProfileManager::sInstance->started);
  EXPECT_NE(RFW::RenderFramework::Get().GetPreUpdateCallback(), nullptr);

  ClearServiceTrace();
  GameServicesDestroy();
  // The order is not creation reversed: PresentationTaskHandler, created fifth, goes first.
  // InterfaceKitLoader leaves no destroy line, so fourteen creations are followed by thirteen
  // destructions.
  EXPECT_EQ(
      Only(GetServiceTrace(), "destroy "),
      (std::vector<std::string>{"PresentationTaskHandler", "SystemAudioNotification", "ProfileManager",
                                "Manager2D", "GameFlowStateController", "StorageSystem",
                                "RandomNumberManager", "LevelManager", "LevelData", "UIComponentManager",
                                "StringTableDataManager", "FMVDataManager", "PresentationEventHandler"}));
  EXPECT_EQ(PresentationEventHandler::sInstance, nullptr);
  EXPECT_EQ(StringTableDataManager::sInstance, nullptr);
  EXPECT_EQ(RFW::RenderFramework::Get().GetPreUpdateCallback(), nullptr);
}

TEST_F(GameServicesTest, RefusedAllocationSkipsTheServiceAndWhatNeedsIt) {
  const char* refused[] = {"GOF::GameServicesCreate::RandomNumberManager",
                           "GOF::GameServicesCreate::LevelManager", "GOF::GameServicesCreate::ProfileManager",
                           "GOF::NStorage::System", "GOF::GameServicesCreate::UIComponentManager"};
  for (const char* tag : refused) {
    SCOPED_TRACE(tag);
    ClearServiceTrace();
    SetRefusedServiceTag(tag);
    GameServicesCreate();
    EXPECT_EQ(Only(GetServiceTrace(), "skip ").size(), 1u);
    // No ScaleformGFxManager exists here, so InterfaceKitLoader is absent from the trace: thirteen
    // services less the refused one leave twelve, and the same twelve must be destroyed.
    EXPECT_EQ(Only(GetServiceTrace(), "create ").size(), 12u);
    GameServicesDestroy();
    EXPECT_EQ(Only(GetServiceTrace(), "destroy ").size(), 12u);
  }
  SetRefusedServiceTag("GameServices::Open::Create");
  EXPECT_EQ(GameServices::Open::Create(), nullptr);
  SetRefusedServiceTag(nullptr);
  GameServices::Open* open = GameServices::Open::Create();
  EXPECT_NE(open, nullptr);
  GameServices::Open::Destroy(open);
}

TEST_F(GameServicesTest, MusicStaysOnWhileAVideoPlays) {
  AudioManager::Init();
  AudioManager::ClearTranscript();
  SystemAudioNotification audio;
  audio.Start();
  const uint32_t mute = AudioManager::HashName("Music_Mute");
  const uint32_t unmute = AudioManager::HashName("Music_Unmute");
  {
    DobVideoPlayer video;
    audio.SetMusicEnabled(false);
    // The request to switch music off is turned into an unmute while the video object lives, which
    // is why the block ends before the next request.
    EXPECT_TRUE(audio.MusicEnabled());
    EXPECT_EQ(AudioManager::CountEvents(unmute), 1);
    EXPECT_EQ(AudioManager::CountEvents(mute), 0);
  }
  audio.SetMusicEnabled(false);
  EXPECT_FALSE(audio.MusicEnabled());
  audio.Update(nullptr);
  // The count was zero inside the block, so both mutes come after the video: the request and the
  // update that follows it are expected to add one each.
  EXPECT_EQ(AudioManager::CountEvents(mute), 2);
  AudioManager::Term();
}

TEST(FmvDataTest, EightSlotsAndNamesAfterTheLastBackslash) {
  FMVDataManager fmv;
  int data[9];
  EXPECT_TRUE(fmv.Register(&data[0], 4, "Movies\\intro.mem"));
  // A path without a backslash, or with a name too long for the slot, still registers but leaves
  // the slot's name empty.
  EXPECT_TRUE(fmv.Register(&data[1], 4, "no_backslash.mem"));
  EXPECT_TRUE(fmv.Register(&data[2], 4, "x\\a_name_that_is_far_too_long_for_the_slot.mem"));
  EXPECT_STREQ(fmv.Slot(0).name, "intro.mem");
  EXPECT_STREQ(fmv.Slot(1).name, "");
  EXPECT_STREQ(fmv.Slot(2).name, "");
  // Three slots are taken already, so these five fill the eighth and the next registration must
  // fail.
  for (int i = 3; i < 8; ++i) EXPECT_TRUE(fmv.Register(&data[i], 4, "m\\m"));
  EXPECT_FALSE(fmv.Register(&data[8], 4, "m\\ninth"));
  fmv.Unregister(&data[0]);
  EXPECT_EQ(fmv.Slot(0).data, nullptr);
  EXPECT_TRUE(fmv.Register(&data[8], 4, "m\\ninth"));
  EXPECT_EQ(fmv.Slot(0).data, &data[8]);
}

}  // namespace

namespace {

int g_tableArrived = 0;
int g_tableFailed = 0;

// Without a slot for it the global table can never arrive: the request must
// say so at once instead of leaving the game waiting without texts.
TEST(GlobalStringTableTest, ATableThatCannotArriveIsReportedAsFailed) {
  g_tableArrived = g_tableFailed = 0;
  // The failure counter's address travels as the context, so the count of one also proves that the
  // failure callback received that context. The result is true even though the table cannot
  // arrive.
  EXPECT_TRUE(LoadGlobalStringTable([](void*) { return ++g_tableArrived; }, &g_tableFailed,
                                    [](void* context) { return ++*static_cast<int*>(context); }));
  EXPECT_EQ(g_tableFailed, 1);
  EXPECT_EQ(g_tableArrived, 0);
}

}  // namespace
