/*
 * Collects coloured line segments and draws them as thin quads in the shader core's frame.
 * NoteDebugSegment fills gNoted; when the framework renders the main view, ShapeRender notes that
 * view and calls DrawNotedShapes, which swaps gNoted into gShown, sizes the lines for the camera
 * and submits them in batches to one render object. EnsureObject makes that object and its white
 * texture on demand and ReleaseShapeDrawing lets them go, while RemoveShapeRender drops only the
 * module and the noted view.
 */
#include "boot/draw/frame_draw.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "boot/draw/main_view.h"
#include "framework/math/vector_maths.h"
#include "framework/module/module.h"
#include "render/framework/render_framework.h"
#include "render/framework/render_layers.h"
#include "shadercore/frame/frame_memory.h"
#include "shadercore/frame/primitive_builder.h"
#include "shadercore/objects/render_objects.h"
#include "shadercore/textures/texture_manager.h"

namespace {

struct Segment {
  float x0, y0, x1, y1;
  uint32_t colour;
};

constexpr const char* kShapeLayer = "DEBUG";
constexpr float kLinePixels = 2.0f;
constexpr std::int32_t kMainView = 1;

class ShapeRender final : public Module {
 public:
  const char* GetName() const override { return "ShapeRender"; }
  ModuleResult Init(void*) override { return ModuleResult::Done; }
  ModuleResult Start() override {
    // Until the level's backdrop is drawn, the outlines show on black.
    float* clear = RFW::RenderFramework::Get().clearColour;
    clear[0] = clear[1] = clear[2] = 0.0f;
    clear[3] = 1.0f;
    return ModuleResult::Done;
  }
  ModuleResult RenderView(RFW::View* view, const int32_t*) override {
    // The whole flag word must equal kMainView, so a view with further bits set is skipped. The
    // view is noted even with no shapes to draw, since main_view.h answers from it.
    if (view != nullptr && view->viewFlags == kMainView) {
      NoteMainView(*view);
      DrawNotedShapes(*view);
    }
    return ModuleResult::Done;
  }
};

std::optional<ShapeRender> gModule;

std::vector<Segment> gNoted;
std::vector<Segment> gShown;
ShaderCore::EngineTexture* gWhite = nullptr;
ShaderCore::RenderObjectHandle gObject = -1;

// Vertex colours are stored blue first, with 0x80 as full intensity.
uint32_t VertexColour(float r, float g, float b) {
  // Clamping keeps a channel within its byte: 1.0 becomes 0x80 and 0.5 becomes 0x40, so red 1,
  // green 0.5, blue 0 packs to 0x80804000.
  auto channel = [](float v) { return static_cast<uint32_t>(std::clamp(v, 0.0f, 1.0f) * 128.0f); };
  return (0x80u << 24) | (channel(r) << 16) | (channel(g) << 8) | channel(b);
}

bool EnsureObject() {
  if (gObject >= 0 && ShaderCore::GetRenderObject(gObject) != nullptr) return true;
  if (!ShaderCore::EngineTextureManager::IsInitialised()) return false;
  if (gWhite == nullptr) {
    const uint32_t white[16] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                                0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                                0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    gWhite =
        ShaderCore::EngineTextureManager::CreateFromMemory(21, "DebugShapeWhite", 4, 4, white, nullptr, 0, 0);
  }
  const std::uint16_t slot =
      RFW::RenderLayers::GetSlot(RFW::RenderLayers::FindOrCreate(kShapeLayer, -1), 0, 2);
  gObject = ShaderCore::CreateRenderObject(gWhite, slot, 1, nullptr);
  ShaderCore::RenderObject* o = ShaderCore::GetRenderObject(gObject);
  // The null object counts as failure too, so its depth word is left alone. With -1 the next draw
  // tries again, reusing gWhite.
  if (o == nullptr || gObject == ShaderCore::NullRenderObject()) {
    gObject = -1;
    return false;
  }
  ShaderCore::SetRenderObjectShaderMode(gObject, 2);
  o->depthWord &= ~((1u << 16) | (1u << 20));  // no depth test or writes
  return true;
}

}  // namespace

