/*
 * Keeps a registry of named cameras and turns the recent switches between them into one view per
 * update. Switches and releases go through MakeCurrent, which claims the next slot of a ring; Step
 * walks that ring from oldest to newest, blends each entry's matrix over the result so far and
 * hands the outcome to the installed output. Cameras reach the manager through Get when they
 * register and through g_manager when they are destroyed. ProjectToScreen reads the matrix left by
 * the latest Step, so a Step has to come first.
 */
#include "gameplay/cameras/camera_manager.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gameplay/cameras/game_cameras.h"

namespace {

cVector Vec(float x, float y, float z) { return cVector{x, y, z, 0}; }
cVector Sub(const cVector& a, const cVector& b) { return Vec(a.x - b.x, a.y - b.y, a.z - b.z); }
float Dot(const cVector& a, const cVector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
cVector Cross(const cVector& a, const cVector& b) {
  return Vec(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
// Lengths up to 1e-12 give an exact zero vector, which BuildMatrix relies on when it compares the
// side axis with 0.
cVector Normalised(const cVector& v) {
  const float l = std::sqrt(Dot(v, v));
  return l > 1e-12f ? Vec(v.x / l, v.y / l, v.z / l) : Vec(0, 0, 0);
}
void SetRowVec(cMatrix& m, int r, const cVector& v, float w) {
  m.m[r][0] = v.x, m.m[r][1] = v.y, m.m[r][2] = v.z, m.m[r][3] = w;
}
cVector RowVec(const cMatrix& m, int r) { return Vec(m.m[r][0], m.m[r][1], m.m[r][2]); }

CameraManager* g_manager = nullptr;

}  // namespace

float BlendWeight(float t) {
  t = std::max(0.0f, std::min(1.0f, t));
  return (3.0f - 2.0f * t) * t * t;
}

// ---- Camera state ----

CameraState::CameraState()
    : position(Vec(0, 0, 0)),
      target(Vec(0, 0, 1)),
      matrix(cMatrix::kIdentity),
      targetOffset(Vec(0, 0, 0)),
      FovV(90),
      focusDistance(0),
      focusRange(0),
      roll(0),
      nearPlane(0.1f),
      farPlane(12000),
      matrixFlag(0),
      offsetFlag(0),
      projection(1),
      index(0) {}

// With offsetFlag set, the stored target is ignored and the goal lies one unit along the matrix's
// forward row from its position row.
cVector CameraState::GetTarget() const {
  if (offsetFlag == 0) return target;
  return Vec(matrix.m[3][0] + matrix.m[2][0], matrix.m[3][1] + matrix.m[2][1],
             matrix.m[3][2] + matrix.m[2][2]);
}

void CameraState::BuildMatrix(cMatrix* out) const {
  if (matrixFlag != 0) {
    *out = matrix;
    return;
  }
  cVector goal = GetTarget();
  // A goal on top of the position gives no direction, so the view looks along +z instead.
  if (std::sqrt(Dot(Sub(goal, position), Sub(goal, position))) < 0.00001f)
    goal = Vec(position.x, position.y, position.z + 1);
  const cVector forward = Normalised(Sub(goal, position));
  cVector side = Normalised(Cross(Vec(0, 1, 0), forward));
  if (Dot(side, side) == 0) side = Vec(1, 0, 0);  // looking straight up or down
  cVector up = Cross(forward, side);
  const float r = roll * 3.14159265f / 180.0f;
  const float c = std::cos(r), s = std::sin(r);
  // Roll turns side and up around the forward axis: at 90 degrees side becomes the old up and up
  // becomes the negated old side.
  const cVector rolledSide = Vec(side.x * c + up.x * s, side.y * c + up.y * s, side.z * c + up.z * s);
  const cVector rolledUp = Vec(up.x * c - side.x * s, up.y * c - side.y * s, up.z * c - side.z * s);
  SetRowVec(*out, 0, rolledSide, 0);
  SetRowVec(*out, 1, rolledUp, 0);
  SetRowVec(*out, 2, forward, 0);
  SetRowVec(*out, 3, position, 1);
}

// ---- Cameras ----

Camera::~Camera() {
  if (g_manager != nullptr) g_manager->Remove(this);
}

// The lookup uses the stored copy, so names that agree in their first 31 characters count as the
// same. If the name is taken, this camera is not added. The state is left alone and may be filled
// in beforehand.
Camera* Camera::Register(const char* name, bool add) {
  std::strncpy(name_, name, kNameSize - 1);
  name_[kNameSize - 1] = '\0';
  flags = 0;
  activationTime = 0;
  CameraManager& manager = CameraManager::Get();
  if (Camera* existing = manager.FindCamera(name_)) return existing;
  if (add) manager.Add(this);
  return nullptr;
}

void Camera::Unregister() {
  CameraManager& manager = CameraManager::Get();
  // The release has to precede Remove, because ReleaseCamera looks the camera up by name in the
  // registry.
  if (manager.current() == this) manager.ReleaseCamera(name_, -1);
  manager.Remove(this);
}

// ---- Manager ----

CameraManager::CameraManager() {
  g_manager = this;
  game_camera_.reset(new ZanvilCamera());
}

CameraManager::~CameraManager() {
  // The game camera goes while g_manager is still set, so its destructor can take it out of the
  // registry. Clearing the pointer afterwards keeps the default camera, a member destroyed after
  // this body, from calling into a manager that is being torn down.
  game_camera_.reset();
  if (g_manager == this) g_manager = nullptr;
}

CameraManager& CameraManager::Get() {
  static CameraManager manager;
  return manager;
}

void CameraManager::SetOutput(OutputFn output, void* context) {
  output_ = output;
  output_context_ = context;
}

bool CameraManager::Add(Camera* camera) {
  if (count_ >= kMaxCameras) return false;
  for (int32_t i = 0; i < count_; ++i) {
    if (cameras_[i] == camera) return true;
  }
  cameras_[count_++] = camera;
  return true;
}

void CameraManager::Remove(Camera* camera) {
  for (int32_t i = 0; i < count_; ++i) {
    if (cameras_[i] != camera) continue;
    // Closing the gap keeps registration order, which Fallback uses to settle near-equal times.
    for (int32_t j = i + 1; j < count_; ++j) cameras_[j - 1] = cameras_[j];
    cameras_[--count_] = nullptr;
    break;
  }
  // Ring entries outlive their camera: without the pointer they keep blending from the last state
  // copied into them.
  for (RingEntry& e : ring_) {
    if (e.camera == camera) e.camera = nullptr;
  }
  if (current_ == camera) current_ = &default_camera_;
  if (last_camera_ == camera) last_camera_ = nullptr;
}

Camera* CameraManager::FindCamera(const char* name) const {
  if (name == nullptr) return nullptr;
  for (int32_t i = 0; i < count_; ++i) {
    if (std::strcmp(cameras_[i]->name_, name) == 0) return cameras_[i];
  }
  return nullptr;
}

ModuleResult CameraManager::Start() {
  for (RingEntry& e : ring_) e = RingEntry{};
  newest_ = 0;
  switch_flags_ = 1;
  in_use_ = 0;
  last_update_ = CameraUpdate{};
  last_update_.cut = true;
  if (output_ != nullptr) {
    CameraUpdate first;
    first.cut = true;
    for (int32_t i = 0; i < 2; ++i) {
      first.frameworkCamera = i;
      output_(first, first, output_context_);
    }
  }
  // Only the name is set; the default camera stays out of the registry, so neither FindCamera nor
  // Fallback returns it.
  default_camera_.Register("DefaultCamera", false);
  current_ = nullptr;
  MakeCurrent(nullptr, -1);
  game_camera_->RegisterAll();
  return ModuleResult::Done;
}

ModuleResult CameraManager::Stop() {
  game_camera_->UnregisterAll();
  return ModuleResult::Done;
}

ModuleResult CameraManager::Update(const int32_t* time) {
  if (wait_for_game_ && !ModuleRegistry::Instance().HasRunThisPhase("Game")) return ModuleResult::NotReady;
  Step(time != nullptr ? *time : now_);
  return ModuleResult::Done;
}

// Takes the slot after the newest, overwriting the oldest switch once all five are used. A null
// camera selects the default one, and a blend of zero or less becomes one second, which keeps the
// division in Step away from zero.
void CameraManager::MakeCurrent(Camera* camera, float blend) {
  current_ = camera != nullptr ? camera : &default_camera_;
  newest_ = (newest_ + 1) % kRingSize;
  RingEntry& e = ring_[newest_];
  e.camera = current_;
  e.start = now_;
  e.duration = blend > 0 ? blend : 1.0f;
  e.active = true;
  std::strncpy(e.name, camera != nullptr ? camera->name_ : "NULL", Camera::kNameSize - 1);
  e.state = current_->state;
  // Only the newest entry may follow the live camera. On a quick A, B, A the older A entry freezes
  // at its last copied state.
  for (int32_t i = 0; i < kRingSize; ++i) {
    if (i != newest_ && ring_[i].camera == current_) ring_[i].camera = nullptr;
  }
}

void CameraManager::SetCamera(const char* name, float blend, bool cut) {
  Camera* camera = FindCamera(name);
  if (camera == nullptr || camera == current_) return;
  MakeCurrent(camera, blend);
  camera->flags |= Camera::kActive;
  camera->activationTime = now_;
  camera->defaultBlend = blend > 0 ? blend : 1.0f;
  switch_flags_ = static_cast<uint8_t>(cut ? (switch_flags_ | 2) : (switch_flags_ & ~2));
}

// A candidate replaces the best unless the best is at least 3 ticks newer: with best at 100, a
// later camera at 98 wins and one at 97 does not. Null when no camera is active.
Camera* CameraManager::Fallback() const {
  Camera* best = nullptr;
  for (int32_t i = 0; i < count_; ++i) {
    Camera* c = cameras_[i];
    if (!c->active()) continue;
    // Near-equal times (within a millisecond) go to the later one in the registry.
    if (best == nullptr || !(best->activationTime - c->activationTime >= 3)) best = c;
  }
  return best;
}

CameraManager* CameraManager::ReleaseCamera(const char* name, float blend) {
  Camera* camera = FindCamera(name);
  if (camera == nullptr) return nullptr;
  // Cleared before Fallback runs, otherwise the released camera could be chosen again.
  camera->flags &= static_cast<uint8_t>(~Camera::kActive);
  if (camera != current_) return nullptr;
  current_ = nullptr;
  MakeCurrent(Fallback(), blend >= 0 ? blend : camera->defaultBlend);
  return this;
}

void CameraManager::Step(int32_t now) {
  // Set before the game camera runs, so a switch it makes starts at this step's time; the current
  // camera is read after that for the same step.
  now_ = now;
  game_camera_->Update(now);
  Camera* current = current_ != nullptr ? current_ : &default_camera_;
  bool cut =
      (current->flags & Camera::kChanged) != 0 || ((switch_flags_ & 2) != 0 && current != last_camera_);
  current->flags &= static_cast<uint8_t>(~Camera::kChanged);
  if (cut) in_use_ ^= 1;

  CameraState state = current->state;
  if (state.matrixFlag == 0) state.target = state.GetTarget();

  cMatrix acc = cMatrix::kIdentity;
  CameraState params = state;
  bool first = true;
  // Starting one past the newest visits the slots from oldest to newest, ending on the newest at k
  // = 5.
  for (int32_t k = 1; k <= kRingSize; ++k) {
    const int32_t i = (newest_ + k) % kRingSize;
    RingEntry& e = ring_[i];
    if (!e.active) continue;
    if (e.camera != nullptr) e.state = e.camera->state;
    cMatrix m;
    e.state.BuildMatrix(&m);
    const float elapsed = static_cast<float>(now - e.start) / kCameraTicksPerSecond;
    const bool expired = elapsed > e.duration;
    // The oldest active entry is the base at full weight, whatever its age. A cut to the newest or
    // a finished blend replaces the result so far, so the older entries can be dropped.
    if (first || (cut && i == newest_) || expired) {
      acc = m;
      params = e.state;
      // Everything older is finished with.
      for (int32_t j = 1; j < k; ++j) {
        RingEntry& older = ring_[(newest_ + j) % kRingSize];
        older.camera = nullptr;
        older.start = 0;
        older.duration = -1;
        older.active = false;
      }
      first = false;
      continue;
    }
    const float w = BlendWeight(elapsed / e.duration);
    cMatrix blended;
    cMatrix::Interpolate(acc, m, w, blended);
    acc = blended;
    params.FovV += (e.state.FovV - params.FovV) * w;
    params.nearPlane += (e.state.nearPlane - params.nearPlane) * w;
    params.farPlane += (e.state.farPlane - params.farPlane) * w;
    params.focusDistance += (e.state.focusDistance - params.focusDistance) * w;
    params.focusRange += (e.state.focusRange - params.focusRange) * w;
  }
  switch_flags_ &= static_cast<uint8_t>(~2u);
  final_ = acc;
  cMatrix::Inverse(final_, inverse_);
  final_state_ = params;

  CameraUpdate update;
  update.position = RowVec(final_, 3);
  for (int r = 0; r < 3; ++r) update.axes[r] = RowVec(final_, r);
  update.FovV = params.FovV;
  update.focusDistance = params.focusDistance;
  update.focusRange = params.focusRange;
  update.nearPlane = std::max(0.1f, params.nearPlane);
  update.farPlane = std::min(params.farPlane, kFarLimit);
  // Projection and index come straight from the current camera and are not blended.
  update.projection = state.projection;
  update.index = state.index;
  update.time = now;
  // A pause marks the update as a cut without swapping in_use_, which has already been settled
  // from the camera's own cut.
  update.cut = cut || (paused_ != nullptr && paused_());
  update.frameworkCamera = in_use_;
  if (output_ != nullptr) {
    output_(update, last_update_, output_context_);
    if (update.cut) output_(update, last_update_, output_context_);
  }
  last_update_ = update;
  last_camera_ = current;
}

// Offsets are measured along the view axes and divided by depth times the tangent of half FovV, so
// x reaches 1 at the edge of the horizontal field. From (0, 0, -10) looking along +z at 90
// degrees, the point (0, 5, 0) has depth 10 and y = 0.5 times the aspect ratio. On false, x and y
// are not written.
bool CameraManager::ProjectToScreen(const cVector& point, float* x, float* y) const {
  const cVector eye = RowVec(final_, 3);
  const cVector d = Sub(point, eye);
  const float vx = Dot(d, RowVec(final_, 0));
  const float vy = Dot(d, RowVec(final_, 1));
  const float depth = Dot(d, RowVec(final_, 2));
  if (depth <= 1e-6f) return false;
  const float t = std::tan(final_state_.FovV * 3.14159265f / 360.0f);
  if (t <= 0) return false;
  *x = vx / (depth * t);
  *y = vy / (depth * t) * aspect_;
  return true;
}
