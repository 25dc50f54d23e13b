// String, date and address helpers of the platform layer.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "net/platform/net_platform.h"

namespace {

// Folds plain ASCII letters whatever the locale; bytes from 128 up pass through unchanged.
int FoldUpper(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }
int FoldLower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Century years are leap only when divisible by 400: 2000 is, 2100 is not.
bool IsLeap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

constexpr int kMonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                   {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};
constexpr const char* kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads a digit run; values are capped so that absurd runs cannot overflow.
int32_t ReadNumber(const char** text) {
  int32_t value = 0;
  const char* s = *text;
  while (IsDigit(*s)) {
    // A value of at most 99999999 takes one more digit, which gives at most 999999999 and fits 32
    // bits. Later digits are still consumed, so the caller resumes after the whole run.
    if (value < 100000000) value = value * 10 + (*s - '0');
    ++s;
  }
  *text = s;
  return value;
}

// Compares three letters with exact case and gives 0 to 11, or -1. Text shorter than three
// characters fails at its terminator.
int MatchMonth(const char* s) {
  for (int m = 0; m < 12; ++m) {
    if (std::strncmp(s, kMonthNames[m], 3) == 0) return m;
  }
  return -1;
}

// Years below 50 fall in the 2000s and other short ones in the 1900s: 49 gives 2049 and 94 gives
// 1994. Years from 1000 up stay as they are.
int TwoDigitYear(int32_t year) {
  if (year < 1000) year += year < 50 ? 2000 : 1900;
  return year;
}

}  // namespace

// ---- Strings -------------------------------------------------------------------

int32_t VormSnzPrintf(char* buffer, int32_t size, const char* format, ...) {
  if (size < 1 || !buffer) return 0;
  va_list args;
  va_start(args, format);
  int written = std::vsnprintf(buffer, static_cast<size_t>(size), format, args);
  va_end(args);
  // vsnprintf returns the length the full text needs, so a result equal to size already means the
  // last character was lost. Cut text is dropped whole.
  if (written < 0 || written >= size) {
    buffer[0] = '\0';
    return 0;
  }
  return written;
}

const char* VormStrIStr(const char* text, const char* pattern) {
  if (!text || !pattern || !*text || !*pattern) return nullptr;
  for (; *text; ++text) {
    size_t i = 0;
    while (pattern[i] && text[i] &&
           std::tolower(static_cast<unsigned char>(text[i])) ==
               std::tolower(static_cast<unsigned char>(pattern[i]))) {
      ++i;
    }
    // The inner loop ran through the whole pattern, so the match starts here.
    if (!pattern[i]) return text;
  }
  return nullptr;
}

int32_t VormStrnCmpI(const char* a, const char* b, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    int ca = FoldLower(static_cast<unsigned char>(a[i]));
    int cb = FoldLower(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca - cb;
    // Both strings ended together, so reading on would pass their terminators.
    if (ca == 0) break;
  }
  return 0;
}

char* VormStrnCpy(char* destination, const char* source, int32_t size) {
  // Size 0 must not write the terminator in front of the buffer.
  if (size <= 0) return destination;
  // strncpy writes no terminator when the source fills the size, hence the forced one below. A
  // short source has the rest of the buffer zeroed.
  std::strncpy(destination, source, static_cast<size_t>(size));
  destination[size - 1] = '\0';
  return destination;
}

int32_t VormStrSubCopy(char* destination, int32_t size, const char* source, int32_t count) {
  if (size < 1) return 0;
  int32_t copied = 0;
  // The count is tested before the source byte is read, so a source of exactly count bytes needs
  // no terminator.
  while (copied < count && copied < size - 1 && source[copied]) {
    destination[copied] = source[copied];
    ++copied;
  }
  destination[copied] = '\0';
  return copied;
}

int32_t VormStrnCat(char* destination, const char* source, int32_t size) {
  if (size < 1) return 0;
  int32_t length = static_cast<int32_t>(strnlen(destination, static_cast<size_t>(size)));
  // No terminator was found within size: nothing is appended and the last byte becomes the
  // terminator.
  if (length >= size) length = size - 1;
  while (length < size - 1 && *source) destination[length++] = *source++;
  destination[length] = '\0';
  return length;
}

// Compares printable ASCII only, ignoring case: control characters, spaces and bytes from 127 up
// are skipped on both sides, so "Hello World" equals "helloworld". The sign of the result gives
// the order.
int32_t VormNameCompare(const char* a, const char* b) {
  auto skip = [](const char* s) {
    while (*s && (static_cast<unsigned char>(*s) <= 32 || static_cast<unsigned char>(*s) >= 127)) ++s;
    return s;
  };
  for (;;) {
    a = skip(a);
    b = skip(b);
    int ca = FoldUpper(static_cast<unsigned char>(*a));
    int cb = FoldUpper(static_cast<unsigned char>(*b));
    if (ca != cb) return ca - cb;
    if (ca == 0) return 0;
    ++a;
    ++b;
  }
}

