// Small routines the gameplay library shares: rectangle copies for views, a
// 2-D rotation, the activity switch of effects with its timing statistics,
// localised texts built with arguments, a bit test of the input mapping and
// the pointer-device slots.
//
// Texts are UTF-16 and bounded by their buffers (a text that does not fit is
// cut, always terminated). Everything runs on the caller's thread and keeps
// no state of its own.
#ifndef ZANVIL_GAMEPLAY_UTILITIES_GAMEPLAY_UTILITIES_H_
#define ZANVIL_GAMEPLAY_UTILITIES_GAMEPLAY_UTILITIES_H_

#include <cstddef>
#include <cstdint>

struct RectRecord {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};
// A view's viewport rectangle, in the view's order.
struct ViewportSource {
  int32_t rect[4] = {};
};

void CopyRecordRect(RectRecord* destination, const ViewportSource& view);
void ClearRect(RectRecord* rect);

struct Rotation2D {
  float m[4];
};
// {cos a, sin a, -sin a, cos a}; angle in radians.
void MakeRotation2D(Rotation2D* rotation, float angle);

// An effect record: its flags (0x200 active), whether it has a definition and
// an instance, and optional timing statistics.
struct EffectStatistics {
  int32_t active = 0;
  int32_t firstStart = 0;
  int32_t lastStart = 0;
  int32_t lastStop = 0;
};
struct EffectRecord {
  uint32_t flags = 0;
  bool hasDefinition = false;
  bool hasInstance = false;
  bool instanceRequested = false;
  EffectStatistics* statistics = nullptr;
};
namespace EffectActivity {
constexpr uint32_t kActiveFlag = 0x200;
void SetActive(EffectRecord* effect, int32_t time, bool active);
}  // namespace EffectActivity

// An integer argument of a localised text.
struct IntegerArgument {
  int32_t value = 0;
  int32_t width = 0;
  int32_t precision = 1;
};
// Appends the value as "%*.*i" writes it to the text in `output` (`capacity`
// units including the terminator).
void FormatIntegerArgument(const IntegerArgument& argument, char16_t* output, size_t capacity);

// The key, then each argument behind a U+2028 separator; the interface's
// translator splits the text there. `output` holds 256 units.
constexpr size_t kLocalisedTextUnits = 256;
void StringTableLookup(const IntegerArgument* arguments, size_t count, char16_t* output, const char* key);

// One bit of the input mapping's per-pad bit array.
struct InputMapBits {
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  int32_t rowBits = 0;
  int32_t page = 0;
};
namespace InputMap {
bool TestBit(const InputMapBits& map, int32_t bit, int32_t pad);
}  // namespace InputMap

// The pointer-device interface's slots: four devices, each's state a byte
// of the state table, a mapping that answers its argument.
namespace PointerDevices {
constexpr int32_t kDeviceCount = 4;
int32_t DeviceCount();
uint8_t DeviceState(const uint8_t* state_table, int32_t device);
int32_t MapDevice(int32_t value);
}  // namespace PointerDevices

#endif  // ZANVIL_GAMEPLAY_UTILITIES_GAMEPLAY_UTILITIES_H_
