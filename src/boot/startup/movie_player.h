// The movie module as the framework's start-up and shutdown reach it: the
// module "MoviePlayerKVT" owns the process's one job manager, started by the
// framework (128 slots, three workers: two of class 1 on processors 1 and 2,
// one of every class on processor 5) and shut down at the end; it keeps the
// current movie and the movie-finished callback. Playback itself comes with
// the movie player. Main thread only.
#pragma once

#include "framework/module/module.h"
#include "services/jobs/jobs.h"

class IAllocator;

class MoviePlayerKVT : public Module {
 public:
  struct FinishedCallback {
    void (*function)(void* context);
    void* context;
  };
  static constexpr uint32_t kJobSlots = 128;

  // The job manager is constructed but not started; the finished callback is
  // the shared no-op.
  MoviePlayerKVT();
  ~MoviePlayerKVT() override;
  static MoviePlayerKVT* sInstance;

  const char* GetName() const override { return "MoviePlayerKVT"; }
  using Module::Init;
  // Starts the job manager with the allocator and its worker threads.
  void Init(IAllocator* allocator);
  void ForgetCurrentMovie() { mCurrentMovie = nullptr; }
  const void* CurrentMovie() const { return mCurrentMovie; }
  QV::Jobs::Manager& Jobs() { return mJobs; }
  const FinishedCallback& Finished() const { return mFinished; }

 private:
  QV::Jobs::Manager mJobs;
  FinishedCallback mFinished;
  const void* mCurrentMovie = nullptr;
};
