/*
 * Drives the save store through its public operations on a temporary folder of its own for each
 * fixture test, and compares the client's callbacks, the messages and the bytes on disk with what
 * is expected. A recording client turns most callbacks into short strings, kept in call order; the
 * fixture's stepping helper watches the last string to know when a message wants an answer. Tests
 * start an operation, step Update until it returns 0, then take the strings, so that the next
 * comparison starts from an empty log. The checksum, refused-memory and error-number tests stand
 * apart and use no fixture. Service state is global to the process, so each fixture test must
 * destroy its service before the next one creates its own.
 */
#include "services/memcard/memcard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/folders/folders.h"
#include "services/memcard/memcard_testutil.h"

namespace Plim {
namespace MemCard {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// With the 28-byte entry header these two lengths give the file size that the round-trip test
// expects: 28 + 244 + 8058880 = 8059152.
constexpr uint32_t kGameHeaderLength = 244;
constexpr uint32_t kGameBodyLength = 8058880;

// One buffer for every answer, as the game's text function has: the service must copy.
const char16_t* MessageText(int32_t id) {
  static std::u16string buffer;
  switch (id) {
    case kMsgYes:
      buffer = u"Yes";
      break;
    case kMsgNo:
      buffer = u"No";
      break;
    case kMsgContinue:
      buffer = u"Continue";
      break;
    case kMsgSaveOverwriteConfirm:
      buffer = u"Overwrite?";
      break;
    case kMsgSaveFailed:
      // The quotes are part of the case: with the argument "Player One" the failed-save test
      // expects the text without them, Saving Player One failed.
      buffer = u"Saving \"%1\" failed";
      break;
    case kMsgLoadFailed:
      buffer = u"Loading %1 failed";
      break;
    case kMsgDeleteConfirm:
      buffer = u"Delete %1?";
      break;
    default:
      // The last digit of the identifier tells the remaining messages apart: kMsgSaveComplete (8)
      // gives "M8", kMsgLoadComplete (10) "M0" and kMsgDeleteComplete (13) "M3".
      buffer = u"M" + std::u16string(1, static_cast<char16_t>(u'0' + id % 10));
      break;
  }
  return buffer.c_str();
}

// One object stands in for both the thread and the mutex, so a single counter sees the references
// taken through either interface. The count starts at 1 for the test's own reference and must be
// back at 1 once the service is destroyed.
class Counted : public ThreadObject, public MutexObject {
 public:
  ThreadObject* CreateAnother() override { return nullptr; }
  // Hands out the same object without counting it; the service has to call AddRef itself for the
  // count to reach the 4 that SetUp expects.
  MutexObject* GetShared() override { return this; }
  void AddRef() override { ++refs; }
  void Release() override { --refs; }
  void SetStackSize(uint32_t) override {}
  // The thread refuses to start and its other calls do nothing, so an operation that relied on a
  // worker thread would not finish here.
  bool Start() override { return false; }
  void Join() override {}
  void Sleep(uint32_t) override {}
  void SetPriority(int32_t) override {}
  void Lock() override {}
  void Unlock() override {}
  int refs = 1;
};

// Client that logs callbacks as text in `events`, which makes their order and arguments comparable
// in one ElementsAre. Details too long for a string go to separate fields: the message text, its
// options, the found entries and the card data.
class Recorder : public Client {
 public:
  void ShowMessage(const char16_t* text, int32_t count, const char16_t* const* options) override {
    shown = text;
    // Copies the option texts, because the service keeps them alive only for a limited number of
    // later messages. The count also goes into the event, so "show 2" marks a question with No and
    // Yes, and "show 1" a notice with Continue.
    shown_options.assign(options, options + count);
    events.push_back("show " + std::to_string(count));
  }
  void ClearMessage() override { events.push_back("clear"); }
  void OnBootupCheckDone(int32_t status, int32_t port, int32_t found, int32_t extra) override {
    events.push_back("bootup " + std::to_string(status) + " " + std::to_string(port) + " " +
                     std::to_string(found) + " " + std::to_string(extra));
  }
  void OnSaveCheckDone(int32_t result, int32_t status) override { Log("savecheck", result, status); }
  void OnEntrySaved(const char* name) override { events.push_back(std::string("saved ") + name); }
  int32_t OnLoadReady(const char* name, uint32_t header_length, uint32_t body_length, void** header,
                      void** body) override {
    events.push_back(std::string("ready ") + name + " " + std::to_string(header_length) + " " +
                     std::to_string(body_length));
    *header = ready_header;
    *body = ready_body;
    // The buffers are handed over whatever the reply is, so a test can refuse with 1 while valid
    // pointers are set.
    return ready_reply;
  }
  // Accepts the data and leaves no event, so the expected lists say nothing about whether this was
  // called.
  int32_t OnCheckLoadedData(const void*) override { return 0; }
  void OnEntryLoaded(const char* name) override { events.push_back(std::string("loaded ") + name); }
  void OnEntryDeleted(const char* name) override { events.push_back(std::string("deleted ") + name); }
  void OnClearEntries() override { events.push_back("clear-entries"); }
  // Found entries are not logged as events, and TakeEvents leaves this list alone: it grows from
  // one Find to the next within a test.
  void OnEntryFound(const EntryInfo& info) override { found.push_back(info); }
  void OnFindEntriesDone(int32_t status) override { events.push_back("find-done " + std::to_string(status)); }
  void OnRetrying(int32_t status) override { events.push_back("retry " + std::to_string(status)); }
  void OnOperationFailed(int32_t result, int32_t status) override { Log("failed", result, status); }
  void OnCardChecked(const CardInfo& info) override {
    card = info;
    events.push_back("card " + std::to_string(info.status));
  }
  void OnSetAutosaveDone(int32_t result, int32_t status, int32_t on) override {
    events.push_back("autosave " + std::to_string(result) + " " + std::to_string(status) + " " +
                     std::to_string(on));
  }
  void OnCardRemoved() override { events.push_back("removed"); }
  void OnSetMonitorDone(int32_t status, int32_t mode) override { Log("monitor", status, mode); }
  void OnCardStatus(int32_t result, int32_t status) override { Log("card-status", result, status); }
  void OnCardChanged(int32_t status) override { events.push_back("changed " + std::to_string(status)); }

