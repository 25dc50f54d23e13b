// Shared set-up of the start-up tests: a private lock and settings folder,
// the fake clock, a fresh window system, device, sound transcript and
// main-loop state, and an input link that records what it was asked.
#ifndef ZANVIL_BOOT_STARTUP_STARTUP_TESTUTIL_H_
#define ZANVIL_BOOT_STARTUP_STARTUP_TESTUTIL_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "boot/startup/input_link.h"
#include "framework/module/module.h"

class RecordingInput : public InputLink {
 public:
  void Poll() override { calls.push_back("poll"); }
  void AcquireMouse() override { calls.push_back("acquire"); }
  void UnacquireMouse() override { calls.push_back("unacquire"); }
  void ActivateControllerDevices() override { calls.push_back("controllers on"); }
  void DeactivateControllerDevices() override { calls.push_back("controllers off"); }
  void ReapplyControllerMode() override { calls.push_back("controller mode"); }
  std::vector<std::string> calls;
};

// Ends a run (quit message 0) once the start-up texts are in and the
// streaming system is idle, so no stream file is left open at shutdown, but
// not before `minUpdates` updates; after `maxUpdates` it ends the run anyway.
class QuitWhenStreamsSettle : public Module {
 public:
  explicit QuitWhenStreamsSettle(int minUpdates = 20, int maxUpdates = 5000)
      : min_updates_(minUpdates), max_updates_(maxUpdates) {}
  const char* GetName() const override { return "QuitWhenStreamsSettle"; }
  ModuleResult LateUpdate(const int32_t* time) override;
  bool settled = false;

 private:
  int min_updates_;
  int max_updates_;
  int updates_ = 0;
};

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // data.big in the test's folder (the working directory during the test).
  void WriteDataArchive(std::uint64_t configBytes, bool withConfig = true);

  RecordingInput input_;
  std::string dir_;
  std::string previousDir_;
};

#endif  // ZANVIL_BOOT_STARTUP_STARTUP_TESTUTIL_H_
