#include "platform/moviekit/moviekit.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

namespace platform {
namespace moviekit {

Value Value::Bool(bool v) {
  Value r;
  r.kind = Kind::Bool;
  r.b = v;
  return r;
}
Value Value::Number(double v) {
  Value r;
  r.kind = Kind::Number;
  r.number = v;
  return r;
}
Value Value::String(std::string v) {
  Value r;
  r.kind = Kind::String;
  r.text = std::move(v);
  return r;
}
Value Value::Wide(std::u16string v) {
  Value r;
  r.kind = Kind::WideString;
  r.wide = std::move(v);
  return r;
}

Value Value::Array(std::vector<Value> v) {
  Value r;
  r.kind = Kind::Array;
  r.elements = std::move(v);
  return r;
}

std::string Value::ToText() const {
  switch (kind) {
    case Kind::Undefined:
      return "undefined";
    case Kind::Bool:
      return b ? "true" : "false";
    case Kind::Number: {
      char buf[64];
      std::snprintf(buf, sizeof(buf), "%g", number);
      return buf;
    }
    case Kind::String:
      return "\"" + text + "\"";
    case Kind::WideString: {
      std::string narrow;
      for (char16_t c : wide) narrow += c < 0x80 ? static_cast<char>(c) : '?';
      return "L\"" + narrow + "\"";
    }
    case Kind::Array: {
      std::string out = "[";
      for (size_t i = 0; i < elements.size(); ++i) out += (i ? ", " : "") + elements[i].ToText();
      return out + "]";
    }
  }
  return "undefined";
}

namespace {

struct Contract {
  std::map<std::string, Value> methods;
  std::map<std::string, Value> variables;
};

struct Slot {
  bool used = false;
  std::string file;
  int32_t drawLevel = 0;
  uint32_t flags = 0;
  float alpha = 1.0f;
  double loadedAt = 0;  // the kit's advanced time when the movie loaded
  Contract contract;
};

struct FocusEntry {
  const void* owner;
  int32_t level;
};

struct ScriptEntry {
  double at = 0;
  std::string file;
  std::string call;
  bool fired = false;
};

struct Kit {
  std::vector<ScriptEntry> script;
  bool scriptRead = false;
  double time = 0;
  std::string folder;
  bool folderSet = false;
  Slot slots[kSlotCount];
  std::vector<FocusEntry> focus;
  std::vector<std::string> transcript;
  std::uint64_t dropped = 0;
  std::map<std::pair<std::string, std::string>, Value> replies;
  std::map<uint32_t, bool> keyAnswers;
  std::map<uint32_t, int32_t> mouseAnswers;
  ExternalCallHandler handler;
};

Kit& K() {
  static Kit kit;
  return kit;
}

Slot* SlotAt(int32_t slot) {
  if (slot < 0 || slot >= kSlotCount || !K().slots[slot].used) return nullptr;
  return &K().slots[slot];
}

std::string Folder() {
  if (!K().folderSet) {
    const char* env = std::getenv("ZANVIL_MOVIE_CONTRACTS");
    K().folder = env ? env : ".";
    K().folderSet = true;
  }
  return K().folder;
}

bool ParseValue(const std::string& text, Value* out) {
  if (text.empty()) return false;
  if (text == "true" || text == "false") {
    *out = Value::Bool(text == "true");
    return true;
  }
  if (text.front() == '"') {
    if (text.size() < 2 || text.back() != '"') return false;
    *out = Value::String(text.substr(1, text.size() - 2));
    return true;
  }
  char* end = nullptr;
  double d = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0') return false;
  *out = Value::Number(d);
  return true;
}

bool LoadContract(const std::string& file, Contract* contract) {
  std::ifstream in(Folder() + "/" + file + ".contract");
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string kind, path, rest;
    if (!(words >> kind)) continue;
    if (!(words >> path)) return false;
    std::getline(words, rest);
    size_t start = rest.find_first_not_of(" \t\r");
    rest = start == std::string::npos ? "" : rest.substr(start, rest.find_last_not_of(" \t\r") - start + 1);
    Value value;
    if (!rest.empty() && !ParseValue(rest, &value)) return false;
    if (kind == "method") {
      contract->methods[path] = value;
    } else if (kind == "variable") {
      contract->variables[path] = value;
    } else {
      return false;
    }
  }
  return true;
}

// Drops the oldest half in one go when full, so noting stays cheap.
void Note(std::string line) {
  std::vector<std::string>& t = K().transcript;
  if (t.size() >= 2 * kTranscriptKeep) {
    const std::size_t drop = t.size() - kTranscriptKeep;
    t.erase(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(drop));
    K().dropped += drop;
  }
  t.push_back(std::move(line));
}

std::string JoinArgs(const std::vector<Value>& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) out += ", ";
    out += args[i].ToText();
  }
  return out;
}

