// The streaming module: drives the slot manager, the loose-file loader, the
// stream queue and the stream reader from the frame. It owns no thread:
// everything advances in its LateUpdate and RenderFrame, and the time
// manager also steps its LateUpdate on ticks that neither update nor render,
// so loading goes on while the game waits.
//
// Main thread only. The module object is process-wide and registers itself
// with the module registry when the program starts.
#ifndef ZANVIL_SERVICES_STREAMING_SAS_MODULE_H_
#define ZANVIL_SERVICES_STREAMING_SAS_MODULE_H_

#include <cstdint>

#include "framework/module/module.h"

namespace SAS {

class SASModule : public Module {
 public:
  const char* GetName() const override { return "SASModule"; }
  ModuleResult Init(void* initData) override;
  ModuleResult Shutdown() override;
  ModuleResult Start() override;
  ModuleResult Stop() override;
  ModuleResult Update(const int32_t* time) override;
  ModuleResult LateUpdate(const int32_t* time) override;
  ModuleResult RenderFrame(RFW::FrameData* frameData, const int32_t* time) override;
  ModuleResult RenderView(RFW::View* view, const int32_t* time) override;
  int32_t GetPriority() const override { return 0; }

  // Not used by the streaming system.
  uint32_t mSpare = 0;
};

SASModule& GetSASModule();

// True while loading is under way (requests or unloads queued, a stream being
// served, a slot loading at the last step): the steps of idle ticks carry it
// on, so a waiting game should keep ticking rather than sleep.
bool HasStreamingWork();

}  // namespace SAS

#endif  // ZANVIL_SERVICES_STREAMING_SAS_MODULE_H_
