#include "boot/game/game_assembly.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "boot/draw/draw_backends.h"
#include "boot/draw/main_view.h"
#include "boot/game/animation_link.h"
#include "boot/game/camera_input_link.h"
#include "boot/game/chain_link.h"
#include "boot/game/cursor_link.h"
#include "boot/game/gallery_link.h"
#include "boot/game/effects_play_link.h"
#include "boot/game/hud_link.h"
#include "boot/game/hud_screens_link.h"
#include "boot/game/keep_link.h"
#include "boot/game/level_choice.h"
#include "boot/game/level_fade_link.h"
#include "boot/game/level_hub_link.h"
#include "boot/game/level_resource_link.h"
#include "boot/game/level_services_link.h"
#include "boot/game/living_link.h"
#include "boot/game/loading_screen_link.h"
#include "boot/game/magnet_link.h"
#include "boot/game/paint_link.h"
#include "boot/game/murlo_link.h"
#include "boot/game/music_link.h"
#include "boot/game/options_link.h"
#include "boot/game/passes_link.h"
#include "boot/game/placement_link.h"
#include "boot/game/puzzle_screens_link.h"
#include "boot/game/radial_link.h"
#include "framework/input/controller/controller_update.h"
#include "frontend/dialogs/dialog.h"
#include "boot/game/radial_screens_link.h"
#include "boot/game/reskin_link.h"
#include "boot/game/rewards_link.h"
#include "boot/game/thumbnail_link.h"
#include "boot/game/tutorial_link.h"
#include "boot/game/wiskel_link.h"
#include "boot/game/world_modes_link.h"
#include "boot/intro/intro_player.h"
#include "datamodel/schema_content/content_records.h"
#include "datamodel/schema_objects/schema_objects.h"
#include "framework/input/pointer/pointer.h"
#include "framework/text/name_hash.h"
#include "framework/time/time_manager.h"
#include "frontend/gfx/gfx_manager.h"
#include "frontend/hub/level_select_hub.h"
#include "frontend/hudscreens/level_screens.h"
#include "frontend/presentation/game_flow.h"
#include "frontend/presentation/presentation_commands.h"
#include "frontend/storage/storage_tasks.h"
#include "gameplay/cameras/camera_manager.h"
#include "gameplay/cameras/game_cameras.h"
#include "frontend/thumbnails/thumbnail_manager.h"
#include "gameplay/ambience/sound_ambience.h"
#include "gameplay/budget/budget_bar.h"
#include "gameplay/cursor/result_popup.h"
#include "gameplay/driver/driver_unlocks.h"
#include "gameplay/driver/level_driver.h"
#include "gameplay/game/game.h"
#include "gameplay/hud/hud_filter.h"
#include "gameplay/game/game_call_host.h"
#include "gameplay/hud/hud_screen.h"
#include "gameplay/input/game_input.h"
#include "gameplay/levels/level_table.h"
#include "gameplay/objects/level_objects.h"
#include "gameplay/radial/radial_menu.h"
#include "gameplay/script/external_calls.h"
#include "gameplay/statics/gameplay_statics.h"
#include "gameplay/unlock/unlock_manager.h"
#include "gameplay/world/physics_play_world.h"
#include "media/audio/audio_manager.h"
#include "objects/animation/animation_plugin.h"
#include "objects/gob_module/gob_module.h"
#include "objects/level_resources/level_resources.h"
#include "objects/physics_plugin/physics_behaviours.h"
#include "objects/physics_plugin/physics_plugin.h"
#include "paint/manager/painter_manager.h"
#include "physics/manager/c2d_physics_manager.h"
#include "physics/manager/physics_contact_listener.h"
#include "services/core/print.h"
#include "services/fs/game_filesys.h"
#include "services/gameslots/game_slots.h"
#include "services/streaming/pomkart.h"
#include "services/streaming/slot_manager.h"

namespace {

constexpr double kMovedDistance = 0.1;
constexpr int32_t kClockPerSecond = 3000;

GameRunReport g_report;

// The HUD's three movies as the Game reaches them; the score texts come
// from the driver's Tallyrama score.
class HudParts : public GameHud {
 public:
  // The HUD flow's screen comes and goes: its movies are asked for each time.
  MovieSlot* HudMovie() override { return LevelHudMovie(); }
  MovieSlot* HudInteractableMovie() override { return LevelHudInteractableMovie(); }
  MovieSlot* HudMessageMovie() override { return LevelHudMessageMovie(); }
  void UpdateScoreHUD() override {
    if (driver == nullptr) return;
    driver->Score().UpdateScoreHUD();
    // The objective goes to the HUD once an arming; a HUD cleared since (a
    // result flow, the paint mode) or loaded anew (after the gallery, say)
    // is given it again.
    const MovieSlot* hud = LevelHudMovie();
    const uint64_t serial = hud != nullptr ? hud->serial : 0;
    if (serial != 0 && (objectiveCleared || serial != objectiveHudSerial)) {
      driver->Objectives().ShowObjectiveText();
      objectiveCleared = false;
      objectiveHudSerial = serial;
    }
  }
  void BudgetBarUpdate() override { BudgetBar::Instance().Update(); }
  void ReleaseThumbnails() override { ThumbnailManager::ReleaseAll(); }
  void HudPerFrame() override { LevelHudPerFrame(); }
  bool CoverflowLoaded() override { return LevelCoverflowLoaded(); }
  bool CoverflowBegin() override { return LevelCoverflowBegin(); }
  void CoverflowAddThumbnail(const char* name, int32_t number) override {
    LevelCoverflowAddThumbnail(name, number);
  }
  void CoverflowAddThumbnailWithCaption(const char* name, int32_t number, const char* caption,
                                        const char* info) override {
    LevelCoverflowAddThumbnail(name, number, caption, info);
  }
  void CoverflowAddThumbnailWithId(const char* name, const char* id) override {
    LevelCoverflowAddThumbnailWithId(name, id);
  }
  void CoverflowSend() override { LevelCoverflowSend(); }
  void SendModeIcon(const char* colour, bool, const char* icon) override {
    SendModeIconToCursor(colour, icon);
  }
  // Painting, or a result screen of the puzzle flow over the level, leaves
  // the score texts empty.
  bool ScoreHudCleared() override {
    const ToolStyle* mode = Game::Instance().CurrentMode();
    const bool cleared =
        (mode != nullptr && mode->GetKind() == ToolStyle::Kind::kPaint) || CurrentPuzzleFlowState() != 0;
    objectiveCleared = objectiveCleared || cleared;
    return cleared;
  }
  // The context menu's clamped anchor is the menu centre the pointer reads.
  void StoreMenuAnchor(float x, float y) override {
    RadialMenuManager& menu = RadialMenuManager::Get();
    menu.mCentreX = x;
    menu.mCentreY = y;
  }
  bool Is43Screen() override { return DisplayAspectClass() == 0; }
  void ClearModePanel() override { LevelCloseModePanel(); }
  void FilterModeChanged(const ToolStyle* oldMode, const ToolStyle* newMode) override {
    LevelFilterModeChanged(oldMode, newMode);
  }
  void CoverflowFree() override { LevelCoverflowFree(); }
  LevelDriver* driver = nullptr;

