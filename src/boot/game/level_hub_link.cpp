/*
 * Connects the level-select hub to the game around it. InstallLevelHubLink makes the one g_link
 * record, gives the hub g_host to ask and command the game through, and returns g_flow, which
 * wraps the level driver so that hub work runs inside the Game's update and view pass. Prompts and
 * levels asked for from elsewhere wait in g_link or in the hub until an update takes them. Screens
 * and dialogs answer later through callbacks, which check that g_link still exists. The enabled
 * flag, the start puzzle's name and the loader stand outside g_link and outlive it.
 */
#include "boot/game/level_hub_link.h"

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "boot/draw/draw_backends.h"
#include "boot/game/gallery_link.h"
#include "boot/game/game_assembly.h"
#include "boot/game/hud_link.h"
#include "boot/game/passes_link.h"
#include "boot/game/placement_link.h"
#include "boot/game/puzzle_screens_link.h"
#include "boot/game/radial_link.h"
#include "boot/game/rewards_link.h"
#include "boot/game/tutorial_link.h"
#include "datamodel/core/data_types.h"
#include "framework/input/pointer/pointer.h"
#include "framework/text/name_hash.h"
#include "framework/time/time_manager.h"
#include "frontend/dialogs/dialog.h"
#include "frontend/gfx/gfx_manager.h"
#include "frontend/hub/level_select_hub.h"
#include "frontend/hudscreens/level_screens.h"
#include "frontend/presentation/game_flow.h"
#include "frontend/quit/quit_application.h"
#include "frontend/storage/storage_tasks.h"
#include "frontend/tasks/task_handler.h"
#include "gameplay/audio_events/game_audio_events.h"
#include "gameplay/chains/zanvil_chain.h"
#include "gameplay/driver/level_driver.h"
#include "gameplay/game/game.h"
#include "gameplay/levels/level_table.h"
#include "gameplay/levelstore/level_storage.h"
#include "gameplay/objects/level_objects.h"
#include "gameplay/placement/object_placement.h"
#include "gameplay/unlock/unlock_manager.h"
#include "objects/gob/game_objects.h"
#include "physics/manager/c2d_physics_manager.h"
#include "render/framework/render_cameras.h"
#include "render/passes/full_screen_passes.h"
#include "services/core/print.h"

