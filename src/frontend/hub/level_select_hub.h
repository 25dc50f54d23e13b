// The level-select hub: the loader objects a level places (a cog over each
// puzzle, a door to each level, doors to the online pages) become up to 32
// hub entries. Each update the hub follows the pointer over the icons'
// screen squares, shows a puzzle's tooltip when the pointer rests on it and
// starts the puzzle, the level or the page when the player clicks an enabled
// entry. It also carries the one-shot level transitions (a pending level, the
// return from a puzzle) and draws the icons: each frame it projects every
// icon into a screen square (the hover test reads last frame's squares) and
// hands the quads to its host. `SparksHUD` is the per-update entry point and
// the HUD's sparks counter.
//
// Everything outside the hub (pointer, unlock state, movies, sounds, the
// Game's puzzle flow, level loading, projection and drawing) goes through
// `LevelSelectHubHost`, which the game installs.
//
// Units: world positions in level units; screen squares and the pointer in
// the 800 x 450 interface space; the clock in ticks of 1/3000 s.
// Threading: main thread only. Bad input: loader objects past the 32nd are
// refused with a report; names that are too long are cut to the hub's
// buffers; an object that has gone is skipped.
#ifndef ZANVIL_FRONTEND_HUB_LEVEL_SELECT_HUB_H_
#define ZANVIL_FRONTEND_HUB_LEVEL_SELECT_HUB_H_

#include <cstdint>
#include <string>

#include "gameplay/input/game_input.h"

constexpr int32_t kHubEntryCapacity = 32;

// Object roles of loader objects and their name prefixes.
enum HubRole : int32_t { kHubRolePuzzle = 3, kHubRoleLevel = 4, kHubRoleScreen = 5 };

// The icon sets: index 0-13 of the puzzle set ("cog_body_empty" ...), 0-16
// of the level set ("levelbase_empty" ...).
enum HubIconSet : int32_t { kHubPuzzleIcons = 0, kHubLevelIcons = 1 };
extern const char* const kHubPuzzleIconNames[14];
extern const char* const kHubLevelIconNames[17];

// One quad of an icon: its set and texture index, centre and half size in
// screen units, ARGB colour (alpha already on the 0-255 scale).
struct HubQuad {
  int32_t set = kHubPuzzleIcons;
  int32_t texture = 0;
  float x = 0, y = 0, half = 0;
  uint32_t colour = 0;
};

class LevelSelectHubHost {
 public:
  virtual ~LevelSelectHubHost() = default;
  // Gates of the pointer handling.
  virtual bool HudFlowHasScreen() = 0;
  virtual bool ScreenHoldsFocus() = 0;  // focus level 1 or above
  virtual bool InputBlocked() = 0;
  virtual bool CoverflowShown() = 0;
  virtual bool RadialMenuInUse() = 0;
  virtual bool RadialMenuOpen() = 0;
  virtual bool PuzzleCurrent() = 0;
  virtual int32_t TotalSparks() = 0;
  virtual const char* LevelName() = 0;
  virtual void PointerPosition(float* x, float* y) = 0;
  virtual bool Is43Screen() = 0;
  // The loader object's world position; false when it has gone.
  virtual bool ObjectPosition(uint32_t objectId, float* x, float* y) = 0;
  // Unlock state.
  virtual bool PuzzleAvailable(const char* puzzle) = 0;
  virtual void PuzzleSparks(const char* puzzle, int32_t* total, int32_t* earned) = 0;
  virtual bool LevelLoaderVisible(const char* loaderName) = 0;
  virtual bool LevelLoaderUnlocked(const char* loaderName) = 0;
  // Unlock threshold of the level loader; -1 when it has no record.
  virtual int32_t LevelLoaderThreshold(const char* loaderName) = 0;
  // Puzzles: whether the level has it, its type key and tooltip text, and
  // starting its flow (the Game stops play and shows its start screen).
  virtual bool PuzzleExists(const char* puzzle) = 0;
  virtual std::string PuzzleTypeKey(const char* puzzle) = 0;
  virtual std::string PuzzleTitleKey(const char* puzzle) = 0;
  virtual void StartPuzzleFlow(const char* puzzle) = 0;
  // Levels: false when no level-loader record has the loader's name.
  virtual bool OpenLevelStart(const char* levelName, const char* loaderName) = 0;
  virtual void OpenGalleryPage(const char* page) = 0;
  // Transitions: loading a level (loading screen, stopping play, unloading
  // the puzzle, loading by name) and leaving a puzzle back to the level.
  virtual void LoadLevel(const char* levelName) = 0;
  virtual void LeavePuzzle() = 0;
  // The test of the player's own puzzle: the level's state is stored, the
  // player's objects go and the puzzle's key objects come back from the
  // stored record (the rest make the kit), play stops and the driver takes
  // the level in as a test, which brings the puzzle's start screen.
  virtual void StartUserPuzzleTest() = 0;
  // Feedback.
  virtual void ShowToolTip(int32_t x, int32_t y, int32_t width, int32_t height, const char* side,
                           const std::string& typeKey, const std::string& text) = 0;
  virtual void HideToolTip() = 0;
  virtual void PlaySound(const char* name) = 0;
  virtual void StopCogEffects() = 0;
  virtual void StartCogEffect(int32_t entry, float x, float y, float z) = 0;
  virtual void StopCogEffect(int32_t entry) = 0;
  // Projection of the current view: a world point to the interface space
  // (false behind the camera), and the camera's position and forward axis.
  virtual bool WorldToScreen(float x, float y, float z, float* sx, float* sy) = 0;
  virtual void Camera(float position[3], float forward[3]) = 0;
  virtual void DrawQuad(const HubQuad& quad) = 0;
  // The HUD's sparks movie ("_level5"): false when it is not loaded.
  virtual bool SparksMovieCall(const char* method, const char* format, int32_t value) = 0;
  virtual int32_t ClockTicks() = 0;
};

