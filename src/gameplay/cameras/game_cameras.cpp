/*
 * Steers the building view around a focus on the ground plane and hands the screen to sub-cameras
 * for play, previews and unlock flights. `ZanvilCamera::Update` turns input into velocities and
 * smoothed goals, moves and bounds the focus, lets the sub-cameras take or give up the screen, and
 * last derives the position from focus, angles and distance before scenery pulls it in. `bits` and
 * `playState` carry the mode from one update to the next, and the sub-cameras are switched to by
 * the names `RegisterAll` gives them. Glides and flights run on ticks, but velocities and the
 * other easings change by a fixed fraction per call, so their speed follows the update rate.
 */
#include "gameplay/cameras/game_cameras.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "framework/math/geometry.h"

namespace {

constexpr float kTiny = 1.2e-7f;
constexpr float kDegrees = 3.14159265f / 180.0f;
constexpr int32_t kClickFrames = 7;

cVector Vec(float x, float y, float z) { return cVector{x, y, z, 0}; }
cVector Add(const cVector& a, const cVector& b) { return Vec(a.x + b.x, a.y + b.y, a.z + b.z); }
cVector Sub(const cVector& a, const cVector& b) { return Vec(a.x - b.x, a.y - b.y, a.z - b.z); }
cVector Scale(const cVector& a, float s) { return Vec(a.x * s, a.y * s, a.z * s); }
float Dot(const cVector& a, const cVector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float Length(const cVector& a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
// A vector of practically no length gives zero instead of a division by zero, so a caller whose
// two points coincide gets no direction at all.
cVector Normalised(const cVector& v) {
  const float l = Length(v);
  return l > 1e-12f ? Scale(v, 1.0f / l) : Vec(0, 0, 0);
}
// The direction from a target to a camera at yaw 0 and pitch 0: cameras stand on the +z side and
// look toward -z.
const cVector kRest = Vec(0, 0, 1);
const cVector kUp = Vec(0, 1, 0);

// Multiplying alone would only creep toward zero; below `kTiny` the value becomes exactly 0 and
// the motion ends.
float Decay(float v, float factor) { return std::fabs(v) < kTiny ? 0.0f : v * factor; }

float Seconds(int32_t ticks) { return static_cast<float>(ticks) / kCameraTicksPerSecond; }

}  // namespace

// ---- Smoothed value ----

void SmoothedCameraValue::Reset(float value, int32_t now) {
  // All three entries get the same finished value, so whichever one counts as oldest, `Evaluate`
  // returns it and `Moving` is false.
  for (Entry& e : entries_) e = Entry{value, now, 0, true};
  output_ = value;
}

// The three entries form a ring in which the slot after `newest_` is the oldest. A new goal
// overwrites that oldest slot, so a glide still under way keeps running beneath the new one and
// the two blend instead of restarting.
void SmoothedCameraValue::Push(float value, float duration, int32_t now) {
  const float current = Evaluate(now);
  newest_ = (newest_ + 1) % 3;
  Entry& after = entries_[(newest_ + 1) % 3];
  // This entry now becomes the oldest, whose value `Evaluate` takes as a fixed start without
  // looking at its time. If it was still gliding, it is frozen at the present output; left
  // unfinished, it would also keep `Moving` true.
  if (!after.done) {
    after.value = current;
    after.done = true;
  }
  entries_[newest_] = Entry{value, now, duration, false};
}

float SmoothedCameraValue::Evaluate(int32_t now) {
  // The walk goes from oldest to newest, each entry drawing the result so far toward its own
  // value. A zoom from 28 to 12 at blend weight 0.5 gives 28 + (12 - 28) * 0.5 = 20.
  const Entry& oldest = entries_[(newest_ + 1) % 3];
  float out = oldest.value;
  for (int k = 2; k <= 3; ++k) {
    Entry& e = entries_[(newest_ + k) % 3];
    if (e.done) {
      out = e.value;
      continue;
    }
    // A duration of zero or less counts as complete at once, which also avoids dividing by zero.
    const float t = e.duration > 0 ? Seconds(now - e.time) / e.duration : 1.0f;
    if (t >= 1.0f) {
      e.done = true;
      out = e.value;
      continue;
    }
    out += (e.value - out) * BlendWeight(t);
  }
  // Snaps to the newest goal once the rest is below `kTiny`, so rounding leaves no residue.
  if (std::fabs(out - entries_[newest_].value) < kTiny) out = entries_[newest_].value;
  output_ = out;
  return out;
}

// Reads flags that `Evaluate` sets, so a glide whose time has run out still counts as moving until
// the next `Evaluate`.
bool SmoothedCameraValue::Moving() const {
  for (const Entry& e : entries_) {
    if (!e.done) return true;
  }
  return false;
}

// ---- Simulation camera ----

void SimulationCamera::Update(int32_t time) {
  (void)time;
  if (owner == nullptr) return;
  const std::vector<TrackedObject> tracked = owner->host().TrackedObjects();
  // With nothing to frame, the last view stays, and a pending restart waits for the first update
  // that has objects.
  if (tracked.empty()) return;
  float box[4] = {999, -999, 999, -999};
  cVector velocity = Vec(0, 0, 0);
  for (const TrackedObject& o : tracked) {
    box[0] = std::min(box[0], o.centre.x);
    box[1] = std::max(box[1], o.centre.x);
    box[2] = std::min(box[2], o.centre.y);
    box[3] = std::max(box[3], o.centre.y);
    velocity = Add(velocity, o.velocity);
  }
  velocity = Scale(velocity, 1.0f / static_cast<float>(tracked.size()));
  // The mean velocity is capped at 50, so one very fast object adds at most 0.1 * 50 = 5 to the
  // distance below.
  if (Length(velocity) > 50) velocity = Scale(Normalised(velocity), 50);
  const CameraMoveBounds bounds = owner->host().Bounds();
  box[0] = std::max(bounds.xMin, std::min(bounds.xMax, box[0]));
  box[1] = std::max(bounds.xMin, std::min(bounds.xMax, box[1]));
  // The frame's floor lies 10 above the lower bound: with `yMin` 0, an object that has dropped to
  // y = -40 pulls the box down no further than 10.
  box[2] = std::max(bounds.yMin + 10, std::min(bounds.yMax, box[2]));
  box[3] = std::max(bounds.yMin + 10, std::min(bounds.yMax, box[3]));
  if (restart_) {
    std::copy(box, box + 4, box_);
  } else {
    // An edge moves half the way outward but a tenth of the way inward per update, so objects
    // leaving the frame are caught quickly while the view tightens slowly, without pumping.
    for (int i = 0; i < 4; ++i) {
      const bool grows = (i % 2 == 0) ? box[i] < box_[i] : box[i] > box_[i];
      box_[i] += (box[i] - box_[i]) * (grows ? 0.5f : 0.1f);
    }
  }
  const cVector centre = Vec((box_[0] + box_[1]) / 2, (box_[2] + box_[3]) / 2, 0);
  lead_ = Add(lead_, Scale(Sub(velocity, lead_), 0.5f));
  // The largest demand wins. A box 40 wide and 10 high with no motion asks for 20, 36 and 16, so
  // the camera stands 36 away.
  const float distance =
      std::max({20.0f + 0.1f * Length(lead_), 0.9f * (box_[1] - box_[0]), 1.6f * (box_[3] - box_[2])});
  cVector position;
  // A restart takes the view straight to the objects, 20 back and 5 up, instead of easing over
  // from where the last run ended. The distance worked out above first counts on the next update.
  if (restart_) {
    lookAt_ = centre;
    position = Add(Add(centre, Scale(kRest, 20)), Scale(kUp, 5));
    collision_ = 100;
    lead_ = Vec(0, 0, 0);
    restart_ = false;
  } else {
    // The aim closes nine tenths of its gap per update and the position one tenth, so objects stay
    // centred while the body of the camera trails softly.
    lookAt_ = Add(lookAt_, Scale(Sub(centre, lookAt_), 0.9f));
    const cVector goal = Add(Add(lookAt_, Scale(kRest, distance)), Scale(kUp, 5));
    position = Add(state.position, Scale(Sub(goal, state.position), 0.1f));
  }
  // The pulled-in position is what gets stored, so the next update eases on from there.
  // `collision_` is separate from the steered camera's own limit, which keeps the two from
  // disturbing each other.
  owner->PullIn(&position, lookAt_, &collision_);
  state.position = position;
  state.target = lookAt_;
}

// ---- Level-unlock camera ----

void LevelUnlockCamera::Start(const cVector& to, const cVector& from, int32_t now) {
  goal = to;
  // `from` should be where the view is now, because the path starts exactly there; the aim starts
  // 5 in front of it.
  start_ = from;
  startTime_ = now;
  finished_ = false;
}

void LevelUnlockCamera::Update(int32_t time) {
  // The factor 0.25 makes `t` reach 1 after four seconds; past that the weight stays 1 and the
  // camera rests at its end point.
  const float t = Seconds(time - startTime_) * 0.25f;
  float w = 1.0f;
  if (t > 1.0f) {
    finished_ = true;
  } else {
    w = BlendWeight(t);
  }
  state.target = Add(Scale(Sub(start_, Scale(kRest, 5)), 1 - w), Scale(goal, w));
  const cVector end = Add(goal, Scale(kRest, 20));
  // The sine term swings the path back along z, by 30 at the middle and nothing at either end.
  // From z = 28 to a goal at z = 0 the end is z = 20, so halfway the camera is at 24 + 30 = 54.
  state.position =
      Add(Add(Scale(start_, 1 - w), Scale(end, w)), Scale(kRest, 30 * std::sin(3.14159265f * w)));
}

// ---- The editing camera ----

ZanvilCamera::ZanvilCamera() {
  state.FovV = 64;
  // The simulation camera reaches the host and `PullIn` through its owner; without one its
  // `Update` returns at once.
  simulation.owner = this;
  simulation.state.FovV = 70;
  unlock.state.FovV = 70;
}

ZanvilCamera::~ZanvilCamera() = default;

void ZanvilCamera::RegisterAll() {
  Register("ZanvilCamera");
  simulation.Register("SimulationCamera");
  unlock.Register("LevelUnlockCamera");
  for (int32_t i = 0; i < kPreviewCameras; ++i) {
    char name[Camera::kNameSize];
    std::snprintf(name, sizeof(name), "PreviewCamera%d", static_cast<int>(i));
    previews[i].Register(name);
    previewDuration[i] = previewHold[i] = 0;
    previewFlags[i] = 0;
  }
  // Cleared before `Reset`, which would otherwise ask the manager to release cameras on the
  // strength of flags from an earlier registration.
  bits &= static_cast<uint8_t>(~(kSimulationActive | kUnlockActive));
  Reset();
  CameraManager::Get().SetCamera("ZanvilCamera", defaultBlend, true);
}

void ZanvilCamera::UnregisterAll() {
  simulation.Unregister();
  unlock.Unregister();
  for (Camera& p : previews) p.Unregister();
  Unregister();
}

void ZanvilCamera::Reset() {
  const int32_t now = CameraManager::Get().now();
  yaw = 0;
  pitch = 10;
  zoom = 1;
  // The distance has to be set before `ComputePosition` below, which reads its last output.
  distance.Reset(ZoomDistance(1), now);
  targetX.Reset(0, now);
  targetY.Reset(0, now);
  focus = Vec(0, 0, 0);
  panVelocity[0] = panVelocity[1] = 0;
  turnVelocity[0] = turnVelocity[1] = 0;
  collision = 100;
  state.FovV = 64;
  cVector view;
  state.position = ComputePosition(&view);
  state.target = focus;
  CameraManager& manager = CameraManager::Get();
  // These tests need the old `bits`, so the field is cleared after them. The blend of 0.01 makes
  // the change practically immediate.
  if ((bits & kSimulationActive) != 0) manager.ReleaseCamera("SimulationCamera", 0.01f);
  if ((bits & kUnlockActive) != 0) manager.ReleaseCamera("LevelUnlockCamera", 0.01f);
  bits = 0;
  // `kPlayMode` survives a reset; since `kPlaySeen` is gone from `bits`, `HandlePlay` then treats
  // a game in play as newly started.
  playState &= static_cast<uint8_t>(~(kEndPreview | kPlayStopped | kRecentre));
}

// Turns yaw and pitch into a unit offset and scales it by the smoothed distance. At yaw 0, pitch
// 10 and distance 28 the camera stands about 4.9 above the focus and 27.6 in front of it. Scenery
// is not considered here; `PullIn` does that afterwards.
cVector ZanvilCamera::ComputePosition(cVector* view_direction) const {
  const float p = pitch * kDegrees, y = yaw * kDegrees;
  const cVector offset = Vec(std::cos(p) * std::sin(y), std::sin(p), std::cos(p) * std::cos(y));
  if (view_direction != nullptr) *view_direction = Scale(offset, -1);
  return Add(focus, Scale(offset, distance.value()));
}

// Builds a ray from the camera matrix, whose rows are side, up and forward, and meets it with the
// plane z = 0. The pointer runs from 0 to 1 with y downward, so (0.5, 0.5) is the forward axis
// itself. It uses `state`, the pose of the previous update when called during input.
cVector ZanvilCamera::GroundUnderPointer(float px, float py) const {
  cMatrix m;
  state.BuildMatrix(&m);
  const float t = std::tan(state.FovV * kDegrees / 2);
  const cVector side = Vec(m.m[0][0], m.m[0][1], m.m[0][2]);
  const cVector up = Vec(m.m[1][0], m.m[1][1], m.m[1][2]);
  const cVector forward = Vec(m.m[2][0], m.m[2][1], m.m[2][2]);
  const cVector ray =
      Add(forward, Add(Scale(side, (2 * px - 1) * t * 1.7777778f), Scale(up, (1 - 2 * py) * t)));
  // A ray parallel to the ground, or one that meets it behind the camera, has no usable point, so
  // the focus stands in and the view stays put.
  if (std::fabs(ray.z) < 1e-6f) return focus;
  const float s = -state.position.z / ray.z;
  if (s <= 0) return focus;
  return Vec(state.position.x + ray.x * s, state.position.y + ray.y * s, 0);
}

void ZanvilCamera::HandleInput(const CameraInput& in, float s, int32_t now) {
  // Dropping the hold counts means a press that began before the block has to build up again
  // before it pans or turns.
  if (in.blocked) {
    panHold = turnHold = 0;
    return;
  }
  if (in.pan) {
    // A press shorter than `kClickFrames` updates may still be a click; from the seventh update on
    // it pans, faster the further the pointer is from the centre.
    if (++panHold >= kClickFrames) {
      panVelocity[0] += (in.px - 0.5f) * s * 0.5f;
      panVelocity[1] -= (in.py - 0.5f) * s * 0.5f;
      bits |= kMoved;
    }
  } else {
    // `panHold` still has the length of the press that just ended, so it is cleared after this
    // test; otherwise the end of a long pan could also zoom.
    if (in.click && panHold < kClickFrames) {
      // A click zooms in one level; from the nearest it wraps to the farthest.
      if (--zoom < 0) {
        zoom = 2;
      } else {
        const cVector goal = GroundUnderPointer(in.px, in.py);
        targetX.Push(goal.x, 0.5f, now);
        targetY.Push(goal.y, 0.5f, now);
      }
      distance.Push(ZoomDistance(zoom), 0.5f, now);
      bits |= kMoved;
    }
    panHold = 0;
  }
  if (in.turn) {
    if (++turnHold >= kClickFrames) {
      // The middle fifth of the screen is a dead zone for turning, per axis, so a pointer near the
      // centre does not make the view drift.
      if (std::fabs(in.px - 0.5f) > 0.1f) turnVelocity[0] -= 3 * ResponseCurve(in.px - 0.5f);
      if (std::fabs(in.py - 0.5f) > 0.1f) turnVelocity[1] += 3 * ResponseCurve(in.py - 0.5f);
      bits |= kMoved;
    }
  } else {
    turnHold = 0;
  }
  const float d = distance.value();
  if (in.pointerInside) {
    // While an object is dragged, the scrolling border widens from 3 to 10 percent of the screen.
    // This scrolling does not set `kMoved`, so a pointer resting at the edge does not take the
    // screen from the simulation camera.
    const float margin = in.dragging ? 0.1f : 0.03f;
    const float ex = 2 * in.px - 1, ey = 2 * in.py - 1;
    if (in.px < margin || in.px > 1 - margin) panVelocity[0] += (d / 60) * ex * 0.3f;
    if (in.py < margin || in.py > 1 - margin) panVelocity[1] -= (d / 60) * ey * 0.3f;
  }
  if (in.axes[0] != 0 || in.axes[1] != 0) {
    if (in.turn) {
      turnVelocity[1] += -in.axes[0] * 0.5f;
      turnVelocity[0] += in.axes[1] * 0.5f;
    } else {
      panVelocity[1] += -in.axes[0] * s * 0.2f;
      panVelocity[0] += in.axes[1] * s * 0.2f;
    }
    bits |= kMoved;
  }
}

// Shifts the focus until the visible rectangle fits the bounds. At distance 28 and 64 degrees that
// rectangle reaches about 17.5 up and down and 31.1 to each side. The unobstructed distance is
// used, so scenery does not alter the limits.
void ZanvilCamera::KeepInBounds() {
  const CameraMoveBounds b = host_->Bounds();
  cVector view;
  const cVector position = ComputePosition(&view);
  // The view's edges on the ground plane, as seen from the position.
  const float half = distance.value() * std::tan(state.FovV * kDegrees / 2);
  const float centre[2] = {position.x, position.y};
  const float extent[2] = {half * 1.7777778f, half};
  // Edge by edge, each seen after the shifts before it (bottom, top, right,
  // left): a view wider than the bounds settles with its last edge held
  // instead of swapping sides every update.
  float shift[2] = {0, 0};
  bool moved[2] = {false, false};
  // With the centre at y = 10, an extent of 17.5 and a lower limit of 0, the edge lies at -7.5 and
  // the shift becomes 7.5.
  auto hold = [&](int axis, float edge, bool below, float limit) {
    const float at = centre[axis] + shift[axis] + edge;
    if (below ? at < limit : at > limit) {
      shift[axis] += limit - at;
      moved[axis] = true;
    }
  };
  hold(1, -extent[1], true, b.yMin);
  hold(1, extent[1], false, b.yMax);
  hold(0, extent[0], false, b.xMax);
  hold(0, -extent[0], true, b.xMin);
  for (int axis = 0; axis < 2; ++axis) {
    if (!moved[axis]) continue;
    (axis == 0 ? focus.x : focus.y) += shift[axis];
    // Extra damping on the held axis, so speed built up against a border fades sooner.
    panVelocity[axis] = Decay(panVelocity[axis], 0.9f);
  }
}

// Decides who has the screen during play. The simulation camera takes it when play begins with
// something moving, gives it back on player input, and returns after more than two seconds without
// input if objects still move.
void ZanvilCamera::HandlePlay(int32_t now, bool moved) {
  CameraManager& manager = CameraManager::Get();
  // The stop request is consumed here. `kPlaySeen` stays set, and the next update without play
  // mode clears it in the branch below.
  if ((playState & kPlayMode) != 0 && (playState & kPlayStopped) != 0) {
    if ((playState & kRecentre) != 0) focus = GroundUnderPointer(0.5f, 0.5f);
    manager.ReleaseCamera("SimulationCamera", 1.0f);
    bits &= static_cast<uint8_t>(~kSimulationActive);
    playState &= static_cast<uint8_t>(~(kPlayMode | kPlayStopped | kRecentre));
    return;
  }
  if ((playState & kPlayMode) == 0) {
    if ((bits & kPlaySeen) != 0) {
      if ((bits & kSimulationActive) != 0) manager.ReleaseCamera("SimulationCamera", 1.0f);
      bits &= static_cast<uint8_t>(~(kPlaySeen | kSimulationActive));
    }
    return;
  }
  if ((bits & kPlaySeen) == 0) {
    bits |= kPlaySeen;
    // Without a restart the camera would ease over from the place of the previous run.
    simulation.Restart();
    if (!moved && host_->AnyObjectMoving()) {
      manager.SetCamera("SimulationCamera", 0, false);
      bits |= kSimulationActive;
    }
    return;
  }
  if ((bits & kSimulationActive) != 0) {
    if (moved) {
      manager.ReleaseCamera("SimulationCamera", 1.0f);
      bits &= static_cast<uint8_t>(~kSimulationActive);
      lastInput = now;
    } else {
      simulation.Update(now);
    }
  } else if (moved) {
    lastInput = now;
  } else if (Seconds(now - lastInput) > 2.0f && host_->AnyObjectMoving()) {
    simulation.Restart();
    manager.SetCamera("SimulationCamera", 1.0f, false);
    bits |= kSimulationActive;
  }
}

// Fills the preview slots and arms the run; `RunPreview` does the switching. Flags of slots
// without a record are cleared, so a shorter list does not replay leftovers, and records past
// `kPreviewCameras` are ignored.
void ZanvilCamera::SetupPreviewCameras(bool skippable, const PreviewCameraRecord* records, int32_t count,
                                       int32_t zoom_after, bool cut_first) {
  for (int32_t i = 0; i < kPreviewCameras; ++i) {
    previewFlags[i] = 0;
    if (i >= count || records == nullptr) continue;
    const PreviewCameraRecord& r = records[i];
    Camera& c = previews[i];
    c.state.target = Vec(r.lookAtX, r.lookAtY, 0);
    c.state.position =
        Add(Add(Add(c.state.target, Scale(kRest, r.distance)), Vec(r.xOffset, 0, 0)), Scale(kUp, r.yOffset));
    c.state.FovV = 64;
    previewDuration[i] = r.duration;
    previewHold[i] = r.hold;
    previewFlags[i] = static_cast<uint8_t>(2 | (r.postPreview ? 1 : 0));
  }
  bits |= kPreviewRunning;
  bits = static_cast<uint8_t>(skippable ? bits | kPreviewSkippable : bits & ~kPreviewSkippable);
  bits = static_cast<uint8_t>(cut_first ? bits | kCutFirstPreview : bits & ~kCutFirstPreview);
  // An index of -1 makes the first `RunPreview` pick a camera at once instead of waiting for a
  // time to pass.
  previewIndex = -1;
  zoomAfterPreview = zoom_after > 2 ? 1 : zoom_after;
}

void ZanvilCamera::RunPreview(const CameraInput& in, int32_t now) {
  CameraManager& manager = CameraManager::Get();
  const bool skipped = (bits & kPreviewSkippable) != 0 && in.skip;
  bool finished = skipped || (playState & kEndPreview) != 0;
  if (!finished) {
    // The index test comes first because -1 must not reach the arrays. A camera with duration 1
    // and hold 1 gives way once more than two seconds have passed.
    const bool due = previewIndex < 0 ||
                     Seconds(now - previewStart) > previewDuration[previewIndex] + previewHold[previewIndex];
    if (due) {
      int32_t next = previewIndex + 1;
      while (next < kPreviewCameras && (previewFlags[next] & 2) == 0) ++next;
      if (next >= kPreviewCameras) {
        finished = true;
      } else {
        const bool cut = previewIndex < 0 && (bits & kCutFirstPreview) != 0;
        previewIndex = next;
        previewStart = now;
        manager.SetCamera(previews[next].name(), previewDuration[next], cut);
      }
    }
  }
  if (!finished) return;
  if (skipped) {
    focus = GroundUnderPointer(0.5f, 0.5f);
  } else {
    // After a preview that was not skipped, the view settles on the last record marked
    // post-preview, or on the first one in use if none is marked.
    int32_t chosen = -1;
    for (int32_t i = 0; i < kPreviewCameras; ++i) {
      if ((previewFlags[i] & 2) == 0) continue;
      if (chosen < 0) chosen = i;
      if ((previewFlags[i] & 1) != 0) chosen = i;  // the last one marked wins
    }
    if (chosen >= 0) focus = Vec(previews[chosen].state.target.x, previews[chosen].state.target.y, 0);
  }
  zoom = zoomAfterPreview;
  // Distance and targets jump to the new values; a glide left from before the preview would
  // otherwise pull the focus away again in the next update.
  distance.Reset(ZoomDistance(zoom), now);
  targetX.Reset(focus.x, now);
  targetY.Reset(focus.y, now);
  yaw = 0;
  pitch = 10;
  for (int32_t i = 0; i < kPreviewCameras; ++i) {
    if ((previewFlags[i] & 2) != 0) manager.ReleaseCamera(previews[i].name(), 1.0f);
  }
  bits &= static_cast<uint8_t>(~kPreviewRunning);
  playState &= static_cast<uint8_t>(~kEndPreview);
  bits |= kPreviewFinished;
}

// A second request during a flight first moves the focus beneath the flying camera, then begins a
// new flight from the view's present place, read from the translation row of the manager's final
// matrix.
void ZanvilCamera::FocusPosition(const cVector& point) {
  CameraManager& manager = CameraManager::Get();
  if ((bits & kUnlockActive) != 0) {
    manager.ReleaseCamera("LevelUnlockCamera", unlock.defaultBlend);
    focus = Vec(unlock.state.position.x, unlock.state.position.y, 0);
  }
  unlock.Start(
      point,
      Vec(manager.final_matrix().m[3][0], manager.final_matrix().m[3][1], manager.final_matrix().m[3][2]),
      manager.now());
  manager.SetCamera("LevelUnlockCamera", unlock.defaultBlend, false);
  bits |= kUnlockActive;
}

void ZanvilCamera::ResetFocus() {
  // With no flight to an unlocked place under way the unlock camera's place
  // is stale, or never set (the origin): taking it would throw the view
  // there, and a level's view would then depend on whether a tutorial
  // happened to ask for the reset before the player picked a puzzle.
  if ((bits & kUnlockActive) == 0) return;
  CameraManager::Get().ReleaseCamera("LevelUnlockCamera", unlock.defaultBlend);
  // The steered camera takes over at the spot the flight has reached, dropped onto the ground
  // plane.
  focus = Vec(unlock.state.position.x, unlock.state.position.y, 0);
  bits &= static_cast<uint8_t>(~kUnlockActive);
}

bool ZanvilCamera::IsFocusMoving() const { return (bits & kUnlockActive) != 0 && !unlock.finished(); }

// Keeps `position` on its line to the target but no further out than scenery allows. With the
// camera 28 away and a hit 20 from the target, the limit becomes 15; once the way is clear it
// grows by a tenth of the gap, to 16.3 on the next call. `smoothed` belongs to the caller and must
// persist between calls.
void ZanvilCamera::PullIn(cVector* position, const cVector& target, float* smoothed) {
  const cVector toward = Normalised(Sub(*position, target));
  const cVector from = Sub(target, Scale(toward, 100));
  // The cast runs 5 past the camera, so scenery just behind it already pushes it forward and the
  // gap of 5 is kept.
  const cVector to = Add(*position, Scale(toward, 5));
  cVector hit;
  cVector wanted = *position;
  // Scenery behind the target does not stand in the view.
  if (host_->CastScenery(from, to, &hit) && Dot(Sub(hit, target), toward) > 0)
    wanted = Sub(hit, Scale(toward, 5));
  // Distances along the view line, from the target.
  const float d = Length(Sub(wanted, target));
  const float full = Length(Sub(*position, target));
  // Inward the limit is taken at once, since easing would leave the view inside or behind scenery
  // for some updates; outward it eases.
  if (d < *smoothed) {
    *smoothed = d;
  } else {
    const float next = *smoothed + (d - *smoothed) * 0.1f;
    *smoothed = std::fabs(d - next) < kTiny ? d : next;
  }
  // The limit can exceed the wanted distance, as with the starting value of 100, and must not push
  // the camera further out.
  const float e = std::min(*smoothed, full);
  *position = Add(target, Scale(toward, e));
}

// The order matters: input feeds the velocities and goals, the bounds check follows the pan, and
// play and preview may still replace the focus before the position is computed from it.
void ZanvilCamera::Update(int32_t time) {
  bits &= static_cast<uint8_t>(~kMoved);
  const CameraInput in = host_->ReadInput();
  // Panning speeds up with distance: the factor is 1.1 at distance 12 and about 1.37 at 44.
  const float s = 1.0f + 0.5f * (distance.value() / 60.0f);
  HandleInput(in, s, time);
  distance.Evaluate(time);
  const float tx = targetX.Evaluate(time), ty = targetY.Evaluate(time);
  // `Moving` depends on the two `Evaluate` calls just above. During a glide the smoothed target
  // rules the focus; otherwise the target is parked on the focus, so the next click glides from
  // there.
  if (targetX.Moving() || targetY.Moving()) {
    focus.x = tx, focus.y = ty;
  } else {
    targetX.Reset(focus.x, time);
    targetY.Reset(focus.y, time);
  }
  // Repeated pushes level off instead of growing without end: a steady 0.14 per update settles at
  // (0.56 + 0.14) * 0.8 = 0.56.
  for (float* v : {&panVelocity[0], &panVelocity[1], &turnVelocity[0], &turnVelocity[1]})
    *v = Decay(*v, 0.8f);
  pitch = std::max(-20.0f, std::min(20.0f, pitch + turnVelocity[1]));
  yaw = std::max(-10.0f, std::min(10.0f, yaw + turnVelocity[0]));
  focus.x += panVelocity[0];
  focus.y += panVelocity[1];
  KeepInBounds();
  if ((bits & kUnlockActive) != 0) unlock.Update(time);
  HandlePlay(time, (bits & kMoved) != 0);
  if ((bits & kPreviewRunning) != 0) RunPreview(in, time);
  cVector view;
  cVector position = ComputePosition(&view);
  PullIn(&position, focus, &collision);
  state.position = position;
  state.target = focus;
}