 private:
  bool objectiveCleared = false;
  uint64_t objectiveHudSerial = 0;  // the HUD movie the objective last went to
};

// What the Game draws its edit overlays through.
class PresentationParts : public GamePresentation {
 public:
  OverlayRenderBackend* OverlayBackend() override { return GetOverlayDrawBackend(); }
  bool RequestThumbnailBuffer() override { return StartLevelThumbnail(); }
  void SetCameraPlayBits(bool play) override { SetCameraPlayState(play); }
  // The stamps take their pushes as play starts and let them go from the
  // moment it stops.
  void PaintPlayStarted() override {
    if (cPainterManager* painter = cPainterManager::sInstance) painter->OnPlayStarted();
  }
  void PaintPlayStopped(float clockSeconds) override {
    if (cPainterManager* painter = cPainterManager::sInstance) painter->OnPlayStopped(clockSeconds);
  }
  // The HUD's movies dim with the level's objects: while the level is hidden
  // for painting, its bar, play button and prompts are gone too.
  void ApplyObjectFade(float value) override {
    SetPaintFades(value);
    static const char* const kFadingMovies[] = {"HUD.gfx", "HUDInteractable.gfx", "HUDMessage.gfx"};
    for (int i = 0; i < ScaleformGFxManager::kMovieSlots; ++i) {
      const MovieSlot* slot = ScaleformGFxManager::Slot(i);
      if (slot == nullptr || !slot->IsLoaded()) continue;
      for (const char* file : kFadingMovies) {
        if (slot->file == file) ScaleformGFxManager::SetMovieAlpha(slot, 1.0f - value);
      }
    }
  }
};

// What a layout posts and plays: sound ids and the global sound object come
// from the audio manager, music sequences and themes from the level
// resources.
class LevelLinks : public LayoutLinks {
 public:
  void PlayMusicSequence(const datamodel::DataObject& sequence) override {
    LevelResources::Get().PlayMusicSequence(reinterpret_cast<datamodel::DobMusicSequence*>(sequence.mpData));
  }
  void StopMusic() override { LevelResources::Get().PlayMusicSequence(nullptr); }
  void SetEnvironmentalTheme(const datamodel::DataObject& theme) override {
    const auto* record = reinterpret_cast<const datamodel::DobEnvironmentalTheme*>(theme.mpData);
    if (record != nullptr)
      LevelResources::Get().RequestEnvironmentalTheme(record->SkyTextureName.hash, false);
  }
  // Between layouts no theme is current; the next layout asks for its own.
  void RestoreDefaultTheme() override { LevelResources::Get().RequestEnvironmentalTheme(0, false); }
  bool IsAudioEnabled() override { return AudioManager::IsRunning(); }
  uint32_t SoundEventId(const char* name) override { return AudioManager::HashName(name); }
  uint64_t GlobalSoundObject() override { return AudioManager::ManagerObject(); }
};

// The unlock manager's current level is the driver's.
class LevelUnlockLinks : public UnlockLinks {
 public:
  uint32_t CurrentLevelHash() override {
    return driver != nullptr && driver->LevelName()[0] != '\0' ? HashNameNoCase(driver->LevelName()) : 0;
  }
  // The puzzles counted are those of the layout in play, not the first one loaded.
  UnlockLayoutView CurrentLayout() override {
    const ObjectLevelManager* levels = ObjectLevelManager::sInstance;
    if (levels == nullptr || levels->CurrentLayout() == nullptr) return {};
    return {levels->CurrentLayout(), levels->CurrentBlock()};
  }
  void MarkLevelChanged() override { MarkLevelEdited(); }
  // What a new unlock brings shows at once in the coverflow of the mode in use.
  void SetNewUnlockFlag() override {
    if (ToolStyle* mode = Game::Instance().CurrentMode()) mode->FillThumbnails();
  }
  LevelDriver* driver = nullptr;
};

// The in-level menu: the radial and context menus, the play button, and the
// coverflow and the filter panel of the HUD.
class LevelMenuHost : public MenuInputHost {
 public:
  // A screen over the HUD (the profile statistics, a message, the gallery)
  // takes the player's actions: a click beside its buttons must not reach
  // the level behind it.
  bool MovieHasFocusAboveHud() override {
    return GalleryHoldsInput() || ScaleformGFxManager::HasFocusAbove(0);
  }
  // The hub took the last update's actions (it opened a screen of its own):
  // the radial menu gives way to it.
  bool LevelSelectHubTakesActions() override { return LevelSelectHub::Get().TookActions(); }
  int32_t RadialMenuState() override { return RadialLinkState(); }
  int32_t RadialMenuPage() override { return RadialLinkPage(); }
  void CloseRadialMenu() override { RadialLinkClose(); }
  void OpenRadialMenu(int32_t page) override { RadialLinkOpen(page); }
  void RadialMenuAccept() override { RadialLinkAccept(); }
  void SendRadialMenuCommand(const char* command) override { RadialLinkCommand(command); }
  bool MenuInputLocked() override { return Game::Instance().InputLock() != 0; }
  bool FilterPanelOpen() override { return LevelFilterPanelOpen(); }
  bool IsPlaying() override { return !Game::Instance().IsEditMode(); }
  void TogglePlayStop() override { Game::Instance().TogglePlayStop(); }
  bool HudFlowHoldsScreen() override { return LevelHudShown(); }
  // In the paint mode the radial button opens the mode's own page.
  bool PaintModeCurrent() override {
    const ToolStyle* mode = Game::Instance().CurrentMode();
    return mode != nullptr && mode->GetKind() == ToolStyle::Kind::kPaint;
  }
  bool CoverflowShown() override { return LevelCoverflowShown(); }
  bool CoverflowWanted() override { return Game::Instance().CoverflowWanted(); }
  bool CoverflowCanOpenNow() override { return LevelCoverflowCanOpenNow(); }
  void ShowCoverflow(bool show) override { LevelShowCoverflow(show); }
  bool CoverflowSelectionPending() override { return false; }
  bool FlipBookChangingBook() override { return false; }
  void CoverflowSelect() override { LevelCoverflowSelect(); }
  bool CreationModeCurrent() override { return Game::Instance().CurrentMode() != nullptr; }
  bool EditMode() override { return Game::Instance().IsEditMode(); }
  bool HudUp() override { return LevelHudShown(); }
  bool Is43Screen() override { return DisplayAspectClass() == 0; }
  uint32_t PlayBlockFlags() override { return Game::Instance().PlayBlockFlags(); }
  uint32_t PlayBlockFlagsSentToHud() override { return Game::Instance().PlayBlockFlagsSentToHud(); }
  void ForcePlayPauseUpdate() override { Game::Instance().ForcePlayPauseUpdate(); }
};

// The budget bar shows on the HUD movie while the HUD is up; its dialogs,
// sounds and flows wait for the front end.
class BudgetParts : public BudgetBarHost {
 public:
  MovieSlot* HudMovie() override { return LevelHudMovie(); }
  bool HudUp() override { return LevelHudShown(); }
  const ToolStyle* CurrentMode() override { return Game::Instance().CurrentMode(); }
  void SetDialogFlags(uint32_t bits) override { Game::Instance().SetDialogFlags(bits); }
  void PlayAudioEvent(int32_t event) override {
    if (GameAudio* audio = LivingGameAudio()) audio->PlayAudioEvent(event);
  }
  // The HUD steps aside for the message, as it does for any screen over it.
  bool RemoveHudTask() override { return LeaveLevelHud(); }
  void CloseRadialMenu() override { RadialLinkClose(); }
  void ShowDialog(const char* titleKey, const char* bodyKey, const char* buttonKey, int32_t width, int32_t height,
                  bool, std::function<void()> closed) override {
    DialogOptions options;
    DialogOptions::Default(&options);
    options.width = width;
    options.height = height;
    whenClosed = std::move(closed);
    ::ShowDialog({&Closed, this}, {titleKey, bodyKey, buttonKey}, options);
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: the budget is full: message %s shown\n", bodyKey);
    ++g_report.budgetFullShown;
    if (("," + g_report.budgetFull + ",").find("," + std::string(bodyKey) + ",") == std::string::npos)
      g_report.budgetFull += (g_report.budgetFull.empty() ? "" : ",") + std::string(bodyKey);
  }
  void StartHudFlow() override { ShowLevelHud(); }
  static void Closed(void* context, int32_t) {
    auto* self = static_cast<BudgetParts*>(context);
    std::function<void()> closed = std::move(self->whenClosed);
    self->whenClosed = nullptr;
    if (closed) closed();
  }
  std::function<void()> whenClosed;
};

// The effects the behaviours switch have no emitters to play them yet; what
// a person would have seen of the powered devices is kept for the report:
// the devices whose working effect came on in play.
class DeviceEffects : public gob::PhysicsBehaviourHooks {
 public:
  bool SetEffectPurpose(gob::GameObject* part, int32_t purpose, bool on, float) override {
    const char* kind = KindOf(purpose);
    if (!on || kind == nullptr || Game::Instance().IsEditMode() || part == nullptr) return false;
    gob::GameObject* device = part->GetRoot() != nullptr ? part->GetRoot() : part;
    // Devices switch their effects on every update: only the first time of
    // each is worth a line, and the look-up stays cheap.
    if (!seen.insert({device->GetId(), purpose}).second) return false;
    const std::string shown = std::string(kind) + " \"" + device->name + "\"";
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: %s runs in play\n", shown.c_str());
    g_report.devices += (g_report.devices.empty() ? "" : ", ") + shown;
    return false;
  }
  // Where an effect runs and how faded it is are the emitters' to show.
  bool PlaceEffectPurpose(gob::GameObject*, int32_t, const cMatrix&) override { return false; }
  bool SetEffectLevel(gob::GameObject*, float) override { return false; }
  // A device's switch plays the reaction of the animated model it stands on.
  bool HasReaction(gob::GameObject* root) override {
    const gob::AnimationComponent* c = gob::GetAnimationComponent(root);
    return c != nullptr && c->setUp && c->HasReaction();
  }
  void RequestReaction(gob::GameObject* root) override {
    if (gob::AnimationComponent* c = gob::GetAnimationComponent(root)) c->RequestReaction();
  }
  void CancelReaction(gob::GameObject* root) override {
    if (gob::AnimationComponent* c = gob::GetAnimationComponent(root)) {
      if (c->setUp) c->CancelReaction();
    }
  }
  std::set<std::pair<uint32_t, int32_t>> seen;  // device id, effect purpose

