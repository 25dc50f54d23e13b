/*
 * Runs the profile statistics, level start and splash screens, and the flows that hold them in a
 * slot. The first two publish dynamic strings before their movie loads and remove them when they
 * end. The statistics screen ends only when its outro is over and its prompt has been shown, which
 * in the saving form waits for the save. In FeProfileFlow an accepted level start leads to the
 * statistics in the saving form, and their end calls the exit delegate. The flow is the context of
 * its screens' delegates, so it must outlive them.
 */
#include "frontend/hudscreens/level_screens.h"

#include <cstdio>
#include <iterator>
#include <new>

#include "framework/text/name_hash.h"
#include "framework/text/wide_text.h"
#include "frontend/hudscreens/hud_screen_host.h"
#include "frontend/storage/storage_tasks.h"
#include "frontend/strings/string_manager.h"

namespace {

constexpr int32_t kAudioScreenOpens = 38;
constexpr size_t kWideMax = 256;
constexpr int32_t kPuzzlesPerLevel = 10;
constexpr int32_t kChainsPerLevel = 5;
constexpr int32_t kExtraSparks = 5;

void RequestFocus(FeScreen* screen) { ScaleformGFxManager::RequestInputFocus(1, screen, __FILE__, __LINE__); }

char16_t* WriteNumber(void* context, WideOutput out) {
  return FormatInteger({*static_cast<int32_t*>(context), 1}, out);
}

void SetCountString(const char* name, const char* key, int32_t got, int32_t of) {
  char16_t text[kWideMax];
  // The writers keep the addresses of the two parameters, which is enough because the formatting
  // is done before this function returns. The order matters: the first value is the count reached,
  // the second the maximum, for example 7 and 15.
  const ListWriter writers[2] = {{&WriteNumber, &got}, {&WriteNumber, &of}};
  WideFormatList(key, writers, 2, WideOutput{text, text + kWideMax});
  StringManager::SetDynamicString(name, text);
}

std::u16string LookedUpLevelText(const char* pattern, const std::string& levelName) {
  char key[kWideMax];
  // `pattern` must hold exactly one %s. A key that is too long is cut to 255 characters and still
  // terminated.
  std::snprintf(key, sizeof(key), pattern, levelName.c_str());
  const char16_t* text = StringManager::Lookup(key);
  // An unknown key gives an empty text, so the movie is never handed a null.
  return text != nullptr ? std::u16string(text) : std::u16string();
}

bool EqualNoCase(const char* a, const char* b) { return HashNameNoCase(a) == HashNameNoCase(b); }

}  // namespace

// --- profile statistics ---------------------------------------------------

FeProfileStats::FeProfileStats(MovieSlot* slot) : FeScreen(slot, nullptr, nullptr) {
  static const FeScreenEvent kEvents[] = {{"Event_OK", &FeProfileStats::OnOK},
                                          {"Event_OnOutroEnd", &FeProfileStats::OnOutroEnd},
                                          {"Event_ProfileShown", &FeProfileStats::OnProfileShown}};
  BindEvents("_root", std::begin(kEvents), std::end(kEvents));
}

FeProfileStats::~FeProfileStats() {
  ScaleformGFxManager::ReleaseInputFocus(this);
  // The prompt and the save both have this screen as their context; whichever is still pending
  // must lose it here.
  if (mPrompt != nullptr) mPrompt->Detach();
  // The save goes on; only its word back to this screen is cut.
  if (mSaveWait != nullptr) mSaveWait->completion = {};
}

