// The locale: which of the game's languages is used and how dates, times and
// numbers look in it.
//
// At start-up the runtime creates the one `Locale`: it builds the map from
// language code to native language name, takes the product variant's "SKU"
// text (the languages this copy carries) and sets the window title from the
// language table row of the user's default language. The language is then
// chosen: the user's default when the SKU carries it, else the SKU's first
// language. Date and time patterns, the thousands separator and number
// grouping follow the current language code.
//
// The user's default language, the main window's font character set, the
// window title and the clock are reached through `LocaleHost`, which the
// platform side (or a test) installs; the default host reads the language
// from LANG/LC_ALL, has no font, keeps the title and reads the system clock.
//
// Bad input: the SKU text is read only within its size; a line without its
// terminating zero ends the text; SKUKEY and SKUCODE keep at most 31
// characters; at most 32 languages are kept. Number formatting never writes
// past its capacity and always terminates. Main thread only.
#ifndef ZANVIL_FRAMEWORK_LOCALE_LOCALE_H_
#define ZANVIL_FRAMEWORK_LOCALE_LOCALE_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "services/streaming/resource_table.h"

struct LanguageRow {
  const char* code;
  const char16_t* title;
  uint16_t lang_id;
  uint8_t charset;
};
constexpr int kLanguageRows = 22;
extern const LanguageRow kLanguageTable[kLanguageRows];

// Nine integers: year, month, day of week, day, hour, minute, second,
// milliseconds, and one kept as it stands.
struct DateTimeRecord {
  int32_t fields[9] = {};
};

struct LocaleHost {
  uint16_t (*user_default_lang_id)() = nullptr;
  // The main window's font character set, or -1 when it has no font and no
  // stock font exists.
  int32_t (*window_font_charset)() = nullptr;
  void (*set_window_title)(const char16_t* title) = nullptr;
  // Fills year .. milliseconds (fields 0-7).
  void (*read_time)(bool local, DateTimeRecord* record) = nullptr;
};
// Null members take the defaults.
void SetLocaleHost(const LocaleHost& host);
// The title the default host was given last.
const std::u16string& GetDefaultHostWindowTitle();
// LANG-style text ("fr_CA.UTF-8") to a language identifier; 0x0409 when
// unknown.
uint16_t LangIdFromPosixLocale(const char* text);

class Locale {
 public:
  static constexpr size_t kCodeMax = 63;
  static constexpr int kSkuLanguages = 32;
  static constexpr size_t kSkuFieldMax = 31;

  // Empty name map, no pending code; the "SKU" type handler registered.
  Locale();
  virtual ~Locale();
  static Locale* sInstance;

  static const LanguageRow& FindUserLocaleEntry();
  static void SetWindowTitle(const char* code);

  void BuildLanguageNames();
  const std::map<std::string, std::u16string>& LanguageNames() const { return language_names_; }

  // Ignored for null or codes of 63 characters or more.
  void SetLanguage(const char* code);
  // Taken into the current code at the next read.
  void SetPendingLanguage(const char* code);
  const char* GetLanguageCode();
  const char* GetLanguageCode2();

  // The SKU handler's activation and deactivation. The text is copied.
  void ParseSkuText(const char* text, size_t size);
  void ClearSkuLanguages();
  bool IsLanguageAvailable(const char* code) const;
  const char* SkuLanguage(int index) const;  // null when unused
  const char* SkuKey() const { return sku_key_; }
  const char* SkuCode() const { return sku_code_; }
  // The front end's language choice: the user's default when the SKU
  // carries it, else the SKU's first language; null with no SKU languages.
  const char* ChooseStartLanguage() const;

  const char16_t* GetDatePattern();
  const char16_t* GetTimePattern();
  const char16_t* GetNumberSeparators();
  void FormatNumber(char16_t* output, size_t capacity, int32_t value);

  // Frees the name map, clears the pending code, unregisters the "SKU"
  // handler and clears the languages.
  void Shutdown();

 private:
  // Activation parses the text; deactivation clears the languages.
  class SkuHandler final : public SAS::TypeHandler {
   public:
    explicit SkuHandler(Locale* owner) : owner_(owner) {}
    bool CanHandle(void*, uint32_t, SAS::ResourceEntry*) override { return true; }
    bool Load(void*, uint32_t, SAS::ResourceEntry*) override { return true; }
    bool Unload(void*, uint32_t, SAS::ResourceEntry*) override { return true; }
    bool Activate(void* data, uint32_t size, SAS::ResourceEntry*) override;
    bool Deactivate(void*, uint32_t, SAS::ResourceEntry*) override;

   private:
    Locale* owner_;
  };

  void TakePending();

  SkuHandler sku_handler_{this};
  bool sku_handler_registered_ = false;

  char code_[kCodeMax + 1] = {};
  char code2_[3] = {};
  std::map<std::string, std::u16string> language_names_;
  std::string pending_code_;
  bool pending_ = false;
  char sku_key_[kSkuFieldMax + 1] = {};
  char sku_code_[kSkuFieldMax + 1] = {};
  std::vector<char> sku_text_;
  const char* sku_languages_[kSkuLanguages] = {};
};

// 1 for 16:9, 0 for 4:3 (each within 0.001), otherwise 2.
int32_t GetAspectRatioClass(float aspectRatio);
void CaptureDateTime(DateTimeRecord* destination, bool local);

#endif  // ZANVIL_FRAMEWORK_LOCALE_LOCALE_H_
