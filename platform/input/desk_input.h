// The desk back end of the input devices: the real keyboard, mouse and up to
// four game pads of a person at a desk reach the scripted devices (input.h)
// through the very calls an input script's events make, so the game reads
// them as it reads a script: keys by their scan codes, the mouse's motion in
// counts with its buttons and wheel, pads by user index 0-3.
//
// The display's events come from the desk window (platform/win/desk.h);
// keys and mouse need its focus. Pads are the display layer's game
// controllers: one plugged in takes the lowest free user index, one pulled
// out frees it (hot-plug). The mouse's position moves the desktop cursor to
// where the real pointer is, in the presented frame's pixels.
//
// A key or button released before any update saw it pressed (a quick tap,
// a touchpad's click) stays down until the next update step, as the
// script's taps do: the update in between sees it pressed.
//
// Typed letters follow the keyboard the player has: the game's keyboard
// layout (input.h) is the one of its layouts nearest to the display's
// keymap, chosen at the start and again whenever the keymap changes. A run
// with an input script keeps the US layout its key names are written for.
//
// Main thread only. Events of unknown keys, buttons or devices are ignored.
#ifndef ZANVIL_PLATFORM_INPUT_DESK_INPUT_H_
#define ZANVIL_PLATFORM_INPUT_DESK_INPUT_H_

#include <cstdint>

namespace platform::input {

// Starts the game-controller layer and installs the reader of the desk
// window's events. Pads already plugged in are announced by events too.
void UseDeskInput();

// One display event (the display layer's event record).
void HandleDeskEvent(const void* event);

// A pad's vibration as the game sets it (left: the low-frequency motor,
// right: the high-frequency one), passed on to the real pad at that user
// index; nothing for a scripted pad.
void VibrateDeskPad(int32_t user, uint16_t left, uint16_t right);

// The update step's turn: keys and buttons whose release waited are let go.
// Called after each fixed update (with the script's step).
void StepDeskInput();

// The scan code a display-layer key (its scan code number) reaches the game
// as; 0 for keys the game has none for.
uint32_t ScanCodeOfDeskKey(int deskScanCode);

}  // namespace platform::input

#endif  // ZANVIL_PLATFORM_INPUT_DESK_INPUT_H_
