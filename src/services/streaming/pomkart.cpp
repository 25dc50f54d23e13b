/*
 * Loads loose files through two rings and one shared file-system request. RequestResource sorts
 * new records into the request ring behind its head, and Update drives the head record through
 * open, read, delivery and close. ReleaseResource cancels a request that is no longer wanted or
 * puts a loaded block in the unload ring, which ProcessUnloads empties once its records are old
 * enough. The worker's callback changes nothing but the atomic completion pointer; the rest of the
 * loader's state belongs to the main thread.
 */
#include "services/streaming/pomkart.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "framework/memory/allocator.h"
#include "services/core/print.h"
#include "services/fs/fs_report.h"
#include "services/fs/game_filesys.h"
#include "services/streaming/graphics_hooks.h"

namespace Pomkart {

using qn::core::filesystem::File;
using qn::core::filesystem::Manager;
using qn::core::filesystem::Request;
using SAS::ResourceEntry;
using SAS::ResourceKey;

namespace {

// Includes the terminator, so a type has room for 31 characters.
constexpr int kTypeBytes = 32;
constexpr uint32_t kOpenMode = qn::core::filesystem::kOpenSequential;
constexpr int kAllocLine = 412;

// Zero is the start, so a record reset to its defaults is ready for Update. Opening goes straight
// to closing when there is no block to read into, and a failed open ends the record at once.
enum State : uint16_t { kStart = 0, kOpening = 405, kReading = 417, kClosing = 424 };

// The key's pointers lead into this record's own name and type, so a plain copy of the struct
// would leave them aimed at the source record; MoveRecord repairs that.
struct RequestRecord {
  uint64_t position = 0;
  ResourceKey key;
  IAllocator* partition = nullptr;
  // Held by the record from allocation until Deliver hands it to a table entry or FreeBlock gives
  // it back.
  void* data = nullptr;
  uint32_t size = 0;
  // Set instead of taking the record out of the ring, so a later RequestResource can revive it in
  // place.
  uint16_t cancelled = 0;
  uint16_t made = 0;
  File* file = nullptr;
  uint16_t state = kStart;
  char name[128] = {};
  char type[kTypeBytes] = {};
};

struct UnloadRecord {
  ResourceKey key;
  // Null marks a record whose resource was asked for again; it keeps its place in the ring until
  // it is old enough to be discarded.
  IAllocator* partition = nullptr;
  uint32_t frame = 0;
  char name[128] = {};
  char type[kTypeBytes] = {};
};

struct LevelArchive {
  int state = 0;  // 0 free, 2 open
  qn::core::BigArchive* archive = nullptr;
  char name[128] = {};
};

struct Loader {
  RequestRecord requests[kRequestCount];
  // Equal head and tail mean an empty ring, so a full one keeps one slot free; otherwise the two
  // cases would look alike.
  int head = 0, tail = 0;
  UnloadRecord unloads[kUnloadCount];
  int unloadHead = 0, unloadTail = 0;
  uint32_t frameCounter = 0;
  LevelArchive levels[kLevelArchiveCount];
  // Reused for the open, read and close of the head record, so results must be taken from it
  // before the next call is made.
  Request request;
  std::atomic<Request*> completion{nullptr};
};

Loader& L() {
  static Loader* loader = new Loader();
  return *loader;
}

void StoreCompletion(Request* request) { L().completion.store(request); }

int Next(int i, int n) { return (i + 1) % n; }
// Adding n first keeps the remainder from going negative: Prev(0, 320) is 319.
int Prev(int i, int n) { return (i + n - 1) % n; }

// Copies name and type into the record's buffers and points the key at them.
template <typename Record>
void FillKey(Record* r, const char* name, const char* type) {
  // Names must fit in 127 characters, since the key is built from the copy and not from the
  // caller's text.
  std::snprintf(r->name, sizeof(r->name), "%s", name != nullptr ? name : "");
  std::snprintf(r->type, sizeof(r->type), "%s", type != nullptr ? type : "");
  r->key = ResourceKey();
  SAS::MakeResourceKey(&r->key, r->name, r->type);
}

bool SameKey(const ResourceKey& a, const ResourceKey& b) {
  return a.nameHash == b.nameHash && a.typeHash == b.typeHash;
}

// Returns cancelled records too, which is how RequestResource finds one to revive.
RequestRecord* FindRequest(const ResourceKey* key) {
  Loader& l = L();
  for (int i = l.head; i != l.tail; i = Next(i, kRequestCount)) {
    if (SameKey(l.requests[i].key, *key)) return &l.requests[i];
  }
  return nullptr;
}

void CancelRequest(const ResourceKey* key) {
  if (RequestRecord* r = FindRequest(key)) r->cancelled = 1;
}

UnloadRecord* FindUnload(const ResourceKey* key) {
  Loader& l = L();
  for (int i = l.unloadHead; i != l.unloadTail; i = Next(i, kUnloadCount)) {
    // Taken-back records are skipped, so a release after a revival gets a fresh record with a new
    // frame.
    if (l.unloads[i].partition != nullptr && SameKey(l.unloads[i].key, *key)) return &l.unloads[i];
  }
  return nullptr;
}

// Returns 0 when there is no archive handler or no archive holds the file, which sorts such a
// request towards the front, though still behind the head.
uint64_t ArchivePosition(const ResourceKey* key) {
  qn::core::BigHandler* big = SAS::GetBigHandler();
  if (big == nullptr) return 0;
  uint64_t base = 0, offset = 0;
  if (!big->FindInArchives(BuildFileName(key).c_str(), &base, &offset)) return 0;
  return base + offset;
}

void MoveRecord(RequestRecord* to, const RequestRecord& from) {
  *to = from;
  to->key.name = to->name;
  to->key.type = to->type;
}

void FreeBlock(RequestRecord* r) {
  if (r->data != nullptr && r->partition != nullptr) r->partition->Free(r->data, r->size);
  r->data = nullptr;
}

// Looks the entry up by key and block address after ResourceArrived to learn whether the table
// took the block. A cancelled request is freed without the table hearing of it.
void Deliver(RequestRecord* r) {
  if (r->cancelled != 0) {
    FreeBlock(r);
    return;
  }
  const uintptr_t previous = SAS::SetCurrentDelivery(reinterpret_cast<uintptr_t>(r->data));
  SAS::ResourceArrived(&r->key, r->data, r->size);
  SAS::SetCurrentDelivery(previous);
  if (ResourceEntry* e = SAS::FindResourceVersion(&r->key, r->data)) {
    // ReleaseResource and ProcessUnloads compare this owner with the partition before the block
    // may be freed.
    e->owner = r->partition;
    r->data = nullptr;  // the entry owns it now
  } else {
    FreeBlock(r);  // the table had no room: nobody would ever free it
  }
}

// After a delivery FreeBlock finds null and does nothing, so this suits both delivered and failed
// requests.
void Finish() {
  Loader& l = L();
  RequestRecord& r = l.requests[l.head];
  FreeBlock(&r);
  r = RequestRecord();
  l.head = Next(l.head, kRequestCount);
}

bool Completed() {
  Loader& l = L();
  return l.completion.load() == &l.request;
}

}  // namespace

std::string BuildFileName(const ResourceKey* key) {
  const char* type = key->type != nullptr ? key->type : "";
  if (!SAS::IsLowEndPath()) {
    if (qn::core::filesystem::EqualNoCase(type, "QV3")) type = "QV3High";
    if (qn::core::filesystem::EqualNoCase(type, "COL")) type = "COLHigh";
  }
  char name[kFileNameMax + 1];
  std::snprintf(name, sizeof(name), "%s%s.%s", "BigFile/", key->name != nullptr ? key->name : "", type);
  return name;
}

// The reference is counted before anything else is decided, so it stands even when the ring is
// full. A request already queued is revived and keeps its place and its first partition.
void RequestResource(const ResourceKey* key, IAllocator* partition) {
  if (key == nullptr || key->name == nullptr) return;
  Loader& l = L();
  SAS::AddResourceReference(key);
  if (ResourceEntry* e = SAS::FindResource(SAS::GetResourceManager(), key);
      e != nullptr && e->data != nullptr) {
    if (UnloadRecord* u = FindUnload(key)) u->partition = nullptr;
    return;
  }
  if (RequestRecord* r = FindRequest(key)) {
    r->cancelled = 0;
    return;
  }
  if (Next(l.tail, kRequestCount) == l.head) return;
  const uint64_t position = ArchivePosition(key);
  int slot = l.tail;
  if (l.head != l.tail) {
    // The head may be in flight, so it is not displaced whatever its position. With 100, 300 and
    // 500 queued behind it, position 200 moves 500 and then 300 up one slot and lands after 100.
    // Equal positions stay in the order they were asked for.
    while (Prev(slot, kRequestCount) != l.head && l.requests[Prev(slot, kRequestCount)].position > position) {
      MoveRecord(&l.requests[slot], l.requests[Prev(slot, kRequestCount)]);
      slot = Prev(slot, kRequestCount);
    }
  }
  l.tail = Next(l.tail, kRequestCount);
  RequestRecord& r = l.requests[slot];
  r = RequestRecord();
  r.position = position;
  r.partition = partition;
  r.made = 1;
  FillKey(&r, key->name, key->type);
}

void ReleaseResource(const ResourceKey* key, IAllocator* partition) {
  if (key == nullptr) return;
  Loader& l = L();
  ResourceEntry* e = SAS::FindResource(SAS::GetResourceManager(), key);
  if (e == nullptr) {
    CancelRequest(key);
    return;
  }
  if (e->references <= 0) return;
  if (--e->references > 0) return;
  CancelRequest(key);
  // Only blocks this loader gave from that partition are its to free;
  // stream assets live in their slot.
  if (e->data == nullptr || partition == nullptr || e->owner != partition) return;
  if (FindUnload(key) != nullptr) return;
  if (Next(l.unloadTail, kUnloadCount) == l.unloadHead) return;
  UnloadRecord& u = l.unloads[l.unloadTail];
  u = UnloadRecord();
  FillKey(&u, key->name, key->type);
  u.partition = partition;
  u.frame = l.frameCounter;
  l.unloadTail = Next(l.unloadTail, kUnloadCount);
}

// Cancellation is looked at before the open and again in Deliver, so one that comes in between
// still lets the read run to its end. Insertion does not displace the head, so r stays good even
// if a handler requests more resources during delivery.
void Update() {
  Loader& l = L();
  if (l.head == l.tail) return;
  RequestRecord& r = l.requests[l.head];
  const std::string name = BuildFileName(&r.key);
  Manager* fs = Manager::Get();
  switch (r.state) {
    case kStart:
      if (r.cancelled != 0 || !SAS::FileExists(name.c_str())) {
        Finish();
        return;
      }
      // Cleared before the call is issued, because a worker may report completion before Open has
      // even returned.
      l.completion.store(nullptr);
      l.request.Clear();
      fs->Open(name.c_str(), kOpenMode, StoreCompletion, 0, nullptr, &l.request);
      r.state = kOpening;
      return;
    case kOpening: {
      if (!Completed()) return;
      if (fs->GetStatus(0, &l.request) != qn::core::filesystem::kStatusDone) {
        Finish();  // the open failed: nothing to close
        return;
      }
      r.file = fs->GetFile(&l.request);
      l.completion.store(nullptr);
      // Block sizes are 32-bit; a larger file leaves data null and so takes the same refusal
      // branch as a failed allocation.
      if (r.file->size <= 0xFFFFFFFFu) {
        r.size = static_cast<uint32_t>(r.file->size);
        // A block of at least one byte, so an empty file still has an address.
        r.data = r.partition != nullptr ? r.partition->AllocDebug(r.size != 0 ? r.size : 1, "Pomkart::Update",
                                                                  __FILE__, kAllocLine, 0)
                                        : nullptr;
      }
      if (r.data != nullptr) {
        fs->Read(&l.request, r.file, r.data, 0, r.size, StoreCompletion, nullptr, 0);
        r.state = kReading;
      } else {
        Plim::PrintChannel(Plim::kPrintChStream, "No room for %s (%llu bytes)\n", name.c_str(),
                           static_cast<unsigned long long>(r.file->size));
        qn::core::filesystem::Alert("file %s refused: no room for its %llu bytes; it is not loaded",
                                    qn::core::filesystem::DisplayPath(name.c_str()).c_str(),
                                    static_cast<unsigned long long>(r.file->size));
        fs->Close(&l.request, r.file, StoreCompletion, nullptr, 0);
        r.state = kClosing;
      }
      return;
    }
    case kReading:
      if (!Completed()) return;
      // Both results are taken before Close reuses the request. A finished read with fewer bytes
      // than the file's size counts as failed.
      if (fs->GetStatus(0, &l.request) == qn::core::filesystem::kStatusDone &&
          fs->GetBytesTransferred(&l.request) == r.size) {
        Deliver(&r);
      } else {
        Plim::PrintChannel(Plim::kPrintChStream, "Short read of %s\n", name.c_str());
        qn::core::filesystem::Alert("file %s refused: it could not be read whole; it is not loaded",
                                    qn::core::filesystem::DisplayPath(name.c_str()).c_str());
        FreeBlock(&r);
      }
      l.completion.store(nullptr);
      fs->Close(&l.request, r.file, StoreCompletion, nullptr, 0);
      r.state = kClosing;
      return;
    case kClosing:
      if (!Completed()) return;
      Finish();
      return;
    default:
      Finish();
  }
}

void ProcessUnloads() {
  Loader& l = L();
  while (l.unloadHead != l.unloadTail) {
    UnloadRecord& u = l.unloads[l.unloadHead];
    // Frames never decrease along the ring, so the first young record ends the loop. A record
    // noted at frame 5 stays while the counter is 5 or 6 and goes at 7. The unsigned difference
    // holds across the wrap: 1 minus 0xFFFFFFFF is 2.
    if (l.frameCounter - u.frame < 2) break;
    if (u.partition != nullptr) {
      ResourceEntry* e = SAS::FindResource(SAS::GetResourceManager(), &u.key);
      if (e != nullptr && e->data != nullptr && e->owner == u.partition) {
        void* data = e->data;
        const uint32_t size = e->size;
        const uintptr_t previous = SAS::SetCurrentDelivery(reinterpret_cast<uintptr_t>(data));
        // Handlers may still read the block while they are told of its removal, so Free comes
        // after. Data and size were copied first, and the entry is not used again.
        SAS::ResourceRemoved(&u.key, data);
        SAS::SetCurrentDelivery(previous);
        u.partition->Free(data, size);
      }
    }
    u = UnloadRecord();
    l.unloadHead = Next(l.unloadHead, kUnloadCount);
  }
  ++l.frameCounter;
}

void Reset() {
  Loader& l = L();
  // A request in flight finishes on the worker; wait so its completion
  // cannot land on a recycled record.
  if (l.head != l.tail && l.requests[l.head].state != kStart) {
    Manager::Get()->Wait(qn::core::kWaitForever, &l.request);
    // Only the head can have left the start state, so no other record can hold a block.
    FreeBlock(&l.requests[l.head]);
  }
  for (RequestRecord& r : l.requests) r = RequestRecord();
  for (UnloadRecord& u : l.unloads) u = UnloadRecord();
  l.head = l.tail = l.unloadHead = l.unloadTail = 0;
  l.frameCounter = 0;
  l.completion.store(nullptr);
}

bool IsLoading() { return L().head != L().tail; }
// Counts across the wrap: head 318 and tail 2 give (2 - 318 + 320) % 320 = 4. Cancelled records
// still in the ring are included.
int PendingRequests() { return (L().tail - L().head + kRequestCount) % kRequestCount; }
int PendingUnloads() { return (L().unloadTail - L().unloadHead + kUnloadCount) % kUnloadCount; }
uint32_t FrameCounter() { return L().frameCounter; }

// A record is taken even when the archive could not be added; it then holds null until
// CloseLevelArchive(nullptr) clears it. With all 64 records in use the archive is still returned,
// but not counted.
qn::core::BigArchive* OpenLevelArchive(const char* path) {
  qn::core::BigArchive* archive = SAS::IsFileSysUp() ? SAS::AddArchive(path) : nullptr;
  for (LevelArchive& r : L().levels) {
    if (r.state == 0) {
      r.state = 2;
      r.archive = archive;
      std::snprintf(r.name, sizeof(r.name), "%s", path != nullptr ? path : "");
      break;
    }
  }
  return archive;
}

void CloseLevelArchive(qn::core::BigArchive* archive) {
  if (SAS::IsFileSysUp() && archive != nullptr && SAS::GetBigHandler() != nullptr) {
    SAS::GetBigHandler()->RemoveArchive(archive);
  }
  for (LevelArchive& r : L().levels) {
    if (r.state == 2 && r.archive == archive) r = LevelArchive();
  }
}

int OpenLevelArchiveCount() {
  int n = 0;
  for (const LevelArchive& r : L().levels) n += r.state == 2 ? 1 : 0;
  return n;
}

}  // namespace Pomkart
