/*
 * Storage work is spread over many updates here: a call to Update runs one step and returns at
 * once, with true once the task has ended. Step 0 holds until the boot check is over and lets only
 * a non-null storage through, so the later steps use the pointer without testing it. The factory
 * at the end makes these tasks by kind, unless one is already alive.
 */
#include "gameplay/cursor/autosave_mode.h"

namespace autosave_mode {

bool Task_ToggleAutosaveMode::Update() {
  switch (step) {
    case 0:
      if (mStorage != nullptr && mStorage->BootCheckRunning()) return false;
      step = mStorage != nullptr && mStorage->DevicePresent() ? 1 : 4;
      return step == 4;
    case 1:
      chosen = mStorage->AutosaveOn() ? 0 : 1;
      mStorage->SwitchAutosave(chosen == 1);
      // Steps 3 (switching on) and 2 (switching off) wait alike; only the number differs.
      step = chosen == 1 ? 3 : 2;
      return false;
    case 2:
    case 3:
      if (!mStorage->SwitchFinished()) return false;
      step = 4;
      return true;
    default:
      return true;
  }
}

bool Task_ForceEnableAutosaveMode::Update() {
  switch (step) {
    case 0:
      if (mStorage != nullptr && mStorage->BootCheckRunning()) return false;
      if (mStorage != nullptr && mStorage->ClientUsable() && mStorage->DevicePresent()) {
        mStorage->StartCardCheck();
        step = 1;
        return false;
      }
      step = 4;
      return true;
    case 1:
      if (mStorage->CardCheckRunning()) {
        mStorage->AnswerPendingMessage(1);
        return false;
      }
      // A failed check ends the task even with result 0; without a failure, result 2 goes on and 1
      // ends at step 4.
      if (mStorage->CardCheckFailed() ||
          (mStorage->CardCheckResult() != 0 && mStorage->CardCheckResult() != 2)) {
        step = 4;
        return true;
      }
      step = 2;
      return false;
    case 2:
      if (mStorage->AutosaveOn()) {
        step = 5;
        return true;
      }
      mStorage->SwitchAutosave(true);
      step = 3;
      return false;
    case 3:
      if (!mStorage->SwitchFinished()) return false;
      // The mode is read again, so a switch that finished with autosave still off ends at 4, not
      // 5.
      step = mStorage->AutosaveOn() ? 5 : 4;
      return true;
    default:
      return true;
  }
}

bool CreateAutosaveModeTask(int32_t kind, AutosaveStorage* storage) {
  if (storage == nullptr) return false;
  using Presentation::TaskHandler;
  switch (kind) {
    case 0:
      // The choice derives from the toggle and inherits its instance link, so this one pointer
      // covers both.
      if (Task_ToggleAutosaveMode::sCurrent != nullptr) return false;
      return TaskHandler::Create<Task_UserSelectAutosaveMode>("Task_UserSelectAutosaveMode", storage) !=
             nullptr;
    case 1:
      if (Task_ForceEnableAutosaveMode::sCurrent != nullptr) return false;
      return TaskHandler::Create<Task_ForceEnableAutosaveMode>("Task_ForceEnableAutosaveMode", storage) !=
             nullptr;
    case 2:
      if (Task_ToggleAutosaveMode::sCurrent != nullptr) return false;
      return TaskHandler::Create<Task_ToggleAutosaveMode>("Task_ToggleAutosaveMode", storage) != nullptr;
    default:
      return false;
  }
}

}  // namespace autosave_mode
