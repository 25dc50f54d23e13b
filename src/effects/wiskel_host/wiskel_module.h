// The renderer's side of the animated materials: the module "WiskelModule"
// brings the Wiskel library up with the effects partition, registers the
// "WKR" material and "WKB" bind-group resource types with streaming, keeps
// the evaluation clock and the main view's camera, and is the library's host
// (render objects on render layers, engine textures requested as "TGA"
// resources, render-target bindings and Murlo readers). Its three draw
// operations turn an instance's evaluated passes into shader-core draw
// commands with their per-pass blocks (UV, environment, camera, view
// matrices, shadow, lights) in frame memory; the general draw also sends
// the first pass through the fog map's variant object.
//
// Blocks that do not fit in frame memory are left out (the command then
// goes without them); a command that does not fit is dropped by the shader
// core. A handle of 8192 or more, or one not in use, draws nothing. Missing
// partitions are reported and their work skipped. Times are ticks of
// 1/3000 s. Main thread only.
#ifndef ZANVIL_EFFECTS_WISKEL_HOST_WISKEL_MODULE_H_
#define ZANVIL_EFFECTS_WISKEL_HOST_WISKEL_MODULE_H_

#include <cstdint>

#include "effects/wiskel/wiskel.h"
#include "framework/math/vector_maths.h"
#include "framework/module/module.h"
#include "render/fog/fog_map_render.h"
#include "render/framework/views.h"
#include "services/streaming/resource_table.h"
#include "shadercore/frame/frame_memory.h"
#include "shadercore/objects/render_objects.h"

class IAllocator;
class MemoryPartition;
struct OrviColourRamp;

namespace Murlo {
struct Node;
}

namespace RFW {

// What a model draw hands the material draws: the object's matrices, light
// sets and fog for one mesh.
struct MeshDrawParams {
  const float* lightSet = nullptr;
  const float* lightSetB = nullptr;
  const float* worldMatrix = nullptr;
  const float* palette = nullptr;  // skinning block (blockC)
  const void* boneList = nullptr;  // (blockD)
  const float* shadowMatrix = nullptr;
  std::uint16_t shadowTile = 0;
  std::uint32_t colour = 0x80808080u;       // the tint
  std::uint32_t plainColour = 0x80808080u;  // colour of the unlit draw
  const FogRecord* fog = nullptr;
  const float* fogMatrix = nullptr;
  const cMatrix* viewMatrices = nullptr;
  std::uint32_t matrixCount = 0;
  const float* model = nullptr;          // its first 16 floats: the model's root matrix
  const float* rootTransform = nullptr;  // box: min x, y, z at [0..2], max x, y, z at [4..6]
};

}  // namespace RFW

// The caller's request bits of a draw; they never reach the command as they are.
enum WiskelDrawRequest : std::uint32_t {
  kWiskelDrawSkinned = 0x1,
  kWiskelDrawViewMatrices = 0x2,
  kWiskelDrawCameraBlock = 0x80,
  kWiskelDrawEnvironment = 0x200,
  kWiskelDrawFog = 0x2000,
};

// Where finished commands go (the shader core by default; tests record).
class WiskelCommandSink {
 public:
  virtual ~WiskelCommandSink() = default;
  virtual void Draw(ShaderCore::RenderObjectHandle handle, ShaderCore::DrawCommand* command);
  virtual void FogDraw(std::uint32_t flags, ShaderCore::DrawCommand* command,
                       ShaderCore::RenderObjectHandle handle, ShaderCore::RenderObjectHandle fogHandle,
                       const void* primitive, const float* matrix, const float* bones, const void* palette,
                       const float* fogMatrix, std::uint32_t fogColour);
};

// The library's host: render objects, textures, render targets and readers.
class WiskelModuleHost : public WiskelHost {
 public:
  WiskelObject CreatePassObject(WiskelTexture* texture, const WiskelPassState* state,
                                const char* layerGroupName, const char* layer, std::uint32_t slotKey,
                                std::uint32_t drawList, std::uint32_t flags, float lodBias,
                                const char* shaderName) override;
  void ReleaseObject(WiskelObject object) override;
  void ApplyShaderType(WiskelObject base, WiskelObject pass, std::uint32_t shaderType) override;
  void SetLodBias(WiskelObject object, float bias) override;
  void SetAlphaRef(WiskelObject object, std::uint32_t value) override;
  WiskelTexture* LoadTexture(const char* name, const WiskelPassState* state, bool ownerFlag) override;
  void ReleaseTexture(WiskelTexture* texture) override;
  bool TextureReady(WiskelTexture* texture) override;
  void BindRenderTarget(WiskelTexture* texture, const WiskelPassState* state,
                        const char* renderRegionName) override;
  std::uint32_t ReadSelection(WiskelReader* reader, std::int32_t time) override;
  WiskelReader* AttachSelectionReader(std::uint32_t owner, const WiskelGroup* group,
                                      const WiskelBinding* binding) override;
  WiskelReader* AttachStateReader(const WiskelGroup* group) override;
  void DetachReader(WiskelReader* reader) override;

