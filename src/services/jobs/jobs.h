// QV::Jobs: small units of work run by a pool of worker threads, with
// priorities, per-worker class masks and dependencies between jobs.
//
// A job lives in one of a fixed number of slots; each slot's state is one
// 64-bit word changed only by compare-and-swap, so adding, picking and
// finishing a job take no lock and allocate nothing (a notification list
// allocates a node only when it grows past 16 entries). A worker picks the
// ready job sharing the most class bits with its own mask, then the smallest
// priority byte, then the earliest added. Dependencies are notifications: a
// job fires list 0 when it starts and list 1 when it ends, and a job can be
// held back until its counter of outstanding prerequisites reaches zero.
//
// Threads: any thread may add, start, wait and attach; workers run jobs and
// sleep, without a timeout, while none is ready for them.
// Notifications fire on the thread that completes the job or attaches them.
// A full slot table makes AddJob wait (yielding, then sleeping) until a
// finished job's slot can be reclaimed; it never fails and never spins a core.
#ifndef ZANVIL_SERVICES_JOBS_JOBS_H_
#define ZANVIL_SERVICES_JOBS_JOBS_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "services/thread/thread.h"

class IAllocator;

namespace QV::Jobs {

class Manager;
class Backend;
class JobBuilder;

using JobFunction = void (*)(uintptr_t c0, uintptr_t c1, uintptr_t c2, uintptr_t c3);

constexpr uint8_t kDefaultPriority = 128;
constexpr uint8_t kAllClasses = 63;
constexpr int32_t kMaxWorkers = 32;

// Null function: a job that does nothing (a join point).
struct JobDesc {
  uint8_t priority = kDefaultPriority;  // smaller runs first
  uint8_t classMask = kAllClasses;      // 6 bits
  uint16_t row = 0;
  JobFunction function = nullptr;
};

// Kind 1 or 3 stores `value` into the 32-bit `target`; kind 2 calls `value`
// as a function of `target`. With a counter, the notification acts only on
// the count's step from 1 to 0.
struct Notification {
  enum Kind : uint32_t { kStore = 1, kCall = 2, kStoreAlt = 3 };
  using CallFunction = void (*)(void* target);
  uint32_t kind = kStore;
  uintptr_t value = 0;
  void* target = nullptr;
  std::atomic<int32_t>* counter = nullptr;

  void Fire() const;
};

enum ListIndex : int32_t { kListStart = 0, kListEnd = 1 };

struct JobHandle {
  uint32_t generation = 0;
  const std::atomic<uint32_t>* slotGeneration = nullptr;
  Manager* manager = nullptr;
  uint16_t slot = 0;
  uint16_t row = 0;

  // Live while the job it names has not finished.
  bool IsLive() const;
  // Makes a job added without prerequisites ready.
  void Start() const;
  // Returns once the job has run; at once for a handle no longer live.
  void Wait() const;
  // A wait token of this job: one more pending prerequisite on it, counted
  // down when the token fires. An empty handle gives a token that does
  // nothing.
  Notification MakeToken() const;
  // The token's job waits for this job (its start or, by default, its end);
  // when this job has finished or the handle names no live job the token
  // fires at once and the workers are woken.
  void AddDependent(const Notification& token, int32_t list = kListEnd) const;
};

struct JobThreadDesc {
  uint32_t stackSize = 0;
  int32_t priority = 0;
  int32_t processor = -1;  // -1: any
  uint8_t classMask = kAllClasses;
  const char* name = "Job Manager - Job Thread";
};

void SetAllocator(IAllocator* allocator);
IAllocator* GetAllocator();

class Manager {
 public:
  Manager();
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Builds the backend with `slotCount` slots (at least 1). False when the
  // allocator refuses or the manager is already initialised.
  bool Init(uint32_t slotCount);
  bool IsInitialised() const { return mBackend != nullptr; }
  // The worker's index, or -1 when all 32 are taken or there is no backend.
  int32_t AddWorkerThread(const JobThreadDesc& desc);
  // Stops the workers, waits for them, drops jobs still waiting and frees
  // the backend. Safe to call twice.
  void Shutdown();

  // The job waits in its slot until started or released by its last
  // prerequisite.
  JobHandle AddJob(const JobDesc& desc, uintptr_t c0 = 0, uintptr_t c1 = 0, uintptr_t c2 = 0,
                   uintptr_t c3 = 0);
  // Counts one prerequisite on the job; firing it counts one down.
  Notification MakeStartNotification(const JobHandle& handle);
  void AttachNotification(const JobHandle& handle, const Notification& notification, int32_t list);
  // Adds the builder's job with its prerequisites and notifications, drops
  // its creation hold and wakes the workers; the handle is also kept in the
  // builder.
  JobHandle AddBuiltJob(JobBuilder& builder);
  void WakeWorkers();

  Backend* GetBackend() const { return mBackend; }

 private:
  qn::core::Mutex mLock;
  Backend* mBackend = nullptr;
};

// The builder of a job with prerequisites; Manager::AddBuiltJob adds it.
class JobBuilder {
 public:
  explicit JobBuilder(const JobDesc& desc, uintptr_t c0 = 0, uintptr_t c1 = 0, uintptr_t c2 = 0,
                      uintptr_t c3 = 0);
  // The job runs after the prerequisite's list `list` fires (1: its end).
  void AddPrerequisite(const JobHandle& handle, int32_t list = kListEnd);
  void AddNotification(const Notification& notification, int32_t list);
  const JobHandle& Handle() const { return mHandle; }

 private:
  friend class Manager;
  struct Prerequisite {
    JobHandle handle;
    int32_t list;
  };
  JobDesc mDesc;
  uintptr_t mContext[4];
  std::vector<Prerequisite> mPrerequisites;
  std::vector<Notification> mNotifications[2];
  JobHandle mHandle;
};

// Slot states (bits 61-63 of a slot word).
enum SlotState : uint32_t {
  kReady = 0,
  kRunning = 1,
  kWaiting = 2,
  kFinished = 3,
  kReclaiming = 4,
  kFree = 7
};

// Tests and tools: the state of a slot, and how many workers have started.
SlotState GetSlotState(const Manager& manager, uint32_t slot);
uint32_t GetSlotCount(const Manager& manager);

}  // namespace QV::Jobs

#endif  // ZANVIL_SERVICES_JOBS_JOBS_H_
