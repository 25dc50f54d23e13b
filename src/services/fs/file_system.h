// The asynchronous file system: callers fill a `Request` (open, read, write,
// close); the `Manager` puts it on the queue of the device that serves its
// path, and that queue's worker thread runs it and calls the completion
// callback. Devices name themselves by mount names ("C:", "big:", "null:");
// a path without a device prefix is tried along a ';'-separated search path
// of at most 4 items.
//
// Threads: requests may be issued from any thread; steps and completion
// callbacks run on the device workers (one per device that has its own
// worker; shared-worker devices run on the null device's worker), except
// that an open or close without a callback on a device whose opens only look
// at memory (an archive's members) completes on the issuing thread when its
// worker has nothing queued or running: waking a worker for a look-up costs
// far more than the look-up. A request
// is owned by its caller and must stay alive until it has completed; waits
// return once the status is final and the completion callback has returned.
// Waiting callers and idle workers first watch for their event (never while
// the thread they wait for shares their processor): a few tens of
// microseconds, or up to a millisecond while the answer is plainly on its way
// from another processor. Then they sleep on a futex word; a wake-up costs a
// system call only when someone sleeps. Nothing yields the processor.
//
// Bad input: a search path longer than its buffer or with more items than
// entries is refused (false, the old path stays); mount names longer than 15
// characters are refused; an open that no device can satisfy completes with
// status -2; a read past the end completes with fewer bytes.
#ifndef ZANVIL_SERVICES_FS_FILE_SYSTEM_H_
#define ZANVIL_SERVICES_FS_FILE_SYSTEM_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "services/thread/thread.h"

class IAllocator;

namespace qn::core::filesystem {

// Allocation tag of every manager allocation made through its allocator.
inline constexpr const char kManagerAllocTag[] = "qn::core::filesystem::Manager::Allocate";

// Blocks of the file system: from `allocator` under kManagerAllocTag, or
// from the standard library when it is null. Null when refused.
void* FsAllocate(IAllocator* allocator, size_t size);
void FsFree(IAllocator* allocator, void* block);
template <typename T, typename... Args>
T* FsNew(IAllocator* allocator, Args&&... args) {
  void* block = FsAllocate(allocator, sizeof(T));
  return block != nullptr ? new (block) T(std::forward<Args>(args)...) : nullptr;
}
template <typename T>
void FsDelete(IAllocator* allocator, T* object) {
  if (object == nullptr) return;
  object->~T();
  FsFree(allocator, object);
}

// Open mode bits.
enum OpenMode : uint32_t {
  kOpenWrite = 1u << 0,
  kOpenCreateNew = 1u << 1,     // creation field (bits 1-2) = 1
  kOpenTruncate = 2u << 1,      // = 2
  kOpenCreateAlways = 3u << 1,  // = 3
  kOpenSequential = 1u << 3,
  kOpenUnbuffered = 1u << 4,
};

enum RequestStatus : int32_t {
  kStatusIdle = -3,
  kStatusOpenFailed = -2,
  kStatusIssued = 0,
  kStatusDone = 1,
};

class Device;
class DeviceQueue;
class Manager;
struct File;
struct Request;

using RequestCallback = void (*)(Request* request);
using RequestStep = int32_t (*)(Request* request);
void NoCompletion(Request* request);

struct Request {
  Request* next = nullptr;
  Request* previous = nullptr;
  std::atomic<int32_t> status{kStatusIdle};
  // Set while the completion callback runs: waiters return only after it.
  std::atomic<bool> inCallback{false};
  bool isRead = false;
  int32_t priority = 0;
  File* file = nullptr;
  void* context = nullptr;
  RequestCallback callback = NoCompletion;
  uint64_t offset = 0;     // file position; for an open, the open mode
  uint64_t size = 0;       // bytes still to transfer
  void* buffer = nullptr;  // for an open: the manager's copy of the path
  uint64_t bytesTransferred = 0;
  DeviceQueue* queue = nullptr;
  RequestStep step = nullptr;

