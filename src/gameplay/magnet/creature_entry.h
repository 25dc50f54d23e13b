// Whether an object template is a creature: its part says so, or it names
// a creature's animated model. The magnet mode's creatures page and the
// puzzle results' unlock captions go by the same rule.
#ifndef ZANVIL_GAMEPLAY_MAGNET_CREATURE_ENTRY_H_
#define ZANVIL_GAMEPLAY_MAGNET_CREATURE_ENTRY_H_

#include "objects/gob/game_objects.h"

bool IsCreatureEntry(const gob::GameObjectDictionaryEntry* entry);

#endif  // ZANVIL_GAMEPLAY_MAGNET_CREATURE_ENTRY_H_
