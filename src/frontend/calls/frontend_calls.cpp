/*
 * Answers the radial menu's calls from the movies and turns a chosen item's name into an effect.
 * `RadialMenuCall` gives the item to `Select`, which has `ResolveRadialSelect` describe the choice
 * and then carries it out through the hooks, so the name lookup itself changes no state. Radial
 * actions are handed on as a pending number and not run here. A save that needs an explanation
 * opens a dialog first, whose answer comes back to `OnSavePrompt`. Calls not known here go on to
 * the wrapped host.
 */
#include "frontend/calls/frontend_calls.h"

#include <cmath>
#include <cstring>

#include "framework/text/name_hash.h"
#include "frontend/dialogs/dialog.h"
#include "frontend/thumbnails/thumbnail_manager.h"

namespace {

uint32_t Hash(const char* name) { return StringHashUntil(name, '\0'); }

struct NamedNumber {
  const char* name;
  int32_t number;
};

// The numbers go to the `contextItem` hook, and `ResolveRadialSelect` also tests them to decide
// whether the menu closes. 0 must stay unused, since `Find` returns it for no match.
const NamedNumber kContextItems[] = {{"Delete", 4},          {"Rotate", 1},        {"Flip", 2},
                                     {"Scale", 3},           {"Push", 5},          {"Pull", 6},
                                     {"ToggleKeyObject", 7}, {"ToggleObjectA", 8}, {"ToggleObjectB", 9}};

// The numbers go to the `setPendingAction` hook, so they must match what its receiver expects. 23
// is left out because "SaveCreation" may need a prompt and is resolved before this table is
// searched.
const NamedNumber kActions[] = {
    {"Object", 1},
    {"Paint", 2},
    {"Decorator", 3},
    {"StickyTags", 4},
    {"Material", 5},
    {"Acetate", 6},
    {"SceneProps", 7},
    {"Creatures", 8},
    {"Eraser", 9},
    {"Flipbook", 10},
    {"Weather", 11},
    {"Music", 12},
    {"AudioOptions", 13},
    {"VideoResolution", 14},
    {"SwapKeyLayout", 15},
    {"HintsTips", 16},
    {"Credits", 17},
    {"Share", 18},
    {"ResetPuzzle", 19},
    {"RedoTutorial", 20},
    {"ResetWorld", 21},
    {"ResetPainting", 22},
    {"Remix", 24},
    {"TestUGP", 25},
    {"MyCommunity", 26},
    {"MyGallery", 27},
    {"MyProfile", 28},
    {"PuzzleBrief", 29},
    {"UGPHelpNormal", 30},
    {"ModeInfo", 31},
    {"SafetyTips", 35},
    {"ControllerSetup", 36},
    {"SnapshotInfo", 37},
    {"UGPHelpTesting", 38},
    {"ReturnToMyGallery", 39},
    {"ReturnToChallenges", 40},
    {"SolutionReplayInfo", 41},
    {"TermsPrivacy", 42},
};

constexpr int32_t kSaveCreationAction = 23;
constexpr int32_t kHighlightAudioEvent = 28;
// Serves both as the button handed to the dialog and as the answer key compared in `OnSavePrompt`,
// so the two cannot drift apart.
constexpr const char* kSavePromptButton = "$GUI_OK";

int32_t Find(const NamedNumber* table, size_t count, uint32_t hash) {
  for (size_t i = 0; i < count; ++i) {
    if (Hash(table[i].name) == hash) return table[i].number;
  }
  return 0;
}

// The delete test has to come first: "Delete" also closes the menu and would otherwise get 5
// instead of 8. "Rotate" keeps the menu open and gets 7.
int32_t SoundOf(const RadialSelection& r) { return r.deleteChosen ? 8 : r.closeMenu ? 5 : 7; }

}  // namespace