namespace {

// The picture size WorldToScreen answers in: (0, 0) is the top left corner and (400, 225) the
// middle.
constexpr float kStageWidth = 800, kStageHeight = 450;
constexpr float kPi = 3.14159265358979f;
constexpr uint32_t kIconLoadFlags = 0xC0000;

// Facts gathered for PrintLevelHubSummary. They live in g_link, so the summary has to be printed
// before RemoveLevelHubLink drops them.
struct HubReport {
  int32_t shown = 0;  // levels the hub was shown in
  int32_t entries = 0;
  std::string startLevel;
  std::string chosen;
  std::string entered;
  int32_t returns = 0;
  std::string returnedIn;
  bool quitAsked = false;
  bool quitConfirmed = false;
  bool returnHomeAsked = false;
  uint64_t quadsDrawn = 0;
  int32_t refused = 0;
  int32_t sparksShown = 0;
  int32_t sparksShownValue = -1;  // the number the counter last showed
  std::string levelStartShown;    // the level whose start screen showed
  std::string levelStartAccepted;
  bool levelStartCancelled = false;
  bool homeFirstVisit = false;
};

// Stored strings are resolved against the current level's block, so the text must belong to a
// puzzle of that block. Without a manager, a block or a string the answer is "", which lets
// PuzzleTitleKey build a std::string from it without a null check.
const char* PuzzleText(const datamodel::StoredString& text) {
  const datamodel::StoredBlock* block =
      ObjectLevelManager::sInstance != nullptr ? ObjectLevelManager::sInstance->CurrentBlock() : nullptr;
  const char* s = block != nullptr ? text.In(*block) : nullptr;
  return s != nullptr ? s : "";
}

const datamodel::Puzzle* FindPuzzle(const char* name) {
  return ObjectLevelManager::sInstance != nullptr ? ObjectLevelManager::sInstance->FindPuzzle(name) : nullptr;
}

class GameHubHost;

// The level-loader record of a door (the "Layout" data objects' loader
// lists, by the loader's name); false when no layout has one.
bool FindLevelLoader(const char* loaderName, LevelLoaderFacts* facts) {
  // Names are matched by a hash that ignores case, and the first match in the first layout that
  // has one wins. The facts are written on a match alone; after false they hold what the caller
  // put there.
  const uint32_t hash = HashNameNoCase(loaderName != nullptr ? loaderName : "");
  datamodel::DataObjectIterator layouts("Layout");
  while (datamodel::DataObject* object = layouts.Next()) {
    if (object->resource == nullptr || object->mpData == nullptr) continue;
    const datamodel::StoredBlock& block = object->resource->mpObjectsClone;
    const auto* layout = reinterpret_cast<const datamodel::Layout*>(object->mpData);
    const datamodel::LevelLoaderData* loaders = layout->LevelLoaders.In(block);
    if (loaders == nullptr) continue;
    for (uint32_t i = 0; i < layout->LevelLoaders.count; ++i) {
      const char* name = loaders[i].LevelLoaderName.In(block);
      if (name == nullptr || HashNameNoCase(name) != hash) continue;
      const char* levelName = loaders[i].LevelName.In(block);
      facts->levelName = levelName != nullptr ? levelName : "";
      facts->numSparksInLevel = loaders[i].NumSparksInLevel;
      return true;
    }
  }
  return false;
}

// All that lasts as long as the link, kept in one optional so that emplace and reset renew or drop
// it as a whole. The driver may be null, and the hooks may be empty, so both are tested before
// use.
struct Link {
  LevelDriver* driver = nullptr;
  LevelHubHooks hooks;
  std::string puzzle;  // waits for the first level chosen in the hub
  std::string level;   // the level the hub runs in
  // Overlay objects by icon set and texture index; FlushQuads makes each one the first time its
  // icon is drawn.
  std::map<std::pair<int32_t, int32_t>, uint16_t> renderObjects;
  // Quads of the current frame under the same key: DrawQuad adds them while the hub renders and
  // FlushQuads draws and empties them.
  std::map<std::pair<int32_t, int32_t>, std::vector<OverlayQuad>> frameQuads;
  HubReport report;
  std::set<uint32_t> placed;  // objects whose icon position was reported
  int32_t pendingPrompt = 0;  // 1 quit, 2 return home: asked at the next update
  FeProfileFlow profileFlow;  // the level start and profile statistics screens
  std::string levelStartName;
  std::set<int32_t> cogEntries;  // entries whose cog fired
  std::set<int32_t> cogsShown;   // ... since the level or the puzzle's end
  bool homeVisited = false;      // the first update on "Home" has run
  std::string asked;  // RequestHubLevel's level while the hub is off
};
std::optional<Link> g_link;
bool g_enabled = false;
std::string g_enabledPuzzle;
// While this is null, GameHubHost::LoadLevel reports that the level could not be loaded.
HubLevelLoader g_loader = nullptr;

// Answers the hub's questions from the game's managers and carries out its commands. Most of its
// methods use g_link without testing it, so the hub may hold this host only while the link exists:
// the install makes the link before SetHost.
class GameHubHost final : public LevelSelectHubHost {
 public:
  bool HudFlowHasScreen() override { return g_link->hooks.hudShown && g_link->hooks.hudShown(); }
  bool ScreenHoldsFocus() override { return ScaleformGFxManager::FocusLevel() >= 1; }
  // The Game's input-lock word (the free-creation tutorial holds it).
  bool InputBlocked() override { return Game::Instance().InputLock() != 0; }
  bool CoverflowShown() override { return LevelCoverflowShown(); }
  bool RadialMenuInUse() override { return RadialLinkState() != 0; }
  bool RadialMenuOpen() override { return RadialLinkState() == 4; }
  bool PuzzleCurrent() override {
    return ObjectLevelManager::sInstance != nullptr &&
           ObjectLevelManager::sInstance->CurrentPuzzle() != nullptr;
  }
  int32_t TotalSparks() override { return UnlockManager::Get().GetTotalSparks(); }
  // Without a driver the name is "", not null, because callers pass it straight to strcasecmp and
  // to the log.
  const char* LevelName() override { return g_link->driver != nullptr ? g_link->driver->LevelName() : ""; }
  void PointerPosition(float* x, float* y) override {
    const PointerState* state = Pointer::Get().GetPlayerState(0);
    *x = state != nullptr ? state->x : 0;
    *y = state != nullptr ? state->y : 0;
  }
  bool Is43Screen() override { return DisplayAspectClass() == 0; }
  bool ObjectPosition(uint32_t id, float* x, float* y) override {
    const gob::GameObject* o = gob::GameObjectManager::Get().FindObjectById(id);
    // When the object is gone x and y stay untouched, so the caller has to look at the result
    // before using them.
    if (o == nullptr) return false;
    *x = o->matrix.m[3][0];
    *y = o->matrix.m[3][1];
    return true;
  }
  bool PuzzleAvailable(const char* puzzle) override { return UnlockManager::Get().IsPuzzleAvailable(puzzle); }
  void PuzzleSparks(const char* puzzle, int32_t* total, int32_t* earned) override {
    // A negative answer is taken as no sparks, which keeps the total at 0 or above.
    const int32_t sparks = UnlockManager::Get().GetPuzzleSparks(puzzle);
    *total = sparks > 0 ? sparks : 0;
    *earned = *total - UnlockManager::Get().CountCompleted(puzzle, *total);
  }
  bool LevelLoaderVisible(const char* name) override {
    return UnlockManager::Get().IsLevelLoaderVisible(name);
  }
  bool LevelLoaderUnlocked(const char* name) override {
    return UnlockManager::Get().IsLevelLoaderUnlocked(name);
  }
  int32_t LevelLoaderThreshold(const char* name) override {
    // The entries are searched by the same case-blind hash the loader names were stored under; -1
    // says that no entry has that name.
    const uint32_t hash = HashNameNoCase(name);
    for (int i = 0; i < UnlockManager::kLevelLoaderCount; ++i) {
      const LevelLoaderEntry& e = UnlockManager::Get().GetLevelLoader(i);
      if (e.loaderHash == hash) return e.unlockThreshold;
    }
    return -1;
  }
  bool PuzzleExists(const char* puzzle) override { return FindPuzzle(puzzle) != nullptr; }
  std::string PuzzleTypeKey(const char* name) override {
    const datamodel::Puzzle* p = FindPuzzle(name);
    // The tests below go from strongest to weakest: a puzzle marked as pickup is that even if it
    // is also marked as contraption, and either mark outranks solution kits. A contraption puzzle
    // with two kits therefore gets the CONTRAPTION key, and one with no mark and no kit falls
    // through to TALLYRAMA.
    if (p == nullptr) return "";
    if (p->IsPickupPuzzle != 0) return "$GUI_PUZZLE_TYPEOFPUZZLE_PICKUP_PARTY";
    if (p->IsContraptionPuzzle != 0) return "$GUI_PUZZLE_TYPEOFPUZZLE_CONTRAPTION";
    if (p->PuzzleSolutionKits.count != 0) return "$GUI_PUZZLE_TYPEOFPUZZLE_OBJECT";
    return "$GUI_PUZZLE_TYPEOFPUZZLE_TALLYRAMA";
  }
  std::string PuzzleTitleKey(const char* name) override {
    const datamodel::Puzzle* p = FindPuzzle(name);
    return p != nullptr ? PuzzleText(p->PuzzleName) : "";
  }
  void StartPuzzleFlow(const char* name) override;
  bool OpenLevelStart(const char* level, const char* loaderName) override;
  void OpenGalleryPage(const char* page) override {
    const bool opened = GalleryLinkOpenPage(page);
    Plim::PrintChannel(Plim::kPrintChStd,
                       opened ? "zanvil: hub: the door to %s opens its page\n"
                              : "zanvil: hub: the door to %s opens nothing now\n",
                       page);
  }
  void LoadLevel(const char* level) override;
  void LeavePuzzle() override;
  void StartUserPuzzleTest() override;
  void ShowToolTip(int32_t x, int32_t y, int32_t width, int32_t height, const char* side,
                   const std::string& type, const std::string& text) override {
    Game::Instance().ShowToolTip(x, y, width, height, side, type.c_str(), text.c_str(), 0);
  }
  void HideToolTip() override { Game::Instance().HideToolTip(0); }
  void PlaySound(const char* name) override { PlaySoundByName(name); }
  // The cogs are the reward effects' 32 spark-cog slots, one per entry.
  void StopCogEffects() override { ResetSparkCogSlots(); }
  void StartCogEffect(int32_t entry, float x, float y, float z) override {
    // The slot is started on each call, but the log line is written once per entry until cogsShown
    // is cleared. If entry 3 fires twice, one line appears; after a puzzle it may be told again,
    // while cogEntries, which is not cleared there, still counts it once for the summary.
    if (StartSparkCogSlot(entry, x, y, z) && g_link->cogsShown.insert(entry).second) {
      g_link->cogEntries.insert(entry);
      Plim::PrintChannel(Plim::kPrintChStd, "zanvil: hub: the spark cog of %s fires over its icon\n",
                         LevelSelectHub::Get().Entry(entry).name.c_str());
    }
  }
  void StopCogEffect(int32_t entry) override { StopSparkCogSlot(entry); }
  bool WorldToScreen(float x, float y, float z, float* sx, float* sy) override {
    RFW::sCameraUpdate c{};
    RFW::Cameras::GetMatrix(0, &c);
    // The point is taken relative to the camera and measured along its axes: cx to the right, cy
    // upwards, cz as depth ahead.
    const float v[3] = {x - c.Pos.x, y - c.Pos.y, z - c.Pos.z};
    const float cx = v[0] * c.Right.x + v[1] * c.Right.y + v[2] * c.Right.z;
    const float cy = v[0] * c.Up.x + v[1] * c.Up.y + v[2] * c.Up.z;
    const float cz = v[0] * c.Dir.x + v[1] * c.Dir.y + v[2] * c.Dir.z;
    // Points behind the camera or almost level with it have no place in the picture, and a zero
    // field of view would divide by zero below. Written as negations, the tests turn away NaN too.
    if (!(cz > 1e-3f) || !(c.FovV > 0)) return false;
    // The camera's field of view is horizontal; the stage fills the picture.
    const float tanH = std::tan(c.FovV * kPi / 180.0f * 0.5f);
    // With a field of view of 90 degrees tanH is 1 and tanV 0.75. A point 10 ahead, 5 to the right
    // and 3 up then lands at x = 400 * (1 + 5 / 10) = 600 and y = 225 * (1 - 3 / 7.5) = 135; y is
    // subtracted because the stage counts downwards.
    const float tanV = tanH / (4.0f / 3.0f);
    *sx = kStageWidth * 0.5f * (1 + cx / (cz * tanH));
    *sy = kStageHeight * 0.5f * (1 - cy / (cz * tanV));
    // Extreme inputs can still overflow in the division, so an infinite or NaN result is reported
    // as not on the screen, although sx and sy have been written by then.
    return std::isfinite(*sx) && std::isfinite(*sy);
  }
  void Camera(float position[3], float forward[3]) override {
    RFW::sCameraUpdate c{};
    RFW::Cameras::GetMatrix(0, &c);
    position[0] = c.Pos.x, position[1] = c.Pos.y, position[2] = c.Pos.z;
    forward[0] = c.Dir.x, forward[1] = c.Dir.y, forward[2] = c.Dir.z;
  }
  void DrawQuad(const HubQuad& q) override {
    OverlayQuad o{};
    // The quad's x and y are its centre and half is half its side: x 100 with half 16 spans 84 to
    // 116.
    o.left = q.x - q.half;
    o.right = q.x + q.half;
    o.top = q.y - q.half;
    o.bottom = q.y + q.half;
    o.u0 = 0, o.v0 = 0, o.u1 = 1, o.v1 = 1;
    o.depth = kOverlayDepth;
    // The colour is packed with alpha in the top byte, then red, green and blue: 0x80FF4000 gives
    // a 0x80, r 0xFF, g 0x40 and b 0.
    o.a = static_cast<uint8_t>(q.colour >> 24);
    o.r = static_cast<uint8_t>(q.colour >> 16);
    o.g = static_cast<uint8_t>(q.colour >> 8);
    o.b = static_cast<uint8_t>(q.colour);
    // Nothing is drawn yet. Grouping by set and texture lets FlushQuads draw each texture in one
    // call; the order is kept within a group, while the groups follow the map's key order.
    g_link->frameQuads[{q.set, q.texture}].push_back(o);
  }
  bool SparksMovieCall(const char* method, const char* format, int32_t value) override {
    MovieSlot* hud = g_link->hooks.hud ? g_link->hooks.hud() : nullptr;
    if (hud == nullptr) return false;
    // An empty format means a method without arguments, and the value is then not passed on.
    const bool done = format[0] != '\0' ? InvokeMovie(hud, method, format, {MovieValue::Number(value)})
                                        : InvokeMovie(hud, method);
    // The report counts calls the movie accepted. The method names are compared whole, path
    // included, so these strings have to change together with the ones the caller sends.
    if (done && std::strcmp(method, "_level5.DoShow") == 0) ++g_link->report.sparksShown;
    if (done && std::strcmp(method, "_level5.SetNumberSparks") == 0) {
      g_link->report.sparksShownValue = value;
      Plim::PrintChannel(Plim::kPrintChStd, "zanvil: hub: the sparks counter shows %d\n", value);
    }
    return done;
  }
  int32_t ClockTicks() override { return TimeManager::GameClock(); }
};

GameHubHost g_host;

void GameHubHost::LoadLevel(const char* level) {
  Link& link = *g_link;
  // The hook runs before anything else here, while the level being left is still the current one
  // in link.level.
  if (link.hooks.leaveLevel) link.hooks.leaveLevel();
  // The start puzzle is taken out before the load so that a single level gets it: the first one
  // entered is loaded with it, the next with null. The local string also keeps the pointer given
  // to the loader valid during the call.
  const std::string puzzle = std::move(link.puzzle);
  // A moved-from string may still hold text, so it is emptied explicitly.
  link.puzzle.clear();
  link.level = level;
  link.report.entered = level;
  link.cogsShown.clear();
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: hub: entering the level %s%s%s\n", level,
                     puzzle.empty() ? "" : " with its puzzle ", puzzle.c_str());
  if (g_loader == nullptr || !g_loader(level, puzzle.empty() ? nullptr : puzzle.c_str())) {
    Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: hub: the level %s could not be loaded\n", level);
    // Whatever waited for this level must not land on the next one.
    SetLevelLoadedCallback(nullptr, nullptr);
  }
}

