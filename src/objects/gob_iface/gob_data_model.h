// The data-model duties of the game objects' module.
//
// The game objects' module drives the data model: at Init it binds the data
// types and installs the host whose blocks come from its partition; at Start
// it clears the waiting data-object references, puts the reference resolver
// at the front of the resource observers and registers the "DaRe" handler
// with the streaming system; Stop and Shutdown undo that. This class does
// those steps so that the module only supplies the streaming system's
// registration calls.
//
// Threading: main thread only. The host prints the data model's reports on
// the alert channel, so a refused resource is seen.
#ifndef ZANVIL_OBJECTS_GOB_IFACE_GOB_DATA_MODEL_H_
#define ZANVIL_OBJECTS_GOB_IFACE_GOB_DATA_MODEL_H_

#include <cstddef>

#include "datamodel/core/data_types.h"
#include "datamodel/dare/dare.h"
#include "datamodel/reference/object_reference.h"
#include "framework/memory/memory_map.h"

namespace gob {

// Registration of a resource type handler by its type name.
struct HandlerCalls {
  bool (*add)(const char* type, datamodel::ResourceTypeHandler* handler) = nullptr;
  void (*remove)(const char* type, datamodel::ResourceTypeHandler* handler) = nullptr;
};

class GobDataModel {
 public:
  static constexpr const char* kPartitionName = "PartitionDareBinRetrans";

  void Init();
  void Shutdown();
  // Finds the partition (reporting "Couldn't find partition ..." when it is
  // missing; the handler is registered all the same and every activation is
  // then refused for want of memory) and answers whether it was found.
  bool Start(const HandlerCalls& handlers);
  void Stop();

 private:
  class Host final : public datamodel::DataModelHost {
   public:
    void* Alloc(size_t size) override;
    void Free(void* block) override;
    void Report(const char* message) override { datamodel::PrintDataModelReport(message); }
    MemoryPartition* partition = nullptr;
  };
  Host mHost;
  HandlerCalls mHandlers;
  datamodel::DareTypeHandler mDare;
  datamodel::DataObjectReferenceResolver mResolver;
  bool mStarted = false;
};

}  // namespace gob

#endif  // ZANVIL_OBJECTS_GOB_IFACE_GOB_DATA_MODEL_H_
