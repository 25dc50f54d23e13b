/*
 * Turns the raised busy requests into calls on the indicator movie. RequestOnlineIndicator only
 * sets or clears a flag and may load the movie; nothing is shown until Update runs, chooses one
 * reason and compares the result with what is on screen. A change goes to the hook first and
 * reaches the movie only if the hook did not handle it.
 */
#include "online/indicator/online_indicator.h"

#include "frontend/gfx/gfx_manager.h"

OnlineIndicatorManager* OnlineIndicatorManager::sInstance = nullptr;

namespace {

// Indexed by reason, so the order must follow reasons 0 to 6.
const char* const kMessageKeys[] = {"$GUI_ONLINE_LOGGING_ON_PLEASE_WAIT",      "$GUI_ONLINE_DOWNLOADING_SNAPSHOT",
                                    "$GUI_ONLINE_UPLOADING_SNAPSHOT",          "$GUI_ONLINE_REPLACING_SNAPSHOT",
                                    "$GUI_ONLINE_DELETING_SNAPSHOT",           "$GUI_ONLINE_CHECKING_GALLERY_CAPACITY",
                                    "$GUI_ONLINE_CHANGING_CONTENT_PERMISSIONS"};

// Returns 0, neither element, for reason 12 and for 13, the value Update uses when nothing is
// raised.
int ElementOf(int reason) {
  if (reason >= 0 && reason <= 6) return OnlineIndicatorManager::kMessage;
  if (reason >= 7 && reason <= 11) return OnlineIndicatorManager::kCorner;
  return 0;
}

class SlotIndicator : public OnlineIndicatorMovie {
 public:
  explicit SlotIndicator(MovieSlot* slot) : slot_(slot) {}
  void Invoke(const char* path, const char* text) override {
    if (text == nullptr) {
      InvokeMovie(slot_, path);
    } else {
      InvokeMovie(slot_, path, "%s", {MovieValue::String(text)});
    }
  }
  void InvokeFlag(const char* path, bool flag) override { InvokeMovie(slot_, path, "%b", {MovieValue::Bool(flag)}); }
  void RequestFocus(const void* owner) override {
    ScaleformGFxManager::RequestInputFocus(1, owner, __FILE__, __LINE__);
  }
  void ReleaseFocus(const void* owner) override { ScaleformGFxManager::ReleaseInputFocus(owner); }

 private:
  MovieSlot* slot_;
};

}  // namespace

// Keeps one adapter at a time. Passing a different slot deletes the previous one, so a pointer
// from an earlier call must not be used after that.
OnlineIndicatorMovie* MovieSlotIndicator(MovieSlot* slot) {
  static SlotIndicator* answer = nullptr;
  static MovieSlot* answered = nullptr;
  if (slot == nullptr) return nullptr;
  if (answered != slot) {
    delete answer;
    answer = new SlotIndicator(slot);
    answered = slot;
  }
  return answer;
}

void RequestOnlineIndicator(int reason, bool on) {
  OnlineIndicatorManager* indicator = OnlineIndicatorManager::sInstance;
  if (indicator == nullptr || reason < 0 || reason >= kOnlineIndicatorReasons) return;
  if (on && !indicator->HasMovie() && !ScaleformGFxManager::IsMovieLoaded(kOnlineIndicatorMovie)) {
    MovieSlot* slot = ScaleformGFxManager::LoadMovie(kOnlineIndicatorMovie, 3, 1);
    if (slot != nullptr) indicator->SetMovie(MovieSlotIndicator(slot));
  }
  // A flag, not a count: two raises of the same reason are undone by a single lowering.
  indicator->mRequests[reason] = on ? 1 : 0;
}

OnlineIndicatorManager::OnlineIndicatorManager() { sInstance = this; }

OnlineIndicatorManager::~OnlineIndicatorManager() {
  // A newer manager may have taken over sInstance, and its pointer must stay.
  if (sInstance == this) sInstance = nullptr;
}

void OnlineIndicatorManager::ForceBothIndicatorsOff() {
  if (mMovie != nullptr) mMovie->Invoke("_root.ForceBothIndicatorsOff", nullptr);
  mRefresh = true;
}

void OnlineIndicatorManager::SetCornerIndicatorVisible(bool visible) {
  if (mMovie != nullptr) mMovie->InvokeFlag("_root.SetCornerIndicatorVisible", visible);
}

ModuleResult OnlineIndicatorManager::Update(const int32_t* time) {
  const int32_t now = time != nullptr ? *time : 0;
  int reason = kOnlineIndicatorReasons;
  // The lowest reason wins. With 2 and 8 raised the message is shown, and the corner timer stops
  // and later starts afresh.
  for (int i = 0; i < kOnlineIndicatorReasons; ++i) {
    if (mRequests[i] != 0) {
      reason = i;
      break;
    }
  }
  const int element = ElementOf(reason);
  bool cornerWanted = element == kCorner;
  const bool messageWanted = element == kMessage;
  if (cornerWanted) {
    if (!mCornerTimerRunning) {
      mCornerTimerRunning = true;
      mCornerTimerStart = now;
    }
    // The time difference is turned into seconds at 3000 units each: 300 units are 0.1 s and stay
    // hidden, 600 are 0.2 s and show the corner.
    cornerWanted = static_cast<float>(now - mCornerTimerStart) * (1.0f / 3000.0f) > 0.125f;
  } else {
    mCornerTimerRunning = false;
  }
  if (mRefresh || cornerWanted != mCornerShown) {
    mCornerShown = cornerWanted;
    bool handled = false;
    if (mHook != nullptr) mHook(mHookContext, kCorner, cornerWanted, &handled);
    if (!handled) SetCornerIndicatorVisible(cornerWanted);
  }
  if (mRefresh || messageWanted != mMessageShown) {
    const bool wasShown = mMessageShown;
    mMessageShown = messageWanted;
    bool handled = false;
    if (mHook != nullptr) mHook(mHookContext, kMessage, messageWanted, &handled);
    if (!handled && mMovie != nullptr) {
      if (messageWanted) {
        mMovie->RequestFocus(this);
        mFocusHeld = true;
        mMovie->Invoke("_root.ShowLoadingMessage", "$GUI_ONLINE_REGISTRATION_WAITING_FOR_SERVER");
        ++mMessageShows;
      } else if (wasShown) {
        // The focus is held only if the movie showed the message, not when a hook handled it.
        if (mFocusHeld) mMovie->ReleaseFocus(this);
        mFocusHeld = false;
        mMovie->Invoke("_root.CloseLoadingMessage", nullptr);
      }
    }
  }
  // Swaps the text while the message stays up, for instance when reason 0 gives way to 3.
  // messageWanted keeps the index within 0 to 6.
  if (mMessageShown && reason != mLastReason && messageWanted && mMovie != nullptr)
    mMovie->Invoke("_root.UpdateLoadingMessage", kMessageKeys[reason]);
  mLastReason = reason;
  mRefresh = false;
  return ModuleResult::Done;
}
