#include "objects/gob_iface/gob_data_model.h"

#include "services/core/print.h"

namespace gob {

namespace {
// The source line the game objects' module tags its data-model blocks with.
constexpr int kAllocLine = 233;
}  // namespace

void* GobDataModel::Host::Alloc(size_t size) {
  if (calls.alloc == nullptr || calls.partition == nullptr) return nullptr;
  return calls.alloc(calls.partition, size, "GobModule", kAllocLine);
}

void GobDataModel::Host::Free(void* block) {
  if (calls.free != nullptr && calls.partition != nullptr && block != nullptr)
    calls.free(calls.partition, block);
}

void GobDataModel::Init(const PartitionCalls& partition) {
  mHost.calls = partition;
  datamodel::BindDataTypes();
  datamodel::SetDataModelHost(&mHost);
}

void GobDataModel::Shutdown() {
  datamodel::UnbindDataTypes();
  datamodel::SetDataModelHost(nullptr);
}

bool GobDataModel::Start(const HandlerCalls& handlers) {
  bool found = mHost.calls.partition != nullptr;
  if (!found) {
    // Without the partition every clone allocation fails and is refused.
    Plim::PrintAlert("Couldn't find partition %s\n", kPartitionName);
  }
  datamodel::ClearDataObjectReferenceBuckets();
  datamodel::AddResourceObserver(&mResolver);
  mHandlers = handlers;
  if (mHandlers.add != nullptr) mHandlers.add(datamodel::DareTypeHandler::kTypeName, &mDare);
  mStarted = true;
  return found;
}

void GobDataModel::Stop() {
  if (!mStarted) return;
  datamodel::RemoveResourceObserver(&mResolver);
  if (mHandlers.remove != nullptr) mHandlers.remove(datamodel::DareTypeHandler::kTypeName, &mDare);
  mStarted = false;
}

}  // namespace gob
