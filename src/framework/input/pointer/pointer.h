// The on-screen pointer: a module that maps the cursor (or, outside the
// window, the mouse motion) into a fixed 800 by 450 pointer space, keeps a
// short history of positions from which it draws a fading light-blue trail,
// tells the interface layer where the pointer is, and turns the pointer into
// a world-space ray for picking. It also reads the controller devices once
// per rendered frame.
//
// Pointer space: x 0-800 left to right, y 0-450 top to bottom, whatever the
// window size; the normalised position is x / 800, y / 450. Clock values
// are 1/3000 s.
//
// The render side (view records, the frustum query, primitive drawing) and
// the window side (cursor position, window rectangle) are reached through
// the installable `PointerRenderBackend` and `PointerHost`; without a
// backend the trail is not drawn and the ray is zero.
//
// Threading: main thread only, in the render phases. A window of zero width
// or height skips the cursor mapping for that frame.
#ifndef ZANVIL_FRAMEWORK_INPUT_POINTER_POINTER_H_
#define ZANVIL_FRAMEWORK_INPUT_POINTER_POINTER_H_

#include <cstdint>

#include "framework/math/vector_maths.h"
#include "framework/module/module.h"

struct PointerState {
  int32_t player = 0;  // only players below 1 are updated
  float x = 400, y = 225;
  float nx = 0.5f, ny = 0.5f;  // updated only while the cursor is inside the window
  float menu_anchor_x = 400, menu_anchor_y = 225;
  float pad_pointer_x = 400, pad_pointer_y = 225;  // what readers use while suppressed
  uint8_t inside_window = 0;
  cVector history[4];  // P0 newest; w >= 0 valid, -1 invalid
  cVector tangents[4];
  cVector curve[3][4];  // cubic control points P0-P1, P1-P2, P2-P3
  int32_t last_clock_time = 0;
  int32_t last_sample_time = 0;
  uint8_t suppressed = 1;
  uint8_t notify_pending = 1;
};

struct TrailVertex {
  float x, y, z;
  uint8_t r, g, b, a;  // a: 128 is opaque, 255 the most
};

// What the pointer needs of the renderer.
class PointerRenderBackend {
 public:
  virtual ~PointerRenderBackend() = default;
  // Layer "MISC" (view -1), its slot with key 0 for view 2, and a render
  // object with the built-in placeholder texture and the shader "VLIT";
  // returns the object's handle.
  virtual uint16_t CreateTrailObject() = 0;
  // Keeps a copy of the frame's first view for `player`.
  virtual void StoreView(int32_t player, const RFW::FrameData* frame) = 0;
  // Eye position and the frustum edge directions E1-E4 of the stored view.
  virtual bool ViewFrustum(int32_t player, cVector* eye, cVector edges[4]) = 0;
  virtual void BeginPrimitive(int32_t vertexFormat) = 0;
  virtual void AddQuad(const TrailVertex vertices[4]) = 0;
  virtual void EndPrimitiveBatch() = 0;
  virtual void SubmitDrawCommand(uint16_t renderObject, uint32_t flags) = 0;
  virtual void BackBufferSize(int32_t* width, int32_t* height) = 0;
};

struct PointerRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// What the pointer needs of the window and the clocks. Unset entries take
// the defaults in brackets.
struct PointerHost {
  bool (*cursor_position)(int32_t* x, int32_t* y) = nullptr;  // [(0, 0)]
  bool (*window_rect)(PointerRect* rect) = nullptr;           // [empty: mapping skipped]
  int32_t (*unpaused_clock)() = nullptr;                      // [the TimeManager's]
  int32_t (*game_clock)() = nullptr;                          // [the TimeManager's]
};

class Pointer : public Module {
 public:
  static constexpr int32_t kTrailVertexFormat = 26;
  static constexpr uint32_t kTrailDrawFlags = 0x40008020u;

  using MoveCallback = void (*)(int32_t player, int32_t x, int32_t y);
  using ButtonCallback = void (*)(int32_t player, int32_t button);
  using IsSuppressedCallback = bool (*)(int32_t player);
  using SuppressedChangedCallback = void (*)(int32_t player, bool suppressed);

  // The module object, registered with the module system at start-up.
  static Pointer& Get();
  static void SetRenderBackend(PointerRenderBackend* backend);
  static void SetHost(const PointerHost& host);

  const char* GetName() const override { return "Pointer"; }
  ModuleResult Init(void*) override { return ModuleResult::NotImplemented; }
  ModuleResult Shutdown() override { return ModuleResult::NotImplemented; }
  ModuleResult Reserved() override { return ModuleResult::NotImplemented; }
  ModuleResult LateUpdate(const int32_t*) override { return ModuleResult::NotImplemented; }
  ModuleResult Start() override;
  ModuleResult Stop() override { return ModuleResult::Done; }
  ModuleResult Update(const int32_t*) override { return ModuleResult::Done; }
  ModuleResult RenderFrame(RFW::FrameData* frameData, const int32_t* time) override;
  ModuleResult RenderView(RFW::View* view, const int32_t* time) override;
  void OnFailed() override {}
  int32_t GetPriority() const override { return -1; }

  // Player 0's state; null for any other player.
  PointerState* GetPlayerState(int32_t player);
  // Unnormalised world direction through (x, y) of pointer space (the
  // state's own position where null).
  static void GetRayDirection(const PointerState* state, const float* x, cVector* out, const float* y);
  static void GetRay(cVector* origin, const PointerState* state, cVector* direction);

  void UpdatePointer(PointerState& state, RFW::FrameData* frameData);
  void DrawTrail(PointerState& state);

  uint16_t TrailObject() const { return trail_object_; }

  // Whoever takes pointer events (the movie manager) installs these.
  struct PointerHooks {
    MoveCallback move = nullptr;
    ButtonCallback press = nullptr;
    ButtonCallback release = nullptr;
  };
  PointerHooks hooks;
  IsSuppressedCallback is_suppressed = nullptr;
  SuppressedChangedCallback suppressed_changed = nullptr;
  // The game's: true while a menu over the level (the radial menu) holds
  // the pointer. The trail belongs to the pointer in the world; drawn then,
  // it would join the pointer's place before the menu to its place on it,
  // a line across the menu. It starts afresh when the menu goes.
  IsSuppressedCallback trail_hidden = nullptr;

 private:
  PointerState states_[1];
  uint16_t trail_object_ = 0;
};

#endif  // ZANVIL_FRAMEWORK_INPUT_POINTER_POINTER_H_