  // Returns the log and leaves it empty, so each expectation covers just what happened since the
  // last call. Taking the events while a message is on show would also hide that message from Run.
  std::vector<std::string> TakeEvents() { return std::exchange(events, {}); }

  std::vector<std::string> events;
  std::u16string shown;
  std::vector<std::u16string> shown_options;
  std::vector<EntryInfo> found;
  CardInfo card{};
  void* ready_header = nullptr;
  void* ready_body = nullptr;
  int32_t ready_reply = 0;

 private:
  void Log(const char* what, int32_t a, int32_t b) {
    events.push_back(std::string(what) + " " + std::to_string(a) + " " + std::to_string(b));
  }
};

// Gives the same bytes for the same size and seed, and different content for different seeds, so
// an old save can be told from a new one.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    // The low bits of such a generator repeat quickly, hence the shift. Bits 16 to 23 repeat only
    // after 2^24 = 16777216 bytes, which is longer than the largest body used here, so misplaced
    // blocks of it would show.
    b = static_cast<uint8_t>(x >> 16);
  }
  return bytes;
}

// A file that cannot be opened reads as an empty vector rather than failing the test here.
std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Puts a file in place without the service, making the entry's folder when needed. The stream is a
// temporary, so the data is flushed and closed by the end of the statement, before a Load can open
// the file.
void WriteAll(const fs::path& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Builds the expected image of an entry file: encoded header, header data, body. Data of 8 bytes
// and a body of 64 give 28 + 8 + 64 = 100 bytes.
std::vector<uint8_t> MakeEntry(const std::vector<uint8_t>& header, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> file(kEntryHeaderSize);
  EncodeEntryHeader(MakeEntryHeader(header.data(), static_cast<uint32_t>(header.size()), body.data(),
                                    static_cast<uint32_t>(body.size())),
                    file.data());
  file.insert(file.end(), header.begin(), header.end());
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

// Owns the folder, the allocator, the held objects and the client that one service works with.
// They are members, so they outlive the service, which TearDown destroys before they go away.
class MemCardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test programs that run side by side out of each
    // other's folders.
    root_ = fs::temp_directory_path() / ("memcard_test_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run with the same process id may have left behind; a leftover
    // entry would turn a first save into an overwrite question.
    fs::remove_all(root_);
    fs::create_directories(root_);
    Configuration config{&allocator_, &objects_, &objects_, &MessageText};
    Settings settings{};
    // Create returns an existing service unchanged, so this configuration takes effect only
    // because the previous test's TearDown called Destroy.
    ASSERT_NE(Create(config, &client_, settings), nullptr);
    EXPECT_EQ(objects_.refs, 4);  // the thread, the mutex and its shared mutex
    SetRoot(root_.c_str());
  }
  void TearDown() override {
    // Must come before the checks below: the references and blocks are given back when the service
    // goes away.
    Destroy();
    EXPECT_EQ(objects_.refs, 1);
    // Every block of the service came from its allocator and went back.
    EXPECT_FALSE(allocator_.names.empty());
    EXPECT_TRUE(allocator_.live.empty());
    EXPECT_EQ(allocator_.foreign_frees, 0);
    // The hook is set through a free function and not through the service, so Destroy does not
    // promise to clear it. Clearing it here covers a test that ended before doing so itself.
    platform::folders::SetWriteLimitHookForTesting(nullptr);
    fs::remove_all(root_);
  }

  // Steps the service until it is idle, answering every message with `answer`.
  void Run(int32_t answer = kAnswerContinue) {
    // The limit turns an operation that never ends into a test failure instead of a hang.
    // Monitoring has to be off, since Update then keeps returning kOpMonitorCardCheck and not 0.
    for (int i = 0; i < 64; ++i) {
      // Answers only while the newest event is a message; once "clear" or another event follows,
      // nothing is sent. kAnswerContinue and kAnswerNo are both 1, so the default answer says No
      // to a question.
      if (!client_.events.empty() && client_.events.back().rfind("show", 0) == 0) AnswerMessage(answer);
      if (Update(16) == kOpNone) return;
    }
    FAIL() << "the service did not settle";
  }

  // Saves an entry and steps until it is done, saying Yes to an overwrite question. `info` is
  // local and the service reads the buffers only when it writes the file, so the save must finish
  // before this returns. Its events stay in the log for the test to check or drop.
  void SaveEntry(const char* name, const std::vector<uint8_t>& header, const std::vector<uint8_t>& body) {
    SaveInfo info{nullptr, u"the profile", static_cast<uint32_t>(header.size()),
                  static_cast<uint32_t>(body.size())};
    Save(name, header.data(), body.data(), &info);
    Run(kAnswerYes);
  }

  fs::path root_;
  RecordingAllocator allocator_;
  Counted objects_;
  Recorder client_;
};

TEST(MemCardChecksumTest, MatchesTheKnownValues) {
  struct Case {
    std::string bytes;
    uint32_t expected;
  };
  // The strings carry their length, so the four zero bytes of the last case count as data. "abcd"
  // just fills the 32-bit register and comes out as its own bytes, first byte highest.
  const Case cases[] = {
      {"", 0},
      {"abc", 0},  // below four bytes
      {"abcd", 0x61626364},
      {"123456789", 0x74527081},
      // With four zero bytes appended the run gives the CRC-32/BZIP2 check value.
      {std::string("123456789") + std::string(4, '\0'), 0xFC891918},
  };
  for (const Case& c : cases) EXPECT_EQ(Checksum(c.bytes.data(), c.bytes.size()), c.expected) << c.bytes;
}

TEST(MemCardAllocationTest, RefusedMemoryLeavesNoService) {
  RecordingAllocator allocator;
  allocator.refuse_all = true;
  Counted objects;
  Recorder client;
  EXPECT_EQ(Create(Configuration{&allocator, &objects, &objects, &MessageText}, &client, Settings{}),
            nullptr);
  EXPECT_EQ(objects.refs, 1);  // nothing is held
  // Without a service the operations must return quietly, Update must answer 0 and IsIdle must be
  // true.
  Find("*");
  CheckCard(0);
  EXPECT_EQ(Update(16), kOpNone);
  EXPECT_TRUE(client.events.empty());
  EXPECT_TRUE(IsIdle());
  // Destroy has to be harmless when Create never made a service.
  Destroy();
}

TEST_F(MemCardTest, SavesTheGameImageAndLoadsItBack) {
  const std::vector<uint8_t> header = Pattern(kGameHeaderLength, 1);
  const std::vector<uint8_t> body = Pattern(kGameBodyLength, 2);
  SaveEntry("ZANVIL0", header, body);
  // The folder is new, so there is no overwrite question, only the notice that the save is
  // complete. OnEntrySaved comes after that notice has been answered and cleared.
  EXPECT_THAT(client_.TakeEvents(), ElementsAre("show 1", "clear", "saved ZANVIL0"));
  EXPECT_EQ(client_.shown, u"M8");
  EXPECT_THAT(client_.shown_options, ElementsAre(u"Continue"));

  const fs::path file = root_ / "ZANVIL0" / "ZANVIL0";
  const std::vector<uint8_t> bytes = ReadAll(file);
  ASSERT_EQ(bytes.size(), 8059152u);
  // Decoding checks the magic, the header's own checksum and the total size, but not the data; the
  // Load further down covers the two data checksums.
  EntryHeader decoded{};
  ASSERT_TRUE(DecodeEntryHeader(bytes.data(), bytes.size(), &decoded));
  EXPECT_EQ(decoded.total_size, 8059152u);
  EXPECT_EQ(decoded.header_length, kGameHeaderLength);
  EXPECT_EQ(decoded.body_length, kGameBodyLength);
  // The magic 0x4D433032 is stored lowest byte first, as 32 30 43 4D, which reads "20CM".
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "20CM");
  // The mask keeps the nine permission bits, which must be exactly read and write for the owner.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(root_ / "ZANVIL0" / "ZANVIL0.tmp"));

  std::vector<uint8_t> header_in(kGameHeaderLength), body_in(kGameBodyLength);
  Load("ZANVIL0", header_in.data(), kGameHeaderLength, body_in.data(), kGameBodyLength, u"x");
  Run();
  EXPECT_THAT(client_.TakeEvents(), ElementsAre("show 1", "clear", "loaded ZANVIL0"));
  EXPECT_EQ(header_in, header);
  EXPECT_EQ(body_in, body);
}

