/*
 * Drives start-up through a chain of function pointers: each step hands its screen an exit
 * delegate that stores the following step in the flow, and Update takes that pointer out and runs
 * it. The language selection does its work while it is being created, so its exit can fire before
 * the slot holds it. The wait screens end through a polled task or a movie command, and whichever
 * clears the task pointer first owns the exit. Factories and hooks are shared by all flows and
 * have to be set before ShowLanguageSelect.
 */
#include "frontend/storage/boot_sequence.h"

#include <cstring>
#include <memory>

#include "framework/locale/locale.h"

namespace {

BootScreenFactories g_factories;
LanguageSelectHooks g_language;

// The exit of each screen names the step after it; the step itself runs at
// the flow's next update.
template <void (*Step)(BootFlow*)>
void Queue(void* flow) {
  static_cast<BootFlow*>(flow)->next = Step;
}
template <void (*Step)(BootFlow*)>
FeDelegate ExitTo(BootFlow* flow) {
  return {&Queue<Step>, flow};
}

// Keeps the highest step reached plus one, so entering step 2 gives 3 and entering an earlier step
// again never lowers the count.
void Enter(BootFlow* flow, int32_t step) {
  if (flow->stepsRun < step + 1) flow->stepsRun = step + 1;
}

FeScreen* ShowStep(BootFlow* flow, int32_t step, FeScreen* (*factory)(FeDelegate), FeDelegate exit) {
  ReleaseScreen(&flow->slot.screen);
  Enter(flow, step);
  FeScreen* screen = factory != nullptr ? factory(exit) : nullptr;
  if (screen == nullptr) {
    // The exit only queues the following step, so a run of missing screens costs one update per
    // step and does not recurse.
    exit();
    return nullptr;
  }
  flow->shown[step] = true;
  return FeScreenSlot::Show(&flow->slot, screen);
}

}  // namespace

uint8_t& BootSequenceActive() {
  static uint8_t flag = 0;
  return flag;
}

FeScreen*& StorageMenuScreen() {
  static FeScreen* screen = nullptr;
  return screen;
}

void SetBootScreenFactories(const BootScreenFactories& factories) { g_factories = factories; }
void SetLanguageSelectHooks(const LanguageSelectHooks& hooks) { g_language = hooks; }

// ---- Language selection ----

FeLanguageSelect::FeLanguageSelect() : FeScreen(nullptr, nullptr, nullptr) {}

FeLanguageSelect::~FeLanguageSelect() = default;

FeLanguageSelect* FeLanguageSelect::Create(FeDelegate exit) {
  auto* screen = new FeLanguageSelect();
  screen->mExit = exit;
  Locale* locale = Locale::sInstance;
  const char* code = nullptr;
  if (locale != nullptr) {
    const char* user = Locale::FindUserLocaleEntry().code;
    // Stays 0 when the user's language is not carried, which selects the product's first. With
    // EN-GB, DE-DE, FR-FR and a French user it becomes 2.
    int32_t position = 0;
    if (user != nullptr && locale->IsLanguageAvailable(user)) {
      for (int32_t i = 0; i < Locale::kSkuLanguages; ++i) {
        const char* listed = locale->SkuLanguage(i);
        if (listed == nullptr) break;
        if (std::strcmp(listed, user) == 0) {
          position = i;
          break;
        }
      }
    }
    // Before the product variant is in, no language is listed yet: the
    // user's own stands, as the start chooses it once the variant arrives
    // (else the step would keep the locale's built-in default).
    locale->SetLanguage(locale->SkuLanguage(0) != nullptr ? locale->SkuLanguage(position) : user);
    code = locale->GetLanguageCode();
  }
  // The buffer starts zeroed and the last byte is left alone, so a code of 63 or more characters
  // is cut but still terminated.
  if (code != nullptr) std::strncpy(screen->chosen_, code, sizeof(screen->chosen_) - 1);
  if (g_language.installFonts != nullptr) g_language.installFonts();
  if (g_language.setOnlineLocale != nullptr) g_language.setOnlineLocale(screen->chosen_);
  if (g_language.showAutosaveIcon != nullptr) g_language.showAutosaveIcon();
  // Set before the loader is called, because a loader may answer inside the call and OnTextsLoaded
  // ignores an answer while this is false.
  screen->waiting_ = true;
  if (g_language.loadStringTable != nullptr) {
    g_language.loadStringTable(screen->chosen_, {&FeLanguageSelect::OnTextsLoaded, screen});
  } else {
    // This runs the exit before Create has returned, so the exit delegate must not release the
    // screen; the boot flow's delegate only queues a step.
    OnTextsLoaded(screen);
  }
  return screen;
}

void FeLanguageSelect::OnTextsLoaded(void* context) {
  auto* screen = static_cast<FeLanguageSelect*>(context);
  if (!screen->waiting_) return;
  // Cleared first so that a second answer from the loader neither creates another storage task nor
  // exits again.
  screen->waiting_ = false;
  if (g_language.createStorageTask != nullptr) g_language.createStorageTask();
  screen->mExit();
}

// ---- Wait screen ----

class FeWaitScreen::WaitTask final : public Presentation::Task {
 public:
  explicit WaitTask(bool (*done)()) : done_(done) {}
  // True ends the task. A null function counts as done, so such a wait is over at its first
  // update.
  bool Update() override { return done_ == nullptr || done_(); }

 private:
  bool (*done_)();
};

FeWaitScreen::FeWaitScreen(MovieSlot* slot) : FeScreen(slot, nullptr, nullptr) {}

