/*
 * Supplies memory hooks, a group stack, recursive critical sections, replaceable clocks, an idle
 * thread and random bytes. VormPlatformStartup clears the idle slots and starts IdleThreadMain,
 * which calls VormIdleCall about every 50 ms, or on request in test mode, until
 * VormPlatformShutdown joins it. g_thread_lock guards the thread's flags and counters,
 * g_idle_list_lock guards the slot table, and g_idle_crit is held for a whole pass so that
 * VormIdleSync can wait for its end. Startup takes g_thread_lock before g_idle_list_lock, and the
 * idle thread runs callbacks with neither held.
 */
#include "net/platform/net_platform.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <thread>

namespace {

// ---- Memory ----------------------------------------------------------------

void* DefaultAlloc(int32_t size, int32_t, int32_t, void*) {
  return size > 0 ? std::malloc(static_cast<size_t>(size)) : nullptr;
}
void DefaultFree(void* block, int32_t, int32_t, void*) { std::free(block); }

std::atomic<VormMemAllocHook> g_alloc_hook{DefaultAlloc};
std::atomic<VormMemFreeHook> g_free_hook{DefaultFree};

struct GroupEntry {
  int32_t group;
  void* group_data;
};
std::mutex g_group_lock;
// Entry 0 is the default group and is never popped, hence the one extra element. The stack is
// shared by all threads, not kept per thread.
GroupEntry g_groups[kVormMemGroupDepth + 1] = {{VormCode("dflt"), nullptr}};
int g_group_depth = 0;

// ---- Threads -----------------------------------------------------------------

uintptr_t CurrentThreadId() {
  // The address of a thread-local object is unique among live threads and never 0.
  // Word-aligned: the linker lays out a thread-local block of byte alignment
  // in a program's read-only-after-relocation page, which the loader then
  // cannot protect ("cannot apply additional memory protection").
  alignas(8) static thread_local char marker;
  return reinterpret_cast<uintptr_t>(&marker);
}

VormCrit g_default_crit;
VormCrit g_idle_crit;

struct IdleSlot {
  VormIdleFn callback;
  void* user_data;
};
IdleSlot g_idle_slots[kVormIdleSlots];
// Includes slots whose callback was deleted but which no pass has closed up yet.
std::atomic<int32_t> g_idle_count{0};
std::mutex g_idle_list_lock;

std::mutex g_thread_lock;
std::condition_variable g_thread_wake;
bool g_run = false;
std::thread g_idle_thread;
// Test mode: the thread runs a pass only when VormIdleStep asks for one.
bool g_manual = false;
// Both counters are guarded by g_thread_lock. A step raises g_requested; a pass is due while
// g_completed differs from it, such as 2 completed against 3 requested.
uint64_t g_requested = 0;
uint64_t g_completed = 0;
std::condition_variable g_pass_done;

uint32_t SystemTick() {
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  // The cut to 32 bits wraps after about 49.7 days. Differences taken in uint32_t stay right
  // across one wrap; comparing two ticks directly does not.
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}
int64_t SystemTime() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::seconds>(now).count();
}
std::atomic<uint32_t (*)()> g_tick_source{SystemTick};
std::atomic<int64_t (*)()> g_time_source{SystemTime};

void IdleThreadMain() {
  std::unique_lock<std::mutex> lock(g_thread_lock);
  while (g_run) {
    if (g_manual && g_completed == g_requested) {
      g_thread_wake.wait(lock, [] { return !g_run || !g_manual || g_completed != g_requested; });
      continue;
    }
    // A pass that starts after a request answers it.
    uint64_t answering = g_requested;
    // Callbacks run without this lock, so that other threads can post a step or a shutdown during
    // a pass. A step posted then gets a number above "answering" and waits for the next pass.
    lock.unlock();
    VormIdleCall();
    lock.lock();
    g_completed = answering;
    g_pass_done.notify_all();
    if (!g_manual) {
      g_thread_wake.wait_for(lock, std::chrono::milliseconds(50),
                             [] { return !g_run || g_manual || g_completed != g_requested; });
    }
  }
}

VormCrit* Resolve(VormCrit* crit) { return crit ? crit : &g_default_crit; }

}  // namespace

void VormMemSetHooks(VormMemAllocHook alloc_hook, VormMemFreeHook free_hook) {
  // Blocks do not remember their hook: one allocated before a change goes to the new free hook, so
  // the two must be compatible or no block may be outstanding.
  g_alloc_hook = alloc_hook ? alloc_hook : DefaultAlloc;
  g_free_hook = free_hook ? free_hook : DefaultFree;
}

void* VormMemAlloc(int32_t size, int32_t tag, int32_t group, void* group_data) {
  return g_alloc_hook.load()(size, tag, group, group_data);
}

