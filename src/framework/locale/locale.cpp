/*
 * Keeps the current language code and answers from it how dates, times and numbers are written.
 * The language code, the SKU data and the name map belong to the `Locale` object, while the host
 * callbacks, the default window title and the last captured time are file-level state shared by
 * all callers. Platform facts come in through `g_host`, whose entries are never null, so the code
 * calls them without checking. A pending language is taken over only when a code is read, which is
 * why the pattern and number methods go through `GetLanguageCode()` instead of reading `code_`
 * directly.
 */
#include "framework/locale/locale.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "platform/win/clock.h"

namespace {

constexpr char16_t kTitle[] = u"Zanvil\u2122";

}  // namespace

// The order of the rows matters. `FindUserLocaleEntry()` takes the first match, so 0x040C gives
// FR-FR and not FR-CA, which has the same identifier. Row 0 is also the last fallback for an
// unknown user language and the row used when the window has no font. A new row needs
// `kLanguageRows` raised with it.
const LanguageRow kLanguageTable[kLanguageRows] = {
    {"EN-US", kTitle, 0x0409, 0},   {"EN-GB", kTitle, 0x0809, 0},   {"FR-FR", kTitle, 0x040C, 0},
    {"FR-CA", kTitle, 0x040C, 0},   {"DE-DE", kTitle, 0x0407, 0},   {"IT-IT", kTitle, 0x0410, 0},
    {"ES-ES", kTitle, 0x0C0A, 0},   {"NL-NL", kTitle, 0x0413, 0},   {"SV-SE", kTitle, 0x041D, 0},
    {"FI-FI", kTitle, 0x040B, 0},   {"DA-DK", kTitle, 0x0406, 0},   {"NO-NO", kTitle, 0x0414, 0},
    {"PT-PT", kTitle, 0x0816, 0},   {"PL-PL", kTitle, 0x0415, 238}, {"PT-BR", kTitle, 0x0416, 0},
    {"CS-CZ", kTitle, 0x0405, 238}, {"HU-HU", kTitle, 0x040E, 238}, {"KO-KR", kTitle, 0x0412, 130},
    {"ZH-TW", kTitle, 0x0404, 136}, {"ZH-CN", kTitle, 0x0804, 136}, {"TH-TH", kTitle, 0x041E, 222},
    {"RU-RU", kTitle, 0x0419, 204},
};

namespace {

// Identifiers of POSIX locales the table does not name by code.
struct PosixLangId {
  const char* name;
  uint16_t langId;
};
// Searched before the language table, so an entry here wins over a row with the same code: "fr_CA"
// gives 0x0C0C although the FR-CA row holds 0x040C. Names are compared exactly, including case.
constexpr PosixLangId kExtraLangIds[] = {
    {"fr_CA", 0x0C0C}, {"ja_JP", 0x0411}, {"es_MX", 0x080A}, {"de_AT", 0x0C07}, {"de_CH", 0x0807},
    {"fr_BE", 0x080C}, {"fr_CH", 0x100C}, {"nl_BE", 0x0813}, {"en_AU", 0x0C09}, {"en_CA", 0x1009},
    {"nb_NO", 0x0414}, {"nn_NO", 0x0814}, {"el_GR", 0x0408}, {"ja", 0x0411},
};

std::u16string g_defaultTitle;

// The first variable that is set and not empty decides, even when its text is unknown and ends up
// as 0x0409; the later ones are then not looked at.
uint16_t DefaultUserLangId() {
  const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return LangIdFromPosixLocale(value);
  }
  return 0x0409;
}
int32_t DefaultFontCharset() { return -1; }
void DefaultSetWindowTitle(const char16_t* title) { g_defaultTitle = title != nullptr ? title : u""; }

// Fills fields 0 to 7 and leaves field 8 alone. The C library counts years from 1900 and months
// from 0, hence the two corrections below; the day of the week stays 0 for Sunday.
void DefaultReadTime(bool local, DateTimeRecord* record) {
  const std::int64_t now = platform::win::CalendarMs();
  std::time_t seconds = static_cast<std::time_t>(now / 1000);
  const std::int64_t ms = now % 1000;
  // A scripted run's calendar is the same in every time zone.
  if (platform::win::IsGameClock()) local = false;
  // Main thread only, so the shared result of the C library is safe here.
  const std::tm* converted = local ? std::localtime(&seconds) : std::gmtime(&seconds);
  // On a failed conversion the record keeps what it held, so a caller of `CaptureDateTime()` sees
  // the previously captured values.
  if (converted == nullptr) return;
  std::tm parts = *converted;
  record->fields[0] = parts.tm_year + 1900;
  record->fields[1] = parts.tm_mon + 1;
  record->fields[2] = parts.tm_wday;
  record->fields[3] = parts.tm_mday;
  record->fields[4] = parts.tm_hour;
  record->fields[5] = parts.tm_min;
  record->fields[6] = parts.tm_sec;
  record->fields[7] = static_cast<int32_t>(ms);
}

