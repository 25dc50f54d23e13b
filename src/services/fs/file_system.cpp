#include "services/fs/file_system.h"

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>

#include "framework/memory/allocator.h"
#include "platform/win/word_wait.h"
#include "services/fs/win32_device_internal.h"

namespace qn::core::filesystem {

namespace {

Manager* gManager = nullptr;
std::mutex gManagerLock;

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Drops a leading "./" or ".\".
const char* SkipDotSlash(const char* path) {
  return (path[0] == '.' && IsSeparator(path[1])) ? path + 2 : path;
}

// The device part of a path: up to and including the first ':' (at most 15
// characters), or empty when there is none.
std::string DevicePrefix(const char* path) {
  const char* colon = std::strchr(path, ':');
  if (colon == nullptr) return std::string();
  const size_t length = static_cast<size_t>(colon - path) + 1;
  return length > Device::kMaxMountName ? std::string() : std::string(path, length);
}

constexpr int kWorkerStartPollMs = 5000;

// How long a worker that ran out of requests, and a caller waiting for its
// request, stay awake before they sleep. Waking a sleeping thread costs tens
// of microseconds on a virtual machine, and the next request of a caller that
// reads file after file usually arrives within the short watch. The long
// watch covers a whole transfer from the page cache (a 4 MB member takes a
// few hundred microseconds): a caller watches that long while the worker is
// awake on another processor, a worker while its requests come in a run (the
// last pause between two was shorter than the long watch). A watching worker
// holds a processor that, on a busy machine, another thread may need; a run
// of requests that ends costs it one long watch.
constexpr WakeWord::Watch kWorkerWatch{std::chrono::microseconds(20), std::chrono::microseconds(500)};
constexpr WakeWord::Watch kWaiterWatch{std::chrono::microseconds(30), std::chrono::microseconds(1000)};

}  // namespace

void NoCompletion(Request*) {}

void* FsAllocate(IAllocator* allocator, size_t size) {
  if (allocator != nullptr) return allocator->Alloc(size, kManagerAllocTag, 0, alignof(std::max_align_t), 0);
  return ::operator new(size, std::nothrow);
}

void FsFree(IAllocator* allocator, void* block) {
  if (block == nullptr) return;
  if (allocator != nullptr) {
    allocator->Free(block, 0);
  } else {
    ::operator delete(block);
  }
}

bool EqualNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (FoldAscii(*a) != FoldAscii(*b)) return false;
    if (*a == 0) return true;
  }
}

// ---------------------------------------------------------------------------
// Device defaults

Device::~Device() = default;
uint64_t Device::Write(void*, const void*, uint64_t, Device*, void*) { return 0; }
bool Device::SetSize(void*, uint64_t) { return false; }
uint64_t Device::GetPhysicalOffset(void*) { return 0; }
bool Device::Delete(const char*) { return false; }
bool Device::Rename(const char*, const char*) { return false; }
void* Device::FindFirst(const char*, FindData*) { return nullptr; }
bool Device::FindNext(void*, FindData*) { return false; }
bool Device::FindClose(void*) { return false; }
bool Device::MakeDir(const char*) { return false; }
bool Device::RemoveDir(const char*) { return false; }

bool Device::AddMountName(const char* name) {
  if (name == nullptr || name[0] == 0 || std::strlen(name) > kMaxMountName) return false;
  mountNames_.emplace_back(name);
  return true;
}

// ---------------------------------------------------------------------------
// Wake words

namespace {

// File-system threads awake on each processor (workers while they are not
// asleep, callers while they watch for their request), one cache line per
// processor so that a thread counting itself in does not disturb watchers on
// other processors.
constexpr size_t kCpuSlots = 256;
struct alignas(64) AwakeCount {
  std::atomic<uint16_t> threads{0};
};
AwakeCount gAwake[kCpuSlots];

// The calling thread's entry in gAwake.
thread_local int32_t tAwakeCpu = -1;
thread_local int32_t tAwakeDepth = 0;

int32_t CurrentCpu() {
  const int cpu = sched_getcpu();
  return cpu < 0 ? 0 : static_cast<int32_t>(static_cast<size_t>(cpu) % kCpuSlots);
}

// Counts the calling thread on the processor it runs on now; answers that.
int32_t Refresh() {
  const int32_t cpu = CurrentCpu();
  if (cpu != tAwakeCpu) {
    if (tAwakeCpu >= 0) gAwake[tAwakeCpu].threads.fetch_sub(1);
    gAwake[cpu].threads.fetch_add(1);
    tAwakeCpu = cpu;
  }
  return cpu;
}

// Takes the calling thread off the count while it sleeps.
void Doze() {
  if (tAwakeCpu >= 0) gAwake[tAwakeCpu].threads.fetch_sub(1);
  tAwakeCpu = -1;
}

void EnterAwake() {
  ++tAwakeDepth;
  Refresh();
}

void LeaveAwake() {
  if (--tAwakeDepth == 0) Doze();
}

// Stores only a changed value: watchers on other processors read the word on
// every look, and a store would take its cache line away from them.
void Show(std::atomic<int32_t>* word, int32_t value) {
  if (word != nullptr && word->load(std::memory_order_relaxed) != value)
    word->store(value, std::memory_order_relaxed);
}

}  // namespace

