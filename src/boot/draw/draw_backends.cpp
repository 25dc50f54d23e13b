/*
 * Turns pointer trail quads, overlay quads and physics debug shapes into shader core primitives or
 * debug segments, and tallies per source what was drawn. The trail and the overlays fill a
 * primitive builder, submit the closed batch to a render object made on demand, and count it only
 * once it is accepted. Installing hooks the back ends into their users and zeroes the tallies;
 * removing unhooks them but leaves counts and render objects alone. Releasing the objects is a
 * separate step, needed while the shader core can still take them back.
 */
#include "boot/draw/draw_backends.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "boot/draw/draw_words.h"
#include "boot/draw/frame_draw.h"
#include "boot/draw/movie_draw.h"
#include "boot/draw/world_primitives.h"
#include "framework/input/pointer/pointer.h"
#include "framework/math/vector_maths.h"
#include "physics/manager/physics_contact_listener.h"
#include "render/framework/render_layers.h"
#include "render/framework/views.h"
#include "shadercore/device/device.h"
#include "shadercore/frame/frame_execution.h"
#include "shadercore/frame/frame_memory.h"
#include "shadercore/frame/primitive_builder.h"
#include "shadercore/objects/render_objects.h"
#include "shadercore/textures/texture_manager.h"

namespace {

uint32_t ShaderCoreFrame() { return ShaderCore::FrameCount(); }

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
    Add(this_frame_, d);
    Add(total_, d);
  }
  // Reading moves the frame along too, so a source that has stopped drawing does not go on showing
  // old counts as the current frame's.
  SourceDraws Read(uint32_t frame) {
    MoveTo(frame);
    return SourceDraws{this_frame_, last_frame_, total_};
  }
  void Reset(uint32_t frame) {
    *this = Tally();
    frame_ = frame;
  }

 private:
  // Nothing runs at the end of a frame; the move happens at the next record or read. Counts made
  // in frame 12 become the last frame's when frame 13 is seen, but are dropped from it when the
  // next one seen is 14.
  void MoveTo(uint32_t frame) {
    if (frame == frame_) return;
    // A frame in between drew nothing from this source.
    last_frame_ = frame == frame_ + 1 ? this_frame_ : DrawCounts{};
    this_frame_ = DrawCounts{};
    frame_ = frame;
  }

  uint32_t frame_ = 0;
  DrawCounts this_frame_;
  DrawCounts last_frame_;
  DrawCounts total_;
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

using draw_words::kArgb32;
using draw_words::kFormat;
// A batch holds 8192 vertices.
constexpr size_t kQuadsPerBatch = 2000;

ShaderCore::EngineTexture* gWhite = nullptr;

// The trail's stand-in for the built-in placeholder texture: plain white,
// so the vertex colours show as they are.
ShaderCore::EngineTexture* WhiteTexture() {
  // Gives null while the texture manager is down, and tries again at the next call.
  if (gWhite == nullptr && ShaderCore::EngineTextureManager::IsInitialised()) {
    const std::vector<uint32_t> white(16, 0xFFFFFFFFu);
    gWhite = ShaderCore::EngineTextureManager::CreateFromMemory(kArgb32, "ScreenDrawWhite", 4, 4,
                                                                white.data(), nullptr, 0, 0);
  }
  return gWhite;
}

void ReleaseObject(int32_t* handle) {
  if (*handle >= 0) {
    ShaderCore::RenderObjectHandle h = static_cast<ShaderCore::RenderObjectHandle>(*handle);
    RFW::RenderLayers::ReleaseRenderObject(h);
  }
  *handle = -1;
}

// A handle can outlast its object, so the shader core is asked as well as the sign checked.
bool Alive(int32_t handle) { return handle >= 0 && ShaderCore::GetRenderObject(handle) != nullptr; }

// Vertex colours go alpha, red, green, blue from the high byte down, with
// 0x80 as full intensity, as both sources already give them.
uint32_t DeviceColour(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return uint32_t{a} << 24 | uint32_t{r} << 16 | uint32_t{g} << 8 | b;
}

