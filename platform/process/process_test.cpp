/*
 * Runs the process helpers against the real operating system: command lines joined and split
 * again, events shared by name between two handles, children started and waited for, libraries
 * loaded by path. Each test stands alone. The event test builds its scope from the process id, so
 * the text differs between runs going on at the same time.
 */
#include "platform/process/process.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace platform::process {
namespace {

TEST(CommandLineTest, JoinAndSplitRoundTripKeepsQuotedArguments) {
  const char* argv[] = {"/bin/halvex", "/proxyCmdLineArgs=-c", "echo a  b", ""};
  std::string line = CommandLineText(4, argv);
  EXPECT_EQ(line, "/bin/halvex /proxyCmdLineArgs=-c \"echo a  b\" \"\"");
  EXPECT_EQ(SplitCommandLine(line),
            (std::vector<std::string>{"/bin/halvex", "/proxyCmdLineArgs=-c", "echo a  b", ""}));

  // The table pins the splitting rules: runs of blanks give no argument, quotes inside a word join
  // it, a backslash is dropped only before a quote, and an open quote runs to the end.
  struct Case {
    const char* text;
    std::vector<std::string> args;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {"a b\t c ", {"a", "b", "c"}},
      {"\"C:\\Program Files\\x.exe\" -v", {"C:\\Program Files\\x.exe", "-v"}},
      {"say \\\"hi\\\"", {"say", "\"hi\""}},
      {"ab\"c d\"e", {"abc de"}},
      {"\"unterminated quote", {"unterminated quote"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.text), c.args) << c.text;
}

TEST(NamedEventTest, ManualStaysSetAutoClearsOnTest) {
  std::string scope = "process-test-" + std::to_string(getpid());
  setenv("ZANVIL_EVENT_SCOPE", scope.c_str(), 1);
  auto manual = NamedEvent::Create("Manual", true);
  auto other = NamedEvent::Create("Manual", true);  // a second opener sees the same event
  auto automatic = NamedEvent::Create("Auto", false);
  ASSERT_TRUE(manual && other && automatic);
  EXPECT_TRUE(manual->created());
  EXPECT_FALSE(other->created());
  manual->UnlinkOnClose();
  automatic->UnlinkOnClose();
  EXPECT_FALSE(other->TestSet());
  // Setting twice counts as once, and looking does not use it up: both checks below must see it.
  manual->Set();
  manual->Set();
  EXPECT_TRUE(other->TestSet());
  EXPECT_TRUE(other->TestSet());
  automatic->Set();
  EXPECT_TRUE(automatic->TestSet());
  EXPECT_FALSE(automatic->TestSet());
}

TEST(SpawnTest, FailedStepsStartNothingAndReportErrno) {
  int error = 0;
  EXPECT_EQ(SpawnProcess({{"/bin/true"}, "/nonexistent-dir-zanvil", false}, &error), -1);
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(SpawnProcess({{"/nonexistent-program-zanvil"}, "", false}, &error), -1);
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(SpawnProcess({{}, "", false}, &error), -1);

  int pid = SpawnProcess({{"/bin/true"}, "/", false}, &error);
  ASSERT_GT(pid, 0);
  // Asked before the wait below, because a child that has been reaped no longer has a group to
  // look up.
  EXPECT_EQ(getpgid(pid), pid);
  EXPECT_EQ(WaitForAllChildren(nullptr, 5, &error), WaitEnd::kAllEnded);
}

TEST(LibraryTest, OnlyAbsolutePathsLoad) {
  std::string error;
  EXPECT_EQ(LoadLibraryAt("", &error), nullptr);
  EXPECT_EQ(LoadLibraryAt("libc.so.6", &error), nullptr);
  EXPECT_NE(error.find("absolute"), std::string::npos);
  EXPECT_EQ(LoadLibraryAt("/nonexistent/Trilmo.dll", &error), nullptr);
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace platform::process
