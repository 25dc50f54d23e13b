// The rating screen ("FeOnlineRating.gfx": stars, and the buttons around a
// shared item its owner installs: continue, back, favourite, report, more)
// and the report-reason selector ("FeOnlineReportSelector.gfx": 13 reasons,
// filed as a petition against the item). Main thread only.
//
// The rating is the caller's float, kept within [minimum, 5]; a screen
// without one shows its small form and its star events change nothing.
#ifndef ZANVIL_ONLINE_RATING_RATING_SCREENS_H_
#define ZANVIL_ONLINE_RATING_RATING_SCREENS_H_

#include <cstdint>

#include "frontend/screens/fe_screen.h"
#include "online/indicator/fe_screen_with_delegates.h"
#include "online/rating/online_item.h"

class FeRatingScreen : public FeScreenWithDelegates {
 public:
  static constexpr float kMaxRating = 5.0f;

  static FeRatingScreen* Create(float* rating, FeDelegate done, float minimum);
  ~FeRatingScreen() override;

  // label and input button name ("GuiButtonAccept"); id "Button_A" to "_E".
  void SetButton(const char* id, const char* labelKey, const char* inputButton);
  void Step(float delta);
  bool HasRating() const { return rating_ != nullptr; }

  FeDelegate report, back, favourite, next, more;

  // The movie's events.
  void Continue();
  void Back();
  void Favourite();
  void Report();
  void More();

 private:
  explicit FeRatingScreen(MovieSlot* slot);
  FeDelegate done_;
  float* rating_ = nullptr;
  float minimum_ = 0.0f;
};

class FeOnlineReportSelector : public FeScreen {
 public:
  static constexpr int32_t kReasons = 13;
  // The reason code (0-12) the service is sent for the shown reason.
  static int32_t ReasonCode(int32_t index);

  static FeOnlineReportSelector* Create(const OnlineItemHandle& item, FeDelegate back, FeDelegate done,
                                        FeDelegate failure);
  void Step(int32_t delta);
  void Accept();
  void Back() { back_(); }
  int32_t Index() const { return index_; }

 private:
  explicit FeOnlineReportSelector(MovieSlot* slot);
  static void OnFiled(void* self, int32_t status);
  void ShowReason();

  OnlineItemHandle item_;
  FeDelegate done_;
  FeDelegate back_;
  FeDelegate failure_;
  int32_t index_ = 0;
};

#endif  // ZANVIL_ONLINE_RATING_RATING_SCREENS_H_