TEST_F(MemCardTest, OverwriteAsksFirstAndNoKeepsTheOldSave) {
  SaveEntry("ZANVIL1", Pattern(8, 1), Pattern(64, 1));
  const std::vector<uint8_t> first = ReadAll(root_ / "ZANVIL1" / "ZANVIL1");
  client_.TakeEvents();

  const std::vector<uint8_t> header = Pattern(8, 2), body = Pattern(64, 2);
  SaveInfo info{nullptr, u"p", 8, 64};
  Save("ZANVIL1", header.data(), body.data(), &info);
  // A single Update gets as far as the question, because the entry already exists.
  EXPECT_EQ(Update(16), kOpSave);
  EXPECT_EQ(client_.shown, u"Overwrite?");
  EXPECT_THAT(client_.shown_options, ElementsAre(u"No", u"Yes"));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Update(16), kOpSave);  // waits for the answer
  AnswerMessage(kAnswerNo);
  Run();
  // A refusal ends as RESULT_CANCELLED with STATUS_OK, "failed 2 0", which tells it apart from a
  // save that went wrong.
  EXPECT_THAT(client_.TakeEvents(), ElementsAre("show 2", "clear", "failed 2 0"));
  EXPECT_EQ(ReadAll(root_ / "ZANVIL1" / "ZANVIL1"), first);

  Save("ZANVIL1", header.data(), body.data(), &info);
  // Yes leads to two messages, the question and then the completion notice. The answer 2 is also
  // given to the notice, which has one option, and must still dismiss it.
  Run(kAnswerYes);
  EXPECT_THAT(client_.TakeEvents(), ElementsAre("show 2", "clear", "show 1", "clear", "saved ZANVIL1"));
  EXPECT_EQ(ReadAll(root_ / "ZANVIL1" / "ZANVIL1"), MakeEntry(header, body));
}

