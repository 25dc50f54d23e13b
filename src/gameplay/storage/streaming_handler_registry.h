// Serves the storage module's type-handler registrations (the "ICO" handler
// of the memory-card icon list) from the streaming system's handler table.
//
// Each registration takes one streaming handler of a small fixed set and
// links it into the table under the type name; the streaming handler passes
// every call on with the resource's base name. A registration beyond the set
// is refused with a message on the alert channel. Whatever is still
// registered when the registry goes is unregistered then. Main thread only,
// like the streaming system's table.
#ifndef ZANVIL_GAMEPLAY_STORAGE_STREAMING_HANDLER_REGISTRY_H_
#define ZANVIL_GAMEPLAY_STORAGE_STREAMING_HANDLER_REGISTRY_H_

#include <cstdint>

#include "framework/storage/memcard_messages.h"
#include "services/streaming/resource_table.h"

namespace Storage {

class StreamingHandlerRegistry final : public TypeHandlerRegistry {
 public:
  static constexpr int kMaxHandlers = 4;

  StreamingHandlerRegistry() = default;
  ~StreamingHandlerRegistry() override;
  StreamingHandlerRegistry(const StreamingHandlerRegistry&) = delete;
  StreamingHandlerRegistry& operator=(const StreamingHandlerRegistry&) = delete;

  void RegisterHandler(const char* type_name, MemCardIconHandler* handler) override;
  // Unregisters the handler's registration under this type name, if any.
  void UnregisterHandler(const char* type_name, MemCardIconHandler* handler) override;

  int registered() const;

 private:
  class Forwarder final : public SAS::TypeHandler {
   public:
    bool CanHandle(void* data, uint32_t size, SAS::ResourceEntry* entry) override;
    bool Load(void* data, uint32_t size, SAS::ResourceEntry* entry) override;
    bool Unload(void* data, uint32_t size, SAS::ResourceEntry* entry) override;
    bool Activate(void* data, uint32_t size, SAS::ResourceEntry* entry) override;
    bool Deactivate(void* data, uint32_t size, SAS::ResourceEntry* entry) override;

    MemCardIconHandler* target = nullptr;  // null: free
  };

  Forwarder forwarders_[kMaxHandlers];
};

}  // namespace Storage

#endif  // ZANVIL_GAMEPLAY_STORAGE_STREAMING_HANDLER_REGISTRY_H_