 private:
  static const char* KindOf(int32_t purpose) {
    switch (purpose) {
      case gob::kEffectFan:
        return "fan";
      case gob::kEffectRocketBurning:
        return "rocket";
      case gob::kEffectMagnetPulling:
        return "magnet";
      case gob::kEffectLauncherFired:
        return "launcher";
      case gob::kEffectTeleportPulse:
        return "teleporter";
      default:
        return nullptr;
    }
  }
};

class InputParts : public GameInputSource {
 public:
  // Where the pointer module put the cursor, in its 800 x 450 space; the
  // presses forwarded to the movies are made there.
  float PointerX() override { return Pointer::Get().GetPlayerState(0)->x; }
  float PointerY() override { return Pointer::Get().GetPlayerState(0)->y; }
  // The game is played on the first pad (the keyboard and mouse are its set).
  const GamePadState& PadState() override { return GetGamePadState(0); }
  MenuInputHost* MenuHost() override { return &menu; }
  void UpdatePointerOnPlane() override {
    AdvancePlacementPointer();
    UpdateChainLink();
    UpdateCogSparkles();
    AdvanceReskinLink();
  }
  LevelMenuHost menu;
};

void OnLevelApplied();
void OnResult(const PuzzleResults* results, bool solved);
LevelHubHooks HubHooks();

// The front end's flows as the driver starts them: the puzzle screens
// (puzzle_screens_link.h), and for the run report what each result was.
class LevelFrontEnd : public DriverFrontEnd {
 public:
  // A level starts once the game flow runs the game (a start without the
  // flow's controller has nothing to wait for).
  bool GameFlowReady() override {
    const GameFlowStateController* flow = GameFlowStateController::sInstance;
    return flow == nullptr || std::strcmp(flow->CurrentStateName(), "GameRunning") == 0;
  }
  // A level that starts before the save device was checked prepares it
  // first (one implementation with the boot's check).
  bool TakeStoragePreparationRequest() override { return ::TakeStoragePreparationRequest(); }
  bool StartStoragePreparationTask() override {
    if (!StartStoragePreparation()) return false;
    PresentationEventHandler::Trigger("Storage.EnableAutosaveMode");
    return true;
  }
  bool StoragePreparationRunning() override { return ::StoragePreparationRunning(); }
  bool StorageFlag() override { return BootStorageStepLeftOut(); }
  // A resource file is queued or being read. (A scripted run's game clock
  // holds meanwhile, so only a person's run sees the level wait.)
  bool ResourceLoadPending() override { return Pomkart::IsLoading(); }
  // The level's stored state stands in for the player's pick of a puzzle.
  void RestoreStoredLevel() override { OnLevelApplied(); }
  void CloseCoverflow() override {
    if (LevelCoverflowShown()) LevelShowCoverflow(false);
  }
  void SetFrontEndFlagBit0() override { Game::Instance().SetFrontEndNotification(1); }
  void RefreshHubLevelStates() override { LevelSelectHub::Get().UpdateLevelStates(); }
  void ShowPuzzleStartScreen(const datamodel::Puzzle* puzzle) override {
    ::ShowPuzzleStartScreen(puzzle, {});
  }
  // The editing camera's flights to a point and back.
  void CameraFocusPosition(const DriverPoint& at) override {
    CameraManager::Get().game_camera().FocusPosition({at.x, at.y, at.z, 0});
  }
  bool CameraFlightRunning() override { return CameraManager::Get().game_camera().IsFocusMoving(); }
  // The fly-throughs: the player may skip each one with the accept press,
  // and the first shot is a cut.
  void StartPreviewCameras(const datamodel::Puzzle* puzzle) override {
    if (puzzle == nullptr) return;
    StartShots(puzzle->PreviewCameras, puzzle->PostPreviewCameraDistanceIndex);
  }
  void StartLayoutPreviewCameras() override {
    if (gCurrentLayout == nullptr) return;
    StartShots(gCurrentLayout->PreviewCameras, gCurrentLayout->PostPreviewCameraDistanceIndex);
  }
  // A player's puzzle: both ends in one shot from a distance that holds
  // them, then the start and the goal close up; building resumes at the
  // start.
  void StartStartGoalPreviewCameras(const DriverPoint& start, const DriverPoint& goal) override {
    const float dx = goal.x - start.x, dy = goal.y - start.y;
    const float apart = std::sqrt(dx * dx + dy * dy);
    PreviewCameraRecord shots[3];
    const DriverPoint middle{(start.x + goal.x) * 0.5f, (start.y + goal.y) * 0.5f, 0};
    const DriverPoint at[3] = {middle, start, goal};
    for (int32_t i = 0; i < 3; ++i) {
      shots[i].lookAtX = at[i].x, shots[i].lookAtY = at[i].y;
      shots[i].distance = i == 0 ? std::max(kStartGoalClose, apart * kStartGoalSpread) : kStartGoalClose;
      shots[i].yOffset = kStartGoalHeight;
      shots[i].duration = 1.0f, shots[i].hold = 1.0f;
    }
    shots[1].postPreview = true;
    CameraManager::Get().game_camera().SetupPreviewCameras(true, shots, 3, 1, true);
  }
  // How far the camera looks past its target: the flight to an unlocked
  // door keeps the same framing.
  DriverPoint CameraFocusOffset() override {
    const CameraState& state = CameraManager::Get().game_camera().state;
    const cVector at = state.GetTarget();
    return {at.x - state.target.x, at.y - state.target.y, at.z - state.target.z};
  }
  void CameraResetFocus() override { CameraManager::Get().game_camera().ResetFocus(); }
  void CameraReset() override { CameraManager::Get().game_camera().Reset(); }
  void SetCameraModeBits(uint32_t bits) override {
    CameraManager::Get().game_camera().playState |= static_cast<uint8_t>(bits);
  }
  void ShowSplashScreen() override { FeSplashScreenFlow::Run({}); }
  void ReleaseSplashScreen() override { FeSplashScreenFlow::Release(); }
  // The HUD flow can put a HUD up whenever a level is in.
  bool HudExists() override { return driver != nullptr && driver->DriverPhase() != 0; }
  bool HudShown() override { return LevelHudShown(); }
  void ShowHud() override { ShowLevelHud(); }
  // Leaving the HUD: refused while the task handler walks its list, and
  // the driver then tries again at its next update.
  bool HudTaskCancellable() override { return LeaveLevelHud(); }
  void CancelHudTask() override { LeaveLevelHud(); }
  // Two updates after the HUD came up: its sparks counter, mode icon and
  // current-tool text show what is current.
  void RefreshHudPanels() override {
    if (HUDScreen* screen = HUDScreen::Current()) screen->UpdateSparks();
    Game& game = Game::Instance();
    game.UpdateModeIcon();
    game.SetCurrentToolText(std::string(game.CurrentToolText()).c_str());
  }
  // The level counts as visited in the profile's unlock records.
  void RecordLevelVisited() override {
    if (driver != nullptr && driver->LevelName()[0] != '\0')
      UnlockManager::Get().FindOrAdd(HashNameNoCase(driver->LevelName()));
  }
  // A game-mode request's start forgets the unlock celebration and stops
  // the hub's spark cogs.
  void ClearUnlockEventFlags() override {
    UnlockManager::Get().ClearUnlockEvent();
    ResetSparkCogSlots();
  }
  // The fonts come with the language; they are installed here only when
  // the boot left them out. The autosave icon is the pointer screen's task.
  void InstallFontsAndShowAutosaveIcon() override {
    if (ScaleformGFxManager::FontMovie() == nullptr) ScaleformGFxManager::InstallFonts();
  }
  bool LoadingScreenExists() override { return LoadingScreenShown(); }
  bool LoadingScreenConfirmed() override { return LoadingScreenProceedPressed(); }
  bool WorldToInterface(float x, float y, float z, float* screenX, float* screenY) override {
    return MainViewToInterface(x, y, z, screenX, screenY);
  }
  void InvokeProceedButton() override { ShowLoadingScreenProceedButton(); }
  void CloseLoadingScreen() override { CloseLevelLoadingScreen(); }
  void StartScreenFade(float seconds) override { EndScreenFade(seconds); }
  // A puzzle picked on its cog has had its start screen: its brief comes
  // up while the level comes in. A level opened with its puzzle starts from
  // the start screen, which the player has not seen yet.
  void StartPuzzleInfoFlow(const datamodel::Puzzle* puzzle, std::function<void()> done) override {
    if (TakePuzzleBriefAtStart()) {
      ShowPuzzleStartBrief(puzzle, std::move(done));
    } else {
      ::ShowPuzzleStartScreen(puzzle, std::move(done));
    }
  }
  void ShowHudScreenPrompt() override { ShowPuzzleBriefPrompt(); }
  void BeginPuzzleFlow(const datamodel::Puzzle* puzzle) override {
    OnResult(nullptr, false);
    ShowPuzzleFailed(puzzle);
  }
  // Leaving the results takes the player back to building; a solution
  // replay has no results to show: its "genius" pop-up, then building.
  void StartGeniusFlow(const PuzzleResults* results) override {
    OnResult(results, true);
    if (results != nullptr) {
      ShowPuzzleResults(*results, g_report.tier);
    } else {
      ResultPopup::ShowMessage(&popup, {[](void*) { Game::Instance().StopPlay(false); }, nullptr}, "$GUI_GENIUS",
                               {});
    }
  }
  void StartSolutionReplayFlow() override { ShowPuzzleSolutionScreen(&popup); }
  void ShowPlayerPuzzleStartScreen() override { ShowPlayerPuzzleScreen(1); }
  void ShowPlayerPuzzleResults(int32_t) override { ShowPlayerPuzzleScreen(2); }
  void ShowPlayerPuzzleVerified() override { ShowPlayerPuzzleScreen(3); }
  void AskShowSolution(const char* movie) override { AskContraptionSolution(movie); }
  void ShowDialog(const char* body, const char* yes, const char* no) override {
    ShowPlayerPuzzleTestPrompt(body, yes, no);
  }
  LevelDriver* driver = nullptr;
  ResultPopup popup;

