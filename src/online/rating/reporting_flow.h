// Reporting a downloaded creation as inappropriate, from the rating
// screen's report button: a warning dialog, an information page, the
// report-reason selector (which files the report), then a dialog with the
// service's answer. A sent report carries the game on through the owner's
// continuation; backing out anywhere, or a report the service did not take
// ("$GUI_ONLINE_REPORT_FAILED"), brings the owner's rating screen back, from
// which the report can be tried again. The flow holds input focus level 1
// from its start to its end and has no time-out of its own.
//
// One flow record exists; the rating screen cannot start it twice, since
// its dialogs and screens hold the input. Main thread only.
#ifndef ZANVIL_ONLINE_RATING_REPORTING_FLOW_H_
#define ZANVIL_ONLINE_RATING_REPORTING_FLOW_H_

#include <cstdint>

#include "frontend/screens/fe_screen.h"
#include "online/rating/online_item.h"

// "FeOnlineReportInfomation.gfx": what a report is for; "Back" and "Accept".
class FeOnlineReportInfomation : public FeScreen {
 public:
  static FeOnlineReportInfomation* Create(FeDelegate accept, FeDelegate back);
  FeDelegate back;    // the screen's first delegate
  FeDelegate accept;  // its second

 private:
  explicit FeOnlineReportInfomation(MovieSlot* slot);
};

// What the flow reaches of the game. Null members do nothing; without
// `hudShown` the HUD counts as shown.
struct ReportingFlowHooks {
  void (*stopPlayMode)() = nullptr;
  bool (*hudShown)() = nullptr;
  void (*showHud)() = nullptr;
  // The level the game carries on with after a sent report; false when no
  // level is pending (the player then stays where the report left them).
  bool (*startPendingLevel)() = nullptr;
};
void SetReportingFlowHooks(const ReportingFlowHooks& hooks);

// The play that showed the rating screen: `returnDelegate` shows that
// rating screen again; `reported` hears of a sent report before the game
// carries on with the pending level.
struct ReportOwner {
  FeDelegate returnDelegate;
  FeDelegate reported;
};

class FeReportingFlow {
 public:
  static FeReportingFlow& Instance();

  // The owner outlives the flow (it is the play's own record).
  void Start(const OnlineItemHandle& item, ReportOwner* owner);
  // The completion of a sent report: the pending level starts and the HUD
  // comes back; the rating screen is not shown again.
  static void ContinueAfterReport(void* owner);
  bool Running() const { return running_; }
  FeScreen* Screen() const { return slot_.screen; }
  // The body key of the last dialog the flow showed ("" for none).
  const char* LastDialog() const { return lastDialog_; }
  // The reason index the selector showed when it answered (-1 none).
  int32_t ReasonIndex() const { return reasonIndex_; }

  // Steps, in order; each is a delegate of the screen or dialog before it.
  void ShowWarning();
  void ShowInformation();
  void ShowSelector();
  void ShowResponse();
  void ShowFailed();
  void EndReported();
  void EndCancelled();

 private:
  void ReleaseCurrent();
  void End();
  void Dialog(const char* body, bool twoAnswers, void (*onAnswer)(void*, int32_t));
  void NoteReason();
  void LowerSelector();

  FeScreenSlot slot_{nullptr, 1, 0};
  OnlineItemHandle item_;
  FeDelegate return_;
  FeDelegate completion_;
  bool running_ = false;
  const char* lastDialog_ = "";
  int32_t reasonIndex_ = -1;
};

#endif  // ZANVIL_ONLINE_RATING_REPORTING_FLOW_H_
