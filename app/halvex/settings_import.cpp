/*
 * Turns an exported settings text into number values and stores them for the user.
 * ParseSettingsExport works on bytes alone and touches no store, so a refused file changes
 * nothing; ImportSettingsFile reads the file, asks for that plan and writes only when it is valid.
 * The parser first settles the encoding, then walks the lines and carries just the current key
 * from one to the next. A line it cannot use is counted and does not stop the rest.
 */
#include "app/halvex/settings_import.h"

#include <fstream>
#include <iterator>

#include "platform/win/registry.h"

namespace halvex {
namespace {

constexpr std::size_t kMaxFileBytes = 1 << 20;

// Code units past Latin-1 cannot be part of a key or value this store takes;
// they become '?' so that the line is skipped as malformed rather than
// altered into another name.
std::string Utf16LeToNarrow(const std::string& bytes, std::size_t start) {
  std::string out;
  // The bound i + 1 drops a lone last byte instead of reading past the end.
  for (std::size_t i = start; i + 1 < bytes.size(); i += 2) {
    unsigned v = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += v < 0x80 ? static_cast<char>(v) : '?';
  }
  return out;
}

std::string TrimLine(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  std::size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// Takes one to eight digits, so the shift never pushes a set bit out of the 32. "1f" gives 1, then
// 1 * 16 + 15 = 31. *out is written only on success.
bool ParseHexDword(const std::string& text, std::uint32_t* out) {
  if (text.empty() || text.size() > 8) return false;
  std::uint32_t v = 0;
  for (char c : text) {
    int d = (c >= '0' && c <= '9')   ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                     : -1;
    if (d < 0) return false;
    v = (v << 4) | static_cast<std::uint32_t>(d);
  }
  *out = v;
  return true;
}

bool KeyFromHeader(const std::string& line, std::string* path) {
  static const char* const kRoots[] = {"HKEY_CURRENT_USER\\", "HKEY_LOCAL_MACHINE\\"};
  // Relies on the caller having checked both brackets and a length of at least 2.
  std::string inner = line.substr(1, line.size() - 2);
  for (const char* root : kRoots) {
    std::string r = root;
    // Strictly longer, so a bare root with no path behind it is not accepted.
    if (inner.size() > r.size() && inner.compare(0, r.size(), r) == 0) {
      *path = inner.substr(r.size());
      return true;
    }
  }
  return false;
}

}  // namespace

ImportPlan ParseSettingsExport(const std::string& bytes) {
  ImportPlan plan;
  if (bytes.size() > kMaxFileBytes) return plan;
  std::string text;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    text = Utf16LeToNarrow(bytes, 2);
  } else if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    text = bytes.substr(3);
  } else {
    text = bytes;
  }
  std::size_t pos = 0;
  bool first = true;
  bool in_key = false;
  std::string key;
  // The <= gives an empty text one pass, in which its empty line fails the header test. The loop
  // still ends, because the last line sets pos to size + 1.
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = TrimLine(text.substr(pos, end - pos));
    pos = end + 1;
    if (first) {
      if (line != "Windows Registry Editor Version 5.00" && line != "REGEDIT4") return plan;
      plan.valid = true;
      first = false;
      continue;
    }
    if (line.empty() || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      // An unusable key line also clears in_key, so the values below it are skipped rather than
      // stored under the previous key.
      in_key = KeyFromHeader(line, &key);
      if (!in_key) ++plan.skipped;
      continue;
    }
    if (!in_key || line[0] != '"') {
      ++plan.skipped;
      continue;
    }
    std::size_t close = line.find('"', 1);
    static const std::string kDword = "=dword:";
    // The first quote sits at 0, so close == 1 means an empty name.
    if (close == std::string::npos || close == 1 || line.compare(close + 1, kDword.size(), kDword) != 0) {
      ++plan.skipped;
      continue;
    }
    ImportedValue v;
    v.key_path = key;
    v.name = line.substr(1, close - 1);
    if (!ParseHexDword(line.substr(close + 1 + kDword.size()), &v.value)) {
      ++plan.skipped;
      continue;
    }
    plan.values.push_back(v);
  }
  return plan;
}

int ImportSettingsFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return -1;
  std::string bytes;
  char chunk[4096];
  // Stops at the first chunk that passes the limit: the surplus is enough for the parser to refuse
  // the file, and a huge one is never held whole.
  while (in && bytes.size() <= kMaxFileBytes) {
    in.read(chunk, sizeof(chunk));
    bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
  }
  ImportPlan plan = ParseSettingsExport(bytes);
  if (!plan.valid) return -1;
  int written = 0;
  for (const ImportedValue& v : plan.values) {
    // A value that cannot be written is left out of the count, and the others are still tried.
    auto key = platform::win::SettingsKey::Create(platform::win::SettingsHive::kUser, v.key_path);
    if (key && key->WriteDword(v.name, v.value)) ++written;
  }
  return written;
}

}  // namespace halvex
