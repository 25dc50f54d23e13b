// Wide-text formatting of the game's localised texts: a pattern formatter
// with numbered placeholders (%1-%9), integers with a thousands separator,
// dates and times from localised patterns, and a list encoding that carries a
// text key and its arguments in one wide string separated by U+2028.
//
// Text is UTF-16 (char16_t). Every writer takes an output range {current,
// end}, never writes at or past end, and leaves a terminating zero at the
// returned position whenever current < end: output that does not fit is cut.
//
// "$key" arguments and the "ThousandsSeparator", "DateFormat" and
// "TimeFormat" texts come from the process-wide StringLookupHook. The hook is
// read atomically; install it during start-up.
#ifndef ZANVIL_FRAMEWORK_TEXT_WIDE_TEXT_H_
#define ZANVIL_FRAMEWORK_TEXT_WIDE_TEXT_H_

#include <cstddef>
#include <cstdint>

struct WideRange {
  const char16_t* begin;
  const char16_t* end;
};

struct WideOutput {
  char16_t* current;
  char16_t* end;
};

constexpr char16_t kListSeparator = 0x2028;
// The separator as it stands in a UTF-8 text.
constexpr const char* kListSeparatorUtf8 = "\xE2\x80\xA8";
// Longest "$" key handed to the hook; longer keys are cut.
constexpr size_t kMaxTextKey = 512;

// Maps a narrow key to its wide text, or null when there is none.
using StringLookupHook = const char16_t* (*)(const char* key, void* context);
void SetStringLookupHook(StringLookupHook fn, void* context);
// Null restores the initial hook.
const char16_t* LookupText(const char* key);

// The initial hook looks keys up in the loaded string tables by their
// HashNameNoCase; the string-table owner installs the finder when it starts.
using StringTableFinder = const char16_t* (*)(uint32_t key_hash);
void SetStringTableFinder(StringTableFinder finder);

// Range over a zero-terminated text.
WideRange MakeWideRange(const char16_t* text);

// Copies the pattern with "%%" made "%" and "%1"-"%9" replaced by argument 1-9 (an
// argument "$key" is looked up through the hook first); "%" before anything
// else, or before a digit beyond `count`, stays as it is.
char16_t* ExpandTextArguments(WideRange pattern, const WideRange* args, uint32_t count, WideOutput out);

struct IntegerRequest {
  int32_t value;
  uint32_t min_digits;
};
char16_t* FormatInteger(const IntegerRequest& request, WideOutput out);

struct DateRecord {
  uint16_t year;
  uint8_t month;
  uint8_t day;
};
struct TimeRecord {
  uint16_t hours;
  uint16_t minutes;
};
char16_t* FormatDate(const DateRecord& date, WideOutput out);
char16_t* FormatTime(const TimeRecord& time, WideOutput out);

struct ListWriter {
  char16_t* (*fn)(void* context, WideOutput out);
  void* context;
};
char16_t* WideFormatList(const char* key, const ListWriter* writers, uint32_t count, WideOutput out);
char16_t* FormatFromList(WideRange list, WideRange pattern, WideOutput out);

// Each byte becomes one unit, sign-extended (0x80-0xFF -> 0xFF80-0xFFFF).
char16_t* WidenText(const char* text, WideOutput out);
// Malformed sequences and characters beyond U+FFFF become U+FFFD.
char16_t* DecodeUtf8Text(const char* text, WideOutput out);

#endif  // ZANVIL_FRAMEWORK_TEXT_WIDE_TEXT_H_