struct HubEntry {
  uint32_t objectId = 0;
  int32_t role = 0;
  std::string name;  // the loader object's full name
  float screenX = 0, screenY = 0, screenSize = 0;
  int32_t sparksTotal = 0, sparksEarned = 0;
  bool drawn = false;
  bool effectStarted = false;
  bool visible = true;
  bool enabled = true;
};

class LevelSelectHub {
 public:
  static constexpr int32_t kTooltipUpdates = 5;
  // How long a press made before the level's HUD is up waits for it (1 s).
  static constexpr int32_t kHeldPressUpdates = 25;
  static constexpr int32_t kEnlargeUpdates = 3;
  // The pad button that hides and shows the puzzle icons.
  static constexpr int32_t kToggleAction = 7;

  static LevelSelectHub& Get();
  void SetHost(LevelSelectHubHost* host) { host_ = host; }
  LevelSelectHubHost* Host() const { return host_; }

  // The Game's start: the record back to its first state.
  void Reset(float startSeconds);
  // A level came in: the entries are made afresh from its loader objects.
  void BeginLevel();
  // One spawned object; anything but a loader object with its prefix is
  // ignored. False when the object was refused.
  bool RegisterObject(uint32_t objectId, int32_t role, const char* name);
  void UpdateLevelStates();
  // The results flow after a puzzle ended: that puzzle's entry.
  void RefreshPuzzleEntry(const char* puzzle);
  void MarkPuzzleAvailable(const char* puzzle);

  // Pointer handling; true when it opened a level start or a page.
  bool Update(GameActionSet& actions);
  void ResetHover();
  // opacity (0-1) scales every icon's alpha; at 0 the icons are not drawn
  // and cannot be pointed at.
  void Render(int32_t clock, float opacity = 1.0f);

