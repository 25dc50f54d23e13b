#include "services/core/print.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace Plim {
namespace {

int32_t ConsoleOutput(int32_t /*channel*/, const char* text) {
  std::fputs(text, stdout);
  // Flushed per text so that a report printed just before an abort is not lost in the buffer.
  std::fflush(stdout);
  return 0;
}

int32_t DebuggerOutput(int32_t /*channel*/, const char* text) {
  std::fputs(text, stderr);
  return 0;
}

// Fields are atomics so that prints on worker threads may run while the main
// thread switches rows; nothing here orders one field against another.
struct DeviceRow {
  std::atomic<const char*> name;
  std::atomic<PrintOutputFunction> output;
  std::atomic<uint8_t> enabled;
};

struct ChannelRow {
  std::atomic<const char*> name;
  std::atomic<uint8_t> enabled;
  std::atomic<uint8_t> core;
};

struct InitialDevice {
  const char* name;
  PrintOutputFunction output;
  uint8_t enabled;
};

struct InitialChannel {
  const char* name;
  uint8_t enabled;
};

constexpr InitialDevice kInitialDevices[] = {
    {"print_dev_console", &ConsoleOutput, 1},
    {"print_dev_debugger", &DebuggerOutput, 1},
};

// Every row listed here belongs to the core library's group.
constexpr InitialChannel kInitialChannels[] = {
    {"print_ch_all", 1},      {"print_ch_plim", 0},     {"print_ch_alert", 1},    {"print_ch_debug", 0},
    {"print_ch_std", 0},      {"print_ch_system", 0},   {"print_ch_codec", 0},    {"print_ch_math", 0},
    {"print_ch_memory", 0},   {"print_ch_file", 0},     {"print_ch_stream", 0},   {"print_ch_input", 0},
    {"print_ch_qvglcore", 0}, {"print_ch_qvglanim", 0}, {"print_ch_qvglrend", 0},
};

constexpr int32_t kInitialDeviceCount = sizeof(kInitialDevices) / sizeof(kInitialDevices[0]);
constexpr int32_t kInitialChannelCount = sizeof(kInitialChannels) / sizeof(kInitialChannels[0]);
// PrintInit keeps rows below these and empties the rest.
constexpr int32_t kKeptDeviceRows = 6;
constexpr int32_t kKeptChannelRows = 32;
constexpr size_t kListBufferSize = 256;

// Constant-initialised, so that registrations made by other static
// initialisers find the tables ready and are not overwritten later.
#define PLIM_DEVICE_ROW(i) \
  { kInitialDevices[i].name, kInitialDevices[i].output, kInitialDevices[i].enabled }
#define PLIM_CHANNEL_ROW(i) \
  { kInitialChannels[i].name, kInitialChannels[i].enabled, 1 }
DeviceRow g_devices[kPrintDeviceCount] = {PLIM_DEVICE_ROW(0), PLIM_DEVICE_ROW(1)};
ChannelRow g_channels[kPrintChannelCount] = {
    PLIM_CHANNEL_ROW(0),  PLIM_CHANNEL_ROW(1),  PLIM_CHANNEL_ROW(2),  PLIM_CHANNEL_ROW(3),
    PLIM_CHANNEL_ROW(4),  PLIM_CHANNEL_ROW(5),  PLIM_CHANNEL_ROW(6),  PLIM_CHANNEL_ROW(7),
    PLIM_CHANNEL_ROW(8),  PLIM_CHANNEL_ROW(9),  PLIM_CHANNEL_ROW(10), PLIM_CHANNEL_ROW(11),
    PLIM_CHANNEL_ROW(12), PLIM_CHANNEL_ROW(13), PLIM_CHANNEL_ROW(14),
};
#undef PLIM_DEVICE_ROW
#undef PLIM_CHANNEL_ROW
static_assert(kInitialDeviceCount == 2 && kInitialChannelCount == 15, "initial rows are listed above");

std::atomic<bool> g_started{false};
// Serialises the switches and the list parsing; printing never takes it.
std::mutex g_switch_mutex;

void RestoreInitialTables() {
  for (int32_t i = 0; i < kPrintDeviceCount; ++i) {
    const bool listed = i < kInitialDeviceCount;
    g_devices[i].name = listed ? kInitialDevices[i].name : nullptr;
    g_devices[i].output = listed ? kInitialDevices[i].output : nullptr;
    g_devices[i].enabled = listed ? kInitialDevices[i].enabled : 0;
  }
  for (int32_t i = 0; i < kPrintChannelCount; ++i) {
    const bool listed = i < kInitialChannelCount;
    g_channels[i].name = listed ? kInitialChannels[i].name : nullptr;
    g_channels[i].enabled = listed ? kInitialChannels[i].enabled : 0;
    g_channels[i].core = listed ? 1 : 0;
  }
}

bool IsDevice(int32_t device) { return device >= 0 && device < kPrintDeviceCount; }
bool IsChannel(int32_t channel) { return channel >= 0 && channel < kPrintChannelCount; }

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

void SwitchChannel(int32_t channel, bool enabled) {
  const uint8_t value = enabled ? 1 : 0;
  if (channel == kPrintChAll) {
    for (ChannelRow& row : g_channels) row.enabled = value;
  } else if (channel == kPrintChPlim) {
    for (ChannelRow& row : g_channels) {
      if (row.core) row.enabled = value;
    }
  } else {
    g_channels[channel].enabled = value;
  }
}

// Length of the common prefix of a lower-cased token and a row name, A-Z compared without case.
size_t CommonPrefix(const char* token, const char* name) {
  size_t n = 0;
  while (token[n] != '\0' && name[n] != '\0' && token[n] == LowerAscii(name[n])) ++n;
  return n;
}

template <typename Row>
int32_t FindRow(const char* token, Row* rows, int32_t count) {
  int32_t best = -1;
  size_t best_length = 0;
  for (int32_t i = 0; i < count; ++i) {
    const char* name = rows[i].name.load();
    if (name == nullptr) continue;
    const size_t length = CommonPrefix(token, name);
    if (length > best_length) {
      best = i;
      best_length = length;
    }
  }
  return best;
}

bool IsSeparator(char c, const char* separators) {
  for (const char* s = separators; *s != '\0'; ++s) {
    if (c == *s) return true;
  }
  return false;
}

// Calls apply(token, enable) for each token of the variable's list, left to right.
template <typename Apply>
void ApplyList(const char* variable, const char* separators, const char* disable_signs, Apply apply) {
  const char* value = std::getenv(variable);
  if (value == nullptr) return;
  char list[kListBufferSize];
  size_t length = 0;
  while (value[length] != '\0' && length < kListBufferSize - 1) {
    list[length] = LowerAscii(value[length]);
    ++length;
  }
  list[length] = '\0';

  size_t pos = 0;
  while (pos < length) {
    while (pos < length && IsSeparator(list[pos], separators)) ++pos;
    if (pos >= length) break;
    const size_t start = pos;
    while (pos < length && !IsSeparator(list[pos], separators)) ++pos;
    list[pos] = '\0';
    const char* token = list + start;
    bool enable = true;
    if (IsSeparator(*token, disable_signs)) {
      enable = false;
      ++token;
    }
    apply(token, enable);
    ++pos;
  }
}

void ApplyDeviceList() {
  ApplyList("PRINT_DEVICE", " ,", "-", [](const char* token, bool enable) {
    const int32_t row = FindRow(token, g_devices, kPrintDeviceCount);
    if (row >= 0) g_devices[row].enabled = enable ? 1 : 0;
  });
}

void ApplyChannelList() {
  ApplyList("PRINT_CHANNEL", " ,;", "-!", [](const char* token, bool enable) {
    const int32_t row = FindRow(token, g_channels, kPrintChannelCount);
    if (row >= 0) SwitchChannel(row, enable);
  });
}

void SetDeviceEnabledLocked(int32_t device, bool enabled) {
  if (g_devices[device].output.load() == nullptr) return;
  g_devices[device].enabled = enabled ? 1 : 0;
  ApplyDeviceList();
}

void SetChannelEnabledLocked(int32_t channel, bool enabled) {
  SwitchChannel(channel, enabled);
  ApplyChannelList();
}

// ZANVIL_TRACE set to anything but "" or "0" asks for the trace of the
// system channel (the modules' start and stop among it).
bool Requested(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

}  // namespace

void PrintInit() {
  {
    std::lock_guard<std::mutex> lock(g_switch_mutex);
    if (g_started.exchange(true)) return;
    for (DeviceRow& row : g_devices) row.enabled = 0;
    for (ChannelRow& row : g_channels) row.enabled = 0;
    for (int32_t i = kKeptDeviceRows; i < kPrintDeviceCount; ++i) {
      g_devices[i].name = nullptr;
      g_devices[i].output = nullptr;
    }
    for (int32_t i = kKeptChannelRows; i < kPrintChannelCount; ++i) {
      g_channels[i].name = nullptr;
      g_channels[i].core = 0;
    }
    // The trace switch comes first so that PRINT_CHANNEL can still take the
    // system channel back off.
    if (Requested("ZANVIL_TRACE")) SwitchChannel(kPrintChSystem, true);
    // The verbose log adds the inner workings a developer reads.
    if (Requested("ZANVIL_VERBOSE")) SwitchChannel(kPrintChDebug, true);
  }
  // The same switches a caller makes, so the environment is applied after
  // them just as it is after any later change.
  SetPrintChannelEnabled(kPrintChAlert, true);
  SetPrintDeviceEnabled(kPrintDevConsole, true);
}

void PrintShutdown() { g_started = false; }

namespace {

// A cut text says so and ends its line, or the next text would run on as if
// it were the same sentence; the cut never splits a UTF-8 character.
void MarkCut(char (&text)[kPrintBufferSize]) {
  static constexpr char kMarker[] = " [cut]\n";
  size_t keep = kPrintBufferSize - sizeof(kMarker);
  // A continuation byte at the cut means its character began before it.
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  std::memcpy(text + keep, kMarker, sizeof(kMarker));
}

}  // namespace

void Print(int32_t channel, const char* format, va_list args) {
  if (!IsChannel(channel) || !g_channels[channel].enabled.load(std::memory_order_relaxed)) return;
  if (format == nullptr) return;
  char text[kPrintBufferSize];
  const int length = std::vsnprintf(text, sizeof(text), format, args);
  if (length < 0) return;
  if (static_cast<size_t>(length) >= sizeof(text)) MarkCut(text);
  for (DeviceRow& row : g_devices) {
    if (!row.enabled.load(std::memory_order_relaxed)) continue;
    const PrintOutputFunction output = row.output.load(std::memory_order_relaxed);
    if (output != nullptr) output(channel, text);
  }
}

void PrintChannel(int32_t channel, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Print(channel, format, args);
  va_end(args);
}

void PrintAlert(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Print(kPrintChAlert, format, args);
  va_end(args);
}

void RegisterPrintDevice(int32_t device, const char* name, PrintOutputFunction output) {
  if (!IsDevice(device)) return;
  std::lock_guard<std::mutex> lock(g_switch_mutex);
  g_devices[device].name = name;
  g_devices[device].output = output;
  ApplyDeviceList();
}

void SetPrintDeviceEnabled(int32_t device, bool enabled) {
  if (!IsDevice(device)) return;
  std::lock_guard<std::mutex> lock(g_switch_mutex);
  SetDeviceEnabledLocked(device, enabled);
}

bool IsPrintDeviceEnabled(int32_t device) { return IsDevice(device) && g_devices[device].enabled.load(); }

const char* GetPrintDeviceName(int32_t device) {
  return IsDevice(device) ? g_devices[device].name.load() : nullptr;
}

int32_t WritePrintDevice(int32_t device, int32_t channel, const char* text) {
  if (!IsDevice(device) || text == nullptr) return 0;
  const PrintOutputFunction output = g_devices[device].output.load();
  return output != nullptr ? output(channel, text) : 0;
}

void RegisterPrintChannel(int32_t channel, const char* name) {
  if (!IsChannel(channel)) return;
  std::lock_guard<std::mutex> lock(g_switch_mutex);
  g_channels[channel].name = name;
  ApplyChannelList();
}

void SetPrintChannelEnabled(int32_t channel, bool enabled) {
  if (!IsChannel(channel)) return;
  std::lock_guard<std::mutex> lock(g_switch_mutex);
  SetChannelEnabledLocked(channel, enabled);
}

bool IsPrintChannelEnabled(int32_t channel) {
  return IsChannel(channel) && g_channels[channel].enabled.load();
}

const char* GetPrintChannelName(int32_t channel) {
  return IsChannel(channel) ? g_channels[channel].name.load() : nullptr;
}

void ResetPrintForTesting() {
  std::lock_guard<std::mutex> lock(g_switch_mutex);
  RestoreInitialTables();
  g_started = false;
}

}  // namespace Plim
