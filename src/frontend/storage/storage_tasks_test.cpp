#include "frontend/storage/storage_tasks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/text/name_hash.h"
#include "frontend/dialogs/guidelines_dialog.h"
#include "frontend/storage/storage_message.h"
#include "frontend/strings/string_manager.h"
#include "gameplay/levelstore/level_storage.h"
#include "gameplay/storage/storage_system.h"
#include "platform/folders/folders.h"
#include "platform/moviekit/moviekit.h"
#include "services/memcard/memcard.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> g_messages;
void RecordMessage(const char* text) { g_messages.emplace_back(text); }
bool g_booted = false;
void Booted() { g_booted = true; }

// In one read: a save is 8 MB, and taken a character at a time through
// stream iterators in the sanitizer build it was most of this program's time.
std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
  if (size < 0) return {};  // missing, or not a file
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!in) bytes.clear();
  return bytes;
}

size_t DiskIsFull(uint64_t already, size_t size) {
  return already >= 4096 ? 0 : std::min<size_t>(size, 4096 - already);
}

class StorageTasksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("storage_tasks_test_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
    const char* data_home = std::getenv("XDG_DATA_HOME");
    if (data_home != nullptr) old_home_ = data_home;
    setenv("XDG_DATA_HOME", home_.c_str(), 1);
    g_messages.clear();
    g_booted = false;
    StorageTaskHooks hooks;
    hooks.message = &RecordMessage;
    hooks.bootChecked = &Booted;
    SetStorageTaskHooks(hooks);
    ResetStorageReport();
    LevelStorage::Get().Init();
    std::memset(LevelStorage::Get().image(), 0, kSaveImageSize);
    ASSERT_EQ(system_.Start(), ModuleResult::Done);
    handler_.Start();
  }
  void TearDown() override {
    handler_.Stop();
    system_.Stop();
    LevelStorage::Get().Shutdown();
    SetStorageTaskHooks({});
    platform::folders::SetWriteLimitHookForTesting(nullptr);
    if (old_home_.empty()) {
      unsetenv("XDG_DATA_HOME");
    } else {
      setenv("XDG_DATA_HOME", old_home_.c_str(), 1);
    }
    fs::remove_all(home_);
  }

  // Updates until no task is left (the storage client steps in each).
  void Run() {
    for (int i = 0; i < 200 && handler_.TaskCount() > 0; ++i) {
      system_.Update(nullptr);
      handler_.UpdateTasks();
    }
    ASSERT_EQ(0, handler_.TaskCount()) << "the tasks did not end";
  }
  void Boot() {
    ResetStorageReport();
    g_booted = false;
    Presentation::TaskHandler::Create<Task_PrepareDevStorage>("boot");
    Run();
    EXPECT_TRUE(g_booted);
    EXPECT_TRUE(GetStorageReport().bootChecked);
  }
  void Save() {
    Presentation::TaskHandler::Create<Task_StorageSave>("save");
    Run();
  }
  // A fresh start: a new client over the same folder, an empty image.
  void Restart() {
    system_.RecreateClient();
    std::memset(LevelStorage::Get().image(), 0, kSaveImageSize);
    LevelStorage::Get().OnImageLoaded();
  }
  uint8_t& ProfileByte() { return LevelStorage::Get().image()[kProfileOffset + 160]; }  // SFXVolume
  fs::path Folder() const { return home_ / "Quelmarck" / "Zanvil"; }

  fs::path home_;
  std::string old_home_;
  Storage::System system_;
  Presentation::TaskHandler handler_;
};

TEST_F(StorageTasksTest, BootLoadsTheSaveWrittenBeforeAndAFirstBootFindsNone) {
  Boot();
  EXPECT_FALSE(GetStorageReport().saveFound);
  ProfileByte() = 42;
  Save();
  EXPECT_EQ(1, GetStorageReport().savesDone);
  ASSERT_TRUE(fs::exists(Folder() / "ZANVIL0" / "ZANVIL0"));
  EXPECT_EQ((Folder() / "ZANVIL0" / "ZANVIL0").string(), StorageClient()->entry_path());

  Restart();
  Boot();
  EXPECT_TRUE(GetStorageReport().saveLoaded);
  EXPECT_EQ(42u, LevelStorage::Get().profile().SFXVolume);
  EXPECT_TRUE(g_messages.empty());
}

