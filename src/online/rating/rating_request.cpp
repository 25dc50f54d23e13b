/*
 * Runs the prompt that asks for stars and a favourite after an item was played or before it is
 * remixed. Start or StartRemix opens the screen, a button records its choice, and OnScreenDone
 * frees the screen and lets Finish act on that choice. On continue the rating goes to the store
 * first and the favourite follows only once the rating is taken. Done then calls the owner's
 * closing delegate, after the player has closed the dialog if there was one. The state between
 * these callbacks lives in the request, so it must outlast them.
 */
#include "online/rating/rating_request.h"

#include <string>

#include "frontend/dialogs/dialog.h"
#include "online/locker/zanvil_locker.h"
#include "online/rating/rating_screens.h"

namespace {

// The store's deleteContent of the player's own item deletes the item
// itself, not the favourite: never sent for that, nor for an item whose
// owner is not known.
int RemoveFavourite(ZanvilLocker* locker, const OnlineItemHandle& item, const Delegate<int32_t>& done) {
  const int64_t self = ZanvilLocker::GetLocalUserId();
  // The 2 reaches FavouriteStep as a failed start, which ends the prompt without a dialog. A local
  // user id of 0 is refused too, as ownership cannot be compared then.
  if (item.ownerId == 0 || self == 0 || item.ownerId == self) return 2;
  return locker->DeleteContent(OnlineItemLockerType(item), item.contentId, done);
}

void (*gStopPlayMode)() = nullptr;

}  // namespace

void SetRatingStopPlayMode(void (*stopPlayMode)()) { gStopPlayMode = stopPlayMode; }

// One record for the whole program. Requests keep a pointer to it, so a favourite the store
// accepts is written back here and the next prompt starts from it.
CurrentOnlineItem& CurrentOnlineItemRecord() {
  static CurrentOnlineItem item;
  return item;
}

RatingRequest::~RatingRequest() {
  if (slot_.screen != nullptr) ReleaseScreen(&slot_.screen);
}

// Also run by the constructor, when the slot is still empty. It clears the owner's delegates, so
// they have to be wired after it, not before.
void RatingRequest::Init() {
  if (slot_.screen != nullptr) ReleaseScreen(&slot_.screen);
  finished = report = cancel = moreSolutions = skip = remixed = ensureHudShown = FeDelegate{};
  remix_ = false;
  remixResult_ = 0;
  offerMoreSolutions = false;
  item_ = nullptr;
  choice_ = kNothingToRate;
  rating_ = 3.0f;
  favourite_ = false;
  ratingShown_ = false;
  favouriteChanged_ = false;
  sentStars_ = -1;
  ratingError_ = -1;
  favouriteError_ = -1;
  lastMessage_ = "";
}

FeRatingScreen* RatingRequest::Screen() const { return static_cast<FeRatingScreen*>(slot_.screen); }

void RatingRequest::Start() {
  item_ = &CurrentOnlineItemRecord();
  remix_ = false;
  sentStars_ = -1;
  ratingError_ = -1;
  favouriteError_ = -1;
  lastMessage_ = "";
  favouriteChanged_ = false;
  // No screen is made here: Finish runs at once with kNothingToRate and calls finished before
  // Start returns.
  if (item_->promptSkipped || !item_->present) {
    choice_ = kNothingToRate;
    Finish();
    return;
  }
  choice_ = kContinue;
  if (gStopPlayMode != nullptr) gStopPlayMode();
  FeRatingScreen* screen = nullptr;
  // A null rating selects the small form without stars, and ratingShown_ being false later makes
  // Apply skip the store's rating call.
  if (item_->kind == 2 || item_->ratingHidden) {
    ratingShown_ = false;
    screen = FeRatingScreen::Create(nullptr, {&OnScreenDone, this}, 0.0f);
  } else {
    ratingShown_ = true;
    // The screen edits rating_ in place through this pointer, so the value is still there after
    // the screen has been freed.
    rating_ = 3.0f;
    screen = FeRatingScreen::Create(&rating_, {&OnScreenDone, this}, 0.0f);
  }
  // The slot is filled first because ShowScreen finds the screen through it.
  FeScreenSlot::Show(&slot_, screen);
  ShowScreen();
}

