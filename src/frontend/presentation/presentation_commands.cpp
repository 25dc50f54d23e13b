/*
 * Runs presentation commands given as text. Trigger copies the text, cuts it at the first blank
 * and hands both parts to Run, which looks the name up in kRows and returns the handler's answer.
 * Handlers reach the storage, level and boot services through gHooks, while the pause commands
 * work on the GameFlowStateController instance. The hooks, the boot flag and the pending level are
 * file-wide state shared by all callers.
 */
#include "frontend/presentation/presentation_commands.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/presentation/game_flow.h"
#include "gameplay/levels/level_table.h"
#include "services/core/print.h"

PresentationEventHandler* PresentationEventHandler::sInstance = nullptr;

namespace {

PresentationCommandHooks gHooks;
bool gBootFlowRan = false;
std::string gPendingLevel;

using Handler = bool (*)(const char* argument);

bool True(const char*) { return true; }
bool False(const char*) { return false; }

// Answers false both when the hook is missing and when it made no task. AskSetAutosave,
// EnableAutosaveMode and ToggleAutosaveMode ignore this answer and return a fixed one; only
// CreateTimedAutosaveTrigger passes it on.
bool StorageTask(int32_t kind) {
  return gHooks.createStorageTask != nullptr && gHooks.createStorageTask(kind);
}

bool SystemReset(const char*) {
  if (gHooks.recreateStorageClient != nullptr) gHooks.recreateStorageClient();
  return true;
}
bool AskSetAutosave(const char*) {
  StorageTask(0);
  return true;
}
bool EnableAutosaveMode(const char*) {
  StorageTask(1);
  return false;
}
bool ToggleAutosaveMode(const char*) {
  StorageTask(2);
  return true;
}
bool CreateTimedAutosaveTrigger(const char*) { return StorageTask(3); }

bool SetPCControllerMode(const char* argument) {
  char word[64];
  // The width of 63 leaves room for the terminator in word. A missing or blank argument is refused
  // before any hook is called.
  if (argument == nullptr || std::sscanf(argument, "%63s", word) != 1) return false;
  long value = std::strtol(word, nullptr, 10);
  // Any negative value, and 1 itself, becomes 1 only if a pad is present. With a pad, "-5" gives
  // 1; without one, "1" gives 0. Values above 1 end as 0, and so does a word that is not a number,
  // because strtol returns 0 for it.
  if (value < 0 || value == 1) value = gHooks.padPresent != nullptr && gHooks.padPresent() ? 1 : 0;
  if (value > 1) value = 0;
  if (gHooks.setKeyboardHintMode != nullptr) gHooks.setKeyboardHintMode(static_cast<int32_t>(value));
  return true;
}

bool QuitToWindows(const char*) {
  if (gHooks.postQuit != nullptr) gHooks.postQuit(0);
  return true;
}

// Asks for the paused state with a copy of the current payload whose two words and one byte are
// zeroed. Without a controller it does nothing and still answers true.
bool PauseSim(const char*) {
  GameFlowStateController* c = GameFlowStateController::sInstance;
  if (c == nullptr) return true;
  GameFlowPayload copy = c->mPayload;
  copy.parameterWord2 = 0;
  copy.parameterWord3 = 0;
  copy.parameterByte2 = 0;
  // A second pause before a resume keeps what the first remembered.
  if (c->mRememberedState == 0) {
    // This must come before RequestState, which replaces the current state and payload. The
    // untouched payload is remembered, not the zeroed copy, so a parameterWord2 of 7 comes back on
    // resume.
    c->mRememberedState = c->CurrentStateId();
    c->mRememberedPayload = c->mPayload;
  }
  c->RequestState(kStateGuiControlGamePaused, &copy);
  return true;
}

// Drops the remembered state without leaving the pause, so a later ResumeSim has nothing to return
// to.
bool QuitPauseSim(const char*) {
  if (GameFlowStateController::sInstance != nullptr) GameFlowStateController::sInstance->ForgetPendingState();
  return true;
}

bool ResumeSim(const char*) {
  if (GameFlowStateController::sInstance != nullptr) GameFlowStateController::sInstance->ApplyPendingState();
  return true;
}

// Only tells whether the argument begins with a whole number: "12" answers true, "x" and a missing
// argument answer false.
bool SetPlayerCharacter(const char* argument) {
  int number = 0;
  return argument != nullptr && std::sscanf(argument, "%d", &number) == 1;
}

bool OnMainMenuSelectExit(const char*) {
  if (gHooks.requestMainMenuExit != nullptr) gHooks.requestMainMenuExit();
  return true;
}

void MakePendingLevel(const char* name) {
  // The text is copied before the hook sees it, so the pointer passed on stays good until
  // gPendingLevel next changes.
  gPendingLevel = name;  // the argument's text ends with the command
  if (gHooks.setPendingLevel != nullptr) gHooks.setPendingLevel(gPendingLevel.c_str());
}

bool TriggerLoadDemoLevel(const char* argument) {
  if (argument != nullptr) MakePendingLevel(argument);
  return true;
}

void BootFlowTextsArrived(void*) {
  // Set before the boot chain starts, so a TriggerBootupFlow sent from within the chain already
  // takes the later path.
  gBootFlowRan = true;
  if (gHooks.startBootChain != nullptr) gHooks.startBootChain();
}

// Until the boot texts have arrived, a call loads the global strings and starts the boot chain
// from the callback, or at once when there is no loading hook. Calls after that reload the global
// and localised strings and make the home level pending.
bool TriggerBootupFlow(const char*) {
  if (!gBootFlowRan) {
    if (gHooks.loadGlobalStringTable != nullptr) {
      gHooks.loadGlobalStringTable(&BootFlowTextsArrived, nullptr);
    } else {
      BootFlowTextsArrived(nullptr);
    }
    return true;
  }
  if (gHooks.loadGlobalStringTable != nullptr) gHooks.loadGlobalStringTable(nullptr, nullptr);
  const LevelTableEntry* home = LevelTableFindByName("HOME");
  if (gHooks.loadLocalisedStringTable != nullptr)
    gHooks.loadLocalisedStringTable(gHooks.languageCode != nullptr ? gHooks.languageCode() : "");
  // Uses the table's own spelling of the name when the level is found, and the plain literal
  // otherwise.
  MakePendingLevel(home != nullptr ? home->name : "HOME");
  return true;
}

struct Row {
  const char* name;
  Handler handler;
};

// The array has a fixed size, so too many rows do not compile, but too few would leave null names
// at the end for Run's strcmp to read. Change kCommandCount together with the rows. Their order is
// visible from outside, as CommandName returns them by index.
const Row kRows[PresentationEventHandler::kCommandCount] = {
    {"Presentation.Screens.IsScreenActive", False},
    {"Presentation.Screens.ActivateTransitionScreenWithFocus", True},
    {"Presentation.Screens.ActivateScreenWithFocusKeepSelection", True},
    {"Presentation.Screens.ActivateScreenWithFocus", True},
    {"Presentation.Screens.DeactivateScreenWithFocus", True},
    {"Presentation.Screens.DeactivateAllScreensWithFocus", True},
    {"Presentation.Screens.DeactivateScreenNoFocus", True},
    {"Presentation.Screens.ActivateScreenNoFocus", True},
    {"Presentation.StorageTRCPopupActive", False},
    {"Presentation.ContinueGame", True},
    {"Presentation.LoadGameState", True},
    {"Presentation.SaveGameState", True},
    {"Presentation.ToggleTextClipRectRender", True},
    {"Storage.SystemReset", SystemReset},
    {"Storage.AskSetAutosave", AskSetAutosave},
    {"Storage.EnableAutosaveMode", EnableAutosaveMode},
    {"Audio.PlayMusicEvent", True},
    {"Presentation.PrepareOptionsFromSaveGame", True},
    {"Storage.ToggleAutosaveMode", ToggleAutosaveMode},
    {"Presentation.ToggleSubtitles", True},
    {"Presentation.ToggleAspectRatio", True},
    {"Presentation.ToggleControllerVibration", True},
    {"Presentation.ChangeScreenResolutionOption", True},
    {"Presentation.ChangeScreenLodOption", True},
    {"Presentation.CheckScreenSettings", True},
    {"Presentation.FlowFromScreenSettingsScreen", True},
    {"Presentation.FlowFromLodWarningScreen", True},
    {"Presentation.TestScreenSettings", True},
    {"Presentation.RevertScreenSettings", True},
    {"Presentation.KeepScreenSettings", True},
    {"Presentation.SetPCControllerMode", SetPCControllerMode},
    {"Presentation.InitPCControllerMode", True},
    {"QuitToWindows", QuitToWindows},
    {"Presentation.IncrementScreenBrightness", True},
    {"Presentation.DecrementScreenBrightness", True},
    {"PauseSim", PauseSim},
    {"QuitPauseSim", QuitPauseSim},
    {"ResumeSim", ResumeSim},
    {"Presentation.OnActivatePauseMode", False},
    {"Presentation.OnDeActivatePauseMode", False},
    {"SetPlayerCharacter", SetPlayerCharacter},
    {"CreateWiimoteMessageNotifier", True},
    {"CreatePS3GEMMessageNotifier", True},
    {"OnLevelLoadComplete", True},
    {"LevelLoading", True},
    {"ScreenPopupDialog.Select", True},
    {"Storage.CreateTimedAutosaveTrigger", CreateTimedAutosaveTrigger},
    {"Presentation.OnMainMenuSelectExit", OnMainMenuSelectExit},
    {"TriggerBootupFlow", TriggerBootupFlow},
    {"TriggerLoadDemoLevel", TriggerLoadDemoLevel},
    {"Presentation.SetFrontendBackgroundTheme", False},
    {"Presentation.ToggleTheme", False},
};

}  // namespace

