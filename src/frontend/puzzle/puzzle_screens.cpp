/*
 * Builds the puzzle screens on top of their movies and carries the player's answers back to the
 * owners. A screen's Create function gathers figures from the shared host behind PuzzleHost(),
 * takes input focus and fills the movie through Invoke. The movie answers through the events bound
 * in the constructor: a button stores its choice and starts the outro, and OnOutroEnd then runs
 * the matching delegate. An event that arrives with arguments is ignored. The host has to be
 * installed before a screen is created, or the screen shows the default figures.
 */
#include "frontend/puzzle/puzzle_screens.h"

#include <algorithm>
#include <new>

#include "framework/text/wide_text.h"
#include "frontend/strings/string_manager.h"
#include "frontend/tasks/task_handler.h"
#include "platform/moviekit/moviekit.h"

namespace {

// The values are part of the interface: PuzzleKindOf returns them to callers and MovieFor takes
// them back, so they cannot be renumbered here alone.
constexpr int32_t kKindTallyrama = 0, kKindContraption = 1, kKindPickup = 2, kKindObject = 3, kKindNone = 4;
constexpr int32_t kAudioPuzzleInfo = 38;
constexpr int32_t kAudioResults = 37;
constexpr int32_t kSparksWithoutThreshold = 610;
constexpr float kSparklesX = -1.2f, kSparklesY = 0.8f;
constexpr size_t kWideMax = 256;

// gHost is never null, so the screens can call through PuzzleHost() without a check.
PuzzleScreenHost gNoHost;
PuzzleScreenHost* gHost = &gNoHost;

// A ListWriter callback: context points to the int32_t to print. WideFormatList gets the pointer
// and not the number, so the variable has to outlive that call.
char16_t* WriteNumber(void* context, WideOutput out) {
  return FormatInteger({*static_cast<int32_t*>(context), 1}, out);
}

std::u16string Number(int32_t value) {
  char16_t text[32];
  // The string is built from the range up to the returned end, so it does not depend on a
  // terminator in the buffer.
  char16_t* end = FormatInteger({value, 1}, WideOutput{text, text + 31});
  return std::u16string(text, end);
}

MovieValue Num(int32_t v) { return MovieValue::Number(v); }
MovieValue Wide(const std::u16string& v) { return MovieValue::Wide(v); }

// __FILE__ and __LINE__ expand here, so a focus request names this helper's line whichever screen
// made it.
void RequestFocus(FeScreen* screen) { ScaleformGFxManager::RequestInputFocus(1, screen, __FILE__, __LINE__); }

std::u16string LookedUp(const std::string& key) {
  // The key is cut to 254 characters; with the "$" in front the name has at most 255, which leaves
  // room for a terminator within kWideMax.
  std::string name = "$" + key.substr(0, kWideMax - 2);
  const char16_t* text = StringManager::Lookup(name.c_str());
  // A key without a text gives an empty string, so callers can pass the result straight to the
  // movie.
  return text != nullptr ? std::u16string(text) : std::u16string();
}

}  // namespace

