/*
 * Runs the gallery's search form: a typed text, a level and a puzzle of that level. The filter
 * events change the choices through Step, the keyboard event lends the text buffer to the text
 * input, and both ways end in Refresh, which sends the whole state to the movie again. Submit
 * translates the choices into the caller's parameters and then calls done. pendingAction records
 * the last way taken, and the destructor uses it to decide whether a text input has to be
 * cancelled.
 */
#include "online/gallery/fe_gallery_search.h"

#include <iterator>
#include <new>
#include <string>

#include "frontend/textinput/text_input.h"
#include "gameplay/levels/level_puzzles.h"
#include "online/gallery/fe_gallery_detailed.h"

namespace {

// One unit per byte, which suits the ASCII keys passed here; the typed text is wide already and
// does not go through this.
MovieValue Wide(const std::string& v) {
  std::u16string out;
  for (unsigned char c : v) out += static_cast<char16_t>(c);
  return MovieValue::Wide(out);
}

FeOnlineGallerySearch* Self(FeScreen* s) { return static_cast<FeOnlineGallerySearch*>(s); }

// The one number argument of the filter events: 0 the level, else the puzzle.
bool Which(const MovieValue* args, int32_t count, int32_t* which) {
  // The count is tested before args[0] is read. On false the output is left alone, and the callers
  // then skip the step.
  if (count != 1 || !args[0].IsNumber()) return false;
  *which = args[0].number != 0 ? 1 : 0;
  return true;
}

// Serves both delegates given to the text input, so cancelling resets the filters too. The text is
// left as it is, and Refresh shows it.
void OnKeyboardClosed(void* context) {
  auto* self = static_cast<FeOnlineGallerySearch*>(context);
  // Leaving the keyboard starts the filters again, whatever was typed.
  self->levelIndex = 0;
  self->puzzleChoice = 0;
  self->keyboardUsed = true;
  self->Refresh();
}

// Null for a category without a title here, such as 0 or 3; the opener then makes no title call.
const char* CategoryTitle(int32_t category) {
  switch (category) {
    case 1:
      return "$GUI_ONLINE_SEARCH_MY_PUBLISHED_GALLERY";
    case 2:
      return "$GUI_ONLINE_SEARCH_FRIENDS";
    case 4:
      return "$GUI_ONLINE_SEARCH_QV_PICKS";
    case 5:
      return "$GUI_ONLINE_SEARCH_FEATURED";
    case 6:
      return "$GUI_ONLINE_SEARCH_LUCKY_DIP";
    case 7:
      return "$GUI_ONLINE_SEARCH_TOP_RATED";
    case 8:
      return "$GUI_ONLINE_SEARCH_FAVORITES";
    case 9:
      return "$GUI_ONLINE_SEARCH_CHALLENGES";
    default:
      return nullptr;
  }
}

}  // namespace

// This is the highest puzzle choice, not a number of puzzles: choice 0 is any, 1 the zero entry,
// and numbered puzzles begin at 2. So 11 stands for puzzles 1 to 10 and Home's 2 for a single one,
// while level 0 and the last level, 16, offer only choices 0 and 1.
int32_t FeOnlineGallerySearch::PuzzleCount(int32_t level) {
  if (level <= 0 || level >= kLevels - 1) return 1;
  return level == 1 ? 2 : 11;
}

FeOnlineGallerySearch::FeOnlineGallerySearch(MovieSlot* slot) : FeScreen(slot, nullptr, nullptr) {
  static const FeScreenEvent kEvents[] = {
      {"Event_FilterIncrement",
       [](FeScreen* s, MovieValue*, const MovieValue* args, int32_t n) {
         int32_t which = 0;
         if (Which(args, n, &which)) Self(s)->Step(which, 1);
       }},
      {"Event_FilterDecrement",
       [](FeScreen* s, MovieValue*, const MovieValue* args, int32_t n) {
         int32_t which = 0;
         if (Which(args, n, &which)) Self(s)->Step(which, -1);
       }},
      {"Event_BackButton",
       [](FeScreen* s, MovieValue*, const MovieValue*, int32_t n) {
         if (n != 0) return;
         // Set before the call, because the delegate may release the screen, and the destructor
         // reads this value.
         Self(s)->pendingAction = 0;
         Self(s)->back();
       }},
      {"Event_KeyboardButton",
       [](FeScreen* s, MovieValue*, const MovieValue*, int32_t n) {
         if (n != 0) return;
         FeOnlineGallerySearch* self = Self(s);
         self->pendingAction = 1;
         FeDelegate closed;
         closed.function = &OnKeyboardClosed;
         closed.context = self;
         // The text input works on this screen's own buffer, so the screen must not go away while
         // it is open. The 64 is one less than the buffer's 65 units, which leaves room for the
         // terminator.
         FeTextInput::Open("$GUI_SEARCH_KEYBOARD", self->text, 64, closed, closed);
       }},
      {"Event_SubmitButton",
       [](FeScreen* s, MovieValue*, const MovieValue*, int32_t n) {
         if (n == 0) Self(s)->Submit();
       }},
  };
  BindEvents("_root", std::begin(kEvents), std::end(kEvents));
}

FeOnlineGallerySearch::~FeOnlineGallerySearch() {
  // The text input edits this screen's text: it goes first, unheard.
  FeTextInput* input = FeTextInput::Current();
  // After back or submit pendingAction is no longer 1, and a text input that is open then is left
  // alone.
  if (input != nullptr && pendingAction == 1) {
    pendingAction = 0;
    FeTextInput::Cancel();
  }
}

