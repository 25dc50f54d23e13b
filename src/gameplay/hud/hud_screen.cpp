/*
 * Runs the HUD screen from creation to release and drives the coverflow in its movie. Create
 * stores the screen in gScreen, ties its end to a lifetime task and loads the movies; the task's
 * completion leads to Finish, which releases the movies and calls the owner. The coverflow comes
 * up in two steps: ShowCoverflow sends the load request, and the movie's answer through
 * SetCoverflowLoaded fills and shows it. CoverflowData gathers rows between Begin and Send and
 * finds the screen through Current.
 */
#include "gameplay/hud/hud_screen.h"

#include <memory>
#include <utility>

#include "frontend/presentation/game_flow.h"
#include "frontend/tasks/task_handler.h"

namespace {

enum HudAudioEvent : int32_t { kAudioCoverflowShow = 31, kAudioCoverflowHide = 32 };

std::unique_ptr<HUDScreen> gScreen;
HudScreenLinks* gLinks = nullptr;

// Lives while the game runs: done as soon as the game flow is in another
// state (a menu, a level load, the pause).
class HudLifetimeTask : public Presentation::Task {
 public:
  bool Update() override {
    const GameFlowStateController* flow = GameFlowStateController::sInstance;
    // Without a game flow the answer is false, so the screen stays up.
    return flow != nullptr && flow->CurrentStateId() != kStateGameRunning;
  }
};

HudScreenLinks& NoLinks() {
  static HudScreenLinks none;
  return none;
}

}  // namespace

HUDScreen* HUDScreen::Create(std::function<void()> owner) {
  if (gScreen) return nullptr;
  gScreen.reset(new HUDScreen(std::move(owner)));
  HUDScreen* screen = gScreen.get();
  screen->mTask = Presentation::TaskHandler::Create<HudLifetimeTask>("Presentation:TaskHandler::Task");
  if (screen->mTask != nullptr) screen->mTask->completion = {&HUDScreen::OnLifetimeTaskEnded, screen};
  gScreen->LoadMovies();
  // Starting as "paused" makes the first UpdatePause of a running game see a change and send
  // DoUnpause to the movies; the next frame finds both values equal and sends nothing. Without a
  // HUD movie no pause is ever shown.
  gScreen->mPausedShown = gScreen->mHud != nullptr;
  return gScreen.get();
}

HUDScreen* HUDScreen::Current() { return gScreen.get(); }

void HUDScreen::OnLifetimeTaskEnded(void* screen) {
  // The pointer is compared before any use, so a completion for a screen that is no longer the
  // current one does nothing.
  if (screen == nullptr || screen != gScreen.get()) return;
  gScreen->mTask = nullptr;
  Finish();
}

void HUDScreen::Finish() {
  if (!gScreen) return;
  // Emptying gScreen first means that the owner callback already finds no current screen and may
  // create a new one, and that a nested Finish returns at once. The local pointer keeps the old
  // screen, which holds the callback, alive until the call is over.
  std::unique_ptr<HUDScreen> screen = std::move(gScreen);
  screen->ReleaseMovies();
  if (screen->mOwner) screen->mOwner();
}

bool HUDScreen::RemoveLifetimeTask() {
  if (!gScreen) return true;
  Presentation::TaskHandler* handler = Presentation::TaskHandler::sInstance;
  if (gScreen->mTask == nullptr || handler == nullptr) {
    Finish();
    return true;
  }
  // The task's completion ends the screen.
  return handler->RemoveTask(gScreen->mTask);
}

void HUDScreen::End() {
  if (!gScreen) return;
  if (RemoveLifetimeTask()) return;
  // The handler is walking its list: the task is let go to end there with
  // nothing left to do, and the screen ends now.
  gScreen->mTask->completion = {};
  // The completion was cleared first, so when the handler later drops the finished task it does
  // not call back into a screen that is gone.
  gScreen->mTask->finished = true;
  gScreen->mTask = nullptr;
  Finish();
}

void HUDScreen::SetLinks(HudScreenLinks* links) { gLinks = links; }
HudScreenLinks& HUDScreen::Links() { return gLinks != nullptr ? *gLinks : NoLinks(); }

void HUDScreen::LoadMovies() {
  mHud = ScaleformGFxManager::LoadMovie("HUD.gfx", 0, 1);
  mInteractable = ScaleformGFxManager::LoadMovie("HUDInteractable.gfx", 0, 5);
  mMessage = ScaleformGFxManager::LoadMovie("HUDMessage.gfx", 1, 3);
  if (mHud == nullptr) return;
  InvokeMovie(mHud, "_level0.HelpPromptHide");
  UpdateSparks();
  Links().ForcePlayPauseUpdate();
}

void HUDScreen::UpdateSparks() {
  InvokeMovie(mHud, "_level5.SetNumberSparks", "%d", {MovieValue::Number(Links().SparksTotal())});
}

void HUDScreen::ReleaseMovies() {
  Links().ReleaseAllThumbnails();
  for (MovieSlot** slot : {&mHud, &mInteractable, &mMessage}) {
    if (*slot != nullptr) ScaleformGFxManager::ReleaseMovie(*slot);
    *slot = nullptr;
  }
  ScaleformGFxManager::SortMovieSlots();
  mRadialMenuOpen = false;
  mCoverflowShown = false;
}

