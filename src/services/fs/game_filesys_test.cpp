/*
 * Runs the start-up, archive and blocking calls against real files in a temporary folder. Tests
 * write loose files and pack small archives first, then start the file system on that folder and
 * read through the search path. The contents are chosen so that the text read back shows which
 * source served it.
 */
#include "services/fs/game_filesys.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "framework/memory/local_allocator.h"
#include "services/fs/fs_testutil.h"
#include "tools/bigpack/big_writer.h"

namespace SAS {
namespace {

using qn::core::filesystem::File;
using qn::core::filesystem::Manager;
using qn::core::filesystem::testing::TempDir;

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

class GameFileSysTest : public ::testing::Test {
 protected:
  // The file system shuts down while the folder still exists, since `dir` is destroyed only after
  // TearDown. The working folder is restored because one test moves it into `dir`, which is about
  // to be deleted.
  void TearDown() override {
    FileSysShutdown();
    std::filesystem::current_path(saved);
  }
  void Pack(const std::string& name, const std::vector<bigpack::Member>& members) {
    dir.Write(name, bigpack::BuildArchive(members, bigpack::Options()));
  }
  std::string ReadWhole(const char* path) {
    File* file = OpenFileBlocking(path);
    if (file == nullptr) return "<none>";
    std::string text(static_cast<size_t>(file->size), '\0');
    EXPECT_TRUE(ReadFileBlocking(file, text.data(), static_cast<int32_t>(text.size()), 0));
    EXPECT_TRUE(CloseFileBlocking(file));
    return text;
  }

  TempDir dir;
  std::filesystem::path saved = std::filesystem::current_path();
};

TEST_F(GameFileSysTest, ArchivesComeFirstThenTheRootFolder) {
  // The loose and the packed Game.cfg have the same name and size and differ only in their letter,
  // so 'a' proves the archive was read and 'd' the disk.
  dir.Write("Game.cfg", std::string(259, 'd'));
  dir.Write("loose.txt", "loose");
  Pack("data.big", {{"Game.cfg", std::vector<uint8_t>(259, 'a')}, {"shared", Bytes("data")}});
  Pack("music.big", {{"shared", Bytes("music")}, {"track", Bytes("song")}});
  FileSysStartup(dir.path().c_str());
  EXPECT_EQ(Manager::Get()->GetSearchPath(), "big:;" + dir.path());
  auto* heap = dynamic_cast<LocalAllocator*>(Manager::Get()->GetAllocator());
  ASSERT_NE(heap, nullptr) << "file traffic is served from its own arena";
  EXPECT_STREQ(heap->name(), kFileSysHeapName);
  EXPECT_EQ(AddGameArchives(), 2) << "missing archives of the set are skipped";
  EXPECT_EQ(GetBigHandler()->ArchiveCount(), 2u);

  EXPECT_EQ(ReadWhole("Game.cfg"), std::string(259, 'a'));
  EXPECT_EQ(ReadWhole("shared"), "data") << "earlier archives win";
  EXPECT_EQ(ReadWhole("track"), "song");
  // The file was written as "loose.txt", so this also covers a disk lookup that ignores case.
  EXPECT_EQ(ReadWhole("LOOSE.TXT"), "loose");
  EXPECT_EQ(ReadWhole("absent"), "<none>");
  for (const auto& [path, exists] : {std::pair<const char*, bool>{"Game.cfg", true},
                                     {"track", true},
                                     {"loose.txt", true},
                                     {"absent", false}}) {
    EXPECT_EQ(FileExists(path), exists) << path;
  }

  RemoveGameArchives();
  EXPECT_EQ(GetBigHandler()->ArchiveCount(), 0u);
  // With the archives gone, the same name now falls through to the loose copy.
  EXPECT_EQ(ReadWhole("Game.cfg"), std::string(259, 'd'));
}

TEST_F(GameFileSysTest, BlockingReadsStopAtTheEndAndRefuseNegativeSizes) {
  dir.Write("f.bin", "0123456789");
  FileSysStartup(dir.path().c_str());
  File* file = OpenFileBlocking("f.bin");
  ASSERT_NE(file, nullptr);
  char buffer[32] = {};
  // Ten bytes less an offset of 6 leave 4, so asking for 20 succeeds with a short count.
  EXPECT_TRUE(ReadFileBlocking(file, buffer, 20, 6));
  EXPECT_EQ(GetSharedRequest()->bytesTransferred, 4u);
  EXPECT_EQ(std::string(buffer, 4), "6789");
  EXPECT_EQ(GetLastCompletedRequest(), GetSharedRequest());
  // These are refused before a request is issued, so the file stays open and usable for the close
  // below.
  EXPECT_FALSE(ReadFileBlocking(file, buffer, -1, 0));
  EXPECT_FALSE(ReadFileBlocking(file, buffer, 1, -5));
  EXPECT_TRUE(CloseFileBlocking(file));
}

TEST_F(GameFileSysTest, WithoutARootArchivesAreFoundInTheCurrentFolder) {
  Pack("data.big", {{"Game.cfg", std::vector<uint8_t>(259, 'c')}});
  // An empty root makes AddArchive pass on the bare name "data.big", which is then found through
  // the working folder, so that is changed before start-up.
  std::filesystem::current_path(dir.path());
  FileSysStartup(nullptr);
  EXPECT_EQ(Manager::Get()->GetSearchPath(), "big:;" + Manager::Get()->DefaultDirectory());
  ASSERT_NE(AddArchive("data.big"), nullptr);
  EXPECT_EQ(ReadWhole("Game.cfg").size(), 259u);
}

}  // namespace
}  // namespace SAS
