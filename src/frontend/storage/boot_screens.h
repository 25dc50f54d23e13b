// The boot chain's own screens: the title screen, which waits for the
// player's start press, and the autosave reminder shown after it.
//
// The title screen's movie enables its start button ("EnableStartButton")
// once it is ready; from then on the title task looks at pad 0's navigation
// word every update and ends on a real press of its click pair (bits 0x400
// and 0x800: down now and changed) or of its accept pair (0x100 and 0x200),
// making that pad the primary controller.
// A title movie that fails to load never enables the button, so the title
// then waits for nothing and ends at once instead of hanging the boot.
// The task's end calls the screen's exit delegate; a screen released first
// ends its task without that call.
//
// The reminder is a timed message ("$GUI_AUTOSAVE_REMINDER", five seconds)
// over its own backdrop movie; its end calls the screen's exit delegate.
//
// Main thread only. Times are TimeManager milliseconds.
#ifndef ZANVIL_FRONTEND_STORAGE_BOOT_SCREENS_H_
#define ZANVIL_FRONTEND_STORAGE_BOOT_SCREENS_H_

#include <cstdint>

#include "frontend/screens/fe_screen.h"
#include "frontend/tasks/task_handler.h"

// What the title reaches of the rest of the game. Null members do nothing.
struct BootScreenHooks {
  // One step of the game's random number generator (each title update).
  void (*advanceRandom)() = nullptr;
  // The pad that pressed start becomes the player's controller.
  void (*setPrimaryController)(int32_t pad) = nullptr;
};
void SetBootScreenHooks(const BootScreenHooks& hooks);

// Notes when a pad was last used; never done.
class Task_IdleInputTimer : public Presentation::Task, public Presentation::InstanceLink<Task_IdleInputTimer> {
 public:
  explicit Task_IdleInputTimer(int32_t padFilter = -1) : InstanceLink(this), padFilter_(padFilter) {}
  bool Start() override;
  bool Update() override;
  int32_t LastInputMs() const { return lastInput_; }

 private:
  int32_t padFilter_;  // -1: any pad
  int32_t lastInput_ = 0;
};

class Task_PCScreenTitlePage : public Presentation::Task,
                               public Presentation::InstanceLink<Task_PCScreenTitlePage> {
 public:
  Task_PCScreenTitlePage() : InstanceLink(this) {}
  bool Start() override;
  bool Update() override;
  void End() override;
  bool startEnabled = false;
  int32_t pad = 0;

 private:
  Task_IdleInputTimer* idle_ = nullptr;
};

class FeTitleScreen : public FeScreen {
 public:
  static FeTitleScreen* Create(FeDelegate exit);
  ~FeTitleScreen() override;
  // The movie has enabled its start button.
  bool StartEnabled() const;

 private:
  explicit FeTitleScreen(MovieSlot* slot);
  static void OnEnableStartButton(FeScreen* screen, MovieValue*, const MovieValue*, int32_t count);
  static void OnTaskDone(void* screen);
  Task_PCScreenTitlePage* task_ = nullptr;
};

class FeAutoSaveNotificationMessage : public FeScreen {
 public:
  static constexpr const char* kReminderText = "$GUI_AUTOSAVE_REMINDER";
  static FeAutoSaveNotificationMessage* Create(FeDelegate exit);
  ~FeAutoSaveNotificationMessage() override;
  // The reminder has been shown and is not over yet.
  bool Showing() const { return showing_; }

 private:
  explicit FeAutoSaveNotificationMessage(MovieSlot* slot);
  static void OnMessageDone(void* screen);
  bool showing_ = false;
};

#endif  // ZANVIL_FRONTEND_STORAGE_BOOT_SCREENS_H_
