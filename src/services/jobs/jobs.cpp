/*
 * Runs jobs on worker threads out of a fixed table of slots, each described by one atomic word
 * that holds state, classes, priority and sequence. AddJob claims a free slot in the waiting
 * state; Start or the last fired start token makes it ready, and a worker's RunOne picks the best
 * ready word and runs it. The end of a job raises the slot's generation, which is how handles
 * learn of it, and then fires its end notifications. Finished slots are recycled by TakeSlot when
 * no free one is left. Whoever readies a job must call Wake afterwards.
 */
#include "services/jobs/jobs.h"

#include <chrono>
#include <new>

#include "framework/memory/allocator.h"
#include "framework/memory/memory_handler.h"
#include "services/core/core_threads.h"
#include "services/core/print.h"

namespace QV::Jobs {

namespace {

// Layout of a slot word from the low end: 47 bits of sequence, 8 of priority, 6 of inverted
// classes and 3 of state, 64 in all. Everything the scheduler compares sits in one word, so a
// single load gives a consistent view and a single compare-exchange claims the job.
constexpr uint64_t kSequenceMask = (uint64_t{1} << 47) - 1;
constexpr int kPriorityShift = 47;
constexpr int kClassShift = 55;
constexpr int kStateShift = 61;
constexpr uint64_t kStateMask = uint64_t{7} << kStateShift;
constexpr uint64_t kFreeWord = ~uint64_t{0};
// Top bit of RunRecord::fired, used as the lock of both notification lists; bits 0 and 1 of the
// same word mark the lists as fired.
constexpr uint64_t kListLockBit = uint64_t{1} << 63;
constexpr uint32_t kReclaimBatch = 32;
constexpr int kBucketEntries = 16;

std::atomic<IAllocator*> g_allocator{nullptr};

uint64_t Now() { return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()); }

uint32_t StateOf(uint64_t word) { return static_cast<uint32_t>(word >> kStateShift); }
uint64_t WithState(uint64_t word, uint32_t state) {
  return (word & ~kStateMask) | (static_cast<uint64_t>(state) << kStateShift);
}
// Classes are stored inverted and turned back here: mask 5 (000101) is stored as 58 (111010) and
// read as 5 again.
uint32_t ClassesOf(uint64_t word) { return static_cast<uint32_t>(~(word >> kClassShift)) & 63u; }
uint32_t PriorityOf(uint64_t word) { return static_cast<uint32_t>(word >> kPriorityShift) & 0xFFu; }

void* Allocate(size_t size, const char* name, size_t alignment) {
  return GetAllocator()->Alloc(size, name, 0, alignment, 0);
}
void Release(void* block) {
  if (block != nullptr) GetAllocator()->Free(block, 0);
}

// Backs off a thread that waits for other threads: a short spin, then
// yields, then 1 ms sleeps, so a waiter never holds a core on a busy machine.
class Backoff {
 public:
  // The first 63 calls return at once, calls 64 to 255 yield, and later ones sleep.
  void Pause() {
    ++mRounds;
    if (mRounds < 64) return;
    if (mRounds < 256) {
      qn::core::ThreadSleep(0);
      return;
    }
    qn::core::ThreadSleep(1);
  }
  uint32_t Rounds() const { return mRounds; }

 private:
  uint32_t mRounds = 0;
};

// A worker's wake-up: the core library's auto-reset event, so a Set that
// comes before the wait is kept for it.
class AutoResetEvent {
 public:
  AutoResetEvent() : mMade(Plim::EventCreate(&mRecord)) {}
  ~AutoResetEvent() {
    if (mMade) Plim::EventDestroy(&mRecord);
  }
  // The event is destroyed with its owner, so a copy would destroy it twice.
  AutoResetEvent(const AutoResetEvent&) = delete;
  AutoResetEvent& operator=(const AutoResetEvent&) = delete;

  void Set() { Plim::EventSet(&mRecord); }
  // Returns at once when Set came since the last wait: a worker that found
  // no job and then waits cannot miss the job readied in between. Without
  // an event (no memory for it) the worker polls every millisecond instead.
  void Wait() {
    if (!mMade || !Plim::EventWait(&mRecord)) qn::core::ThreadSleep(1);
  }

 private:
  Plim::EventRecord mRecord{};
  bool mMade;
};

}  // namespace

