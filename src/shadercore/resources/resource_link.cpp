/*
 * Cuts resource names down to base names, hashes them into keys and holds the installed registry.
 * The stream value is read and written through that registry when there is one and through a local
 * variable otherwise.
 */
#include "shadercore/resources/resource_link.h"

#include <cstring>

#include "framework/text/name_hash.h"

namespace ShaderCore {

namespace {
ResourceRegistry* g_registry = nullptr;
std::int32_t g_publishedValue = 0;
}  // namespace

const char* GetBaseName(const char* name, char* buffer) {
  buffer[0] = '\0';
  if (name == nullptr) return buffer;
  const char* start = name;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\' || *p == ':') start = p + 1;
  }
  // Searching from start ignores dots in directories, and only the last extension goes:
  // "C:\data\Water.2.psh" gives "Water.2".
  const char* dot = std::strrchr(start, '.');
  std::size_t length = dot != nullptr ? static_cast<std::size_t>(dot - start) : std::strlen(start);
  if (length > static_cast<std::size_t>(kMaxBaseName)) length = kMaxBaseName;
  std::memcpy(buffer, start, length);
  buffer[length] = '\0';
  return buffer;
}

ResourceKey MakeResourceKey(const char* name, const char* type) {
  char base[kMaxBaseName + 1];
  // The key keeps the caller's name and type pointers, so both strings must outlive it; base
  // serves the hash only.
  return ResourceKey{name, type, ::StringHashUntil(GetBaseName(name, base), 0), ::StringHashUntil(type, 0)};
}

// These defaults use the variable directly, as GetStreamPublishedValue would call back into them
// without end.
std::int32_t ResourceRegistry::PublishedValue() const { return g_publishedValue; }
void ResourceRegistry::SetPublishedValue(std::int32_t value) { g_publishedValue = value; }

void SetResourceRegistry(ResourceRegistry* registry) { g_registry = registry; }
ResourceRegistry* GetResourceRegistry() { return g_registry; }

std::int32_t GetStreamPublishedValue() {
  return g_registry != nullptr ? g_registry->PublishedValue() : g_publishedValue;
}

void SetStreamPublishedValue(std::int32_t value) {
  if (g_registry != nullptr) {
    g_registry->SetPublishedValue(value);
  } else {
    g_publishedValue = value;
  }
}

}  // namespace ShaderCore
