/*
 * Checks the package header parser on bytes held in memory, then the file I/O object with the
 * engine's memory and stream managers running behind it. The fixture brings those managers up,
 * registers its own `io_` through Init and points it at a private folder holding a good package.
 * Tests that go through sk::ReadFile or sk::WriteFile cover the open, the transfers and the close
 * in one call. The one that calls `io_` directly for its transfers must run the completions itself
 * on the issuing thread. Counts of open files and of pool blocks in use show whether each path
 * gives back what it took.
 */
#include "media/audio/audio_file_io.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "media/audio/audio_file_package.h"
#include "media/audio/audio_test_package_testutil.h"
#include "platform/overlapped/overlapped_file.h"
#include "tools/soundpack/soundpack_writer.h"

namespace sk = platform::soundkit;
namespace ov = platform::overlapped;

namespace {

// Keeps the low byte of each unit, which is enough for the ASCII paths and names used here and
// lets a failed comparison print readable text. The input must be terminated.
std::string Narrow(const char16_t* s) {
  std::string out;
  for (; *s != 0; ++s) out.push_back(static_cast<char>(*s));
  return out;
}

// Stores the value low byte first, as the parser reads it: 0x1000 becomes the bytes 00 10 00 00.
// The four bytes must already exist, since the vector is not grown.
void Put32(std::vector<uint8_t>* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The package sections, for the cases that break one of them.
uint32_t MapSize(const std::vector<uint8_t>& p) { return p[12] | p[13] << 8 | p[14] << 16 | p[15] << 24; }

// The unbroken package is parsed first, so a refusal further down comes from the one field a case
// changed and not from the test package itself.
TEST(AudioFilePackage, MalformedHeadersAreRefusedWhole) {
  const std::vector<uint8_t> good = audio_test::TestPackage();
  AudioPackageLookup lookup;
  ASSERT_TRUE(ParseAudioPackageHeader(good.data(), good.size(), good.size(), &lookup));
  struct Case {
    const char* fault;
    void (*mutate)(std::vector<uint8_t>*);
  };
  // Offsets follow the parser's layout: header size at 4, version at 8, the map, bank and stream
  // sizes at 12, 16 and 20, and the sections from 24 on. The language map comes first, so the bank
  // table's count sits at 24 + MapSize and its first entry 4 bytes later, with the block size at
  // +4 and the file size at +8 inside that entry. Within the map, 24 is the count and 28 the first
  // name offset.
  const Case cases[] = {
      {"wrong magic", [](std::vector<uint8_t>* p) { (*p)[3] = 'X'; }},
      {"header size 0", [](std::vector<uint8_t>* p) { Put32(p, 4, 0); }},
      {"header larger than the file",
       [](std::vector<uint8_t>* p) { Put32(p, 4, static_cast<uint32_t>(p->size())); }},
      {"version 0", [](std::vector<uint8_t>* p) { Put32(p, 8, 0); }},
      {"sections past the header", [](std::vector<uint8_t>* p) { Put32(p, 20, 0x1000); }},
      {"bank count past its table", [](std::vector<uint8_t>* p) { Put32(p, 24 + MapSize(*p), 5); }},
      {"language count past the map", [](std::vector<uint8_t>* p) { Put32(p, 24, 99); }},
      {"name offset outside the map", [](std::vector<uint8_t>* p) { Put32(p, 28, MapSize(*p)); }},
      {"name without terminator",
       [](std::vector<uint8_t>* p) { Put32(p, 24 + MapSize(*p) - 4, 0x78787878u); }},
      {"file running past the package",
       [](std::vector<uint8_t>* p) { Put32(p, 24 + MapSize(*p) + 4 + 8, 1u << 30); }},
      {"block size 0", [](std::vector<uint8_t>* p) { Put32(p, 24 + MapSize(*p) + 4 + 4, 0); }},
  };
  // Each case starts from a fresh copy, so faults do not add up.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    std::vector<uint8_t> bad = good;
    c.mutate(&bad);
    uint32_t header = 0;
    // The prefix check and the full parse are joined as a loader would use them, so a fault may be
    // caught by either. A wrong magic or a zero header size already stops at the prefix.
    const bool prefix = ReadAudioPackagePrefix(bad.data(), bad.size(), bad.size(), &header);
    EXPECT_FALSE(prefix && ParseAudioPackageHeader(bad.data(), bad.size(), bad.size(), &lookup));
  }
}

// A language look-up has to match the whole name: "englis" stops before a stored 'h' and "french!"
// runs on past the stored terminator, so both give 0.
TEST(AudioFilePackage, LookUpsFindEveryEntryAndNothingElse) {
  const std::vector<uint8_t> p = audio_test::TestPackage();
  AudioPackageLookup lookup;
  ASSERT_TRUE(ParseAudioPackageHeader(p.data(), p.size(), p.size(), &lookup));
  EXPECT_EQ(audio_test::kEnglish, FindAudioPackageLanguage(lookup, u"english(uk)", 11));
  EXPECT_EQ(audio_test::kFrench, FindAudioPackageLanguage(lookup, u"french", 6));
  EXPECT_EQ(0u, FindAudioPackageLanguage(lookup, u"English(UK)", 11));  // the map is lower-case
  EXPECT_EQ(0u, FindAudioPackageLanguage(lookup, u"englis", 6));
  EXPECT_EQ(0u, FindAudioPackageLanguage(lookup, u"french!", 7));
  const uint32_t level = soundpack::FileIdOf("Level");
  AudioPackageEntry e;
  // The same file id is packed once per language, so the id alone does not settle which entry is
  // meant. The bytes are compared as well, to prove that the French entry came back.
  ASSERT_TRUE(FindAudioPackageEntry(lookup.bankTable, lookup.bankTableSize, level, audio_test::kFrench, &e));
  // Data offsets count from the start of the package, not from the end of its header, so the
  // entry's bytes begin at startBlock * blockSize in the whole buffer.
  EXPECT_EQ(std::string("Level-fr"), std::string(p.begin() + e.startBlock * e.blockSize,
                                                 p.begin() + e.startBlock * e.blockSize + e.fileSize));
  EXPECT_TRUE(FindAudioPackageEntry(lookup.bankTable, lookup.bankTableSize, level, audio_test::kEnglish, &e));
  // An entry stored under a language is not found with language 0; the look-up does not fall back.
  // The next two ids lie at the ends of the range, where the binary search runs off one side of
  // the table.
  EXPECT_FALSE(FindAudioPackageEntry(lookup.bankTable, lookup.bankTableSize, level, 0, &e));
  EXPECT_FALSE(FindAudioPackageEntry(lookup.bankTable, lookup.bankTableSize, 0, 0, &e));
  EXPECT_FALSE(FindAudioPackageEntry(lookup.bankTable, lookup.bankTableSize, 0xFFFFFFFFu, 0, &e));
  EXPECT_TRUE(FindAudioPackageEntry(lookup.streamTable, lookup.streamTableSize, 123, 0, &e));
  EXPECT_EQ(16u, e.fileSize);
}

// The file I/O with the engine's memory and stream managers behind it, the
// sound folder of a private working folder as its base path.
class AudioFileIOTest : public ::testing::Test {
 protected:
  // The order matters: both managers must be up before Init, and scheduler type 2 is the one Init
  // accepts. The base path ends in a separator because file names are appended to it directly. The
  // open-file count is taken before a package is loaded, so a loaded package later shows as one
  // more.
  void SetUp() override {
    ASSERT_EQ(sk::kSuccess, sk::MemoryInit(20));
    ASSERT_TRUE(sk::StreamCreate(sk::StreamSettings()));
    settings_.schedulerType = 2;
    settings_.granularity = 64;  // several transfers per file
    ASSERT_EQ(sk::kSuccess, io_.Init(settings_));
    folder_.Write("SOUND/Zanvil.pck", audio_test::TestPackage());
    ASSERT_EQ(sk::kSuccess, io_.SetBasePath(u"SOUND/"));
    openFiles_ = ov::test::OpenFileCount();
  }
  // Takes things down in the reverse order of SetUp, so `io_` lets go of its device and pools
  // while the managers still exist.
  void TearDown() override {
    io_.Term();
    sk::StreamDestroy();
    sk::MemoryTerm();
  }
  // Takes no I/O object: the engine reaches `io_` through the resolver that Init registered. The
  // result comes back through the pointer so that a test can check the bytes and the code
  // separately.
  std::vector<uint8_t> ReadAll(sk::Result* result, const char16_t* name, sk::FileSystemFlags flags) {
    std::vector<uint8_t> bytes;
    *result = sk::ReadFile(name, flags, &bytes);
    return bytes;
  }

