// The effects runtime's place in the render framework: the module
// "OrviModule" starts and stops the runtime with its particle managers,
// registers the "OEF" type handler with the streaming system, and each
// frame runs the emitters' update pass per view and pass and their draw
// pass per view; the host services object is how the runtime reaches the
// renderer (particle submissions, material bindings, camera, visibility).
//
// Views: each view's camera index and camera (axes from its view matrix,
// position from its camera) come from the render view itself unless a test
// installs another source; emitters are culled by their distance from that
// camera and by its clip planes. A frame without any view can be drawn as
// one stand-in main view (camera 0, no clip planes) when the game asks for
// it. The view key of a pass is camera index x 16 +
// pass; pass 0 runs on the game clock, pass 1 on the unpaused clock.
//
// Drawing: the host turns sprite, quad and tilted particles into quads in
// the frame's primitive memory and queues them on the material's render
// object (layer "FX" unless the material names an existing layer group) with
// the view's world-to-view matrix. Ribbons draw one strip segment per
// particle, continuing from the last edge drawn until the next emitter
// begins (`LoadViewCamera`). Mesh particles draw the material's model
// instances (made through the model instance manager) lit by the view's
// lights tinted by the particle colour. Distortion materials draw their quad
// shapes twice, first onto the distortion target with texture coordinates
// taken from the screen, when a distortion target has been set. A view
// without a render view, or a material whose texture has no image yet, draws
// nothing; a mesh index past the material's meshes skips the particle.
// Geometry shapes are built in the frame's primitive memory the same way and
// queued on their material's render object: one of their texture when the
// material names one, a flat (untextured) one otherwise, so they show in
// their vertex colour. After each pass's particles and shapes the
// post-processing channels of that view key are gathered and drawn (layer
// "FSFX"), and the camera-shake offsets go to the render cameras.
//
// Light effects take lights of the effect-light pool of the "Lights" module;
// with the pool full an item simply has no light. Main thread only; the
// ribbon state makes drawing non-reentrant.
#ifndef ZANVIL_EFFECTS_HOST_ORVI_MODULE_H_
#define ZANVIL_EFFECTS_HOST_ORVI_MODULE_H_

#include <cstdint>
#include <vector>

#include "effects/orvi/orvi_locator.h"
#include "framework/math/vector_maths.h"
#include "framework/module/module.h"
#include "services/streaming/resource_table.h"
#include "shadercore/objects/render_objects.h"

class MemoryPartition;
struct OrviMaterial;
struct OrviParticleBehaviour;

namespace RFW {
struct ModelInstance;
}

namespace RFW {
class Lights;
}  // namespace RFW

namespace ShaderCore {
class EngineTexture;
struct PrimitiveBuilder;
struct Vertex;
}  // namespace ShaderCore

// What the host knows of the view it draws for.
struct OrviViewInfo {
  uint32_t cameraIndex = 0;
  cMatrix camera = cMatrix::kIdentity;  // rows: right, up, forward, position
  const RFW::View* view = nullptr;      // the render view drawn into; null: nothing is drawn
};

class OrviHostServices : public OrviHost {
 public:
  struct Counts {
    uint64_t particles = 0;    // particle states submitted
    uint64_t drawn = 0;        // particles that became geometry
    uint64_t submissions = 0;  // RenderParticles calls
    uint64_t shapes = 0;       // geometry shapes queued
    uint64_t lightUpdates = 0;  // effect lights given their colour and place
    uint32_t textures = 0;     // material textures bound now
    uint32_t meshes = 0;       // material meshes bound now
  };

  void UpdateLocatorZone(OrviLocator* locator) override;
  void RenderParticles(const OrviParticleState* particles, const cMatrix* frames, uint32_t count,
                       uint32_t firstIndex, OrviEmitter* emitter) override;
  void CreateMaterialMesh(OrviMaterial* material, const char* meshName, uint32_t index) override;
  void ReleaseMaterialMesh(OrviMaterial* material, uint32_t index) override;
  void CreateMaterialTexture(OrviMaterial* material, const char* textureName,
                             const OrviMaterialNames& names = OrviMaterialNames()) override;
  void ReleaseMaterialTexture(OrviMaterial* material) override;
  void LoadViewCamera(OrviEmitter* emitter) override;
  bool IsSphereVisible(const cVector& centre, float radius, uint32_t lodIndex, const OrviLocator* locator,
                       uint32_t force) override;
  void GetCameraMatrix(cMatrix& out) override;
  void SetCameraOffsets(const cVector& positionOffset, const cVector& rotationOffset) override;
  void CaptureDistortion() override;

