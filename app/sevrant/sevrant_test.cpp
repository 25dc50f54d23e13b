#include "app/sevrant/sevrant.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace sevrant {
namespace {

namespace fs = std::filesystem;

class SevrantTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zanvil-sevrant-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  void Place(const std::string& library, const std::string& relative) {
    fs::create_directories(fs::path(dir_ + "/" + relative).parent_path());
    fs::copy_file(library, dir_ + "/" + relative);
  }
  // Runs a copy of the program placed in the folder; exit code and stdout.
  std::pair<int, std::string> RunFrom(const std::string& folder, const std::string& env = "") {
    fs::create_directories(folder);
    fs::copy_file(SEVRANT_BINARY, folder + "/sevrant", fs::copy_options::overwrite_existing);
    std::string out = dir_ + "/out.txt";
    // The quotes keep blanks in the folder from splitting the command, and stderr joins stdout in
    // the file because the failure messages go there.
    int status = system((env + " '" + folder + "/sevrant' >'" + out + "' 2>&1").c_str());
    std::ifstream in(out);
    std::stringstream s;
    s << in.rdbuf();
    // A shell that did not exit normally reads as -1, which lies outside the exit codes 0 to 255.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, s.str()};
  }
  std::string dir_;
};

TEST_F(SevrantTest, SearchLayouts) {
  struct Case {
    const char* name;
    const char* beside;  // where to place the library, "" for nowhere
    const char* core;
    const char* expected;  // found path below dir_, "" for not found
  } cases[] = {
      {"beside", "Trilmo.dll", "", "/Trilmo.dll"},
      {"core only", "", "Core/Trilmo.dll", "/Core/Trilmo.dll"},
      {"both: beside wins", "Trilmo.dll", "Core/Trilmo.dll", "/Trilmo.dll"},
      {"none", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty folder: a library left by the case before would be found too,
    // and copy_file fails on an existing target.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    if (*c.beside) Place(FAKE_TRILMO, c.beside);
    if (*c.core) Place(FAKE_TRILMO, c.core);
    char buffer[kPathChars] = {};
    // The search's last place is the folder of the module holding this function, so the "none"
    // case also needs that folder to have no Trilmo.dll.
    bool found = FindClientLibrary(buffer, kPathChars, false, dir_.c_str(), kLibraryName);
    EXPECT_EQ(found, *c.expected != '\0');
    EXPECT_EQ(std::string(buffer), found ? dir_ + c.expected : "");
  }
}

TEST_F(SevrantTest, FolderOnlyAndCapacity) {
  Place(FAKE_TRILMO, "Core/Trilmo.dll");
  char buffer[kPathChars] = {};
  ASSERT_TRUE(FindClientLibrary(buffer, kPathChars, true, (dir_ + "/").c_str(), kLibraryName));
  EXPECT_EQ(std::string(buffer), dir_ + "/Core/");
  std::string full = dir_ + "/Core/Trilmo.dll";
  char exact[kPathChars] = {};
  // The smallest capacity that works is the path plus its terminator. With a folder name of 31
  // characters the path has 31 + 16 = 47, so 48 is enough and the 47 tried below is refused with
  // the buffer untouched.
  EXPECT_TRUE(FindClientLibrary(exact, full.size() + 1, false, dir_.c_str(), kLibraryName));
  char small[kPathChars] = {'x', 0};
  EXPECT_FALSE(FindClientLibrary(small, full.size(), false, dir_.c_str(), kLibraryName));
  EXPECT_STREQ(small, "x");
  EXPECT_FALSE(FindClientLibrary(nullptr, kPathChars, false, dir_.c_str(), kLibraryName));
  EXPECT_FALSE(FindClientLibrary(buffer, 0, false, dir_.c_str(), kLibraryName));
}

TEST_F(SevrantTest, ProgramRunsTheServerFromTheFoundLibrary) {
  // Long names and blanks in the folder are no obstacle.
  std::string folder = dir_ + "/A folder with a rather long name/bin";
  Place(FAKE_TRILMO, "A folder with a rather long name/bin/Core/Trilmo.dll");
  auto [code, out] = RunFrom(folder);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(out, "RunServer from " + folder + "/Core/Trilmo.dll\n");
}

TEST_F(SevrantTest, ProgramEndsWithZeroWithoutALibraryOrItsServer) {
  // A library the loader could find by bare name is not looked for.
  std::string by_name = std::filesystem::path(FAKE_TRILMO).parent_path();
  auto [none_code, none_out] = RunFrom(dir_ + "/empty", "LD_LIBRARY_PATH='" + by_name + "'");
  EXPECT_EQ(none_code, 0);
  EXPECT_EQ(none_out, "Trilmo Server: Unable to find Trilmo.DLL beside this program or in its Core folder.\n");

  Place(FAKE_TRILMO_NO_RUN_SERVER, "noserver/Trilmo.dll");
  auto [code, out] = RunFrom(dir_ + "/noserver");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, "Trilmo Server: Unable to bind Trilmo.DLL server function.\n");

  // A file that is not a library is not loaded.
  fs::create_directories(dir_ + "/junk");
  std::ofstream(dir_ + "/junk/Trilmo.dll") << "not a library";
  auto [junk_code, junk_out] = RunFrom(dir_ + "/junk");
  EXPECT_EQ(junk_code, 0);
  // Only the beginning is compared, since the loader's own error text follows the colon; rfind
  // from position 0 matches nowhere but at the start.
  EXPECT_EQ(junk_out.rfind("Trilmo Server: Unable to load " + dir_ + "/junk/Trilmo.dll: ", 0), 0u) << junk_out;
}

}  // namespace
}  // namespace sevrant
