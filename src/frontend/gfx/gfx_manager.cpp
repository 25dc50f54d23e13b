/*
 * Runs interface movies in a fixed table of slots, which shares one static state with the focus
 * requests and the loader's objects. CreateLoader hands the kit its callbacks and renderer, so the
 * interface and backend must be set before it. LoadMovie ties a free slot to a kit view, and
 * loads, releases and level changes re-sort the draw order. Update advances one group of movies;
 * RenderView advances the other group and then draws from the lowest level up. Presses and the
 * Back button search from the highest level down, among the movies that the current focus level
 * lets take input.
 */
#include "frontend/gfx/gfx_manager.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "framework/input/pointer/pointer.h"
#include "framework/time/time_manager.h"
#include "frontend/gfx/gfx_resource_tables.h"
#include "frontend/gfx/movie_render_backend.h"
#include "frontend/gfx/scaleform_renderer.h"
#include "frontend/gfx/zanvil_scaleform_interface.h"
#include "services/core/print.h"
#include "services/streaming/resource_table.h"

namespace mk = platform::moviekit;

namespace {

// One entry per owner, whose address is the key. The source file name is kept as a bare pointer,
// so it has to outlive the entry; a string literal does.
struct FocusRequest {
  const void* owner = nullptr;
  const char* sourceFile = nullptr;
  int32_t sourceLine = 0;
  int32_t level = 0;
};

// Bounds the list of opened files: once 64 different names are in it, further names are not
// recorded.
constexpr size_t kOpenedKeep = 64;
constexpr uint32_t kEngineTextureFlags = 0xC0000;

// The constructor fills the order table so that it holds valid slot pointers before the first
// sort. The input and frame loops dereference its entries without a null check.
struct ManagerState {
  ManagerState() {
    for (int i = 0; i < ScaleformGFxManager::kMovieSlots; ++i) order[i] = &slots[i];
  }
  MovieSlot slots[ScaleformGFxManager::kMovieSlots];
  // A permutation of the slots, with the highest draw level first and free slots last. Drawing
  // walks it backwards, hit tests walk it forwards.
  MovieSlot* order[ScaleformGFxManager::kMovieSlots];
  FocusRequest focus[ScaleformGFxManager::kMaxFocusRequests];
  int32_t focusCount = 0;
  // Cached result of the focus table, which the eligibility test compares for equality and not as
  // a minimum: at focus level 3 a movie at level 5 gets no input unless it has the any-focus flag.
  int32_t focusLevel = 0;
  // Movies below this level are not advanced, though they are still drawn. At 0, a visible movie
  // at level -1 stays on its current frame.
  int32_t minimumAdvanceLevel = 0;
  ZanvilScaleformInterface* iface = nullptr;
  MovieRenderBackend* backend = nullptr;
  std::unique_ptr<ScaleformRenderer> renderer;
  int32_t frontEndObject = -1;
  std::vector<MovieFontMapping> fontMap;
  int32_t fontLibraryFonts = -1;  // -1: no font library installed
  MovieSlot* fontMovie = nullptr;
  MovieGlyphCache glyphCache;
  std::vector<std::string> opened;
  GFxResourceHandler handlers[5] = {
      GFxResourceHandler(GFxResourceHandler::Kind::kFep), GFxResourceHandler(GFxResourceHandler::Kind::kFcb),
      GFxResourceHandler(GFxResourceHandler::Kind::kTca), GFxResourceHandler(GFxResourceHandler::Kind::kSft),
      GFxResourceHandler(GFxResourceHandler::Kind::kGfx)};
  // Static like the handlers themselves, so a second manager object does not register them again.
  bool handlersRegistered = false;
  bool pointerHooked = false;
  MoviePressRecord presses;
};

// Built on the first call, so code that runs during static initialisation can already use it.
ManagerState& S() {
  static ManagerState state;
  return state;
}

// Compares addresses and never reads through the argument, so a stale or foreign pointer simply
// gives null, as null itself does.
MovieSlot* OwnSlot(const MovieSlot* slot) {
  for (MovieSlot& s : S().slots) {
    if (&s == slot) return &s;
  }
  return nullptr;
}

// The kit may have been reset under a slot (tests do); such a slot is free.
bool Used(const MovieSlot& s) { return s.slot >= 0 && mk::LoadSerial(s.slot) == s.serial; }

// Visible, not input-less, and at the focus level or taking input at any.
bool Eligible(const MovieSlot& s) {
  return Used(s) && (s.flags & kMovieVisible) != 0 && (s.flags & kMovieNoInput) == 0 &&
         (s.drawLevel == S().focusLevel || (s.flags & kMovieInputAnyFocus) != 0);
}

// The backend is asked first and the interface's hook only when there is no backend. If either
// dimension comes back as zero or less, both are replaced by the stage size, so callers can count
// on positive values.
void BackBuffer(int32_t* width, int32_t* height) {
  *width = 0;
  *height = 0;
  if (S().backend != nullptr) {
    S().backend->BackBufferSize(width, height);
  } else if (S().iface != nullptr && S().iface->Hooks().backBufferSize != nullptr) {
    S().iface->Hooks().backBufferSize(width, height);
  }
  if (*width <= 0 || *height <= 0) {
    // Without a device the stage maps one to one.
    *width = static_cast<int32_t>(mk::kStageWidth);
    *height = static_cast<int32_t>(mk::kStageHeight);
  }
}

// Moves bits 0 and 1 up to bits 4 and 5, and bits 3 to 6 down to bits 0 to 3; other bits, 0x04
// among them, are dropped. For example 0x09 becomes 0x10 | 0x01 = 0x11.
uint32_t FontStyle(uint32_t bits) {
  uint32_t style = 0;
  if (bits & 0x01) style |= 0x10;
  if (bits & 0x02) style |= 0x20;
  if (bits & 0x08) style |= 0x01;
  if (bits & 0x10) style |= 0x02;
  if (bits & 0x20) style |= 0x04;
  if (bits & 0x40) style |= 0x08;
  return style;
}

// Works in two passes: the first sends the event to the movies that take input, the second finds
// which one claims the place. Eligibility is tested again in the second pass because handling the
// event may have released or changed a movie. Only the lowest set bit of the mask is sent: 0x6
// gives button 1.
int32_t MouseButton(int32_t mouseIndex, int32_t x, int32_t y, uint32_t buttons, uint8_t type) {
  // An empty mask has to leave here, since the search below would find no set bit and shift past
  // the width of the integer.
  if (buttons == 0) return 0;
  int32_t button = 0;
  while ((buttons & (1u << button)) == 0) ++button;
  mk::Event e;
  e.type = type;
  e.x = static_cast<float>(x);
  e.y = static_cast<float>(y);
  e.button = button;
  e.mouseIndex = mouseIndex;
  MovieSlot* const* order = S().order;
  // Delivery does not depend on a hit: eligible movies get the event even when the pointer is
  // elsewhere.
  for (int i = 0; i < ScaleformGFxManager::kMovieSlots; ++i) {
    if (Eligible(*order[i])) mk::HandleEvent(order[i]->slot, e);
  }
  MoviePressRecord& record = S().presses;
  // Counted once per press, even when no movie was eligible to receive it.
  if (type == mk::Event::kMouseDown) ++record.sent;
  for (int i = 0; i < ScaleformGFxManager::kMovieSlots; ++i) {
    const MovieSlot& s = *order[i];
    // A movie without a report flag is passed over even if it covers the point, so a lower movie
    // that has one can still claim the press.
    if (!Eligible(s) || (s.flags & (kMovieHitReports1 | kMovieHitReports2)) == 0) continue;
    if (!mk::HitTest(s.slot, e.x, e.y, mk::kHitTestShapes)) continue;
    if (type == mk::Event::kMouseDown) {
      ++record.claimed;
      record.lastMovie = s.file;
      record.lastX = x;
      record.lastY = y;
    }
    // With both report flags set, 1 wins.
    return (s.flags & kMovieHitReports1) != 0 ? 1 : 2;
  }
  return 0;
}

// Pointer space (800 x 450, whatever the window) to back-buffer pixels.
void PointerToPixels(float x, float y, int32_t* px, int32_t* py) {
  // Scales each axis by buffer size over stage size and drops the fraction. With a 1600 x 900
  // buffer, (400, 225) becomes 400 * 1600 / 800 = 800 and 225 * 900 / 450 = 450.
  int32_t width = 0, height = 0;
  BackBuffer(&width, &height);
  *px = static_cast<int32_t>(x * static_cast<float>(width) / mk::kStageWidth);
  *py = static_cast<int32_t>(y * static_cast<float>(height) / mk::kStageHeight);
}

// The pointer's own hooks: its moves come in pixels; its buttons at the
// pointer's current place.
void PointerMoved(int32_t player, int32_t x, int32_t y) { ScaleformGFxManager::OnMouseMove(x, y, player); }
void PointerButton(int32_t player, int32_t button, bool down) {
  const PointerState* state = Pointer::Get().GetPlayerState(player);
  // The button number becomes a shift count for a 32-bit mask, so it has to stay within 0 to 31.
  if (state == nullptr || button < 0 || button > 31) return;
  int32_t px = 0, py = 0;
  PointerToPixels(state->x, state->y, &px, &py);
  if (down) {
    ScaleformGFxManager::OnMouseDown(player, px, py, 1u << button);
  } else {
    ScaleformGFxManager::OnMouseUp(player, px, py, 1u << button);
  }
}
void PointerPressed(int32_t player, int32_t button) { PointerButton(player, button, true); }
void PointerReleased(int32_t player, int32_t button) { PointerButton(player, button, false); }

// Pictures a movie names by file are engine textures found or loaded by that
// name, shown at the size the movie gives.
mk::Texture* CreateImageByName(const std::string& name, int32_t width, int32_t height) {
  ManagerState& s = S();
  if (s.renderer == nullptr || s.backend == nullptr) return nullptr;
  // The cast relies on our renderer creating ScaleformTexture objects and nothing else.
  ScaleformTexture* texture = static_cast<ScaleformTexture*>(s.renderer->CreateTexture());
  if (texture == nullptr) return nullptr;
  // Sizes are narrowed to 16 bits, so a dimension above 65535 would wrap.
  texture->SetSize(static_cast<uint16_t>(width), static_cast<uint16_t>(height));
  texture->BindEngineTexture(s.backend->LoadEngineTexture(kEngineTextureFlags, name.c_str()));
  return texture;
}

}  // namespace