// One trail batch is in hand at a time: begin opens the builder, quads fill it, end keeps the
// finished primitive in `closed_`, and submit draws it. A step whose predecessor failed or was
// left out does nothing.
class ShaderCorePointerBackend : public PointerRenderBackend {
 public:
  // The trail's render object is made at its first draw; until then its
  // handle stands for it.
  uint16_t CreateTrailObject() override { return kTrailObject; }
  // The frame's first view is the camera the player looks through; a
  // frame without views leaves the last one, so the ray holds between
  // frames that draw no world.
  void StoreView(int32_t player, const RFW::FrameData* frame) override {
    if (player != 0 || frame == nullptr || frame->viewCount <= 0) return;
    RFW::View::Assign(view_, frame->views[0]);
    haveView_ = true;
  }
  bool ViewFrustum(int32_t player, cVector* eye, cVector edges[4]) override {
    if (player != 0 || !haveView_) return false;
    RFW::View::ComputeClipPlanes(view_, eye, edges);
    return true;
  }
  // Called on install, so that no ray is made from a camera of an earlier run.
  void ForgetView() { haveView_ = false; }
  void BeginPrimitive(int32_t) override {
    closed_ = nullptr;
    quads_ = 0;
    open_ = ShaderCore::BeginPrimitive(&builder_, kFormat);
  }
  void AddQuad(const TrailVertex v[4]) override {
    // Quads beyond the batch limit are dropped and not counted.
    if (!open_ || v == nullptr || quads_ >= kQuadsPerBatch) return;
    ShaderCore::Vertex quad[4] = {};
    for (int k = 0; k < 4; ++k) {
      quad[k].x = v[k].x;
      quad[k].y = v[k].y;
      quad[k].w = 1.0f;
      // Only alpha is halved, which brings 255 to 127, one step under the full 0x80.
      quad[k].colour = quad[k].colour2 = DeviceColour(v[k].r, v[k].g, v[k].b, v[k].a / 2);
    }
    ShaderCore::AddQuadArray(quad, &builder_);
    ++quads_;
  }
  void EndPrimitiveBatch() override {
    if (!open_) return;
    open_ = false;
    ShaderCore::Primitive* p = ShaderCore::EndPrimitive(&builder_);
    // An empty batch, as when the trail has no segment yet, leaves `closed_` null, so the submit
    // that follows neither draws nor counts.
    if (p != nullptr && p->primitiveCount > 0 && p->vertexBuffer != ShaderCore::kNoBuffer) closed_ = p;
  }
  void SubmitDrawCommand(uint16_t, uint32_t) override {
    // Taken out before anything can fail, so a batch is submitted at most once.
    ShaderCore::Primitive* p = closed_;
    closed_ = nullptr;
    if (p == nullptr) return;
    // Covers the first draw as well as an object that has since been released.
    if (!Alive(handle_))
      handle_ = screen_draw::MakeObject(WhiteTexture(), "MISC", ShaderCore::kRenderObjectOrdered);
    if (handle_ < 0 || !screen_draw::Submit(handle_, p)) return;
    // `quads_` still describes this batch, because only BeginPrimitive sets it back.
    gPointerTally.Record(gFrameSource(), Counts(1, 1, quads_, 0));
  }
  void BackBufferSize(int32_t* width, int32_t* height) override {
    *width = ShaderCore::ScreenWidth();
    *height = ShaderCore::ScreenHeight();
  }
  void Release() {
    ReleaseObject(&handle_);
    open_ = false;
    closed_ = nullptr;
  }

 private:
  static constexpr uint16_t kTrailObject = 1;
  ShaderCore::PrimitiveBuilder builder_;
  ShaderCore::Primitive* closed_ = nullptr;
  bool open_ = false;
  uint64_t quads_ = 0;
  int32_t handle_ = -1;
  RFW::View view_;
  bool haveView_ = false;
};

