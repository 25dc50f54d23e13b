/*
 * Runs the menus of a player's puzzle as movie screens whose button events only record a choice,
 * while the end of the movie's outro acts on it. A press stores mResult and starts the outro;
 * OnOutroEnd then clears up and calls one of the delegates given to Create. Under FeUGPFlow those
 * delegates are the flow's own AFinished, BFinished and CFinished, which release the slot before
 * they call the owner. The screen has therefore been released by the time its delegate returns,
 * and nothing may touch it afterwards.
 */
#include "frontend/puzzle/ugp_screens.h"

#include <new>

#include "frontend/puzzle/puzzle_screens.h"
#include "frontend/strings/string_manager.h"

namespace {

// __FILE__ and __LINE__ expand here, so requests from all three screens carry this helper's
// position and not that of the calling Create. Each screen's destructor gives the focus back.
void RequestFocus(FeScreen* screen) { ScaleformGFxManager::RequestInputFocus(1, screen, __FILE__, __LINE__); }

}  // namespace

// --- start screen ---------------------------------------------------------

FeUGPStart::FeUGPStart(MovieSlot* slot) : FeScreen(slot, nullptr, nullptr) {
  static const FeScreenEvent kEvents[] = {{"Event_mOK", &FeUGPStart::OnOK},
                                          {"Event_mCancel", &FeUGPStart::OnCancel},
                                          {"Event_OnOutroEnd", &FeUGPStart::OnOutroEnd}};
  // The table is static, so the range handed over stays valid after the constructor returns.
  BindEvents("_root", std::begin(kEvents), std::end(kEvents));
}

FeUGPStart::~FeUGPStart() { ScaleformGFxManager::ReleaseInputFocus(this); }

FeUGPStart* FeUGPStart::Create(FeDelegate ok, FeDelegate cancel) {
  PuzzleScreenHost& host = PuzzleHost();
  host.LeaveHud();
  // During a test the title is a string key, stored unresolved; otherwise it is the name the host
  // reports.
  if (host.TestingOwnPuzzle()) {
    StringManager::SetDynamicString("$FeTitle", "$GUI_GENERAL_UGP_BRIEFING_TITLE_TESTING");
  } else {
    StringManager::SetDynamicString("$FeTitle", host.SnapshotProfileName().c_str());
  }
  // With nothrow a failed allocation gives null, and Create returns before any focus is requested.
  FeUGPStart* screen = new (std::nothrow) FeUGPStart(LoadScreenMovie("FeUGPStart.gfx"));
  if (screen == nullptr) return nullptr;
  RequestFocus(screen);
  screen->mOK = ok;
  screen->mCancel = cancel;
  screen->Invoke("_root.SetObjectCount", "%d", {MovieValue::Number(host.AllowedObjectCount())});
  return screen;
}

// An event that carries arguments is ignored. mResult must be set before PlayOutro, because an
// outro can end at once and run OnOutroEnd inside that call. The screen may be released when
// PlayOutro returns, so that call stays last.
void FeUGPStart::OnOK(FeScreen* screen, MovieValue*, const MovieValue*, int32_t count) {
  if (count != 0) return;
  static_cast<FeUGPStart*>(screen)->mResult = 1;
  // The flow leads both OK and cancel to the owner's A, so this call is what sets OK apart.
  PuzzleHost().SelectObjectPlacement();
  FeScreen::PlayOutro(screen);
}

void FeUGPStart::OnCancel(FeScreen* screen, MovieValue*, const MovieValue*, int32_t count) {
  if (count != 0) return;
  static_cast<FeUGPStart*>(screen)->mResult = 0;
  FeScreen::PlayOutro(screen);
}

// mResult starts at 0, so an outro that ends without a press counts as cancel.
void FeUGPStart::OnOutroEnd(FeScreen* screen, MovieValue*, const MovieValue*, int32_t count) {
  if (count != 0) return;
  auto* self = static_cast<FeUGPStart*>(screen);
  // The title goes before the delegate runs: the owner may show a new start screen from there, and
  // a later removal would take away that screen's title.
  StringManager::RemoveDynamicString("$FeTitle");
  PuzzleHost().ShowHudAgain();
  if (self->mResult == 1) {
    self->mOK();
  } else {
    self->mCancel();
  }
}

// --- results screen -------------------------------------------------------

FeUGPResults::FeUGPResults(MovieSlot* slot) : FeScreen(slot, nullptr, nullptr) {
  static const FeScreenEvent kEvents[] = {{"Event_mToPuzzle", &FeUGPResults::OnToPuzzle},
                                          {"Event_mToGallery", &FeUGPResults::OnToGallery},
                                          {"Event_OnOutroEnd", &FeUGPResults::OnOutroEnd}};
  BindEvents("_root", std::begin(kEvents), std::end(kEvents));
}

FeUGPResults::~FeUGPResults() { ScaleformGFxManager::ReleaseInputFocus(this); }

// Unlike the other two screens, this one does not leave the HUD, so its OnOutroEnd does not show
// it again. The gallery delegate comes first in the parameters.
FeUGPResults* FeUGPResults::Create(FeDelegate gallery, FeDelegate puzzle) {
  StringManager::SetDynamicString("$GUI_UGP_PUZZLENAME", PuzzleHost().SnapshotProfileName().c_str());
  FeUGPResults* screen = new (std::nothrow) FeUGPResults(LoadScreenMovie("FeUGPResults.gfx"));
  if (screen == nullptr) return nullptr;
  RequestFocus(screen);
  screen->mGallery = gallery;
  screen->mPuzzle = puzzle;
  return screen;
}

void FeUGPResults::OnToPuzzle(FeScreen* screen, MovieValue*, const MovieValue*, int32_t count) {
  if (count != 0) return;
  static_cast<FeUGPResults*>(screen)->mResult = 1;
  FeScreen::PlayOutro(screen);
}