bool MovieSlot::IsLoaded() const { return Used(*this); }

ScaleformGFxManager* ScaleformGFxManager::sInstance = nullptr;

ScaleformGFxManager::ScaleformGFxManager() { sInstance = this; }

// The kit is a process-wide object of its own that may already be gone when
// a static manager object is destroyed at exit, so the slots and the
// renderer are left to the process end rather than handed back to it. So is
// the pointer module: its hooks stay, plain functions that nothing calls
// once the frames have stopped.
ScaleformGFxManager::~ScaleformGFxManager() {
  // A manager constructed later may have taken over the pointer; it is cleared only while it still
  // names this object.
  if (sInstance == this) sInstance = nullptr;
  if (S().handlersRegistered) Stop();
}

void ScaleformGFxManager::SetInterface(ZanvilScaleformInterface* object) { S().iface = object; }
ZanvilScaleformInterface* ScaleformGFxManager::Interface() { return S().iface; }
// CreateLoader builds the renderer from the backend set at that time. A backend set afterwards
// changes the buffer size and the front-end object's drawing, but not the renderer.
void ScaleformGFxManager::SetRenderBackend(MovieRenderBackend* backend) { S().backend = backend; }
ScaleformRenderer* ScaleformGFxManager::Renderer() { return S().renderer.get(); }

