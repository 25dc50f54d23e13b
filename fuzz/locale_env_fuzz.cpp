// Reads arbitrary text as the locale variables (LC_ALL, LC_MESSAGES, LANG)
// hold it, and the user's language as the game chooses it from them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "framework/locale/locale.h"
#include "fuzz/fuzz_quiet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  const std::string text(reinterpret_cast<const char*>(data), size);
  LangIdFromPosixLocale(text.c_str());
  setenv("LC_ALL", text.c_str(), 1);
  Locale::FindUserLocaleEntry();
  unsetenv("LC_ALL");
  return 0;
}
