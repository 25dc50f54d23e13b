/*
 * Drives the archive device end to end: archives are packed in memory, written to a temporary
 * directory, added to the handler and read back through the file-system manager. The fixture
 * mounts the handler as a device, puts "big:" on the search path and captures report and alert
 * lines, which the tests for refused or cut-off archives inspect. Archives a test leaves in
 * `added` are removed when it ends, so a test that removes one itself must take it out of that
 * list too. The later tests damage packed bytes by hand at fixed offsets and so depend on the
 * exact layout of the header block.
 */
#include "services/fs/big_archive.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "services/fs/fs_report.h"
#include "services/fs/fs_testutil.h"
#include "tools/bigpack/big_writer.h"

namespace qn::core {
namespace {

using filesystem::File;
using filesystem::FindData;
using filesystem::Manager;
using filesystem::Request;
using filesystem::testing::TempDir;

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// The sinks receive nothing but the line, so the captured text lives in globals. SetUp empties
// them, otherwise the tests that count reports would also count those of an earlier test.
std::vector<std::string> gReports;
void CaptureReport(const char* line) { gReports.emplace_back(line); }
std::vector<std::string> gAlerts;
void CaptureAlert(const char* line) { gAlerts.emplace_back(line); }

class BigArchiveTest : public ::testing::Test {
 public:
  void SetUp() override {
    manager = Manager::Init(filesystem::ManagerParameters());
    queue = manager->AddDevice(&big, 1);
    manager->SetSearchPath(dir.GamePath().c_str());
    // "big:" goes in front of the game path, so a bare name such as "Game.cfg" is looked up in the
    // archives before the disk.
    manager->PrependSearchPath("big:");
    gReports.clear();
    gAlerts.clear();
    filesystem::SetReportSink(CaptureReport);
    filesystem::SetAlertSink(CaptureAlert);
  }
  void TearDown() override {
    filesystem::SetReportSink(nullptr);
    filesystem::SetAlertSink(nullptr);
    // The device leaves the manager first, so no new open can reach the handler through it while
    // the archives are taken away.
    manager->RemoveDevice(queue);
    // Last added goes first: a nested archive holds a member of its outer archive open, and the
    // outer one is refused until the nested one is gone.
    while (!added.empty()) {
      big.RemoveArchive(added.back());
      added.pop_back();
    }
    Manager::Destroy();
  }

  // Packs `members`, writes them to `file` in the game directory and adds the result. Returns null
  // when the handler refuses the archive; only an accepted one is put in `added`.
  BigArchive* Add(const std::string& file, const std::vector<bigpack::Member>& members,
                  const bigpack::Options& options = bigpack::Options()) {
    std::string error;
    const auto bytes = bigpack::BuildArchive(members, options, &error);
    EXPECT_FALSE(bytes.empty()) << error;
    dir.Write(file, bytes);
    BigArchive* archive = big.AddArchiveFromFile(dir.GamePath(file).c_str());
    if (archive != nullptr) added.push_back(archive);
    return archive;
  }

  // Opens, reads whole and closes through the file system; null text when
  // the open fails.
  bool ReadMember(const std::string& path, std::string* text) {
    Request request;
    manager->Open(path.c_str(), 0, nullptr, 0, nullptr, &request);
    File* file = manager->GetFile(&request);
    if (file == nullptr) return false;
    // Asks for 16 bytes more than the member has, so a read that ran on into the next member would
    // show as extra text. A 259-byte member is read with a count of 275 and must still give 259.
    // It also keeps the buffer from being empty for a zero-byte member.
    std::vector<char> buffer(static_cast<size_t>(file->size) + 16);
    manager->Read(&request, file, buffer.data(), 0, buffer.size(), nullptr, nullptr, 0);
    // The length comes from the bytes transferred and not from file->size, so a short read shows
    // in the text.
    text->assign(buffer.data(), static_cast<size_t>(manager->GetBytesTransferred(&request)));
    manager->Close(&request, file, nullptr, nullptr, 0);
    // The request is a local and must be finished with before it goes out of scope. Callers also
    // remove the archive right after this, which is refused while the member is still open.
    manager->Wait(kWaitForever, &request);
    return true;
  }