int32_t PuzzleScreenHost::CountPlacedObjectsOfType(const PuzzleFacts&, int32_t) { return 0; }
int32_t PuzzleScreenHost::CountCompleted(const char*, int32_t) { return 0; }
int32_t PuzzleScreenHost::GetPuzzleSparks(const char*) { return 0; }
int32_t PuzzleScreenHost::TotalSparks() { return 0; }
// Unlike the other default figures this one is not zero: without a host's answer the lowest score
// target shown is 100.
int32_t PuzzleScreenHost::FirstTallyramaTarget() { return 100; }
// With no thresholds and a total of 0, the summary reports 610 sparks still to go and no threshold
// ahead.
std::vector<int32_t> PuzzleScreenHost::LevelLoaderThresholds() { return {}; }
bool PuzzleScreenHost::HomeWithNewlyUnlockedLevel() { return false; }
std::vector<UnlockImage> PuzzleScreenHost::UnlockedItems(int32_t) { return {}; }
std::u16string PuzzleScreenHost::SnapshotProfileName() { return {}; }
int32_t PuzzleScreenHost::CountUnsolvedPuzzles() { return 0; }
void PuzzleScreenHost::RefreshHubAfterPuzzle(const char*) {}
void PuzzleScreenHost::MarkNextHubPuzzle() {}
int32_t PuzzleScreenHost::TakePendingUnlock() { return 0; }
void PuzzleScreenHost::StartPuzzleDirect(const char*) {}
void PuzzleScreenHost::StopPlay() {}
void PuzzleScreenHost::RequestHubReturn() {}
void PuzzleScreenHost::PlayGameAudioEvent(int32_t) {}
void PuzzleScreenHost::StartCogSparkles(float, float) {}
void PuzzleScreenHost::StopCogSparkles() {}
void PuzzleScreenHost::SetHudSparks(int32_t) {}
bool PuzzleScreenHost::TestingOwnPuzzle() { return false; }
int32_t PuzzleScreenHost::AllowedObjectCount() { return 0; }
void PuzzleScreenHost::SelectObjectPlacement() {}
void PuzzleScreenHost::LeaveHud() {}
void PuzzleScreenHost::ShowHudAgain() {}

// Only the pointer is kept. The host stays the caller's and must live until another one, or null,
// is installed.
void SetPuzzleScreenHost(PuzzleScreenHost* host) { gHost = host != nullptr ? host : &gNoHost; }
PuzzleScreenHost& PuzzleHost() { return *gHost; }

// The order of the tests decides when several flags are set: pickup wins over contraption, and
// contraption over a solution kit. A puzzle with both isPickupPuzzle and hasSolutionKit is
// therefore kind 2. Tallyrama is what remains when no flag is set.
int32_t PuzzleKindOf(const PuzzleFacts* puzzle) {
  if (puzzle == nullptr) return kKindNone;
  if (puzzle->isPickupPuzzle) return kKindPickup;
  if (puzzle->isContraptionPuzzle) return kKindContraption;
  if (puzzle->hasSolutionKit) return kKindObject;
  return kKindTallyrama;
}

const char* PuzzleTypeKey(const PuzzleFacts* puzzle) {
  switch (PuzzleKindOf(puzzle)) {
    case kKindPickup:
      return "$GUI_PUZZLE_TYPEOFPUZZLE_PICKUP_PARTY";
    case kKindContraption:
      return "$GUI_PUZZLE_TYPEOFPUZZLE_CONTRAPTION";
    case kKindObject:
      return "$GUI_PUZZLE_TYPEOFPUZZLE_OBJECT";
    case kKindTallyrama:
      return "$GUI_PUZZLE_TYPEOFPUZZLE_TALLYRAMA";
    default:
      return "";
  }
}

// Takes the first threshold in table order that lies above the total, not the smallest one, so the
// table is expected to ascend. A threshold equal to the total counts as reached. With {5, 20, 0}
// and a total of 12, 5 is passed over and 20 gives 8 sparks, ahead true. With a total of 20
// nothing is above, so the result is 610 - 20 = 590, ahead false.
SparksToUnlock ComputeSparksToUnlock(int32_t total, const std::vector<int32_t>& thresholds,
                                     bool homeUnlocked) {
  SparksToUnlock s{kSparksWithoutThreshold - total, false};
  for (int32_t t : thresholds) {
    if (t > total) {
      s = {t - total, true};
      break;
    }
  }
  // Only the number is cleared; ahead keeps what the loop found, so the summary can show 0 sparks
  // with a threshold still ahead.
  if (homeUnlocked) s.sparks = 0;
  return s;
}

// --- start screen ---------------------------------------------------------

FePuzzleStart::FePuzzleStart(MovieSlot* slot) : FeScreen(slot, nullptr, nullptr) {
  static const FeScreenEvent kEvents[] = {{"Event_mOK", &FePuzzleStart::OnOK},
                                          {"Event_mCancel", &FePuzzleStart::OnCancel},
                                          {"Event_OnOutroEnd", &FePuzzleStart::OnOutroEnd}};
  BindEvents("_root", std::begin(kEvents), std::end(kEvents));
}