PresentationEventHandler::PresentationEventHandler() { sInstance = this; }
PresentationEventHandler::~PresentationEventHandler() {
  if (sInstance == this) sInstance = nullptr;
}

// Replaces the whole set, so a hook left null in the new set is gone even if it was installed
// before.
void PresentationEventHandler::SetHooks(const PresentationCommandHooks& hooks) { gHooks = hooks; }

bool PresentationEventHandler::Trigger(const char* text) {
  if (text == nullptr) return false;
  char buffer[kMaxText + 1];
  // Looks at no more than 256 characters, enough to tell a text that fits from one that is too
  // long without walking to its end.
  const size_t length = strnlen(text, kMaxText + 1);
  if (length > kMaxText) {
    // A longer text would not fit the command buffer; running a cut name or
    // argument could act on the wrong thing.
    Plim::PrintChannel(Plim::kPrintChAlert,
                       "presentation: command text of more than %zu characters refused: %.48s...\n", kMaxText,
                       text);
    return false;
  }
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  char* argument = std::strchr(buffer, ' ');
  // Without a blank the argument stays null, while a blank at the very end gives an empty
  // argument. Handlers can tell the two apart: TriggerLoadDemoLevel does nothing for the first and
  // sets an empty name for the second.
  if (argument != nullptr) *argument++ = '\0';
  return Run(buffer, argument);
}

bool PresentationEventHandler::Run(const char* name, const char* argument) {
  if (name == nullptr) return false;
  for (const Row& row : kRows) {
    if (std::strcmp(row.name, name) == 0) return row.handler(argument);
  }
  return false;
}

const char* PresentationEventHandler::CommandName(int32_t index) {
  return index >= 0 && index < kCommandCount ? kRows[index].name : nullptr;
}

bool PresentationEventHandler::BootFlowRan() { return gBootFlowRan; }
void PresentationEventHandler::ResetBootFlowForTesting() {
  gBootFlowRan = false;
  gPendingLevel.clear();
}
const std::string& PresentationEventHandler::PendingLevel() { return gPendingLevel; }
