/*
 * Runs the launcher against real processes and files in a temporary directory, and checks the
 * settings parser on texts held in memory. The fixture gathers each debugger line in lines_, so
 * tests judge by what was logged and by marker files the started programs leave. InitInstance
 * returns only after its wait, which is why markers can be checked at once without sleeping. The
 * event tests start a helper that never ends by itself; they read its pid from a file and kill it.
 */
#include "app/halvex/halvex.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/halvex/settings_import.h"
#include "platform/win/registry.h"

namespace halvex {
namespace {

namespace proc = platform::process;

// Each test gets a fresh directory and an empty lines_, so neither files nor log lines carry over
// from one test to the next.
class HalvexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/zanvil-halvex-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Events of parallel runs must not meet.
    setenv("ZANVIL_EVENT_SCOPE", ("halvex-test-" + std::to_string(getpid())).c_str(), 1);
    // Settings stored below this base vanish with dir_ in TearDown and stay apart from those of
    // the user who runs the tests.
    setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
    // The sink captures this, so TearDown has to put the old one back before the fixture is
    // destroyed; later output would otherwise reach a dead lines_.
    old_sink_ = proc::SetDebugSink([this](const std::string& line) { lines_.push_back(line); });
  }
  void TearDown() override {
    proc::SetDebugSink(old_sink_);
    ASSERT_EQ(system(("rm -rf '" + dir_ + "'").c_str()), 0);
  }
  // Matches any part of any line gathered since lines_ was last cleared, so a check for absence
  // covers all of those lines.
  bool Logged(const std::string& part) const {
    for (const std::string& l : lines_) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before the launcher opens it.
  static void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  std::string dir_;
  std::vector<std::string> lines_;
  proc::DebugSink old_sink_;
};

// In the "/proxyish" case the first value ends where "/proxyish" begins; no '=' follows that, so
// the parse stops with one entry. The repeated "/proxyA" shows that the later value wins.
TEST_F(HalvexTest, ParserSplitsValuesAtTheNextProxyAndTrims) {
  struct Case {
    const char* line;
    OptionMap expected;
  } cases[] = {
      {"halvex.exe", {}},
      {"halvex.exe /proxyWait", {}},
      {"halvex.exe /proxyWait = 0", {{"/proxyWait", "0"}}},
      {"x /proxyFullPath=\"C:\\a b\\g.exe\" /proxyCmdLineArgs=-v -x=1  /proxyWait=0",
       {{"/proxyFullPath", "\"C:\\a b\\g.exe\""}, {"/proxyCmdLineArgs", "-v -x=1"}, {"/proxyWait", "0"}}},
      // The value stops where any "/proxy" begins, even inside an argument text.
      {"x /proxyCmdLineArgs=a /proxyish b", {{"/proxyCmdLineArgs", "a"}}},
      {"x /proxyA=1 /proxyA=2", {{"/proxyA", "2"}}},
      {"x /proxyA= /proxyB=", {{"/proxyA", ""}, {"/proxyB", ""}}},
      // A name runs to the first '=' after it, across what looks like another option.
      {"x /proxyA /proxyB=1", {{"/proxyA /proxyB", "1"}}},
  };
  for (const Case& c : cases) {
    // The stale entry proves that the map is emptied first, even for a line without options.
    OptionMap options{{"stale", "x"}};
    CWinMain::GetCommandLineParams(c.line, &options);
    EXPECT_EQ(options, c.expected) << c.line;
  }
}

// The value runs from the first '=' and keeps its own, so "--token=s3cret" arrives whole while the
// log gets only "(14 characters)".
TEST_F(HalvexTest, ArgumentTextsAreNotWrittenToTheLog) {
  OptionMap options;
  CWinMain::GetCommandLineParams("x /proxyCmdLineArgs=--token=s3cret /proxyWait=0", &options);
  EXPECT_EQ(options["/proxyCmdLineArgs"], "--token=s3cret");
  EXPECT_FALSE(Logged("s3cret"));
  EXPECT_TRUE(Logged("CWinMain::GetCommandLineParams() Parameter /proxyWait=0\r\n"));
}

// A single quote at the end of the path is enough to leave it unquoted, and an empty path gives
// just the blank and the arguments.
TEST_F(HalvexTest, BuilderQuotesOnlyUnquotedPathsAndRefusesLongLines) {
  struct Case {
    const char* path;
    const char* args;
    const char* line;
  } cases[] = {
      {"/bin/prog", "-a b", "\"/bin/prog\" -a b"},
      {"/bin/prog", "", "\"/bin/prog\" "},
      {"\"/bin/prog\"", "-a", "\"/bin/prog\" -a"},
      {"/bin/prog\"", "-a", "/bin/prog\" -a"},
      {"", "-a", " -a"},
  };
  for (const Case& c : cases) {
    std::string line;
    EXPECT_TRUE(CWinMain::BuildCommandLine(c.path, c.args, &line));
    EXPECT_EQ(line, c.line);
  }
  std::string line;
  // "\"/p\" " is 5 characters.
  EXPECT_TRUE(CWinMain::BuildCommandLine("/p", std::string(kMaxCommandLine - 5, 'a'), &line));
  // 5 + 2043 is 2048, one character over the limit; the line above lands exactly on 2047.
  EXPECT_FALSE(CWinMain::BuildCommandLine("/p", std::string(kMaxCommandLine - 4, 'a'), &line));
}

TEST_F(HalvexTest, OverLongCommandLineStartsNothing) {
  std::string marker = dir_ + "/ran";
  // The touch command stands at the front and the padding behind it, so a line cut to the limit
  // would still create the marker. Its absence shows that nothing ran at all.
  std::string args = "-c \"touch " + marker + "\" " + std::string(2100, 'x');
  CWinMain app;
  EXPECT_FALSE(app.LaunchProcess("/bin/sh", args, "", true, false, true));
  EXPECT_FALSE(proc::FileExists(marker));
  // 7 is the value of E2BIG on Linux.
  EXPECT_TRUE(Logged("CreateProcessAsUser(/bin/sh ...) failed with error 7."));
}

TEST_F(HalvexTest, WaitsForDescendantsThatOutliveTheProgramEvenDetachedOnes) {
  // The second grandchild leaves the process group and session at once; only
  // a subreaper set before the start keeps it in the wait.
  std::string plain = dir_ + "/plain";
  std::string detached = dir_ + "/detached";
  // The shell itself exits at once while its two children go on for 0.3 and 0.4 seconds, so the
  // files can exist only if the wait covers more than the started program. No value here may
  // contain "/proxy", or the parser would cut it there.
  std::string args =
      "-c \"(sleep 0.3; touch " + plain + ") & setsid sh -c 'sleep 0.4; touch " + detached + "' & exit 0\"";
  CWinMain app;
  EXPECT_TRUE(app.InitInstance("halvex /proxyFullPath=/bin/sh /proxyCmdLineArgs=" + args +
                               " /proxyCurrentDir=" + dir_));
  EXPECT_TRUE(proc::FileExists(plain));
  EXPECT_TRUE(proc::FileExists(detached));
  EXPECT_TRUE(Logged("Win32ProcessUtils::WaitForProcessGroup() Synchronization Complete."));
  // No event was set, so the wait must have ended because all descendants were gone.
  EXPECT_FALSE(Logged("Signaled to leave."));
}

TEST_F(HalvexTest, ShutdownEventEndsTheWaitWhileTheProgramRuns) {
  std::string pid_file = dir_ + "/pid";
  CWinMain app;
  // The helper never exits by itself: without the event this call would not return. It has to see
  // the same ZANVIL_EVENT_SCOPE as this process to reach the same event.
  EXPECT_TRUE(app.InitInstance(std::string("halvex /proxyFullPath=") + HALVEX_TEST_CHILD +
                               " /proxyCmdLineArgs=set-event " + kShutdownEventName + " " + pid_file));
  EXPECT_TRUE(
      Logged("Win32ProcessUtils::WaitForProcessGroup() Synchronization Complete. Signaled to leave."));
  // InitInstance drops its event once the launch has returned.
  EXPECT_EQ(app.shutdown_event(), nullptr);
  // The helper writes its pid before it sets the event, so the file is complete by the time the
  // wait is over.
  std::ifstream in(pid_file);
  int pid = 0;
  ASSERT_TRUE(in >> pid);
  EXPECT_EQ(kill(pid, 0), 0);  // still running: the event, not its end, released the wait
  kill(pid, SIGKILL);
}

TEST_F(HalvexTest, CompletionEventEndsTheWaitToo) {
  std::string pid_file = dir_ + "/pid";
  CWinMain app;
  // WaitForProcessGroup creates this event itself, so the test covers the half of its stop
  // condition that does not depend on InitInstance.
  EXPECT_TRUE(app.InitInstance(std::string("halvex /proxyFullPath=") + HALVEX_TEST_CHILD +
                               " /proxyCmdLineArgs=set-event " + kCompletionEventName + " " + pid_file));
  EXPECT_TRUE(Logged("Signaled to leave."));
  std::ifstream in(pid_file);
  int pid = 0;
  ASSERT_TRUE(in >> pid);
  // The helper sleeps until it is killed and would otherwise outlive the test run.
  kill(pid, SIGKILL);
}

TEST_F(HalvexTest, OnlyExactValuesTurnTheWaitOffOrNameMissingPrograms) {
  std::string marker = dir_ + "/late";
  std::string args = "-c \"(sleep 0.3; touch " + marker + ") & exit 0\"";
  // One object can serve several launches, since the options live in a local map and each call
  // creates the shutdown event anew.
  CWinMain app;
  // "false" is not "0": the wait stays on.
  EXPECT_TRUE(app.InitInstance("h /proxyFullPath=/bin/sh /proxyCmdLineArgs=" + args + " /proxyWait=false"));
  EXPECT_TRUE(proc::FileExists(marker));
  EXPECT_TRUE(Logged("Synchronization Complete."));

  // Without this the wait line of the first launch would make the check for absence below fail.
  lines_.clear();
  // The blanks around '=' are trimmed from name and value, so this does read as "0".
  EXPECT_TRUE(app.InitInstance("h /proxyFullPath=/bin/true /proxyWait = 0"));
  EXPECT_FALSE(Logged("WaitForProcessGroup"));

  // Quoted paths, missing files and an empty command line start nothing.
  EXPECT_FALSE(app.InitInstance("h /proxyFullPath=\"/bin/true\""));
  EXPECT_FALSE(app.InitInstance("h /proxyFullPath=/nonexistent/prog"));
  EXPECT_TRUE(Logged("halvex: the program '/nonexistent/prog' does not exist; nothing was started"));
  EXPECT_FALSE(app.InitInstance("h"));
}

// The exit code is always 0, so how the program ended is said: a crash and
// a failure exit, but nothing for a clean end.
TEST_F(HalvexTest, AProgramThatCrashesOrFailsIsNamed) {
  // $$ is the shell's own pid, so the signal hits the very process whose status is watched. 11 is
  // SIGSEGV on Linux.
  const struct {
    const char* script;
    const char* said;
  } cases[] = {
      {"kill -SEGV $$", "halvex: '/bin/sh' was ended by signal 11"},
      {"exit 3", "halvex: '/bin/sh' ended with exit code 3"},
      {"exit 0", nullptr},
  };
  for (const auto& c : cases) {
    lines_.clear();
    CWinMain app;
    EXPECT_TRUE(app.InitInstance(std::string("h /proxyFullPath=/bin/sh /proxyCmdLineArgs=-c \"") + c.script +
                                 "\""));
    if (c.said != nullptr) {
      EXPECT_TRUE(Logged(c.said)) << c.script;
    } else {
      // Both messages about a bad end begin with this prefix, quote included, so its absence rules
      // out either one.
      EXPECT_FALSE(Logged("halvex: '")) << c.script;
    }
  }
}

// Each program writes its user id and working directory into a file named relative to that
// directory, which tests /proxyCurrentDir and /proxyLowerElevation together.
TEST_F(HalvexTest, RightsAndWorkingDirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "lowering rights needs a start as root";
  // mkdtemp creates the directory for its owner alone; the lowered user must be able to write the
  // id file into it.
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  // With SUDO_UID set the program would run as that user; without it the lowered id is that of
  // nobody, expected as 65534.
  unsetenv("SUDO_UID");
  unsetenv("SUDO_GID");
  struct Case {
    const char* lower;
    const char* uid;
  } cases[] = {{"true", "65534"}, {"TRUE", "0"}, {"1", "0"}, {"", "0"}};
  for (const Case& c : cases) {
    std::string out = dir_ + "/id";
    CWinMain app;
    EXPECT_TRUE(
        app.InitInstance("h /proxyFullPath=/bin/sh /proxyCmdLineArgs=-c \"echo $(id -u) $(pwd) > id\" "
                         "/proxyCurrentDir=" +
                         dir_ + " /proxyLowerElevation=" + c.lower));
    std::ifstream in(out);
    std::string uid, cwd;
    ASSERT_TRUE(in >> uid >> cwd) << c.lower;
    EXPECT_EQ(uid, c.uid) << c.lower;
    EXPECT_EQ(cwd, dir_);
    in.close();
    // Removed so that a later case whose program fails to write cannot pass on an old result.
    unlink(out.c_str());
  }
  lines_.clear();
  CWinMain app;
  // The program exists, so the result is true although the start fails: error 2 is ENOENT, for the
  // missing directory. No wait follows a failed start.
  EXPECT_TRUE(app.InitInstance("h /proxyFullPath=/bin/true /proxyCurrentDir=" + dir_ + "/missing"));
  EXPECT_TRUE(Logged("CreateProcessAsUser(/bin/true ...) failed with error 2."));
  EXPECT_FALSE(Logged("WaitForProcessGroup"));
}

TEST_F(HalvexTest, SettingsFileIsDeletedOnceImportedAndKeptWhenRefused) {
  std::string good = dir_ + "/good.reg";
  Write(good,
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_CURRENT_USER\\Software\\Maker\\Zanvil\\GameSettings]\r\n"
        "\"OptionResolution\"=dword:00000003\r\n"
        "\"Name\"=\"text values are skipped\"\r\n");
  CWinMain app;
  // False because no program is named; the import happens all the same, as it does not depend on
  // the launch.
  EXPECT_FALSE(app.InitInstance("h /proxyRegPath=" + good));
  EXPECT_FALSE(proc::FileExists(good));
  auto key = platform::win::SettingsKey::Open(platform::win::SettingsHive::kUser,
                                              "Software\\Maker\\Zanvil\\GameSettings");
  ASSERT_TRUE(key);
  std::uint32_t value = 0;
  EXPECT_TRUE(key->ReadDword("OptionResolution", &value));
  EXPECT_EQ(value, 3u);

