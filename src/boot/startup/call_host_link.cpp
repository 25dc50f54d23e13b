/*
 * Supplies the movie calls with language, screen size and safe zone through a set of hooks.
 * Installing stores the window getter before the hooks are handed over; removing puts back empty
 * hooks first and then drops the getter.
 */
#include "boot/startup/call_host_link.h"

#include "framework/locale/locale.h"
#include "frontend/calls/frontend_calls.h"
#include "gameplay/game/game_call_host.h"

namespace win = platform::win;

namespace {

win::WindowId (*gWindow)() = nullptr;

const char* LanguageCode() { return Locale::sInstance ? Locale::sInstance->GetLanguageCode() : ""; }

// On false the outputs are left untouched.
bool ScreenSize(int32_t* width, int32_t* height) {
  const win::WindowId window = gWindow ? gWindow() : 0;
  if (!win::WindowExists(window)) return false;
  const win::ClientSize client = win::GetClientSize(window);
  *width = client.width;
  *height = client.height;
  return true;
}

}  // namespace

void InstallCallHostLink(win::WindowId (*window)()) {
  gWindow = window;
  GameCallPlatformHooks hooks;
  hooks.languageCode = LanguageCode;
  hooks.screenSize = ScreenSize;
  hooks.safeZone = SafeZoneFor;
  SetGameCallPlatformHooks(hooks);
}

void RemoveCallHostLink() {
  SetGameCallPlatformHooks(GameCallPlatformHooks{});
  gWindow = nullptr;
}
