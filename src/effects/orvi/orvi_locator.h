// The three small records that game code attaches to an effect: the locator
// (where the effect is, kept as two time-stamped samples so that it can be
// evaluated at any moment of the last frame), the scaler (a blend value) and
// the trigger (when the effect started and stopped).
//
// Times are ticks of 1/3000 s of the game clock; differences are taken as
// signed so that a clock that steps back gives no velocity instead of a huge
// one. Main thread only.
#ifndef ZANVIL_EFFECTS_ORVI_ORVI_LOCATOR_H_
#define ZANVIL_EFFECTS_ORVI_ORVI_LOCATOR_H_

#include <cstdint>

#include "framework/math/vector_maths.h"

struct OrviTrigger {
  uint32_t on;          // 1 while the effect runs
  uint32_t lastStart;   // ticks of the latest start
  uint32_t firstStart;  // the earliest start since the trigger was cleared
  uint32_t stopTime;
};

// The blend value that selects between an emitter's key records.
using OrviScaler = float;

struct OrviLocator {
  cMatrix matrix;     // the transform last evaluated
  cVector velocity;   // units per second from the last two samples; w 0
  cQuat rotation[2];  // the two samples
  cVector position[2];
  uint32_t time[2];
  uint32_t evaluatedAt;  // time of matrix
  uint32_t current;      // the slot written next (the older sample)
  uint32_t flags;        // bit 0: the next sample starts afresh
  uint32_t zone;         // visibility zone of the position; 0x7fff none

  static constexpr uint32_t kFlagRestart = 1;
  static constexpr uint32_t kNoZone = 0x7fff;

  // Identity, no velocity, both samples empty, the next sample a restart.
  static void Init(OrviLocator* locator);
  // Records a sample of the owner's transform at time. A restart, or a
  // velocity above 0.001 units per second, asks the host to refresh the zone.
  static void SetTransform(const cMatrix& matrix, OrviLocator* locator, uint32_t time);
  // Brings matrix to now, between the older and the newer sample.
  static void Evaluate(OrviLocator* locator, uint32_t now);
};

struct OrviMaterial;
struct OrviParticleState;
struct OrviEmitter;
struct OrviLightItem;
struct OrviLightKey;
struct OrviGeomItem;
struct OrviGeomEvaluation;
struct OrviInstanceContext;

// The names a material's record refers to besides its texture: its layer
// group and its extra name (null: none).
struct OrviMaterialNames {
  const char* layerGroup = nullptr;
  const char* extraName = nullptr;
};

// What the renderer does for the effects runtime; the host module
// implements it and makes it current at the runtime's start. Apart from the
// zone refresh every operation has a default that draws and binds nothing:
// no view is visible and the camera is the identity.
class OrviHost {
 public:
  virtual ~OrviHost();
  // Prepares the frame's distortion texture from the current render target.
  virtual void CaptureDistortion();
  // Evaluates the locator at the current time and stores the visibility
  // zone of its position.
  virtual void UpdateLocatorZone(OrviLocator* locator) = 0;
  // The living particles of one emitter: count states with their frames;
  // firstIndex is the ribbon strip key.
  virtual void RenderParticles(const OrviParticleState* particles, const cMatrix* frames, uint32_t count,
                               uint32_t firstIndex, OrviEmitter* emitter);
  // A material's mesh index (0..4) and texture, bound when a definition is
  // prepared and given back when it is unregistered.
  virtual void CreateMaterialMesh(OrviMaterial* material, const char* meshName, uint32_t index);
  virtual void ReleaseMaterialMesh(OrviMaterial* material, uint32_t index);
  virtual void CreateMaterialTexture(OrviMaterial* material, const char* textureName,
                                     const OrviMaterialNames& names = OrviMaterialNames());
  virtual void ReleaseMaterialTexture(OrviMaterial* material);
  // Around the drawing of one emitter.
  virtual void LoadViewCamera(OrviEmitter* emitter);
  virtual void EndEmitter(OrviEmitter* emitter);
  // Whether a sphere is close enough for its LOD group (0..7) and inside
  // the view; force bit 0 lifts the distance limit.
  virtual bool IsSphereVisible(const cVector& centre, float radius, uint32_t lodIndex,
                               const OrviLocator* locator, uint32_t force);
  virtual void GetCameraMatrix(cMatrix& out);
  // Camera shake: offsets in the camera's own axes for the next camera read.
  virtual void SetCameraOffsets(const cVector& positionOffset, const cVector& rotationOffset);
  // The packed colour of the light reaching the place of matrix.
  virtual uint32_t GetLightingColour(const cMatrix& matrix);
  // Effect lights for light items of type 1 (ambient), 2 (directional) or
  // 3 (point): the index of a light of the renderer's effect-light pool, or
  // -1 when none was taken (another type, a full pool). Update and destroy
  // ignore -1 and types they do not know.
  virtual int32_t CreateLight(uint32_t type, const OrviLightItem* item);
  virtual void DestroyLight(int32_t index, uint32_t type);
  virtual void UpdateLight(int32_t index, uint32_t type, const OrviLightKey* key, const cMatrix& matrix,
                           bool castShadows);
  // A geometry item's shape block drawn for one instance, placed by the
  // evaluation and the instance's locator.
  virtual void DrawCube(const void* block, const OrviGeomItem& item, const OrviGeomEvaluation& evaluation,
                        OrviInstanceContext& instance);
  virtual void DrawCylinder(const void* block, const OrviGeomItem& item, const OrviGeomEvaluation& evaluation,
                            OrviInstanceContext& instance);
  virtual void DrawQuad(const void* block, const OrviGeomItem& item, const OrviGeomEvaluation& evaluation,
                        OrviInstanceContext& instance);
  virtual void DrawSphere(const void* block, const OrviGeomItem& item, const OrviGeomEvaluation& evaluation,
                          OrviInstanceContext& instance);

  static OrviHost* Current();
  static void SetCurrent(OrviHost* host);
};

#endif  // ZANVIL_EFFECTS_ORVI_ORVI_LOCATOR_H_
