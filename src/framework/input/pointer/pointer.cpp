/*
 * Follows the mouse in a fixed 800 by 450 space and draws a curved, fading trail behind it.
 * RenderFrame settles whether the pointer is suppressed and then has UpdatePointer move it, keep
 * the last four positions and rebuild the curves between them; RenderView draws those curves
 * through DrawTrail. Both share one state, in which a negative w marks a position that must not be
 * joined to its neighbours. The ray functions rely on the view that UpdatePointer hands to the
 * backend.
 */
#include "framework/input/pointer/pointer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/input/controller/controller_devices.h"
#include "framework/time/time_manager.h"

namespace {

constexpr float kWidth = 800.0f;
constexpr float kHeight = 450.0f;
constexpr float kClockRate = 3000.0f;

PointerRenderBackend* gBackend = nullptr;

bool NoCursor(int32_t* x, int32_t* y) {
  *x = *y = 0;
  return true;
}
bool NoWindow(PointerRect* r) {
  *r = PointerRect{};
  return true;
}
int32_t TimeManagerUnpausedClock() { return TimeManager::UnpausedClock(); }
int32_t TimeManagerGameClock() { return TimeManager::GameClock(); }

PointerHost gHost = {NoCursor, NoWindow, TimeManagerUnpausedClock, TimeManagerGameClock};

// The module is a static object so that it registers before the entry runs.
Pointer gPointer;

cVector V(float x, float y, float z = 0, float w = 0) { return cVector{x, y, z, w}; }
cVector Sub(const cVector& a, const cVector& b) { return V(a.x - b.x, a.y - b.y, a.z - b.z); }
cVector Add(const cVector& a, const cVector& b) { return V(a.x + b.x, a.y + b.y, a.z + b.z); }
cVector Scale(const cVector& a, float s) { return V(a.x * s, a.y * s, a.z * s); }
float Dot(const cVector& a, const cVector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float Length(const cVector& a) { return std::sqrt(Dot(a, a)); }
cVector Unit(const cVector& a) {
  float len = Length(a);
  return len > 0 ? Scale(a, 1.0f / len) : V(0, 0);
}
bool Valid(const cVector& p) { return p.w >= 0; }
float Clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

int16_t MouseValue(int32_t offset) {
  int16_t v;
  std::memcpy(&v, MouseBlock() + offset, 2);
  return v;
}

void ResetState(PointerState& s) {
  s = PointerState{};
  for (cVector& p : s.history) p = V(400, 225, 0, -1);
  for (cVector& t : s.tangents) t = V(0, 0);
  for (auto& seg : s.curve)
    for (cVector& c : seg) c = V(0, 0);
}

TrailVertex Vertex(const cVector& p, uint8_t alpha) {
  return TrailVertex{p.x, p.y, -1.0f, 153, 213, 230, alpha};
}

}  // namespace

Pointer& Pointer::Get() { return gPointer; }
void Pointer::SetRenderBackend(PointerRenderBackend* backend) { gBackend = backend; }
void Pointer::SetHost(const PointerHost& host) {
  gHost.cursor_position = host.cursor_position ? host.cursor_position : NoCursor;
  gHost.window_rect = host.window_rect ? host.window_rect : NoWindow;
  gHost.unpaused_clock = host.unpaused_clock ? host.unpaused_clock : TimeManagerUnpausedClock;
  gHost.game_clock = host.game_clock ? host.game_clock : TimeManagerGameClock;
}

// Clears the hooks and both suppression callbacks, so they have to be installed after this runs,
// while the render backend has to be set before it for the trail object to be created.
ModuleResult Pointer::Start() {
  SetUpdatePass(1);
  trail_object_ = gBackend ? gBackend->CreateTrailObject() : 0;
  ResetState(states_[0]);
  hooks = PointerHooks();
  is_suppressed = nullptr;
  suppressed_changed = nullptr;
  return ModuleResult::Done;
}

PointerState* Pointer::GetPlayerState(int32_t player) { return player == 0 ? &states_[0] : nullptr; }

ModuleResult Pointer::RenderFrame(RFW::FrameData* frameData, const int32_t*) {
  // The pointer follows the game module within the frame.
  if (!ModuleRegistry::Instance().HasRunThisPhase("Game")) return ModuleResult::NotReady;
  ReadControllerDevices();
  PointerState& state = states_[0];
  bool suppressedNow = is_suppressed ? is_suppressed(0) : false;
  // ResetState leaves the flag at 1, so the first unsuppressed frame with the callback installed
  // counts as a change and queues a move notification.
  if (suppressed_changed && suppressedNow != (state.suppressed != 0)) {
    suppressed_changed(0, suppressedNow);
    state.suppressed = suppressedNow ? 1 : 0;
    if (suppressedNow) return ModuleResult::Done;
    state.notify_pending = 1;
    // The trail starts afresh where the pointer comes back: joined to where
    // it was hidden, it would draw a line across whatever hid it.
    for (cVector& place : state.history) place.w = -1;
  } else if (suppressedNow) {
    return ModuleResult::Done;
  }
  if (state.player < 1) UpdatePointer(state, frameData);
  return ModuleResult::Done;
}

ModuleResult Pointer::RenderView(RFW::View*, const int32_t*) {
  DrawTrail(states_[0]);
  return ModuleResult::Done;
}

void Pointer::UpdatePointer(PointerState& s, RFW::FrameData* frameData) {
  if (gBackend) gBackend->StoreView(s.player, frameData);

  int32_t now = gHost.unpaused_clock();
  float dt = static_cast<float>(now - s.last_clock_time) / kClockRate;
  s.last_clock_time = now;
  float vx = MouseValue(0) * dt;
  float vy = MouseValue(2) * dt;
  // This is the distance covered in this frame, not a rate: with 50 ticks elapsed, a reading of
  // 600 gives 600 * 50 / 3000 = 10 units.
  float speed = std::fabs(vx) + std::fabs(vy);
  s.x += vx;
  s.y += vy;

  int32_t cursorX = 0, cursorY = 0;
  PointerRect rect;
  bool haveCursor = gHost.cursor_position(&cursorX, &cursorY) && gHost.window_rect(&rect);
  // A window without area cannot be mapped; the pointer keeps following
  // the mouse motion until it has one again.
  if (haveCursor && rect.right != rect.left && rect.bottom != rect.top) {
    float cx = kWidth / static_cast<float>(rect.right - rect.left) * static_cast<float>(cursorX - rect.left);
    float cy = kHeight / static_cast<float>(rect.bottom - rect.top) * static_cast<float>(cursorY - rect.top);
    s.inside_window = 1;
    if (cx < 0 || cx > kWidth) {
      cx = cx < 0 ? 0 : kWidth;
      s.inside_window = 0;
    }
    if (cy < 0 || cy > kHeight) {
      cy = cy < 0 ? 0 : kHeight;
      s.inside_window = 0;
    }
    // Outside the window x and y keep the value reached by mouse motion, and nx and ny stay at
    // their last inside position.
    if (s.inside_window) {
      s.x = std::clamp(cx, 5.0f, 795.0f);
      s.y = std::clamp(cy, 5.0f, 445.0f);
      s.nx = s.x / kWidth;
      s.ny = s.y / kHeight;
    }
  }

  int32_t gameNow = gHost.game_clock();
  float elapsed = static_cast<float>(gameNow - s.last_sample_time) / kClockRate;
  // The history advances after more than 60 game clock ticks or a jump of over 100 units; in
  // between, only the newest entry follows the pointer. Shifting starts at the oldest slot so that
  // no entry is overwritten before it is copied.
  if (elapsed > 0.02f || speed > 100.0f) {
    s.last_sample_time = gameNow;
    for (int32_t k = 3; k > 0; --k) {
      s.history[k] = s.history[k - 1];
      s.tangents[k] = s.tangents[k - 1];
    }
  }
  s.history[0] = V(s.x, s.y, 0, 0);

  if (speed != 0 || s.notify_pending) {
    s.notify_pending = 0;
    if (hooks.move) {
      int32_t w = 0, h = 0;
      if (gBackend) gBackend->BackBufferSize(&w, &h);
      hooks.move(0, static_cast<int32_t>(w * s.nx), static_cast<int32_t>(h * s.ny));
    }
  }

  const cVector& p0 = s.history[0];
  const cVector& p1 = s.history[1];
  const cVector& p2 = s.history[2];
  cVector u = Unit(Sub(p1, p0));
  cVector v = Unit(Sub(p2, p1));
  float uv = Dot(u, v);
  // Sharp turns shorten the tangents: straight motion gives 1, a right angle 0.9 and a full
  // reversal 0, which leaves no tangent at the turning point.
  float bend = Clamp01(uv + 0.9f);
  float len01 = Length(Sub(p1, p0));
  s.tangents[1] = Scale(Unit(Add(u, v)), std::min(len01, Length(Sub(p2, p1))) * bend);
  // Rounding can push the dot product just past 1, where acos has no result, hence the clamp. The
  // angle carries no direction of turn, so its sign comes from the cross product.
  float a = std::acos(std::clamp(uv, -1.0f, 1.0f));
  if (u.x * v.y - u.y * v.x < 0) a = -a;
  const cVector& t1 = s.tangents[1];
  // Turns the tangent at P1 back by the whole bend, making the newest segment symmetric about its
  // chord: if u points at 0 degrees and v at 30, t1 points at 15 and r at -15.
  cVector r = V(t1.x * std::cos(a) + t1.y * std::sin(a), -t1.x * std::sin(a) + t1.y * std::cos(a), t1.z);
  s.tangents[0] = Scale(Unit(r), len01 * bend);

  for (int32_t k = 0; k < 3; ++k) {
    const cVector& a0 = s.history[k];
    const cVector& a1 = s.history[k + 1];
    // A skipped segment keeps its old control points, so DrawTrail has to repeat this validity
    // test before it reads them.
    if (!Valid(a0) || !Valid(a1)) continue;
    s.curve[k][0] = a0;
    // Tangents point from newer to older. For points 10 apart on a straight line they are 10 long,
    // and the inner control points fall at 4 and 6.
    s.curve[k][1] = Add(a0, Scale(s.tangents[k], 0.4f));
    s.curve[k][2] = Sub(a1, Scale(s.tangents[k + 1], 0.4f));
    s.curve[k][3] = a1;
  }
}

void Pointer::DrawTrail(PointerState& s) {
  if (s.suppressed || (trail_hidden != nullptr && trail_hidden(s.player))) {
    // P0 is left alone because UpdatePointer rewrites it. The older entries are cut on every
    // hidden draw, since a shift may have moved a valid P0 into P1.
    for (int32_t k = 1; k < 4; ++k) s.history[k].w = -1;
    return;
  }
  if (!gBackend) return;
  gBackend->BeginPrimitive(kTrailVertexFormat);
  float length = 0;
  for (int32_t k = 0; k < 3; ++k)
    if (Valid(s.history[k]) && Valid(s.history[k + 1])) length += Length(Sub(s.history[k + 1], s.history[k]));
  // Short trails stay invisible, so a resting pointer shows none: a length of 10 gives 0, 21 gives
  // 0.5 and 32 gives 1.
  float fade = length < 10 ? 0.0f : (length > 32 ? 1.0f : (length - 10) / 22);

  for (int32_t g = 1; g <= 3; ++g) {
    if (!Valid(s.history[g - 1]) || !Valid(s.history[g])) continue;
    const cVector* c = s.curve[g - 1];
    // The alpha formula takes off a further 0.25 along each segment, so neighbours meet without a
    // step: 0.75 to 0.5, 0.5 to 0.25, 0.25 to 0.
    float weight = 1.0f - 0.25f * static_cast<float>(g);
    cVector d = Scale(Sub(c[1], c[0]), 3.0f);
    cVector prev = c[0];
    cVector prevNormal = Unit(V(d.y, -d.x));
    float t = 0;
    for (int32_t i = 0; i <= 10; ++i, t += 0.1f) {
      float it = 1 - t;
      cVector point = Add(Add(Scale(c[0], it * it * it), Scale(c[1], 3 * it * it * t)),
                          Add(Scale(c[2], 3 * it * t * t), Scale(c[3], t * t * t)));
      cVector slope = Add(Add(Scale(Sub(c[1], c[0]), 3 * it * it), Scale(Sub(c[2], c[1]), 6 * it * t)),
                          Scale(Sub(c[3], c[2]), 3 * t * t));
      cVector normal = Unit(V(slope.y, -slope.x));
      if (i > 0) {
        // Halfway along the second segment at full fade this is 204.8 * 0.375 = 76.8, cut to 76
        // and doubled to 152. At the tail rounding may take it just below zero, hence the floor.
        float alphaF = 256.0f * 0.8f * fade * (weight - 0.25f * t);
        int32_t alpha = alphaF > 0 ? static_cast<int32_t>(alphaF) : 0;
        auto solid = static_cast<uint8_t>(std::min(2 * alpha, 255));
        const TrailVertex core[4] = {Vertex(Sub(prev, Scale(prevNormal, 1.5f)), solid),
                                     Vertex(Add(prev, Scale(prevNormal, 1.5f)), solid),
                                     Vertex(Add(point, Scale(normal, 1.5f)), solid),
                                     Vertex(Sub(point, Scale(normal, 1.5f)), solid)};
        const TrailVertex minus[4] = {
            Vertex(Sub(prev, Scale(prevNormal, 1.5f)), solid), Vertex(Sub(prev, Scale(prevNormal, 2.25f)), 0),
            Vertex(Sub(point, Scale(normal, 2.25f)), 0), Vertex(Sub(point, Scale(normal, 1.5f)), solid)};
        const TrailVertex plus[4] = {
            Vertex(Add(prev, Scale(prevNormal, 1.5f)), solid), Vertex(Add(prev, Scale(prevNormal, 2.25f)), 0),
            Vertex(Add(point, Scale(normal, 2.25f)), 0), Vertex(Add(point, Scale(normal, 1.5f)), solid)};
        gBackend->AddQuad(core);
        gBackend->AddQuad(minus);
        gBackend->AddQuad(plus);
      }
      prev = point;
      prevNormal = normal;
    }
  }
  gBackend->EndPrimitiveBatch();
  gBackend->SubmitDrawCommand(trail_object_, kTrailDrawFlags);
}

void Pointer::GetRayDirection(const PointerState* state, const float* x, cVector* out, const float* y) {
  cVector eye = V(0, 0), e[4] = {};
  if (!state || !gBackend || !gBackend->ViewFrustum(state->player, &eye, e)) {
    *out = V(0, 0);
    return;
  }
  float px = x ? *x : state->x;
  float py = y ? *y : state->y;
  // Point (800, 0) gives e[0], (0, 0) gives e[1] and (800, 450) gives e[3]; the centre gives the
  // mean of e[1] and e[3].
  cVector dir = Add(Add(e[0], Scale(Sub(e[1], e[0]), 1 - px / kWidth)), Scale(Sub(e[3], e[0]), py / kHeight));
  *out = V(dir.x, dir.y, dir.z, 0);
}

// When the view query fails, origin and direction are both zero, so a caller has to treat a zero
// direction as no ray.
void Pointer::GetRay(cVector* origin, const PointerState* state, cVector* direction) {
  cVector eye = V(0, 0), e[4] = {};
  if (state && gBackend && gBackend->ViewFrustum(state->player, &eye, e)) {
    *origin = eye;
  } else {
    *origin = V(0, 0);
  }
  GetRayDirection(state, nullptr, direction, nullptr);
}
