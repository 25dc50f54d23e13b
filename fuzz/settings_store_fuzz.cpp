// Puts arbitrary bytes in place of the user's settings file and reads and
// writes through the store: a damaged file must be read as far as it makes
// sense, and a value that was written must read back.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz/fuzz_quiet.h"
#include "fuzz/fuzz_temp_folder.h"
#include "platform/win/registry.h"

namespace {

namespace win = platform::win;

// One private folder per process for both hives.
const std::string& SettingsFile() {
  static const FuzzTempFolder temp("zanvil-settings-fuzz");
  static const std::string path = [] {
    const std::string& folder = temp.Path();
    setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (folder + "/machine").c_str(), 1);
    const std::string file = win::SettingsFilePath(win::SettingsHive::kUser);
    const size_t slash = file.find_last_of('/');
    ::mkdir(file.substr(0, slash).c_str(), 0700);
    return file;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  const std::string& file = SettingsFile();
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  // The first line may name a key of its own: "[path]".
  std::string own = "Software\\Quelmarck\\Zanvil";
  if (size > 2 && data[0] == '[') {
    size_t end = 1;
    while (end < size && end < 64 && data[end] != ']' && data[end] != '\n') ++end;
    own.assign(reinterpret_cast<const char*>(data) + 1, end - 1);
  }
  for (const std::string& path : {own, std::string("Software\\Quelmarck\\Zanvil\\GameSettings")}) {
    std::uint32_t value = 0;
    if (auto key = win::SettingsKey::Open(win::SettingsHive::kUser, path)) {
      key->ReadDword("OptionResolution", &value);
    }
    auto key = win::SettingsKey::Create(win::SettingsHive::kUser, path);
    if (key && key->WriteDword("OptionResolution", 0x1234ABCDu)) {
      std::uint32_t back = 0;
      if (!key->ReadDword("OptionResolution", &back) || back != 0x1234ABCDu) __builtin_trap();
    }
  }
  ::unlink(file.c_str());
  return 0;
}
