// What a level's resources reach in the rest of the game: streaming requests
// (answered loaded only once the resource table holds the data), the
// renderer's game-light pool, fog maps, full-screen colour look-up tables,
// textures and render objects for material lists and the theme's sky, and
// the shadow region; sound events go to the audio manager. Placed effects
// (theme and weather effects) are effect handles of the effects runtime,
// switched and placed as the level says, their clocks on the game clock.
//
// Handles given out for textures and render objects index tables of this
// link (0 = none); unknown handles are ignored. Main thread only.
#ifndef ZANVIL_BOOT_GAME_LEVEL_RESOURCE_LINK_H_
#define ZANVIL_BOOT_GAME_LEVEL_RESOURCE_LINK_H_

#include <cstdint>

#include "objects/level_resources/level_resources.h"

// The renderer's shadow parameters of a region, in the order the shadow
// pass reads its 28 words: vectors padded with a zero word, the tint bytes
// with the display-region byte, then the remaining flag bytes.
void PackShadowRegion(const ShadowRegionSettings& settings, std::uint32_t words[28]);

// Installs the links (and removes them with null).
LevelResourceLinks* GameLevelResourceLinks();

// For the run summary: level lights made, shadow regions handed over,
// placed effects.
struct LevelResourceReport {
  int lightsMade = 0;
  int shadowRegions = 0;
  int effectsStarted = 0;      // placed effects switched on
  int mostEffectsRunning = 0;  // most placed effects running at once
  int skiesShown = 0;          // themes whose sky became the one drawn
  uint64_t skyDraws = 0;       // frames the sky was drawn in
};
const LevelResourceReport& GetLevelResourceReport();
// The module that draws the active theme's sky behind the level, in the
// main view, each frame.
void ConstructLevelSkyModule();
void DestroyLevelSkyModule();
// Once per frame: notes how many placed effects run.
void SampleLevelEffects();

#endif  // ZANVIL_BOOT_GAME_LEVEL_RESOURCE_LINK_H_
