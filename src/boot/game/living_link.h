// The plug-ins that make the game's objects look and act alive, as the game
// program runs them: the spatial grid, the AI, effect, animation and
// creature plug-ins join the game objects (skins and models wait for the
// render framework: until it is linked, animated parts stay unbound); object sounds go through the audio
// manager; the Game's numbered sounds come from the loaded "DobGameAudioEvents" table, which also hears every
// collision sound (game event `kCollisionGameEvent`); the script manager module fades objects. Object effects
// play through the effect handles' link (effect_handles_link.h).
//
// Threading: main thread only.
#ifndef ZANVIL_BOOT_GAME_LIVING_LINK_H_
#define ZANVIL_BOOT_GAME_LIVING_LINK_H_

#include <cstdint>

class GameAudio;
class LevelDriver;

// The game event the demo data binds to objects' collision sounds.
constexpr int32_t kCollisionGameEvent = 70;

// After the game modules and the physics behaviour hooks exist; its reverse
// before they go.
void ConstructLivingObjects();
void DestroyLivingObjects();
// The level's driver, whose puzzle result and key objects the objects'
// effects follow and whose score plays its bursts here; null lets go.
void SetLivingLevelDriver(LevelDriver* driver);
// The Game's audio part.
GameAudio* LivingGameAudio();

struct LivingReport {
  int32_t audioEventsPosted = 0;  // game audio events that reached the sound engine
  int32_t collisionEvents = 0;    // collision sounds handed on as game events
  int32_t gridCellsInUse = 0;     // most grid cells holding objects at once
  int32_t gridObjects = 0;        // most objects binned at once
  int32_t scoreBursts = 0;        // the score's bursts started
  int32_t scoreBoxes = 0;         // most score boxes shown in the score's ring
};
const LivingReport& GetLivingReport();
// The run summary's lines.
void PrintLivingSummary();

#endif  // ZANVIL_BOOT_GAME_LIVING_LINK_H_
