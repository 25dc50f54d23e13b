// The drawing half of a model: one `ModelRender` record per drawn copy of a
// loaded FPM8 model (model instances and skins hold one, and a second for
// their copy in the "FADE" layer). Binding the record to the loaded block
// takes the bounds and level-of-detail values from the model, loads its
// textures and creates one Wiskel material instance (with its render object)
// per model material; the draw routines then walk the model's groups,
// levels of detail, meshes and rigid parts, cull them and hand each visible
// mesh to the Wiskel host's material draws, or queue shadow-caster commands
// on a render object directly. Material creation may be deferred and spread
// over ticks (`ServicePendingLoads`, 2 ms per tick), though nothing turns
// that on by default.
//
// Bad model data draws less, never outside the block: a texture index past
// the model's texture list binds "InternalNoTexture", a mesh naming a
// material slot past the model's materials draws nothing, and a blend-shape
// channel past the weights counts as weight 0. A holder that is not a
// complete FPM8 model leaves the record bound but not ready, and every draw
// routine then does nothing. Records are not reentrant: draws build their
// per-frame data in the shader core's frame memory. Main thread only.
#ifndef ZANVIL_RENDER_MODELS_MODEL_RENDER_H_
#define ZANVIL_RENDER_MODELS_MODEL_RENDER_H_

#include <cstdint>

#include "effects/wiskel/wiskel.h"
#include "effects/wiskel_host/wiskel_module.h"
#include "framework/math/vector_maths.h"
#include "render/fog/fog_map_render.h"
#include "render/framework/views.h"
#include "render/lights/lights.h"
#include "shadercore/frame/projections.h"
#include "shadercore/objects/render_objects.h"

namespace ShaderCore {
class EngineTexture;
struct Primitive;
}  // namespace ShaderCore

namespace RFW {

enum ModelRenderFlag : std::uint32_t {
  kModelBound = 1u << 0,  // textures requested
  kModelReadyA = 1u << 1,
  kModelReady = 1u << 2,  // gates every draw routine
  kModelAlternateLights = 1u << 3,
  kModelShadowReceiver = 1u << 4,
};
constexpr std::uint32_t kModelSortBaseShift = 5;

// Model kinds (model record offset 136).
enum ModelKind : std::uint32_t {
  kModelKindWorld = 1,
  kModelKindProp = 2,
  kModelKindProp2 = 3,
  kModelKindCharacter = 4,
};

constexpr std::uint32_t kNoShadowTile = 0xffff;

// The shadow render's tile table: entries written by DrawShadowTiles at a
// running position that starts at 1 each frame (0 means "no entries"), and
// read back by the shadow-receiving draws from each record's paletteCursor.
struct ShadowTileTable {
  static constexpr std::uint32_t kEntries = 4096;
  std::uint16_t entries[kEntries];
  std::uint32_t position;  // next entry to write
  std::uint32_t counter;   // next tile code
};

// What one draw routine call is given; each routine reads the fields its
// row of the draw table names and ignores the others.
struct ModelDraw {
  // Level-of-detail choice (null: level 0 of every group).
  const ViewCamera* camera = nullptr;
  // The world matrix; the group members take one per group, in group order.
  const cMatrix* world = nullptr;
  std::uint32_t worldCount = 1;
  // Object-to-view matrices (world x view; the group members one per group
  // when matrixCount equals worldCount): the matrix of the draw commands,
  // since the shader core applies only the target's projection, and the
  // material draws' view matrices. Null: the world matrix is used.
  const cMatrix* viewMatrices = nullptr;
  std::uint32_t matrixCount = 1;
  // Culling view-projection; null: the current render target's.
  const cMatrix* cullViewProjection = nullptr;
  const LightList* lights = nullptr;
  const FogRecord* fog = nullptr;
  // Shadow-receiver matrix (world to shadow map), or null.
  const cMatrix* shadowMatrix = nullptr;
  // Or-ed into every mesh's draw flags.
  std::uint32_t flags = 0;
  // The tint of the tinted members, the flat colour of the unlit ones.
  std::uint32_t colour = 0;
  // Skinned members: the bone matrices (16 floats each), the level to draw
  // and the model's blend-shape weights (null: none).
  const float* palette = nullptr;
  std::uint32_t lod = 0;
  const float* blendWeights = nullptr;
  std::uint32_t blendWeightCount = 0;
};

struct ModelRender {
  cVector boundsMin{3.4028235e38f, 3.4028235e38f, 3.4028235e38f, 0.0f};
  cVector boundsMax{-3.4028235e38f, -3.4028235e38f, -3.4028235e38f, 0.0f};
  cVector boundsCentre{0.0f, 0.0f, 0.0f, 0.0f};
  std::uint32_t flags = 0;
  float radius = 0.0f;
  float lodSize = 0.0f;
  float half = 0.5f;  // not read
  float lodDistanceScale = 0.25f;
  std::uint32_t maxLodCount = 0;
  // The loaded FPM8 block (the holder); null while not ready.
  std::uint8_t* model = nullptr;
  const void* modelReference = nullptr;
  const char* name = "";
  const char* layerName = nullptr;
  std::uint32_t lastDrawnFrame = 0;
  WiskelHandle* materialHandles = nullptr;
  WiskelHandle* boundHandles = nullptr;
  ShaderCore::EngineTexture** textures = nullptr;
  std::uint32_t fadeCopy = 0;
  // Non-null when the model's meshes are stored relative to its root
  // matrix: then the model's box (min at [0..2], max at [4..6]), which is
  // this record's own boundsMin and boundsMax (records are never moved).
  const float* rootTransform = nullptr;
  std::int32_t pendingMaterial = -1;
  ModelRender* nextPending = nullptr;
  std::int32_t streamId = 0;
  std::uint32_t wiskelOwner = 0;
  std::int16_t reservedA = -1;
  std::uint16_t reservedB = 0;
  std::uint16_t paletteCursor = 0;
  // Ours: the binding block and its size, and the holder's size.
  void* block = nullptr;
  std::uint32_t blockBytes = 0;
  std::uint32_t modelBytes = 0;