// Back from a puzzle to the level's hub: play stops, the puzzle goes and
// the player builds in the level again.
void GameHubHost::LeavePuzzle() {
  Link& link = *g_link;
  Game::Instance().StopPlay(true);
  if (ObjectLevelManager::sInstance != nullptr) {
    ObjectLevelManager::sInstance->DestroyTransientObjects(true);
    ObjectLevelManager::sInstance->UnloadPuzzle();
  }
  // By now the puzzle is unloaded, so the objectives are set up for the level itself;
  // OnHubPuzzleStartClosed makes the same call while a puzzle is current.
  if (link.driver != nullptr) link.driver->SetupObjectives();
  ++link.report.returns;
  link.report.returnedIn = LevelName();
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: hub: back in the level-select hub of %s (%d entries)\n",
                     LevelName(), LevelSelectHub::Get().EntryCount());
  // The icons are placed afresh in the view the puzzle left.
  link.placed.clear();
  link.cogsShown.clear();
}

// The level's state before the test is what a restart of the test comes
// back to: stored first (the storage refuses while a test already runs, so
// a restart keeps the puzzle as it was made). The puzzle's marked objects
// (A, the goal, key objects) stay; every other object the player placed
// goes, and those the stored puzzle holds make the kit the test offers.
void GameHubHost::StartUserPuzzleTest() {
  Link& link = *g_link;
  LevelStorage& storage = LevelStorage::Get();
  // In this level, compared without regard to case, the creation is captured as well as the puzzle
  // state, and the storage's physics listeners are attached again once the objects have been
  // restored.
  const bool freeCreation = strcasecmp(LevelName(), "Free_Zanvil") == 0;
  if (link.driver != nullptr) link.driver->SetLevelBusy(1);
  // What is stored is the level as built, not where the last play left it.
  if (!Game::Instance().IsEditMode()) Game::Instance().StopPlay(true);
  // The order store, destroy, restore matters: storing after the objects are destroyed would keep
  // an emptied level.
  storage.StorePuzzleState();
  if (freeCreation) storage.CaptureCreation();
  if (ObjectLevelManager::sInstance != nullptr) ObjectLevelManager::sInstance->DestroyTransientObjects();
  // A failed restore does not stop the test; it changes the log line, and the test runs with the
  // objects that are left.
  const bool restored = storage.RestorePuzzleReplay();
  if (freeCreation) storage.AttachPhysicsListeners();
  PhysicsManager().ResetBodies();
  Game::Instance().StopPlay(true);
  RelinkGlueGroups();
  int32_t objects = 0;
  gob::GameObjectManager& all = gob::GameObjectManager::Get();
  // Counts the roots the player placed. An object whose root is another one is skipped, so a root
  // with two parts attached adds 1 to the count, not 3.
  for (gob::GameObject* o = all.FirstObject(); o != nullptr; o = all.NextObject(o))
    objects += o->GetRoot() == o && (o->flags & gob::kFlagPlacedByPlayer) != 0 ? 1 : 0;
  Plim::PrintChannel(Plim::kPrintChStd,
                     restored ? "zanvil: hub: the test of the player's puzzle starts with %d placed objects, "
                                "the rest of it in its kit\n"
                              : "zanvil: hub: the test of the player's puzzle starts with %d objects; no "
                                "stored puzzle to restore\n",
                     objects);
  if (link.driver != nullptr) {
    link.driver->SetupObjectives();
    link.driver->SetGameModeRequest(2);
  }
  if (ToolStyle* mode = Game::Instance().CurrentMode()) mode->Restart();
  if (link.driver != nullptr) {
    link.driver->ClearLevelFlourish();
    // The phase is set last, when the objectives, the mode request and the cleared flourish are in
    // place for the puzzle start.
    link.driver->SetPhase(static_cast<int32_t>(LevelPhase::kPuzzleStart));
  }
}

