// The projected fog of the world. Game code places fog-map instances (a fog
// texture, a colour, a centre and radius of influence, and the fog ranges);
// in every main view the module blends the instances that reach the camera
// into the current fog, weighted by distance, and builds each instance's fog
// matrix, which maps positions to fog texture coordinates either by depth
// or by height and horizontal distance from the camera. Object drawing asks
// per object for its fog record and per render object for the fog render
// object of its draw position (variant 0 to 3; 3 draws no fog).
//
// Instances are 416-byte records of the "PartitionFogMapInstance" partition
// (a missing partition is reported and no instance is made); the module
// keeps the list of them, in creation order, beside the records. Without an
// instance reaching the camera, objects get no fog. Main thread only.
#ifndef ZANVIL_RENDER_FOG_FOG_MAP_RENDER_H_
#define ZANVIL_RENDER_FOG_FOG_MAP_RENDER_H_

#include <cstdint>
#include <vector>

#include "framework/math/vector_maths.h"
#include "framework/module/module.h"
#include "render/framework/views.h"
#include "shadercore/frame/projections.h"
#include "shadercore/objects/render_objects.h"

class MemoryPartition;

namespace RFW {

constexpr int kFogLayers = 32;
constexpr int kFogVariants = 4;
constexpr std::uint32_t kHeightFog = 1;

struct FogData {
  ShaderCore::RenderObjectHandle handles[kFogLayers][kFogVariants];
  ShaderCore::EngineTexture* texture;  // null: no fog texture named
};

struct FogMapInstance {
  std::uint32_t reserved[4];
  cMatrix fogMatrix;
  cVector colour;
  cVector position;
  float radius;
  float innerFraction;
  std::uint32_t packedColour;
  std::uint32_t mode;
  const char* textureName;
  FogData fogData;
  float distanceStart;
  float distanceEnd;
  float heightA;
  float heightB;
};
static_assert(sizeof(FogMapInstance) == 416, "a fog-map instance is one 416-byte item of its partition");

struct FogRecord {
  cMatrix matrix;
  std::uint32_t packedColour;
  std::uint32_t mode;
  const FogData* fogData;
};

class FogMapRender : public Module {
 public:
  FogMapRender();
  ~FogMapRender() override;

  const char* GetName() const override { return "FogMapRender"; }
  ModuleResult Start() override;
  ModuleResult RenderView(View* view, const std::int32_t* time) override;
  void OnFailed() override;

  // The running module (the last one made); null when none exists.
  static FogMapRender* Instance();

  static FogMapInstance* CreateInstance(FogMapRender* module);
  static void DestroyInstance(FogMapInstance* instance, FogMapRender* module);
  static void SetInstanceColour(const cVector& colour, FogMapInstance* instance);
  // A name pointer equal to the stored one does nothing.
  static void SetInstanceTexture(const char* name, FogMapInstance* instance);
  static std::int32_t SelectVariant(ShaderCore::RenderObjectHandle handle, const FogData& fogData,
                                    ShaderCore::RenderObjectHandle* out);
  static bool ComputeObjectFog(FogMapRender* module, const ViewCamera& camera, const cMatrix& world,
                               const ShaderCore::Box& box, FogRecord* out, bool keepWorld);
  static void BuildFogMatrix(FogMapInstance* instance, const ViewCamera& camera);
  // Blends the instances that reach the camera; false when none does.
  bool BlendInstances(const ViewCamera& camera);

  bool IsActive() const { return active_; }
  bool FogEnabled(std::int32_t layer) const {
    return layer >= 0 && layer < kFogLayers && fogEnabled_[layer] != 0;
  }
  const FogMapInstance& BlendInstance() const { return blend_; }
  const FogData* CurrentFogData() const { return currentFogData_; }
  const std::vector<FogMapInstance*>& Instances() const { return instances_; }
  // Fog data builds so far (tests).
  int FogDataBuilds() const { return builds_; }

 private:
  void BuildFogData(FogMapInstance* instance, const char* name);
  void ReleaseFogData(FogMapInstance* instance);

  MemoryPartition* instancePartition_ = nullptr;
  MemoryPartition* texturePartition_ = nullptr;
  std::int32_t layerCount_ = 0;
  std::uint8_t fogEnabled_[kFogLayers] = {};
  std::vector<FogMapInstance*> instances_;
  // Per instance: the layer count its fog data was built for (0: none).
  std::vector<std::int32_t> builtLayers_;
  bool active_ = false;
  FogMapInstance blend_{};
  const FogMapInstance* currentFog_ = nullptr;
  const FogData* currentFogData_ = nullptr;
  int builds_ = 0;
};

}  // namespace RFW

#endif  // ZANVIL_RENDER_FOG_FOG_MAP_RENDER_H_
