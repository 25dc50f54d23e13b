#include "boot/startup/effects_link.h"

#include "effects/orvi/orvi_runtime.h"
#include "framework/memory/memory_map.h"
#include "services/core/print.h"

bool StartEffectsRuntime() {
  MemoryPartition* partition = MemoryMap::FindPartitionOrReport("PartitionOrvi");
  if (partition == nullptr) return false;
  // The render framework's effects module may have started it already, and
  // the Murlo store keeps names in its heap since: starting it again would
  // pull that heap from under them.
  if (OrviRuntime::Get().initialised()) {
    Plim::PrintChannel(Plim::kPrintChDebug, "zanvil: effects: runtime started in PartitionOrvi\n");
    return true;
  }
  if (!OrviRuntime::Get().Init(partition)) {
    Plim::PrintChannel(Plim::kPrintChAlert,
                       "zanvil: effects: the runtime does not fit in PartitionOrvi; effects are off\n");
    return false;
  }
  Plim::PrintChannel(Plim::kPrintChDebug, "zanvil: effects: runtime started in PartitionOrvi\n");
  return true;
}

void StopEffectsRuntime() {
  if (OrviRuntime::Get().initialised()) OrviRuntime::Get().Shutdown();
  // Every module has shut down by now, the Murlo store with its names.
  OrviRuntime::ReleaseSmallHeap();
}
