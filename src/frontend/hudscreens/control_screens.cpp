/*
 * Runs three movie-driven screens and the yes/no question that leads to one of them. Each Create
 * loads a movie, takes the input focus and keeps the owner's delegate; the movie's events then
 * arrive at static handlers, which cast the screen back to their own class. A closing input starts
 * the outro, and the handler of the outro's end calls the owner. That call may release the screen,
 * so it is the last thing the handler does. The question keeps its state in the caller's record,
 * which must outlive both the dialog and the solution screen.
 */
#include "frontend/hudscreens/control_screens.h"

#include <iterator>
#include <new>

#include "frontend/dialogs/dialog.h"
#include "frontend/hudscreens/hud_screen_host.h"
#include "frontend/storage/storage_tasks.h"

namespace {

constexpr int32_t kAudioScreenOpens = 38;

void RequestFocus(FeScreen* screen, int32_t level) {
  ScaleformGFxManager::RequestInputFocus(level, screen, __FILE__, __LINE__);
}

}  // namespace

// --- controller picture ---------------------------------------------------

FeController::FeController(MovieSlot* slot) : FeScreen(slot, nullptr, nullptr) {
  static const FeScreenEvent kEvents[] = {{"Event_OnIntroEnd", &FeController::OnIntroEnd},
                                          {"Event_OnOutroEnd", &FeController::OnOutroEnd},
                                          {"Event_Back", &FeController::OnBack}};
  BindEvents("_root", std::begin(kEvents), std::end(kEvents));
}

FeController::~FeController() { ScaleformGFxManager::ReleaseInputFocus(this); }

FeController* FeController::Create(FeDelegate owner) {
  FeController* screen = new (std::nothrow) FeController(LoadScreenMovie("FeController.gfx"));
  if (screen == nullptr) return nullptr;
  RequestFocus(screen, 1);
  screen->mOwner = owner;
  HudHost().PlayGameAudioEvent(kAudioScreenOpens);
  return screen;
}

void FeController::OnIntroEnd(FeScreen*, MovieValue*, const MovieValue*, int32_t) {}

void FeController::OnOutroEnd(FeScreen* screen, MovieValue*, const MovieValue*, int32_t count) {
  if (count == 0) static_cast<FeController*>(screen)->mOwner();
}

void FeController::OnBack(FeScreen* screen, MovieValue*, const MovieValue*, int32_t count) {
  auto* self = static_cast<FeController*>(screen);
  // The flag is set before PlayOutro because the outro can end, and the owner release this screen,
  // inside that call. A second back press finds the flag set and is dropped.
  if (count != 0 || self->mOutroPlayed) return;
  self->mOutroPlayed = true;
  FeScreen::PlayOutro(self);
}

// --- control scheme -------------------------------------------------------

FePCControlSelect::FePCControlSelect(MovieSlot* slot) : FeScreen(slot, nullptr, nullptr) {
  static const FeScreenEvent kEvents[] = {{"Event_Accept", &FePCControlSelect::OnAccept},
                                          {"Event_OnOutroEnd", &FePCControlSelect::OnOutroEnd},
                                          {"Event_ControlChange", &FePCControlSelect::OnControlChange}};
  BindEvents("_root", std::begin(kEvents), std::end(kEvents));
}

// A screen released before its outro ends must not keep the input.
FePCControlSelect::~FePCControlSelect() { ScaleformGFxManager::ReleaseInputFocus(this); }

FePCControlSelect* FePCControlSelect::Create(FeDelegate owner, int32_t focusLevel) {
  FePCControlSelect* screen = new (std::nothrow) FePCControlSelect(LoadScreenMovie("FeKeyboardChange.gfx"));
  if (screen == nullptr) return nullptr;
  // Any non-zero scheme becomes 1, so the comparison at the outro's end is between two values that
  // are 0 or 1.
  screen->mSchemeAtCreation = screen->mSelected = HudHost().ControlScheme() != 0 ? 1 : 0;
  screen->mFocusLevelAtCreation = ScaleformGFxManager::FocusLevel();
  screen->mOwner = owner;
  RequestFocus(screen, focusLevel);
  return screen;
}

void FePCControlSelect::OnControlChange(FeScreen* screen, MovieValue*, const MovieValue* args, int32_t count) {
  if (count != 1 || args == nullptr) return;
  const MovieValue& v = args[0];
  // A Bool is taken as it is and a Number is on unless it is 0, so 7 selects scheme 1. A value of
  // another type counts as off and selects scheme 0.
  const bool on = v.IsBool() ? v.b : v.IsNumber() && v.number != 0;
  static_cast<FePCControlSelect*>(screen)->mSelected = on ? 1 : 0;
}

