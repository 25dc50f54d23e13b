// Fuzz entry point over the controller map reader: the input is served as
// the map file of one joystick, parsed, and the remapped copies made into
// the action sets' reserved sections, exactly as a newly plugged joystick
// would be handled.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "framework/input/controller/controller_map.h"
#include "fuzz/fuzz_quiet.h"

namespace {

const uint8_t* gData = nullptr;
size_t gSize = 0;

std::unique_ptr<ControllerMapFile> ServeInput(const std::string&) {
  return MemoryControllerMapFile(gData, gSize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  gData = data;
  gSize = size;
  SetControllerMapOpener(ServeInput);
  ClearControllerMapMemory();
  platform::input::Guid guid;
  guid.data1 = 0x5EED0001;
  LoadControllerMap(guid);
  SetControllerMapOpener(nullptr);
  return 0;
}