void WakeWord::Notify() {
  generation_.fetch_add(1);
  if (sleepers_.load() != 0) {
    platform::win::WakeWordSleepers(&generation_, 0);
  }
}

bool WakeWord::Await(Ready ready, const void* subject, Watch watch, uint32_t deadline,
                     const std::atomic<int32_t>* partnerCpu, std::atomic<int32_t>* ownCpu, bool speculative) {
  // Every change of what `ready` reads is followed by a Notify: a look at
  // the subject is needed only when the word moved since the last one.
  uint32_t looked = generation_.load();
  if (ready(subject)) return true;
  EnterAwake();
  bool done = false;
  const auto start = std::chrono::steady_clock::now();
  int32_t cpu = Refresh();
  Show(ownCpu, cpu);
  for (uint32_t look = 1; watch.most.count() > 0; ++look) {
    const uint32_t now = generation_.load();
    if (now != looked) {
      looked = now;
      done = ready(subject);
      if (done) break;
    }
    // The awaited thread needs this processor to answer, and a watch for work
    // that may not come must not hold up another thread of ours: sleep at
    // once. Giving the processor up with sched_yield instead is no good: on a
    // busy machine it hands a whole time slice to every other process there.
    const int32_t partner = partnerCpu != nullptr ? partnerCpu->load(std::memory_order_relaxed) : -1;
    if ((partner >= 0 && (partner & ~kAsleep) == cpu) ||
        (speculative && gAwake[cpu].threads.load(std::memory_order_relaxed) > 1)) {
      break;
    }
    if ((look & 7) == 0) {
      const auto watched = std::chrono::steady_clock::now() - start;
      const bool partnerAwake = partner >= 0 && (partner & kAsleep) == 0;
      if (watched >= watch.most || (watched >= watch.least && (speculative || !partnerAwake))) break;
      cpu = Refresh();
      Show(ownCpu, cpu);
    }
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  while (!done) {
    const uint32_t seen = generation_.load();
    sleepers_.fetch_add(1);
    done = ready(subject);
    if (done) {
      sleepers_.fetch_sub(1);
      break;
    }
    const int32_t ms = deadline == kWaitForever ? -1 : DeadlineWaitMs(deadline);
    if (ms != 0) {
      Show(ownCpu, (tAwakeCpu >= 0 ? tAwakeCpu : CurrentCpu()) | kAsleep);
      Doze();
      // Returns at once when the word moved on since `seen`; an early return
      // only makes the loop look again.
      platform::win::SleepWhileWordIs(&generation_, seen, ms);
      Show(ownCpu, Refresh());
    }
    sleepers_.fetch_sub(1);
    done = ready(subject);
    if (ms == 0) break;
  }
  LeaveAwake();
  return done;
}

// ---------------------------------------------------------------------------
// Queues

DeviceQueue::DeviceQueue(Device* device, bool sharedWorker) : sharedWorker_(sharedWorker), device_(device) {
  next_ = previous_ = this;
  head_.next = head_.previous = &head_;
}

DeviceQueue::~DeviceQueue() = default;

// ---------------------------------------------------------------------------
// Manager life

Manager* Manager::Get() {
  {
    std::lock_guard<std::mutex> guard(gManagerLock);
    if (gManager != nullptr) return gManager;
  }
  return Init(ManagerParameters());
}

Manager* Manager::Init(const ManagerParameters& params) {
  std::lock_guard<std::mutex> guard(gManagerLock);
  if (gManager != nullptr) return gManager;
  auto* manager = FsNew<Manager>(params.allocator);
  if (manager == nullptr) return nullptr;
  manager->allocator_ = params.allocator;
  manager->workerParams_ = params.worker;
  manager->workerName_ = params.worker.name != nullptr ? params.worker.name : "";
  manager->workerParams_.name = manager->workerName_.c_str();
  manager->maxSearchEntries_ = params.maxSearchEntries;
  manager->searchBufferSize_ = params.searchBufferSize;
  manager->AddDefaultDevices(params);
  gManager = manager;
  return manager;
}

void Manager::Destroy() {
  Manager* manager;
  {
    std::lock_guard<std::mutex> guard(gManagerLock);
    manager = gManager;
    gManager = nullptr;
  }
  if (manager == nullptr) return;
  manager->Shutdown();
  FsDelete(manager->allocator_, manager);
}

void Manager::AddDefaultDevices(const ManagerParameters& params) {
  nullDevice_.AddMountName("null:");
  nullQueue_ = AddDevice(&nullDevice_, 0);
  // This machine has one drive: C:, served from the given folder or "/".
  drives_.assign(26, nullptr);
  auto* drive =
      FsNew<Win32Device>(allocator_, "C:", params.driveRoot.empty() ? "/" : params.driveRoot, allocator_);
  if (drive == nullptr) return;
  drives_['C' - 'A'] = drive;
  AddDevice(drive, 0);
  std::error_code error;
  std::string cwd = std::filesystem::current_path(error).string();
  defaultDirectory_ = "C:" + cwd;
  SetSearchPath(defaultDirectory_.c_str());
}

void Manager::Shutdown() {
  {
    AutoMutex guard(&searchLock_);
    search_.clear();
  }
  for (;;) {
    DeviceQueue* queue;
    {
      AutoMutex guard(&deviceListLock_);
      queue = listHead_.next_;
      if (queue == &listHead_) break;
    }
    RemoveDevice(queue);
  }
  nullQueue_ = nullptr;
  for (Device*& drive : drives_) {
    FsDelete(allocator_, drive);
    drive = nullptr;
  }
  drives_.clear();
  defaultDirectory_.clear();
}

DeviceQueue* Manager::AddDevice(Device* device, uint32_t flags) {
  auto* queue = FsNew<DeviceQueue>(allocator_, device, (flags & 1u) != 0);
  if (queue == nullptr) return nullptr;
  queue->manager_ = this;
  {
    AutoMutex guard(&deviceListLock_);
    queue->previous_ = listHead_.previous_;
    queue->next_ = &listHead_;
    listHead_.previous_->next_ = queue;
    listHead_.previous_ = queue;
  }
  if (queue->sharedWorker_) StartQueue(queue);
  return queue;
}

bool Manager::RemoveDevice(DeviceQueue* queue) {
  {
    AutoMutex guard(&deviceListLock_);
    DeviceQueue* q = listHead_.next_;
    while (q != &listHead_ && q != queue) q = q->next_;
    if (q != queue || queue == nullptr) return false;
    queue->previous_->next_ = queue->next_;
    queue->next_->previous_ = queue->previous_;
    queue->next_ = queue->previous_ = queue;
  }
  {
    // Search entries resolved to this queue no longer reach a device.
    AutoMutex guard(&searchLock_);
    for (SearchEntry& entry : search_) {
      if (entry.queue == queue) entry.queue = nullptr;
    }
  }
  DestroyQueue(queue);
  FsDelete(allocator_, queue);
  return true;
}

DeviceQueue* Manager::FindQueue(const Device* device) {
  AutoMutex guard(&deviceListLock_);
  for (DeviceQueue* q = listHead_.next_; q != &listHead_; q = q->next_) {
    if (q->device_ == device) return q;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Workers

bool Manager::StartQueue(DeviceQueue* queue) {
  if (queue->running_.load()) return true;
  if (!queue->device_->Start()) return false;
  if (queue->sharedWorker_) {
    queue->running_.store(true);
    return true;
  }
  ThreadParameters params = workerParams_;
  if (params.name == nullptr || params.name[0] == 0) params.name = queue->device_->PrimaryName();
  queue->stopRequested_.store(false);
  if (queue->worker_.Begin(&Manager::WorkerLoop, queue, &params) == nullptr) return false;
  for (int waited = 0; !queue->running_.load() && waited < kWorkerStartPollMs; ++waited) ThreadSleep(1);
  return true;
}

int32_t Manager::WorkerLoop(void* context) {
  auto* queue = static_cast<DeviceQueue*>(context);
  queue->running_.store(true);
  EnterAwake();
  bool inRun = false;  // the last pause between two requests was short
  while (!queue->stopRequested_.load()) {
    Show(&queue->workerCpu_, Refresh());
    // The count says whether the list is empty without the lock: a caller
    // queueing its next request then never finds the lock taken by a worker
    // that only looks.
    if (queue->queued_.load() == 0) {
      const auto idle = std::chrono::steady_clock::now();
      const auto watch = inRun ? kWorkerWatch.most : kWorkerWatch.least;
      queue->wake_.Await(
          [](const void* subject) {
            auto* q = static_cast<const DeviceQueue*>(subject);
            return q->queued_.load() != 0 || q->stopRequested_.load();
          },
          queue, WakeWord::Watch{watch, watch}, kWaitForever, &queue->callerCpu_, &queue->workerCpu_, true);
      inRun = std::chrono::steady_clock::now() - idle < kWorkerWatch.most;
      continue;
    }
    queue->lock_.lock();
    Request* request = queue->head_.next;
    if (request == &queue->head_) {
      queue->lock_.unlock();
      continue;
    }
    request->previous->next = request->next;
    request->next->previous = request->previous;
    request->next = request->previous = nullptr;
    queue->queued_.fetch_sub(1);
    queue->lock_.unlock();
    const int32_t result = request->step(request);
    if (result != 0) {
      queue->manager_->Complete(queue, request, result, true);
    } else {
      queue->active_.fetch_sub(1);  // queued again by its step, and counted there
    }
  }
  LeaveAwake();
  queue->running_.store(false);
  return 0;
}

void Manager::Complete(DeviceQueue* queue, Request* request, int32_t status, bool queued) {
  // The request may be reused by its owner as soon as the status shows; only
  // what was read before is used afterwards.
  DeviceQueue* before = DoneQueueOf(request);
  RequestCallback callback = request->callback;
  // The queue counts the request as active until just before its waiter can
  // see it finished, so that the waiter's next request finds the queue idle.
  if (callback == NoCompletion) {
    // Nothing runs after the status: the waiter need not be held back.
    if (queued) queue->active_.fetch_sub(1);
    request->status.store(status);
  } else {
    request->inCallback.store(true);
    request->status.store(status);
    callback(request);
    if (queued) queue->active_.fetch_sub(1);
    request->inCallback.store(false);
  }
  queue->done_.Notify();
  if (before != queue) before->done_.Notify();
}

void Manager::DestroyQueue(DeviceQueue* queue) {
  if (queue->running_.load() && !queue->sharedWorker_) {
    queue->stopRequested_.store(true);
    queue->wake_.Notify();
    queue->worker_.WaitForEnd(kWaitForever);
  }
  queue->running_.store(false);
  if (queue->device_ != nullptr) queue->device_->Stop();
  queue->device_ = nullptr;
  queue->worker_.Release();
}

void Manager::Queue(Request* request, DeviceQueue* queue, bool front) {
  if (queue->sharedWorker_) queue = nullQueue_;
  queue->lock_.lock();
  if (!queue->running_.load()) StartQueue(queue);
  Request* at = queue->head_.next;
  while (at != &queue->head_ &&
         (at->priority > request->priority || (!front && at->priority == request->priority))) {
    at = at->next;
  }
  request->next = at;
  request->previous = at->previous;
  at->previous->next = request;
  at->previous = request;
  queue->queued_.fetch_add(1);
  queue->active_.fetch_add(1);
  queue->lock_.unlock();
  Show(&queue->callerCpu_, CurrentCpu());
  queue->wake_.Notify();
}

DeviceQueue* Manager::IdleInMemoryQueue(DeviceQueue* queue, Device* device, RequestCallback callback) {
  // A callback is run by the worker, as ever; and a request must not pass
  // one queued or running before it.
  if (queue == nullptr || device == nullptr || callback != NoCompletion || !device->OpensInMemory()) return nullptr;
  DeviceQueue* worker = queue->sharedWorker_ ? nullQueue_ : queue;
  if (!worker->running_.load() || worker->active_.load() != 0) return nullptr;
  return worker;
}

DeviceQueue* Manager::DoneQueueOf(Request* request) const {
  DeviceQueue* queue = request->queue != nullptr ? request->queue : nullQueue_;
  return queue->sharedWorker_ ? nullQueue_ : queue;
}

// ---------------------------------------------------------------------------
// Path resolution and the search path

DeviceQueue* Manager::ResolveDevice(const char* path, std::string* fullPath) {
  if (fullPath != nullptr) {
    if (std::strchr(path, ':') != nullptr) {
      *fullPath = path;
    } else {
      const char* rest = SkipDotSlash(path);
      if (IsSeparator(rest[0])) {
        const size_t colon = defaultDirectory_.find(':');
        *fullPath = defaultDirectory_.substr(0, colon == std::string::npos ? 0 : colon + 1) + rest;
      } else {
        *fullPath = defaultDirectory_ + "/" + rest;
      }
    }
  }
  const std::string device = DevicePrefix(path);
  if (device.empty()) return std::strchr(path, ':') == nullptr ? nullQueue_ : nullptr;
  AutoMutex guard(&deviceListLock_);
  for (DeviceQueue* q = listHead_.next_; q != &listHead_; q = q->next_) {
    if (q->device_ == nullptr) continue;
    for (const std::string& name : q->device_->MountNames()) {
      if (EqualNoCase(name.c_str(), device.c_str())) return q;
    }
  }
  return nullptr;
}

bool Manager::SetSearchPathLocked(const char* text) {
  if (text == nullptr || std::strlen(text) + 1 > searchBufferSize_) return false;
  std::vector<SearchEntry> entries;
  const char* start = text;
  for (;;) {
    const char* end = std::strchr(start, ';');
    SearchEntry entry;
    entry.item.assign(start, end != nullptr ? static_cast<size_t>(end - start) : std::strlen(start));
    if (!entry.item.empty() && IsSeparator(entry.item.back())) {
      entry.item.pop_back();
      entry.hadSeparator = end != nullptr;
    }
    entries.push_back(std::move(entry));
    if (end == nullptr) break;
    start = end + 1;
  }
  if (entries.size() > maxSearchEntries_) return false;
  for (SearchEntry& entry : entries) entry.queue = ResolveDevice(entry.item.c_str(), nullptr);
  search_ = std::move(entries);
  return true;
}

std::string Manager::JoinSearchPathLocked() const {
  std::string joined;
  for (size_t i = 0; i < search_.size(); ++i) {
    if (i != 0) joined += ';';
    joined += search_[i].item;
    if (search_[i].hadSeparator) joined += '/';
  }
  return joined;
}

bool Manager::SetSearchPath(const char* text) {
  AutoMutex guard(&searchLock_);
  return SetSearchPathLocked(text);
}

bool Manager::PrependSearchPath(const char* item) {
  AutoMutex guard(&searchLock_);
  std::string text = item;
  if (!search_.empty()) text += ";" + JoinSearchPathLocked();
  return SetSearchPathLocked(text.c_str());
}

bool Manager::RemoveArchiveSearchPath() {
  AutoMutex guard(&searchLock_);
  size_t index = 0;
  while (index < search_.size() && search_[index].item != "big:") ++index;
  if (index == search_.size()) return false;
  std::vector<SearchEntry> kept = search_;
  kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(index));
  if (!kept.empty()) kept.back().hadSeparator = false;
  std::string text;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i != 0) text += ';';
    text += kept[i].item;
    if (kept[i].hadSeparator) text += '/';
  }
  return SetSearchPathLocked(text.c_str());
}