void InstallShapeRender() {
  if (!gModule.has_value()) gModule.emplace();
}

void RemoveShapeRender() {
  gModule.reset();
  ForgetMainView();
}

void NoteDebugSegment(float x0, float y0, float x1, float y1, float red, float green, float blue) {
  if (gNoted.size() >= static_cast<size_t>(kMaxNotedSegments)) return;
  // A NaN compares false in the length test of DrawNotedShapes and would reach the vertices.
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return;
  gNoted.push_back(Segment{x0, y0, x1, y1, VertexColour(red, green, blue)});
}

// Counts the set taken over by the last draw; segments noted since then are not in it yet.
int NotedSegmentCount() { return static_cast<int>(gShown.size()); }

void DrawNotedShapes(const RFW::View& view) {
  // With nothing new noted, gShown stays and the last outlines are drawn again. The swap lets both
  // vectors keep their memory between frames.
  if (!gNoted.empty()) {
    gShown.swap(gNoted);
    gNoted.clear();
  }
  if (gShown.empty() || !EnsureObject()) return;
  const int height = ShaderCore::GetRenderTargetHeight(view.target);
  if (height <= 0) return;
  // The outlines lie in the world's z = 0 plane, seen through the view's
  // camera like the models; a line keeps about its width in pixels there.
  const float* toView = ShaderCore::AllocFrameMatrix(view.viewMatrix);
  if (toView == nullptr) return;
  const float distance = std::max(std::fabs(view.camera.position.z), 1.0f);
  const float half = kLinePixels * distance * std::tan(view.camera.halfAngleV) / static_cast<float>(height);
  auto submit = [toView](ShaderCore::Primitive* p) {
    ShaderCore::DrawCommand command;
    command.matrix = toView;
    command.flags = ShaderCore::kCommandNoCull;
    command.primitive = p;
    ShaderCore::SubmitDrawCommand(gObject, &command);
  };
  ShaderCore::PrimitiveBuilder builder;
  if (!ShaderCore::BeginPrimitive(&builder, 0x10a)) return;
  int quads = 0;
  for (const Segment& s : gShown) {
    float dx = s.x1 - s.x0, dy = s.y1 - s.y0;
    const float length = std::sqrt(dx * dx + dy * dy);
    // A segment of no length has no direction, and the normal would divide by zero.
    if (length <= 0.0f) continue;
    // The normal, half a line wide; corners go round the quad.
    const float nx = -dy / length * half, ny = dx / length * half;
    ShaderCore::Vertex v[4] = {};
    const float xs[4] = {s.x0 + nx, s.x1 + nx, s.x1 - nx, s.x0 - nx};
    const float ys[4] = {s.y0 + ny, s.y1 + ny, s.y1 - ny, s.y0 - ny};
    for (int i = 0; i < 4; ++i) {
      v[i].x = xs[i];
      v[i].y = ys[i];
      v[i].z = 0.0f;
      v[i].colour = s.colour;
    }
    ShaderCore::AddQuadArray(v, &builder);
    // A batch holds 8192 vertices; start another before it is full.
    if (++quads == 2000) {
      submit(ShaderCore::EndPrimitive(&builder));
      quads = 0;
      if (!ShaderCore::BeginPrimitive(&builder, 0x10a)) return;
    }
  }
  submit(ShaderCore::EndPrimitive(&builder));
}

void ReleaseShapeDrawing() {
  // The object was created with gWhite, so it goes before the texture does.
  if (gObject >= 0) RFW::RenderLayers::ReleaseRenderObject(gObject);
  gObject = -1;
  if (gWhite != nullptr) ShaderCore::EngineTextureManager::Release(&gWhite);
  gWhite = nullptr;
  gNoted.clear();
  gShown.clear();
}