  // Done by the owner before reuse or destruction.
  void Clear() {
    file = nullptr;
    context = nullptr;
    buffer = nullptr;
    queue = nullptr;
  }
};

struct File {
  File* root = nullptr;  // itself, or the archive's own File for a member
  void* handle = nullptr;
  DeviceQueue* queue = nullptr;
  Device* device = nullptr;
  uint64_t size = 0;
  uint64_t position = 0;  // kept on the root file
};

enum FindAttribute : uint32_t { kFindReadOnly = 1u << 0, kFindDirectory = 1u << 1 };

struct FindData {
  uint32_t attributes = 0;
  uint64_t creationTime = 0;  // 100 ns units since 1601-01-01
  uint64_t lastAccessTime = 0;
  uint64_t lastWriteTime = 0;
  uint64_t size = 0;
  char name[256] = {};
};

// The device interface. Root device and root handle are those of the file's
// root file; a device that reads through another file (an archive) uses them.
class Device {
 public:
  static constexpr size_t kMaxMountName = 15;

  virtual ~Device();
  virtual bool Start() { return true; }
  virtual void Stop() { mountNames_.clear(); }
  // Answers a device handle or null; an archive member names its parent.
  virtual void* Open(const char* path, uint32_t mode, File** parent) = 0;
  virtual void Close(void* handle) = 0;
  virtual uint64_t Read(void* handle, void* buffer, uint64_t count, Device* rootDevice, void* rootHandle) = 0;
  virtual uint64_t Write(void* handle, const void* buffer, uint64_t count, Device* rootDevice,
                         void* rootHandle);
  virtual uint64_t Seek(void* handle, uint64_t offset, int origin, Device* rootDevice, void* rootHandle) = 0;
  virtual uint64_t GetSize(void* handle) = 0;
  virtual bool SetSize(void* handle, uint64_t size);
  virtual uint64_t GetPhysicalOffset(void* handle);
  virtual uint64_t GetBlockSize() { return ~uint64_t{0}; }
  // True when Open, GetSize and Close only look at memory and may run on any
  // thread at once (no transfer, no waiting): the manager then answers such
  // an open or close without a callback on the issuing thread while the
  // device's worker has nothing to do, instead of waking the worker for it.
  virtual bool OpensInMemory() const { return false; }
  virtual bool Delete(const char* path);
  virtual bool Rename(const char* oldPath, const char* newPath);
  virtual void* FindFirst(const char* pattern, FindData* data);
  virtual bool FindNext(void* find, FindData* data);
  virtual bool FindClose(void* find);
  virtual bool MakeDir(const char* path);
  virtual bool RemoveDir(const char* path);

  // False (and nothing added) for an empty name or one above 15 characters.
  bool AddMountName(const char* name);
  const std::vector<std::string>& MountNames() const { return mountNames_; }
  const char* PrimaryName() const { return mountNames_.empty() ? "" : mountNames_.front().c_str(); }

 private:
  std::vector<std::string> mountNames_;
};

// Answers nothing to everything; paths without a device resolve to its queue.
class NullDevice : public Device {
 public:
  void* Open(const char*, uint32_t, File**) override { return nullptr; }
  void Close(void*) override {}
  uint64_t Read(void*, void*, uint64_t, Device*, void*) override { return 0; }
  uint64_t Seek(void*, uint64_t, int, Device*, void*) override { return 0; }
  uint64_t GetSize(void*) override { return 0; }
};

// Where a thread waits for another: `Await` watches the word (and looks at
// `ready` each time it moves, so the watcher does not take the cache lines of
// the subject away from the thread that writes them) for a short while (the other thread usually answers
// within microseconds, far sooner than a sleeping processor is woken), then sleeps on a futex word until
// `Notify`. The watch goes on past its short part, up to its long part, while
// the answer is plainly on its way: for a caller, while the thread it waits
// for is awake on another processor (a worker watching for work that may not
// come, `speculative`, chooses its watch itself). A
// watcher sleeps at once when the thread it waits for was last seen on its
// processor, and a speculative watcher also when another awake thread of the
// file system shares its processor: either way the thread that needs the
// processor gets it. `ready` must read what the notifier stored before
// calling `Notify`, through sequentially consistent atomics.
class WakeWord {
 public:
  using Ready = bool (*)(const void* subject);
  // Added to a processor number shown for a thread that sleeps.
  static constexpr int32_t kAsleep = 1 << 30;
  // How long to watch: `least` always, up to `most` while the answer is on
  // its way (a caller's partner awake on another processor). A speculative
  // watcher watches `least`.
  struct Watch {
    std::chrono::microseconds least;
    std::chrono::microseconds most;
  };

