// The tutorials in the game program: the Game's tutorial slot runs the
// tutorial manager with the puzzle tutorial, whose steps watch the game
// itself (edit or play, the placement preview, the player's placed objects,
// the puzzle screens' state) and whose texts go to the tutorial boxes. The
// done flags travel with the profile (its tutorial completion word), so a
// profile that finished a tutorial does not see it again.
//
// Every text shown is printed ("zanvil: tutorial: ...") and the summary says
// which tutorial ran, the texts it showed, the steps it reached and whether
// it finished, or that a done tutorial of the level was not repeated.
//
// Threading: main thread only.
#ifndef ZANVIL_BOOT_GAME_TUTORIAL_LINK_H_
#define ZANVIL_BOOT_GAME_TUTORIAL_LINK_H_

#include <cstdint>
#include <functional>

class GameTutorials;

struct TutorialLinkHooks {
  std::function<bool()> hudShown;           // a HUD screen is up
  std::function<const char*()> levelName;   // the current level ("" none)
  std::function<void()> resetWorld;         // the level back to its start
};

GameTutorials* InstallTutorialLink(TutorialLinkHooks hooks);
void RemoveTutorialLink();
// The completion word as saved with the profile, and a loaded one.
uint32_t TutorialLinkFlags();
void ApplyTutorialLinkFlags(uint32_t bits);
// The radial menu's tutorial actions: the current level's tutorial from its
// first step, done or not (false: none belongs to this level); and the
// running tutorial skipped, counted as done.
bool RestartTutorialForLevel();
// What the radial menu offers: a tutorial runs (some options are withheld);
// none runs and the current level has one, done or not (it may be redone).
bool TutorialRunning();
bool TutorialOfLevelExists();
// A tutorial not yet done waits to start in the current level.
bool TutorialPending();
void StopCurrentTutorial();
// A reset of the player's work: the running tutorial starts again from its
// first step and its box closes.
void ResetCurrentTutorial();
// "zanvil: summary: tutorial ..." (nothing when no tutorial's level came up).
void PrintTutorialSummary();

#endif  // ZANVIL_BOOT_GAME_TUTORIAL_LINK_H_
