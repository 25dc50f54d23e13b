#include "boot/startup/frontend_flow_link.h"

#include <cstring>
#include <string>
#include <vector>

#include "boot/game/cursor_link.h"
#include "boot/game/game_assembly.h"
#include "boot/game/hud_link.h"
#include "boot/game/level_choice.h"
#include "boot/game/level_hub_link.h"
#include "boot/game/loading_screen_link.h"
#include "boot/game/passes_link.h"
#include "boot/game/radial_link.h"
#include "boot/intro/intro_player.h"
#include "boot/services/game_services.h"
#include "boot/startup/entry.h"
#include "boot/startup/profiles_link.h"
#include "boot/startup/storage_link.h"
#include "framework/input/controller/controller_devices.h"
#include "framework/input/controller/controller_update.h"
#include "framework/locale/locale.h"
#include "frontend/calls/frontend_calls.h"
#include "frontend/presentation/game_flow.h"
#include "frontend/presentation/presentation_commands.h"
#include "frontend/screens/fe_screen.h"
#include "frontend/storage/boot_screens.h"
#include "frontend/storage/boot_sequence.h"
#include "frontend/tasks/task_handler.h"
#include "gameplay/game/game.h"
#include "gameplay/game/game_call_host.h"
#include "gameplay/levels/level_table.h"
#include "gameplay/storage/storage_system.h"
#include "online/module/online_core.h"
#include "platform/win/window.h"
#include "render/passes/full_screen_passes.h"
#include "services/core/print.h"

namespace {

constexpr const char* kTitleMovie = "FeTitleScreen.gfx";

struct FlowRun {
  const LevelTableEntry* level = nullptr;  // checked once, by ChooseLevel
  std::string puzzle;
  bool startPending = false;
  bool titleShown = false;
  bool titleLeft = false;
  bool reminderShown = false;
  bool reminderLeft = false;
  BootFlow boot;
  bool bootDone = false;
  bool introUnderTitle = false;
  std::vector<std::string> states;
};
FlowRun g_run;

const char* LanguageCode() {
  return Locale::sInstance != nullptr ? Locale::sInstance->GetLanguageCode() : "";
}

// The flow covers the screen while it loads a level; the level shows
// itself again by fading the cover away once it runs.
void FadeScreen(std::int32_t mode, float seconds) {
  RFW::FadeRender* fade = GameFade();
  if (fade == nullptr) return;
  RFW::FadeRequest request{};
  request.mode = mode;
  request.duration = seconds;
  request.immediate = 1;
  request.colour = 0;
  RFW::FadeRender::StartFade(fade, request);
}
void StartScreenFade(float seconds) { FadeScreen(1, seconds); }
bool ScreenFadedOut() {
  const RFW::FadeRender* fade = GameFade();
  return fade != nullptr && fade->active && fade->towardsColour && fade->level >= 1.0f;
}
constexpr float kLevelShowSeconds = 0.5f;

bool ScreenCovered() {
  const RFW::FadeRender* fade = GameFade();
  return fade != nullptr && fade->active && fade->towardsColour;
}

void StateEntered(const char* name) {
  if (name != nullptr && std::strcmp(name, "GameRunning") == 0 && ScreenCovered())
    FadeScreen(0, kLevelShowSeconds);
  g_run.states.emplace_back(name != nullptr ? name : "?");
}

bool Trigger(const char* text) {
  const bool answer = PresentationEventHandler::Trigger(text);
  if (text != nullptr && std::strcmp(text, "OnLevelLoadComplete") == 0 && g_run.startPending) {
    g_run.startPending = false;
    if (!StartGameLevel(g_run.level, g_run.puzzle.empty() ? nullptr : g_run.puzzle.c_str())) {
      Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: the flow loaded %s but the Game cannot start it\n",
                         g_run.level->name);
    } else {
      Plim::PrintChannel(Plim::kPrintChStd, "zanvil: front end: level %s loaded by the game flow\n",
                         g_run.level->name);
    }
  }
  return answer;
}

