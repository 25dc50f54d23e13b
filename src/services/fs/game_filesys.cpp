/*
 * Brings up the file-system manager on a private arena with the archive device in front of the
 * disk, and turns its asynchronous requests into blocking calls. One static State holds the arena,
 * the archive handler, the shared request and the completion slot. A blocking call empties the
 * slot, issues the request with StoreCompleted as its callback, then sleeps in AwaitShared until
 * the callback has filled the slot. Shutdown takes things down in dependency order and leaves the
 * state ready for another start-up.
 */
#include "services/fs/game_filesys.h"

#include <atomic>
#include <cstring>
#include <optional>
#include <string>

#include "framework/memory/local_allocator.h"
#include "framework/memory/memory_handler.h"

namespace SAS {

using qn::core::BigArchive;
using qn::core::BigHandler;
using qn::core::kWaitForever;
using qn::core::filesystem::DeviceQueue;
using qn::core::filesystem::File;
using qn::core::filesystem::Manager;
using qn::core::filesystem::ManagerParameters;
using qn::core::filesystem::Request;

namespace {

constexpr uint32_t kSequentialMode = qn::core::filesystem::kOpenSequential;

struct State {
  bool up = false;
  std::string root;
  BigHandler* big = nullptr;
  DeviceQueue* bigQueue = nullptr;
  BigArchive* gameArchives[kGameArchiveCount] = {};
  // Runs parallel to gameArchives and kGameArchives: the same index means the same archive in all
  // three.
  std::string gameRefusals[kGameArchiveCount];  // empty: added or missing
  void* heapBlock = nullptr;
  std::optional<LocalAllocator> heap;  // made afresh by every start-up
  Request request;
  std::atomic<Request*> lastCompleted{nullptr};
};

State& Get() {
  static State state;
  return state;
}

void StoreCompleted(Request* request) { Get().lastCompleted.store(request); }

// Sleeps until the shared request is done and its completion has been
// stored; answers its status.
int32_t AwaitShared() {
  State& s = Get();
  Manager::Get()->Wait(kWaitForever, &s.request);
  // The status shows just before the callback fills the slot.
  while (s.lastCompleted.load() != &s.request) qn::core::ThreadSleep(0);
  return s.request.status.load();
}

}  // namespace

void FileSysStartup(const char* rootDirectory) {
  State& s = Get();
  s.root = rootDirectory != nullptr ? rootDirectory : "";
  s.up = true;
  // Every block of the manager lives in this fixed arena, so file traffic
  // never reaches the general heap.
  const AllocParam line(AllocTag::Line, 100);
  const AllocParam file(AllocTag::File, __FILE__, &line);
  const AllocParam align(AllocTag::Alignment, 128, &file);
  const AllocParam name(AllocTag::Name, "FileSysMainHeap::", &align);
  s.heapBlock = MemoryHandler::GetDefaultTaggedAllocator()->AllocWithParams(kFileSysHeapBlockBytes, &name);
  IAllocator* allocator = nullptr;
  s.heap.emplace();
  // The block is 250128 bytes and the heap 250000, which leaves 128 spare, the same as the
  // alignment. If the allocation or Create fails, allocator stays null and the manager is started
  // with a null allocator.
  if (s.heapBlock != nullptr && s.heap->Create(kFileSysHeapName, kFileSysHeapBytes, s.heapBlock, 128)) {
    allocator = &*s.heap;
  }
  ManagerParameters params;
  params.allocator = allocator;
  params.maxSearchEntries = 4;
  params.searchBufferSize = 1024;
  params.worker = qn::core::ThreadParameters{0, 0, -1, ""};
  Manager* manager = Manager::Init(params);
  if (!s.root.empty()) manager->SetSearchPath(s.root.c_str());
  s.big = new BigHandler();  // tag: default allocator
  s.bigQueue = manager->AddDevice(s.big, 1);
  // Prepending after the root has been set gives "big:;" followed by the root, so archives are
  // searched first.
  manager->PrependSearchPath(s.big->PrimaryName());
}

void FileSysShutdown() {
  State& s = Get();
  // Skipped when start-up never ran. The device leaves the search path and the manager before its
  // handler is deleted, so the manager is not left using a dead object.
  if (s.big != nullptr) {
    Manager* manager = Manager::Get();
    manager->RemoveArchiveSearchPath();
    manager->RemoveDevice(s.bigQueue);
    delete s.big;  // closes any archive still added
    s.big = nullptr;
    s.bigQueue = nullptr;
  }
  for (BigArchive*& archive : s.gameArchives) archive = nullptr;
  for (std::string& why : s.gameRefusals) why.clear();
  // The manager's blocks live in the arena, so it goes first, then the arena, and last the block
  // beneath them.
  Manager::Destroy();
  if (s.heap && s.heap->created()) s.heap->Destroy();
  s.heap.reset();
  if (s.heapBlock != nullptr) MemoryHandler::GetDefaultTaggedAllocator()->Free(s.heapBlock, 0);
  s.heapBlock = nullptr;
  s.request.Clear();
  s.lastCompleted.store(nullptr);
  s.up = false;
  s.root.clear();
}

bool IsFileSysUp() { return Get().up; }
const char* GetRootDirectory() { return Get().root.c_str(); }
BigHandler* GetBigHandler() { return Get().big; }

namespace {

// A root "C:/game" and "data.big" give "C:/game\data.big"; an empty root leaves the name as it is.
// Before start-up this answers null and leaves `why` untouched.
BigArchive* AddNamedArchive(const char* name, std::string* why) {
  State& s = Get();
  if (!s.up || s.big == nullptr) return nullptr;
  const std::string path = s.root.empty() ? std::string(name) : s.root + "\\" + name;
  return s.big->AddArchiveFromFile(path.c_str(), why);
}

}  // namespace

BigArchive* AddArchive(const char* name) { return AddNamedArchive(name, nullptr); }

int AddGameArchives() {
  State& s = Get();
  int added = 0;
  for (int i = 0; i < kGameArchiveCount; ++i) {
    s.gameArchives[i] = AddNamedArchive(kGameArchives[i], &s.gameRefusals[i]);
    if (s.gameArchives[i] != nullptr) ++added;
  }
  return added;
}

// The name must match the set's spelling exactly, including case. The answer points into the
// stored string, so it must not be freed.
const char* GameArchiveRefusal(const char* name) {
  State& s = Get();
  for (int i = 0; i < kGameArchiveCount; ++i) {
    if (std::strcmp(kGameArchives[i], name) == 0) {
      return s.gameRefusals[i].empty() ? nullptr : s.gameRefusals[i].c_str();
    }
  }
  return nullptr;
}

void RemoveGameArchives() {
  State& s = Get();
  for (BigArchive*& archive : s.gameArchives) {
    if (archive != nullptr && s.big != nullptr) s.big->RemoveArchive(archive);
    // Clearing the entry makes a second call do nothing. The refusal texts are kept.
    archive = nullptr;
  }
}

// Opens and closes a handle directly, without the shared request, so the completion slot keeps its
// value.
bool FileExists(const char* path) {
  if (!Get().up) return false;
  qn::core::filesystem::Device* device = nullptr;
  void* handle = Manager::Get()->OpenOnCaller(path, 0, &device);
  if (handle == nullptr) return false;
  device->Close(handle);
  return true;
}

void OpenFile(const char* path) {
  State& s = Get();
  // Emptied before the request is issued, because the callback may run before Open returns.
  // Emptying it afterwards could wipe out the completion and leave AwaitShared looping forever.
  s.lastCompleted.store(nullptr);
  Manager::Get()->Open(path, kSequentialMode, StoreCompleted, 0, nullptr, &s.request);
}

File* OpenFileBlocking(const char* path) {
  if (!Get().up) return nullptr;
  OpenFile(path);
  return AwaitShared() == qn::core::filesystem::kStatusDone ? Get().request.file : nullptr;
}

// True means the request finished, not that `size` bytes arrived: 20 bytes asked at offset 6 of a
// 10-byte file succeed with 4. The real count is in the shared request's bytesTransferred until
// the next operation.
bool ReadFileBlocking(File* file, void* buffer, int32_t size, int32_t offset) {
  if (file == nullptr || size < 0 || offset < 0) return false;
  State& s = Get();
  s.lastCompleted.store(nullptr);
  Manager::Get()->Read(&s.request, file, buffer, static_cast<uint64_t>(offset), static_cast<uint64_t>(size),
                       StoreCompleted, nullptr, 0);
  return AwaitShared() == qn::core::filesystem::kStatusDone;
}

bool CloseFileBlocking(File* file) {
  if (file == nullptr) return false;
  State& s = Get();
  s.lastCompleted.store(nullptr);
  Manager::Get()->Close(&s.request, file, StoreCompleted, nullptr, 0);
  return AwaitShared() == qn::core::filesystem::kStatusDone;
}

Request* GetSharedRequest() { return &Get().request; }
Request* GetLastCompletedRequest() { return Get().lastCompleted.load(); }

}  // namespace SAS