FePuzzleStart::~FePuzzleStart() { ScaleformGFxManager::ReleaseInputFocus(this); }

// Works out "collected of total" before the movie is loaded and leaves it, with the puzzle type,
// in two dynamic strings. They stay set while the screen is up, and OnOutroEnd removes them.
FePuzzleStart* FePuzzleStart::Create(FeDelegate ok, FeDelegate cancel, const PuzzleFacts& puzzle) {
  PuzzleScreenHost& host = PuzzleHost();
  StringManager::SetDynamicString("$GUI_PUZZLE_START_TYPEOFPUZZLE", PuzzleTypeKey(&puzzle));
  const int32_t kind = PuzzleKindOf(&puzzle);
  int32_t missing;
  if (kind == kKindPickup) {
    // For a pickup puzzle the missing sparks are the pickups not yet collected.
    missing = host.CountPlacedObjectsOfType(puzzle, 1);
  } else {
    // Despite its name, CountCompleted answers how many of the first n sparks are not yet
    // recorded, which is why the result is subtracted below. An object puzzle has sparksForVictory
    // of them, the other kinds 6.
    missing = host.CountCompleted(puzzle.name.c_str(), kind == kKindObject ? puzzle.sparksForVictory : 6);
  }
  // The total joins all placed pickups with the puzzle's own sparks. With 5 pickups, 6 sparks and
  // 2 missing, the screen shows 9 of 11.
  int32_t total = host.CountPlacedObjectsOfType(puzzle, 0) + host.GetPuzzleSparks(puzzle.name.c_str());
  int32_t collected = total - missing;
  char16_t text[kWideMax];
  // The writers hold the addresses of collected and total, in the order in which the format takes
  // them.
  const ListWriter writers[2] = {{&WriteNumber, &collected}, {&WriteNumber, &total}};
  WideFormatList("$GUI_PUZZLE_START_RATIO_SPARKS_COMPLETED", writers, 2, WideOutput{text, text + kWideMax});
  StringManager::SetDynamicString("$GUI_PUZZLE_START_COLLECTED", text);
  FePuzzleStart* screen = new (std::nothrow) FePuzzleStart(LoadScreenMovie("FePuzzleStart.gfx"));
  if (screen == nullptr) return nullptr;
  RequestFocus(screen);
  screen->mOK = ok;
  screen->mCancel = cancel;
  // The screen keeps its own copy, because the name is needed again when the outro ends, long
  // after the caller's reference may be gone.
  screen->mPuzzle = puzzle;
  return screen;
}

// Takes 1 for OK and 0 for cancel. It starts the outro but calls no delegate; that waits for
// OnOutroEnd.
void FePuzzleStart::Choose(int32_t result) {
  // The first choice wins; a second press while the outro plays is lost.
  if (mClosing) return;
  mClosing = true;
  mResult = result;
  FeScreen::PlayOutro(this);
}

void FePuzzleStart::OnOK(FeScreen* screen, MovieValue*, const MovieValue*, int32_t count) {
  if (count == 0) static_cast<FePuzzleStart*>(screen)->Choose(1);
}
void FePuzzleStart::OnCancel(FeScreen* screen, MovieValue*, const MovieValue*, int32_t count) {
  if (count == 0) static_cast<FePuzzleStart*>(screen)->Choose(0);
}

// mResult starts at 0, so an outro that ends without any choice is handled as a cancel.
void FePuzzleStart::OnOutroEnd(FeScreen* screen, MovieValue*, const MovieValue*, int32_t count) {
  if (count != 0) return;
  auto* self = static_cast<FePuzzleStart*>(screen);
  StringManager::RemoveDynamicString("$GUI_PUZZLE_START_TYPEOFPUZZLE");
  StringManager::RemoveDynamicString("$GUI_PUZZLE_START_COLLECTED");
  if (self->mResult == 1) {
    // The puzzle is started before the delegate runs, while mPuzzle is certain to exist. After
    // either delegate the screen may be gone, so nothing may touch self below these calls.
    PuzzleHost().StartPuzzleDirect(self->mPuzzle.name.c_str());
    self->mOK();  // may release this screen
  } else {
    self->mCancel();
  }
}

