#include "platform/moviekit/moviekit.h"

#include <jpeglib.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <utility>

#include "platform/moviekit/image_arrival.h"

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

struct Shape {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  uint32_t colour = 0xFFFFFFFFu;
  bool hidden = false;
  std::string group;  // "" always shown
  bool followsPointer = false;  // placed relative to the movie's pointer
  std::string showOn, hideOn;   // methods that show and hide it
  int32_t button = -1;          // the button it is, when it is one
};

// One value of a method's latest invoke: the argument, then an element of
// each nested array in turn.
struct ValueRef {
  std::string method;
  std::vector<size_t> indices;  // the first picks the argument
};

// An argument of a call the movie makes: a value as written, or one taken
// from a method's latest invoke.
struct CallArg {
  Value literal;
  bool fromInvoke = false;
  ValueRef ref;
};

struct Call {
  std::string name;
  std::vector<CallArg> args;
};

// A shape the pointer presses: pressed and released inside it, the movie
// makes its call.
// if=<method path>[i]... or if=$<key>: what a button or text stands for,
// which may not be there: a value of the method's latest invoke (not 0,
// false or ""), or a key the translator knows.
struct Condition {
  bool set = false;
  bool negated = false;  // "unless=": the value is there, and 0, false or ""
  bool absentHolds = false;  // "without=": as unless=, or the value is not there
  ValueRef ref;
  std::string key;
};

struct Button {
  size_t shape = 0;  // index in the contract's shapes
  Call call;
  Condition when;  // shown, and pressed, only while it holds
  bool back = false;  // on=back: the Back key presses it too
  std::string sound;  // sound=<name>: its click, played by name on a press
};

struct Text {
  Condition when;         // shown only while it holds
  std::string drop;       // a leading part the field does not show
  std::string key;        // the text names a key: "$" + this + the text, when translated
  float fitWidth = 0;     // > 0: the letters shrink until the text fits
  float wrapWidth = 0;    // > 0: the text breaks into lines that fit
  // >= 0: the field moves by these arguments of its method's latest invoke
  int32_t atX = -1, atY = -1;
  float forSeconds = 0;  // > 0: shown only that long after the latest invoke
  std::string method;
  std::vector<size_t> indices;  // a value of the latest invoke; none: its first text
  std::string group;
  TextField field;
};

struct GroupSwitch {
  std::string group;
  bool show = false;
  // "switch": the call's first argument, a flag, says whether to show.
  bool byFlag = false;
};

// A picture the game names at run time: the argument a method was last
// given names the file (opened as the contract's images are), shown in a
// rectangle of the stage.
struct Picture {
  ValueRef ref;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::string group;
  // A file that could not be opened yet (a picture the game still loads) is
  // tried again whenever this method is invoked.
  std::string reload;
};

struct Bitmap {
  std::string name;
  int32_t width = 0, height = 0;
};

// A column of text lines the movie's script keeps by number (a roll of
// credits, a list that scrolls): each line holds texts with their heights
// and places, and the whole column moves up by a step on each scroll.
struct Lines {
  std::string set, place, alpha, shuffle, scroll, reset;
  int32_t count = 0;
  float x = 0, top = 0, bottom = 0, step = 0.5f;
  uint32_t colour = 0xFFFFFFFFu;
};

struct LineState {
  std::vector<std::pair<float, std::string>> texts;  // height, text
  std::vector<float> places;                         // y of each text below the column's top
  float alpha = 100.0f;
};

// Where the movie is placed: its drawing moves with the latest invoke of a
// method (a menu the game opens beside what it acts on).
struct Origin {
  std::string method;  // "" the movie stays where its contract draws it
  float scale = 1.0f;
  float x = 0, y = 0;
};

struct Contract {
  Origin origin;
  std::vector<Bitmap> bitmaps;
  std::vector<Lines> lines;
  std::vector<Call> frameCalls;  // the movie's own call on each frame
  std::map<std::string, Value> methods;
  std::map<std::string, Value> variables;
  std::map<std::string, Call> answers;
  std::map<std::string, std::vector<GroupSwitch>> switches;      // by method
  std::map<std::string, std::vector<std::string>> forgets;       // method -> methods it forgets
  std::map<std::string, std::pair<int32_t, std::string>> loads;  // method -> level, movie file
  std::vector<Shape> shapes;
  std::vector<Button> buttons;
  std::vector<Text> texts;
  std::vector<std::string> images;
  std::vector<std::string> fonts;
  std::vector<Picture> pictures;
};

struct ShownImage {
  std::string url;
  int32_t width = 0, height = 0;
  std::unique_ptr<Texture> texture;
};

struct Slot {
  bool used = false;
  std::string file;
  int32_t drawLevel = 0;
  uint32_t flags = 0;
  float alpha = 1.0f;
  double loadedAt = 0;  // the kit's advanced time when the movie loaded
  double movieTime = 0;
  int32_t advances = 0;
  uint64_t serial = 0;
  Viewport viewport;
  int32_t scaleMode = 0;
  float backgroundAlpha = 1.0f;
  int32_t alignment = 0;
  int32_t cursors = 1;
  Contract contract;
  int32_t pressedButton = -1;  // the button a pointer press went down on
  // The latest pointer position the movie was told of, in stage units.
  bool pointerSeen = false;
  float pointerX = 0, pointerY = 0;
  std::vector<ShownImage> images;
  std::vector<ShownImage> pictures;  // per contract picture, the file it shows
  // What each key showed when last translated: a field keeps its words when
  // the text behind its key goes (a dynamic text removed as its screen
  // closes, while the movie still plays its outro).
  mutable std::map<std::string, std::string> shownTranslations;
  std::set<std::string> shownGroups;
  std::map<std::string, std::vector<Value>> lastArgs;  // each method's latest invoke
  std::map<std::string, double> lastInvokeTime;         // its movie time
  std::vector<std::vector<LineState>> lines;  // per contract column, its lines
  std::vector<float> lineOffsets;             // per contract column, how far it scrolled
  // Movies this movie loaded into its levels ("_level<n>"); they draw over
  // it and take the invokes of their level's paths.
  std::map<int32_t, std::unique_ptr<Slot>> levels;
  // Bound members by name, with the object they were bound on.
  std::map<std::string, std::pair<std::string, MemberFunction>> functions;
  void* userData = nullptr;
};

struct FocusEntry {
  const void* owner;
  int32_t level;
};

struct ScriptEntry {
  double at = 0;
  std::string file;
  Call call;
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
  std::string lastLoadError;
  std::uint64_t dropped = 0;
  std::map<std::pair<std::string, std::string>, Value> replies;
  std::map<uint32_t, bool> keyAnswers;
  std::map<uint32_t, int32_t> mouseAnswers;
  ExternalCallHandler handler;
  CommandHandler commands;
  Translator translator;
  DrawObserver drawObserver;
  FileOpener opener;
  ImageCreator imageCreator;
  Renderer* renderer = nullptr;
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

bool ParseNumber(const std::string& text, float* out) {
  char* end = nullptr;
  const double d = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !(d > -1e6 && d < 1e6)) return false;
  *out = static_cast<float>(d);
  return true;
}

bool ParseShape(std::istringstream& words, const std::string& first, Shape* shape) {
  std::string y0, x1, y1, extra;
  if (!(words >> y0 >> x1 >> y1)) return false;
  if (!ParseNumber(first, &shape->x0) || !ParseNumber(y0, &shape->y0) || !ParseNumber(x1, &shape->x1) ||
      !ParseNumber(y1, &shape->y1)) {
    return false;
  }
  while (words >> extra) {
    if (extra == "hidden") {
      shape->hidden = true;
      continue;
    }
    if (extra.size() > 1 && extra[0] == '@') {
      shape->group = extra.substr(1);
      continue;
    }
    if (extra.rfind("show=", 0) == 0 || extra.rfind("hide=", 0) == 0) {
      if (extra.size() == 5) return false;
      (extra[0] == 's' ? shape->showOn : shape->hideOn) = extra.substr(5);
      continue;
    }
    char* end = nullptr;
    const unsigned long colour = std::strtoul(extra.c_str(), &end, 0);
    if (*end != '\0' || colour > 0xFFFFFFFFul) return false;
    shape->colour = static_cast<uint32_t>(colour);
  }
  return true;
}

