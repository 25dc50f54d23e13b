// The fade that shows a level once its loading screen has closed: the
// screen starts covered and clears over the given seconds (the render
// framework's full-screen fade, towards clear). Says so on the standard
// channel. Main thread only; nothing without the fade module.
#ifndef ZANVIL_BOOT_GAME_LEVEL_FADE_LINK_H_
#define ZANVIL_BOOT_GAME_LEVEL_FADE_LINK_H_

void EndScreenFade(float seconds);

#endif  // ZANVIL_BOOT_GAME_LEVEL_FADE_LINK_H_
