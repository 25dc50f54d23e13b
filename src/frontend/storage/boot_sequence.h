// The boot flow's fixed walk of screens at program start, one at a time in
// the flow's screen slot: the language selection, the storage check, the
// intro movie, the title screen, the autosave notice and the storage
// profiles menu, then the hand-back to the flow's owner. Each screen's exit
// asks for the next step; the step runs at the flow's next update (never
// inside the exiting screen's own event), releases the screen before it
// and shows the next one.
//
// The boot-sequence flag (read by the front end's pause and input checks)
// is 1 from the language selection on and 0 exactly while the title screen
// or the profiles menu is up; the storage menu screen pointer holds the
// profiles menu while it is shown.
//
// The screens are the front end's own; the program names their factories
// (`BootScreenFactories`). A step whose factory is missing or makes no
// screen goes straight on, and the flow records which steps showed a
// screen. Main thread only.
#ifndef ZANVIL_FRONTEND_STORAGE_BOOT_SEQUENCE_H_
#define ZANVIL_FRONTEND_STORAGE_BOOT_SEQUENCE_H_

#include <cstdint>

#include "frontend/screens/fe_screen.h"
#include "frontend/tasks/task_handler.h"

struct BootFlow {
  static constexpr int32_t kSteps = 7;  // the language selection and the six after it
  FeScreenSlot slot{nullptr, 2, 2};
  FeDelegate completion;
  bool waiting = false;
  // The step the last exit asked for, run by BootSequence::Update.
  void (*next)(BootFlow* flow) = nullptr;
  int32_t stepsRun = 0;     // steps entered, in order
  bool shown[kSteps] = {};  // the step showed a screen of its own
  char language[64] = {};   // the code the language selection chose
};

uint8_t& BootSequenceActive();
FeScreen*& StorageMenuScreen();

struct BootScreenFactories {
  FeScreen* (*storageCheck)(FeDelegate exit) = nullptr;
  FeScreen* (*introMovie)(FeDelegate exit) = nullptr;
  FeScreen* (*title)(FeDelegate exit) = nullptr;
  FeScreen* (*autosaveNotice)(FeDelegate exit) = nullptr;
  FeScreen* (*profilesMenu)(FeDelegate exit) = nullptr;
  // The fade the language selection starts.
  void (*startFade)() = nullptr;
};
void SetBootScreenFactories(const BootScreenFactories& factories);

// What the language selection reaches of the rest of the game. Null
// members do nothing; a missing string-table loader counts as loaded.
struct LanguageSelectHooks {
  void (*installFonts)() = nullptr;
  void (*setOnlineLocale)(const char* code) = nullptr;
  void (*showAutosaveIcon)() = nullptr;
  void (*loadStringTable)(const char* code, FeDelegate done) = nullptr;
  // Queues the save device's creation task; false when it could not start.
  bool (*createStorageTask)() = nullptr;
};
void SetLanguageSelectHooks(const LanguageSelectHooks& hooks);

// No visible movie: on creation it picks the user's language when the
// product carries it (else the product's first), installs the fonts, tells
// the online core, loads the language's texts and, once they are in,
// queues the storage task and exits. The string-table loader must answer
// before the screen is released (the boot flow releases it only after).
class FeLanguageSelect : public FeScreen {
 public:
  static FeLanguageSelect* Create(FeDelegate exit);
  ~FeLanguageSelect() override;
  const char* Chosen() const { return chosen_; }

 private:
  FeLanguageSelect();
  static void OnTextsLoaded(void* screen);
  char chosen_[64] = {};
  bool waiting_ = false;
};

// A screen that exits when its wait is over: a presentation task asks
// `done` once per update (the intro movie). Released first, it ends its
// task without the exit.
class FeWaitScreen : public FeScreen {
 public:
  static FeWaitScreen* Create(FeDelegate exit, bool (*done)());
  ~FeWaitScreen() override;

 protected:
  explicit FeWaitScreen(MovieSlot* slot);
  // Starts the wait; false (the exit already called) without its task.
  bool StartWait(bool (*done)());
  // Ends the wait without its exit; false when it was over already.
  bool StopWait();

 private:
  class WaitTask;
  static void OnTaskDone(void* screen);
  WaitTask* task_ = nullptr;
};

// The storage check: "FeMemcardBootupCheck.gfx" up while the save device's
// boot check runs, over when the check is (`done`) or when the movie says
// "OnExitScreen", whichever comes first.
class FeMemcardBootupCheck : public FeWaitScreen {
 public:
  static constexpr const char* kMovie = "FeMemcardBootupCheck.gfx";
  static FeMemcardBootupCheck* Create(FeDelegate exit, bool (*done)());

 private:
  class ExitHandler;
  explicit FeMemcardBootupCheck(MovieSlot* slot);
};

// The language selection: fade, the flow waits, the flag is set and the
// selection screen shows with the flow's first step as its exit.
void ShowLanguageSelect(BootFlow* flow, FeDelegate completion);

namespace BootSequence {
void AfterLanguageSelect(BootFlow* flow);
void AfterStorageCheck(BootFlow* flow);
void AfterMovie(BootFlow* flow);
void AfterTitle(BootFlow* flow);
void AfterAutosaveNotice(BootFlow* flow);
void Finish(BootFlow* flow);
// Runs the step the last exit asked for; once per update of the owner.
void Update(BootFlow* flow);
// "language selection", "storage check", ... for step 0 to 6.
const char* StepName(int32_t step);
}  // namespace BootSequence

#endif  // ZANVIL_FRONTEND_STORAGE_BOOT_SEQUENCE_H_