void VormMemFree(void* block, int32_t tag, int32_t group, void* group_data) {
  if (block) g_free_hook.load()(block, tag, group, group_data);
}

void VormMemGroupPush(int32_t group, void* group_data) {
  std::lock_guard<std::mutex> lock(g_group_lock);
  // A push onto a full stack is dropped. The highest index used is kVormMemGroupDepth, the last
  // element of the array.
  if (g_group_depth >= kVormMemGroupDepth) return;
  g_groups[++g_group_depth] = {group, group_data};
}

void VormMemGroupPop() {
  std::lock_guard<std::mutex> lock(g_group_lock);
  if (g_group_depth > 0) --g_group_depth;
}

void VormMemGroupQuery(int32_t* group, void** group_data) {
  std::lock_guard<std::mutex> lock(g_group_lock);
  if (group) *group = g_groups[g_group_depth].group;
  if (group_data) *group_data = g_groups[g_group_depth].group_data;
}

VormPlss* VormPlssCreate(int32_t) {
  int32_t group;
  void* data;
  VormMemGroupQuery(&group, &data);
  auto* record = static_cast<VormPlss*>(VormMemAlloc(sizeof(VormPlss), VormCode("plss"), group, data));
  // The record keeps the group it was allocated under, so VormPlssDestroy frees it there even if
  // the stack has changed since.
  if (record) *record = {group, data};
  return record;
}

void VormPlssDestroy(VormPlss* record) {
  if (record) VormMemFree(record, VormCode("plss"), record->group, record->group_data);
}

// ---- Critical sections -------------------------------------------------------

void VormCritInit(VormCrit* crit, const char*) {
  crit = Resolve(crit);
  crit->owner = 0;
  crit->count = 0;
  crit->taken = 0;
}

void VormCritKill(VormCrit* crit) { Resolve(crit)->taken = 0; }

int32_t VormCritTryEnter(VormCrit* crit) {
  crit = Resolve(crit);
  uintptr_t self = CurrentThreadId();
  // Needs no lock: this thread alone stores its own id in owner, so a match cannot change during
  // the check. Entering again just raises the count, and each entry needs its own leave.
  if (crit->owner.load() == self) {
    ++crit->count;
    return 1;
  }
  // The flag, not the mutex, decides who gets in, so a section held by another thread is refused
  // without waiting for its release.
  if (crit->taken.exchange(1) != 0) return 0;
  crit->section.lock();
  crit->owner = self;
  ++crit->count;
  return 1;
}