 private:
  static constexpr float kStartGoalClose = 20.0f;
  static constexpr float kStartGoalSpread = 1.2f;
  static constexpr float kStartGoalHeight = 4.0f;

  static void StartShots(const datamodel::StoredArray<datamodel::PreviewCamera>& stored, int32_t zoomAfter) {
    PreviewCameraRecord shots[ZanvilCamera::kPreviewCameras];
    int32_t count = 0;
    const datamodel::StoredBlock* block =
        ObjectLevelManager::sInstance != nullptr ? ObjectLevelManager::sInstance->CurrentBlock() : nullptr;
    const datamodel::PreviewCamera* records = block != nullptr && stored.count > 0 ? stored.In(*block) : nullptr;
    for (uint32_t i = 0; records != nullptr && i < stored.count && count < ZanvilCamera::kPreviewCameras; ++i) {
      const datamodel::PreviewCamera& r = records[i];
      PreviewCameraRecord& shot = shots[count++];
      shot.lookAtX = r.LookAtPosition.X, shot.lookAtY = r.LookAtPosition.Y;
      shot.distance = r.Distance, shot.xOffset = r.XOffset, shot.yOffset = r.YOffset;
      shot.duration = r.Duration, shot.hold = r.Hold;
      shot.postPreview = r.UseThisAsPostPreviewCamera != 0;
    }
    CameraManager::Get().game_camera().SetupPreviewCameras(true, shots, count, zoomAfter, true);
  }
};

bool EndsWithNoCase(const char* text, const char* suffix) {
  const size_t n = std::strlen(text), m = std::strlen(suffix);
  if (m > n) return false;
  for (size_t i = 0; i < m; ++i) {
    if (std::tolower(static_cast<unsigned char>(text[n - m + i])) !=
        std::tolower(static_cast<unsigned char>(suffix[i])))
      return false;
  }
  return true;
}

void OnLevelStreamed();

// Hears the level stream and its companions; only the stream itself counts.
class LevelListener final : public SAS::SlotListener {
 public:
  void OnLoaded(int32_t, int32_t, const char* path) override {
    if (path != nullptr && !wanted.empty() && EndsWithNoCase(path, wanted.c_str())) OnLevelStreamed();
  }
  void OnCancelled(int32_t, int32_t, const char* path) override {
    Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: the level stream %s did not load\n",
                       path != nullptr ? path : "");
  }
  std::string wanted;  // the stream's file name
};