namespace Detail {
// The first node of a list lives inside the RunRecord. Further nodes are allocated only when 16
// entries are full, and ClearRecord frees them.
struct BucketListNode {
  Notification entries[kBucketEntries];
  int32_t count = 0;
  BucketListNode* next = nullptr;
};
}  // namespace Detail

// The part of a slot that is reused from job to job. It is constructed once in Build and only
// cleared between jobs, so its generation keeps counting.
struct RunRecord {
  // The four job arguments; RunOne overwrites the first three once the function has returned.
  uintptr_t context[4] = {};
  uint64_t endTime = 0;
  // Number of jobs that have ended in this slot. A handle is live while its own copy equals this
  // value.
  std::atomic<uint32_t> generation{0};
  // Start tokens not fired yet; the one that takes it from 1 to 0 readies the job.
  std::atomic<int32_t> outstanding{0};
  uint64_t timeAdded = 0;
  Detail::BucketListNode lists[2];
  // Fired bits of the two lists plus the list lock, in one word so that taking the lock also shows
  // what has fired.
  std::atomic<uint64_t> fired{0};
};

struct JobInstance {
  RunRecord* record = nullptr;
  JobDesc desc;
};

class Worker final : public qn::core::Runnable {
 public:
  int32_t Run(void* context) override;

  Backend* backend = nullptr;
  // Set before the thread begins: a Wake that comes before the worker's first
  // wait must reach its event, or the worker would sleep on a ready job.
  std::atomic<bool> started{false};
  // Tested between jobs: a worker finishes the job it runs, but takes no further one.
  std::atomic<bool> stop{false};
  qn::core::Thread thread;
  JobThreadDesc desc;
  AutoResetEvent event;
};

// Owns the workers and three parallel arrays, all indexed by slot number: words for scheduling,
// records for what handles and notifications touch, and instances for the job description.
class Backend {
 public:
  explicit Backend(uint32_t slotCount) : mSlotCount(slotCount) {}

  bool Build();
  void Destroy();

  uint32_t SlotCount() const { return mSlotCount; }
  std::atomic<uint64_t>& Word(uint32_t slot) { return mWords[slot]; }
  RunRecord& Record(uint32_t slot) { return mRecords[slot]; }

  uint32_t TakeSlot(uint64_t word);
  uint32_t Reclaim(uint32_t* firstFreed);
  bool RunOne(uint32_t classMask);
  // True when the list held notifications (they may have readied jobs).
  bool FireList(RunRecord& record, int32_t list);
  void Attach(RunRecord& record, uint32_t generation, const Notification& notification, int32_t list);
  void Wake();
  void StopWorkers();
  int32_t AddWorker(const JobThreadDesc& desc);

  // Numbers jobs in order of AddJob, so that among equals the oldest runs first. The first job
  // gets 1.
  std::atomic<uint64_t> sequence{0};

 private:
  void LockList(RunRecord& record);
  void UnlockList(RunRecord& record);
  void ClearRecord(RunRecord& record);

  uint32_t mSlotCount;
  JobInstance* mInstances = nullptr;
  RunRecord* mRecords = nullptr;
  std::atomic<uint64_t>* mWords = nullptr;
  // Slot where the last search ended; the next one begins just after it, which spreads use over
  // the table.
  std::atomic<uint32_t> mLastUsed{0};
  std::atomic<uint32_t> mReclaimPosition{0};
  Worker mWorkers[kMaxWorkers];

  friend class Worker;
  friend class Manager;
};

