// Print channels and devices: the process-wide log switchboard.
//
// A text is printed on one of 64 named channels and goes out through up to 8
// named devices; it reaches a device only when both its channel and the device
// are enabled. Device 0 ("print_dev_console") writes to standard output;
// device 1 ("print_dev_debugger") writes to standard error, since there is no
// debugger channel to talk to here. After PrintInit only the alert channel
// prints, and only to the console, joined by the system channel when
// ZANVIL_TRACE is set (to anything but "" or "0"), and by the debug channel
// (the game's inner workings) when ZANVIL_VERBOSE is. The environment variables
// PRINT_DEVICE and PRINT_CHANNEL then switch devices and channels by name or
// name prefix ("print_ch_file", "-print_ch_alert", "print_ch_all"); they are
// read again after every change made here, so the environment has the last
// word.
//
// Printing is safe from any thread (outputs of concurrent prints may
// interleave); registration and switching belong to the main thread at
// start-up. A formatted text longer than 199 bytes is cut to 199: it keeps
// whole UTF-8 characters, ends with the marker " [cut]" and a newline, so the
// next text starts on a line of its own. The
// format is always a constant of the caller: pass outside text as an argument
// of "%s", never as the format. Out-of-range device or channel indices are
// ignored (queries answer 0 or null). Names are kept by pointer and must live
// as long as the program.
#ifndef ZANVIL_SERVICES_CORE_PRINT_H_
#define ZANVIL_SERVICES_CORE_PRINT_H_

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#if defined(__GNUC__)
#define PLIM_PRINTF_FORMAT(fmt, first) __attribute__((format(printf, fmt, first)))
#else
#define PLIM_PRINTF_FORMAT(fmt, first)
#endif

namespace Plim {

// Called with (channel index, text); the text carries no added newline.
using PrintOutputFunction = int32_t (*)(int32_t channel, const char* text);

constexpr int32_t kPrintDeviceCount = 8;
constexpr int32_t kPrintChannelCount = 64;
// Formatting buffer, terminator included.
constexpr size_t kPrintBufferSize = 200;

// Device rows as the program starts; rows 2-5 are free for further devices
// (rows 6 and 7 are emptied by PrintInit).
enum PrintDevice : int32_t {
  kPrintDevConsole = 0,
  kPrintDevDebugger = 1,
};

// Channel rows as the program starts. Rows 15-31 are free for channels that
// other libraries register; rows 32-63 are emptied by PrintInit.
enum PrintChannelIndex : int32_t {
  kPrintChAll = 0,   // switching it switches every row; not a master switch when printing
  kPrintChPlim = 1,  // switching it switches rows 0-14, the core library's own group
  kPrintChAlert = 2,
  kPrintChDebug = 3,
  kPrintChStd = 4,
  kPrintChSystem = 5,  // the modules' lifecycle trace
  kPrintChCodec = 6,
  kPrintChMath = 7,
  kPrintChMemory = 8,
  kPrintChFile = 9,
  kPrintChStream = 10,
  kPrintChInput = 11,
  kPrintChQvglCore = 12,
  kPrintChQvglAnim = 13,
  kPrintChQvglRend = 14,
};

// Start-up; runs once until PrintShutdown.
void PrintInit();
// Lets a later PrintInit run again; changes nothing else.
void PrintShutdown();

void Print(int32_t channel, const char* format, va_list args) PLIM_PRINTF_FORMAT(2, 0);
void PrintChannel(int32_t channel, const char* format, ...) PLIM_PRINTF_FORMAT(2, 3);
void PrintAlert(const char* format, ...) PLIM_PRINTF_FORMAT(1, 2);

void RegisterPrintDevice(int32_t device, const char* name, PrintOutputFunction output);
// Only for a row that has an output function.
void SetPrintDeviceEnabled(int32_t device, bool enabled);
bool IsPrintDeviceEnabled(int32_t device);
const char* GetPrintDeviceName(int32_t device);
// Calls the device's output whatever the switches say; 0 without an output.
int32_t WritePrintDevice(int32_t device, int32_t channel, const char* text);

void RegisterPrintChannel(int32_t channel, const char* name);
void SetPrintChannelEnabled(int32_t channel, bool enabled);
bool IsPrintChannelEnabled(int32_t channel);
const char* GetPrintChannelName(int32_t channel);

// Tests only: puts both tables and the started flag back as the program starts.
void ResetPrintForTesting();

}  // namespace Plim

#endif  // ZANVIL_SERVICES_CORE_PRINT_H_
