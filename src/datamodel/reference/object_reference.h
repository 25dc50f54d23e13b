// Weak references to game objects (by identifier) and to data objects (by
// name hash).
//
// An `ObjectReference` names a game object by its 32-bit identifier and
// holds the object only while it exists. A reference to an identifier that
// no object has waits in one of 256 buckets (low 8 bits of the identifier)
// and is bound when the game objects' module reports the object created
// (`ResolveObjectReferences`); when the object is destroyed its references
// go back to the buckets (`ParkObjectReferences`), keeping their identifier.
// `DataObjectReference` does the same for the objects of data resources,
// keyed by instance hash and (optionally) type hash, resolved and parked by
// `DataObjectReferenceResolver` as resources are activated and deactivated.
//
// The game object itself belongs to the game objects' module: it embeds a
// `ReferenceTarget` (its identifier and the head of its reference chain) and
// installs a `GameObjectDirectory` through which references find objects.
//
// Threading: main thread only. Every chain operation is O(1) except the two
// notifications, which walk one bucket or one object's chain. A reference
// unbinds itself when destroyed.
#ifndef ZANVIL_DATAMODEL_REFERENCE_OBJECT_REFERENCE_H_
#define ZANVIL_DATAMODEL_REFERENCE_OBJECT_REFERENCE_H_

#include <cstdint>

#include "datamodel/core/data_types.h"
#include "datamodel/dare/dare.h"

namespace datamodel {

struct ObjectReference;

// What a game object carries for its references.
struct ReferenceTarget {
  uint32_t id = 0;
  ObjectReference* references = nullptr;
};

// The game objects' module answers look-ups and creates objects by name.
class GameObjectDirectory {
 public:
  virtual ~GameObjectDirectory() = default;
  virtual ReferenceTarget* FindObjectById(uint32_t id) = 0;
  // Creates the objects of the dictionary entry `id` at the identity
  // placement; answers the root object or null.
  virtual ReferenceTarget* CreateObjectFromEntry(uint32_t id, const char* name) = 0;
};

void SetGameObjectDirectory(GameObjectDirectory* directory);

// `HashNameNoCase` of the name; "%" followed by hexadecimal digits gives
// that number instead.
uint32_t GameObjectIdFromName(const char* name);

struct ObjectReference {
  ObjectReference() = default;
  ~ObjectReference() { Unbind(); }
  ObjectReference(const ObjectReference&) = delete;
  ObjectReference& operator=(const ObjectReference&) = delete;

  void BindById(uint32_t id);
  void BindToObject(ReferenceTarget* object);
  // Refers to what `source` refers to, without a look-up when it is bound.
  void Bind(const ObjectReference& source);
  void Unbind();

  uint32_t id = 0;
  ReferenceTarget* object = nullptr;
  ObjectReference* next = nullptr;
  ObjectReference* prev = nullptr;
};

void ResolveObjectReferences(ReferenceTarget* object);
void ParkObjectReferences(ReferenceTarget* object);

struct DataObjectReference {
  DataObjectReference() = default;
  ~DataObjectReference() { Remove(); }
  DataObjectReference(const DataObjectReference&) = delete;
  DataObjectReference& operator=(const DataObjectReference&) = delete;

  // Binds at once when an active object matches, else waits for one. A type
  // hash of 0 takes any type (and becomes the type of the object bound).
  void Add(uint32_t typeHash, uint32_t instanceHash);
  // Off whatever chain it is on; unbound.
  void Remove();

  uint32_t typeHash = 0;
  uint32_t instanceHash = 0;
  DataObject* object = nullptr;
  DataObjectReference* next = nullptr;
  DataObjectReference* prev = nullptr;
  bool linked = false;
};

// Forgets every waiting data-object reference: each leaves its bucket
// unbound and on no chain (a later `Remove` or destruction touches nothing);
// bound references stay bound. The game objects' module calls it at Start.
void ClearDataObjectReferenceBuckets();
void ResolveDataObjectReferences(DataObject* object);
void ParkDataObjectReferences(DataObject* object);

// The resource observer of the game objects' module.
class DataObjectReferenceResolver final : public ResourceObserver {
 public:
  void OnResourceActivated(DataResource* resource) override;
  void OnResourceDeactivated(DataResource* resource) override;
};

// At most one pending spawn by name, served by the game objects' update.
class NamedObjectSpawner {
 public:
  void CreateGameObjectByName(const char* name);
  // While a name is pending and nothing was spawned, asks the directory to
  // create it; once an object comes back the name is cleared.
  void Update();
  ReferenceTarget* spawned() const { return mSpawned; }
  void ForgetSpawned() { mSpawned = nullptr; }

 private:
  char mName[128] = {};
  bool mPending = false;
  ReferenceTarget* mSpawned = nullptr;
};

}  // namespace datamodel

#endif  // ZANVIL_DATAMODEL_REFERENCE_OBJECT_REFERENCE_H_
