// Shared set-up of the controller tests: a scripted world, a clock the test
// moves, and map files served from memory.
#ifndef ZANVIL_FRAMEWORK_INPUT_CONTROLLER_CONTROLLER_TESTUTIL_H_
#define ZANVIL_FRAMEWORK_INPUT_CONTROLLER_CONTROLLER_TESTUTIL_H_

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "framework/input/controller/controller_devices.h"
#include "framework/input/controller/controller_map.h"
#include "framework/input/controller/controller_update.h"
#include "framework/input/controller/input_action_set.h"
#include "platform/input/input.h"

namespace controller_testing {

// The host functions installed by SetUp read these variables, so a test changes the clock, pause
// or button swap by assignment, even between frames. Being inline, each is one object shared by
// the test files that include this header.
inline int32_t gClock = 0;
inline bool gPaused = false;
inline bool gSwapped = false;
inline int32_t gOpens = 0;
// Keyed by the full path, folder and extension included, exactly as the path builders return it.
inline std::map<std::string, std::string>& Files() {
  static std::map<std::string, std::string> files;
  return files;
}

inline std::unique_ptr<ControllerMapFile> OpenFromMemory(const std::string& path) {
  // Counted before the lookup, so failed attempts count too.
  ++gOpens;
  auto it = Files().find(path);
  if (it == Files().end()) return nullptr;
  return MemoryControllerMapFile(it->second.data(), it->second.size());
}

// Only data1 varies; the fixed tail spells PIDVID, the usual ending of DirectInput product GUIDs.
inline platform::input::Guid ProductGuid(uint32_t data1) {
  platform::input::Guid g;
  g.data1 = data1;
  const uint8_t tail[8] = {0, 0, 'P', 'I', 'D', 'V', 'I', 'D'};
  for (int i = 0; i < 8; ++i) g.data4[i] = tail[i];
  return g;
}

class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::input::ResetForTesting();
    ResetControllerDevicesForTesting();
    ResetControllerUpdateForTesting();
    ClearControllerMapMemory();
    Files().clear();
    gClock = 3000;
    gPaused = false;
    gSwapped = false;
    gOpens = 0;
    ControllerHost host;
    host.unpaused_clock = [] { return gClock; };
    // With this step a 0.05 s rumble ends in its second update: 0.05 - 0.04 leaves 0.01, and the
    // next step takes it below 0.
    host.update_step_seconds = [] { return 0.04f; };
    host.is_game_paused = [] { return gPaused; };
    host.mouse_buttons_swapped = [] { return gSwapped; };
    SetControllerHost(host);
    SetControllerMapOpener(OpenFromMemory);
  }
  void TearDown() override {
    // Takes the in-memory opener and the scripted host out again, so they do not outlive the test.
    SetControllerMapOpener(nullptr);
    SetControllerHost(ControllerHost{});
  }

  // A joystick with a map file under its GUID name.
  static int32_t AddMappedJoystick(uint32_t data1,
                                   const std::string& map = "ButtonA BUTTON1\r\nButtonB BUTTON2\r\n",
                                   uint32_t axes = 4, uint32_t buttons = 12) {
    platform::input::JoystickSpec spec;
    spec.productGuid = ProductGuid(data1);
    spec.axes = axes;
    spec.buttons = buttons;
    spec.instanceName = "Stick " + std::to_string(data1);
    spec.productName = spec.instanceName;
    // Stored before the joystick is added, so the map exists by the time the device can be seen.
    // The default text has two pairs because a map with one is rejected.
    Files()[ControllerMapGuidPath(spec.productGuid)] = map;
    return platform::input::AddJoystick(spec);
  }

  // One frame: read the devices, then one fixed update.
  static void Frame(int32_t advance = 120) {
    // The clock moves first so that the read sees the new time, and the update then works on what
    // was just read.
    gClock += advance;
    ReadControllerDevices();
    UpdateControllers();
  }
};

}  // namespace controller_testing

#endif  // ZANVIL_FRAMEWORK_INPUT_CONTROLLER_CONTROLLER_TESTUTIL_H_
