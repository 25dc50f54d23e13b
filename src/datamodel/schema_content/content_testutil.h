// Test support: registers the content types and loads DaRe resources built
// from a description, unloading them at the end.
#ifndef ZANVIL_DATAMODEL_SCHEMA_CONTENT_CONTENT_TESTUTIL_H_
#define ZANVIL_DATAMODEL_SCHEMA_CONTENT_CONTENT_TESTUTIL_H_

#include <deque>
#include <string>
#include <vector>

#include "datamodel/core/data_types.h"

namespace datamodel {

// Adds the content types and binds the registry; safe to call repeatedly.
void BindContentTypesForTest();

class RecordingHost final : public DataModelHost {
 public:
  void* Alloc(size_t size) override;
  void Free(void* block) override;
  void Report(const char* message) override { reports.emplace_back(message); }
  int live = 0;
  std::vector<std::string> reports;
};

// Loaded and activated resources, unloaded on destruction.
class LoadedResources {
 public:
  LoadedResources();
  ~LoadedResources();
  // Builds, loads and activates; false (with `error`) when any step fails.
  bool Add(const std::string& description, std::string* error);
  void Remove();  // unloads the most recent
  RecordingHost host;

 private:
  std::deque<std::vector<uint8_t>> blocks_;
};

}  // namespace datamodel

#endif  // ZANVIL_DATAMODEL_SCHEMA_CONTENT_CONTENT_TESTUTIL_H_