// --- information popup ----------------------------------------------------

// Done when the accept button is pressed after having been seen released.
class FePuzzleInfoPopup::PromptTask : public Presentation::Task {
 public:
  // With a null accept the button reads as up forever, and the prompt waits until the popup is
  // destroyed.
  explicit PromptTask(bool (*accept)()) : accept_(accept) {}
  bool Update() override {
    const bool down = accept_ != nullptr && accept_();
    // The release is remembered across updates. Held, up, down gives false, false, true; a button
    // already held when the prompt appears therefore does not close the popup at once.
    if (!down) released_ = true;
    return released_ && down;
  }

 private:
  bool (*accept_)();
  bool released_ = false;
};

FePuzzleInfoPopup::FePuzzleInfoPopup(MovieSlot* slot) : FeScreen(slot, nullptr, nullptr) {
  static const FeScreenEvent kEvents[] = {{"Event_OnOutroEnd", &FePuzzleInfoPopup::OnOutroEnd}};
  BindEvents("_root", std::begin(kEvents), std::end(kEvents));
}

FePuzzleInfoPopup::~FePuzzleInfoPopup() {
  ScaleformGFxManager::ReleaseInputFocus(this);
  // mPrompt is set only while the task waits, since OnPromptDone clears it. The task belongs to
  // the handler, so it is marked finished here and not deleted.
  if (mPrompt != nullptr) {
    // The handler ends the task at its next update; it must not reach us.
    mPrompt->completion = {};
    mPrompt->finished = true;
  }
}

FePuzzleInfoPopup* FePuzzleInfoPopup::Create(FeDelegate owner, const PuzzleFacts& puzzle) {
  PuzzleScreenHost& host = PuzzleHost();
  // The movie's prompt names this dynamic string; it names the table's key,
  // so the prompt is drawn in the player's language.
  StringManager::SetDynamicString("$FePIPPressAnyButton", u"$GUI_PUZZLE_BRIEF_CONTINUE");
  FePuzzleInfoPopup* popup = new (std::nothrow) FePuzzleInfoPopup(LoadScreenMovie("FePuzzleInfoPopup.gfx"));
  if (popup == nullptr) return nullptr;
  RequestFocus(popup);
  popup->mOwner = owner;
  // Without a movie the lookups and host calls that only feed it are skipped; the sound below
  // still plays.
  if (popup->HasMovie()) {
    popup->Invoke("_root.SetPuzzleDescription", "%ls", {Wide(LookedUp(puzzle.descriptionKey))});
    switch (PuzzleKindOf(&puzzle)) {
      case kKindContraption:
        // The boundaries are subtracted from the object limit, which turns them into parts left
        // over. A limit of 10 with boundaries 4 and 2 gives the targets 0, 6 and 8: the more parts
        // left, the better.
        popup->Invoke("_root.SetTargetObjects", "%d %d %d",
                      {Num(0), Num(puzzle.puzzleObjectLimit - puzzle.par2SparkBoundary),
                       Num(puzzle.puzzleObjectLimit - puzzle.par3SparkBoundary)});
        break;
      case kKindPickup:
        popup->Invoke("_root.SetCollect", "%d", {Num(host.CountPlacedObjectsOfType(puzzle, 0))});
        break;
      case kKindObject:
        popup->Invoke("_root.SetToSolve", "%d", {Num(puzzle.sparksForVictory)});
        break;
      default:
        // This is the Tallyrama case. PuzzleKindOf gives "no puzzle" only for a null pointer, and
        // the address of a reference is not null.
        popup->Invoke("_root.SetTargetScores", "%ls %ls %ls",
                      {Wide(Number(host.FirstTallyramaTarget())), Wide(Number(puzzle.mabbin2SparkBoundary)),
                       Wide(Number(puzzle.mabbin3SparkBoundary))});
        break;
    }
  }
  host.PlayGameAudioEvent(kAudioPuzzleInfo);
  return popup;
}

