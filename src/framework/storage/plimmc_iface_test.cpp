/*
 * Runs the storage interface against the real save store in a temporary folder and checks both
 * sides: the flags and results a game would poll, and the files left on disk. Most tests go
 * through a fixture that points the data folder at its own directory, opens the interface, makes a
 * request and then calls Update until that request is done, answering messages on the way. A save
 * needs Open and then a finished boot-up check, so tests that save do both first. Later tests swap
 * in special heaps to check memory ownership and refusal, and the last two use the thread and
 * mutex objects directly.
 */
#include "framework/storage/plimmc_iface.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "framework/memory/local_allocator.h"
#include "framework/memory/memory_handler.h"
#include "services/memcard/memcard_testutil.h"

namespace StorageSystem {
namespace {

namespace fs = std::filesystem;
namespace mc = Plim::MemCard;

// These two lengths go to Open and also size the fixture's buffers, and the two uses must agree
// because the store writes loaded data straight into those buffers.
constexpr uint32_t kHeaderLength = 244;
constexpr uint32_t kBodyLength = 4096;

// The print function is a plain function pointer with no context argument, so the running test's
// log is reached through this global. It is null outside fixture tests, and lines logged then are
// dropped.
std::vector<std::string>* g_log = nullptr;
void CaptureLog(const char* text) {
  if (g_log != nullptr) g_log->push_back(text);
}

// The %1 is filled from the message argument, so "Slot 1" turns the delete text into "Delete Slot
// 1?". Ids without a case still get a non-null text.
const char16_t* Texts(int32_t id) {
  switch (id) {
    case mc::kMsgDeleteConfirm:
      return u"Delete %1?";
    case mc::kMsgLoadFailed:
      return u"%1 could not be loaded";
    case mc::kMsgYes:
      return u"Yes";
    case mc::kMsgNo:
      return u"No";
    default:
      return u"Continue";
  }
}

// Each byte is the seed plus 31 times its index, wrapped to 8 bits: seed 10 gives 10, 41, 72 and
// so on. Two different seeds differ at every index, so a mix-up between slots, or between header
// and body, shows up in a comparison.
std::vector<uint8_t> Fill(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 31);
  return bytes;
}

// Keeps one environment variable for the test and puts it back afterwards.
class ScopedEnv {
 public:
  // The value is copied because a later setenv may invalidate the pointer getenv returned. had_
  // keeps an unset variable apart from one set to an empty string. Only the pointer to the name is
  // kept, so pass a literal.
  explicit ScopedEnv(const char* name) : name_(name) {
    const char* value = std::getenv(name);
    had_ = value != nullptr;
    if (had_) value_ = value;
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(name_, value_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  bool had_;
  std::string value_;
};

// Member order matters here. keep_data_home_ is built before SetUp changes the variable and
// destroyed after TearDown, and iface_ comes last so that it is destroyed first, while the buffers
// and log it uses still exist.
class PlimmcIfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep parallel runs apart; the removal below clears what an aborted
    // run with the same id may have left.
    home_ = fs::temp_directory_path() / ("plimmc_test_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
    // Must happen before Open, which is when the interface settles where the saves go.
    setenv("XDG_DATA_HOME", home_.c_str(), 1);
    g_log = &log_;
    iface_.SetBaseName("ZANVIL");
    iface_.SetBuffers(header_.data(), body_.data());
  }
  void TearDown() override {
    // Close comes first, while the log pointer and the save folder are still valid.
    iface_.Close();
    g_log = nullptr;
    fs::remove_all(home_);
  }

  void Open() { Open(&iface_); }
  void Open(PlimmcIface* iface) {
    const OpenSettings settings{iface,         u"Zanvil",   u"Profile",  u"Player profile",
                                kHeaderLength, kBodyLength, &CaptureLog, &Texts};
    iface->Open(settings);
  }

  // Steps the interface, answering each message with `answer`, until `done` holds.
  void PumpUntil(const std::function<bool()>& done, int32_t answer = mc::kAnswerContinue) {
    // The 64-step limit turns a request that never ends into a test failure instead of a hang. A
    // pending message is answered before Update so that the same step can act on the answer.
    for (int i = 0; i < 64 && !done(); ++i) {
      if (iface_.awaiting_answer()) iface_.AnswerMessage(answer);
      iface_.Update();
    }
    // A fatal assertion in a helper returns from the helper only, so the calling test carries on
    // after a failure here.
    ASSERT_TRUE(done()) << "request did not finish";
    for (int i = 0; i < 8; ++i) iface_.Update();  // let the store settle back to idle
  }

  // Needs an open interface whose boot-up check has finished, since that check makes the save
  // info. It overwrites header_ and body_, so a test that wants to compare against them later must
  // copy them first.
  void SaveSlot(int32_t slot, uint8_t seed) {
    // In place: the interface holds these very buffers.
    const std::vector<uint8_t> header = Fill(kHeaderLength, seed);
    const std::vector<uint8_t> body = Fill(kBodyLength, static_cast<uint8_t>(seed + 1));
    std::copy(header.begin(), header.end(), header_.begin());
    std::copy(body.begin(), body.end(), body_.begin());
    iface_.SetSlot(slot);
    iface_.SaveGame();
    PumpUntil([&] { return iface_.save().done == 1; }, mc::kAnswerYes);
    ASSERT_EQ(iface_.save().result, mc::RESULT_SUCCESS);
  }

  fs::path SaveRoot() const { return home_ / "Quelmarck" / "Zanvil"; }

  fs::path home_;
  ScopedEnv keep_data_home_{"XDG_DATA_HOME"};
  std::vector<std::string> log_;
  std::vector<uint8_t> header_ = std::vector<uint8_t>(kHeaderLength);
  std::vector<uint8_t> body_ = std::vector<uint8_t>(kBodyLength);
  PlimmcIface iface_;
};

TEST_F(PlimmcIfaceTest, RequestsBeforeOpenFailAtOnceAndNothingIsLogged) {
  iface_.SaveGame();
  EXPECT_EQ(iface_.save().done, 1);
  EXPECT_EQ(iface_.save().result, mc::RESULT_FAILED);
  iface_.LoadSaveGame(true, true);
  EXPECT_EQ(iface_.load().done, 1);
  EXPECT_EQ(iface_.load().result, mc::RESULT_FAILED);
  // Nothing is logged because the interface has no print function until Open gives it one.
  EXPECT_THAT(log_, ::testing::IsEmpty());

  // Open makes the store, but a save still needs the save info of a boot-up check.
  Open();
  iface_.SaveGame();
  EXPECT_EQ(iface_.save().done, 1);
  EXPECT_EQ(iface_.save().result, mc::RESULT_FAILED);

  // The card check answers at once without asking the store.
  iface_.CheckCard();
  // This state starts with done at 0, so reading 1 with no Update in between shows that the
  // request itself set it.
  EXPECT_EQ(iface_.card_check().done, 1);
  EXPECT_EQ(iface_.card_check().result, mc::RESULT_SUCCESS);
  EXPECT_EQ(iface_.last_status(), mc::STATUS_OK);
}

TEST_F(PlimmcIfaceTest, SaveFindLoadAndDeleteEndToEnd) {
  Open();
  EXPECT_TRUE(fs::is_directory(SaveRoot()));
  iface_.PerformBootupCheck(0, false);
  // The request only starts the check; the result arrives through later Update calls.
  EXPECT_EQ(iface_.GetBootupResult().done, 0);
  PumpUntil([&] { return iface_.GetBootupResult().done == 1; });
  EXPECT_EQ(iface_.GetBootupResult().status, mc::STATUS_OK);
  EXPECT_STREQ(iface_.GetBootupResult().entry_name, "ZANVIL0");

  SaveSlot(0, 10);
  // Copied now because the next two saves reuse the same buffers.
  const std::vector<uint8_t> header0 = header_, body0 = body_;
  SaveSlot(1, 20);
  SaveSlot(2, 30);
  const fs::path file0 = SaveRoot() / "ZANVIL0" / "ZANVIL0";
  ASSERT_TRUE(fs::exists(file0));
  // 28 bytes of entry header, 244 of save header and 4096 of body make 4368.
  EXPECT_EQ(fs::file_size(file0), 28u + kHeaderLength + kBodyLength);
  // Saves are readable and writable by their owner alone, with no group or other bits.
  EXPECT_EQ(fs::status(file0).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // A fourth matching folder is found but not kept.
  fs::create_directories(SaveRoot() / "ZANVIL3");
  iface_.FindFiles();
  PumpUntil([&] { return iface_.GetFindResults().done == 1; });
  const FindResults& found = iface_.GetFindResults();
  EXPECT_EQ(found.status, mc::STATUS_OK);
  // Fatal on a mismatch, because the checks below index into the kept entries; 3 is kMaxEntries.
  ASSERT_EQ(found.count, 3);
  EXPECT_TRUE(iface_.IsKnownEntry("ZANVIL0"));
  EXPECT_TRUE(iface_.IsKnownEntry("ZANVIL2"));
  EXPECT_FALSE(iface_.IsKnownEntry("ZANVIL3"));
  EXPECT_EQ(found.corrupted[0], 0);
  EXPECT_STREQ(found.InfoName(1), "ZANVIL1");

  // Cleared so that the comparisons after the load can only pass on bytes read back from disk.
  std::fill(header_.begin(), header_.end(), 0);
  std::fill(body_.begin(), body_.end(), 0);
  iface_.SetSlot(0);
  iface_.LoadSaveGame(true, true);
  PumpUntil([&] { return iface_.load().done == 1; });
  EXPECT_EQ(iface_.load().result, mc::RESULT_SUCCESS);
  EXPECT_EQ(header_, header0);
  EXPECT_EQ(body_, body0);

  // Wanting neither part loads both through the load-ready hand-over.
  std::fill(body_.begin(), body_.end(), 0);
  iface_.LoadSaveGame(false, false);
  PumpUntil([&] { return iface_.load().done == 1; });
  EXPECT_EQ(iface_.load().result, mc::RESULT_SUCCESS);
  EXPECT_EQ(body_, body0);

  iface_.SetMessageArgument(u"Slot 1");
  iface_.DeleteSaveGame();
  // One step is enough to raise the confirmation. It is checked before PumpUntil runs, as that
  // would answer it.
  iface_.Update();
  EXPECT_TRUE(iface_.awaiting_answer());
  EXPECT_EQ(std::u16string(iface_.message_text()), u"Delete Slot 1?");
  EXPECT_EQ(iface_.option_count(), 2);
  // Rows count from 0 while AnswerMessage counts from 1, so row 1 is the second option.
  EXPECT_EQ(std::u16string(iface_.option_text(1)), u"Yes");
  PumpUntil([&] { return iface_.delete_state().done == 1; }, mc::kAnswerYes);
  EXPECT_EQ(iface_.delete_state().result, mc::RESULT_SUCCESS);
  EXPECT_FALSE(fs::exists(SaveRoot() / "ZANVIL0"));
  EXPECT_THAT(log_, ::testing::Contains("Entry ZANVIL0 deleted successfully"));
}

TEST_F(PlimmcIfaceTest, DamagedOrOversizedEntriesLoadAsCorrupted) {
  Open();
  iface_.PerformBootupCheck(0, false);
  PumpUntil([&] { return iface_.GetBootupResult().done == 1; });
  SaveSlot(1, 40);

  // One flipped body byte on disk.
  const fs::path file1 = SaveRoot() / "ZANVIL1" / "ZANVIL1";
  {
    // Opening for both input and output keeps the existing contents; output alone would truncate
    // the file.
    std::fstream f(file1, std::ios::in | std::ios::out | std::ios::binary);
    // Offset 28 + 244 + 100 = 372 is body byte 100. SaveSlot filled the body with seed 41, so that
    // byte is (41 + 3100) mod 256 = 69, or 0x45, and writing 0x7F really changes it.
    f.seekp(28 + kHeaderLength + 100);
    f.put('\x7F');
  }
  // An entry that is sound in itself but larger than the game's buffers.
  const fs::path file2 = SaveRoot() / "ZANVIL2" / "ZANVIL2";
  {
    // One byte over the body length given to Open, the smallest size that must be refused.
    const std::vector<uint8_t> big = Fill(kBodyLength + 1, 1);
    uint8_t raw[mc::kEntryHeaderSize];
    mc::EncodeEntryHeader(mc::MakeEntryHeader(nullptr, 0, big.data(), kBodyLength + 1), raw);
    fs::create_directories(file2.parent_path());
    std::ofstream out(file2, std::ios::binary);
    out.write(reinterpret_cast<const char*>(raw), sizeof raw);
    out.write(reinterpret_cast<const char*>(big.data()), static_cast<std::streamsize>(big.size()));
  }

  struct Case {
    int32_t slot;
    bool want_header;
    bool want_body;
  };
  // The third case repeats the oversized entry through the load-ready hand-over, so both load
  // paths are held to the buffer lengths.
  for (const Case& c : {Case{1, true, true}, Case{2, true, true}, Case{2, false, false}}) {
    SCOPED_TRACE(c.slot);
    // The 0xAB pattern shows that a refused load leaves the game's buffer untouched, not merely
    // that it reports failure.
    std::fill(body_.begin(), body_.end(), 0xAB);
    iface_.SetSlot(c.slot);
    iface_.LoadSaveGame(c.want_header, c.want_body);
    PumpUntil([&] { return iface_.load().done == 1; });
    EXPECT_EQ(iface_.load().result, mc::RESULT_FAILED);
    EXPECT_EQ(iface_.load_corrupted(), 1);
    EXPECT_EQ(iface_.last_status(), mc::STATUS_ENTRY_CORRUPTED);
    EXPECT_EQ(body_, std::vector<uint8_t>(kBodyLength, 0xAB));
  }

  // The boot-up check that loads a damaged entry marks its result corrupted.
  iface_.SetSlot(1);
  iface_.PerformBootupCheck(0, true);
  // Also waits for the message to go, since the result can be in while the player still has to
  // answer.
  PumpUntil([&] { return iface_.GetBootupResult().done == 1 && !iface_.awaiting_answer(); });
  EXPECT_EQ(iface_.GetBootupResult().status, mc::STATUS_ENTRY_CORRUPTED);
  EXPECT_EQ(iface_.GetBootupResult().corrupted, 1);
}

TEST_F(PlimmcIfaceTest, WithoutADataFolderSavesGoToTheCurrentFolder) {
  // The fixture already restores XDG_DATA_HOME; HOME needs its own guard because both are unset to
  // leave no data folder.
  ScopedEnv keep_home("HOME");
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  const fs::path previous = fs::current_path();
  // Moved before Open, so that the current folder is the temporary one when the store is created.
  fs::current_path(home_);
  Open();
  iface_.PerformBootupCheck(0, false);
  PumpUntil([&] { return iface_.GetBootupResult().done == 1; });
  SaveSlot(0, 50);
  // The entry sits directly in the current folder, without the Quelmarck/Zanvil levels.
  EXPECT_TRUE(fs::exists(home_ / "ZANVIL0" / "ZANVIL0"));
  iface_.Close();
  // Restored before TearDown deletes the folder the process would otherwise still be standing in.
  fs::current_path(previous);
}

TEST_F(PlimmcIfaceTest, MessageDisplayKeepsOnlyWhatFits) {
  Open();
  // A message buffer of 300 units holds 299 plus the terminator. Options are kept at 62 units and
  // dropped at 63. Text that is too long is shown empty, not cut.
  const std::u16string fits(299, u'm'), too_long(300, u'm');
  const std::u16string option_fits(62, u'o'), option_too_long(63, u'o');
  const char16_t* options[] = {option_fits.c_str(), option_too_long.c_str(), u"c", u"d", u"e"};

  // Called directly in the store's place. Five options are offered and four rows exist, so the
  // count becomes 4.
  iface_.ShowMessage(fits.c_str(), 5, options);
  EXPECT_EQ(std::u16string(iface_.message_text()), fits);
  EXPECT_EQ(iface_.option_count(), 4);
  EXPECT_EQ(std::u16string(iface_.option_text(0)), option_fits);
  EXPECT_EQ(std::u16string(iface_.option_text(1)), u"");
  EXPECT_EQ(std::u16string(iface_.option_text(3)), u"d");
  EXPECT_TRUE(iface_.awaiting_answer());

  iface_.ShowMessage(too_long.c_str(), 1, options);
  EXPECT_EQ(std::u16string(iface_.message_text()), u"");
  EXPECT_EQ(std::u16string(iface_.option_text(1)), u"");  // rows beyond the count are emptied

  iface_.AnswerMessage(1);
  EXPECT_FALSE(iface_.awaiting_answer());
  EXPECT_EQ(iface_.option_count(), 0);
}

TEST_F(PlimmcIfaceTest, TheInterfaceAndTheStoreLiveOnTheMemoryCardHeap) {
  mc::RecordingAllocator heap;
  {
    // The inner scope destroys the interface before the heap is inspected, and the heap outlives
    // it as it must.
    PlimmcIface iface(&heap);
    iface.SetBaseName("ZANVIL");
    Open(&iface);
    iface.PerformBootupCheck(0, true);
    for (int i = 0; i < 16 && iface.GetBootupResult().done == 0; ++i) iface.Update();
    EXPECT_EQ(iface.GetBootupResult().done, 1);
    EXPECT_EQ(heap.Requests("MemCard::Static::Thread"), 1u);
    // One is the interface's own mutex, the other the process-wide shared one.
    EXPECT_EQ(heap.Requests("MemCard::Static::Mutex"), 2u);
    EXPECT_EQ(heap.Requests("MemCard::Static::SaveInfo"), 1u);
    EXPECT_GT(heap.Requests("Unnamed::"), 0u);  // the store's own blocks
  }
  EXPECT_TRUE(heap.live.empty());
  EXPECT_EQ(heap.foreign_frees, 0);
}

TEST_F(PlimmcIfaceTest, SavesAndLoadsWithinTheGamesMemoryCardHeap) {
  // 0x8000 is 32768 bytes for the interface and the store together, so a change that makes either
  // hungrier can fail this test. The loops are written out because PumpUntil steps the fixture's
  // interface, not this one.
  LocalAllocator heap(0x8000, "PMCHeap", MemoryHandler::GetDefaultTaggedAllocator());
  ASSERT_TRUE(heap.created());
  {
    PlimmcIface iface(&heap);
    iface.SetBaseName("ZANVIL");
    iface.SetBuffers(header_.data(), body_.data());
    Open(&iface);
    iface.PerformBootupCheck(0, true);
    for (int i = 0; i < 16 && iface.GetBootupResult().done == 0; ++i) iface.Update();
    iface.SaveGame();
    for (int i = 0; i < 16 && iface.save().done == 0; ++i) {
      if (iface.awaiting_answer()) iface.AnswerMessage(mc::kAnswerYes);
      iface.Update();
    }
    EXPECT_EQ(iface.save().result, mc::RESULT_SUCCESS);
    iface.LoadSaveGame(true, true);
    for (int i = 0; i < 16 && iface.load().done == 0; ++i) {
      if (iface.awaiting_answer()) iface.AnswerMessage(mc::kAnswerContinue);
      iface.Update();
    }
    EXPECT_EQ(iface.load().result, mc::RESULT_SUCCESS);
  }
  std::string why;
  // Checked after the interface has given its blocks back, so damage done while freeing is caught
  // too.
  EXPECT_TRUE(heap.heap()->CheckConsistency(&why)) << why;
}

TEST_F(PlimmcIfaceTest, RefusedMemoryFailsTheRequestsThatNeedIt) {
  mc::RecordingAllocator heap;
  heap.refused_name = "MemCard::Static::SaveInfo";
  {
    PlimmcIface iface(&heap);
    Open(&iface);
    ASSERT_TRUE(iface.has_service());
    iface.PerformBootupCheck(0, false);
    // Done without any Update: the refusal ends the check inside the request.
    EXPECT_EQ(iface.GetBootupResult().done, 1);
    EXPECT_EQ(iface.GetBootupResult().status, mc::STATUS_CARD_ERROR);
    iface.SaveGame();
    EXPECT_EQ(iface.save().done, 1);
    EXPECT_EQ(iface.save().result, mc::RESULT_FAILED);
  }
  // Without memory for the store itself every request fails at once.
  heap.refused_name = "Unnamed::";
  {
    PlimmcIface iface(&heap);
    Open(&iface);
    EXPECT_FALSE(iface.has_service());
    iface.LoadSaveGame(true, true);
    EXPECT_EQ(iface.load().done, 1);
    EXPECT_EQ(iface.load().result, mc::RESULT_FAILED);
  }
  // Covers both rounds, including what was allocated before a refusal stopped the setup.
  EXPECT_TRUE(heap.live.empty());
}

// Atomic because the entry increments it on another thread.
std::atomic<int> g_thread_runs{0};
int32_t CountRun(MemCardThread*) { return ++g_thread_runs; }

TEST(MemCardThreadTest, StartsTheEntryOnceAndJoins) {
  auto* thread = MemCardThread::Create(nullptr, &CountRun);
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(thread->Start());
  // A second Start is refused, and the count of 1 read after Join confirms that the entry did not
  // run twice.
  EXPECT_FALSE(thread->Start());
  thread->Join();
  EXPECT_EQ(g_thread_runs.load(), 1);
  thread->AddRef();
  EXPECT_EQ(thread->references(), 2);
  thread->Release();
  thread->Release();  // the last reference destroys it

  auto* idle = MemCardThread::Create(nullptr);
  EXPECT_FALSE(idle->Start());  // nothing to run
  idle->Release();
}

TEST(MemCardMutexTest, InterfaceMakesTheSharedMutexAndReleasesEverything) {
  mc::MutexObject* shared = nullptr;
  {
    PlimmcIface iface;
    mc::Configuration config{};
    const OpenSettings settings{};
    // Makes the thread and mutex objects without Open, so no store is involved and the empty
    // settings suffice.
    iface.GetServiceConfig(&config, settings);
    ASSERT_NE(config.mutex, nullptr);
    shared = config.mutex->GetShared();
    ASSERT_NE(shared, nullptr);
    EXPECT_NE(shared, config.mutex);
    config.mutex->Lock();
    config.mutex->Unlock();
  }
  // A fresh mutex serves only to ask for the shared one, which is process-wide and not tied to the
  // mutex asked.
  auto* later = MemCardMutex::Create(nullptr);
  EXPECT_EQ(later->GetShared(), nullptr);  // the shared one went with the interface
  later->Release();
}

}  // namespace
}  // namespace StorageSystem