std::string Manager::GetSearchPath() {
  AutoMutex guard(&searchLock_);
  return JoinSearchPathLocked();
}

// ---------------------------------------------------------------------------
// Opening

void* Manager::FindDeviceForOpen(DeviceQueue* queue, const char* path, uint32_t mode, Device** device,
                                 DeviceQueue** opener, File** parent) {
  path = SkipDotSlash(path);
  if (queue == nullQueue_) {
    AutoMutex guard(&searchLock_);
    for (const SearchEntry& entry : search_) {
      DeviceQueue* target = entry.queue;
      if (target == nullQueue_) {
        // Items without a device are served by the first device after null.
        AutoMutex listGuard(&deviceListLock_);
        target = nullQueue_->next_ != &listHead_ ? nullQueue_->next_ : nullptr;
      }
      if (target == nullptr || target->device_ == nullptr) continue;
      if (!target->running_.load()) StartQueue(target);
      std::string name = IsSeparator(path[0]) ? std::string(path) : entry.item + "/" + path;
      *parent = nullptr;
      void* handle = target->device_->Open(name.c_str(), mode, parent);
      if (handle != nullptr) {
        *device = target->device_;
        *opener = target;
        return handle;
      }
    }
    return nullptr;
  }
  if (queue == nullptr || queue->device_ == nullptr) return nullptr;
  *parent = nullptr;
  void* handle = queue->device_->Open(path, mode, parent);
  if (handle != nullptr) {
    *device = queue->device_;
    *opener = queue;
  }
  return handle;
}