  void Notify();
  // True once ready(subject) holds; false when `deadline` (a tick deadline,
  // or kWaitForever) passed first. `partnerCpu`: the processor the awaited
  // thread was last seen on (-1 unknown; kAsleep added while it sleeps), or
  // null. `ownCpu`, when given, gets this thread's processor the same way.
  bool Await(Ready ready, const void* subject, Watch watch, uint32_t deadline,
             const std::atomic<int32_t>* partnerCpu, std::atomic<int32_t>* ownCpu, bool speculative);

 private:
  std::atomic<uint32_t> generation_{0};
  std::atomic<uint32_t> sleepers_{0};
};

class DeviceQueue {
 public:
  DeviceQueue(Device* device, bool sharedWorker);
  ~DeviceQueue();
  Device* GetDevice() const { return device_; }
  bool IsRunning() const { return running_.load(); }
  bool IsSharedWorker() const { return sharedWorker_; }

 private:
  friend class Manager;
  DeviceQueue* next_ = nullptr;
  DeviceQueue* previous_ = nullptr;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopRequested_{false};
  bool sharedWorker_;
  Thread worker_;
  Device* device_;
  // What submitters write, what the worker writes and what its waiters watch
  // lie on cache lines of their own, so that a thread watching one word is
  // not disturbed by writes to its neighbours.
  char callerSide_[64] = {};
  Request head_;  // list sentinel
  // Guards the request list; the worker waits on wake_ while it is empty.
  std::mutex lock_;
  std::atomic<uint32_t> queued_{0};  // requests in the list
  // Requests queued or being run, until just before their waiter may see
  // them finished: zero means a request run on its issuing thread cannot
  // overtake an earlier one.
  std::atomic<uint32_t> active_{0};
  WakeWord wake_;
  std::atomic<int32_t> callerCpu_{-1};  // processor of the latest submitter
  char workerSide_[64] = {};
  // Processor last seen running the worker (kAsleep added while it sleeps).
  std::atomic<int32_t> workerCpu_{-1};
  // Completion signal: waiters watch its word and re-check their own request
  // when it moves.
  WakeWord done_;
  char end_[64] = {};
  Manager* manager_ = nullptr;
};

struct ManagerParameters {
  uint32_t maxSearchEntries = 4;
  uint32_t searchBufferSize = 1024;
  ThreadParameters worker{0, 2, -1, ""};
  // Drive devices to make ("C:" served from this folder). Empty: "/".
  std::string driveRoot;
  // Every block of the manager and its drive devices; null: the standard
  // library. Must outlive the manager.
  IAllocator* allocator = nullptr;
};

class Manager {
 public:
  static Manager* Get();
  static Manager* Init(const ManagerParameters& params);
  // Shutdown, then free the manager; Get makes a new one afterwards.
  static void Destroy();
  void Shutdown();

  DeviceQueue* AddDevice(Device* device, uint32_t flags);  // flag bit 0: shared worker
  bool RemoveDevice(DeviceQueue* queue);
  DeviceQueue* ResolveDevice(const char* path, std::string* fullPath);
  DeviceQueue* NullQueue() const { return nullQueue_; }
  DeviceQueue* FindQueue(const Device* device);
  const std::string& DefaultDirectory() const { return defaultDirectory_; }
  IAllocator* GetAllocator() const { return allocator_; }

