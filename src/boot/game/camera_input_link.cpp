/*
 * Builds the editing camera's input for one update from pad 0 and the pointer, and tallies what
 * the player did with it. The functions share one static record: the menu host that can block
 * input, the report and the last zoom level. A read fills the input, settles whether it is
 * blocked, then passes it to the tally with the camera as the previous update left it. Installing
 * clears the record, so it has to come before the level start that opens the tally.
 */
#include "boot/game/camera_input_link.h"

#include "framework/input/controller/controller_update.h"
#include "framework/input/pointer/pointer.h"
#include "gameplay/cameras/camera_manager.h"
#include "gameplay/cameras/game_cameras.h"
#include "gameplay/input/game_input.h"
#include "services/core/print.h"

namespace {

// Bits of the second button word: the pan button's pair (down, changed)
// and the turn button's down bit.
constexpr uint32_t kPanDown = 1u << 4;
constexpr uint32_t kPanChanged = 1u << 5;
constexpr uint32_t kTurnDown = 1u << 6;
// The accept action's pair in the first word skips a preview.
constexpr uint32_t kAcceptPressed = 3u;
// From this held frame on a press pans or turns (the camera's own count).
constexpr int32_t kHeldFrames = 7;

struct Link {
  MenuInputHost* menu = nullptr;
  CameraMoveReport report;
  // Compared with the camera's zoom on each tally; NoteCameraLevelStart seeds it, so the level's
  // first read counts no false zoom.
  int32_t lastZoom = -1;
};

Link g_link;

bool Blocked() {
  MenuInputHost* menu = g_link.menu;
  if (menu == nullptr) return false;
  const int32_t radial = menu->RadialMenuState();
  return (radial != 0 && radial != 1) || menu->FilterPanelOpen() || menu->PaintModeCurrent() ||
         menu->MovieHasFocusAboveHud();
}

// What the previous update did to the camera, and what this one's input
// will do, for the report.
void Note(const CameraInput& in, const ZanvilCamera& camera) {
  CameraMoveReport& r = g_link.report;
  if (!r.levelSeen) return;
  // A jump over several levels is one zoom: from 1 to 3 adds a single " -> 3".
  if (camera.zoom != g_link.lastZoom) {
    ++r.zooms;
    r.zoomLevels += " -> " + std::to_string(camera.zoom);
    g_link.lastZoom = camera.zoom;
  }
  r.focusEnd[0] = camera.focus.x;
  r.focusEnd[1] = camera.focus.y;
  r.distanceEnd = camera.distance.value();
  // Zoom, focus and distance are already stored, so a blocked update still tracks the camera and
  // only the input counters pause.
  if (in.blocked) return;
  // The hold count is still the previous update's, hence the + 1: a hold of 5 gives 6 and is not
  // counted, 6 gives 7 and is.
  if (in.pan && camera.panHold + 1 >= kHeldFrames) ++r.panUpdates;
  if (in.turn && camera.turnHold + 1 >= kHeldFrames) ++r.turnUpdates;
  const float margin = in.dragging ? 0.1f : 0.03f;
  // The margin is a share of the window: at 0.03, a px of 0.02 or 0.98 counts, 0.5 does not. A
  // corner counts once.
  if (in.pointerInside && (in.px < margin || in.px > 1 - margin || in.py < margin || in.py > 1 - margin))
    ++r.edgeUpdates;
  if (in.axes[0] != 0 || in.axes[1] != 0) ++r.stickUpdates;
}

}  // namespace

void InstallCameraInputLink(MenuInputHost* menu) {
  g_link = Link();
  g_link.menu = menu;
}

// The report stays, so the summary can still be printed after removal.
void RemoveCameraInputLink() { g_link.menu = nullptr; }

CameraInput ReadPlayerCameraInput() {
  const GamePadState& pad = GetGamePadState(0);
  CameraInput in;
  in.pan = (pad.buttons2 & kPanDown) != 0;
  // Changed without down is a release: of the masked bits, 0x20 is a click, while 0x30 is a fresh
  // press. How long the press lasted is not tested here.
  in.click = (pad.buttons2 & (kPanDown | kPanChanged)) == kPanChanged;
  in.turn = (pad.buttons2 & kTurnDown) != 0;
  in.skip = (pad.buttons & kAcceptPressed) == kAcceptPressed;
  in.axes[0] = pad.stick1[0];
  in.axes[1] = pad.stick1[1];
  if (const PointerState* pointer = Pointer::Get().GetPlayerState(0)) {
    in.px = pointer->nx;
    in.py = pointer->ny;
    in.pointerInside = pointer->inside_window != 0;
  }
  in.blocked = Blocked();
  // Has to follow the blocked flag, which the tally reads.
  Note(in, CameraManager::Get().game_camera());
  return in;
}

void NoteCameraLevelStart() {
  const ZanvilCamera& camera = CameraManager::Get().game_camera();
  CameraMoveReport& r = g_link.report;
  r = CameraMoveReport();
  r.levelSeen = true;
  r.zoomLevels = std::to_string(camera.zoom);
  // Start and end begin equal, so a level with no camera reads reports no travel.
  r.focusStart[0] = r.focusEnd[0] = camera.focus.x;
  r.focusStart[1] = r.focusEnd[1] = camera.focus.y;
  r.distanceEnd = camera.distance.value();
  g_link.lastZoom = camera.zoom;
}

void SetCameraPlayState(bool play) {
  ZanvilCamera& camera = CameraManager::Get().game_camera();
  if (play) {
    // Starting clears a leftover stopped bit. Stopping keeps the play-mode bit and adds the
    // stopped one, and does nothing if play mode was not set.
    camera.playState =
        static_cast<uint8_t>((camera.playState | ZanvilCamera::kPlayMode) & ~ZanvilCamera::kPlayStopped);
  } else if ((camera.playState & ZanvilCamera::kPlayMode) != 0) {
    camera.playState |= ZanvilCamera::kPlayStopped;
  }
}

const CameraMoveReport& GetCameraMoveReport() { return g_link.report; }

void PrintCameraSummary() {
  const CameraMoveReport& r = g_link.report;
  if (!r.levelSeen) return;
  // Two lines: the print channel cuts long ones.
  Plim::PrintChannel(Plim::kPrintChStd,
                     "zanvil: summary: the player moved the camera: panned for %d updates, zoomed %d time%s "
                     "(zoom level %s), turned for %d updates, edge-scrolled for %d updates, stick for %d "
                     "updates\n",
                     r.panUpdates, r.zooms, r.zooms == 1 ? "" : "s", r.zoomLevels.c_str(), r.turnUpdates,
                     r.edgeUpdates, r.stickUpdates);
  Plim::PrintChannel(Plim::kPrintChStd,
                     "zanvil: summary: the camera's focus went from (%.1f, %.1f) to (%.1f, %.1f), the view "
                     "%.1f units from it\n",
                     r.focusStart[0], r.focusStart[1], r.focusEnd[0], r.focusEnd[1], r.distanceEnd);
}
