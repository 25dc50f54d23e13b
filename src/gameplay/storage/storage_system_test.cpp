/*
 * Runs the storage module against real files in a temporary data directory, with texts, clock and
 * dialog replaced by globals that plain function pointers can reach. Requests finish over several
 * updates, so a test makes one, then lets StepUntil run module passes and answer messages until
 * the result is there. The usual order is SetTextSources, Start, open the client, boot-up check,
 * then saves and loads. The base fixture opens with a header only; SaveImageTest sets up level
 * storage as well and opens with its image as the body.
 */
#include "gameplay/storage/storage_system.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "framework/locale/locale.h"
#include "framework/text/name_hash.h"
#include "gameplay/levelstore/level_storage.h"
#include "services/memcard/memcard.h"
#include "services/streaming/resource_table.h"

namespace Storage {
namespace {

namespace fs = std::filesystem;
namespace mc = Plim::MemCard;

// Keyed by hash because the finder is given only the hash of a key, never its name.
std::map<uint32_t, std::u16string> g_texts;
const char16_t* FindText(uint32_t key_hash) {
  auto found = g_texts.find(key_hash);
  // The pointer leads into the map's own string, so it holds only until that text is replaced or
  // removed.
  return found != g_texts.end() ? found->second.c_str() : nullptr;
}
void SetText(const char* key, const std::u16string& text) { g_texts[HashNameNoCase(key)] = text; }
void RemoveText(const char* key) { g_texts.erase(HashNameNoCase(key)); }

DateTimeRecord g_clock;
// The flag is ignored: every caller gets the time last given to SetClock, which makes the header
// words predictable.
void ReadClock(bool, DateTimeRecord* record) { *record = g_clock; }

std::vector<bool> g_dialog;  // has_message of every dialog call
void RecordDialog(System*, bool has_message) { g_dialog.push_back(has_message); }

void DiscardLog(const char*) {}

// In one read: a save is 8 MB, and taken a character at a time through
// stream iterators in the sanitizer build it was most of this program's time.
std::vector<uint8_t> ReadFile(const fs::path& path) {
  // Opening at the end lets tellg give the size before anything is read.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
  if (size < 0) return {};  // missing, or not a file
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A short read yields an empty vector, so the size checks fail instead of comparing half a file.
  if (!in) bytes.clear();
  return bytes;
}

uint32_t U32At(const uint8_t* bytes, uint32_t offset) {
  // The top byte is widened first, since a byte of 0x80 or more shifted by 24 would not fit in an
  // int. The bytes E8 07 00 00 give 2024.
  return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 | uint32_t{bytes[offset + 3]} << 24;
}

class StorageSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep test programs running side by side out of each other's
    // directories.
    home_ = fs::temp_directory_path() / ("storage_system_test_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
    const char* data_home = std::getenv("XDG_DATA_HOME");
    had_data_home_ = data_home != nullptr;
    // Copied before setenv, which may invalidate the pointer getenv returned.
    if (had_data_home_) data_home_ = data_home;
    setenv("XDG_DATA_HOME", home_.c_str(), 1);

    g_texts.clear();
    SetText("MSG_SAVE_COMPLETE", u"Saved");
    SetText("MSG_SAVE_OVERWRITE_CONFIRM", u"Overwrite?");
    SetText("MSG_LOAD_COMPLETE", u"Loaded");
    // %1 is where the message argument goes, which LoadSaveGame sets to the entry type.
    SetText("MSG_LOAD_FAILED", u"%1 could not be loaded");
    SetText("MSG_CONTINUE", u"Continue");
    SetText("ENTRYTYPE", u"Zanvil saved game");
    g_dialog.clear();
    System::SetMessageDialog(&RecordDialog);
    LocaleHost host;
    host.read_time = &ReadClock;
    SetLocaleHost(host);
    SetClock(2024, 5, 17, 13);
  }
  void TearDown() override {
    // The dialog, locale host, resource table and environment belong to the whole process, so they
    // are put back for the next test.
    System::SetMessageDialog(nullptr);
    SetLocaleHost(LocaleHost{});
    SAS::ClearResourceTable();
    if (had_data_home_) {
      setenv("XDG_DATA_HOME", data_home_.c_str(), 1);
    } else {
      // A variable that was unset is removed again, as setting it to an empty string would not be
      // the same.
      unsetenv("XDG_DATA_HOME");
    }
    fs::remove_all(home_);
  }