  // Declared before `io_`, so the folder is created first and destroyed last, after the object
  // that opens files in it.
  audio_test::Folder folder_{"audio-file-io"};
  sk::DeviceSettings settings_;
  AudioFileIO io_;
  int openFiles_ = 0;
};

// Covers refusals at different stages of loading: a zero header size and a wrong magic fail on the
// prefix, while a bank table size of 0x4000 fails only once the whole header has been read.
TEST_F(AudioFileIOTest, BadPackagesAreRefusedAndLeaveNoFileOpen) {
  std::vector<uint8_t> zeroHeader = audio_test::TestPackage();
  Put32(&zeroHeader, 4, 0);
  std::vector<uint8_t> magic = audio_test::TestPackage();
  magic[0] = 'B';
  std::vector<uint8_t> sizes = audio_test::TestPackage();
  Put32(&sizes, 16, 0x4000);
  folder_.Write("SOUND/zero.pck", zeroHeader);
  folder_.Write("SOUND/magic.pck", magic);
  folder_.Write("SOUND/sizes.pck", sizes);
  // Starts at a value that is not 0, so the check below proves that a failed load writes 0 to the
  // id.
  uint32_t id = 99;
  for (const char16_t* name : {u"zero.pck", u"magic.pck", u"sizes.pck"}) {
    SCOPED_TRACE(Narrow(name));
    EXPECT_EQ(sk::kFail, io_.LoadFilePackage(name, &id));
    EXPECT_EQ(0u, id);
    EXPECT_EQ(openFiles_, ov::test::OpenFileCount());
    EXPECT_EQ(nullptr, io_.packages);
  }
  EXPECT_EQ(sk::kFileNotFound, io_.LoadFilePackage(u"missing.pck", &id));
  // A name of 260 characters leaves no room for the terminator and is an invalid parameter, unlike
  // a well-formed name that is simply not there.
  EXPECT_EQ(sk::kInvalidParameter, io_.LoadFilePackage(std::u16string(260, u'a').c_str(), &id));
}

// The directory is given with capitals and a trailing separator of either kind, while the map
// holds "english(uk)". Setting it must therefore lower-case the name and drop the separator before
// the look-up. A language that the map lacks resets the current one to 0 and does not keep the
// previous choice.
TEST_F(AudioFileIOTest, TheLanguageDirectoryPicksTheLowerCasedMapName) {
  uint32_t id = 0;
  ASSERT_EQ(sk::kSuccess, io_.LoadFilePackage(u"Zanvil.pck", &id));
  EXPECT_GT(id, 0u);
  EXPECT_EQ(0u, io_.packages->lookup.currentLanguage);  // no language directory yet
  EXPECT_EQ(sk::kSuccess, io_.SetLanguageDirectory(u"English(UK)\\"));
  EXPECT_EQ(audio_test::kEnglish, io_.packages->lookup.currentLanguage);
  EXPECT_EQ(sk::kInvalidLanguage, io_.SetLanguageDirectory(u"German\\"));
  EXPECT_EQ(0u, io_.packages->lookup.currentLanguage);
  EXPECT_EQ(sk::kSuccess, io_.SetLanguageDirectory(u"French/"));
  EXPECT_EQ(audio_test::kFrench, io_.packages->lookup.currentLanguage);
}

TEST_F(AudioFileIOTest, BanksAndStreamsComeFromThePackageBeforeLooseFiles) {
  ASSERT_EQ(sk::kSuccess, io_.LoadFilePackage(u"Zanvil.pck", nullptr));
  ASSERT_EQ(sk::kSuccess, io_.SetLanguageDirectory(u"English(UK)/"));
  sk::FileSystemFlags bank;
  sk::FileSystemFlags localBank;
  localBank.languageSpecific = true;
  sk::Result r;
  EXPECT_EQ(audio_test::PackedBytesOf("Init"), ReadAll(&r, u"Init.bnk", bank));
  EXPECT_EQ(sk::kSuccess, r);
  // The name is spelled in lower case although the bank was packed as "Level": the file id made
  // from a name must not depend on its case.
  EXPECT_EQ(audio_test::PackedBytesOf("Level"), ReadAll(&r, u"level.bnk", localBank));
  // Only the French speech bank is packed: the English one is a loose file
  // under the language directory, and is missing until it is written.
  ReadAll(&r, u"Speech.bnk", localBank);
  EXPECT_EQ(sk::kFileNotFound, r);
  folder_.Write("SOUND/English(UK)/Speech.bnk", audio_test::PackedBytesOf("loose speech"));
  EXPECT_EQ(audio_test::PackedBytesOf("loose speech"), ReadAll(&r, u"Speech.bnk", localBank));

  sk::FileSystemFlags stream;
  stream.codecId = 4;
  std::vector<uint8_t> bytes;
  // Streams are asked for by number. The same flags serve both reads, and only the language flag
  // changes: 123 is stored under language 0 and 456 under English.
  EXPECT_EQ(sk::kSuccess, sk::ReadFile(123u, stream, &bytes));
  EXPECT_EQ(audio_test::PackedBytesOf("stream 123 bytes"), bytes);
  stream.languageSpecific = true;
  EXPECT_EQ(sk::kSuccess, sk::ReadFile(456u, stream, &bytes));
  EXPECT_EQ(audio_test::PackedBytesOf("english speech"), bytes);
  // Closing a packaged file keeps the package's own file open.
  EXPECT_EQ(openFiles_ + 1, ov::test::OpenFileCount());
}

// No package is loaded, so the language directory matters only as text in the path. It keeps the
// separator it was given, which is why the expected paths mix both kinds.
TEST_F(AudioFileIOTest, LoosePathsFollowTheCodecAndTheLanguage) {
  io_.SetLanguageDirectory(u"English(UK)\\");
  struct Case {
    uint32_t codec;
    bool language;
    const char* path;
  };
  for (Case c : {Case{4, true, "SOUND/English(UK)\\123.ogg"}, Case{4, false, "SOUND/123.ogg"},
                 Case{2, false, "SOUND/123.wav"}, Case{0, false, "SOUND/123.bnk"},
                 Case{3, true, "SOUND/English(UK)\\123.xma"}}) {
    SCOPED_TRACE(c.path);
    sk::FileSystemFlags flags;
    flags.codecId = c.codec;
    flags.languageSpecific = c.language;
    char16_t path[AudioFileIO::kPathChars];
    ASSERT_EQ(sk::kSuccess, io_.BuildPath(123u, &flags, path));
    EXPECT_EQ(c.path, Narrow(path));
  }
  sk::FileSystemFlags other;
  other.companyId = 2;
  char16_t path[AudioFileIO::kPathChars];
  // An id has no path under this company, whereas codec 201 below still accepts a name and passes
  // it through unchanged.
  EXPECT_EQ(sk::kFail, io_.BuildPath(123u, &other, path));
  other.companyId = 0;
  other.codecId = 201;
  ASSERT_EQ(sk::kSuccess, io_.BuildPath(u"movie.wav", &other, path));
  EXPECT_EQ("movie.wav", Narrow(path));  // no base path for this codec
}

TEST_F(AudioFileIOTest, PathsStopShortOf260Characters) {
  // Base plus language directory may use 259 characters, no more.
  EXPECT_EQ(sk::kSuccess, io_.SetBasePath(std::u16string(259, u'b').c_str()));
  EXPECT_EQ(sk::kInvalidParameter, io_.SetBasePath(std::u16string(260, u'b').c_str()));
  // The refused base path must leave the 259-character one in place: with it, the two characters
  // of "x/" would make 261, so the directory is refused too.
  EXPECT_EQ(sk::kInvalidParameter, io_.SetLanguageDirectory(u"x/"));
  ASSERT_EQ(sk::kSuccess, io_.SetBasePath(std::u16string(250, u'b').c_str()));
  char16_t path[AudioFileIO::kPathChars];
  sk::FileSystemFlags flags;
  // Nothing is added between base and name: 250 + 9 = 259 characters fit with the terminator in
  // 260 units, and one more does not.
  EXPECT_EQ(sk::kSuccess, io_.BuildPath(u"123456789", &flags, path));  // 259
  EXPECT_EQ(sk::kFail, io_.BuildPath(u"1234567890", &flags, path));    // 260
}

// The test thread plays the part of the engine's I/O thread. The transfer, its buffer and `seen`
// have to stay alive until the completion has run, as the callback reaches them through pointers.
TEST_F(AudioFileIOTest, CompletionsRunOnlyWhenTheIssuingThreadWaits) {
  folder_.Write("SOUND/loose.bin", audio_test::PackedBytesOf("0123456789"));
  sk::FileDesc desc;
  bool sync = false;
  ASSERT_EQ(sk::kSuccess, io_.Open(u"loose.bin", sk::kOpenRead, nullptr, &sync, &desc));
  EXPECT_EQ(10, desc.fileSize);
  // A block size of 0 in the descriptor marks a loose file, while GetBlockSize still has to answer
  // with a usable, nonzero size.
  EXPECT_EQ(0u, desc.blockSize);
  EXPECT_EQ(2048u, io_.GetBlockSize(desc));
  struct Seen {
    int calls = 0;
    sk::Result result = sk::kFail;
  } seen;
  std::vector<uint8_t> buffer(8);
  sk::Transfer transfer;
  transfer.buffer = buffer.data();
  transfer.bufferSize = 8;
  transfer.position = 4;
  transfer.cookie = &seen;
  transfer.callback = [](sk::Transfer* t, sk::Result r) {
    auto* s = static_cast<Seen*>(t->cookie);
    ++s->calls;
    s->result = r;
  };
  ASSERT_EQ(sk::kSuccess, io_.Read(desc, sk::Heuristics(), transfer));
  // A pool block is held while the read is in flight and goes back when its completion runs.
  EXPECT_EQ(1, sk::test::BlocksInUse());
  // Another thread's wait runs none of this thread's completions.
  std::thread([] { ov::RunCompletions(); }).join();
  EXPECT_EQ(0, seen.calls);
  EXPECT_EQ(1u, ov::RunCompletions());
  EXPECT_EQ(1, seen.calls);
  EXPECT_EQ(sk::kSuccess, seen.result);
  // Reading 8 bytes at position 4 of a 10-byte file reaches the end after 6, and such a short read
  // still counts as a success.
  EXPECT_EQ(6u, transfer.sizeTransferred);
  EXPECT_EQ(0, sk::test::BlocksInUse());

  // A cancelled read completes as a failure; a refused one answers at once.
  ASSERT_EQ(sk::kSuccess, io_.Read(desc, sk::Heuristics(), transfer));
  bool all = true;
  // Cancel does not replace the completion: the callback still runs in the next wait, this time
  // with a failure, so the transfer must not be released before then.
  io_.Cancel(desc, transfer, all);
  ov::RunCompletions();
  EXPECT_EQ(2, seen.calls);
  EXPECT_EQ(sk::kFail, seen.result);
  ov::test::RefuseNextIssues(1);
  // The block is back without a wait in between, because a read that was never issued has no
  // completion to return it.
  EXPECT_EQ(sk::kFail, io_.Read(desc, sk::Heuristics(), transfer));
  EXPECT_EQ(0, sk::test::BlocksInUse());
  EXPECT_EQ(sk::kSuccess, io_.Close(desc));
}

TEST_F(AudioFileIOTest, WritesGoThroughTheIoThreadAndReadBack) {
  std::vector<uint8_t> data(1000);
  // The pattern repeats only every 256 bytes, so neighbouring 64-byte pieces differ and a transfer
  // written to or read from a neighbour's position would show.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  sk::FileSystemFlags flags;
  flags.codecId = 2;
  ASSERT_EQ(sk::kSuccess, sk::WriteFile(u"written.wav", sk::kOpenWriteOverwrite, flags, data.data(), 1000));
  sk::Result r;
  EXPECT_EQ(data, ReadAll(&r, u"written.wav", flags));
  EXPECT_EQ(sk::kSuccess, r);
  sk::FileDesc desc;
  EXPECT_EQ(sk::kInvalidParameter,
            io_.Open(u"written.wav", static_cast<sk::OpenMode>(7), &flags, nullptr, &desc));
  // No package is loaded here, so the count equals the starting one only if the write, the read
  // back and the refused open all left no file open.
  EXPECT_EQ(openFiles_, ov::test::OpenFileCount());
}

// Does without the fixture, whose SetUp needs Init to succeed. A refused Init leaves the object
// fit for a second try, and Term has to withdraw the resolver that the successful one registered.
TEST(AudioFileIOInit, NeedsTheDeferredScheduler) {
  ASSERT_EQ(sk::kSuccess, sk::MemoryInit(20));
  ASSERT_TRUE(sk::StreamCreate(sk::StreamSettings()));
  AudioFileIO io;
  sk::DeviceSettings settings;
  settings.schedulerType = 1;
  EXPECT_EQ(sk::kFail, io.Init(settings));
  settings.schedulerType = 2;
  EXPECT_EQ(sk::kSuccess, io.Init(settings));
  EXPECT_EQ(&io, sk::GetFileLocationResolver());
  io.Term();
  EXPECT_EQ(nullptr, sk::GetFileLocationResolver());
  sk::StreamDestroy();
  sk::MemoryTerm();
}

}  // namespace