// The puzzle start screen of a cog: OK starts the puzzle (the screen's own
// step), which the driver then takes in from its puzzle start, with the
// puzzle's brief; either way the HUD comes back.
void OnHubPuzzleStartClosed() {
  if (!g_link.has_value()) return;
  Link& link = *g_link;
  LevelSelectHub& hub = LevelSelectHub::Get();
  // The callback gets no answer from the screen, so the current puzzle tells the outcome: there is
  // one if OK started it, and none if the player backed out.
  if (g_host.PuzzleCurrent() && link.driver != nullptr) {
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: hub: the puzzle of the cog starts\n");
    link.driver->SetupObjectives();
    // Asked for before the phase changes, so that the start set on the next line is the one that
    // shows the brief.
    ShowPuzzleBriefAtNextStart();
    link.driver->SetPhase(static_cast<int32_t>(LevelPhase::kPuzzleStart));
    hub.SuspendForPuzzle();
    EnterPlacementMode();
  } else {
    // No puzzle runs, so the selection made by picking the cog is dropped and the hub can take
    // another choice.
    hub.ClearSelection();
  }
  if (link.hooks.showHud) link.hooks.showHud(true);
}

void GameHubHost::StartPuzzleFlow(const char* name) {
  Game::Instance().StopPlay(false);
  const datamodel::Puzzle* puzzle = FindPuzzle(name);
  // An unknown name stops play but goes no further. The HUD is hidden only after this test, since
  // no screen would come whose closing brings it back.
  if (puzzle == nullptr) return;
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: hub: the cog of the puzzle %s is picked\n", name);
  if (g_link->hooks.showHud) g_link->hooks.showHud(false);
  ShowPuzzleStartScreen(puzzle, &OnHubPuzzleStartClosed);
}

