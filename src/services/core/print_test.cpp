/*
 * Drives the print switchboard through its public functions and checks what reaches a device. Most
 * texts are caught by an output function registered on a spare device row, which stores them in
 * one shared list; console output is caught through gtest. The switch tables and the environment
 * belong to the whole process, so the fixture resets the tables, the list and three of the
 * variables before a test runs. Table-driven tests repeat the reset for each case, because
 * PrintInit does its work only once until it is shut down or reset.
 */
#include "services/core/print.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// One of the rows that PrintInit leaves alone, so a device registered here before the start
// survives it; row 7, used further down, does not.
constexpr int32_t kCaptureDevice = 2;

// Channel and text pairs in order of arrival. The list outlives a test, so whoever counts entries
// has to clear it first.
std::vector<std::pair<int32_t, std::string>>& Captured() {
  static std::vector<std::pair<int32_t, std::string>> texts;
  return texts;
}

// Answers 7 rather than 0, so that a test can tell this function's own answer from the 0 given for
// a row without an output.
int32_t CaptureOutput(int32_t channel, const char* text) {
  Captured().emplace_back(channel, text);
  return 7;
}

// Collects all enabled rows, so one comparison proves both which channels are on and that the rest
// are off.
std::set<int32_t> EnabledChannels() {
  std::set<int32_t> on;
  for (int32_t i = 0; i < Plim::kPrintChannelCount; ++i) {
    if (Plim::IsPrintChannelEnabled(i)) on.insert(i);
  }
  return on;
}

std::set<int32_t> EnabledDevices() {
  std::set<int32_t> on;
  for (int32_t i = 0; i < Plim::kPrintDeviceCount; ++i) {
    if (Plim::IsPrintDeviceEnabled(i)) on.insert(i);
  }
  return on;
}

// Both ends are included: Range(0, 14) holds 15 rows.
std::set<int32_t> Range(int32_t first, int32_t last) {
  std::set<int32_t> rows;
  for (int32_t i = first; i <= last; ++i) rows.insert(i);
  return rows;
}

class PrintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Plim::ResetPrintForTesting();
    unsetenv("PRINT_DEVICE");
    unsetenv("PRINT_CHANNEL");
    unsetenv("ZANVIL_TRACE");
    Captured().clear();
  }
  void TearDown() override {
    unsetenv("PRINT_DEVICE");
    unsetenv("PRINT_CHANNEL");
    unsetenv("ZANVIL_TRACE");
    Plim::ResetPrintForTesting();
  }
  // Starts the switchboard with a capture device on, as a caller adding its own device would.
  void InitWithCapture() {
    // Registering may come before PrintInit, but enabling has to follow it, because the start
    // leaves only the console on.
    Plim::RegisterPrintDevice(kCaptureDevice, "print_dev_capture", &CaptureOutput);
    Plim::PrintInit();
    Plim::SetPrintDeviceEnabled(kCaptureDevice, true);
  }
};

TEST_F(PrintTest, WithoutEnvironmentOnlyAlertsReachTheConsole) {
  Plim::PrintInit();
  EXPECT_EQ(EnabledChannels(), std::set<int32_t>{Plim::kPrintChAlert});
  EXPECT_EQ(EnabledDevices(), std::set<int32_t>{Plim::kPrintDevConsole});

  testing::internal::CaptureStdout();
  Plim::PrintAlert("alert %d", 1);
  Plim::PrintChannel(Plim::kPrintChFile, "file %d", 2);
  // Row 0 is off like any other row here, so this text is dropped; its name gives it no special
  // path when printing.
  Plim::PrintChannel(Plim::kPrintChAll, "all %d", 3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "alert 1");
}

TEST_F(PrintTest, TextReachesEveryEnabledDeviceOnItsChannelOnly) {
  InitWithCapture();
  // Three prints, each under different switches: channel off, both on, device off. Only the middle
  // one may arrive.
  Plim::PrintChannel(Plim::kPrintChFile, "dropped");
  Plim::SetPrintChannelEnabled(Plim::kPrintChFile, true);
  Plim::PrintChannel(Plim::kPrintChFile, "%s:%d", "a", 5);
  Plim::SetPrintDeviceEnabled(kCaptureDevice, false);
  Plim::PrintChannel(Plim::kPrintChFile, "device off");
  ASSERT_EQ(Captured().size(), 1u);
  EXPECT_EQ(Captured()[0], std::make_pair(int32_t{Plim::kPrintChFile}, std::string("a:5")));
}

