#include "platform/win/registry.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform::win {
namespace {

constexpr std::size_t kMaxFileBytes = 1 << 20;

struct Line {
  std::string text;  // kept as read for anything that is not a value line
  std::string name;  // non-empty for a value line
  std::uint32_t value = 0;
};

struct Section {
  std::string path;
  std::vector<Line> lines;
};

// Lines before the first section header live in a section with an empty path
// that no key can name.
struct Store {
  std::vector<Section> sections;
};

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool IsPrefixPath(const std::string& prefix, const std::string& path) {
  return path.size() > prefix.size() && path[prefix.size()] == '\\' &&
         SameName(prefix, path.substr(0, prefix.size()));
}

std::size_t FirstUnsoundByte(const std::string& data);

bool SafeText(const std::string& text, bool value_name) {
  // Surrounding blanks would not survive a read back.
  if (text.empty() || text.front() == ' ' || text.front() == '\t' || text.back() == ' ' ||
      text.back() == '\t')
    return false;
  // A name the store cannot read back as text would make its own file
  // look damaged.
  if (FirstUnsoundByte(text) != std::string::npos) return false;
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == '[' || c == ']') return false;
    if (value_name && c == '=') return false;
  }
  return true;
}

std::string Trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  std::size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

bool ParseDword(const std::string& text, std::uint32_t* out) {
  static const std::string kPrefix = "dword:";
  if (text.size() <= kPrefix.size() || text.size() > kPrefix.size() + 8 ||
      !SameName(text.substr(0, 6), kPrefix))
    return false;
  std::uint32_t v = 0;
  for (std::size_t i = kPrefix.size(); i < text.size(); ++i) {
    char c = Lower(text[i]);
    int digit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
    if (digit < 0) return false;
    v = (v << 4) | static_cast<std::uint32_t>(digit);
  }
  *out = v;
  return true;
}

Line ParseLine(const std::string& text) {
  Line line;
  line.text = text;
  std::size_t eq = text.find('=');
  if (eq == std::string::npos) return line;
  std::string name = Trim(text.substr(0, eq));
  std::uint32_t value = 0;
  if (!name.empty() && ParseDword(Trim(text.substr(eq + 1)), &value)) {
    line.name = name;
    line.value = value;
  }
  return line;
}

enum class ReadResult { kOk, kMissing, kUnreadable };

// The offset of the first byte that no text holds (a control byte other
// than tab, CR and LF, or broken UTF-8: overlong, surrogate-free checks
// aside, nothing past U+10FFFF), or npos when every byte is sound.
std::size_t FirstUnsoundByte(const std::string& data) {
  for (std::size_t i = 0; i < data.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
    if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F) return i;
    if (c < 0x80) continue;
    const std::size_t extra = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : 0;
    bool ok = extra != 0 && i + extra < data.size();
    for (std::size_t k = 1; ok && k <= extra; ++k) ok = (static_cast<unsigned char>(data[i + k]) & 0xC0) == 0x80;
    if (ok && c == 0xE0) ok = static_cast<unsigned char>(data[i + 1]) >= 0xA0;
    if (ok && c == 0xF0) ok = static_cast<unsigned char>(data[i + 1]) >= 0x90;
    if (ok && c == 0xF4) ok = static_cast<unsigned char>(data[i + 1]) < 0x90;
    if (!ok) return i;
    i += extra;
  }
  return std::string::npos;
}

// Why a settings file is damaged ("" when it is not): bytes no text holds
// or a line that is none of a blank, a comment, a "[key path]" header or a
// "name=value" line. Such bytes are never written by the store (it refuses
// names that hold them) nor by hand; keeping them would carry the damage
// into every later write.
std::string Damage(const std::string& data) {
  const std::size_t bad = FirstUnsoundByte(data);
  if (bad != std::string::npos) {
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(data.begin(), data.begin() + bad, '\n'));
    const unsigned char c = static_cast<unsigned char>(data[bad]);
    return "line " + std::to_string(line) + (c < 0x80 ? " holds a control byte" : " is not UTF-8 text");
  }
  std::size_t line = 0;
  std::size_t pos = 0;
  while (pos < data.size()) {
    std::size_t end = data.find('\n', pos);
    if (end == std::string::npos) end = data.size();
    std::string raw = data.substr(pos, end - pos);
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    const std::string text = Trim(raw);
    pos = end + 1;
    ++line;
    if (text.empty() || text.front() == '#' || text.front() == ';') continue;
    if (text.front() == '[' ? text.back() == ']' : text.find('=') != std::string::npos && text.front() != '=')
      continue;
    return "line " + std::to_string(line) + " is neither a \"[key path]\" nor a \"name=value\" line";
  }
  return "";
}