TEST_F(MemCardTest, AutosaveOverwritesSilentlyAndSwitchesAsTold) {
  SaveEntry("ZANVIL0", Pattern(4, 1), Pattern(16, 1));
  client_.TakeEvents();

  SetAutosave(true, "ZANVIL0");
  EXPECT_THAT(client_.events, IsEmpty());  // on completes at the next update
  // This one Update both completes the switch and leaves the service idle, so it returns 0 and not
  // kOpAutosave.
  EXPECT_EQ(Update(16), kOpNone);
  EXPECT_THAT(client_.TakeEvents(), ElementsAre("autosave 0 0 1"));

  const std::vector<uint8_t> header = Pattern(4, 3), body = Pattern(16, 3);
  SaveInfo info{nullptr, u"p", 4, 16};
  Save("ZANVIL0", header.data(), body.data(), &info);
  // The default answer would mean No to an overwrite question, so a question that slipped through
  // would also leave the old bytes in place.
  Run();
  EXPECT_THAT(client_.TakeEvents(), ElementsAre("saved ZANVIL0"));  // no question, no notice
  EXPECT_EQ(ReadAll(root_ / "ZANVIL0" / "ZANVIL0"), MakeEntry(header, body));

  SetAutosave(false, "ZANVIL0");  // off completes inside the call
  EXPECT_THAT(client_.TakeEvents(), ElementsAre("autosave 0 0 0"));
}

// Write limit for a disk with room for 128 bytes: given the bytes already written and the size
// wanted, returns how many may still go through. With 44 written, a request for 400 gets 84; at
// 128 it gets 0. The first test also keeps the unsigned subtraction from wrapping.
size_t DiskFillsHalfWay(uint64_t already, size_t size) {
  constexpr uint64_t kRoom = 28 + 100;
  return already >= kRoom ? 0 : static_cast<size_t>(std::min<uint64_t>(size, kRoom - already));
}

// The saves' folder taken away (or never made, as on a disk that was
// read-only from the start): the save makes it again rather than failing
// with a card error that hides the cause.
TEST_F(MemCardTest, ASaveMakesTheSavesFolderAgainWhenItIsMissing) {
  // Two levels are missing, so making just the last folder would not be enough.
  const fs::path deep = root_ / "Quelmarck" / "Zanvil";
  SetRoot(deep.c_str());
  const std::vector<uint8_t> header = Pattern(8, 3), body = Pattern(32, 3);
  SaveEntry("ZANVIL0", header, body);
  EXPECT_EQ(MakeEntry(header, body), ReadAll(deep / "ZANVIL0" / "ZANVIL0"));
  EXPECT_THAT(client_.TakeEvents(), ElementsAre("show 1", "clear", "saved ZANVIL0"));
}

