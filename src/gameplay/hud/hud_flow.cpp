/*
 * Puts the one HUD screen up and takes it down, together with its input focus, flags and hooks.
 * ShowHUD hands OnHudClosed to the screen as its owner callback, so the same clean-up runs however
 * the screen ends. CancelTask only asks for the removal.
 */
#include "gameplay/hud/hud_flow.h"

#include <utility>

#include "frontend/gfx/gfx_manager.h"
#include "gameplay/game/game.h"
#include "gameplay/hud/hud_screen.h"

FeHUDFlow& FeHUDFlow::Get() {
  static FeHUDFlow flow;
  return flow;
}

FeHUDFlow& gHUDFlow() { return FeHUDFlow::Get(); }

void FeHUDFlow::ShowHUD(std::function<void()> owner) {
  ScaleformGFxManager::RequestInputFocus(0, this, __FILE__, __LINE__);
  mOwner = std::move(owner);
  if (mScreen != nullptr) return;
  // A screen left from before (no flow of ours) goes first.
  HUDScreen::End();
  mScreen = HUDScreen::Create([this] { OnHudClosed(); });
  if (mScreen == nullptr) return;
  mHudFlags = kHudVisible;
  if (mHooks.shown) mHooks.shown();
}

void FeHUDFlow::EnsureShown() {
  if (mScreen == nullptr) ShowHUD(mOwner);
}

bool FeHUDFlow::CancelTask() {
  if (mScreen == nullptr) return true;
  // Marked before the removal, because OnHudClosed can run inside it and clear the flags.
  mHudFlags |= kHudClosing;
  if (mHooks.playAudio) mHooks.playAudio(kAudioHudClosing);
  return HUDScreen::RemoveLifetimeTask();
}

void FeHUDFlow::OnHudClosed() {
  mHudFlags = 0;
  mScreen = nullptr;
  ScaleformGFxManager::ReleaseInputFocus(this);
  if (mHooks.closed) mHooks.closed();
}

void StopPlayMode() {
  FeHUDFlow& flow = FeHUDFlow::Get();
  if (!flow.HasScreen()) return;
  Game::Instance().StopPlay(false);
  flow.CancelTask();
}