// Movies loaded earlier keep their slots, but focus requests made before this call are dropped and
// their owners must ask again.
ModuleResult ScaleformGFxManager::Start() {
  SetUpdatePass(1);
  ManagerState& s = S();
  // The negative check makes a second Start reuse the render object instead of creating another.
  if (s.backend != nullptr && s.frontEndObject < 0) {
    s.frontEndObject = s.backend->CreateRenderObject(s.backend->DefaultTexture(), "MISC", 0, "VLIT");
  }
  s.focusLevel = 0;
  s.focusCount = 0;
  s.minimumAdvanceLevel = 0;
  SortMovieSlots();
  return ModuleResult::Done;
}

// Takes back only the resource handlers. Loaded movies, the renderer and the pointer hooks stay as
// they are, and a second call finds the flag cleared and does nothing.
ModuleResult ScaleformGFxManager::Stop() {
  ManagerState& s = S();
  if (s.handlersRegistered) {
    for (GFxResourceHandler& h : s.handlers) SAS::UnregisterTypeHandler(&h);
    s.handlersRegistered = false;
  }
  return ModuleResult::Done;
}

ModuleResult ScaleformGFxManager::Update(const int32_t*) {
  AdvanceMovies(true);
  return ModuleResult::Done;
}

ModuleResult ScaleformGFxManager::RenderView(RFW::View*, const int32_t*) {
  ManagerState& s = S();
  if (s.backend != nullptr && s.frontEndObject >= 0) {
    // One mid-grey triangle off screen keeps the front-end object in the frame.
    MovieVertex corners[3];
    const float xy[3][2] = {{1, 1}, {2, 1}, {1, 2}};
    const int16_t uv[3][2] = {{0, 0}, {0, 4096}, {4096, 4096}};
    for (int i = 0; i < 3; ++i) {
      corners[i].x = xy[i][0];
      corners[i].y = xy[i][1];
      corners[i].colour = corners[i].colour2 = 0xFF808080u;
      corners[i].u = uv[i][0];
      corners[i].v = uv[i][1];
    }
    s.backend->BeginPrimitive(kVertexFormatColour);
    s.backend->AddStrip(corners, 3);
    s.backend->EndPrimitiveBatch();
    s.backend->SubmitPrimitive(32, s.frontEndObject);
  }
  DisplayMovies();
  return ModuleResult::Done;
}