void HUDScreen::UpdatePause() {
  if (mHud == nullptr) return;
  const bool paused = Links().GamePaused();
  if (paused == mPausedShown) return;
  mPausedShown = paused;
  const char* verb = paused ? "DoPause" : "DoUnpause";
  InvokeMovie(mHud, (std::string("_level0.") + verb).c_str());
  InvokeMovie(mInteractable, (std::string("_root.") + verb).c_str());
  InvokeMovie(mHud, (std::string("_level5.") + verb).c_str());
  if (!paused) return;
  Links().CloseRadialMenu();
  ShowCoverflow(false);
}

void HUDScreen::ShowCoverflow(bool show) {
  if (show == mCoverflowShown) return;
  if (show) {
    if (mCoverflowLoad == CoverflowLoad::kLoaded) {
      Links().PlayAudioEvent(kAudioCoverflowShow);
      InvokeMovie(mHud, "_level7.CoverflowShow");
      mCoverflowShown = true;
    } else if (mCoverflowLoad != CoverflowLoad::kRequested && !Links().RadialMenuLoading()) {
      // The movie may answer while the invoke runs: the request is noted
      // first so that the answer finds it.
      mCoverflowLoad = CoverflowLoad::kRequested;
      // Only a request still pending is taken back. If the movie answered during the invoke,
      // SetCoverflowLoaded has already set the state, and that answer must stand.
      if (!InvokeMovie(mHud, "_root.LoadCoverflow") && mCoverflowLoad == CoverflowLoad::kRequested)
        mCoverflowLoad = CoverflowLoad::kNotLoaded;
    }
    return;
  }
  Links().PlayAudioEvent(kAudioCoverflowHide);
  InvokeMovie(mHud, "_level7.CoverflowHide");
  Links().CloseFilterPanel();
  mCoverflowShown = false;
}

void HUDScreen::SetCoverflowLoaded(bool loaded) {
  // Set before ShowCoverflow(true), which shows the coverflow only in the loaded state and would
  // do nothing while it still read as requested.
  mCoverflowLoad = loaded ? CoverflowLoad::kLoaded : CoverflowLoad::kNotLoaded;
  if (loaded) {
    Links().FillThumbnails();
    RestoreCoverflowPosition();
    ShowCoverflow(true);
  } else {
    SaveCoverflowPosition();
    ShowCoverflow(false);
  }
}

void HUDScreen::SaveCoverflowPosition() {
  MovieValue position;
  // The size is tested before the elements are read, so a short array is refused without indexing
  // past its end. A bad reply also drops a position saved earlier, and the next restore then sends
  // nothing.
  mPositionSaved = InvokeMovie(mHud, "_level7.CoverflowGetPositionInformation", "", {}, &position) &&
                   position.kind == MovieValue::Kind::Array && position.elements.size() >= 2 &&
                   position.elements[0].IsNumber() && position.elements[1].IsNumber();
  if (!mPositionSaved) return;
  mSavedPosition[0] = static_cast<float>(position.elements[0].number);
  mSavedPosition[1] = static_cast<float>(position.elements[1].number);
}

void HUDScreen::RestoreCoverflowPosition() {
  if (!mPositionSaved) return;
  InvokeMovieArgs(
      mHud, "_level7.CoverflowSetPositionInformation",
      {MovieValue::Array({MovieValue::Number(mSavedPosition[0]), MovieValue::Number(mSavedPosition[1])})});
}

bool CoverflowData::Begin() {
  if (HUDScreen::Current() == nullptr) return false;
  mCreated = true;
  for (MovieValue& column : mColumns) column = MovieValue::Array({});
  mCount = 0;
  return true;
}

void CoverflowData::Put(MovieValue& column, int32_t index, MovieValue value) {
  const size_t at = static_cast<size_t>(index);
  // Rows skipped in an optional column become default values: with "a" given only for row 1, the
  // column grows to two elements and reaches the movie as [undefined, "a"], shorter than the name
  // column if more rows follow.
  if (column.elements.size() <= at) column.elements.resize(at + 1);
  column.elements[at] = std::move(value);
}

void CoverflowData::AddThumbnailWithId(const char* name, const char* id) {
  if (!mCreated) return;
  Put(mColumns[0], mCount, MovieValue::String(name != nullptr ? name : ""));
  Put(mColumns[1], mCount, MovieValue::String(id != nullptr ? id : ""));
  ++mCount;
}

void CoverflowData::AddThumbnail(const char* name, int32_t number, const char* a, const char* b) {
  if (!mCreated) return;
  Put(mColumns[0], mCount, MovieValue::String(name != nullptr ? name : ""));
  Put(mColumns[1], mCount, MovieValue::Number(number));
  if (a != nullptr) Put(mColumns[2], mCount, MovieValue::String(a));
  if (b != nullptr) Put(mColumns[3], mCount, MovieValue::String(b));
  ++mCount;
}

void CoverflowData::Send() {
  if (!mCreated) return;
  // Closed before the screen is looked up, so a list that finds no HUD movie is dropped, and a
  // second Send does nothing until the next Begin.
  mCreated = false;
  HUDScreen* screen = HUDScreen::Current();
  if (screen == nullptr || screen->HudMovie() == nullptr) return;
  InvokeMovieArgs(screen->HudMovie(), "_level7.CoverflowCreate",
                  {MovieValue::Array({mColumns[0], mColumns[1], mColumns[2], mColumns[3]})});
}