FeProfileStats* FeProfileStats::Create(bool savingForm, FeDelegate owner) {
  HudScreenHost& host = HudHost();
  // Set before the movie loads, so the label is in place when the movie asks for it; Finish
  // removes it.
  StringManager::SetDynamicString("$GUI_PS_LABEL", host.ProfileLabel().c_str());
  FeProfileStats* screen = new (std::nothrow) FeProfileStats(LoadScreenMovie("FeProfileStatsScreen.gfx"));
  if (screen == nullptr) return nullptr;
  RequestFocus(screen);
  screen->mOwner = owner;
  screen->mSavingForm = savingForm;
  // The press is watched from the start, as the OK button is: a player who
  // presses while the profile still saves is kept, not asked again, and the
  // box goes once the save is over.
  screen->mPrompt = FreshPressTask::Start({&FeProfileStats::OnPromptDone, screen});
  // Opened from the radial menu, it shows an update after the click: a press
  // made in between is kept too, as a one-button message's.
  TakeExpectedPress(screen->mPrompt);
  // In the saving form the prompt appears when OnSaved reports the end of the save; otherwise it
  // appears at once.
  if (savingForm) {
    screen->mSaveWait =
        Presentation::TaskHandler::Create<Task_SaveAndWait>("Presentation:TaskHandler::Task");
    if (screen->mSaveWait != nullptr) {
      screen->mSaveWait->completion = {&FeProfileStats::OnSaved, screen};
    } else {
      // No save could start, so there is nothing to wait for.
      screen->ShowPrompt();
    }
  } else {
    screen->ShowPrompt();
  }
  host.PlayGameAudioEvent(kAudioScreenOpens);
  const std::array<float, 5> shares = host.ActivityShares();
  std::vector<MovieValue> bars;
  // The cast cuts the fraction: shares of 0.5, 0.259, 0.1, 0.141 and 0 give bars of 50, 25, 10, 14
  // and 0. The bars can therefore add up to less than 100, here 99.
  for (float share : shares) bars.push_back(MovieValue::Number(static_cast<int32_t>(share * 100.0f)));
  screen->Invoke("_root.SetupBars", "%d %d %d %d %d", bars);
  return screen;
}

void FeProfileStats::OnSaved(void* self) {
  auto* screen = static_cast<FeProfileStats*>(self);
  // Cleared first, because ShowPrompt can finish the screen and let the owner destroy it; the
  // destructor would otherwise still reach for the completed save.
  screen->mSaveWait = nullptr;
  screen->ShowPrompt();
}

void FeProfileStats::ShowPrompt() {
  Invoke("_level0.ShowPrompt");
  mPromptShown = true;
  // The outro is already over if the player pressed during the save. OnOutroEnd then left the
  // finish to this call, which may destroy the screen, so nothing follows it.
  if (mOutroEnded) Finish();
}

void FeProfileStats::OnPromptDone(void* self) {
  auto* screen = static_cast<FeProfileStats*>(self);
  // Cleared before the outro starts, so a screen destroyed within it does not detach the task that
  // is calling.
  screen->mPrompt = nullptr;
  screen->PlayOutroOnce();
}

void FeProfileStats::PlayOutroOnce() {
  // The movie's OK event and the watched press both lead here, and one press may cause both; only
  // the first plays the outro.
  if (mOutroPlayed) return;
  mOutroPlayed = true;
  FeScreen::PlayOutro(this);
}

void FeProfileStats::OnOK(FeScreen* screen, MovieValue*, const MovieValue*, int32_t count) {
  if (count == 0) static_cast<FeProfileStats*>(screen)->PlayOutroOnce();
}

void FeProfileStats::OnOutroEnd(FeScreen* screen, MovieValue*, const MovieValue*, int32_t count) {
  if (count != 0) return;
  auto* self = static_cast<FeProfileStats*>(screen);
  self->mOutroEnded = true;
  // While the save still runs, the prompt has not been shown and the screen stays until ShowPrompt
  // finishes it.
  if (self->mPromptShown) self->Finish();
}

void FeProfileStats::OnProfileShown(FeScreen*, MovieValue*, const MovieValue*, int32_t) {}

void FeProfileStats::Finish() {
  // Keeps the owner from being called twice, for example when the movie reports its outro's end
  // again. The flag is set before the owner runs, since the screen may be gone afterwards.
  if (mFinished) return;
  mFinished = true;
  StringManager::RemoveDynamicString("$GUI_PS_LABEL");
  mOwner();
}

// --- level start ----------------------------------------------------------

LevelStartCounts ComputeLevelStartCounts(const char* levelName, const LevelLoaderFacts& loader) {
  LevelStartCounts c;
  // No name, or this one level, keeps the default counts, and the host is not asked at all.
  if (levelName == nullptr || EqualNoCase(levelName, "Free_Zanvil")) return c;
  HudScreenHost& host = HudHost();
  const uint32_t hash = HashNameNoCase(levelName);
  c.sparks = host.LevelSparkCount(levelName);
  // The maximum lies five above the loader's number: a level with 10 sparks shows 15.
  c.sparksMax = loader.numSparksInLevel + kExtraSparks;
  c.puzzles = host.CompletedPuzzles(hash);
  c.puzzlesMax = kPuzzlesPerLevel;
  const int32_t chain = host.ChainState(hash);
  // Limits the state to 0 to 5: -1 gives 0, 2 stays 2, and 6 or more gives 5.
  c.chains = chain >= 6 ? kChainsPerLevel : chain >= 0 ? chain : 0;
  c.chainsMax = kChainsPerLevel;
  return c;
}

