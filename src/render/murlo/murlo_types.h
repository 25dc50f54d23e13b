// The Murlo types: the built-in scalar, vector, quaternion and matrix types
// with their interpolation and to-text handlers, the render framework's own
// types (skin bones, blend-shape weights, camera state) with their stored
// layouts, and the module "MurloModule" that brings the store up and down.
//
// Interpolation: integers and floats blend linearly, vectors x, y and z
// (w kept), quaternions by spherical interpolation, matrices by per-axis
// scale, rotation and translation. Skin values blend only the Count bones
// or weights they hold; a Count past the array (128 bones, 64 weights) or
// past the value's size is clamped to what fits.
//
// Main thread only. The module keeps one reference on each type it
// registers and gives them back at Shutdown; a type is freed when its last
// reference goes.
#ifndef ZANVIL_RENDER_MURLO_MURLO_TYPES_H_
#define ZANVIL_RENDER_MURLO_MURLO_TYPES_H_

#include <cstdint>

#include "framework/math/vector_maths.h"
#include "framework/module/module.h"
#include "render/murlo/murlo.h"

// "cSkinBones": a pose of up to 128 bones.
struct cSkinBones {
  uint32_t Count;
  uint8_t pad0[60];
  cMatrix skin;  // the skin's own matrix
  cMatrix Bones[128];
};
static_assert(sizeof(cSkinBones) == 8320, "the stored layout of cSkinBones");

// "cSkinBlendShapes": up to 64 blend-shape weights.
struct cSkinBlendShapes {
  uint32_t Count;
  float Weights[64];
};
static_assert(sizeof(cSkinBlendShapes) == 260, "the stored layout of cSkinBlendShapes");

// "sCameraUpdate": the state a camera publishes each update.
struct sCameraUpdate {
  cVector Pos;
  cVector Up;
  cVector Dir;
  cVector Right;
  float FovV;
  float Near;
  float Far;
  float FocusDistance;
  float FocusRange;
  uint32_t Index;
  uint8_t flags[4];  // byte 0 is read by the views; never blended
  uint32_t ProjectionType;
};
static_assert(sizeof(sCameraUpdate) == 96, "the stored layout of sCameraUpdate");

namespace RFW {

// The three framework types and the converter from "cSkinBones" to
// "cMatrix" (the skin's own matrix). Registering twice registers once.
void RegisterSkinTypes();
void UnregisterSkinTypes();

}  // namespace RFW

class MurloModule : public Module {
 public:
  static constexpr int kBuiltinTypeCount = 10;

  MurloModule();
  ~MurloModule() override;

  // The module constructed last, or null.
  static MurloModule* Instance();

  const char* GetName() const override { return "MurloModule"; }
  // Keeps initData (the frame driver's); the store's arrays come from the
  // process's default allocator. Failed when the store cannot make its root.
  ModuleResult Init(void* initData) override;
  ModuleResult Shutdown() override;
  ModuleResult Start() override { return ModuleResult::Done; }
  ModuleResult Stop() override { return ModuleResult::Done; }
  ModuleResult Reserved() override { return ModuleResult::NotImplemented; }
  ModuleResult Update(const int32_t*) override { return ModuleResult::NotImplemented; }
  ModuleResult LateUpdate(const int32_t*) override { return ModuleResult::NotImplemented; }
  ModuleResult RenderFrame(RFW::FrameData*, const int32_t*) override { return ModuleResult::NotImplemented; }
  ModuleResult RenderView(RFW::View*, const int32_t*) override { return ModuleResult::NotImplemented; }

  // S8, U8, S16, U16, S32, U32, FP32, cMatrix, cQuat, cVector.
  void RegisterBuiltinTypes();

  void* initData() const { return initData_; }

 private:
  void* initData_ = nullptr;
  Murlo::Type* builtins_[kBuiltinTypeCount] = {};
  bool started_ = false;
};

#endif  // ZANVIL_RENDER_MURLO_MURLO_TYPES_H_
