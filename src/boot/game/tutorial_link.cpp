/*
 * Connects the tutorial scripts and help prompts to the running game, and records what they showed
 * for the summary. One TutorialLink object is both the game's tutorial slot and the host the
 * tutorials question: each update lists the live objects, runs the manager, and the scripts call
 * back into the same object for game state or to show boxes. The free functions below act on that
 * object while it is installed and otherwise return a neutral answer. The completion bits live in
 * the manager while a link exists and in g_savedBits between links, and the report survives the
 * link's removal so that the summary can still be printed.
 */
#include "boot/game/tutorial_link.h"

#include <strings.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "boot/game/living_link.h"
#include "boot/game/puzzle_screens_link.h"
#include "framework/input/controller/controller_update.h"
#include "framework/time/time_manager.h"
#include "frontend/gfx/gfx_manager.h"
#include "frontend/puzzle/message_screens.h"
#include "frontend/tutorials/help_prompts.h"
#include "frontend/tutorials/tutorial_boxes.h"
#include "frontend/tutorials/tutorials.h"
#include "boot/game/radial_link.h"
#include "frontend/hub/level_select_hub.h"
#include "frontend/presentation/game_flow.h"
#include "frontend/puzzle/message_screens.h"
#include "frontend/puzzle/puzzle_flow.h"
#include "frontend/screens/fe_screen.h"
#include "frontend/storage/storage_tasks.h"
#include "frontend/tasks/task_handler.h"
#include "gameplay/cameras/camera_manager.h"
#include "gameplay/cameras/game_cameras.h"
#include "gameplay/chains/zanvil_chain.h"
#include "gameplay/game/game.h"
#include "gameplay/magnet/magnet_style.h"
#include "gameplay/radial/radial_menu.h"
#include "gameplay/unlock/unlock_manager.h"
#include "gameplay/game/game_parts.h"
#include "gameplay/hud/hud_screen.h"
#include "gameplay/objects/level_objects.h"
#include "gameplay/placement/object_placement.h"
#include "gameplay/tutorial/level_tutorials.h"
#include "gameplay/tutorial/puzzle_tutorial.h"
#include "gameplay/tutorial/tutorial_steps.h"
#include "objects/gob/game_objects.h"
#include "online/snapshot/snapshot_save.h"
#include "services/core/print.h"

namespace {

// Action 7 (Enter, space, the pad's A) held: pair 4 of the navigation word.
constexpr uint32_t kNavigationAccept = 1u << 8;
constexpr float kClockTicksPerSecond = 3000.0f;
// No creation mode works a link of this type: the chain answers its
// current link's type (-1 without one) and fills nothing.
constexpr int32_t kNoChainWork = -1;

// What one script did in this run. The steps are a set, so a step visited on many updates is
// listed once and the summary prints them in rising order.
struct ScriptReport {
  std::string script;
  int32_t texts = 0;
  std::string lastText;
  std::set<int32_t> steps;
  bool finished = false;
  int32_t restarts = 0;  // redone from the radial menu
};

struct TutorialReport {
  std::vector<ScriptReport> scripts;  // in the order they first ran
  std::vector<std::string> notRepeated;
  int32_t prompts = 0;
  std::string lastPrompt;

