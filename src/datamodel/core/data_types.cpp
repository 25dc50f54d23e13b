/*
 * Keeps the known data types, the clients that wait for objects of a type, and the active
 * resources, all reached from one RegistryState. AddDataTypes only collects types; BindDataTypes
 * then builds the searchable list through RegisterDataTypes and attaches each client on the chain
 * to its type by name. After that, BindDataObject and UnbindDataObject move an object into and out
 * of its type's list and call the clients that want it. The lists run through the items
 * themselves, so an item has to be unlinked before its memory goes.
 */
#include "datamodel/core/data_types.h"

#include <cstdlib>
#include <vector>

#include "datamodel/core/schema.h"
#include "services/core/print.h"
#include "services/core/print_whole.h"

namespace datamodel {

namespace {

// Used while no other host is set, so that allocation and reports work from the first call.
class DefaultHost final : public DataModelHost {
 public:
  void* Alloc(size_t size) override { return std::malloc(size); }
  void Free(void* block) override { std::free(block); }
  void Report(const char* message) override { PrintDataModelReport(message); }
};

struct RegistryState {
  DataTypeInfo* typeList = nullptr;
  DataResource* activeResources = nullptr;
  DataTypeClient* clients = nullptr;
  DataModelHost* host = nullptr;
  // Each type added so far, once and in the order of adding; typeList is built anew from this.
  std::vector<DataTypeInfo*> compiled;
};

// Never destroyed: static type clients unbind themselves at exit, in an
// order no one controls.
RegistryState& State() {
  static RegistryState* state = new RegistryState;
  return *state;
}

DefaultHost& TheDefaultHost() {
  static DefaultHost host;
  return host;
}

void AddCoreTypes() {
  static DataTypeInfo* const kCore[] = {
      &gDataTypeElementType,     &gDataTypeInfoType,   &gDataObjectType, &gDataResourceType,
      &gPlatformFilterFlagsType, &gDobAssetClientType, &gVector_3DType,  &gColourRGBAType,
  };
  AddDataTypes(kCore, sizeof(kCore) / sizeof(kCore[0]));
}

// A client without an instance name takes every object of its type; otherwise the name hashes must
// match.
bool ClientWants(const DataTypeClient* client, const DataObject* object) {
  return client->instanceName == nullptr || client->instanceHash == object->InstanceName.hash;
}

}  // namespace

DataModelHost& GetDataModelHost() {
  RegistryState& s = State();
  return s.host != nullptr ? *s.host : TheDefaultHost();
}

// Null brings back the default host. A block must be freed by the host that allocated it, so the
// host should not change while blocks are out.
void SetDataModelHost(DataModelHost* host) { State().host = host; }

void DataModelReport(const char* message) { GetDataModelHost().Report(message); }

void PrintDataModelReport(const char* message) {
  // Refused data must be seen, so the alert channel, which is on by default.
  Plim::PrintWhole(Plim::kPrintChAlert, "DataModel: %s\n", message);
}

// --- type clients ---

DataTypeClient::DataTypeClient(const char* typeName_, ObjectCallbackFn bind, ObjectCallbackFn unbind,
                               ChangeCallbackFn change)
    : typeName(typeName_), bindCallback(bind), unbindCallback(unbind), changeCallback(change) {
  // The new client goes to the front of the chain. Its type is not looked up yet, so a static
  // client may be constructed before its type is registered.
  RegistryState& s = State();
  nextRegistered = s.clients;
  if (s.clients != nullptr) s.clients->prevRegistered = this;
  s.clients = this;
}

DataTypeClient::~DataTypeClient() {
  // Comes first, as the type's client list would otherwise still lead to a destroyed client.
  Unbind(this);
  RegistryState& s = State();
  // Being linked both ways, the client is taken out without a walk. One that has no predecessor is
  // the head, and the head moves on.
  if (prevRegistered != nullptr) {
    prevRegistered->nextRegistered = nextRegistered;
  } else if (s.clients == this) {
    s.clients = nextRegistered;
  }
  if (nextRegistered != nullptr) nextRegistered->prevRegistered = prevRegistered;
}

void DataTypeClient::OnBind(DataObject* object) {
  if (bindCallback != nullptr) bindCallback(object, object->mpData);
}

void DataTypeClient::OnUnbind(DataObject* object) {
  if (unbindCallback != nullptr) unbindCallback(object, object->mpData);
}

void DataTypeClient::OnChanged(void* a, void* b) {
  if (changeCallback != nullptr) changeCallback(a, b);
}

void DataTypeClient::Bind(DataTypeClient* client) {
  client->nextOfType = nullptr;
  client->boundObject = nullptr;
  // Binding also forgets the instance name, so the client takes all objects of the type until a
  // name is set again.
  client->instanceName = nullptr;
  client->instanceHash = 0;
  client->boundType = FindDataType(client->typeName);
  if (client->boundType != nullptr) {
    // The client must not be in this list already, or it would end up pointing to itself;
    // BindDataTypes empties the lists beforehand. Objects bound earlier are not announced to the
    // client.
    client->nextOfType = client->boundType->mpCallbacks;
    client->boundType->mpCallbacks = client;
  }
}

void DataTypeClient::Unbind(DataTypeClient* client) {
  if (client->boundType != nullptr) {
    // link is the pointer that leads to the client, so the head and a later entry are removed in
    // the same way.
    DataTypeClient** link = &client->boundType->mpCallbacks;
    while (*link != nullptr && *link != client) link = &(*link)->nextOfType;
    if (*link == client) *link = client->nextOfType;
  }
  client->boundType = nullptr;
  client->nextOfType = nullptr;
  client->boundObject = nullptr;
}

// --- registry ---

void AddDataTypes(DataTypeInfo* const* types, size_t count) {
  // Adding a type does not make it findable; that takes the next RegisterDataTypes.
  RegistryState& s = State();
  for (size_t i = 0; i < count; ++i) {
    bool known = false;
    // Compares addresses and not names, so adding the same table again changes nothing.
    for (DataTypeInfo* t : s.compiled) known = known || t == types[i];
    if (!known) s.compiled.push_back(types[i]);
  }
}

void RegisterDataTypes() {
  AddCoreTypes();
  RegistryState& s = State();
  // Link in registration-sequence order; types outside the sequence follow
  // in the order they were added.
  std::vector<DataTypeInfo*> ordered;
  std::vector<int> index;
  for (DataTypeInfo* t : s.compiled) {
    t->TypeName.hash = HashNameNoCase(t->TypeName.text);
    int at = RegistrationIndex(t->TypeName.hash);
    index.push_back(at < 0 ? static_cast<int>(kRegistrationSequenceLength) : at);
    ordered.push_back(t);
  }
  // An insertion sort that swaps only when the left index is larger, so equal ones keep their
  // order: 5, 2, 5 becomes 2, 5, 5 with the first 5 still in front. Both vectors are swapped
  // together to stay in step.
  for (size_t i = 1; i < ordered.size(); ++i) {
    for (size_t j = i; j > 0 && index[j - 1] > index[j]; --j) {
      std::swap(index[j - 1], index[j]);
      std::swap(ordered[j - 1], ordered[j]);
    }
  }
  for (DataTypeInfo* t : ordered) {
    FinishElementTable(t->Elements, t->ElementCount);
    // Each type goes in front of the one before, so typeList starts with the type that was sorted
    // last.
    t->mpTypeInfoNext = s.typeList;
    s.typeList = t;
    // A mismatch is only reported; the type stays registered.
    if (static_cast<uint32_t>(t->Size) != t->compiledSize) DataModelReport("size mismatch");
  }
}

void BindDataTypes() {
  RegistryState& s = State();
  // The old list is taken apart first, because every collected type is about to be pushed again,
  // and a type still linked would close the list into a ring. The next pointer is read before it
  // is cleared.
  for (DataTypeInfo* t = s.typeList; t != nullptr;) {
    DataTypeInfo* next = t->mpTypeInfoNext;
    t->mpTypeInfoNext = nullptr;
    t->mpCallbacks = nullptr;
    t = next;
  }
  s.typeList = nullptr;
  RegisterDataTypes();
  // Has to follow the registration, since Bind searches the new list.
  for (DataTypeClient* c = s.clients; c != nullptr; c = c->nextRegistered) DataTypeClient::Bind(c);
}

void UnbindDataTypes() {
  // The clients stay on the chain and the types stay registered, so BindDataTypes can attach them
  // again.
  for (DataTypeClient* c = State().clients; c != nullptr; c = c->nextRegistered) DataTypeClient::Unbind(c);
}

DataTypeInfo* GetDataTypeList() { return State().typeList; }

DataTypeInfo* FindDataTypeByHash(uint32_t hash) {
  for (DataTypeInfo* t = State().typeList; t != nullptr; t = t->mpTypeInfoNext) {
    // Only hashes are compared, so of two types with the same hash the first in the list is found.
    if (t->TypeName.hash == hash) return t;
  }
  return nullptr;
}

DataTypeInfo* FindDataType(const char* name) { return FindDataTypeByHash(HashNameNoCase(name)); }

// --- objects ---

void BindDataObject(DataObject* object) {
  DataTypeInfo* type = FindDataTypeByHash(object->TypeName.hash);
  // An object of an unknown type is left as it is, without a report.
  if (type == nullptr) return;
  object->type = type;
  object->mpTypeNext = nullptr;
  // Objects are appended, so a walk over the type sees them in the order they were bound. The tail
  // is read only when the list is not empty.
  if (type->mpDataObjects == nullptr) {
    type->mpDataObjects = object;
  } else {
    type->mpDataObjectsTail->mpTypeNext = object;
  }
  type->mpDataObjectsTail = object;
  ++type->mInstanceCount;
  for (DataTypeClient* c = type->mpCallbacks; c != nullptr; c = c->nextOfType) {
    if (ClientWants(c, object)) {
      // Set before the call, so the callback can already use it. A client that takes several
      // objects keeps the last one here.
      c->boundObject = object;
      c->OnBind(object);
    }
  }
}

void UnbindDataObject(DataObject* object) {
  DataTypeInfo* type = FindDataTypeByHash(object->TypeName.hash);
  if (type == nullptr) return;
  --type->mInstanceCount;
  DataObject* prev = nullptr;
  DataObject* at = type->mpDataObjects;
  while (at != nullptr && at != object) {
    prev = at;
    at = at->mpTypeNext;
  }
  if (at == object) {
    (prev == nullptr ? type->mpDataObjects : prev->mpTypeNext) = object->mpTypeNext;
    // When the only object leaves, prev is null, and the head and the tail both become null.
    if (type->mpDataObjectsTail == object) type->mpDataObjectsTail = prev;
  }
  // The object is out of its list and has no type by the time OnUnbind runs; the callback still
  // gets its mpData.
  object->mpTypeNext = nullptr;
  object->type = nullptr;
  for (DataTypeClient* c = type->mpCallbacks; c != nullptr; c = c->nextOfType) {
    if (ClientWants(c, object)) {
      c->OnUnbind(object);
      c->boundObject = nullptr;
    }
  }
}

DataResource* GetActiveResources() { return State().activeResources; }

// The newest resource comes first, and so is searched first by a walk without a type name.
void PushActiveResource(DataResource* resource) {
  RegistryState& s = State();
  resource->mpDataResourceNext = s.activeResources;
  s.activeResources = resource;
}

void UnlinkActiveResource(DataResource* resource) {
  DataResource** link = &State().activeResources;
  while (*link != nullptr && *link != resource) link = &(*link)->mpDataResourceNext;
  if (*link == resource) *link = resource->mpDataResourceNext;
  resource->mpDataResourceNext = nullptr;
}

DataObjectIterator::DataObjectIterator(const char* typeName_)
    : resource(GetActiveResources()), typeName(typeName_), typeHash(HashNameNoCase(typeName_)) {}

// With a type name this walks that type's list; without one it goes through the objects of each
// active resource. A caller must stop at the first null: in a walk by type, the next call would
// begin again at the first object.
DataObject* DataObjectIterator::Next() {
  if (typeName != nullptr) {
    if (current == nullptr) {
      DataTypeInfo* type = FindDataTypeByHash(typeHash);
      current = type != nullptr ? type->mpDataObjects : nullptr;
    } else {
      // Unbinding the current object clears this link and so ends the walk early; fetch the next
      // object before unbinding one.
      current = current->mpTypeNext;
    }
    return current;
  }
  while (resource != nullptr) {
    // started tells the first object from the later ones, so that index 0 is not passed over. A
    // resource with no objects fails the test below at once and the walk moves to the next.
    if (started) {
      ++index;
    } else {
      started = true;
    }
    if (index >= resource->objectCount) {
      index = 0;
      started = false;
      resource = resource->mpDataResourceNext;
      continue;
    }
    current = &resource->Objects[index];
    return current;
  }
  current = nullptr;
  return nullptr;
}

DataObject* FindDataObject(const char* typeName, const char* instanceName) {
  uint32_t hash = HashNameNoCase(instanceName);
  DataObjectIterator it(typeName);
  for (DataObject* o = it.Next(); o != nullptr; o = it.Next()) {
    if (o->InstanceName.hash == hash) return o;
  }
  return nullptr;
}

DataObject* FindDataObjectByHash(uint32_t instanceHash, uint32_t typeHash) {
  DataObjectIterator it;
  for (DataObject* o = it.Next(); o != nullptr; o = it.Next()) {
    // A type hash of 0 matches any type.
    if (o->InstanceName.hash == instanceHash && (typeHash == 0 || o->TypeName.hash == typeHash)) return o;
  }
  return nullptr;
}

void SetDataTypeTweaker(const char* typeName, TweakerFn tweaker) {
  // The type must be registered already, because the search covers only typeList.
  DataTypeInfo* type = FindDataType(typeName);
  if (type == nullptr) {
    DataModelReport("DataType not found");
    return;
  }
  type->mfTweaker = tweaker;
}

}  // namespace datamodel
