// The radial menu's audio and video options in the game: "AudioOptions"
// and "VideoResolution" open their screens through one options flow and go
// back to the radial menu's options page when it ends; so does "Credits"
// (credits_link.h). The volumes live in
// the profile and drive the sound engine's two volume sliders; the display
// modes are the device's, and a changed mode refits the movies.
//
// The run summary says which screens were shown, each volume step and each
// resolution change with how it ended. Main thread only.
#ifndef ZANVIL_BOOT_GAME_OPTIONS_LINK_H_
#define ZANVIL_BOOT_GAME_OPTIONS_LINK_H_

#include <cstdint>
#include <functional>

// `showHudAgain` runs when a screen has gone, before the menu comes back.
void InstallOptionsLink(std::function<void()> showHudAgain);
void RemoveOptionsLink();
// A loaded profile's volumes (0-100) reach the sound engine.
void ApplyProfileVolumes(int32_t sfx, int32_t music);

// The radial actions that open one of these screens (13, 14, 17).
bool OptionsLinkHasScreen(int32_t action);
// Opens the action's screen; `reopen(page)` runs once it has gone.
void OptionsLinkOpenScreen(int32_t action, std::function<void(int32_t page)> reopen);

// "zanvil: summary: options: ..." (nothing when no screen was shown).
void PrintOptionsSummary();

#endif  // ZANVIL_BOOT_GAME_OPTIONS_LINK_H_
