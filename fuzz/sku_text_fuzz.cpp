// Feeds arbitrary bytes to the SKU text reader and asks for every language
// it kept.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "framework/locale/locale.h"
#include "fuzz/fuzz_quiet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  Locale locale;
  locale.ParseSkuText(reinterpret_cast<const char*>(data), size);
  size_t total = std::strlen(locale.SkuKey()) + std::strlen(locale.SkuCode());
  for (int i = 0; i < Locale::kSkuLanguages && locale.SkuLanguage(i) != nullptr; ++i) {
    total += std::strlen(locale.SkuLanguage(i));
  }
  locale.IsLanguageAvailable("EN-GB");
  return total > 0 ? 0 : 0;
}