  // The distortion render objects and the full-screen alpha clear on layer
  // "FX"; made once at the module's Start and released at its Stop.
  void CreateDistortionTargets();
  void ReleaseDistortionTargets();
  struct Distortion {
    ShaderCore::RenderObjectHandle screenObject = 0;
    ShaderCore::RenderObjectHandle distortObject = 0;
    ShaderCore::RenderObjectHandle distortDebugObject = 0;
    ShaderCore::EngineTexture* distortTexture = nullptr;
    ShaderCore::EngineTexture* distortDebugTexture = nullptr;
    float distortScaleU = 0;
    float distortScaleV = 0;
    bool made = false;
  };
  const Distortion& distortion() const { return distortion_; }
  uint32_t GetLightingColour(const cMatrix& matrix) override;
  int32_t CreateLight(uint32_t type, const OrviLightItem* item) override;
  void DestroyLight(int32_t index, uint32_t type) override;
  void UpdateLight(int32_t index, uint32_t type, const OrviLightKey* key, const cMatrix& matrix,
                   bool castShadows) override;
  void DrawCube(const void* block, const OrviGeomItem& item, const OrviGeomEvaluation& evaluation,
                OrviInstanceContext& instance) override;
  void DrawCylinder(const void* block, const OrviGeomItem& item, const OrviGeomEvaluation& evaluation,
                    OrviInstanceContext& instance) override;
  void DrawQuad(const void* block, const OrviGeomItem& item, const OrviGeomEvaluation& evaluation,
                OrviInstanceContext& instance) override;
  void DrawSphere(const void* block, const OrviGeomItem& item, const OrviGeomEvaluation& evaluation,
                  OrviInstanceContext& instance) override;
  // Effect lights go to this module's effect pool; by default the one the
  // module registry knows by the name "Lights".
  void SetLights(RFW::Lights* lights) { lights_ = lights; }
  // The texture token of a material bound to a flat (untextured) look.
  static constexpr uint32_t kFlatMaterial = 0xffffffffu;

  // The view drawn for; null: none (nothing is visible).
  void SetView(const OrviViewInfo* view) { view_ = view; }
  const Counts& counts() const { return counts_; }
  void ResetCounts() { counts_ = Counts{}; }

  // Texture coordinates (4.12 fixed point) of a quad for an animation frame.
  // An XFRAMES or YFRAMES of 0 counts as 1.
  static void ComputeFrameUV(const OrviMaterial& material, float frame, uint32_t randomBits,
                             ShaderCore::Vertex vertices[4]);
  // Clips a quad (corners in drawing order) against a plane: the part where
  // dot(normal, p) + d >= 1 is kept. Writes at most 8 points to out and
  // answers how many (fewer than 3: nothing is left).
  static uint32_t ClipQuadToPlane(const cVector corners[4], const cVector& normal, float d, cVector out[8]);

  // Where the distortion pass draws: the render object showing the captured
  // screen and the scale from target pixels to its texture coordinates
  // (4096 / width, 4096 / height). Without an object (0, the default) the
  // distortion pass is left out and distortion materials draw once.
  void SetDistortionTarget(int16_t object, float scaleU, float scaleV) {
    distortObject_ = object;
    distortScaleU_ = scaleU;
    distortScaleV_ = scaleV;
  }
  // The model instance bound to a material's mesh slot, or null.
  RFW::ModelInstance* MeshOf(const OrviMaterial* material, uint32_t index) const;

  // Ribbon continuation state, reset for each emitter.
  float ribbonV = 0;
  uint32_t ribbonIndex = 0;
  uint8_t ribbonRestart = 1;

 private:
  ShaderCore::EngineTexture* TextureOf(const OrviMaterial* material) const;
  bool HasImage(const OrviMaterial* material) const;
  void BuildCameraFacingMatrix(const OrviEmitter* emitter, cMatrix& out) const;
  RFW::Lights* LightsModule() const;
  // The lights reaching `place` as a light set in frame memory, their
  // directions in the world; null when frame memory is full.
  const float* LightSetAt(const cVector& place);
  // Materials without a texture (geometry items') draw in their vertex
  // colours through a render object of their own.
  void CreateFlatMaterial(OrviMaterial* material);
  void ReleaseFlatMaterial(OrviMaterial* material);
  void DrawShape(uint32_t shape, const void* block, const OrviGeomItem& item,
                 const OrviGeomEvaluation& evaluation, OrviInstanceContext& instance);
  // mode 0: normal; 1: distortion pass, clipped by the near plane; 2:
  // distortion pass, as it is.
  void EmitParticleQuad(const OrviMaterial& material, const OrviParticleState& particle, const cVector corners[4],
                        ShaderCore::PrimitiveBuilder* builder, int mode);
  void EmitDistortionPolygon(const OrviMaterial& material, const OrviParticleState& particle,
                             const cVector* points, uint32_t count, ShaderCore::PrimitiveBuilder* builder);
  void EmitRibbonSegment(uint32_t fadeCount, const OrviParticleState& particle, const cVector edge[2],
                         const OrviMaterial& material, uint32_t index, bool distortionPass);
  void DrawQuadShapes(const OrviParticleState* particles, const cMatrix* frames, uint32_t count,
                      uint32_t firstIndex, const OrviEmitter& emitter, const OrviMaterial& material,
                      const OrviParticleBehaviour& behaviour, bool distortionPass);
  void DrawMeshes(const OrviParticleState* particles, const cMatrix* frames, uint32_t count,
                  const OrviEmitter& emitter, const OrviMaterial& material);

