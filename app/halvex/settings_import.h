// Silent import of a registry export file into the settings store of the
// platform layer (the user's settings file).
//
// Accepted: a first line "Windows Registry Editor Version 5.00" or
// "REGEDIT4" (UTF-8 or UTF-16LE with its byte-order mark), key lines
// "[HKEY_CURRENT_USER\path]" or "[HKEY_LOCAL_MACHINE\path]" (both land in
// the user's file, the machine's being read-only) and value lines
// "\"name\"=dword:xxxxxxxx". Other roots, deletions, default values and other
// value types are skipped and counted. Files over 1 MiB or without the
// header are refused whole. Outside bytes: every line is checked.
#ifndef ZANVIL_APP_HALVEX_SETTINGS_IMPORT_H_
#define ZANVIL_APP_HALVEX_SETTINGS_IMPORT_H_

#include <cstdint>
#include <string>
#include <vector>

namespace halvex {

struct ImportedValue {
  std::string key_path;
  std::string name;
  std::uint32_t value = 0;
};

struct ImportPlan {
  bool valid = false;  // the header was found
  std::vector<ImportedValue> values;
  int skipped = 0;
};

ImportPlan ParseSettingsExport(const std::string& bytes);
// Reads, parses and writes; returns the values written, -1 when the file
// cannot be read or is refused.
int ImportSettingsFile(const std::string& path);

}  // namespace halvex

#endif  // ZANVIL_APP_HALVEX_SETTINGS_IMPORT_H_
