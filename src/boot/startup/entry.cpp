#include "boot/startup/entry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "boot/draw/draw_backends.h"
#include "boot/game/animation_link.h"
#include "boot/game/camera_input_link.h"
#include "boot/game/chain_link.h"
#include "boot/game/cursor_link.h"
#include "boot/game/effects_play_link.h"
#include "boot/game/game_assembly.h"
#include "boot/game/hud_link.h"
#include "boot/game/hud_screens_link.h"
#include "boot/game/keep_link.h"
#include "boot/game/level_choice.h"
#include "boot/game/level_hub_link.h"
#include "boot/game/living_link.h"
#include "boot/game/loading_screen_link.h"
#include "boot/game/magnet_link.h"
#include "boot/game/murlo_link.h"
#include "boot/game/music_link.h"
#include "boot/game/options_link.h"
#include "boot/game/opinion_link.h"
#include "boot/game/passes_link.h"
#include "boot/game/placement_link.h"
#include "boot/game/gallery_link.h"
#include "boot/game/puzzle_screens_link.h"
#include "boot/game/radial_link.h"
#include "boot/game/radial_screens_link.h"
#include "boot/game/rewards_link.h"
#include "boot/game/thumbnail_link.h"
#include "boot/game/tutorial_link.h"
#include "boot/game/wiskel_link.h"
#include "boot/game/paint_link.h"
#include "boot/game/reskin_link.h"
#include "boot/game/world_modes_link.h"
#include "boot/intro/intro_player.h"
#include "boot/services/game_services.h"
#include "boot/startup/call_host_link.h"
#include "boot/startup/frame_link.h"
#include "boot/startup/framework_init.h"
#include "boot/startup/frontend_flow_link.h"
#include "boot/startup/input_link.h"
#include "boot/startup/main_loop.h"
#include "boot/startup/movie_layer_link.h"
#include "boot/startup/paint_device_link.h"
#include "boot/startup/pointer_link.h"
#include "boot/startup/service_link.h"
#include "boot/startup/signin_link.h"
#include "boot/startup/sound_link.h"
#include "boot/startup/storage_link.h"
#include "boot/startup/system_link.h"
#include "boot/startup/texture_link.h"
#include "boot/video/movie_video_link.h"
#include "framework/module/module.h"
#include "framework/settings/registry_settings.h"
#include "framework/time/time_manager.h"
#include "frontend/quit/quit_application.h"
#include "gameplay/levels/level_table.h"
#include "media/audio/audio_manager.h"
#include "platform/d3d9/device.h"
#include "platform/input/input.h"
#include "platform/win/desk.h"
#include "platform/win/keyboard.h"
#include "platform/win/process.h"
#include "platform/win/registry.h"
#include "services/core/core_threads.h"
#include "services/core/print.h"
#include "services/fs/game_filesys.h"
#include "shadercore/device/device.h"

namespace win = platform::win;

