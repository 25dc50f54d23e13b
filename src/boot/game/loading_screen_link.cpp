#include "boot/game/loading_screen_link.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "boot/game/cursor_link.h"
#include "boot/services/string_tables.h"
#include "frontend/loading/level_load_screen.h"
#include "frontend/strings/string_manager.h"
#include "media/audio/audio_manager.h"
#include "platform/win/clock.h"
#include "services/core/print.h"

namespace {

constexpr const char* kInterfaceTable = "zanvil_pc.tx";

struct LoadingRun {
  bool shown = false;
  bool proceedShown = false;
  bool proceedPressed = false;
  bool closed = false;
  std::string hintKey;
  std::string hintText;
};

LevelLoadScreen g_holder;
LoadingRun g_run;
// The random state the hints draw from; a new one each run, so each run
// starts its hints somewhere else.
uint32_t g_random = 0;

// Tables are registered under their resource names, with or without the
// ".tx" extension.
bool InterfaceTableLoaded() {
  const size_t stem = std::strlen(kInterfaceTable) - 3;
  for (int i = 0; i < kStringTableSlots; ++i) {
    const StringTableSlot& slot = StringTableDataManager::Slot(i);
    if (slot.image == nullptr || strncasecmp(slot.name, kInterfaceTable, stem) != 0) continue;
    if (slot.name[stem] == '\0' || strcasecmp(slot.name + stem, ".tx") == 0) return true;
  }
  return false;
}

void PlaySound(const char* name) {
  if (AudioManager::IsRunning())
    AudioManager::PostEvent(AudioManager::HashName(name), AudioManager::ManagerObject());
}

std::string Narrow(const char16_t* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
  return out;
}

// The hint on show, kept for the summary (the screen takes its own with it).
void NoteHint() {
  const FeLevelLoading* screen = g_holder.Screen();
  if (screen == nullptr || screen->HintKey().empty()) return;
  g_run.hintKey = screen->HintKey();
  g_run.hintText = Narrow(StringManager::LookupStringTable(g_run.hintKey.c_str()));
}

void OnClosed(void*) { g_run.closed = true; }

// The loading screen up now has shown its proceed button.
bool g_proceedOnScreen = false;

}  // namespace

void InstallLoadingScreenLink() {
  g_run = LoadingRun();
  // The tick clock is the game clock in a scripted run, whose hints are
  // then the same on every machine.
  g_random = platform::win::TickCountMs() * 2654435761u;
  // A masked value of 0 never moves.
  if ((g_random ^ 123459876u) == 0) g_random = 0x12345678u;
  LevelLoadingHooks hooks;
  hooks.interfaceTableLoaded = &InterfaceTableLoaded;
  hooks.playSound = &PlaySound;
  hooks.randomState = &g_random;
  FeLevelLoading::SetHooks(hooks);
}

void RemoveLoadingScreenLink() {
  LevelLoadScreen::Close(&g_holder, false);
  FeLevelLoading::SetHooks({});
}

void ShowLevelLoadingScreen() {
  ClearHudStartLatch();
  g_proceedOnScreen = false;
  LevelLoadScreen::Show(&g_holder, {&OnClosed, nullptr}, false, true);
  g_run.shown = g_holder.Screen() != nullptr && g_holder.Screen()->HasMovie();
  if (!g_run.shown)
    Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: the level-loading screen %s cannot be opened\n",
                       FeLevelLoading::kMovie);
  NoteHint();
  if (!g_run.hintKey.empty())
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: loading screen: hint %s \"%s\"\n", g_run.hintKey.c_str(),
                       g_run.hintText.c_str());
}

bool LoadingScreenShown() { return g_holder.Screen() != nullptr; }

bool LoadingScreenProceedPressed() {
  const FeLevelLoading* screen = g_holder.Screen();
  const bool pressed = screen != nullptr && screen->ProceedPressed();
  if (pressed && !g_run.proceedPressed) {
    g_run.proceedPressed = true;
    NoteHint();  // the player may have paged on
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: loading screen: proceed pressed\n");
  }
  return pressed;
}

void ShowLoadingScreenProceedButton() {
  FeLevelLoading* screen = g_holder.Screen();
  // Each loading screen gets its own proceed button (a snapshot's level
  // loads behind a new one); the run's account keeps the first.
  if (screen == nullptr || g_proceedOnScreen) return;
  g_proceedOnScreen = screen->Invoke("_root.ASShowProceedButton");
  g_run.proceedShown = g_run.proceedShown || g_proceedOnScreen;
}

void CloseLevelLoadingScreen() {
  NoteHint();
  // The level driver posts the closing sound itself.
  LevelLoadScreen::Close(&g_holder, false);
}

void RefreshLevelLoadingScreen() {
  FeLevelLoading* screen = g_holder.Screen();
  if (screen == nullptr || !screen->RefreshHints()) return;
  NoteHint();
  if (!g_run.hintKey.empty())
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: loading screen: hint %s \"%s\"\n", g_run.hintKey.c_str(),
                       g_run.hintText.c_str());
}

void PrintLoadingScreenSummary() {
  if (!g_run.shown) return;
  if (g_run.hintKey.empty()) {
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: summary: loading screen %s shown while the level loaded, with no hint (the "
                       "interface string table has none)\n",
                       FeLevelLoading::kMovie);
  } else {
    Plim::PrintChannel(
        Plim::kPrintChStd,
        "zanvil: summary: loading screen %s shown while the level loaded, with hint %s \"%s\"\n",
        FeLevelLoading::kMovie, g_run.hintKey.c_str(), g_run.hintText.c_str());
  }
  const char* end = !g_run.closed          ? "it was still up when the game ended"
                    : g_run.proceedPressed ? "the player pressed proceed and it closed as the level began"
                                           : "it closed as the level began";
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: loading screen: %s%s\n", end,
                     g_run.proceedShown ? " (its proceed button showed once the level was in)" : "");
}