// --- Loader and fonts -----------------------------------------------------------

void ScaleformGFxManager::CreateLoader() {
  if (mHasLoader) return;
  ManagerState& s = S();
  // Looks the interface up on each open, so an interface set later is used at once. The command
  // handler and translator below are instead taken from the one present now.
  mk::SetFileOpener([](const std::string& url) -> std::unique_ptr<mk::File> {
    ZanvilScaleformInterface* iface = S().iface;
    if (iface == nullptr) return nullptr;
    return iface->OpenFile(url.c_str());
  });
  if (s.backend != nullptr) {
    s.renderer.reset(ScaleformRenderer::CreateRenderer(s.backend));
    // The kit is given a bare pointer while the state keeps ownership, so the kit must be detached
    // before the renderer is destroyed, as ResetForTesting does.
    mk::SetRenderer(s.renderer.get());
  }
  mk::SetImageCreator(&CreateImageByName);
  if (s.iface != nullptr) {
    mk::SetCommandHandler(s.iface->CreateFSCommandHandler());
    mk::SetTranslator(s.iface->CreateTranslator());
  }
  if (!s.handlersRegistered) {
    for (GFxResourceHandler& h : s.handlers)
      SAS::RegisterTypeHandler(GFxResourceHandler::TypeName(h.kind()), &h);
    s.handlersRegistered = true;
  }
  Pointer& pointer = Pointer::Get();
  pointer.hooks.move = &PointerMoved;
  pointer.hooks.press = &PointerPressed;
  pointer.hooks.release = &PointerReleased;
  s.pointerHooked = true;
  mHasLoader = true;
}

// Clears only the hooks that still point at this manager's functions, so a hook someone else has
// installed since then is kept.
void ScaleformGFxManager::UnhookPointer() {
  ManagerState& s = S();
  if (!s.pointerHooked) return;
  Pointer& pointer = Pointer::Get();
  if (pointer.hooks.move == &PointerMoved) pointer.hooks.move = nullptr;
  if (pointer.hooks.press == &PointerPressed) pointer.hooks.press = nullptr;
  if (pointer.hooks.release == &PointerReleased) pointer.hooks.release = nullptr;
  s.pointerHooked = false;
}

// Without an interface or a language record the previous fonts stay in force. LoadMovie refuses a
// file that is already in a slot, so release the old font movie before installing the same file
// again; otherwise the map ends up empty.
void ScaleformGFxManager::InstallFonts() {
  ManagerState& s = S();
  GFxLanguageRecord language;
  if (s.iface == nullptr || !s.iface->GetLanguage(&language)) return;
  s.fontMap.clear();
  // Flags of 0 leave the font movie invisible, so the frame loops neither advance nor draw it and
  // it gets no input. It still occupies one of the ten slots.
  s.fontMovie = LoadMovie(language.fontMovie, 0, 0);
  if (s.fontMovie != nullptr) {
    s.fontLibraryFonts = static_cast<int32_t>(mk::MovieFonts(s.fontMovie->slot).size());
    for (uint32_t m = 0; m < language.mappingCount; ++m) {
      const GFxFontMapping& mapping = language.mappings[m];
      s.fontMap.push_back({mapping.fontName, mapping.mappedFontName, FontStyle(mapping.styleBits), 1.0f});
    }
  }
  // Configured whether or not the font movie loaded.
  s.glyphCache = MovieGlyphCache();
  s.glyphCache.configured = true;
}

void ScaleformGFxManager::FlushMeshCache() {}

const std::vector<MovieFontMapping>& ScaleformGFxManager::FontMap() { return S().fontMap; }
int32_t ScaleformGFxManager::FontLibraryFonts() { return S().fontLibraryFonts; }
MovieSlot* ScaleformGFxManager::FontMovie() { return S().fontMovie; }
const MovieGlyphCache& ScaleformGFxManager::GlyphCache() { return S().glyphCache; }

