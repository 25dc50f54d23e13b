/*
 * Counts what three drawing sources ask for instead of drawing it. A call from the pointer, the
 * overlays or the physics debug draw becomes a DrawCounts, which goes into that source's Tally
 * under the frame number gFrameSource gives at that moment. The physics sink also hands its
 * outlines to NoteDebugSegment. InstallRecordingDrawBackends zeroes the tallies and hooks the back
 * ends in, and GetRecordedDraws reads the tallies, during the run or after the removal. The state
 * is kept in globals without a lock.
 */
#include "boot/draw/recording_draw.h"

#include <cmath>

#include "boot/draw/frame_draw.h"
#include "framework/input/pointer/pointer.h"
#include "physics/manager/physics_contact_listener.h"
#include "shadercore/device/device.h"
#include "shadercore/frame/frame_execution.h"

namespace {

uint32_t ShaderCoreFrame() { return ShaderCore::FrameCount(); }

// Never null, since SetDrawFrameSource swaps null for ShaderCoreFrame; callers use it without a
// check.
DrawFrameSource gFrameSource = ShaderCoreFrame;

void Add(DrawCounts& to, const DrawCounts& d) {
  to.draws += d.draws;
  to.primitives += d.primitives;
  to.quads += d.quads;
  to.lines += d.lines;
}

// One source's counts; the frame counts move along when the frame changes.
class Tally {
 public:
  void Record(uint32_t frame, const DrawCounts& d) {
    MoveTo(frame);
    Add(mThisFrame, d);
    Add(mTotal, d);
  }
  // Reading moves the frame along too, so a source that has gone quiet reports zero for the
  // current frame rather than its last busy one.
  SourceDraws Read(uint32_t frame) {
    MoveTo(frame);
    return SourceDraws{mThisFrame, mLastFrame, mTotal};
  }
  void Reset(uint32_t frame) {
    *this = Tally();
    mFrame = frame;
  }

 private:
  // With mFrame at 10, frame 11 turns the current counts into the last frame's, while frame 13
  // leaves the last frame at zero. mFrame has to be updated last, because the comparison needs its
  // old value.
  void MoveTo(uint32_t frame) {
    if (frame == mFrame) return;
    // A frame in between drew nothing from this source.
    mLastFrame = frame == mFrame + 1 ? mThisFrame : DrawCounts{};
    mThisFrame = DrawCounts{};
    mFrame = frame;
  }

  uint32_t mFrame = 0;
  DrawCounts mThisFrame;
  DrawCounts mLastFrame;
  DrawCounts mTotal;
};

Tally gPointerTally;
Tally gOverlayTally;
Tally gPhysicsTally;

DrawCounts Counts(uint64_t draws, uint64_t primitives, uint64_t quads, uint64_t lines) {
  DrawCounts d;
  d.draws = draws;
  d.primitives = primitives;
  d.quads = quads;
  d.lines = lines;
  return d;
}

class RecordingPointerBackend : public PointerRenderBackend {
 public:
  uint16_t CreateTrailObject() override { return kTrailObject; }
  // No view is kept until the render framework can hand one over, so the
  // pointer's ray stays zero.
  void StoreView(int32_t, const RFW::FrameData*) override {}
  bool ViewFrustum(int32_t, cVector*, cVector[4]) override { return false; }
  void BeginPrimitive(int32_t) override {}
  // Quads, batches and draw commands arrive in separate calls, so each call raises just its own
  // counter.
  void AddQuad(const TrailVertex[4]) override { gPointerTally.Record(gFrameSource(), Counts(0, 0, 1, 0)); }
  void EndPrimitiveBatch() override { gPointerTally.Record(gFrameSource(), Counts(0, 1, 0, 0)); }
  void SubmitDrawCommand(uint16_t, uint32_t) override {
    gPointerTally.Record(gFrameSource(), Counts(1, 0, 0, 0));
  }
  void BackBufferSize(int32_t* width, int32_t* height) override {
    *width = ShaderCore::ScreenWidth();
    *height = ShaderCore::ScreenHeight();
  }