namespace {

// In a desk window the display's size is the size the software rasteriser
// keeps up with on this machine (chosen at start); a resolution saved from
// the options wins over it, unless ZANVIL_RESOLUTION asked for one.
void StartAtDesktopSize() {
  std::uint32_t saved = 0;
  const auto key =
      win::SettingsKey::Open(win::SettingsHive::kUser, "Software\\Quelmarck\\Zanvil\\GameSettings");
  const char* asked = std::getenv("ZANVIL_RESOLUTION");
  const bool named = asked != nullptr && asked[0] != '\0';
  if (!named && key && key->ReadDword("OptionResolution", &saved)) return;
  platform::d3d9::System* system = platform::d3d9::CreateSystem(platform::d3d9::kSdkVersion);
  if (system == nullptr) return;
  platform::d3d9::DisplayMode desktop;
  const bool known = system->GetAdapterDisplayMode(0, &desktop) == platform::d3d9::kOk;
  system->Release();
  if (!known) return;
  ShaderCore::DisplayModeSize modes[ShaderCore::kMaxDisplayModes];
  const int count = ShaderCore::GetDisplayModes(modes);
  for (int i = 0; i < count; ++i) {
    if (modes[i].width != desktop.width || modes[i].height != desktop.height) continue;
    if (i != ShaderCore::GetDisplayMode()) ShaderCore::SetDisplayMode(i);
    return;
  }
}

constexpr std::uint32_t kShortcutFlags = win::kAccessHotkeyActive | win::kAccessConfirmHotkey;
constexpr std::int32_t kResumeDelayMs = 1000;

struct SavedAccessibility {
  win::StickyKeysRecord sticky;
  win::ToggleKeysRecord toggle;
  win::FilterKeysRecord filter;
};

SavedAccessibility g_saved;
win::WindowId g_mainWindow = 0;
float g_aspectRatio = 0.0f;
std::int32_t g_fullScreen = 0;
ProcessEndFunction g_processEnd = nullptr;

void EndProcess(int code) {
  // The process ends here without the C run time's exit list: whatever must
  // be handed back at the end is in the core library's exit table.
  Plim::RunExitHandlers();
  if (g_processEnd != nullptr) {
    g_processEnd(code);
  } else {
    win::EndProcess(code);
  }
}

void OnDeactivate() {
  MainLoopState& state = GetMainLoopState();
  EnterInactivity();
  state.inactive = true;
  // With a resume still pending the sound was never resumed, so it needs no
  // second pause.
  if (state.resumeDelay == 0) {
    AudioManager::PostGlobalEvent(AudioManager::HashName("Pause_All"));
    AudioManager::Flush();
  }
  state.resumeDelay = 0;
}

void OnActivate() {
  MainLoopState& state = GetMainLoopState();
  if (InputLink* input = GetInputLink()) {
    input->AcquireMouse();
    input->ActivateControllerDevices();
  }
  HideCursorFully();
  if (state.inactivityCount != 0 && --state.inactivityCount == 0) {
    TimeManager::SetCurrentState(TimeManager::kRunning);
  }
  state.inactive = false;
  state.resumeDelay = kResumeDelayMs;
}

void OnFocusOrCursor() {
  if (GetMainLoopState().inactive) {
    win::SetArrowCursor();
    EnterInactivity();
    return;
  }
  HideCursorFully();
  if (ShaderCore::HasDevice()) ShaderCore::ShowDeviceCursor(false);
  if (InputLink* input = GetInputLink()) input->ReapplyControllerMode();
}

void ShowQuitScreenOnce() {
  if (FeQuitApplication::sQuitScreen != nullptr) return;
  // The update it came at: how long the quit sequence took shows against
  // the run's last update.
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: quit: the window was closed at game update %llu\n",
                     static_cast<unsigned long long>(GetFrameworkRunStats().updates));
  FeQuitApplication::Show({});
}

std::intptr_t OnSystemCommand(win::WindowId window, std::uintptr_t wparam) {
  switch (wparam & win::kSysCommandMask) {
    case win::kSysCmdSize:
    case win::kSysCmdMove:
    case win::kSysCmdMaximize:
    case win::kSysCmdKeyMenu:
    case win::kSysCmdMonitorPower:
      return 0;
    case win::kSysCmdClose:
      win::SetWindowShown(window, win::ShowMode::kMaximize);
      ShowQuitScreenOnce();
      return 0;
    default:
      return -1;
  }
}

