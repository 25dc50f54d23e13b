/*
 * Builds UTF-16 text into caller-supplied ranges. Writers append through Put, which keeps one unit
 * free, and end with Finish, which places the zero and returns its position so that calls can be
 * chained. ExpandTextArguments is the core: dates, times and split lists all prepare argument
 * ranges and hand them to it. Localised texts come through LookupText, which calls the installed
 * hook or, by default, hashes the key and asks the string-table finder. The hook, its context and
 * the finder are the state shared between calls.
 */
#include "framework/text/wide_text.h"

#include <atomic>
#include <cstdio>

#include "framework/text/name_hash.h"

namespace {

std::atomic<StringTableFinder> g_finder{nullptr};

const char16_t* LookUpInStringTables(const char* key, void* /*context*/) {
  StringTableFinder finder = g_finder.load();
  // Without a finder every key counts as missing, so lookups before the string tables start return
  // null.
  return finder != nullptr ? finder(HashNameNoCase(key)) : nullptr;
}

std::atomic<StringLookupHook> g_hook_fn{LookUpInStringTables};
std::atomic<void*> g_hook_context{nullptr};

constexpr int kMaxArgs = 9;

// Appends one unit if there is room for it and a terminator.
inline bool Put(WideOutput& out, char16_t c) {
  // Two free units are required, one for c and one for the terminator Finish writes. A range of
  // four units therefore holds three characters.
  if (out.current == nullptr || out.end - out.current < 2) return false;
  *out.current++ = c;
  return true;
}

inline char16_t* Finish(WideOutput out) {
  // The returned position is that of the zero, not the one after it, so a following writer
  // overwrites the terminator and continues the text.
  if (out.current != nullptr && out.current < out.end) *out.current = 0;
  return out.current;
}

void PutRange(WideOutput& out, const char16_t* begin, const char16_t* end) {
  for (const char16_t* p = begin; p < end; ++p) {
    if (!Put(out, *p)) return;
  }
}

void PutText(WideOutput& out, const char16_t* text) {
  if (text == nullptr) return;
  for (; *text != 0; ++text) {
    if (!Put(out, *text)) return;
  }
}

void PutAscii(WideOutput& out, const char* text) {
  for (; *text != 0; ++text) {
    if (!Put(out, static_cast<char16_t>(static_cast<unsigned char>(*text)))) return;
  }
}

const char16_t* LookupOrEmpty(const char* key) {
  const char16_t* text = LookupText(key);
  return text != nullptr ? text : u"";
}

}  // namespace

void SetStringLookupHook(StringLookupHook fn, void* context) {
  // The initial hook ignores its context, so restoring it also drops the caller's pointer.
  g_hook_context.store(fn != nullptr ? context : nullptr);
  g_hook_fn.store(fn != nullptr ? fn : LookUpInStringTables);
}

const char16_t* LookupText(const char* key) { return g_hook_fn.load()(key, g_hook_context.load()); }

void SetStringTableFinder(StringTableFinder finder) { g_finder.store(finder); }

WideRange MakeWideRange(const char16_t* text) {
  const char16_t* end = text;
  if (end != nullptr) {
    while (*end != 0) ++end;
  }
  return WideRange{text, end};
}

char16_t* ExpandTextArguments(WideRange pattern, const WideRange* args, uint32_t count, WideOutput out) {
  // A placeholder has a single digit from 1 to 9, so later arguments could not be named.
  if (count > kMaxArgs) count = kMaxArgs;
  const char16_t* p = pattern.begin;
  // Without arguments the pattern is copied raw, so "%%" stays doubled here.
  if (count == 0) {
    PutRange(out, pattern.begin, pattern.end);
    return Finish(out);
  }
  while (p < pattern.end) {
    if (*p != u'%' || p + 1 >= pattern.end) {
      Put(out, *p++);
      continue;
    }
    const char16_t d = p[1];
    p += 2;
    if (d == u'%') {
      Put(out, u'%');
      continue;
    }
    // The subtraction is unsigned: '0' wraps to 0xFFFFFFFF and letters give large values, so the
    // one comparison below rejects everything that is not a valid argument number.
    const uint32_t index = static_cast<uint32_t>(d) - u'1';
    if (index >= count) {
      Put(out, u'%');
      Put(out, d);
      continue;
    }
    const WideRange& arg = args[index];
    const size_t length = static_cast<size_t>(arg.end - arg.begin);
    // A single leading "$" marks a key. "$$TITLE" is no key and is copied as it stands, both
    // dollars included.
    if (length >= 1 && arg.begin[0] == u'$' && (length < 2 || arg.begin[1] != u'$')) {
      char key[kMaxTextKey + 1];
      size_t n = 0;
      for (const char16_t* k = arg.begin + 1; k < arg.end && n < kMaxTextKey; ++k) {
        key[n++] = static_cast<char>(*k & 0xFF);
      }
      key[n] = 0;
      // The text found is copied, not expanded, so a "%1" inside it stays literal. A missing text
      // adds nothing.
      PutText(out, LookupText(key));
    } else {
      PutRange(out, arg.begin, arg.end);
    }
  }
  return Finish(out);
}