// The level start screen's OK: the profile statistics screen (saving form)
// has shown and gone; the level is entered at the next update.
void OnLevelStartAccepted(void*) {
  // The screen may outlive the link, for instance when the level goes while it is up; the answer
  // is then dropped.
  if (!g_link.has_value()) return;
  Link& link = *g_link;
  link.report.levelStartAccepted = link.levelStartName;
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: hub: the level start of %s accepted; the level loads\n",
                     link.levelStartName.c_str());
  LevelSelectHub& hub = LevelSelectHub::Get();
  hub.ShowIcons();
  hub.RequestLevel(link.levelStartName.c_str());
}

void OnLevelStartCancelled(void*) {
  if (!g_link.has_value()) return;
  g_link->report.levelStartCancelled = true;
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: hub: the level start of %s cancelled; back in the hub\n",
                     g_link->levelStartName.c_str());
  // Undoes the hiding in OpenLevelStart. The accepted path has no such step, as it goes on to load
  // a level.
  if (g_link->hooks.showHud) g_link->hooks.showHud(true);
}

bool GameHubHost::OpenLevelStart(const char* level, const char* loaderName) {
  Game::Instance().StopPlay(false);
  LevelLoaderFacts facts;
  // Both have to hold: the level has a row in the table, and a layout has a record for the door,
  // which supplies the facts the screen needs. The refusal comes before the HUD is hidden or the
  // report changed.
  if (LevelTableFindByName(level) == nullptr || !FindLevelLoader(loaderName, &facts)) {
    Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: hub: the door %s leads to no level of the game\n",
                       loaderName);
    return false;
  }
  Link& link = *g_link;
  link.report.chosen = level;
  // Copied because the two callbacks run later, with a null context, and read the name from here.
  link.levelStartName = level;
  if (link.hooks.showHud) link.hooks.showHud(false);
  link.profileFlow.ShowLevelStartScreen({&OnLevelStartAccepted, nullptr}, {&OnLevelStartCancelled, nullptr},
                                        facts, level);
  // A screen can exist without its movie; only one with a movie is reported as shown.
  FeScreen* screen = link.profileFlow.Screen();
  const bool shown = screen != nullptr && screen->HasMovie();
  if (shown) link.report.levelStartShown = level;
  // The log says what the screen shows: sparks collected of the level's
  // puzzles' and its other sparks together.
  const LevelStartCounts counts = ComputeLevelStartCounts(level, facts);
  if (shown) {
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: hub: level %s chosen; its start screen shows %d of %d sparks, %d of %d puzzles\n",
                       level, counts.sparks, counts.sparksMax, counts.puzzles, counts.puzzlesMax);
  } else {
    Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: hub: level %s chosen, but its start screen cannot show\n",
                       level);
  }
  return true;
}

void OnLoaderSpawned(gob::GameObject* object) {
  if (object == nullptr || !g_link.has_value()) return;
  LevelSelectHub& hub = LevelSelectHub::Get();
  if (!hub.Active()) return;
  // The hub can accept an object without adding an entry, so the count before the call tells a new
  // entry from a known one. It is also the new entry's index: a count going from 4 to 5 logs entry
  // 4.
  const int32_t before = hub.EntryCount();
  // The name is a fixed array that may be filled to its last byte without a terminator, so its
  // length is bounded by the array's size.
  const std::string name(object->name, strnlen(object->name, sizeof object->name));
  if (!hub.RegisterObject(object->GetId(), object->role, name.c_str())) {
    ++g_link->report.refused;
    Plim::PrintChannel(Plim::kPrintChAlert,
                       "zanvil: hub: the level places more than %d loader objects; %s is left out\n",
                       kHubEntryCapacity, name.c_str());
  } else if (hub.EntryCount() > before) {
    HubReport& r = g_link->report;
    // The first level to add an entry becomes the start level, and the entry count follows that
    // level alone; entries of later levels are logged but do not change it.
    if (r.startLevel.empty()) r.startLevel = g_host.LevelName();
    if (r.startLevel == g_host.LevelName()) r.entries = hub.EntryCount();
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: hub: entry %d is %s\n", before, name.c_str());
  }
}

void AskPendingPrompt();
DialogOptions HubDialogOptions();

