#include "boot/startup/effects_link.h"

#include "effects/orvi/orvi_runtime.h"
#include "framework/memory/memory_map.h"
#include "services/core/print.h"

bool StartEffectsRuntime() {
  MemoryPartition* partition = MemoryMap::FindPartitionOrReport("PartitionOrvi");
  if (partition == nullptr) return false;
  if (!OrviRuntime::Get().Init(partition)) {
    Plim::PrintChannel(Plim::kPrintChAlert,
                       "zanvil: effects: the runtime does not fit in PartitionOrvi; effects are off\n");
    return false;
  }
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: effects: runtime started in PartitionOrvi\n");
  return true;
}

void StopEffectsRuntime() {
  if (OrviRuntime::Get().initialised()) OrviRuntime::Get().Shutdown();
}
