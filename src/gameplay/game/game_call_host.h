// The movie calls that the Game module answers itself: the play/stop
// request, the trash-can flag, tool tips, the play-mode query and the HUD's
// play button visibility, and the creative chain movie's events. Sub-commands
// of the radial menu and the filter panel, and the coverflow, belong to the
// HUD parts and are refused until those install their own host. Platform questions answer for the
// pointer platform this build is: the porting wrapper and the button layout
// from the controller layer's host hooks, the language and the screen shape
// from the hooks below, which the program's start-up installs. Without them
// the language is empty, the screen counts as 16:9 and its safe area is the
// whole stage.
//
// Threading: main thread only.
#ifndef ZANVIL_GAMEPLAY_GAME_GAME_CALL_HOST_H_
#define ZANVIL_GAMEPLAY_GAME_GAME_CALL_HOST_H_

#include <cstdint>
#include <string>

#include "gameplay/game/game.h"
#include "gameplay/script/external_calls.h"

struct GameCallPlatformHooks {
  const char* (*languageCode)() = nullptr;                        // [""]
  bool (*screenSize)(int32_t* width, int32_t* height) = nullptr;  // [none]
  // The interface layout's safe area for a screen of width / height `aspect`.
  SafeZone (*safeZone)(float aspect) = nullptr;  // [the whole 640 x 360 stage]
};
// Null members take the defaults.
void SetGameCallPlatformHooks(const GameCallPlatformHooks& hooks);

// The creative chain display's flags as the chain movie's events set them:
// bit 2 the pips were counted, bit 3 the display finished showing, bit 4 it
// finished closing. The chain display reads and clears them.
enum ChainDisplayBits : uint32_t {
  kChainPipsCounted = 1u << 2,
  kChainShowFinished = 1u << 3,
  kChainCloseFinished = 1u << 4,
};
uint32_t& ChainDisplayFlags();

class GameCallHost : public GameplayCallHost {
 public:
  explicit GameCallHost(Game& game) : mGame(game) {}
  void RequestTogglePlayStop() override { mGame.RequestPlayStop(); }
  uint32_t& GameFlags() override { return mGame.GameFlags(); }
  void ShowToolTip(const ToolTipRequest& r) override;
  void HideToolTip(int32_t number) override { mGame.HideToolTip(number); }
  void HideAllToolTips(int32_t flag) override { mGame.HideAllToolTips(flag); }
  bool EditMode() override { return mGame.IsEditMode(); }
  // Posted on the game's sound object through the audio events.
  void PlaySoundByName(const std::string& name) override;
  bool RunningUnderMacWrapper() override;
  bool MouseButtonsSwapped() override;
  bool LeftHandedKeyboard() override;
  std::string LanguageCode() override;
  bool RadialMenuCall(const std::string&, const MovieValue*, int32_t, MovieValue*) override { return false; }
  bool FilteringCall(const std::string&, const MovieValue*, int32_t, MovieValue*) override { return false; }
  // Sets the display flag of the event; counted pips play game audio event 62.
  void ChainEvent(const std::string& event) override;
  void SetCoverflowLoaded(bool) override {}
  // The coverflow's choice by name is a material's only in the material mode.
  bool MaterialModeCurrent() override {
    return mGame.CurrentMode() != nullptr && mGame.CurrentMode()->GetKind() == ToolStyle::Kind::kReskin;
  }
  void CoverflowSelectName(const std::string&) override {}
  void CoverflowSelectIndex(int32_t) override {}
  void ReleaseThumbnail(const std::string&) override {}
  uint32_t PlayBlockFlags() override { return mGame.PlayBlockFlags(); }
  // The 16:9 class of the screen's shape, and width / height; a screen
  // without a size (none known, or zero wide or high) is 16:9.
  bool WideScreenClass() override;
  float AspectRatio() override;
  // The safe-area hook's answer for the screen's shape.
  SafeZone GetSafeZone() override;

 private:
  Game& mGame;
};

#endif  // ZANVIL_GAMEPLAY_GAME_GAME_CALL_HOST_H_