// --- Slots ----------------------------------------------------------------------

MovieSlot* ScaleformGFxManager::LoadMovie(const char* file, int32_t drawLevel, uint32_t flags) {
  if (file == nullptr || IsMovieLoaded(file)) return nullptr;
  ManagerState& s = S();
  MovieSlot* slot = nullptr;
  // A slot is found before the kit is asked, so a full table fails without loading anything.
  for (MovieSlot& candidate : s.slots) {
    if (!Used(candidate)) {
      slot = &candidate;
      break;
    }
  }
  if (slot == nullptr) return nullptr;
  const int32_t view = mk::LoadMovie(file, drawLevel, flags);
  // Nothing has been written to the slot yet, so a refused movie leaves it free.
  if (view == mk::kNoSlot) {
    // The screen it draws stays empty: the player is told which and why.
    Plim::PrintChannel(Plim::kPrintChAlert, "interface movie %s refused: %s; it is not shown\n", file,
                       mk::LastLoadError().c_str());
    return nullptr;
  }
  mk::SetBackgroundAlpha(view, 0.0f);
  mk::SetViewAlignment(view, 0);
  mk::SetMouseCursorCount(view, 2);
  // View and serial must be stored before the viewport and sort calls below, because both skip a
  // slot whose serial does not match the kit's.
  slot->slot = view;
  slot->serial = mk::LoadSerial(view);
  slot->drawLevel = drawLevel;
  slot->flags = flags;
  slot->file = file;
  SetMovieViewport(slot);
  // Tells the new movie where the pointer is now instead of waiting for the next move. It is sent
  // whatever the flags or focus level, and is not counted in the press record.
  if (s.iface != nullptr) {
    int32_t x = 0, y = 0;
    s.iface->GetPointerPosition(&x, &y);
    mk::Event move;
    move.type = mk::Event::kMouseMove;
    move.x = static_cast<float>(x);
    move.y = static_cast<float>(y);
    mk::HandleEvent(view, move);
  }
  // Comes after the slot is filled in, so a call the movie makes to the game during this advance
  // can be matched to its slot.
  mk::AdvanceMovie(view, 0.0f, 0);
  SortMovieSlots();
  if (s.opened.size() < kOpenedKeep &&
      std::find(s.opened.begin(), s.opened.end(), slot->file) == s.opened.end()) {
    s.opened.push_back(slot->file);
  }
  return slot;
}

// The slot itself is never freed, only emptied, and the next load may reuse it. A pointer kept
// after release would then refer to a different movie, so callers should drop theirs.
bool ScaleformGFxManager::ReleaseMovie(MovieSlot* slot) {
  MovieSlot* own = OwnSlot(slot);
  if (own == nullptr) return false;
  ClearMovieSlot(own);
  SortMovieSlots();
  return false;
}

bool ScaleformGFxManager::IsMovieLoaded(const char* file) {
  if (file == nullptr) return false;
  for (const MovieSlot& s : S().slots) {
    // The in-use check comes first because a slot whose view the kit has reset still holds its old
    // file name.
    if (Used(s) && strcasecmp(s.file.c_str(), file) == 0) return true;
  }
  return false;
}

// Leaves the draw order unsorted; the caller has to sort afterwards.
void ScaleformGFxManager::ClearMovieSlot(MovieSlot* slot) {
  MovieSlot* own = OwnSlot(slot);
  if (own == nullptr) return;
  // Released only while the serial matches. Otherwise the view number may by now belong to another
  // movie, which must not be released here.
  if (Used(*own)) mk::ReleaseMovie(own->slot);
  if (S().fontMovie == own) S().fontMovie = nullptr;
  own->slot = -1;
  own->serial = 0;
  own->drawLevel = 0;
  own->flags = 0;
  own->file.clear();
}

// A bubble sort that starts again from slot order, so the result depends only on use and levels
// and not on earlier sorts. Levels 1, free, 5 in slots 0 to 2 go to 0, 2, 1 after the first pass
// and 2, 0, 1 after the second. Only a strictly lower level is swapped, so among equals the lower
// slot index stays first, which means it is drawn later and hit-tested earlier.
void ScaleformGFxManager::SortMovieSlots() {
  ManagerState& s = S();
  for (int i = 0; i < kMovieSlots; ++i) s.order[i] = &s.slots[i];
  bool swapped = true;
  while (swapped) {
    swapped = false;
    for (int i = 0; i + 1 < kMovieSlots; ++i) {
      MovieSlot* a = s.order[i];
      MovieSlot* b = s.order[i + 1];
      if ((!Used(*a) && Used(*b)) || (Used(*a) && Used(*b) && a->drawLevel < b->drawLevel)) {
        std::swap(s.order[i], s.order[i + 1]);
        swapped = true;
      }
    }
  }
}