const char* VormIntText(int32_t value) {
  // Per thread: the idle and receive threads format numbers too.
  // Word-aligned, as CurrentThreadId's marker is (net_platform.cpp).
  alignas(8) static thread_local char text[16];
  std::snprintf(text, sizeof(text), "%d", value);
  return text;
}

// ---- Dates ---------------------------------------------------------------------

void VormSecsToDate(VormDate* date, uint32_t seconds) {
  uint32_t days = seconds / 86400;
  uint32_t rest = seconds % 86400;
  date->hour = static_cast<int32_t>(rest / 3600);
  date->min = static_cast<int32_t>(rest % 3600 / 60);
  date->sec = static_cast<int32_t>(rest % 60);
  // Day 0, 1 January 1970, was a Thursday, which is 4 when Sunday is 0.
  date->wday = static_cast<int32_t>((days + 4) % 7);
  int32_t year = 1970;
  // Takes off whole years, then whole months. For 951782400 there are 11016 days; 10957 go to the
  // years up to 2000, leaving yday 59, and January's 31 leave 28, which is 29 February.
  for (;;) {
    uint32_t length = IsLeap(year) ? 366 : 365;
    if (days < length) break;
    days -= length;
    ++year;
  }
  date->year = year - 1900;
  date->yday = static_cast<int32_t>(days);
  const int* months = kMonthDays[IsLeap(year) ? 1 : 0];
  int32_t month = 0;
  while (days >= static_cast<uint32_t>(months[month])) days -= static_cast<uint32_t>(months[month++]);
  date->mon = month;
  date->mday = static_cast<int32_t>(days) + 1;
  date->isdst = 0;
}

// Inverts VormSecsToDate by a binary search over the 32-bit range, which works because later
// seconds never give an earlier date. The weekday and day of year are ignored. A date that does
// not exist or lies outside the range matches nothing and gives 0, the same value as the epoch.
uint32_t VormDateToSecs(const VormDate* date) {
  const int32_t want[6] = {date->year, date->mon, date->mday, date->hour, date->min, date->sec};
  // 64-bit bounds let low step past 0xffffffff without wrapping, which would keep the loop
  // running.
  uint64_t low = 0;
  uint64_t high = 0xffffffffull;
  while (low <= high) {
    uint64_t mid = low + (high - low) / 2;
    VormDate probe;
    VormSecsToDate(&probe, static_cast<uint32_t>(mid));
    const int32_t have[6] = {probe.year, probe.mon, probe.mday, probe.hour, probe.min, probe.sec};
    int order = 0;
    // The first differing field decides, so the order must stay from year down to second.
    for (int i = 0; i < 6 && order == 0; ++i) order = (have[i] < want[i]) ? -1 : (have[i] > want[i]) ? 1 : 0;
    if (order == 0) return static_cast<uint32_t>(mid);
    if (order < 0) {
      low = mid + 1;
    } else {
      // With unsigned bounds, 0 - 1 would wrap to a huge upper end.
      if (mid == 0) break;
      high = mid - 1;
    }
  }
  return 0;
}

