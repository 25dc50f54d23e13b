// The table of known loose resources, the type handlers that make delivered
// blocks usable, and the listeners through which code waits for a resource.
// Resources are keyed by (base-name hash, type hash); a key delivered again
// while an older block of it is still held gets a version record, and
// listeners follow the newest version. Also: the streaming system's djb2
// name hash and the path normaliser that goes before it.
//
// Threading: main thread only; handlers and listeners run inside the loaders'
// updates. Fixed tables (8192 entries, 512 versions, 256 handler buckets):
// nothing allocates. Bad input: a full table drops the arrival (listeners
// stay untold) and leaves a listener unbound; a look-up never returns an
// entry whose base name differs from the key's (a shared hash is not enough);
// a handler that refuses a block leaves the entry loaded but failed, and the
// refusal is printed on the stream channel.
#ifndef ZANVIL_SERVICES_STREAMING_RESOURCE_TABLE_H_
#define ZANVIL_SERVICES_STREAMING_RESOURCE_TABLE_H_

#include <cstdint>

#include "framework/text/name_hash.h"

namespace SAS {

// djb2 as `HashName`, but 5381 for a null or empty text (slot-group names).
uint32_t HashNameSeeded(const char* name);

constexpr int kNamedPathBytes = 128;

// The key of slot requests: the djb2 hash of the normalised text.
struct NamedPath {
  uint32_t hash = 0;
  char text[kNamedPathBytes] = {};
};

// Leading separators dropped, runs of '\\' or '/' made one '/', lower-cased;
// at most 126 characters. `out->hash` is left alone.
void NormalisePath(const char* source, char* out);
// Normalises `source` into `out` and sets its hash; null or "" gives hash 0.
void MakeNamedPath(const char* source, NamedPath* out);

struct ResourceKey {
  const char* name = nullptr;  // a path; only its base name counts
  const char* type = nullptr;
  uint32_t nameHash = 0;
  uint32_t typeHash = 0;
};

// Fills the key; a null name leaves it unset.
void MakeResourceKey(ResourceKey* key, const char* name, const char* type);

class ResourceListener;

enum ResourceFlags : uint16_t {
  kResourceActive = 1u << 0,
  // The type handler refused the block (Load or Activate answered no).
  kResourceRefused = 1u << 1,
  // A removal of this version is under way (its size already reads 0).
  kResourceRemoving = 1u << 2,
};

struct ResourceEntry {
  const char* name = nullptr;
  const char* type = nullptr;
  uint32_t nameHash = 0;  // 0: free
  uint32_t typeHash = 0;
  ResourceEntry* nextVersion = nullptr;
  void* data = nullptr;
  uint32_t size = 0;
  ResourceListener* listeners = nullptr;
  uint16_t flags = 0;
  int16_t references = 0;
  // The allocator that gave the block when a loader owns it (null for
  // blocks inside a stream slot). Travels with the version.
  void* owner = nullptr;
  // The entry keeps its own copy of the base name: the key's text belongs to
  // the caller and may be reused while the entry lives.
  char baseName[kBaseNameMax + 1] = {};
};

class TypeHandler {
 public:
  virtual ~TypeHandler();
  virtual bool CanHandle(void* data, uint32_t size, ResourceEntry* entry) = 0;
  virtual bool Load(void* data, uint32_t size, ResourceEntry* entry) = 0;
  virtual bool Unload(void* data, uint32_t size, ResourceEntry* entry) = 0;
  virtual bool Activate(void* data, uint32_t size, ResourceEntry* entry) = 0;
  virtual bool Deactivate(void* data, uint32_t size, ResourceEntry* entry) = 0;

  uint32_t mTypeHash = 0;
  TypeHandler* mpNextAll = nullptr;
  TypeHandler* mpNextInBucket = nullptr;
};

class ResourceListener {
 public:
  ResourceListener() = default;
  virtual ~ResourceListener();
  ResourceListener(const ResourceListener&) = delete;
  ResourceListener& operator=(const ResourceListener&) = delete;

  virtual void OnLoaded(void* data, uint32_t size, ResourceEntry* entry);
  virtual void OnUnloaded(void* data, uint32_t size, ResourceEntry* entry);
  virtual void OnRebound(void* data, uint32_t size, ResourceEntry* entry);
  virtual bool IsLoaded() const;

  ResourceEntry* mpEntry = nullptr;
  void* mpData = nullptr;
  uint32_t mSize = 0;
  ResourceListener* mpNext = nullptr;
};

constexpr int kResourceEntryCount = 8192;
constexpr int kResourceVersionCount = 512;
constexpr int kResourceBucketCount = 256;
constexpr int kHandlerBucketCount = 256;

// The one manager of the system: the table and the handler registry.
struct ResourceManager;
ResourceManager* GetResourceManager();

// Every entry and version free, counts 0, last indices at home.
void ClearResourceTable();
// Empties the handler list and its buckets.
void ClearTypeHandlers();
int ResourceEntriesInUse();
int ResourceVersionsInUse();

void RegisterTypeHandler(const char* typeName, TypeHandler* handler);
void UnregisterTypeHandler(TypeHandler* handler);
TypeHandler* FindTypeHandler(ResourceEntry* entry);

// The primary entry of the key, or null.
ResourceEntry* FindResource(ResourceManager* manager, const ResourceKey* key);
// The version of the key whose block is `data`, or null.
ResourceEntry* FindResourceVersion(const ResourceKey* key, const void* data);

void AttachResourceListener(ResourceManager* manager, const ResourceKey* key, ResourceListener* listener);
void DetachResourceListener(ResourceManager* manager, ResourceListener* listener);
int32_t AddResourceReference(const ResourceKey* key);

void ResourceArrived(const ResourceKey* key, void* data, uint32_t size);
void ResourceRemoved(const ResourceKey* key, void* data);

bool IsResourceLoaded(const char* name, const char* type);
bool IsResourceNotLoaded(const char* name, const char* type);
// True when the resource holds data that its type handler refused.
bool IsResourceFailed(const char* name, const char* type);

// The value published while a block is delivered or removed: the block's
// address for loose resources, the slot number while a stream registers.
uintptr_t GetCurrentDelivery();
// Sets the value and answers the previous one, which the caller restores.
uintptr_t SetCurrentDelivery(uintptr_t value);

}  // namespace SAS

#endif  // ZANVIL_SERVICES_STREAMING_RESOURCE_TABLE_H_
