/*
 * Keeps a fixed set of file slots and moves each between idle, loading and loaded. A request goes
 * from the caller through a slot into the stream queue; the slot is passed along as listener,
 * compares the loaded hash with the requested one when a file arrives, and passes reports to its
 * own two listeners. Create must run before slots are used, and regular ServiceRequests passes
 * step the states, let owning groups map their requests and note busy frames. Groups reach their
 * slots through records in one shared manager state, where hash 0 stands for no file.
 */
#include "services/streaming/slot_manager.h"

#include <string>

#include "framework/memory/memory_handler.h"
#include "services/core/print.h"
#include "services/streaming/graphics_hooks.h"
#include "services/streaming/stream_reader.h"

namespace SAS {
namespace {

struct Manager {
  uint32_t frame = 0;
  uint32_t lastBusyFrame = 0;
  int32_t slotCount = 0;
  Slot* slots = nullptr;
  int32_t groupCount = 0;
  SlotGroupRecord* groups = nullptr;
};

Manager gManager;

// The elements are built in place, so the block must go back through DeleteArray with the same
// count, which runs their destructors before freeing.
template <typename T>
T* NewArray(int32_t count, const char* tag) {
  if (count <= 0) return nullptr;
  auto* block =
      static_cast<T*>(MemoryHandler::Alloc(sizeof(T) * static_cast<size_t>(count), tag, __FILE__, __LINE__));
  if (block == nullptr) return nullptr;
  for (int32_t i = 0; i < count; ++i) new (&block[i]) T();
  return block;
}

template <typename T>
void DeleteArray(T* block, int32_t count) {
  if (block == nullptr) return;
  for (int32_t i = 0; i < count; ++i) block[i].~T();
  MemoryHandler::Free(block);
}

uint32_t PathHash(const char* path) {
  NamedPath p;
  MakeNamedPath(path, &p);
  return p.hash;
}

NamedPath EmptyPath() { return NamedPath(); }

}  // namespace

// --- Slot ------------------------------------------------------------------

void Slot::Forward(void (SlotListener::*op)(int32_t, int32_t, const char*), int32_t value, const char* path) {
  if (mpListener1 != nullptr) (mpListener1->*op)(mNumber, value, path);
  if (mpListener2 != nullptr) (mpListener2->*op)(mNumber, value, path);
}

// The state settles only when the arriving file is the one last requested. If B was asked for
// while A was coming in, A's arrival leaves the state alone, though listeners still hear of A. A
// hash of 0 ends in kSlotIdle. The state is set before forwarding, so a listener already sees the
// slot as loaded.
void Slot::OnLoaded(int32_t, int32_t value, const char* path) {
  mLoadedHash = PathHash(path);
  mUserValue = value;
  if (mLoadedHash == mRequestedHash) mState = mLoadedHash == 0 ? kSlotIdle : kSlotLoaded;
  Forward(&SlotListener::OnLoaded, value, path);
}

// Records the hash before the data is in and leaves mState as it was, so a matching mLoadedHash
// alone does not mean the file is ready; mState has to be kSlotLoaded too.
void Slot::OnLoadStarting(int32_t, int32_t value, const char* path) {
  mLoadedHash = PathHash(path);
  mUserValue = value;
  Forward(&SlotListener::OnLoadStarting, value, path);
}

void Slot::OnSlotEmptied(int32_t, int32_t value) {
  mLoadedHash = 0;
  mUserValue = value;
  if (mpListener1 != nullptr) mpListener1->OnSlotEmptied(mNumber, value);
  if (mpListener2 != nullptr) mpListener2->OnSlotEmptied(mNumber, value);
}

void Slot::OnQueued(int32_t, int32_t value) {
  mLoadedHash = 0;
  mUserValue = value;
  if (mpListener1 != nullptr) mpListener1->OnQueued(mNumber, value);
  if (mpListener2 != nullptr) mpListener2->OnQueued(mNumber, value);
}

void Slot::OnCancelled(int32_t, int32_t value, const char* path) {
  // Requesters must hear that their file did not arrive; the next state
  // step leaves the slot empty.
  Forward(&SlotListener::OnCancelled, value, path);
}

void Slot::OnReload(int32_t slot, int32_t value, const char* path, int32_t extra) {
  mLoadedHash = PathHash(path);
  mUserValue = value;
  if (mpListener1 != nullptr) mpListener1->OnReload(mNumber, value, path, extra);
  if (mpListener2 != nullptr) mpListener2->OnReload(mNumber, value, path, extra);
  OnLoaded(slot, value, path);
}

// Asks for a file, or for emptying with an empty path. A new hash replaces what was queued for the
// slot. Asking again for the loaded file queues nothing but makes the listeners hear OnLoaded at
// once, so a late listener is still told. Asking again for a file still waiting only adjusts its
// priority or value. Without a queue the answer is 0.
uint32_t Slot::Request(int32_t value, const NamedPath& path, int32_t priority) {
  StreamQueueHandler* queue = GetStreamQueue();
  if (queue == nullptr) {
    Plim::PrintChannel(Plim::kPrintChStream, "Slot %d: no stream queue for %s\n", mNumber, path.text);
    return 0;
  }
  mLastRequestFrame = gManager.frame;
  if (path.hash != mRequestedHash) {
    mRequestedHash = path.hash;
    mRequestValue = value;
    mPriority = priority;
    queue->CancelSlot(mNumber);
    // The ticket must be stored before StepState runs, because a loading slot whose ticket the
    // queue does not know falls straight back to idle and forgets the request.
    mTicket = queue->Enqueue(path, mNumber, priority, value, this);
    SetStreamingActive(true);
    StepState();
    return mTicket;
  }
  if (path.hash == mLoadedHash) {
    if (mState == kSlotLoaded) Forward(&SlotListener::OnLoaded, value, path.text);
    return mTicket;
  }
  if (value == mRequestValue) {
    mTicket = queue->Reprioritise(mTicket, priority);
    mPriority = priority;
  } else {
    mRequestValue = value;
    if (queue->CancelSlot(mNumber)) {
      mTicket = queue->Enqueue(path, mNumber, priority, value, this);
      mPriority = priority;
      SetStreamingActive(true);
    }
  }
  return mTicket;
}

// Steps until nothing changes, so one call can cross several states. After a failed load the slot
// is loading with a ticket the queue no longer has: the first turn makes it idle with both hashes
// 0, the second finds them equal and returns.
void Slot::StepState() {
  for (;;) {
    const int32_t before = mState;
    if (mState == kSlotIdle || mState == kSlotLoaded) {
      if (mRequestedHash != mLoadedHash) mState = kSlotLoading;
    } else if (mState == kSlotLoading) {
      StreamQueueHandler* queue = GetStreamQueue();
      if (queue == nullptr || !queue->HasTicket(mTicket)) {
        mState = kSlotIdle;
        // Both hashes have to be cleared together: were the requested one kept, the idle slot
        // would turn to loading and back without end. Clearing it also lets the same file be
        // requested again as a new one.
        mLoadedHash = mRequestedHash = 0;
        mRequestValue = mUserValue;
      }
    }
    if (mState == before) return;
  }
}

bool Slot::Holds(uint32_t hash) const {
  if (hash == 0) return false;
  if (hash == mLoadedHash || hash == mRequestedHash) return true;
  StreamQueueHandler* queue = GetStreamQueue();
  return queue != nullptr && queue->HasEntry(hash, mNumber);
}

// --- GlobalSlotManager --------------------------------------------------------

bool GlobalSlotManager::Create(const SlotDescription* rows, int count) {
  // Each row yields one group for its main buffer and one more for each variant whose buffer size
  // is not 0. A row of 2 slots with all three sizes becomes 3 groups and 6 slots, numbered 0-1,
  // 2-3 and 4-5. The earlier table is destroyed first, so a table refused for its size leaves the
  // manager empty.
  Destroy();
  int32_t slots = 0, groups = 0;
  for (int r = 0; r < count; ++r) {
    const int variants = 1 + (rows[r].variant1BufferSize != 0) + (rows[r].variant2BufferSize != 0);
    slots += static_cast<int32_t>(rows[r].slotCount) * variants;
    groups += variants;
  }
  if (slots > kMaxSlots || groups > 255) {
    Plim::PrintChannel(Plim::kPrintChStream, "Slot table asks for %d slots in %d groups; at most 255\n",
                       slots, groups);
    return false;
  }
  Stream::SetSlotCount(slots);
  gManager.slots = NewArray<Slot>(slots, "GlobalSlotManager::mSlotList");
  gManager.groups = NewArray<SlotGroupRecord>(groups, "GlobalSlotManager::mSlotGroupList");
  gManager.slotCount = slots;
  gManager.groupCount = groups;
  int32_t nextSlot = 0, nextGroup = 0;
  for (int r = 0; r < count; ++r) {
    const uint32_t sizes[3] = {rows[r].bufferSize, rows[r].variant1BufferSize, rows[r].variant2BufferSize};
    for (int variant = 0; variant < 3; ++variant) {
      if (variant != 0 && sizes[variant] == 0) continue;
      SlotGroupRecord& g = gManager.groups[nextGroup];
      g.nameHash = rows[r].groupNameHash;
      g.slotCount = static_cast<uint8_t>(rows[r].slotCount);
      g.firstSlot = static_cast<uint8_t>(nextSlot);
      g.variant = static_cast<uint8_t>(variant);
      g.row = static_cast<uint8_t>(nextGroup);
      g.defaultPriority = rows[r].defaultPriority;
      g.slots = NewArray<Slot*>(g.slotCount, "GlobalSlotManager::mSlotRefList");
      for (int i = 0; i < g.slotCount; ++i) {
        Slot& s = gManager.slots[nextSlot];
        s.mNumber = s.mStreamSlot = nextSlot;
        s.mpGroup = &g;
        g.slots[i] = &s;
        Stream::SetUpSlot(nextSlot, sizes[variant], &s);
        ++nextSlot;
      }
      ++nextGroup;
    }
  }
  return Stream::AllocateBuffers();
}

// Owners are detached while the records and slots still exist, since Detach writes to both;
// afterwards they have no group and ignore requests. Resetting the manager zeroes the counts, so a
// second call finds no slots or groups to free.
void GlobalSlotManager::Destroy() {
  for (int32_t g = 0; g < gManager.groupCount; ++g) {
    if (gManager.groups[g].owner != nullptr) gManager.groups[g].owner->Detach();
    DeleteArray(gManager.groups[g].slots, gManager.groups[g].slotCount);
  }
  DeleteArray(gManager.groups, gManager.groupCount);
  DeleteArray(gManager.slots, gManager.slotCount);
  gManager = Manager();
  Stream::Shutdown();
}

// Raises the frame first, then steps the states, then runs the owners, and only then looks for
// loading slots. PerFrame may make new requests, which can turn slots to loading at once, so the
// busy frame counts them in the same pass.
void GlobalSlotManager::ServiceRequests() {
  ++gManager.frame;
  for (int32_t i = 0; i < gManager.slotCount; ++i) gManager.slots[i].StepState();
  for (int32_t g = 0; g < gManager.groupCount; ++g) {
    SlotGroup* owner = gManager.groups[g].owner;
    if (owner != nullptr && owner->IsAttached()) owner->PerFrame();
  }
  for (int32_t g = 0; g < gManager.groupCount; ++g) {
    SlotGroupRecord& group = gManager.groups[g];
    for (int i = 0; i < group.slotCount; ++i) {
      if (group.slots[i]->mState == kSlotLoading) {
        group.lastBusyFrame = gManager.lastBusyFrame = gManager.frame;
        break;
      }
    }
  }
}

SlotGroupRecord* GlobalSlotManager::FindSlotGroup(uint32_t nameHash, int variant) {
  for (int32_t g = 0; g < gManager.groupCount; ++g) {
    if (gManager.groups[g].nameHash == nameHash && gManager.groups[g].variant == variant)
      return &gManager.groups[g];
  }
  return nullptr;
}

// Finds the variant 2 slot that goes with a variant 0 slot, or answers -1. The pair must lie
// exactly two groups further on with the same name, so the row needs both variants. With 2 slots
// per group starting at 0, 2 and 4, slot 1 pairs with 4 + (1 - 0) = 5.
int32_t GlobalSlotManager::PairedSlot(int32_t slot) {
  Slot* s = GetSlot(slot);
  if (s == nullptr || s->mpGroup->variant != 0) return -1;
  const int32_t pairRow = s->mpGroup->row + 2;
  if (pairRow >= gManager.groupCount) return -1;
  const SlotGroupRecord& pair = gManager.groups[pairRow];
  if (pair.variant != 2 || pair.nameHash != s->mpGroup->nameHash) return -1;
  return pair.firstSlot + (slot - s->mpGroup->firstSlot);
}

int32_t GlobalSlotManager::SlotCount() { return gManager.slotCount; }
Slot* GlobalSlotManager::GetSlot(int32_t slot) {
  return slot >= 0 && slot < gManager.slotCount ? &gManager.slots[slot] : nullptr;
}
int32_t GlobalSlotManager::GroupCount() { return gManager.groupCount; }
SlotGroupRecord* GlobalSlotManager::GetGroup(int32_t index) {
  return index >= 0 && index < gManager.groupCount ? &gManager.groups[index] : nullptr;
}
uint32_t GlobalSlotManager::FrameCount() { return gManager.frame; }
uint32_t GlobalSlotManager::LastBusyFrame() { return gManager.lastBusyFrame; }

// --- SlotGroup ---------------------------------------------------------------

SlotGroup::SlotGroup(uint32_t nameHash, int variant) : mNameHash(nameHash), mVariant(variant) {}

SlotGroup::~SlotGroup() { SlotGroup::Detach(); }

bool SlotGroup::Attach() {
  SlotGroupRecord* record = GlobalSlotManager::FindSlotGroup(mNameHash, mVariant);
  if (record == nullptr) return false;
  if (record->owner == this) return true;
  if (record->owner != nullptr && record->owner->IsAttached()) return false;
  record->owner = this;
  mpGroup = record;
  for (int i = 0; i < record->slotCount; ++i) record->slots[i]->mpListener1 = this;
  return true;
}

void SlotGroup::Detach() {
  if (mpGroup == nullptr) return;
  if (mpGroup->owner == this) mpGroup->owner = nullptr;
  for (int i = 0; i < mpGroup->slotCount; ++i) {
    // Only places this group still holds are cleared, so a listener put there later by LoadSlot
    // stays.
    if (mpGroup->slots[i]->mpListener1 == this) mpGroup->slots[i]->mpListener1 = nullptr;
  }
  mpGroup = nullptr;
}

// Empties slots not requested for more than 5 passes: last asked for in frame 10, a slot stays
// through frame 15 and goes in frame 16. Callers must therefore repeat requests for files they
// want to keep.
void SlotGroup::ReleaseStale() {
  if (mpGroup == nullptr) return;
  for (int i = 0; i < mpGroup->slotCount; ++i) {
    Slot* s = mpGroup->slots[i];
    if (GlobalSlotManager::FrameCount() - s->mLastRequestFrame > 5)
      s->Request(0, EmptyPath(), kEmptyPriority);
  }
}

bool SlotGroup::IsAttached() const { return mpGroup != nullptr; }

void SlotGroup::UnloadAll(int32_t value) {
  if (mpGroup == nullptr) return;
  for (int i = 0; i < mpGroup->slotCount; ++i) mpGroup->slots[i]->Request(value, EmptyPath(), kEmptyPriority);
}

void SlotGroup::Request(int index, const NamedPath& path, int32_t priority, int32_t value) {
  if (mpGroup == nullptr || index < 0 || index >= mpGroup->slotCount) return;
  if (priority == kDefaultPriority) priority = mpGroup->defaultPriority;
  mpGroup->slots[index]->Request(value, path, priority);
}

void SlotGroup::Spare() {}

void SlotGroup::UnloadByKey(uint32_t hash, int32_t value) {
  if (mpGroup == nullptr) return;
  for (int i = 0; i < mpGroup->slotCount; ++i) {
    if (mpGroup->slots[i]->Holds(hash)) mpGroup->slots[i]->Request(value, EmptyPath(), kEmptyPriority);
  }
}

int SlotGroup::GetCount() const { return mpGroup != nullptr ? mpGroup->slotCount : 0; }

Slot* SlotGroup::GetSlot(int index) const {
  return mpGroup != nullptr && index >= 0 && index < mpGroup->slotCount ? mpGroup->slots[index] : nullptr;
}

int32_t SlotGroup::GetPriority(int index) const {
  const Slot* s = GetSlot(index);
  return s != nullptr ? s->mPriority : -1;
}

bool SlotGroup::IsLoaded(uint32_t hash) const {
  for (int i = 0; i < GetCount(); ++i) {
    if (mpGroup->slots[i]->mState == kSlotLoaded && mpGroup->slots[i]->Holds(hash)) return true;
  }
  return false;
}

bool SlotGroup::IsKnown(uint32_t hash) const { return FindSlot(hash) >= 0; }

bool SlotGroup::SlotHolds(int index, uint32_t hash) const {
  const Slot* s = GetSlot(index);
  return s != nullptr && s->Holds(hash);
}

int SlotGroup::FindSlot(uint32_t hash) const {
  for (int i = 0; i < GetCount(); ++i) {
    if (mpGroup->slots[i]->Holds(hash)) return i;
  }
  return -1;
}

bool SlotGroup::AnyBusy() const {
  for (int i = 0; i < GetCount(); ++i) {
    if (mpGroup->slots[i]->mState == kSlotLoading) return true;
  }
  return false;
}

bool SlotGroup::IsSlotBusy(int index) const {
  const Slot* s = GetSlot(index);
  return s != nullptr && s->mState != kSlotIdle && s->mState != kSlotLoaded;
}

void SlotGroup::PerFrame() {}

// --- VirtualSlotGroupManager ---------------------------------------------------

bool VirtualSlotGroupManager::Attach() {
  if (!SlotGroup::Attach()) return false;
  // There is one virtual slot for each backing slot, so PerFrame has room to place them all.
  // Attaching again wipes the recorded requests.
  mVirtualSlots.assign(mpGroup->slotCount, VirtualSlot());
  return true;
}

void VirtualSlotGroupManager::Detach() {
  SlotGroup::Detach();
  mVirtualSlots.clear();
}

void VirtualSlotGroupManager::UnloadAll(int32_t value) {
  SlotGroup::UnloadAll(value);
  for (VirtualSlot& v : mVirtualSlots) {
    v.path = NamedPath();
    v.mapped = -1;
  }
}

// Only records the wish; PerFrame turns it into backing requests. An unchanged request whose
// backing slot still wants the file just renews mLastRequestFrame, which keeps the slot from going
// stale. After a failed load StepState has zeroed the backing slot's requested hash, so the same
// request is marked changed and tried again.
void VirtualSlotGroupManager::Request(int index, const NamedPath& path, int32_t priority, int32_t value) {
  if (mpGroup == nullptr || index < 0 || index >= static_cast<int>(mVirtualSlots.size())) return;
  VirtualSlot& v = mVirtualSlots[index];
  bool changed = false;
  if (path.hash != v.path.hash) {
    v.path = path;
    changed = true;
  }
  if (priority != v.priority) {
    v.priority = priority;
    changed = true;
  }
  if (value != v.value) {
    v.value = value;
    changed = true;
  }
  if (!changed && v.mapped >= 0 && mpGroup->slots[v.mapped]->mRequestedHash == path.hash) {
    mpGroup->slots[v.mapped]->mLastRequestFrame = GlobalSlotManager::FrameCount();
    return;
  }
  v.changed = true;
  v.mapped = -1;
}

void VirtualSlotGroupManager::UnloadByKey(uint32_t hash, int32_t value) {
  SlotGroup::UnloadByKey(hash, value);
  for (VirtualSlot& v : mVirtualSlots) {
    if (v.path.hash == hash) {
      v.path = NamedPath();
      v.mapped = -1;
    }
  }
}

int32_t VirtualSlotGroupManager::GetPriority(int index) const {
  return index >= 0 && index < static_cast<int>(mVirtualSlots.size()) ? mVirtualSlots[index].priority : -1;
}

bool VirtualSlotGroupManager::IsKnown(uint32_t hash) const { return FindSlot(hash) >= 0; }

bool VirtualSlotGroupManager::SlotHolds(int index, uint32_t hash) const {
  return hash != 0 && index >= 0 && index < static_cast<int>(mVirtualSlots.size()) &&
         mVirtualSlots[index].path.hash == hash;
}

int VirtualSlotGroupManager::FindSlot(uint32_t hash) const {
  if (hash == 0) return -1;
  for (size_t i = 0; i < mVirtualSlots.size(); ++i) {
    if (mVirtualSlots[i].path.hash == hash) return static_cast<int>(i);
  }
  return -1;
}

bool VirtualSlotGroupManager::IsSlotBusy(int index) const {
  if (index < 0 || index >= static_cast<int>(mVirtualSlots.size())) return false;
  const VirtualSlot& v = mVirtualSlots[index];
  // A recorded request counts as busy until PerFrame has mapped it.
  return v.changed || (v.mapped >= 0 && mpGroup->slots[v.mapped]->mState == kSlotLoading);
}

// One change is enough to map every virtual slot anew, in two rounds: first those whose file a
// backing slot already has, then the rest. The taken flags keep two virtual slots from sharing one
// backing slot, even when both want the same file.
void VirtualSlotGroupManager::PerFrame() {
  if (mpGroup == nullptr) return;
  bool anyChanged = false;
  for (const VirtualSlot& v : mVirtualSlots) anyChanged = anyChanged || v.changed;
  if (!anyChanged) return;
  const uint32_t frame = GlobalSlotManager::FrameCount();
  const int count = mpGroup->slotCount;
  std::vector<bool> taken(count, false);
  for (VirtualSlot& v : mVirtualSlots) {
    v.changed = false;
    v.mapped = -1;
  }
  auto request = [&](VirtualSlot& v, int backing) {
    v.mapped = backing;
    taken[backing] = true;
    RequestBacking(backing, v.path, v.priority, v.value);
  };
  // Keep what is already loaded where it is.
  for (VirtualSlot& v : mVirtualSlots) {
    if (v.path.hash == 0) continue;
    for (int b = 0; b < count; ++b) {
      if (!taken[b] && mpGroup->slots[b]->mLoadedHash == v.path.hash) {
        request(v, b);
        break;
      }
    }
  }
  // The rest prefer a backing slot that already has their file requested or queued. Empty virtual
  // slots come here too and hand their empty path to RequestBacking.
  for (VirtualSlot& v : mVirtualSlots) {
    if (v.mapped >= 0) continue;
    int chosen = -1;
    for (int b = 0; b < count && chosen < 0; ++b) {
      if (!taken[b] && mpGroup->slots[b]->Holds(v.path.hash)) chosen = b;
    }
    for (int b = 0; b < count && chosen < 0; ++b) {
      if (taken[b]) continue;
      // The backing slot asked for longest ago.
      int oldest = b;
      // Age is an unsigned difference, which stays right when the frame counter wraps. In frame
      // 20, slots last asked for in 18 and 12 have ages 2 and 8, so the second is taken; ties go
      // to the lower index.
      for (int c = b + 1; c < count; ++c) {
        if (!taken[c] && frame - mpGroup->slots[c]->mLastRequestFrame >
                             frame - mpGroup->slots[oldest]->mLastRequestFrame) {
          oldest = c;
        }
      }
      chosen = oldest;
    }
    if (chosen >= 0) request(v, chosen);
  }
}

const VirtualSlotGroupManager::VirtualSlot* VirtualSlotGroupManager::GetVirtualSlot(int index) const {
  return index >= 0 && index < static_cast<int>(mVirtualSlots.size()) ? &mVirtualSlots[index] : nullptr;
}

// --- Loading by slot number -------------------------------------------------------

void MakeCompanionPath(const char* path, NamedPath* out) {
  if (path == nullptr || path[0] == 0) {
    *out = NamedPath();
    return;
  }
  const std::string companion = std::string(path) + (IsLowEndPath() ? ".ffs" : ".shd");
  MakeNamedPath(companion.c_str(), out);
}

// The listener is set before the request, since a file already loaded is reported from inside
// Request. A given listener takes the same place an attached group uses; null leaves the present
// one.
bool LoadSlot(const char* path, SlotListener* listener, int32_t slot, int32_t priority) {
  Slot* s = GlobalSlotManager::GetSlot(slot);
  if (s == nullptr) return false;
  if (listener != nullptr) s->mpListener1 = listener;
  NamedPath p;
  MakeNamedPath(path, &p);
  s->Request(0, p, priority);
  return true;
}

// The companion is asked for first and one priority step higher, for example 601 against 600. One
// listener serves both slots and can tell them apart by the slot number it is given.
bool LoadSlotWithCompanion(int32_t slot, const char* path, SlotListener* listener) {
  Slot* s = GlobalSlotManager::GetSlot(slot);
  if (s == nullptr) return false;
  const int32_t priority = s->mpGroup->defaultPriority;
  const int32_t companion = GlobalSlotManager::PairedSlot(slot);
  if (companion >= 0) {
    NamedPath c;
    MakeCompanionPath(path, &c);
    LoadSlot(c.text, listener, companion, priority + 1);
  }
  return LoadSlot(path, listener, slot, priority);
}

bool UnloadSlot(int32_t slot) {
  Slot* s = GlobalSlotManager::GetSlot(slot);
  if (s == nullptr) return false;
  s->Request(0, EmptyPath(), kEmptyPriority);
  return true;
}

bool UnloadSlotWithCompanion(int32_t slot) {
  const int32_t companion = GlobalSlotManager::PairedSlot(slot);
  if (companion >= 0) UnloadSlot(companion);
  return UnloadSlot(slot);
}

}  // namespace SAS