// The first update on "Home" in the run: a new player (no sparks yet, no
// chain of Home's begun, Home's tutorial not done) gets the hub's first-visit
// flag, a clean set of cogs and the door to go through drawn larger.
void FirstVisitOfHome() {
  Link& link = *g_link;
  // Until the driver's phase has passed 10 nothing is marked, so the test is repeated at each
  // update.
  if (!g_enabled || link.homeVisited || link.driver == nullptr || link.driver->DriverPhase() <= 10) return;
  if (strcasecmp(g_host.LevelName(), "Home") != 0) return;
  // Set before the player is looked at: whatever the checks below decide, they are made once for
  // this link.
  link.homeVisited = true;
  if (UnlockManager::Get().GetTotalSparks() != 0) return;
  LevelStorage& storage = LevelStorage::Get();
  // Storage that has not been initialised has no chain state to ask for, and the player is then
  // judged by the other signs.
  if (storage.initialised() && storage.GetChainState(HashNameNoCase("Home")) != 0) return;
  // Bit 0 of the tutorials' mask is Home's own (the chains tutorial).
  if ((TutorialLinkFlags() & 1u) != 0) return;
  LevelSelectHub& hub = LevelSelectHub::Get();
  hub.MarkFirstVisit();
  ResetSparkCogSlots();
  const int32_t enlarged = hub.EnlargeButton();
  // A negative index means the hub found no button to enlarge; the visit still counts as the
  // first.
  if (enlarged >= 0) {
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: hub: the button %s is drawn larger for a new player\n",
                       hub.Entry(enlarged).name.c_str());
  }
  link.report.homeFirstVisit = true;
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: hub: first visit of Home by a new player (no sparks yet)\n");
}

void FlushQuads() {
  Link& link = *g_link;
  ShaderCoreOverlayBackend* backend = GetOverlayDrawBackend();
  for (auto& [key, quads] : link.frameQuads) {
    if (quads.empty() || backend == nullptr) continue;
    // A key seen for the first time gets 0 here, which stands for not created yet. The object is
    // then made once and reused in later frames; if creation answers 0, it is tried again at the
    // next draw.
    uint16_t& object = link.renderObjects[key];
    if (object == 0) {
      const char* texture =
          key.first == kHubPuzzleIcons ? kHubPuzzleIconNames[key.second] : kHubLevelIconNames[key.second];
      object = backend->CreateRenderObject(texture, kIconLoadFlags, "VLIT",
                                           key.first == kHubPuzzleIcons ? "FX2" : "CHARS");
    }
    backend->DrawQuads(object, quads);
    link.report.quadsDrawn += quads.size();
    quads.clear();
  }
}

// The driver's level flow with the hub in the Game's update and view pass.
class HubLevelFlow final : public GameLevelFlow {
 public:
  void LevelStorageUpdate() override { d().LevelStorageUpdate(); }
  void RunLevelDriver() override { d().RunLevelDriver(); }
  int32_t DriverPhase() override { return d().DriverPhase(); }
  // A chain's last link counting up its pips holds the player's input.
  bool ActionsBlockedInLevel() override {
    // Either source is enough to block the input.
    return d().ActionsBlockedInLevel() || ZanvilChain::IsLastLinkDone();
  }
  void HubUpdate(GameActionSet& actions) override {
    // The driver's own update goes first, so the requests below act on its result for this update.
    d().HubUpdate(actions);
    if (!g_link->asked.empty()) {
      // The name is moved out before loading, so the request is carried out once and the pointer
      // given to LoadLevel does not depend on g_link->asked.
      const std::string level = std::move(g_link->asked);
      g_link->asked.clear();
      g_host.StopCogEffects();
      g_host.LoadLevel(level.c_str());
    }
    AskPendingPrompt();
    SparksHUD::Get().Update(LevelSelectHub::Get(), actions);
    // A puzzle the level opened with (one named at start-up) holds the hub
    // as one started from its cog does.
    LevelSelectHub& hub = LevelSelectHub::Get();
    // The test for Suspended keeps this from being repeated at each update while the puzzle runs.
    if (hub.Active() && !hub.Suspended() && g_host.PuzzleCurrent()) hub.SuspendForPuzzle();
    FirstVisitOfHome();
  }
  bool HubLevelSwitchInProgress() override { return d().HubLevelSwitchInProgress(); }
  bool ResourceLoadPending() override { return d().ResourceLoadPending(); }
  void RunResetFlow() override { d().RunResetFlow(); }
  void RenderHub() override {
    LevelSelectHub& hub = LevelSelectHub::Get();
    // Rendering calls back into DrawQuad and only collects quads; FlushQuads has to follow for
    // them to appear in this frame.
    hub.Render(TimeManager::GameClock(), Game::HubIconOpacity(Game::Instance().HubView()));
    FlushQuads();
    // Where each icon first shows, for whoever scripts a player.
    for (int32_t i = 0; i < hub.EntryCount(); ++i) {
      const HubEntry& e = hub.Entry(i);
      // Icons not drawn or without a width have no useful position yet and are tried again next
      // frame. The object's id is remembered, so each icon is told once until LeavePuzzle clears
      // the set.
      if (!e.drawn || !(e.screenSize > 0) || g_link->placed.count(e.objectId) != 0) continue;
      g_link->placed.insert(e.objectId);
      Plim::PrintChannel(Plim::kPrintChStd, "zanvil: hub: the icon of %s shows at (%.0f, %.0f), %.0f wide\n",
                         e.name.c_str(), e.screenX, e.screenY, e.screenSize);
    }
  }
  LevelDriver* driver = nullptr;

 private:
  GameLevelFlow& d() { return *driver; }
};
HubLevelFlow g_flow;

bool GameRunning() {
  const GameFlowStateController* flow = GameFlowStateController::sInstance;
  // The state is matched by its exact name; with no flow controller the game counts as not
  // running.
  return flow != nullptr && std::strcmp(flow->CurrentStateName(), "GameRunning") == 0;
}