// One argument as a text field shows it: numbers in decimal (whole ones
// without a fraction), wide text narrowed.
// UTF-16 to the UTF-8 the renderer is handed; an unpaired surrogate
// becomes U+FFFD.
std::string Narrow(const std::u16string& wide) {
  std::string out;
  for (size_t i = 0; i < wide.size(); ++i) {
    char32_t c = wide[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(wide[++i]) - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Letters in a UTF-8 text: every byte but the continuation bytes starts one.
size_t Letters(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// UTF-8 to UTF-16 for the translator, so that a key's arguments (a name
// with accents, the list separator U+2028) reach it as the letters they
// are. A byte that starts no valid sequence stands for itself, as Latin-1.
std::u16string Widen(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t more = c >= 0xF0 && c < 0xF5 ? 3 : c >= 0xE0 && c < 0xF0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : 0;
    char32_t code = more == 3 ? c & 0x07u : more == 2 ? c & 0x0Fu : c & 0x1Fu;
    bool valid = more > 0 && i + more < text.size();
    for (size_t k = 1; valid && k <= more; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = code << 6 | (next & 0x3Fu);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not
    // letters either.
    if (valid && ((more == 2 && code < 0x800) || (more == 3 && code < 0x10000) ||
                  (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF))
      valid = false;
    if (!valid) {
      out += static_cast<char16_t>(c);
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(code);
    }
    i += more + 1;
  }
  return out;
}

std::string ShownArgument(const Value& v) {
  switch (v.kind) {
    case Value::Kind::String:
      return v.text;
    case Value::Kind::WideString:
      return Narrow(v.wide);
    case Value::Kind::Number: {
      char buffer[32];
      if (v.number == static_cast<double>(static_cast<int64_t>(v.number)))
        std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(v.number));
      else
        std::snprintf(buffer, sizeof buffer, "%g", v.number);
      return buffer;
    }
    case Value::Kind::Bool:
      return v.b ? "true" : "false";
    default:
      return "";
  }
}

// "<method>[i][j]...": a method path with the indices of one value of its
// arguments; without indices the method's first text argument is meant.
bool ParseValueRef(const std::string& text, ValueRef* ref) {
  const size_t open = text.find('[');
  ref->method = text.substr(0, open);
  ref->indices.clear();
  if (ref->method.empty()) return false;
  size_t at = open;
  while (at != std::string::npos && at < text.size()) {
    const size_t close = text.find(']', at);
    if (text[at] != '[' || close == std::string::npos || close == at + 1 || close - at > 4) return false;
    size_t index = 0;
    for (size_t i = at + 1; i < close; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      index = index * 10 + static_cast<size_t>(text[i] - '0');
    }
    ref->indices.push_back(index);
    at = close + 1;
  }
  return true;
}

// "<name>[:<arg>,<arg>...]": an argument is a value (true, false, a number,
// "text"), a bare word of text (no spaces, commas, colons or quotes, not
// starting with '$'), or "$" and a value reference. The one grammar of every
// call: a contract's answers, buttons and frame calls, and a script's.
bool ParseCall(const std::string& text, Call* call) {
  const size_t colon = text.find(':');
  call->name = text.substr(0, colon);
  call->args.clear();
  if (call->name.empty()) return false;
  if (colon == std::string::npos) return true;
  std::istringstream items(text.substr(colon + 1));
  std::string item;
  while (std::getline(items, item, ',')) {
    CallArg arg;
    if (!item.empty() && item[0] == '$') {
      arg.fromInvoke = true;
      if (!ParseValueRef(item.substr(1), &arg.ref) || arg.ref.indices.empty()) return false;
    } else if (!ParseValue(item, &arg.literal)) {
      if (item.empty() || item.find_first_of(" \t:\"") != std::string::npos) return false;
      arg.literal = Value::String(item);
    }
    call->args.push_back(arg);
  }
  return !call->args.empty();
}

// "if=<value>", "unless=<value>" or "without=<value>".
bool ParseCondition(const std::string& word, Condition* condition) {
  const size_t at = word.find('=') + 1;
  if (condition->set || word.size() <= at) return false;
  condition->set = true;
  condition->absentHolds = word.rfind("without=", 0) == 0;
  condition->negated = word.rfind("unless=", 0) == 0 || condition->absentHolds;
  if (word[at] == '$') {
    condition->key = word.substr(at);
    return condition->key.size() > 1;
  }
  return ParseValueRef(word.substr(at), &condition->ref) && !condition->ref.indices.empty();
}

bool ParseText(std::istringstream& words, const std::string& method, Text* text) {
  std::string x, y, height, extra;
  if (!(words >> x >> y >> height)) return false;
  ValueRef ref;
  if (!ParseValueRef(method, &ref)) return false;
  text->method = ref.method;
  text->indices = ref.indices;
  TextField& f = text->field;
  if (!ParseNumber(x, &f.x) || !ParseNumber(y, &f.y) || !ParseNumber(height, &f.height) || f.height <= 0) {
    return false;
  }
  while (words >> std::ws && words.peek() != '"' && words >> extra) {
    if (extra.size() > 1 && extra[0] == '@') {
      text->group = extra.substr(1);
      continue;
    }
    if (extra.rfind("if=", 0) == 0 || extra.rfind("unless=", 0) == 0 || extra.rfind("without=", 0) == 0) {
      if (!ParseCondition(extra, &text->when)) return false;
      continue;
    }
    if (extra.rfind("drop=", 0) == 0 && extra.size() > 5) {
      text->drop = extra.substr(5);
      continue;
    }
    if (extra.rfind("key=", 0) == 0 && extra.size() > 4) {
      text->key = extra.substr(4);
      continue;
    }
    if (extra.rfind("wrap=", 0) == 0) {
      if (!ParseNumber(extra.substr(5), &text->wrapWidth) || text->wrapWidth <= 0) return false;
      continue;
    }
    if (extra.rfind("width=", 0) == 0) {
      if (!ParseNumber(extra.substr(6), &text->fitWidth) || text->fitWidth <= 0) return false;
      continue;
    }
    if (extra.rfind("at=", 0) == 0) {
      const size_t comma = extra.find(',');
      float ax = 0, ay = 0;
      if (comma == std::string::npos || !ParseNumber(extra.substr(3, comma - 3), &ax) ||
          !ParseNumber(extra.substr(comma + 1), &ay) || ax < 0 || ay < 0 || ax > 31 || ay > 31 ||
          ax != static_cast<float>(static_cast<int32_t>(ax)) || ay != static_cast<float>(static_cast<int32_t>(ay)))
        return false;
      text->atX = static_cast<int32_t>(ax);
      text->atY = static_cast<int32_t>(ay);
      continue;
    }
    if (extra.rfind("for=", 0) == 0) {
      if (!ParseNumber(extra.substr(4), &text->forSeconds) || text->forSeconds <= 0) return false;
      continue;
    }
    char* end = nullptr;
    const unsigned long colour = std::strtoul(extra.c_str(), &end, 0);
    if (*end != '\0' || colour > 0xFFFFFFFFul) return false;
    f.colour = static_cast<uint32_t>(colour);
  }
  std::string rest;
  std::getline(words >> std::ws, rest);
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r')) rest.pop_back();
  if (rest.empty()) return true;
  if (rest.size() < 2 || rest.front() != '"' || rest.back() != '"') return false;
  f.text = rest.substr(1, rest.size() - 2);
  return true;
}

// One line of a contract; false when it cannot be read.
bool ParseContractLine(std::string line, Contract* contract) {
  size_t hash = line.find('#');
  if (hash != std::string::npos) line.erase(hash);
  std::istringstream words(line);
  std::string kind, path, rest;
  if (!(words >> kind)) return true;
  if (!(words >> path)) return false;
  if (kind == "bitmap") {
    Bitmap bitmap;
    bitmap.name = path;
    std::string w, h, extra;
    float width = 0, height = 0;
    if (!(words >> w >> h) || (words >> extra) || !ParseNumber(w, &width) || !ParseNumber(h, &height) ||
        width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide) {
      return false;
    }
    bitmap.width = static_cast<int32_t>(width);
    bitmap.height = static_cast<int32_t>(height);
    contract->bitmaps.push_back(bitmap);
    return true;
  }
  if (kind == "shape" || kind == "pointer") {
    Shape shape;
    if (!ParseShape(words, path, &shape)) return false;
    shape.followsPointer = kind == "pointer";
    contract->shapes.push_back(shape);
    return true;
  }
  if (kind == "button") {
    // button <x0> <y0> <x1> <y1> <call> [<colour>]
    std::string y0, x1, y1, callText, extra, rest;
    if (!(words >> y0 >> x1 >> y1 >> callText)) return false;
    std::getline(words, rest);
    // if=<method path>[i]...: the button stands for an item the movie
    // may not have been given (or was given as 0, false or "").
    Button button;
    {
      std::istringstream all(rest);
      std::string word, kept;
      while (all >> word) {
        if (word.rfind("if=", 0) == 0) {
          if (!ParseCondition(word, &button.when)) return false;
        } else if (word == "on=back") {
          if (button.back) return false;
          button.back = true;
        } else if (word.rfind("sound=", 0) == 0) {
          if (!button.sound.empty() || word.size() == 6) return false;
          button.sound = word.substr(6);
        } else {
          kept += " " + word;
        }
      }
      rest = kept;
    }
    std::istringstream shapeWords(y0 + " " + x1 + " " + y1 + " " + rest);
    Shape shape;
    Call call;
    if (!ParseShape(shapeWords, path, &shape) || shape.hidden || !shape.showOn.empty() || !shape.hideOn.empty() ||
        !ParseCall(callText, &call)) {
      return false;
    }
    // At most one colour and one group.
    std::istringstream extras(rest);
    int32_t colours = 0, groups = 0;
    while (extras >> extra) ++(extra[0] == '@' ? groups : colours);
    if (colours > 1 || groups > 1) return false;
    button.shape = contract->shapes.size();
    button.call = call;
    shape.button = static_cast<int32_t>(contract->buttons.size());
    contract->buttons.push_back(button);
    contract->shapes.push_back(shape);
    return true;
  }
  if (kind == "lines") {
    Lines lines;
    lines.set = path;
    std::string count, x, top, bottom, extra;
    float n = 0;
    if (!(words >> count >> x >> top >> bottom) || !ParseNumber(count, &n) || n < 1 || n > 64 ||
        n != static_cast<float>(static_cast<int32_t>(n)) || !ParseNumber(x, &lines.x) ||
        !ParseNumber(top, &lines.top) || !ParseNumber(bottom, &lines.bottom) || lines.bottom < lines.top) {
      return false;
    }
    lines.count = static_cast<int32_t>(n);
    while (words >> extra) {
      const size_t eq = extra.find('=');
      const std::string key = eq == std::string::npos ? "" : extra.substr(0, eq);
      const std::string value = eq == std::string::npos ? "" : extra.substr(eq + 1);
      if (eq == std::string::npos) {
        char* end = nullptr;
        const unsigned long colour = std::strtoul(extra.c_str(), &end, 0);
        if (*end != '\0' || colour > 0xFFFFFFFFul) return false;
        lines.colour = static_cast<uint32_t>(colour);
      } else if (value.empty()) {
        return false;
      } else if (key == "place") {
        lines.place = value;
      } else if (key == "alpha") {
        lines.alpha = value;
      } else if (key == "shuffle") {
        lines.shuffle = value;
      } else if (key == "scroll") {
        lines.scroll = value;
      } else if (key == "reset") {
        lines.reset = value;
      } else if (key == "step") {
        if (!ParseNumber(value, &lines.step) || lines.step < 0 || lines.step > 100) return false;
      } else {
        return false;
      }
    }
    contract->lines.push_back(lines);
    return true;
  }
  if (kind == "frame") {
    Call call;
    std::string extra;
    if ((words >> extra) || !ParseCall(path, &call)) return false;
    contract->frameCalls.push_back(call);
    return true;
  }
  if (kind == "text") {
    Text field;
    if (!ParseText(words, path, &field)) return false;
    contract->texts.push_back(field);
    return true;
  }
  std::getline(words, rest);
  size_t start = rest.find_first_not_of(" \t\r");
  rest = start == std::string::npos ? "" : rest.substr(start, rest.find_last_not_of(" \t\r") - start + 1);
  if (kind == "answer") {
    Call call;
    if (rest.empty() || rest.find_first_of(" \t") != std::string::npos || !ParseCall(rest, &call))
      return false;
    contract->answers[path] = call;
    return true;
  }
  if (kind == "load") {
    // load <method path> <level> <movie file>
    std::istringstream loadWords(rest);
    std::string level, file, extra;
    float number = 0;
    if (!(loadWords >> level >> file) || (loadWords >> extra) || !ParseNumber(level, &number) ||
        number < 1 || number > 99 || number != static_cast<float>(static_cast<int32_t>(number))) {
      return false;
    }
    contract->loads[path] = {static_cast<int32_t>(number), file};
    return true;
  }
  if (kind == "origin") {
    // origin <method path> <scale> <x> <y>
    std::istringstream originWords(rest);
    std::string scale, x, y, extra;
    Origin origin;
    origin.method = path;
    if (!(originWords >> scale >> x >> y) || (originWords >> extra) || !ParseNumber(scale, &origin.scale) ||
        !ParseNumber(x, &origin.x) || !ParseNumber(y, &origin.y) || !(origin.scale > 0) ||
        !contract->origin.method.empty()) {
      return false;
    }
    contract->origin = origin;
    return true;
  }
  if (kind == "forget") {
    if (rest.empty() || rest.find_first_of(" \t{[") != std::string::npos) return false;
    contract->forgets[path].push_back(rest);
    return true;
  }
  if (kind == "show" || kind == "hide" || kind == "switch") {
    if (rest.empty() || rest.find_first_of(" \t") != std::string::npos) return false;
    contract->switches[path].push_back({rest, kind == "show", kind == "switch"});
    return true;
  }
  if (kind == "picture") {
    // picture <method path>[i]... <x0> <y0> <x1> <y1> [@<group>] [reload=<method>]
    std::istringstream pictureWords(rest);
    Picture picture;
    std::string x0, y0, x1, y1, extra;
    if (!ParseValueRef(path, &picture.ref) || picture.ref.indices.empty() ||
        !(pictureWords >> x0 >> y0 >> x1 >> y1) ||
        !ParseNumber(x0, &picture.x0) || !ParseNumber(y0, &picture.y0) || !ParseNumber(x1, &picture.x1) ||
        !ParseNumber(y1, &picture.y1) || picture.x1 <= picture.x0 || picture.y1 <= picture.y0) {
      return false;
    }
    while (pictureWords >> extra) {
      if (extra.size() >= 2 && extra[0] == '@' && picture.group.empty() && picture.reload.empty()) {
        picture.group = extra.substr(1);
      } else if (extra.rfind("reload=", 0) == 0 && extra.size() > 7 && picture.reload.empty()) {
        picture.reload = extra.substr(7);
      } else {
        return false;
      }
    }
    contract->pictures.push_back(picture);
    return true;
  }
  if (kind == "image" || kind == "font") {
    if (!rest.empty()) return false;
    (kind == "image" ? contract->images : contract->fonts).push_back(path);
    return true;
  }
  Value value;
  if (!rest.empty() && !ParseValue(rest, &value)) return false;
  if (kind == "method") {
    contract->methods[path] = value;
  } else if (kind == "variable") {
    contract->variables[path] = value;
  } else {
    return false;
  }
  return true;
}

// The line a contract cannot be read at is named, with its start, so the
// one who made the movie can find it.
bool ParseContract(const std::string& text, Contract* contract, std::string* error) {
  std::istringstream in(text);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (ParseContractLine(line, contract)) continue;
    std::string shown;
    for (unsigned char c : line.substr(0, 40)) {
      if (c >= 0x20 && c < 0x7F) {
        shown += static_cast<char>(c);
      } else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", c);
        shown += hex;
      }
    }
    if (line.size() > 40) shown += "...";
    *error = "its contract cannot be read at line " + std::to_string(number) + " (\"" + shown + "\")";
    return false;
  }
  return true;
}

// The movie's bytes from the file opener, else from the contract folder.
bool ReadMovieBytes(const std::string& file, std::vector<uint8_t>* bytes) {
  if (K().opener) {
    std::unique_ptr<File> opened = K().opener(file);
    if (opened && opened->IsValid()) return ReadWholeFile(opened.get(), kMaxMovieBytes + 64, bytes);
  }
  std::ifstream in(Folder() + "/" + file + ".contract", std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return bytes->size() <= kMaxMovieBytes + 64;
}

bool LoadContract(const std::string& file, Contract* contract, std::string* error) {
  std::vector<uint8_t> bytes;
  if (!ReadMovieBytes(file, &bytes)) {
    *error = "no usable contract";
    return false;
  }
  // Of no bytes it declares nothing: a damaged file, not a movie to show.
  if (bytes.empty()) {
    *error = "its contract file is empty";
    return false;
  }
  std::string text;
  if (!MovieText(bytes.data(), bytes.size(), &text, error)) return false;
  return ParseContract(text, contract, error);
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

bool GroupShown(const Slot& s, const std::string& group) {
  return group.empty() || s.shownGroups.count(group) != 0;
}

// The value a reference names in the method's latest invoke; undefined when
// the method was not invoked or an index is out of range.
void UpdatePictures(Slot* s, const std::string& path);

Value Resolve(const Slot& s, const std::string& method, const std::vector<size_t>& indices) {
  auto last = s.lastArgs.find(method);
  if (last == s.lastArgs.end() || indices.empty()) return Value();
  const std::vector<Value>* list = &last->second;
  const Value* value = nullptr;
  for (size_t index : indices) {
    if (list == nullptr || index >= list->size()) return Value();
    value = &(*list)[index];
    list = value->kind == Value::Kind::Array ? &value->elements : nullptr;
  }
  return value != nullptr ? *value : Value();
}

// How far the movie's drawing is moved from where its contract puts it: by
// the origin method's latest invoke, two numbers or one text "x y", scaled
// into stage units less the contract's own origin; nothing before one.
void OriginOffset(const Slot& s, float* dx, float* dy) {
  *dx = *dy = 0;
  const Origin& origin = s.contract.origin;
  if (origin.method.empty()) return;
  auto last = s.lastArgs.find(origin.method);
  if (last == s.lastArgs.end() || last->second.empty()) return;
  const std::vector<Value>& args = last->second;
  double x = 0, y = 0;
  if (args.size() >= 2 && args[0].IsNumber() && args[1].IsNumber()) {
    x = args[0].number;
    y = args[1].number;
  } else if (args[0].IsString()) {
    std::istringstream numbers(args[0].text);
    if (!(numbers >> x >> y)) return;
  } else {
    return;
  }
  if (!std::isfinite(x) || !std::isfinite(y)) return;
  // A stray position never throws the movie off the stage for good.
  *dx = std::clamp(static_cast<float>(x) * origin.scale - origin.x, -kStageWidth, kStageWidth);
  *dy = std::clamp(static_cast<float>(y) * origin.scale - origin.y, -kStageHeight, kStageHeight);
}

std::vector<Value> CallArgs(const Slot& s, const Call& call) {
  std::vector<Value> args;
  for (const CallArg& arg : call.args)
    args.push_back(arg.fromInvoke ? Resolve(s, arg.ref.method, arg.ref.indices) : arg.literal);
  return args;
}

// The movie loaded at the level a "_level<n>." path names, or null.
Slot* LevelOf(const Slot& s, const std::string& path) {
  if (path.compare(0, 6, "_level") != 0) return nullptr;
  size_t i = 6;
  int32_t level = 0;
  while (i < path.size() && i < 9 && path[i] >= '0' && path[i] <= '9') level = level * 10 + (path[i++] - '0');
  if (i == 6 || i >= path.size() || path[i] != '.') return nullptr;
  auto it = s.levels.find(level);
  return it != s.levels.end() ? it->second.get() : nullptr;
}

void LoadLevel(Slot* s, int32_t level, const std::string& file) {
  auto movie = std::make_unique<Slot>();
  std::string error;
  if (!LoadContract(file, &movie->contract, &error)) {
    Note("load " + file + " as level " + std::to_string(level) + " of " + s->file + " failed: " + error);
    return;
  }
  movie->used = true;
  movie->file = file;
  s->levels[level] = std::move(movie);
  Note("load " + file + " as level " + std::to_string(level) + " of " + s->file);
}

// The column's line number in a call's first argument; -1 when it is not one.
int32_t LineNumber(const Lines& lines, const std::vector<Value>& args) {
  if (args.empty() || !args[0].IsNumber()) return -1;
  const double n = args[0].number;
  return n >= 0 && n < lines.count && n == static_cast<double>(static_cast<int32_t>(n)) ? static_cast<int32_t>(n)
                                                                                         : -1;
}

std::string TextOf(const Value& value) {
  if (value.kind == Value::Kind::String) return value.text;
  if (value.kind == Value::Kind::WideString) return Narrow(value.wide);
  return std::string();
}

// What an invoke does to the movie's columns of lines.
void ApplyToLines(Slot* s, const std::string& path, const std::vector<Value>& args) {
  const std::vector<Lines>& columns = s->contract.lines;
  if (s->lines.size() != columns.size()) {
    s->lines.assign(columns.size(), {});
    s->lineOffsets.assign(columns.size(), 0.0f);
    for (size_t c = 0; c < columns.size(); ++c) s->lines[c].resize(static_cast<size_t>(columns[c].count));
  }
  for (size_t c = 0; c < columns.size(); ++c) {
    const Lines& column = columns[c];
    std::vector<LineState>& lines = s->lines[c];
    const int32_t n = LineNumber(column, args);
    if (path == column.set && n >= 0) {
      // (height, text) pairs after the line number.
      LineState& line = lines[static_cast<size_t>(n)];
      line.texts.clear();
      for (size_t i = 1; i + 1 < args.size(); i += 2) {
        const float height = args[i].IsNumber() ? static_cast<float>(args[i].number) : 0.0f;
        line.texts.emplace_back(height > 0 && height < 200 ? height : 0.0f, TextOf(args[i + 1]));
      }
    }
    if (path == column.place && n >= 0) {
      LineState& line = lines[static_cast<size_t>(n)];
      line.places.clear();
      for (size_t i = 1; i < args.size(); ++i)
        line.places.push_back(args[i].IsNumber() ? static_cast<float>(args[i].number) : 0.0f);
    }
    if (path == column.alpha && n >= 0 && args.size() > 1 && args[1].IsNumber())
      lines[static_cast<size_t>(n)].alpha = static_cast<float>(std::max(0.0, std::min(100.0, args[1].number)));
    if (path == column.shuffle && !lines.empty()) {
      // The top line's texts go to the bottom, where the script fills it anew.
      std::vector<std::pair<float, std::string>> first = std::move(lines.front().texts);
      for (size_t i = 0; i + 1 < lines.size(); ++i) lines[i].texts = std::move(lines[i + 1].texts);
      lines.back().texts = std::move(first);
    }
    if (path == column.scroll) s->lineOffsets[c] -= column.step;
    if (path == column.reset) s->lineOffsets[c] = 0.0f;
  }
}

// A call the movie makes by itself (the script). A bound member of that
// name runs first; otherwise the call goes to the game.
void MakeCall(int32_t slot, const Call& call) {
  const Slot* s = SlotAt(slot);
  if (s == nullptr) return;
  const std::vector<Value> args = CallArgs(*s, call);
  if (!CallFunction(slot, call.name, args)) FireExternalCall(slot, call.name, args);
}

bool DoInvoke(int32_t slot, const std::string& path, const std::vector<Value>& args, Value* result) {
  Slot* s = SlotAt(slot);
  if (!s) {
    Note("refused invoke " + path + ": no movie in slot " + std::to_string(slot));
    return false;
  }
  Slot* movie = s;
  auto method = s->contract.methods.find(path);
  if (method == s->contract.methods.end()) {
    // A path of one of the movie's levels goes to the movie loaded there.
    if (Slot* level = LevelOf(*s, path)) {
      movie = level;
      method = level->contract.methods.find(path);
    }
  }
  if (method == movie->contract.methods.end()) {
    Note("refused invoke " + s->file + ":" + path + ": not in the contract");
    return false;
  }
  Note(movie->file + ":" + path + "(" + JoinArgs(args) + ")");
  s = movie;
  s->lastArgs[path] = args;
  s->lastInvokeTime[path] = s->movieTime;
  // Each first argument (a short text or a number) keeps its own latest
  // invoke too: "<method>{<first argument>}" names it in references.
  if (!args.empty() && (args[0].kind == Value::Kind::String || args[0].kind == Value::Kind::Number)) {
    const std::string key = args[0].kind == Value::Kind::String ? args[0].text : args[0].ToText();
    if (key.size() <= 32 && key.find_first_of("{}[]") == std::string::npos) s->lastArgs[path + "{" + key + "}"] = args;
  }
  auto forget = s->contract.forgets.find(path);
  if (forget != s->contract.forgets.end()) {
    for (const std::string& gone : forget->second) {
      for (auto it = s->lastArgs.begin(); it != s->lastArgs.end();)
        it = it->first == gone || it->first.rfind(gone + "{", 0) == 0 ? s->lastArgs.erase(it) : std::next(it);
    }
  }
  if (!s->contract.lines.empty()) ApplyToLines(s, path, args);
  auto load = s->contract.loads.find(path);
  if (load != s->contract.loads.end()) LoadLevel(s, load->second.first, load->second.second);
  if (!s->contract.pictures.empty()) UpdatePictures(s, path);
  auto switches = s->contract.switches.find(path);
  if (switches != s->contract.switches.end()) {
    for (const GroupSwitch& sw : switches->second) {
      // Games pass flags as booleans or as 1 and 0.
      const bool flag = !args.empty() && ((args[0].kind == Value::Kind::Bool && args[0].b) ||
                                          (args[0].kind == Value::Kind::Number && args[0].number != 0));
      const bool show = sw.byFlag ? flag : sw.show;
      if (show) {
        s->shownGroups.insert(sw.group);
      } else {
        s->shownGroups.erase(sw.group);
      }
    }
  }
  for (Shape& shape : s->contract.shapes) {
    if (shape.showOn == path) shape.hidden = false;
    if (shape.hideOn == path) shape.hidden = true;
  }
  for (Text& text : s->contract.texts) {
    if (text.method != path || !text.indices.empty()) continue;
    for (const Value& arg : args) {
      if (arg.kind == Value::Kind::String) {
        text.field.text = arg.text;
      } else if (arg.kind == Value::Kind::WideString) {
        text.field.text = Narrow(arg.wide);
      } else {
        continue;
      }
      break;
    }
  }
  if (result) {
    auto scripted = K().replies.find({s->file, path});
    *result = scripted != K().replies.end() ? scripted->second : method->second;
  }
  auto answer = s->contract.answers.find(path);
  if (answer != s->contract.answers.end()) {
    // The call may release this very movie; keep nothing of the slot.
    const std::string call = answer->second.name;
    const std::vector<Value> callArgs = CallArgs(*s, answer->second);
    if (!CallFunction(slot, call, callArgs)) FireExternalCall(slot, call, callArgs);
  }
  return true;
}

// Opens and decodes one image and hands it to the renderer; false (with
// the reason noted) when the file is missing or no JPEG.
bool OpenImage(const std::string& url, ShownImage* shown) {
  std::vector<uint8_t> bytes;
  std::unique_ptr<File> file = K().opener ? K().opener(url) : nullptr;
  if (!file || !file->IsValid() || !ReadWholeFile(file.get(), kMaxMovieBytes, &bytes)) {
    Note("image " + url + " refused: no such file");
    return false;
  }
  Image image;
  std::string error;
  if (!DecodeJpeg(bytes.data(), bytes.size(), &image, &error)) {
    Note("image " + url + " refused: " + error);
    return false;
  }
  shown->url = url;
  shown->width = image.width;
  shown->height = image.height;
  shown->texture.reset();
  if (K().renderer) {
    shown->texture.reset(K().renderer->CreateTexture());
    if (shown->texture && !shown->texture->InitFromImage(image)) shown->texture.reset();
  }
  Note("image " + url + " " + std::to_string(image.width) + "x" + std::to_string(image.height));
  return true;
}

// Each picture that the invoke of `path` names anew shows its file from now
// on; a name that cannot be opened shows nothing.
void UpdatePictures(Slot* s, const std::string& path) {
  s->pictures.resize(s->contract.pictures.size());
  for (size_t i = 0; i < s->contract.pictures.size(); ++i) {
    const Picture& picture = s->contract.pictures[i];
    ShownImage& shown = s->pictures[i];
    if (!picture.reload.empty() && picture.reload == path && !shown.url.empty() && shown.width == 0) {
      const std::string url = shown.url;
      if (!OpenImage(url, &shown)) shown.url = url;
      continue;
    }
    if (picture.ref.method != path && picture.ref.method.rfind(path + "{", 0) != 0) continue;
    const Value named = Resolve(*s, picture.ref.method, picture.ref.indices);
    const std::string url = named.kind == Value::Kind::String ? named.text : "";
    if (url == shown.url) continue;
    shown = ShownImage();
    shown.url = url;
    if (!url.empty() && !OpenImage(url, &shown)) shown.url = url;
  }
}

// Opens, decodes and hands to the renderer each image the movie shows.
void LoadImages(Slot* s) {
  for (const std::string& url : s->contract.images) {
    ShownImage shown;
    if (OpenImage(url, &shown)) s->images.push_back(std::move(shown));
  }
  for (const Bitmap& bitmap : s->contract.bitmaps) {
    ShownImage shown;
    shown.url = bitmap.name;
    shown.width = bitmap.width;
    shown.height = bitmap.height;
    if (K().imageCreator) shown.texture.reset(K().imageCreator(bitmap.name, bitmap.width, bitmap.height));
    if (!shown.texture) {
      Note("bitmap " + bitmap.name + " refused: no image creator");
      continue;
    }
    Note("bitmap " + bitmap.name + " " + std::to_string(bitmap.width) + "x" + std::to_string(bitmap.height));
    s->images.push_back(std::move(shown));
  }
}

}  // namespace

void SetContractFolder(const std::string& folder) {
  K().folder = folder;
  K().folderSet = true;
}

std::string LastLoadError() { return K().lastLoadError; }

int32_t LoadMovie(const std::string& file, int32_t drawLevel, uint32_t flags) {
  if (file.empty()) {
    K().lastLoadError = "no file named";
    return kNoSlot;
  }
  for (int32_t i = 0; i < kSlotCount; ++i) {
    Slot& s = K().slots[i];
    if (s.used) continue;
    Contract contract;
    std::string error;
    if (!LoadContract(file, &contract, &error)) {
      Note("load " + file + " failed: " + error);
      K().lastLoadError = error;
      return kNoSlot;
    }
    s = Slot();
    s.used = true;
    s.file = file;
    s.loadedAt = K().time;
    s.drawLevel = drawLevel;
    s.flags = flags;
    s.contract = std::move(contract);
    static uint64_t serials = 0;
    s.serial = ++serials;
    Note("load " + file + " level " + std::to_string(drawLevel) + " slot " + std::to_string(i));
    LoadImages(&s);
    return i;
  }
  Note("load " + file + " failed: all slots in use");
  K().lastLoadError = "all slots in use";
  return kNoSlot;
}

void ReleaseMovie(int32_t slot) {
  if (Slot* s = SlotAt(slot)) {
    Note("release " + s->file);
    *s = Slot();
  }
}

bool IsLoaded(int32_t slot) { return SlotAt(slot) != nullptr; }
uint64_t LoadSerial(int32_t slot) { return SlotAt(slot) ? SlotAt(slot)->serial : 0; }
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
void SetCommandHandler(CommandHandler handler) { K().commands = std::move(handler); }
void SetTranslator(Translator translator) { K().translator = std::move(translator); }
void SetDrawObserver(DrawObserver observer) { K().drawObserver = std::move(observer); }

void FireCommand(int32_t slot, const std::string& command, const std::string& args) {
  Note("fscommand " + command + "(" + args + ")");
  if (K().commands && SlotAt(slot) != nullptr) K().commands(slot, command, args);
}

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
    std::string call, extra;
    if (end == at.c_str() || *end != '\0' || !(entry.at >= 0) || !(fields >> entry.file >> call) ||
        (fields >> extra) || !ParseCall(call, &entry.call)) {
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
    const Call call = K().script[i].call;
    MakeCall(slot, call);
    ++fired;
  }
  return fired;
}

bool BindFunction(int32_t slot, const std::string& object, const std::string& name, MemberFunction function) {
  Slot* s = SlotAt(slot);
  if (!s || name.empty() || !function) return false;
  if (object != "_root" && s->contract.variables.find(object) == s->contract.variables.end()) return false;
  s->functions[name] = {object, std::move(function)};
  return true;
}

bool HasFunction(int32_t slot, const std::string& name) {
  Slot* s = SlotAt(slot);
  return s && s->functions.count(name) != 0;
}

void SetUserData(int32_t slot, void* data) {
  if (Slot* s = SlotAt(slot)) s->userData = data;
}

void* UserData(int32_t slot) { return SlotAt(slot) ? SlotAt(slot)->userData : nullptr; }

bool CallFunction(int32_t slot, const std::string& name, const std::vector<Value>& args, Value* result) {
  Slot* s = SlotAt(slot);
  if (!s) return false;
  auto it = s->functions.find(name);
  if (it == s->functions.end()) return false;
  Note(s->file + ": " + it->second.first + "." + name + "(" + JoinArgs(args) + ")");
  // The member may release this movie; run a copy.
  const MemberFunction function = it->second.second;
  Value scratch;
  function(args, result ? result : &scratch);
  return true;
}

bool FireExternalCall(int32_t slot, const std::string& name, const std::vector<Value>& args, Value* reply) {
  Note("call " + name + "(" + JoinArgs(args) + ")");
  if (!K().handler) return false;
  Value scratch;
  return K().handler(slot, name, args, reply ? reply : &scratch);
}

// --- Movie views ---------------------------------------------------------------

namespace {

std::string EventText(const Event& e) {
  char buf[128];
  switch (e.type) {
    case Event::kMouseMove:
    case Event::kMouseDown:
    case Event::kMouseUp: {
      const char* name = e.type == Event::kMouseMove   ? "mousemove"
                         : e.type == Event::kMouseDown ? "mousedown"
                                                       : "mouseup";
      std::snprintf(buf, sizeof(buf), "%s %g %g button %d mouse %d", name, e.x, e.y, e.button, e.mouseIndex);
      break;
    }
    case Event::kKeyDown:
    case Event::kKeyUp:
      std::snprintf(buf, sizeof(buf), "%s %u", e.type == Event::kKeyDown ? "keydown" : "keyup", e.keyCode);
      break;
    case Event::kChar:
      std::snprintf(buf, sizeof(buf), "char %u", e.wideChar);
      break;
    default:
      std::snprintf(buf, sizeof(buf), "event %u", e.type);
      break;
  }
  return buf;
}

}  // namespace

namespace {

// Pixels of the view's viewport to stage units.
void ToStage(const Slot& s, float x, float y, float* sx, float* sy) {
  const Viewport& vp = s.viewport;
  *sx = vp.width > 0 ? (x - static_cast<float>(vp.left)) * kStageWidth / static_cast<float>(vp.width) : x;
  *sy = vp.height > 0 ? (y - static_cast<float>(vp.top)) * kStageHeight / static_cast<float>(vp.height) : y;
}

// Shapes that follow the pointer are never under it in the movie's sense.
bool Holds(const Slot& s, const Condition& c) {
  if (!c.set) return true;
  if (!c.key.empty()) {
    std::u16string key(c.key.begin(), c.key.end()), text;
    return (K().translator && K().translator(key, &text) && !text.empty()) != c.negated;
  }
  const Value v = Resolve(s, c.ref.method, c.ref.indices);
  bool truthy = false;
  switch (v.kind) {
    case Value::Kind::Undefined: return c.absentHolds;  // neither, before the game said
    case Value::Kind::Bool: truthy = v.b; break;
    case Value::Kind::Number: truthy = v.number != 0; break;
    case Value::Kind::String: truthy = !v.text.empty(); break;
    case Value::Kind::WideString: truthy = !v.wide.empty(); break;
    case Value::Kind::Array: truthy = true; break;
  }
  return truthy != c.negated;
}

bool ButtonShown(const Slot& s, const Button& button) {
  return GroupShown(s, s.contract.shapes[button.shape].group) && Holds(s, button.when);
}

bool Inside(const Shape& shape, float sx, float sy) {
  return !shape.followsPointer && sx >= shape.x0 && sx < shape.x1 && sy >= shape.y0 && sy < shape.y1;
}

int32_t ButtonAt(const Slot& s, float sx, float sy) {
  float dx = 0, dy = 0;
  OriginOffset(s, &dx, &dy);
  sx -= dx;
  sy -= dy;
  // The button drawn last is on top of any it overlaps: the press is its.
  for (size_t i = s.contract.buttons.size(); i-- > 0;) {
    const Shape& shape = s.contract.shapes[s.contract.buttons[i].shape];
    if (ButtonShown(s, s.contract.buttons[i]) && Inside(shape, sx, sy)) return static_cast<int32_t>(i);
  }
  return -1;
}

}  // namespace

void HandleEvent(int32_t slot, const Event& event) {
  Slot* s = SlotAt(slot);
  if (!s) return;
  Note(s->file + ": " + EventText(event));
  if (event.type == Event::kMouseMove || event.type == Event::kMouseDown || event.type == Event::kMouseUp) {
    ToStage(*s, event.x, event.y, &s->pointerX, &s->pointerY);
    s->pointerSeen = true;
  }
  // Only the primary button works the movie's buttons, as a person expects.
  if ((event.type != Event::kMouseDown && event.type != Event::kMouseUp) || event.button != 0) return;
  float sx = 0, sy = 0;
  ToStage(*s, event.x, event.y, &sx, &sy);
  // The movie's levels draw over it and take a press first.
  std::vector<Slot*> views;
  for (auto it = s->levels.rbegin(); it != s->levels.rend(); ++it) views.push_back(it->second.get());
  views.push_back(s);
  Slot* view = nullptr;
  int32_t button = -1;
  for (Slot* v : views) {
    button = ButtonAt(*v, sx, sy);
    if (button >= 0) {
      view = v;
      break;
    }
  }
  if (event.type == Event::kMouseDown) {
    for (Slot* v : views) v->pressedButton = v == view ? button : -1;
    return;
  }
  const bool released = view != nullptr && button == view->pressedButton;
  for (Slot* v : views) v->pressedButton = -1;
  if (!released) return;
  const Button& hit = view->contract.buttons[static_cast<size_t>(button)];
  const std::string call = hit.call.name;
  const std::vector<Value> args = CallArgs(*view, hit.call);
  const std::string sound = hit.sound;
  Note(s->file + ": button " + call + " pressed");
  // The click sounds as the press lands, before the call can close the
  // screen; the movie asks for it by name, as its own script would.
  if (!sound.empty()) FireExternalCall(slot, "PlaySoundEffect", {Value::String(sound)});
  // The call may release this movie: nothing of it is used after this.
  if (!CallFunction(slot, call, args)) FireExternalCall(slot, call, args);
}

bool PressBackButton(int32_t slot) {
  Slot* s = SlotAt(slot);
  if (!s) return false;
  // The movie's levels draw over it: their Back comes first.
  std::vector<Slot*> views;
  for (auto it = s->levels.rbegin(); it != s->levels.rend(); ++it) views.push_back(it->second.get());
  views.push_back(s);
  for (Slot* v : views) {
    for (const Button& button : v->contract.buttons) {
      if (!button.back || !ButtonShown(*v, button)) continue;
      const std::string call = button.call.name;
      const std::vector<Value> args = CallArgs(*v, button.call);
      Note(s->file + ": button " + call + " pressed by the Back key");
      // The call may release this movie: nothing of it is used after this.
      if (!CallFunction(slot, call, args)) FireExternalCall(slot, call, args);
      return true;
    }
  }
  return false;
}

namespace {
bool HitsShape(const Slot& s, float sx, float sy, int32_t kind) {
  float ox = 0, oy = 0;
  OriginOffset(s, &ox, &oy);
  for (const Shape& shape : s.contract.shapes) {
    if ((shape.hidden || !GroupShown(s, shape.group)) && kind == kHitTestShapes) continue;
    if (Inside(shape, sx - ox, sy - oy)) return true;
  }
  for (const auto& level : s.levels) {
    if (HitsShape(*level.second, sx, sy, kind)) return true;
  }
  return false;
}
}  // namespace

bool HitTest(int32_t slot, float x, float y, int32_t kind) {
  Slot* s = SlotAt(slot);
  if (!s) return false;
  float sx = 0, sy = 0;
  ToStage(*s, x, y, &sx, &sy);
  return HitsShape(*s, sx, sy, kind);
}

void AdvanceMovie(int32_t slot, float seconds, int32_t) {
  Slot* s = SlotAt(slot);
  if (!s) return;
  if (seconds > 0) s->movieTime += seconds;
  ++s->advances;
  if (seconds <= 0 || s->contract.frameCalls.empty()) return;
  // A frame's call may end the movie (or put another in its slot): stop
  // as soon as this movie is no longer the one there.
  const uint64_t serial = s->serial;
  const std::vector<Call> calls = s->contract.frameCalls;
  for (const Call& call : calls) {
    Slot* now = SlotAt(slot);
    if (now == nullptr || now->serial != serial) return;
    const std::vector<Value> args = CallArgs(*now, call);
    if (!CallFunction(slot, call.name, args)) FireExternalCall(slot, call.name, args);
  }
}
double MovieTime(int32_t slot) { return SlotAt(slot) ? SlotAt(slot)->movieTime : 0.0; }
int32_t AdvanceCount(int32_t slot) { return SlotAt(slot) ? SlotAt(slot)->advances : 0; }

void SetViewport(int32_t slot, const Viewport& viewport) {
  if (Slot* s = SlotAt(slot)) s->viewport = viewport;
}
Viewport GetViewport(int32_t slot) { return SlotAt(slot) ? SlotAt(slot)->viewport : Viewport(); }
void SetScaleMode(int32_t slot, int32_t mode) {
  if (Slot* s = SlotAt(slot)) s->scaleMode = mode;
}
void SetBackgroundAlpha(int32_t slot, float alpha) {
  if (Slot* s = SlotAt(slot)) s->backgroundAlpha = alpha;
}
void SetViewAlignment(int32_t slot, int32_t alignment) {
  if (Slot* s = SlotAt(slot)) s->alignment = alignment;
}
void SetMouseCursorCount(int32_t slot, int32_t count) {
  if (Slot* s = SlotAt(slot)) s->cursors = count;
}
std::vector<std::string> MovieFonts(int32_t slot) {
  return SlotAt(slot) ? SlotAt(slot)->contract.fonts : std::vector<std::string>();
}

void SetFileOpener(FileOpener opener) { K().opener = std::move(opener); }

void ImageArrived(const std::string& url) {
  for (Slot& s : K().slots) {
    if (!s.used) continue;
    for (ShownImage& shown : s.pictures) {
      if (shown.url != url || shown.width != 0) continue;
      ShownImage fresh;
      if (OpenImage(url, &fresh)) shown = std::move(fresh);
    }
  }
}

bool ReadWholeFile(File* file, std::size_t limit, std::vector<uint8_t>* bytes) {
  if (!file || !file->IsValid()) return false;
  const int32_t length = file->Length();
  if (length < 0 || static_cast<std::size_t>(length) > limit) return false;
  if (file->Seek(0, 0) != 0) return false;
  bytes->assign(static_cast<std::size_t>(length), 0);
  return length == 0 || file->Read(bytes->data(), length) == length;
}

bool MovieText(const uint8_t* data, std::size_t size, std::string* text, std::string* error) {
  if (size < 3 || std::memcmp(data, "CMK", 3) != 0) {
    if (size > kMaxMovieBytes) {
      *error = "movie file too large";
      return false;
    }
    text->assign(reinterpret_cast<const char*>(data), size);
    return true;
  }
  if (size < 8 || data[3] != 1) {
    *error = "compressed movie header damaged";
    return false;
  }
  const uint32_t want = static_cast<uint32_t>(data[4]) | static_cast<uint32_t>(data[5]) << 8 |
                        static_cast<uint32_t>(data[6]) << 16 | static_cast<uint32_t>(data[7]) << 24;
  if (want > kMaxMovieBytes) {
    *error = "compressed movie too large";
    return false;
  }
  std::string out(want, '\0');
  z_stream z{};
  if (inflateInit(&z) != Z_OK) {
    *error = "inflate unavailable";
    return false;
  }
  z.next_in = const_cast<Bytef*>(data + 8);
  z.avail_in = static_cast<uInt>(size - 8);
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = want;
  int rc = inflate(&z, Z_FINISH);
  // A stream longer or shorter than its stated size does not end exactly here.
  const bool ended = rc == Z_STREAM_END && z.total_out == want;
  inflateEnd(&z);
  if (!ended) {
    *error = rc == Z_STREAM_END || rc == Z_BUF_ERROR ? "compressed movie size does not match"
                                                     : "compressed movie stream damaged";
    return false;
  }
  *text = std::move(out);
  return true;
}

namespace {

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void OnJpegError(j_common_ptr info) {
  JpegError* err = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, err->message);
  std::longjmp(err->jump, 1);
}

void OnJpegMessage(j_common_ptr) {}

// Only plain data lives across the jump: the pixels go to a buffer the
// caller owns.
bool DecodeJpegInto(const uint8_t* data, std::size_t size, uint8_t* (*grow)(void*, std::size_t), void* ctx,
                    int32_t* width, int32_t* height, int32_t* components, char* message) {
  jpeg_decompress_struct info;
  JpegError err;
  info.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OnJpegError;
  err.mgr.output_message = OnJpegMessage;
  err.message[0] = '\0';
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&info);
    std::snprintf(message, JMSG_LENGTH_MAX, "%s", err.message[0] ? err.message : "damaged JPEG");
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, const_cast<unsigned char*>(data), static_cast<unsigned long>(size));
  jpeg_read_header(&info, TRUE);
  if (info.image_width == 0 || info.image_height == 0 || info.image_width > kMaxImageSide ||
      info.image_height > kMaxImageSide) {
    jpeg_destroy_decompress(&info);
    std::snprintf(message, JMSG_LENGTH_MAX, "JPEG size out of range");
    return false;
  }
  info.out_color_space = info.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&info);
  const std::size_t row = static_cast<std::size_t>(info.output_width) * info.output_components;
  uint8_t* pixels = grow(ctx, row * info.output_height);
  while (info.output_scanline < info.output_height) {
    JSAMPROW line = pixels + row * info.output_scanline;
    jpeg_read_scanlines(&info, &line, 1);
  }
  jpeg_finish_decompress(&info);
  *width = static_cast<int32_t>(info.output_width);
  *height = static_cast<int32_t>(info.output_height);
  *components = info.output_components;
  jpeg_destroy_decompress(&info);
  return true;
}

