#include "frontend/storage/boot_screens.h"

#include <iterator>

#include "framework/input/controller/controller_update.h"
#include "framework/time/time_manager.h"
#include "frontend/puzzle/message_screens.h"

namespace {

BootScreenHooks g_hooks;

constexpr const char* kTitleMovie = "FeTitleScreen.gfx";
constexpr const char* kReminderMovie = "FeAutoSaveNotificationMessage.gfx";
constexpr int32_t kReminderMessageLevel = 3;
// Both bits of a navigation-word pair: pressed in this update. The click
// pair (0x400 and 0x800) starts the game, and so does the accept pair
// (Enter, Space, a pad's A), so a player without a mouse can start too.
constexpr uint32_t kClickPressed = 0x400 | 0x800;
constexpr uint32_t kAcceptPressed = 0x100 | 0x200;
bool StartPressed(uint32_t buttons) {
  return (buttons & kClickPressed) == kClickPressed || (buttons & kAcceptPressed) == kAcceptPressed;
}
constexpr int32_t kPads = 4;

}  // namespace

void SetBootScreenHooks(const BootScreenHooks& hooks) { g_hooks = hooks; }

// ---- Idle input timer ----

bool Task_IdleInputTimer::Start() {
  lastInput_ = TimeManager::GetTimeMs();
  return true;
}

bool Task_IdleInputTimer::Update() {
  for (int32_t pad = 0; pad < kPads; ++pad) {
    if (padFilter_ != -1 && padFilter_ != pad) continue;
    if (IsPadControlHeld(pad)) lastInput_ = TimeManager::GetTimeMs();
  }
  return false;
}

// ---- Title ----

bool Task_PCScreenTitlePage::Start() {
  pad = 0;
  idle_ = Presentation::TaskHandler::Create<Task_IdleInputTimer>("Presentation:TaskHandler::Task_IdleInputTimer");
  startEnabled = false;
  return true;
}

bool Task_PCScreenTitlePage::Update() {
  if (g_hooks.advanceRandom != nullptr) g_hooks.advanceRandom();
  if (!startEnabled) return false;
  if (!StartPressed(GetNavigationPadState(pad).buttons)) return false;
  if (g_hooks.setPrimaryController != nullptr) g_hooks.setPrimaryController(pad);
  return true;
}

void Task_PCScreenTitlePage::End() {
  if (idle_ != nullptr && Task_IdleInputTimer::sCurrent == idle_) idle_->finished = true;
  idle_ = nullptr;
}

FeTitleScreen::FeTitleScreen(MovieSlot* slot) : FeScreen(slot, nullptr, nullptr) {
  static const FeScreenEvent kEvents[] = {{"EnableStartButton", &FeTitleScreen::OnEnableStartButton}};
  BindEvents("_root", std::begin(kEvents), std::end(kEvents));
}

FeTitleScreen* FeTitleScreen::Create(FeDelegate exit) {
  auto* screen = new FeTitleScreen(LoadScreenMovie(kTitleMovie));
  screen->mExit = exit;
  screen->task_ = Presentation::TaskHandler::Create<Task_PCScreenTitlePage>(
      "Presentation:TaskHandler::Task_PCScreenTitlePage");
  if (screen->task_ != nullptr) {
    screen->task_->completion = {&FeTitleScreen::OnTaskDone, screen};
    // Without its movie nothing can enable the start button: the title
    // then stands aside at the next update rather than wait for ever.
    if (!screen->HasMovie()) screen->task_->finished = true;
  }
  return screen;
}

FeTitleScreen::~FeTitleScreen() {
  if (task_ != nullptr) {
    // Released before its task: the task ends without calling back.
    task_->completion = {};
    task_->finished = true;
    task_ = nullptr;
  }
}

bool FeTitleScreen::StartEnabled() const { return task_ != nullptr && task_->startEnabled; }

void FeTitleScreen::OnEnableStartButton(FeScreen* screen, MovieValue*, const MovieValue*, int32_t count) {
  auto* title = static_cast<FeTitleScreen*>(screen);
  // The movie may say it again on later frames.
  if (count != 0 || title->task_ == nullptr) return;
  title->task_->startEnabled = true;
}

void FeTitleScreen::OnTaskDone(void* context) {
  auto* title = static_cast<FeTitleScreen*>(context);
  title->task_ = nullptr;
  title->mExit();
}

// ---- Autosave reminder ----

FeAutoSaveNotificationMessage::FeAutoSaveNotificationMessage(MovieSlot* slot) : FeScreen(slot, nullptr, nullptr) {}

FeAutoSaveNotificationMessage* FeAutoSaveNotificationMessage::Create(FeDelegate exit) {
  auto* screen = new FeAutoSaveNotificationMessage(LoadScreenMovie(kReminderMovie));
  screen->mExit = exit;
  screen->showing_ = true;
  FeMessageFlow::ShowTimedMessage({&FeAutoSaveNotificationMessage::OnMessageDone, screen}, "", kReminderText);
  // The boot shows the backdrop at its screens' level (2); the message box
  // goes above it, or the player sees the backdrop's title alone.
  FeScreen::SetDrawLevel(FeMessageFlow::Current(), kReminderMessageLevel);
  // A message box that cannot load never plays the outro its time-out asks
  // for; the reminder is then over at once.
  if (FeMessageFlow::Current() == nullptr || !FeMessageFlow::Current()->HasMovie()) FeMessageFlow::Close();
  return screen;
}

FeAutoSaveNotificationMessage::~FeAutoSaveNotificationMessage() {
  // Released before its message ended: the message goes without calling back.
  if (showing_ && FeMessageFlow::Active()) FeMessageFlow::Destroy();
}

void FeAutoSaveNotificationMessage::OnMessageDone(void* context) {
  auto* screen = static_cast<FeAutoSaveNotificationMessage*>(context);
  screen->showing_ = false;
  screen->mExit();
}