// Filled with the defaults from the start, so the static functions work before any call to
// `SetLocaleHost()`.
LocaleHost g_host = {&DefaultUserLangId, &DefaultFontCharset, &DefaultSetWindowTitle, &DefaultReadTime};
DateTimeRecord g_sharedDateTime;

bool Is(const char* code, const char* a) { return std::strcmp(code, a) == 0; }
bool IsAny(const char* code, std::initializer_list<const char*> list) {
  for (const char* item : list) {
    if (Is(code, item)) return true;
  }
  return false;
}

bool EqualNoCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
      return false;
  }
  // The loop stops at the end of the shorter text; the two are equal only if both ended there, so
  // "EN" does not match "EN-GB".
  return *a == *b;
}

// The length is checked before the comparison, so a line shorter than the prefix is never read
// past its end.
bool StartsWith(const char* text, size_t length, const char* prefix) {
  size_t n = std::strlen(prefix);
  return length >= n && std::memcmp(text, prefix, n) == 0;
}

// The destination must hold `kSkuFieldMax + 1` characters: up to 31 are copied and the last place
// is for the terminator. Longer text is cut without notice.
void CopyField(char* destination, const char* source, size_t available) {
  size_t n = 0;
  while (n < Locale::kSkuFieldMax && n < available && source[n] != '\0') ++n;
  std::memcpy(destination, source, n);
  destination[n] = '\0';
}

// Writes as much of the marker as fits and always terminates it when there is any room: a capacity
// of 5 gives "_BUF", a capacity of 1 only the terminator.
void WriteOverrun(char16_t* output, size_t capacity) {
  static const char kText[] = "_BUFFER OVERRUN_";
  if (capacity == 0) return;
  size_t n = 0;
  for (; n + 1 < capacity && kText[n] != '\0'; ++n) output[n] = static_cast<char16_t>(kText[n]);
  output[n] = 0;
}

}  // namespace

uint16_t LangIdFromPosixLocale(const char* text) {
  if (text == nullptr) return 0x0409;
  // "ll_CC[.charset][@modifier]" -> "LL-CC" for the table, "ll_CC" for the rest.
  std::string name(text);
  // Without a '.' or '@' the search returns `npos`, and `substr` then keeps the whole name.
  name = name.substr(0, name.find_first_of(".@"));
  for (const PosixLangId& extra : kExtraLangIds) {
    if (name == extra.name) return extra.langId;
  }
  // Turns "de_DE" into "DE-DE" to match the table's spelling. Other shapes, such as "C" or a bare
  // "de", skip the table and get 0x0409.
  if (name.size() == 5 && name[2] == '_') {
    std::string code = name;
    code[2] = '-';
    for (char& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const LanguageRow& row : kLanguageTable) {
      if (code == row.code) return row.lang_id;
    }
  }
  return 0x0409;
}

// Each null member is replaced by its default, so passing an empty `LocaleHost` puts the default
// host back completely.
void SetLocaleHost(const LocaleHost& host) {
  g_host.user_default_lang_id =
      host.user_default_lang_id != nullptr ? host.user_default_lang_id : &DefaultUserLangId;
  g_host.window_font_charset =
      host.window_font_charset != nullptr ? host.window_font_charset : &DefaultFontCharset;
  g_host.set_window_title = host.set_window_title != nullptr ? host.set_window_title : &DefaultSetWindowTitle;
  g_host.read_time = host.read_time != nullptr ? host.read_time : &DefaultReadTime;
}

const std::u16string& GetDefaultHostWindowTitle() { return g_defaultTitle; }

Locale* Locale::sInstance = nullptr;

// The newest object becomes `sInstance`. The type handler is a member registered by address, so it
// must be unregistered before this object goes away; the flag records whether that is still to be
// done.
Locale::Locale() {
  sInstance = this;
  std::strcpy(code_, "EN-GB");
  std::strcpy(code2_, "EN");
  SAS::RegisterTypeHandler("SKU", &sku_handler_);
  sku_handler_registered_ = true;
}