// Checks each conversion against the value's kind; false on a mismatch,
// an unknown conversion or a count that differs.
bool MatchFormat(const char* format, const std::vector<Value>& values) {
  size_t n = 0;
  for (const char* p = format; *p; ++p) {
    if (*p != '%') continue;
    ++p;
    Value::Kind want;
    if (*p == 'd' || *p == 'f') {
      want = Value::Kind::Number;
    } else if (*p == 's') {
      want = Value::Kind::String;
    } else if (*p == 'b') {
      want = Value::Kind::Bool;
    } else if (*p == 'l' && p[1] == 's') {
      ++p;
      want = Value::Kind::WideString;
    } else {
      return false;
    }
    if (n >= values.size() || values[n].kind != want) return false;
    ++n;
  }
  return n == values.size();
}

bool DoInvoke(int32_t slot, const std::string& path, const std::vector<Value>& args, Value* result) {
  Slot* s = SlotAt(slot);
  if (!s) {
    Note("refused invoke " + path + ": no movie in slot " + std::to_string(slot));
    return false;
  }
  auto method = s->contract.methods.find(path);
  if (method == s->contract.methods.end()) {
    Note("refused invoke " + s->file + ":" + path + ": not in the contract");
    return false;
  }
  Note(s->file + ":" + path + "(" + JoinArgs(args) + ")");
  if (result) {
    auto scripted = K().replies.find({s->file, path});
    *result = scripted != K().replies.end() ? scripted->second : method->second;
  }
  return true;
}

}  // namespace

void SetContractFolder(const std::string& folder) {
  K().folder = folder;
  K().folderSet = true;
}

int32_t LoadMovie(const std::string& file, int32_t drawLevel, uint32_t flags) {
  if (file.empty()) return kNoSlot;
  for (int32_t i = 0; i < kSlotCount; ++i) {
    Slot& s = K().slots[i];
    if (s.used) continue;
    Contract contract;
    if (!LoadContract(file, &contract)) {
      Note("load " + file + " failed: no usable contract");
      return kNoSlot;
    }
    s = Slot();
    s.used = true;
    s.file = file;
    s.loadedAt = K().time;
    s.drawLevel = drawLevel;
    s.flags = flags;
    s.contract = std::move(contract);
    Note("load " + file + " level " + std::to_string(drawLevel) + " slot " + std::to_string(i));
    return i;
  }
  Note("load " + file + " failed: all slots in use");
  return kNoSlot;
}

void ReleaseMovie(int32_t slot) {
  if (Slot* s = SlotAt(slot)) {
    Note("release " + s->file);
    *s = Slot();
  }
}

bool IsLoaded(int32_t slot) { return SlotAt(slot) != nullptr; }
std::string MovieFile(int32_t slot) { return SlotAt(slot) ? SlotAt(slot)->file : std::string(); }
int32_t DrawLevel(int32_t slot) { return SlotAt(slot) ? SlotAt(slot)->drawLevel : -1; }

void SetSlotAlpha(int32_t slot, float alpha) {
  if (Slot* s = SlotAt(slot)) s->alpha = alpha;
}
float SlotAlpha(int32_t slot) { return SlotAt(slot) ? SlotAt(slot)->alpha : 0.0f; }
void SetSlotFlags(int32_t slot, uint32_t flags) {
  if (Slot* s = SlotAt(slot)) s->flags = flags;
}
uint32_t SlotFlags(int32_t slot) { return SlotAt(slot) ? SlotAt(slot)->flags : 0; }

bool Invoke(int32_t slot, const std::string& path, const char* format, const std::vector<Value>& values,
            Value* result) {
  if (!format || !MatchFormat(format, values)) {
    Note("refused invoke " + path + ": format does not match its values");
    return false;
  }
  return DoInvoke(slot, path, values, result);
}

bool InvokeArgs(int32_t slot, const std::string& path, const std::vector<Value>& args, Value* result) {
  return DoInvoke(slot, path, args, result);
}

bool SetVariable(int32_t slot, const std::string& path, const Value& value) {
  Slot* s = SlotAt(slot);
  if (!s) return false;
  auto var = s->contract.variables.find(path);
  if (var == s->contract.variables.end()) return false;
  var->second = value;
  Note(s->file + ":" + path + " = " + value.ToText());
  return true;
}

bool GetVariable(int32_t slot, const std::string& path, Value* value) {
  Slot* s = SlotAt(slot);
  if (!s) return false;
  auto var = s->contract.variables.find(path);
  if (var == s->contract.variables.end()) return false;
  *value = var->second;
  return true;
}

bool RequestInputFocus(int32_t level, const void* owner) {
  for (FocusEntry& e : K().focus) {
    if (e.owner == owner) {
      e.level = level;
      return true;
    }
  }
  if (static_cast<int32_t>(K().focus.size()) >= kMaxFocusEntries) return false;
  K().focus.push_back({owner, level});
  return true;
}

