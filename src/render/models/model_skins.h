// Skinned models. `ModelSkinManager` owns `RFW::ModelSkin`: a model (a "QV3"
// FPM8 file, loaded as for model instances) whose meshes follow a pose that
// the game publishes every update under one Murlo node: either a bone stack
// ("BONESTACK", cSkinBones) with blend-shape weights ("BLENDSHAPES",
// cSkinBlendShapes), or an animation actor ("ACTOR", cTrevoActor) that the
// skin evaluates itself at the game time ("GAMETIME", seconds) from a root
// matrix ("LOCATOR"). Once per view the manager poses every skin of its main
// list, culls it, builds the bone palette of the chosen level of detail in
// frame memory and draws it through the model render's skinned draws. The
// game's animation and creature plug-ins create, bind, fade and destroy
// skins.
//
// The model's bones are matched by name to the source once (upper-cased,
// letters, digits and '_' kept): to the actor skeleton's channels or to the
// bone stack's "BONES" element names; blend shapes to the skeleton's float
// channels or the "WEIGHTS" element names. A shape without a match reads
// source weight 63, and model weight 63 always reads 0.
//
// Bad input draws nothing or less, never outside a block: a model of more
// than 128 bones or 64 blend shapes is refused (reported once, never drawn);
// a skin without actor or bone stack, or whose bones cannot be matched,
// draws nothing; palette slots whose tables lie outside the file or name no
// bone take the identity, and a level has at most 128 slots; a locator or
// lighting bone name that does not fit "BONESTACK.BONES." in 64 bytes gets no
// reader; an actor or bone-stack variable of another size is not read.
// Skins come from "PartitionModelSkin" and fade records from
// "PartitionModelRender"; a missing partition is reported ("Couldn't find
// partition %s") and creation then answers null.
//
// Matrices are row-vector 4x4 floats; Murlo stamps are 1/3000 s; the actor
// is evaluated at GAMETIME seconds. Main thread only; poses, palettes and
// the scratch bone stack live for the current frame.
#ifndef ZANVIL_RENDER_MODELS_MODEL_SKINS_H_
#define ZANVIL_RENDER_MODELS_MODEL_SKINS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "framework/math/vector_maths.h"
#include "framework/module/module.h"
#include "render/framework/views.h"
#include "render/framework/zone_visibility.h"
#include "render/lights/lights.h"
#include "render/models/model_render.h"
#include "services/streaming/resource_table.h"
#include "shadercore/frame/projections.h"
#include "shadercore/objects/render_objects.h"

class MemoryPartition;
struct AnimSkeleton;
struct cSkinBlendShapes;
struct cSkinBones;
struct cTrevoActor;

namespace RFW {

struct MurloReader;
struct ModelSkin;

constexpr std::uint32_t kSkinMaxBones = 128;
constexpr std::uint32_t kSkinMaxBlendShapes = 64;
// The model weight that a shape without a source reads (always 0).
constexpr std::uint32_t kSkinUnmatchedShape = 63;
constexpr std::uint8_t kSkinNoBone = 255;

enum SkinFlag : std::uint32_t {
  kSkinLocatorMask = 0xff,  // index of the locator bone among the model's bones
  kSkinAnimated = 0x100,
  kSkinKind3 = 0x200,
};

// A pose in the stored layout of cSkinBones: the bone count, then matrix 0
// (the root, the skin's own matrix) and matrix i + 1 for bone i, which is
// also the layout an actor's bone matrices are built in.
struct alignas(32) SkinPose {
  std::uint32_t count;
  std::uint8_t pad[60];
  cMatrix matrices[kSkinMaxBones + 1];

  const cMatrix& Root() const { return matrices[0]; }
  const cMatrix& Bone(std::uint32_t i) const { return matrices[1 + i]; }
  // Count 0, every matrix the identity.
  void Reset();
};
static_assert(sizeof(SkinPose) == 8320, "a pose has the layout of cSkinBones");

// Binds a skin to its "QV3" resource.
class SkinListener final : public SAS::ResourceListener {
 public:
  void OnLoaded(void* data, std::uint32_t size, SAS::ResourceEntry* entry) override;
  void OnUnloaded(void* data, std::uint32_t size, SAS::ResourceEntry* entry) override;
  void OnRebound(void* data, std::uint32_t size, SAS::ResourceEntry* entry) override;
  bool IsLoaded() const override { return mpData != nullptr; }

  ModelSkin* skin = nullptr;
};

struct ModelSkin {
  ModelRender render;
  ModelRender* fadeRecord;
  SkinListener listener;
  std::uint16_t boneMapReady;
  std::uint8_t bonesMissing;
  // Ours: 1 when the model has more bones or blend shapes than the maps hold.
  std::uint8_t refused;
  std::uint8_t boneMap[kSkinMaxBones];
  std::uint8_t blendShapeMap[kSkinMaxBlendShapes];
  std::uint32_t subordinate;
  MurloReader* boneStackReader;
  MurloReader* blendShapeReader;
  MurloReader* actorReader;
  MurloReader* locatorReader;
  MurloReader* gameTimeReader;
  MurloReader* locatorBoneReader;
  MurloReader* lightingBoneReader;
  // "SELECTIONEFFECT": the player's selection of the object, tinting its
  // lights as a rigid model's are (0 when unbound or unwritten).
  MurloReader* selectionReader;
  std::uint32_t skinFlags;
  std::uint32_t colour;
  float fade;
  float opacity;
  std::uint32_t lightGroups;
  const char* layerName;
  // Copied; a node path longer than this is not bound.
  char nodeName[64];
  std::int32_t renderType;
  LightList lightSet;
  cMatrix worldMatrix;
  ShaderCore::Box bounds;  // in the skin's frame
  cMatrix lightingMatrix;
  const LightList* lightSetPointer;
  std::uint32_t modelWeightCount;
  float modelWeights[kSkinMaxBlendShapes];
  std::uint32_t sourceWeightCount;
  float sourceWeights[kSkinMaxBlendShapes];
  cVector lightCentre;
  cVector dominantDirection;
  float dominantWeight;
  std::int32_t regatherCountdown;
  std::int32_t zoneView;
  ZoneMask zoneMask;
  ZoneMask lightZoneMask;
  ModelSkin* next;
  ModelSkin* prev;
  // Ours: the animator source the materials carry (the bone-stack reader's).
  std::uint32_t animatorSource;
};

}  // namespace RFW

