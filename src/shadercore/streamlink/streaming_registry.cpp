#include "shadercore/streamlink/streaming_registry.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>

#include "services/streaming/resource_table.h"
#include "shadercore/resources/resource_link.h"

namespace ShaderCore {

namespace {

// Stands in the streaming table's listener chain for one shader core listener.
class Link final : public SAS::ResourceListener {
 public:
  explicit Link(ShaderCore::ResourceListener* client) : mClient(client) {}

  void OnLoaded(void* data, std::uint32_t size, SAS::ResourceEntry*) override {
    mClient->OnLoaded(data, size);
  }
  void OnUnloaded(void* data, std::uint32_t size, SAS::ResourceEntry*) override {
    // A removal reports size 0 (the entry's size is already cleared); the
    // size this listener was given still holds until the call returns.
    mClient->OnUnloaded(data, size != 0 ? size : mSize);
  }
  void OnRebound(void* data, std::uint32_t size, SAS::ResourceEntry*) override {
    mClient->OnRebound(data, size);
  }

 private:
  ShaderCore::ResourceListener* mClient;
};

class StreamingRegistry final : public ResourceRegistry {
 public:
  void Attach(ResourceListener* listener, const ResourceKey& key) override {
    if (listener == nullptr) return;
    Detach(listener);
    SAS::ResourceKey sasKey = ToStreamingKey(key);
    auto link = std::make_unique<Link>(listener);
    Link* raw = link.get();
    // Listed before it is attached: OnLoaded may run during the attach.
    mLinks[listener] = std::move(link);
    SAS::AttachResourceListener(SAS::GetResourceManager(), &sasKey, raw);
    if (raw->mpEntry == nullptr) mLinks.erase(listener);
  }

  void Detach(ResourceListener* listener) override {
    auto it = mLinks.find(listener);
    if (it == mLinks.end()) return;
    // Off the list first, alive until the streaming table has let it go.
    std::unique_ptr<Link> link = std::move(it->second);
    mLinks.erase(it);
    SAS::DetachResourceListener(SAS::GetResourceManager(), link.get());
  }

  std::int32_t PublishedValue() const override {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(SAS::GetCurrentDelivery()));
  }
  void SetPublishedValue(std::int32_t value) override {
    SAS::SetCurrentDelivery(static_cast<std::uintptr_t>(static_cast<std::intptr_t>(value)));
  }

  void DetachAll() {
    while (!mLinks.empty()) Detach(mLinks.begin()->first);
  }

 private:
  static SAS::ResourceKey ToStreamingKey(const ResourceKey& key) {
    SAS::ResourceKey out;
    if (key.name != nullptr) {
      SAS::MakeResourceKey(&out, key.name, key.type);
    } else {
      out.type = key.type;
      out.nameHash = key.nameHash;
      out.typeHash = key.typeHash;
    }
    return out;
  }

  std::unordered_map<ResourceListener*, std::unique_ptr<Link>> mLinks;
};

StreamingRegistry& TheRegistry() {
  static StreamingRegistry* registry = new StreamingRegistry;
  return *registry;
}

}  // namespace

void InstallStreamingRegistry() { SetResourceRegistry(&TheRegistry()); }

void RemoveStreamingRegistry() {
  TheRegistry().DetachAll();
  if (GetResourceRegistry() == &TheRegistry()) SetResourceRegistry(nullptr);
}

}  // namespace ShaderCore