// The storage preparation is requested until one has started: a level that
// starts first takes the request and its preparation loads the save as the
// boot's would; once a preparation has started nothing is left to take.
TEST_F(StorageTasksTest, TheRequestStandsUntilAPreparationStartsAndLoadsTheSave) {
  Boot();
  ProfileByte() = 42;
  Save();
  Restart();
  ResetStorageReport();
  EXPECT_TRUE(BootStorageStepLeftOut());
  ASSERT_TRUE(TakeStoragePreparationRequest());
  EXPECT_FALSE(TakeStoragePreparationRequest());
  ASSERT_TRUE(StartStoragePreparation());
  EXPECT_TRUE(StoragePreparationRunning());
  Run();
  EXPECT_FALSE(StoragePreparationRunning());
  EXPECT_TRUE(GetStorageReport().saveLoaded);
  EXPECT_EQ(42u, LevelStorage::Get().profile().SFXVolume);

  // The boot's own check clears the request before any level asks.
  Restart();
  ResetStorageReport();
  NoteBootStorageStep();
  ASSERT_TRUE(StartStoragePreparation());
  EXPECT_FALSE(TakeStoragePreparationRequest());
  EXPECT_FALSE(BootStorageStepLeftOut());
  Run();
  EXPECT_TRUE(GetStorageReport().saveLoaded);
}

