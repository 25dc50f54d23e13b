// The Murlo store in the game program. The module "MurloModule" exists from
// static construction on, so the renderer's Init starts the store (after the
// effects runtime has made the small-object heap the store keeps its names
// in). The render plug-in's variables of every object with a model
// ("position", "hidden" and "SELECTIONEFFECT" under the object's node) are
// Murlo variables, and every part with a model gets a model prop of the
// render framework whose readers take its "position", "hidden" and
// "SELECTIONEFFECT" (the selection tint) once per rendered frame; the run summary says how many were published and made.
// The game objects' reader detach hook detaches Murlo readers.
//
// Writes carry the game objects' update stamp; while that stamp is 0 (no
// frame driver sets it yet) the game clock stands in, because a stamp of 0
// means "never written" to the store. Main thread only.
#ifndef ZANVIL_BOOT_GAME_MURLO_LINK_H_
#define ZANVIL_BOOT_GAME_MURLO_LINK_H_

#include <cstdint>

// The stamp a Murlo write or attach carries: the game objects' update stamp,
// or the game clock while that is 0.
int32_t MurloWriteStamp(uint32_t stamp);

// Static construction's step and its reverse.
void ConstructMurloLink();
void DestroyMurloLink();

struct MurloRunReport {
  int32_t published = 0;  // "position" variables made
  int32_t live = 0;       // still attached
  int32_t props = 0;      // model props made for the objects' models
};
const MurloRunReport& GetMurloRunReport();
void PrintMurloSummary();

#endif  // ZANVIL_BOOT_GAME_MURLO_LINK_H_
