// The puzzle screens in the game: the front end's puzzle flow and message
// flow, answered by the level's objects, the unlock manager and the Game.
// The driver's puzzle start shows the puzzle's start screen (OK starts
// play, cancel leaves the puzzle); a solved puzzle goes through the genius
// message, the results screen (tier, score and sparks), the unlock
// messages when something unlocked, and the summary, whose "back to the
// puzzle" stops play so the player builds again; a failed puzzle shows the
// challenge-failed message. A player's own puzzle has its start, results
// and verified screens: the verified screen's "test again" starts the test
// of the puzzle anew (its start screen comes up), a solved test asks its
// prompt, and every other way ends back in building.
//
// The run summary says which screens were shown, what the results screen
// was given and how the player left it. Main thread only.
#ifndef ZANVIL_BOOT_GAME_PUZZLE_SCREENS_LINK_H_
#define ZANVIL_BOOT_GAME_PUZZLE_SCREENS_LINK_H_

#include <cstdint>
#include <functional>

#include "datamodel/schema_objects/schema_objects.h"
#include "frontend/gfx/gfx_manager.h"

struct PuzzleResults;
class ResultPopup;

// `hud` answers the HUD's first movie (null while there is none) for its
// sparks counter.
void InstallPuzzleScreensLink(std::function<MovieSlot*()> hud);
void RemovePuzzleScreensLink();

// The start screen of the current puzzle; `done` runs when the player has
// chosen (OK or cancel) and the screen has gone.
void ShowPuzzleStartScreen(const datamodel::Puzzle* puzzle, std::function<void()> done);
// The results flow of a solved puzzle; `tier` as the objectives decided.
void ShowPuzzleResults(const PuzzleResults& results, int32_t tier);
// The challenge-failed message.
void ShowPuzzleFailed(const datamodel::Puzzle* puzzle);
// The screens of the player's own puzzle: 1 start, 2 results after a test,
// 3 verified (FeUGPFlow's states).
void ShowPlayerPuzzleScreen(int32_t which);

// The test of the player's own puzzle: `restartTest` starts it again (the
// verified screen's "test again"), `gameModeRequest` answers the driver's
// pending game-mode request (a test asked for counts as a test),
// `returnFromTest` leaves the test for building once its prompt is answered.
void SetPlayerPuzzleHooks(std::function<void()> restartTest, std::function<int32_t()> gameModeRequest,
                          std::function<void()> returnFromTest);
// The prompt at the end of a test of the player's own puzzle: `body` with
// the answers `yes` and `no` (null: only `yes`); play stops once answered.
void ShowPlayerPuzzleTestPrompt(const char* body, const char* yes, const char* no);

// The radial menu's puzzle brief: the current puzzle's information popup,
// whose prompt waits for a fresh accept press; `closed` runs once it has
// gone. False (nothing shown) when no puzzle is current.
bool ShowPuzzleBrief(std::function<void()> closed);
// A puzzle picked on its cog has had its start screen: the driver's next
// puzzle start shows the puzzle's brief instead (taken once).
void ShowPuzzleBriefAtNextStart();
bool TakePuzzleBriefAtStart();
// The brief a puzzle starts with: its information popup, up while the level
// comes in; `done` runs once the player has closed it. Without its movie
// the puzzle starts at once.
void ShowPuzzleStartBrief(const datamodel::Puzzle* puzzle, std::function<void()> done);
// The level is in: a brief that is up shows its prompt, whose fresh accept
// press closes it.
void ShowPuzzleBriefPrompt();
// The replay of a downloaded solution opens on the current puzzle's
// solution screen (its title and description) in the level driver's pop-up
// holder; closing it lets the replay on.
void ShowPuzzleSolutionScreen(ResultPopup* holder);
// The player's own puzzle was solved in its test and its verified screen
// shown, and no other puzzle has started since.
bool PlayerPuzzleValidated();
// A remixed puzzle is a creation again: it has to be verified anew.
void ClearPlayerPuzzleValidated();

// The puzzle flow's state (FePuzzleFlow's: 0 idle, 3 results, 6 genius
// message ...); 0 without the link.
int32_t CurrentPuzzleFlowState();

// Once an update: the cog sparkles of the results and unlock screens stay
// in front of the camera while they play.
void UpdateCogSparkles();

// "zanvil: summary: puzzle screens: ..." (nothing when none was shown).
void PrintPuzzleScreensSummary();

#endif  // ZANVIL_BOOT_GAME_PUZZLE_SCREENS_LINK_H_