void FePuzzleInfoPopup::ShowPrompt(FePuzzleInfoPopup* popup, bool (*accept)()) {
  if (popup == nullptr) return;
  popup->Invoke("_root.ShowPrompt");
  // A repeated call reaches the movie again but keeps the task that is already waiting, so one
  // press cannot start two outros.
  if (popup->mPrompt != nullptr) return;
  popup->mPrompt = Presentation::TaskHandler::Create<PromptTask>("Presentation:TaskHandler::Task", accept);
  // The completion carries the raw popup pointer, which is why the destructor has to clear it if
  // the popup goes first.
  if (popup->mPrompt != nullptr) popup->mPrompt->completion = {&FePuzzleInfoPopup::OnPromptDone, popup};
}

void FePuzzleInfoPopup::OnPromptDone(void* self) {
  auto* popup = static_cast<FePuzzleInfoPopup*>(self);
  // The task is done at this point. Forgetting it first keeps the destructor from writing to it
  // later, and lets ShowPrompt start a new one.
  popup->mPrompt = nullptr;
  FeScreen::PlayOutro(popup);
}

void FePuzzleInfoPopup::OnOutroEnd(FeScreen* screen, MovieValue*, const MovieValue*, int32_t count) {
  if (count == 0) static_cast<FePuzzleInfoPopup*>(screen)->mOwner();
}

// --- solution screen ------------------------------------------------------

FePuzzleSolution::FePuzzleSolution(MovieSlot* slot) : FeScreen(slot, nullptr, nullptr) {
  static const FeScreenEvent kEvents[] = {{"Event_mOK", &FePuzzleSolution::OnOK},
                                          {"Event_mCancel", &FePuzzleSolution::OnCancel},
                                          {"Event_OnOutroEnd", &FePuzzleSolution::OnOutroEnd}};
  BindEvents("_root", std::begin(kEvents), std::end(kEvents));
}

FePuzzleSolution::~FePuzzleSolution() { ScaleformGFxManager::ReleaseInputFocus(this); }

// Title and description are sent straight to the movie, so unlike the start screen this one leaves
// no dynamic strings to remove. The title is the profile name of the snapshot, not the puzzle's
// name.
FePuzzleSolution* FePuzzleSolution::Create(const PuzzleFacts& puzzle, FeDelegate ok, FeDelegate cancel) {
  FePuzzleSolution* screen = new (std::nothrow) FePuzzleSolution(LoadScreenMovie("FePuzzleSolution.gfx"));
  if (screen == nullptr) return nullptr;
  RequestFocus(screen);
  screen->mOK = ok;
  screen->mCancel = cancel;
  screen->Invoke("_root.SetTitle", "%ls", {Wide(PuzzleHost().SnapshotProfileName())});
  screen->Invoke("_root.SetDescription", "%ls", {Wide(LookedUp(puzzle.descriptionKey))});
  return screen;
}

void FePuzzleSolution::OnOK(FeScreen* screen, MovieValue*, const MovieValue*, int32_t count) {
  if (count != 0) return;
  // The choice waits in mResult while the outro plays; OnOutroEnd reads it to pick the delegate.
  static_cast<FePuzzleSolution*>(screen)->mResult = 1;
  FeScreen::PlayOutro(screen);
}
void FePuzzleSolution::OnCancel(FeScreen* screen, MovieValue*, const MovieValue*, int32_t count) {
  if (count != 0) return;
  static_cast<FePuzzleSolution*>(screen)->mResult = 0;
  FeScreen::PlayOutro(screen);
}
void FePuzzleSolution::OnOutroEnd(FeScreen* screen, MovieValue*, const MovieValue*, int32_t count) {
  if (count != 0) return;
  auto* self = static_cast<FePuzzleSolution*>(screen);
  if (self->mResult == 1) {
    self->mOK();
  } else {
    self->mCancel();
  }
}

// --- results screen -------------------------------------------------------

const char* FePuzzleResults::MovieFor(int32_t kind) {
  // Contraption and Tallyrama share the movie that gets the three threshold calls. Pickup, object
  // and "no puzzle" use the other one. Create splits its calls along the same line, so both must
  // change together.
  return kind == kKindContraption || kind == kKindTallyrama ? "FePuzzleResults.gfx" : "FePuzzleResultsPO.gfx";
}

