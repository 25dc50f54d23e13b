#include "boot/startup/movie_layer_link.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "boot/draw/movie_draw.h"
#include "boot/services/string_tables.h"
#include "boot/startup/entry.h"
#include "framework/input/pointer/pointer.h"
#include "framework/locale/locale.h"
#include "frontend/gfx/gfx_manager.h"
#include "frontend/gfx/zanvil_scaleform_interface.h"
#include "frontend/strings/string_manager.h"
#include "frontend/thumbnails/thumbnail_manager.h"
#include "gameplay/game/game.h"
#include "gameplay/levelstore/level_storage.h"
#include "online/locker/zanvil_locker.h"
#include "platform/input/input.h"
#include "platform/moviekit/moviekit.h"
#include "platform/win/window.h"
#include "services/core/print.h"

namespace {

// Both live to the end of the process: the manager's renderer may release
// its objects through the back end during static destruction.
ShaderCoreMovieBackend* Backend() {
  static ShaderCoreMovieBackend* backend = new ShaderCoreMovieBackend();
  return backend;
}
ZanvilScaleformInterface* Interface() {
  static ZanvilScaleformInterface* object = new ZanvilScaleformInterface();
  return object;
}

const char* LanguageCode() {
  return Locale::sInstance != nullptr ? Locale::sInstance->GetLanguageCode() : nullptr;
}
void BackBufferSize(int32_t* width, int32_t* height) { Backend()->BackBufferSize(width, height); }
void ReleasePointerInput() { Game::Instance().HandlePointerInput(); }
bool RequestThumbnail(const char* name) { return ThumbnailManager::Request(name); }
bool FindThumbnail(const char* name, InterfaceBlock* block) {
  const ThumbnailManager::Entry* entry = ThumbnailManager::Find(name);
  if (entry == nullptr) return false;
  block->data = entry->data;
  block->size = static_cast<int32_t>(entry->size);
  return true;
}
// A creation slot's stored thumbnail; an empty block for a bad slot.
InterfaceBlock SlotThumbnail(int32_t slot) {
  const std::pair<const uint8_t*, uint32_t> stored = LevelStorage::Get().GetSlotThumbnail(slot);
  InterfaceBlock block;
  block.data = stored.first;
  block.size = static_cast<int32_t>(stored.second);
  return block;
}
// The pointer module's place, which follows the mouse.
InterfacePointerState PointerPlace() {
  InterfacePointerState place;
  if (const PointerState* state = Pointer::Get().GetPlayerState(0)) {
    place.mouseX = state->x / 800.0f;
    place.mouseY = state->y / 450.0f;
  }
  return place;
}

struct Rect {
  float x0, y0, x1, y1;
};
// What a person can make out: a movie faded nearly away is not.
bool Seen(const platform::moviekit::DrawnWords& words) { return words.opacity >= 0.1f; }
Rect Box(const platform::moviekit::DrawnText& t) { return {t.x, t.y, t.x + t.width, t.y + t.height}; }
Rect Box(const platform::moviekit::DrawnButton& b) { return {b.x0, b.y0, b.x1, b.y1}; }
Rect Box(const platform::moviekit::DrawnPanel& p) { return {p.x0, p.y0, p.x1, p.y1}; }
// Touching edges are no overlap: a fraction of a unit is rounding.
bool Meet(const Rect& a, const Rect& b) {
  return a.x0 < b.x1 - 0.5f && b.x0 < a.x1 - 0.5f && a.y0 < b.y1 - 0.5f && b.y0 < a.y1 - 0.5f;
}
bool Holds(const Rect& outer, const Rect& inner) {
  return outer.x0 <= inner.x0 + 0.5f && outer.y0 <= inner.y0 + 0.5f && outer.x1 >= inner.x1 - 0.5f &&
         outer.y1 >= inner.y1 - 0.5f;
}

// ZANVIL_DRAWN_TEXTS=FILE keeps (adds to) every different word the movies
// put on the screen, one line each: "language" and the language's code,
// before the lines drawn in it; "text", the movie, the text; "button", the
// movie, its call and its words ("" for none); "overflow", the movie, a
// text and what it runs past (its box: the smallest button or panel it
// starts on; or the screen), or a button and the panel it starts on but
// leaves; "overlap", the movie and two texts drawn over each other, or a
// text or button of the movie drawn over another movie's where no opaque
// panel hides the lower one (DrawnFrameOverlaps). A test reads it. Movies faded out of sight are
// listed but not measured.
class DrawnTextsFile {
 public:
  explicit DrawnTextsFile(const char* path) : file_(std::fopen(path, "a")) {}
  ~DrawnTextsFile() {
    if (file_ != nullptr) std::fclose(file_);
  }
  void Note(const platform::moviekit::DrawnWords& words) {
    if (file_ == nullptr) return;
    const char* code = LanguageCode();
    const std::string language = code != nullptr ? code : "";
    if (language != language_) {
      language_ = language;
      Line("language\t" + language_);
    }
    for (const auto& t : words.texts) Line("text\t" + words.movie + "\t" + t.text);
    for (const auto& b : words.buttons) Line("button\t" + words.movie + "\t" + b.call + "\t" + b.label);
    NoteFrame(words);
    if (!Seen(words)) return;
    for (const auto& t : words.texts) {
      const char* past = RunsPast(t, words);
      if (past != nullptr) Line("overflow\t" + words.movie + "\t" + t.text + "\t" + past);
    }
    // A button that starts on a panel ends on it too.
    for (const auto& b : words.buttons) {
      const platform::moviekit::DrawnPanel* panel = nullptr;
      for (const auto& p : words.panels) {
        if (b.x0 < p.x0 || b.x0 >= p.x1 || b.y0 < p.y0 || b.y0 >= p.y1) continue;
        if (panel == nullptr || (p.x1 - p.x0) * (p.y1 - p.y0) < (panel->x1 - panel->x0) * (panel->y1 - panel->y0))
          panel = &p;
      }
      if (panel != nullptr && !Holds(Box(*panel), Box(b)))
        Line("overflow\t" + words.movie + "\t" + (b.label.empty() ? b.call : b.label) + "\tits panel");
    }
    for (size_t i = 0; i < words.texts.size(); ++i) {
      for (size_t j = i + 1; j < words.texts.size(); ++j) {
        if (Meet(Box(words.texts[i]), Box(words.texts[j])))
          Line("overlap\t" + words.movie + "\t" + words.texts[i].text + "\t" + words.texts[j].text);
      }
    }
  }