uint8_t* GrowPixels(void* ctx, std::size_t bytes) {
  std::vector<uint8_t>* pixels = static_cast<std::vector<uint8_t>*>(ctx);
  pixels->assign(bytes, 0);
  return pixels->data();
}

}  // namespace

bool DecodeJpeg(const uint8_t* data, std::size_t size, Image* image, std::string* error) {
  if (data == nullptr || size < 4) {
    *error = "not a JPEG";
    return false;
  }
  std::vector<uint8_t> pixels;
  int32_t width = 0, height = 0, components = 0;
  char message[JMSG_LENGTH_MAX];
  if (!DecodeJpegInto(data, size, &GrowPixels, &pixels, &width, &height, &components, message)) {
    *error = message;
    return false;
  }
  image->width = width;
  image->height = height;
  if (components == 1) {
    // Grey pictures show as opaque colour, like every other picture.
    image->format = kImageRgb;
    image->pixels.resize(pixels.size() * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      image->pixels[3 * i] = image->pixels[3 * i + 1] = image->pixels[3 * i + 2] = pixels[i];
    }
  } else {
    image->format = kImageRgb;
    image->pixels = std::move(pixels);
  }
  return true;
}

void SetRenderer(Renderer* renderer) { K().renderer = renderer; }
void SetImageCreator(ImageCreator creator) { K().imageCreator = std::move(creator); }

