// What the small HUD-side screens (controller picture, control scheme,
// contraption solution, profile statistics, level start, splash HUD) need
// of the game: sounds, leaving and showing the HUD, the accept button, the
// profile's control scheme and its save, the activity shares and the
// level's spark, puzzle and chain counts. The game installs one host; the
// default knows nothing (every count 0) and does nothing.
//
// Main thread only.
#ifndef ZANVIL_FRONTEND_HUDSCREENS_HUD_SCREEN_HOST_H_
#define ZANVIL_FRONTEND_HUDSCREENS_HUD_SCREEN_HOST_H_

#include <array>
#include <cstdint>
#include <string>

struct MovieSlot;

class HudScreenHost {
 public:
  virtual ~HudScreenHost() = default;
  virtual void PlayGameAudioEvent(int32_t event);
  // A HUD screen exists; leaving it (the answer is not checked) and showing
  // it again when the HUD flow holds no screen.
  virtual bool HudExists();
  virtual void LeaveHud();
  virtual void ShowHudAgain();
  // The HUD's main movie while it is loaded, else null.
  virtual MovieSlot* HudMovie();
  // The accept button of the active pad is down.
  virtual bool AcceptDown();
  // The back button (Escape, the pad's B) of the active pad is down.
  virtual bool BackDown();
  // The profile's PC control scheme (0 or 1); storing one also applies it.
  virtual int32_t ControlScheme();
  virtual void StoreControlScheme(int32_t scheme);
  // Storage change flag bit 0, and whether the storage system exists.
  virtual void MarkStorageChanged();
  virtual bool StorageExists();
  // The label the activity shares give the player, as the screen shows it.
  virtual std::u16string ProfileLabel();
  // The five activity shares, 0 to 1.
  virtual std::array<float, 5> ActivityShares();
  // The level's spark counter, its completed puzzles and its chain state.
  virtual int32_t LevelSparkCount(const char* levelName);
  virtual int32_t CompletedPuzzles(uint32_t levelHash);
  virtual int32_t ChainState(uint32_t levelHash);
};

// Null restores the host that knows nothing. The host's accept and back
// buttons are also what dialogs and fresh presses watch.
void SetHudScreenHost(HudScreenHost* host);
HudScreenHost& HudHost();

#endif  // ZANVIL_FRONTEND_HUDSCREENS_HUD_SCREEN_HOST_H_
