/*
 * Exercises the settings store against real files: the fixture points both XDG variables at a new
 * temporary folder, and each test plants or creates a settings.ini there, calls SettingsKey, then
 * compares the results with the bytes in the file or the text on standard error. The store reads
 * the file afresh on every call, so a file changed between calls counts at once. Its memory of
 * messages already told lasts for the whole process and goes by file path, so a new folder per
 * test keeps one test from silencing another.
 */
#include "platform/win/registry.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace platform::win {
namespace {

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/zanvil-registry-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("XDG_CONFIG_HOME", (dir_ + "/user").c_str(), 1);
    // The second folder is there to show that only the part before the first colon is used.
    setenv("XDG_CONFIG_DIRS", (dir_ + "/machine:/nowhere").c_str(), 1);
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  // A file that cannot be opened reads as an empty string, so a comparison with expected text
  // still fails.
  static std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // A failed assertion leaves only this helper, not the calling test. The temporary stream closes
  // at the end of its statement, so the text is in the file before the store opens it.
  static void WriteAll(const std::string& path, const std::string& text) {
    std::string dir = path.substr(0, path.rfind('/'));
    std::string cmd = "mkdir -p '" + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    std::ofstream(path) << text;
  }
  std::string dir_;
};

TEST_F(RegistryTest, CreateWriteReadRoundTripIgnoringCase) {
  EXPECT_EQ(SettingsFilePath(SettingsHive::kUser), dir_ + "/user/zanvil/settings.ini");
  EXPECT_EQ(SettingsFilePath(SettingsHive::kMachine), dir_ + "/machine/zanvil/settings.ini");
  EXPECT_FALSE(SettingsKey::Open(SettingsHive::kUser, "Software\\A\\B"));
  auto key = SettingsKey::Create(SettingsHive::kUser, "Software\\A\\B");
  ASSERT_TRUE(key);
  EXPECT_TRUE(SettingsKey::Open(SettingsHive::kUser, "software\\a\\b"));
  EXPECT_TRUE(SettingsKey::Open(SettingsHive::kUser, "Software\\A"));  // a parent of an existing key
  // ValidPath refuses a trailing backslash, although the same path without it opens.
  EXPECT_FALSE(SettingsKey::Open(SettingsHive::kUser, "Software\\A\\"));
  std::uint32_t v = 0;
  EXPECT_FALSE(key->ReadDword("Value", &v));
  EXPECT_TRUE(key->WriteDword("Value", 0xDEADBEEF));
  EXPECT_TRUE(key->WriteDword("value", 7));  // same value, other case
  ASSERT_TRUE(key->ReadDword("VALUE", &v));
  EXPECT_EQ(v, 7u);
  // The second write matched the line by name without regard to case, kept the stored spelling
  // "Value" and replaced the number, so one line remains, padded to eight digits.
  EXPECT_EQ(ReadAll(SettingsFilePath(SettingsHive::kUser)), "[Software\\A\\B]\nValue=dword:00000007\n");
  struct stat st {};
  ASSERT_EQ(stat(SettingsFilePath(SettingsHive::kUser).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RegistryTest, UnknownLinesSurviveAWriteAndNoTemporaryFileRemains) {
  std::string file = SettingsFilePath(SettingsHive::kUser);
  WriteAll(file, "# note\n[K]\nA=dword:1\nB=text\n[Other]\nC = dword:ff\n");
  auto key = SettingsKey::Open(SettingsHive::kUser, "K");
  ASSERT_TRUE(key);
  std::uint32_t v = 0;
  EXPECT_FALSE(key->ReadDword("B", &v));  // not a 32-bit number
  // Blanks around '=' are trimmed and fewer than eight digits are accepted: "ff" gives 255.
  ASSERT_TRUE(SettingsKey::Open(SettingsHive::kUser, "other")->ReadDword("c", &v));
  EXPECT_EQ(v, 0xFFu);
  EXPECT_TRUE(key->WriteDword("A", 2));
  // Only the line of A is rebuilt. The others go back as the text that was read, blanks included,
  // and the note stays above the first header because it belongs to the section without a path.
  EXPECT_EQ(ReadAll(file), "# note\n[K]\nA=dword:00000002\nB=text\n[Other]\nC = dword:ff\n");
  DIR* d = opendir((dir_ + "/user/zanvil").c_str());
  // A leftover temporary file would be named settings.ini plus a suffix, with no leading dot, so
  // this count would include it.
  int entries = 0;
  while (dirent* e = readdir(d)) entries += e->d_name[0] != '.';
  closedir(d);
  EXPECT_EQ(entries, 1);
}

TEST_F(RegistryTest, TextValuesAreReadAsWrittenAndSurviveDwordWrites) {
  std::string file = SettingsFilePath(SettingsHive::kUser);
  WriteAll(file, "[K]\nAddress = \"127.0.0.1:99\"\nBare=text\nEmpty=\"\"\n");
  auto key = SettingsKey::Open(SettingsHive::kUser, "k");
  ASSERT_TRUE(key);
  std::string text;
  ASSERT_TRUE(key->ReadText("address", &text));
  EXPECT_EQ(text, "127.0.0.1:99");
  // Two quotes with nothing between them are a present but empty text, so the call succeeds.
  EXPECT_TRUE(key->ReadText("Empty", &text));
  EXPECT_EQ(text, "");
  EXPECT_FALSE(key->ReadText("Bare", &text));  // not quoted
  EXPECT_FALSE(key->ReadText("Missing", &text));
  // This rewrites the whole file, so the read after it shows that the text line was carried over.
  EXPECT_TRUE(key->WriteDword("N", 1));
  ASSERT_TRUE(key->ReadText("Address", &text));
  EXPECT_EQ(text, "127.0.0.1:99");
}

TEST_F(RegistryTest, MachineHiveIsReadOnlyAndBadNamesAreRefused) {
  WriteAll(SettingsFilePath(SettingsHive::kMachine), "[M]\nX=dword:2a\n");
  auto key = SettingsKey::Open(SettingsHive::kMachine, "M");
  ASSERT_TRUE(key);
  std::uint32_t v = 0;
  ASSERT_TRUE(key->ReadDword("X", &v));
  // Hexadecimal 2a is 2 * 16 + 10 = 42.
  EXPECT_EQ(v, 42u);
  EXPECT_FALSE(key->WriteDword("X", 1));
  EXPECT_FALSE(SettingsKey::Create(SettingsHive::kMachine, "N"));

  // The key must be a working one in the writable hive, so that the refusals below can come only
  // from the names.
  auto user = SettingsKey::Create(SettingsHive::kUser, "U");
  ASSERT_TRUE(user);
  for (const char* bad : {"", "a=b", "a\nb", "[x]", " lead", "trail ", "bad\xFFutf8", "bell\a"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(user->WriteDword(bad, 1));
  }
  // The last path ends in 0xC3, which opens a two-byte UTF-8 sequence, with no second byte after
  // it.
  for (const char* bad : {"", "\\K", "K\\", "K\\\\L", "K]\n[L", "K\xC3"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(SettingsKey::Create(SettingsHive::kUser, bad));
  }
}

// An oversized file or a folder in the file's place is left alone, and the
// player is told that no setting is read or kept.
TEST_F(RegistryTest, AFileThatCannotBeReadIsNeitherReadNorReplacedAndIsTold) {
  std::string file = SettingsFilePath(SettingsHive::kUser);
  WriteAll(file, "[K]\nA=dword:1\n" + std::string(2 << 20, '#'));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(SettingsKey::Open(SettingsHive::kUser, "K"));
  EXPECT_FALSE(SettingsKey::Create(SettingsHive::kUser, "K"));
  std::string told = ::testing::internal::GetCapturedStderr();
  const std::string large = "the settings file " + file + " is larger than a settings file can be (1 MiB)";
  EXPECT_NE(told.find(large), std::string::npos) << told;
  // The first and the last match coincide only if the message appears once, though both Open and
  // Create met the file.
  EXPECT_EQ(told.find(large), told.rfind(large)) << "said more than once: " << told;
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_GT(st.st_size, 2 << 20);

  ASSERT_EQ(unlink(file.c_str()), 0);
  // A folder can be opened for reading but the read itself fails, which reaches a different error
  // branch than the size limit. The message differs too, so it is told although this path was
  // already reported.
  ASSERT_EQ(mkdir(file.c_str(), 0700), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(SettingsKey::Create(SettingsHive::kUser, "K"));
  told = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(told.find("the settings file " + file + " cannot be read ("), std::string::npos) << told;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  rmdir(file.c_str());
}


TEST_F(RegistryTest, ADamagedFileIsSetAsideAndTheSettingsStartAfresh) {
  const std::string file = SettingsFilePath(SettingsHive::kUser);
  struct Case {
    const char* what;
    std::string text;
  };
  // Each text breaks one rule of the damage check. The zero bytes are appended as a counted string
  // because a literal would end at the first one, and "\x7f" stands apart from "ELF" because E
  // would be taken as another hex digit.
  const Case cases[] = {
      {"zero bytes", std::string("[K]\nA=dword:1\n") + std::string(3, '\0') + "garbage\n"},
      {"broken UTF-8", "[K]\nA=dword:1\nName=\"\xC3\x28\"\n"},
      {"a line that is nothing", "[K]\nA=dword:1\n\x7f" "ELF binary\n"},
      {"a torn header", "[Software\\K\nA=dword:1\n"},
      {"a bare word", "[K]\nA=dword:1\nzzzz\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteAll(file, c.text);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(SettingsKey::Open(SettingsHive::kUser, "K"));
    const std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(told.find("the settings file " + file + " is damaged"), std::string::npos) << told;
    EXPECT_NE(told.find(file + ".damaged"), std::string::npos) << told;
    // Every round uses the same path, so each move replaces the copy kept by the round before.
    EXPECT_EQ(ReadAll(file + ".damaged"), c.text);
    // The next write starts a file of its own, with none of the damage.
    auto key = SettingsKey::Create(SettingsHive::kUser, "K");
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->WriteDword("A", 5));
    EXPECT_EQ(ReadAll(file), "[K]\nA=dword:00000005\n");
  }
  // Sound text of every kind is not damage; a byte-order mark is no line.
  WriteAll(file, "\xEF\xBB\xBF; note\r\n[K]\r\nA=dword:2\r\nName=\"Zo\xC3\xAB\"\n\n");
  ::testing::internal::CaptureStderr();
  // The carriage returns must be stripped before parsing: with one left on, "[K]" would not end in
  // ']' and "dword:2" would hold a character that is no digit.
  std::uint32_t v = 0;
  ASSERT_TRUE(SettingsKey::Open(SettingsHive::kUser, "K"));
  EXPECT_TRUE(SettingsKey::Open(SettingsHive::kUser, "K")->ReadDword("A", &v));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(v, 2u);
}

// Damage the file format allows: an empty file (a cut-off write) and a
// number setting holding no number are said, with the file and the setting;
// the default stands and the game goes on.
TEST_F(RegistryTest, AnEmptyFileAndANumberThatIsNoneAreTold) {
  const std::string file = SettingsFilePath(SettingsHive::kUser);
  WriteAll(file, "");
  ::testing::internal::CaptureStderr();
  // An empty file counts as read, not as damaged, so Open fails merely because no key is in it.
  EXPECT_FALSE(SettingsKey::Open(SettingsHive::kUser, "K"));
  std::string told = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(told.find("the settings file " + file + " is empty"), std::string::npos) << told;

  WriteAll(file, "[K]\nA=dword:zz\nB=dword:00000003\n");
  ::testing::internal::CaptureStderr();
  auto key = SettingsKey::Open(SettingsHive::kUser, "K");
  ASSERT_TRUE(key);
  std::uint32_t v = 7;
  EXPECT_FALSE(key->ReadDword("A", &v));
  // The repeated read must fail again without adding a second message.
  EXPECT_FALSE(key->ReadDword("A", &v));
  EXPECT_TRUE(key->ReadDword("B", &v));
  EXPECT_EQ(v, 3u);
  told = ::testing::internal::GetCapturedStderr();
  const std::string line = "the settings file " + file + " is damaged (A holds \"dword:zz\"";
  ASSERT_NE(told.find(line), std::string::npos) << told;
  EXPECT_EQ(told.find(line), told.rfind(line)) << "said more than once: " << told;
  // A write puts a number in its place.
  EXPECT_TRUE(key->WriteDword("A", 5));
  // The line with "zz" never parsed as a number, so the write did not match it and added a new
  // line after B. ReadDword looks through the parsed numbers first and finds 5.
  EXPECT_TRUE(key->ReadDword("A", &v));
  EXPECT_EQ(v, 5u);
}

}  // namespace
}  // namespace platform::win
