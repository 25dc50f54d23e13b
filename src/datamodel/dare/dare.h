// "DaRe" data resources: load, convert and bind.
//
// A DaRe block is one file of little-endian 32-bit words: a 32-byte header,
// the descriptions of the types it holds (as they were when it was written),
// its objects (28-byte records) and their records, arrays and texts, every
// address a byte offset from the block's start. The resource's type handler
// takes it through three steps:
//
//  * `Load` checks the version (4), then validates the header and every
//    object record by the block's own type descriptions (or, for a type it
//    does not describe, by the registered relocator): every offset, count,
//    text and nested record must lie in the block (stored_offset.h). The
//    bytes are not changed. Any fault refuses the resource with a message.
//  * `Activate` converts every object into the current layout of its type in
//    one new block from the host (the clone step: fields are matched by name
//    hash, type hash and pointer flag; missing current fields stay zero,
//    dropped stored fields are lost), puts the resource at the front of the
//    active list, binds the converted objects to their types and tells the
//    resource observers.
//  * `Deactivate` undoes that; `Unload` forgets the resource.
//
// `DareTypeHandler` offers these as a resource type handler of the streaming
// system's shape; the streaming system's own handler class adapts to it.
//
// Threading: main thread only. The clone scratch tables are shared, so one
// conversion runs at a time. Reports go to the data model's host.
#ifndef ZANVIL_DATAMODEL_DARE_DARE_H_
#define ZANVIL_DATAMODEL_DARE_DARE_H_

#include <cstdint>
#include <memory>

#include "datamodel/core/data_types.h"

namespace datamodel {

// Told after a resource is activated and before it is deactivated.
class ResourceObserver {
 public:
  virtual ~ResourceObserver() = default;
  virtual void OnResourceActivated(DataResource* resource) = 0;
  virtual void OnResourceDeactivated(DataResource* resource) = 0;
  ResourceObserver* next = nullptr;
};

// Adds at the front of the chain; removing an observer that is not on it
// does nothing.
void AddResourceObserver(ResourceObserver* observer);
void RemoveResourceObserver(ResourceObserver* observer);

namespace DaRe {

constexpr int32_t kVersion = 4;

// Each takes the delivered block; they answer false when the block is
// refused (Load) or cannot be converted (Activate).
bool Load(void* data, uint32_t size);
bool Activate(void* data, uint32_t size);
bool Deactivate(void* data, uint32_t size);
// Deactivates when still active and forgets the block.
bool Unload(void* data, uint32_t size);
// The resource of a loaded block, or null.
DataResource* Find(const void* data);

}  // namespace DaRe

namespace DataClone {

constexpr int kPointerLimit = 4096;  // text fix-ups pending at once
constexpr int kObjectLimit = 512;    // array fix-ups pending at once

// Frees every pending fix-up of both scratch tables.
void ResetScratchTables();

// The checked type descriptions of a stored block (the `TypeInfo` of a
// stored `DataResource` header), as other stored images (the save image)
// carry them.
class StoredSchema;
struct StoredSchemaDeleter {
  void operator()(StoredSchema* schema) const;
};
using StoredSchemaPtr = std::unique_ptr<StoredSchema, StoredSchemaDeleter>;

// Reads and checks the descriptions that the header at `header` of `block`
// points at; null, with a report, on any fault.
StoredSchemaPtr ReadStoredSchema(const StoredBlock& block, uint32_t header);

// Converts one record of type `typeHash` at `*src` in `source` (laid out as
// `schema` describes it) to the current layout at `*out` in `output`, and
// advances both positions by the two sizes. A variable array gets its count
// and a pending fix-up that the caller serves itself (then calls
// `ResetScratchTables`); texts likewise. Answers false, with a report, when
// a read or a write would leave its block.
bool CopyElement(const StoredSchema& schema, const StoredBlock& source, uint32_t* src,
                 const StoredBlock& output, uint32_t* out, uint32_t typeHash);

}  // namespace DataClone

// The smallest resource type-handler interface the data model needs; the
// streaming system's handler forwards to it (`entry` is its resource entry).
class ResourceTypeHandler {
 public:
  virtual ~ResourceTypeHandler() = default;
  virtual bool CanHandle(void* data, uint32_t size, void* entry) = 0;
  virtual bool Load(void* data, uint32_t size, void* entry) = 0;
  virtual bool Unload(void* data, uint32_t size, void* entry) = 0;
  virtual bool Activate(void* data, uint32_t size, void* entry) = 0;
  virtual bool Deactivate(void* data, uint32_t size, void* entry) = 0;
};

class DareTypeHandler final : public ResourceTypeHandler {
 public:
  static constexpr const char* kTypeName = "DaRe";
  bool CanHandle(void*, uint32_t, void*) override { return true; }
  bool Load(void* data, uint32_t size, void*) override { return DaRe::Load(data, size); }
  bool Unload(void* data, uint32_t size, void*) override { return DaRe::Unload(data, size); }
  bool Activate(void* data, uint32_t size, void*) override { return DaRe::Activate(data, size); }
  bool Deactivate(void* data, uint32_t size, void*) override { return DaRe::Deactivate(data, size); }
};

}  // namespace datamodel

#endif  // ZANVIL_DATAMODEL_DARE_DARE_H_
