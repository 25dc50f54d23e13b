/*
 * Builds the choice popup from four choice codes and turns a button press back into the code
 * behind it. OpenSnapshotPopup publishes the message and button texts as dynamic strings, loads
 * one of two movies, stores the codes and delegates on the popup, and then tells the movie which
 * buttons and icons to show. From there the movie drives it: its Select and Back events reach the
 * handlers bound in the constructor, which check the arguments before calling the stored
 * delegates.
 */
#include "online/gallery/fe_snapshot_popup.h"

#include <iterator>
#include <new>
#include <string>

#include "frontend/gfx/gfx_manager.h"
#include "frontend/strings/string_manager.h"

namespace {

// Element i names the text of button i + 1. OpenSnapshotPopup sets and the destructor removes
// through this one table, so the two stay in step.
const char* const kTextStrings[] = {"$DS_BUTTON1_TEXT", "$DS_BUTTON2_TEXT", "$DS_BUTTON3_TEXT",
                                    "$DS_BUTTON4_TEXT"};

FeManageSnapshotsPopup* Self(FeScreen* s) { return static_cast<FeManageSnapshotsPopup*>(s); }

}  // namespace

// An empty text doubles as the mark of no choice: Select ignores such a button and
// OpenSnapshotPopup switches it off, so a new code needs an entry here.
const char* FeManageSnapshotsPopup::CodeText(int32_t code) {
  static const char* const kTexts[] = {"$GUI_ONLINE_MANAGE_SNAPSHOT_MAKE_PUBLIC",
                                       "$GUI_ONLINE_MANAGE_SNAPSHOT_PRIVATE",
                                       "$GUI_ONLINE_MANAGE_SNAPSHOT_FRIENDS_ONLY",
                                       "$GUI_ONLINE_MANAGE_SNAPSHOT_DELETE",
                                       "$GUI_SNAPSHOT_ONLINE",
                                       "$GUI_SNAPSHOT_OFFLINE"};
  return code >= 0 && code <= 5 ? kTexts[code] : "";
}

const char* FeManageSnapshotsPopup::CodeIcon(int32_t code) {
  static const char* const kIcons[] = {"FeOnlinePermissionIconPublic", "FeOnlinePermissionIconPrivate",
                                       "FeOnlinePermissionIconFriends"};
  return code >= 0 && code <= 2 ? kIcons[code] : "FeOnlinePermissionIconNone";
}

FeManageSnapshotsPopup::FeManageSnapshotsPopup(MovieSlot* slot)
    : FeScreenWithDelegates(slot, nullptr, nullptr) {
  static const FeScreenEvent kEvents[] = {
      {"Select",
       [](FeScreen* s, MovieValue*, const MovieValue* args, int32_t n) {
         if (n != 1 || !args[0].IsNumber()) return;
         const double index = args[0].number;
         // Fractions are refused too: 1.5 truncates to 1 and compares unequal.
         if (index < 0 || index > 3 || index != static_cast<double>(static_cast<int32_t>(index))) return;
         const int32_t code = Self(s)->codes[static_cast<int32_t>(index)];
         // Also covers a press that comes while codes still hold their default 6.
         if (CodeText(code)[0] == '\0') return;
         Self(s)->select(code);
       }},
      {"Back",
       [](FeScreen* s, MovieValue*, const MovieValue*, int32_t n) {
         if (n == 0) Self(s)->back();
       }},
  };
  BindEvents("_root", std::begin(kEvents), std::end(kEvents));
  ScaleformGFxManager::RequestInputFocus(1, this, __FILE__, __LINE__);
}

FeManageSnapshotsPopup::~FeManageSnapshotsPopup() {
  ScaleformGFxManager::ReleaseInputFocus(this);
  StringManager::RemoveDynamicString("$DS_POPUP_MESSAGE");
  for (const char* name : kTextStrings) StringManager::RemoveDynamicString(name);
}

FeManageSnapshotsPopup* OpenSnapshotPopup(const char* messageKey, const int32_t codes[4], bool manage,
                                          const Delegate<int32_t>& select, const Delegate<>& back) {
  // The strings are set before the movie is loaded, so they exist once it runs.
  StringManager::SetDynamicString("$DS_POPUP_MESSAGE", messageKey != nullptr ? messageKey : "");
  for (int i = 0; i < 4; ++i)
    StringManager::SetDynamicString(kTextStrings[i], FeManageSnapshotsPopup::CodeText(codes[i]));
  const char* movie = manage ? "FeManageSnapshotsPopup" : "FeOnlineSaveSnapshot";
  auto* popup = new (std::nothrow) FeManageSnapshotsPopup(LoadScreenMovie(ScreenMovieFile(movie).c_str()));
  if (popup == nullptr) return nullptr;
  for (int i = 0; i < 4; ++i) popup->codes[i] = codes[i];
  popup->select = select;
  popup->back = back;
  // The movie counts buttons from 1, but Select reports them from 0: codes[0] belongs to
  // setButton1 and index 0.
  for (int i = 0; i < 4; ++i) {
    const std::string method = "_root.setButton" + std::to_string(i + 1);
    popup->Invoke(method.c_str(), "%d",
                  {MovieValue::Number(FeManageSnapshotsPopup::CodeText(codes[i])[0] != '\0' ? 1 : 0)});
  }
  for (int i = 0; i < 3; ++i) {
    const std::string method = "_root.setIcon" + std::to_string(i + 1);
    popup->Invoke(method.c_str(), "%s", {MovieValue::String(FeManageSnapshotsPopup::CodeIcon(codes[i]))});
  }
  popup->Invoke("_root.setTosVisible", "%d", {MovieValue::Number(manage ? 1 : 0)});
  return popup;
}
