// The tutorial scripts of the levels besides the puzzle tutorial: the home
// level's creative chains (Chains, which leads the player to creation modes
// through the radial menu and runs on whatever level comes next), the
// theme park's first visit (ThemePark1) and its way in (PreThemepark), the
// free-creation level (FreeZanvil), and the scripts of the themed puzzle
// levels (ThemePark2..10, Space3, and the one-message scripts FutureWorld1,
// Pirate1, Pirate2, Pirate5, Transport2). Each walks its step table and
// advances as the bound `TutorialWorld` shows the player doing what the
// step asks; the last step answers false, which finishes the script.
//
// Also the object queries the steps use, over `TutorialWorld::Objects`.
//
// Main thread only. Positions are world units; angles degrees. Object
// indices out of range (joints, the selection) count as no object.
#ifndef ZANVIL_GAMEPLAY_TUTORIAL_LEVEL_TUTORIALS_H_
#define ZANVIL_GAMEPLAY_TUTORIAL_LEVEL_TUTORIALS_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "gameplay/tutorial/tutorial_script.h"

// The case-folding name hash templates are compared by.
uint32_t TutorialTemplateHash(const char* name);

// Placed objects (not held by the magnet mode) of any template / of one.
uint32_t CountPlacedObjects(TutorialWorld& world);
uint32_t CountPlacedObjectsOfTemplate(TutorialWorld& world, uint32_t templateHash);
// Some object whose name begins with `name`; mirrored; with a body
// pointing up (angle in [90, 180)).
bool IsObjectPlaced(TutorialWorld& world, const char* name);
bool IsObjectPlacedMirrored(TutorialWorld& world, const char* name);
bool IsObjectPointingUp(TutorialWorld& world, const char* name);
bool IsAttachedToTemplate(TutorialWorld& world, uint32_t templateHash);
// Walks the objects joined to `start` (each once, at most 20) and adds each
// distinct "Prim_DWheel" joined to a visited "Prim_Girder" to `found`,
// stopping at 3.
void CollectWheelsOnGirders(TutorialWorld& world, int32_t start, std::vector<int32_t>* found);

// The scripts other than "Puzzle", one of each, new.
std::vector<std::unique_ptr<TutorialScript>> MakeLevelTutorials();

#endif  // ZANVIL_GAMEPLAY_TUTORIAL_LEVEL_TUTORIALS_H_
