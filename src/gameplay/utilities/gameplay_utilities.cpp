/*
 * Small helpers that act on records and buffers the caller owns and keep nothing between calls.
 * The text routines build on each other: StringTableLookup writes the key, then a separator and a
 * formatted number per argument, and each append finds the end of the text by its terminator. That
 * is why the buffer must hold a terminated text before anything is appended.
 */
#include "gameplay/utilities/gameplay_utilities.h"

#include <cmath>
#include <cstdio>

void CopyRecordRect(RectRecord* destination, const ViewportSource& view) {
  destination->left = view.rect[0];
  destination->top = view.rect[1];
  destination->right = view.rect[2];
  destination->bottom = view.rect[3];
}

void ClearRect(RectRecord* rect) { *rect = RectRecord{}; }

void MakeRotation2D(Rotation2D* rotation, float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  rotation->m[0] = c;
  rotation->m[1] = s;
  rotation->m[2] = -s;
  rotation->m[3] = c;
}

namespace EffectActivity {

// The active bit is set or cleared even without statistics. firstStart is the earliest start of
// the current run: starts at 100 and 200 keep 100, but the first start after a stop replaces it. A
// stop counts only while active is set, so repeated stops leave lastStop alone.
void SetActive(EffectRecord* effect, int32_t time, bool active) {
  if (active) {
    effect->flags |= kActiveFlag;
    if (effect->hasDefinition && !effect->hasInstance) effect->instanceRequested = true;
  } else {
    effect->flags &= ~kActiveFlag;
  }
  EffectStatistics* s = effect->statistics;
  if (s == nullptr) return;
  if (active) {
    if (s->active == 0 || time < s->firstStart) s->firstStart = time;
    s->lastStart = time;
  } else if (s->active != 0) {
    s->lastStop = time;
  }
  s->active = active ? 1 : 0;
}

}  // namespace EffectActivity

namespace {

size_t Length(const char16_t* text, size_t capacity) {
  size_t n = 0;
  while (n < capacity && text[n] != u'\0') ++n;
  return n;
}

// Cuts what does not fit, keeping one unit for the terminator. If no terminator lies within
// capacity, nothing is written. The cast keeps bytes above 0x7F from being sign-extended into
// wrong UTF-16 units.
void Append(char16_t* output, size_t capacity, const char* text) {
  size_t at = Length(output, capacity);
  for (; *text != '\0' && at + 1 < capacity; ++text) output[at++] = static_cast<unsigned char>(*text);
  if (at < capacity) output[at] = u'\0';
}

}  // namespace

void FormatIntegerArgument(const IntegerArgument& argument, char16_t* output, size_t capacity) {
  if (capacity == 0) return;
  char text[64];
  // Clamping both to 40 bounds the number to 41 characters with its sign, so it fits text[64].
  const int width = argument.width < 0 ? 0 : (argument.width > 40 ? 40 : argument.width);
  const int precision = argument.precision < 0 ? 0 : (argument.precision > 40 ? 40 : argument.precision);
  std::snprintf(text, sizeof(text), "%*.*i", width, precision, static_cast<int>(argument.value));
  Append(output, capacity, text);
}

void StringTableLookup(const IntegerArgument* arguments, size_t count, char16_t* output, const char* key) {
  output[0] = u'\0';
  Append(output, kLocalisedTextUnits, key != nullptr ? key : "");
  for (size_t i = 0; i < count; ++i) {
    size_t at = Length(output, kLocalisedTextUnits);
    // The separator needs a unit of its own besides the terminator; with 255 units used, the
    // remaining arguments are dropped.
    if (at + 1 >= kLocalisedTextUnits) break;
    output[at++] = u'\u2028';
    output[at] = u'\0';
    FormatIntegerArgument(arguments[i], output, kLocalisedTextUnits);
  }
}

namespace InputMap {

bool TestBit(const InputMapBits& map, int32_t bit, int32_t pad) {
  if (map.bytes == nullptr || bit < 0 || pad < 0 || map.rowBits < 0 || map.page < 0) return false;
  // The sum is 64-bit so that large pads or pages cannot wrap before the size check.
  const int64_t index = static_cast<int64_t>(pad) * (map.rowBits / 8 + 1) +
                        static_cast<int64_t>(map.rowBits) * map.page * 2 + bit / 8;
  if (index >= static_cast<int64_t>(map.size)) return false;
  return (map.bytes[index] & (1u << (bit & 7))) != 0;
}

}  // namespace InputMap

namespace PointerDevices {

int32_t DeviceCount() { return kDeviceCount; }
uint8_t DeviceState(const uint8_t* state_table, int32_t device) {
  return device >= 0 && device < kDeviceCount && state_table != nullptr ? state_table[device] : 0;
}
int32_t MapDevice(int32_t value) { return value; }

}  // namespace PointerDevices