 private:
  // A text keeps a quarter of its letters' height clear of its box's right
  // edge, so that its last letter does not touch the frame; it stays within
  // the box's foot and on the stage.
  static const char* RunsPast(const platform::moviekit::DrawnText& t, const platform::moviekit::DrawnWords& words) {
    const Rect text = Box(t);
    if (text.x0 < -0.5f || text.y0 < -0.5f || text.x1 > platform::moviekit::kStageWidth + 0.5f ||
        text.y1 > platform::moviekit::kStageHeight + 0.5f)
      return "the screen";
    const Rect* box = nullptr;
    Rect smallest{};
    auto consider = [&](const Rect& r) {
      if (t.x < r.x0 || t.x >= r.x1 || t.y < r.y0 || t.y >= r.y1) return;
      if (box != nullptr && (r.x1 - r.x0) * (r.y1 - r.y0) >= (smallest.x1 - smallest.x0) * (smallest.y1 - smallest.y0))
        return;
      smallest = r;
      box = &smallest;
    };
    for (const auto& b : words.buttons) consider(Box(b));
    for (const auto& p : words.panels) consider(Box(p));
    if (box == nullptr) return nullptr;
    if (text.x1 > box->x1 - t.height * 0.25f + 0.5f || text.y1 > box->y1 + 0.5f) return "its box";
    return nullptr;
  }

  // Movies are drawn one after the other each frame, bottom first; a movie
  // drawn again starts the next frame. Once a frame is whole, each movie's
  // texts and buttons are checked against those of the movies beneath: one
  // drawn over another, with no panel of its own (or of a movie between)
  // hiding what lies under it, is two things in one place.
  void NoteFrame(const platform::moviekit::DrawnWords& words) {
    for (const auto& seen : frame_) {
      if (seen.movie != words.movie) continue;
      CheckFrame();
      frame_.clear();
      break;
    }
    frame_.push_back(words);
  }
  void CheckFrame() {
    for (const std::string& overlap : DrawnFrameOverlaps(frame_)) Line("overlap\t" + overlap);
  }