namespace {

// A movie's shapes, then its texts, then its images, then its levels in
// turn, in the coordinates already set up.
// The text's lines at most `width` wide (all of it on one line without a
// width); a word longer than the width stands on a line of its own.
std::vector<std::string> WrapLines(const std::string& text, float height, float width) {
  const size_t most = width > 0 ? std::max<size_t>(1, static_cast<size_t>(width / (height * 6.0f / 7.0f))) : 0;
  if (most == 0 || Letters(text) <= most) return {text};
  std::vector<std::string> lines;
  std::istringstream words(text);
  std::string word, line;
  while (words >> word) {
    if (!line.empty() && Letters(line) + 1 + Letters(word) > most) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

void NoteText(const TextField& field, const std::string& source, DrawnWords* words) {
  words->texts.push_back({field.text, field.x, field.y, field.height,
                          static_cast<float>(Letters(field.text)) * field.height * 6.0f / 7.0f, source});
}

// The shown buttons and the drawn texts that start on each.
void NoteButtons(const Slot& s, DrawnWords* words) {
  float ox = 0, oy = 0;
  OriginOffset(s, &ox, &oy);
  for (const Button& button : s.contract.buttons) {
    const Shape& shape = s.contract.shapes[button.shape];
    if (shape.hidden || !ButtonShown(s, button)) continue;
    DrawnButton b{button.call.name, "", "", std::min(shape.x0, shape.x1) + ox, std::min(shape.y0, shape.y1) + oy,
                  std::max(shape.x0, shape.x1) + ox, std::max(shape.y0, shape.y1) + oy};
    for (const CallArg& arg : button.call.args) {
      const Value v = arg.fromInvoke ? Resolve(s, arg.ref.method, arg.ref.indices) : arg.literal;
      b.args += (b.args.empty() ? "" : ",") + ShownArgument(v);
    }
    for (const DrawnText& t : words->texts) {
      if (t.x < b.x0 || t.x >= b.x1 || t.y < b.y0 || t.y >= b.y1) continue;
      b.label += (b.label.empty() ? "" : " ") + t.text;
    }
    words->buttons.push_back(std::move(b));
  }
}

void DrawContents(const Slot& s, Renderer* r, float opacity) {
  std::optional<DrawnWords> words;
  if (K().drawObserver) {
    words.emplace().movie = s.file;
    words->opacity = opacity;
  }
  const Matrix2D identity;
  static const uint16_t kQuadIndices[6] = {0, 1, 2, 2, 1, 3};
  float ox = 0, oy = 0;
  OriginOffset(s, &ox, &oy);
  for (const Shape& shape : s.contract.shapes) {
    if (shape.hidden || !GroupShown(s, shape.group) || (shape.followsPointer && !s.pointerSeen)) continue;
    if (shape.button >= 0 && !ButtonShown(s, s.contract.buttons[static_cast<size_t>(shape.button)])) continue;
    const float dx = shape.followsPointer ? s.pointerX : ox, dy = shape.followsPointer ? s.pointerY : oy;
    auto at = [](float v) { return static_cast<int16_t>(std::max(-30000.0f, std::min(30000.0f, v))); };
    const VertexXY16i corners[4] = {{at(shape.x0 + dx), at(shape.y0 + dy)},
                                    {at(shape.x1 + dx), at(shape.y0 + dy)},
                                    {at(shape.x0 + dx), at(shape.y1 + dy)},
                                    {at(shape.x1 + dx), at(shape.y1 + dy)}};
    if (words && shape.button < 0 && !shape.followsPointer) {
      words->panels.push_back({std::min(shape.x0, shape.x1) + dx, std::min(shape.y0, shape.y1) + dy,
                               std::max(shape.x0, shape.x1) + dx, std::max(shape.y0, shape.y1) + dy,
                               static_cast<float>(shape.colour >> 24) / 255.0f});
    }
    r->FillStyleColour(shape.colour);
    r->SetVertexData(corners, 4, kVertexXY16i);
    r->SetIndexData(kQuadIndices, 6, kIndex16);
    r->DrawIndexedTriList(0, 0, 4, 0, 2);
  }
  for (const Text& text : s.contract.texts) {
    if (!GroupShown(s, text.group) || !Holds(s, text.when)) continue;
    TextField field = text.field;
    field.x += ox;
    field.y += oy;
    if (text.forSeconds > 0) {
      auto at = s.lastInvokeTime.find(text.method);
      if (at == s.lastInvokeTime.end() || s.movieTime - at->second > text.forSeconds) continue;
    }
    if (text.atX >= 0) {
      const Value x = Resolve(s, text.method, {static_cast<size_t>(text.atX)});
      const Value y = Resolve(s, text.method, {static_cast<size_t>(text.atY)});
      if (x.kind != Value::Kind::Number || y.kind != Value::Kind::Number) continue;
      field.x += static_cast<float>(x.number);
      field.y += static_cast<float>(y.number);
    }
    if (!text.indices.empty()) {
      field.text = ShownArgument(Resolve(s, text.method, text.indices));
    }
    if (field.text.empty()) continue;
    const std::string source = field.text;
    std::u16string translated;
    const std::u16string wide = Widen(field.text);
    if (K().translator && K().translator(wide, &translated)) {
      if (field.text[0] == '$') s.shownTranslations[field.text] = Narrow(translated);
      field.text = Narrow(translated);
    } else if (field.text[0] == '$') {
      auto shown = s.shownTranslations.find(field.text);
      if (shown != s.shownTranslations.end()) field.text = shown->second;
    }
    if (!text.drop.empty() && field.text.rfind(text.drop, 0) == 0) field.text.erase(0, text.drop.size());
    // A name the game gives (an object's) shows in the player's language
    // where the tables have a text for it, else as it is.
    if (!text.key.empty() && K().translator && K().translator(Widen("$" + text.key + field.text), &translated))
      field.text = Narrow(translated);
    // A letter advances 6/7 of its height: a field with a width shrinks its
    // letters until the text fits in it; one that wraps breaks it at spaces
    // into lines as wide, each 1.25 letters below the one before.
    const float advance = static_cast<float>(Letters(field.text)) * field.height * 6.0f / 7.0f;
    if (text.fitWidth > 0 && advance > text.fitWidth) field.height *= text.fitWidth / advance;
    for (const std::string& line : WrapLines(field.text, field.height, text.wrapWidth)) {
      TextField part = field;
      part.text = line;
      r->DrawText(part);
      if (words) NoteText(part, source, &*words);
      field.y += field.height * 1.25f;
    }
  }
  for (size_t c = 0; c < s.contract.lines.size() && c < s.lines.size(); ++c) {
    const Lines& column = s.contract.lines[c];
    for (const LineState& line : s.lines[c]) {
      if (line.alpha <= 0) continue;
      for (size_t i = 0; i < line.texts.size() && i < line.places.size(); ++i) {
        const std::pair<float, std::string>& text = line.texts[i];
        const float y = column.top + s.lineOffsets[c] + line.places[i];
        // A line shows while any of it is inside the column's window.
        if (text.second.empty() || text.first <= 0 || y + text.first <= column.top || y >= column.bottom) continue;
        TextField field;
        field.x = column.x;
        field.y = y;
        field.height = text.first;
        const uint32_t alpha = static_cast<uint32_t>(static_cast<float>(column.colour >> 24) * line.alpha / 100.0f);
        field.colour = (column.colour & 0x00FFFFFFu) | (std::min<uint32_t>(alpha, 255u) << 24);
        field.text = text.second;
        std::u16string translated;
        if (K().translator && K().translator(Widen(field.text), &translated)) field.text = Narrow(translated);
        r->DrawText(field);
        if (words) NoteText(field, text.second, &*words);
      }
    }
  }
  for (const ShownImage& image : s.images) {
    if (!image.texture) continue;
    BitmapDesc desc;
    desc.coords = {0, 0, static_cast<float>(image.width), static_cast<float>(image.height)};
    desc.textureCoords = {0, 0, 1, 1};
    r->DrawBitmaps(&desc, 1, 0, 1, image.texture.get(), identity);
  }
  for (size_t i = 0; i < s.pictures.size() && i < s.contract.pictures.size(); ++i) {
    const Picture& picture = s.contract.pictures[i];
    if (!s.pictures[i].texture || !GroupShown(s, picture.group)) continue;
    // A forgotten invoke takes its picture away with its texts.
    const Value named = Resolve(s, picture.ref.method, picture.ref.indices);
    if (named.kind != Value::Kind::String || named.text != s.pictures[i].url) continue;
    BitmapDesc desc;
    desc.coords = {picture.x0 + ox, picture.y0 + oy, picture.x1 + ox, picture.y1 + oy};
    desc.textureCoords = {0, 0, 1, 1};
    r->DrawBitmaps(&desc, 1, 0, 1, s.pictures[i].texture.get(), identity);
  }
  if (words) {
    NoteButtons(s, &*words);
    K().drawObserver(*words);
  }
  for (const auto& level : s.levels) DrawContents(*level.second, r, opacity);
}

}  // namespace

bool Display(int32_t slot) {
  Slot* s = SlotAt(slot);
  Renderer* r = K().renderer;
  if (!s || !r) return false;
  const Matrix2D identity;
  r->BeginDisplay(0, s->viewport, 0, kStageWidth, 0, kStageHeight);
  r->SetUserMatrix(identity);
  r->SetMatrix(identity);
  // The slot's alpha fades everything the movie draws, its levels too.
  ColourTransform fade;
  fade.mul[3] = std::max(0.0f, std::min(1.0f, s->alpha));
  r->SetColourTransform(fade);
  DrawContents(*s, r, fade.mul[3]);
  r->FillStyleDisable();
  r->EndDisplay();
  return true;
}

}  // namespace moviekit
}  // namespace platform