char16_t* FormatInteger(const IntegerRequest& request, WideOutput out) {
  const int64_t value = request.value;
  // The value is widened to 64 bits first, so negating INT32_MIN gives 2147483648 without
  // overflow.
  uint64_t magnitude = static_cast<uint64_t>(value < 0 ? -value : value);
  char16_t separator = 0;
  if (magnitude >= 1000 || request.min_digits >= 4) {
    const char16_t* text = LookupText("ThousandsSeparator");
    if (text != nullptr) separator = text[0];
  }
  // Digits are built backwards; the output range bounds how many can show.
  const size_t room =
      out.current != nullptr && out.end > out.current ? static_cast<size_t>(out.end - out.current) : 0;
  // Counts the separators among the digits: a minimum of 4 digits takes 4 + 3 / 3 = 5 positions,
  // as in "0,005".
  uint64_t positions = request.min_digits == 0 ? 0 : request.min_digits + (request.min_digits - 1) / 3;
  // Limiting the padding to the output's room also bounds the allocation below, however large
  // min_digits is.
  if (positions > room) positions = room;
  char16_t reversed[64];
  char16_t* big = nullptr;
  const size_t capacity = positions + 32;
  char16_t* digits = capacity <= 64 ? reversed : (big = new char16_t[capacity]);
  size_t written = 0;
  int since_separator = 0;
  // A zero value with no minimum never enters the loop and gives an empty text.
  while (magnitude != 0 || written < positions) {
    // The separator goes in only when another digit follows, so the number never starts with one.
    if (separator != 0 && since_separator == 3) {
      digits[written++] = separator;
      since_separator = 0;
    }
    digits[written++] = static_cast<char16_t>(u'0' + magnitude % 10);
    magnitude /= 10;
    ++since_separator;
  }
  if (value < 0) Put(out, u'-');
  while (written > 0) Put(out, digits[--written]);
  delete[] big;
  return Finish(out);
}

namespace {

// Fills the named pattern with up to three numbers, written in decimal
// (two digits at least when zero_padded).
char16_t* FormatNumbers(const char* key, const int* parts, int count, bool zero_padded, WideOutput out) {
  char16_t buffers[3][8];
  WideRange args[3];
  for (int i = 0; i < count; ++i) {
    char text[8];
    std::snprintf(text, sizeof(text), zero_padded ? "%02d" : "%d", parts[i]);
    WideOutput o{buffers[i], buffers[i] + 8};
    PutAscii(o, text);
    // The range ends where PutAscii stopped, so the argument needs no terminator.
    args[i] = WideRange{buffers[i], o.current};
  }
  // Without a localised pattern the result is an empty text.
  return ExpandTextArguments(MakeWideRange(LookupOrEmpty(key)), args, static_cast<uint32_t>(count), out);
}

}  // namespace

char16_t* FormatDate(const DateRecord& date, WideOutput out) {
  // This order fixes the placeholders: %1 is the year, %2 the month and %3 the day.
  const int parts[3] = {date.year, date.month, date.day};
  return FormatNumbers("DateFormat", parts, 3, false, out);
}

char16_t* FormatTime(const TimeRecord& time, WideOutput out) {
  const int parts[2] = {time.hours, time.minutes};
  return FormatNumbers("TimeFormat", parts, 2, true, out);
}

char16_t* WideFormatList(const char* key, const ListWriter* writers, uint32_t count, WideOutput out) {
  out.current = WidenText(key, out);
  for (uint32_t i = 0; i < count; ++i) {
    // The separator is written even for a null writer, which leaves an empty argument and keeps
    // the later ones at their numbers.
    if (!Put(out, kListSeparator)) break;
    if (writers[i].fn != nullptr) {
      char16_t* next = writers[i].fn(writers[i].context, out);
      // A writer that claims to have gone past the end is held to it.
      if (next != nullptr && next >= out.current && next < out.end) out.current = next;
    }
  }
  return Finish(out);
}

char16_t* FormatFromList(WideRange list, WideRange pattern, WideOutput out) {
  WideRange args[kMaxArgs];
  uint32_t count = 0;
  const char16_t* p = list.begin;
  while (p < list.end && count < kMaxArgs) {
    // The unit at p is skipped as a separator, so the list must begin at its first separator,
    // after the key. U+2028 "Ann" U+2028 "12" gives %1 = "Ann" and %2 = "12".
    const char16_t* start = p + 1;
    const char16_t* stop = start;
    while (stop < list.end && *stop != kListSeparator) ++stop;
    args[count++] = WideRange{start, stop};
    p = stop;
  }
  return ExpandTextArguments(pattern, args, count, out);
}

char16_t* WidenText(const char* text, WideOutput out) {
  if (text != nullptr) {
    for (const char* p = text; *p != 0; ++p) {
      if (!Put(out, static_cast<char16_t>(static_cast<int16_t>(static_cast<signed char>(*p))))) break;
    }
  }
  return Finish(out);
}

char16_t* DecodeUtf8Text(const char* text, WideOutput out) {
  if (text == nullptr) return Finish(out);
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    uint32_t cp = *p;
    int extra = 0;
    uint32_t min = 0;
    if (cp < 0x80) {
      extra = 0;
    } else if ((cp & 0xE0) == 0xC0) {
      extra = 1, cp &= 0x1F, min = 0x80;
    } else if ((cp & 0xF0) == 0xE0) {
      extra = 2, cp &= 0x0F, min = 0x800;
    } else if ((cp & 0xF8) == 0xF0) {
      extra = 3, cp &= 0x07, min = 0x10000;
    } else {
      ++p;
      if (!Put(out, 0xFFFD)) break;
      continue;
    }
    ++p;
    bool ok = true;
    for (int i = 0; i < extra; ++i) {
      // The terminating zero is not a continuation byte either, so a cut-off sequence stops here
      // without reading past the text. The offending byte is left for the next round.
      if ((*p & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (*p++ & 0x3F);
    }
    // The minimum refuses overlong forms: C0 AF decodes to 0x2F, below 0x80, and becomes one
    // U+FFFD. Surrogate values are refused too.
    if (!ok || cp < min || cp > 0xFFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (!Put(out, static_cast<char16_t>(cp))) break;
  }
  return Finish(out);
}