  static void SetClock(int32_t year, int32_t month, int32_t day, int32_t hour) {
    // Fields not set here stay zero. The index gives the header offset: fields[3], the day, is
    // written at byte 12.
    g_clock = DateTimeRecord{};
    g_clock.fields[0] = year;
    g_clock.fields[1] = month;
    g_clock.fields[3] = day;
    g_clock.fields[4] = hour;
  }

  // One fixed step of the module system in the given update pass.
  static void Step(int32_t pass) {
    // The runner works on the current pass, so it is set first, and put back to 0 afterwards so
    // that no test inherits it.
    SetCurrentUpdatePass(pass);
    ModuleUpdateRunner runner;
    ModuleRegistry::Instance().RunPhase(runner);
    SetCurrentUpdatePass(0);
  }

  // Unpaused steps until done holds, answering each question with `answer`
  // and each notice with Continue; then a few more so the store is idle again.
  void StepUntil(ClientPMCGameInterface* client, const std::function<bool()>& done,
                 int32_t answer = mc::kAnswerYes) {
    // The limit of 64 steps turns a stuck request into a test failure instead of a hang. Since
    // done is checked before answering, waiting for awaiting_answer() leaves the question open for
    // the test to look at.
    for (int i = 0; i < 64 && !done(); ++i) {
      // Two options mean a question, which gets the caller's answer; anything else is a notice and
      // gets 1.
      if (client->awaiting_answer()) client->AnswerMessage(client->option_count() == 2 ? answer : 1);
      Step(1);
    }
    // A failed assertion leaves only this helper, so the calling test carries on with its next
    // line.
    ASSERT_TRUE(done()) << "request did not finish";
    for (int i = 0; i < 4; ++i) Step(1);
  }

  static void Open(ClientPMCGameInterface* client) {
    // The body length after the header length is 0, so entries opened this way hold no level
    // image.
    const StorageSystem::OpenSettings settings{
        client, u"Zanvil",   u"Zanvil saved game",  u"Profile", ClientPMCGameInterface::kSaveHeaderLength,
        0,      &DiscardLog, &MemCardMessages::Text};
    client->Open(settings);
  }

  // The entry's name is used for both directory and file, so slot 0 is ZANVIL0/ZANVIL0. It has to
  // follow the base name set in the client's constructor.
  fs::path EntryFile(int slot) const {
    const std::string name = "ZANVIL" + std::to_string(slot);
    return home_ / "Quelmarck" / "Zanvil" / name / name;
  }

