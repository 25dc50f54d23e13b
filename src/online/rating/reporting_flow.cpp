/*
 * Walks a player through reporting an item as a chain of dialogs and screens in which each step's
 * delegate calls the next. Start takes the input focus, stores the item and the owner's delegates
 * and shows the warning; the information page and the selector then take turns in slot_. Every
 * path finishes in EndReported or EndCancelled, which first tear the flow down through End and
 * then call one stored delegate: completion_ after a report that went through, return_ otherwise.
 */
#include "online/rating/reporting_flow.h"

#include <cstring>
#include <iterator>

#include "frontend/dialogs/dialog.h"
#include "online/rating/rating_screens.h"

namespace {

ReportingFlowHooks g_hooks;

constexpr const char* kTitle = "$GUI_ONLINE_REPORT_TITLE";
constexpr const char* kProceed = "$GUI_ONLINE_REPORT_PROCEED";
constexpr const char* kCancel = "$GUI_ONLINE_REPORT_CANCEL";

// The cast holds because kInformationEvents is handed over by the FeOnlineReportInfomation
// constructor alone.
void InvokeScreenDelegate1(FeScreen* s, MovieValue*, const MovieValue*, int32_t) {
  static_cast<FeOnlineReportInfomation*>(s)->back();
}
void InvokeScreenDelegate2(FeScreen* s, MovieValue*, const MovieValue*, int32_t) {
  static_cast<FeOnlineReportInfomation*>(s)->accept();
}
const FeScreenEvent kInformationEvents[] = {{"Back", &InvokeScreenDelegate1}, {"Accept", &InvokeScreenDelegate2}};

// Ignores its context: callbacks land on the shared instance, so a second FeReportingFlow object
// would not get its own answers.
FeReportingFlow& Flow(void*) { return FeReportingFlow::Instance(); }

// Compares the answer's text key, not its position. An answer without a key matches nothing, which
// ShowWarning then treats as a cancel.
bool Answered(int32_t answer, const char* key) {
  const char* chosen = DialogAnswerKey(answer);
  return chosen != nullptr && std::strcmp(chosen, key) == 0;
}

}  // namespace

void SetReportingFlowHooks(const ReportingFlowHooks& hooks) { g_hooks = hooks; }

FeOnlineReportInfomation::FeOnlineReportInfomation(MovieSlot* slot)
    : FeScreen(slot, std::begin(kInformationEvents), std::end(kInformationEvents)) {}

// Accept comes first here though back is the first field; both have the same type, so swapped
// arguments would still compile.
FeOnlineReportInfomation* FeOnlineReportInfomation::Create(FeDelegate accept, FeDelegate back) {
  auto* screen = new FeOnlineReportInfomation(LoadScreenMovie("FeOnlineReportInfomation.gfx"));
  screen->accept = accept;
  screen->back = back;
  return screen;
}

FeReportingFlow& FeReportingFlow::Instance() {
  static FeReportingFlow flow;
  return flow;
}

void FeReportingFlow::Start(const OnlineItemHandle& item, ReportOwner* owner) {
  ScaleformGFxManager::RequestInputFocus(1, this, __FILE__, __LINE__);
  item_ = item;
  // Copied now, so later changes to the owner's returnDelegate go unseen, while `reported` is read
  // through the owner pointer at completion.
  return_ = owner->returnDelegate;
  completion_ = {&FeReportingFlow::ContinueAfterReport, owner};
  running_ = true;
  lastDialog_ = "";
  reasonIndex_ = -1;
  ShowWarning();
}

void FeReportingFlow::ReleaseCurrent() { ReleaseScreen(&slot_.screen); }

void FeReportingFlow::Dialog(const char* body, bool twoAnswers, void (*onAnswer)(void*, int32_t)) {
  // Keeps the pointer, not the text, so body must outlive the flow's use of it; the callers pass
  // string literals.
  lastDialog_ = body;
  DialogOptions options;
  options.hudStyle = true;
  options.focusLevel = 1;
  DialogTexts texts = {kTitle, body, kProceed};
  if (twoAnswers) texts.push_back(kCancel);
  ShowDialog({onAnswer, this}, texts, options);
}