  // Finds the script's record or appends one. The reference points into a vector, so it must not
  // be kept across a later call that may append.
  ScriptReport& Of(const char* name) {
    for (ScriptReport& r : scripts)
      if (r.script == name) return r;
    scripts.push_back(ScriptReport());
    scripts.back().script = name;
    return scripts.back();
  }
  // Looks without creating, so asking about a script that did not run adds no line to the summary.
  const ScriptReport* Find(const char* name) const {
    for (const ScriptReport& r : scripts)
      if (r.script == name) return &r;
    return nullptr;
  }
};

TutorialReport g_report;
uint32_t g_savedBits = 0;  // a profile's word taken in before the link is up

// ZANVIL_TUTORIALS_SEEN=1: a scripted player who has been through every
// tutorial before (a new profile counts them all done), so that a run made
// to try one screen is not held by a level's first-visit tutorial.
uint32_t SeenTutorials() {
  const char* seen = std::getenv("ZANVIL_TUTORIALS_SEEN");
  // One bit per script from bit 0 up: with five scripts, (1 << 5) - 1 = 31 sets bits 0 to 4. The
  // shift needs a count below 32. Any value other than exactly "1" gives 0.
  return seen != nullptr && std::strcmp(seen, "1") == 0 ? (1u << kTutorialScriptCount) - 1u : 0u;
}

class TutorialLink final : public GameTutorials,
                           public TutorialWorld,
                           public TutorialsHost,
                           public TutorialBoxHost,
                           public HelpPromptHost {
 public:
  // The manager receives plain pointers to the scripts while puzzle and levelScripts_ keep
  // ownership, so those members must stay in place as long as the manager runs. g_savedBits brings
  // in a profile that was loaded before the link existed.
  explicit TutorialLink(TutorialLinkHooks hooks) : hooks_(std::move(hooks)), levelScripts_(MakeLevelTutorials()) {
    manager.AddScript(&puzzle);
    for (auto& script : levelScripts_) manager.AddScript(script.get());
    manager.Init(this, this, this);
    manager.ApplyTutorialFlagBits(g_savedBits | SeenTutorials());
    SetTutorialBoxHost(this);
    // The modal messages are the message flow's, as every short notice is.
    ModalBoxRoute route;
    // The route is a set of plain functions, so it holds no pointer to this object; the box host
    // set above does, which is why the destructor has to clear it.
    route.show = &FeMessageFlow::ShowTutorialBox;
    route.screen = []() -> FeScreen* { return MessageFlowScreenSlot().screen; };
    route.drop = &FeMessageFlow::Destroy;
    SetModalBoxRoute(route);
  }
  // Withdraws what the constructor registered globally. The message queue goes first, while the
  // modal route and the box host are still in place.
  ~TutorialLink() override {
    TutorialMessageQueue::Destroy();
    SetModalBoxRoute({});
    SetTutorialBoxHost(nullptr);
  }

  // GameTutorials: the Game calls the slot only while a level is in.
  void TutorialUpdate(GameActionSet& actions) override {
    // The order matters. The objects are gathered first because scripts read them during Update,
    // done tutorials are noted before Update can start another, and the current prompt is
    // remembered so that a new one can be told apart afterwards.
    manager.SetEnabled(true);
    GatherObjects();
    NoteDoneTutorialOfLevel();
    HelpPrompt* before = manager.HelpPrompts().Current();
    manager.Update(actions);
    NotePrompt(before);
    // While a script is current its step is recorded on each update. running_ remembers it, so the
    // first update without a current script can tell which one ended; one that ended without being
    // Done stays "not finished" in the report.
    if (TutorialScript* s = manager.GetCurrent()) {
      running_ = s;
      g_report.Of(s->GetName()).steps.insert(s->CurrentStep());
    } else if (running_ != nullptr) {
      ScriptReport& r = g_report.Of(running_->GetName());
      if (running_->Done() && !r.finished) {
        r.finished = true;
        Plim::PrintChannel(Plim::kPrintChStd, "zanvil: tutorial: %s finished\n", running_->GetName());
      }
      running_ = nullptr;
    }
  }

  // TutorialWorld.
  bool PuzzleLoaded() override { return gCurrentPuzzle != nullptr; }
  int32_t PuzzleScreenState() override { return CurrentPuzzleFlowState(); }
  // Without a hudShown hook the texts count as visible.
  bool TutorialTextsHidden() override { return hooks_.hudShown && !hooks_.hudShown(); }
  void ShowSubtitleBoxMessage(const char* text, int32_t y, bool showPrompt) override {
    ::ShowSubtitleBoxMessage({}, text, y, showPrompt);
    Shown("subtitle box", TutorialBoxScreen(), text);
  }
  void ShowTutorialSideBoxMessage(const char* text, bool showPrompt) override {
    ::ShowTutorialSideBoxMessage({}, text, showPrompt);
    Shown("side box", TutorialBoxScreen(), text);
  }
  // The world's and the manager's close: the one box.
  void CloseTutorialBox() override { ::CloseTutorialBox(); }
  // The leading :: is needed here: without it the member would call itself without end.
  void SetModalMessagePosition(int32_t y) override { ::SetModalMessagePosition(y); }
  // Called again for as long as the script waits on the message. The state before the offer is
  // compared with the state after it, so the text is reported only when the box comes up, not on
  // each call. False means that the message is over and the script may go on.
  bool OfferTutorialMessage(const char* text) override {
    const bool before = TutorialMessageQueue::Showing();
    const bool running = TutorialMessageQueue::Offer(text);
    if (!before && TutorialMessageQueue::Showing()) Shown("message box", TutorialMessageQueue::Screen(), text);
    if (!running)
      Plim::PrintChannel(Plim::kPrintChStd, "zanvil: tutorial: the player closed the message \"%s\"\n", text);
    return running;
  }
  bool IsEditMode() override { return Game::Instance().IsEditMode(); }
  // A preview counts only while placement is the current mode, so one left in an unused mode does
  // not satisfy a script.
  bool PlacementHasPreview() override {
    ObjectPlacementStyle& mode = ObjectPlacementStyle::Get();
    return Game::Instance().CurrentMode() == &mode && mode.Preview() != nullptr;
  }
  uint32_t CountPlacedObjects() override { return ::CountPlacedObjects(*this); }
  int32_t PuzzleFlowState() override { return CurrentPuzzleFlowState(); }
  // The editing camera's scripted flight: running (bit 3), ended (bit 6).
  bool CameraSettled() override { return (Camera() == nullptr ? 0 : Camera()->bits & ZanvilCamera::kPreviewRunning) == 0; }
  // Not the opposite of CameraSettled. With only the finished bit set, both answer true: the
  // flight has stopped but its end is still flagged. Without a camera, settled is true and moving
  // is false.
  bool CameraMoving() override {
    return Camera() != nullptr &&
           (Camera()->bits & (ZanvilCamera::kPreviewRunning | ZanvilCamera::kPreviewFinished)) != 0;
  }
  // A read that consumes: it clears the moved bit, so one camera movement answers true once and
  // the next call waits for a new one.
  bool TakeZoomUse() override {
    ZanvilCamera* camera = Camera();
    if (camera == nullptr || (camera->bits & ZanvilCamera::kMoved) == 0) return false;
    camera->bits = static_cast<uint8_t>(camera->bits & ~ZanvilCamera::kMoved);
    return true;
  }
  // The placement mode's selection: the object its context menu is on, or
  // the one being dragged.
  int32_t SelectedObject() override { return IndexOf(SelectedGameObject()); }
  // Turning or scaling the selection changes it.
  float AdjustmentValue() override {
    // Folds turn and scale into one number for a script to compare between updates. An unturned
    // object at scale 1 gives 0 + 8 * 1 = 8, a quarter turn about 1.57 + 8 = 9.57, and doubling
    // the unturned object gives 16. Without a selection it is 0.
    const gob::GameObject* o = SelectedGameObject();
    if (o == nullptr) return 0.0f;
    const float angle = std::atan2(o->matrix.m[0][1], o->matrix.m[0][0]);
    const float scale = std::sqrt(o->matrix.m[0][0] * o->matrix.m[0][0] + o->matrix.m[0][1] * o->matrix.m[0][1]);
    return angle + 8.0f * scale;
  }
  int32_t ContextAction() override { return RadialLastContextAction(); }
  // The page the radial menu shows (1 the context menu), 0 while it is shut.
  int32_t RadialMenuState() override {
    // The page counts only in the fully open state; in any other state the answer is 0, whatever
    // page was set last. RadialDisplayPhase gives the state itself.
    const RadialMenuManager& m = RadialMenuManager::Get();
    return m.mState == kRadialOpen ? m.mPage : 0;
  }
  int32_t RadialDisplayPhase() override { return RadialMenuManager::Get().mState; }
  bool IsGuideModeActive(int32_t modeIndex) override {
    const ToolStyle* mode = Game::Instance().CurrentMode();
    if (mode == nullptr) return false;
    // The indices are the callers' own numbering, not the values of Kind, so they must stay as
    // they are. One kind serves two of them: a magnet mode that places creatures answers to 6 and
    // not to 5, any other magnet mode to 5 and not to 6.
    switch (modeIndex) {
      case 0:
        return mode->GetKind() == ToolStyle::Kind::kObjectPlacement;
      case 1:
        return mode->GetKind() == ToolStyle::Kind::kPaint;
      case 2:
        return mode->GetKind() == ToolStyle::Kind::kReskin;
      case 3:
        return mode->GetKind() == ToolStyle::Kind::kDecorate;
      case 4:
        return mode->GetKind() == ToolStyle::Kind::kStickyTag;
      case 5:
        return mode->GetKind() == ToolStyle::Kind::kMagnet && !mode->PlacesCreatures();
      case 6:
        return mode->GetKind() == ToolStyle::Kind::kMagnet && mode->PlacesCreatures();
      case 7:
        return mode->GetKind() == ToolStyle::Kind::kAcetate;
      case 8:
        return mode->GetKind() == ToolStyle::Kind::kFlipBook;
      case 9:
        return mode->GetKind() == ToolStyle::Kind::kWeather;
      default:
        return false;
    }
  }
  // A puzzle's flow began: its start screen is up or the puzzle is in.
  // The coverflow-call icon bounces again: the kit holds what to place next.
  void RestartHighlightPulse() override { Game::Instance().RestartHighlightPulse(); }
  // The free-creation tutorial advances on the radial button, so the menus
  // stay shut while it runs.
  void SetFreeCreationTutorial(bool on) override {
    // Two separate settings that must change together: the lock bit holds the input, the flag
    // tells the game that the tutorial runs. Setting only one would leave the other behind when
    // the tutorial ends.
    Game::Instance().SetInputLockBits(Game::kInputLockFreeCreationTutorial, on);
    Game::Instance().SetFreeCreationTutorial(on);
  }
  void SetMagnetHint(bool on) override { MagnetStyle::Get().SetPlacingLock(on); }
  // The next prop's preview, in the magnet mode only: a preview made for a
  // mode not in use would stand in the level with nobody to place it.
  void CreateNextProp() override {
    MagnetStyle& magnet = MagnetStyle::Get();
    if (Game::Instance().CurrentMode() == &magnet) magnet.CreatePreview();
  }
  bool PuzzleFlowStarted() override {
    return CurrentPuzzleFlowState() == FePuzzleFlow::kStart || gCurrentPuzzle != nullptr;
  }
  bool InputFree() override { return ScaleformGFxManager::FocusLevel() == 0; }
  int32_t ChainLinkType() override { return ZanvilChain::OnModeWork(kNoChainWork); }
  bool ChainLinkActive() override { return ZanvilChain::IsLinkActive(); }
  float ChainProgress() override { return ZanvilChain::Get().fill; }
  void AdvanceChain() override { ZanvilChain::Advance(); }
  bool MagnetHasSelection() override { return MagnetStyle::Get().Moved() != nullptr; }
  // The last context action is shared by the modes, so it is passed on only while a magnet mode is
  // current; otherwise the answer is 0.
  int32_t MagnetContextAction() override {
    const ToolStyle* mode = Game::Instance().CurrentMode();
    return mode != nullptr && mode->GetKind() == ToolStyle::Kind::kMagnet ? RadialLastContextAction() : 0;
  }
  float MagnetRotation() override { return MagnetStyle::Get().Angle(); }
  float MagnetScale() override { return MagnetStyle::Get().Scale(); }
  bool TooltipVisible() override { return Game::Instance().ToolTipVisible(); }
  bool DialogShown() override { return DialogScreenSlot().screen != nullptr; }
  void SetHubIconsHidden(bool hidden) override {
    if (hidden) {
      LevelSelectHub::Get().HideIcons();
    } else {
      LevelSelectHub::Get().ShowIcons();
    }
  }
  void ResetHubEffects() override {
    if (LevelSelectHubHost* host = LevelSelectHub::Get().Host()) host->StopCogEffects();
  }
  // Looks the entry up by name and points the camera at its object. True only when the camera was
  // actually given a target.
  bool FocusCameraOnHubEntry(const char* loaderObject) override {
    LevelSelectHub& hub = LevelSelectHub::Get();
    LevelSelectHubHost* host = hub.Host();
    ZanvilCamera* camera = Camera();
    if (host == nullptr || camera == nullptr || loaderObject == nullptr) return false;
    for (int32_t i = 0; i < hub.EntryCount(); ++i) {
      const HubEntry& e = hub.Entry(i);
      float x = 0, y = 0;
      // The position is asked for only when the name matches. A matching entry whose object has no
      // position is passed over and the search goes on.
      if (e.name != loaderObject || !host->ObjectPosition(e.objectId, &x, &y)) continue;
      cVector at{};
      at.x = x;
      at.y = y;
      camera->FocusPosition(at);
      return true;
    }
    return false;
  }
  void ResetCameraFocus() override {
    if (ZanvilCamera* camera = Camera()) camera->ResetFocus();
  }
  // The template hash of the object about to be placed, or 0 when placement is not the current
  // mode or has no preview.
  uint32_t HeldTemplate() override {
    ObjectPlacementStyle& mode = ObjectPlacementStyle::Get();
    gob::GameObject* held = Game::Instance().CurrentMode() == &mode ? mode.Preview() : nullptr;
    return held != nullptr ? held->entryHash : 0;
  }
  // Handed out by reference: the contents are those of the last GatherObjects and are replaced at
  // the next update.
  const std::vector<TutorialObject>& Objects() override { return objects_; }
  uint32_t CompletionMask() override { return manager.TutorialFlagBits(); }

  // Only tasks that answer no click block the input before the interface
  // sees it: a timed message, and the storage's boot tasks. A message that
  // waits for its button (a chain's award) must get the click, so it only
  // holds the level's input (below), after the interface had its turn.
  bool InputBlockingTaskRunning() override {
    return FeSimpleMessage::TimeOutRunning() || Task_CreatePMC::sCurrent != nullptr ||
           Task_PrepareDevStorage::sCurrent != nullptr;
  }
  // A message shown over the level (a chain's award) holds the input the
  // Game was told to hold until it closes.
  bool InputHoldingTaskRunning() override { return FeMessageFlow::Active(); }

  // TutorialsHost.
  // A finished tutorial is kept in the profile at once.
  void OnTutorialCompleted() override {
    // At most one such save task at a time: a completion that arrives while one is current starts
    // no second.
    if (Task_SaveNow::sCurrent == nullptr)
      Presentation::TaskHandler::Create<Task_SaveNow>("Presentation:TaskHandler::Task_SaveNow");
  }
  void ClearHubIconsHidden() override { LevelSelectHub::Get().ShowIcons(); }
  int32_t GameMode() override { return Game::Instance().GameMode(); }
  // A snapshot of where the player is, which decides the tutorials that belong here. Without a
  // puzzle the hash is 0, and without a levelName hook the name is empty.
  TutorialLevelState LevelState() override {
    TutorialLevelState s;
    s.levelName = hooks_.levelName ? hooks_.levelName() : "";
    s.puzzleLoaded = gCurrentPuzzle != nullptr;
    s.puzzleHash = gCurrentPuzzle != nullptr ? gCurrentPuzzle->PuzzleName.hash : 0;
    s.gameMode = Game::Instance().GameMode();
    return s;
  }
  void ResetWorld() override {
    if (hooks_.resetWorld) hooks_.resetWorld();
  }
  void ClearMessageClosed() override { TutorialMessageQueue::ClearClosed(); }

  // TutorialBoxHost.
  bool AcceptDown() override {
    // Falls back to pad 0 when there is no primary pad, so a box can still be answered.
    int32_t pad = 0;
    if (!GetPrimaryPad(&pad)) pad = 0;
    return (GetNavigationPadState(pad).buttons & kNavigationAccept) != 0;
  }
  void PlayGameAudioEvent(int32_t event) override {
    // Without a game audio object the event is dropped.
    if (GameAudio* audio = LivingGameAudio()) audio->PlayAudioEvent(event);
  }

  // HelpPromptHost.
  bool FreeCreationLevel() override { return IsFreeCreationLevel(); }
  bool IconsHidden() override { return LevelSelectHub::Get().IconsHidden(); }
  int32_t TotalSparks() override { return UnlockManager::Get().GetTotalSparks(); }
  bool TestingUgp() override { return Game::Instance().GameMode() == 2; }
  bool VerifiedPuzzle() override { return PlayerPuzzleValidated(); }
  // The zoom action's button (bit 20 of the pad's word).
  bool ZoomButtonDown() override {
    int32_t pad = 0;
    if (!GetPrimaryPad(&pad)) pad = 0;
    return (GetGamePadState(pad).buttons & (1u << 20)) != 0;
  }
  // Neither following play nor in a scripted flight, nor held by an
  // unlock's camera that has not begun.
  bool CameraFree() override {
    // No camera counts as free, so a prompt is not held back by its absence. Otherwise any one of
    // the three bits is enough to answer false.
    const ZanvilCamera* camera = Camera();
    if (camera == nullptr) return true;
    return (camera->bits & (ZanvilCamera::kPlaySeen | ZanvilCamera::kPreviewRunning)) == 0 &&
           (camera->bits & ZanvilCamera::kUnlockActive) == 0;
  }
  int32_t CompletedChains() override {
    const ZanvilChain::State& chain = ZanvilChain::Get();
    // The chain in progress counts as complete once its link has passed 100: chain 2 at link 101
    // gives 3, at link 100 still 2.
    return chain.chain + (chain.link > 100 ? 1 : 0);
  }
  bool LastLinkDone() override { return ZanvilChain::IsLastLinkDone(); }
  bool FlourishPending() override { return ZanvilChain::IsFlourishPending(); }
  // Clock ticks turned into seconds: 4500 ticks / 3000 = 1.5 s.
  float Now() override { return static_cast<float>(TimeManager::GameClock()) / kClockTicksPerSecond; }
  bool HudUp() override { return HudMovie() != nullptr; }
  bool HudBlocked() override {
    return HUDScreen::Current() != nullptr && HUDScreen::Current()->IsMenuOrCoverflowShown();
  }
  bool CoverflowShown() override { return HUDScreen::Current() != nullptr && HUDScreen::Current()->CoverflowShown(); }
  bool InputFocusHeld() override { return ScaleformGFxManager::FocusLevel() != 0; }
  bool PaintMode() override {
    ToolStyle* mode = Game::Instance().CurrentMode();
    return mode != nullptr && mode->GetKind() == ToolStyle::Kind::kPaint;
  }
  bool PuzzleOrTest() override {
    const int32_t mode = Game::Instance().GameMode();
    // Mode 2 is included, so this is also true whenever TestingUgp is.
    return mode >= 2 && mode <= 4;
  }
  bool HomeLevel() override { return IsHomeLevel(); }
  bool EditMode() override { return Game::Instance().IsEditMode(); }
  bool CreationModeCurrent() override { return Game::Instance().CurrentMode() != nullptr; }
  // The player's puzzle played now: the loaded puzzle's name.
  std::string UgpName() override {
    // The puzzle's name has to be resolved against the level's stored block, so both the puzzle
    // and the block are needed; if either is absent, the name is empty.
    const datamodel::StoredBlock* block =
        ObjectLevelManager::sInstance != nullptr ? ObjectLevelManager::sInstance->CurrentBlock() : nullptr;
    const char* name = gCurrentPuzzle != nullptr && block != nullptr ? gCurrentPuzzle->PuzzleName.In(*block) : nullptr;
    return name != nullptr ? name : "";
  }
  // The creation played (a local one, or a downloaded one): its name.
  std::string SnapshotName() override {
    const uint16_t* name = gCurrentSnapshot.loadedProfile.Name;
    std::string out;
    // Stops at the terminator or at the end of the array, so a name that fills the array is still
    // read within bounds.
    for (size_t i = 0; i < sizeof(gCurrentSnapshot.loadedProfile.Name) / sizeof(name[0]) && name[i] != 0; ++i)
      out += name[i] < 0x100 ? static_cast<char>(name[i]) : '?';
    return out;
  }
  bool InvokeHud(const char* method, const char* text) override {
    // The text goes in as the argument of "%s" and not as the format, so a percent sign in it
    // stays plain text.
    return InvokeMovie(HudMovie(), method, "%s", {MovieValue::String(text)});
  }

  Tutorials manager;
  PuzzleTutorial puzzle;

 private:
  static MovieSlot* HudMovie() { return HUDScreen::Current() != nullptr ? HUDScreen::Current()->HudMovie() : nullptr; }
  // Null when no game camera exists; the callers above each handle that.
  static ZanvilCamera* Camera() {
    CameraManager& cameras = CameraManager::Get();
    return cameras.has_game_camera() ? &cameras.game_camera() : nullptr;
  }
  static gob::GameObject* SelectedGameObject() {
    const ObjectPlacementStyle& mode = ObjectPlacementStyle::Get();
    if (Game::Instance().CurrentMode() != &mode) return nullptr;
    // The object under the context menu wins over the one being dragged. In another mode than
    // placement there is no selection.
    gob::GameObject* o = mode.ContextTarget();
    return o != nullptr ? o : mode.Dragged();
  }
  // Its place among the live objects as GatherObjects lists them.
  static int32_t IndexOf(gob::GameObject* object) {
    // Walks and filters exactly as GatherObjects does, so the result indexes objects_; the two
    // loops must change together. A part of a larger object maps to its root: for the live list A,
    // a child of A, B, the child gives 0 and B gives 1. No object, or one not found, gives -1.
    if (object == nullptr) return -1;
    const gob::GameObject* root = object->GetRoot();
    int32_t index = 0;
    gob::GameObjectManager& objects = gob::GameObjectManager::Get();
    for (gob::GameObject* o = objects.FirstObject(); o != nullptr; o = objects.NextObject(o)) {
      if (o->GetRoot() != o) continue;
      if (o == root) return index;
      ++index;
    }
    return -1;
  }

  // The live objects as the scripts see them, once per update.
  void GatherObjects() {
    // Rebuilt from nothing on each update, so objects that have gone leave no entry. Only roots
    // are listed, which makes an object built of several parts count once.
    objects_.clear();
    gob::GameObjectManager& objects = gob::GameObjectManager::Get();
    for (gob::GameObject* o = objects.FirstObject(); o != nullptr; o = objects.NextObject(o)) {
      if (o->GetRoot() != o) continue;
      TutorialObject t;
      t.templateHash = o->entryHash;
      t.name = o->name;
      t.placed = (o->flags & gob::kFlagPlacedByPlayer) != 0;
      t.held = (o->flags & gob::kFlagMagnetHeld) != 0;
      t.mirrored = (o->flags & gob::kFlagMirrored) != 0;
      objects_.push_back(t);
    }
  }

  // Said only for a box whose movie is up to draw it.
  void Shown(const char* box, FeTutorialTextBox* screen, const char* text) {
    if (screen == nullptr || !screen->HasMovie()) {
      Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: tutorial: the %s for \"%s\" has no movie\n", box, text);
      return;
    }
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: tutorial: %s %s shows \"%s\"\n", box,
                       screen->GetMovieSlot()->file.c_str(), text);
    // A text shown while no script is current is printed but counted for none.
    if (TutorialScript* s = manager.GetCurrent()) {
      ScriptReport& r = g_report.Of(s->GetName());
      ++r.texts;
      r.lastText = text;
    }
  }

  void NotePrompt(HelpPrompt* before) {
    HelpPrompt* now = manager.HelpPrompts().Current();
    // Prompts are compared by address, so one that stays up over many updates is counted only when
    // it first appears.
    if (now == nullptr || now == before) return;
    const std::string& text = manager.HelpPrompts().LastShownText();
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: help prompt: \"%s\" at %.1f s of the game clock%s\n", text.c_str(),
                       static_cast<double>(Now()), HudMovie() != nullptr ? " on the HUD" : " (no HUD to show it)");
    ++g_report.prompts;
    g_report.lastPrompt = text;
  }

  // A finished tutorial whose level is current is not shown again; said once.
  void NoteDoneTutorialOfLevel() {
    // Runs on each update but speaks only while no tutorial is current. A script is noted if it is
    // done, belongs to this level, has no record from this run and is not yet in notRepeated; that
    // last test keeps the line from repeating.
    if (manager.GetCurrent() != nullptr) return;
    const TutorialLevelState level = LevelState();
    auto note = [&](TutorialScript& s) {
      if (!s.Done() || !IsTutorialLevel(s.GetLevelIndex(), level)) return;
      if (g_report.Find(s.GetName()) != nullptr) return;  // ran in this run
      for (const std::string& n : g_report.notRepeated)
        if (n == s.GetName()) return;
      g_report.notRepeated.push_back(s.GetName());
      Plim::PrintChannel(Plim::kPrintChStd, "zanvil: tutorial: %s is done in this profile; not shown again\n",
                         s.GetName());
    };
    note(puzzle);
    for (auto& s : levelScripts_) note(*s);
  }

  TutorialLinkHooks hooks_;
  std::vector<std::unique_ptr<TutorialScript>> levelScripts_;
  std::vector<TutorialObject> objects_;
  // The script seen as current at the last update, not owned. It trails the manager on purpose, so
  // that the end of a script can be noticed.
  TutorialScript* running_ = nullptr;
};