void* Manager::OpenOnCaller(const char* path, uint32_t mode, Device** device) {
  File* parent = nullptr;
  DeviceQueue* opener = nullptr;
  return FindDeviceForOpen(ResolveDevice(path, nullptr), path, mode, device, &opener, &parent);
}

int32_t Manager::OpenStep(Request* request) {
  Manager* manager = request->queue->manager_;
  auto* path = static_cast<char*>(request->buffer);
  request->buffer = nullptr;
  // The request's queue is the one its path resolved to when it was issued.
  Device* device = nullptr;
  DeviceQueue* opener = nullptr;
  File* parent = nullptr;
  void* handle = manager->FindDeviceForOpen(request->queue, path, static_cast<uint32_t>(request->offset),
                                            &device, &opener, &parent);
  FsFree(manager->allocator_, path);
  File* file = handle != nullptr ? FsNew<File>(manager->allocator_) : nullptr;
  if (file == nullptr) {
    if (handle != nullptr) device->Close(handle);
    request->file = nullptr;
    return kStatusOpenFailed;
  }
  file->handle = handle;
  file->device = device;
  file->queue = opener;
  file->size = device->GetSize(handle);
  file->root = file;
  if (parent != nullptr) {
    // An archive member: the bytes are read from the file that holds the
    // archive (the archive's own root when archives nest), on its worker.
    file->root = parent->root;
    file->queue = parent->queue;
  }
  request->file = file;
  return kStatusDone;
}