// What a person watching the run would have seen, in their words.
void PrintRunSummary(int loopResult, int modulesStarted) {
  const FrameworkRunStats& stats = GetFrameworkRunStats();
  const GameRunReport& game = GetGameRunReport();
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: %d modules started\n", modulesStarted);
  const IntroRunReport& intro = GetIntroRunReport();
  if (intro.found && intro.damaged) {
    const MovieVideoDrawCounts drawn = GetMovieVideoDrawCounts();
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: summary: intro movie damaged, %d frames shown up to the damage in %.1f s; movie "
                       "frames drawn %llu times, subtitle lines %llu times\n",
                       intro.decoded, intro.seconds, static_cast<unsigned long long>(drawn.frames),
                       static_cast<unsigned long long>(drawn.subtitles));
  } else if (intro.found) {
    const MovieVideoDrawCounts drawn = GetMovieVideoDrawCounts();
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: summary: intro movie %s, %d of %d frames shown in %.1f s; movie frames drawn "
                       "%llu times, subtitle lines %llu times\n",
                       intro.finished ? "played" : "cut short", intro.decoded, intro.frames, intro.seconds,
                       static_cast<unsigned long long>(drawn.frames),
                       static_cast<unsigned long long>(drawn.subtitles));
  }
  if (game.level.empty()) {
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: no level was loaded\n");
  } else {
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: level %s with %d objects\n", game.level.c_str(),
                       game.objects);
    if (!game.puzzle.empty() && game.result.empty()) {
      Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: puzzle %s not decided\n", game.puzzle.c_str());
    } else if (!game.puzzle.empty()) {
      Plim::PrintChannel(
          Plim::kPrintChStd,
          "zanvil: summary: puzzle %s %s after %.2f s of play, tier %d, score %d; objectives: %s\n",
          game.puzzle.c_str(), game.result.c_str(), game.resultPlayTime, game.tier, game.score,
          game.objectiveResults.c_str());
    }
    PrintPuzzleScreensSummary();
    PrintRewardsSummary();
    PrintTutorialSummary();
    PrintHudScreensSummary();
    PrintRadialScreensSummary();
    PrintOptionsSummary();
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: summary: play started %d time%s, %.2f seconds simulated; %d objects moved, "
                       "the farthest (%s) %.2f units\n",
                       game.plays, game.plays == 1 ? "" : "s", game.secondsPlayed, game.objectsMoved,
                       game.farthestObject.empty() ? "none" : game.farthestObject.c_str(), game.farthestMove);
    if (!game.placed.empty())
      Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: the player placed %s\n", game.placed.c_str());
    if (!game.budgetFull.empty())
      Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: the budget was full: the player was told so %d time%s (%s)\n",
                         game.budgetFullShown, game.budgetFullShown == 1 ? "" : "s", game.budgetFull.c_str());
    if (!game.devices.empty())
      Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: powered devices that ran in play: %s\n",
                         game.devices.c_str());
  }
  PrintRadialSummary();
  PrintKeepSummary();
  PrintThumbnailSummary();
  PrintLoadingScreenSummary();
  PrintStorageSummary();
  PrintCameraSummary();
  PrintCursorSummary();
  PrintSoundSummary();
  PrintMusicSummary();
  PrintLivingSummary();
  PrintHudSummary();
  PrintPlacementSummary();
  PrintMagnetSummary();
  PrintWorldModesSummary();
  PrintReskinSummary();
  PrintPaintSummary();
  if (const uint64_t effectDraws = PaintEffectSheetDraws(); effectDraws > 0)
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: summary: acetates: drawn %llu times through their animated material\n",
                       static_cast<unsigned long long>(effectDraws));
  PrintChainSummary();
  PrintLevelHubSummary();
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: %llu game updates of 40 ms and %llu frames drawn\n",
                     static_cast<unsigned long long>(stats.updates),
                     static_cast<unsigned long long>(stats.framesDrawn));
  const DrawnCounts draws = GetDrawnCounts();
  Plim::PrintChannel(Plim::kPrintChStd,
                     "zanvil: summary: drawn: %llu physics debug lines (the bodies' outlines, with "
                     "ZANVIL_DEBUG_DRAW=1), %llu pointer-trail quads, %llu edit-overlay quads\n",
                     static_cast<unsigned long long>(draws.physicsDebug.total.lines),
                     static_cast<unsigned long long>(draws.pointerTrail.total.quads),
                     static_cast<unsigned long long>(draws.overlays.total.quads));
  const TextureRunReport textures = GetTextureRunReport();
  if (textures.state == "loaded") {
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: summary: demo texture ZanvilDemo loaded from its engine image (%u x %u, %u "
                       "levels); %d textures live at shutdown\n",
                       textures.width, textures.height, textures.levels, textures.liveTextures);
  } else if (textures.requested) {
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: demo texture ZanvilDemo %s\n",
                       textures.state.c_str());
  }
  PrintMovieLayerSummary();
  PrintEffectsSummary();
  PrintMurloSummary();
  PrintAnimationSummary();
  PrintModelFileSummary();
  PrintWiskelSummary();
  PrintServiceSummary();
  PrintSignInSummary();
  PrintGallerySummary();
  PrintOpinionSummary();
  PrintFrontEndFlowSummary();
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: peak memory %.1f MB\n",
                     static_cast<double>(win::PeakWorkingSetBytes()) / (1024.0 * 1024.0));
  Plim::PrintChannel(Plim::kPrintChStd,
                     "zanvil: the game was asked to quit (quit message %d); it ends with exit code %d\n",
                     loopResult, kExitNormalQuit);
}

