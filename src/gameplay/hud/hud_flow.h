// The HUD flow (`FeHUDFlow`, one holder `gHUDFlow`): the front end's way to
// put the in-game HUD screen up and to take it down. Showing it creates the
// `HUDScreen` (with its lifetime task), asks for input focus level 0 for the
// flow and tells the game through its hooks (the play/pause refresh a couple
// of updates later); the screen's end, whichever way it comes (the game flow
// left GameRunning, or `CancelTask` removed its task), comes back here: the
// flow forgets the screen, lets its focus go and tells the game.
//
// `CancelTask` is how a screen or action leaves the HUD: it answers false
// while the presentation task handler walks its list (the caller must then
// not go on as if the HUD were gone) and true otherwise.
//
// Main thread only. The hooks are set once by the program; without them
// nothing is told.
#ifndef ZANVIL_GAMEPLAY_HUD_HUD_FLOW_H_
#define ZANVIL_GAMEPLAY_HUD_HUD_FLOW_H_

#include <cstdint>
#include <functional>
#include <utility>

class HUDScreen;

// What the HUD's coming and going means to the game.
struct HudFlowHooks {
  std::function<void()> shown;                   // a new HUD screen is up
  std::function<void()> closed;                  // the HUD screen has gone
  std::function<void(int32_t event)> playAudio;  // a game audio event
};

class FeHUDFlow {
 public:
  // Bits of the HUD flags byte.
  static constexpr uint8_t kHudVisible = 1u << 1;
  static constexpr uint8_t kHudClosing = 1u << 2;
  static constexpr int32_t kAudioHudClosing = 62;

  static FeHUDFlow& Get();
  void SetHooks(HudFlowHooks hooks) { mHooks = std::move(hooks); }

  // Stores the owner's delegate; puts a HUD screen up when none is.
  void ShowHUD(std::function<void()> owner);
  // Shows the HUD when no HUD screen is up, keeping the owner delegate.
  void EnsureShown();
  // Leaves the HUD: true at once without a screen; otherwise marks it
  // closing, plays the closing sound and removes the screen's task,
  // answering the task handler (false while it is updating).
  bool CancelTask();

  bool HasScreen() const { return mScreen != nullptr; }
  HUDScreen* Screen() const { return mScreen; }
  uint8_t HudFlags() const { return mHudFlags; }
  const std::function<void()>& Owner() const { return mOwner; }

 private:
  void OnHudClosed();

  HudFlowHooks mHooks;
  std::function<void()> mOwner;
  HUDScreen* mScreen = nullptr;
  uint8_t mHudFlags = 0;
};

// The one HUD flow.
FeHUDFlow& gHUDFlow();

// Stops the running play mode for a screen that takes the level's place
// (the rating screen, the report flow): with the HUD up, play stops (the
// Game is in edit mode again) and the HUD is left through `CancelTask`.
// Nothing without a HUD screen.
void StopPlayMode();

#endif  // ZANVIL_GAMEPLAY_HUD_HUD_FLOW_H_