int32_t Manager::FailStep(Request* request) {
  FsFree(request->queue->manager_->allocator_, request->buffer);
  request->buffer = nullptr;
  request->file = nullptr;
  return kStatusOpenFailed;
}

// ---------------------------------------------------------------------------
// Transfers

int32_t Manager::ReadStep(Request* request) {
  Manager* manager = request->queue->manager_;
  File* file = request->file;
  File* root = file->root;
  root->position = file->device->Seek(file->handle, request->offset, 0, root->device, root->handle);
  uint64_t chunk = file->device->GetBlockSize();
  if (request->size < chunk) chunk = request->size;
  if (manager->maxReadBytes_ < chunk) chunk = manager->maxReadBytes_;
  uint64_t got = 0;
  if (chunk != 0) {
    got = file->device->Read(file->handle, request->buffer, chunk, root->device, root->handle);
    if (got > chunk) got = chunk;
  }
  request->size -= got;
  request->offset += got;
  request->bytesTransferred += got;
  request->buffer = static_cast<uint8_t*>(request->buffer) + got;
  if (request->size == 0 || got < chunk) return kStatusDone;
  manager->Queue(request, request->queue, true);
  return 0;
}

int32_t Manager::WriteStep(Request* request) {
  File* file = request->file;
  File* root = file->root;
  root->position = file->device->Seek(file->handle, request->offset, 0, root->device, root->handle);
  const uint64_t written =
      file->device->Write(file->handle, request->buffer, request->size, root->device, root->handle);
  request->size = written;
  root->position += written;
  request->bytesTransferred += written;
  file->size = file->device->GetSize(file->handle);
  return kStatusDone;
}