  fs::path home_;
  // Kept apart from the string because a variable set to nothing and one not set at all are
  // restored differently.
  bool had_data_home_ = false;
  std::string data_home_;
};

// Takes one module through start, icon delivery, messages, a new client, stop and a second start,
// without ever opening the client's service.
TEST_F(StorageSystemTest, StartMakesHeapsTextsIconsAndClientAndStopTakesThemAway) {
  System system;
  system.SetTextSources(&FindText, nullptr);
  ASSERT_EQ(system.Start(), ModuleResult::Done);
  EXPECT_TRUE(system.started);
  EXPECT_STREQ(system.GetName(), "Storage::System");
  EXPECT_EQ(system.GetUpdatePass(), 1);

  ASSERT_NE(system.storage_heap(), nullptr);
  ASSERT_NE(system.pmc_heap(), nullptr);
  EXPECT_STREQ(system.storage_heap()->name(), "StorageSystemsHeap");
  EXPECT_STREQ(system.pmc_heap()->name(), "PMCHeap");
  ASSERT_NE(system.messages(), nullptr);
  ASSERT_NE(system.icons(), nullptr);
  // Both objects must lie on the storage heap, since Stop relies on destroying them before it.
  EXPECT_TRUE(system.storage_heap()->heap()->Owns(system.messages()));
  EXPECT_TRUE(system.storage_heap()->heap()->Owns(system.icons()));
  EXPECT_EQ(MemCardMessages::Get(), system.messages());
  EXPECT_EQ(std::u16string(MemCardMessages::Text(mc::kMsgSaveComplete)), u"Saved");
  // SetUp gives this message no text, so the table answers with its fallback.
  EXPECT_EQ(std::u16string(MemCardMessages::Text(mc::kMsgDeleteFailed)), u"PMC");

  ClientPMCGameInterface* client = system.client();
  ASSERT_NE(client, nullptr);
  EXPECT_FALSE(client->has_service());
  EXPECT_FALSE(system.HasMessage());
  system.DrainClient();  // nothing to drain without a service
  Step(1);               // nor to step

  // An "ICO" resource delivered by the streaming system lands in the icon list.
  static uint8_t icon[16];
  SAS::ResourceKey key;
  SAS::MakeResourceKey(&key, "memcard\\icon_a.ico", "ICO");
  SAS::ResourceArrived(&key, icon, sizeof icon);
  ASSERT_EQ(system.icons()->Count(), 1u);
  // The list keeps the bare name: the directory and the extension of the path are dropped.
  EXPECT_STREQ(system.icons()->First()->icon->name, "icon_a");
  SAS::ResourceRemoved(&key, icon);
  EXPECT_EQ(system.icons()->Count(), 0u);
  // One left active when the module stops is given back with the list.
  SAS::ResourceArrived(&key, icon, sizeof icon);
  ASSERT_EQ(system.icons()->Count(), 1u);

  // The dialog hears every message the client shows or clears.
  const char16_t* options[] = {u"OK"};
  // Called directly, with no service open, so only the override and its callback are at work.
  client->ShowMessage(u"Card full", 1, options);
  EXPECT_TRUE(system.HasMessage());
  client->ClearMessage();
  EXPECT_FALSE(system.HasMessage());
  EXPECT_EQ(g_dialog, (std::vector<bool>{true, false}));

  // A recreated client starts afresh and still reports to the dialog.
  system.RecreateClient();
  ASSERT_NE(system.client(), nullptr);
  EXPECT_FALSE(system.client()->awaiting_answer());
  system.client()->ShowMessage(u"Again", 0, nullptr);
  // Two calls came before and replacing the client added none, as no message was up; this message
  // is the third.
  EXPECT_EQ(g_dialog.size(), 3u);

  // Taken before Stop nulls the accessors. Afterwards the pointers are only compared, never
  // followed.
  const LocalAllocator* heaps[] = {system.storage_heap(), system.pmc_heap()};
  ASSERT_EQ(system.Stop(), ModuleResult::Done);
  for (int i = 0; i < LocalAllocator::kTableSize; ++i) {
    EXPECT_NE(LocalAllocator::TableEntry(i), heaps[0]);
    EXPECT_NE(LocalAllocator::TableEntry(i), heaps[1]);
  }
  EXPECT_FALSE(system.started);
  EXPECT_EQ(system.client(), nullptr);
  EXPECT_EQ(system.storage_heap(), nullptr);
  EXPECT_EQ(system.pmc_heap(), nullptr);
  EXPECT_EQ(MemCardMessages::Get(), nullptr);
  EXPECT_EQ(MemCardIconList::Get(), nullptr);
  SAS::ResourceEntry* entry = SAS::FindResource(SAS::GetResourceManager(), &key);
  ASSERT_NE(entry, nullptr);
  // The resource outlives the module, but its handler must be gone, or the removal below would
  // reach a destroyed list.
  EXPECT_EQ(SAS::FindTypeHandler(entry), nullptr);
  SAS::ResourceRemoved(&key, icon);
  EXPECT_EQ(system.Stop(), ModuleResult::AlreadyDone);

  // The module can start again after a stop.
  ASSERT_EQ(system.Start(), ModuleResult::Done);
  EXPECT_NE(system.client(), nullptr);
}

// Follows header-only saves and loads through the file on disk, including the overwrite question
// and loads that fail.
TEST_F(StorageSystemTest, SaveAndLoadGoThroughTheMemoryCardServiceInUnpausedSteps) {
  System system;
  system.SetTextSources(&FindText, nullptr);
  ASSERT_EQ(system.Start(), ModuleResult::Done);
  ClientPMCGameInterface* client = system.client();
  ASSERT_NE(client, nullptr);
  Open(client);
  ASSERT_TRUE(client->has_service());

  // The paused pass leaves the client alone.
  client->PerformBootupCheck(0, false);
  // Eight steps of pass 0 must not move the check, because the module registers for pass 1.
  for (int i = 0; i < 8; ++i) Step(0);
  EXPECT_EQ(client->GetBootupResult().done, 0);
  StepUntil(client, [&] { return client->GetBootupResult().done == 1; });
  EXPECT_EQ(client->GetBootupResult().status, mc::STATUS_OK);

  // Emptied so that the comparison below counts only the calls made by this save.
  g_dialog.clear();
  client->SaveGame();
  StepUntil(client, [&] { return client->save().done == 1; });
  EXPECT_EQ(client->save().result, mc::RESULT_SUCCESS);
  // The "saved" notice was shown through the dialog and closed again.
  EXPECT_EQ(g_dialog, (std::vector<bool>{true, false}));
  const std::vector<uint8_t> first = ReadFile(EntryFile(0));
  // An exact size shows that the entry is its own header plus 244 bytes, with no body.
  ASSERT_EQ(first.size(), mc::kEntryHeaderSize + ClientPMCGameInterface::kSaveHeaderLength);
  const uint8_t* header = first.data() + mc::kEntryHeaderSize;
  EXPECT_EQ(U32At(header, ClientPMCGameInterface::kDateTimeOffset), 2024u);
  // Month, day and hour are fields 1, 3 and 4, hence the offsets 4, 12 and 16.
  EXPECT_EQ(U32At(header, ClientPMCGameInterface::kDateTimeOffset + 4), 5u);
  EXPECT_EQ(U32At(header, ClientPMCGameInterface::kDateTimeOffset + 12), 17u);
  EXPECT_EQ(U32At(header, ClientPMCGameInterface::kDateTimeOffset + 16), 13u);
  EXPECT_EQ(U32At(header, ClientPMCGameInterface::kZeroWordOffset), 0u);
  EXPECT_EQ(U32At(header, ClientPMCGameInterface::kSparksOffset), 0u);

  // Saving over the entry asks first; the question reaches the dialog.
  SetClock(2025, 1, 2, 3);
  client->SaveGame();
  // Stops with the question still open so its text can be checked; the next StepUntil answers yes.
  StepUntil(client, [&] { return client->awaiting_answer(); });
  EXPECT_TRUE(system.HasMessage());
  EXPECT_EQ(std::u16string(client->message_text()), u"Overwrite?");
  StepUntil(client, [&] { return client->save().done == 1; });
  EXPECT_EQ(client->save().result, mc::RESULT_SUCCESS);
  EXPECT_EQ(U32At(client->save_header(), 0), 2025u);

  // A load fills the header from the entry on disk.
  {
    // Puts the first save back on disk while the client's header still says 2025, so reading 2024
    // afterwards proves the load used the file.
    std::ofstream out(EntryFile(0), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(first.data()), static_cast<std::streamsize>(first.size()));
  }
  client->LoadSaveGame(true, false);
  StepUntil(client, [&] { return client->load().done == 1; });
  EXPECT_EQ(client->load().result, mc::RESULT_SUCCESS);
  EXPECT_EQ(U32At(client->save_header(), 0), 2024u);

  // A failed load names the entry type, or the stand-in text without one.
  struct Case {
    bool has_entry_type;
    std::u16string message;
  };
  // The case with the entry type has to come first, because RemoveText is not undone until the
  // next SetUp.
  for (const Case& c : {Case{true, u"Zanvil saved game could not be loaded"},
                        Case{false, u"@@@SaveGame@@@ could not be loaded"}}) {
    SCOPED_TRACE(c.has_entry_type);
    if (!c.has_entry_type) RemoveText("ENTRYTYPE");
    // Nothing was ever saved in slot 1, so the load is bound to fail.
    client->SetSlot(1);
    client->LoadSaveGame(true, false);
    StepUntil(client, [&] { return client->awaiting_answer(); });
    EXPECT_EQ(std::u16string(client->message_text()), c.message);
    StepUntil(client, [&] { return client->load().done == 1; });
    EXPECT_EQ(client->load().result, mc::RESULT_FAILED);
  }

  system.DrainClient();  // the store is idle: returns at once
  ASSERT_EQ(system.Stop(), ModuleResult::Done);
  EXPECT_TRUE(fs::exists(EntryFile(0)));
}

// Checks the cut at the limit, the clearing of an old name and the trip through a file.
TEST_F(StorageSystemTest, TheProfileNameTravelsInTheHeaderAndIsReadWithinItsLimit) {
  System system;
  system.SetTextSources(&FindText, nullptr);
  ASSERT_EQ(system.Start(), ModuleResult::Done);
  ClientPMCGameInterface* client = system.client();
  ASSERT_NE(client, nullptr);
  Open(client);
  client->PerformBootupCheck(0, false);
  StepUntil(client, [&] { return client->GetBootupResult().done == 1; });

  client->SetProfileName(u"A name longer than fourteen");
  // Exactly 14 units remain, the last of them the space after "longer".
  EXPECT_EQ(client->ProfileName(), u"A name longer ");
  client->SetProfileName(u"Ada");
  client->SaveGame();
  StepUntil(client, [&] { return client->save().done == 1; });
  ASSERT_EQ(client->save().result, mc::RESULT_SUCCESS);
  // Emptied first, so that "Ada" can only come back from the saved entry.
  client->SetProfileName(nullptr);
  EXPECT_EQ(client->ProfileName(), u"");
  client->LoadSaveGame(true, false);
  StepUntil(client, [&] { return client->load().done == 1; });
  EXPECT_EQ(client->ProfileName(), u"Ada");

  ASSERT_EQ(system.Stop(), ModuleResult::Done);
}

// The game's save: level storage's image as the body, filled by its save
// hook, written whole by the save store and taken back by a load.
class SaveImageTest : public StorageSystemTest {
 protected:
  struct Host : LevelStorageHost {
    // The one difference from the NoLevel host further down, and enough for the save hook to run.
    // The value turns up in the saved slot.
    uint32_t LevelNameHash() override { return 0x1234; }
  };
  void SetUp() override {
    StorageSystemTest::SetUp();
    // The host is in place before Init and RestoreLevel, which may call on it.
    LevelStorage::Get().SetHost(&host_);
    LevelStorage::Get().Init();
    LevelStorage::Get().RestoreLevel();
  }
  void TearDown() override {
    LevelStorage::Get().Shutdown();
    // Level storage outlives the fixture, so it must not keep a pointer to host_; the shutdown
    // comes first, while the host still exists.
    LevelStorage::Get().SetHost(nullptr);
    StorageSystemTest::TearDown();
  }
  static void OpenWithImage(ClientPMCGameInterface* client) {
    const StorageSystem::OpenSettings settings{client,
                                               u"Zanvil",
                                               u"Zanvil saved game",
                                               u"Profile",
                                               ClientPMCGameInterface::kSaveHeaderLength,
                                               kSaveImageSize,
                                               &DiscardLog,
                                               &MemCardMessages::Text};
    client->Open(settings);
  }
  // The theme serves as a marker: the save hook copies it into the image, where SavedTheme and the
  // file checks look for it.
  void Save(ClientPMCGameInterface* client, uint32_t theme) {
    host_.theme = theme;
    LevelStorage::Get().MarkLevelChanged();
    client->SaveGame();
    StepUntil(client, [&] { return client->save().done == 1; });
    ASSERT_EQ(client->save().result, mc::RESULT_SUCCESS);
  }
  // Reads the image in memory, not the file, so after a load it shows what level storage now
  // holds.
  uint32_t SavedTheme() const { return U32At(LevelStorage::Get().image(), kLevelSlotsOffset); }