class PhysicsOutlineSink : public p2DebugDraw {
 public:
  void DrawPolygon(const p2Vec2* vertices, int32_t count, const p2Color& color) override {
    // A negative count cast straight to unsigned would add a huge number of lines to the tally.
    Shape(count > 0 ? static_cast<uint64_t>(count) : 0);
    for (int32_t i = 0; vertices != nullptr && i < count; ++i) {
      const p2Vec2& a = vertices[i];
      // The remainder closes the outline: with 4 vertices, the last edge runs from vertex 3 back
      // to vertex 0.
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
      // Each line spans a sixteenth of a turn, 22.5 degrees; number 4 runs from 90 to 112.5, and
      // the last one ends where the first began.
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
  void DrawXForm(const p2XForm&) override { Shape(2); }

 private:
  static void Shape(uint64_t lines) { gPhysicsTally.Record(gFrameSource(), Counts(1, 1, 0, lines)); }
};

ShaderCorePointerBackend gPointerBackend;
ShaderCoreOverlayBackend gOverlayBackend;
PhysicsOutlineSink gPhysicsSink;
// The back ends are globals, so a pointer kept past the removal still points at a live object;
// this flag is what stops the overlays from drawing then.
bool gInstalled = false;

}  // namespace

// Only notes what to load. The handle is the entry's index plus one, so the first is 1 and
// DrawQuads finds it at index 0. A return of 0 means that all 65535 handles are taken. Asking
// twice for the same texture makes two entries.
uint16_t ShaderCoreOverlayBackend::CreateRenderObject(const char* texture, uint32_t loadFlags, const char*,
                                                      const char* layer) {
  // Every overlay draw is vertex-coloured and modulated by its texture; the
  // shader named for it chooses nothing more on the rasterising device.
  if (objects_.size() >= 0xFFFF) return 0;
  Object o;
  o.texture = texture != nullptr ? texture : "";
  o.layer = layer != nullptr ? layer : "FE";
  o.loadFlags = loadFlags;
  objects_.push_back(o);
  return static_cast<uint16_t>(objects_.size());
}

// Failure is not remembered, so an overlay asked for before the texture manager is up gets another
// try at each draw. The loaded texture is kept in the entry and serves again if only the render
// object has gone.
bool ShaderCoreOverlayBackend::Ensure(Object* o) {
  if (Alive(o->handle)) return true;
  if (!ShaderCore::EngineTextureManager::IsInitialised() || o->texture.empty()) return false;
  if (o->engineTexture == nullptr)
    o->engineTexture = ShaderCore::EngineTextureManager::Load(o->loadFlags, o->texture.c_str());
  o->handle = screen_draw::MakeObject(o->engineTexture, o->layer.c_str(), ShaderCore::kRenderObjectOrdered);
  return o->handle >= 0;
}

namespace {
bool gInterfaceHidden = false;
}  // namespace

void SetInterfaceHidden(bool hidden) { gInterfaceHidden = hidden; }
bool InterfaceHidden() { return gInterfaceHidden; }

void ShaderCoreOverlayBackend::DrawQuads(uint16_t renderObject, const std::vector<OverlayQuad>& quads) {
  // A holder that outlived the removal draws nothing more.
  if (!gInstalled || quads.empty() || renderObject == 0 || renderObject > objects_.size()) return;
  if (gInterfaceHidden) return;
  Object& o = objects_[renderObject - 1u];
  if (!Ensure(&o)) return;
  ShaderCore::PrimitiveBuilder builder;
  if (!ShaderCore::BeginPrimitive(&builder, kFormat)) return;
  uint64_t added = 0;
  for (const OverlayQuad& q : quads) {
    // A longer list is cut, not split: of 2500 quads the first 2000 are drawn and counted.
    if (added == kQuadsPerBatch) break;
    const float box[4] = {q.left, q.top, q.right, q.bottom};
    const float uv[4] = {q.u0, q.v0, q.u1, q.v1};
    // Alpha goes through as given, unlike the trail's, which is halved.
    screen_draw::AddRect(&builder, box, uv, DeviceColour(q.r, q.g, q.b, q.a));
    ++added;
  }
  if (!screen_draw::Submit(o.handle, ShaderCore::EndPrimitive(&builder))) return;
  gOverlayTally.Record(gFrameSource(), Counts(1, 1, added, 0));
}

// The entries themselves stay, so handles already given out remain good and Ensure makes their
// objects again at the next draw.
void ShaderCoreOverlayBackend::Release() {
  for (Object& o : objects_) {
    ReleaseObject(&o.handle);
    if (o.engineTexture != nullptr && ShaderCore::EngineTextureManager::IsInitialised())
      ShaderCore::EngineTextureManager::Release(&o.engineTexture);
    o.engineTexture = nullptr;
  }
}

void InstallDrawBackends(bool physicsOutlines) {
  // Read once, so that the three tallies start from the same frame.
  const uint32_t frame = gFrameSource();
  gPointerTally.Reset(frame);
  gOverlayTally.Reset(frame);
  gPhysicsTally.Reset(frame);
  // Empties the object table, so handles from an earlier install no longer count and numbering
  // starts at 1 again. Whatever the old entries still hold is not released here;
  // ReleaseDrawBackendObjects belongs before a second install.
  gOverlayBackend = ShaderCoreOverlayBackend();
  gPointerBackend.ForgetView();
  Pointer::SetRenderBackend(&gPointerBackend);
  SetPhysicsDebugDrawSink(physicsOutlines ? &gPhysicsSink : nullptr);
  InstallWorldPrimitives();
  gInstalled = true;
}

void RemoveDrawBackends() {
  // Without an install there is nothing to undo, and hooks set by other code are left as they are.
  if (!gInstalled) return;
  Pointer::SetRenderBackend(nullptr);
  SetPhysicsDebugDrawSink(nullptr);
  RemoveWorldPrimitives();
  gInstalled = false;
}

void ReleaseDrawBackendObjects() {
  gPointerBackend.Release();
  gOverlayBackend.Release();
  ReleaseWorldPrimitiveObjects();
  // Released after the trail's render object, which was made with this texture.
  if (gWhite != nullptr && ShaderCore::EngineTextureManager::IsInitialised())
    ShaderCore::EngineTextureManager::Release(&gWhite);
  gWhite = nullptr;
}

ShaderCoreOverlayBackend* GetOverlayDrawBackend() { return gInstalled ? &gOverlayBackend : nullptr; }

DrawnCounts GetDrawnCounts() {
  DrawnCounts r;
  // One frame number serves all three reads, so their current and last frames mean the same ones.
  r.frame = gFrameSource();
  r.pointerTrail = gPointerTally.Read(r.frame);
  r.overlays = gOverlayTally.Read(r.frame);
  r.physicsDebug = gPhysicsTally.Read(r.frame);
  return r;
}

// The tallies compare frame numbers, so a source is best set before installing. Going from frame
// 10 to a source that says 500 looks like a gap, and the last frame's counts read as zero.
void SetDrawFrameSource(DrawFrameSource source) { gFrameSource = source ? source : ShaderCoreFrame; }