Locale::~Locale() {
  if (sku_handler_registered_) SAS::UnregisterTypeHandler(&sku_handler_);
  // Cleared only if it still points here, so destroying an older object does not drop a newer one.
  if (sInstance == this) sInstance = nullptr;
}

bool Locale::SkuHandler::Activate(void* data, uint32_t size, SAS::ResourceEntry*) {
  owner_->ParseSkuText(static_cast<const char*>(data), size);
  return true;
}

bool Locale::SkuHandler::Deactivate(void*, uint32_t, SAS::ResourceEntry*) {
  owner_->ClearSkuLanguages();
  return true;
}

// Looks for the exact identifier first, then for the same primary language, which is the low ten
// bits. 0x0C0C has no row of its own, but 0x0C0C & 0x3FF is 0x00C, the same as for 0x040C, so it
// finds FR-FR. Japanese, 0x0411, matches neither way and gets row 0.
const LanguageRow& Locale::FindUserLocaleEntry() {
  uint16_t id = g_host.user_default_lang_id();
  for (const LanguageRow& row : kLanguageTable) {
    if (row.lang_id == id) return row;
  }
  for (const LanguageRow& row : kLanguageTable) {
    if ((row.lang_id & 0x3FF) == (id & 0x3FF)) return row;
  }
  return kLanguageTable[0];
}

// A null or unknown code means the user's own row. The font character set then has the last word:
// a negative one forces row 0, and one that differs from the row's goes back to the user's row,
// which is not checked against the font again.
void Locale::SetWindowTitle(const char* code) {
  const LanguageRow* row = nullptr;
  for (const LanguageRow& candidate : kLanguageTable) {
    if (code != nullptr && EqualNoCase(candidate.code, code)) {
      row = &candidate;
      break;
    }
  }
  if (row == nullptr) row = &FindUserLocaleEntry();
  int32_t charset = g_host.window_font_charset();
  if (charset < 0) {
    row = &kLanguageTable[0];
  } else if (charset != row->charset) {
    row = &FindUserLocaleEntry();
  }
  g_host.set_window_title(row->title);
}

// Also resets the current language to EN-GB and drops a pending code, so it has to run before a
// language is chosen. Running it twice overwrites the same keys and adds none. The list has codes
// without a row in the language table, such as JA-JP.
void Locale::BuildLanguageNames() {
  std::strcpy(code_, "EN-GB");
  std::strcpy(code2_, "EN");
  static const std::pair<const char*, const char16_t*> kNames[] = {
      {"EN-GB", u"English"},
      {"EN-US", u"English"},
      {"FR-FR", u"Fran\u00e7ais"},
      {"FR-CA", u"Fran\u00e7ais"},
      {"ES-ES", u"Espa\u00f1ol"},
      {"ES-MX", u"Espa\u00f1ol"},
      {"DE-DE", u"Deutsch"},
      {"IT-IT", u"Italiano"},
      {"NL-NL", u"Nederlands"},
      {"SV-SE", u"Svenska"},
      {"NO-NO", u"Norsk"},
      {"DA-DK", u"Dansk"},
      {"FI-FI", u"Suomi"},
      {"EL-GR", u"Greek"},
      {"ZH-CN", u"ChineseSimplified"},
      {"ZH-TW", u"ChineseTraditonal"},
      {"CS-CZ", u"\u010Cesky"},
      {"PL-PL", u"Polski"},
      {"HU-HU", u"Magyar"},
      {"KO-KR", u"Korean"},
      {"JA-JP", u"\u65E5\u672C\u8A9E"},
      {"TH-TH", u"Thai"},
      {"PT-BR", u"Portugu\u00eas (Brasil)"},
      {"PT-PT", u"Portugu\u00eas"},
      {"RU-RU", u"\u0050\u0079\u0063\u0063\u03BA\u0438\u0439"},
  };
  for (const auto& [code, name] : kNames) language_names_[code] = name;
  pending_code_.clear();
  pending_ = false;
}