  std::string bad = dir_ + "/bad.reg";
  // The first line is no known header, so the file is refused whole and has to survive.
  Write(bad, "not a registry export\n");
  EXPECT_FALSE(app.InitInstance("h /proxyRegPath=" + bad));
  EXPECT_TRUE(proc::FileExists(bad));
  EXPECT_TRUE(Logged("halvex: the settings export '" + bad + "' was refused; it is kept"));
}

TEST_F(HalvexTest, SettingsPathWithAQuoteIsNeverUsed) {
  // The content written below is a valid export, so only the quote in the path can keep it from
  // being imported.
  std::string path = dir_ + "/x\" y.reg";
  Write(path, "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Q]\n\"V\"=dword:1\n");
  CWinMain app;
  app.InitInstance("h /proxyRegPath=" + path);
  EXPECT_TRUE(proc::FileExists(path));
  EXPECT_FALSE(platform::win::SettingsKey::Open(platform::win::SettingsHive::kUser, "Software\\Q"));
  EXPECT_TRUE(Logged("path refused"));
}

TEST(SettingsExportTest, ParsesBothEncodingsAndSkipsWhatItCannotStore) {
  std::string narrow =
      "REGEDIT4\n"
      "[HKEY_LOCAL_MACHINE\\Software\\A]\n"
      "\"One\"=dword:0000000a\n"
      "@=dword:00000001\n"
      "\"Big\"=dword:123456789\n"
      "[HKEY_CLASSES_ROOT\\X]\n"
      "\"Lost\"=dword:00000002\n"
      "[-HKEY_CURRENT_USER\\Software\\B]\n"
      "[HKEY_CURRENT_USER\\Software\\B]\n"
      "\"\"=dword:1\n"
      "\"Two\"=dword:FFFFFFFF\n";
  ImportPlan plan = ParseSettingsExport(narrow);
  ASSERT_TRUE(plan.valid);
  ASSERT_EQ(plan.values.size(), 2u);
  EXPECT_EQ(plan.values[0].key_path, "Software\\A");
  EXPECT_EQ(plan.values[0].name, "One");
  EXPECT_EQ(plan.values[0].value, 10u);
  EXPECT_EQ(plan.values[1].key_path, "Software\\B");
  EXPECT_EQ(plan.values[1].value, 0xFFFFFFFFu);
  // The six are the default value "@", the nine-digit number, the foreign root's key line, the
  // value below it, the deletion line and the value with an empty name.
  EXPECT_EQ(plan.skipped, 6);

  // Byte-order mark first, then each ASCII character followed by a zero byte. The text ends
  // without a newline, so this also shows that the last line is still read.
  std::string wide = "\xFF\xFE";
  for (char c :
       std::string("Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\S]\r\n\"V\"=dword:2")) {
    wide += c;
    wide += '\0';
  }
  plan = ParseSettingsExport(wide);
  ASSERT_TRUE(plan.valid);
  ASSERT_EQ(plan.values.size(), 1u);
  EXPECT_EQ(plan.values[0].value, 2u);

  // An empty text still yields one empty first line, which is no header.
  EXPECT_FALSE(ParseSettingsExport("").valid);
  EXPECT_FALSE(ParseSettingsExport("[HKEY_CURRENT_USER\\S]\n").valid);
}

}  // namespace
}  // namespace halvex