struct Start {
  float x, y;
};

struct Assembly {
  bool unlocksStarted = false;
  // The quit sequence has saved and left the level: the shutdown's save
  // would otherwise write the empty level over it.
  bool leftForQuit = false;
  PhysicsPlayWorld world;
  HudParts hud;
  PresentationParts presentation;
  InputParts input;
  LevelLinks levelLinks;
  BudgetParts budget;
  DeviceEffects deviceEffects;
  LevelUnlockLinks unlockLinks;
  LevelFrontEnd frontEnd;
  UnlockManagerDriverUnlocks unlocks{UnlockManager::Get()};
  std::optional<LevelDriver> driver;
  HudCallHost callHost{Game::Instance()};
  LevelListener listener;
  int32_t chapterSlot = -1;
  const LevelTableEntry* level = nullptr;  // the row asked for, checked by ChooseLevel
  std::string puzzle;  // the puzzle asked for, "" none
  bool haveRenderTime = false;
  int32_t lastRenderTime = 0;
  // Play watching for the run report.
  bool playing = false;
  float playTime = 0;
  std::unordered_map<uint32_t, Start> starts;
  std::unordered_map<uint32_t, double> farthest;
};

std::optional<Assembly> g_assembly;

int32_t FrameClock() { return TimeManager::GameClock(); }

int32_t CountObjects() {
  int32_t count = 0;
  gob::GameObjectManager& objects = gob::GameObjectManager::Get();
  for (gob::GameObject* o = objects.FirstObject(); o != nullptr; o = objects.NextObject(o)) ++count;
  return count;
}

// The HUD goes up with the stream; the driver then takes the level in.
void OnLevelStreamed() {
  Assembly& a = *g_assembly;
  ObjectLevelManager* levels = ObjectLevelManager::sInstance;
  if (levels == nullptr || !a.driver.has_value()) return;
  levels->SetLinks(&a.levelLinks);
  // The HUD flow puts the HUD up as the level comes in, under the loading
  // screen; the driver finds it shown.
  ShowLevelHud();
  a.driver->RequestLevel(a.level);
}

const char* PuzzleName(const datamodel::Puzzle* puzzle) {
  const datamodel::StoredBlock* block =
      ObjectLevelManager::sInstance != nullptr ? ObjectLevelManager::sInstance->CurrentBlock() : nullptr;
  const char* name = puzzle != nullptr && block != nullptr ? puzzle->PuzzleName.In(*block) : nullptr;
  return name != nullptr ? name : "";
}

// Run once after the next level's layout is in (SetLevelLoadedCallback).
void (*g_levelLoaded)(void*) = nullptr;
void* g_levelLoadedContext = nullptr;

void ReportLevelApplied();

