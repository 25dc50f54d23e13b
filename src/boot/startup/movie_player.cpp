#include "boot/startup/movie_player.h"

MoviePlayerKVT* MoviePlayerKVT::sInstance = nullptr;

namespace {
void NoOp(void*) {}
}  // namespace

MoviePlayerKVT::MoviePlayerKVT() : mFinished{&NoOp, nullptr} { sInstance = this; }

MoviePlayerKVT::~MoviePlayerKVT() {
  mJobs.Shutdown();
  if (sInstance == this) sInstance = nullptr;
}

void MoviePlayerKVT::Init(IAllocator* allocator) {
  if (mJobs.IsInitialised()) return;
  QV::Jobs::SetAllocator(allocator);
  if (!mJobs.Init(kJobSlots)) return;
  const struct {
    int32_t processor;
    uint8_t classMask;
  } workers[] = {{1, 1}, {2, 1}, {5, 63}};
  for (const auto& worker : workers) {
    QV::Jobs::JobThreadDesc desc;
    desc.processor = worker.processor;
    desc.classMask = worker.classMask;
    mJobs.AddWorkerThread(desc);
  }
  // The movie audio source is registered with the sound engine here once the
  // movie player exists.
}
