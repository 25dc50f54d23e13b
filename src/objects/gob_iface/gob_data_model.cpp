/*
 * Connects the data model to a memory partition and to the handler registration supplied by the
 * caller. The order is Init, Start, Stop, Shutdown: Init installs the host without a partition,
 * and Start looks the partition up before it registers the handler.
 */
#include "objects/gob_iface/gob_data_model.h"

#include <cstdint>

namespace gob {

namespace {
// The source position the game objects' module tags its data-model blocks with.
constexpr const char* kAllocFile = "GobModule.cpp";
constexpr int kAllocLine = 233;
}  // namespace

void* GobDataModel::Host::Alloc(size_t size) {
  // Until Start has found the partition every request yields null, as does a size beyond 32 bits.
  if (partition == nullptr || size > UINT32_MAX) return nullptr;
  return partition->Allocate(size, kAllocFile, kAllocLine);
}

void GobDataModel::Host::Free(void* block) {
  if (partition != nullptr && block != nullptr) partition->Free(block);
}

void GobDataModel::Init() {
  mHost.partition = nullptr;
  datamodel::BindDataTypes();
  datamodel::SetDataModelHost(&mHost);
}

void GobDataModel::Shutdown() {
  datamodel::UnbindDataTypes();
  datamodel::SetDataModelHost(nullptr);
}

bool GobDataModel::Start(const HandlerCalls& handlers) {
  mHost.partition = MemoryMap::FindPartitionOrReport(kPartitionName);
  datamodel::ClearDataObjectReferenceBuckets();
  datamodel::AddResourceObserver(&mResolver);
  mHandlers = handlers;
  if (mHandlers.add != nullptr) mHandlers.add(datamodel::DareTypeHandler::kTypeName, &mDare);
  mStarted = true;
  return mHost.partition != nullptr;
}

// Does nothing without a prior Start. The partition stays set, so blocks can still be freed
// afterwards.
void GobDataModel::Stop() {
  if (!mStarted) return;
  datamodel::RemoveResourceObserver(&mResolver);
  if (mHandlers.remove != nullptr) mHandlers.remove(datamodel::DareTypeHandler::kTypeName, &mDare);
  mStarted = false;
}

}  // namespace gob
