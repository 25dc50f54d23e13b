/*
 * Gives tests real resources to read: a description is built into a DaRe block, loaded and
 * activated under a recording host, and kept until it is unloaded, newest first. The host serves
 * allocations and collects reports, and Add takes its error text from them when loading or
 * activation fails.
 */
#include "datamodel/schema_content/content_testutil.h"

#include <cstdlib>

#include "datamodel/dare/dare.h"
#include "datamodel/schema_content/content_records.h"
#include "tools/dare_writer/dare_writer.h"

namespace datamodel {

void BindContentTypesForTest() {
  AddContentDataTypes();
  BindDataTypes();
}

void* RecordingHost::Alloc(size_t size) {
  ++live;
  return std::malloc(size);
}

void RecordingHost::Free(void* block) {
  --live;
  std::free(block);
}

LoadedResources::LoadedResources() {
  SetDataModelHost(&host);
  BindContentTypesForTest();
}

// The host stays set until the last block is unloaded, so calls made while unloading still reach
// it.
LoadedResources::~LoadedResources() {
  while (!blocks_.empty()) Remove();
  SetDataModelHost(nullptr);
}

bool LoadedResources::Add(const std::string& description, std::string* error) {
  std::vector<uint8_t> block;
  if (!dare_writer::BuildDare(description, &block, error)) return false;
  blocks_.push_back(std::move(block));
  std::vector<uint8_t>& b = blocks_.back();
  auto size = static_cast<uint32_t>(b.size());
  if (!DaRe::Load(b.data(), size) || !DaRe::Activate(b.data(), size)) {
    *error = host.reports.empty() ? "refused" : host.reports.back();
    return false;
  }
  return true;
}

void LoadedResources::Remove() {
  std::vector<uint8_t>& b = blocks_.back();
  DaRe::Unload(b.data(), static_cast<uint32_t>(b.size()));
  blocks_.pop_back();
}

}  // namespace datamodel
