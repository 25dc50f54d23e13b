/*
 * Advances streaming from the frame: LateUpdate services slot requests first, then steps the
 * loose-resource loader, then either serves the stream queue or steps the slots that are emptying.
 * RenderFrame steps only the loader, so a frame with both phases gives it 16 updates. Init sets up
 * the reader and queue before the module is given to the time manager.
 */
#include "services/streaming/sas_module.h"

#include "framework/time/time_manager.h"
#include "services/streaming/pomkart.h"
#include "services/streaming/resource_table.h"
#include "services/streaming/slot_manager.h"
#include "services/streaming/stream_queue.h"
#include "services/streaming/stream_reader.h"

namespace SAS {
namespace {

constexpr int kPomkartStepsPerCall = 8;

void StepPomkart() {
  for (int i = 0; i < kPomkartStepsPerCall; ++i) Pomkart::Update();
  Pomkart::ProcessUnloads();
}

}  // namespace

SASModule& GetSASModule() {
  static SASModule* module = new SASModule();
  return *module;
}

// Built with the program like every module, so the registry knows it before
// the framework's Init phase.
[[maybe_unused]] static SASModule& gRegistered = GetSASModule();

bool HasStreamingWork() {
  // The frame counter and the busy frame both start at 0, so the test for 0 keeps a manager that
  // has run no pass from looking busy.
  const uint32_t busyFrame = GlobalSlotManager::LastBusyFrame();
  return Pomkart::IsLoading() || Pomkart::PendingUnloads() != 0 || IsStreamingActive() ||
         (busyFrame != 0 && busyFrame == GlobalSlotManager::FrameCount());
}

ModuleResult SASModule::Init(void*) {
  Stream::Init();
  CreateStreamQueue();
  SetStreamingActive(false);
  ClearTypeHandlers();
  TimeManager::SetStreamingModule(this);
  return ModuleResult::Done;
}

ModuleResult SASModule::Shutdown() {
  Stream::Shutdown();
  DestroyStreamQueue();
  TimeManager::SetStreamingModule(nullptr);
  return ModuleResult::Done;
}

ModuleResult SASModule::Start() {
  Pomkart::Reset();
  return ModuleResult::Done;
}

ModuleResult SASModule::Stop() { return ModuleResult::Done; }

ModuleResult SASModule::Update(const int32_t*) { return ModuleResult::NotImplemented; }

ModuleResult SASModule::LateUpdate(const int32_t*) {
  GlobalSlotManager::ServiceRequests();
  StepPomkart();
  StreamQueueHandler* queue = GetStreamQueue();
  // The active flag drops on one call and StepEmptying runs from the next, so an emptying begun
  // outside the queue still finishes.
  if (IsStreamingActive() && queue != nullptr) {
    if (queue->IsBusyEmpty()) {
      SetStreamingActive(false);
    } else {
      queue->Service();
    }
  } else {
    Stream::StepEmptying();
  }
  return ModuleResult::Done;
}

ModuleResult SASModule::RenderFrame(RFW::FrameData*, const int32_t*) {
  StepPomkart();
  return ModuleResult::Done;
}

ModuleResult SASModule::RenderView(RFW::View*, const int32_t*) { return ModuleResult::Done; }

}  // namespace SAS
