/*
 * Drives the six-frame gallery movie and passes what the player does in it on to the delegates.
 * The constructor binds the movie's events; their handlers check the arguments, and where there is
 * a code or a selection to report they store it on the screen before calling the delegate, which
 * reads it from there. In the other direction ShowEntry and the small setters turn data into calls
 * on the movie. Frame numbers and entry numbers differ, and MapFrame and FrameOfEntry translate
 * between them. OpenGalleryScreen also hooks the screen into the online indicator, and the
 * destructor takes that hook off.
 */
#include "online/gallery/fe_gallery6.h"

#include <cstdio>
#include <iterator>
#include <new>
#include <string>

#include "frontend/gallery/gallery_setters.h"
#include "online/indicator/online_indicator.h"
#include "online/module/online_core.h"

namespace {

constexpr uint32_t kLoggedIn = 11;

MovieValue Num(double v) { return MovieValue::Number(v); }
MovieValue Str(const std::string& v) { return MovieValue::String(v); }

std::string FrameName(int32_t frame) { return "Frame" + std::to_string(frame); }

// Each byte becomes one UTF-16 unit. Going through uint8_t stops sign extension: byte 0xE9 gives
// 0x00E9, not 0xFFE9 where char is signed. Null gives an empty string.
std::u16string Widen(const char* text) {
  std::u16string out;
  for (const char* p = text; p != nullptr && *p != '\0'; ++p)
    out += static_cast<char16_t>(static_cast<uint8_t>(*p));
  return out;
}

FeGallery6* Self(FeScreen* s) { return static_cast<FeGallery6*>(s); }

}  // namespace

FeGallery6::FeGallery6(MovieSlot* slot) : FeScreen(slot, nullptr, nullptr) {
  static const FeScreenEvent kEvents[] = {
      {"Event_Details", &FeGallery6::OnDetails},
      {"Event_Manage", &FeGallery6::OnManage},
      {"Event_Search", [](FeScreen* s, MovieValue*, const MovieValue*, int32_t n) { OnCode(s, kSearch, n); }},
      {"Event_Back", [](FeScreen* s, MovieValue*, const MovieValue*, int32_t n) { OnCode(s, kBack, n); }},
      {"Event_Left",
       [](FeScreen* s, MovieValue*, const MovieValue*, int32_t n) {
         if (n == 0) Self(s)->delegates.scroll(0);
       }},
      {"Event_Right",
       [](FeScreen* s, MovieValue*, const MovieValue*, int32_t n) {
         if (n == 0) Self(s)->delegates.scroll(1);
       }},
      {"Event_EndLeft",
       [](FeScreen* s, MovieValue*, const MovieValue*, int32_t n) {
         // EndLeft and EndRight share this delegate, so the receiver is not told the direction.
         if (n == 0) Self(s)->delegates.scrollEnd();
       }},
      {"Event_EndRight",
       [](FeScreen* s, MovieValue*, const MovieValue*, int32_t n) {
         if (n == 0) Self(s)->delegates.scrollEnd();
       }},
      {"Event_CategoryDecrement",
       [](FeScreen* s, MovieValue*, const MovieValue*, int32_t n) { OnCode(s, kCategoryDecrement, n); }},
      {"Event_CategoryIncrement",
       [](FeScreen* s, MovieValue*, const MovieValue*, int32_t n) { OnCode(s, kCategoryIncrement, n); }},
      {"Event_FilterDecrement",
       [](FeScreen* s, MovieValue*, const MovieValue*, int32_t n) { OnCode(s, kFilterDecrement, n); }},
      {"Event_FilterIncrement",
       [](FeScreen* s, MovieValue*, const MovieValue*, int32_t n) { OnCode(s, kFilterIncrement, n); }},
  };
  BindEvents("_root", std::begin(kEvents), std::end(kEvents));
}

// Frames run down the columns while entries run across the rows: frames 0, 1, 2 are the left
// column with entries 0, 2, 4, and frames 3, 4, 5 the right one with 1, 3, 5.
int32_t FeGallery6::MapFrame(int32_t frameNumber) {
  static const int32_t kMap[] = {0, 2, 4, 1, 3, 5};
  return frameNumber >= 0 && frameNumber <= 5 ? kMap[frameNumber] : -1;
}

// Searches through MapFrame instead of keeping a second table, so the two cannot disagree: entry 1
// is found at frame 3.
int32_t FeGallery6::FrameOfEntry(int32_t entry) {
  for (int32_t frame = 0; frame <= 5; ++frame) {
    if (MapFrame(frame) == entry) return frame;
  }
  return -1;
}

// Every refusal comes before the members are touched, so the previous selection stays.
bool FeGallery6::Select(const MovieValue* args, int32_t count) {
  if (count != 1 || !args[0].IsNumber()) return false;
  const double number = args[0].number;
  // A fraction is refused rather than cut: 2.5 casts to 2, which is not equal to 2.5.
  if (number != static_cast<double>(static_cast<int32_t>(number))) return false;
  const int32_t frame = static_cast<int32_t>(number);
  if (MapFrame(frame) < 0) return false;
  mSelectedIndex = MapFrame(frame);
  // Takes the frame number, not the mapped index. The test expects frame 1 to copy the entry of
  // row 2, the same one mSelectedIndex names.
  GalleryEntry::Select(frame, &mSelected);
  return true;
}

void FeGallery6::OnDetails(FeScreen* s, MovieValue*, const MovieValue* args, int32_t count) {
  FeGallery6* self = Self(s);
  if (self->Select(args, count)) self->delegates.details(self);
}