// The boot chain's screens, the program's own where the front end has
// none: the intro movie is a wait without a movie of its own.
bool StorageChecked() { return StorageBootCheckDone() && ProfilesStoreReady(); }
FeScreen* StorageCheckScreen(FeDelegate exit) { return FeMemcardBootupCheck::Create(exit, &StorageChecked); }
// The intro started with the program; the title waits for its last
// picture (its sound may trail on). A scripted player waits for the title
// ("wait title"), not for a time.
FeScreen* IntroMovieScreen(FeDelegate exit) {
  return FeWaitScreen::Create(exit, [] { return IntroMoviePicturesOver(); });
}
FeScreen* TitleScreen(FeDelegate exit) {
  g_run.introUnderTitle = !IntroMoviePicturesOver();
  FeTitleScreen* title = FeTitleScreen::Create(exit);
  if (!title->HasMovie())
    Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: the boot flow's first screen %s cannot be opened\n", kTitleMovie);
  g_run.titleShown = title->HasMovie();
  return title;
}
FeScreen* AutosaveNotice(FeDelegate exit) {
  g_run.titleLeft = true;
  FeScreen* reminder = FeAutoSaveNotificationMessage::Create(exit);
  g_run.reminderShown = true;
  return reminder;
}
FeScreen* ProfilesMenu(FeDelegate exit) {
  g_run.reminderLeft = true;
  return CreateProfilesMenuScreen(exit, g_run.boot.slot.drawLevel);
}
void BootHandedBack(void*) { g_run.bootDone = true; }

// Whatever covered the screen goes at once as the language is chosen.
void StartLanguageSelectFade() { FadeScreen(0, 0.0f); }

// The boot chain: the language selection and the screens after it (see
// boot_sequence.h), then the level through the game flow.
class BootChainTask final : public Presentation::Task {
 public:
  bool Start() override {
    BootScreenFactories screens;
    screens.storageCheck = &StorageCheckScreen;
    screens.introMovie = &IntroMovieScreen;
    screens.title = &TitleScreen;
    screens.autosaveNotice = &AutosaveNotice;
    screens.profilesMenu = &ProfilesMenu;
    screens.startFade = &StartLanguageSelectFade;
    SetBootScreenFactories(screens);
    LanguageSelectHooks language;
    language.installFonts = &ScaleformGFxManager::InstallFonts;
    language.setOnlineLocale = &OnlineCore::SetLocale;
    language.showAutosaveIcon = [] { AutosaveIcon::Show({}); };
    // The start-up asked for the global texts already (see the header).
    language.loadStringTable = [](const char*, FeDelegate done) { done(); };
    // The save device is checked (and the save loaded) before the title.
    language.createStorageTask = [] {
      StartStorageBootCheck();
      return true;
    };
    SetLanguageSelectHooks(language);
    ShowLanguageSelect(&g_run.boot, {&BootHandedBack, nullptr});
    return true;
  }
  bool Update() override {
    BootSequence::Update(&g_run.boot);
    ServiceProfilesMenu();
    if (!g_run.bootDone || g_run.level == nullptr) return false;
    g_run.startPending = true;
    ShowLevelLoadingScreen();
    if (!LoadLevelByName(g_run.level->name)) {
      g_run.startPending = false;
      Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: the game flow refused the level %s\n",
                         g_run.level->name);
    }
    return true;
  }
  ~BootChainTask() override {
    if (g_run.boot.waiting) ReleaseScreen(&g_run.boot.slot.screen);
    StorageMenuScreen() = nullptr;
  }
};

void StartBootChain() {
  Presentation::TaskHandler::Create<BootChainTask>("Presentation:TaskHandler::Task_Bootup");
}

// A level chosen in the level-select hub comes in as the first one did:
// through the loading screen and the game flow's load states.
bool LoadLevelFromHub(const char* level, const char* puzzle) {
  const LevelTableEntry* row = ChooseLevel(level);
  if (row == nullptr) return false;
  g_run.level = row;
  g_run.puzzle = puzzle != nullptr ? puzzle : "";
  g_run.startPending = true;
  ShowLevelLoadingScreen();
  if (LoadLevelByName(row->name)) return true;
  g_run.startPending = false;
  return false;
}

// The start-up asked for the texts already; see the header.
void GlobalTextsAlreadyRequested(void (*done)(void*), void* context) {
  if (done != nullptr) done(context);
}

void PostQuit(int32_t code) { platform::win::PostQuit(code); }
// The named level loads at the Game's next update the way a level the hub
// chose does (the hub's pending level), replacing one already pending.
void SetPendingLevel(const char* name) {
  if (RequestHubLevel(name)) return;
  Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: front end: no game to make %s its pending level\n",
                     name != nullptr ? name : "");
}

float DisplayAspect() { return GetAspectRatio() > 0.0f ? GetAspectRatio() : 16.0f / 9.0f; }

GameCallHost* GameHost() {
  static GameCallHost* host = new HudCallHost(Game::Instance());
  return host;
}
FrontendCallHost* CallHost() {
  static FrontendCallHost* host = new FrontendCallHost(GameHost());
  return host;
}

}  // namespace

