// Game objects: the pool of 384 objects, their plug-in components, creation
// from dictionary entries and destruction, and the per-update pass.
//
// Every object of a level is a `GameObject` record taken from a fixed pool in
// "PartitionGameObjectManager", made from a `GameObjectDictionaryEntry` data
// object: one record per part of the entry, chained by references, each with
// up to seven components made by the plug-ins installed in the manager's
// table (AI, Creature, Animation, Physics, Render, SpatialGrid, VFX). Play-time
// objects (flag 0x10) and kind-1 objects (previews, magnets, props) take their
// records and components from the upper half of each pool first.
//
// Identifiers: an object's id is the name hash of its instance name unless
// the caller gives one; a clash with a live object steps the id by 99 until
// it is free, while an explicit id is kept even when it clashes. References
// (`datamodel::ObjectReference`) bind by id when an object is created and are
// parked again when it is destroyed.
//
// The stored dictionary records are read in place from the data model's
// converted blocks; their 32-bit address words are resolved against that
// block, and the run-time state that the stored layout used to keep in them
// (the entry's data object, the descriptors' asset clients) lives in side
// tables of the manager.
//
// Threading: main thread only, nothing locks. Full pools give null and the
// caller goes on without the object or component; unknown entries give null;
// missing partitions are reported with "Couldn't find partition %s".
#ifndef ZANVIL_OBJECTS_GOB_GAME_OBJECTS_H_
#define ZANVIL_OBJECTS_GOB_GAME_OBJECTS_H_

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "datamodel/core/data_types.h"
#include "datamodel/reference/object_reference.h"
#include "datamodel/schema_objects/schema_objects.h"
#include "framework/memory/block_allocators/orvi_block_alloc.h"
#include "framework/math/vector_maths.h"
#include "objects/collision/collision_mesh.h"
#include "services/streaming/resource_table.h"

class IAllocator;
class MemoryPartition;
namespace RFW {
struct MurloReader;
}

namespace gob {

using datamodel::GameObjectDescriptor;
using datamodel::GameObjectDictionaryEntry;

constexpr uint32_t kObjectPoolSize = 384;
constexpr uint32_t kIdStep = 99;
constexpr int kPluginCount = 7;
constexpr int kNameSize = 48;
constexpr int kMaxSelectionKeys = 32;

enum PluginSlot : int {
  kPluginAI = 0,
  kPluginCreature = 1,
  kPluginAnimation = 2,
  kPluginPhysics = 3,
  kPluginRender = 4,
  kPluginSpatialGrid = 5,
  kPluginVFX = 6,
};

// Every bit of GameObject::flags, named once; the gameplay and physics code
// that tests a bit takes its name from here.
enum GameObjectFlags : uint32_t {
  kFlagMirrored = 0x1,
  kFlagPlacedByPlayer = 0x2,
  kFlagPickupTouched = 0x4,     // a pickup the play touched this run
  kFlagPickupCollected = 0x8,   // ...and collected
  kFlagCreatedInPlay = 0x10,    // projectiles and spawns; stopping play destroys them
  kFlagMagnetHeld = 0x20,
  kFlagFromLayout = 0x40,
  kFlagStartObject = 0x100,     // the objective's start ("object A")
  kFlagGoalObject = 0x200,
  kFlagKeyObject = 0x400,
  kFlagCameraTracked = 0x800,   // the play camera follows it
  kFlagFailIfFallsOut = 0x1000, // the puzzle fails when it leaves the level
};

enum GameObjectState : int32_t { kStateLoading = 0, kStateFadingIn = 1, kStateActive = 2 };

class GameObject;

class GameObjectComponent {
 public:
  virtual ~GameObjectComponent() = default;
  // Binds the component to its part; called once all parts exist.
  virtual void Setup(const GameObjectDescriptor* part) = 0;
  // Releases what Setup took; called before the destructor.
  virtual void Shutdown() = 0;
  // Whether the component's models and skins are loaded and ready.
  virtual bool IsLoaded() const { return true; }
  // Whether Setup found what it needed; the creature plug-in answers it
  // (an object "has a creature" only when its creature component is set up).
  virtual bool IsSetUp() const { return false; }
  // The fade written to the component's models (0 opaque).
  virtual void SetModelFade(float fade) { (void)fade; }
  virtual float GetModelFade() const { return 0.0f; }
  // The model the selection tint goes to: whether it is loaded, the
  // material-animation keys of its visible materials in material order, and
  // the write of the state into its "SELECTIONEFFECT" variable.
  virtual bool SelectionModelLoaded() const { return false; }
  virtual int32_t SelectionAnimationKeys(uint32_t* keys, int32_t max) const {
    (void)keys;
    (void)max;
    return 0;
  }
  virtual void WriteSelectionState(int32_t state) { (void)state; }
  // The physics component's pointer-test switch and the models' hidden flag.
  virtual void SetPointerTestEnabled(bool enabled) { (void)enabled; }
  virtual void SetHidden(bool hidden) { (void)hidden; }

