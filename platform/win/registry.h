// A small store of named 32-bit settings, grouped by key path, in two hives:
// the user's (a file in $XDG_CONFIG_HOME/zanvil, or ~/.config/zanvil, read and
// written) and the machine's (the first folder of $XDG_CONFIG_DIRS, or
// /etc/xdg, then zanvil; read only).
//
// Key paths use '\' between components, e.g. "Software\Maker\Game\Section";
// paths and value names compare without regard to ASCII case. Each file is
// text: "[key path]" lines followed by "name=dword:XXXXXXXX" lines. Writes go
// to a temporary file that is renamed over the old one, so a crash never
// leaves half a file, and "name=value" lines that the store does not
// understand are kept. A damaged file (control bytes, broken UTF-8, a line
// that is no header, comment or "name=value") is said on the standard error
// and read as missing: the user's is first moved to "<file>.damaged", so the
// settings start afresh and the damage spreads to no later write.
// A file that cannot be read (unreadable, larger than 1 MiB) holds no keys
// and refuses writes rather than being replaced. Names holding a line break,
// '[', ']' or (for value names) '=' are refused.
//
// Every call reads the file afresh; nothing is cached. Main thread only.
#ifndef ZANVIL_PLATFORM_WIN_REGISTRY_H_
#define ZANVIL_PLATFORM_WIN_REGISTRY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace platform::win {

enum class SettingsHive { kUser, kMachine };

class SettingsKey {
 public:
  // The key when it, or a key below it, exists.
  static std::optional<SettingsKey> Open(SettingsHive hive, const std::string& path);
  // Opens the key, creating it when missing (user hive only).
  static std::optional<SettingsKey> Create(SettingsHive hive, const std::string& path);

  // False when the value is missing or is not a 32-bit number.
  bool ReadDword(const std::string& name, std::uint32_t* value) const;
  bool WriteDword(const std::string& name, std::uint32_t value) const;
  // A text value, written by hand or by an installer as name="text" (no
  // escapes; the text runs to the last quote of the line). False when the
  // value is missing or is not a quoted text.
  bool ReadText(const std::string& name, std::string* value) const;

  SettingsHive hive() const { return hive_; }
  const std::string& path() const { return path_; }

 private:
  SettingsKey(SettingsHive hive, std::string path) : hive_(hive), path_(std::move(path)) {}
  SettingsHive hive_;
  std::string path_;
};

// The file that holds the hive; empty when no folder for it can be found.
std::string SettingsFilePath(SettingsHive hive);

}  // namespace platform::win

#endif  // ZANVIL_PLATFORM_WIN_REGISTRY_H_
