/*
 * Joins interface movies to game objects in both directions. A movie's event calls reach a
 * screen's handlers through closures made in BindEvents, which hold a shared link rather than the
 * screen itself. External calls enter at OnExternalInterfaceCall once ConnectMovieCallsToScreens
 * has run; it finds the screen in the movie's user data and tries its command handler before the
 * named callbacks. A screen is destroyed before its movie is freed, because the destructor still
 * reads the movie slot.
 */
#include "frontend/screens/fe_screen.h"

#include <cstring>
#include <utility>

#include "gameplay/script/external_calls.h"

namespace mk = platform::moviekit;

// Shared by the screen and its bound closures, so it outlives the screen while a closure remains;
// a null pointer in it means the screen is gone.
struct FeScreen::Link {
  FeScreen* screen;
};

bool FeCommandHandler::HandleCommand(const char*, const MovieValue*, int32_t) { return false; }

bool FeExitCommandHandler::HandleCommand(const char* method, const MovieValue*, int32_t) {
  if (method == nullptr || std::strcmp(method, "OnExitScreen") != 0) return false;
  // Nothing of the screen or this handler is read after the delegate returns, which matters when
  // the delegate releases the screen, since that destroys the handler too.
  screen_->mExit();
  return true;
}

bool FeScreenBase::Invoke(const char* path, const char* format, const std::vector<MovieValue>& values) const {
  if (!HasMovie()) return false;
  return InvokeMovie(mMovieSlot, path, format, values);
}

FeScreen::FeScreen(MovieSlot* slot, const FeScreenEvent* first, const FeScreenEvent* last, const char* path)
    : FeScreenBase(slot),
      mLink(std::make_shared<Link>(Link{this})),
      mHandler(std::make_unique<FeCommandHandler>()) {
  BindEvents(path, first, last);
  if (HasMovie()) mk::SetUserData(mMovieSlot->slot, this);
}

FeScreen::~FeScreen() {
  mLink->screen = nullptr;
  // Cleared only while it still names this screen, so another screen that took over the same movie
  // keeps its external calls.
  if (HasMovie() && mk::UserData(mMovieSlot->slot) == this) mk::SetUserData(mMovieSlot->slot, nullptr);
}

// A failure leaves the root path empty, but functions bound by an earlier call are not unbound
// here. An empty table on an existing object succeeds, so a subclass can bind its own later.
bool FeScreen::BindEvents(const char* path, const FeScreenEvent* first, const FeScreenEvent* last) {
  mRoot.clear();
  if (!HasMovie() || path == nullptr) return false;
  const int32_t view = mMovieSlot->slot;
  // "_root" always exists; a sub-object must be one the movie holds.
  MovieValue probe;
  if (std::strcmp(path, "_root") != 0 && !mk::GetVariable(view, path, &probe)) return false;
  mRoot = path;
  for (const FeScreenEvent* e = first; e != last; ++e) {
    const std::shared_ptr<Link> link = mLink;
    const FeScreenEvent pair = *e;
    mk::BindFunction(view, path, pair.name,
                     [link, pair](const std::vector<MovieValue>& args, MovieValue* result) {
                       if (link->screen == nullptr) return;
                       pair.handler(link->screen, result, args.data(), static_cast<int32_t>(args.size()));
                     });
  }
  return true;
}

void FeScreen::SetCommandHandler(std::unique_ptr<FeCommandHandler> handler) {
  // Null puts the default handler back, so OnExternalInterfaceCall can use CommandHandler()
  // without a null check.
  mHandler = handler ? std::move(handler) : std::make_unique<FeCommandHandler>();
}

void FeScreen::SetDrawLevel(FeScreen* screen, int32_t level) {
  if (screen == nullptr || !screen->HasMovie()) return;
  // A pointer that is not one of the manager's slots is ignored there.
  ScaleformGFxManager::SetDrawLevel(screen->mMovieSlot, level);
}

std::string ScreenMovieFile(const char* name) { return std::string(name != nullptr ? name : "") + ".gfx"; }

MovieSlot* LoadScreenMovie(const char* file) {
  return ScaleformGFxManager::LoadMovie(file, 0, kMovieVisible);
}

FeScreen* FeScreenSlot::Show(FeScreenSlot* slot, FeScreen* screen) {
  if (slot == nullptr) return screen;
  // The slot only records the pointer: the screen it held before is not released, and a null
  // screen empties it.
  slot->screen = screen;
  FeScreen::SetDrawLevel(screen, slot->drawLevel);
  if (screen != nullptr && screen->HasMovie()) {
    MovieSlot* movie = screen->GetMovieSlot();
    // All three mode bits are cleared first so that modes never add up: a screen moved from a mode
    // 3 slot to a mode 2 slot loses key stop and gains hit reports. Other bits, such as
    // visibility, stay.
    uint32_t flags = movie->flags & ~(kMovieHitReports1 | kMovieNoInput | kMovieKeyStop);
    if (slot->mode == 1) flags |= kMovieNoInput;
    if (slot->mode == 2) flags |= kMovieHitReports1;
    if (slot->mode == 3) flags |= kMovieKeyStop;
    movie->flags = flags;
  }
  return screen;
}

void FeScreen::PlayOutro(FeScreen* screen) {
  if (screen != nullptr && screen->HasMovie()) screen->Invoke("_level0.PlayOutro");
}

void ReleaseScreenObject(FeScreen* screen) {
  if (screen == nullptr) return;
  MovieSlot* movie = screen->GetMovieSlot();
  delete screen;
  ScaleformGFxManager::ReleaseMovie(movie);
}

FeScreenSlot& DialogScreenSlot() {
  static FeScreenSlot slot{nullptr, 1, 2};
  return slot;
}
FeScreenSlot& QuitScreenSlot() {
  static FeScreenSlot slot{nullptr, 5, 2};
  return slot;
}
FeScreenSlot& ActivePopupScreenSlot() {
  static FeScreenSlot slot{nullptr, 6, 0};
  return slot;
}
FeScreenSlot& MessageFlowScreenSlot() {
  static FeScreenSlot slot{nullptr, 1, 2};
  return slot;
}
FeScreenSlot& SplashScreenSlot() {
  static FeScreenSlot slot{nullptr, 2, 2};
  return slot;
}

void SetActivePopupScreen(FeScreen* screen) { FeScreenSlot::Show(&ActivePopupScreenSlot(), screen); }

bool OnExternalInterfaceCall(const MovieSlot* movie, const char* name, const MovieValue* args, int32_t count,
                             MovieValue* reply) {
  bool consumed = false;
  if (movie != nullptr && movie->IsLoaded()) {
    if (auto* screen = static_cast<FeScreen*>(mk::UserData(movie->slot)))
      consumed = screen->CommandHandler()->HandleCommand(name, args, count);
  }
  // A call without a movie would only ask whether the name exists.
  static const MovieSlot kAnonymous;
  const DispatchResult result =
      ExternalInterfaceCallback::Dispatch(name, movie != nullptr ? movie : &kAnonymous, args, count, reply);
  return consumed || result == DispatchResult::kHandled;
}

void ConnectMovieCallsToScreens() { SetExternalCallEntry(&OnExternalInterfaceCall); }