void Locale::SetLanguage(const char* code) {
  // A rejected code leaves both current codes as they were. The limit is 62 characters, which fits
  // `code_` with its terminator.
  if (code == nullptr || std::strlen(code) >= kCodeMax) return;
  std::strcpy(code_, code);
  size_t length = std::strlen(code_);
  // American English gets the country as its short code, "US" instead of "EN", which keeps it
  // apart from EN-GB. Other codes give their first two characters, or one if that is all there is.
  // The length test comes first so that offset 3 lies inside the text.
  bool american = length >= 5 && std::strncmp(code_, "EN", 2) == 0 && std::strncmp(code_ + 3, "US", 2) == 0;
  const char* from = american ? code_ + 3 : code_;
  size_t available = american ? 2 : (length < 2 ? length : 2);
  // Zeroing all three bytes first supplies the terminator, as the copy below moves at most two
  // characters without one.
  std::memset(code2_, 0, sizeof(code2_));
  std::memcpy(code2_, from, available);
}

void Locale::SetPendingLanguage(const char* code) {
  if (code == nullptr) return;
  pending_code_ = code;
  pending_ = true;
}

void Locale::TakePending() {
  if (!pending_) return;
  // Cleared before the code is applied, so a code that `SetLanguage()` rejects is not tried again
  // at every read.
  pending_ = false;
  SetLanguage(pending_code_.c_str());
}

const char* Locale::GetLanguageCode() {
  TakePending();
  return code_;
}

const char* Locale::GetLanguageCode2() {
  TakePending();
  return code2_;
}

void Locale::ClearSkuLanguages() {
  for (const char*& language : sku_languages_) language = nullptr;
}

// Splits the text into zero-terminated lines. The languages are kept as pointers into `sku_text_`,
// not as copies, so that buffer must not change while they are in use.
void Locale::ParseSkuText(const char* text, size_t size) {
  // Must come before the buffer is replaced, since the old pointers would otherwise refer to freed
  // or overwritten text. The key and code are not reset here; they keep their values until a new
  // line replaces them.
  ClearSkuLanguages();
  sku_text_.assign(text, text + (text != nullptr ? size : 0));
  const char* data = sku_text_.data();
  size_t position = 0;
  int used = 0;
  while (position < sku_text_.size()) {
    const void* end = std::memchr(data + position, '\0', sku_text_.size() - position);
    // A last line without its terminator is not a line.
    if (end == nullptr) break;
    const char* line = data + position;
    size_t length = static_cast<size_t>(static_cast<const char*>(end) - line);
    if (StartsWith(line, length, "EOF")) break;
    // The key starts after the six letters and one separator, whatever character that is. The
    // length test makes sure the separator exists, so "SKUKEY" alone is skipped.
    if (StartsWith(line, length, "SKUKEY") && length >= 7) {
      CopyField(sku_key_, line + 7, length - 7);
    } else if (StartsWith(line, length, "SKUCODE") && length >= 8) {
      CopyField(sku_code_, line + 8, length - 8);
    } else if (StartsWith(line, length, "LANGUAGE:") && used < kSkuLanguages) {
      // The pointer needs no length because the terminator was found above. Once 32 languages are
      // stored, more are skipped, but later lines are still read.
      sku_languages_[used++] = line + 9;
    }
    position += length + 1;
  }
}

bool Locale::IsLanguageAvailable(const char* code) const {
  if (code == nullptr) return false;
  for (const char* language : sku_languages_) {
    // The array is filled from the front, so the first null marks the end of the list.
    if (language == nullptr) break;
    if (std::strcmp(language, code) == 0) return true;
  }
  return false;
}

const char* Locale::SkuLanguage(int index) const {
  return index >= 0 && index < kSkuLanguages ? sku_languages_[index] : nullptr;
}

// Returns the pointer kept from the SKU text, so it is valid only until the next parse.
const char* Locale::ChooseStartLanguage() const {
  const char* user = FindUserLocaleEntry().code;
  for (const char* language : sku_languages_) {
    if (language == nullptr) break;
    if (std::strcmp(language, user) == 0) return language;
  }
  return sku_languages_[0];
}

// In the patterns %1 is the year, %2 the month and %3 the day. The result is a literal that the
// caller must not free.
const char16_t* Locale::GetDatePattern() {
  const char* code = GetLanguageCode();
  if (Is(code, "EN-US")) return u"%2/%3/%1";
  if (Is(code, "SV-SE")) return u"%1-%2-%3";
  if (Is(code, "HU-HU")) return u"%1/%2/%3";
  if (IsAny(code, {"FR-FR", "FR-CA"})) return u"%3/%2/%1";
  if (Is(code, "CS-CZ")) return u"%3.\u00A0%2.\u00A0%1";
  if (Is(code, "NL-NL")) return u"%3-%2-%1";
  if (IsAny(code, {"PL-PL", "DE-DE", "RU-RU", "NO-NO", "FI-FI", "DA-DK"})) return u"%3.%2.%1";
  return u"%3/%2/%1";
}

