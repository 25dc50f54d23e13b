/*
 * Carries camera states from the fixed updates to rendering. Update passes a stamped state to the
 * installed store; GetMatrix follows a binding row to its camera, reads the state blended for that
 * row's clock, then applies and clears the one-shot offsets. Init has to run before Create, and a
 * row yields nothing until a camera is put into it through GetBinding. Cameras, bindings and
 * offsets are shared static data without locks.
 */
#include "render/framework/render_cameras.h"

#include <cstring>

#include "framework/module/module.h"
#include "framework/time/time_manager.h"

namespace RFW {

namespace {

// The newest two states of each camera and the blend handed out last.
class BuiltinCameraVariables final : public CameraVariables {
 public:
  bool Attach(std::uint16_t camera, std::int32_t) override {
    if (camera >= kMaxRenderCameras) return false;
    vars_[camera] = Var{};
    return true;
  }
  void Detach(std::uint16_t camera, std::int32_t) override {
    if (camera < kMaxRenderCameras) vars_[camera] = Var{};
  }
  void Write(std::uint16_t camera, const sCameraUpdate& state, std::int32_t stamp) override {
    if (camera >= kMaxRenderCameras) return;
    Var& v = vars_[camera];
    // The newer state sits at 1 - current. A stamp of 0 there means no usable pair exists yet, so
    // both buffers are filled and reads see a single state. Once a state stamped 0 is in, further
    // stamps of 0 or less are dropped until a positive one refills both.
    if (v.stamps[1 - v.current] == 0) {
      if (v.written && stamp <= 0) return;
      v.buffers[0] = v.buffers[1] = state;
      v.stamps[0] = v.stamps[1] = stamp;
    } else {
      // Overwrites the older state, then flips the index so that the former newest becomes the
      // older. With 300 and 420 held, a write at 540 leaves 420 and 540.
      v.buffers[v.current] = state;
      v.stamps[v.current] = stamp;
      v.current = 1 - v.current;
      // The first write after the buffers were made leaves no stale older state.
      if (!v.written) v.buffers[v.current] = state;
    }
    v.written = true;
  }
  bool Read(std::uint16_t camera, std::int32_t t, sCameraUpdate* out) override {
    if (camera >= kMaxRenderCameras || out == nullptr) return false;
    Var& v = vars_[camera];
    if (!v.written) return false;
    const std::int32_t c = v.stamps[v.current];
    const std::int32_t d = v.stamps[1 - v.current];
    float factor = 0.0f;
    // Equal stamps would divide by zero; the factor then stays 0 and the older state is used.
    if (d != 0 && c != d && t != c) {
      factor = static_cast<float>(static_cast<double>(t - c) / static_cast<double>(d - c));
      // Clamping prevents extrapolation: between stamps 300 and 420, time 360 gives 0.5, while 450
      // holds the newer state.
      if (factor < 0.0f) factor = 0.0f;
      if (factor > 1.0f) factor = 1.0f;
    }
    // The blend skips the vectors' w, so the caller receives those from value and not from the
    // written states.
    InterpolateCameraState(v.buffers[v.current], v.buffers[1 - v.current], factor, &v.value);
    *out = v.value;
    return true;
  }