  // Record set-up.
  static void Init(bool shadowReceiver, std::uint32_t sortBase, ModelRender* record,
                   const void* modelReference, const char* layerName, bool fadeCopy);
  static void ResetForFade(ModelRender* record);

  // The model record inside the bound block (null when not ready), and the
  // model's kind (0 when not ready).
  static std::uint8_t* ModelRecord(const ModelRender* record);
  static std::uint32_t ModelKind(const ModelRender* record);
  static std::uint32_t MaterialCount(const ModelRender* record);
  static std::uint32_t TextureCount(const ModelRender* record);

  // Materials.
  static void CreateMaterialObject(std::uint32_t materialIndex, ModelRender* record, const char* materialName,
                                   ShaderCore::EngineTexture* normalMapOverride,
                                   ShaderCore::EngineTexture* specularOverride,
                                   const void* extraDataOverride);
  // Writes the base name (at most 63 characters and a terminator) into
  // `out` (64 bytes); answers whether the entry has option letters.
  static bool BuildShaderName(std::uint32_t shaderType, std::uint32_t optionBits, char* out);
  static bool IsNormalMap(const ShaderCore::EngineTexture* texture);
  static bool IsSpecularMap(const ShaderCore::EngineTexture* texture);
  static std::uint32_t GetMaterialCount(const ModelRender* record);
  static std::uint32_t MapMaterialIndex(const ModelRender* record, std::uint32_t visibleIndex);
  // For game objects: the bound model's material slots, light maps
  // included (0 while no model is bound), and the render object of a
  // visible material (0 without one, or for a material handle outside the
  // instance table).
  static std::uint32_t CountMaterialSlots(const ModelRender* record);
  static ShaderCore::RenderObjectHandle GetMaterialRenderObject(std::uint32_t visibleIndex,
                                                                const ModelRender* record);
  // The name of a visible material (its render object's stage-0 texture);
  // "" when there is none.
  static const char* GetMaterialName(const ModelRender* record, std::uint32_t visibleIndex);
  static void SetMaterial(ModelRender* record, std::uint32_t visibleIndex, const char* materialName,
                          ShaderCore::EngineTexture* normalMapOverride,
                          ShaderCore::EngineTexture* specularOverride, const void* pixelBlockOverride);
  static void RestoreMaterial(ModelRender* record, std::uint32_t visibleIndex);
  static bool AllMaterialsReady(const ModelRender* record);
  static void ClearWriteMasks(ModelRender* record);

  // Level of detail and culling.
  static bool IsTooSmall(ModelRender* record, const View& view, const cMatrix& worldMatrix);
  static std::int32_t SelectLod(const ModelRender* record, const cVector& point, const View& view);