  // The operations the library does not use.
  // The colour faded by the current distance ramp at the distance of the
  // reader's matrix from the camera; false without ramp or reader.
  bool FogColour(WiskelReader* matrixReader, std::uint32_t* colour);
  bool SharesSource(const WiskelReader* a, const WiskelReader* b);
  WiskelReader* AttachUVMatrixReader(std::uint32_t owner);
  void ReadMatrix(WiskelReader* reader, cMatrix* out);
  WiskelReader* AttachMatrixReader(std::uint32_t owner);
};

// Both Wiskel block types take every block and do their work on activation.
class WiskelBlockTypeHandler : public SAS::TypeHandler {
 public:
  bool CanHandle(void*, std::uint32_t, SAS::ResourceEntry*) override { return true; }
  bool Load(void*, std::uint32_t, SAS::ResourceEntry*) override { return true; }
  bool Unload(void*, std::uint32_t, SAS::ResourceEntry*) override { return true; }
};

// "WKR": material blocks are checked, kept and registered while active.
class WiskelMaterialTypeHandler : public WiskelBlockTypeHandler {
 public:
  bool Activate(void* data, std::uint32_t size, SAS::ResourceEntry* entry) override;
  bool Deactivate(void* data, std::uint32_t size, SAS::ResourceEntry* entry) override;
};

// "WKB": bind groups are checked, hashed and bound while active.
class WiskelGroupTypeHandler : public WiskelBlockTypeHandler {
 public:
  bool Activate(void* data, std::uint32_t size, SAS::ResourceEntry* entry) override;
  bool Deactivate(void* data, std::uint32_t size, SAS::ResourceEntry* entry) override;
};

class WiskelModule : public Module {
 public:
  // Finds the Murlo node of an owner (a model's reader node); null: none.
  using OwnerNodeFunction = Murlo::Node* (*)(std::uint32_t owner);
  using ResourceFunction = void (*)(const SAS::ResourceKey* key, IAllocator* partition);

  WiskelModule();
  ~WiskelModule() override;

  // The module made last, or null.
  static WiskelModule* Instance();

  const char* GetName() const override { return "WiskelModule"; }
  ModuleResult Init(void* initData) override;
  ModuleResult Shutdown() override;
  ModuleResult Start() override;
  ModuleResult Stop() override;
  ModuleResult RenderFrame(RFW::FrameData* frame, const std::int32_t* time) override;
  ModuleResult RenderView(RFW::View* view, const std::int32_t* time) override;
  void OnFailed() override {}
  std::int32_t GetPriority() const override { return 0; }

  // The general (lit, optionally fogged) draw.
  static void DrawPrimitive(const RFW::MeshDrawParams& params, WiskelHandle handle, const void* primitive,
                            std::uint32_t flags);
  // The unlit draw.
  static void DrawMesh(WiskelHandle handle, const RFW::MeshDrawParams& params, const void* primitive,
                       std::uint32_t flags);
  // The tinted draw.
  static void DrawModelMesh(const RFW::MeshDrawParams& params, WiskelHandle handle, const void* primitive,
                            std::uint32_t flags);
  static void CopyCamera(RFW::ViewCamera* destination, const RFW::ViewCamera* source);

  // The environment and camera blocks of one draw (first of the consecutive
  // matrices; null when frame memory had no room).
  static const float* EnvironmentBlock(const RFW::MeshDrawParams& params);
  static const float* CameraBlock(const RFW::MeshDrawParams& params);

  WiskelModuleHost& Host() { return host_; }
  SAS::TypeHandler& MaterialHandler() { return materials_; }
  SAS::TypeHandler& GroupHandler() { return groups_; }
  std::int32_t MurloTime() const { return murloTime_; }
  std::int32_t WiskelTime() const { return wiskelTime_; }
  const RFW::ViewCamera& DrawCamera() const { return drawCamera_; }
  const RFW::ViewCamera& FogCamera() const { return fogCamera_; }

  // Null: the shader core. The sink must outlive its use.
  static void SetCommandSink(WiskelCommandSink* sink);
  // Null: Pomkart's requests.
  static void SetResourceFunctions(ResourceFunction request, ResourceFunction release);
  static void SetOwnerNodeFunction(OwnerNodeFunction function);
  // The distance ramp FogColour applies (null: none).
  static void SetColourRamp(const OrviColourRamp* ramp);

  // Commands handed to the sink (fogged ones among them), blocks that
  // arrived, and those registered or bound now.
  struct Counts {
    std::uint64_t commands = 0;
    std::uint64_t fogged = 0;
    std::uint32_t materialsLoaded = 0;
    std::uint32_t groupsLoaded = 0;
    std::uint32_t materials = 0;
    std::uint32_t groups = 0;
  };
  static const Counts& GetCounts();

 private:
  MemoryPartition* partition_ = nullptr;
  std::int32_t murloTime_ = 0;
  std::int32_t wiskelTime_ = 0;
  RFW::ViewCamera fogCamera_;
  RFW::ViewCamera drawCamera_;
  WiskelModuleHost host_;
  WiskelMaterialTypeHandler materials_;
  WiskelGroupTypeHandler groups_;
  bool registered_ = false;
};

#endif  // ZANVIL_EFFECTS_WISKEL_HOST_WISKEL_MODULE_H_
