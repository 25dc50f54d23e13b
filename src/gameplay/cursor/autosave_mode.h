// The presentation tasks that switch autosave on or off, the only ones in
// the game (the boot asks for its forced switch through the same command):
// the player's choice ("Storage.AskSetAutosave") and the toggle
// ("Storage.ToggleAutosaveMode") flip the current mode and wait for the
// storage client to report the switch done; the forced one
// ("Storage.EnableAutosaveMode") first checks the card, answering any
// storage message with its first option meanwhile, and then switches
// autosave on unless it is on already. Each waits while the boot check of
// the save device runs. The choice and the toggle share one instance; a
// kind asked for while its instance lives is not made again.
//
// The storage client is reached through `AutosaveStorage`. Main thread
// only. Without a save device (or a usable client for the forced task) a
// task finishes at once and changes nothing.
#ifndef ZANVIL_GAMEPLAY_CURSOR_AUTOSAVE_MODE_H_
#define ZANVIL_GAMEPLAY_CURSOR_AUTOSAVE_MODE_H_

#include <cstdint>

#include "frontend/tasks/task_handler.h"

namespace autosave_mode {

class AutosaveStorage {
 public:
  virtual ~AutosaveStorage() = default;
  virtual bool ClientUsable() = 0;  // the client exists and is not shutting down
  virtual bool DevicePresent() = 0;
  virtual bool AutosaveOn() = 0;
  virtual void SwitchAutosave(bool on) = 0;
  virtual bool SwitchFinished() = 0;
  virtual void StartCardCheck() = 0;
  virtual bool CardCheckRunning() = 0;
  virtual bool CardCheckFailed() = 0;
  virtual int32_t CardCheckResult() = 0;  // 0 and 2 are usable
  virtual void AnswerPendingMessage(int32_t option) = 0;
  // The boot check of the save device has not ended yet.
  virtual bool BootCheckRunning() { return false; }
};

// The shared update of the choice and the toggle.
class Task_ToggleAutosaveMode : public Presentation::Task,
                                public Presentation::InstanceLink<Task_ToggleAutosaveMode> {
 public:
  explicit Task_ToggleAutosaveMode(AutosaveStorage* storage) : InstanceLink(this), mStorage(storage) {}
  bool Update() override;
  int32_t step = 0;
  uint8_t chosen = 0;  // 1 switched on, 0 off
  uint8_t spare = 0;

 private:
  AutosaveStorage* mStorage;
};

class Task_UserSelectAutosaveMode : public Task_ToggleAutosaveMode {
 public:
  using Task_ToggleAutosaveMode::Task_ToggleAutosaveMode;
};

class Task_ForceEnableAutosaveMode : public Presentation::Task,
                                     public Presentation::InstanceLink<Task_ForceEnableAutosaveMode> {
 public:
  explicit Task_ForceEnableAutosaveMode(AutosaveStorage* storage) : InstanceLink(this), mStorage(storage) {}
  bool Update() override;
  int32_t step = 0;

 private:
  AutosaveStorage* mStorage;
};

// The presentation commands' storage tasks: 0 the player's choice, 1 the
// forced one, 2 the toggle; false for other kinds, without storage, or when
// the task handler refuses the task.
bool CreateAutosaveModeTask(int32_t kind, AutosaveStorage* storage);

}  // namespace autosave_mode

#endif  // ZANVIL_GAMEPLAY_CURSOR_AUTOSAVE_MODE_H_