int32_t Manager::CloseStep(Request* request) {
  File* file = request->file;
  if (file != nullptr) {
    file->device->Close(file->handle);
    FsDelete(request->queue->manager_->allocator_, file);
    request->file = nullptr;
  }
  return kStatusDone;
}

// ---------------------------------------------------------------------------
// Issuing requests

namespace {

void Prepare(Request* request, RequestCallback callback, void* context, int32_t priority, RequestStep step) {
  request->callback = callback != nullptr ? callback : NoCompletion;
  request->context = context;
  request->priority = priority;
  request->isRead = false;
  request->bytesTransferred = 0;
  request->step = step;
  request->status.store(kStatusIssued);
}

}  // namespace

void Manager::Open(const char* path, uint32_t mode, RequestCallback callback, int32_t priority, void* context,
                   Request* request) {
  Prepare(request, callback, context, priority, &Manager::OpenStep);
  const size_t length = std::strlen(path);
  auto* copy = static_cast<char*>(FsAllocate(allocator_, length + 1));
  if (copy != nullptr) std::memcpy(copy, path, length + 1);
  request->buffer = copy;
  request->offset = mode;
  request->size = 0;
  request->file = nullptr;
  DeviceQueue* queue = ResolveDevice(path, nullptr);
  if (queue == nullptr || copy == nullptr) {
    // No device of that name (or no room for the path): the open fails on
    // the null device's worker.
    request->step = &Manager::FailStep;
    queue = nullQueue_;
  }
  request->queue = queue;
  if (queue != nullptr && queue != nullQueue_ && request->step == &Manager::OpenStep) {
    // A look-up in memory: answered here rather than by waking the worker.
    if (DeviceQueue* worker = IdleInMemoryQueue(queue, queue->device_, request->callback)) {
      Complete(worker, request, OpenStep(request), false);
      return;
    }
  }
  Queue(request, queue, false);
}