  const OrviViewInfo* view_ = nullptr;
  Distortion distortion_;
  cMatrix viewRotation_ = cMatrix::kIdentity;
  cMatrix cameraMatrix_ = cMatrix::kIdentity;
  Counts counts_;
  RFW::Lights* lights_ = nullptr;
  // Material texture tokens are indices + 1 into this table; null: free.
  std::vector<ShaderCore::EngineTexture*> textures_;
  // Material mesh tokens likewise.
  std::vector<RFW::ModelInstance*> meshes_;
  // The ribbon's last edge, kept between calls for one emitter.
  cVector ribbonEdge_[2] = {};
  int16_t distortObject_ = 0;
  float distortScaleU_ = 0;
  float distortScaleV_ = 0;
};

// Relocates, prepares and registers "OEF" blocks as they arrive and undoes
// it before they go; a block of another version, or one that fails the
// definition check, is refused.
class OrviEffectTypeHandler : public SAS::TypeHandler {
 public:
  bool CanHandle(void* data, uint32_t size, SAS::ResourceEntry* entry) override;
  bool Load(void* data, uint32_t size, SAS::ResourceEntry* entry) override;
  bool Unload(void* data, uint32_t size, SAS::ResourceEntry* entry) override;
  bool Activate(void* data, uint32_t size, SAS::ResourceEntry* entry) override;
  bool Deactivate(void* data, uint32_t size, SAS::ResourceEntry* entry) override;
};

class OrviModule : public Module {
 public:
  using ViewSource = void (*)(const RFW::View* view, uint32_t index, OrviViewInfo* out);

  OrviModule();
  ~OrviModule() override;

  static OrviModule* Instance();

  const char* GetName() const override { return "OrviModule"; }
  ModuleResult Init(void* initData) override;
  ModuleResult Shutdown() override;
  ModuleResult Start() override;
  ModuleResult Stop() override;
  ModuleResult Reserved() override { return ModuleResult::NotImplemented; }
  ModuleResult Update(const int32_t*) override { return ModuleResult::NotImplemented; }
  ModuleResult LateUpdate(const int32_t*) override { return ModuleResult::NotImplemented; }
  ModuleResult RenderFrame(RFW::FrameData* frameData, const int32_t* time) override;
  ModuleResult RenderView(RFW::View* view, const int32_t* time) override;
  void OnFailed() override {}
  int32_t GetPriority() const override { return 0; }

  // The views' cameras come from the render views themselves unless a
  // source is installed.
  void SetViewSource(ViewSource source) { viewSource_ = source; }
  static void RenderViewSource(const RFW::View* view, uint32_t index, OrviViewInfo* out);
  // Draws a frame that has no views as the main view (camera 0).
  void SetStandInView(bool on) { standInView_ = on; }
  // The clock of a pass (ticks); the time manager's by default.
  using PassClock = int32_t (*)(int32_t pass);
  void SetPassClock(PassClock clock) { passClock_ = clock; }

  // The passes of one view: update, then draw, for passes 0 and 1.
  void UpdateView(const OrviViewInfo& view);
  void DrawView(const OrviViewInfo& view);

  // The distortion objects and the alpha clear (at Start).
  void CreateDistortionTargets() { host_.CreateDistortionTargets(); }

  OrviHostServices& host() { return host_; }
  void* initData() const { return initData_; }
  MemoryPartition* partition() const { return partition_; }

 private:
  OrviViewInfo ViewOf(const RFW::View* view, uint32_t index) const;
  uint32_t Clock(int32_t pass) const;

  void* initData_ = nullptr;
  RFW::FrameData* frameData_ = nullptr;
  RFW::View* currentView_ = nullptr;
  MemoryPartition* partition_ = nullptr;
  OrviHostServices host_;
  OrviEffectTypeHandler handler_;
  ViewSource viewSource_ = nullptr;
  PassClock passClock_ = nullptr;
  bool standInView_ = false;
  bool handlerRegistered_ = false;
  OrviViewInfo view_;
};

#endif  // ZANVIL_EFFECTS_HOST_ORVI_MODULE_H_