  // Lighting helpers. The scratch list is shared: valid until the next call.
  static const LightList* GetAlternateLights(const LightList& lights);
  static const ShaderCore::Primitive* ApplyBlendShapes(const ModelRender* record, const std::uint8_t* mesh,
                                                       const float* weights, std::uint32_t weightCount);

  // Binding, deferred creation and release.
  static void BindTextures(std::uint8_t* holder, const void* modelReference, ModelRender* record,
                           std::uint32_t resourceSize, std::uint32_t wiskelOwner);
  static bool StepPendingMaterial(ModelRender* record);
  static void ServicePendingLoads();
  static void RequestTextures(const ModelRender* record);
  static void ReleaseTextures(const ModelRender* record);
  static void Release(ModelRender* record);
  // The deferred-creation switch (off: materials are made during the bind).
  static void SetDeferredCreation(bool on);
  static bool DeferredCreation();
  static ModelRender* PendingHead();

  // The two framework set-up objects ("WORLD" and "GLASS"); made when the
  // render framework starts, released when it stops.
  static void CreateSetupObjects();
  static void ReleaseSetupObjects();
  static ShaderCore::RenderObjectHandle SetupObject(int which);

  // The shadow render's tile table that the shadow-receiving draws read
  // (null: no tiles).
  static void SetShadowTileTable(const ShadowTileTable* table);

  // Mesh draw routines: false (nothing drawn) unless the record is ready
  // and no material creation is pending.
  static bool Draw(ModelRender* record, const ModelDraw& draw);
  static bool DrawTintedFogged(ModelRender* record, const ModelDraw& draw);
  static bool DrawTinted(ModelRender* record, const ModelDraw& draw);
  static bool DrawMeshLitFogged(ModelRender* record, const ModelDraw& draw);
  static bool DrawMeshLit(ModelRender* record, const ModelDraw& draw);
  static bool DrawMeshLitTintedFogged(ModelRender* record, const ModelDraw& draw);
  static bool DrawMeshVariant(ModelRender* record, const ModelDraw& draw);
  static bool DrawUnlit(ModelRender* record, const ModelDraw& draw);
  static bool DrawGroups(ModelRender* record, const ModelDraw& draw);
  static bool DrawGroupsMeshLit(ModelRender* record, const ModelDraw& draw);
  static bool DrawGroupsFogged(ModelRender* record, const ModelDraw& draw);
  static bool DrawGroupsMeshLitFogged(ModelRender* record, const ModelDraw& draw);
  static bool DrawSkinnedLod(ModelRender* record, const ModelDraw& draw);
  static bool DrawSkinned(ModelRender* record, const ModelDraw& draw);
  static bool DrawSkinnedTinted(ModelRender* record, const ModelDraw& draw);
  static bool DrawSkinnedSimple(ModelRender* record, const ModelDraw& draw);
  static bool DrawSkinnedUnlit(ModelRender* record, const ModelDraw& draw);

  // Shadow casters, queued on `object` without the Wiskel host.
  static bool DrawShadowCasterSkinned(ModelRender* record, const cMatrix& worldMatrix, const float* palette,
                                      const float* blendWeights, std::uint32_t blendWeightCount,
                                      ShaderCore::RenderObjectHandle object);
  static bool DrawShadowCasterGroups(ModelRender* record, const cMatrix* groupMatrices,
                                     std::uint32_t groupCount, const cMatrix& worldMatrix,
                                     ShaderCore::RenderObjectHandle object);
  // Tiles the casters of the shadow map: `region` is the receiver region
  // (only x and z are read); a palette draws the meshes skinned and gives
  // one tile code per model, as shadow type 9 does.
  // Coded meshes are drawn into the shadow view's target with the tile's
  // offset and the rows of world x the shadow view's view-projection.
  static bool DrawShadowTiles(const View& shadowView, ModelRender* record, const cMatrix& worldMatrix,
                              const ShaderCore::Box& region, const float* palette,
                              ShaderCore::RenderObjectHandle object, std::int32_t shadowType,
                              ShadowTileTable* tiles);
};

// The deferred-creation list as the streaming system sees it.
namespace PendingBindings {
// True while no bound model waits for its material objects.
bool IsEmpty();
}  // namespace PendingBindings

}  // namespace RFW

#endif  // ZANVIL_RENDER_MODELS_MODEL_RENDER_H_