  GameObject* owner = nullptr;
};

// A fresh walk over a plug-in's live components, in block order.
class ComponentIterator {
 public:
  explicit ComponentIterator(const OrviBlockAlloc& pool) : mBlocks(pool) {}
  GameObjectComponent* Next() { return static_cast<GameObjectComponent*>(mBlocks.Next()); }

 private:
  OrviBlockIterator mBlocks;
};

class GameObjectPlugin {
 public:
  virtual ~GameObjectPlugin() = default;
  virtual void Init() {}
  virtual void Shutdown() {}
  virtual void Update(ComponentIterator& components) { (void)components; }
  // Once per view after the world matrices are final.
  virtual void RenderView(void* view) { (void)view; }
  virtual void BindEntryAssets(const GameObjectDictionaryEntry* entry) { (void)entry; }
  virtual void ReleaseEntryAssets(const GameObjectDictionaryEntry* entry) { (void)entry; }
  // Constructs the component in a zeroed block of `ComponentSize` bytes.
  virtual GameObjectComponent* ConstructComponent(void* block) = 0;
  virtual uint32_t ComponentSize() const = 0;

  // Null when the pool is full.
  GameObjectComponent* CreateComponent(GameObject* object);
  // Destructor without freeing, then the block back to the pool.
  void DestroyComponent(GameObjectComponent* component);

  OrviBlockAlloc pool;
};

// A plug-in whose components are `T` and that does nothing else.
template <class T>
class SimplePlugin : public GameObjectPlugin {
 public:
  GameObjectComponent* ConstructComponent(void* block) override { return new (block) T(); }
  uint32_t ComponentSize() const override { return sizeof(T); }
};

class GameObject : public datamodel::ReferenceTarget {
 public:
  uint32_t GetId() const { return id; }
  // Copies at most 47 characters; the id is the hash of the whole name.
  void SetName(const char* name);
  bool IsWorldObject() const;
  bool IsVehicle() const;
  void SetPhysicsEnabled(bool value);
  void ExtendBoundsByPoints(const float (*points)[2], int count);
  void ExtendBoundsBySquare(float half, float x, float y);
  void ExtendBounds(const float box[6]);
  void ComputeScale();
  float GetScaleFactor() const;
  void UpdateMatrixScale();
  void UpdatePickingCollision();
  bool Overlaps(GameObject* other, bool flag);
  float GetFade() const;
  void UpdateFade();
  bool AreResourcesLoaded() const;
  bool IsAttached();
  bool HasCreature() const;
  GameObject* GetRoot();
  GameObject* GetNextPart() const;
  void SetMaterialSource(GameObject* source);
  // Requests the tint (selection_effect.h) and applies it; with allParts
  // for every following part of the chain too.
  void SetSelectionEffect(int32_t state, bool allParts = true);
  // Brings the applied tint to the requested one where the models allow.
  void ApplySelectionEffect();
  void SetModelParameter(bool hidden);
  // The matrix the object is drawn with, moved by (localX, localY) in its
  // own frame: the world matrix (mirrored rows 0 and 2 negated) shifted by
  // the part's render position, with the rotation rows made orthonormal.
  void UpdateRenderMatrix(cMatrix* out, float localX, float localY) const;

  // The part's collision meshes once loaded, else null.
  const CollisionMesh* GetHighMesh() const;
  const CollisionMesh* GetLowMesh() const;

