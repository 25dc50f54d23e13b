/*
 * Runs one function on the calling thread and on helper threads that stay parked between calls.
 * Run publishes the function and its context under the mutex and raises generation_; a helper that
 * wakes while open_ is set counts itself into active_, calls the function and counts itself out.
 * After its own part, Run closes the work and waits for active_ to reach zero. There is one slot
 * for the work, so calls to Run must not overlap.
 */
#include "platform/d3d9/tile_workers.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::d3d9::internal {

namespace {

class Workers {
 public:
  Workers() {
    // The cores this process may run on, not all the machine has.
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cores = sched_getaffinity(0, sizeof(set), &set) == 0
                          ? CPU_COUNT(&set)
                          : static_cast<int>(std::thread::hardware_concurrency());
    // hardware_concurrency may give 0 when the count is unknown; the lower bound still leaves the
    // caller's own part. 12 cores give 8 parts, so 7 threads.
    parts_ = std::clamp(cores, 1, kMaxTileWorkers);
    for (int part = 1; part < parts_; ++part) threads_.emplace_back([this, part] { Loop(part); });
  }
  ~Workers() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  int Parts() const { return parts_; }

  void Run(void (*fn)(void*, int), void* context) {
    if (parts_ == 1) {
      fn(context, 0);
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      fn_ = fn;
      context_ = context;
      open_ = true;
      ++generation_;
    }
    wake_.notify_all();
    fn(context, 0);
    std::unique_lock<std::mutex> lock(mutex_);
    // Helpers that wake from now on find the work gone and stay parked.
    open_ = false;
    // Helpers join under the mutex that guards open_, so none can start after this sees zero, and
    // the caller may then free the context.
    done_.wait(lock, [this] { return active_ == 0; });
  }

 private:
  void Loop(int part) {
    unsigned seen = 0;
    for (;;) {
      void (*fn)(void*, int);
      void* context;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
        if (stopping_) return;
        seen = generation_;
        // The generation is already marked as seen, so a late helper parks again instead of
        // looping on closed work.
        if (!open_) continue;
        ++active_;
        fn = fn_;
        context = context_;
      }
      fn(context, part);
      bool last;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        last = --active_ == 0;
      }
      if (last) done_.notify_one();
    }
  }

  int parts_ = 1;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  bool stopping_ = false;
  unsigned generation_ = 0;
  bool open_ = false;
  int active_ = 0;
  void (*fn_)(void*, int) = nullptr;
  void* context_ = nullptr;
};

Workers& Pool() {
  static Workers workers;
  return workers;
}

}  // namespace

int TileParts() { return Pool().Parts(); }

void RunParts(void (*fn)(void* context, int part), void* context) { Pool().Run(fn, context); }

}  // namespace platform::d3d9::internal