void Manager::Read(Request* request, File* file, void* buffer, uint64_t offset, uint64_t size,
                   RequestCallback callback, void* context, int32_t priority) {
  Prepare(request, callback, context, priority, &Manager::ReadStep);
  request->isRead = true;
  request->file = file;
  request->buffer = buffer;
  request->offset = offset;
  request->size = size;
  request->queue = file->queue;
  Queue(request, file->queue, false);
}

void Manager::Write(Request* request, File* file, const void* buffer, uint64_t offset, uint64_t size,
                    RequestCallback callback, void* context, int32_t priority) {
  Prepare(request, callback, context, priority, &Manager::WriteStep);
  request->file = file;
  request->buffer = const_cast<void*>(buffer);
  request->offset = offset;
  request->size = size;
  request->queue = file->queue;
  Queue(request, file->queue, false);
}

void Manager::Close(Request* request, File* file, RequestCallback callback, void* context, int32_t priority) {
  Prepare(request, callback, context, priority, &Manager::CloseStep);
  request->file = file;
  request->queue = file != nullptr ? file->queue : nullQueue_;
  if (file != nullptr) {
    // Closing an archive member frees memory only; an idle queue has no
    // transfer of it left to run first.
    if (DeviceQueue* worker = IdleInMemoryQueue(file->queue, file->device, request->callback)) {
      Complete(worker, request, CloseStep(request), false);
      return;
    }
  }
  Queue(request, request->queue, false);
}

void Manager::SetPriority(Request* request, int32_t priority) {
  if (request->priority == priority) return;
  DeviceQueue* queue = request->queue;
  if (queue == nullptr) return;
  if (queue->sharedWorker_) queue = nullQueue_;
  queue->lock_.lock();
  const bool queued = request->next != nullptr;
  if (queued) {
    request->previous->next = request->next;
    request->next->previous = request->previous;
    request->next = request->previous = nullptr;
    queue->queued_.fetch_sub(1);
    queue->active_.fetch_sub(1);
  }
  queue->lock_.unlock();
  if (queued) {
    request->priority = priority;
    Queue(request, queue, false);
  }
}

void Manager::Wait(uint32_t deadline, Request* request) {
  auto finished = [](const void* subject) {
    auto* r = static_cast<const Request*>(subject);
    return r->status.load() != kStatusIssued && !r->inCallback.load();
  };
  if (finished(request)) return;
  // A deadline of 0 polls: no watch.
  const WakeWord::Watch watch =
      deadline == kWaitForever || DeadlineWaitMs(deadline) > 0
          ? kWaiterWatch
          : WakeWord::Watch{std::chrono::microseconds(0), std::chrono::microseconds(0)};
  DeviceQueue* queue = DoneQueueOf(request);
  queue->done_.Await(finished, request, watch, deadline, &queue->workerCpu_, nullptr, false);
}

int32_t Manager::GetStatus(uint32_t deadline, Request* request) {
  if (deadline != 0) Wait(deadline, request);
  return request->status.load();
}

File* Manager::GetFile(Request* request) {
  Wait(kWaitForever, request);
  return request->file;
}

uint64_t Manager::GetBytesTransferred(Request* request) {
  Wait(kWaitForever, request);
  return request->bytesTransferred;
}

}  // namespace qn::core::filesystem
