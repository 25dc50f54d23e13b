// The step tables of the nineteen tutorial scripts: for each step the text
// key it shows ("" shows nothing), how it is shown (`kind`), and the
// conditions that keep it current with the step to fall back to when one of
// them fails. The tables are constant data built at static initialisation;
// the list order is the registry order of the scripts, which is also the bit
// order of the saved completion mask and must never change.
//
// Read-only after start-up, so any thread may read them. A name that names
// no script finds nothing (null), never a neighbouring table.
#ifndef ZANVIL_GAMEPLAY_TUTORIAL_TUTORIAL_STEPS_H_
#define ZANVIL_GAMEPLAY_TUTORIAL_TUTORIAL_STEPS_H_

#include <cstdint>

// Condition bits of a step.
enum TutorialCondition : uint32_t {
  kTutorialNeedsGuideMode = 1u << 0,    // the script's creation mode is current
  kTutorialNeedsContextMenu = 1u << 1,  // the radial menu's state is 1
  kTutorialNeedsPuzzle = 1u << 2,       // a puzzle is loaded
  kTutorialNeedsPuzzleScreen = 1u << 3  // a puzzle screen is up
};

// How a step's text is shown.
enum TutorialKind : int32_t {
  kTutorialSubtitleTop = 0,  // 0, 1: subtitle box at height 60
  kTutorialSubtitleTopPrompt = 4,
  kTutorialSubtitleLow = 2,  // 310
  kTutorialSubtitleLowPrompt = 3,
  kTutorialSubtitleMid = 5,  // 190
  kTutorialSubtitleMidPrompt = 6,
  kTutorialSideBox = 7,
  kTutorialSideBoxPrompt = 8,
  kTutorialMessage140 = 9,  // modal messages: the step ends when closed
  kTutorialMessage60 = 10,
  kTutorialMessage190 = 11
};

struct TutorialStep {
  uint32_t conditions;
  int32_t fallback;
  const char* text;
  int32_t kind;
};

struct TutorialTable {
  const char* name;
  const TutorialStep* steps;
  uint32_t count;
};

constexpr int kTutorialScriptCount = 19;

// The nineteen tables in registry order: Chains, Puzzle, PreThemepark,
// ThemePark1..5, ThemePark7..10, Space3, FutureWorld1, Pirate1, Pirate2,
// Pirate5, Transport2, FreeZanvil.
const TutorialTable* TutorialTables();

// The table of the named script (exact name), or null.
const TutorialTable* FindTutorialTable(const char* name);

// The registry position of the named script (its bit in the completion
// mask), or -1.
int TutorialRegistryIndex(const char* name);

// True for the kinds shown as a modal message the player dismisses.
inline bool IsModalTutorialKind(int32_t kind) { return kind >= 9 && kind <= 11; }

#endif  // ZANVIL_GAMEPLAY_TUTORIAL_TUTORIAL_STEPS_H_