// Right after the driver applied the layout: the report and the puzzle,
// then whoever waited for the level.
void OnLevelApplied() {
  ReportLevelApplied();
  void (*loaded)(void*) = g_levelLoaded;
  void* context = g_levelLoadedContext;
  g_levelLoaded = nullptr;
  g_levelLoadedContext = nullptr;
  if (loaded != nullptr) loaded(context);
}

void ReportLevelApplied() {
  Assembly& a = *g_assembly;
  ObjectLevelManager& levels = *ObjectLevelManager::sInstance;
  if (gCurrentLayout == nullptr) {
    Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: the level stream of %s holds no layout\n",
                       a.level->name);
    return;
  }
  g_report.level = levels.CurrentLayoutName();
  g_report.objects = CountObjects();
  KeepLevelStarted(a.level->name);
  ShowLevelCursor();
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: level %s: %d object%s placed, building\n",
                     g_report.level.c_str(), g_report.objects, g_report.objects == 1 ? "" : "s");
  if (a.puzzle.empty()) {
    EnterPlacementMode();
    return;
  }
  if (!levels.StartPuzzle(a.puzzle.c_str())) {
    Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: the level %s has no puzzle named \"%s\"\n",
                       a.level->name, a.puzzle.c_str());
    EnterPlacementMode();
    return;
  }
  a.driver->SetupObjectives();
  g_report.objects = CountObjects();
  const PuzzleObjectives& objectives = a.driver->Objectives();
  g_report.puzzle = PuzzleName(gCurrentPuzzle);
  g_report.objectives = objectives.ObjectiveCount();
  std::string types;
  for (int n = 0; n < objectives.ObjectiveCount(); ++n) {
    types += (n > 0 ? ", " : "") + std::to_string(objectives.Objective(n).type);
  }
  Plim::PrintChannel(Plim::kPrintChStd,
                     "zanvil: puzzle %s: %d objects in the level; %d objective%s of type %s, %d required\n",
                     g_report.puzzle.c_str(), g_report.objects, objectives.ObjectiveCount(),
                     objectives.ObjectiveCount() == 1 ? "" : "s", types.c_str(), objectives.RequiredCount());
  EnterPlacementMode();
}

std::string DescribeObjectives(const PuzzleObjectives& objectives) {
  std::string text;
  for (int n = 0; n < objectives.ObjectiveCount(); ++n) {
    const ObjectiveDef& def = objectives.Objective(n);
    text += n > 0 ? ", " : "";
    text += "type " + std::to_string(def.type);
    if (def.condition != 0) text += " (fails the puzzle)";
    text += objectives.Slot(n).completed ? " reached" : " not reached";
  }
  return text;
}

// A decided puzzle, as the results flow would show it.
void OnResult(const PuzzleResults* results, bool solved) {
  Assembly& a = *g_assembly;
  const PuzzleObjectives& objectives = a.driver->Objectives();
  g_report.result = solved ? "solved" : "failed";
  g_report.objectiveResults = DescribeObjectives(objectives);
  g_report.tier = solved ? objectives.ResultTier() : -1;
  g_report.score = a.driver->Score().Score();
  g_report.resultPlayTime = Game::Instance().PlayTime();
  g_report.sparksRecorded = results != nullptr ? results->newItems + results->committedPickups : 0;
  // A puzzle picked in the level (a cog of the hub) started after the load.
  if (gCurrentPuzzle != nullptr) g_report.puzzle = PuzzleName(gCurrentPuzzle);
  KeepPuzzleDecided(solved);
  if (solved) {
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: puzzle %s solved after %.2f s of play: tier %d, score %d, %d new spark%s; "
                       "objectives: %s\n",
                       g_report.puzzle.c_str(), g_report.resultPlayTime, g_report.tier, g_report.score,
                       g_report.sparksRecorded, g_report.sparksRecorded == 1 ? "" : "s",
                       g_report.objectiveResults.c_str());
  } else {
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: puzzle %s failed after %.2f s of play; objectives: %s\n",
                       g_report.puzzle.c_str(), g_report.resultPlayTime, g_report.objectiveResults.c_str());
  }
}

// Play is watched once per frame: where each object stood when play began
// and the farthest it got from there.
void WatchPlay() {
  Assembly& a = *g_assembly;
  Game& game = Game::Instance();
  gob::GameObjectManager& objects = gob::GameObjectManager::Get();
  const bool playing = g_report.level.size() > 0 && !game.IsEditMode();
  if (playing && !a.playing) {
    a.starts.clear();
    a.farthest.clear();
    for (gob::GameObject* o = objects.FirstObject(); o != nullptr; o = objects.NextObject(o))
      a.starts[o->GetId()] = {o->matrix.m[3][0], o->matrix.m[3][1]};
    ++g_report.plays;
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: play\n");
  }
  if (playing) {
    for (gob::GameObject* o = objects.FirstObject(); o != nullptr; o = objects.NextObject(o)) {
      auto start = a.starts.find(o->GetId());
      if (start == a.starts.end()) continue;
      const double d = std::hypot(o->matrix.m[3][0] - start->second.x, o->matrix.m[3][1] - start->second.y);
      double& best = a.farthest[o->GetId()];
      if (d > best) best = d;
      if (d > g_report.farthestMove) {
        g_report.farthestMove = d;
        g_report.farthestObject = o->name;
      }
    }
    a.playTime = game.PlayTime();
  }
  if (!playing && a.playing) {
    int32_t moved = 0;
    for (const auto& [id, distance] : a.farthest) moved += distance >= kMovedDistance ? 1 : 0;
    if (moved > g_report.objectsMoved) g_report.objectsMoved = moved;
    g_report.secondsPlayed += a.playTime;
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: stop after %.2f s of play; %d objects moved\n", a.playTime,
                       moved);
  }
  a.playing = playing;
  WatchEffects();
}

// The test of the player's own puzzle, started again from its screens: the
// objects' volumes come back with the level's state, which the hub's test
// restores from the puzzle as it was made.
void RestartPlayerPuzzleTest() {
  if (!g_assembly.has_value()) return;
  g_assembly->callHost.PlaySoundByName("Reset_object_volume");
  LevelSelectHub::Get().TestUserPuzzle();
}

LevelHubHooks HubHooks() {
  LevelHubHooks hooks;
  hooks.hud = &LevelHudMovie;
  hooks.hudShown = &LevelHudShown;
  hooks.showHud = &SetLevelHudShown;
  hooks.leaveLevel = &LeaveGameLevel;
  return hooks;
}

}  // namespace

