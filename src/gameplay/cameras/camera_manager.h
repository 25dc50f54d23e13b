// The camera manager: the module ("CameraManager") that decides what the
// game shows. It keeps up to 32 named cameras, a current one and a ring of
// the last five switches, which it blends every update into one view with a
// smoothstep weight (w = (3 - 2t) t^2 over each switch's blend time); a
// released camera falls back to the most recently activated camera that is
// still active. The result goes out as a `CameraUpdate` to whoever installed
// an output (the render side), written twice on a cut.
//
// The game camera object (`ZanvilCamera`, game_cameras.h) belongs to the
// manager and is updated first in each step.
//
// Units: angles in degrees, time stamps in TimeManager ticks (3,000 per
// second). Matrices are row-major with row 3 the position (framework maths).
// Main thread only. Unknown names are ignored; a 33rd camera is not
// registered.
#ifndef ZANVIL_GAMEPLAY_CAMERAS_CAMERA_MANAGER_H_
#define ZANVIL_GAMEPLAY_CAMERAS_CAMERA_MANAGER_H_

#include <cstdint>
#include <memory>

#include "framework/math/vector_maths.h"
#include "framework/module/module.h"

constexpr int32_t kCameraTicksPerSecond = 3000;

struct CameraState {
  CameraState();
  cVector GetTarget() const;
  void BuildMatrix(cMatrix* out) const;

  cVector position;
  cVector target;
  cMatrix matrix;
  cVector targetOffset;
  float FovV;
  float focusDistance;
  float focusRange;
  float roll;
  float nearPlane;
  float farPlane;
  uint8_t matrixFlag;
  uint8_t offsetFlag;
  float projection;
  int32_t index;
};

class Camera {
 public:
  static constexpr int32_t kNameSize = 32;
  enum Flags : uint8_t { kActive = 1, kChanged = 2 };

  Camera() = default;
  virtual ~Camera();
  // Copies the name and, with `add`, registers the camera; answers the
  // camera already registered under the name, if any.
  Camera* Register(const char* name, bool add = true);
  virtual void Update(int32_t time) { (void)time; }
  void Unregister();

  const char* name() const { return name_; }
  bool active() const { return (flags & kActive) != 0; }

  char name_[kNameSize] = {};
  int32_t activationTime = 0;
  float defaultBlend = 1.0f;
  uint8_t flags = 0;
  CameraState state;
};

// What the render side receives each update.
struct CameraUpdate {
  cVector position;
  cVector axes[3];
  float FovV = 45;
  float focusDistance = 20;
  float focusRange = 20;
  float nearPlane = 1.0f;
  float farPlane = 100;
  float projection = 1;
  int32_t index = 0;
  int32_t time = 0;
  bool cut = false;
  int32_t frameworkCamera = 0;  // which of the two render-side cameras
};

class ZanvilCamera;

class CameraManager : public Module {
 public:
  static constexpr int32_t kMaxCameras = 32;
  static constexpr int32_t kRingSize = 5;
  static constexpr float kFarLimit = 100000.0f;

  struct RingEntry {
    Camera* camera = nullptr;
    int32_t start = 0;
    float duration = -1;
    bool active = false;
    char name[Camera::kNameSize] = {};
    CameraState state;
  };

  // Receives every update; `previous` is last frame's (the other camera's value).
  using OutputFn = void (*)(const CameraUpdate& update, const CameraUpdate& previous, void* context);
  // Whether the game flow is paused (updates are then cuts).
  using PausedFn = bool (*)();

  CameraManager();
  ~CameraManager() override;
  static CameraManager& Get();

  const char* GetName() const override { return "CameraManager"; }
  ModuleResult Start() override;
  ModuleResult Stop() override;
  ModuleResult Update(const int32_t* time) override;
  int32_t GetPriority() const override { return 0; }

  // Runs one update at `now` (ticks); what Update does once the Game module ran.
  void Step(int32_t now);

  Camera* FindCamera(const char* name) const;
  void SetCamera(const char* name, float blend, bool cut);
  CameraManager* ReleaseCamera(const char* name, float blend);
  void MakeCurrent(Camera* camera, float blend);
  bool ProjectToScreen(const cVector& point, float* x, float* y) const;

  void SetOutput(OutputFn output, void* context);
  void SetPausedQuery(PausedFn paused) { paused_ = paused; }
  void SetAspectRatio(float aspect) { aspect_ = aspect; }
  // Without the Game module in the phase, tests and tools step directly.
  void SetWaitForGame(bool wait) { wait_for_game_ = wait; }

  Camera* current() const { return current_; }
  const cMatrix& final_matrix() const { return final_; }
  const CameraState& final_state() const { return final_state_; }
  const CameraUpdate& last_update() const { return last_update_; }
  const RingEntry& ring(int32_t i) const { return ring_[i]; }
  int32_t newest() const { return newest_; }
  int32_t now() const { return now_; }
  int32_t camera_count() const { return count_; }
  ZanvilCamera& game_camera() { return *game_camera_; }
  // The game camera exists from Start to Stop.
  bool has_game_camera() const { return game_camera_ != nullptr; }

 private:
  friend class Camera;
  bool Add(Camera* camera);
  void Remove(Camera* camera);
  Camera* Fallback() const;

  Camera default_camera_;
  Camera* cameras_[kMaxCameras] = {};
  int32_t count_ = 0;
  cMatrix final_;
  cMatrix inverse_;
  CameraState final_state_;
  CameraUpdate last_update_;
  float aspect_ = 1.7777778f;
  int32_t in_use_ = 0;
  uint8_t switch_flags_ = 0;  // bit 0 started, bit 1 cut on the next switch
  Camera* current_ = nullptr;
  Camera* last_camera_ = nullptr;
  RingEntry ring_[kRingSize];
  int32_t newest_ = 0;
  int32_t now_ = 0;
  bool wait_for_game_ = true;
  OutputFn output_ = nullptr;
  void* output_context_ = nullptr;
  PausedFn paused_ = nullptr;
  std::unique_ptr<ZanvilCamera> game_camera_;
};

// Smoothstep weight of a blend: (3 - 2t) t^2 for t in [0, 1].
float BlendWeight(float t);

#endif  // ZANVIL_GAMEPLAY_CAMERAS_CAMERA_MANAGER_H_