TEST_F(PrintTest, PrintChannelListSwitchesByLongestPrefix) {
  // 245 commas and the 10 characters "-print_ch_" make 255, so the cut loses exactly "alert".
  const std::string long_value = std::string(245, ',') + "-print_ch_alert";
  // The expected sets start from the default {2}, the alert channel, and tokens apply from left to
  // right: "-print_ch_all print_ch_file" clears all rows and then turns 9 on.
  const struct {
    std::string value;
    std::set<int32_t> expected;
  } cases[] = {
      {"print_ch_all", Range(0, 63)},
      {"-print_ch_all print_ch_file", {9}},
      {"!print_ch_alert", {}},
      {"all", {2}},                 // no name begins with an 'a'
      {"print_ch_", Range(0, 63)},  // ties every row: the first one wins
      {"print_ch_FILE;print_ch_input", {2, 9, 11}},
      {" ,;print_ch_mem,, ;", {2, 8}},
      {"print_ch_plim", Range(0, 14)},
      {"print_ch_file -print_ch_file", {2}},
      {"-", {2}},
      // Cut at 255 characters, the last token is "-print_ch_": every row off.
      {long_value, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // Without the reset, PrintInit would do nothing from the second case on, and the rows switched
    // by the previous case would remain.
    Plim::ResetPrintForTesting();
    setenv("PRINT_CHANNEL", c.value.c_str(), 1);
    Plim::PrintInit();
    EXPECT_EQ(EnabledChannels(), c.expected);
  }
}

TEST_F(PrintTest, PrintDeviceListSwitchesByLongestPrefix) {
  // The default here is {0}, the console. In the case with ';' the whole value is one token: it
  // shares 17 characters with the console's name and 10 with the debugger's, so the minus sign
  // turns the console off.
  const struct {
    const char* value;
    std::set<int32_t> expected;
  } cases[] = {
      {"print_dev_debugger", {0, 1}},
      {"-print_dev_console", {}},
      {"print_dev_d,print_dev_c", {0, 1}},            // 11 matching characters beat 10
      {"!print_dev_debugger", {0}},                   // "!" is no sign for devices
      {"-print_dev_console;print_dev_debugger", {}},  // ';' does not separate devices
      {"PRINT_DEV_DEBUGGER -PRINT_DEV_CONSOLE", {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    Plim::ResetPrintForTesting();
    setenv("PRINT_DEVICE", c.value, 1);
    Plim::PrintInit();
    EXPECT_EQ(EnabledDevices(), c.expected);
  }
}

TEST_F(PrintTest, EnvironmentHasTheLastWordAfterEveryChange) {
  // The second token is a prefix of a name that is not registered yet; it takes effect only when
  // row 20 gets its name below.
  setenv("PRINT_CHANNEL", "-print_ch_file zanvil_ph", 1);
  Plim::PrintInit();
  Plim::SetPrintChannelEnabled(Plim::kPrintChFile, true);
  EXPECT_FALSE(Plim::IsPrintChannelEnabled(Plim::kPrintChFile));

  // A channel registered later is switched by the variable on registration.
  Plim::RegisterPrintChannel(20, "zanvil_physics");
  EXPECT_TRUE(Plim::IsPrintChannelEnabled(20));
  EXPECT_STREQ(Plim::GetPrintChannelName(20), "zanvil_physics");
}

TEST_F(PrintTest, DeviceSwitchOnEmptyRowChangesNothingAndReadsNoVariable) {
  Plim::PrintInit();
  // Set after the start, so the variable shows which later call reads it: the one on the empty row
  // 3 does not, the one on the console does, although the console is already on.
  setenv("PRINT_DEVICE", "print_dev_debugger", 1);
  Plim::SetPrintDeviceEnabled(3, true);
  EXPECT_FALSE(Plim::IsPrintDeviceEnabled(3));
  EXPECT_FALSE(Plim::IsPrintDeviceEnabled(Plim::kPrintDevDebugger));
  Plim::SetPrintDeviceEnabled(Plim::kPrintDevConsole, true);
  EXPECT_TRUE(Plim::IsPrintDeviceEnabled(Plim::kPrintDevDebugger));
}

TEST_F(PrintTest, CoreGroupSwitchLeavesRegisteredChannelsAlone) {
  Plim::PrintInit();
  // Registered after PrintInit, which would otherwise have emptied row 40.
  Plim::RegisterPrintChannel(40, "zanvil_net");
  Plim::SetPrintChannelEnabled(Plim::kPrintChPlim, true);
  EXPECT_EQ(EnabledChannels(), Range(0, 14));
  Plim::SetPrintChannelEnabled(Plim::kPrintChAll, true);
  // Rows without a name are switched as well, hence the full range.
  EXPECT_EQ(EnabledChannels(), Range(0, 63));
}

TEST_F(PrintTest, InitRunsOnceUntilShutdown) {
  // Both rows lie in the ranges that the start empties, so these early registrations are lost.
  Plim::RegisterPrintDevice(7, "print_dev_late", &CaptureOutput);
  Plim::RegisterPrintChannel(50, "zanvil_late");
  Plim::PrintInit();
  EXPECT_EQ(Plim::GetPrintDeviceName(7), nullptr);
  EXPECT_EQ(Plim::GetPrintChannelName(50), nullptr);
  EXPECT_STREQ(Plim::GetPrintChannelName(14), "print_ch_qvglrend");

  // This change serves as a marker: it survives the second PrintInit and the shutdown, and goes
  // only when PrintInit really runs again.
  Plim::SetPrintChannelEnabled(Plim::kPrintChFile, true);
  Plim::PrintInit();
  EXPECT_TRUE(Plim::IsPrintChannelEnabled(Plim::kPrintChFile));

  Plim::PrintShutdown();
  EXPECT_TRUE(Plim::IsPrintChannelEnabled(Plim::kPrintChFile));
  Plim::PrintInit();
  EXPECT_EQ(EnabledChannels(), std::set<int32_t>{Plim::kPrintChAlert});
}

TEST_F(PrintTest, LongTextIsCutWithAMarkerAndEndsItsLine) {
  InitWithCapture();
  // 192 characters and the 7 bytes of the marker with its newline make 199, which leaves one byte
  // of the 200-byte buffer for the terminator.
  const std::string cut = std::string(192, 'x') + " [cut]\n";
  // 199 bytes still fit and 200 do not. In the last two cases the two-byte character would end at
  // byte 193, past the 192 that are kept, or at exactly 192, where it stays.
  const struct {
    std::string text;
    std::string printed;
  } cases[] = {
      {std::string(198, 'x'), std::string(198, 'x')},
      {std::string(199, 'x'), std::string(199, 'x')},
      {std::string(200, 'x'), cut},
      {std::string(5000, 'x') + "\n", cut},
      // A two-byte character across the cut goes whole.
      {std::string(191, 'x') + "\xC3\xA9tat and more", std::string(191, 'x') + " [cut]\n"},
      {std::string(190, 'x') + "\xC3\xA9tat and more", std::string(190, 'x') + "\xC3\xA9 [cut]\n"},
  };
  for (const auto& c : cases) {
    Captured().clear();
    Plim::PrintAlert("%s", c.text.c_str());
    ASSERT_EQ(Captured().size(), 1u);
    EXPECT_EQ(Captured()[0].second, c.printed) << c.text.size();
  }
}

TEST_F(PrintTest, WriteDeviceBypassesSwitchesAndFormatsNothing) {
  InitWithCapture();
  Plim::SetPrintDeviceEnabled(kCaptureDevice, false);
  // The text holds conversions but no arguments follow, so it must pass through unformatted;
  // channel 40 is neither named nor enabled.
  EXPECT_EQ(Plim::WritePrintDevice(kCaptureDevice, 40, "100%s %n %d"), 7);
  ASSERT_EQ(Captured().size(), 1u);
  EXPECT_EQ(Captured()[0], std::make_pair(int32_t{40}, std::string("100%s %n %d")));
  EXPECT_EQ(Plim::WritePrintDevice(5, 0, "no output"), 0);

  testing::internal::CaptureStdout();
  Plim::PrintAlert("%s", "outside %n text\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "outside %n text\n");
}

TEST_F(PrintTest, OutOfRangeIndicesAreIgnored) {
  InitWithCapture();
  // The device count itself is the first index past the table.
  for (int32_t bad : {-1, -1000, Plim::kPrintDeviceCount, 1 << 30}) {
    SCOPED_TRACE(bad);
    Plim::RegisterPrintDevice(bad, "print_dev_bad", &CaptureOutput);
    Plim::SetPrintDeviceEnabled(bad, true);
    EXPECT_FALSE(Plim::IsPrintDeviceEnabled(bad));
    EXPECT_EQ(Plim::GetPrintDeviceName(bad), nullptr);
    EXPECT_EQ(Plim::WritePrintDevice(bad, 0, "never"), 0);
  }
  for (int32_t bad : {-1, -1000, Plim::kPrintChannelCount, 1 << 30}) {
    SCOPED_TRACE(bad);
    Plim::RegisterPrintChannel(bad, "print_ch_bad");
    Plim::SetPrintChannelEnabled(bad, true);
    Plim::PrintChannel(bad, "never");
    EXPECT_FALSE(Plim::IsPrintChannelEnabled(bad));
    EXPECT_EQ(Plim::GetPrintChannelName(bad), nullptr);
  }
  // The capture device was on throughout, so an empty list shows that no bad index led to any
  // output.
  EXPECT_TRUE(Captured().empty());
  EXPECT_EQ(EnabledChannels(), std::set<int32_t>{Plim::kPrintChAlert});
}

}  // namespace