FeLevelInfo::FeLevelInfo(MovieSlot* slot) : FeScreen(slot, nullptr, nullptr) {
  static const FeScreenEvent kEvents[] = {{"Event_mOK", &FeLevelInfo::OnOK},
                                          {"Event_mCancel", &FeLevelInfo::OnCancel},
                                          {"Event_OnOutroEnd", &FeLevelInfo::OnOutroEnd}};
  BindEvents("_root", std::begin(kEvents), std::end(kEvents));
}

FeLevelInfo::~FeLevelInfo() { ScaleformGFxManager::ReleaseInputFocus(this); }

FeLevelInfo* FeLevelInfo::Create(const char* levelName, FeDelegate ok, FeDelegate cancel,
                                 const LevelLoaderFacts& loader) {
  // The counts follow `levelName`, while the title and description below follow the name in
  // `loader`; a caller must keep the two in step.
  const LevelStartCounts c = ComputeLevelStartCounts(levelName, loader);
  // The three strings are published before the movie loads, so its texts can find them from the
  // start.
  SetCountString("$DS_LVLSTART_SPARKS_COLLECTED", "$GUI_LEVEL_START_SPARKS_COUNT", c.sparks, c.sparksMax);
  SetCountString("$DS_LVLSTART_PUZZLES_COMPLETED", "$GUI_LEVEL_START_PUZZLES_COUNT", c.puzzles, c.puzzlesMax);
  SetCountString("$DS_LVLSTART_CHAINS_COMPLETED", "$GUI_LEVEL_START_CHAINS_COUNT", c.chains, c.chainsMax);
  FeLevelInfo* screen = new (std::nothrow) FeLevelInfo(LoadScreenMovie("FeLevelStart.gfx"));
  if (screen == nullptr) return nullptr;
  RequestFocus(screen);
  screen->mOK = ok;
  screen->mCancel = cancel;
  screen->mLoader = loader;
  // The record's name, cut where the original's 256-character buffer ends.
  const std::string name = loader.levelName.substr(0, kWideMax - 1);
  screen->Invoke("_root.SetLevelTitleText", "%ls", {MovieValue::Wide(LookedUpLevelText("$LEVEL_NAME_%s", name))});
  screen->Invoke("_root.SetLevelDescText", "%ls", {MovieValue::Wide(LookedUpLevelText("$LEVEL_DESC_%s", name))});
  screen->mClosing = false;
  HudHost().PlayGameAudioEvent(kAudioScreenOpens);
  return screen;
}

void FeLevelInfo::Choose(int32_t result) {
  // The first choice stands: a cancel that arrives while the accept's outro plays does not change
  // the result.
  if (mClosing) return;
  // Stored before the outro starts, because OnOutroEnd reads it to pick the delegate and may run
  // inside PlayOutro.
  mResult = result;
  // The outro's end may release this screen before PlayOutro returns.
  mClosing = true;
  FeScreen::PlayOutro(this);
}

void FeLevelInfo::OnOK(FeScreen* screen, MovieValue*, const MovieValue*, int32_t count) {
  if (count == 0) static_cast<FeLevelInfo*>(screen)->Choose(1);
}

void FeLevelInfo::OnCancel(FeScreen* screen, MovieValue*, const MovieValue*, int32_t count) {
  if (count == 0) static_cast<FeLevelInfo*>(screen)->Choose(0);
}