TEST_F(MemCardTest, SaveThatFailsHalfWayLeavesThePreviousSaveWhole) {
  const std::vector<uint8_t> header = Pattern(16, 1), body = Pattern(400, 1);
  SaveEntry("ZANVIL2", header, body);
  client_.TakeEvents();

  // Set only after the first save, which must succeed. The second needs 28 + 16 + 400 = 444 bytes
  // and gets 128, so it stops inside the body, after the header data is through.
  platform::folders::SetWriteLimitHookForTesting(&DiskFillsHalfWay);
  const std::vector<uint8_t> new_header = Pattern(16, 2), new_body = Pattern(400, 2);
  SaveInfo info{nullptr, u"Player One", 16, 400};
  Save("ZANVIL2", new_header.data(), new_body.data(), &info);
  Run(kAnswerYes);
  // A disk that takes no more is reported as full, not as a card error.
  EXPECT_THAT(client_.TakeEvents(), ElementsAre("show 2", "clear", "show 1", "clear", "failed 1 11"));
  EXPECT_EQ(client_.shown, u"Saving Player One failed");
  EXPECT_TRUE(IsIdle());
  EXPECT_FALSE(fs::exists(root_ / "ZANVIL2" / "ZANVIL2.tmp"));
  platform::folders::SetWriteLimitHookForTesting(nullptr);

  std::vector<uint8_t> header_in(16), body_in(400);
  // Loading checks the data checksums, so this shows that the old entry is intact and not merely
  // present.
  Load("ZANVIL2", header_in.data(), 16, body_in.data(), 400, u"x");
  Run();
  EXPECT_THAT(client_.TakeEvents(), ElementsAre("show 1", "clear", "loaded ZANVIL2"));
  EXPECT_EQ(header_in, header);
  EXPECT_EQ(body_in, body);
}

TEST(MemCardWriteFailureTest, EachCauseHasItsOwnStatus) {
  // A used-up quota and a file over the size limit count as a full disk; a read-only disk and
  // missing permission count as a folder that cannot be written. The last two errors have no
  // status of their own and become a card error.
  const std::pair<int, int32_t> cases[] = {{ENOSPC, STATUS_INSUFFICIENT_SPACE},
                                           {EDQUOT, STATUS_INSUFFICIENT_SPACE},
                                           {EFBIG, STATUS_INSUFFICIENT_SPACE},
                                           {EROFS, STATUS_CANNOTMOUNT},
                                           {EACCES, STATUS_CANNOTMOUNT},
                                           {ENOTDIR, STATUS_CARD_ERROR},
                                           {EIO, STATUS_CARD_ERROR}};
  for (const auto& [error, status] : cases) EXPECT_EQ(status, WriteFailureStatus(error)) << error;
}

TEST_F(MemCardTest, DamagedEntryMovesAsideWholeAndNeverOverAnother) {
  const std::vector<uint8_t> header = Pattern(16, 1), body = Pattern(400, 1);
  SaveEntry("ZANVIL0", header, body);
  const std::vector<uint8_t> first = ReadAll(root_ / "ZANVIL0" / "ZANVIL0");
  char moved[64] = {};
  ASSERT_TRUE(SetEntryAside("ZANVIL0", moved, sizeof moved));
  EXPECT_STREQ("ZANVIL0-damaged", moved);
  EXPECT_FALSE(fs::exists(root_ / "ZANVIL0"));
  // Only the folder is renamed; the file inside keeps the name ZANVIL0.
  EXPECT_EQ(first, ReadAll(root_ / "ZANVIL0-damaged" / "ZANVIL0"));

  SaveEntry("ZANVIL0", header, body);
  ASSERT_TRUE(SetEntryAside("ZANVIL0", moved, sizeof moved));
  // The first free name is taken: plain "-damaged" exists from the move above, so numbering starts
  // at 2.
  EXPECT_STREQ("ZANVIL0-damaged2", moved);
  EXPECT_EQ(first, ReadAll(root_ / "ZANVIL0-damaged" / "ZANVIL0"));
  EXPECT_FALSE(SetEntryAside("ZANVIL0", moved, sizeof moved));  // nothing left to move
  // A name that leads out of the save root is refused too.
  EXPECT_FALSE(SetEntryAside("../x", moved, sizeof moved));
}