RadialSelection ResolveRadialSelect(const std::string& item, bool contextMenuMode, bool paintModeCurrent) {
  RadialSelection r;
  // A bare "RM:" is too short to match and is looked up like an ordinary name. A match returns
  // with sound 0.
  if (item.size() > 3 && item.compare(0, 3, "RM:") == 0) {
    r.kind = RadialSelection::kManager;
    return r;
  }
  const uint32_t h = Hash(item.c_str());
  // A name that is not a context item falls through, so the ordinary items can be chosen in this
  // mode too.
  if (contextMenuMode) {
    const int32_t n = Find(kContextItems, std::size(kContextItems), h);
    if (n != 0) {
      r.kind = RadialSelection::kContextItem;
      r.contextItem = n;
      // Rotate, Flip, Scale, Push and Pull leave the menu open; Delete and the three toggles close
      // it.
      r.closeMenu = !(n == 1 || n == 2 || n == 3 || n == 5 || n == 6);
      r.deleteChosen = n == 4;
      r.sound = SoundOf(r);
      return r;
    }
  }
  if (h == Hash("BackToLevel")) {
    r.kind = RadialSelection::kBackToLevel;
  } else if (h == Hash("SkipTutorial")) {
    r.kind = RadialSelection::kSkipTutorial;
  } else if (h == Hash("SaveCreation")) {
    r.kind = RadialSelection::kSaveCreation;
  } else if (h == Hash("Paint") && paintModeCurrent) {
    // While paint mode is not current, "Paint" falls through to the table and becomes action 2.
    r.kind = RadialSelection::kPaintCoverflow;
  } else {
    r.action = Find(kActions, std::size(kActions), h);
    if (r.action == 0) return r;  // not an item: no sound either
    r.kind = RadialSelection::kAction;
  }
  r.sound = SoundOf(r);
  return r;
}

SafeZone SafeZoneFor(float aspect) {
  float margin = 55.0f;
  // A 4:3 display, within 0.001, gets 96, so its zone runs from 96 to 544 of the 640 units. Any
  // other shape gets 55, from 55 to 585.
  if (std::fabs(aspect - 16.0f / 9.0f) > 0.001f && std::fabs(aspect - 4.0f / 3.0f) <= 0.001f) margin = 96.0f;
  SafeZone zone;
  zone.left = margin;
  zone.right = 640.0f - margin;
  zone.top = 0.0f;
  zone.bottom = 360.0f;
  return zone;
}

// The save prompt only tells what the save keeps; its one button, OK,
// saves. A dialog taken away unanswered (-1, no key) saves nothing.
void FrontendCallHost::OnSavePrompt(void* host, int32_t answer) {
  // The key is null when the dialog went away unanswered, so it must be tested before `strcmp`.
  const char* key = DialogAnswerKey(answer);
  if (key != nullptr && std::strcmp(key, kSavePromptButton) == 0)
    static_cast<FrontendCallHost*>(host)->SetPendingAction(kSaveCreationAction);
}

// Without an aspect source the display counts as 16:9, which gives the margin 55.
SafeZone FrontendCallHost::GetSafeZone() {
  return SafeZoneFor(aspect_ != nullptr ? aspect_() : 16.0f / 9.0f);
}

// The picture is dropped from the thumbnail manager here, and the wrapped host is still told, so
// it can let go of its own.
void FrontendCallHost::ReleaseThumbnail(const std::string& name) {
  ThumbnailManager::Remove(name.c_str());
  inner_->ReleaseThumbnail(name);
}

// The dialog holds a plain pointer to this host until it is answered, so the host must still exist
// by then.
void FrontendCallHost::ShowSavePrompt(const char* message) {
  DialogOptions options;
  DialogOptions::Default(&options);
  ShowDialog({&OnSavePrompt, this}, {"", message, kSavePromptButton}, options);
}

