/*
 * Keeps the installed services pointer and makes the three textured render objects and the flat
 * one through it. A handle stays 0 when its layer is not found, and Release has to run while the
 * services that made the handles are still installed.
 */
#include "objects/physics_plugin/physics_render.h"

namespace {

PhysicsRenderServices* gServices = nullptr;

const char* const kTextureNames[3] = {"ET_String_01", "ET_String_02", "ET_PrimAxle_01"};

}  // namespace

void SetPhysicsRenderServices(PhysicsRenderServices* services) { gServices = services; }
PhysicsRenderServices* GetPhysicsRenderServices() { return gServices; }

void PhysicsRenderObjects::Init() {
  // Gives back what an earlier Init made, so calling Init again does not leak.
  Release();
  mStringCount = 0;
  mPreviousStringCount = 0;
  if (!gServices) return;
  int32_t props = gServices->FindLayerSlot("PROPS");
  for (int i = 0; i < 3; ++i) {
    mTextures[i] = gServices->LoadTexture(kTextureFlags, kTextureNames[i]);
    if (props >= 0) mRenderObjects[i] = gServices->CreateRenderObject(mTextures[i], props, 0, "VLIT");
  }
  int32_t fx2 = gServices->FindLayerSlot("FX2");
  if (fx2 >= 0) mRenderObjects[kFlat] = gServices->CreateRenderObject(nullptr, fx2, 0, "VLIT");
}

void PhysicsRenderObjects::Release() {
  if (!gServices) return;
  for (uint16_t& ro : mRenderObjects) {
    if (ro) gServices->ReleaseRenderObject(ro);
    ro = 0;
  }
  for (void*& texture : mTextures) {
    if (texture) gServices->ReleaseTexture(texture);
    texture = nullptr;
  }
}