  void Line(const std::string& line) {
    if (!seen_.insert(language_ + "\n" + line).second) return;
    std::fprintf(file_, "%s\n", line.c_str());
    std::fflush(file_);
  }
  std::FILE* file_;
  std::string language_ = "?";
  std::set<std::string> seen_;
  std::vector<platform::moviekit::DrawnWords> frame_;
};

std::unique_ptr<DrawnTextsFile> g_drawnTexts;

// The buttons the movies drew, for the scripted player's clicks: a click
// goes only where a person could see a button. The movies are drawn one
// after the other each frame, bottom first; a movie drawn again starts the
// next frame, so a released or hidden movie's buttons last one frame more
// at most.
struct DrawnFrames {
  std::vector<platform::moviekit::DrawnWords> last;     // the frame before
  std::vector<platform::moviekit::DrawnWords> current;  // this frame so far
  void Note(const platform::moviekit::DrawnWords& words) {
    for (const auto& seen : current) {
      if (seen.movie != words.movie) continue;
      last = std::move(current);
      current.clear();
      break;
    }
    current.push_back(words);
  }
};
std::unique_ptr<DrawnFrames> g_drawnFrames;

std::string Simplified(const std::string& words) {
  std::string out;
  for (char c : words) {
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += lower;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Whether a movie drawn over another takes a click at (x, y) of the stage:
// a panel of mostly opaque colour there, or a button (a filled shape too).
bool TakesClickAt(const platform::moviekit::DrawnWords& movie, float x, float y) {
  auto holds = [x, y](float x0, float y0, float x1, float y1) { return x >= x0 && x < x1 && y >= y0 && y < y1; };
  for (const auto& p : movie.panels) {
    if (p.opacity * movie.opacity >= 0.5f && holds(p.x0, p.y0, p.x1, p.y1)) return true;
  }
  if (movie.opacity < 0.5f) return false;
  for (const auto& b : movie.buttons) {
    if (holds(b.x0, b.y0, b.x1, b.y1)) return true;
  }
  return false;
}

// Whether nothing of another movie drawn over the frame's `movie` takes a
// click at (x, y): a person sees what is there.
bool UncoveredAt(const std::vector<platform::moviekit::DrawnWords>& frame, size_t movie, float x, float y) {
  for (size_t above = movie + 1; above < frame.size(); ++above) {
    if (frame[above].movie != frame[movie].movie && TakesClickAt(frame[above], x, y)) return false;
  }
  return true;
}

// A button the script names by its words, or (one whose words are not its
// own, such as an arrow, a picture or a keyboard's key under the row of
// letters) by its call's name. A person clicks what they see: a button
// under a screen drawn over its middle (a modal's panel, another button) is
// not one, since the click there would land on that screen; the script
// waits until it is uncovered.
const platform::moviekit::DrawnButton* FindDrawnButton(const std::vector<platform::moviekit::DrawnWords>& frame,
                                                       const std::string& words) {
  auto uncovered = [&frame](size_t movie, const platform::moviekit::DrawnButton& b) {
    return UncoveredAt(frame, movie, (b.x0 + b.x1) * 0.5f, (b.y0 + b.y1) * 0.5f);
  };
  for (size_t movie = frame.size(); movie-- > 0;) {
    for (const auto& b : frame[movie].buttons) {
      if (Simplified(b.label) == words && uncovered(movie, b)) return &b;
    }
    for (const auto& b : frame[movie].buttons) {
      const std::string call = Simplified(b.call);
      if ((call == words || (!b.args.empty() && call + ":" + Simplified(b.args) == words)) && uncovered(movie, b))
        return &b;
    }
  }
  return nullptr;
}

// A text the script names by its words, or (a script played in every
// language) by the string it shows ("$gui_press_start"), drawn where a
// person can read it: in a movie not faded away, with nothing that takes a
// click (an opaque panel, a button) of a movie above over its middle.
const platform::moviekit::DrawnText* FindDrawnText(const std::vector<platform::moviekit::DrawnWords>& frame,
                                                   const std::string& words) {
  for (size_t movie = frame.size(); movie-- > 0;) {
    if (!Seen(frame[movie])) continue;
    for (const auto& t : frame[movie].texts) {
      if (Simplified(t.text) != words && (t.source.empty() || t.source[0] != '$' || Simplified(t.source) != words))
        continue;
      if (UncoveredAt(frame, movie, t.x + t.width * 0.5f, t.y + t.height * 0.5f)) return &t;
    }
  }
  return nullptr;
}

// The stage (800 x 450) covers the window's client area, as the pointer does.
bool FindButtonForScript(const std::string& words, bool textsToo, int32_t* x, int32_t* y) {
  if (!g_drawnFrames) return false;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  if (const platform::moviekit::DrawnButton* b = FindDrawnButton(g_drawnFrames->current, words)) {
    x0 = b->x0, y0 = b->y0, x1 = b->x1, y1 = b->y1;
  } else if (const platform::moviekit::DrawnButton* l = FindDrawnButton(g_drawnFrames->last, words)) {
    x0 = l->x0, y0 = l->y0, x1 = l->x1, y1 = l->y1;
  } else {
    const platform::moviekit::DrawnText* t = nullptr;
    if (textsToo) t = FindDrawnText(g_drawnFrames->current, words);
    if (textsToo && t == nullptr) t = FindDrawnText(g_drawnFrames->last, words);
    if (t == nullptr) return false;
    x0 = t->x, y0 = t->y, x1 = t->x + t->width, y1 = t->y + t->height;
  }
  const platform::win::WindowId window = GetMainWindow();
  if (!platform::win::WindowExists(window)) return false;
  const platform::win::ClientSize client = platform::win::GetClientSize(window);
  *x = static_cast<int32_t>((x0 + x1) * 0.5f * static_cast<float>(client.width) / 800.0f);
  *y = static_cast<int32_t>((y0 + y1) * 0.5f * static_cast<float>(client.height) / 450.0f);
  return true;
}

}  // namespace

// What the player sees decides: a lower movie's text or button with an upper
// movie's text or button over part of it is a fault (a label half hidden
// under a key), whatever the upper thing is drawn with; only a mostly opaque
// panel of the upper movie, or of one between, that holds the whole meeting
// place hides the lower thing first (a menu dimmed under a modal box). A
// button of a movie between hides what lies under it too: that button and
// the lower thing are then a pair of their own.
std::vector<std::string> DrawnFrameOverlaps(const std::vector<platform::moviekit::DrawnWords>& frame) {
  struct Thing {
    Rect box;
    std::string name;
  };
  auto things = [](const platform::moviekit::DrawnWords& w) {
    std::vector<Thing> out;
    for (const auto& t : w.texts) out.push_back({Box(t), t.text});
    for (const auto& b : w.buttons) out.push_back({Box(b), b.label.empty() ? b.call : b.label});
    return out;
  };
  auto hidden = [&frame](const Rect& place, size_t lower, size_t upper) {
    for (size_t m = lower + 1; m <= upper; ++m) {
      if (!Seen(frame[m])) continue;
      for (const auto& p : frame[m].panels) {
        if (p.opacity * frame[m].opacity >= 0.5f && Holds(Box(p), place)) return true;
      }
      if (m == upper || frame[m].opacity < 0.5f) continue;
      for (const auto& b : frame[m].buttons) {
        if (Holds(Box(b), place)) return true;
      }
    }
    return false;
  };
  std::vector<std::string> out;
  for (size_t upper = 1; upper < frame.size(); ++upper) {
    if (!Seen(frame[upper])) continue;
    const std::vector<Thing> over = things(frame[upper]);
    for (size_t lower = 0; lower < upper; ++lower) {
      if (!Seen(frame[lower]) || frame[lower].movie == frame[upper].movie) continue;
      for (const Thing& under : things(frame[lower])) {
        for (const Thing& on : over) {
          if (!Meet(on.box, under.box)) continue;
          const Rect both{std::max(on.box.x0, under.box.x0), std::max(on.box.y0, under.box.y0),
                          std::min(on.box.x1, under.box.x1), std::min(on.box.y1, under.box.y1)};
          if (hidden(both, lower, upper)) continue;
          out.push_back(frame[upper].movie + "\t" + on.name + "\t" + frame[lower].movie + "\t" + under.name);
        }
      }
    }
  }
  return out;
}

void InstallMovieLayerLink() {
  const char* drawnTexts = std::getenv("ZANVIL_DRAWN_TEXTS");
  if (drawnTexts != nullptr && *drawnTexts != '\0') g_drawnTexts = std::make_unique<DrawnTextsFile>(drawnTexts);
  // Only a scripted player reads the drawn buttons; a person's run keeps
  // its frames free of the bookkeeping.
  const char* script = std::getenv("ZANVIL_INPUT_SCRIPT");
  if (script != nullptr && *script != '\0') {
    g_drawnFrames = std::make_unique<DrawnFrames>();
    platform::input::SetButtonFinder(&FindButtonForScript);
  }
  if (g_drawnTexts || g_drawnFrames) {
    platform::moviekit::SetDrawObserver([](const platform::moviekit::DrawnWords& words) {
      if (g_drawnTexts) g_drawnTexts->Note(words);
      if (g_drawnFrames) g_drawnFrames->Note(words);
    });
  }
  InterfaceHooks hooks;
  hooks.languageCode = &LanguageCode;
  hooks.backBufferSize = &BackBufferSize;
  hooks.releasePointerInput = &ReleasePointerInput;
  hooks.requestThumbnail = &RequestThumbnail;
  hooks.findThumbnail = &FindThumbnail;
  hooks.slotThumbnail = &SlotThumbnail;
  // An online gallery item's thumbnail, once the store's picture cache has it.
  hooks.cachedFile = [](const char* name) {
    InterfaceBlock block;
    if (ZanvilLocker::sInstance == nullptr) return block;
    const std::pair<const uint8_t*, uint32_t> file = ZanvilLocker::sInstance->GetCachedFile(name);
    block.data = file.first;
    block.size = static_cast<int32_t>(std::min<uint32_t>(file.second, INT32_MAX));
    return block;
  };
  hooks.pointerState = &PointerPlace;
  Interface()->SetHooks(hooks);
  ScaleformGFxManager::SetInterface(Interface());
  ScaleformGFxManager::SetRenderBackend(Backend());
  StringManager::SetTableLookup(&FindGameText);
}

void RemoveMovieLayerLink() {
  platform::moviekit::SetDrawObserver(nullptr);
  platform::input::SetButtonFinder(nullptr);
  g_drawnTexts.reset();
  g_drawnFrames.reset();
  ScaleformGFxManager::UnhookPointer();
  StringManager::SetTableLookup(nullptr);
  ScaleformGFxManager::SetInterface(nullptr);
}

bool OpenFirstInterfaceMovie() {
  if (ScaleformGFxManager::IsMovieLoaded(kBootInterfaceMovie)) return true;
  if (ScaleformGFxManager::LoadMovie(kBootInterfaceMovie, 2, kMovieVisible) != nullptr) return true;
  Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: the boot flow's first screen %s cannot be opened\n",
                     kBootInterfaceMovie);
  return false;
}

void ReleaseMovieLayerDrawing() { Backend()->ReleaseShaderCoreObjects(); }

uint64_t MovieLayerPrimitivesDrawn() { return Backend()->PrimitivesDrawn(); }

void PrintMovieLayerSummary() {
  // A scripted player held on a button that never showed played nothing
  // after it: say which, so a run that ends early reads as failed.
  const std::string held = platform::input::ScriptHeldOn();
  if (!held.empty())
    Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: the scripted player was still held on \"%s\" (%d of its steps not played)\n",
                       held.c_str(), platform::input::PendingScriptEvents());
  std::string names;
  for (const std::string& name : ScaleformGFxManager::OpenedMovies())
    names += (names.empty() ? "" : ", ") + name;
  // The list outgrows one print (kPrintBufferSize): the line goes out in
  // pieces, which the devices write one after the other.
  const std::string line = "zanvil: summary: interface movies opened: " + (names.empty() ? "none" : names) +
                           "; movie primitives drawn: " + std::to_string(Backend()->PrimitivesDrawn()) + "\n";
  constexpr size_t kPiece = Plim::kPrintBufferSize - 1;
  for (size_t at = 0; at < line.size(); at += kPiece)
    Plim::PrintChannel(Plim::kPrintChStd, "%s", line.substr(at, kPiece).c_str());
  const MoviePressRecord& presses = ScaleformGFxManager::Presses();
  std::string last;
  if (presses.claimed > 0) {
    last = ", the last by " + presses.lastMovie + " at (" + std::to_string(presses.lastX) + ", " +
           std::to_string(presses.lastY) + ") px";
  }
  Plim::PrintChannel(
      Plim::kPrintChStd,
      "zanvil: summary: pointer moves sent to the interface movies: %llu; pointer presses: %llu, "
      "claimed by a movie: %llu%s\n",
      static_cast<unsigned long long>(presses.moves), static_cast<unsigned long long>(presses.sent),
      static_cast<unsigned long long>(presses.claimed), last.c_str());
}
