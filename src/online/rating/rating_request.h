// After playing a shared item the game asks for a star rating and offers to
// mark the item a favourite, to report it, to cancel or (puzzles) to see
// more solutions: `RatingRequest` drives the rating screen for the current
// online item and applies the answers through the content store (rate, add
// or remove the favourite). A rating the store refuses, or one that cannot
// be sent (offline, busy), is told to the player ("$GUI_ONLINE_NO_RATING");
// a refused favourite is told too and not recorded.
//
// Delegates: finished (A) after continue, or at once when there is nothing
// to rate; report (B), cancel (C), more solutions (D).
//
// Before remixing an item the remix prompt asks the same in a shorter
// form (stars, favourite, one continue button): skip (E) after it, or at
// once for an item it does not ask about; remixed (F) after a rating that
// could not be sent. Main thread only.
#ifndef ZANVIL_ONLINE_RATING_RATING_REQUEST_H_
#define ZANVIL_ONLINE_RATING_RATING_REQUEST_H_

#include <cstdint>

#include "frontend/screens/fe_screen.h"
#include "online/rating/online_item.h"

class FeRatingScreen;

// The shared item being played (a copy of the gallery entry).
struct CurrentOnlineItem {
  bool present = false;
  bool ratingHidden = false;
  int32_t kind = 0;  // 0 creation, 1 solution, 2 puzzle
  bool favourite = false;
  OnlineItemHandle handle;
  bool promptSkipped = false;
};
CurrentOnlineItem& CurrentOnlineItemRecord();

// Stops the game's play mode as a rating screen opens; the program installs
// it (null: nothing is stopped).
void SetRatingStopPlayMode(void (*stopPlayMode)());

class RatingRequest {
 public:
  enum Choice { kContinue = 0, kReport = 1, kCancel = 2, kMoreSolutions = 3, kNothingToRate = 4 };

  RatingRequest() { Init(); }
  ~RatingRequest();
  RatingRequest(const RatingRequest&) = delete;
  RatingRequest& operator=(const RatingRequest&) = delete;

  void Init();
  void Start();
  void StartRemix();

  FeDelegate finished, report, cancel, moreSolutions;
  FeDelegate skip, remixed;
  // Called as the remix prompt's screen closes: the in-game HUD comes back
  // when no HUD screen is up.
  FeDelegate ensureHudShown;
  bool offerMoreSolutions = false;

  FeRatingScreen* Screen() const;
  int32_t Choice() const { return choice_; }
  // 0 the remix prompt ended through skip, 1 through remixed.
  int32_t RemixResult() const { return remixResult_; }
  float Rating() const { return rating_; }
  bool Favourite() const { return favourite_; }
  // What reached the store: the stars sent (-1 none), the favourite's
  // status (0 recorded, 1 busy, 2 refused, -1 not asked) and the rating's
  // (0 taken, 2 refused, -1 not sent).
  int32_t SentStars() const { return sentStars_; }
  int64_t RatingError() const { return ratingError_; }
  int64_t FavouriteError() const { return favouriteError_; }
  // The text key of the last dialog shown ("" for none).
  const char* LastMessage() const { return lastMessage_; }

 private:
  static void OnScreenDone(void* self);
  static void OnToggleFavourite(void* self);
  static void OnRated(void* self, int32_t status);
  static void OnFavouriteDone(void* self, int32_t status);
  static void OnDialogClosed(void* self, int32_t);
  void Finish();
  void Apply();
  void FailedRating();
  void FavouriteStep();
  void ShowFavourite();
  void Tell(const char* text);
  void Done();
  void ShowScreen();

  // Drawn at the level its input focus is asked at (1): a screen drawn
  // below its own focus level takes no click, and the player is stuck on
  // it. Its presses are claimed, so a click on it never reaches the level.
  FeScreenSlot slot_{nullptr, 1, 2};
  CurrentOnlineItem* item_ = nullptr;
  int32_t choice_ = kNothingToRate;
  float rating_ = 3.0f;
  bool favourite_ = false;
  bool ratingShown_ = false;
  bool favouriteChanged_ = false;
  bool remix_ = false;
  int32_t remixResult_ = 0;
  int32_t sentStars_ = -1;
  int64_t ratingError_ = -1;
  int64_t favouriteError_ = -1;
  const char* lastMessage_ = "";
  // Button callbacks of the screen, each with this request and its choice.
  struct ChoiceContext {
    RatingRequest* request;
    int32_t choice;
  } choices_[4] = {};
};

#endif  // ZANVIL_ONLINE_RATING_RATING_REQUEST_H_
