/*
 * Checks DrawnFrameOverlaps on small hand-made frames, with no renderer running. Two builders lay
 * out a lower menu and an upper name entry whose coordinates collide on purpose, and the test adds
 * further movies that differ in one or two properties. Each frame goes bottom first through a
 * table of cases, and the returned lines must match exactly, so an extra report fails as surely as
 * a missing one.
 */
#include "boot/startup/movie_layer_link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/moviekit/moviekit.h"

namespace mk = platform::moviekit;

namespace {

// The profiles menu as the game lays it out: a slot's panel button and,
// below it, its Delete button.
mk::DrawnWords ProfilesMenu() {
  mk::DrawnWords menu;
  menu.movie = "FeStorageProfilesMenu.gfx";
  menu.buttons.push_back({"Event_PanelSlot1", "", "Empty", 290, 110, 510, 300});
  // Spans x 350 to 450 and y 320 to 350; the upper movies' buttons are placed against these edges.
  menu.buttons.push_back({"Event_DeleteSlot1", "", "Delete", 350, 320, 450, 350});
  menu.texts.push_back({"Empty", 300, 200, 16, 60, ""});
  return menu;
}

// The name entry's box with its keys' row: the box reaching down to `boxFoot`.
mk::DrawnWords NameEntry(float boxFoot, float boxOpacity = 0.94f) {
  mk::DrawnWords entry;
  entry.movie = "FeTextInput.gfx";
  entry.panels.push_back({200, 150, 600, boxFoot, boxOpacity});
  // Shares x 350 to 390 and y 340 to 350 with the menu's Delete button, so only a panel or fading
  // can silence the report.
  entry.buttons.push_back({"BackSpace", "", "Back", 310, 340, 390, 370});
  entry.texts.push_back({"Back", 316, 350, 12, 30, ""});
  return entry;
}

struct Case {
  const char* what;
  std::vector<mk::DrawnWords> frame;
  // Empty when nothing may be reported.
  std::vector<std::string> overlaps;
};

TEST(DrawnFrameOverlapsTest, ReportsWhatThePlayerSeesDrawnOverAnotherMoviesWords) {
  mk::DrawnWords dialog;
  dialog.movie = "FeDialog_TwoOptions.gfx";
  dialog.panels.push_back({0, 0, 800, 450, 0.6f});  // the menu dimmed under the box
  dialog.panels.push_back({250, 150, 550, 380, 1.0f});
  dialog.buttons.push_back({"Event_Yes", "", "Yes", 300, 300, 390, 340});
  dialog.texts.push_back({"Delete this profile?", 270, 170, 16, 260, ""});

  mk::DrawnWords veiled = dialog;  // the same box over a veil a person sees through
  veiled.panels[0].opacity = 0.3f;
  // The box now ends at y 200, still behind the question at y 170 but above Delete at y 320,
  // leaving only the faint veil there.
  veiled.panels[1] = {250, 150, 550, 200, 1.0f};

  mk::DrawnWords besideText;  // a label beside the slot, edge to edge
  besideText.movie = "HUD.gfx";
  // Starts at x 510, exactly the slot button's right edge: touching is not overlapping.
  besideText.texts.push_back({"Sparks", 510, 200, 16, 60, ""});

  mk::DrawnWords sideBySide;
  sideBySide.movie = "FePuzzleStart.gfx";
  sideBySide.texts.push_back({"Objective:", 100, 100, 16, 80, ""});
  // Starts where the first text ends, 100 + 80 = 180.
  sideBySide.texts.push_back({"Get the ball onto the goal pad", 180, 100, 16, 240, ""});

  mk::DrawnWords fadedOut = NameEntry(300);
  // Same layout as the first reported case, so only the movie's own opacity can empty the result.
  fadedOut.opacity = 0.05f;

  const std::vector<Case> cases = {
      {"a key of the name entry over a Delete button, below the box",
       {ProfilesMenu(), NameEntry(300)},
       {"FeTextInput.gfx\tBack\tFeStorageProfilesMenu.gfx\tDelete"}},
      {"the box reaching down under its keys hides the Delete button", {ProfilesMenu(), NameEntry(380)}, {}},
      {"a box too faint to hide what is under it", {ProfilesMenu(), NameEntry(380, 0.3f)},
       {"FeTextInput.gfx\tBack\tFeStorageProfilesMenu.gfx\tDelete"}},
      {"a modal box's panel over the whole menu", {ProfilesMenu(), dialog}, {}},
      {"a button below its box, over a veil a person sees through", {ProfilesMenu(), veiled},
       {"FeDialog_TwoOptions.gfx\tYes\tFeStorageProfilesMenu.gfx\tDelete"}},
      {"a text beside another movie's button, edge to edge", {ProfilesMenu(), besideText}, {}},
      {"two texts of one movie side by side", {sideBySide}, {}},
      {"a movie faded out of sight", {ProfilesMenu(), fadedOut}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DrawnFrameOverlaps(c.frame), c.overlaps) << c.what;
  }
}

}  // namespace