// A save with flipped bytes, one emptied to 0 bytes, one cut shorter than
// its header and a folder where the save file was: each is told, moved
// aside as it is, never loaded, and the next save is a new file beside it.
TEST_F(StorageTasksTest, DamagedSavesAreToldKeptAsideAndNeverLoaded) {
  const fs::path file = Folder() / "ZANVIL0" / "ZANVIL0";
  const fs::path aside = Folder() / "ZANVIL0-damaged" / "ZANVIL0";
  struct Case {
    const char* name;
    void (*damage)(const fs::path& file);
  } cases[] = {
      {"bytes flipped",
       [](const fs::path& f) {
         std::fstream out(f, std::ios::in | std::ios::out | std::ios::binary);
         out.seekp(20000);
         out.write("\xff\xff\xff\xff\xff\xff\xff\xff", 8);
       }},
      {"empty", [](const fs::path& f) { fs::resize_file(f, 0); }},
      {"shorter than its header", [](const fs::path& f) { fs::resize_file(f, 20); }},
      {"a folder",
       [](const fs::path& f) {
         fs::remove(f);
         fs::create_directories(f / "inside");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Folder());
    Restart();
    Boot();
    ProfileByte() = 42;
    Save();
    c.damage(file);
    const bool folder = fs::is_directory(file);
    const std::vector<uint8_t> damaged = folder ? std::vector<uint8_t>() : ReadFile(file);
    g_messages.clear();

    Restart();
    Boot();
    const StorageReport& report = GetStorageReport();
    EXPECT_TRUE(report.saveDamaged);
    EXPECT_FALSE(report.saveLoaded);
    EXPECT_EQ((Folder() / "ZANVIL0-damaged").string(), report.keptAside);
    if (folder) {
      EXPECT_TRUE(fs::is_directory(aside / "inside"));
    } else {
      EXPECT_EQ(damaged, ReadFile(aside));
    }
    EXPECT_FALSE(fs::exists(file));
    EXPECT_NE(42u, LevelStorage::Get().profile().SFXVolume);  // an empty profile
    ASSERT_FALSE(g_messages.empty());
    EXPECT_NE(std::string::npos, g_messages[0].find("damaged"));

    // The next save is a new file; the damaged one stays as it was.
    Save();
    EXPECT_EQ(1, GetStorageReport().savesDone);
    EXPECT_TRUE(fs::is_regular_file(file));
    if (folder) {
      EXPECT_TRUE(fs::is_directory(aside / "inside"));
    } else {
      EXPECT_EQ(damaged, ReadFile(aside));
    }
  }
}

TEST_F(StorageTasksTest, AFullDiskIsToldAndTheSaveBeforeStaysWhole) {
  Boot();
  ProfileByte() = 42;
  Save();
  const std::vector<uint8_t> before = ReadFile(Folder() / "ZANVIL0" / "ZANVIL0");
  g_messages.clear();
  platform::folders::SetWriteLimitHookForTesting(&DiskIsFull);
  ProfileByte() = 43;
  Save();
  const StorageReport& report = GetStorageReport();
  EXPECT_EQ(1, report.savesFailed);
  EXPECT_EQ(Plim::MemCard::STATUS_INSUFFICIENT_SPACE, report.lastFailureStatus);
  ASSERT_EQ(1u, g_messages.size());
  EXPECT_NE(std::string::npos, g_messages[0].find("NOT saved: the disk holding the saves is full"));
  EXPECT_EQ(before, ReadFile(Folder() / "ZANVIL0" / "ZANVIL0"));
}

// Save-now writes the live profile (not yet in the save image) to the
// file, with no autosave about and also beside a timed trigger whose
// autosave would not save now (the first tutorial not done): a save asked
// for is never handed to an autosave that skips it.
TEST_F(StorageTasksTest, SaveNowWritesTheLiveProfile) {
  for (const bool trigger : {false, true}) {
    SCOPED_TRACE(trigger ? "beside a trigger" : "alone");
    Boot();
    const uint8_t volume = trigger ? 58 : 57;
    LevelStorage::Get().profile().SFXVolume = volume;
    ASSERT_NE(ProfileByte(), volume);
    Task_TimedAutosaveTrigger* timed =
        trigger ? Presentation::TaskHandler::Create<Task_TimedAutosaveTrigger>("trigger") : nullptr;
    Presentation::TaskHandler::Create<Task_SaveNow>("save now");
    for (int i = 0; i < 200 && Task_SaveNow::sCurrent != nullptr; ++i) {
      system_.Update(nullptr);
      handler_.UpdateTasks();
    }
    EXPECT_EQ(Task_SaveNow::sCurrent, nullptr);
    if (timed != nullptr) timed->finished = true;
    Run();
    EXPECT_GE(GetStorageReport().savesDone, 1);
    Restart();
    Boot();
    EXPECT_TRUE(GetStorageReport().saveLoaded);
    EXPECT_EQ(volume, LevelStorage::Get().profile().SFXVolume);
  }
}

namespace mk = platform::moviekit;

// The save store's texts the dialog shows.
const char16_t* StoreText(uint32_t hash) {
  if (hash == HashNameNoCase("MSG_SAVE_OVERWRITE_CONFIRM")) return u"Save over it?";
  if (hash == HashNameNoCase("MSG_YES")) return u"Yes";
  if (hash == HashNameNoCase("MSG_NO")) return u"No";
  return nullptr;
}

// Draws nothing: the kit reports what each movie drew to its observer.
class NoPicture final : public mk::Renderer {
 public:
  mk::Texture* CreateTexture() override { return nullptr; }
  void BeginDisplay(uint32_t, const mk::Viewport&, float, float, float, float) override {}
  void EndDisplay() override {}
  void SetMatrix(const mk::Matrix2D&) override {}
  void SetUserMatrix(const mk::Matrix2D&) override {}
  void SetColourTransform(const mk::ColourTransform&) override {}
  void PushBlendMode(int32_t) override {}
  void PopBlendMode() override {}
  void SetVertexData(const void*, int32_t, int32_t) override {}
  void SetIndexData(const void*, int32_t, int32_t) override {}
  void DrawIndexedTriList(int32_t, int32_t, int32_t, int32_t, int32_t) override {}
  void DrawBitmaps(const mk::BitmapDesc*, int32_t, int32_t, int32_t, mk::Texture*, const mk::Matrix2D&) override {}
  void LineStyleDisable() override {}
  void LineStyleColour(uint32_t) override {}
  void FillStyleDisable() override {}
  void FillStyleColour(uint32_t) override {}
  void FillStyleBitmap(mk::Texture*, const mk::Matrix2D&) override {}
  void FillStyleGouraud(int32_t, mk::Texture*, mk::Texture*, mk::Texture*) override {}
  void BeginSubmitMask() override {}
  void EndSubmitMask() override {}
  void DrawText(const mk::TextField&) override {}
};

// With the game's storage dialog installed, saving over the save on the
// disk is the player's question: the dialog (the game's own movie) shows
// it with its two answers, and the save waits. A click on "No" keeps the
// file as it was, a click on "Yes" writes it; either way the dialog goes.
TEST_F(StorageTasksTest, SavingOverTheSaveIsThePlayersChoiceInTheStorageDialog) {
  mk::SetContractFolder(std::string(ZANVIL_TEST_DATA_DIR) + "/../../../data/demo/movies");
  mk::ResetForTesting();
  ScaleformGFxManager::ResetForTesting();
  StringManager::Manager strings;
  strings.Start();
  NoPicture picture;
  mk::SetRenderer(&picture);
  // The dynamic texts as the game's interface hands them to its movies.
  mk::SetTranslator([](const std::u16string& key, std::u16string* result) {
    if (key.size() < 2 || key[0] != u'$') return false;
    std::string name;
    for (size_t i = 1; i < key.size(); ++i) name += static_cast<char>(key[i]);
    const char16_t* text = StringManager::FindDynamicString(name.c_str());
    if (text == nullptr) return false;
    *result = text;
    return true;
  });
  mk::DrawnWords drawn;
  mk::SetDrawObserver([&](const mk::DrawnWords& words) { drawn = words; });
  system_.Stop();
  system_.SetTextSources(&StoreText, nullptr);
  ASSERT_EQ(system_.Start(), ModuleResult::Done);
  Storage::System::SetMessageDialog(&ShowStorageMessage);

  Boot();
  ProfileByte() = 42;
  Save();
  ASSERT_EQ(StorageMessageDialog(), nullptr) << "the first save has nothing to overwrite";
  const std::vector<uint8_t> first = ReadFile(Folder() / "ZANVIL0" / "ZANVIL0");

  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "yes" : "no");
    ProfileByte() = yes ? 44 : 43;
    Presentation::TaskHandler::Create<Task_StorageSave>("save");
    for (int i = 0; i < 200 && StorageMessageDialog() == nullptr; ++i) {
      system_.Update(nullptr);
      handler_.UpdateTasks();
    }
    FeGuidelinesDialog* dialog = StorageMessageDialog();
    ASSERT_NE(dialog, nullptr) << "the question was not shown";
    const int32_t slot = dialog->GetMovieSlot()->slot;
    EXPECT_EQ(mk::MovieFile(slot), "FeGuidelinesDialog_TwoOptions.gfx");
    EXPECT_EQ(ScaleformGFxManager::FocusLevel(), 5);
    mk::Viewport stage;
    stage.width = 800;
    stage.height = 450;
    mk::SetViewport(slot, stage);
    ASSERT_TRUE(mk::Display(slot));
    ASSERT_EQ(drawn.buttons.size(), 2u);
    EXPECT_EQ(drawn.buttons[0].label, "No");
    EXPECT_EQ(drawn.buttons[1].label, "Yes");
    const bool asked = std::any_of(drawn.texts.begin(), drawn.texts.end(),
                                   [](const mk::DrawnText& t) { return t.text == "Save over it?"; });
    EXPECT_TRUE(asked) << "the question's text is not on the dialog";
    EXPECT_TRUE(mk::HitTest(slot, 400, 200, mk::kHitTestShapes)) << "no panel in the middle of the picture";

    // The save waits for the player.
    for (int i = 0; i < 20; ++i) {
      system_.Update(nullptr);
      handler_.UpdateTasks();
    }
    EXPECT_NE(Task_StorageSave::sCurrent, nullptr);
    EXPECT_EQ(first, ReadFile(Folder() / "ZANVIL0" / "ZANVIL0"));

    const mk::DrawnButton& pick = drawn.buttons[yes ? 1 : 0];
    mk::Event click;
    click.x = (pick.x0 + pick.x1) / 2;
    click.y = (pick.y0 + pick.y1) / 2;
    click.type = mk::Event::kMouseDown;
    mk::HandleEvent(slot, click);
    click.type = mk::Event::kMouseUp;
    mk::HandleEvent(slot, click);
    EXPECT_EQ(StorageMessageDialog(), nullptr) << "the dialog stays after the answer";
    Run();
    if (yes) {
      EXPECT_NE(first, ReadFile(Folder() / "ZANVIL0" / "ZANVIL0"));
      EXPECT_EQ(2, GetStorageReport().savesDone);
    } else {
      EXPECT_EQ(first, ReadFile(Folder() / "ZANVIL0" / "ZANVIL0"));
      EXPECT_EQ(1, GetStorageReport().savesDone);
      EXPECT_EQ(0, GetStorageReport().savesFailed);
      EXPECT_NE(std::find(g_messages.begin(), g_messages.end(),
                          "the game was not saved: the player kept the save that was on the disk"),
                g_messages.end());
    }
  }
  Restart();
  Boot();
  EXPECT_EQ(44u, LevelStorage::Get().profile().SFXVolume) << "the save read back is not the one the player agreed to";

  Storage::System::SetMessageDialog(nullptr);
  mk::SetDrawObserver(nullptr);
  mk::SetTranslator(nullptr);
  mk::SetRenderer(nullptr);
  strings.Stop();
}

TEST(StorageTaskTextTest, EachFailureHasItsOwnWords) {
  namespace mc = Plim::MemCard;
  const std::string full = SaveFailureText(mc::STATUS_INSUFFICIENT_SPACE);
  const std::string read_only = SaveFailureText(mc::STATUS_CANNOTMOUNT);
  const std::string blocked = SaveFailureText(mc::STATUS_CARD_ERROR);
  EXPECT_NE(full, read_only);
  EXPECT_NE(read_only, blocked);
  EXPECT_NE(std::string::npos, read_only.find("read-only"));
}

}  // namespace