// Built in place and not moved afterwards, because the manager and the box host keep its address.
std::optional<TutorialLink> g_link;

}  // namespace

GameTutorials* InstallTutorialLink(TutorialLinkHooks hooks) {
  // Cleared here and not on removal, so the summary can still be printed after the link is gone.
  g_report = TutorialReport();
  // emplace destroys an earlier link before it builds the new one, so the old destructor cannot
  // clear the routes the new one sets.
  g_link.emplace(std::move(hooks));
  return &*g_link;
}

void RemoveTutorialLink() {
  // The bits must be copied out before the reset, as the manager that holds them goes with the
  // link. The box is also destroyed first, while its host still exists.
  if (g_link.has_value()) g_savedBits = g_link->manager.TutorialFlagBits();
  DestroyTutorialBox();
  g_link.reset();
}

uint32_t TutorialLinkFlags() { return g_link.has_value() ? g_link->manager.TutorialFlagBits() : g_savedBits; }

void ApplyTutorialLinkFlags(uint32_t bits) {
  // Kept even when a link is up, so the word is there for a link built later. The override is
  // added again here, so loading a profile cannot take it away.
  g_savedBits = bits | SeenTutorials();
  if (g_link.has_value()) g_link->manager.ApplyTutorialFlagBits(g_savedBits);
}