void FeUGPResults::OnToGallery(FeScreen* screen, MovieValue*, const MovieValue*, int32_t count) {
  if (count != 0) return;
  static_cast<FeUGPResults*>(screen)->mResult = 0;
  FeScreen::PlayOutro(screen);
}

void FeUGPResults::OnOutroEnd(FeScreen* screen, MovieValue*, const MovieValue*, int32_t count) {
  if (count != 0) return;
  auto* self = static_cast<FeUGPResults*>(screen);
  StringManager::RemoveDynamicString("$GUI_UGP_PUZZLENAME");
  if (self->mResult == 1) {
    self->mPuzzle();
  } else {
    self->mGallery();
  }
}

// --- verified screen ------------------------------------------------------

FeUGPVerified::FeUGPVerified(MovieSlot* slot) : FeScreen(slot, nullptr, nullptr) {
  static const FeScreenEvent kEvents[] = {{"Event_mToPuzzle", &FeUGPVerified::OnToPuzzle},
                                          {"Event_mSave", &FeUGPVerified::OnSave},
                                          {"Event_mTestUGP", &FeUGPVerified::OnTest},
                                          {"Event_OnOutroEnd", &FeUGPVerified::OnOutroEnd}};
  BindEvents("_root", std::begin(kEvents), std::end(kEvents));
}

FeUGPVerified::~FeUGPVerified() { ScaleformGFxManager::ReleaseInputFocus(this); }

FeUGPVerified* FeUGPVerified::Create(FeDelegate puzzle, FeDelegate save, FeDelegate test) {
  PuzzleHost().LeaveHud();
  FeUGPVerified* screen = new (std::nothrow) FeUGPVerified(LoadScreenMovie("FeUGPVerified.gfx"));
  if (screen == nullptr) return nullptr;
  RequestFocus(screen);
  screen->mPuzzle = puzzle;
  screen->mSave = save;
  screen->mTest = test;
  return screen;
}

// Shared end of the three presses; the result is stored first for the same reason as in OnOK. A
// press on save, for example, stores 2, so OnOutroEnd calls mSave, which under the flow is
// BFinished and ends in the owner's B.
void FeUGPVerified::Choose(int32_t result) {
  mResult = result;
  FeScreen::PlayOutro(this);
}

void FeUGPVerified::OnToPuzzle(FeScreen* screen, MovieValue*, const MovieValue*, int32_t count) {
  if (count == 0) static_cast<FeUGPVerified*>(screen)->Choose(kPuzzle);
}
void FeUGPVerified::OnSave(FeScreen* screen, MovieValue*, const MovieValue*, int32_t count) {
  if (count == 0) static_cast<FeUGPVerified*>(screen)->Choose(kSave);
}
void FeUGPVerified::OnTest(FeScreen* screen, MovieValue*, const MovieValue*, int32_t count) {
  if (count == 0) static_cast<FeUGPVerified*>(screen)->Choose(kTest);
}

void FeUGPVerified::OnOutroEnd(FeScreen* screen, MovieValue*, const MovieValue*, int32_t count) {
  if (count != 0) return;
  auto* self = static_cast<FeUGPVerified*>(screen);
  PuzzleHost().ShowHudAgain();
  // A result still at 0 matches no constant and falls to the last branch, so an outro without a
  // press leads back to the puzzle.
  if (self->mResult == kSave) {
    self->mSave();
  } else if (self->mResult == kTest) {
    self->mTest();
  } else {
    self->mPuzzle();
  }
}

// --- the flow -------------------------------------------------------------

void FeUGPFlow::Release() {
  // Also runs with an empty slot, as on the first Show or in the destructor after a screen has
  // ended.
  ReleaseScreen(&mSlot.screen);
  mState = kIdle;
}

// The old screen is released before the new one is created, so its destructor cannot drop the new
// screen's title or focus. mState is set after Release, which resets it to kIdle.
void FeUGPFlow::ShowUGPStartScreen() {
  Release();
  mState = kStart;
  FeScreenSlot::Show(&mSlot, FeUGPStart::Create({&AFinished, this}, {&AFinished, this}));
}

void FeUGPFlow::ShowUGPResultsScreen() {
  Release();
  mState = kResults;
  // Create takes the gallery first, hence B before A.
  FeScreenSlot::Show(&mSlot, FeUGPResults::Create({&BFinished, this}, {&AFinished, this}));
}

void FeUGPFlow::ShowUGPVerifiedScreen() {
  Release();
  mState = kVerified;
  FeScreenSlot::Show(&mSlot,
                     FeUGPVerified::Create({&AFinished, this}, {&BFinished, this}, {&CFinished, this}));
}

// The delegate is copied because the argument refers to a member of this flow, and the owner may
// destroy the flow from the call. Release comes first so that a screen shown by the owner inside
// the call is not released again.
void FeUGPFlow::Finish(const FeDelegate& delegate) {
  const FeDelegate call = delegate;
  Release();
  call();
}

// The three static functions adapt the flow to FeDelegate: the context is the flow itself, and
// each picks the owner delegate to finish with.
void FeUGPFlow::AFinished(void* flow) {
  static_cast<FeUGPFlow*>(flow)->Finish(static_cast<FeUGPFlow*>(flow)->mA);
}
void FeUGPFlow::BFinished(void* flow) {
  static_cast<FeUGPFlow*>(flow)->Finish(static_cast<FeUGPFlow*>(flow)->mB);
}
void FeUGPFlow::CFinished(void* flow) {
  static_cast<FeUGPFlow*>(flow)->Finish(static_cast<FeUGPFlow*>(flow)->mC);
}