// Does not touch the focus level. A movie moved off that level stops getting input unless it has
// the any-focus flag.
void ScaleformGFxManager::SetDrawLevel(MovieSlot* slot, int32_t level) {
  MovieSlot* own = OwnSlot(slot);
  if (own == nullptr || !Used(*own)) return;
  own->drawLevel = level;
  SortMovieSlots();
}

void ScaleformGFxManager::SetMovieAlpha(const MovieSlot* slot, float alpha) {
  if (slot == nullptr || !Used(*slot)) return;
  // Infinities and NaN count as fully opaque rather than being clamped, since NaN has no order for
  // min and max to work with.
  mk::SetSlotAlpha(slot->slot, std::isfinite(alpha) ? std::max(0.0f, std::min(1.0f, alpha)) : 1.0f);
}

// A viewport is computed from the buffer size at the moment it is set, so loaded movies need this
// call after the size changes.
void ScaleformGFxManager::UpdateViewports() {
  for (MovieSlot* slot : S().order) {
    if (Used(*slot)) SetMovieViewport(slot);
  }
}

void ScaleformGFxManager::SetMovieViewport(MovieSlot* slot) {
  if (slot == nullptr || !Used(*slot)) return;
  int32_t width = 0, height = 0;
  BackBuffer(&width, &height);
  mk::Viewport vp;
  vp.bufferWidth = width;
  vp.bufferHeight = height;
  vp.width = width;
  vp.height = height;
  vp.scissorWidth = width;
  vp.scissorHeight = height;
  vp.flags = 4;
  mk::SetViewport(slot->slot, vp);
  mk::SetScaleMode(slot->slot, 3);
}

// Free slots are returned too; null means only that the index is out of range.
MovieSlot* ScaleformGFxManager::Slot(int index) {
  return index >= 0 && index < kMovieSlots ? &S().slots[index] : nullptr;
}

// Points at the live table, which each sort rewrites in place. The pointer stays valid, but an
// index may name a different movie after a load, a release or a level change.
const MovieSlot* const* ScaleformGFxManager::DrawOrder() { return S().order; }

const std::vector<std::string>& ScaleformGFxManager::OpenedMovies() { return S().opened; }

// --- Frames ------------------------------------------------------------------------

void ScaleformGFxManager::AdvanceMovies(bool fixedUpdate) {
  // The step is milliseconds in fixed point with 16 fraction bits. For example 0x108000 is 16 +
  // 0x8000 / 65536 = 16.5 ms, or 0.0165 seconds.
  const int64_t step = TimeManager::Step();
  const float seconds = static_cast<float>(
      (static_cast<double>(step >> 16) + static_cast<double>(step & 0xFFFF) / 65536.0) * 0.001);
  ManagerState& s = S();
  for (int i = kMovieSlots - 1; i >= 0; --i) {
    const MovieSlot& slot = *s.order[i];
    if (!Used(slot) || slot.drawLevel < s.minimumAdvanceLevel || (slot.flags & kMovieVisible) == 0) continue;
    const bool displayPass = (slot.flags & kMovieDisplayPassAdvance) != 0;
    // True when exactly one of the two is set: the fixed update takes movies without the
    // display-pass flag, the display pass takes those with it. A movie is therefore not advanced
    // twice in a frame that runs each pass once.
    if (displayPass != fixedUpdate) mk::AdvanceMovie(slot.slot, seconds, 0);
  }
}

void ScaleformGFxManager::DisplayMovies() {
  AdvanceMovies(false);
  ManagerState& s = S();
  // Goes backwards through the order so that the highest level is drawn last, on top of the
  // others.
  for (int i = kMovieSlots - 1; i >= 0; --i) {
    const MovieSlot& slot = *s.order[i];
    if (Used(slot) && (slot.flags & kMovieVisible) != 0) mk::Display(slot.slot);
  }
}

void ScaleformGFxManager::Advance(float seconds) { mk::Advance(seconds); }

// --- Focus -------------------------------------------------------------------------