FePuzzleResults::FePuzzleResults(MovieSlot* slot, int32_t kind)
    : FeScreen(slot, nullptr, nullptr), mKind(kind) {
  static const FeScreenEvent kEvents[] = {{"Event_OnOutroEnd", &FePuzzleResults::OnOutroEnd}};
  BindEvents("_root", std::begin(kEvents), std::end(kEvents));
}

FePuzzleResults::~FePuzzleResults() { ScaleformGFxManager::ReleaseInputFocus(this); }

FePuzzleResults* FePuzzleResults::Create(FeDelegate owner, const PuzzleResultRecord& r) {
  PuzzleScreenHost& host = PuzzleHost();
  // Without a puzzle the kind is 4: the plain score is sent, and neither thresholds nor spark
  // totals follow.
  const int32_t kind = PuzzleKindOf(r.hasPuzzle ? &r.puzzle : nullptr);
  FePuzzleResults* screen = new (std::nothrow) FePuzzleResults(LoadScreenMovie(MovieFor(kind)), kind);
  if (screen == nullptr) return nullptr;
  RequestFocus(screen);
  screen->mOwner = owner;
  const PuzzleFacts& p = r.puzzle;
  // Objects left means little without the puzzle's allowance beside it:
  // "2 of 3", in the player's words.
  if ((kind == kKindObject || kind == kKindContraption) && p.puzzleObjectLimit > 0) {
    // The key and its two figures travel as one string, split by kListSeparator. The first
    // separator is made a std::u16string because adding a char16_t to a literal would only move
    // the pointer.
    const std::u16string figures = u"$GUI_PUZZLE_RESULTS_PARTS_OF" + std::u16string(1, kListSeparator) +
                                   Number(r.scoreFigure) + kListSeparator + Number(p.puzzleObjectLimit);
    screen->Invoke("_root.SetScore", "%ls", {Wide(figures)});
  } else {
    screen->Invoke("_root.SetScore", "%ls", {Wide(Number(r.scoreFigure))});
  }
  // v is what this run reached and m what was missing before it, so 6 - m is what the player
  // already had. The tiers are worth 1, 2 and 3 sparks and therefore lie at 1, 3 and 6 in sum.
  // With v = 3 and m = 2 the run earns the first two tiers, and the 4 sparks held before cover the
  // same two.
  const int32_t v = r.runValue, m = r.sparksMissing;
  const char* const kTier = "%d %ls %d %d %d";
  if (kind == kKindTallyrama || kind == kKindContraption) {
    const bool score = kind == kKindTallyrama;
    // Tallyrama compares scores and uses the boundaries as they are. A contraption compares parts
    // left, so its boundaries are taken from the limit, as in the information popup, and its
    // completion target is 0.
    const int32_t t3 = score ? p.mabbin3SparkBoundary : p.puzzleObjectLimit - p.par3SparkBoundary;
    const int32_t t2 = score ? p.mabbin2SparkBoundary : p.puzzleObjectLimit - p.par2SparkBoundary;
    const int32_t t1 = score ? host.FirstTallyramaTarget() : 0;
    screen->Invoke("_root.SetThreshold2", kTier,
                   {Num(3), Wide(Number(t3)), Num(3), Num(v >= 6 ? 3 : 0), Num(6 - m > 5 ? 1 : 0)});
    screen->Invoke("_root.SetThreshold1", kTier,
                   {Num(2), Wide(Number(t2)), Num(2), Num(v >= 3 ? 2 : 0), Num(6 - m > 2 ? 1 : 0)});
    screen->Invoke("_root.SetCompletion", kTier,
                   {Num(1), Wide(Number(t1)), Num(1), Num(v > 0 ? 1 : 0), Num(6 - m > 0 ? 1 : 0)});
    screen->Invoke(
        "_root.SetScoreTitle", "%s",
        {MovieValue::String(score ? "$GUI_PUZZLE_RESULTS_SCORE" : "$GUI_PUZZLE_RESULTS_PARTS_REMAINING")});
  } else if (kind == kKindPickup) {
    const int32_t pickups = host.CountPlacedObjectsOfType(p, 0);
    // The figures are all pickups, those held before the run, and those held after it. With 5
    // pickups, 2 missing and 1 newly collected, the movie gets 5, 3, 4.
    screen->Invoke("_root.SetTotalNumSparks", "%d %d %d",
                   {Num(pickups), Num(pickups - m), Num(r.pickupsCollected + pickups - m)});
  } else if (kind == kKindObject) {
    const int32_t s = p.sparksForVictory;
    // The same three figures, counted against sparksForVictory. With 3 needed, 3 missing and 2
    // recorded they are 3, 0, 2.
    screen->Invoke("_root.SetTotalNumSparks", "%d %d %d",
                   {Num(s), Num(s - m), Num(r.sparksRecorded + s - m)});
  }
  // Pickups and recorded sparks count alike towards unlocks, so their sum sets how many items are
  // listed.
  screen->mNewSparks = r.pickupsCollected + r.sparksRecorded;
  AddUnlockImages(screen, screen->mNewSparks);
  host.StartCogSparkles(kSparklesX, kSparklesY);
  host.PlayGameAudioEvent(kAudioResults);
  return screen;
}

