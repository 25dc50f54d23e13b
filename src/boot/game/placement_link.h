// The object placement mode as the game program runs it: the mode is linked
// into the Game's mode list at construction and made the current creation
// mode once a level is in. Its pointer on the building plane starts at the
// middle of the level's camera box and is moved by the first pad stick and
// by the W, A, S and D keys (the keyboard's second stick), half a unit per
// update at full tilt, so a scripted run can place precisely: each key tap
// moves it by exactly one step. The pointer's ray runs from the camera the
// player looks through to that point, and the object under the pointer is
// the one whose bodies hold the point where that ray meets the plane.
//
// Threading: main thread only.
#ifndef ZANVIL_BOOT_GAME_PLACEMENT_LINK_H_
#define ZANVIL_BOOT_GAME_PLACEMENT_LINK_H_

#include <functional>
#include <string>

struct MovieSlot;
class LevelDriver;
namespace datamodel {
struct GameObjectDictionaryEntry;
}

constexpr float kPlacementPointerStep = 0.5f;

// `hud` answers the HUD's main movie (null while none); `placed` hears each
// object the player placed, described as "<name> at (x, y)".
void InstallPlacementLink(std::function<MovieSlot*()> hud, std::function<void(const std::string&)> placed);
// The level's driver: the free-creation goal flag and the bursts (null: none).
void SetPlacementLevelDriver(LevelDriver* driver);
void RemovePlacementLink();
// "zanvil: summary: placement: hook points drawn in ..." when the hook icon
// reached the picture, and "zanvil: summary: locked items kept from the
// player: ..." when any was. A placed object that hangs from another by its
// hook is told as "... hanging from <that object>".
void PrintPlacementSummary();
// A level is in: the pointer goes to the middle of its camera box and the
// placement mode becomes current. Leaving makes no mode current.
void EnterPlacementMode();
void LeavePlacementMode();
// Once per game update, before the creation mode runs.
void AdvancePlacementPointer();
// Where that pointer is on the building plane (the other creation modes
// share it).
void PlacementPointer(float* x, float* y);
// What every creation mode asks of a dictionary entry before offering it:
// whether the profile has it unlocked, and whether the HUD's filter passes
// it. A null entry, or one whose data block is gone, is neither.
bool EntryIsUnlocked(const datamodel::GameObjectDictionaryEntry* entry);
bool EntryPassesHudFilter(const datamodel::GameObjectDictionaryEntry* entry);

#endif  // ZANVIL_BOOT_GAME_PLACEMENT_LINK_H_
