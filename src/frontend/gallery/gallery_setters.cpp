/*
 * Turns plain C++ calls into method calls on a movie object. The setters wrap their arguments as
 * movie values and pass them to `Call`, which checks the object and builds the full method path,
 * so the rule that a non-object gets nothing is kept in one place.
 */
#include "frontend/gallery/gallery_setters.h"

#include <vector>

#include "frontend/gfx/gfx_manager.h"

namespace {

// Null texts go to the movie as empty strings.
MovieValue Text(const char* text) { return MovieValue::String(text != nullptr ? text : ""); }

// Joins path and method with a dot: "_root.mcGrid" and "SetRating" become
// "_root.mcGrid.SetRating". The check comes first because the movie pointer may be null or its
// movie released.
void Call(const MovieObject& object, const char* method, const std::vector<MovieValue>& args) {
  if (!object.IsObject()) return;
  InvokeMovieArgs(object.movie, (object.path + "." + method).c_str(), args);
}

}  // namespace

const char* GetGuiButtonName(int32_t index) {
  static const char* const kNames[] = {"GuiButtonAccept", "GuiButtonBack",   "GuiButtonAux1",  "GuiButtonAux2",
                                       "GuiButtonLeft1",  "GuiButtonRight1", "GuiButtonLeft2", "GuiButtonRight2"};
  // The bound 8 is the length of `kNames`; a name added to the table needs it raised too, or its
  // index would still give the accept button.
  return index >= 0 && index < 8 ? kNames[index] : kNames[0];
}

namespace FeGalleryItem {

// The clip name goes first and the value after it; the movie's method receives them in this order.
void SetButtonType(const MovieObject& o, const char* buttonClip, const char* buttonName) {
  Call(o, "SetButtonType", {Text(buttonClip), Text(buttonName)});
}
void ShowButton(const MovieObject& o, const char* buttonClip) { Call(o, "ShowButton", {Text(buttonClip)}); }
void SetTitleText(const MovieObject& o, const char* itemClip, const char* title) {
  Call(o, "SetTitleText", {Text(itemClip), Text(title)});
}
// The rating travels as a number, not as text, so 3.5 reaches the movie unquoted.
void SetRating(const MovieObject& o, const char* itemClip, double rating) {
  Call(o, "SetRating", {Text(itemClip), MovieValue::Number(rating)});
}
void EnableAllIcon(const MovieObject& o, const char* itemClip) { Call(o, "EnableAllIcon", {Text(itemClip)}); }
void EnablePrivateIcon(const MovieObject& o, const char* itemClip) {
  Call(o, "EnablePrivateIcon", {Text(itemClip)});
}
void EnableFriendIcon(const MovieObject& o, const char* itemClip) { Call(o, "EnableFriendIcon", {Text(itemClip)}); }
void EnableQVPick(const MovieObject& o, const char* itemClip) { Call(o, "EnableQVPick", {Text(itemClip)}); }
void EnablePuzzleIcon(const MovieObject& o, const char* itemClip) { Call(o, "EnablePuzzleIcon", {Text(itemClip)}); }
void EnableSolutionIcon(const MovieObject& o, const char* itemClip) {
  Call(o, "EnableSolutionIcon", {Text(itemClip)});
}
void EnableCreationIcon(const MovieObject& o, const char* itemClip) {
  Call(o, "EnableCreationIcon", {Text(itemClip)});
}
void SetFilterA(const MovieObject& o, const char* text) { Call(o, "SetFilterA", {Text(text)}); }
void SetFilterB(const MovieObject& o, const char* text) { Call(o, "SetFilterB", {Text(text)}); }

}  // namespace FeGalleryItem

// The null check covers the screen pointer alone; the delegate is called as it stands.
void CallStoredDelegate(FeReportingScreen* screen) {
  if (screen != nullptr) screen->mDone();
}
