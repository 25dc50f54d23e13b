#include "render/framework/shadow_render.h"

ShadowRender& ShadowRender::Get() {
  static ShadowRender module;
  return module;
}

void ShadowRender::BeginFrame() {}