void VormCritEnter(VormCrit* crit) {
  crit = Resolve(crit);
  uintptr_t self = CurrentThreadId();
  if (crit->owner.load() == self) {
    ++crit->count;
    return;
  }
  for (;;) {
    if (crit->taken.exchange(1) == 0) {
      crit->section.lock();
      break;
    }
    // Held: the section is released only at the holder's last leave.
    crit->section.lock();
    // Owning the mutex is not enough: a thread that set the flag after the holder cleared it may
    // be waiting for this same mutex. Backing off and sleeping lets that thread finish its entry.
    if (crit->taken.exchange(1) == 0) break;
    // A try-enter slipped in between; let it have the section.
    crit->section.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  crit->owner = self;
  ++crit->count;
}

void VormCritLeave(VormCrit* crit) {
  crit = Resolve(crit);
  // A leave by a thread that does not hold the section is ignored.
  if (crit->owner.load() != CurrentThreadId() || crit->count <= 0) return;
  if (--crit->count > 0) return;
  // Both fields are cleared while the mutex is still held. Cleared after the unlock, they could
  // wipe out the marks of the next holder.
  crit->owner = 0;
  crit->taken = 0;
  crit->section.unlock();
}

// ---- Time and the idle thread ------------------------------------------------

uint32_t VormTick() { return g_tick_source.load()(); }
void VormSetTickSource(uint32_t (*source)()) { g_tick_source = source ? source : SystemTick; }
int64_t VormTimeSecs() { return g_time_source.load()(); }
void VormSetTimeSource(int64_t (*source)()) { g_time_source = source ? source : SystemTime; }

void VormPlatformStartup(int32_t) {
  std::lock_guard<std::mutex> lock(g_thread_lock);
  if (g_run) return;
  {
    std::lock_guard<std::mutex> list_lock(g_idle_list_lock);
    // Callbacks added before startup are lost here, so they have to be registered after it.
    for (auto& slot : g_idle_slots) slot = {nullptr, nullptr};
    g_idle_count = 0;
  }
  VormCritInit(nullptr, "default");
  VormCritInit(&g_idle_crit, "idle");
  g_run = true;
  g_idle_thread = std::thread(IdleThreadMain);
}

void VormPlatformShutdown() {
  {
    std::lock_guard<std::mutex> lock(g_thread_lock);
    if (!g_run) return;
    g_run = false;
  }
  // The lock is released before the join because the idle thread needs it to see g_run and leave.
  // The second notify frees a VormIdleStep that is waiting for a pass that will not come.
  g_thread_wake.notify_all();
  g_pass_done.notify_all();
  if (g_idle_thread.joinable()) g_idle_thread.join();
  VormCritKill(nullptr);
  VormCritKill(&g_idle_crit);
}

void VormIdleTestMode(bool manual) {
  {
    std::lock_guard<std::mutex> lock(g_thread_lock);
    g_manual = manual;
  }
  g_thread_wake.notify_all();
}

void VormIdleStep() {
  std::unique_lock<std::mutex> lock(g_thread_lock);
  if (!g_run) return;
  // Waits for a pass that starts after this call, not one already under way. On the idle thread
  // itself this would wait for its own pass to end.
  uint64_t wanted = ++g_requested;
  g_thread_wake.notify_all();
  g_pass_done.wait(lock, [wanted] { return !g_run || g_completed >= wanted; });
}

void VormIdleAdd(VormIdleFn callback, void* user_data) {
  if (!callback) return;
  std::lock_guard<std::mutex> lock(g_idle_list_lock);
  int32_t count = g_idle_count.load();
  if (count >= kVormIdleSlots) return;  // the library registers far fewer
  // Duplicates are not checked: the same pair added twice runs twice per pass and needs two
  // deletions.
  g_idle_slots[count] = {callback, user_data};
  g_idle_count = count + 1;
}

int32_t VormIdleDel(VormIdleFn callback, void* user_data) {
  std::lock_guard<std::mutex> lock(g_idle_list_lock);
  int32_t count = g_idle_count.load();
  int32_t index = 0;
  for (; index < count; ++index) {
    if (g_idle_slots[index].callback == callback && g_idle_slots[index].user_data == user_data) {
      // The slot is emptied, not closed up: moving the last slot here could put it behind the
      // index of a running pass, which would then skip it. Without a match the returned index
      // equals the count.
      g_idle_slots[index].callback = nullptr;
      break;
    }
  }
  return index;
}

void VormIdleSync() {
  // Blocks while another thread is in a pass. From inside a callback the entry is recursive and
  // returns at once, so it does not wait for that callback.
  VormCritEnter(&g_idle_crit);
  VormCritLeave(&g_idle_crit);
}

void VormIdleCall() {
  if (!VormCritTryEnter(&g_idle_crit)) return;
  // The list lock is held only while slots are read or moved, never across a
  // callback, so callbacks may add and delete slots (a deleted callback may
  // still be running: callers that must know follow the deletion with a sync).
  std::unique_lock<std::mutex> lock(g_idle_list_lock);
  for (int32_t index = 0; index < g_idle_count.load();) {
    // Copied because the slot may change once the lock is released. The count is read again each
    // round, so a callback added during the pass can still run in it.
    IdleSlot slot = g_idle_slots[index];
    if (slot.callback) {
      lock.unlock();
      slot.callback(slot.user_data);
      lock.lock();
      ++index;
      continue;
    }
    int32_t last = g_idle_count.load() - 1;
    // The last slot fills the gap and index stays put, so the moved one is looked at next. With A,
    // empty, C the table becomes A, C with a count of 2, and C runs at index 1.
    g_idle_slots[index] = g_idle_slots[last];
    g_idle_slots[last] = {nullptr, nullptr};
    g_idle_count = last;
  }
  lock.unlock();
  VormCritLeave(&g_idle_crit);
}

// ---- Randomness ----------------------------------------------------------------

int32_t VormRandomBytes(uint8_t* buffer, int32_t length) {
  if (length <= 0) return 0;
  size_t done = 0;
  while (done < static_cast<size_t>(length)) {
    // May deliver fewer bytes than asked, so the loop goes on from "done". After a failure the
    // device below fills just the rest: with 256 of 1000 bytes in place, it reads 744.
    ssize_t got = getrandom(buffer + done, static_cast<size_t>(length) - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    done += static_cast<size_t>(got);
  }
  if (done == static_cast<size_t>(length)) return 0;
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  while (done < static_cast<size_t>(length)) {
    ssize_t got = read(fd, buffer + done, static_cast<size_t>(length) - done);
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      break;
    }
    done += static_cast<size_t>(got);
  }
  close(fd);
  // On -1 the buffer may be partly filled and must not be used as random data.
  return done == static_cast<size_t>(length) ? 0 : -1;
}