int CountStartedModules() {
  int started = 0;
  ModuleRegistry& registry = ModuleRegistry::Instance();
  for (Module* m = registry.GetFirst(); m != nullptr; m = ModuleRegistry::GetNext(m)) {
    if (m->GetPhaseRecord(ModulePhase::Start).run_stamp != 0 && !m->IsFailed()) ++started;
  }
  return started;
}

}  // namespace

void SaveAccessibilitySettings() {
  g_saved = SavedAccessibility();
  win::GetStickyKeys(&g_saved.sticky);
  win::GetToggleKeys(&g_saved.toggle);
  win::GetFilterKeys(&g_saved.filter);
}

void SetAccessibilityShortcutKeys(bool restore) {
  if (restore) {
    win::SetStickyKeys(g_saved.sticky);
    win::SetToggleKeys(g_saved.toggle);
    win::SetFilterKeys(g_saved.filter);
    return;
  }
  // A feature the user has switched on stays as it is; only the short-cut
  // that would switch it on by accident goes.
  if ((g_saved.sticky.flags & win::kAccessFeatureOn) == 0) {
    win::StickyKeysRecord sticky = g_saved.sticky;
    sticky.flags &= ~kShortcutFlags;
    win::SetStickyKeys(sticky);
  }
  if ((g_saved.toggle.flags & win::kAccessFeatureOn) == 0) {
    win::ToggleKeysRecord toggle = g_saved.toggle;
    toggle.flags &= ~kShortcutFlags;
    win::SetToggleKeys(toggle);
  }
  if ((g_saved.filter.flags & win::kAccessFeatureOn) == 0) {
    win::FilterKeysRecord filter = g_saved.filter;
    filter.flags &= ~kShortcutFlags;
    win::SetFilterKeys(filter);
  }
}

bool RegisterMainWindowClass() {
  // No icon, cursor or background exist headless; the class is the procedure.
  win::UnregisterWindowClass(kMainWindowClass);
  return win::RegisterWindowClass(kMainWindowClass, &WndProc);
}

win::WindowId CreateMainWindow(int width, int height) {
  win::WindowDesc desc;
  desc.class_name = kMainWindowClass;
  desc.width = width;  // a popup without border: the outer size is the client size
  desc.height = height;
  desc.topmost = true;
  win::WindowId window = win::MakeWindow(desc);
  if (window == 0) return 0;
  win::SetWindowShown(window, win::ShowMode::kHide);
  win::RaiseToTopmost(window);
  // Neither the display nor the system may sleep while the game runs.
  win::SetExecutionState(win::kExecContinuous | win::kExecDisplayRequired);
  win::SetWindowShown(window, win::ShowMode::kShow);
  return window;
}

win::WindowId GetMainWindow() { return g_mainWindow; }

void TerminateGame() {
  EnterInactivity();
  GetMainLoopState().inactive = true;
  SetAccessibilityShortcutKeys(true);
  EndProcess(kExitNormalQuit);
}

void CheckRendererFailure(std::int32_t code) {
  if (code != 0) TerminateGame();
}