// True means that a tutorial is running on return, whether it was already running or has just been
// restarted. False means there is no link or nothing to restart for this level.
bool RestartTutorialForLevel() {
  if (!g_link.has_value()) return false;
  if (TutorialScript* running = g_link->manager.GetCurrent()) {
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: tutorial: %s is running already\n", running->GetName());
    return true;
  }
  if (!g_link->manager.RestartForLevel(true)) return false;
  TutorialScript* s = g_link->manager.GetCurrent();
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: tutorial: %s restarted\n", s->GetName());
  // A restart is a new run of the script: its report starts again.
  ScriptReport& r = g_report.Of(s->GetName());
  // Read before the record is wiped, since the count of restarts is all that carries over: a
  // script restarted once before comes out with 2 restarts and no texts or steps.
  const int32_t restarts = r.restarts + 1;
  r = ScriptReport();
  // The name must be put back, or Of would no longer find this record and would append a second
  // one.
  r.script = s->GetName();
  r.restarts = restarts;
  return true;
}

bool TutorialRunning() { return g_link.has_value() && g_link->manager.GetCurrent() != nullptr; }

bool TutorialOfLevelExists() {
  // Passes false where the restart above passes true, to ask without starting. While a tutorial is
  // current the answer is false, even if it belongs to this level.
  return g_link.has_value() && g_link->manager.GetCurrent() == nullptr && g_link->manager.RestartForLevel(false);
}

