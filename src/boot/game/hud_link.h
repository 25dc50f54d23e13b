// The HUD as the game program runs it: the HUD flow puts the level's HUD
// screen up when the level driver shows it (and when a screen opened over
// the level hands back), and takes it down when an action leaves the HUD,
// when the game flow leaves GameRunning or with the level; its answers to the game flow
// (pause), the sounds, the creation modes (the coverflow list) and the
// sparks total are installed here, and the coverflow half of the in-level
// menu host, the call host's coverflow and filter answers and the
// placement mode's coverflow requests reach the screen through this link.
// Every call does nothing while no HUD screen is up.
//
// Threading: main thread only.
#ifndef ZANVIL_BOOT_GAME_HUD_LINK_H_
#define ZANVIL_BOOT_GAME_HUD_LINK_H_

#include <cstdint>
#include <functional>
#include <string>

#include "gameplay/game/game_call_host.h"

struct MovieSlot;
class ToolStyle;

// `shown` runs when a new HUD screen is up, `closed` when it has gone.
void InstallHudLink(std::function<void()> shown, std::function<void()> closed);
void RemoveHudLink();

// The level's HUD through the HUD flow: shown when none is up (false when
// its screen could not be made); left (false while the task handler
// refuses); ended with the level (thumbnails and movies released).
bool ShowLevelHud();
bool LeaveLevelHud();
bool LevelHudShown();
// Shows (true) or leaves (false) the HUD, for the links that take one hook.
void SetLevelHudShown(bool shown);
void EndLevelHud();
MovieSlot* LevelHudMovie();
MovieSlot* LevelHudInteractableMovie();
MovieSlot* LevelHudMessageMovie();
// Once a frame: the pause state of the movies.
void LevelHudPerFrame();
// The display's shape as the interface lays out for it: 0 4:3, 1 16:9,
// 2 other.
int32_t DisplayAspectClass();
// A creation mode change as the HUD hears it: the filter panel (the mode
// panel) closes and the filter learns the new mode.
void LevelCloseModePanel();
void LevelFilterModeChanged(const ToolStyle* oldMode, const ToolStyle* newMode);
// The coverflow list once sent: its columns are let go.
void LevelCoverflowFree();

// The coverflow as the menu input and the creation modes use it.
bool LevelCoverflowShown();
bool LevelCoverflowCanOpenNow();
// Asks for it (loading it on first use) or hides it; a shown coverflow is
// no longer wanted by the Game.
void LevelShowCoverflow(bool show);
void LevelCoverflowSelect();
bool LevelCoverflowLoaded();
bool LevelCoverflowBegin();
// A caption (a text key) goes in the list's caption column.
void LevelCoverflowAddThumbnail(const char* name, int32_t number, const char* caption = nullptr,
                                const char* info = nullptr);
void LevelCoverflowAddThumbnailWithId(const char* name, const char* id);
void LevelCoverflowSend();
bool LevelFilterPanelOpen();

// What the run's summary says of the coverflow.
struct HudReport {
  int32_t coverflowShown = 0;    // times the coverflow came up
  int32_t coverflowChoices = 0;  // choices the movie reported
  std::string offered;           // the thumbnails of its latest list
  std::string chosen;            // what the player chose, in order
};
const HudReport& GetHudReport();
// "zanvil: summary: coverflow ..." once it was shown.
void PrintHudSummary();

// The movies' calls the HUD answers: the coverflow's load and choices and
// the filter panel; the rest as the Game's own host answers them.
class HudCallHost : public GameCallHost {
 public:
  using GameCallHost::GameCallHost;
  bool FilteringCall(const std::string& sub, const MovieValue* rest, int32_t count,
                     MovieValue* reply) override;
  void SetCoverflowLoaded(bool loaded) override;
  void CoverflowSelectName(const std::string& name) override;
  void CoverflowSelectIndex(int32_t index) override;
};

#endif  // ZANVIL_BOOT_GAME_HUD_LINK_H_
