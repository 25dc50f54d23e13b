// The game's own cameras. `ZanvilCamera` is the camera the player steers
// while building: it orbits a focus target on the ground plane (z = 0) at
// one of three zoom distances (12, 28, 44), pans with the pointer, the
// screen edges and the stick, tilts and turns within limits (yaw -10..10,
// pitch -20..20 degrees), stays inside the layout's camera bounds and pulls
// in when scenery blocks the view. Its sub-cameras: `SimulationCamera`
// frames the moving objects in play, `LevelUnlockCamera` flies to a point of
// interest in four seconds, and ten "PreviewCamera%d" play a level's
// fly-through. All are cameras of the camera manager.
//
// What the cameras read of the game comes through `GameCameraHost` (input
// of the active player, the layout's bounds, scenery casts and the objects
// to track); the default host gives no input, no bounds and no scenery.
//
// Units: degrees, world units, TimeManager ticks. Main thread only.
#ifndef ZANVIL_GAMEPLAY_CAMERAS_GAME_CAMERAS_H_
#define ZANVIL_GAMEPLAY_CAMERAS_GAME_CAMERAS_H_

#include <cstdint>
#include <vector>

#include "gameplay/cameras/camera_manager.h"

// One update's camera input of the active player.
struct CameraInput {
  bool pan = false;            // bit 4 of the second action word: held
  bool click = false;          // bit 5: the zoom button
  bool turn = false;           // bit 6: held
  bool skip = false;           // skips a skippable preview
  float px = 0.5f, py = 0.5f;  // normalised pointer, 0..1
  bool pointerInside = false;
  float axes[2] = {0, 0};
  // Menus, panels, the paint mode or a movie holding the focus.
  bool blocked = false;
  bool dragging = false;  // the player drags a placed object
};

struct CameraMoveBounds {
  float xMin = -1e9f, xMax = 1e9f, yMin = -1e9f, yMax = 1e9f;
};

struct TrackedObject {
  cVector centre;
  cVector velocity;
};

class GameCameraHost {
 public:
  virtual ~GameCameraHost() = default;
  virtual CameraInput ReadInput() { return CameraInput{}; }
  virtual CameraMoveBounds Bounds() { return CameraMoveBounds{}; }
  // The first scenery hit on the segment from `from` to `to`.
  virtual bool CastScenery(const cVector& from, const cVector& to, cVector* hit) {
    (void)from, (void)to, (void)hit;
    return false;
  }
  // The objects the simulation camera frames, and whether any object moves.
  virtual std::vector<TrackedObject> TrackedObjects() { return {}; }
  virtual bool AnyObjectMoving() { return false; }
};

// A value that moves to each new goal with a smoothstep over a duration.
class SmoothedCameraValue {
 public:
  void Reset(float value, int32_t now);
  void Push(float value, float duration, int32_t now);
  float Evaluate(int32_t now);
  bool Moving() const;
  float value() const { return output_; }

 private:
  struct Entry {
    float value = 0;
    int32_t time = 0;
    float duration = 0;
    bool done = true;
  };
  Entry entries_[3];
  int32_t newest_ = 0;
  float output_ = 0;
};

class SimulationCamera : public Camera {
 public:
  void Restart() { restart_ = true; }
  void Update(int32_t time) override;
  ZanvilCamera* owner = nullptr;

 private:
  bool restart_ = true;
  float box_[4] = {};  // x min, x max, y min, y max
  cVector lookAt_{};
  cVector lead_{};
  float collision_ = 100;
};

class LevelUnlockCamera : public Camera {
 public:
  void Start(const cVector& goal, const cVector& from, int32_t now);
  void Update(int32_t time) override;
  bool finished() const { return finished_; }
  cVector goal{};

 private:
  cVector start_{};
  int32_t startTime_ = 0;
  bool finished_ = true;
};

struct PreviewCameraRecord {
  float lookAtX = 0, lookAtY = 0;
  float distance = 20, xOffset = 0, yOffset = 0;
  float duration = 1, hold = 1;
  bool postPreview = false;
};

class ZanvilCamera : public Camera {
 public:
  static constexpr int32_t kPreviewCameras = 10;
  enum Bits : uint8_t {
    kMoved = 1,
    kSimulationActive = 2,
    kPlaySeen = 4,
    kPreviewRunning = 8,
    kPreviewSkippable = 16,
    kCutFirstPreview = 32,
    kPreviewFinished = 64,
    kUnlockActive = 128,
  };
  enum PlayBits : uint8_t { kEndPreview = 1, kPlayMode = 2, kPlayStopped = 4, kRecentre = 8 };

  ZanvilCamera();
  ~ZanvilCamera() override;

  void SetHost(GameCameraHost* host) { host_ = host != nullptr ? host : &default_host_; }
  GameCameraHost& host() { return *host_; }

  void RegisterAll();
  void UnregisterAll();
  void Reset();
  void Update(int32_t time) override;
  cVector ComputePosition(cVector* view_direction) const;
  void SetupPreviewCameras(bool skippable, const PreviewCameraRecord* records, int32_t count,
                           int32_t zoom_after, bool cut_first);
  void FocusPosition(const cVector& point);
  void ResetFocus();
  bool IsFocusMoving() const;
  // The scenery step: `position` becomes the pulled-in camera position.
  void PullIn(cVector* position, const cVector& target, float* smoothed);

  static float ZoomDistance(int32_t level) { return 12.0f + 16.0f * static_cast<float>(level); }

  cVector focus{};
  int32_t zoom = 1;
  SmoothedCameraValue distance;
  SmoothedCameraValue targetX, targetY;  // the smoothed target, per axis
  float yaw = 0, pitch = 10;
  int32_t panHold = 0, turnHold = 0;
  float panVelocity[2] = {0, 0};
  float turnVelocity[2] = {0, 0};  // yaw, pitch
  float collision = 100;
  int32_t lastInput = 0;
  int32_t previewIndex = -1;
  int32_t previewStart = 0;
  int32_t zoomAfterPreview = 1;
  uint8_t bits = 0;
  uint8_t playState = 0;
  SimulationCamera simulation;
  Camera previews[kPreviewCameras];
  float previewDuration[kPreviewCameras] = {};
  float previewHold[kPreviewCameras] = {};
  uint8_t previewFlags[kPreviewCameras] = {};  // bit 0 post-preview, bit 1 in use
  LevelUnlockCamera unlock;

 private:
  void HandleInput(const CameraInput& in, float s, int32_t now);
  void KeepInBounds();
  void HandlePlay(int32_t now, bool moved);
  void RunPreview(const CameraInput& in, int32_t now);
  cVector GroundUnderPointer(float px, float py) const;

  GameCameraHost default_host_;
  GameCameraHost* host_ = &default_host_;
  bool targetMoving_ = false;
};

#endif  // ZANVIL_GAMEPLAY_CAMERAS_GAME_CAMERAS_H_
