#include "boot/game/wiskel_link.h"

#include <optional>

#include "effects/wiskel/wiskel.h"
#include "effects/wiskel_host/wiskel_module.h"
#include "framework/module/module.h"
#include "render/framework/views.h"
#include "services/core/print.h"
#include "shadercore/frame/frame_memory.h"
#include "shadercore/frame/primitive_builder.h"

namespace {

constexpr const char* kDemoMaterial = "ZanvilDemo";
// Screen-space draws: the quad is given in pixels of the view's target.
constexpr std::uint32_t kScreenSpace = ShaderCore::kCommandScreenSpace | ShaderCore::kCommandNoCull;

// Stands in for the model drawing that will ask for material draws: one
// quad with the demo instance per main view, after the material module has
// taken the view's time and camera (same priority; names outside the
// game's fixed module sequence run after those in it).
class WiskelViewModule : public Module {
 public:
  const char* GetName() const override { return "WiskelView"; }
  ModuleResult Stop() override {
    if (handle_ != 0) Wiskel::ReleaseInstance(handle_);
    handle_ = 0;
    return ModuleResult::Done;
  }
  ModuleResult RenderView(RFW::View* view, const std::int32_t*) override {
    if (view == nullptr || view->viewFlags != 1) return ModuleResult::Done;
    if (handle_ == 0) handle_ = Wiskel::CreateInstance(kDemoMaterial, "WORLD", 0, 0, 0, 0, false, "VLIT");
    if (handle_ == 0) return ModuleResult::Done;
    ShaderCore::PrimitiveBuilder builder;
    if (!ShaderCore::BeginPrimitive(&builder, 0x10a)) return ModuleResult::Done;
    ShaderCore::Vertex v[4] = {};
    const float x = 16, y = 16, size = 96;
    const float corners[4][4] = {
        {x, y, 0, 0}, {x + size, y, 1, 0}, {x + size, y + size, 1, 1}, {x, y + size, 0, 1}};
    for (int i = 0; i < 4; ++i) {
      v[i].x = corners[i][0];
      v[i].y = corners[i][1];
      v[i].z = 0.5f;
      v[i].set0U = corners[i][2];
      v[i].set0V = corners[i][3];
      v[i].colour = 0xffffffffu;
    }
    ShaderCore::AddQuad(&builder, v[0], v[1], v[2], v[3]);
    const ShaderCore::Primitive* quad = ShaderCore::EndPrimitive(&builder);
    if (quad == nullptr) return ModuleResult::Done;
    RFW::MeshDrawParams params;
    params.worldMatrix = ShaderCore::FrameIdentityMatrix();
    WiskelModule::DrawPrimitive(params, handle_, quad, kScreenSpace);
    ++views_;
    return ModuleResult::Done;
  }

  std::uint64_t views() const { return views_; }

 private:
  WiskelHandle handle_ = 0;
  std::uint64_t views_ = 0;
};

struct Link {
  WiskelModule module;
  WiskelViewModule view;
};
std::optional<Link> g_link;

}  // namespace

void ConstructWiskelLink() {
  if (!g_link.has_value()) g_link.emplace();
}

void DestroyWiskelLink() { g_link.reset(); }

WiskelRunReport GetWiskelRunReport() {
  WiskelRunReport r;
  const WiskelModule::Counts& c = WiskelModule::GetCounts();
  r.materials = c.materialsLoaded;
  r.groups = c.groupsLoaded;
  r.passes = c.commands;
  r.views = g_link.has_value() ? g_link->view.views() : 0;
  return r;
}

void PrintWiskelSummary() {
  const WiskelRunReport r = GetWiskelRunReport();
  Plim::PrintChannel(
      Plim::kPrintChStd,
      "zanvil: summary: wiskel: %u material%s, %u group%s loaded, %llu passes drawn in %llu main "
      "view%s\n",
      r.materials, r.materials == 1 ? "" : "s", r.groups, r.groups == 1 ? "" : "s",
      static_cast<unsigned long long>(r.passes), static_cast<unsigned long long>(r.views),
      r.views == 1 ? "" : "s");
}
