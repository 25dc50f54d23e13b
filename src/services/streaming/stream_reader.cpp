/*
 * Loads one stream file at a time into a slot's buffer and takes a slot's assets out of the
 * resource table again. `StartLoad` issues the open, and repeated `Step` calls carry the load
 * through reading, registering and closing back to idle. Emptying runs beside it: `BeginEmptying`
 * removes the early assets and `StepEmptying` counts a phase number per slot down to 0. Both work
 * on the records of one shared `Reader`. Slot count, slot setup and buffer allocation must come in
 * that order, and the current and loading slots must be named before `StartLoad`.
 */
#include "services/streaming/stream_reader.h"

#include <atomic>
#include <memory>

#include "framework/memory/memory_handler.h"
#include "framework/memory/memory_map.h"
#include "services/core/print.h"
#include "services/fs/file_system.h"
#include "services/fs/fs_report.h"
#include "services/streaming/graphics_hooks.h"
#include "services/streaming/resource_table.h"
#include "services/streaming/stream_chunks.h"

namespace SAS {

using qn::core::filesystem::Alert;
using qn::core::filesystem::DisplayPath;
using qn::core::filesystem::File;
using qn::core::filesystem::Manager;
using qn::core::filesystem::Request;

namespace {

constexpr uint32_t kOpenMode = qn::core::filesystem::kOpenSequential;

// `state`, `file` and `request` belong to the single load in progress. `records` and `phases` are
// always sized together, so a slot number checked against one may index the other.
struct Reader {
  SlotCallback loaded = nullptr, beforeEmptying = nullptr, afterEmptying = nullptr, emptied = nullptr;
  std::string path;
  int32_t state = kStreamIdle;
  File* file = nullptr;
  // The slot whose buffer is filled and checked. `loadingSlot` is the one marked loaded and passed
  // to the loaded callback.
  int32_t currentSlot = 0;
  uint64_t readOffset = 0;
  int32_t loadingSlot = 0;
  uint8_t* block = nullptr;
  bool blockFromPartition = false;
  std::vector<StreamSlotRecord> records;
  // Per slot: 0 not emptying, 4 waiting for frames, 3 late removal due, 2 a pause of one step, 1
  // record about to be reset.
  std::vector<int32_t> phases;
  // Shared by all slots: when a second slot starts emptying, a slot still in phase 4 counts its
  // two frames anew from there.
  uint32_t emptyingFrame = 0;
  MemoryPartition* streamPartition = nullptr;
  MemoryPartition* recordPartition = nullptr;
  MemoryPartition* phasePartition = nullptr;
  std::unique_ptr<ChunkWalker> registering = std::make_unique<ChunkWalker>();
  std::unique_ptr<ChunkWalker> removing = std::make_unique<ChunkWalker>();
  Request request;
  // Null while a request is outstanding, and the request's address once its callback has run.
  // Atomic because the callback may run on a file system worker while the main thread polls.
  std::atomic<Request*> completion{nullptr};
};

// Created on first use and never deleted, so no destructor runs at program exit.
Reader& R() {
  static Reader* reader = new Reader();
  return *reader;
}

void StoreCompletion(Request* request) { R().completion.store(request); }

// Polls without blocking. `status` is written only when the answer is true, and true means
// finished, not successful, so callers must check the status too.
bool Completed(int32_t* status) {
  Reader& r = R();
  if (r.completion.load() != &r.request) return false;
  *status = Manager::Get()->GetStatus(0, &r.request);
  return true;
}

// Doubles as the range check for slot numbers: a negative or too large one gives null.
StreamSlotRecord* Record(int32_t slot) {
  Reader& r = R();
  return slot >= 0 && slot < static_cast<int32_t>(r.records.size()) ? &r.records[slot] : nullptr;
}

// Leaves `registration`, capacity and buffer alone, so a slot can be refilled without new setup.
// Null is accepted because callers pass lookup results unchecked.
void EmptyRecord(StreamSlotRecord* record) {
  if (record == nullptr) return;
  record->state = kRecordEmpty;
  record->size = 0;
}

// Offers the rest of the buffer, from the next multiple of 16 after the file, as spare room. With
// capacity 4096, a size of 100 rounds to 112 and leaves 3984 bytes; a size of 4090 rounds to 4096
// and leaves 0, with the start at the buffer's end.
void PrepareSpare(StreamSlotRecord* record) {
  const uint32_t rounded = (record->size + 15u) & ~15u;
  record->spareStart = record->buffer + (rounded < record->capacity ? rounded : record->capacity);
  record->spareSize = rounded < record->capacity ? record->capacity - rounded : 0;
  record->spareCursor = record->spareStart;
  record->spareUsed = 0;
}

// Finds the assets by walking the chunks in the slot's buffer again, so buffer and size must stay
// intact until the late pass has run. The slot must be valid, as the record is not checked for
// null.
void RemovePhase(int32_t slot, bool late) {
  Reader& r = R();
  StreamSlotRecord* record = Record(slot);
  const uintptr_t previous = SetCurrentDelivery(static_cast<uintptr_t>(slot));
  r.removing->kind = WalkKind::Remove;
  r.removing->latePhase = late;
  WalkChunks(r.removing.get(), record->buffer, record->size);
  SetCurrentDelivery(previous);
}

// One transition; answers whether the next state should run at once.
bool StepOnce() {
  Reader& r = R();
  StreamSlotRecord* current = Record(r.currentSlot);
  int32_t status = 0;
  switch (r.state) {
    case kStreamOpening:
      if (!Completed(&status)) return false;
      if (status != qn::core::filesystem::kStatusDone) {
        Plim::PrintChannel(Plim::kPrintChStream, "Cannot open stream file %s\n", r.path.c_str());
        Alert("stream file %s refused: it cannot be opened; its contents are not loaded",
              DisplayPath(r.path.c_str()).c_str());
        EmptyRecord(current);
        r.file = nullptr;
        r.state = kStreamIdle;
        return false;
      }
      Manager::Get()->Wait(qn::core::kWaitForever, &r.request);
      r.file = Manager::Get()->GetFile(&r.request);
      r.readOffset = 0;
      r.state = kStreamOpened;
      return true;
    case kStreamOpened:
      // Checked before any read is issued, so an oversized file never touches the buffer. A file
      // of exactly the slot's capacity fits.
      if (current == nullptr || r.file->size > current->capacity) {
        Plim::PrintChannel(Plim::kPrintChStream, "Stream file %s (%llu bytes) does not fit slot %d\n",
                           r.path.c_str(), static_cast<unsigned long long>(r.file->size), r.currentSlot);
        Alert("stream file %s refused: its %llu bytes do not fit its slot; its contents are not loaded",
              DisplayPath(r.path.c_str()).c_str(), static_cast<unsigned long long>(r.file->size));
        r.completion.store(nullptr);
        Manager::Get()->Close(&r.request, r.file, StoreCompletion, nullptr, 0);
        EmptyRecord(current);
        EmptyRecord(Record(r.loadingSlot));
        r.currentSlot = r.loadingSlot;
        // A refused file still goes through closing and finishing, so the loaded callback runs for
        // it; the empty record tells the outcome.
        r.state = kStreamClosing;
        return false;
      }
      r.readOffset = 0;
      r.state = kStreamReady;
      return true;
    case kStreamReady:
      if (current->state != kRecordRequested) return false;
      // The one request object is reused for open, read and close. The pointer left by the
      // previous operation must go before the next is issued, or it would look like the new one's
      // completion.
      r.completion.store(nullptr);
      // Asks for the whole capacity, which the file is known not to exceed; the transferred count
      // later gives the real size.
      Manager::Get()->Read(&r.request, r.file, current->buffer + r.readOffset, r.readOffset,
                           current->capacity, StoreCompletion, nullptr, 0);
      r.state = kStreamReading;
      return false;
    case kStreamReading: {
      if (!Completed(&status) || status != qn::core::filesystem::kStatusDone) return false;
      const uint64_t n = Manager::Get()->GetBytesTransferred(&r.request);
      r.readOffset += n;
      current->state = kRecordRead;
      current->size = static_cast<uint32_t>(n);
      r.completion.store(nullptr);
      // The bytes are in memory now, so the close can run while the assets are registered.
      // `kStreamClosing` merely waits for it.
      Manager::Get()->Close(&r.request, r.file, StoreCompletion, nullptr, 0);
      PrepareSpare(current);
      r.registering->kind = WalkKind::Register;
      // This walk checks the chunks and gathers the assets; they are entered in the table in the
      // next state, which may take several steps.
      r.registering->mode = WalkMode::Collect;
      // A file of no bytes holds no stream at all (not even its header): it
      // is damaged like a cut one, not a stream with nothing in it.
      const bool empty = current->size == 0;
      if (empty || !WalkChunks(r.registering.get(), current->buffer, current->size)) {
        Plim::PrintChannel(Plim::kPrintChStream, "Stream file %s refused: nothing registered\n",
                           r.path.c_str());
        Alert("stream file %s refused: %s; its contents are not loaded", DisplayPath(r.path.c_str()).c_str(),
              empty                          ? "it is empty"
              : r.registering->why.empty() ? "it holds more assets than a stream file may"
                                           : r.registering->why.c_str());
        // Setting the size to 0 also makes `Shutdown` pass this slot over, which is right since
        // none of its assets were registered.
        EmptyRecord(current);
        r.state = kStreamClosing;
        return true;
      }
      r.state = kStreamRegistering;
      return true;
    }
    case kStreamRegistering: {
      // The slot is set as the current delivery just for this call and the previous value put
      // back, also when registration is unfinished.
      const uintptr_t previous = SetCurrentDelivery(static_cast<uintptr_t>(r.loadingSlot));
      const bool done = RegisterCollectedAssets(r.registering.get());
      SetCurrentDelivery(previous);
      // The walker keeps its place, so the next `Step` goes on with the remaining assets. Until
      // then `registration` stays 0 although some are already in the table.
      if (!done) return false;
      StreamSlotRecord* loading = Record(r.loadingSlot);
      loading->registration = 1;
      loading->state = kRecordLoaded;
      r.state = kStreamClosing;
      return true;
    }
    case kStreamClosing:
      if (!Completed(&status) || status != qn::core::filesystem::kStatusDone) return false;
      r.file = nullptr;
      r.state = kStreamFinishing;
      return true;
    case kStreamFinishing: {
      // The loaded callback is held back until pending graphics bindings are done.
      if (AreBindingsPending()) return false;
      // Idle is set before the callback, so the callback finds a free reader and may start the
      // next load.
      r.state = kStreamIdle;
      const uintptr_t previous = SetCurrentDelivery(static_cast<uintptr_t>(r.loadingSlot));
      if (r.loaded != nullptr) r.loaded(r.loadingSlot);
      SetCurrentDelivery(previous);
      return false;
    }
    default:
      return false;
  }
}

}  // namespace

namespace Stream {

// Without the stream partition, `AllocateBuffers` takes its block from the general memory handler.
void Init() {
  Reader& r = R();
  r.streamPartition = MemoryMap::FindPartitionOrReport("PartitionSASStream");
  r.recordPartition = MemoryMap::FindPartitionOrReport("PartitionSASStreamBuffer");
  r.phasePartition = MemoryMap::FindPartitionOrReport("PartitionSASUnloadState");
}

// Replaces all records, so earlier setup and buffer pointers are lost; call it before `SetUpSlot`.
// A negative count is taken as 0.
void SetSlotCount(int32_t count) {
  Reader& r = R();
  // Records are native objects (larger than the stored layout's 56 bytes),
  // so they live with the reader rather than in the fixed-item pool.
  r.records.assign(count > 0 ? count : 0, StreamSlotRecord());
  r.phases.assign(count > 0 ? count : 0, 0);
}

// A number outside the slot count is ignored. The buffer stays null until `AllocateBuffers` runs.
void SetUpSlot(int32_t number, uint32_t capacity, Slot* slot) {
  if (StreamSlotRecord* record = Record(number)) {
    *record = StreamSlotRecord();
    record->number = number;
    record->capacity = capacity;
    record->slot = slot;
  }
}

// Buffers lie back to back in slot order: four slots of 4096 take 16384 bytes and start at 0,
// 4096, 8192 and 12288. The sum is 64 bits wide so that 32-bit capacities cannot overflow it. With
// no capacity at all it succeeds without a block.
bool AllocateBuffers() {
  Reader& r = R();
  uint64_t total = 0;
  for (const StreamSlotRecord& record : r.records) total += record.capacity;
  if (total == 0) return true;
  // Remembered because `Shutdown` must give the block back to the allocator it came from.
  r.blockFromPartition = r.streamPartition != nullptr;
  r.block = static_cast<uint8_t*>(r.blockFromPartition
                                      ? r.streamPartition->Allocate(total, __FILE__, 1162)
                                      : MemoryHandler::Alloc(total, "SAS::Stream", __FILE__, 1162));
  if (r.block == nullptr) {
    Plim::PrintChannel(Plim::kPrintChStream, "No memory for %llu bytes of stream slots\n",
                       static_cast<unsigned long long>(total));
    return false;
  }
  uint8_t* cursor = r.block;
  for (StreamSlotRecord& record : r.records) {
    record.buffer = cursor;
    cursor += record.capacity;
  }
  return true;
}

void Shutdown() {
  Reader& r = R();
  if (r.state != kStreamIdle) {
    // The request may still be on a device worker writing into the slot
    // buffer or into the request itself: let it land before anything goes.
    if (r.request.status.load() == qn::core::filesystem::kStatusIssued) {
      Manager::Get()->Wait(qn::core::kWaitForever, &r.request);
    }
    File* open = nullptr;
    if (r.state == kStreamOpening) {
      // During opening the file has not reached `r.file` yet, so a finished open must be picked up
      // from the request or it would stay open.
      if (r.request.status.load() == qn::core::filesystem::kStatusDone) open = r.request.file;
    } else if (r.state == kStreamOpened || r.state == kStreamReady || r.state == kStreamReading) {
      open = r.file;
    }
    // From the registering state on, the close was issued above and has landed.
    if (open != nullptr) {
      r.completion.store(nullptr);
      Manager::Get()->Close(&r.request, open, StoreCompletion, nullptr, 0);
      Manager::Get()->Wait(qn::core::kWaitForever, &r.request);
    }
    // A half-delivered collection: the walker is not picked up again.
    r.registering->count = r.registering->next = -1;
    r.registering->fileStart = nullptr;
    r.registering->fileSize = 0;
  }
  // Nothing in the resource table may point into the block once it is freed.
  // No callbacks: nobody waits for these slots any more.
  for (int32_t slot = 0; slot < static_cast<int32_t>(r.records.size()); ++slot) {
    StreamSlotRecord& record = r.records[slot];
    // A load stopped halfway through registering has `registration` 0 but may have assets in the
    // table, so it needs both removal passes.
    const bool delivering = r.state == kStreamRegistering && slot == r.loadingSlot;
    if (record.buffer == nullptr || record.size == 0) continue;
    if (record.registration == 1 || delivering) RemovePhase(slot, false);
    // Registration 2 means the early assets are already gone and the late ones remain; at 3 both
    // are gone and neither pass runs.
    if (record.registration == 1 || record.registration == 2 || delivering) RemovePhase(slot, true);
  }
  if (r.block != nullptr) {
    if (r.blockFromPartition) {
      r.streamPartition->Free(r.block);
    } else {
      MemoryHandler::Free(r.block);
    }
  }
  r.block = nullptr;
  r.records.clear();
  r.phases.clear();
  r.state = kStreamIdle;
  r.file = nullptr;
  r.currentSlot = r.loadingSlot = 0;
  r.readOffset = 0;
  r.completion.store(nullptr);
  r.request.Clear();
}

// Works on the current slot and answers false, changing nothing, when the reader is busy, the slot
// is unknown, or its record is loaded or already requested. A loaded slot must therefore be
// emptied first.
bool StartLoad(const char* path) {
  Reader& r = R();
  StreamSlotRecord* current = Record(r.currentSlot);
  if (r.state != kStreamIdle || current == nullptr || current->state == kRecordLoaded ||
      current->state == kRecordRequested) {
    return false;
  }
  current->state = kRecordRequested;
  r.path = path != nullptr ? path : "";
  r.completion.store(nullptr);
  r.request.Clear();
  Manager::Get()->Open(r.path.c_str(), kOpenMode, StoreCompletion, 0, nullptr, &r.request);
  r.readOffset = 0;
  r.state = kStreamOpening;
  return true;
}

// Runs on through transitions that need no waiting and stops at the first that must wait, fails to
// open, or ends in idle.
void Step() {
  while (StepOnce()) {
  }
}

// True means the slot is empty or on its way there; false means an unknown slot or one already
// being emptied. When nothing is registered the phase stays 0 and no callback runs.
bool BeginEmptying(int32_t slot) {
  Reader& r = R();
  StreamSlotRecord* record = Record(slot);
  if (record == nullptr || r.phases[slot] != 0) return false;
  if (record->registration != 1) {
    // Nothing registered: nothing to wait for either.
    if (record->state != kRecordRequested) EmptyRecord(record);
    return true;
  }
  if (r.beforeEmptying != nullptr) r.beforeEmptying(slot);
  RemovePhase(slot, false);
  // Marks the early assets as gone, so a `Shutdown` from here on removes just the late ones.
  record->registration = 2;
  if (r.afterEmptying != nullptr) r.afterEmptying(slot);
  r.phases[slot] = 4;
  r.emptyingFrame = GraphicsFrameCount();
  return true;
}

// Moves each slot by at most one phase per call. Once two frames have passed, four calls finish a
// slot: 4 to 3, 3 to 2 with the late removal, 2 to 1, and 1 to 0.
void StepEmptying() {
  Reader& r = R();
  for (int32_t slot = 0; slot < static_cast<int32_t>(r.phases.size()); ++slot) {
    StreamSlotRecord& record = r.records[slot];
    switch (r.phases[slot]) {
      case 4:
        // Emptying begun at frame 10 leaves this phase at frame 12 at the earliest.
        if (GraphicsFrameCount() - r.emptyingFrame >= 2) r.phases[slot] = 3;
        break;
      case 3:
        RemovePhase(slot, true);
        record.registration = 3;
        r.phases[slot] = 2;
        break;
      case 2:
        r.phases[slot] = 1;
        break;
      case 1:
        record.registration = 0;
        // The record and phase are reset before the callback, so code called from it sees an empty
        // slot that can be loaded again.
        EmptyRecord(&record);
        r.phases[slot] = 0;
        if (r.emptied != nullptr) r.emptied(slot);
        break;
      default:
        break;
    }
  }
}

int32_t GetState() { return R().state; }
bool IsIdle() { return R().state == kStreamIdle; }
void SetCurrentSlot(int32_t slot) { R().currentSlot = slot; }
void SetLoadingSlot(int32_t slot) { R().loadingSlot = slot; }
int32_t GetCurrentSlot() { return R().currentSlot; }
int32_t GetLoadingSlot() { return R().loadingSlot; }
int32_t SlotCount() { return static_cast<int32_t>(R().records.size()); }
StreamSlotRecord* GetSlotRecord(int32_t slot) { return Record(slot); }
// An unknown slot gives 0, so `IsSlotEmptied` answers true for it.
int32_t GetEmptyingPhase(int32_t slot) { return Record(slot) != nullptr ? R().phases[slot] : 0; }
bool IsSlotEmptied(int32_t slot) { return GetEmptyingPhase(slot) == 0; }
bool AnySlotEmptying() {
  for (int32_t phase : R().phases) {
    if (phase != 0) return true;
  }
  return false;
}

bool AnySlotWaitsForFrames() {
  for (int32_t phase : R().phases) {
    if (phase == 4) return true;
  }
  return false;
}

void SetLoadedCallback(SlotCallback callback) { R().loaded = callback; }
void SetBeforeEmptyingCallback(SlotCallback callback) { R().beforeEmptying = callback; }
void SetAfterEmptyingCallback(SlotCallback callback) { R().afterEmptying = callback; }
void SetEmptiedCallback(SlotCallback callback) { R().emptied = callback; }

}  // namespace Stream

// Tests against the capacity rather than the file size, so addresses in the spare room count as
// the slot's. The end is exclusive: with 4096-byte slots, offset 4096 of the block belongs to slot
// 1.
int32_t FindStreamByAddress(const void* address) {
  const auto* a = static_cast<const uint8_t*>(address);
  for (const StreamSlotRecord& record : R().records) {
    if (record.buffer != nullptr && a >= record.buffer && a < record.buffer + record.capacity)
      return record.number;
  }
  return -1;
}

}  // namespace SAS