TEST_F(MemCardTest, LoadRefusesDamagedOrOversizedEntriesWithoutTouchingTheBuffers) {
  const std::vector<uint8_t> header = Pattern(8, 1), body = Pattern(32, 1);
  const std::vector<uint8_t> good = MakeEntry(header, body);
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    uint32_t header_capacity;
    uint32_t body_capacity;
    int32_t status;
  };
  // Flips bits of one byte in a copy of the good file, so the byte is sure to change. The good
  // file has 28 + 8 + 32 = 68 bytes: offset 28 is the first byte of header data and 67 the last
  // byte of the body.
  auto with = [&](size_t offset, uint8_t value) {
    std::vector<uint8_t> bytes = good;
    bytes[offset] ^= value;
    return bytes;
  };
  // In 32 bits the lengths 0xFFFFFFF0 and 0x30 add up to 0x20, so with the 28-byte header the
  // total is 60, just the size of the file made for that case. The size check alone would accept
  // it; each length has to be compared with its buffer.
  auto resealed = [&](uint32_t header_length, uint32_t body_length, size_t file_size) {
    // A consistent header whose lengths claim more than the buffers hold.
    EntryHeader h = MakeEntryHeader(nullptr, header_length, nullptr, body_length);
    std::vector<uint8_t> bytes(file_size);
    EncodeEntryHeader(h, bytes.data());
    return bytes;
  };
  const Case cases[] = {
      {"wrong magic", with(0, 0x01), 8, 32, STATUS_ENTRY_CORRUPTED},
      {"total size", with(4, 0x01), 8, 32, STATUS_ENTRY_CORRUPTED},
      {"self checksum", with(24, 0x01), 8, 32, STATUS_ENTRY_CORRUPTED},
      {"header data changed", with(28, 0x40), 8, 32, STATUS_ENTRY_CORRUPTED},
      {"body changed", with(28 + 8 + 31, 0x40), 8, 32, STATUS_ENTRY_CORRUPTED},
      {"header longer than buffer", good, 7, 32, STATUS_ENTRY_CORRUPTED},
      {"body longer than buffer", good, 8, 31, STATUS_ENTRY_CORRUPTED},
      {"lengths wrap 32 bits", resealed(0xFFFFFFF0u, 0x30u, 28 + 0x20), 8, 32, STATUS_ENTRY_CORRUPTED},
      {"huge body", resealed(8, 0x7FFFFFF0u, 64), 8, 32, STATUS_ENTRY_CORRUPTED},
      {"shorter than a header", std::vector<uint8_t>(good.begin(), good.begin() + 20), 8, 32,
       STATUS_ENTRY_CORRUPTED},
      {"empty", {}, 8, 32, STATUS_ENTRY_CORRUPTED},
      {"truncated", std::vector<uint8_t>(good.begin(), good.end() - 1), 8, 32, STATUS_ENTRY_CORRUPTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteAll(root_ / "ZANVIL0" / "ZANVIL0", c.file);
    // The 0xEE filling reveals any byte written during a refused load. The vectors keep their full
    // 8 and 32 bytes even where a smaller capacity is passed, so a write past that capacity would
    // show up as a changed byte.
    std::vector<uint8_t> header_in(8, 0xEE), body_in(32, 0xEE);
    Load("ZANVIL0", header_in.data(), c.header_capacity, body_in.data(), c.body_capacity, u"Slot 1");
    Run();
    EXPECT_THAT(client_.TakeEvents(), ElementsAre("show 1", "clear", "failed 1 " + std::to_string(c.status)));
    EXPECT_EQ(client_.shown, u"Loading Slot 1 failed");
    EXPECT_EQ(header_in, std::vector<uint8_t>(8, 0xEE));
    EXPECT_EQ(body_in, std::vector<uint8_t>(32, 0xEE));
  }
  // A folder where the entry's file belongs is as damaged as a bad file.
  fs::remove(root_ / "ZANVIL0" / "ZANVIL0");
  // The folder takes the place of the entry's file, and the expected status is 8, as for a bad
  // file.
  fs::create_directories(root_ / "ZANVIL0" / "ZANVIL0");
  {
    std::vector<uint8_t> header_in(8), body_in(32);
    Load("ZANVIL0", header_in.data(), 8, body_in.data(), 32, u"x");
    Run();
    EXPECT_THAT(client_.TakeEvents(), ElementsAre("show 1", "clear", "failed 1 8"));
  }

  std::vector<uint8_t> header_in(8), body_in(32);
  // No folder of that name exists, which gives status 9, not found, and not 8 as for a damaged
  // entry.
  Load("ZANVIL7", header_in.data(), 8, body_in.data(), 32, u"x");
  Run();
  EXPECT_THAT(client_.TakeEvents(), ElementsAre("show 1", "clear", "failed 1 9"));
}

TEST_F(MemCardTest, LoadReadsOnlyTheWantedParts) {
  const std::vector<uint8_t> header = Pattern(8, 4), body = Pattern(32, 4);
  WriteAll(root_ / "ZANVIL0" / "ZANVIL0", MakeEntry(header, body));
  // Suppresses only the completion notice; the failure message stays on, which is why the refused
  // load at the end still logs "show 1".
  SetMonitor(1, kBitLoadComplete);

  std::vector<uint8_t> header_in(8);
  Load("ZANVIL0", header_in.data(), 8, nullptr, 0, u"x");
  Run();
  EXPECT_EQ(header_in, header);

  std::vector<uint8_t> body_in(32);
  Load("ZANVIL0", nullptr, 0, body_in.data(), 32, u"x");
  Run();
  EXPECT_EQ(body_in, body);
  EXPECT_THAT(client_.TakeEvents(), ElementsAre("loaded ZANVIL0", "loaded ZANVIL0"));

  // With neither buffer the client supplies both, or refuses.
  std::vector<uint8_t> ready_header(8), ready_body(32);
  client_.ready_header = ready_header.data();
  client_.ready_body = ready_body.data();
  Load("ZANVIL0", nullptr, 0, nullptr, 0, u"x");
  Run();
  // The lengths given to the client come from the entry's header, so it can choose buffers of the
  // right size before the data is read.
  EXPECT_THAT(client_.TakeEvents(), ElementsAre("ready ZANVIL0 8 32", "loaded ZANVIL0"));
  EXPECT_EQ(ready_header, header);
  EXPECT_EQ(ready_body, body);

  client_.ready_reply = 1;
  Load("ZANVIL0", nullptr, 0, nullptr, 0, u"x");
  Run();
  // A refusal by the client ends with status 8, the same as a damaged entry, although the file is
  // good.
  EXPECT_THAT(client_.TakeEvents(), ElementsAre("ready ZANVIL0 8 32", "show 1", "clear", "failed 1 8"));
}

