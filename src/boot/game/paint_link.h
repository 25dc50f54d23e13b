// The paint, decorate, sticky tag and acetate modes as the game program runs them: linked into
// the Game's mode list at construction (the radial menu's paint and sky
// pages make them current), painting and laying sheets through the running
// paint manager with the player's pointer.
// The link keeps the run summary's word on the strokes painted and on the
// painting's dabs.
//
// Threading: main thread only.
#ifndef ZANVIL_BOOT_GAME_PAINT_LINK_H_
#define ZANVIL_BOOT_GAME_PAINT_LINK_H_

#include <cstdint>

class FanStampHost;
struct cMatrix;
namespace gob {
class GameObject;
}

void InstallPaintLink();
// The acetates that fans blow in play (those whose sheet is blown by fans),
// as stamps whose velocity is the acetate's drift.
FanStampHost* PaintFanStampHost();
void RemovePaintLink();
// The Game's object fade (0 shows, 1 hides): the acetates and the
// decorations fade with the level's objects.
void SetPaintFades(float value);
// "zanvil: summary: painting: ..." once something was painted.
void PrintPaintSummary();
// The painting as level storage saved it (512 x 512 texels, 4 bytes each,
// alpha last) and as it restored it (colour words, alpha high): the
// summary compares their painted texels.
void NotePaintingSaved(const uint8_t* bgra);
void NotePaintingRestored(const uint32_t* words);
// Sticky tags the save holds, and each one the restart brought back.
void NoteTagsSaved(int count);
void NoteTagRestored();
// Stamps the save holds, and each one the restart brought back.
void NoteStampsSaved(int count);
void NoteStampRestored();
// Acetates the save holds, and each one the restart brought back.
void NoteAcetatesSaved(int count);
void NoteAcetateRestored();
// The save found no copy of the painting to keep.
void NotePaintingNotCopied();
// A deleted object's sticky tags and sprite stamps go with it (by its
// identifier; 0, stuck on nothing, removes none).
void RemovePaintOfOwner(uint32_t owner);
// The acetates, sprite stamps and sticky tags of the level all go (the
// painting on the back plane stays).
void ClearLevelPaint();
// The painting on the back plane is wiped white at its next drawing and the
// level counts as changed (its backdrop too), so the next save keeps the
// blank painting. False without a paint manager.
bool ResetLevelPainting();
// Whether the object standing at `candidate` would meet a sticky tag.
bool ObjectMeetsStickyTag(gob::GameObject* object, const cMatrix& candidate);

#endif  // ZANVIL_BOOT_GAME_PAINT_LINK_H_
