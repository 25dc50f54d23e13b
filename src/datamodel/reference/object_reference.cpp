/*
 * Moves reference nodes between the chain of the object they name and a bucket where they wait for
 * it. PushFront and Unlink do this for both kinds of reference, and a node is on at most one chain
 * at a time; its object pointer tells which. Resolving moves matching nodes from bucket to object,
 * and parking moves them back by the identifier or hash they kept. Buckets and directory are
 * shared by the whole program.
 */
#include "datamodel/reference/object_reference.h"

#include <cstdio>
#include <cstring>

namespace datamodel {

namespace {

// Must stay a power of two, because the bucket is picked with a mask: identifier 0x1234 goes to
// bucket 0x34.
constexpr uint32_t kBuckets = 256;

struct ReferenceState {
  ObjectReference* waiting[kBuckets] = {};
  DataObjectReference* waitingData[kBuckets] = {};
  GameObjectDirectory* directory = nullptr;
};

ReferenceState& State() {
  // Made on first use, so references in static objects can bind before this file's own statics
  // would be ready.
  static ReferenceState state;
  return state;
}

ObjectReference*& Bucket(uint32_t id) { return State().waiting[id & (kBuckets - 1)]; }
DataObjectReference*& DataBucket(uint32_t hash) { return State().waitingData[hash & (kBuckets - 1)]; }

template <class R>
void PushFront(R*& head, R* ref) {
  ref->prev = nullptr;
  ref->next = head;
  if (head != nullptr) head->prev = ref;
  head = ref;
}

template <class R>
void Unlink(R*& head, R* ref) {
  if (ref->prev != nullptr) {
    ref->prev->next = ref->next;
  } else if (head == ref) {
    // A node without a predecessor is either the head or on no chain; in the second case the head
    // stays as it is.
    head = ref->next;
  }
  if (ref->next != nullptr) ref->next->prev = ref->prev;
  ref->next = nullptr;
  ref->prev = nullptr;
}

void Attach(ObjectReference* ref, ReferenceTarget* object) {
  // Keeps the object's identifier, by which parking later picks the bucket. The node must be off
  // its old chain, since PushFront overwrites its links.
  ref->id = object->id;
  ref->object = object;
  PushFront(object->references, ref);
}

}  // namespace

void SetGameObjectDirectory(GameObjectDirectory* directory) { State().directory = directory; }

uint32_t GameObjectIdFromName(const char* name) {
  uint32_t id = HashNameNoCase(name);
  if (name != nullptr && name[0] == '%') {
    unsigned int value = 0;
    // "%1F" gives 31. Without a hexadecimal digit after the sign, the hash of the whole name
    // stays.
    if (std::sscanf(name + 1, "%x", &value) == 1) id = value;
  }
  return id;
}

void ObjectReference::Unbind() {
  if (object != nullptr) {
    Unlink(object->references, this);
  } else if (prev != nullptr || Bucket(id) == this) {
    // Needs the old identifier to find the bucket, so the fields are cleared afterwards. A
    // reference on no chain skips both branches.
    Unlink(Bucket(id), this);
  }
  id = 0;
  object = nullptr;
  next = nullptr;
  prev = nullptr;
}

void ObjectReference::BindById(uint32_t newId) {
  Unbind();
  id = newId;
  GameObjectDirectory* directory = State().directory;
  ReferenceTarget* found = directory != nullptr ? directory->FindObjectById(newId) : nullptr;
  if (found != nullptr) {
    Attach(this, found);
  } else {
    PushFront(Bucket(newId), this);
  }
}

void ObjectReference::BindToObject(ReferenceTarget* target) {
  Unbind();
  // A null target leaves the reference unbound with identifier 0 and in no bucket.
  if (target != nullptr) Attach(this, target);
}

void ObjectReference::Bind(const ObjectReference& source) {
  // Binding to itself would clear the identifier before it is read.
  if (&source == this) return;
  if (source.object != nullptr) {
    BindToObject(source.object);
  } else {
    BindById(source.id);
  }
}

void ResolveObjectReferences(ReferenceTarget* object) {
  ObjectReference*& bucket = Bucket(object->id);
  for (ObjectReference* ref = bucket; ref != nullptr;) {
    // Saved first, because attaching overwrites the link. Identifiers such as 0x101 and 0x201
    // share a bucket, hence the comparison below.
    ObjectReference* next = ref->next;
    if (ref->id == object->id) {
      Unlink(bucket, ref);
      Attach(ref, object);
    }
    ref = next;
  }
}

void ParkObjectReferences(ReferenceTarget* object) {
  while (ObjectReference* ref = object->references) {
    Unlink(object->references, ref);
    ref->object = nullptr;
    PushFront(Bucket(ref->id), ref);
  }
}

// --- data-object references ---

void ClearDataObjectReferenceBuckets() {
  for (DataObjectReference*& head : State().waitingData) {
    while (head != nullptr) {
      DataObjectReference* ref = head;
      Unlink(head, ref);
      ref->linked = false;
    }
  }
}

void DataObjectReference::Add(uint32_t type, uint32_t instance) {
  Remove();
  typeHash = type;
  instanceHash = instance;
  linked = true;
  DataObject* found = FindDataObjectByHash(instance, type);
  if (found != nullptr) {
    object = found;
    // The wildcard is replaced for good: once parked, the reference waits for this type only.
    if (typeHash == 0) typeHash = found->TypeName.hash;
    PushFront(found->mpClients, this);
  } else {
    PushFront(DataBucket(instance), this);
  }
}

void DataObjectReference::Remove() {
  // A null object alone cannot tell a waiting reference from one on no chain, so the flag decides.
  if (!linked) return;
  if (object != nullptr) {
    Unlink(object->mpClients, this);
  } else {
    Unlink(DataBucket(instanceHash), this);
  }
  object = nullptr;
  linked = false;
}

void ResolveDataObjectReferences(DataObject* object) {
  // The bucket depends on the instance hash alone, so references without a type are found here
  // too.
  DataObjectReference*& bucket = DataBucket(object->InstanceName.hash);
  for (DataObjectReference* ref = bucket; ref != nullptr;) {
    DataObjectReference* next = ref->next;
    if (ref->instanceHash == object->InstanceName.hash &&
        (ref->typeHash == 0 || ref->typeHash == object->TypeName.hash)) {
      Unlink(bucket, ref);
      ref->object = object;
      if (ref->typeHash == 0) ref->typeHash = object->TypeName.hash;
      PushFront(object->mpClients, ref);
    }
    ref = next;
  }
}

void ParkDataObjectReferences(DataObject* object) {
  while (DataObjectReference* ref = object->mpClients) {
    Unlink(object->mpClients, ref);
    ref->object = nullptr;
    PushFront(DataBucket(ref->instanceHash), ref);
  }
}

void DataObjectReferenceResolver::OnResourceActivated(DataResource* resource) {
  for (uint32_t i = 0; i < resource->objectCount; ++i) ResolveDataObjectReferences(&resource->Objects[i]);
}

void DataObjectReferenceResolver::OnResourceDeactivated(DataResource* resource) {
  for (uint32_t i = 0; i < resource->objectCount; ++i) ParkDataObjectReferences(&resource->Objects[i]);
}

// --- spawning by name ---

void NamedObjectSpawner::CreateGameObjectByName(const char* name) {
  if (name == nullptr) return;
  std::snprintf(mName, sizeof(mName), "%s", name);
  mPending = true;
}

void NamedObjectSpawner::Update() {
  GameObjectDirectory* directory = State().directory;
  // A spawned object blocks further spawns until ForgetSpawned. If creation gives null, the name
  // stays pending and the next update tries again.
  if (!mPending || mSpawned != nullptr || directory == nullptr) return;
  ReferenceTarget* created = directory->CreateObjectFromEntry(GameObjectIdFromName(mName), mName);
  if (created != nullptr) {
    mPending = false;
    mName[0] = 0;
    mSpawned = created;
  }
}

}  // namespace datamodel
