// Model assets and placed rigid models. `ModelAssetManager` registers the
// resource types through which models ("QV3", FPM8 files), textures ("TGA")
// and shaders ("PSH", "VSH") arrive. `ModelInstanceManager` owns
// `RFW::ModelInstance`: one placed copy of a model that waits for its "QV3"
// resource, binds its model render record when the file arrives, keeps its
// world matrix, zone mask, fade state and a cached light set, and is drawn
// once per view through the model render's draw routines.
//
// Instances come from "PartitionModelInstance" and fade records from
// "PartitionModelRender"; a missing partition is reported ("Couldn't find
// partition %s") and creation then answers null. Main-list instances are
// drawn by the manager; subordinate ones by their owner. Light sets are
// re-gathered every 100 frames for still instances (staggered by creation),
// every frame for shadow casters, light group 0x10 or a moved box; the
// result of `ComputeLighting` is one shared record, valid until the next
// call. Matrices are row-vector 4x4 floats; times are 1/3000 s. Main thread
// only.
#ifndef ZANVIL_RENDER_MODELS_MODEL_INSTANCES_H_
#define ZANVIL_RENDER_MODELS_MODEL_INSTANCES_H_

#include <cstdint>

#include "framework/math/vector_maths.h"
#include "framework/module/module.h"
#include "render/framework/views.h"
#include "render/framework/zone_visibility.h"
#include "render/lights/lights.h"
#include "render/models/model_render.h"
#include "services/streaming/resource_table.h"
#include "shadercore/objects/render_objects.h"

class MemoryPartition;

namespace RFW {

struct MurloReader;

enum ModelRenderType : std::int32_t {
  kRenderDefaultLights = 0,
  kRenderFlatColour = 1,
  kRenderOwnLights = 2,
  kRenderPlain = 3,
};

constexpr std::uint32_t kLightGroupAlways = 0x10;  // re-gather every frame

struct ModelInstance final : public SAS::ResourceListener {
  void OnLoaded(void* data, std::uint32_t size, SAS::ResourceEntry* entry) override;
  void OnUnloaded(void* data, std::uint32_t size, SAS::ResourceEntry* entry) override;
  void OnRebound(void* data, std::uint32_t size, SAS::ResourceEntry* entry) override;
  bool IsLoaded() const override { return mpData != nullptr; }

  cMatrix worldMatrix;
  // Handed to the material instances as their owner (props: their position
  // reader's animator source; effects: 1).
  std::uint32_t animatorSource;
  ModelRender render;
  ModelRender* fadeRecord;
  std::int32_t renderType;
  std::int32_t shadowType;
  std::uint32_t colour;
  std::int32_t zoneView;
  float fade;
  float opacity;
  std::uint32_t lightGroups;
  LightList lightSet;
  cVector lightCentre;
  cVector dominantDirection;
  float dominantWeight;
  std::int32_t regatherCountdown;
  std::uint8_t zoneMaskStale;
  // The visibility module's zone-set count the mask was computed under.
  std::uint32_t zoneSetSeen;
  ZoneMask zoneMask;
  ZoneMask lightZoneMask;
  ModelInstance* next;
  ModelInstance* prev;
  std::uint16_t subordinate;
  const void* zoneRecord;
  // The player's selection of the object this model shows (0 none, 1 can
  // be placed, 2 cannot, 3 under the pointer): its lights are tinted so.
  std::uint32_t selection;
};

// The lights of a model the player has selected (0 none, 1 can be placed:
// green, 2 cannot: red, 3 under the pointer: a pale blue lift), copied into
// `out`; the lights themselves for state 0, an unknown state or none.
const LightList* SelectionLights(std::uint32_t selection, const LightList* lights, LightList* out);
// The same tint on an unlit model's colour (red in the low byte, 0x80 for
// full intensity, alpha kept).
std::uint32_t SelectionColour(std::uint32_t selection, std::uint32_t colour);

}  // namespace RFW

class ModelAssetManager final : public Module {
 public:
  ModelAssetManager();
  ~ModelAssetManager() override;

  const char* GetName() const override { return "ModelAssetManager"; }
  ModuleResult Init(void* initData) override;
  ModuleResult Shutdown() override { return ModuleResult::Done; }
  ModuleResult Start() override;
  ModuleResult Stop() override;
  void OnFailed() override {}
  std::int32_t GetPriority() const override { return 0; }

  SAS::TypeHandler& ModelHandler();
  SAS::TypeHandler& NoOpHandler();