const char16_t* Locale::GetTimePattern() {
  const char* code = GetLanguageCode();
  return IsAny(code, {"NO-NO", "FI-FI"}) ? u"%1.%2" : u"%1:%2";
}

// `FormatNumber()` does not use this list but has its own choice of separator, so a change here
// does not alter formatted numbers.
const char16_t* Locale::GetNumberSeparators() {
  const char* code = GetLanguageCode();
  if (IsAny(code, {"PL-PL", "HU-HU", "CS-CZ", "FR-FR", "FI-FI", "FR-CA", "ES-ES", "IT-IT", "DA-DK", "DE-DE",
                   "SV-SE", "NL-NL"})) {
    return u"\u00A0";
  }
  return u",";
}

void Locale::FormatNumber(char16_t* output, size_t capacity, int32_t value) {
  if (output == nullptr || capacity == 0) return;
  const char* code = GetLanguageCode();
  char16_t separator = 0;  // 0: no grouping
  // The order of the tests matters for Czech: 12345 is caught here and grouped, while 1234 falls
  // through to the ungrouped list further down.
  if (Is(code, "RU-RU") || (Is(code, "CS-CZ") && value >= 10000) ||
      IsAny(code, {"FI-FI", "SV-SE", "FR-FR", "FR-CA", "DA-DK", "NO-NO"})) {
    separator = 0x00A0;
  } else if (IsAny(code, {"DE-DE", "NL-NL", "PT-PT", "EL-GR", "PT-BR"})) {
    separator = '.';
  } else if (IsAny(code, {"CS-CZ", "HU-HU", "PL-PL", "ES-ES", "ES-MX", "IT-IT"})) {
    separator = 0;
  } else {
    separator = ',';
  }
  // Groups count digits only; the sign goes in front of the grouped digits.
  bool negative = value < 0;
  char digits[32];
  // Widened before the sign is changed, because the positive value of -2147483648 does not fit in
  // 32 bits.
  long long magnitude = negative ? -static_cast<long long>(value) : static_cast<long long>(value);
  int n = std::snprintf(digits, sizeof(digits), "%lld", magnitude);
  size_t sign = negative ? 1 : 0;
  // One separator for each full group of three after the leading digits: 7 digits give (7 - 0) / 3
  // = 2, 6 digits give (6 - 2) / 3 = 1, and 3 digits give 0.
  size_t separators = separator != 0 ? static_cast<size_t>((n - (n - 1) % 3) / 3) : 0;
  size_t total = sign + static_cast<size_t>(n) + separators;
  // The size is settled before anything is written, so the output is either the whole number or
  // the overrun text. Equality fails too, as the terminator needs a place: "1,234" needs a
  // capacity of 6.
  if (total >= capacity) {
    WriteOverrun(output, capacity);
    return;
  }
  size_t out = 0;
  if (negative) output[out++] = '-';
  // The leading group has one to three digits. For 1234567 it has one, so separators go in before
  // digits 1 and 4, giving 1,234,567.
  int first = n % 3 == 0 ? 3 : n % 3;
  for (int i = 0; i < n; ++i) {
    if (separator != 0 && i >= first && (i - first) % 3 == 0) output[out++] = separator;
    output[out++] = static_cast<char16_t>(digits[i]);
  }
  output[out] = 0;
}

void Locale::Shutdown() {
  language_names_.clear();
  pending_code_.clear();
  pending_ = false;
  if (sku_handler_registered_) SAS::UnregisterTypeHandler(&sku_handler_);
  // Keeps the destructor from unregistering the handler a second time.
  sku_handler_registered_ = false;
  ClearSkuLanguages();
}

// The tolerance lets near sizes count: 1366 by 768 is about 1.7786, within 0.001 of 16:9, and
// gives 1.
int32_t GetAspectRatioClass(float aspectRatio) {
  if (std::fabs(aspectRatio - 16.0f / 9.0f) < 0.001f) return 1;
  if (std::fabs(aspectRatio - 4.0f / 3.0f) < 0.001f) return 0;
  return 2;
}

// Reads into the shared record first and copies from there, so fields the host does not fill keep
// their earlier values. With a null destination only the shared record is updated.
void CaptureDateTime(DateTimeRecord* destination, bool local) {
  g_host.read_time(local, &g_sharedDateTime);
  if (destination != nullptr) *destination = g_sharedDateTime;
}