 private:
  struct Var {
    sCameraUpdate buffers[2] = {};
    std::int32_t stamps[2] = {0, 0};
    // Index of the older state, the one the next write replaces.
    std::uint32_t current = 0;
    bool written = false;
    sCameraUpdate value = {};
  };
  Var vars_[kMaxRenderCameras];
};

BuiltinCameraVariables gBuiltin;
// Never null, so callers use it unchecked.
CameraVariables* gVariables = &gBuiltin;

Camera gCameras[kMaxRenderCameras];
CameraBinding gBindings[kMaxRenderCameras];
cVector gRotationOffset{};
cVector gPositionOffset{};

// Stamps attaching and detaching only; a state carries the stamp given to Update.
std::int32_t CurrentPassStamp() { return TimeManager::ClockOfPass(GetCurrentUpdatePass()); }

// Any pass other than 1 reads the game clock.
std::int32_t TimeManagerRenderTime(std::int32_t pass) {
  return pass == 1 ? TimeManager::InterpolatedUnpausedClock() : TimeManager::InterpolatedGameClock();
}

Cameras::PassTimeSource gPassTime = &TimeManagerRenderTime;

std::int32_t RenderTimeOfPass(std::int32_t pass) { return gPassTime(pass); }

// Turns amounts along the camera's axes into a world vector: for a camera facing +x, (0, 0, 2)
// becomes (2, 0, 0).
cVector Along(const cVector& amounts, const cVector& right, const cVector& up, const cVector& direction) {
  return cVector{amounts.x * right.x + amounts.y * up.x + amounts.z * direction.x,
                 amounts.x * right.y + amounts.y * up.y + amounts.z * direction.y,
                 amounts.x * right.z + amounts.y * up.z + amounts.z * direction.z, 0.0f};
}

void Blend3(const cVector& a, const cVector& b, float f, cVector* out) {
  out->x = a.x + (b.x - a.x) * f;
  out->y = a.y + (b.y - a.y) * f;
  out->z = a.z + (b.z - a.z) * f;
}

float Blend(float a, float b, float f) { return a + (b - a) * f; }

}  // namespace

CameraVariables::~CameraVariables() = default;

// Only the pointer is kept, so the store must outlive its use here. States and attachments are not
// carried over.
void SetCameraVariables(CameraVariables* variables) {
  gVariables = variables != nullptr ? variables : &gBuiltin;
}

void InterpolateCameraState(const sCameraUpdate& a, const sCameraUpdate& b, float f, sCameraUpdate* out) {
  Blend3(a.Pos, b.Pos, f, &out->Pos);
  Blend3(a.Up, b.Up, f, &out->Up);
  Blend3(a.Dir, b.Dir, f, &out->Dir);
  Blend3(a.Right, b.Right, f, &out->Right);
  out->FovV = Blend(a.FovV, b.FovV, f);
  out->Near = Blend(a.Near, b.Near, f);
  out->Far = Blend(a.Far, b.Far, f);
  out->FocusDistance = Blend(a.FocusDistance, b.FocusDistance, f);
  out->FocusRange = Blend(a.FocusRange, b.FocusRange, f);
  // These cannot be blended, so a change shows only once the state holding it has become the older
  // one.
  out->Index = a.Index;
  out->ProjectionType = a.ProjectionType;
}

namespace Cameras {

// Gives each slot its index; before this the static slots all hold 0 and Create would return 0 for
// every one. Cameras still attached are not detached here, and the bindings keep their pass and
// bind time.
void Init() {
  for (std::uint16_t i = 0; i < kMaxRenderCameras; ++i) gCameras[i] = Camera{i, 0, false, false};
  for (CameraBinding& binding : gBindings) {
    binding.camera = nullptr;
    binding.previous = nullptr;
  }
  gRotationOffset = cVector{};
  gPositionOffset = cVector{};
}

std::uint16_t Create() {
  for (Camera& camera : gCameras) {
    if (camera.inUse != 0) continue;
    camera.inUse = 1;
    const std::int32_t stamp = CurrentPassStamp();
    // If the store refuses, the slot is still taken and returned, but Update ignores it.
    camera.reader = gVariables->Attach(camera.index, stamp);
    camera.writer = camera.reader;
    return camera.index;
  }
  return kNoCamera;
}

void Destroy(std::uint16_t index) {
  if (index >= kMaxRenderCameras) return;
  Camera& camera = gCameras[index];
  // The flags keep a free slot from being detached, so Shutdown can run over all slots. Bindings
  // keep pointing at the slot.
  if (camera.reader || camera.writer) gVariables->Detach(index, CurrentPassStamp());
  camera.reader = false;
  camera.writer = false;
  camera.inUse = 0;
}

void Shutdown() {
  for (std::uint16_t i = 0; i < kMaxRenderCameras; ++i) Destroy(i);
}

void Update(std::uint16_t index, const sCameraUpdate* state, std::int32_t stamp, bool cut) {
  if (state == nullptr || index >= kMaxRenderCameras || !gCameras[index].writer) return;
  gVariables->Write(index, *state, stamp);
  // Both buffers with the new state and stamp: no blend from where it was.
  if (cut) gVariables->Write(index, *state, stamp);
}

void GetMatrix(std::uint16_t row, sCameraUpdate* out) {
  if (row >= kMaxRenderCameras || out == nullptr) return;
  const CameraBinding& binding = gBindings[row];
  // Returning here leaves pending offsets in place for the next row that has a camera.
  if (binding.camera == nullptr) return;
  gVariables->Read(binding.camera->index, RenderTimeOfPass(binding.pass), out);

  // Copied before the axes are turned, so that the position offset below follows the unturned
  // camera.
  const cVector right = out->Right, up = out->Up, direction = out->Dir;
  cMatrix basis = cMatrix::kIdentity;
  const cVector rows[3] = {right, up, direction};
  for (int r = 0; r < 3; ++r) {
    basis.m[r][0] = rows[r].x;
    basis.m[r][1] = rows[r].y;
    basis.m[r][2] = rows[r].z;
    basis.m[r][3] = 0.0f;
  }
  cMatrix rotation;
  cMatrix::SetRotationFromAngles(rotation, Along(gRotationOffset, right, up, direction));
  cMatrix turned;
  // With one axis per row, a single product turns all three.
  cMatrix::Multiply(turned, basis, rotation);
  cVector* axes[3] = {&out->Right, &out->Up, &out->Dir};
  for (int r = 0; r < 3; ++r) {
    axes[r]->x = turned.m[r][0];
    axes[r]->y = turned.m[r][1];
    axes[r]->z = turned.m[r][2];
  }
  const cVector shift = Along(gPositionOffset, right, up, direction);
  out->Pos.x += shift.x;
  out->Pos.y += shift.y;
  out->Pos.z += shift.z;
  // Cleared so that a shake affects one read; when several rows are read, the first takes it.
  gRotationOffset = cVector{};
  gPositionOffset = cVector{};
}

// Replaces offsets still waiting; it does not add to them.
void SetOffsets(const cVector& position, const cVector& rotation) {
  gPositionOffset = position;
  gRotationOffset = rotation;
}

void SetPassTimeSource(PassTimeSource source) {
  gPassTime = source != nullptr ? source : &TimeManagerRenderTime;
}

// Returns free slots too. The table is static, so a binding can hold the pointer.
Camera* Get(std::uint16_t index) { return index < kMaxRenderCameras ? &gCameras[index] : nullptr; }

CameraBinding* GetBinding(std::uint16_t row) { return row < kMaxRenderCameras ? &gBindings[row] : nullptr; }

}  // namespace Cameras

}  // namespace RFW