 private:
  class ModelTypeHandler final : public SAS::TypeHandler {
   public:
    bool CanHandle(void*, std::uint32_t, SAS::ResourceEntry*) override { return true; }
    bool Load(void* data, std::uint32_t size, SAS::ResourceEntry* entry) override;
    bool Unload(void*, std::uint32_t, SAS::ResourceEntry*) override { return true; }
    bool Activate(void* data, std::uint32_t size, SAS::ResourceEntry* entry) override;
    bool Deactivate(void* data, std::uint32_t size, SAS::ResourceEntry* entry) override;
  };
  class NoOpTypeHandler final : public SAS::TypeHandler {
   public:
    bool CanHandle(void*, std::uint32_t, SAS::ResourceEntry*) override { return true; }
    bool Load(void*, std::uint32_t, SAS::ResourceEntry*) override { return true; }
    bool Unload(void*, std::uint32_t, SAS::ResourceEntry*) override { return true; }
    bool Activate(void*, std::uint32_t, SAS::ResourceEntry*) override { return true; }
    bool Deactivate(void*, std::uint32_t, SAS::ResourceEntry*) override { return true; }
  };

  void* initData_ = nullptr;
  ModelTypeHandler model_;
  // One handler object per type: the registry links each object into one
  // bucket, so a shared object cannot stand under three names.
  NoOpTypeHandler textures_;
  NoOpTypeHandler pixelShaders_;
  NoOpTypeHandler vertexShaders_;
  bool registered_ = false;
};

class ModelInstanceManager final : public Module {
 public:
  ModelInstanceManager();
  ~ModelInstanceManager() override;

  // The manager made last, or null.
  static ModelInstanceManager* Instance();

  const char* GetName() const override { return "ModelInstanceManager"; }
  ModuleResult Init(void* initData) override;
  ModuleResult Shutdown() override;
  ModuleResult Start() override;
  ModuleResult RenderView(RFW::View* view, const std::int32_t* time) override;
  void OnFailed() override {}
  std::int32_t GetPriority() const override { return 0; }

  // `modelReference`: a caller-owned record whose first 32-bit word is the
  // hash of the model's base name. Null reference, or no room: null.
  static RFW::ModelInstance* CreateInstance(const void* modelReference, ModelInstanceManager* manager);
  static RFW::ModelInstance* CreateInstanceByName(const char* name, ModelInstanceManager* manager);
  static void DestroyInstance(ModelInstanceManager* manager, RFW::ModelInstance* instance);
  static void SetSubordinate(RFW::ModelInstance* instance, ModelInstanceManager* manager, bool subordinate);
  static void AttachMatrix(std::uint32_t source, RFW::ModelInstance* instance);
  static void SetFade(ModelInstanceManager* manager, RFW::ModelInstance* instance, bool on);
  static void SetMatrix(RFW::ModelInstance* instance, const cMatrix& matrix);
  // The instance's light set in object space, or null; `box` is {min, max}
  // in the model's frame.
  static const RFW::LightList* ComputeLighting(RFW::ModelInstance* instance, const RFW::View& view,
                                               const cMatrix& worldMatrix, const cVector box[2],
                                               cVector* directionOut, float* weightOut, bool useZones,
                                               std::uint8_t flagByte);
  // Builds the view's default light set into the manager's current one.
  static void BuildDefaultLightSet(const RFW::View& view);
  // The current default light set and ambient colour (set per view).
  static const RFW::LightList& DefaultLightSet();
  static const cVector& CurrentAmbient();

  // Animator sources for Murlo readers: a 32-bit value (2 and up) that the
  // material instances carry as their owner and that leads the Wiskel host
  // to the reader's node. 0 when the table (256 entries) is full.
  static std::uint32_t RegisterAnimatorReader(RFW::MurloReader* reader);
  static void ReleaseAnimatorSource(std::uint32_t source);

  RFW::ModelInstance* MainHead() const { return main_; }
  RFW::ModelInstance* SubordinateHead() const { return subordinate_; }
  ShaderCore::RenderObjectHandle LightObject() const { return lightObject_; }

 private:
  static void Link(RFW::ModelInstance*& head, RFW::ModelInstance* instance);
  static void Unlink(RFW::ModelInstance*& head, RFW::ModelInstance* instance);
  void DrawInstance(RFW::ModelInstance* instance, const RFW::View& view, const RFW::View*& loaded,
                    const cMatrix* pixelMatrix, bool zoneTesting, bool zoneCamera);

  RFW::ModelInstance* main_ = nullptr;
  RFW::ModelInstance* subordinate_ = nullptr;
  MemoryPartition* instances_ = nullptr;
  MemoryPartition* fadeRecords_ = nullptr;
  ShaderCore::RenderObjectHandle lightObject_ = 0;
  ShaderCore::EngineTexture* lightTexture_ = nullptr;
};

#endif  // ZANVIL_RENDER_MODELS_MODEL_INSTANCES_H_
