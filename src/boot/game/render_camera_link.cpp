/*
 * Copies each camera manager output into one of two render cameras and points camera row 0 at the
 * one in use. The two handles are created on install and given back on removal, and g_installed
 * makes feeding and removing do nothing outside that span.
 */
#include "boot/game/render_camera_link.h"

#include "framework/time/time_manager.h"
#include "gameplay/cameras/camera_manager.h"
#include "render/framework/render_cameras.h"

namespace {

std::uint16_t g_cameras[2] = {RFW::kNoCamera, RFW::kNoCamera};
bool g_installed = false;

RFW::sCameraUpdate StateOf(const CameraUpdate& update) {
  RFW::sCameraUpdate state{};
  state.Pos = update.position;
  state.Right = update.axes[0];
  state.Up = update.axes[1];
  state.Dir = update.axes[2];
  state.FovV = update.FovV;
  state.Near = update.nearPlane;
  state.Far = update.farPlane;
  state.FocusDistance = update.focusDistance;
  state.FocusRange = update.focusRange;
  state.Index = static_cast<std::uint32_t>(update.index);
  // The projection arrives as a float flag: 0.0 gives type 0, any other value type 1.
  state.ProjectionType = update.projection != 0.0f ? 1u : 0u;
  return state;
}

}  // namespace

void InstallRenderCameras() {
  for (std::uint16_t& camera : g_cameras) camera = RFW::Cameras::Create();
  g_installed = true;
}

void RemoveRenderCameras() {
  if (!g_installed) return;
  // The row lets go of its pointers before the cameras are destroyed, so it never points at a dead
  // one.
  if (RFW::CameraBinding* row = RFW::Cameras::GetBinding(0)) {
    row->camera = nullptr;
    row->previous = nullptr;
  }
  for (std::uint16_t& camera : g_cameras) {
    RFW::Cameras::Destroy(camera);
    camera = RFW::kNoCamera;
  }
  g_installed = false;
}

void FeedRenderCameras(const CameraUpdate& update) {
  if (!g_installed) return;
  // The mask keeps the index at 0 or 1.
  RFW::Camera* camera = RFW::Cameras::Get(g_cameras[update.frameworkCamera & 1]);
  if (camera == nullptr) return;
  // The render side reads the real-time clock, so it writes with it too.
  const RFW::sCameraUpdate state = StateOf(update);
  RFW::Cameras::Update(camera->index, &state, TimeManager::UnpausedClock(), update.cut);
  RFW::CameraBinding* row = RFW::Cameras::GetBinding(0);
  if (row->camera == camera) return;
  row->bindTime = TimeManager::InterpolatedUnpausedClock();
  // On the first binding there is no older camera, so the new one stands in as its own
  // predecessor.
  row->previous = row->camera != nullptr ? row->camera : camera;
  row->camera = camera;
  row->pass = 1;
}