void ReleaseInputFocus(const void* owner) {
  auto& f = K().focus;
  for (auto it = f.begin(); it != f.end(); ++it) {
    if (it->owner == owner) {
      f.erase(it);
      return;
    }
  }
}

int32_t TopFocusLevel() {
  int32_t top = -1;
  for (const FocusEntry& e : K().focus) top = e.level > top ? e.level : top;
  return top;
}

namespace {
bool KeyEvent(const char* what, uint32_t code) {
  Note(std::string(what) + " " + std::to_string(code));
  auto it = K().keyAnswers.find(code);
  return it != K().keyAnswers.end() && it->second;
}
int32_t MouseEvent(const char* what, float x, float y, uint32_t mask) {
  char buf[96];
  std::snprintf(buf, sizeof(buf), "%s %g %g 0x%X", what, x, y, mask);
  Note(buf);
  auto it = K().mouseAnswers.find(mask);
  return it != K().mouseAnswers.end() ? it->second : 0;
}
}  // namespace

bool OnKeyDown(uint32_t keyCode) { return KeyEvent("keydown", keyCode); }
bool OnKeyUp(uint32_t keyCode) { return KeyEvent("keyup", keyCode); }
int32_t OnMouseDown(float x, float y, uint32_t padMask) { return MouseEvent("mousedown", x, y, padMask); }
int32_t OnMouseUp(float x, float y, uint32_t padMask) { return MouseEvent("mouseup", x, y, padMask); }

void SetExternalCallHandler(ExternalCallHandler handler) { K().handler = std::move(handler); }

void ResetForTesting() {
  std::string folder = K().folder;
  bool folderSet = K().folderSet;
  K() = Kit();
  K().folder = folder;
  K().folderSet = folderSet;
}

const std::vector<std::string>& Transcript() { return K().transcript; }
std::uint64_t DroppedTranscriptLines() { return K().dropped; }
void ClearTranscript() {
  K().transcript.clear();
  K().dropped = 0;
}

void SetReply(const std::string& file, const std::string& path, const Value& reply) {
  K().replies[{file, path}] = reply;
}
void SetKeyAnswer(uint32_t keyCode, bool taken) { K().keyAnswers[keyCode] = taken; }
void SetMouseAnswer(uint32_t padMask, int32_t result) { K().mouseAnswers[padMask] = result; }

namespace {

bool ParseScript(const std::string& text, std::vector<ScriptEntry>* out) {
  std::vector<ScriptEntry> entries;
  std::istringstream items(text);
  std::string item;
  while (std::getline(items, item, ';')) {
    std::istringstream fields(item);
    ScriptEntry entry;
    std::string at;
    if (!(fields >> at)) continue;  // an empty entry, e.g. after the last ';'
    char* end = nullptr;
    entry.at = std::strtod(at.c_str(), &end);
    std::string extra;
    if (end == at.c_str() || *end != '\0' || !(entry.at >= 0) || !(fields >> entry.file >> entry.call) ||
        (fields >> extra)) {
      return false;
    }
    entries.push_back(entry);
  }
  *out = std::move(entries);
  return true;
}

int32_t FindLoaded(const std::string& file) {
  for (int32_t i = 0; i < kSlotCount; ++i) {
    if (K().slots[i].used && K().slots[i].file == file) return i;
  }
  return kNoSlot;
}

}  // namespace

bool SetScript(const std::string& script) {
  K().scriptRead = true;
  K().script.clear();
  if (!ParseScript(script, &K().script)) {
    Note("script refused: " + script);
    return false;
  }
  return true;
}

int32_t PendingScriptEntries() {
  int32_t pending = 0;
  for (const ScriptEntry& entry : K().script) pending += entry.fired ? 0 : 1;
  return pending;
}

double AdvancedTime() { return K().time; }

int32_t Advance(float seconds) {
  if (!K().scriptRead) {
    const char* env = std::getenv("ZANVIL_MOVIE_SCRIPT");
    if (env != nullptr) SetScript(env);
    K().scriptRead = true;
  }
  if (seconds > 0) K().time += seconds;
  int32_t fired = 0;
  // Entries fire in their listed order; a call may load or release movies.
  for (size_t i = 0; i < K().script.size(); ++i) {
    if (K().script[i].fired) continue;
    const int32_t slot = FindLoaded(K().script[i].file);
    if (slot == kNoSlot || K().script[i].at > K().time - K().slots[slot].loadedAt) continue;
    K().script[i].fired = true;
    const std::string call = K().script[i].call;
    FireExternalCall(slot, call, {});
    ++fired;
  }
  return fired;
}

bool FireExternalCall(int32_t slot, const std::string& name, const std::vector<Value>& args, Value* reply) {
  Note("call " + name + "(" + JoinArgs(args) + ")");
  if (!K().handler) return false;
  Value scratch;
  return K().handler(slot, name, args, reply ? reply : &scratch);
}

}  // namespace moviekit
}  // namespace platform
