// The player's hands on the editing camera: each camera update reads the
// active player's mapped controls (the second button word of pad 0: the pan
// button held, its release after a short press as the zoom click, the turn
// button held; the first stick; the pointer's normalised position and
// whether it is inside the window). Camera input is blocked while the
// radial menu is open past its first state, the filter panel is open, the
// paint mode is current or an interface movie holds the input focus above
// the HUD, as the in-level menu host reports them.
//
// The link also keeps what the player did with the camera during the level
// for the run's summary: updates spent panning, turning, edge-scrolling and
// on the stick, the zooms with the zoom levels they went through, and where
// the view's focus went.
//
// Main thread only. Without an installed menu host nothing blocks the input.
#ifndef ZANVIL_BOOT_GAME_CAMERA_INPUT_LINK_H_
#define ZANVIL_BOOT_GAME_CAMERA_INPUT_LINK_H_

#include <cstdint>
#include <string>

struct CameraInput;
class MenuInputHost;

struct CameraMoveReport {
  bool levelSeen = false;
  int32_t panUpdates = 0;
  int32_t zooms = 0;
  int32_t turnUpdates = 0;
  int32_t edgeUpdates = 0;
  int32_t stickUpdates = 0;
  std::string zoomLevels;  // "1 -> 0 -> 2"
  float focusStart[2] = {};
  float focusEnd[2] = {};
  float distanceEnd = 0;
};

void InstallCameraInputLink(MenuInputHost* menu);
void RemoveCameraInputLink();
// One camera update's input; what the camera host answers.
CameraInput ReadPlayerCameraInput();
// A level is in and the camera was reset to it: the report starts over.
void NoteCameraLevelStart();
// Play starts (true) or stops (false): the editing camera's play-state
// bits, which hand the view to the simulation camera and back.
void SetCameraPlayState(bool play);
const CameraMoveReport& GetCameraMoveReport();
// One summary line, once a level was in.
void PrintCameraSummary();

#endif  // ZANVIL_BOOT_GAME_CAMERA_INPUT_LINK_H_
