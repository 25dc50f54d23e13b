// The small setters that fill a gallery page's items and an online screen's
// button bar: each calls one named method of a movie object (a screen's
// "_root" or a clip inside it) with string or number arguments, and the
// button-name table they share. `CallStoredDelegate` is the done-event
// handler of the online reporting screens, which keep their done delegate
// after their screen part.
//
// A setter acts only on an object of a loaded movie; on anything else it does
// nothing and nothing fails. The method's reply is not used. Main thread
// only.
#ifndef ZANVIL_FRONTEND_GALLERY_GALLERY_SETTERS_H_
#define ZANVIL_FRONTEND_GALLERY_GALLERY_SETTERS_H_

#include <cstdint>
#include <string>

#include "frontend/screens/fe_screen.h"

// An object of a movie: the movie and the object's path in it ("_root",
// "_root.mcItem3" ...). A default one is no object.
struct MovieObject {
  const MovieSlot* movie = nullptr;
  std::string path;

  bool IsObject() const { return movie != nullptr && movie->IsLoaded() && !path.empty(); }
};

// 0 "GuiButtonAccept", 1 "GuiButtonBack", 2 "GuiButtonAux1", 3 "GuiButtonAux2",
// 4 "GuiButtonLeft1", 5 "GuiButtonRight1", 6 "GuiButtonLeft2",
// 7 "GuiButtonRight2"; any other index "GuiButtonAccept".
const char* GetGuiButtonName(int32_t index);

namespace FeGalleryItem {

void SetButtonType(const MovieObject& object, const char* buttonClip, const char* buttonName);
void ShowButton(const MovieObject& object, const char* buttonClip);
void SetTitleText(const MovieObject& object, const char* itemClip, const char* title);
void SetRating(const MovieObject& object, const char* itemClip, double rating);
void EnableAllIcon(const MovieObject& object, const char* itemClip);
void EnablePrivateIcon(const MovieObject& object, const char* itemClip);
void EnableFriendIcon(const MovieObject& object, const char* itemClip);
void EnableQVPick(const MovieObject& object, const char* itemClip);
void EnablePuzzleIcon(const MovieObject& object, const char* itemClip);
void EnableSolutionIcon(const MovieObject& object, const char* itemClip);
void EnableCreationIcon(const MovieObject& object, const char* itemClip);
void SetFilterA(const MovieObject& object, const char* text);
void SetFilterB(const MovieObject& object, const char* text);

}  // namespace FeGalleryItem

// The online reporting screens: a screen part and the delegate their done
// event calls.
class FeReportingScreen : public FeScreenBase {
 public:
  using FeScreenBase::FeScreenBase;
  FeDelegate mDone;
};

// Calls the screen's done delegate; nothing for a null screen.
void CallStoredDelegate(FeReportingScreen* screen);

#endif  // ZANVIL_FRONTEND_GALLERY_GALLERY_SETTERS_H_