bool ScaleformGFxManager::RequestInputFocus(int32_t level, const void* owner, const char* sourceFile,
                                            int32_t sourceLine) {
  // An owner that is already listed has its level changed in place, and the focus level becomes
  // the highest over the table. With A at 3 and B at 1, a new request by A for 0 gives max(0, 0,
  // 1) = 1, so a request can also lower the focus.
  ManagerState& s = S();
  int32_t candidate = level;
  bool found = false;
  for (int32_t i = 0; i < s.focusCount; ++i) {
    if (s.focus[i].owner == owner) {
      s.focus[i].level = level;
      found = true;
    }
    candidate = std::max(candidate, s.focus[i].level);
  }
  if (!found) {
    // Only a new owner can be refused. The return comes before the focus level is touched, so the
    // refused level has no effect.
    if (s.focusCount >= kMaxFocusRequests) {
      Plim::PrintChannel(Plim::kPrintChAlert, "ScaleformGFxManager: no room for a focus request from %s:%d\n",
                         sourceFile != nullptr ? sourceFile : "?", sourceLine);
      return false;
    }
    s.focus[s.focusCount++] = {owner, sourceFile, sourceLine, level};
  }
  if (candidate != s.focusLevel) {
    // The callback runs before the new level is stored, so code that reads FocusLevel inside it
    // still sees the old one. Lowering the level does not call it.
    if (candidate > s.focusLevel && s.iface != nullptr) s.iface->OnFocusRaised();
    s.focusLevel = candidate;
  }
  return true;
}

// The owner has at most one entry, so the search stops at the first match; later entries move down
// to close the gap. An unknown owner removes nothing, but the level is still recomputed.
void ScaleformGFxManager::ReleaseInputFocus(const void* owner) {
  ManagerState& s = S();
  for (int32_t i = 0; i < s.focusCount; ++i) {
    if (s.focus[i].owner != owner) continue;
    for (int32_t j = i; j + 1 < s.focusCount; ++j) s.focus[j] = s.focus[j + 1];
    --s.focusCount;
    break;
  }
  // Starting from 0 makes an empty table mean level 0 and keeps negative requests from pulling the
  // level below it here.
  int32_t level = 0;
  for (int32_t i = 0; i < s.focusCount; ++i) level = std::max(level, s.focus[i].level);
  s.focusLevel = level;
}

int32_t ScaleformGFxManager::FocusLevel() { return S().focusLevel; }
int32_t ScaleformGFxManager::FocusRequestCount() { return S().focusCount; }
bool ScaleformGFxManager::HasFocusAbove(int32_t level) { return S().focusLevel > level; }

// --- Input -------------------------------------------------------------------------

void ScaleformGFxManager::OnMouseMove(int32_t x, int32_t y, int32_t mouseIndex) {
  mk::Event e;
  e.type = mk::Event::kMouseMove;
  e.x = static_cast<float>(x);
  e.y = static_cast<float>(y);
  e.mouseIndex = mouseIndex;
  ++S().presses.moves;
  // A move cannot be claimed, so plain slot order is enough and no hit test is made.
  for (const MovieSlot& s : S().slots) {
    if (Eligible(s)) mk::HandleEvent(s.slot, e);
  }
}

int32_t ScaleformGFxManager::OnMouseDown(int32_t mouseIndex, int32_t x, int32_t y, uint32_t buttons) {
  return MouseButton(mouseIndex, x, y, buttons, mk::Event::kMouseDown);
}

int32_t ScaleformGFxManager::OnMouseUp(int32_t mouseIndex, int32_t x, int32_t y, uint32_t buttons) {
  return MouseButton(mouseIndex, x, y, buttons, mk::Event::kMouseUp);
}

int32_t ScaleformGFxManager::OnMouseDown(float x, float y, uint32_t buttons) {
  int32_t px = 0, py = 0;
  PointerToPixels(x, y, &px, &py);
  return OnMouseDown(0, px, py, buttons);
}

int32_t ScaleformGFxManager::OnMouseUp(float x, float y, uint32_t buttons) {
  int32_t px = 0, py = 0;
  PointerToPixels(x, y, &px, &py);
  return OnMouseUp(0, px, py, buttons);
}

// Asks without side effects: no event is sent and no counter changes. The report flags are not
// looked at, so this can be true where a press would return 0.
bool ScaleformGFxManager::PointerOnMovie(float x, float y) {
  int32_t px = 0, py = 0;
  PointerToPixels(x, y, &px, &py);
  const MovieSlot* const* order = S().order;
  for (int i = 0; i < kMovieSlots; ++i) {
    const MovieSlot& s = *order[i];
    if (Eligible(s) &&
        mk::HitTest(s.slot, static_cast<float>(px), static_cast<float>(py), mk::kHitTestShapes))
      return true;
  }
  return false;
}