  // Asks the handler directly, without the manager. FindFirst already fills in the first match,
  // hence the do-while; no match at all gives an empty list.
  std::vector<std::string> List(const char* pattern) {
    std::vector<std::string> names;
    FindData data;
    void* find = big.FindFirst(pattern, &data);
    if (find == nullptr) return names;
    do {
      names.emplace_back(data.name);
    } while (big.FindNext(find, &data));
    EXPECT_TRUE(big.FindClose(find));
    return names;
  }

  // Declared before `big` and so destroyed after it: the directory outlives the handler that has
  // files in it open.
  TempDir dir;
  Manager* manager = nullptr;
  BigHandler big;
  filesystem::DeviceQueue* queue = nullptr;
  // Archives still to be removed by TearDown, in the order they were added. After a RemoveArchive
  // of its own a test pops the entry, or the same pointer would be removed twice.
  std::vector<BigArchive*> added;
};

TEST_F(BigArchiveTest, EveryKindAndWidthReadsItsMembers) {
  // 259 is 0x0103, so the size needs two bytes of its field and a wrong byte order would show:
  // swapped in a 2-byte field it would read as 0x0301 = 769.
  const std::vector<bigpack::Member> members = {
      {"Game.cfg", std::vector<uint8_t>(259, 'g')},
      {"data/file.bin", Bytes("member two")},
      {"empty", {}},
  };
  struct Case {
    int kind;
    char width;
    const char* trailer;
  } cases[] = {{0, 'F', ""}, {0, '4', "V0012345"}, {0, '3', ""}, {0, '2', "Z999abcd"},
               {1, 0, ""},   {1, 0, "A000    "},   {2, 0, ""},   {2, 0, "V0010000"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "kind " << c.kind << " width " << c.width << " trailer " << c.trailer);
    bigpack::Options options;
    options.kind = c.kind;
    // Only the name directory has a field width. The cases of the other kinds carry 0 and get 'F'
    // as a filler.
    options.width = c.width != 0 ? c.width : 'F';
    options.trailer = c.trailer;
    BigArchive* archive = Add("a.big", members, options);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(archive->directory.hasTrailer(), c.trailer[0] != 0);
    std::string text;
    ASSERT_TRUE(ReadMember("Game.cfg", &text));
    EXPECT_EQ(text, std::string(259, 'g'));
    ASSERT_TRUE(ReadMember("big:/data/file.bin", &text));
    EXPECT_EQ(text, "member two");
    // A zero-byte member must open like any other; only its read gives nothing. The path also
    // shows that the separator after "big:" may be left out.
    ASSERT_TRUE(ReadMember("big:empty", &text));
    EXPECT_EQ(text, "");
    EXPECT_FALSE(ReadMember("big:/missing", &text));
    // Each pass reuses the name a.big, so the archive has to go before the next one is written.
    // Left in the list, it would also answer the next pass's look-ups, since the first archive
    // wins.
    EXPECT_TRUE(big.RemoveArchive(archive));
    added.pop_back();
  }
}

TEST_F(BigArchiveTest, LookUpFindsEveryMemberAndTheFirstOfARepeatedName) {
  // Enough members that the look-up index has collisions; a name repeated
  // (in another case for the name kinds, exactly for the hashed kind) must
  // give the member that comes first in the directory.
  std::vector<bigpack::Member> members;
  for (int i = 0; i < 300; ++i) members.push_back({"dir/m" + std::to_string(i), Bytes(std::to_string(i))});
  // The first copy sits at index 150 and the repeat is appended at index 301, so entries before,
  // between and after them share the index with both.
  members.insert(members.begin() + 150, {"Twice.dat", Bytes("first")});
  for (int kind : {0, 1, 2}) {
    SCOPED_TRACE(::testing::Message() << "kind " << kind);
    std::vector<bigpack::Member> with_repeat = members;
    // Hashed names count as repeated only when their bytes are equal, as the hash is taken over
    // the exact bytes. "TWICE.DAT" would be a different member there.
    with_repeat.push_back({kind == 2 ? "Twice.dat" : "TWICE.DAT", Bytes("second")});
    bigpack::Options options;
    options.kind = kind;
    BigArchive* archive = Add("a.big", with_repeat, options);
    ASSERT_NE(archive, nullptr);
    std::string text;
    for (int i = 0; i < 300; i += 7) {
      ASSERT_TRUE(ReadMember("dir/m" + std::to_string(i), &text));
      EXPECT_EQ(text, std::to_string(i));
    }
    ASSERT_TRUE(ReadMember("Twice.dat", &text));
    EXPECT_EQ(text, "first");
    if (kind != 2) {
      ASSERT_TRUE(ReadMember("twice.DAT", &text));
      EXPECT_EQ(text, "first");
    }
    // The numbers run from 0 to 299, so this is a near miss: it shares its whole prefix with
    // stored names and must still not be found.
    EXPECT_FALSE(ReadMember("dir/m300", &text));
    EXPECT_TRUE(big.RemoveArchive(archive));
    added.pop_back();
  }
}

TEST_F(BigArchiveTest, TrailerNeedsALetterAndThreeDigits) {
  const std::vector<bigpack::Member> members = {{"x", Bytes("1")}};
  for (const auto& [trailer, expected] :
       {std::pair<const char*, bool>{"V001abcd", true}, {"v01xabcd", false}, {"1001abcd", false}}) {
    bigpack::Options options;
    options.trailer = trailer;
    BigArchive* archive = Add("t.big", members, options);
    // An unrecognised trailer does not refuse the archive. "v01x" has a letter where the third
    // digit belongs and "1001" a digit where the letter belongs; in both cases the archive loads
    // and merely reports no trailer.
    ASSERT_NE(archive, nullptr) << trailer;
    EXPECT_EQ(archive->directory.hasTrailer(), expected) << trailer;
    big.RemoveArchive(archive);
    added.pop_back();
  }
}

TEST_F(BigArchiveTest, NameRulesAndSearchOrder) {
  dir.Write("Game.cfg", "on disk");
  dir.Write("disk-only.txt", "disk");
  // The order of these three calls is the search order. "data/file.bin" is in the first two
  // archives under different case, and Game.cfg is on disk as well, so each expected text tells
  // which copy was served.
  Add("first.big", {{"data/file.bin", Bytes("first")}, {"Game.cfg", Bytes("archived")}});
  Add("second.big", {{"DATA/FILE.BIN", Bytes("second")}, {"data\\back.bin", Bytes("back")}});
  Add("hashed.big", {{"Hashed/Name", Bytes("hashed")}}, bigpack::Options{2, 'F', "", 1});
  const struct {
    const char* path;
    const char* expected;  // null: not found
  } cases[] = {
      {"Game.cfg", "archived"},    // the archive comes first on the search path
      {"data/FILE.BIN", "first"},  // names ignore case; the first archive wins
      {"big:\\data/file.bin", "first"}, {"data\\file.bin", nullptr},  // separators are compared as stored
      {"data\\back.bin", "back"},       {"Hashed/Name", "hashed"},
      {"hashed/name", nullptr},  // hashed names must match exactly
      {"disk-only.txt", "disk"},
  };
  for (const auto& c : cases) {
    std::string text;
    const bool found = ReadMember(c.path, &text);
    EXPECT_EQ(found, c.expected != nullptr) << c.path;
    if (found && c.expected != nullptr) {
      EXPECT_EQ(text, c.expected) << c.path;
    }
  }
  std::string text;
  // The archive's name without its drive; one separator after "big:" is dropped.
  const std::string named = "big:/" + dir.path() + "/second.big|data/file.bin";
  // The part before '|' limits the look-up to one archive: first.big comes earlier in the list and
  // has the same member, yet the text must be "second".
  ASSERT_TRUE(ReadMember(named, &text)) << named;
  EXPECT_EQ(text, "second");
  EXPECT_FALSE(ReadMember("big:/" + dir.path() + "/second.big|Game.cfg", &text)) << "named archive only";
  EXPECT_FALSE(ReadMember("big:/" + dir.path() + "/third.big|data/file.bin", &text)) << "no such archive";

  // `base` starts at a value that cannot be the right answer, so the check below also proves that
  // it was written.
  uint64_t base = 1, offset = 0;
  ASSERT_TRUE(big.FindInArchives("data\\back.bin", &base, &offset));
  // For an archive that is a plain file the base carries its place in the list, counted from one,
  // in the upper 32 bits: the second gives 2 << 32 = 8589934592.
  EXPECT_EQ(base, uint64_t{2} << 32) << "second archive in the list";
  EXPECT_EQ(offset, added[1]->directory.Find("data\\back.bin")->offset);
  EXPECT_FALSE(big.FindInArchives("nothing", &base, &offset));
}

TEST_F(BigArchiveTest, AnArchiveInsideAnArchive) {
  // A member is placed ahead of the wanted one in both the inner and the outer archive, so leaving
  // out either offset would read the wrong bytes.
  const auto inner = bigpack::BuildArchive({{"pad", Bytes("xxxx")}, {"deep.txt", Bytes("nested member")}},
                                           bigpack::Options{1, 'F', "", 1});
  BigArchive* outer = Add("outer.big", {{"first", Bytes("1234567")}, {"inner.big", inner}});
  ASSERT_NE(outer, nullptr);
  // Opened through "big:", the nested archive's own file is a member of the outer one. That keeps
  // the outer archive's open count above zero for as long as the nested archive is in the list.
  BigArchive* nested = big.AddArchiveFromFile("big:inner.big");
  ASSERT_NE(nested, nullptr);
  added.push_back(nested);
  EXPECT_EQ(nested->baseOffset, outer->directory.Find("inner.big")->offset);
  std::string text;
  ASSERT_TRUE(ReadMember("deep.txt", &text));
  EXPECT_EQ(text, "nested member");
  uint64_t base = 0, offset = 0;
  ASSERT_TRUE(big.FindInArchives("deep.txt", &base, &offset));
  EXPECT_EQ(base, nested->baseOffset) << "a nested archive's base is its place in the outer file";
  EXPECT_FALSE(big.RemoveArchive(outer)) << "the nested archive holds a member of it open";
  // The nested archive has to go first. The outer one stays in `added` and is removed by TearDown.
  EXPECT_TRUE(big.RemoveArchive(nested));
  added.pop_back();
}

TEST_F(BigArchiveTest, PackedMembersDoNotOpen) {
  // The third value is the size as a file: 100 bytes stored against 400 unpacked, and packed() is
  // true because the two differ.
  bigpack::Member packed{"packed", std::vector<uint8_t>(100, 'p'), 400};
  bigpack::Member plain{"plain", Bytes("plain"), 0};
  // The hashed kind is needed here, since its entries are the ones that hold a packed size next to
  // the size.
  BigArchive* archive = Add("p.big", {packed, plain}, bigpack::Options{2, 'F', "", 1});
  ASSERT_NE(archive, nullptr);
  EXPECT_TRUE(archive->directory.Find("packed")->packed());
  EXPECT_EQ(archive->directory.Find("packed")->storedSize, 100u);
  std::string text;
  EXPECT_FALSE(ReadMember("packed", &text));
  ASSERT_TRUE(ReadMember("plain", &text));
  EXPECT_EQ(text, "plain");
}

TEST_F(BigArchiveTest, Enumeration) {
  Add("names.big", {{"levels/one.big", Bytes("1")},
                    {"levels\\two.big", Bytes("22")},
                    {"levels/sub.txt", Bytes("3")},
                    {"other/three.big", Bytes("4")},
                    {"levels/abc", Bytes("5")}});
  Add("compact.big", {{"c1", Bytes("a")}, {"c2", Bytes("b")}, {"c3", Bytes("c")}},
      bigpack::Options{1, 'F', "", 1});
  Add("hashed.big", {{"levels/h.big", Bytes("h")}}, bigpack::Options{2, 'F', "", 1});
  // The pattern's backslashes match names stored with either separator, unlike an open, which
  // compares separators as stored. The result is the name without its directory part; levels/h.big
  // is absent because a hashed directory has no names to list.
  EXPECT_EQ(List("big:\\levels\\*.big"), (std::vector<std::string>{"one.big", "two.big"}));
  EXPECT_EQ(List("c?"), (std::vector<std::string>{"c1", "c2", "c3"}));
  EXPECT_EQ(List("levels/abc*"), std::vector<std::string>{}) << "abc* does not match abc";
  // Five members of names.big and three of compact.big make eight. The ninth member is in the
  // hashed archive and cannot be listed.
  EXPECT_EQ(List("*").size(), 8u);
  FindData data;
  void* find = big.FindFirst("levels/one.big", &data);
  ASSERT_NE(find, nullptr);
  EXPECT_EQ(data.attributes, filesystem::kFindReadOnly);
  EXPECT_EQ(data.size, 1u);
  // A pattern without wildcards gives a single match. The find handle still has to be closed after
  // FindNext has returned false.
  EXPECT_FALSE(big.FindNext(find, &data));
  big.FindClose(find);
  EXPECT_FALSE(big.FindClose(nullptr));
}

// A '*' at the end of the pattern must take at least one character, so "abc*" fails on "abc" and
// "*" on the empty name. In the middle it may take none: "a*c" matches "ac". It also runs across
// separators, as "*.big" on "a/b.big" shows.
TEST(BigWildcardTest, Matches) {
  const struct {
    const char* name;
    const char* pattern;
    bool match;
  } cases[] = {{"", "", true},
               {"", "*", false},
               {"a", "", false},
               {"ac", "a*c", true},
               {"abc", "abc*", false},
               {"abcd", "abc*", true},
               {"aXc", "a?c", true},
               {"ABC", "abc", false},
               {"a/b.big", "*.big", true},
               {"a.bigx", "*.big", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(BigWildcardMatch(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
  }
}

// Header blocks that lie about themselves. Each must be refused whole.
std::vector<uint8_t> Kind0(const std::vector<bigpack::Member>& members, char width = 'F') {
  return bigpack::BuildArchive(members, bigpack::Options{0, width, "", 1});
}
// Overwrites four bytes from `at`, highest byte first: 1000 is stored as 00 00 03 E8. The vector
// must already reach to at + 4, as it is not grown.
void PutBig32(std::vector<uint8_t>* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

TEST_F(BigArchiveTest, DamagedHeaderBlocksAreRefusedWithAMessage) {
  const std::vector<bigpack::Member> one = {{"name", Bytes("data")}};
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  auto base = Kind0(one);  // header 16 + 4 + 4 + 5 = 29 bytes, then 4 data bytes
  {
    auto b = base;
    // The header size is stored at byte 12 and the entry count at byte 8. Here 8 is less than the
    // 16 bytes of the header itself.
    PutBig32(&b, 12, 8);
    cases.push_back({"header size below the header", b});
  }
  {
    auto b = base;
    PutBig32(&b, 12, 1000);
    cases.push_back({"header size past the end of the file", b});
  }
  {
    auto b = base;
    b[3] = '7';
    cases.push_back({"unknown width", b});
  }
  {
    auto b = base;
    PutBig32(&b, 8, 0xFFFFFFFF);
    cases.push_back({"entry count larger than the directory", b});
  }
  {
    auto b = base;
    // The one real entry takes bytes 16 to 28, so a second would start at 29, exactly where the
    // header block ends.
    PutBig32(&b, 8, 2);
    cases.push_back({"second entry runs past the directory", b});
  }
  {
    auto b = base;
    // With this zero gone the name has no end inside the block. The search for it must stop at
    // byte 29 and not go on into the member's data.
    b[28] = 'x';  // the name's terminator
    cases.push_back({"unterminated name", b});
  }
  {
    auto b = bigpack::BuildArchive(one, bigpack::Options{2, 'F', "", 1});
    // 0x10000001 * 16 is 0x100000010, which cut to 32 bits is 16, the size of the one entry that
    // is really there. Only a check that does not wrap notices the fault.
    PutBig32(&b, 8, 0x10000001);
    cases.push_back({"hashed count times 16 overflows the directory", b});
  }
  {
    auto b = bigpack::BuildArchive(one, bigpack::Options{1, 'F', "", 1});
    // Kind 1 needs 6 bytes before its header size can be told; 5 still show the kind.
    b.resize(5);
    cases.push_back({"compact archive cut inside its header", b});
  }
  {
    auto b = bigpack::BuildArchive(one, bigpack::Options{1, 'F', "", 1});
    b[3] = 1;  // header size 5
    cases.push_back({"compact header size below its header", b});
  }
  // Four bytes are enough to tell the kind but not the header size.
  cases.push_back({"truncated after the magic", Bytes("BIGF")});
  cases.push_back({"not an archive", Bytes("plain text file")});
  for (const Case& c : cases) {
    gReports.clear();
    gAlerts.clear();
    dir.Write("bad.big", c.bytes);
    // Preset to a non-empty text so that the call has to write it: a refused archive replaces it
    // with the fault, and a missing one, further down, clears it.
    std::string why = "stale";
    EXPECT_EQ(big.AddArchiveFromFile(dir.GamePath("bad.big").c_str(), &why), nullptr) << c.what;
    ASSERT_EQ(gReports.size(), 1u) << c.what;
    EXPECT_NE(gReports[0].find("refused"), std::string::npos) << gReports[0];
    // The player's line: which file, what is wrong, what the game does.
    ASSERT_EQ(gAlerts.size(), 1u) << c.what;
    EXPECT_NE(gAlerts[0].find("bad.big refused: " + why + "; its contents are not available"),
              std::string::npos)
        << gAlerts[0];
    EXPECT_FALSE(why.empty() || why == "stale") << c.what;
  }
  // A refused archive must leave nothing behind in the list.
  EXPECT_EQ(big.ArchiveCount(), 0u);
  gReports.clear();
  gAlerts.clear();
  std::string why = "stale";
  EXPECT_EQ(big.AddArchiveFromFile(dir.GamePath("absent.big").c_str(), &why), nullptr);
  EXPECT_TRUE(gReports.empty() && gAlerts.empty() && why.empty()) << "a missing archive is skipped quietly";
}

// A cut-off copy keeps what is whole: the members past the cut fail to open
// with a report naming them, every member before it reads its exact bytes.
TEST_F(BigArchiveTest, ACutOffArchiveKeepsItsWholeMembers) {
  const std::vector<bigpack::Member> members = {{"first", Bytes(std::string(100, 'a'))},
                                                {"middle", Bytes(std::string(100, 'b'))},
                                                {"last", Bytes(std::string(100, 'c'))}};
  std::string error;
  const auto whole = bigpack::BuildArchive(members, bigpack::Options(), &error);
  ASSERT_FALSE(whole.empty()) << error;
  const size_t end = whole.size();
  struct Case {
    const char* what;
    size_t keep;   // bytes of the file left
    int readable;  // members from the front that stay whole
  };
  // Cuts are counted from the end. Taking off 150 bytes removes the last member's 100 and reaches
  // into the middle one, so only the first stays whole.
  int n = 0;
  for (const Case c :
       {Case{"last member short of one byte", end - 1, 2}, Case{"half the last member", end - 50, 2},
        Case{"inside the middle member", end - 150, 1}, Case{"a whole member gone", end - 200, 1},
        Case{"a member range that overflows", end, 3}}) {
    SCOPED_TRACE(c.what);
    gReports.clear();
    auto bytes = whole;
    bytes.resize(c.keep);
    // Byte 20 is the first entry's size: 16 header bytes, then its 4-byte offset. With an offset
    // p, p + 0xFFFFFFF0 wraps in 32 bits to p - 16, which lies inside the file, so the end must be
    // computed in 64 bits to be seen as outside.
    if (c.keep == end) PutBig32(&bytes, 20, 0xFFFFFFF0);  // first member's size wraps past the end
    // Each case gets a file name of its own, because the archives of the earlier cases stay added,
    // with their files open, until TearDown.
    const std::string file = "cut" + std::to_string(n++) + ".big";
    dir.Write(file, bytes);
    BigArchive* archive = big.AddArchiveFromFile(dir.GamePath(file).c_str());
    ASSERT_NE(archive, nullptr);
    added.push_back(archive);
    // In the overflow case the damaged member is the first one, so no member counts as whole from
    // the front, and the case's own number is not used. The condition in the loop lets the two
    // members behind it open.
    const int readable = c.keep == end ? 0 : c.readable;
    for (int m = 0; m < 3; ++m) {
      std::string text;
      // The path names the archive, since the earlier cases left archives with the same member
      // names ahead of this one in the list.
      const bool opened =
          ReadMember("big:/" + dir.path() + "/" + file + "|" + members[static_cast<size_t>(m)].name, &text);
      if (m < readable || (c.keep == end && m > 0)) {
        ASSERT_TRUE(opened) << members[static_cast<size_t>(m)].name;
        EXPECT_EQ(text, std::string(members[static_cast<size_t>(m)].data.begin(),
                                    members[static_cast<size_t>(m)].data.end()));
      } else {
        EXPECT_FALSE(opened) << members[static_cast<size_t>(m)].name;
      }
    }
    ASSERT_FALSE(gReports.empty());
    EXPECT_NE(gReports.back().find(file + ": member "), std::string::npos) << gReports.back();
    EXPECT_NE(gReports.back().find("lies past the end of the file"), std::string::npos) << gReports.back();
  }
}

TEST_F(BigArchiveTest, ArchivesComeAndGoWhileOpensRun) {
  // This archive stays for the whole test, so every read of Game.cfg must succeed however the list
  // changes around it.
  Add("data.big", {{"Game.cfg", Bytes("cfg")}});
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  struct Ctx {
    BigArchiveTest* test;
    std::atomic<bool>* stop;
    std::atomic<int>* failures;
  } ctx{this, &stop, &failures};
  Thread reader;
  reader.Begin(
      [](void* p) -> int32_t {
        auto* c = static_cast<Ctx*>(p);
        while (!c->stop->load()) {
          std::string text;
          // Failures are only counted here and checked by the main thread after the reader has
          // ended.
          if (!c->test->ReadMember("big:Game.cfg", &text) || text != "cfg") c->failures->fetch_add(1);
          c->test->ReadMember("level.bin", &text);  // comes and goes
        }
        return 0;
      },
      &ctx);
  const auto level = bigpack::BuildArchive({{"level.bin", Bytes("lvl")}}, bigpack::Options());
  dir.Write("level.big", level);
  for (int i = 0; i < 40; ++i) {
    // Not put in `added`: each round removes the archive itself, trying again for as long as the
    // reader has level.bin open.
    BigArchive* archive = big.AddArchiveFromFile(dir.GamePath("level.big").c_str());
    ASSERT_NE(archive, nullptr);
    while (!big.RemoveArchive(archive)) ThreadSleep(0);  // refused while a member is open
  }
  stop.store(true);
  // `ctx`, `stop` and `failures` live on this stack, so the reader must have ended before the test
  // returns, and before the count is final.
  reader.WaitForEnd(kWaitForever);
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(BigArchiveTest, OpenMembersKeepTheirArchive) {
  BigArchive* archive = Add("data.big", {{"m", Bytes("member")}});
  Request request;
  manager->Open("big:m", 0, nullptr, 0, nullptr, &request);
  File* file = manager->GetFile(&request);
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(big.RemoveArchive(archive));
  EXPECT_EQ(gReports.size(), 1u);
  // The archive is a plain file with a base offset of 0, so the member's physical offset equals
  // the offset in its directory entry.
  EXPECT_EQ(file->device->GetPhysicalOffset(file->handle), archive->directory.Find("m")->offset);
  manager->Close(&request, file, nullptr, nullptr, 0);
  // The removal below succeeds only once the close has really run, so it is waited for and not
  // just requested.
  manager->Wait(kWaitForever, &request);
  EXPECT_TRUE(big.RemoveArchive(archive));
  added.clear();
}

}  // namespace
}  // namespace qn::core