TEST_F(MemCardTest, FindReportsMatchingFolders) {
  Find("ZANVIL*");
  // The client is told to drop its old list within the call itself, before any Update.
  EXPECT_THAT(client_.TakeEvents(), ElementsAre("clear-entries"));
  Run();
  EXPECT_THAT(client_.TakeEvents(), ElementsAre("find-done 9"));
  EXPECT_THAT(client_.found, IsEmpty());

  const char* saved_tz = std::getenv("TZ");
  // Copies the value, because setenv may invalidate the pointer that getenv returned. From here on
  // the pointer only tells whether the variable was set.
  const std::string keep_tz = saved_tz ? saved_tz : "";
  // Entry times count in local time, so the zone is fixed to UTC to make them comparable with the
  // clock value below.
  setenv("TZ", "UTC", 1);
  tzset();
  SaveEntry("ZANVIL1", Pattern(4, 1), Pattern(60, 1));
  // 946684800 is the number of seconds from the Unix epoch to 2000-01-01 00:00 UTC, which turns
  // the clock value into the service's time scale.
  const int64_t now_since_2000 = static_cast<int64_t>(std::time(nullptr)) - 946684800;
  // Lower case checks that the pattern matches letters in either case. With no entry file inside,
  // the folder must still be listed, as corrupted and with size 0.
  fs::create_directories(root_ / "zanvil0");  // a folder without its file
  fs::create_directories(root_ / "OTHER0");
  std::ofstream(root_ / "ZANVIL9") << "a file, not an entry";
  client_.TakeEvents();

  Find("ZANVIL*");
  Run();
  EXPECT_THAT(client_.TakeEvents(), ElementsAre("clear-entries", "find-done 0"));
  ASSERT_EQ(client_.found.size(), 2u);
  // The expected order is that of byte values, with "Z" (0x5A) before "z" (0x7A); sorting without
  // regard to case would put zanvil0 first.
  EXPECT_STREQ(client_.found[0].name, "ZANVIL1");
  EXPECT_EQ(client_.found[0].status, STATUS_OK);
  EXPECT_EQ(client_.found[0].size, 28u + 4 + 60);
  // The user data size leaves out the 28-byte header: 4 + 60 = 64 of the 92 bytes in the file.
  EXPECT_EQ(client_.found[0].user_data_size, 64u);
  EXPECT_NEAR(static_cast<double>(client_.found[0].modified), static_cast<double>(now_since_2000), 5.0);
  EXPECT_STREQ(client_.found[1].name, "zanvil0");
  EXPECT_EQ(client_.found[1].status, STATUS_ENTRY_CORRUPTED);
  EXPECT_EQ(client_.found[1].size, 0u);
  // The zone belongs to the whole process, so later tests need it back. A variable that was not
  // set is removed again, and tzset makes the C library read the change.
  if (saved_tz) {
    setenv("TZ", keep_tz.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

// A first save killed mid-write leaves only the writer's temporary file; it
// must not list as a damaged entry that loading then cannot find.
TEST_F(MemCardTest, FindClearsAFirstSaveKilledMidWrite) {
  fs::create_directories(root_ / "ZANVIL3");
  std::ofstream(root_ / "ZANVIL3" / "ZANVIL3.tmp") << "half a save";
  SaveEntry("ZANVIL4", Pattern(4, 1), Pattern(8, 1));
  // Here a complete entry lies beside the temporary file, so the folder must stay and be listed as
  // good.
  std::ofstream(root_ / "ZANVIL4" / "ZANVIL4.tmp") << "half of a later save";
  client_.TakeEvents();

  Find("ZANVIL*");
  Run();
  EXPECT_THAT(client_.TakeEvents(), ElementsAre("clear-entries", "find-done 0"));
  ASSERT_EQ(client_.found.size(), 1u);
  EXPECT_STREQ(client_.found[0].name, "ZANVIL4");
  EXPECT_EQ(client_.found[0].status, STATUS_OK);
  // Find itself removes the folder that held nothing but the unfinished file.
  EXPECT_FALSE(fs::exists(root_ / "ZANVIL3"));
}

TEST_F(MemCardTest, DeleteAsksAndRemovesTheEntry) {
  SaveEntry("ZANVIL0", Pattern(4, 1), Pattern(8, 1));
  client_.TakeEvents();

  Delete("ZANVIL0", u"Slot 1");
  Run(kAnswerNo);
  // The text names the message argument, not the entry, so the client can show the player its own
  // wording.
  EXPECT_EQ(client_.shown, u"Delete Slot 1?");
  EXPECT_THAT(client_.TakeEvents(), ElementsAre("show 2", "clear", "failed 2 0"));
  EXPECT_TRUE(fs::exists(root_ / "ZANVIL0" / "ZANVIL0"));

  Delete("ZANVIL0", u"Slot 1");
  Run(kAnswerYes);
  EXPECT_THAT(client_.TakeEvents(), ElementsAre("show 2", "clear", "show 1", "clear", "deleted ZANVIL0"));
  EXPECT_FALSE(fs::exists(root_ / "ZANVIL0"));

  // The question comes even though the entry is gone; only after Yes does the delete find nothing
  // and end with status 9.
  Delete("ZANVIL0", u"Slot 1");
  Run(kAnswerYes);
  EXPECT_THAT(client_.TakeEvents(), ElementsAre("show 2", "clear", "show 1", "clear", "failed 1 9"));
}

TEST_F(MemCardTest, BootupCheckLoadsTheFoundItemsQuietly) {
  const std::vector<uint8_t> header = Pattern(8, 5), body = Pattern(32, 5);
  WriteAll(root_ / "ZANVIL0" / "ZANVIL0", MakeEntry(header, body));
  std::vector<uint8_t> ready_header(8), ready_body(32);
  client_.ready_header = ready_header.data();
  client_.ready_body = ready_body.data();

  // The first name differs in case from the folder on disk and must still be found, and the
  // callbacks carry the name as the client wrote it. The second item has no entry, and its status
  // 9 becomes the status of the whole check although the first item loaded.
  const LoadItem items[] = {{"zanvil0", u"first"}, {"ZANVIL1", u"second"}};
  BootupCheck(0, 2, items);
  EXPECT_EQ(Update(16), kOpBootupCheck);
  Run();
  // The found entry loads without its notice; the missing one fails without a message.
  EXPECT_THAT(client_.TakeEvents(),
              ElementsAre("ready zanvil0 8 32", "loaded zanvil0", "failed 1 9", "bootup 9 65536 0 0"));
  EXPECT_EQ(ready_body, body);

  // An empty list may come with a null pointer and ends with STATUS_OK.
  BootupCheck(0, 0, nullptr);
  Run();
  EXPECT_THAT(client_.TakeEvents(), ElementsAre("bootup 0 65536 0 0"));
}

TEST_F(MemCardTest, RequestsWaitBehindTheRunningOne) {
  const std::vector<uint8_t> header = Pattern(4, 6), body = Pattern(8, 6);
  SaveInfo info{nullptr, u"p", 4, 8};
  // With both notices suppressed nothing waits for an answer, which matters because the loop below
  // calls Update directly and never answers.
  SetMonitor(1, kBitSaveComplete | kBitLoadComplete);
  Save("ZANVIL0", header.data(), body.data(), &info);
  std::vector<uint8_t> header_in(4), body_in(8);
  // Started before any Update, so the load waits in the chain and reads the file that the save has
  // yet to write.
  Load("ZANVIL0", header_in.data(), 4, body_in.data(), 8, u"x");
  std::vector<int32_t> codes;
  for (int32_t code = Update(16); code != kOpNone; code = Update(16)) codes.push_back(code);
  EXPECT_THAT(client_.TakeEvents(), ElementsAre("saved ZANVIL0", "loaded ZANVIL0"));
  // Only the first and last codes are compared, so the number of states each operation takes may
  // change without breaking the test.
  EXPECT_EQ(codes.front(), kOpSave);
  EXPECT_EQ(codes.back(), kOpLoad);
  EXPECT_EQ(body_in, body);
}

TEST_F(MemCardTest, CardCheckAndMonitoring) {
  CheckCard(0);
  Run();
  EXPECT_THAT(client_.TakeEvents(), ElementsAre("card 0"));
  EXPECT_EQ(client_.card.card_id, -1);
  EXPECT_GT(client_.card.total_space, 0);

  SetMonitorMode(true);
  EXPECT_EQ(Update(16), kOpMonitorCardCheck);
  EXPECT_EQ(Update(16), kOpMonitorCardCheck);
  EXPECT_THAT(client_.TakeEvents(), ElementsAre("monitor 0 1"));  // later unchanged checks stay quiet

  // Another operation runs between two checks, and monitoring goes on after it.
  SetAutosave(true, "ZANVIL0");
  // With monitoring on, this Update returns kOpAutosave, unlike the 0 seen when the switch ran on
  // its own.
  EXPECT_EQ(Update(16), kOpAutosave);
  EXPECT_EQ(Update(16), kOpMonitorCardCheck);
  EXPECT_THAT(client_.TakeEvents(), ElementsAre("autosave 0 0 1"));

  // Switching off is reported within the call, and the next Update is idle again.
  SetMonitorMode(false);
  EXPECT_THAT(client_.TakeEvents(), ElementsAre("monitor 0 0"));
  EXPECT_EQ(Update(16), kOpNone);
}

}  // namespace
}  // namespace MemCard
}  // namespace Plim