  cMatrix matrix;
  char name[kNameSize];
  uint32_t flags;
  const GameObjectDictionaryEntry* entry;
  const GameObjectDescriptor* part;
  GameObjectComponent* components[kPluginCount];
  datamodel::ObjectReference rootRef;
  datamodel::ObjectReference nextPartRef;
  int32_t kind;
  int32_t role;
  uint32_t entryHash;
  int32_t appliedSelection;
  int32_t requestedSelection;
  GameObject* materialSource;
  uint8_t boundsEmpty;
  float scaleFactor;
  float bounds[6];  // min x, max x, min y, max y, min z, max z
  float biggestSize;
  float scaledSize;
  RFW::MurloReader* positionReader;
  PickingCollision picking;
  uint8_t selectionBindingsHeld;
  uint8_t selectionKeyCount;
  uint32_t selectionKeys[kMaxSelectionKeys];
  uint32_t attachedTo;
  uint8_t attachedCache;
  uint8_t attachedStale;
  float fade;
  uint8_t pickingPending;
  cMatrix normalised;
  float axisScales[3];
  float fadeTimer;
  int32_t state;

 private:
  friend class GameObjectManager;
  void AcquireSelectionBindings(GameObjectComponent* model);
  void ReleaseSelectionBindings();
  void Init();
  void Reset(const cMatrix& m, const GameObjectDescriptor* p, const GameObjectDictionaryEntry* e, int32_t k,
             uint32_t f);
};

// The run-time side of a dictionary part: its three collision asset clients.
struct PartAssets {
  SAS::ResourceListener objectCollision;  // "GOC"
  SAS::ResourceListener pickingHigh;      // "COL"
  SAS::ResourceListener pickingLow;       // "GOC3D"
};

// How entry resources are requested; the loose-file loader by default.
struct ResourceCalls {
  void (*request)(const SAS::ResourceKey* key, IAllocator* partition) = nullptr;
  void (*release)(const SAS::ResourceKey* key, IAllocator* partition) = nullptr;
};

class GameObjectManager {
 public:
  static GameObjectManager& Get();

  // Puts a plug-in in its table slot; call before Init. Null empties it.
  void InstallPlugin(int slot, GameObjectPlugin* plugin);
  GameObjectPlugin* GetPlugin(int slot) const { return mPlugins[slot]; }
  void SetResourceCalls(const ResourceCalls& calls);
  // Tried when an object is given a material source; true when it copied.
  using MaterialCopyFn = bool (*)(GameObject* target, GameObject* source);
  void SetMaterialCopy(MaterialCopyFn fn) { mMaterialCopy = fn; }
  // The copy when both objects have render components; true when it copied.
  bool TryMaterialCopy(GameObject* target, GameObject* source);

  void Init();
  void Shutdown();
  bool IsInitialised() const { return mInitialised; }

  const GameObjectDictionaryEntry* FindDictionaryEntry(const char* name) const;
  const GameObjectDictionaryEntry* FindDictionaryEntryByHash(uint32_t hash) const;
  const GameObjectDictionaryEntry* GetDictionaryEntry(int n) const;
  int GetDictionaryEntryCount() const { return mEntryCount; }
  // The data object that holds a bound entry, or null.
  datamodel::DataObject* GetEntryDataObject(const GameObjectDictionaryEntry* entry) const;
  // The block an entry's address words resolve against.
  const datamodel::StoredBlock* GetEntryBlock(const GameObjectDictionaryEntry* entry) const;
  const GameObjectDescriptor* GetPart(const GameObjectDictionaryEntry* entry, uint32_t i) const;
  uint32_t GetPartCount(const GameObjectDictionaryEntry* entry) const;
  // A stored text of an entry's block ("" for none).
  const char* Text(const GameObjectDictionaryEntry* entry, const datamodel::StoredString& s) const;
  PartAssets* GetPartAssets(const GameObjectDescriptor* part) const;
  // The default creation a layout names (its "CRE" resource, attached while
  // the layout is bound); null when it names none.
  const SAS::ResourceListener* GetLayoutCreation(const datamodel::Layout* layout) const;

