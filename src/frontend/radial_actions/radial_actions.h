// The radial menu's actions that leave the HUD for the front end: the
// confirmation prompts that reset the puzzle, the tutorial, the world or the
// painting, the mode information dialogs, and the screens opened from the
// menu (options, credits, gallery, profile ...). Each follows one pattern:
// leave the HUD, show a dialog or screen, and when it is done show the HUD
// again and re-open the radial menu where the player was.
//
// The radial menu manager runs an action on its update, after clearing the
// pending number and closing the menu where the action asks for it; what
// the actions touch in the game comes through `RadialActionHost`.
//
// Prompts act only when the player answered "$GUI_YES" (whatever place the
// answer has among the dialog's buttons); any other answer, a cancelled
// dialog included, takes the "no" branch. Main thread only. Bad input:
// numbers outside 13-42 and 32-34 do nothing; an action whose screen the
// game does not have changes nothing and leaves the HUD up.
#ifndef ZANVIL_FRONTEND_RADIAL_ACTIONS_RADIAL_ACTIONS_H_
#define ZANVIL_FRONTEND_RADIAL_ACTIONS_RADIAL_ACTIONS_H_

#include <cstdint>

class RadialActionHost {
 public:
  virtual ~RadialActionHost() = default;
  // Leaves the HUD: true when no HUD screen is up or its task was removed;
  // false drops the action.
  virtual bool CancelHudTask() = 0;
  // Shows the HUD again when no HUD screen is held.
  virtual void ShowHud() = 0;
  virtual void StopPlay() = 0;  // without force
  virtual void BuildMenu(int32_t page) = 0;
  virtual void LoadMenu() = 0;
  virtual const char* LevelName() = 0;
  virtual int32_t GameMode() = 0;
  virtual bool PaintModeCurrent() = 0;
  // The current creation mode's information keys ("NONE" keys without one).
  virtual const char* ModeTitleKey() = 0;
  virtual const char* ModeBodyKey() = 0;
  virtual void ResetWorld() = 0;
  virtual void ReloadLevelState() = 0;
  virtual void RequestHomeReset() = 0;
  // Storage change flags bits 0 and 1 and the paint mode's reset request.
  virtual void RequestPaintReset() = 0;
  virtual void RestartTutorial() = 0;
  // The screen or flow of an action (13-18, 23-29, 35, 36, 39, 40, 42):
  // whether the game has it, and opening it (after the HUD was left where
  // the action needs that); its completion shows the HUD again.
  virtual bool HasScreen(int32_t action) = 0;
  virtual void OpenScreen(int32_t action) = 0;
};

namespace RadialActions {

// Carries out action 13-42; false when it did nothing (no such action, no
// such screen, or the HUD could not be left).
bool Run(int32_t action, RadialActionHost& host);

}  // namespace RadialActions

#endif  // ZANVIL_FRONTEND_RADIAL_ACTIONS_RADIAL_ACTIONS_H_