// Says the text once for each file and subject.
void TellOnce(const std::string& subject, const std::string& text) {
  static std::vector<std::string> told;
  const std::string key = subject + '\n' + text;
  if (std::find(told.begin(), told.end(), key) != told.end()) return;
  told.push_back(key);
  std::fprintf(stderr, "%s\n", text.c_str());
}

// A damaged user file is moved aside (to "<file>.damaged", over an older
// one) and said once; the settings then start afresh. The machine's file is
// not ours to move: it is said once and read as missing.
void SetAsideDamaged(const std::string& file, const std::string& why, bool movable) {
  static std::vector<std::string> told;
  const std::string kept = file + ".damaged";
  const bool moved = movable && rename(file.c_str(), kept.c_str()) == 0;
  bool seen = false;
  for (const std::string& t : told) seen = seen || t == file;
  if (seen && !moved) return;
  if (!seen) told.push_back(file);
  if (moved) {
    std::fprintf(stderr, "zanvil: the settings file %s is damaged (%s); it is kept as %s and the settings start afresh\n",
                 file.c_str(), why.c_str(), kept.c_str());
  } else {
    std::fprintf(stderr, "zanvil: the settings file %s is damaged (%s); its settings are not read\n", file.c_str(),
                 why.c_str());
  }
}

ReadResult ReadStore(const std::string& file, Store* store) {
  store->sections.assign(1, Section{});
  if (file.empty()) return ReadResult::kMissing;
  // A file the store cannot read is left as it is (it may be the player's
  // own), but said once: until it is put right, no setting is read or kept.
  const std::string unread = "; its settings are not read and changes to them are not kept";
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) return ReadResult::kMissing;
    TellOnce(file, "zanvil: the settings file " + file + " cannot be read (" + std::strerror(error) + ")" + unread);
    return ReadResult::kUnreadable;
  }
  std::string data;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      close(fd);
      TellOnce(file, "zanvil: the settings file " + file + " cannot be read (" + std::strerror(error) + ")" + unread);
      return ReadResult::kUnreadable;
    }
    if (data.size() + static_cast<std::size_t>(n) > kMaxFileBytes) {
      close(fd);
      TellOnce(file, "zanvil: the settings file " + file + " is larger than a settings file can be (1 MiB)" + unread);
      return ReadResult::kUnreadable;
    }
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  // A byte-order mark, as some editors save, is not part of the first line.
  if (data.compare(0, 3, "\xEF\xBB\xBF") == 0) data.erase(0, 3);
  // The store never writes an empty file: one is a write cut off, said once.
  if (data.empty()) TellOnce(file, "zanvil: the settings file " + file + " is empty; the settings start afresh");
  const std::string damage = Damage(data);
  if (!damage.empty()) {
    SetAsideDamaged(file, damage, file == SettingsFilePath(SettingsHive::kUser));
    return ReadResult::kMissing;
  }
  std::size_t pos = 0;
  while (pos < data.size()) {
    std::size_t end = data.find('\n', pos);
    if (end == std::string::npos) end = data.size();
    std::string text = data.substr(pos, end - pos);
    pos = end + 1;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    std::string trimmed = Trim(text);
    if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']') {
      store->sections.push_back({trimmed.substr(1, trimmed.size() - 2), {}});
    } else {
      store->sections.back().lines.push_back(ParseLine(text));
    }
  }
  return ReadResult::kOk;
}

std::string Hex8(std::uint32_t v) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s(8, '0');
  for (int i = 7; i >= 0; --i, v >>= 4) s[static_cast<std::size_t>(i)] = kDigits[v & 0xF];
  return s;
}

std::string Serialize(const Store& store) {
  std::string out;
  for (std::size_t i = 0; i < store.sections.size(); ++i) {
    const Section& s = store.sections[i];
    if (i > 0) out += "[" + s.path + "]\n";
    for (const Line& line : s.lines) out += line.text + "\n";
  }
  return out;
}

bool MakeParentDirs(const std::string& file) {
  for (std::size_t pos = file.find('/', 1); pos != std::string::npos; pos = file.find('/', pos + 1)) {
    std::string dir = file.substr(0, pos);
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

bool WriteFileAtomically(const std::string& file, const std::string& data) {
  if (!MakeParentDirs(file)) return false;
  std::string tmp = file + ".XXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fchmod(fd, 0600) == 0;
  for (std::size_t done = 0; ok && done < data.size();) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += static_cast<std::size_t>(n);
  }
  ok = ok && fsync(fd) == 0;
  ok = (close(fd) == 0) && ok;
  ok = ok && rename(tmp.c_str(), file.c_str()) == 0;
  if (!ok) unlink(tmp.c_str());
  return ok;
}

Section* FindSection(Store& store, const std::string& path) {
  for (std::size_t i = 1; i < store.sections.size(); ++i) {
    if (SameName(store.sections[i].path, path)) return &store.sections[i];
  }
  return nullptr;
}

bool KeyExists(Store& store, const std::string& path) {
  for (std::size_t i = 1; i < store.sections.size(); ++i) {
    const std::string& p = store.sections[i].path;
    if (SameName(p, path) || IsPrefixPath(path, p)) return true;
  }
  return false;
}

bool ValidPath(const std::string& path) {
  return SafeText(path, false) && path.front() != '\\' && path.back() != '\\' &&
         path.find("\\\\") == std::string::npos;
}

}  // namespace