void RatingRequest::StartRemix() {
  item_ = &CurrentOnlineItemRecord();
  remix_ = true;
  sentStars_ = -1;
  ratingError_ = -1;
  favouriteError_ = -1;
  lastMessage_ = "";
  favouriteChanged_ = false;
  // The same items that get the small form in Start are not asked about at all here; skip is
  // called before StartRemix returns.
  if (!item_->present || item_->promptSkipped || item_->ratingHidden || item_->kind == 2) {
    remixResult_ = 0;
    skip();
    return;
  }
  choice_ = kContinue;
  // The prompt shows the stars, so what the player gives is sent.
  ratingShown_ = true;
  rating_ = 3.0f;
  FeRatingScreen* screen = FeRatingScreen::Create(&rating_, {&OnScreenDone, this}, 0.0f);
  FeScreenSlot::Show(&slot_, screen);
  favourite_ = item_->favourite;
  // Every context means continue, as the remix prompt has one ending button; only the first is
  // bound.
  for (ChoiceContext& c : choices_) c = {this, kContinue};
  screen->next = {[](void* c) { static_cast<ChoiceContext*>(c)->request->choice_ = kContinue; }, &choices_[0]};
  screen->favourite = {&OnToggleFavourite, this};
  screen->SetButton("Button_D", "$GUI_ONLINE_REMIX_CONTINUE", "GuiButtonAccept");
  screen->Invoke("_root.SetLargeText", "%ls", {MovieValue::Wide(u"$GUI_ONLINE_REMIX_TITLE")});
  if (favourite_) ShowFavourite();
  screen->Invoke("_root.SetQuick", "%f", {MovieValue::Number(1.0)});
}

void RatingRequest::ShowScreen() {
  FeRatingScreen* screen = Screen();
  favourite_ = item_->favourite;
  static const int32_t kChoices[] = {kReport, kCancel, kContinue, kMoreSolutions};
  // The delegates hold plain pointers to these contexts, which is why they are members and not
  // locals.
  for (int i = 0; i < 4; ++i) choices_[i] = {this, kChoices[i]};
  auto choose = [](void* context) {
    auto* c = static_cast<ChoiceContext*>(context);
    c->request->choice_ = c->choice;
  };
  screen->report = {choose, &choices_[0]};
  screen->back = {choose, &choices_[1]};
  screen->next = {choose, &choices_[2]};
  screen->more = {choose, &choices_[3]};
  screen->favourite = {&OnToggleFavourite, this};
  screen->SetButton("Button_A", "$GUI_ONLINE_RATING_REPORT", "GuiButtonStart");
  screen->SetButton("Button_B", "$GUI_ONLINE_RATING_CANCEL", "GuiButtonBack");
  screen->SetButton("Button_C", "$GUI_ONLINE_RATING_FAVORITE", "GuiButtonAux1");
  screen->SetButton("Button_D", "$GUI_ONLINE_RATING_CONTINUE", "GuiButtonAccept");
  if (offerMoreSolutions) screen->SetButton("Button_E", "$GUI_ONLINE_RATING_MORESOLUTIONS", "GuiButtonAux2");
  screen->Invoke("_root.SetMore", "%d", {MovieValue::Number(offerMoreSolutions ? 1 : 0)});
  const char* title = ratingShown_ ? "$GUI_ONLINE_RATING_FULLSCREEN_TITLE" : "$GUI_ONLINE_RATING_HALFCREEN_TITLE";
  // Widened character by character, which is enough for the plain ASCII keys above.
  const std::string key(title);
  screen->Invoke(ratingShown_ ? "_root.SetLargeText" : "_root.SetSmallText", "%ls",
                 {MovieValue::Wide(std::u16string(key.begin(), key.end()))});
  if (favourite_) ShowFavourite();
}

void RatingRequest::ShowFavourite() {
  if (slot_.screen != nullptr) slot_.screen->Invoke(ratingShown_ ? "_root.ShowLargeFavorite" : "_root.ShowSmallFavorite");
}

// Changes only the local wish and the picture. The store is asked on continue, so a cancel or a
// report drops the change.
void RatingRequest::OnToggleFavourite(void* self) {
  auto* request = static_cast<RatingRequest*>(self);
  request->favouriteChanged_ = true;
  request->favourite_ = !request->favourite_;
  if (!request->favourite_) {
    if (request->slot_.screen != nullptr) request->slot_.screen->Invoke("_root.HideFavorite");
  } else {
    request->ShowFavourite();
  }
}

void RatingRequest::OnScreenDone(void* self) {
  auto* request = static_cast<RatingRequest*>(self);
  // Freed before Finish, so that the owner's delegate or an error dialog does not run with the
  // rating screen still up.
  if (request->slot_.screen != nullptr) ReleaseScreen(&request->slot_.screen);
  if (request->remix_) request->ensureHudShown();
  request->Finish();
}