void FePCControlSelect::OnAccept(FeScreen* screen, MovieValue*, const MovieValue*, int32_t count) {
  auto* self = static_cast<FePCControlSelect*>(screen);
  if (count != 0 || self->mResult != -1) return;
  // Must be set before PlayOutro: OnOutroEnd ignores the event while the result is -1, and it can
  // run inside that call.
  self->mResult = 0;
  FeScreen::PlayOutro(self);
}

void FePCControlSelect::OnOutroEnd(FeScreen* screen, MovieValue*, const MovieValue*, int32_t count) {
  auto* self = static_cast<FePCControlSelect*>(screen);
  if (count != 0 || self->mResult == -1) return;
  HudScreenHost& host = HudHost();
  // Compares with the scheme at creation, not with the last change, so switching from 0 to 1 and
  // back to 0 stores nothing.
  if (self->mSelected != self->mSchemeAtCreation) {
    host.StoreControlScheme(self->mSelected);
    host.MarkStorageChanged();
    if (host.StorageExists())
      Presentation::TaskHandler::Create<Task_SaveNow>("Presentation:TaskHandler::Task");
  }
  // The focus is given back before the owner runs, so the owner can hand it on; after the owner's
  // call `self` may be gone.
  ScaleformGFxManager::ReleaseInputFocus(self);
  self->mOwner();
}

// --- contraption solution -------------------------------------------------

FeContraptionSolution::FeContraptionSolution(MovieSlot* slot) : FeScreen(slot, nullptr, nullptr) {
  static const FeScreenEvent kEvents[] = {{"Event_OnOutroEnd", &FeContraptionSolution::OnOutroEnd}};
  BindEvents("_root", std::begin(kEvents), std::end(kEvents));
}

FeContraptionSolution::~FeContraptionSolution() {
  ScaleformGFxManager::ReleaseInputFocus(this);
  // A prompt still waiting has this screen as its context and must not call back into it. Once it
  // has fired, OnPromptDone has already cleared the pointer.
  if (mPrompt != nullptr) mPrompt->Detach();
}

FeContraptionSolution* FeContraptionSolution::Create(FeDelegate owner, const char* movie) {
  FeContraptionSolution* screen =
      new (std::nothrow) FeContraptionSolution(LoadScreenMovie(movie != nullptr ? movie : ""));
  if (screen == nullptr) return nullptr;
  RequestFocus(screen, 1);
  screen->mOwner = owner;
  screen->mPrompt = FreshPressTask::Start({&FeContraptionSolution::OnPromptDone, screen});
  HudHost().PlayGameAudioEvent(kAudioScreenOpens);
  return screen;
}

void FeContraptionSolution::OnPromptDone(void* self) {
  auto* screen = static_cast<FeContraptionSolution*>(self);
  // Cleared first, because the outro may end at once and destroy the screen, whose destructor
  // would otherwise detach the very task that is calling.
  screen->mPrompt = nullptr;
  FeScreen::PlayOutro(screen);
}

void FeContraptionSolution::OnOutroEnd(FeScreen* screen, MovieValue*, const MovieValue*, int32_t count) {
  if (count == 0) static_cast<FeContraptionSolution*>(screen)->mOwner();
}

// --- the solution question ------------------------------------------------

namespace {

// The common way back for a "no", for a screen that could not be created and for the end of the
// solution's outro. The holder may be empty here, as it is after a "no".
void BackToLevel(void* context) {
  auto* record = static_cast<ContraptionSolutionRecord*>(context);
  HudHost().ShowHudAgain();
  ReleaseScreen(&record->holder.screen);
  // Copied to a local so that the call does not depend on the record, which the delegate is free
  // to reuse or destroy.
  const FeDelegate delegate = record->delegate;
  delegate();
}

void OnSolutionAnswer(void* context, int32_t answer) {
  auto* record = static_cast<ContraptionSolutionRecord*>(context);
  if (!DialogAnsweredYes(answer)) return BackToLevel(record);
  // Empties the holder before the new screen is built, so a screen left from an earlier question
  // does not stay beside it.
  ReleaseScreen(&record->holder.screen);
  FeScreen* screen = FeContraptionSolution::Create({&BackToLevel, record}, record->movie.c_str());
  // Without a screen nothing would ever take the player back.
  if (screen == nullptr) return BackToLevel(record);
  FeScreenSlot::Show(&record->holder, screen);
}

}  // namespace

void AskShowSolution(ContraptionSolutionRecord* record, FeDelegate delegate, const char* movie) {
  if (record == nullptr) return;
  HudScreenHost& host = HudHost();
  if (host.HudExists()) host.LeaveHud();
  // The record is filled before the dialog opens, since the answer handler reads everything from
  // it. The movie name is copied, so the caller's string need not last until the answer.
  record->delegate = delegate;
  record->movie = movie != nullptr ? movie : "";
  ShowDialog({&OnSolutionAnswer, record},
             {"$ASK_SHOW_SOLUTION_TITLE", "$ASK_SHOW_SOLUTION_BODY", "$GUI_YES", "$GUI_NO"}, DialogOptions());
}
