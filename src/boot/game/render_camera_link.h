// The game's camera feeds the render cameras: the camera manager's two
// framework cameras become two render cameras written every update (twice on
// a cut), and a switch between them rebinds camera row 0, which the default
// camera slot looks through, on the real-time clock.
//
// Install after the render framework's Init (which clears the cameras) and
// before the modules start; remove before its Shutdown. Main thread only.
#ifndef ZANVIL_BOOT_GAME_RENDER_CAMERA_LINK_H_
#define ZANVIL_BOOT_GAME_RENDER_CAMERA_LINK_H_

struct CameraUpdate;

void InstallRenderCameras();
void RemoveRenderCameras();
// One camera manager output; nothing happens while the link is not installed.
void FeedRenderCameras(const CameraUpdate& update);

#endif  // ZANVIL_BOOT_GAME_RENDER_CAMERA_LINK_H_