bool IsRunningUnderMacWrapper() {
  using HostName = const char* (*)();
  using WrapperPresent = int (*)();
  win::ExportedFunction os = win::FindModuleExport("ntdll.dll", "TGGetOS");
  win::ExportedFunction present = win::FindModuleExport("ntdll.dll", "IsTransgaming");
  if (os == nullptr || present == nullptr) return false;
  const char* name = reinterpret_cast<HostName>(os)();
  if (name == nullptr || std::strcmp(name, "MacOSX") != 0) return false;
  return reinterpret_cast<WrapperPresent>(present)() != 0;
}

void SetProcessEndFunction(ProcessEndFunction function) { g_processEnd = function; }
float GetAspectRatio() { return g_aspectRatio; }
std::int32_t GetFullScreenFlag() { return g_fullScreen; }

std::intptr_t WndProc(win::WindowId window, std::uint32_t message, std::uintptr_t wparam,
                      std::intptr_t lparam) {
  switch (message) {
    case win::kMsgDestroy:
      ShowCursorFully();
      win::PostQuit(0);
      return 0;
    case win::kMsgSize:
    case win::kMsgEraseBackground:
    case win::kMsgActivateApp:
      return 0;
    case win::kMsgActivate:
      if (GetInputLink() == nullptr) return 0;
      if ((wparam & 0xFFFF) == win::kActivateInactive) {
        OnDeactivate();
      } else {
        OnActivate();
      }
      return 0;
    case win::kMsgSetFocus:
    case win::kMsgSetCursor:
      OnFocusOrCursor();
      return 0;
    case win::kMsgPaint:
      win::MarkPainted(window);
      return 0;
    case win::kMsgClose:
      ShowQuitScreenOnce();
      return 0;
    case win::kMsgSystemCommand:
      return OnSystemCommand(window, wparam);
    case win::kMsgNonClientHitTest:
      return win::kHitClient;
    case win::kMsgMenuChar:
      return win::kMenuCharClose;
    case win::kMsgPowerBroadcast:
      return (wparam == win::kPowerQuerySuspend || wparam == win::kPowerResumeSuspend) ? 1 : -1;
    default:
      return win::DefaultWindowProc(window, message, wparam, lparam);
  }
}

bool StartEngine(bool* frameworkUp) {
  *frameworkUp = false;
  if (!RegisterMainWindowClass()) return false;
  SetResolutionOption(ReadRegistrySetting("OptionResolution", "GameSettings", "Zanvil"));
  g_aspectRatio = 4.0f / 3.0f;
  g_fullScreen = 1;
  g_mainWindow = CreateMainWindow(640, 480);
  if (g_mainWindow == 0) return false;
  // Before the modules start: the pointer makes its trail object and the
  // Game its overlay objects through these back ends.
  // The bodies' outlines are a debugging aid over the models, asked for.
  const char* outlines = std::getenv("ZANVIL_DEBUG_DRAW");
  InstallDrawBackends(outlines != nullptr && outlines[0] == '1');
  // Before the file system and the movie player start their workers.
  InstallSystemLink();
  InstallPointerLink();
  InstallCallHostLink();
  InstallMovieLayerLink();
  InstallMovieVideoLink();
  InstallServiceLink();
  InstallSignInLink();
  InstallGalleryLink();
  InstallOpinionLink();
  InstallFrontEndFlowLink();
  InstallStorageLink();
  win::ClientSize client = win::GetClientSize(g_mainWindow);
  FrameworkInitRenderer(client.width, client.height);
  if (win::DeskInUse()) StartAtDesktopSize();
  std::error_code error;
  const std::string root = std::filesystem::current_path(error).string();
  SAS::FileSysStartup(root.c_str());
  Plim::PrintInit();
  *frameworkUp = true;
  // A scripted player whose script cannot be read would play nothing while
  // looking as though it ran.
  std::string scriptError;
  if (!platform::input::LoadScriptFromEnvironment(&scriptError)) {
    Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: cannot start: %s\n", scriptError.c_str());
    return false;
  }
  if (!FrameworkInit()) return false;
  LoadStartupTexts();
  StartBootFlow();
  TraceStartupStep("boot flow", "TriggerBootupFlow");
  // The intro plays while the level streams in; ordering the two is the
  // front end's flows' job.
  StartIntroMovie();
  // A level asked for that cannot be started ends the run: playing another
  // one instead would hide the mistake. Data without the start level runs
  // on without one, as it said.
  const char* asked = std::getenv("ZANVIL_LEVEL");
  const bool named = asked != nullptr && asked[0] != '\0';
  // The one check of the name; the row it answers is handed on.
  const LevelTableEntry* level = ChooseLevel(named ? asked : kStartLevel);
  // Without a level named the player starts in the start level's
  // level-select hub, and the puzzle named waits for the level chosen there.
  const char* puzzle = std::getenv("ZANVIL_PUZZLE");
  if (!named) EnableLevelSelectHub(puzzle);
  // The front end's boot walk (title screen, game-flow load states) brings
  // the level in; the Game starts it once the flow has loaded it.
  if (StartFrontEndFlow(level, named ? puzzle : nullptr)) {
    TraceStartupStep("level", level->name);
  } else if (named) {
    return false;
  }
  return true;
}