void Notification::Fire() const {
  // With a counter, only the call that takes it from 1 to 0 goes on. With three tokens the first
  // two calls see 3 and 2 and return, and the third sees 1 and acts. Without a counter the action
  // runs on each call.
  if (counter != nullptr && counter->fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (kind == kCall) {
    if (value != 0) reinterpret_cast<CallFunction>(value)(target);
    return;
  }
  if (target != nullptr) {
    // The release store makes the firing thread's earlier writes visible to a thread that reads
    // the value with acquire. Only the low 32 bits of value are stored.
    reinterpret_cast<std::atomic<uint32_t>*>(target)->store(static_cast<uint32_t>(value),
                                                            std::memory_order_release);
  }
}

// Set this before Init and leave it until Shutdown is done: Release frees through the allocator
// current at that time, not the one a block came from.
void SetAllocator(IAllocator* allocator) { g_allocator.store(allocator); }

IAllocator* GetAllocator() {
  IAllocator* allocator = g_allocator.load();
  return allocator != nullptr ? allocator : MemoryHandler::GetDefaultAllocator();
}

bool Backend::Build() {
  mInstances = static_cast<JobInstance*>(
      Allocate(sizeof(JobInstance) * mSlotCount, "QV::Jobs::Backend::JobInstance", 16));
  mRecords = static_cast<RunRecord*>(
      Allocate(sizeof(RunRecord) * mSlotCount, "QV::Jobs::Backend::JobInstanceKerenlVisibleData", 128));
  mWords = static_cast<std::atomic<uint64_t>*>(
      Allocate(sizeof(std::atomic<uint64_t>) * mSlotCount, "QV::Jobs::PriroityQueue", 128));
  // All or nothing: Release accepts null, so whichever arrays were obtained are given back and the
  // pointers are reset.
  if (mInstances == nullptr || mRecords == nullptr || mWords == nullptr) {
    Release(mInstances);
    Release(mRecords);
    Release(mWords);
    mInstances = nullptr;
    mRecords = nullptr;
    mWords = nullptr;
    return false;
  }
  for (uint32_t i = 0; i < mSlotCount; ++i) {
    new (&mRecords[i]) RunRecord();
    new (&mInstances[i]) JobInstance();
    mInstances[i].record = &mRecords[i];
    new (&mWords[i]) std::atomic<uint64_t>(kFreeWord);
  }
  // Makes the first search start at slot 0, since TakeSlot begins one past this value, modulo the
  // slot count.
  mLastUsed.store(mSlotCount - 1);
  for (Worker& worker : mWorkers) worker.backend = this;
  return true;
}

void Backend::Destroy() {
  // The workers must have ended before the arrays go, because RunOne reads the words and records
  // without a lock.
  StopWorkers();
  for (uint32_t i = 0; i < mSlotCount; ++i) {
    ClearRecord(mRecords[i]);
    mRecords[i].~RunRecord();
    mInstances[i].~JobInstance();
  }
  Release(mInstances);
  Release(mRecords);
  Release(mWords);
  mInstances = nullptr;
  mRecords = nullptr;
  mWords = nullptr;
}

// A spin lock in the top bit of fired. The exchange writes back the bits it saw, so the fired
// marks survive locking. It is not recursive, which is why notifications are fired only after
// unlocking.
void Backend::LockList(RunRecord& record) {
  uint64_t seen = record.fired.load(std::memory_order_relaxed);
  for (;;) {
    if ((seen & kListLockBit) == 0 &&
        record.fired.compare_exchange_weak(seen, seen | kListLockBit, std::memory_order_acquire)) {
      return;
    }
    qn::core::ThreadSleep(0);
    seen = record.fired.load(std::memory_order_relaxed);
  }
}

void Backend::UnlockList(RunRecord& record) {
  record.fired.fetch_and(~kListLockBit, std::memory_order_release);
}

void Backend::ClearRecord(RunRecord& record) {
  LockList(record);
  for (Detail::BucketListNode& list : record.lists) {
    Detail::BucketListNode* extra = list.next;
    while (extra != nullptr) {
      Detail::BucketListNode* next = extra->next;
      extra->~BucketListNode();
      Release(extra);
      extra = next;
    }
    list.next = nullptr;
    list.count = 0;
  }
  // Drops both fired marks and the lock in one store, so no UnlockList follows. The generation is
  // left alone, which keeps handles of earlier jobs stale.
  record.fired.store(0, std::memory_order_release);
}

bool Backend::FireList(RunRecord& record, int32_t list) {
  const uint64_t bit = uint64_t{1} << list;
  if ((record.fired.load(std::memory_order_acquire) & bit) != 0) return false;
  LockList(record);
  // Set under the lock, so a concurrent Attach either got its entry in before and is fired below,
  // or sees the bit and fires its notification itself.
  record.fired.fetch_or(bit, std::memory_order_relaxed);
  UnlockList(record);
  // Nothing is appended once the fired bit is set, so the list is stable.
  for (Detail::BucketListNode* node = &record.lists[list]; node != nullptr; node = node->next) {
    for (int32_t i = 0; i < node->count; ++i) node->entries[i].Fire();
  }
  // Looking at the first node is enough, because a further node is added only when the first is
  // full.
  return record.lists[list].count != 0;
}

void Backend::Attach(RunRecord& record, uint32_t generation, const Notification& notification, int32_t list) {
  LockList(record);
  // Checked under the list lock: the slot cannot be reclaimed meanwhile, so a
  // live generation still names this job.
  bool live = record.generation.load(std::memory_order_acquire) == generation;
  bool fired = (record.fired.load(std::memory_order_relaxed) & (uint64_t{1} << list)) != 0;
  if (live && !fired) {
    Detail::BucketListNode* node = &record.lists[list];
    while (node->count == kBucketEntries && node->next != nullptr) node = node->next;
    if (node->count == kBucketEntries) {
      void* memory = Allocate(sizeof(Detail::BucketListNode), "QV::Jobs::Detail::BucketListNode", 16);
      // When the allocation fails, node stays the full one, the test below fails as well, and the
      // notification fires early instead of being lost.
      if (memory != nullptr) {
        node->next = new (memory) Detail::BucketListNode();
        node = node->next;
      }
    }
    if (node->count < kBucketEntries) {
      node->entries[node->count++] = notification;
      UnlockList(record);
      return;
    }
    Plim::PrintChannel(Plim::kPrintChAlert, "QV::Jobs: no memory for a notification; firing it now\n");
  }
  UnlockList(record);
  // Reached when the job has ended, the list has fired or no memory was left. It fires on the
  // calling thread after unlocking, and Wake follows because it may have readied a job.
  notification.Fire();
  Wake();
}

// Looks at no more than 32 slots per call and moves on each time: with 100 slots the calls start
// at 0, 32, 64 and 96, the last wrapping round to 27. A result of 0 therefore means only that this
// stretch held nothing finished; TakeSlot keeps calling.
uint32_t Backend::Reclaim(uint32_t* firstFreed) {
  uint32_t freed = 0;
  uint32_t start = mReclaimPosition.fetch_add(kReclaimBatch) % mSlotCount;
  uint32_t batch = mSlotCount < kReclaimBatch ? mSlotCount : kReclaimBatch;
  for (uint32_t k = 0; k < batch; ++k) {
    uint32_t slot = (start + k) % mSlotCount;
    uint64_t word = mWords[slot].load(std::memory_order_acquire);
    if (StateOf(word) != kFinished) continue;
    // Moving to kReclaiming first gives the slot to a single thread. A thread that loses the
    // exchange skips the slot.
    if (!mWords[slot].compare_exchange_strong(word, WithState(word, kReclaiming))) continue;
    ClearRecord(mRecords[slot]);
    // Published only after the record is cleared, so the next owner starts with empty lists and no
    // fired marks.
    mWords[slot].store(kFreeWord, std::memory_order_release);
    if (freed++ == 0 && firstFreed != nullptr) *firstFreed = slot;
  }
  return freed;
}

// Returns only with a slot, already marked with the given word. When the table is full of
// unfinished jobs the caller blocks until one of them ends.
uint32_t Backend::TakeSlot(uint64_t word) {
  Backoff backoff;
  bool reported = false;
  for (;;) {
    uint32_t start = (mLastUsed.load(std::memory_order_relaxed) + 1) % mSlotCount;
    for (uint32_t k = 0; k < mSlotCount; ++k) {
      uint32_t slot = (start + k) % mSlotCount;
      uint64_t expected = kFreeWord;
      // The plain load filters out taken slots cheaply; the exchange decides between threads that
      // see the same free one.
      if (mWords[slot].load(std::memory_order_relaxed) == kFreeWord &&
          mWords[slot].compare_exchange_strong(expected, word, std::memory_order_acq_rel)) {
        mLastUsed.store(slot, std::memory_order_relaxed);
        return slot;
      }
    }
    uint32_t firstFreed = 0;
    if (Reclaim(&firstFreed) != 0) {
      // Points just before the freed slot so that the next search starts on it: slot 0 of 8 stores
      // 7, and (7 + 1) % 8 is 0.
      mLastUsed.store((firstFreed + mSlotCount - 1) % mSlotCount, std::memory_order_relaxed);
      continue;
    }
    // Every slot holds a job that has not finished: wait for a worker.
    Wake();
    backoff.Pause();
    // Reported once per call, after some 1745 sleeps of a millisecond, so a short shortage stays
    // silent.
    if (!reported && backoff.Rounds() == 2000) {
      reported = true;
      Plim::PrintChannel(Plim::kPrintChAlert, "QV::Jobs: every job slot is busy; waiting for a worker\n");
    }
  }
}

// Scans the whole table for the best ready job and runs it; false means that none fits classMask.
// The larger value of the shared class bits wins first, then the lower priority number, then the
// older sequence. For a worker with mask 3, a class 2 job beats a class 1 job whatever their
// priorities, and within one class priority 10 goes before 20.
bool Backend::RunOne(uint32_t classMask) {
  for (;;) {
    int64_t best = -1;
    uint64_t bestWord = 0;
    for (uint32_t slot = 0; slot < mSlotCount; ++slot) {
      uint64_t word = mWords[slot].load(std::memory_order_acquire);
      if (StateOf(word) != kReady) continue;
      uint32_t shared = ClassesOf(word) & classMask;
      if (shared == 0) continue;
      if (best >= 0) {
        uint32_t bestShared = ClassesOf(bestWord) & classMask;
        if (shared < bestShared) continue;
        if (shared == bestShared) {
          if (PriorityOf(word) > PriorityOf(bestWord)) continue;
          if (PriorityOf(word) == PriorityOf(bestWord) &&
              (word & kSequenceMask) >= (bestWord & kSequenceMask)) {
            continue;
          }
        }
      }
      best = slot;
      bestWord = word;
    }
    if (best < 0) return false;
    uint32_t slot = static_cast<uint32_t>(best);
    uint64_t expected = bestWord;
    // The scan takes no lock, so another worker may have claimed the job meanwhile. The exchange
    // then fails and the scan starts over.
    if (!mWords[slot].compare_exchange_strong(expected, WithState(bestWord, kRunning),
                                              std::memory_order_acq_rel)) {
      continue;
    }
    JobInstance& instance = mInstances[slot];
    RunRecord& record = *instance.record;
    // Workers sleep until woken: a job released by this one's start must not
    // wait for its end.
    if (FireList(record, kListStart)) Wake();
    uint64_t startTime = Now();
    if (instance.desc.function != nullptr) {
      instance.desc.function(record.context[0], record.context[1], record.context[2], record.context[3]);
    }
    record.context[0] = reinterpret_cast<uintptr_t>(qn::core::GetCurrentThreadHandle());
    record.context[1] = 0;
    record.context[2] = static_cast<uintptr_t>(startTime);
    record.endTime = Now();
    // Raised before the end list fires: an Attach that comes later finds the job no longer live
    // and fires its notification itself, and an earlier one is already in the list. Handles stop
    // being live here, so Wait can return before the end notifications have fired.
    record.generation.fetch_add(1, std::memory_order_acq_rel);
    FireList(record, kListEnd);
    // Set only now, because Reclaim takes finished slots and would clear the lists while they are
    // being fired.
    mWords[slot].store(WithState(mWords[slot].load(std::memory_order_relaxed), kFinished),
                       std::memory_order_release);
    Wake();
    return true;
  }
}

// Wakes every started worker, as only the worker itself, in RunOne, finds out whether its classes
// fit the new job.
void Backend::Wake() {
  for (Worker& worker : mWorkers) {
    if (worker.started) worker.event.Set();
  }
}

// Gives the index of the first unused worker, or -1 when all are taken or the thread cannot be
// created; in the latter case the entry becomes free again.
int32_t Backend::AddWorker(const JobThreadDesc& desc) {
  for (int32_t i = 0; i < kMaxWorkers; ++i) {
    Worker& worker = mWorkers[i];
    if (worker.started) continue;
    worker.desc = desc;
    worker.stop.store(false);
    qn::core::ThreadParameters params;
    params.stackSize = desc.stackSize;
    params.priority = desc.priority;
    params.processor = desc.processor;
    params.name = desc.name != nullptr ? desc.name : "";
    worker.started.store(true);
    if (worker.thread.Begin(&worker, nullptr, &params) == nullptr) {
      worker.started.store(false);
      return -1;
    }
    return i;
  }
  return -1;
}

// The first pass signals all workers so that they wind down together, the second waits for each.
// The stop flag is set before the event, so a woken worker sees it. Jobs not yet taken are left
// unrun.
void Backend::StopWorkers() {
  for (Worker& worker : mWorkers) {
    if (!worker.started) continue;
    worker.stop.store(true);
    worker.event.Set();
  }
  for (Worker& worker : mWorkers) {
    if (!worker.started) continue;
    worker.thread.WaitForEnd(qn::core::kWaitForever);
    worker.thread.Release();
    worker.started.store(false);
  }
}

int32_t Worker::Run(void*) {
  const uint32_t mask = desc.classMask & 63u;
  while (!stop.load(std::memory_order_acquire)) {
    // Every path that readies a job, and StopWorkers, sets the event after
    // the change, so an idle worker sleeps without a timeout.
    if (!backend->RunOne(mask)) event.Wait();
  }
  return 0;
}

Manager::Manager() = default;
Manager::~Manager() { Shutdown(); }

bool Manager::Init(uint32_t slotCount) {
  qn::core::AutoMutex lock(&mLock);
  // A second Init without a Shutdown is refused. Zero slots are refused too, since the searches
  // take indices modulo the slot count.
  if (mBackend != nullptr || slotCount == 0) return false;
  void* memory = Allocate(sizeof(Backend), "QV::Jobs::Backend::Backend", 16);
  if (memory == nullptr) return false;
  Backend* backend = new (memory) Backend(slotCount);
  if (!backend->Build()) {
    backend->~Backend();
    Release(memory);
    return false;
  }
  // Stored only after Build has succeeded, so a non-null mBackend has its arrays.
  mBackend = backend;
  return true;
}

int32_t Manager::AddWorkerThread(const JobThreadDesc& desc) {
  qn::core::AutoMutex lock(&mLock);
  if (mBackend == nullptr) return -1;
  return mBackend->AddWorker(desc);
}

// Holds mLock until the workers have ended. A job must not call Init, AddWorkerThread or Shutdown
// on its own manager, or it would wait for the lock while Shutdown waits for the job.
void Manager::Shutdown() {
  qn::core::AutoMutex lock(&mLock);
  if (mBackend == nullptr) return;
  mBackend->Destroy();
  mBackend->~Backend();
  Release(mBackend);
  mBackend = nullptr;
}

// The job is left waiting and cannot run before Start or its last start token. Without a backend
// the handle comes back empty.
JobHandle Manager::AddJob(const JobDesc& desc, uintptr_t c0, uintptr_t c1, uintptr_t c2, uintptr_t c3) {
  JobHandle handle;
  Backend* backend = mBackend;
  if (backend == nullptr) return handle;
  uint64_t sequence = backend->sequence.fetch_add(1, std::memory_order_relaxed) + 1;
  uint64_t added = Now();
  uint64_t word = (sequence & kSequenceMask) | (static_cast<uint64_t>(desc.priority) << kPriorityShift) |
                  (static_cast<uint64_t>(~desc.classMask & 63u) << kClassShift) |
                  (static_cast<uint64_t>(kWaiting) << kStateShift);
  uint32_t slot = backend->TakeSlot(word);
  JobInstance& instance = backend->mInstances[slot];
  instance.desc = desc;
  RunRecord& record = *instance.record;
  record.context[0] = c0;
  record.context[1] = c1;
  record.context[2] = c2;
  record.context[3] = c3;
  record.timeAdded = added;
  record.outstanding.store(0, std::memory_order_relaxed);
  // Tells this job from others in the same slot: the first job there gets 0, and the next one 1
  // after the first has ended.
  handle.generation = record.generation.load(std::memory_order_acquire);
  handle.slotGeneration = &record.generation;
  handle.manager = this;
  handle.slot = static_cast<uint16_t>(slot);
  handle.row = desc.row;
  return handle;
}

namespace {
// The release of a job held back by prerequisites: waiting becomes ready.
void ReleaseWaitingSlot(void* target) {
  auto* word = static_cast<std::atomic<uint64_t>*>(target);
  uint64_t seen = word->load(std::memory_order_acquire);
  // Acts only on a waiting slot, so a second release of a job that is already ready or running
  // changes nothing. A failed exchange reloads seen and tests the state again.
  while (StateOf(seen) == kWaiting &&
         !word->compare_exchange_weak(seen, WithState(seen, kReady), std::memory_order_acq_rel)) {
  }
}
}  // namespace

Notification Manager::MakeStartNotification(const JobHandle& handle) {
  Notification notification;
  if (mBackend == nullptr || handle.manager != this) return notification;
  RunRecord& record = mBackend->Record(handle.slot);
  // Each token made must be fired once, because the job is held until the count is back to 0.
  // JobHandle::Start does not look at this count and releases the job directly.
  record.outstanding.fetch_add(1, std::memory_order_acq_rel);
  notification.kind = Notification::kCall;
  notification.value = reinterpret_cast<uintptr_t>(&ReleaseWaitingSlot);
  notification.target = &mBackend->Word(handle.slot);
  notification.counter = &record.outstanding;
  return notification;
}

void Manager::AttachNotification(const JobHandle& handle, const Notification& notification, int32_t list) {
  if (mBackend == nullptr || handle.manager != this || list < 0 || list > 1) {
    // With nothing to attach to, the notification fires at once, so that a job depending on it is
    // not held back.
    notification.Fire();
    return;
  }
  mBackend->Attach(mBackend->Record(handle.slot), handle.generation, notification, list);
}

void Manager::WakeWorkers() {
  if (mBackend != nullptr) mBackend->Wake();
}

// True from AddJob until the job's function has returned, whether it is waiting, ready or running.
// It reads the slot's record, so a handle must not be used after its manager's Shutdown.
bool JobHandle::IsLive() const {
  return slotGeneration != nullptr && slotGeneration->load(std::memory_order_acquire) == generation;
}

void JobHandle::Start() const {
  if (manager == nullptr || manager->GetBackend() == nullptr) return;
  Backend* backend = manager->GetBackend();
  ReleaseWaitingSlot(&backend->Word(slot));
  backend->Wake();
}

// Neither starts the job nor runs others in the meantime: waiting for a job that is never released
// does not return, and a worker that calls this is occupied until the job ends.
void JobHandle::Wait() const {
  if (!IsLive()) return;
  if (manager != nullptr) manager->WakeWorkers();
  Backoff backoff;
  while (IsLive()) backoff.Pause();
}

Notification JobHandle::MakeToken() const {
  return manager != nullptr ? manager->MakeStartNotification(*this) : Notification();
}

void JobHandle::AddDependent(const Notification& token, int32_t list) const {
  // A prerequisite that has ended counts as met. If it ends between this test and the attachment,
  // Attach notices under the list lock and fires the token there.
  if (manager == nullptr || !IsLive()) {
    token.Fire();
    if (manager != nullptr) manager->WakeWorkers();
    return;
  }
  manager->AttachNotification(*this, token, list);
}

JobBuilder::JobBuilder(const JobDesc& desc, uintptr_t c0, uintptr_t c1, uintptr_t c2, uintptr_t c3)
    : mDesc(desc), mContext{c0, c1, c2, c3} {}

// The list picks the moment that counts: kListStart releases the new job when the prerequisite
// begins, kListEnd when it has ended.
void JobBuilder::AddPrerequisite(const JobHandle& handle, int32_t list) {
  mPrerequisites.push_back({handle, list});
}

void JobBuilder::AddNotification(const Notification& notification, int32_t list) {
  // An index other than these two is ignored; it would fall outside the array.
  if (list == kListStart || list == kListEnd) mNotifications[list].push_back(notification);
}

JobHandle Manager::AddBuiltJob(JobBuilder& builder) {
  builder.mHandle = AddJob(builder.mDesc, builder.mContext[0], builder.mContext[1], builder.mContext[2],
                           builder.mContext[3]);
  if (builder.mHandle.manager == nullptr) return builder.mHandle;
  // Held until everything is attached. Otherwise a first prerequisite that has already ended would
  // take the count from 1 to 0 and start the job before the second was counted. With two
  // prerequisites the count peaks at 3 at most, and the job is ready once both have fired and so
  // has this one.
  Notification own = builder.mHandle.MakeToken();
  for (const JobBuilder::Prerequisite& prerequisite : builder.mPrerequisites)
    prerequisite.handle.AddDependent(builder.mHandle.MakeToken(), prerequisite.list);
  for (int32_t list = 0; list < 2; ++list) {
    for (const Notification& notification : builder.mNotifications[list]) {
      AttachNotification(builder.mHandle, notification, list);
    }
  }
  own.Fire();
  // Firing a token does not wake anybody, so a job readied by the line above needs this call.
  WakeWorkers();
  return builder.mHandle;
}

// A snapshot: the state may have changed by the time the caller looks at it. A slot out of range,
// or a manager without a backend, answers kFree.
SlotState GetSlotState(const Manager& manager, uint32_t slot) {
  Backend* backend = manager.GetBackend();
  if (backend == nullptr || slot >= backend->SlotCount()) return kFree;
  return static_cast<SlotState>(StateOf(backend->Word(slot).load()));
}

uint32_t GetSlotCount(const Manager& manager) {
  return manager.GetBackend() != nullptr ? manager.GetBackend()->SlotCount() : 0;
}

}  // namespace QV::Jobs
