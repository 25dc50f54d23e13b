// The effects module in the game: the module exists from static
// construction on (so that the renderer's Init starts the effects runtime
// with its particle managers) and draws frames without views as the main
// view until the renderer supplies views. The effects themselves are the
// objects' and the level's (effect_handles_link.h, level_resource_link.h);
// this link watches what they do for the run summary: particles emitted and
// drawn, and how many object and placed effects ran at once. Main thread
// only.
#ifndef ZANVIL_BOOT_GAME_EFFECTS_PLAY_LINK_H_
#define ZANVIL_BOOT_GAME_EFFECTS_PLAY_LINK_H_

#include <cstdint>

// Static construction's step and its reverse.
void ConstructEffectsModule();
void DestroyEffectsModule();

// Once per frame.
void WatchEffects();

struct EffectsRunReport {
  uint64_t emitted = 0;  // particles the emitters spawned
  uint64_t drawn = 0;    // particles drawn as geometry
  uint64_t shapes = 0;    // geometry shapes drawn
  uint64_t lights = 0;    // effect light updates (one a light, view and pass)
};
const EffectsRunReport& GetEffectsRunReport();
// The summary line.
void PrintEffectsSummary();

#endif  // ZANVIL_BOOT_GAME_EFFECTS_PLAY_LINK_H_