FeWaitScreen* FeWaitScreen::Create(FeDelegate exit, bool (*done)()) {
  auto* screen = new FeWaitScreen(nullptr);
  // Set before StartWait, which calls the exit itself when no task can be created.
  screen->mExit = exit;
  screen->StartWait(done);
  return screen;
}

bool FeWaitScreen::StartWait(bool (*done)()) {
  task_ = Presentation::TaskHandler::Create<WaitTask>("Presentation:TaskHandler::Task_BootWait", done);
  if (task_ == nullptr) {
    // Without its task nothing would ever end the wait; it is over at once.
    mExit();
    return false;
  }
  task_->completion = {&FeWaitScreen::OnTaskDone, this};
  return true;
}

bool FeWaitScreen::StopWait() {
  if (task_ == nullptr) return false;
  // The completion goes first so that the finished task cannot call back into a screen that may be
  // gone. The task is only marked here, not deleted; the handler drops it.
  task_->completion = {};
  task_->finished = true;
  task_ = nullptr;
  return true;
}

FeWaitScreen::~FeWaitScreen() { StopWait(); }

void FeWaitScreen::OnTaskDone(void* context) {
  auto* screen = static_cast<FeWaitScreen*>(context);
  // Cleared before the exit so that a later StopWait, from the destructor or the movie's command,
  // finds nothing to stop and returns false.
  screen->task_ = nullptr;
  screen->mExit();
}

// The movie's "OnExitScreen" ends the check early; after the check's own
// end it is too late to end it again: the exit comes once.
class FeMemcardBootupCheck::ExitHandler final : public FeCommandHandler {
 public:
  explicit ExitHandler(FeMemcardBootupCheck* screen) : screen_(screen) {}
  bool HandleCommand(const char* method, const MovieValue*, int32_t) override {
    if (method == nullptr || std::strcmp(method, "OnExitScreen") != 0) return false;
    if (screen_->StopWait()) screen_->mExit();
    // The command counts as handled even when the wait was already over and no exit was called.
    return true;
  }

 private:
  FeMemcardBootupCheck* screen_;
};

FeMemcardBootupCheck::FeMemcardBootupCheck(MovieSlot* slot) : FeWaitScreen(slot) {}

FeMemcardBootupCheck* FeMemcardBootupCheck::Create(FeDelegate exit, bool (*done)()) {
  auto* screen = new FeMemcardBootupCheck(LoadScreenMovie(kMovie));
  screen->mExit = exit;
  screen->SetCommandHandler(std::make_unique<ExitHandler>(screen));
  screen->StartWait(done);
  return screen;
}

// ---- The walk ----

void ShowLanguageSelect(BootFlow* flow, FeDelegate completion) {
  if (g_factories.startFade != nullptr) g_factories.startFade();
  flow->waiting = true;
  flow->completion = completion;
  BootSequenceActive() = 1;
  ReleaseScreen(&flow->slot.screen);
  Enter(flow, 0);
  flow->shown[0] = true;
  // The exit may already have queued the storage check when this returns. That step waits for
  // Update, so the screen is still alive for the lines below.
  FeLanguageSelect* screen = FeLanguageSelect::Create(ExitTo<&BootSequence::AfterLanguageSelect>(flow));
  // The flow keeps its own copy because the screen holding the code is released by the next step.
  std::strncpy(flow->language, screen->Chosen(), sizeof(flow->language) - 1);
  FeScreenSlot::Show(&flow->slot, screen);
}

namespace BootSequence {

void AfterLanguageSelect(BootFlow* flow) {
  ShowStep(flow, 1, g_factories.storageCheck, ExitTo<&AfterStorageCheck>(flow));
}

void AfterStorageCheck(BootFlow* flow) { ShowStep(flow, 2, g_factories.introMovie, ExitTo<&AfterMovie>(flow)); }

void AfterMovie(BootFlow* flow) {
  // Changed before ShowStep so that the title's factory already sees the flag down; the steps
  // after it change the flag in the same order.
  BootSequenceActive() = 0;
  ShowStep(flow, 3, g_factories.title, ExitTo<&AfterTitle>(flow));
}

void AfterTitle(BootFlow* flow) {
  BootSequenceActive() = 1;
  ShowStep(flow, 4, g_factories.autosaveNotice, ExitTo<&AfterAutosaveNotice>(flow));
}

void AfterAutosaveNotice(BootFlow* flow) {
  BootSequenceActive() = 0;
  // ShowStep returns null when no menu was made, so the pointer then stays null while the walk
  // goes on.
  StorageMenuScreen() = ShowStep(flow, 5, g_factories.profilesMenu, ExitTo<&Finish>(flow));
}

void Finish(BootFlow* flow) {
  BootSequenceActive() = 1;
  Enter(flow, 6);
  // Dropped before the release so that the pointer never refers to a screen that is gone.
  StorageMenuScreen() = nullptr;
  ReleaseScreen(&flow->slot.screen);
  // Runs while the flow still counts as waiting. The flow must outlive this call, since the
  // waiting flag is written after it.
  flow->completion();
  flow->waiting = false;
}

void Update(BootFlow* flow) {
  void (*step)(BootFlow*) = flow->next;
  // Cleared before the step runs, because a step without a screen queues its successor at once and
  // clearing afterwards would lose it.
  flow->next = nullptr;
  if (step != nullptr) step(flow);
}

const char* StepName(int32_t step) {
  static const char* const kNames[BootFlow::kSteps] = {
      "language selection", "storage check", "intro movie", "title screen", "autosave notice", "profiles menu",
      "hand-back"};
  return step >= 0 && step < BootFlow::kSteps ? kNames[step] : "?";
}

}  // namespace BootSequence