  GameObject* CreateObject(const char* dictionaryName, const char* instanceName, const cMatrix& m,
                           int32_t kind, uint32_t flags, uint32_t explicitId = 0,
                           const uint32_t* partIds = nullptr);
  GameObject* CreateObjectFromEntry(uint32_t explicitId, uint32_t entryHash, const char* instanceName,
                                    const cMatrix& m, int32_t kind, uint32_t flags,
                                    const uint32_t* partIds = nullptr);
  void DestroyObject(GameObject* object);
  // The props (kind 1) attached to the object, and those attached to them,
  // each once, the farthest first: the order they must be deleted in before
  // the object. Attachments come from saved and downloaded records, so
  // they may form rings; the walk ends all the same.
  void CollectAttachedProps(GameObject* object, std::vector<GameObject*>* props) const;
  GameObject* FindObjectById(uint32_t id) const;
  void RequestEntryResources(const GameObjectDictionaryEntry* entry);
  void ReleaseEntryResources(const GameObjectDictionaryEntry* entry);
  bool IsOverlappingAny(GameObject* excludedA, GameObject* excludedB, GameObject* excludedC,
                        GameObject* object, bool flag);
  void Update();
  // Every plug-in's per-view pass.
  void RenderView(void* view);
  uint32_t GetUpdateWord() const { return mUpdateStamp; }

  // Live objects in slot order, any kind.
  GameObject* FirstObject() const { return NextObject(nullptr); }
  GameObject* NextObject(const GameObject* after) const;
  const OrviBlockAlloc& GetObjectPool() const { return mPool; }
  MemoryPartition* GetPartition(int which) const { return mPartitions[which]; }

  enum PartitionIndex {
    kCollisionHigh,
    kCollisionLow,
    kMesh,
    kOefDefs,
    kMotionBanks,
    kSkeletons,
    kPartitionCount
  };

 private:
  GameObjectManager();
  struct EntryClient : datamodel::DataTypeClient {
    EntryClient();
    void OnBind(datamodel::DataObject* object) override;
    void OnUnbind(datamodel::DataObject* object) override;
  };
  struct LayoutClient : datamodel::DataTypeClient {
    LayoutClient();
    void OnBind(datamodel::DataObject* object) override;
    void OnUnbind(datamodel::DataObject* object) override;
  };
  void BindEntry(datamodel::DataObject* object);
  void UnbindEntry(datamodel::DataObject* object);
  void BindLayout(datamodel::DataObject* object);
  void UnbindLayout(datamodel::DataObject* object);
  void RefreshEntryCount();
  uint32_t NextFreeId(uint32_t id) const;
  void SetStartWord(OrviBlockAlloc& pool, int32_t kind, uint32_t flags);
  void EntryResources(const GameObjectDictionaryEntry* entry, bool request, int depth);

  OrviBlockAlloc mPool;
  GameObjectPlugin* mPlugins[kPluginCount] = {};
  MemoryPartition* mPartitions[kPartitionCount] = {};
  MemoryPartition* mObjectPartition = nullptr;
  int mEntryCount = 0;
  uint32_t mUpdateStamp = 0;
  bool mInitialised = false;
  ResourceCalls mResources;
  MaterialCopyFn mMaterialCopy = nullptr;
  EntryClient mEntryClient;
  LayoutClient mLayoutClient;
  std::unordered_map<const datamodel::Layout*, std::unique_ptr<SAS::ResourceListener>> mLayoutCreations;
  std::unordered_map<const GameObjectDictionaryEntry*, datamodel::DataObject*> mEntryObjects;
  std::unordered_map<const GameObjectDescriptor*, std::unique_ptr<PartAssets>> mPartAssets;
};

// Interface text keys "$OBJECT_NAME_%s" and "$OBJECT_INFO_%s" of an entry's
// data-object name, in a buffer of each function valid until its next call.
const char* GetObjectNameKey(const GameObjectDictionaryEntry* entry);
const char* GetObjectInfoKey(const GameObjectDictionaryEntry* entry);

// Queries over objects' collision meshes. Each answers false for a null
// object, one without a render component or one whose meshes are missing.
bool CollisionMeshPairTest(GameObject* a, GameObject* b, CollisionQuery& query);
bool GameObjectRayCast(const cVector& origin, GameObject* object, const cVector& delta, cVector* point,
                       CollisionTriangle* triangle);
bool PickObject(const PickingCollision& box, GameObject* object, CollisionQuery& query, bool useHigh);
bool PickAnyObject(GameObject* excluded, CollisionQuery& query, const PickingCollision& box);
bool PickTestObject(const CollisionRay& ray, CollisionQuery& query, GameObject* object);
// `kindFilter` < 0 takes every kind.
bool PickObjects(const CollisionRay& ray, CollisionQuery& query, int32_t kindFilter, int excludeCount,
                 GameObject* const* exclude);

}  // namespace gob

#endif  // ZANVIL_OBJECTS_GOB_GAME_OBJECTS_H_