std::string SettingsFilePath(SettingsHive hive) {
  if (hive == SettingsHive::kUser) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') return std::string(config) + "/zanvil/settings.ini";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.config/zanvil/settings.ini";
    return "";
  }
  const char* dirs = std::getenv("XDG_CONFIG_DIRS");
  std::string first = dirs != nullptr ? std::string(dirs).substr(0, std::string(dirs).find(':')) : "";
  if (first.empty() || first[0] != '/') first = "/etc/xdg";
  return first + "/zanvil/settings.ini";
}

std::optional<SettingsKey> SettingsKey::Open(SettingsHive hive, const std::string& path) {
  if (!ValidPath(path)) return std::nullopt;
  Store store;
  if (ReadStore(SettingsFilePath(hive), &store) != ReadResult::kOk || !KeyExists(store, path))
    return std::nullopt;
  return SettingsKey(hive, path);
}

std::optional<SettingsKey> SettingsKey::Create(SettingsHive hive, const std::string& path) {
  if (hive != SettingsHive::kUser || !ValidPath(path)) return std::nullopt;
  std::string file = SettingsFilePath(hive);
  if (file.empty()) return std::nullopt;
  Store store;
  ReadResult read = ReadStore(file, &store);
  if (read == ReadResult::kUnreadable) return std::nullopt;
  if (read == ReadResult::kOk && KeyExists(store, path)) return SettingsKey(hive, path);
  store.sections.push_back({path, {}});
  if (!WriteFileAtomically(file, Serialize(store))) return std::nullopt;
  return SettingsKey(hive, path);
}

bool SettingsKey::ReadDword(const std::string& name, std::uint32_t* value) const {
  if (!SafeText(name, true)) return false;
  Store store;
  if (ReadStore(SettingsFilePath(hive_), &store) != ReadResult::kOk) return false;
  Section* section = FindSection(store, path_);
  if (section == nullptr) return false;
  for (const Line& line : section->lines) {
    if (!line.name.empty() && SameName(line.name, name)) {
      *value = line.value;
      return true;
    }
  }
  // A number setting whose value is no number reads as absent (the game's
  // default), and the player hears which one.
  for (const Line& line : section->lines) {
    const std::size_t eq = line.text.find('=');
    if (!line.name.empty() || eq == std::string::npos || !SameName(Trim(line.text.substr(0, eq)), name)) continue;
    const std::string file = SettingsFilePath(hive_);
    TellOnce(file, "zanvil: the settings file " + file + " is damaged (" + name + " holds \"" +
                       Trim(line.text.substr(eq + 1)) +
                       "\", not a number such as dword:00000001); the default is used");
    break;
  }
  return false;
}

bool SettingsKey::ReadText(const std::string& name, std::string* value) const {
  if (!SafeText(name, true)) return false;
  Store store;
  if (ReadStore(SettingsFilePath(hive_), &store) != ReadResult::kOk) return false;
  Section* section = FindSection(store, path_);
  if (section == nullptr) return false;
  for (const Line& line : section->lines) {
    // Text values are not value lines of the dword kind: they are kept as read.
    const std::size_t eq = line.text.find('=');
    if (!line.name.empty() || eq == std::string::npos || !SameName(Trim(line.text.substr(0, eq)), name))
      continue;
    const std::string quoted = Trim(line.text.substr(eq + 1));
    if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return false;
    *value = quoted.substr(1, quoted.size() - 2);
    return true;
  }
  return false;
}

bool SettingsKey::WriteDword(const std::string& name, std::uint32_t value) const {
  if (hive_ != SettingsHive::kUser || !SafeText(name, true)) return false;
  std::string file = SettingsFilePath(hive_);
  if (file.empty()) return false;
  Store store;
  if (ReadStore(file, &store) == ReadResult::kUnreadable) return false;
  Section* section = FindSection(store, path_);
  if (section == nullptr) {
    store.sections.push_back({path_, {}});
    section = &store.sections.back();
  }
  Line fresh{name + "=dword:" + Hex8(value), name, value};
  bool replaced = false;
  for (Line& line : section->lines) {
    if (!line.name.empty() && SameName(line.name, name)) {
      fresh.name = line.name;
      fresh.text = line.name + "=dword:" + Hex8(value);
      line = fresh;
      replaced = true;
      break;
    }
  }
  if (!replaced) section->lines.push_back(fresh);
  return WriteFileAtomically(file, Serialize(store));
}

}  // namespace platform::win