  void EnterLevel(const char* levelName);
  // Home loads at the next update; with the return request the puzzle the
  // hub was suspended for is left first. After the profile screen there is
  // no puzzle to leave.
  void GoHome(bool requestReturn = true);
  void RequestLevel(const char* levelName);
  // A puzzle started from its cog: the hub neither reacts nor draws until
  // the return from it.
  void SuspendForPuzzle();
  // The puzzle start screen of the selected cog was cancelled.
  void ClearSelection() { selected_ = -1; }
  // A level start was accepted: the puzzle icons show again.
  void ShowIcons() { iconsHidden_ = false; }
  // A tutorial keeps the puzzle icons out of the way until it shows them.
  void HideIcons() { iconsHidden_ = true; }
  // The player's first visit of "Home" (a new player, no sparks yet).
  void MarkFirstVisit() { firstVisit_ = true; }
  bool FirstVisit() const { return firstVisit_; }
  // Draws the button a new player should press first (the first open door
  // of the level, else its first open entry) at its pointed-at size until
  // the level is left; -1 when there is none.
  int32_t EnlargeButton();
  int32_t Enlarged() const { return enlarged_; }
  // The summary's "back to the level": the next update leaves the puzzle.
  void RequestReturn() { returnRequested_ = true; }
  void ReturnFromTest();
  // "TestUGP" and the restart of a test: the hub keeps still until the test
  // ends (`EndUserPuzzleTest`).
  void TestUserPuzzle();
  void EndUserPuzzleTest();
  // The one-shot requests, in this order: the return, then the level.
  void RunRequests();

  static std::string PuzzleTooltipText(const char* level, const char* puzzle, const std::string& titleKey);
  static const char* TooltipSide(float x, float y);

  int32_t EntryCount() const { return count_; }
  const HubEntry& Entry(int32_t i) const { return entries_[i]; }
  int32_t Hovered() const { return hovered_; }
  int32_t Selected() const { return selected_; }
  bool Active() const { return active_; }
  bool Suspended() const { return suspended_ != 0; }
  bool IconsHidden() const { return iconsHidden_; }
  bool TooltipsAllowed() const { return tooltipsAllowed_; }
  void SetTooltipsAllowed(bool allowed) { tooltipsAllowed_ = allowed; }
  const std::string& PendingLevel() const { return pendingLevel_; }
  int32_t RefusedEntries() const { return refused_; }
  // The last update took the player's action set: it opened a level's start
  // screen or a gallery page.
  bool TookActions() const { return tookActions_; }

 private:
  friend class SparksHUD;
  bool TakeActions(GameActionSet& actions);
  void AddEntry(uint32_t objectId, int32_t role, const char* name);
  void UpdatePuzzleCounts(HubEntry& e);
  int32_t FindPuzzleEntry(const char* puzzle) const;
  void RenderEntry(int32_t index, HubEntry& e, int32_t puzzleOrdinal, int32_t levelOrdinal, bool badges,
                   float sway, float bob);

  LevelSelectHubHost* host_ = nullptr;
  int32_t hoverCounter_ = 0;
  bool active_ = false;
  uint32_t suspensionFlags_ = 0;
  int32_t suspended_ = 0;
  int32_t selected_ = -1;
  int32_t count_ = 0;
  int32_t hovered_ = -1;
  bool tookActions_ = false;
  // A press the hub could not take when it came: made before the HUD was up
  // (right after the loading screen), or with the pointer's place not yet
  // caught up with the mouse that moved with the press. It is kept for
  // that many more updates and taken once the hub can.
  int32_t heldPressUpdates_ = 0;
  bool heldPressStale_ = false;  // the second kind: only where the pointer went
  float heldPressX_ = 0, heldPressY_ = 0;
  bool iconsHidden_ = false;
  bool entered_ = false;
  float startSeconds_ = 0;
  float opacity_ = 1.0f;
  HubEntry entries_[kHubEntryCapacity];
  std::string pendingLevel_;
  bool returnRequested_ = false;
  bool tooltipsAllowed_ = false;
  bool firstVisit_ = false;
  int32_t enlarged_ = -1;
  int32_t refused_ = 0;
};

// The five activity shares' profile label: the first of the 21 rows whose
// minimum percentages the player's shares all reach.
const char* GetProfileLabel(const float shares[5]);

// The HUD's sparks counter, and the hub's per-update entry point.
class SparksHUD {
 public:
  static constexpr int32_t kShowCountdown = 5;
  static constexpr float kFadeSeconds = 8.0f;
  static SparksHUD& Get();
  void Update(LevelSelectHub& hub, GameActionSet& actions);
  void Hide();
  void RequestShow() { showRequested_ = true; }
  void Reset();

 private:
  bool showRequested_ = false;
  int32_t countdown_ = 0;
  bool fadeRunning_ = false;
  int32_t fadeStart_ = 0;
};

#endif  // ZANVIL_FRONTEND_HUB_LEVEL_SELECT_HUB_H_
