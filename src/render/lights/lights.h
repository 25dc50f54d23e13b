// Lights of the game world: two fixed pools of 128 lights (the lights of game
// objects and those of effects), and the gather that picks, for one object,
// the lights that reach it (light group, 128-bit zone mask, type, distance)
// and merges them into at most four directional lights and an ambient
// colour, with a dominant direction and weight for the caller.
//
// A full pool answers -1, and every operation given -1 or any index outside
// 0..127 does nothing (GetLight answers null), so an owner that keeps -1 as
// "no light" never writes outside the pool. Creating, destroying and the
// owners' own edits set the lights-changed flag, which the render framework
// keeps and clears after each rendered frame. Main thread only; the gather
// works in one static record, so gathers do not overlap and allocate nothing.
#ifndef ZANVIL_RENDER_LIGHTS_LIGHTS_H_
#define ZANVIL_RENDER_LIGHTS_LIGHTS_H_

#include <cstdint>

#include "framework/math/vector_maths.h"
#include "framework/module/module.h"

namespace RFW {

constexpr int kLightsPerPool = 128;
constexpr int kMaxOutputLights = 4;

enum LightType : std::uint32_t {
  kLightNone = 0,
  kLightDirectional = 1,
  kLightAmbient = 2,
  kLightPoint = 3,
  kLightRim = 4,
};

struct Light {
  cVector colour;
  cVector direction;
  cVector position;
  float radius;
  float falloffStart;
  float rimYaw;
  float rimPitch;
  std::uint32_t type;
  std::uint32_t groupMask;
  std::uint32_t lightFlags;
  float tintWeight;
  float dominantParam;
  std::uint32_t zoneMode;
  std::uint32_t zoneMask[4];
  std::uint32_t lightClass;
  std::int32_t next;
};

struct LightPool {
  Light lights[kLightsPerPool];
  std::int32_t activeHead;
  std::int32_t freeHead;
  std::int32_t liveCount;
};

struct LightList {
  std::uint32_t count;
  std::uint32_t reserved[2];
  float ambientLevel;
  cVector ambient;
  struct {
    cVector colour;
    cVector direction;
  } lights[kMaxOutputLights];
  cVector eyePosition;
  cVector spare[2];
};

// What the gather reads of the drawing view.
struct LightView {
  cVector cameraPosition;
  cVector up;
  cMatrix viewMatrix;
};

// Frames of a gather's result.
enum LightFrame : std::int32_t { kLightFrameWorld = 1, kLightFrameLocal = 2, kLightFrameView = 3 };

class Lights : public Module {
 public:
  Lights();

  const char* GetName() const override { return "Lights"; }
  ModuleResult Init(void* initData) override;

  LightPool& GamePool() { return game_; }
  LightPool& EffectPool() { return effect_; }

  static void ResetPool(LightPool& pool);
  static std::int32_t CreateLight(LightPool& pool);
  static void DestroyLight(LightPool& pool, std::int32_t index);
  // The light at an index on the active list; null for -1 or any other index.
  static Light* GetLight(LightPool& pool, std::int32_t index);
  static void SetAmbientLight(std::int32_t index, const cVector& colour, LightPool& pool);
  static void SetDirectionalLight(std::int32_t index, const cVector& colour, LightPool& pool,
                                  const cVector& direction, std::uint32_t lightFlags);
  static void SetPointLight(std::int32_t index, const cVector& colour, LightPool& pool,
                            const cVector& position, float radius, float falloffStart,
                            std::uint32_t lightFlags);
  static void SetRimLight(std::int32_t index, const cVector& colour, LightPool& pool,
                          const cVector& direction, float yaw, float pitch, std::uint32_t lightFlags);

  // True when an effect light was taken. box is {minimum, maximum} in the
  // object's frame; position and zoneMask may be null (the box centre, all
  // zones); lightCountMode 0 gives at most one light and leaves the game
  // pool's ambient lights out; typeMask has bit t for type t.
  static bool GatherLights(const cVector* position, Lights& module, const LightView& view, LightList* out,
                           cVector* dominantDirection, float* dominantWeight, const cVector box[2],
                           const cMatrix& world, std::int32_t frameKind, const std::uint32_t* zoneMask,
                           std::uint32_t groupMask, std::int32_t lightCountMode, std::uint32_t typeMask,
                           const cMatrix* local, std::uint8_t flagByte);
  static void TransformToLocal(LightList* out, const cMatrix& frame, const cMatrix* extra,
                               const LightList& list);
  static void CopyLightList(LightList* out, const LightList& list);

  static bool LightsChanged();
  static void SetLightsChanged(bool changed);

 private:
  LightPool game_;
  LightPool effect_;
};

}  // namespace RFW

#endif  // ZANVIL_RENDER_LIGHTS_LIGHTS_H_