void FeLevelInfo::OnOutroEnd(FeScreen* screen, MovieValue*, const MovieValue*, int32_t count) {
  if (count != 0) return;
  auto* self = static_cast<FeLevelInfo*>(screen);
  // Removed before either delegate runs, since the delegate may release this screen and open the
  // next one.
  StringManager::RemoveDynamicString("$DS_LVLSTART_SPARKS_COLLECTED");
  StringManager::RemoveDynamicString("$DS_LVLSTART_PUZZLES_COMPLETED");
  StringManager::RemoveDynamicString("$DS_LVLSTART_CHAINS_COMPLETED");
  // Only 1 accepts; any other result takes the cancel path. `mAccepted` is set before the delegate
  // because the screen may not exist after it.
  if (self->mResult == 1) {
    self->mAccepted = true;
    self->mOK();
  } else {
    self->mCancel();
  }
}

// --- splash HUD -----------------------------------------------------------

FeSplashHUD* FeSplashHUD::Create() {
  // Takes no focus of its own; FeSplashScreenFlow::Run requests it for the slot instead. Null is
  // returned when memory runs out.
  return new (std::nothrow) FeSplashHUD(LoadScreenMovie("FeSplashHUD.gfx"));
}

// --- the flows ------------------------------------------------------------

void FeProfileFlow::Release() { ReleaseScreen(&mSlot.screen); }

void FeProfileFlow::OnScreenFinished(void* self) {
  auto* flow = static_cast<FeProfileFlow*>(self);
  // Copied before the release and the call, because the exit delegate may start another screen in
  // this flow and overwrite `mExit`.
  const FeDelegate exit = flow->mExit;
  flow->Release();
  exit();
}

void FeProfileFlow::ShowProfileStatsScreen(FeDelegate owner, int32_t mode) {
  // Stored before the new screen is created, as OnScreenFinished reads it. When OnLevelAccepted
  // passes `mExit` itself, this merely keeps the same delegate.
  mExit = owner;
  Release();
  FeScreenSlot::Show(&mSlot, FeProfileStats::Create(mode == 1, {&FeProfileFlow::OnScreenFinished, this}));
}

void FeProfileFlow::OnLevelAccepted(void* self) {
  auto* flow = static_cast<FeProfileFlow*>(self);
  // The level start screen is released inside this call, before the statistics screen is built, so
  // the slot holds one screen at a time. Mode 1 selects the saving form.
  flow->ShowProfileStatsScreen(flow->mExit, 1);
}

void FeProfileFlow::OnLevelCancelled(void* self) {
  auto* flow = static_cast<FeProfileFlow*>(self);
  // Copied for the same reason as the exit delegate: the caller may show a new level start from
  // within the call.
  const FeDelegate cancelled = flow->mCancelled;
  flow->Release();
  cancelled();
}

void FeProfileFlow::ShowLevelStartScreen(FeDelegate accepted, FeDelegate cancelled,
                                         const LevelLoaderFacts& loader, const char* levelName) {
  mExit = accepted;
  mCancelled = cancelled;
  // Drops whatever the slot still holds without calling its delegates; the previous caller hears
  // nothing.
  Release();
  FeScreenSlot::Show(&mSlot, FeLevelInfo::Create(levelName, {&FeProfileFlow::OnLevelAccepted, this},
                                                 {&FeProfileFlow::OnLevelCancelled, this}, loader));
}

namespace FeSplashScreenFlow {

void Run(FeDelegate owner) {
  FeScreenSlot& slot = SplashScreenSlot();
  // The focus belongs to the slot, not to the screen, so it survives a change of screen and
  // Release must name the same slot.
  ScaleformGFxManager::RequestInputFocus(2, &slot, __FILE__, __LINE__);
  ReleaseScreen(&slot.screen);
  FeScreenSlot::Show(&slot, FeSplashHUD::Create());
  // Called as soon as the splash is shown, not at its end; the splash stays up until Release or
  // the next Run replaces it.
  owner();
}

void Release() {
  FeScreenSlot& slot = SplashScreenSlot();
  ReleaseScreen(&slot.screen);
  ScaleformGFxManager::ReleaseInputFocus(&slot);
}

}  // namespace FeSplashScreenFlow

void NotifyCoverflowThumbnailLoaded(const char* name) {
  HudScreenHost& host = HudHost();
  if (!host.HudExists() || name == nullptr) return;
  MovieSlot* hud = host.HudMovie();
  // Without a loaded HUD movie the notice is dropped, not kept for later.
  if (hud == nullptr || !hud->IsLoaded()) return;
  InvokeMovie(hud, "_level7.CoverflowNofityThumbnailLoaded", "%s", {MovieValue::String(name)});
}