  Host host_;
};

// Uses a child process that is killed in the middle of a save, then checks that the earlier entry
// is unchanged and loads.
TEST_F(SaveImageTest, TheImageIsSavedWholeAndAKilledSaveLeavesThePreviousOne) {
  System system;
  system.SetTextSources(&FindText, nullptr);
  ASSERT_EQ(system.Start(), ModuleResult::Done);
  ClientPMCGameInterface* client = system.client();
  OpenWithImage(client);
  client->PerformBootupCheck(0, false);
  StepUntil(client, [&] { return client->GetBootupResult().done == 1; });
  Save(client, 0xAAAA);
  const std::vector<uint8_t> first = ReadFile(EntryFile(0));
  ASSERT_EQ(first.size(), mc::kEntryHeaderSize + ClientPMCGameInterface::kSaveHeaderLength + kSaveImageSize);
  const uint8_t* body = first.data() + mc::kEntryHeaderSize + ClientPMCGameInterface::kSaveHeaderLength;
  // This first word marks the layout; the last test changes its low byte to 9 to get an image that
  // is not recognised.
  EXPECT_EQ(4u, U32At(body, 0));
  EXPECT_EQ(0xAAAAu, U32At(body, kLevelSlotsOffset));
  EXPECT_EQ(0x1234u, U32At(body, kLevelSlotsOffset + 64));

  // A second save dies half-way through writing the file.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // With the default action, passing the size limit kills the process. If the signal were
    // ignored, the write would merely return an error.
    signal(SIGXFSZ, SIG_DFL);
    // The limit is 1,048,576 bytes, about an eighth of the image, so the file cannot be completed.
    const rlimit limit{1 << 20, 1 << 20};
    setrlimit(RLIMIT_FSIZE, &limit);
    host_.theme = 0xBBBB;
    LevelStorage::Get().MarkLevelChanged();
    client->SaveGame();
    // Steps by hand because a failed assertion in the child would not reach the parent's test
    // result.
    for (int i = 0; i < 64; ++i) {
      if (client->awaiting_answer()) client->AnswerMessage(mc::kAnswerYes);
      Step(1);
    }
    // Reached only if no signal came. _exit skips destructors and TearDown, which would delete the
    // directory the parent still uses, and the parent then fails on WIFSIGNALED.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(SIGXFSZ, WTERMSIG(status));
  EXPECT_EQ(first, ReadFile(EntryFile(0)));

  // A load takes the whole image back into level storage.
  std::memset(LevelStorage::Get().image(), 0, kSaveImageSize);
  client->LoadSaveGame(true, true);
  StepUntil(client, [&] { return client->load().done == 1; });
  ASSERT_EQ(client->load().result, mc::RESULT_SUCCESS);
  EXPECT_EQ(0xAAAAu, SavedTheme());
  // The image loaded was accepted as a known layout, so later saves may write it.
  EXPECT_FALSE(LevelStorage::Get().read_only());
  ASSERT_EQ(system.Stop(), ModuleResult::Done);
}

// Covers the two cases in which SaveGame departs from its usual course: no level to store, and an
// image that must not be written.
TEST_F(SaveImageTest, WithoutALevelTheHookIsSkippedAndAnUnknownLayoutIsNeverSaved) {
  struct NoLevel : LevelStorageHost {
  } no_level;
  LevelStorage::Get().SetHost(&no_level);
  System system;
  system.SetTextSources(&FindText, nullptr);
  ASSERT_EQ(system.Start(), ModuleResult::Done);
  ClientPMCGameInterface* client = system.client();
  OpenWithImage(client);
  client->PerformBootupCheck(0, false);
  StepUntil(client, [&] { return client->GetBootupResult().done == 1; });
  LevelStorage::Get().MarkLevelChanged();
  client->SaveGame();
  StepUntil(client, [&] { return client->save().done == 1; });
  EXPECT_EQ(client->save().result, mc::RESULT_SUCCESS);
  // The save succeeds all the same, with the slot's theme still zero, because the image is written
  // without the hook having filled it.
  EXPECT_EQ(0u, SavedTheme());
  EXPECT_NE(0, LevelStorage::Get().flags() & 1);  // the hook did not run

  // An image of another layout arrives: the session never writes it back.
  LevelStorage::Get().image()[0] = 9;
  // Called directly, just as the client does after loading a body, which spares writing a changed
  // entry to disk.
  LevelStorage::Get().OnImageLoaded();
  ASSERT_TRUE(LevelStorage::Get().read_only());
  client->SaveGame();
  StepUntil(client, [&] { return client->save().done == 1; });
  // Read-only storage makes the client attach a null body although it was opened with a body
  // length, and the store refuses that.
  EXPECT_EQ(client->save().result, mc::RESULT_FAILED);
  ASSERT_EQ(system.Stop(), ModuleResult::Done);
}

}  // namespace
}  // namespace Storage
