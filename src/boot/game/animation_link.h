// The renderer's skeletal animation behind the game's animated objects: the
// animation data module (motion banks "WNK" and skeletons "JCB" that arrive
// with the level streams) joins the modules, and the animation and creature
// plug-ins get their skins, motions and actors from it. A skin is a skinned
// model of the renderer; its actor's skeleton is the loaded skeleton whose id
// is the hash of the skin's mesh name. Every update the plug-ins publish
// their players; each published player drives the skin's actor, which goes
// with the object's matrix and the game time into the skin's Murlo variables
// ("ACTOR", "LOCATOR", "GAMETIME"), and the skinned model evaluates it into
// its pose when it is drawn. Banks that unload take their motions from the
// players and the actors first.
//
// Threading: main thread only.
#ifndef ZANVIL_BOOT_GAME_ANIMATION_LINK_H_
#define ZANVIL_BOOT_GAME_ANIMATION_LINK_H_

#include <cstdint>

// After the living objects' plug-ins are installed; its reverse before.
void ConstructAnimationLink();
void DestroyAnimationLink();

struct AnimationReport {
  int32_t banksLoaded = 0;      // motion banks that arrived
  int32_t skeletonsLoaded = 0;  // skeletons that arrived
  int32_t skins = 0;            // skins the plug-ins asked for
  int32_t actorsBound = 0;      // skins whose skeleton was found
  int32_t motionsFound = 0;     // motions handed to players
  int32_t motionSwitches = 0;   // motions the actors switched to
  int32_t crossFades = 0;       // of those, cross-faded
  uint64_t evaluations = 0;     // actor evaluations with bone matrices
  uint32_t bones = 0;           // bones of the last evaluated skeleton
};
const AnimationReport& GetAnimationReport();
// The summary line.
void PrintAnimationSummary();

#endif  // ZANVIL_BOOT_GAME_ANIMATION_LINK_H_