void InstallFrontEndFlowLink() {
  g_run = FlowRun();
  InstallProfilesLink();
  SetHubLevelLoader(&LoadLevelFromHub);
  GameFlowHooks flow;
  flow.languageCode = &LanguageCode;
  flow.trigger = &Trigger;
  flow.stateEntered = &StateEntered;
  flow.startScreenFade = &StartScreenFade;
  flow.screenFadedOut = &ScreenFadedOut;
  // The load states still every pad's motor while the level changes.
  flow.setPadVibrationOff = [] {
    StopRumble();
    for (int32_t pad = 0; pad < 4; ++pad) InputDeviceTable::Get().rumble_level[pad] = 0;
  };
  // A level loaded by name leaves the one before first, whoever asked.
  flow.unloadLevel = &LeaveGameLevel;
  GameFlowStateController::SetHooks(flow);
  PresentationCommandHooks commands;
  commands.postQuit = &PostQuit;
  commands.setPendingLevel = &SetPendingLevel;
  commands.loadGlobalStringTable = &GlobalTextsAlreadyRequested;
  commands.languageCode = &LanguageCode;
  commands.startBootChain = &StartBootChain;
  // "Storage.SystemReset": the memory-card client made afresh.
  commands.recreateStorageClient = [] {
    if (Storage::System::sInstance != nullptr) Storage::System::sInstance->RecreateClient();
  };
  // "Presentation.SetPCControllerMode": pad hints only while slot 0 has a
  // pad of either kind.
  commands.padPresent = [] { return (InputDeviceTable::Get().SlotFlags(0) & (4 | 8)) != 0; };
  commands.setKeyboardHintMode = &SetKeyboardHintMode;
  // "TriggerBootupFlow" on a later run: the current language's texts again.
  commands.loadLocalisedStringTable = [](const char* languageCode) {
    LoadLocalisedStringTable(languageCode, nullptr, nullptr);
  };
  // The storage tasks take the timed autosave; the autosave-mode switches
  // (the player's choice, the forced one, the toggle) are the cursor's.
  commands.createStorageTask = [](int32_t kind) {
    return kind == 3 ? CreateStorageTaskFromCommand(kind) : CreateStorageCommandTask(kind);
  };
  PresentationEventHandler::SetHooks(commands);
}

void RemoveFrontEndFlowLink() {
  RemoveProfilesLink();
  SetHubLevelLoader(nullptr);
  PresentationEventHandler::SetHooks({});
  GameFlowStateController::SetHooks({});
  SetGameplayCallHost(nullptr);
  SetExternalCallEntry(nullptr);
}

bool StartFrontEndFlow(const LevelTableEntry* level, const char* puzzle) {
  if (level == nullptr) return false;
  g_run.level = level;
  g_run.puzzle = puzzle != nullptr ? puzzle : "";
  // The movies' calls reach the calling screen first, then the named calls
  // answered by the front end's host around the Game's.
  CallHost()->SetAspectSource(&DisplayAspect);
  CallHost()->SetHooks(RadialCallHooks());
  SetGameplayCallHost(CallHost());
  ConnectMovieCallsToScreens();
  return true;
}

void PrintFrontEndFlowSummary() {
  std::string states;
  for (const std::string& s : g_run.states) states += (states.empty() ? "" : ", ") + s;
  Plim::PrintChannel(Plim::kPrintChStd,
                     "zanvil: summary: front end: title screen %s; game-flow states passed: %s\n",
                     g_run.titleLeft && g_run.titleShown ? "shown and left"
                     : g_run.titleShown ? "shown"
                                        : "not shown",
                     states.empty() ? "none" : states.c_str());
  if (g_run.titleShown) {
    int32_t pad = 0;
    const bool pressed = g_run.titleLeft && GetPrimaryPad(&pad);
    // Controller 0 is the keyboard and mouse while no pad has been used.
    const std::string by = ControllerMode() == 0 ? std::string("the keyboard and mouse")
                                                 : "pad " + std::to_string(pad);
    std::string line = pressed ? "the title left on the start press of " + by
                               : std::string("the title still waited for the start press");
    if (g_run.reminderShown)
      line += g_run.reminderLeft ? "; the autosave reminder shown and over" : "; the autosave reminder on show";
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: boot screens: %s\n", line.c_str());
  }
  PrintProfilesSummary();
  const BootFlow& boot = g_run.boot;
  std::string steps;
  for (int32_t i = 0; i < boot.stepsRun; ++i) {
    steps += std::string(steps.empty() ? "" : ", ") + BootSequence::StepName(i);
    if (i == 0) steps += std::string(" (") + boot.language + ")";
    if (i > 0 && i < BootFlow::kSteps - 1 && !boot.shown[i]) steps += " (left out)";
    if (i == 2 && g_run.introUnderTitle) steps += " (playing on under the title)";
  }
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: boot steps %s: %s\n",
                     g_run.bootDone ? "all passed" : "passed so far", steps.empty() ? "none" : steps.c_str());
}