void StopEngine() {
  StopIntroMovie();
  FrameworkShutdown();
  RuntimeShutdown();
  RemoveFrontEndFlowLink();
  RemoveStorageLink();
  RemoveSystemLink();
  RemoveGalleryLink();
  RemoveOpinionLink();
  RemoveSignInLink();
  RemoveServiceLink();
  RemoveMovieLayerLink();
  RemoveCallHostLink();
  RemovePointerLink();
  RemoveDrawBackends();
  StopFrameExecutionLink();
  ShaderCore::DestroyDevice();
  SAS::FileSysShutdown();
}

int WinMain() {
  win::SetFloatPrecision24();
  if (win::AnyWindowOfClass(kMainWindowClass)) {
    // The log is not up yet; the person who started us still hears why.
    std::fputs("zanvil: another copy of the game is already running; this one ends (exit code 0)\n", stderr);
    EndProcess(kExitSecondInstance);
    return kExitSecondInstance;
  }
  SaveAccessibilitySettings();
  SetAccessibilityShortcutKeys(false);

  // The renderer reports fatal device errors and asks about the porting
  // wrapper through these; installing them here keeps the shader core free of
  // any link back to the entry.
  ShaderCore::SetRendererFailureFunction(&CheckRendererFailure);
  ShaderCore::SetWrapperProbeFunction(&IsRunningUnderMacWrapper);

  bool frameworkUp = false;
  const bool started = StartEngine(&frameworkUp);
  if (started) {
    win::RepaintIfInvalid(g_mainWindow);
    int result = RunMainLoop();
    // The global texts never arrived: the run was a start that failed, and
    // says so with its exit code rather than as a normal quit.
    if (!StartupTextsFailed()) {
      const int modulesStarted = CountStartedModules();
      StopEngine();
      SaveGameSettings();
      PrintRunSummary(result, modulesStarted);
      // A scripted run held at a step that never came true (a wait never
      // announced, a button never drawn) skipped every step after it:
      // ending it as a normal quit would pass its checks unseen.
      const std::string stalled = platform::input::StalledScriptWait();
      if (!stalled.empty()) {
        Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: input script %s; ending with exit code %d\n",
                           stalled.c_str(), kExitScriptStalled);
        SetAccessibilityShortcutKeys(true);
        EndProcess(kExitScriptStalled);
        return kExitScriptStalled;
      }
      TerminateGame();
      return kExitNormalQuit;
    }
  }

  // Nothing is left half-started: the framework goes down in its usual
  // order before the failure is reported.
  if (frameworkUp) {
    StopEngine();
    Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: start-up failed; ending with exit code %d\n",
                       kExitStartFailed);
  }
  // A start that failed must not look like a success to whoever started us.
  if (win::WindowExists(g_mainWindow)) {
    win::RemoveWindow(g_mainWindow);
    RunMainLoop();
  }
  g_mainWindow = 0;
  SetAccessibilityShortcutKeys(true);
  // Returning from here ends the process too.
  Plim::RunExitHandlers();
  return kExitStartFailed;
}