uint32_t VormParseHttpDate(const char* text) {
  if (!text) return 0;
  VormDate date;
  // All bits set makes every field -1, the mark for "not read yet" that the steps below test.
  std::memset(&date, 0xff, sizeof(date));
  const char* s = text;
  while (*s && static_cast<unsigned char>(*s) < '!') ++s;
  // The weekday is optional and its first three letters suffice, so "Sunday," is skipped as well
  // as "Sun,".
  for (int d = 0; d < 7; ++d) {
    if (std::strncmp(s, kDayNames[d], 3) == 0) {
      date.wday = d;
      while (*s && *s != ',' && *s != ' ') ++s;
      while (*s == ',' || *s == ' ') ++s;
      break;
    }
  }
  if (!IsDigit(*s) && (date.mon = MatchMonth(s)) >= 0) {  // asctime: "Nov  6 08:49:37 1994"
    while (*s && !IsDigit(*s)) ++s;
    date.mday = ReadNumber(&s);
  }
  // A letter within three characters after the digits means a month name follows: "06 Nov" has
  // one, "11/06" does not and falls to the numeric form.
  if (date.mon < 0 && IsDigit(*s)) {  // "06 Nov 1994" or "06-Nov-94"
    const char* p = s;
    while (IsDigit(*p)) ++p;
    bool letter = false;
    for (int k = 0; k < 3 && p[k]; ++k) {
      if (IsAlpha(p[k])) {
        letter = true;
        break;
      }
    }
    if (letter) {
      date.mday = ReadNumber(&s);
      while (*s && !IsAlpha(*s)) ++s;
      date.mon = MatchMonth(s);
      while (IsAlpha(*s)) ++s;
      // "06-Nov-94": the year is glued to the month; read it rather than lose it.
      if (*s == '-' && IsDigit(s[1])) {
        ++s;
        date.year = TwoDigitYear(ReadNumber(&s));
      }
      while (*s && *s != ' ') ++s;
    }
  }
  if (date.mon < 0 && IsDigit(*s)) {  // numeric "11/06/1994"
    date.mon = ReadNumber(&s) - 1;
    if (*s) ++s;
    date.mday = ReadNumber(&s);
  }
  while (*s && !IsDigit(*s)) ++s;
  // A colon after one or two digits marks the time, not a year. In "08:49:37 1994" the year is
  // left for the loop after the time.
  if (date.year < 0 && IsDigit(*s) && !(s[1] == ':' || (s[1] && s[2] == ':'))) {
    date.year = TwoDigitYear(ReadNumber(&s));
  }
  while (*s && !IsDigit(*s)) ++s;
  if (IsDigit(*s)) {
    date.hour = ReadNumber(&s);
    if (*s == ':') {
      ++s;
      date.min = ReadNumber(&s);
      if (*s == ':') {
        ++s;
        date.sec = ReadNumber(&s);
      }
    }
  }
  while (date.year < 0 && *s) {
    while (*s && !IsDigit(*s)) ++s;
    if (!*s) break;
    int32_t value = ReadNumber(&s);
    // Only numbers of four or more digits count as a trailing year, so leftovers such as a day
    // cannot pass for one.
    if (value > 999) date.year = value;
  }
  if (date.year > 1900) date.year -= 1900;
  // One unread field rejects the whole text: "Sun, 06 Nov" has neither year nor time.
  if (date.year < 0 || date.mon < 0 || date.mday < 0 || date.hour < 0 || date.min < 0 || date.sec < 0) {
    return 0;
  }
  return VormDateToSecs(&date);
}

// ---- Addresses -------------------------------------------------------------------

void VormSockAddrSet(VormSockAddr* sa, uint32_t address, uint16_t port) {
  std::memset(sa, 0, sizeof(*sa));
  sa->family = kVormFamilyInet;
  // Network order puts the high byte first: port 7673 is stored as 29, 249.
  sa->port[0] = static_cast<uint8_t>(port >> 8);
  sa->port[1] = static_cast<uint8_t>(port);
  for (int i = 0; i < 4; ++i) sa->addr[i] = static_cast<uint8_t>(address >> (24 - 8 * i));
}

uint32_t VormSockAddrGetAddr(const VormSockAddr* sa) {
  return (static_cast<uint32_t>(sa->addr[0]) << 24) | (static_cast<uint32_t>(sa->addr[1]) << 16) |
         (static_cast<uint32_t>(sa->addr[2]) << 8) | sa->addr[3];
}

uint16_t VormSockAddrGetPort(const VormSockAddr* sa) {
  return static_cast<uint16_t>((sa->port[0] << 8) | sa->port[1]);
}

// Writes just the four address bytes; family and port stay as they were. An empty part counts as
// 0, and text after the fourth number is ignored. Null is read as empty text and fails at the
// first missing dot.
int32_t VormSockaddrFromText(VormSockAddr* sa, const char* text) {
  const char* s = text ? text : "";
  for (int part = 0; part < 4; ++part) {
    uint32_t value = 0;
    while (IsDigit(*s)) value = (value * 10 + static_cast<uint32_t>(*s++ - '0')) & 0xff;
    sa->addr[part] = static_cast<uint8_t>(value);
    if (part < 3) {
      if (*s != '.') {
        // Clears the parts already written, so a failure does not leave half an address.
        std::memset(sa->addr, 0, sizeof(sa->addr));
        return -1;
      }
      ++s;
    }
  }
  return 0;
}

char* VormSockaddrToText(const VormSockAddr* sa, char* buffer, int32_t size) {
  return VormAddrToText(VormSockAddrGetAddr(sa), buffer, size);
}

char* VormAddrToText(uint32_t address, char* buffer, int32_t size) {
  if (size <= 0 || !buffer) return nullptr;
  if (size < 16) {
    buffer[0] = '\0';
    return nullptr;
  }
  std::snprintf(buffer, static_cast<size_t>(size), "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xff,
                (address >> 8) & 0xff, address & 0xff);
  return buffer;
}

// The operands widen to int, so the shift leaves extra high bits: 0x1122 gives 0x112211, and the
// cast keeps 0x2211.
uint16_t VormSwap16(uint16_t value) { return static_cast<uint16_t>((value >> 8) | (value << 8)); }

uint32_t VormSwap32(uint32_t value) {
  return (value >> 24) | ((value >> 8) & 0xff00) | ((value << 8) & 0xff0000) | (value << 24);
}