void FeReportingFlow::ShowWarning() {
  if (g_hooks.stopPlayMode != nullptr) g_hooks.stopPlayMode();
  // A dialog cancelled from outside counts as the player's cancel: the
  // flow would otherwise hold the input with nothing left to answer.
  Dialog("$GUI_ONLINE_REPORT_WARNING", true, [](void* self, int32_t answer) {
    if (Answered(answer, kProceed)) {
      Flow(self).ShowInformation();
    } else {
      Flow(self).EndCancelled();
    }
  });
}

void FeReportingFlow::ShowInformation() {
  ReleaseCurrent();
  FeScreenSlot::Show(&slot_, FeOnlineReportInfomation::Create({[](void* s) { Flow(s).ShowSelector(); }, this},
                                                              {[](void* s) { Flow(s).EndCancelled(); }, this}));
}

void FeReportingFlow::ShowSelector() {
  // Runs inside the information page's own Accept, with that page still in the slot.
  // InvokeScreenDelegate2 does nothing after the delegate returns, and must stay that way.
  ReleaseCurrent();
  FeScreenSlot::Show(&slot_, FeOnlineReportSelector::Create(item_,
                                                            {[](void* s) {
                                                               // The index has to be read first, since EndCancelled
                                                               // releases the selector through End.
                                                               Flow(s).NoteReason();
                                                               Flow(s).EndCancelled();
                                                             },
                                                             this},
                                                            {[](void* s) { Flow(s).ShowResponse(); }, this},
                                                            {[](void* s) { Flow(s).ShowFailed(); }, this}));
}

// Valid only while the slot is empty or holds the selector, because the cast is unchecked. With an
// empty slot the earlier index stays.
void FeReportingFlow::NoteReason() {
  if (slot_.screen != nullptr) reasonIndex_ = static_cast<FeOnlineReportSelector*>(slot_.screen)->Index();
}

// The answer's dialog shows at the selector's level: the selector, its
// work done, goes beneath, so the dialog is drawn over it and takes the
// clicks (the selector is released with the flow, after the answer).
void FeReportingFlow::LowerSelector() {
  NoteReason();
  FeScreen::SetDrawLevel(slot_.screen, 0);
}

void FeReportingFlow::ShowResponse() {
  LowerSelector();
  // The answer is ignored, so closing the dialog in whatever way still counts as reported.
  Dialog("$GUI_ONLINE_REPORT_RESPONSE", false, [](void* self, int32_t) { Flow(self).EndReported(); });
}

void FeReportingFlow::ShowFailed() {
  LowerSelector();
  Dialog("$GUI_ONLINE_REPORT_FAILED", false, [](void* self, int32_t) { Flow(self).EndCancelled(); });
}

void FeReportingFlow::End() {
  ScaleformGFxManager::ReleaseInputFocus(this);
  // A missing hudShown skips this, as the HUD then counts as shown.
  if (g_hooks.hudShown != nullptr && !g_hooks.hudShown() && g_hooks.showHud != nullptr) g_hooks.showHud();
  ReleaseCurrent();
  running_ = false;
}

void FeReportingFlow::EndReported() {
  // End goes first: if the delegate led to a new Start, a later End would drop that flow's focus
  // and clear its running_.
  End();
  completion_();
}

void FeReportingFlow::ContinueAfterReport(void* owner) {
  static_cast<ReportOwner*>(owner)->reported();
  if (g_hooks.startPendingLevel != nullptr) g_hooks.startPendingLevel();
  // Tested again after End's own check, so the HUD is judged by its state after the owner's
  // delegate and the level start. Whether a level was pending makes no difference here.
  if (g_hooks.hudShown != nullptr && !g_hooks.hudShown() && g_hooks.showHud != nullptr) g_hooks.showHud();
}

void FeReportingFlow::EndCancelled() {
  End();
  return_();
}