void FePuzzleResults::OnOutroEnd(FeScreen* screen, MovieValue*, const MovieValue*, int32_t count) {
  auto* self = static_cast<FePuzzleResults*>(screen);
  if (count != 0 || self->mClosing) return;
  // Set before the owner runs, so a second outro event cannot call it twice.
  self->mClosing = true;
  PuzzleHost().StopCogSparkles();
  StringManager::RemoveDynamicString("$GUI_TN_UNLOCK");
  // The focus is given up before the owner is called, so a screen the owner opens next does not
  // compete with this one. The owner comes last because it may release this screen.
  ScaleformGFxManager::ReleaseInputFocus(self);
  self->mOwner();
}

namespace {

// Sends the list even when it is empty: a count of 0 or less asks the host for nothing and passes
// an empty array.
void ListUnlocks(FeScreen* screen, int32_t count) {
  std::vector<MovieValue> elements;
  if (count > 0) {
    std::vector<UnlockImage> items = PuzzleHost().UnlockedItems(count);
    for (const UnlockImage& item : items) {
      // The list stops at count even if the host returns more. Three items for 2 new sparks give
      // two rows.
      if (static_cast<int32_t>(elements.size()) >= count) break;
      // A caption that starts with '[' is passed on unchanged, such as "[CREATURE_ICON]". Any
      // other caption is a string key and gets the "$" it lacks.
      std::string caption = item.caption.rfind('[', 0) == 0 ? item.caption : "$" + item.caption;
      if (caption.size() > kWideMax - 1) caption.resize(kWideMax - 1);
      // Each row holds the thumbnail, its index from 0 and the caption. The index is the size of
      // the list before this row is added.
      elements.push_back(
          MovieValue::Array({MovieValue::String("Thumb:" + item.thumbnail),
                             Num(static_cast<int32_t>(elements.size())), MovieValue::String(caption)}));
    }
  }
  // The array goes as a value of its own: a format string has no array.
  if (screen->HasMovie())
    platform::moviekit::InvokeArgs(screen->GetMovieSlot()->slot, "_root.AddUnlockImages",
                                   {MovieValue::Array(std::move(elements))});
  // Sent after the rows and with the count as given, which can be higher than the number of rows.
  screen->Invoke("_root.Unlock", "%d", {Num(count)});
}

}  // namespace

void AddUnlockImages(FeScreen* screen, int32_t count) {
  if (screen == nullptr) return;
  ListUnlocks(screen, count);
  // The counter is set to the host's total and not raised by count, so calling this twice does not
  // count sparks twice.
  PuzzleHost().SetHudSparks(PuzzleHost().TotalSparks());
}

void ShowUnlockRewards(FeScreen* screen) {
  if (screen != nullptr) ListUnlocks(screen, 1);
}

// --- results summary ------------------------------------------------------