 private:
  static constexpr uint16_t kTrailObject = 1;
};

class RecordingPhysicsSink : public p2DebugDraw {
 public:
  void DrawPolygon(const p2Vec2* vertices, int32_t count, const p2Color& color) override {
    // A negative count has to become 0 before the cast, or it would wrap to a huge unsigned
    // number.
    Shape(count > 0 ? static_cast<uint64_t>(count) : 0);
    for (int32_t i = 0; vertices != nullptr && i < count; ++i) {
      const p2Vec2& a = vertices[i];
      // The modulo closes the outline: with 4 vertices, i = 3 joins vertex 3 to vertex 0.
      const p2Vec2& b = vertices[(i + 1) % count];
      NoteDebugSegment(a.x, a.y, b.x, b.y, color.r, color.g, color.b);
    }
  }
  // The physics manager's sink sends solid shapes on as outlines; these
  // only matter when a world is pointed here directly.
  void DrawSolidPolygon(const p2Vec2* vertices, int32_t count, const p2Color& color) override {
    DrawPolygon(vertices, count, color);
  }
  void DrawCircle(const p2Vec2& centre, float radius, const p2Color& color) override {
    Shape(kCircleLines);
    for (int32_t i = 0; i < kCircleLines; ++i) {
      // Step i spans one sixteenth of the circle: i = 4 starts at a quarter turn (about 1.571),
      // and i = 15 ends at the full turn, where i = 0 began.
      const float a0 = 6.2831853f * static_cast<float>(i) / kCircleLines;
      const float a1 = 6.2831853f * static_cast<float>(i + 1) / kCircleLines;
      NoteDebugSegment(centre.x + radius * std::cos(a0), centre.y + radius * std::sin(a0),
                       centre.x + radius * std::cos(a1), centre.y + radius * std::sin(a1), color.r, color.g,
                       color.b);
    }
  }
  void DrawSolidCircle(const p2Vec2& centre, float radius, const p2Vec2&, const p2Color& color) override {
    DrawCircle(centre, radius, color);
  }
  void DrawSegment(const p2Vec2& a, const p2Vec2& b, const p2Color& color) override {
    Shape(1);
    NoteDebugSegment(a.x, a.y, b.x, b.y, color.r, color.g, color.b);
  }
  // Adds to the counts only; no segment is noted for the axes.
  void DrawXForm(const p2XForm&) override { Shape(2); }

 private:
  static void Shape(uint64_t lines) { gPhysicsTally.Record(gFrameSource(), Counts(1, 1, 0, lines)); }
};

RecordingPointerBackend gPointerBackend;
RecordingOverlayBackend gOverlayBackend;
RecordingPhysicsSink gPhysicsSink;
bool gInstalled = false;

}  // namespace

uint16_t RecordingOverlayBackend::CreateRenderObject(const char*, uint32_t, const char*, const char*) {
  // After 65535 the 16-bit counter wraps to 0; the second increment skips that and goes on from 1.
  if (++mLastHandle == 0) ++mLastHandle;
  return mLastHandle;
}

void RecordingOverlayBackend::DrawQuads(uint16_t, const std::vector<OverlayQuad>& quads) {
  // A holder that outlived the removal draws nothing more.
  if (!gInstalled || quads.empty()) return;
  gOverlayTally.Record(gFrameSource(), Counts(1, 1, quads.size(), 0));
}

// One frame number is read for all three tallies so that they start level. The overlay back end is
// overwritten in place: its handles start from 1 again, while pointers to it stay valid.
void InstallRecordingDrawBackends(bool physicsOutlines) {
  const uint32_t frame = gFrameSource();
  gPointerTally.Reset(frame);
  gOverlayTally.Reset(frame);
  gPhysicsTally.Reset(frame);
  gOverlayBackend = RecordingOverlayBackend();
  Pointer::SetRenderBackend(&gPointerBackend);
  SetPhysicsDebugDrawSink(physicsOutlines ? &gPhysicsSink : nullptr);
  gInstalled = true;
}

void RemoveRecordingDrawBackends() {
  if (!gInstalled) return;
  Pointer::SetRenderBackend(nullptr);
  SetPhysicsDebugDrawSink(nullptr);
  gInstalled = false;
}

RecordingOverlayBackend* GetRecordingOverlayBackend() { return gInstalled ? &gOverlayBackend : nullptr; }

// Takes the frame number once, so the three sources are reported for the same frame.
RecordedDraws GetRecordedDraws() {
  RecordedDraws r;
  r.frame = gFrameSource();
  r.pointerTrail = gPointerTally.Read(r.frame);
  r.overlays = gOverlayTally.Read(r.frame);
  r.physicsDebug = gPhysicsTally.Read(r.frame);
  return r;
}

// The tallies are left as they are; they move to the new source's number at their next Record or
// Read.
void SetDrawFrameSource(DrawFrameSource source) { gFrameSource = source ? source : ShaderCoreFrame; }
