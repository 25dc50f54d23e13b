/*
 * Turns the name stored in a loader item into an archive path or a resource name. Both go through
 * CheckedName, which separates a missing or empty name, skipped silently, from a refused one,
 * which is reported.
 */
#include "datamodel/schema_content/loader_names.h"

#include <cstdio>
#include <cstring>

namespace datamodel {

namespace {

// The usable name of a loader item, or null; refusals are reported.
const char* CheckedName(const StoredString& field, const StoredBlock& block, const char* what) {
  const char* name = field.In(block);
  if (name == nullptr || name[0] == '\0') return nullptr;
  if (!IsSafeLoaderName(name)) {
    char message[160];
    // A long name is cut at 100 characters; with at most 42 for the rest, the message fits in the
    // 160 bytes.
    std::snprintf(message, sizeof(message), "%s name refused (not a plain name): %.100s", what, name);
    DataModelReport(message);
    return nullptr;
  }
  return name;
}

}  // namespace

bool IsSafeLoaderName(const char* name) {
  return name != nullptr && std::strpbrk(name, "/\\:") == nullptr && std::strstr(name, "..") == nullptr;
}

bool BigLoadaArchivePath(const DobBigLoadaItem& item, const StoredBlock& block, std::string* path) {
  const char* name = CheckedName(item.BoxFile, block, "archive");
  if (name == nullptr) return false;
  *path = std::string("levels\\") + name + ".big";
  return true;
}

const char* DareLoadaResourceName(const DobDareLoadaItem& item, const StoredBlock& block) {
  return CheckedName(item.DogFile, block, "resource");
}

}  // namespace datamodel