bool TutorialPending() { return g_link.has_value() && g_link->manager.HasPendingTutorial(); }

void ResetCurrentTutorial() {
  if (!g_link.has_value()) return;
  TutorialScript* s = g_link->manager.GetCurrent();
  if (s == nullptr) return;
  // The script stays current and begins again, so the box with its old text has to be closed.
  // Unlike RestartTutorialForLevel, this keeps the record and counts no restart.
  s->Restart();
  ::CloseTutorialBox();
}

void StopCurrentTutorial() {
  if (!g_link.has_value() || g_link->manager.GetCurrent() == nullptr) return;
  // The name is printed first, because after the stop there may be no current script to ask.
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: tutorial: %s skipped\n", g_link->manager.GetCurrent()->GetName());
  g_link->manager.StopCurrent();
}

void PrintTutorialSummary() {
  for (const ScriptReport& r : g_report.scripts) {
    std::string steps;
    // Joined with single spaces: the steps 0, 1 and 3 print as "0 1 3".
    for (int32_t s : r.steps) steps += (steps.empty() ? "" : " ") + std::to_string(s);
    const std::string redone =
        r.restarts > 0 ? "; restarted " + std::to_string(r.restarts) + (r.restarts == 1 ? " time" : " times") +
                             " from the radial menu (counted from the last restart)"
                       : "";
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: summary: tutorial %s shown: %d text%s (the last %s); steps reached %s; %s%s\n",
                       r.script.c_str(), r.texts, r.texts == 1 ? "" : "s",
                       r.lastText.empty() ? "none" : r.lastText.c_str(), steps.c_str(),
                       r.finished ? "finished" : "not finished", redone.c_str());
  }
  for (const std::string& name : g_report.notRepeated)
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: tutorial %s: done in this profile, not repeated\n",
                       name.c_str());
  // Said so that a run with few or no tutorials is not mistaken for one where they failed to
  // start.
  if (SeenTutorials() != 0)
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: summary: tutorials: counted as seen before (ZANVIL_TUTORIALS_SEEN)\n");
  if (g_report.prompts > 0)
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: help prompts: %d shown (the last \"%s\")\n",
                       g_report.prompts, g_report.lastPrompt.c_str());
}
