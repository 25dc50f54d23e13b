#include "boot/game/cursor_link.h"

#include "framework/storage/plimmc_iface.h"
#include "frontend/gfx/gfx_manager.h"
#include "frontend/storage/storage_tasks.h"
#include "frontend/tasks/task_handler.h"
#include "gameplay/cursor/autosave_mode.h"
#include "gameplay/cursor/pointer_cursor.h"
#include "gameplay/input/game_input.h"
#include "gameplay/storage/storage_system.h"
#include "services/core/print.h"

namespace {

MenuInputHost* g_menu = nullptr;
int g_shown = 0;
bool g_loaded = false;
// Set once the HUD has shown in this level and held until the next
// level-loading screen: a prompt that takes the HUD away for a while (the
// radial menu's reset question) must not freeze the pointer it is answered
// with.
bool g_hudStartLatch = false;

CursorFacts Facts() {
  CursorFacts f;
  if (g_menu != nullptr && g_menu->HudUp()) g_hudStartLatch = true;
  f.hudStartLatch = g_hudStartLatch;
  Storage::System* storage = Storage::System::sInstance;
  f.storageMessage = storage != nullptr && storage->HasMessage();
  f.dialogOpen = DialogScreenSlot().screen != nullptr || QuitScreenSlot().screen != nullptr;
  f.frontEndHoldsScreen = ActivePopupScreenSlot().screen != nullptr || SplashScreenSlot().screen != nullptr ||
                          MessageFlowScreenSlot().screen != nullptr;
  return f;
}

// What the autosave icon watches: a save operation of the front end's
// storage tasks, and the client's save request open while the save store
// writes (the operation's writing step).
int g_iconShows = 0;
int g_iconFrames = 0;
bool g_iconWas = false;

AutosaveFacts SaveFacts() {
  AutosaveFacts f;
  Storage::System* storage = Storage::System::sInstance;
  const Storage::ClientPMCGameInterface* client = storage != nullptr ? storage->client() : nullptr;
  f.operationExists = Task_StorageSave::sCurrent != nullptr || Task_Autosave::sCurrent != nullptr;
  f.autosaveOn = client != nullptr && client->autosave_on() != 0;
  const bool writing = client != nullptr && client->save().done == 0;
  f.step = writing ? 4 : 0;
  f.finished = !writing;
  f.messageShown = storage != nullptr && storage->HasMessage();
  // The icon task asks once an update: what it showed, for the summary.
  const bool wanted = AutosaveIconWanted(f);
  if (wanted && !g_iconWas) ++g_iconShows;
  if (wanted) ++g_iconFrames;
  g_iconWas = wanted;
  return f;
}

// The autosave-mode tasks' view of the storage client; a store that the
// client can ask stands for the save device.
class ClientAutosaveStorage : public autosave_mode::AutosaveStorage {
 public:
  bool ClientUsable() override { return Client() != nullptr; }
  bool DevicePresent() override { return Client() != nullptr && Client()->has_service(); }
  bool AutosaveOn() override { return Client() != nullptr && Client()->autosave_on() != 0; }
  void SwitchAutosave(bool on) override {
    if (Client() != nullptr) Client()->SetAutosave(on);
  }
  bool SwitchFinished() override { return Client() == nullptr || Client()->autosave().done != 0; }
  void StartCardCheck() override {
    if (Client() != nullptr) Client()->CheckCard();
  }
  bool CardCheckRunning() override { return Client() != nullptr && Client()->card_check().done == 0; }
  bool CardCheckFailed() override {
    return Client() == nullptr || Client()->card_check().result != Plim::MemCard::RESULT_SUCCESS;
  }
  // The check's own result word: 0 success, 2 cancelled; both let autosave on.
  int32_t CardCheckResult() override { return Client() != nullptr ? Client()->card_check().result : -1; }
  void AnswerPendingMessage(int32_t option) override {
    if (Client() != nullptr && Client()->awaiting_answer()) Client()->AnswerMessage(option);
  }
  bool BootCheckRunning() override {
    return Task_PrepareDevStorage::sCurrent != nullptr || Task_Bootup::sCurrent != nullptr;
  }