void QuitFade(float seconds) {
  RFW::FadeRender* fade = GameFade();
  if (fade == nullptr) return;
  RFW::FadeRequest request{};
  // Mode 1 is the opposite direction to the mode 0 that EndScreenFade uses; QuitFadeDone follows
  // this fade to its end.
  request.mode = 1;
  request.duration = seconds;
  request.immediate = 1;
  RFW::FadeRender::StartFade(fade, request);
}

bool QuitFadeDone() {
  const RFW::FadeRender* fade = GameFade();
  // With no fade module, no active fade or one going the other way there is nothing to wait for,
  // so the quit sequence moves on. A fade towards the colour at level 0.4 is still running; at 1.0
  // it is done.
  return fade == nullptr || !fade->active || !fade->towardsColour || fade->level >= 1.0f;
}

void OnQuitAnswered(void*, int32_t answer) {
  if (!g_link.has_value()) return;
  // On a no, the HUD and the radial menu that AskPendingPrompt let go for the question are brought
  // back.
  if (!DialogAnsweredYes(answer)) {
    if (g_link->hooks.showHud) g_link->hooks.showHud(true);
    RadialLinkOpen(2);
    return;
  }
  g_link->report.quitConfirmed = true;
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: hub: quit confirmed; the quit sequence runs\n");
  FeQuitApplication::Show({});
}

void GoHomeAfterStats(void*) {
  if (!g_link.has_value()) return;
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: hub: going home\n");
  LevelSelectHub::Get().GoHome(false);
}

void OnReturnHomeAnswered(void*, int32_t answer) {
  if (!g_link.has_value()) return;
  // A no restores the HUD and the radial menu, as it does for the quit question.
  if (!DialogAnsweredYes(answer)) {
    if (g_link->hooks.showHud) g_link->hooks.showHud(true);
    RadialLinkOpen(2);
    return;
  }
  // A shared item asks for its rating first; Home follows it.
  if (GalleryLinkRateBeforeHome("the radial menu's Return home")) return;
  // The profile statistics come first (saving the progress); Home follows.
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: hub: going home after the profile statistics\n");
  g_link->profileFlow.ShowProfileStatsScreen({&GoHomeAfterStats, nullptr}, 1);
}

// The radial menu asks from inside its movie's call: the HUD and the menu
// movies are let go at the next update instead, before the question shows.
void AskPendingPrompt() {
  Link& link = *g_link;
  const int32_t prompt = link.pendingPrompt;
  // Cleared before the dialog opens, so one request asks one question. There is a single slot: if
  // quit (1) and then return home (2) are asked for between two updates, only the second question
  // shows.
  link.pendingPrompt = 0;
  if (prompt == 0) return;
  if (link.hooks.showHud) link.hooks.showHud(false);
  ReleaseRadialMovies();
  if (prompt == 1) {
    link.report.quitAsked = true;
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: hub: the player is asked whether to quit\n");
    ShowDialog({&OnQuitAnswered, nullptr}, {"$GUI_QUIT", "$GUI_QUIT_CONFIRM", "$GUI_NO", "$GUI_YES"},
               HubDialogOptions());
  } else {
    link.report.returnHomeAsked = true;
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: hub: the player is asked whether to return home\n");
    ShowDialog({&OnReturnHomeAnswered, nullptr},
               {"$GUI_RETURNHOME_TITLE", "$GUI_RETURNHOME_BODY", "$GUI_NO", "$GUI_YES"}, HubDialogOptions());
  }
}

DialogOptions HubDialogOptions() {
  DialogOptions options;
  // The defaults are filled in first; set afterwards, they could overwrite the two choices below.
  // Focus level 1 is the lowest that ScreenHoldsFocus counts as a screen holding the focus.
  DialogOptions::Default(&options);
  options.hudStyle = true;
  options.focusLevel = 1;
  return options;
}

}  // namespace

void EndUserPuzzleTest() {
  // Play is stopped first, so the objects are not moving while they are replaced.
  Game::Instance().StopPlay(true);
  LevelStorage& storage = LevelStorage::Get();
  ObjectLevelManager* levels = ObjectLevelManager::sInstance;
  // Without a stored record the objects in the level are all there is.
  if (levels != nullptr && storage.HoldsPuzzleRecord()) {
    // The test's objects and kit go before the stored solution is restored; destroying them
    // afterwards would take the restored objects too.
    levels->DestroyTransientObjects();
    levels->ClearReplayKit();
    levels->UseReplayKitAsSolution();  // an empty kit: the test's kit goes
    storage.RestorePuzzleSolution();
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: hub: the test ended; the puzzle's objects are back as built\n");
  }
  // This is the hub's own method of the same name, not a recursion. It runs even when there was no
  // record to restore, so that the hub leaves the test in either case.
  LevelSelectHub::Get().EndUserPuzzleTest();
}

GameLevelFlow* InstallLevelHubLink(LevelDriver* driver, LevelHubHooks hooks) {
  // A second install replaces the old link, and its report and waiting requests with it.
  g_link.emplace();
  g_link->driver = driver;
  g_link->hooks = std::move(hooks);
  g_flow.driver = driver;
  LevelSelectHub& hub = LevelSelectHub::Get();
  hub.SetHost(&g_host);
  hub.Reset(static_cast<float>(TimeManager::GameClock()) / 3000.0f);
  SparksHUD::Get().Reset();
  // From here on spawned loader objects reach OnLoaderSpawned, which takes them in only while the
  // hub is active.
  if (ObjectLevelManager::sInstance != nullptr)
    ObjectLevelManager::sInstance->SetLoaderHook(&OnLoaderSpawned);
  QuitHooks quit;
  quit.gameRunning = &GameRunning;
  quit.stopPlay = [] {
    // Edit mode means play is already stopped, so there is nothing to do.
    if (!Game::Instance().IsEditMode()) Game::Instance().StopPlay(true);
  };
  quit.startSaveNow = [] {
    // True says only that the save task was created. Its progress is seen through saveNowRunning,
    // which holds as long as the task is the current one.
    return Presentation::TaskHandler::Create<Task_SaveNow>("Presentation:TaskHandler::Task_SaveNow") !=
           nullptr;
  };
  quit.saveNowRunning = [] { return Task_SaveNow::sCurrent != nullptr; };
  quit.startFadeOut = &QuitFade;
  quit.fadeFinished = &QuitFadeDone;
  // The level is saved and checked before it is left, as the shutdown
  // would; the shutdown then has no level to save over it.
  quit.unloadLevel = &StopGameLevelForQuit;
  FeQuitApplication::SetHooks(quit);
  // Covers a hub enabled before the link existed; one enabled later is begun by
  // EnableLevelSelectHub itself.
  if (g_enabled) {
    g_link->puzzle = g_enabledPuzzle;
    hub.BeginLevel();
  }
  // The flow passes calls to its driver without a null test, so without a driver the caller gets
  // null instead of a flow it could not use.
  return driver != nullptr ? static_cast<GameLevelFlow*>(&g_flow) : nullptr;
}

