#include "gameplay/cursor/autosave_mode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace autosave_mode;

// A storage client whose switch and card check finish when the test says.
class FakeStorage : public AutosaveStorage {
 public:
  bool ClientUsable() override { return usable; }
  bool DevicePresent() override { return device; }
  bool AutosaveOn() override { return on; }
  void SwitchAutosave(bool to) override {
    calls.push_back(to ? "switch on" : "switch off");
    switching = true;
    wanted = to;
  }
  bool SwitchFinished() override { return !switching; }
  void StartCardCheck() override {
    calls.push_back("check");
    checking = true;
  }
  bool CardCheckRunning() override { return checking; }
  bool CardCheckFailed() override { return failed; }
  int32_t CardCheckResult() override { return result; }
  void AnswerPendingMessage(int32_t option) override { calls.push_back("answer " + std::to_string(option)); }
  bool BootCheckRunning() override { return booting; }
  void FinishSwitch() {
    switching = false;
    on = wanted;
  }
  bool usable = true, device = true, on = false, switching = false, wanted = false;
  bool checking = false, failed = false, booting = false;
  int32_t result = 0;
  std::vector<std::string> calls;
};

// Toggling when autosave is on switches it off and finishes only once the
// client reports the switch done; without a device nothing happens.
TEST(AutosaveModeTest, ToggleFlipsTheModeAndWaitsForTheSwitch) {
  FakeStorage storage;
  storage.on = true;
  Task_ToggleAutosaveMode toggle(&storage);
  EXPECT_FALSE(toggle.Update());
  EXPECT_FALSE(toggle.Update());
  EXPECT_EQ(toggle.chosen, 0);
  EXPECT_FALSE(toggle.Update());
  EXPECT_FALSE(toggle.Update());
  storage.FinishSwitch();
  EXPECT_TRUE(toggle.Update());
  EXPECT_FALSE(storage.on);
  EXPECT_EQ(storage.calls, std::vector<std::string>{"switch off"});

  FakeStorage none;
  none.device = false;
  Task_UserSelectAutosaveMode choice(&none);
  EXPECT_TRUE(choice.Update());
  EXPECT_TRUE(none.calls.empty());
}

// The forced task checks the card first, answering messages meanwhile;
// an unusable check ends it, autosave already on ends it without a switch.
TEST(AutosaveModeTest, ForceEnableChecksTheCardThenSwitchesOn) {
  struct Case {
    bool failed;
    int32_t result;
    bool alreadyOn;
    int32_t endStep;
    std::vector<std::string> calls;
  } cases[] = {
      {false, 0, false, 5, {"check", "answer 1", "switch on"}},
      {false, 2, true, 5, {"check", "answer 1"}},
      {false, 1, false, 4, {"check", "answer 1"}},
      {true, 0, false, 4, {"check", "answer 1"}},
  };
  for (const Case& c : cases) {
    FakeStorage storage;
    storage.on = c.alreadyOn;
    storage.failed = c.failed;
    storage.result = c.result;
    Task_ForceEnableAutosaveMode task(&storage);
    bool done = task.Update();
    done = done || task.Update();  // the check runs: a message is answered
    storage.checking = false;
    for (int i = 0; i < 4 && !done; ++i) {
      done = task.Update();
      if (storage.switching) storage.FinishSwitch();
    }
    EXPECT_TRUE(done);
    EXPECT_EQ(task.step, c.endStep) << &c - cases;
    EXPECT_EQ(storage.calls, c.calls) << &c - cases;
  }
  FakeStorage closing;
  closing.usable = false;
  Task_ForceEnableAutosaveMode task(&closing);
  EXPECT_TRUE(task.Update());
  EXPECT_TRUE(closing.calls.empty());
}

// Asked for at start-up, the forced switch and the toggle wait for the
// device's boot check instead of finding no device and giving up.
TEST(AutosaveModeTest, TasksWaitForTheBootCheck) {
  FakeStorage storage;
  storage.booting = true;
  storage.device = false;  // the service opens during the check
  Task_ForceEnableAutosaveMode force(&storage);
  Task_ToggleAutosaveMode toggle(&storage);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(force.Update());
    EXPECT_FALSE(toggle.Update());
  }
  EXPECT_TRUE(storage.calls.empty());
  storage.booting = false;
  storage.device = true;
  EXPECT_FALSE(force.Update());
  EXPECT_EQ(storage.calls, std::vector<std::string>{"check"});
}

}  // namespace