 private:
  static Storage::ClientPMCGameInterface* Client() {
    return Storage::System::sInstance != nullptr ? Storage::System::sInstance->client() : nullptr;
  }
};

ClientAutosaveStorage g_autosaveStorage;

// The boot's autosave icon: the cursor movie's icon in a slot of its own
// above the boot flow's, without the pointer and taking no input.
struct BootIcon {
  FeScreenSlot slot{nullptr, 5, 1};
  Presentation::Task* task = nullptr;
  FeDelegate done;
  int32_t updates = 0;
};
BootIcon g_bootIcon;

class BootIconTask final : public Presentation::Task {
 public:
  // One update at least, so the check the language step starts next is
  // running when it is first asked.
  bool Update() override { return ++g_bootIcon.updates > 1 && !g_autosaveStorage.BootCheckRunning(); }
};

void BootIconGone(void*) {
  g_bootIcon.task = nullptr;
  if (g_bootIcon.slot.screen != nullptr) {
    g_bootIcon.slot.screen->Invoke("_level1.HideAutosaveIcon");
    ReleaseScreen(&g_bootIcon.slot.screen);
  }
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: the boot's autosave icon went after %d update%s\n",
                     g_bootIcon.updates, g_bootIcon.updates == 1 ? "" : "s");
  const FeDelegate done = g_bootIcon.done;
  g_bootIcon.done = {};
  done();
}

}  // namespace

namespace AutosaveIcon {

void Show(FeDelegate done) {
  g_bootIcon.done = done;
  if (g_bootIcon.task != nullptr) return;
  g_bootIcon.updates = 0;
  auto* screen = new FeScreen(LoadScreenMovie("PointerCursor.gfx"), nullptr, nullptr);
  if (!screen->HasMovie()) {
    Plim::PrintChannel(Plim::kPrintChAlert,
                       "zanvil: the pointer cursor movie PointerCursor.gfx is missing: no autosave icon\n");
    ReleaseScreen(&screen);
    g_bootIcon.done = {};
    done();
    return;
  }
  FeScreenSlot::Show(&g_bootIcon.slot, screen);
  screen->Invoke("_root.HideCursor", "%d", {MovieValue::Number(0)});
  screen->Invoke("_level1.ShowAutosaveIcon");
  g_bootIcon.task = Presentation::TaskHandler::Create<BootIconTask>("Presentation:TaskHandler::Task");
  if (g_bootIcon.task == nullptr) {
    // No task to take it down: it goes at once rather than stay for good.
    BootIconGone(nullptr);
    return;
  }
  g_bootIcon.task->completion = {&BootIconGone, nullptr};
}

}  // namespace AutosaveIcon

bool CreateStorageCommandTask(int32_t kind) { return autosave_mode::CreateAutosaveModeTask(kind, &g_autosaveStorage); }

void InstallCursorLink(MenuInputHost* menu) {
  g_menu = menu;
  g_shown = 0;
  g_loaded = false;
  g_hudStartLatch = false;
  g_iconShows = g_iconFrames = 0;
  g_iconWas = false;
  PointerCursorHooks hooks;
  hooks.cursorFacts = &Facts;
  hooks.autosaveFacts = &SaveFacts;
  SetPointerCursorHooks(hooks);
}

void RemoveCursorLink() {
  PointerCursor::Release();
  SetPointerCursorHooks({});
  g_menu = nullptr;
}

void ShowLevelCursor() {
  PointerCursorScreen* screen = PointerCursor::Show();
  ++g_shown;
  g_loaded = g_loaded || screen->HasMovie();
  if (!screen->HasMovie())
    Plim::PrintChannel(Plim::kPrintChAlert,
                       "zanvil: the pointer cursor movie PointerCursor.gfx is missing\n");
}

void HideLevelCursor() { PointerCursor::Release(); }

void ClearHudStartLatch() { g_hudStartLatch = false; }

void SendModeIconToCursor(const char* colour, const char* icon) { PointerCursor::ShowModeIcon(colour, icon); }

void PrintCursorSummary() {
  if (g_shown == 0) return;
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: the pointer cursor screen went up %d time%s%s\n",
                     g_shown, g_shown == 1 ? "" : "s",
                     g_loaded ? ", drawn by PointerCursor.gfx" : "; its movie PointerCursor.gfx is missing");
  if (g_iconShows > 0)
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: summary: the autosave icon showed %d time%s while a save wrote (%d update%s)\n",
                       g_iconShows, g_iconShows == 1 ? "" : "s", g_iconFrames, g_iconFrames == 1 ? "" : "s");
}