  bool SetSearchPath(const char* text);
  bool PrependSearchPath(const char* item);
  bool RemoveArchiveSearchPath();
  std::string GetSearchPath();  // the items joined again with ';'

  void Open(const char* path, uint32_t mode, RequestCallback callback, int32_t priority, void* context,
            Request* request);
  void Read(Request* request, File* file, void* buffer, uint64_t offset, uint64_t size,
            RequestCallback callback, void* context, int32_t priority);
  void Write(Request* request, File* file, const void* buffer, uint64_t offset, uint64_t size,
             RequestCallback callback, void* context, int32_t priority);
  void Close(Request* request, File* file, RequestCallback callback, void* context, int32_t priority);
  void SetPriority(Request* request, int32_t priority);
  int32_t GetStatus(uint32_t deadline, Request* request);
  void Wait(uint32_t deadline, Request* request);
  File* GetFile(Request* request);
  uint64_t GetBytesTransferred(Request* request);

  // Runs the open of `path` (as the open step would, searching the search
  // path for paths without a device) on the calling thread. Answers the
  // device handle and the device that gave it, or null.
  void* OpenOnCaller(const char* path, uint32_t mode, Device** device);

 private:
  Manager() = default;
  ~Manager() = default;
  template <typename T, typename... Args>
  friend T* FsNew(IAllocator*, Args&&...);
  template <typename T>
  friend void FsDelete(IAllocator*, T*);
  void AddDefaultDevices(const ManagerParameters& params);
  void Queue(Request* request, DeviceQueue* queue, bool front);
  bool StartQueue(DeviceQueue* queue);
  void DestroyQueue(DeviceQueue* queue);
  static int32_t WorkerLoop(void* context);
  void Complete(DeviceQueue* queue, Request* request, int32_t status, bool queued);
  // The queue whose worker runs `queue`'s requests when it is idle and
  // `device` answers in memory; null otherwise.
  DeviceQueue* IdleInMemoryQueue(DeviceQueue* queue, Device* device, RequestCallback callback);
  void* FindDeviceForOpen(DeviceQueue* queue, const char* path, uint32_t mode, Device** device,
                          DeviceQueue** opener, File** parent);
  bool SetSearchPathLocked(const char* text);
  std::string JoinSearchPathLocked() const;
  DeviceQueue* DoneQueueOf(Request* request) const;

  static int32_t OpenStep(Request* request);
  static int32_t ReadStep(Request* request);
  static int32_t WriteStep(Request* request);
  static int32_t CloseStep(Request* request);
  static int32_t FailStep(Request* request);

  struct SearchEntry {
    std::string item;
    DeviceQueue* queue = nullptr;
    bool hadSeparator = false;  // a trailing '/' or '\\' was removed before ';'
  };

  IAllocator* allocator_ = nullptr;
  DeviceQueue listHead_{nullptr, true};  // circular list sentinel
  ThreadParameters workerParams_;
  std::string workerName_;
  uint64_t maxReadBytes_ = ~uint64_t{0};
  DeviceQueue* nullQueue_ = nullptr;
  NullDevice nullDevice_;
  std::vector<Device*> drives_;  // owned; 26 letters, null when absent
  uint32_t searchBufferSize_ = 1024;
  uint32_t maxSearchEntries_ = 4;
  std::vector<SearchEntry> search_;
  std::string defaultDirectory_;
  Mutex searchLock_;
  Mutex deviceListLock_;
};

// Case-insensitive ASCII compare of two texts (letters A-Z only folded).
bool EqualNoCase(const char* a, const char* b);

}  // namespace qn::core::filesystem

#endif  // ZANVIL_SERVICES_FS_FILE_SYSTEM_H_
