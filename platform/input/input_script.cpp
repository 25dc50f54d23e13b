// The input script: parsing, the file behind ZANVIL_INPUT_SCRIPT and the
// player that steps it into the scripted devices.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/input/desk_input.h"
#include "platform/input/input.h"
#include "platform/win/clock.h"
#include "platform/win/window.h"

namespace platform::input {

namespace {

// A script is a hand-written list of events; anything larger is a mistake.
constexpr size_t kMaxScriptBytes = 1 << 20;
// Keeps the millisecond times well inside the 32-bit tick arithmetic.
constexpr double kMaxSeconds = 1000000.0;
// A full script of moves still fits the mouse's 32-bit motion counters.
constexpr int64_t kMaxMouseMove = 32767;
// A button the script clicks or looks for that has not been drawn in this
// long is taken as never coming (a screen a run waits for shows within a
// few seconds of the game clock); held for less at the quit, it is a run
// cut short once what it checks is done.
constexpr uint32_t kButtonTimeOutMs = 10000;

enum class Kind {
  kKeyDown,
  kKeyUp,
  kKeyTap,
  kMouseMove,
  kMouseTo,  // the cursor's place in the client area, reached by one move
  kMouseDown,
  kMouseUp,
  kMouseClick,
  kPadConnect,
  kPadDisconnect,
  kPadDown,
  kPadUp,
  kPadTap,
  kPadStick,
  kPadTrigger,
  kWait,   // the script's clock holds until the game announces `name`
  kClick,  // ... until a button named `name` is drawn; then a move and a click
  kSee,    // ... until a button or text named `name` is drawn
  kGone,   // ... until no button or text named `name` is drawn
  kWindowClose,
};

struct Event {
  uint32_t atMs = 0;
  Kind kind = Kind::kKeyDown;
  int32_t user = 0;   // pad user index
  uint32_t code = 0;  // scan code, mouse button or pad button bit
  int32_t values[4] = {};
  int32_t valueCount = 0;
  std::string name;  // of a wait, or the words of a click's button
  size_t line = 0;   // in the script, for a step that never comes true
};

struct Release {
  enum Device { kKey, kMouse, kPad } device;
  int32_t user;
  uint32_t code;
};

struct Player {
  std::vector<Event> events;
  size_t next = 0;
  bool started = false;
  uint32_t startMs = 0;
  std::vector<Release> releases;  // taps and clicks to let go at the next step
  std::vector<std::string> announced;  // what the game has announced so far
  bool clickMoved = false;  // the pointer is on the click step's button
  std::string heldOn;       // what the clock holds on now
  size_t heldStep = SIZE_MAX;  // the step that holds it, and since when
  uint32_t heldSinceMs = 0;
};

ButtonFinder gButtonFinder = nullptr;

Player& ThePlayer() {
  static Player* player = new Player;
  return *player;
}

struct Name {
  const char* text;
  uint32_t code;
};

constexpr Name kKeyNames[] = {
    {"escape", 1},   {"esc", 1},     {"minus", 12}, {"equals", 13}, {"backspace", 14}, {"tab", 15},
    {"enter", 28},   {"return", 28}, {"ctrl", 29},  {"lctrl", 29},  {"shift", 42},     {"lshift", 42},
    {"rshift", 54},  {"alt", 56},    {"lalt", 56},  {"space", 57},  {"capslock", 58},  {"f11", 87},
    {"f12", 88},     {"rctrl", 157}, {"ralt", 184}, {"home", 199},  {"up", 200},       {"pageup", 201},
    {"left", 203},   {"right", 205}, {"end", 207},  {"down", 208},  {"pagedown", 209}, {"insert", 210},
    {"delete", 211},
};

// Bits of the pad state's button word.
constexpr Name kPadButtonNames[] = {
    {"up", 0x0001},   {"down", 0x0002}, {"left", 0x0004}, {"right", 0x0008}, {"start", 0x0010},
    {"back", 0x0020}, {"ls", 0x0040},   {"rs", 0x0080},   {"lb", 0x0100},    {"rb", 0x0200},
    {"a", 0x1000},    {"b", 0x2000},    {"x", 0x4000},    {"y", 0x8000},
};

bool FindName(const Name* names, size_t count, const std::string& token, uint32_t* code) {
  for (size_t i = 0; i < count; ++i) {
    if (token == names[i].text) {
      *code = names[i].code;
      return true;
    }
  }
  return false;
}

bool KeyScanCode(const std::string& token, uint32_t* scan) {
  static const struct {
    const char* keys;
    uint32_t first;
  } kRows[] = {{"1234567890", 2}, {"qwertyuiop", 16}, {"asdfghjkl", 30}, {"zxcvbnm", 44}};
  if (token.size() == 1 && token[0] != 0) {
    for (const auto& row : kRows) {
      if (const char* at = std::strchr(row.keys, token[0])) {
        *scan = row.first + static_cast<uint32_t>(at - row.keys);
        return true;
      }
    }
    return false;
  }
  for (uint32_t n = 1; n <= 10; ++n) {
    if (token == "f" + std::to_string(n)) {
      *scan = 58 + n;
      return true;
    }
  }
  if (token.size() > 2 && token.size() <= 4 && token[0] == '0' && token[1] == 'x') {
    uint32_t v = 0;
    const char* end = token.data() + token.size();
    auto r = std::from_chars(token.data() + 2, end, v, 16);
    if (r.ec != std::errc() || r.ptr != end || v == 0 || v > 0xFF) return false;
    *scan = v;
    return true;
  }
  return FindName(kKeyNames, std::size(kKeyNames), token, scan);
}

bool ParseInt(const std::string& token, int64_t low, int64_t high, int32_t* out) {
  int64_t v = 0;
  const char* end = token.data() + token.size();
  auto r = std::from_chars(token.data(), end, v);
  if (r.ec != std::errc() || r.ptr != end || v < low || v > high) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

// A token as it may appear in a one-line message.
std::string Quoted(const std::string& token) {
  std::string out = "'";
  for (char c : token.substr(0, 24)) out += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
  if (token.size() > 24) out += "...";
  return out + "'";
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Why a line is not an event ("" when it is one).
std::string ParseEvent(const std::vector<std::string>& t, Event* e) {
  const size_t n = t.size();
  if (n < 3) return "an event needs a time, a device and an action";
  if (t[1] == "key") {
    if (t[2] == "down")
      e->kind = Kind::kKeyDown;
    else if (t[2] == "up")
      e->kind = Kind::kKeyUp;
    else if (t[2] == "tap")
      e->kind = Kind::kKeyTap;
    else
      return "unknown key action " + Quoted(t[2]);
    if (n != 4) return "key " + t[2] + " takes one key";
    if (!KeyScanCode(t[3], &e->code)) return "unknown key " + Quoted(t[3]);
    return "";
  }
  if (t[1] == "mouse") {
    if (t[2] == "to") {
      e->kind = Kind::kMouseTo;
      if (n != 5) return "mouse to takes <x> <y>";
      for (size_t i = 3; i < n; ++i)
        if (!ParseInt(t[i], 0, kMaxMouseMove, &e->values[i - 3]))
          return "mouse place " + Quoted(t[i]) + " is not a whole number from 0 to 32767";
      e->valueCount = 2;
      return "";
    }
    if (t[2] == "move") {
      e->kind = Kind::kMouseMove;
      if (n != 5 && n != 6) return "mouse move takes <dx> <dy> [<dz>]";
      for (size_t i = 3; i < n; ++i)
        if (!ParseInt(t[i], -kMaxMouseMove, kMaxMouseMove, &e->values[i - 3]))
          return "mouse motion " + Quoted(t[i]) + " is not a whole number within +-32767";
      e->valueCount = static_cast<int32_t>(n - 3);
      return "";
    }
    if (t[2] == "down")
      e->kind = Kind::kMouseDown;
    else if (t[2] == "up")
      e->kind = Kind::kMouseUp;
    else if (t[2] == "click")
      e->kind = Kind::kMouseClick;
    else
      return "unknown mouse action " + Quoted(t[2]);
    if (n != 4) return "mouse " + t[2] + " takes one button";
    int32_t button = 0;
    if (!ParseInt(t[3], 0, 7, &button)) return "mouse button " + Quoted(t[3]) + " is not 0-7";
    e->code = static_cast<uint32_t>(button);
    return "";
  }
  if (t[1] == "pad") {
    if (!ParseInt(t[2], 0, 3, &e->user)) return "pad user " + Quoted(t[2]) + " is not 0-3";
    if (n < 4) return "pad " + t[2] + " needs an action";
    const std::string& action = t[3];
    if (action == "connect" || action == "disconnect") {
      e->kind = action == "connect" ? Kind::kPadConnect : Kind::kPadDisconnect;
      return n == 4 ? "" : "pad " + action + " takes nothing more";
    }
    if (action == "down" || action == "up" || action == "tap") {
      e->kind = action == "down" ? Kind::kPadDown : action == "up" ? Kind::kPadUp : Kind::kPadTap;
      if (n != 5) return "pad " + action + " takes one button";
      if (!FindName(kPadButtonNames, std::size(kPadButtonNames), t[4], &e->code))
        return "unknown pad button " + Quoted(t[4]);
      return "";
    }
    if (action == "stick") {
      e->kind = Kind::kPadStick;
      if (n != 6 && n != 8) return "pad stick takes <lx> <ly> [<rx> <ry>]";
      for (size_t i = 4; i < n; ++i)
        if (!ParseInt(t[i], -32768, 32767, &e->values[i - 4]))
          return "stick value " + Quoted(t[i]) + " is not -32768 to 32767";
      e->valueCount = static_cast<int32_t>(n - 4);
      return "";
    }
    if (action == "trigger") {
      e->kind = Kind::kPadTrigger;
      if (n != 6) return "pad trigger takes <l> <r>";
      for (size_t i = 4; i < n; ++i)
        if (!ParseInt(t[i], 0, 255, &e->values[i - 4]))
          return "trigger value " + Quoted(t[i]) + " is not 0-255";
      e->valueCount = 2;
      return "";
    }
    return "unknown pad action " + Quoted(action);
  }
  if (t[1] == "wait") {
    if (n != 3) return "a wait names one thing the game announces";
    e->kind = Kind::kWait;
    e->name = t[2];
    return "";
  }
  if (t[1] == "window") {
    if (n != 3 || t[2] != "close") return "the window's one action is close";
    e->kind = Kind::kWindowClose;
    return "";
  }
  if (t[1] == "click" || t[1] == "see" || t[1] == "gone") {
    if (n < 3) return "a " + t[1] + " names the button's words";
    e->kind = t[1] == "click" ? Kind::kClick : t[1] == "see" ? Kind::kSee : Kind::kGone;
    for (size_t i = 2; i < n; ++i) e->name += (i > 2 ? " " : "") + t[i];
    // Quotes only group the words for a reader.
    if (e->name.size() >= 2 && e->name.front() == '"' && e->name.back() == '"')
      e->name = e->name.substr(1, e->name.size() - 2);
    if (e->name.empty()) return "a " + t[1] + " names the button's words";
    return "";
  }
  return "unknown device " + Quoted(t[1]) + " (key, mouse, pad, wait, click, see, gone or window)";
}

// The events of a script, or false with the first fault in `why`.
bool ParseScript(const std::string& text, const std::string& source, std::vector<Event>* out,
                 std::string* why) {
  std::vector<Event> events;
  uint32_t previousMs = 0;
  size_t lineNumber = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    line = line.substr(0, line.find('#'));
    std::vector<std::string> tokens;
    size_t at = 0;
    while (at < line.size()) {
      const size_t word = line.find_first_not_of(" \t\r", at);
      if (word == std::string::npos) break;
      const size_t stop = std::min(line.find_first_of(" \t\r", word), line.size());
      tokens.push_back(Lower(line.substr(word, stop - word)));
      at = stop;
    }
    if (tokens.empty()) continue;

    auto fail = [&](const std::string& reason) {
      *why = source + " line " + std::to_string(lineNumber) + ": " + reason;
      return false;
    };
    double seconds = 0;
    const char* timeEnd = tokens[0].data() + tokens[0].size();
    auto r = std::from_chars(tokens[0].data(), timeEnd, seconds);
    if (r.ec != std::errc() || r.ptr != timeEnd || !std::isfinite(seconds) || seconds < 0 ||
        seconds > kMaxSeconds)
      return fail("time " + Quoted(tokens[0]) + " is not a number of seconds from 0 to 1000000");
    Event e;
    e.atMs = static_cast<uint32_t>(std::llround(seconds * 1000.0));
    e.line = lineNumber;
    const std::string reason = ParseEvent(tokens, &e);
    if (!reason.empty()) return fail(reason);
    if (e.atMs < previousMs) return fail("time " + Quoted(tokens[0]) + " is earlier than the event before");
    previousMs = e.atMs;
    events.push_back(e);
  }
  *out = std::move(events);
  return true;
}

void SetPadButton(int32_t user, uint32_t bit, bool down) {
  PadState s = PadStateOf(user);
  s.buttons = static_cast<uint16_t>(down ? (s.buttons | bit) : (s.buttons & ~bit));
  SetPad(user, s);
}

bool HeldThisStep(const Event& e, const std::vector<Release>& releases) {
  Release::Device device;
  switch (e.kind) {
    case Kind::kKeyTap:
    case Kind::kKeyDown:
      device = Release::kKey;
      break;
    case Kind::kMouseClick:
    case Kind::kMouseDown:
      device = Release::kMouse;
      break;
    case Kind::kPadTap:
    case Kind::kPadDown:
      device = Release::kPad;
      break;
    default:
      return false;
  }
  for (const Release& r : releases) {
    if (r.device == device && r.code == e.code && (device != Release::kPad || r.user == e.user)) return true;
  }
  return false;
}

void Fire(const Event& e, std::vector<Release>* releases) {
  switch (e.kind) {
    case Kind::kKeyTap:
      releases->push_back({Release::kKey, 0, e.code});
      [[fallthrough]];
    case Kind::kKeyDown:
      PressKey(e.code);
      break;
    case Kind::kKeyUp:
      ReleaseKey(e.code);
      break;
    case Kind::kMouseMove:
      MoveMouse(e.values[0], e.values[1], e.valueCount > 2 ? e.values[2] : 0);
      break;
    case Kind::kMouseTo: {
      int cx = 0, cy = 0;
      platform::win::GetCursorPosition(&cx, &cy);
      MoveMouse(e.values[0] - cx, e.values[1] - cy, 0);
      break;
    }
    case Kind::kMouseClick:
      releases->push_back({Release::kMouse, 0, e.code});
      [[fallthrough]];
    case Kind::kMouseDown:
      SetMouseButton(static_cast<int32_t>(e.code), true);
      break;
    case Kind::kMouseUp:
      SetMouseButton(static_cast<int32_t>(e.code), false);
      break;
    case Kind::kPadConnect:
      ConnectPad(e.user);
      break;
    case Kind::kPadDisconnect:
      DisconnectPad(e.user);
      break;
    case Kind::kPadTap:
      releases->push_back({Release::kPad, e.user, e.code});
      [[fallthrough]];
    case Kind::kPadDown:
      SetPadButton(e.user, e.code, true);
      break;
    case Kind::kPadUp:
      SetPadButton(e.user, e.code, false);
      break;
    case Kind::kPadStick: {
      PadState s = PadStateOf(e.user);
      s.thumbLX = static_cast<int16_t>(e.values[0]);
      s.thumbLY = static_cast<int16_t>(e.values[1]);
      if (e.valueCount == 4) {
        s.thumbRX = static_cast<int16_t>(e.values[2]);
        s.thumbRY = static_cast<int16_t>(e.values[3]);
      }
      SetPad(e.user, s);
      break;
    }
    case Kind::kPadTrigger: {
      PadState s = PadStateOf(e.user);
      s.leftTrigger = static_cast<uint8_t>(e.values[0]);
      s.rightTrigger = static_cast<uint8_t>(e.values[1]);
      SetPad(e.user, s);
      break;
    }
    case Kind::kWindowClose:
      platform::win::AskToClose();
      break;
    case Kind::kWait:
    case Kind::kClick:
    case Kind::kSee:
    case Kind::kGone:
      break;
  }
}

bool Load(const std::string& text, const std::string& source, std::string* error) {
  Player& p = ThePlayer();
  p = Player{};
  std::string why;
  if (!ParseScript(text, source, &p.events, &why)) {
    p.events.clear();
    if (error) *error = why;
    return false;
  }
  // Room for every tap and click at once, so playing never allocates.
  p.releases.reserve(static_cast<size_t>(std::count_if(p.events.begin(), p.events.end(), [](const Event& e) {
    return e.kind == Kind::kKeyTap || e.kind == Kind::kMouseClick || e.kind == Kind::kPadTap;
  })));
  return true;
}

}  // namespace

bool LoadScript(const std::string& text, std::string* error) { return Load(text, "input script", error); }

bool LoadScriptFromEnvironment(std::string* error) {
  const char* path = std::getenv("ZANVIL_INPUT_SCRIPT");
  if (path == nullptr || *path == 0) return true;
  const std::string source = std::string("input script ") + path;
  auto refuse = [&](const std::string& reason) {
    ThePlayer() = Player{};
    if (error) *error = source + ": " + reason;
    return false;
  };
  std::ifstream in(path, std::ios::binary);
  if (!in) return refuse("cannot be opened");
  std::string text(kMaxScriptBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A short read must have stopped at the end of the file, not at an error
  // (a directory opens but cannot be read).
  if (in.bad() || (!in && !in.eof())) return refuse("cannot be read");
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > kMaxScriptBytes) return refuse("is larger than 1 MiB");
  return Load(text, source, error);
}

void PlayScript() {
  StepDeskInput();
  Player& p = ThePlayer();
  if (p.next == p.events.size() && p.releases.empty()) return;
  const uint32_t now = platform::win::TickCountMs();
  if (!p.started) {
    p.started = true;
    p.startMs = now;
  }
  for (const Release& r : p.releases) {
    if (r.device == Release::kKey) ReleaseKey(r.code);
    if (r.device == Release::kMouse) SetMouseButton(static_cast<int32_t>(r.code), false);
    if (r.device == Release::kPad) SetPadButton(r.user, r.code, false);
  }
  // Capacity stays: the game's update step allocates nothing.
  p.releases.clear();
  // Unsigned difference: the tick counter wraps after 49.7 days.
  uint32_t elapsed = now - p.startMs;
  p.heldOn.clear();
  while (p.next < p.events.size() && p.events[p.next].atMs <= elapsed) {
    const Event& e = p.events[p.next];
    if (e.kind == Kind::kSee || e.kind == Kind::kGone) {
      // Without a finder nothing is known to be drawn or gone: both hold.
      int32_t x = 0, y = 0;
      const bool drawn = gButtonFinder != nullptr && gButtonFinder(e.name, true, &x, &y);
      if (gButtonFinder == nullptr || drawn != (e.kind == Kind::kSee)) {
        p.heldOn = (e.kind == Kind::kSee ? "see " : "gone ") + e.name;
        break;
      }
      p.startMs += elapsed - e.atMs;
      elapsed = e.atMs;
      ++p.next;
      continue;
    }
    if (e.kind == Kind::kClick) {
      if (p.clickMoved) {
        // The pointer reached the button at the step before: the press
        // lands where a person's would.
        p.clickMoved = false;
        SetMouseButton(0, true);
        p.releases.push_back({Release::kMouse, 0, 0});
        ++p.next;
        continue;
      }
      int32_t x = 0, y = 0;
      if (gButtonFinder == nullptr || !gButtonFinder(e.name, false, &x, &y)) {
        p.heldOn = "click " + e.name;
        break;
      }
      int cx = 0, cy = 0;
      platform::win::GetCursorPosition(&cx, &cy);
      MoveMouse(x - cx, y - cy, 0);
      p.clickMoved = true;
      // Later events keep their distance from the click, as from a wait.
      p.startMs += elapsed - e.atMs;
      break;
    }
    if (e.kind == Kind::kWait) {
      if (std::find(p.announced.begin(), p.announced.end(), e.name) == p.announced.end()) {
        p.heldOn = "wait " + e.name;
        break;
      }
      // The events after a wait keep their distance from it: the clock
      // restarts from the wait's time.
      p.startMs += elapsed - e.atMs;
      elapsed = e.atMs;
      ++p.next;
      continue;
    }
    // A key or button that a tap or click of this step still holds cannot be
    // pressed again before it is let go: that press, and the events after it,
    // wait for the next step, so a late step loses no taps.
    if (HeldThisStep(p.events[p.next], p.releases)) break;
    Fire(p.events[p.next++], &p.releases);
  }
  if (p.heldOn.empty()) {
    p.heldStep = SIZE_MAX;
  } else if (p.heldStep != p.next) {
    p.heldStep = p.next;
    p.heldSinceMs = now;
  }
}

void AnnounceToScript(const char* name) {
  if (name == nullptr) return;
  Player& p = ThePlayer();
  std::string lower = Lower(name);
  if (std::find(p.announced.begin(), p.announced.end(), lower) == p.announced.end())
    p.announced.push_back(std::move(lower));
}

std::string StalledScriptWait() {
  const Player& p = ThePlayer();
  // Only a step that is due holds the clock: one not yet due is a script
  // longer than its run, not a stall. A wait is announced at once or not at
  // all; a button can take a moment to show (or go), so a click, see or gone stalls once
  // it has waited past its time-out: passing it would pass the run with its
  // later checks unplayed.
  if (p.heldOn.empty() || p.next >= p.events.size()) return "";
  const bool wait = p.heldOn.rfind("wait ", 0) == 0;
  if (!wait && platform::win::TickCountMs() - p.heldSinceMs < kButtonTimeOutMs) return "";
  return "line " + std::to_string(p.events[p.next].line) + " (" + p.heldOn + ") never came true; " +
         std::to_string(p.events.size() - p.next - 1) + " step(s) after it were not played";
}

void SetButtonFinder(ButtonFinder finder) { gButtonFinder = finder; }

std::string ScriptHeldOn() { return ThePlayer().heldOn; }

int PendingScriptEvents() {
  const Player& p = ThePlayer();
  return static_cast<int>(p.events.size() - p.next);
}

}  // namespace platform::input
