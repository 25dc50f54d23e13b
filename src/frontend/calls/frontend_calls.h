// The front end's answers to the movies' radial-menu calls and the safe
// area: the "Select" item table that turns a chosen item into the pending
// radial action (run later by the radial menu manager) with its selection
// sound, the context items of the context menu, and the safe-area margins
// of the 640 x 360 movie stage by the display's shape.
//
// `FrontendCallHost` answers those calls itself and passes every other call
// to the host it wraps (the Game's). What the radial menu touches in
// gameplay (opening and closing it, the creation mode's context items, the
// selection sounds, the coverflow, the way back to the level) comes through
// `RadialMenuHooks`, which also hold the menu's state (its page, the
// pending action); unset hooks do nothing.
//
// Main thread only. Bad input: unknown items change nothing and play no
// sound; the argument checks are the dispatcher's.
#ifndef ZANVIL_FRONTEND_CALLS_FRONTEND_CALLS_H_
#define ZANVIL_FRONTEND_CALLS_FRONTEND_CALLS_H_

#include <cstdint>
#include <string>

#include "gameplay/script/external_calls.h"

struct RadialSelection {
  enum Kind : int32_t {
    kNone,         // not an item: nothing happens, no sound
    kManager,      // an "RM:" item for the radial menu manager
    kContextItem,  // a context-menu item of the current creation mode
    kAction,       // a pending radial action
    kPaintCoverflow,
    kBackToLevel,
    kSkipTutorial,
    kSaveCreation,
  };
  Kind kind = kNone;
  int32_t contextItem = 0;
  int32_t action = 0;
  bool closeMenu = true;
  bool deleteChosen = false;
  int32_t sound = 0;  // 0: none, else the radial menu's selection sound
};

// Context-menu mode is the radial menu's menu mode 1.
RadialSelection ResolveRadialSelect(const std::string& item, bool contextMenuMode, bool paintModeCurrent);

// Left, right, top, bottom of the movie stage's safe area for a display of
// width / height `aspect`.
SafeZone SafeZoneFor(float aspect);

struct RadialMenuHooks {
  void (*open)() = nullptr;  // the radial menu movie is ready
  void (*setOpen)(bool open) = nullptr;
  void (*close)() = nullptr;
  // The movie reports the menu opened or closed.
  void (*opened)() = nullptr;
  void (*closed)() = nullptr;
  bool (*contextMenuMode)() = nullptr;  // the context menu is the current page
  void (*setPendingAction)(int32_t action) = nullptr;
  void (*handleSelection)(const char* item) = nullptr;  // "RM:" items
  void (*contextItem)(int32_t item) = nullptr;
  void (*playSelectionSound)(int32_t sound) = nullptr;
  void (*playGameAudioEvent)(int32_t event) = nullptr;
  void (*showPaintCoverflow)() = nullptr;
  void (*returnToLevel)() = nullptr;
  void (*stopTutorial)() = nullptr;
  bool (*validatedUgp)() = nullptr;
  bool (*goalPairPresent)() = nullptr;
  bool (*paintModeCurrent)() = nullptr;
};

class FrontendCallHost : public GameplayCallHost {
 public:
  // `inner` answers every call this host does not; it must outlive it.
  explicit FrontendCallHost(GameplayCallHost* inner) : inner_(inner) {}
  void SetHooks(const RadialMenuHooks& hooks) { hooks_ = hooks; }
  // The display's width / height, asked on every safe-area call.
  void SetAspectSource(float (*aspect)()) { aspect_ = aspect; }

  bool RadialMenuCall(const std::string& sub, const MovieValue* rest, int32_t count,
                      MovieValue* reply) override;
  SafeZone GetSafeZone() override;

  void RequestTogglePlayStop() override { inner_->RequestTogglePlayStop(); }
  uint32_t& GameFlags() override { return inner_->GameFlags(); }
  void ShowToolTip(const ToolTipRequest& r) override { inner_->ShowToolTip(r); }
  void HideToolTip(int32_t number) override { inner_->HideToolTip(number); }
  void HideAllToolTips(int32_t flag) override { inner_->HideAllToolTips(flag); }
  bool EditMode() override { return inner_->EditMode(); }
  void PlaySoundByName(const std::string& name) override { inner_->PlaySoundByName(name); }
  bool RunningUnderMacWrapper() override { return inner_->RunningUnderMacWrapper(); }
  bool MouseButtonsSwapped() override { return inner_->MouseButtonsSwapped(); }
  bool LeftHandedKeyboard() override { return inner_->LeftHandedKeyboard(); }
  std::string LanguageCode() override { return inner_->LanguageCode(); }
  bool FilteringCall(const std::string& sub, const MovieValue* rest, int32_t count,
                     MovieValue* reply) override {
    return inner_->FilteringCall(sub, rest, count, reply);
  }
  void ChainEvent(const std::string& event) override { inner_->ChainEvent(event); }
  void SetCoverflowLoaded(bool loaded) override { inner_->SetCoverflowLoaded(loaded); }
  bool MaterialModeCurrent() override { return inner_->MaterialModeCurrent(); }
  void CoverflowSelectName(const std::string& name) override { inner_->CoverflowSelectName(name); }
  void CoverflowSelectIndex(int32_t index) override { inner_->CoverflowSelectIndex(index); }
  // The movie lets go of a coverflow picture.
  void ReleaseThumbnail(const std::string& name) override;
  uint32_t PlayBlockFlags() override { return inner_->PlayBlockFlags(); }
  bool WideScreenClass() override { return inner_->WideScreenClass(); }
  float AspectRatio() override { return inner_->AspectRatio(); }

 private:
  void Select(const std::string& item);
  void SetPendingAction(int32_t action) {
    if (hooks_.setPendingAction != nullptr) hooks_.setPendingAction(action);
  }
  void ShowSavePrompt(const char* message);
  static void OnSavePrompt(void* host, int32_t answer);
  GameplayCallHost* inner_;
  RadialMenuHooks hooks_;
  float (*aspect_)() = nullptr;
};

#endif  // ZANVIL_FRONTEND_CALLS_FRONTEND_CALLS_H_