FePuzzleResultsSummary::FePuzzleResultsSummary(MovieSlot* slot) : FeScreen(slot, nullptr, nullptr) {
  static const FeScreenEvent kEvents[] = {{"Event_BackToPuzzle", &FePuzzleResultsSummary::OnBackToPuzzle},
                                          {"Event_BackToLevel", &FePuzzleResultsSummary::OnBackToLevel},
                                          {"Event_ExportSnapshot", &FePuzzleResultsSummary::OnExport},
                                          {"Event_OnOutroEnd", &FePuzzleResultsSummary::OnOutroEnd}};
  BindEvents("_root", std::begin(kEvents), std::end(kEvents));
}

FePuzzleResultsSummary::~FePuzzleResultsSummary() { ScaleformGFxManager::ReleaseInputFocus(this); }

FePuzzleResultsSummary* FePuzzleResultsSummary::Create(const PuzzleResultRecord& r, FeDelegate next,
                                                       FeDelegate exportSnapshot) {
  PuzzleScreenHost& host = PuzzleHost();
  FePuzzleResultsSummary* screen =
      new (std::nothrow) FePuzzleResultsSummary(LoadScreenMovie("FePuzzleResultsSummary.gfx"));
  if (screen == nullptr) return nullptr;
  RequestFocus(screen);
  screen->mContinue = next;
  screen->mExport = exportSnapshot;
  // Read once, so the total on the screen and the sparks still needed come from the same figure.
  const int32_t total = host.TotalSparks();
  screen->Invoke("_root.SetSparksAchieved", "%ls", {Wide(Number(r.pickupsCollected + r.sparksRecorded))});
  screen->Invoke("_root.SetTotalSparks", "%ls", {Wide(Number(total))});
  const SparksToUnlock s =
      ComputeSparksToUnlock(total, host.LevelLoaderThresholds(), host.HomeWithNewlyUnlockedLevel());
  screen->Invoke("_root.SetSparksToUnlock", "%d %b", {Num(s.sparks), MovieValue::Bool(s.ahead)});
  host.StartCogSparkles(kSparklesX, kSparklesY);
  host.PlayGameAudioEvent(kAudioResults);
  return screen;
}

// The sparkles stop as soon as the player chooses, not when the outro ends. The choice is stored
// before PlayOutro, so OnOutroEnd finds it however soon the outro is over.
void FePuzzleResultsSummary::Choose(int32_t result) {
  if (mClosing) return;
  PuzzleHost().StopCogSparkles();
  mResult = result;
  mClosing = true;
  FeScreen::PlayOutro(this);
}

void FePuzzleResultsSummary::OnBackToPuzzle(FeScreen* s, MovieValue*, const MovieValue*, int32_t count) {
  if (count == 0) static_cast<FePuzzleResultsSummary*>(s)->Choose(kBackToPuzzle);
}
void FePuzzleResultsSummary::OnBackToLevel(FeScreen* s, MovieValue*, const MovieValue*, int32_t count) {
  if (count == 0) static_cast<FePuzzleResultsSummary*>(s)->Choose(kBackToLevel);
}
void FePuzzleResultsSummary::OnExport(FeScreen* s, MovieValue*, const MovieValue*, int32_t count) {
  if (count == 0) static_cast<FePuzzleResultsSummary*>(s)->Choose(kExport);
}

void FePuzzleResultsSummary::OnOutroEnd(FeScreen* screen, MovieValue*, const MovieValue*, int32_t count) {
  auto* self = static_cast<FePuzzleResultsSummary*>(screen);
  // mResult is -1 until a choice is made, so an outro that ends without one calls nobody. The
  // start screen differs here, as its initial 0 means cancel.
  if (count != 0 || self->mResult < 0) return;
  ScaleformGFxManager::ReleaseInputFocus(self);
  switch (self->mResult) {
    case kBackToPuzzle:
      // The host is told first, so play has been asked to stop before the owner moves on. Going
      // back to the level follows the same order with the hub request.
      PuzzleHost().StopPlay();
      self->mContinue();
      break;
    case kBackToLevel:
      PuzzleHost().RequestHubReturn();
      self->mContinue();
      break;
    default:
      // Only export is left here, since Choose is called with just the three constants. It asks
      // nothing of the host.
      self->mExport();
      break;
  }
}
