/*
 * Holds the constant step tables of the tutorial scripts and the lookups that find a table by
 * script name. The rows are written with two small helpers, `N` for a silent step and `T` for one
 * with a text, and a row's position in its array is the step number that fallbacks and scripts
 * refer to. `kTables` then ties each array to its name and length in registry order. Both lookups
 * go through the same name search, so a script's table and its bit in the completion mask cannot
 * disagree.
 */
#include "gameplay/tutorial/tutorial_steps.h"

#include <cstring>

namespace {

// A step that shows nothing and has no conditions, so it stays current until a script moves on.
constexpr TutorialStep N = {0, 0, "", 0};
// The arguments come in another order than the members: text and kind first, because many rows
// need nothing else. `T("$GUI_SHOW_PAINT_THE_BRUSH_MESSAGE", 7, 1, 4)` is a side box that needs
// the guide mode and falls back to step 4. With the defaults it is a subtitle at height 60 without
// a prompt.
constexpr TutorialStep T(const char* text, int32_t kind = 0, uint32_t conditions = 0, int32_t fallback = 0) {
  return {conditions, fallback, text, kind};
}

// The fallbacks are row numbers, so inserting or removing a row means renumbering the ones that
// point past it. Rows 4, 9 and 22, where failed conditions lead, are silent steps. Conditions 3 on
// rows 14 to 17 are bits 1 and 2 together: guide mode and context menu.
const TutorialStep kChains[] = {
    N,
    T("$GUI_INTRO_MESSAGE1", 4),
    T("$GUI_INTRO_MESSAGE2", 4),
    T("$GUI_SHOW_CHAIN_INTRO_MESSAGE", 4),
    N,
    N,
    T("$GUI_SHOW_PAINT_THE_BRUSH_MESSAGE", 7, 1, 4),
    N,
    T("$GUI_FIRST_LINK_COMPLETE_MESSAGE", 10),
    N,
    N,
    T("$GUI_SHOW_PLACE_THE_PROP_MESSAGE", 7, 1, 9),
    T("$GUI_SHOW_MOVE_THE_PROP_MESSAGE", 7, 1, 9),
    T("$GUI_SHOW_SELECT_MENU_MESSAGE", 7, 1, 9),
    T("$GUI_SHOW_SELECT_ROTATE_MESSAGE", 7, 3, 9),
    T("$GUI_SHOW_ROTATE_MESSAGE", 7, 3, 9),
    T("$GUI_SHOW_SELECT_SCALE_MESSAGE", 7, 3, 9),
    T("$GUI_SHOW_SCALE_MESSAGE", 7, 3, 9),
    T("$GUI_TUTORIAL_CLOSE_OBJECTMENU", 7, 0, 18),
    T("$GUI_PLACE_ALL_PROPS_MESSAGE", 7, 1, 9),
    N,
    T("$GUI_SECOND_LINK_COMPLETE_MESSAGE", 10),
    N,
    N,
    T("$GUI_SHOW_PAINT_THE_DECORATOR_MESSAGE", 7, 1, 22),
    T("$GUI_SHOW_USED_THE_DECORATOR_MESSAGE", 7, 1, 22),
    N,
    T("$GUI_TUTORIAL_CHALLENGE_START_MESSAGE", 7),
    N,
};

// All texts here are side boxes, which do not end by themselves; the script's Update has to
// recognise what the player did and move on.
const TutorialStep kPuzzle[] = {
    N,
    T("$GUI_TUTORIAL_PRESS_PLAY_AND_STOP_MESSAGE", 7),
    T("$GUI_TUTORIAL_SELECT_RAMP_MESSAGE", 7),
    T("$GUI_TUTORIAL_PLACE_RAMP_MESSAGE", 7),
    T("$GUI_TUTORIAL_PRESS_DELETE_MESSAGE", 7),
    T("$GUI_TUTORIAL_TRY_PUZZLE_MESSAGE", 7),
    N,
    N,
};

const TutorialStep kPreThemepark[] = {N, T("$GUI_TUTORIAL_START_THEME_LEVEL_MESSAGE", 7), N};

const TutorialStep kThemePark1[] = {
    N, N, T("$UseNunchuckToMoveAround"), T("$Tutorial_00_Theme"), N, T("$ChooseRamp"), T("$PlaceTheRamp"),
    T("$PressPlay"), T("$PressStopAndModify"), N,
};

const TutorialStep kThemePark2[] = {N, N, T("$Tutorial_02_Theme_Challenge_01", 7, 0, 2), N};

// Rows 3 and 9 share one text key, so a step cannot be identified by its text, only by its number.
const TutorialStep kThemePark3[] = {
    N,
    N,
    T("$Tutorial_03_Theme_Challenge_01", 10),
    T("$Tutorial_03_Theme_Rocket_01", 7),
    T("$Tutorial_03_Theme_Rocket_03", 7),
    T("$Tutorial_03_Theme_Rocket_04", 7),
    T("$Tutorial_03_Theme_Ramp_01", 7),
    T("$Tutorial_03_Theme_Ramp_02", 7),
    T("$Tutorial_03_Theme_Ramp_04", 7),
    T("$Tutorial_03_Theme_Rocket_01", 7),
    N,
    N,
};

const TutorialStep kThemePark4[] = {
    N,
    N,
    T("$Tutorial_04_Theme_Challenge_01", 7),
    T("$Tutorial_04_Theme_Challenge_02", 7),
    T("$Tutorial_04_Theme_Challenge_03", 7),
    T("$Tutorial_04_Theme_Challenge_04", 7),
    T("$Tutorial_04_Theme_Challenge_04a", 7),
    T("$Tutorial_04_Theme_Challenge_05", 7),
    N,
    N,
};

const TutorialStep kThemePark5[] = {
    N,
    N,
    T("$Tutorial_05_Theme_Challenge_01", 7),
    T("$Tutorial_05_Theme_Challenge_02", 7),
    T("$Tutorial_05_Theme_Challenge_03", 7),
    T("$Tutorial_05_Theme_Challenge_04", 7),
    T("$Tutorial_05_Theme_Challenge_05", 7),
    T("$Tutorial_05_Theme_Challenge_06", 7),
    N,
};

// Every text is a modal message, so closing the three of them walks the script from step 2 to the
// silent step 5.
const TutorialStep kThemePark7[] = {
    N,
    N,
    T("$Tutorial_Tallyrama_New", 10),
    T("$Tutorial_Tallyrama_New_2", 10),
    T("$Tutorial_Tallyrama_New_3", 10),
    N,
    N,
};

const TutorialStep kThemePark8[] = {
    N,
    N,
    T("$Tutorial_08_Theme_Challenge_01", 10),
    T("$Tutorial_08_Theme_Challenge_02", 10),
    T("$Tutorial_08_Theme_Challenge_03", 7),
    T("$Tutorial_08_Theme_Challenge_04", 7),
    T("$Tutorial_08_Theme_Challenge_05", 7),
    T("$Tutorial_08_Theme_Challenge_05a", 7),
    N,
};

const TutorialStep kThemePark9[] = {
    N,
    N,
    T("$Tutorial_09_Theme_Challenge_01", 10),
    T("$Tutorial_09_Theme_Challenge_02", 7),
    T("$Tutorial_09_Theme_Challenge_03", 7),
    T("$Tutorial_09_Theme_Challenge_04", 10),
    T("$Tutorial_09_Theme_Challenge_06", 7),
    N,
    N,
};

const TutorialStep kThemePark10[] = {
    N,
    N,
    T("$Tutorial_10_Theme_Challenge_01", 7),
    T("$Tutorial_10_Theme_Challenge_01a", 7),
    T("$Tutorial_10_Theme_Challenge_02", 7),
    T("$Tutorial_10_Theme_Challenge_03", 7),
    T("$Tutorial_10_Theme_Challenge_04", 7),
    N,
    N,
};

// Mixes modal messages (kind 9), which end when the player closes them, with side boxes (kind 7),
// which wait for the script.
const TutorialStep kSpace3[] = {
    N,
    N,
    T("$Tutorial_03_Space_Challenge_01", 7),
    T("$Tutorial_03_Space_Challenge_02", 9),
    T("$Tutorial_03_Space_Challenge_03", 7),
    T("$Tutorial_03_Space_Challenge_04", 9),
    T("$Tutorial_03_Space_Challenge_05", 7),
    T("$Tutorial_03_Space_Challenge_06", 7),
    T("$Tutorial_03_Space_Challenge_07", 7),
    T("$Tutorial_03_Space_Challenge_08", 7),
    T("$Tutorial_03_Space_Challenge_09", 7),
    N,
};

const TutorialStep kFutureWorld1[] = {N, N, T("$Tutorial_01_FutureWorld_Challenge_01", 9), N};
const TutorialStep kPirate1[] = {N, N, T("$Tutorial_01_Pirate_01", 9), N};
const TutorialStep kPirate2[] = {N, N, T("$Tutorial_02_Pirate_01", 9), N};
const TutorialStep kPirate5[] = {N, N, T("$Tutorial_05_Pirate_01", 9), N};
const TutorialStep kTransport2[] = {N, N, T("$Tutorial_PickUpParty", 9), N};

// Each text row names itself as fallback, so falling back could never undo progress.
const TutorialStep kFreeZanvil[] = {
    N,
    T("$TUTORIAL_FREEZANVIL_1", 4, 0, 1),
    T("$TUTORIAL_FREEZANVIL_2", 4, 0, 2),
    T("$TUTORIAL_FREEZANVIL_3", 4, 0, 3),
    N,
};

// The steps must be the array itself: with a pointer, `sizeof` would give a wrong count, and
// `GoToStep` relies on that count as its bound.
#define ZANVIL_TABLE(name, steps) {name, steps, static_cast<uint32_t>(sizeof(steps) / sizeof(steps[0]))}

// The position is the script's bit in the saved mask: ThemePark1 at 3 is 0x8, FreeZanvil at 18 is
// 0x40000. `kTutorialScriptCount` has to match the number of rows, since a row left empty would
// hand `strcmp` a null name.
const TutorialTable kTables[kTutorialScriptCount] = {
    ZANVIL_TABLE("Chains", kChains),
    ZANVIL_TABLE("Puzzle", kPuzzle),
    ZANVIL_TABLE("PreThemepark", kPreThemepark),
    ZANVIL_TABLE("ThemePark1", kThemePark1),
    ZANVIL_TABLE("ThemePark2", kThemePark2),
    ZANVIL_TABLE("ThemePark3", kThemePark3),
    ZANVIL_TABLE("ThemePark4", kThemePark4),
    ZANVIL_TABLE("ThemePark5", kThemePark5),
    ZANVIL_TABLE("ThemePark7", kThemePark7),
    ZANVIL_TABLE("ThemePark8", kThemePark8),
    ZANVIL_TABLE("ThemePark9", kThemePark9),
    ZANVIL_TABLE("ThemePark10", kThemePark10),
    ZANVIL_TABLE("Space3", kSpace3),
    ZANVIL_TABLE("FutureWorld1", kFutureWorld1),
    ZANVIL_TABLE("Pirate1", kPirate1),
    ZANVIL_TABLE("Pirate2", kPirate2),
    ZANVIL_TABLE("Pirate5", kPirate5),
    ZANVIL_TABLE("Transport2", kTransport2),
    ZANVIL_TABLE("FreeZanvil", kFreeZanvil),
};

#undef ZANVIL_TABLE

}  // namespace

const TutorialTable* TutorialTables() { return kTables; }

// A linear search with an exact, case-sensitive comparison.
int TutorialRegistryIndex(const char* name) {
  // `strcmp` must not be given a null pointer.
  if (name == nullptr) return -1;
  for (int i = 0; i < kTutorialScriptCount; ++i)
    if (std::strcmp(kTables[i].name, name) == 0) return i;
  return -1;
}

// The -1 of an unknown name has to be caught before it is used as an index.
const TutorialTable* FindTutorialTable(const char* name) {
  const int i = TutorialRegistryIndex(name);
  return i < 0 ? nullptr : &kTables[i];
}