void RemoveLevelHubLink() {
  if (!g_link.has_value()) return;
  // What could call back into the link is detached before the link is dropped. g_enabled and the
  // start puzzle's name stay, so the next install begins the hub again.
  FeQuitApplication::SetHooks({});
  if (ObjectLevelManager::sInstance != nullptr) ObjectLevelManager::sInstance->SetLoaderHook(nullptr);
  LevelSelectHub::Get().SetHost(nullptr);
  g_flow.driver = nullptr;
  g_link.reset();
}

void SetHubLevelLoader(HubLevelLoader loader) { g_loader = loader; }

void EnableLevelSelectHub(const char* puzzle) {
  g_enabled = true;
  g_enabledPuzzle = puzzle != nullptr ? puzzle : "";
  // With no link yet, the two values set above are enough: the install reads them and begins the
  // level then.
  if (!g_link.has_value()) return;
  g_link->puzzle = g_enabledPuzzle;
  LevelSelectHub::Get().BeginLevel();
}

bool LevelSelectHubEnabled() { return g_enabled; }

bool RequestHubLevel(const char* level) {
  if (!g_link.has_value() || level == nullptr || level[0] == '\0') return false;
  if (g_enabled) {
    LevelSelectHub::Get().RequestLevel(level);
  } else {
    // HubUpdate looks here whether or not the hub is on. A second request before that update
    // replaces the first, and true means the request was taken, not that the level has loaded.
    g_link->asked = level;
  }
  return true;
}

bool RequestHubHome(bool requestReturn) {
  if (!g_link.has_value()) return false;
  if (g_enabled) {
    LevelSelectHub::Get().GoHome(requestReturn);
  } else {
    // With the hub off, Home is loaded like any other level and requestReturn plays no part.
    g_link->asked = "Home";
  }
  return true;
}

bool HubAskQuit() {
  // False tells the caller that no question will come; otherwise the number waits for
  // AskPendingPrompt.
  if (!g_enabled || !g_link.has_value()) return false;
  g_link->pendingPrompt = 1;
  return true;
}

bool HubAskReturnHome() {
  if (!g_enabled || !g_link.has_value()) return false;
  g_link->pendingPrompt = 2;
  return true;
}

void HubShowSparksCounter(bool show) {
  if (!g_link.has_value()) return;
  if (show) {
    SparksHUD::Get().RequestShow();
  } else {
    SparksHUD::Get().Hide();
  }
}

bool HubReturnToLevel() {
  // With the hub off there is no request to make, and false says so.
  if (!g_enabled || !g_link.has_value()) return false;
  LevelSelectHub::Get().RequestReturn();
  return true;
}

void PrintLevelHubSummary() {
  if (!g_enabled || !g_link.has_value()) return;
  const HubReport& r = g_link->report;
  Plim::PrintChannel(Plim::kPrintChStd,
                     "zanvil: summary: level-select hub: shown in %s with %d entr%s (%llu icon quads drawn); "
                     "level chosen: %s; back in the hub after a puzzle: %s\n",
                     r.startLevel.empty() ? "no level" : r.startLevel.c_str(), r.entries,
                     r.entries == 1 ? "y" : "ies", static_cast<unsigned long long>(r.quadsDrawn),
                     r.chosen.empty() ? "none" : r.chosen.c_str(),
                     r.returns > 0 ? r.returnedIn.c_str() : "no");
  // The joined "shown for" string is a temporary that lives to the end of this call, so its
  // pointer is good while the line is printed.
  Plim::PrintChannel(
      Plim::kPrintChStd,
      "zanvil: summary: level-select hub: level start screen: %s%s%s; first visit of Home: %s\n",
      r.levelStartShown.empty() ? "not shown" : ("shown for " + r.levelStartShown).c_str(),
      r.levelStartAccepted.empty() ? "" : ", accepted", r.levelStartCancelled ? ", cancelled" : "",
      r.homeFirstVisit ? "a new player's (hub flag raised, cogs reset)" : "no");
  char counter[64] = "";
  // The start value -1 means the counter never received a number, and the text stays empty; a real
  // 0 is printed as ", showing 0".
  if (r.sparksShownValue >= 0) std::snprintf(counter, sizeof counter, ", showing %d", r.sparksShownValue);
  Plim::PrintChannel(Plim::kPrintChStd,
                     "zanvil: summary: level-select hub: quit %s; sparks counter shown %d time%s%s; "
                     "spark cogs fired over %zu puzzle icon%s\n",
                     r.quitConfirmed ? "confirmed from the hub"
                     : r.quitAsked   ? "asked, not confirmed"
                                     : "not asked",
                     r.sparksShown, r.sparksShown == 1 ? "" : "s", counter, g_link->cogEntries.size(),
                     g_link->cogEntries.size() == 1 ? "" : "s");
}
