// The shadow render module ("ShadowRender", priority -5). The frame driver
// renders nothing until this module has started. It takes part in Init,
// Start and RenderFrame; until shadow maps are drawn, its frame start
// prepares nothing and it draws nothing. Main thread only.
#ifndef ZANVIL_RENDER_FRAMEWORK_SHADOW_RENDER_H_
#define ZANVIL_RENDER_FRAMEWORK_SHADOW_RENDER_H_

#include <cstdint>

#include "framework/module/module.h"

class ShadowRender final : public Module {
 public:
  static ShadowRender& Get();

  const char* GetName() const override { return "ShadowRender"; }
  std::int32_t GetPriority() const override { return -5; }
  ModuleResult Init(void*) override { return ModuleResult::Done; }
  ModuleResult Start() override { return ModuleResult::Done; }
  ModuleResult RenderFrame(RFW::FrameData*, const std::int32_t*) override { return ModuleResult::Done; }

  // Called by the frame driver before the views are set up.
  static void BeginFrame();

 private:
  ShadowRender() = default;
};

#endif  // ZANVIL_RENDER_FRAMEWORK_SHADOW_RENDER_H_
