/*
 * Runs the folder and file-system calls against a real scratch directory and checks what ends up
 * on disk: kinds, sizes, permission bits and contents. The fixture makes an empty directory for
 * the running test and afterwards removes it and lifts the process-wide write limit. One test
 * rewrites environment variables and puts them back at its end. The writer tests follow Open,
 * Write and Commit, and also the path where the writer is dropped uncommitted.
 */
#include "platform/folders/folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace platform {
namespace folders {
namespace {

namespace fs = std::filesystem;

class FoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id plus test name keeps parallel runs in separate directories; a leftover under a
    // reused id is cleared below.
    root_ = fs::temp_directory_path() / ("folders_test_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    // The hook is process-wide, so a test that stopped at a failed assertion would otherwise leave
    // later writers on the limited disk.
    SetWriteLimitHookForTesting(nullptr);
    fs::remove_all(root_);
  }
  static std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static unsigned ModeOf(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 0777;
  }
  fs::path root_;
};

TEST_F(FoldersTest, LocalAppDataFolderFollowsTheBaseDirectoryRules) {
  const char* saved_data = std::getenv("XDG_DATA_HOME");
  const char* saved_home = std::getenv("HOME");
  // Copied because setenv and unsetenv may invalidate what getenv returned. The old pointers then
  // serve only as was-it-set flags, which keep an unset variable apart from an empty one.
  const std::string keep_data = saved_data ? saved_data : "";
  const std::string keep_home = saved_home ? saved_home : "";
  std::string path;

  setenv("XDG_DATA_HOME", "/data/home", 1);
  setenv("HOME", "/home/player", 1);
  ASSERT_TRUE(LocalAppDataFolder(&path));
  EXPECT_EQ(path, "/data/home");

  setenv("XDG_DATA_HOME", "relative/ignored", 1);
  ASSERT_TRUE(LocalAppDataFolder(&path));
  EXPECT_EQ(path, "/home/player/.local/share");

  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  EXPECT_FALSE(LocalAppDataFolder(&path));

  if (saved_data) setenv("XDG_DATA_HOME", keep_data.c_str(), 1);
  if (saved_home) setenv("HOME", keep_home.c_str(), 1);
}

TEST_F(FoldersTest, MakeFolderIsPrivateAndAcceptsAnExistingFolderButNotAFile) {
  const std::string folder = (root_ / "saves").string();
  ASSERT_TRUE(MakeFolder(folder));
  EXPECT_EQ(ModeOf(folder) & 077, 0u);
  EXPECT_TRUE(MakeFolder(folder));
  std::ofstream(root_ / "file") << "x";
  EXPECT_FALSE(MakeFolder((root_ / "file").string()));
  // One call creates one level, so a missing parent is a failure.
  EXPECT_FALSE(MakeFolder((root_ / "missing" / "deeper").string()));
}

TEST_F(FoldersTest, StatPathReportsFilesAndFolders) {
  std::ofstream(root_ / "entry") << "0123456789";
  PathFacts facts{};
  ASSERT_TRUE(StatPath((root_ / "entry").string(), &facts));
  EXPECT_FALSE(facts.is_folder);
  EXPECT_EQ(facts.size, 10u);
  EXPECT_GT(facts.modified, 0);
  ASSERT_TRUE(StatPath(root_.string(), &facts));
  EXPECT_TRUE(facts.is_folder);
  EXPECT_FALSE(StatPath((root_ / "none").string(), &facts));

  uint64_t free_units = 0, total_units = 0;
  ASSERT_TRUE(DriveSpace(root_.string(), &free_units, &total_units));
  EXPECT_GT(total_units, 0u);
  EXPECT_LE(free_units, total_units);
}

TEST_F(FoldersTest, CommittedWriteReplacesTheFileWithAPrivateOne) {
  const fs::path target = root_ / "entry";
  std::ofstream(target) << "old";
  // Opened up to 0777, so the 0600 found after the commit must come from the temporary file, not
  // from the one it replaced.
  fs::permissions(target, fs::perms::all);

  AtomicFileWriter writer;
  ASSERT_TRUE(writer.Open(target.string()));
  EXPECT_EQ(writer.Write("new ", 4), 4u);
  EXPECT_EQ(writer.Write("data", 4), 4u);
  EXPECT_EQ(ReadAll(target), "old");  // nothing visible before the commit
  ASSERT_TRUE(writer.Commit());
  EXPECT_EQ(ReadAll(target), "new data");
  EXPECT_EQ(ModeOf(target), 0600u);
  EXPECT_FALSE(fs::exists(root_ / "entry.tmp"));
}

// Takes six bytes in all: with 4 already written, a write of 4 gets min(4, 6 - 4) = 2. The
// comparison comes first because the unsigned 6 - already would wrap around past six.
size_t DiskFullAfterSix(uint64_t already, size_t size) {
  return already >= 6 ? 0 : std::min<size_t>(size, 6 - already);
}

TEST_F(FoldersTest, ShortOrAbandonedWriteLeavesTheOldFileWhole) {
  const fs::path target = root_ / "entry";
  std::ofstream(target) << "old";
  SetWriteLimitHookForTesting(&DiskFullAfterSix);
  {
    // Scoped so that the destructor has run before the checks below.
    AtomicFileWriter writer;
    ASSERT_TRUE(writer.Open(target.string()));
    EXPECT_EQ(writer.Write("abcd", 4), 4u);
    EXPECT_EQ(writer.Write("efgh", 4), 2u);
    // The caller sees the short write and does not commit; leaving the scope abandons.
  }
  EXPECT_EQ(ReadAll(target), "old");
  EXPECT_FALSE(fs::exists(root_ / "entry.tmp"));

  // A commit into a folder that vanished fails without touching anything else.
  SetWriteLimitHookForTesting(nullptr);
  AtomicFileWriter writer;
  EXPECT_FALSE(writer.Open((root_ / "gone" / "entry").string()));
  EXPECT_FALSE(writer.Commit());
}

}  // namespace
}  // namespace folders
}  // namespace platform
