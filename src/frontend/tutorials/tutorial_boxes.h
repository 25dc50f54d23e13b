// The two non-modal tutorial boxes: FeSubtitleBox (one line at a given
// height) and FeTutorialSideBox (a box at a fixed place on the left). The
// text goes to the movies through the dynamic string "$FeMessage" (its
// "$KEY" texts are translated by the string manager), cut to 63 characters.
// At most one box exists: showing a text while one is up replaces it at
// once, without its outro; `CloseTutorialBox` plays its outro and the box
// goes when the outro has ended, then the owner's delegate runs.
//
// Main thread only. A movie that fails to load leaves a box without a
// movie: nothing is drawn and it never ends by itself; the next show
// replaces it.
#ifndef ZANVIL_FRONTEND_TUTORIALS_TUTORIAL_BOXES_H_
#define ZANVIL_FRONTEND_TUTORIALS_TUTORIAL_BOXES_H_

#include <cstdint>

#include "frontend/screens/fe_screen.h"

class FeTutorialTextBox : public FeScreen {
 public:
  explicit FeTutorialTextBox(MovieSlot* slot);

 private:
  static void OnOutroEnd(FeScreen* screen, MovieValue* result, const MovieValue* args, int32_t count);
};

struct FeSubtitleBox {
  static FeTutorialTextBox* Create(FeDelegate delegate, const char* text, int32_t y, bool showPrompt);
};

struct FeTutorialSideBox {
  static FeTutorialTextBox* Create(FeDelegate delegate, const char* text, bool showPrompt);
};

void ShowSubtitleBoxMessage(FeDelegate delegate, const char* text, int32_t y, bool showPrompt);
void ShowTutorialSideBoxMessage(FeDelegate delegate, const char* text, bool showPrompt);
void CloseTutorialBox();
// A box is up (shown and not yet gone after its outro).
bool TutorialBoxShown();
// The box's screen, null when none (for its movie's name and drawing).
FeTutorialTextBox* TutorialBoxScreen();
// Destroys a box at once, without its outro (the level goes).
void DestroyTutorialBox();

#endif  // ZANVIL_FRONTEND_TUTORIALS_TUTORIAL_BOXES_H_
