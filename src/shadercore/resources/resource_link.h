// What the shader core needs of the streaming system: named resources of a
// type, requested by attaching a listener to their key and released by
// detaching it, the stream owner value in effect, and the name helpers the
// keys are made with.
//
// The streaming system installs its registry with SetResourceRegistry; until
// then (and in a test that installs none) nothing is requested and shaders
// stay without code, drawing with the default. A registry calls OnLoaded when
// the data is present (at once on Attach when it already is), OnUnloaded
// before the data goes (also on Detach) and OnRebound when it is replaced.
// The data stays owned by the registry. The stream owner value belongs to the
// installed registry too (the streaming system publishes it while it hands
// data over); without one the shader core keeps its own. Main thread only.
#ifndef ZANVIL_SHADERCORE_RESOURCES_RESOURCE_LINK_H_
#define ZANVIL_SHADERCORE_RESOURCES_RESOURCE_LINK_H_

#include <cstdint>

namespace ShaderCore {

// Longest base name kept; longer names are cut.
constexpr int kMaxBaseName = 57;

// Keys hash their names with the shared case-folding FNV-1 `StringHashUntil`.
// The file name without directory and extension, cut to kMaxBaseName
// characters, written to buffer (at least kMaxBaseName + 1 bytes).
const char* GetBaseName(const char* name, char* buffer);

struct ResourceKey {
  const char* name;  // null: matched by the hashes alone
  const char* type;
  std::uint32_t nameHash;  // of the base name
  std::uint32_t typeHash;
};
ResourceKey MakeResourceKey(const char* name, const char* type);

class ResourceListener {
 public:
  virtual ~ResourceListener() = default;
  virtual bool OnLoaded(const void* data, std::uint32_t size) = 0;
  virtual bool OnUnloaded(const void* data, std::uint32_t size) = 0;
  // The data was replaced.
  virtual bool OnRebound(const void* data, std::uint32_t size) = 0;
};

class ResourceRegistry {
 public:
  virtual ~ResourceRegistry() = default;
  virtual void Attach(ResourceListener* listener, const ResourceKey& key) = 0;
  virtual void Detach(ResourceListener* listener) = 0;
  // The stream owner value as the registry's system holds it. The defaults
  // keep the shader core's own value.
  virtual std::int32_t PublishedValue() const;
  virtual void SetPublishedValue(std::int32_t value);
};

void SetResourceRegistry(ResourceRegistry* registry);
ResourceRegistry* GetResourceRegistry();

// The stream owner value in effect: resources created for an owner record
// it, and owner-restricted look-ups compare against it.
std::int32_t GetStreamPublishedValue();
void SetStreamPublishedValue(std::int32_t value);

}  // namespace ShaderCore

#endif  // ZANVIL_SHADERCORE_RESOURCES_RESOURCE_LINK_H_