void FrontendCallHost::Select(const std::string& item) {
  // Read once, before any hook runs: closing the menu below may change the page, and the later
  // test must still see the mode in which the item was chosen.
  const bool contextMode = hooks_.contextMenuMode != nullptr && hooks_.contextMenuMode();
  const RadialSelection r =
      ResolveRadialSelect(item, contextMode, hooks_.paintModeCurrent != nullptr && hooks_.paintModeCurrent());
  if (r.kind == RadialSelection::kManager) {
    // The hook gets the whole item, "RM:" prefix included, and neither closes the menu nor plays a
    // sound from here.
    if (hooks_.handleSelection != nullptr) hooks_.handleSelection(item.c_str());
    return;
  }
  if (contextMode) {
    // Whatever was chosen, a closing choice closes the context menu first;
    // only a context item ends here.
    if (r.kind == RadialSelection::kContextItem && hooks_.contextItem != nullptr)
      hooks_.contextItem(r.contextItem);
    if (r.closeMenu && hooks_.close != nullptr) hooks_.close();
    if (r.kind == RadialSelection::kContextItem) {
      if (hooks_.playSelectionSound != nullptr) hooks_.playSelectionSound(r.sound);
      return;
    }
  }
  switch (r.kind) {
    case RadialSelection::kNone:
      return;
    case RadialSelection::kAction:
      // The action runs at the next update; a help box it shows keeps an
      // accept pressed in between.
      ExpectDialog();
      SetPendingAction(r.action);
      break;
    case RadialSelection::kPaintCoverflow:
      if (hooks_.showPaintCoverflow != nullptr) hooks_.showPaintCoverflow();
      break;
    case RadialSelection::kBackToLevel:
      if (hooks_.returnToLevel != nullptr) hooks_.returnToLevel();
      // In context-menu mode the menu was already closed above, so the hook is called a second
      // time for the same choice.
      if (hooks_.close != nullptr) hooks_.close();
      break;
    case RadialSelection::kSkipTutorial:
      if (hooks_.close != nullptr) hooks_.close();
      if (hooks_.stopTutorial != nullptr) hooks_.stopTutorial();
      break;
    case RadialSelection::kSaveCreation:
      // The validated case is tested first, so its message wins when a goal pair is present as
      // well. Either prompt holds the save back until OK; with neither, action 23 is set at once.
      if (hooks_.validatedUgp != nullptr && hooks_.validatedUgp()) {
        ShowSavePrompt("$GUI_GENERAL_SNAPSHOT_SAVE_WITH_VALIDATED_UGP");
      } else if (hooks_.goalPairPresent != nullptr && hooks_.goalPairPresent()) {
        ShowSavePrompt("$GUI_GENERAL_SNAPSHOT_SAVE_WITH_KEY_OBJECT");
      } else {
        SetPendingAction(kSaveCreationAction);
      }
      break;
    default:
      break;
  }
  // Choices that reach this point play sound 5, because `closeMenu` keeps its default of true. A
  // save plays it even while its prompt is still waiting for an answer.
  if (hooks_.playSelectionSound != nullptr) hooks_.playSelectionSound(r.sound);
}

// Returns true once a call is handled, even if its hook is unset. The calls answered here leave
// `reply` untouched; for other names the wrapped host gives both the result and the reply.
bool FrontendCallHost::RadialMenuCall(const std::string& sub, const MovieValue* rest, int32_t count,
                                      MovieValue* reply) {
  if (sub == "IsReady") {
    if (hooks_.open != nullptr) hooks_.open();
  } else if (sub == "SetIsLoaded") {
    // The count is tested first so that `rest[0]` is not read from an empty list. A missing or
    // non-boolean argument reports the call as not handled and leaves the menu as it was.
    if (count < 1 || rest[0].kind != MovieValue::Kind::Bool) return false;
    if (hooks_.setOpen != nullptr) hooks_.setOpen(rest[0].b);
  } else if (sub == "Open") {
    ScaleformGFxManager::FlushMeshCache();
    if (hooks_.opened != nullptr) hooks_.opened();
  } else if (sub == "Close") {
    if (hooks_.closed != nullptr) hooks_.closed();
  } else if (sub == "Select") {
    Select(rest[0].text);
  } else if (sub == "Highlight") {
    if (hooks_.playGameAudioEvent != nullptr) hooks_.playGameAudioEvent(kHighlightAudioEvent);
  } else {
    return inner_->RadialMenuCall(sub, rest, count, reply);
  }
  return true;
}