void ConstructGameModules() {
  if (g_assembly.has_value()) return;
  Assembly& a = g_assembly.emplace();
  ConstructEffectsModule();
  ConstructMurloLink();
  ConstructRenderPassModules();
  ConstructLevelSkyModule();
  ConstructWiskelLink();
  // Both schema catalogues are handed to the registry here; the game
  // objects' module binds them in its Init phase.
  datamodel::AddObjectSchemaTypes();
  datamodel::AddContentDataTypes();
  gob::GameObjectManager::Get().InstallPlugin(gob::kPluginPhysics, &gob::PluginPhysics::Get());
  gob::GetGobModule();
  PhysicsManager();
  SetPhysicsClockSources(&GetPublishedPlayTime, &FrameClock);
  RegisterGameStatics();
  RegisterBudgetBarStatics();
  RegisterRadialMenuStatics();
  RegisterHudFilterStatics();
  RegisterSoundAmbienceStatics();
  ConstructStatics();
  ConstructLevelTypeClients();
  LevelResources::ConstructTypeClients();
  LevelResources::Get().SetLinks(GameLevelResourceLinks());
  InstallMusicLink();
  gob::SetPhysicsBehaviourHooks(&a.deviceEffects);
  ConstructLivingObjects();
  ConstructAnimationLink();
  Game& game = Game::Instance();
  game.SetWorld(&a.world);
  GameParts parts;
  parts.hud = &a.hud;
  parts.presentation = &a.presentation;
  parts.input = &a.input;
  parts.audio = LivingGameAudio();
  parts.welcome = InstallRewardsLink();
  parts.tutorials = InstallTutorialLink(
      {&LevelHudShown,
       []() -> const char* {
         return g_assembly.has_value() && g_assembly->driver.has_value() ? g_assembly->driver->LevelName() : "";
       },
       [] {
         if (g_assembly.has_value() && g_assembly->driver.has_value()) g_assembly->driver->ResetWorld();
       }});
  if (ObjectLevelManager::sInstance != nullptr) {
    LevelDriver& driver = a.driver.emplace(game, *ObjectLevelManager::sInstance);
    driver.SetFrontEnd(&a.frontEnd);
    driver.SetUnlocks(&a.unlocks);
    driver.SetServices(GameLevelServices());
    driver.SetAudio(parts.audio);
    driver.SetSoundLinks(&a.levelLinks);
    driver.SetHud(&a.hud);
    driver.SetFanStampHost(PaintFanStampHost());
    a.hud.driver = &driver;
    a.frontEnd.driver = &driver;
    a.unlockLinks.driver = &driver;
    UnlockManager::Get().SetLinks(&a.unlockLinks);
    a.world.score = &driver;
    SetPlacementLevelDriver(&driver);
    SetLivingLevelDriver(&driver);
    parts.level = InstallLevelHubLink(&driver, HubHooks());
    parts.score = &driver;
  }
  game.SetParts(parts);
  BudgetBar::Instance().SetHost(&a.budget);
  SetGameplayCallHost(&a.callHost);
  ConnectExternalCallsToMovies();
  InstallPlacementLink(&LevelHudMovie,
                       [](const std::string& what) {
                         Plim::PrintChannel(Plim::kPrintChStd, "zanvil: the player placed %s\n",
                                            what.c_str());
                         g_report.placed += (g_report.placed.empty() ? "" : ", ") + what;
                       });
  InstallMagnetLink();
  InstallPaintLink();
  InstallWorldModesLink();
  InstallReskinLink();
  InstallChainLink();
  InstallKeepLink();
  InstallLoadingScreenLink();
  ResetThumbnailLink();
  InstallPuzzleScreensLink(&LevelHudMovie);
  SetPlayerPuzzleHooks(
      &RestartPlayerPuzzleTest,
      [] {
        return g_assembly.has_value() && g_assembly->driver.has_value() ? g_assembly->driver->GameModeRequest()
                                                                        : 0;
      },
      [] {
        if (g_assembly.has_value() && g_assembly->driver.has_value()) g_assembly->driver->ReturnFromTest();
        EndUserPuzzleTest();
      });
  // A new HUD refreshes its play/pause button and panels two updates on and
  // answers the radial menu's load at once; the menu movies, the HUD's
  // level 6, go with it.
  InstallHudLink(
      [] {
        if (g_assembly.has_value() && g_assembly->driver.has_value()) g_assembly->driver->SetHudCountdown(2);
        BindRadialMenuToHud();
      },
      &ReleaseRadialMovies);
  RadialLevelHooks radial;
  radial.hud = &LevelHudMovie;
  radial.hudShown = &LevelHudShown;
  radial.showHud = &SetLevelHudShown;
  radial.levelName = []() -> const char* {
    return g_assembly.has_value() && g_assembly->driver.has_value() ? g_assembly->driver->LevelName() : "";
  };
  radial.resetWorld = [] {
    if (g_assembly.has_value() && g_assembly->driver.has_value()) g_assembly->driver->ResetWorld();
  };
  radial.reloadLevelState = [] {
    if (g_assembly.has_value() && g_assembly->driver.has_value()) g_assembly->driver->ReloadLevelState();
  };
  radial.startResetFlow = [] {
    if (g_assembly.has_value() && g_assembly->driver.has_value()) g_assembly->driver->StartResetFlow();
  };
  InstallHudScreensLink({radial.hud, radial.hudShown, radial.showHud, [] { Game::Instance().StopPlay(false); }});
  InstallOptionsLink([shown = radial.hudShown, show = radial.showHud] {
    if (show && !(shown && shown())) show(true);
  });
  RadialScreensHooks screens;
  screens.hudShown = radial.hudShown;
  screens.showHud = radial.showHud;
  screens.testUserPuzzle = [] { LevelSelectHub::Get().TestUserPuzzle(); };
  InstallRadialScreensLink(std::move(screens));
  InstallRadialLink(std::move(radial));
  InstallCameraInputLink(&a.input.menu);
  InstallCursorLink(&a.input.menu);
  SetDialogActiveHook([](bool active) { Game::Instance().SetDialogActive(active); });
  g_report = GameRunReport();
}