class ModelSkinManager final : public Module {
 public:
  ModelSkinManager();
  ~ModelSkinManager() override;

  // The manager made last, or null.
  static ModelSkinManager* Instance();

  const char* GetName() const override { return "ModelSkinManager"; }
  ModuleResult Init(void* initData) override;
  ModuleResult Shutdown() override;
  ModuleResult Start() override { return ModuleResult::NotImplemented; }
  ModuleResult Stop() override { return ModuleResult::NotImplemented; }
  ModuleResult Reserved() override { return ModuleResult::NotImplemented; }
  ModuleResult Update(const std::int32_t* time) override;
  ModuleResult LateUpdate(const std::int32_t*) override { return ModuleResult::NotImplemented; }
  ModuleResult RenderFrame(RFW::FrameData*, const std::int32_t*) override { return ModuleResult::Done; }
  ModuleResult RenderView(RFW::View* view, const std::int32_t* time) override;
  void OnFailed() override {}
  std::int32_t GetPriority() const override { return 0; }

  // `modelReference`: a caller-owned record whose first 32-bit word is the
  // hash of the model's base name; it must outlive the skin. Null reference,
  // no partition or no room: null.
  static RFW::ModelSkin* CreateSkin(const void* modelReference, ModelSkinManager* manager);
  static void DestroySkin(ModelSkinManager* manager, RFW::ModelSkin* skin);
  // Subordinate skins are not drawn by the manager.
  static void SetSubordinate(RFW::ModelSkin* skin, ModelSkinManager* manager, std::uint32_t subordinate);
  static void SetFade(ModelSkinManager* manager, RFW::ModelSkin* skin, bool on);
  // An unknown layer, or the one in use, changes nothing.
  static void SetLayer(RFW::ModelSkin* skin, const char* layerName);
  // Attaches the skin's readers under `nodeName` (copied) with stamp `time`.
  static void BindVariables(std::int32_t time, const char* nodeName, RFW::ModelSkin* skin);
  // The model's bone count; 0 without skin, model or skeleton.
  static std::uint32_t GetBoneCount(const RFW::ModelSkin* skin);

  // The steps of one draw, for the shadow pass. Poses the skin at `stamp`
  // into `pose` (world matrix, bounds, model weights; the lighting matrix
  // too when asked); false when nothing can be drawn.
  static bool UpdatePose(RFW::ModelSkin* skin, RFW::SkinPose& pose, std::int32_t stamp, bool lighting);
  // The bone palette of level `lod` in frame memory (16 floats an entry);
  // `count` gets its entry count. Null when the skin has none or frame
  // memory is full.
  static const float* BuildBonePalette(RFW::ModelSkin* skin, RFW::SkinPose& pose, std::uint32_t lod,
                                       std::int32_t stamp, std::uint32_t* count);
  // Matches the model's bones to the source once; false while it cannot.
  static bool MatchBones(RFW::ModelSkin* skin, std::int32_t stamp);

  // The writer's side of a bone stack, for game code that publishes one.
  // The names of the skeleton's bones as the skin's model calls them: bone b
  // takes the name of the model bone that plays b's channel (matched as an
  // actor is matched); a bone the model does not name gets "". False while
  // the skin's model is not loaded or has no skeleton block.
  static bool SkeletonBoneNames(const RFW::ModelSkin* skin, const AnimSkeleton& skeleton,
                                std::vector<std::string>* names);
  // The pose an actor gives at `time` from `root`, as a bone stack (the
  // skeleton's bones, at most 128, after the root) and the weights of its
  // float channels (at most 64). The actor is evaluated on a copy. False
  // without a skeleton.
  static bool BuildBoneStack(const cTrevoActor& actor, const cMatrix& root, float time, cSkinBones* bones,
                             cSkinBlendShapes* weights);

  RFW::ModelSkin* MainHead() const { return main_; }
  RFW::ModelSkin* SubordinateHead() const { return subordinate_; }
  ShaderCore::RenderObjectHandle CharsObject() const { return charsObject_; }
  std::uint32_t UpdateCount() const { return updates_; }

 private:
  static void Link(RFW::ModelSkin*& head, RFW::ModelSkin* skin);
  static void Unlink(RFW::ModelSkin*& head, RFW::ModelSkin* skin);
  void DrawSkin(RFW::ModelSkin* skin, const RFW::View& view, const RFW::View*& loaded, bool zoneTesting,
                bool zoneCamera, std::int32_t stamp);

  RFW::ModelSkin* main_ = nullptr;
  RFW::ModelSkin* subordinate_ = nullptr;
  MemoryPartition* skins_ = nullptr;
  MemoryPartition* fadeRecords_ = nullptr;
  MemoryPartition* subordinates_ = nullptr;
  std::uint32_t updates_ = 0;
  ShaderCore::RenderObjectHandle charsObject_ = 0;
  RFW::SkinPose pose_;
};

#endif  // ZANVIL_RENDER_MODELS_MODEL_SKINS_H_
