// The effects module in the game and the demo level's effect: the module
// exists from static construction on (so that the renderer's Init starts
// the effects runtime with its particle managers), draws frames without
// views as the main view until the renderer supplies views, and the level's
// effect "EL_Zanvil_Demo" is requested and switched on through an effect
// handle when play starts and switched off when it stops; the run summary
// says how many particles it emitted. Main thread only.
#ifndef ZANVIL_BOOT_GAME_EFFECTS_PLAY_LINK_H_
#define ZANVIL_BOOT_GAME_EFFECTS_PLAY_LINK_H_

#include <cstdint>

constexpr const char* kDemoEffectName = "EL_Zanvil_Demo";

// Static construction's step and its reverse.
void ConstructEffectsModule();
void DestroyEffectsModule();

// Once per frame with whether play runs: play starting switches the demo
// effect on (requesting it the first time), play stopping switches it off;
// the handle's clock follows the game clock.
void WatchPlayEffects(bool playing);
// Before the level goes: the handle lets go of its instance and listener.
void StopPlayEffects();

struct PlayEffectsReport {
  bool loaded = false;     // the demo effect's definition arrived
  int32_t starts = 0;      // times it was switched on
  uint64_t particles = 0;  // particles its emitters spawned
  uint64_t drawn = 0;      // particles drawn as geometry
  uint64_t shapes = 0;     // geometry shapes drawn
  uint64_t lights = 0;     // effect light updates (one a light, view and pass)
};
const PlayEffectsReport& GetPlayEffectsReport();
// The summary line.
void PrintEffectsSummary();

#endif  // ZANVIL_BOOT_GAME_EFFECTS_PLAY_LINK_H_