void DestroyGameModules() {
  if (!g_assembly.has_value()) return;
  Assembly& a = *g_assembly;
  RemoveLevelHubLink();
  RemoveLoadingScreenLink();
  ResetThumbnailLink();
  RemovePuzzleScreensLink();
  RemoveCursorLink();
  RemoveCameraInputLink();
  RemoveKeepLink();
  RemoveHudLink();
  RemoveRadialLink();
  RemoveRadialScreensLink();
  RemoveHudScreensLink();
  RemoveOptionsLink();
  RemoveChainLink();
  RemoveMagnetLink();
  RemovePaintLink();
  RemoveWorldModesLink();
  RemoveReskinLink();
  RemovePlacementLink();
  SetDialogActiveHook(nullptr);
  SetExternalCallEntry(nullptr);
  SetGameplayCallHost(nullptr);
  Game& game = Game::Instance();
  // The Game lets go of the driver before the driver goes.
  game.SetParts(GameParts());
  RemoveRewardsLink();
  RemoveTutorialLink();
  DestroyAnimationLink();
  DestroyLivingObjects();
  game.SetWorld(nullptr);
  a.world.score = nullptr;
  UnlockManager::Get().SetLinks(nullptr);
  BudgetBar::Instance().SetHost(nullptr);
  a.driver.reset();
  gob::SetPhysicsBehaviourHooks(nullptr);
  RemoveMusicLink();
  LevelResources::Get().SetLinks(nullptr);
  LevelResources::DestroyTypeClients();
  DestroyLevelTypeClients();
  DestroyStatics();
  SetPhysicsClockSources(nullptr, nullptr);
  gob::GameObjectManager::Get().InstallPlugin(gob::kPluginPhysics, nullptr);
  DestroyWiskelLink();
  DestroyLevelSkyModule();
  DestroyRenderPassModules();
  DestroyMurloLink();
  DestroyEffectsModule();
  g_assembly.reset();
}

bool StartGameLevel(const LevelTableEntry* level, const char* puzzle) {
  if (!g_assembly.has_value() || level == nullptr) return false;
  Assembly& a = *g_assembly;
  const std::string stream = LevelStreamPath(*level);
  SAS::SlotGroupRecord* chapter = SAS::GlobalSlotManager::FindSlotGroup(SAS::HashName("QRMChapter"), 0);
  if (chapter == nullptr || chapter->slotCount == 0 || !a.driver.has_value()) {
    Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: no chapter slot for the level %s\n", level->name);
    return false;
  }
  // The Game has started: the score's bonus table and the spark records.
  a.driver->Start();
  // The spark records start once a run: a level the hub loads later keeps
  // what the player earned before it.
  if (!a.unlocksStarted) UnlockManager::Get().Init();
  a.unlocksStarted = true;
  PrepareSparkCogSlots();
  gLevelRestartFlag = 0;  // set again once the puzzle-start screen starts a puzzle
  KeepGameStarted();
  a.level = level;
  a.puzzle = puzzle != nullptr ? puzzle : "";
  a.chapterSlot = chapter->firstSlot;
  a.listener.wanted = level->name + std::string(".str");
  return SAS::LoadSlotWithCompanion(a.chapterSlot, stream.c_str(), &a.listener);
}

void StopGameLevel() {
  if (!g_assembly.has_value() || g_assembly->leftForQuit) return;
  Assembly& a = *g_assembly;
  WatchPlay();
  if (a.playing) {
    // The run ends in play: what was played still counts.
    g_report.secondsPlayed += a.playTime;
    int32_t moved = 0;
    for (const auto& [id, distance] : a.farthest) moved += distance >= kMovedDistance ? 1 : 0;
    if (moved > g_report.objectsMoved) g_report.objectsMoved = moved;
    a.playing = false;
  }
  ResetSparkCogSlots();
  StoreLevelThumbnail();
  SaveAndReloadLevel();
  CheckStoredThumbnail();
  LeaveGameLevel();
}

void StopGameLevelForQuit() {
  if (!g_assembly.has_value()) return;
  StopGameLevel();
  g_assembly->leftForQuit = true;
}

void LeaveGameLevel() {
  if (!g_assembly.has_value()) return;
  Assembly& a = *g_assembly;
  LeavePlacementMode();
  HideLevelCursor();
  if (a.driver.has_value() && a.driver->DriverPhase() != 0) {
    a.driver->UnloadLevel();
    a.driver->SetPhase(static_cast<int32_t>(LevelPhase::kNoLevel));
  } else if (ObjectLevelManager::sInstance != nullptr) {
    ObjectLevelManager::sInstance->UnloadLayout();
  }
  ReleaseRadialMovies();
  EndLevelHud();
  if (a.chapterSlot >= 0) SAS::UnloadSlot(a.chapterSlot);
  a.chapterSlot = -1;
  a.listener.wanted.clear();
}

void AdvanceGameMovies(const int32_t* renderTime) {
  if (!g_assembly.has_value() || renderTime == nullptr) return;
  Assembly& a = *g_assembly;
  const int32_t now = *renderTime;
  // Clock values wrap; a step backwards is no time.
  const int32_t step =
      a.haveRenderTime
          ? static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(a.lastRenderTime))
          : 0;
  a.lastRenderTime = now;
  a.haveRenderTime = true;
  const float seconds = step > 0 ? static_cast<float>(step) / kClockPerSecond : 0.0f;
  ScaleformGFxManager::Advance(seconds);
  AdvanceIntroMovie(seconds);
  AdvanceRadialLink();
  TickRewardsLink();
  WatchPlay();
}

const GameRunReport& GetGameRunReport() { return g_report; }

void SetLevelLoadedCallback(void (*loaded)(void* context), void* context) {
  g_levelLoaded = loaded;
  g_levelLoadedContext = loaded != nullptr ? context : nullptr;
}

bool RequestContentMode(int32_t mode) {
  return g_assembly.has_value() && g_assembly->driver.has_value() && g_assembly->driver->SetGameModeRequest(mode);
}

bool StartLayoutPuzzle(uint32_t nameHash) {
  ObjectLevelManager* levels = ObjectLevelManager::sInstance;
  const datamodel::StoredBlock* block = levels != nullptr ? levels->CurrentBlock() : nullptr;
  const datamodel::Layout* layout = levels != nullptr ? levels->CurrentLayout() : nullptr;
  if (!g_assembly.has_value() || layout == nullptr || block == nullptr || nameHash == 0) return false;
  const datamodel::Puzzle* puzzles = layout->LayoutPuzzles.In(*block);
  for (uint32_t i = 0; puzzles != nullptr && i < layout->LayoutPuzzles.count; ++i) {
    if (puzzles[i].PuzzleName.hash != nameHash) continue;
    const char* name = puzzles[i].PuzzleName.In(*block);
    if (name == nullptr || !levels->StartPuzzle(name)) return false;
    if (g_assembly->driver.has_value()) g_assembly->driver->SetupObjectives();
    g_report.puzzle = name;
    return true;
  }
  return false;
}

bool FreeCreationGoalReachedInLevel() {
  return g_assembly.has_value() && g_assembly->driver.has_value() && g_assembly->driver->FreeGoalFlag();
}

void ShowLevelHudAgain() {
  if (g_assembly.has_value()) ShowLevelHud();
}
