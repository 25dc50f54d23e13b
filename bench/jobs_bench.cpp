// Throughput of small jobs: a batch of near-empty jobs added and started by
// one thread and run by the three workers the game uses (masks 1, 1, 63),
// against the same batch on a plain queue guarded by a mutex and a
// condition variable with three threads.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "services/jobs/jobs.h"

namespace {

// Each iteration zeroes an atomic counter, hands out 1000 jobs that each add one to it, and yields
// until it reads 1000, so the time covers queueing, waking and running. Workers are created before
// the loop and stopped after it, which keeps thread start-up out of the figure.
constexpr int kBatch = 1000;

// The counter's address travels as the first integer argument. Relaxed order is enough because
// only the count is read, and no other data depends on it.
void Tick(uintptr_t counter, uintptr_t, uintptr_t, uintptr_t) {
  reinterpret_cast<std::atomic<int>*>(counter)->fetch_add(1, std::memory_order_relaxed);
}

void BM_JobSystemSmallJobs(benchmark::State& state) {
  QV::Jobs::Manager manager;
  manager.Init(128);
  const uint8_t masks[] = {1, 1, 63};
  for (uint8_t mask : masks) {
    QV::Jobs::JobThreadDesc desc;
    desc.classMask = mask;
    manager.AddWorkerThread(desc);
  }
  QV::Jobs::JobDesc desc;
  // Bit 0 is set in all three worker masks, 63 being 111111 in binary.
  desc.classMask = 1;
  desc.function = &Tick;
  std::atomic<int> counter{0};
  for (auto _ : state) {
    // No job of the previous batch can still add to the counter here, since its wait ended only at
    // the full 1000.
    counter.store(0);
    QV::Jobs::JobHandle last;
    for (int i = 0; i < kBatch; ++i) {
      last = manager.AddJob(desc, reinterpret_cast<uintptr_t>(&counter));
      last.Start();
    }
    while (counter.load(std::memory_order_relaxed) != kBatch) std::this_thread::yield();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  manager.Shutdown();
}
BENCHMARK(BM_JobSystemSmallJobs)->UseRealTime();

class MutexQueue {
 public:
  explicit MutexQueue(int threads) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Serve(); });
  }
  ~MutexQueue() {
    {
      // Setting the flag under the mutex means a worker cannot test it, miss the change and then
      // sleep through the notification. The lock is dropped before joining because the workers
      // need it to wake.
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    condition_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  void Push(void (*function)(std::atomic<int>*), std::atomic<int>* counter) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back({function, counter});
    }
    condition_.notify_one();
  }

 private:
  struct Item {
    void (*function)(std::atomic<int>*);
    std::atomic<int>* counter;
  };
  void Serve() {
    for (;;) {
      Item item;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        condition_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        // The wait ends on stop or on a non-empty queue, so an empty queue here means stop. Items
        // still queued at that point are run before the workers leave.
        if (queue_.empty()) return;
        item = queue_.front();
        queue_.pop_front();
      }
      // Runs with the lock released, so the workers can overlap and Push is not held up by a
      // running item.
      item.function(item.counter);
    }
  }
  std::mutex mutex_;
  std::condition_variable condition_;
  std::deque<Item> queue_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

void TickPlain(std::atomic<int>* counter) { counter->fetch_add(1, std::memory_order_relaxed); }

void BM_MutexQueueSmallJobs(benchmark::State& state) {
  MutexQueue queue(3);
  std::atomic<int> counter{0};
  for (auto _ : state) {
    counter.store(0);
    for (int i = 0; i < kBatch; ++i) queue.Push(&TickPlain, &counter);
    while (counter.load(std::memory_order_relaxed) != kBatch) std::this_thread::yield();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_MutexQueueSmallJobs)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
