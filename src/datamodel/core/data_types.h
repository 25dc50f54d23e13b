// Registered data types, data objects, type clients and look-ups.
//
// The game describes its stored record types to itself: each type is a
// `DataTypeInfo` with a table of `DataTypeElement` rows. `BindDataTypes`
// links every compiled type into the registry (newest first) and binds the
// type clients; data resources (dare.h) bind their converted objects to their
// types so that code can iterate them, find them by type and name hash, and
// be told through `DataTypeClient` when one arrives or leaves.
//
// These records are run-time objects with native pointers; their stored
// forms (the 48/48/28/32-byte records inside resources) are the packed
// structs of schema.h. `RegisterDataTypes` compares each type's registered
// `Size` with the size of its compiled stored record.
//
// Every name is compared through its `HashNameNoCase` value only.
// Threading: main thread only, no locks. Misuse is reported as text through
// the installed `DataModelHost` and the work goes on; look-ups of what does
// not exist answer null.
#ifndef ZANVIL_DATAMODEL_CORE_DATA_TYPES_H_
#define ZANVIL_DATAMODEL_CORE_DATA_TYPES_H_

#include <cstddef>
#include <cstdint>

#include "datamodel/core/stored_offset.h"
#include "framework/text/name_hash.h"

namespace datamodel {

// Every name of the data model is compared through this hash.
using ::HashNameNoCase;

struct DataObject;
struct DataResource;
struct DataTypeClient;
struct DataObjectReference;

// A name: its text and `HashNameNoCase` of it.
struct NamedString {
  const char* text = nullptr;
  uint32_t hash = 0;
};

struct DataTypeElement {
  NamedString ElementName;
  NamedString TypeName;
  int32_t Offset = 0;
  int32_t ArrayCount = 1;  // 0: variable array
  int32_t ArrayCountOffset = 0;
  uint32_t LeafFlag = 0;
  uint32_t PointerFlag = 0;
  uint32_t BitFieldFlag = 0;
  int32_t BitFieldBitCount = 0;
  int32_t BitOffset = 0;
};

// Validates the address words of one stored record at `at` of the walk's
// block (stored_offset.h). The delocator has nothing to undo and only exists
// so that every type answers both calls.
using RelocatorFn = bool (*)(Relocation& r, uint32_t at);
using DelocatorFn = void (*)(Relocation& r, uint32_t at);
using TweakerFn = void (*)(void* record);

struct DataTypeInfo {
  DataTypeElement* Elements = nullptr;
  uint32_t ElementCount = 0;
  NamedString TypeName;
  int32_t Size = 0;
  int32_t mInstanceCount = 0;
  RelocatorFn mfRelocator = nullptr;
  DelocatorFn mfDelocator = nullptr;
  TweakerFn mfTweaker = nullptr;
  DataTypeClient* mpCallbacks = nullptr;
  DataTypeInfo* mpTypeInfoNext = nullptr;
  DataObject* mpDataObjects = nullptr;
  DataObject* mpDataObjectsTail = nullptr;  // appends stay O(1)
  // sizeof the compiled stored record; what `Size` is checked against.
  uint32_t compiledSize = 0;
};

// A converted object of an active resource. Its stored record (28 bytes)
// lies in the resource's clone block; the names and the data are resolved
// here once, and the run-time links live here rather than in that record.
struct DataObject {
  NamedString InstanceName;
  NamedString TypeName;
  uint8_t* mpData = nullptr;  // the object's record in the clone block
  DataObject* mpTypeNext = nullptr;
  DataObjectReference* mpClients = nullptr;
  DataResource* resource = nullptr;
  DataTypeInfo* type = nullptr;  // the type it is bound to, or null
};

// A data resource known to the data model: the loaded block (stored
// offsets, untouched), its converted copy and its converted objects.
struct DataResource {
  StoredBlock block;  // the loaded bytes; `relocated` once Load passed
  int32_t ID = 0;
  int32_t Version = 0;
  uint32_t objectCount = 0;
  DataObject* Objects = nullptr;  // converted objects (side table)
  // The clone block: the converted objects' stored records, their arrays and
  // texts. Its offsets are relative to its own base.
  StoredBlock mpObjectsClone;
  DataResource* mpDataResourceNext = nullptr;  // active list
  bool active = false;
};

// The allocation and report host; installed by the game objects' module.
class DataModelHost {
 public:
  virtual ~DataModelHost() = default;
  virtual void* Alloc(size_t size) = 0;
  virtual void Free(void* block) = 0;
  virtual void Report(const char* message) = 0;
};

// The host in use; a malloc-backed one that prints reports until another is
// installed. Installing null restores the default.
DataModelHost& GetDataModelHost();
void SetDataModelHost(DataModelHost* host);
// Reports through the host in use.
void DataModelReport(const char* message);
// Prints a report on the alert channel; what the hosts' `Report` does.
void PrintDataModelReport(const char* message);

using ObjectCallbackFn = void (*)(DataObject* object, void* data);
using ChangeCallbackFn = void (*)(void* a, void* b);

struct DataTypeClient {
  DataTypeClient() = default;
  // Fills the client and pushes it at the front of the chain of all clients.
  DataTypeClient(const char* typeName, ObjectCallbackFn bind, ObjectCallbackFn unbind = nullptr,
                 ChangeCallbackFn change = nullptr);
  ~DataTypeClient();
  DataTypeClient(const DataTypeClient&) = delete;
  DataTypeClient& operator=(const DataTypeClient&) = delete;

