// The material mode's links: the pointer's segment through the main view,
// the material lists' texture sets, unlocks, the HUD filter, sound and the
// creative chains; and the objects' applied materials as the level's save
// keeps them (a material list entry's texture hash per material slot, 0 for
// the model's own). A save applied before an object's model is in is held
// and put on once the model is.
//
// Main thread only.
#ifndef ZANVIL_BOOT_GAME_RESKIN_LINK_H_
#define ZANVIL_BOOT_GAME_RESKIN_LINK_H_

#include <cstdint>
#include <vector>

namespace gob {
class GameObject;
}  // namespace gob
namespace datamodel {
struct DataObject;
struct DobMaterialListEntry;
}  // namespace datamodel

void InstallReskinLink();
void RemoveReskinLink();
// Once per update: saved materials waiting for their models.
void AdvanceReskinLink();
std::vector<uint32_t> AppliedObjectMaterials(gob::GameObject* object);
void ApplyObjectMaterials(gob::GameObject* object, const std::vector<uint32_t>& hashes);
void PrintReskinSummary();
// The loaded material list that holds the entry (its textures are named
// in that list's resource), or null.
datamodel::DataObject* MaterialListOwner(const datamodel::DobMaterialListEntry& entry);

#endif  // ZANVIL_BOOT_GAME_RESKIN_LINK_H_