void RatingRequest::Finish() {
  switch (choice_) {
    case kContinue:
      Apply();
      return;
    case kReport:
      report();
      return;
    case kCancel:
      cancel();
      return;
    case kMoreSolutions:
      moreSolutions();
      return;
    case kNothingToRate:
      finished();
      return;
    default:
      return;
  }
}

void RatingRequest::Apply() {
  if (!ratingShown_) {
    FavouriteStep();
    return;
  }
  // The cast drops the fraction: 3.7 is sent as 3, and 0.9 as 0.
  const uint32_t stars = static_cast<uint32_t>(rating_);
  Delegate<int32_t> done;
  done.fn = &OnRated;
  done.context = this;
  ZanvilLocker* locker = ZanvilLocker::sInstance;
  if (locker == nullptr ||
      locker->RateContent(OnlineItemLockerType(item_->handle), item_->handle.contentId, stars, done) != 0) {
    FailedRating();
    return;
  }
  // Set only once the call has been accepted; after a failed start it stays -1.
  sentStars_ = static_cast<int32_t>(stars);
}

void RatingRequest::OnRated(void* self, int32_t status) {
  auto* request = static_cast<RatingRequest*>(self);
  request->ratingError_ = status;
  if (status != 0) {
    // A refused rating ends the prompt after its dialog; the favourite is then not sent.
    request->FailedRating();
  } else {
    request->FavouriteStep();
  }
}

void RatingRequest::Tell(const char* text) {
  // The pointer is kept, not the text, so callers pass string literals. Done later reads it to
  // tell a failed rating from other endings.
  lastMessage_ = text;
  ShowDialog({&OnDialogClosed, this}, {"$GUI_ONLINE_ERROR_DIALOG_TITLE", text, "$GUI_ONLINE_ERROR_OK"},
             DialogOptions());
}

void RatingRequest::FailedRating() { Tell("$GUI_ONLINE_NO_RATING"); }

void RatingRequest::OnDialogClosed(void* self, int32_t) { static_cast<RatingRequest*>(self)->Done(); }

void RatingRequest::Done() {
  if (!remix_) {
    finished();
    return;
  }
  // A rating that could not be sent ends the prompt as remixed; the
  // favourite's end (recorded or refused) as skipped.
  const bool ratingFailed = lastMessage_ == std::string("$GUI_ONLINE_NO_RATING");
  // The text is compared, not the pointer. With the favourite limit key or an empty message the
  // result is 0 and skip is called.
  remixResult_ = ratingFailed ? 1 : 0;
  if (ratingFailed) {
    remixed();
  } else {
    skip();
  }
}

void RatingRequest::FavouriteStep() {
  // Compared with the record rather than with whether the button was pressed: two presses return
  // to the recorded value and send nothing.
  if (favourite_ == item_->favourite) {
    Done();
    return;
  }
  Delegate<int32_t> done;
  done.fn = &OnFavouriteDone;
  done.context = this;
  ZanvilLocker* locker = ZanvilLocker::sInstance;
  const int32_t type = OnlineItemLockerType(item_->handle);
  // Stays 2 when there is no store, so that case takes the same path as a refused start.
  int started = 2;
  if (locker != nullptr)
    started = favourite_ ? locker->FavouriteContent(type, item_->handle.contentId, done)
                         : RemoveFavourite(locker, item_->handle, done);
  // A busy "Snapshot" favourite has answered already.
  if (started == 1 && favourite_ && type == 1) return;
  if (started != 0) OnFavouriteDone(this, 2);
}

void RatingRequest::OnFavouriteDone(void* self, int32_t status) {
  auto* request = static_cast<RatingRequest*>(self);
  request->favouriteError_ = status;
  // The record and the store's own note change only on success; after a refusal the item keeps its
  // former favourite state.
  if (status == 0) {
    request->item_->favourite = request->favourite_;
    if (ZanvilLocker::sInstance != nullptr) {
      const OnlineItemHandle& h = request->item_->handle;
      ZanvilLocker::sInstance->NoteFavourite(ContentHandle{OnlineItemLockerType(h), h.contentId},
                                             request->favourite_);
    }
    request->Done();
  } else if (request->favourite_) {
    // Only a refused addition is told to the player, and Done waits for that dialog to close. A
    // refused removal ends quietly.
    request->Tell("$GUI_ONLINE_REACHED_FAVORITE_LIMIT");
  } else {
    request->Done();
  }
}
