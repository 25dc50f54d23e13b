// Controller map files: a joystick that is not a game pad is used only when
// a ".cmap" file names, for pad controls, the joystick control that takes
// each one's part. Maps are looked up by the device's product GUID, then by
// its name reduced to ASCII letters and digits, then under "maps\dev\".
//
// File format: 8-bit text of token pairs, a pad control name (LStickX ...
// ButtonX) and a device control name (X, Y, Z, RX, RY, RZ, SLIDER1, SLIDER2,
// BUTTON1-BUTTON32, POVN, POVE, POVS, POVW), compared without regard to
// case. Space, tab, CR and LF separate tokens; the rest of a line after a
// pair is skipped; only the first 31 characters of a token count; a byte
// 0xFF ends the file. A map is valid with at least 2 known pairs; at most 20
// are read.
//
// Map files are read through an installable opener (the default reads the
// host file system relative to the working directory, '\' taken as '/').
//
// Threading: main thread only. Bad input is silent: unknown names are
// skipped, a map with fewer than 2 pairs changes nothing, copies never run
// past the room reserved for them.
#ifndef ZANVIL_FRAMEWORK_INPUT_CONTROLLER_CONTROLLER_MAP_H_
#define ZANVIL_FRAMEWORK_INPUT_CONTROLLER_CONTROLLER_MAP_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/input/input.h"

class ControllerMapFile {
 public:
  virtual ~ControllerMapFile() = default;
  virtual uint32_t Size() const = 0;
  // Bytes read (fewer at the end of the file).
  virtual uint32_t Read(uint32_t offset, void* buffer, uint32_t count) = 0;
};

// Null when the path does not open.
using ControllerMapOpener = std::unique_ptr<ControllerMapFile> (*)(const std::string& path);
// Null restores the default opener.
void SetControllerMapOpener(ControllerMapOpener opener);
std::unique_ptr<ControllerMapFile> OpenControllerMapFile(const std::string& path);
std::unique_ptr<ControllerMapFile> MemoryControllerMapFile(const void* data, size_t size);

struct ControllerMapPair {
  int32_t pad_control = 0;
  int32_t device_control = 0;
};
constexpr int32_t kMaxControllerMapPairs = 20;

struct ControllerMapReader {
  uint8_t buffer[32] = {};
  uint32_t position = 0;
  uint32_t size = 0;
  uint32_t buffered = 0;  // valid bytes in the buffer
  ControllerMapFile* file = nullptr;
};

bool CompareGuid(const platform::input::Guid& a, const platform::input::Guid& b);
// The three file names in look-up order ("" where a name is needed and
// `name` is null).
std::string ControllerMapGuidPath(const platform::input::Guid& guid);
std::string ControllerMapNamePath(const char* name, bool devFolder);
std::unique_ptr<ControllerMapFile> FindControllerMap(const char* name, const platform::input::Guid& guid);
bool HasControllerMap(const platform::input::DeviceInstance& instance);
void RememberControllerGuid(const platform::input::Guid& guid);
// One pair of tokens (each at most 31 characters plus the terminator).
bool ReadControllerMapPair(ControllerMapReader& reader, char first[32], char second[32]);
// Fills `pairs` from a file; the number of known pairs read.
int32_t ParseControllerMapFile(ControllerMapFile& file, ControllerMapPair pairs[kMaxControllerMapPairs]);
// Finds and parses the map of `guid` into the process-wide pairs; true when
// it is valid.
bool ParseControllerMap(const platform::input::Guid& guid);
// Copies one mapping-list section up to and including its end, with pad
// control ids replaced by the mapped joystick ids. False, with nothing
// written, when the section does not fit `room` words.
bool CopyRemappedSection(uint32_t* destination, size_t room, const uint32_t* source);
void LoadControllerMap(const platform::input::Guid& guid);

const ControllerMapPair* ControllerMapPairs();
const platform::input::Guid& LastLoadedMapGuid();
// Clears the pairs, the remembered GUIDs and the last loaded map GUID.
void ClearControllerMapMemory();

#endif  // ZANVIL_FRAMEWORK_INPUT_CONTROLLER_CONTROLLER_MAP_H_
