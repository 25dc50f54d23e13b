/*
 * Checks that reports land on the right channel with one newline, and that paths are shown with
 * the machine's separator. The fixture turns the console off and registers a capture device, whose
 * callback appends each text and its channel to a shared list that the tests then compare.
 */
#include "services/fs/fs_report.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "services/core/print.h"

namespace qn::core::filesystem {
namespace {

constexpr int32_t kCaptureDevice = 2;

// The list is a function-local static and so outlives a single test, which is why SetUp has to
// empty it.
std::vector<std::pair<int32_t, std::string>>& Printed() {
  static std::vector<std::pair<int32_t, std::string>> printed;
  return printed;
}

int32_t Capture(int32_t channel, const char* text) {
  Printed().emplace_back(channel, text);
  return 0;
}

class FsReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Plim::ResetPrintForTesting();
    // Both variables are removed before PrintInit runs, so values from the shell that started the
    // tests are not in the environment by then.
    unsetenv("PRINT_DEVICE");
    unsetenv("PRINT_CHANNEL");
    Plim::RegisterPrintDevice(kCaptureDevice, "print_dev_capture", &Capture);
    Plim::PrintInit();
    Plim::SetPrintDeviceEnabled(Plim::kPrintDevConsole, false);
    Plim::SetPrintDeviceEnabled(kCaptureDevice, true);
    Plim::SetPrintChannelEnabled(Plim::kPrintChFile, true);
    Plim::SetPrintChannelEnabled(Plim::kPrintChStream, true);
    // Cleared last, so that anything printed during the set-up is not counted as a test's output.
    Printed().clear();
  }
  void TearDown() override { Plim::ResetPrintForTesting(); }
};

// Reports used to run into the next line; each kind goes to its own channel
// and ends in exactly one newline, however the caller ended it.
TEST_F(FsReportTest, EveryLineEndsOnceOnItsChannel) {
  // The three calls end their text with no, one and two newlines, and each must come out with
  // exactly one.
  Report("archive %s refused: %s", "a.big", "short");
  ReportStream("stream %d stalled\n", 3);
  Alert("archive a.big refused: short; its contents are not available\n\n");
  const std::vector<std::pair<int32_t, std::string>> expected = {
      {Plim::kPrintChFile, "archive a.big refused: short\n"},
      {Plim::kPrintChStream, "stream 3 stalled\n"},
      {Plim::kPrintChAlert, "archive a.big refused: short; its contents are not available\n"},
  };
  EXPECT_EQ(Printed(), expected);
}

// A deep path is the one part of the line the player needs whole.
TEST_F(FsReportTest, ALongLineArrivesWholeWithOneNewline) {
  const std::string path(400, 'p');
  Alert("archive %s refused\n", path.c_str());
  std::string line;
  // The text may arrive in several pieces, so they are joined before comparing; only the channel
  // is checked piece by piece.
  for (const auto& printed : Printed()) {
    EXPECT_EQ(Plim::kPrintChAlert, printed.first);
    line += printed.second;
  }
  EXPECT_EQ("archive " + path + " refused\n", line);
}

TEST(DisplayPathTest, UsesTheMachineSeparator) {
#if defined(_WIN32)
  EXPECT_EQ(DisplayPath("C:/game\\data/data2.big"), "C:\\game\\data\\data2.big");
#else
  EXPECT_EQ(DisplayPath("/home/p\\game\\data2.big"), "/home/p/game/data2.big");
#endif
  EXPECT_EQ(DisplayPath(nullptr), "");
}

}  // namespace
}  // namespace qn::core::filesystem