  virtual void OnBind(DataObject* object);
  virtual void OnUnbind(DataObject* object);
  virtual void OnChanged(void* a, void* b);

  const char* instanceName = nullptr;
  uint32_t instanceHash = 0;
  DataObject* boundObject = nullptr;
  DataTypeInfo* boundType = nullptr;
  DataTypeClient* nextOfType = nullptr;
  const char* typeName = nullptr;
  ObjectCallbackFn bindCallback = nullptr;
  ObjectCallbackFn unbindCallback = nullptr;
  ChangeCallbackFn changeCallback = nullptr;
  DataTypeClient* nextRegistered = nullptr;
  DataTypeClient* prevRegistered = nullptr;

  static void Bind(DataTypeClient* client);
  static void Unbind(DataTypeClient* client);
};

// Adds compiled types for `RegisterDataTypes` to link (idempotent per type).
// The schema's own records and the shared small records are always present;
// each schema family adds its array once before `BindDataTypes`.
void AddDataTypes(DataTypeInfo* const* types, size_t count);

void RegisterDataTypes();
void BindDataTypes();
void UnbindDataTypes();

// The head of the registry list (the last registered type).
DataTypeInfo* GetDataTypeList();
DataTypeInfo* FindDataType(const char* name);
DataTypeInfo* FindDataTypeByHash(uint32_t hash);

void BindDataObject(DataObject* object);
void UnbindDataObject(DataObject* object);

// Head of the active resources, newest first.
DataResource* GetActiveResources();
// The active list is owned here; dare.cpp pushes and unlinks.
void PushActiveResource(DataResource* resource);
void UnlinkActiveResource(DataResource* resource);

struct DataObjectIterator {
  // Walks every object of every active resource (`typeName` null) or the
  // bound objects of one type.
  explicit DataObjectIterator(const char* typeName = nullptr);
  DataObject* Next();

  DataResource* resource = nullptr;
  DataObject* current = nullptr;
  const char* typeName = nullptr;
  uint32_t typeHash = 0;
  uint32_t index = 0;
  bool started = false;
};

DataObject* FindDataObject(const char* typeName, const char* instanceName);
// Any type when `typeHash` is 0.
DataObject* FindDataObjectByHash(uint32_t instanceHash, uint32_t typeHash);

void SetDataTypeTweaker(const char* typeName, TweakerFn tweaker);

}  // namespace datamodel

#endif  // ZANVIL_DATAMODEL_CORE_DATA_TYPES_H_
