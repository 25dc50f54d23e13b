// The Murlo store in the game program. The module "MurloModule" exists from
// static construction on, so the renderer's Init starts the store (after the
// effects runtime has made the small-object heap the store keeps its names
// in). The render plug-in's variables of every object with a model
// ("position", "hidden" and "SELECTIONEFFECT" under the object's node) are
// Murlo variables, and every object's "position" has a reader that is read
// once per frame at the render moment, as model instances will read it; the
// run summary says how many were published and read. The game objects'
// reader detach hook detaches Murlo readers.
//
// Writes carry the game objects' update stamp; while that stamp is 0 (no
// frame driver sets it yet) the game clock stands in, because a stamp of 0
// means "never written" to the store. Main thread only.
#ifndef ZANVIL_BOOT_GAME_MURLO_LINK_H_
#define ZANVIL_BOOT_GAME_MURLO_LINK_H_

#include <cstdint>

// Static construction's step and its reverse.
void ConstructMurloLink();
void DestroyMurloLink();

// Once per frame.
void ReadMurloPositions();

struct MurloRunReport {
  int32_t published = 0;  // "position" variables made
  int32_t live = 0;       // still attached
  uint64_t reads = 0;     // interpolated reads that succeeded
  uint64_t refused = 0;   // reads that found no value
  uint64_t moves = 0;     // reads that saw a position change since the last
};
const MurloRunReport& GetMurloRunReport();
void PrintMurloSummary();

#endif  // ZANVIL_BOOT_GAME_MURLO_LINK_H_
