#include "boot/startup/profiles_link.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/input/controller/controller_update.h"
#include "frontend/presentation/presentation_commands.h"
#include "frontend/profiles/profiles_menu.h"
#include "gameplay/levelstore/level_storage.h"
#include "gameplay/storage/storage_system.h"
#include "services/core/print.h"

namespace {

Storage::ClientPMCGameInterface* GameClient() {
  Storage::System* system = Storage::System::sInstance;
  return system != nullptr ? system->client() : nullptr;
}

std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

struct StepRun {
  enum State { kNotStarted, kMenu, kDone } state = kNotStarted;
  bool skipped = false;
  bool shown = false;
  bool passed = false;  // the boot went on past the menu
  std::string outcome;  // what the player did
  FeScreen* menu = nullptr;
  FeDelegate exit;
};
StepRun g_step;

class GameProfilesHost final : public ProfilesMenuHost {
 public:
  StorageSystem::PlimmcIface* Client() override { return GameClient(); }
  std::u16string LoadedProfileName() override {
    Storage::ClientPMCGameInterface* client = GameClient();
    return client != nullptr ? client->ProfileName() : std::u16string();
  }
  uint32_t LoadedSparks() override {
    Storage::ClientPMCGameInterface* client = GameClient();
    return client != nullptr ? client->HeaderSparks() : 0;
  }
  void SetProfileName(const char16_t* name) override {
    if (Storage::ClientPMCGameInterface* client = GameClient()) client->SetProfileName(name);
  }
  void TakeLoadedProfile() override {
    // The client handed the loaded image to level storage, which took the
    // profile from it; what is left is its controls.
    LevelStorage& storage = LevelStorage::Get();
    if (storage.initialised()) SetPCControllerMode(storage.profile().LeftHandedKeyboard != 0 ? 1 : 0);
    Storage::ClientPMCGameInterface* client = GameClient();
    if (client == nullptr) return;
    char text[160];
    std::snprintf(text, sizeof text, "loaded the profile \"%s\" (%u sparks) from slot %d",
                  Narrow(client->ProfileName()).c_str(), client->HeaderSparks(), client->slot());
    g_step.outcome = text;
  }
  void ResetProfile() override {
    LevelStorage& storage = LevelStorage::Get();
    if (storage.initialised()) storage.ResetProfile();
    Storage::ClientPMCGameInterface* client = GameClient();
    if (client == nullptr) return;
    char text[160];
    std::snprintf(text, sizeof text, "created the profile \"%s\" in slot %d",
                  Narrow(client->ProfileName()).c_str(), client->slot());
    g_step.outcome = text;
  }
  void CreateTimedAutosaveTrigger() override {
    PresentationEventHandler::Trigger("Storage.CreateTimedAutosaveTrigger");
  }
};
GameProfilesHost g_host;

void AcknowledgeNotice(Storage::ClientPMCGameInterface* client) {
  if (client == nullptr || !client->awaiting_answer() || client->option_count() != 1) return;
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: storage: %s\n", Narrow(client->message_text()).c_str());
  client->AnswerMessage(1);
}

// The menu's exit: the flow that showed it releases it.
void MenuGone(void*) {
  if (g_step.menu != nullptr) ScaleformGFxManager::ReleaseInputFocus(g_step.menu);
  g_step.menu = nullptr;
  g_step.state = StepRun::kDone;
  g_step.passed = true;
  g_step.exit();
}

}  // namespace

void InstallProfilesLink() {
  g_step = StepRun();
  SetProfilesMenuHost(&g_host);
}

void RemoveProfilesLink() { SetProfilesMenuHost(nullptr); }

bool ProfilesStoreReady() {
  Storage::ClientPMCGameInterface* client = GameClient();
  AcknowledgeNotice(client);
  return client == nullptr || !client->has_service() || client->GetBootupResult().done != 0;
}

FeScreen* CreateProfilesMenuScreen(FeDelegate exit, int32_t drawLevel) {
  const char* skip = std::getenv("ZANVIL_SKIP_PROFILES_MENU");
  if (skip != nullptr && std::strcmp(skip, "1") == 0) {
    g_step.skipped = true;
    g_step.state = StepRun::kDone;
    // The player left out here has still left the menu: its exit starts the
    // timed autosave when autosave is on, and the run keeps that.
    Storage::ClientPMCGameInterface* client = GameClient();
    if (client != nullptr && client->autosave_on() != 0) g_host.CreateTimedAutosaveTrigger();
    return nullptr;
  }
  // The boot's storage check opened the save store (and says so when it
  // could not); the menu works on what it found.
  Storage::ClientPMCGameInterface* client = GameClient();
  if (client == nullptr || !client->has_service())
    Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: the save store is not open; the profiles are out of reach\n");
  g_step.exit = exit;
  g_step.state = StepRun::kMenu;
  FeStorageProfilesMenu* menu = FeStorageProfilesMenu::Create({&MenuGone, nullptr});
  g_step.menu = menu;
  g_step.shown = menu->HasMovie();
  // The menu takes the input at its own level while it is up.
  ScaleformGFxManager::RequestInputFocus(drawLevel, menu, __FILE__, __LINE__);
  // Nothing can be chosen without the task.
  if (menu->Task() == nullptr) menu->PlayOutro();
  return menu;
}

void ServiceProfilesMenu() {
  if (g_step.state == StepRun::kMenu) AcknowledgeNotice(GameClient());
}

void PrintProfilesSummary() {
  if (g_step.skipped) {
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: summary: profiles menu: left out (ZANVIL_SKIP_PROFILES_MENU)\n");
    return;
  }
  if (g_step.state == StepRun::kNotStarted) return;
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: profiles menu: %s; the player %s\n",
                     g_step.shown ? "shown" : "not shown (no movie)",
                     !g_step.outcome.empty() ? g_step.outcome.c_str()
                     : g_step.passed         ? "left it without a profile"
                                             : "had not chosen when the game quit");
}