// Only the sign of `by` matters. Both ends are valid choices and wrap into each other: on level 2
// the puzzle goes from 0 down to 11 and from 11 up to 0, and the level goes from 16 up to 0.
void FeOnlineGallerySearch::Step(int32_t which, int32_t by) {
  if (which != 0) {
    const int32_t count = PuzzleCount(levelIndex);
    if (by > 0) puzzleChoice = puzzleChoice >= count ? 0 : puzzleChoice + 1;
    if (by < 0) puzzleChoice = puzzleChoice <= 0 ? count : puzzleChoice - 1;
  } else {
    if (by > 0) levelIndex = levelIndex >= kLevels - 1 ? 0 : levelIndex + 1;
    if (by < 0) levelIndex = levelIndex <= 0 ? kLevels - 1 : levelIndex - 1;
    // The range depends on the level: choice 11 is valid on level 2 but beyond Home's 2, so a
    // level step starts the puzzle again at any.
    puzzleChoice = 0;
  }
  Refresh();
}

void FeOnlineGallerySearch::Refresh() {
  std::u16string shown(text);
  if (shown.empty()) {
    Invoke("_root.SetSnapShotText", "%ls", {Wide("$GUI_ONLINE_NONE_SNAPSHOT_SEARCH")});
  } else {
    Invoke("_root.SetSnapShotText", "%ls", {MovieValue::Wide(shown)});
  }
  // Level 0 is itself named "NONE", so the fallback for an index outside the table looks the same
  // as no level chosen.
  const char* level = FeOnlineGalleryDetailed::LevelName(levelIndex);
  Invoke("_root.SetFilterText", "%s %ls",
         {MovieValue::String("LevelFilter"),
          Wide(FeOnlineGalleryDetailed::DisplayKey(level != nullptr ? level : "NONE"))});
  if (puzzleChoice >= 2) {
    // Numbered puzzles start at choice 2, so choice 2 shows 1 and choice 11 shows 10.
    const std::string number = std::to_string(puzzleChoice - 1);
    Invoke("_root.SetFilterText", "%s %ls",
           {MovieValue::String("PuzzleFilter"),
            MovieValue::Wide(FeOnlineGalleryDetailed::FormatKey("$GUI_ONLINE_PUZZLE_SEARCH_PREFIX",
                                                                {std::u16string(number.begin(), number.end())}))});
  } else {
    Invoke("_root.SetFilterText", "%s %ls",
           {MovieValue::String("PuzzleFilter"),
            Wide(puzzleChoice == 0 ? "$GUI_ONLINE_NONE_PUZZLE_SEARCH" : "$GUI_ONLINE_PUZZLE_SEARCH_ZERO")});
  }
}

void FeOnlineGallerySearch::Submit() {
  pendingAction = 2;
  if (params != nullptr) {
    std::u16string(text).copy(params->text, 64);
    // copy writes no terminator, so it is added here: a text of 4 units gets it at index 4, and
    // one of 64 at index 64, the last of the array.
    params->text[std::u16string(text).size() < 64 ? std::u16string(text).size() : 64] = 0;
    params->levelIndex = levelIndex;
    if (puzzleChoice == 0) {
      params->puzzleValue = -1;
    } else if (puzzleChoice == 1) {
      params->puzzleValue = 0;
    } else {
      // Choice 2 is the table's column 0 and choice 11 its column 9. As long as the choices come
      // from Step, level 0 and level 16 don't get here, since they stop at choice 1.
      params->puzzleValue = static_cast<int32_t>(LevelPuzzleHash(levelIndex, puzzleChoice - 2));
    }
  }
  // Comes after the parameters are filled, because the flow reads them from here on, and nothing
  // of the screen is used afterwards.
  done();
}

FeOnlineGallerySearch* OpenGallerySearch(const Delegate<>& done, GallerySearchParams* params,
                                         const Delegate<>& back, int32_t category) {
  auto* screen = new (std::nothrow)
      FeOnlineGallerySearch(LoadScreenMovie(ScreenMovieFile("FeOnlineGallerySearch").c_str()));
  if (screen == nullptr) return nullptr;
  screen->done = done;
  screen->back = back;
  // Only the pointer is kept: the parameters belong to the caller and must live until the form is
  // submitted or gone. Their old contents are not read, so the form opens with empty choices.
  screen->params = params;
  screen->category = category;
  if (const char* title = CategoryTitle(category)) screen->Invoke("_root.SetTitle", "%ls", {Wide(title)});
  // The filter names given here and below are the ones Refresh uses with SetFilterText, so a
  // rename has to cover both places.
  screen->Invoke("_root.SetupFilter", "%ls %ls %d %d",
                 {Wide("LevelFilter"), Wide("$GUI_ONLINE_SEARCH_LEVEL_NAME"), MovieValue::Number(5),
                  MovieValue::Number(6)});
  screen->Invoke("_root.SetupFilter", "%ls %ls %d %d",
                 {Wide("PuzzleFilter"), Wide("$GUI_ONLINE_SEARCH_PUZZLE_NAME"), MovieValue::Number(7),
                  MovieValue::Number(7)});
  // Sends the starting state, no text, no level and any puzzle, once the filters have been set up.
  screen->Refresh();
  return screen;
}