const MoviePressRecord& ScaleformGFxManager::Presses() { return S().presses; }

bool ScaleformGFxManager::OnKeyDown(uint32_t keyCode) {
  // Keys go round in slot order, not draw order. A key-stop movie ends the loop after receiving
  // its events, so eligible movies in later slots do not see the key.
  for (const MovieSlot& s : S().slots) {
    if (!Eligible(s)) continue;
    mk::Event key;
    key.type = mk::Event::kKeyDown;
    key.keyCode = keyCode;
    mk::HandleEvent(s.slot, key);
    mk::Event character;
    character.type = mk::Event::kChar;
    mk::HandleEvent(s.slot, character);
    if ((s.flags & kMovieKeyStop) != 0) return true;
  }
  return false;
}

bool ScaleformGFxManager::PressBackButton() {
  const MovieSlot* const* order = S().order;
  // Walks the draw order from the top and ends at the first movie that handles it, so one press
  // works at most one screen.
  for (int i = 0; i < kMovieSlots; ++i) {
    if (Eligible(*order[i]) && mk::PressBackButton(order[i]->slot)) return true;
  }
  return false;
}

bool ScaleformGFxManager::OnKeyUp(uint32_t keyCode) {
  for (const MovieSlot& s : S().slots) {
    // The eligibility test without its focus part: a movie off the focus level stays in the loop
    // and can still stop the key, although the event is not sent to it.
    if (!Used(s) || (s.flags & kMovieVisible) == 0 || (s.flags & kMovieNoInput) != 0) continue;
    if (Eligible(s)) {
      mk::Event key;
      key.type = mk::Event::kKeyUp;
      key.keyCode = keyCode;
      mk::HandleEvent(s.slot, key);
    }
    // Key up stops at a key-stop movie even below the focus level.
    if ((s.flags & kMovieKeyStop) != 0) return true;
  }
  return false;
}

// The interface, backend, resource handlers and pointer hooks stay set. Being static, this cannot
// clear a manager object's loader flag, so setting up the loader again takes a new object.
void ScaleformGFxManager::ResetForTesting() {
  ManagerState& s = S();
  for (MovieSlot& slot : s.slots) ClearMovieSlot(&slot);
  SortMovieSlots();
  s.focusCount = 0;
  s.focusLevel = 0;
  s.fontMap.clear();
  s.fontLibraryFonts = -1;
  s.fontMovie = nullptr;
  s.glyphCache = MovieGlyphCache();
  s.opened.clear();
  s.presses = MoviePressRecord();
  // The kit must let go of the renderer before the reset below destroys it.
  mk::SetRenderer(nullptr);
  mk::SetImageCreator(nullptr);
  mk::SetCommandHandler(nullptr);
  mk::SetTranslator(nullptr);
  s.renderer.reset();
  s.frontEndObject = -1;
}

// --- Calls -------------------------------------------------------------------------

bool InvokeMovie(const MovieSlot* slot, const char* path, const char* format,
                 const std::vector<MovieValue>& values, MovieValue* result) {
  // When the call is skipped, the result is left untouched, so callers should check the return
  // value before reading it.
  if (!slot || !slot->IsLoaded() || !path) return false;
  return mk::Invoke(slot->slot, path, format ? format : "", values, result);
}

bool InvokeMovieArgs(const MovieSlot* slot, const char* path, const std::vector<MovieValue>& args,
                     MovieValue* result) {
  if (!slot || !slot->IsLoaded() || !path) return false;
  return mk::InvokeArgs(slot->slot, path, args, result);
}

void SetExternalCallEntry(ExternalCallEntry entry) {
  if (!entry) {
    mk::SetExternalCallHandler(nullptr);
    return;
  }
  // The view number is turned back into a slot. If no used slot holds that view, the entry is
  // called with a null movie and has to cope with it. Name and arguments are borrowed from the
  // kit's call, so an entry that needs them later must copy them.
  mk::SetExternalCallHandler(
      [entry](int32_t view, const std::string& name, const std::vector<MovieValue>& args, MovieValue* reply) {
        const MovieSlot* movie = nullptr;
        for (const MovieSlot& s : S().slots) {
          if (Used(s) && s.slot == view) movie = &s;
        }
        return entry(movie, name.c_str(), args.data(), static_cast<int32_t>(args.size()), reply);
      });
}