void FeGallery6::OnManage(FeScreen* s, MovieValue*, const MovieValue* args, int32_t count) {
  FeGallery6* self = Self(s);
  if (!self->Select(args, count)) return;
  // Set before the call, because the delegate is handed only the screen and finds the code there.
  self->mEventCode = kManage;
  self->delegates.event(self);
}

void FeGallery6::OnCode(FeScreen* s, int32_t code, int32_t count) {
  if (count != 0) return;
  FeGallery6* self = Self(s);
  self->mEventCode = code;
  self->delegates.event(self);
}

// An unused entry or one outside 0-5 makes no call at all, so its frame keeps what it showed.
void FeGallery6::ShowEntry(int32_t entry, const GalleryEntry& e) {
  const int32_t frame = FrameOfEntry(entry);
  if (frame < 0 || !e.used) return;
  const std::string name = FrameName(frame);
  Invoke("_root.SetTitleText", "%s %ls", {Str(name), MovieValue::Wide(Widen(e.name))});
  const MovieObject root{GetMovieSlot(), "_root"};
  FeGalleryItem::SetRating(root, name.c_str(), e.rating);
  using IconSetter = void (*)(const MovieObject&, const char*);
  static const IconSetter kTypeIcons[] = {FeGalleryItem::EnableCreationIcon,
                                          FeGalleryItem::EnableSolutionIcon, FeGalleryItem::EnablePuzzleIcon,
                                          FeGalleryItem::EnableAllIcon};
  if (e.contentType >= 0 && e.contentType <= 3) kTypeIcons[e.contentType](root, name.c_str());
  if (e.permission == 1) FeGalleryItem::EnablePrivateIcon(root, name.c_str());
  if (e.permission == 2) FeGalleryItem::EnableFriendIcon(root, name.c_str());
  // The two pick badges exclude each other, and isFeaturedPick without isPick shows neither.
  if (e.isPick && e.isFeaturedPick) Invoke("_root.EnableQVGold", "%s", {Str(name)});
  if (e.isPick && !e.isFeaturedPick) FeGalleryItem::EnableQVPick(root, name.c_str());
  if (e.isFavourite) Invoke("_root.EnableForvourite", "%s", {Str(name)});
  // An entry may have no image id yet; ShowPicture can then be called by itself later.
  if (e.imageId[0] != '\0') ShowPicture(entry, e);
}

void FeGallery6::ShowPicture(int32_t entry, const GalleryEntry& e) {
  const int32_t frame = FrameOfEntry(entry);
  if (frame < 0 || e.imageId[0] == '\0') return;
  Invoke("_root.SetThumbnail", "%s %s", {Str(FrameName(frame)), Str(std::string("GAL:") + e.imageId)});
}

void FeGallery6::SetAmount(int32_t amount) { Invoke("_root.SetAmount", "%d %d", {Num(amount), Num(50)}); }

// kind counts from 1 while GetGuiButtonName takes an index from 0: kind 2 asks for name 1. A kind
// outside 1-8 sends an empty type.
void FeGallery6::SetButton(const char* button, int32_t kind, const char* textKey) {
  const MovieObject root{GetMovieSlot(), "_root"};
  FeGalleryItem::ShowButton(root, button);
  FeGalleryItem::SetButtonType(root, button, kind >= 1 && kind <= 8 ? GetGuiButtonName(kind - 1) : "");
  Invoke("_root.SetButtonText", "%s %ls", {Str(button), MovieValue::Wide(Widen(textKey))});
}

FeGallery6::~FeGallery6() {
  OnlineIndicatorManager* indicator = OnlineIndicatorManager::sInstance;
  // The hook holds a raw pointer to this screen, so it must go before the screen does. The context
  // check leaves alone a hook that has since been set for something else.
  if (indicator != nullptr && indicator->HookContext() == this) indicator->SetHook(nullptr, nullptr);
}

void FeGallery6::OnIndicatorQuery(void* screen, int kind, bool shown, bool* handled) {
  // Other kinds leave handled unchanged. For the corner it is set even when the screen has no
  // movie to show the badge.
  if (kind != OnlineIndicatorManager::kCorner) return;
  *handled = true;
  auto* gallery = static_cast<FeGallery6*>(screen);
  if (gallery->HasMovie()) gallery->Invoke("_root.SetOnlineIndicatorVisible", "%b", {MovieValue::Bool(shown)});
}

void FeGallery6::HideButton(const char* button) { Invoke("_root.HideButton", "%s", {Str(button)}); }

void FeGallery6::SetFlag(const char* method, bool on) { Invoke(method, "%d", {Num(on ? 1 : 0)}); }

// Returns null when the allocation fails; otherwise the caller owns the screen. The delegates go
// in before any state is sent to the movie.
FeGallery6* OpenGalleryScreen(const FeGallery6Delegates& delegates, bool managed, bool searchable) {
  auto* screen = new (std::nothrow) FeGallery6(LoadScreenMovie(ScreenMovieFile("FeGallery6").c_str()));
  if (screen == nullptr) return nullptr;
  screen->delegates = delegates;
  const bool ready = OnlineCore::sInstance != nullptr && OnlineCore::sInstance->state() == kLoggedIn;
  screen->SetFlag("_root.SetAuthenticated", ready);
  // Offline the gallery has nothing to list; the player is told why.
  if (!ready) screen->Invoke("_root.SetOfflineText", "%s", {MovieValue::String("$GUI_GALLERY_OFFLINE")});
  screen->SetFlag("_root.SetManaged", managed);
  screen->SetFlag("_root.SetSearchable", searchable);
  // The page's busy badge sits on the gallery itself, over its own corner,
  // rather than on the indicator movie drawn over every screen.
  if (OnlineIndicatorManager* indicator = OnlineIndicatorManager::sInstance)
    indicator->SetHook(&FeGallery6::OnIndicatorQuery, screen);
  return screen;
}
