/*
 * Holds load and unload requests in a fixed pool of entries and works through them in priority
 * order. Enqueue moves an entry from the free list to the busy list, and each Service call
 * advances the head through its states while readying the next entry's slot if it differs.
 * Listeners hear about progress from inside those steps. A slot is emptied before its file is
 * read, so Service has to be called again and again until the busy list is empty.
 */
#include "services/streaming/stream_queue.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "framework/memory/memory_handler.h"
#include "services/core/print.h"
#include "services/streaming/graphics_hooks.h"
#include "services/streaming/stream_reader.h"

namespace SAS {
namespace {

// Global rather than part of the queue, so tickets go on counting when the queue is recreated.
uint32_t gNextTicket = 1;
bool gActive = false;
StreamQueueHandler* gQueue = nullptr;
// The longest time, in milliseconds, that Enqueue tries to free an entry when the pool is full.
uint32_t gFullWaitMillis = 2000;

uint32_t TakeTicket() {
  const uint32_t ticket = gNextTicket++;
  // After 0xFFFFFFFF the counter wraps to 0 and is moved on to 1, because Enqueue returns 0 for a
  // refused request.
  if (gNextTicket == 0) gNextTicket = 1;  // 0 means "no entry"
  return ticket;
}

// What keeps the streaming machinery going while a caller waits.
void RunStreamingInPlace(StreamQueueHandler* queue) {
  // While active, the queue is served until it runs empty and the flag is then cleared. While
  // inactive, only the emptying of slots advances and no queue entry is touched.
  if (IsStreamingActive()) {
    if (queue->IsBusyEmpty()) {
      SetStreamingActive(false);
    } else {
      queue->Service();
    }
  } else {
    Stream::StepEmptying();
  }
}

}  // namespace

SlotListener::~SlotListener() = default;
// The defaults do nothing, so a listener overrides just the events it needs.
void SlotListener::OnLoaded(int32_t, int32_t, const char*) {}
void SlotListener::OnLoadStarting(int32_t, int32_t, const char*) {}
void SlotListener::OnSlotEmptied(int32_t, int32_t) {}
void SlotListener::OnQueued(int32_t, int32_t) {}
void SlotListener::OnCancelled(int32_t, int32_t, const char*) {}
void SlotListener::OnReload(int32_t, int32_t, const char*, int32_t) {}

StreamQueueHandler::StreamQueueHandler() {
  entries_ = static_cast<QueueEntry*>(MemoryHandler::Alloc(
      sizeof(QueueEntry) * kEntryCount, "StreamQueueHandler::mFirstFreeQueueEntry", __FILE__, __LINE__));
  // The allocation is raw memory, so each entry is constructed in place before it is linked.
  for (int i = 0; i < kEntryCount; ++i) new (&entries_[i]) QueueEntry();
  // Linking from the back leaves entry 0 at the head of the free list.
  for (int i = kEntryCount - 1; i >= 0; --i) {
    entries_[i].next = free_;
    if (free_ != nullptr) free_->prev = &entries_[i];
    free_ = &entries_[i];
  }
}

StreamQueueHandler::~StreamQueueHandler() { MemoryHandler::Free(entries_); }

// For entries on the busy list: it moves busy_ when the head goes, but does not look at free_.
void StreamQueueHandler::Unlink(QueueEntry* e) {
  if (e->prev != nullptr) e->prev->next = e->next;
  if (e->next != nullptr) e->next->prev = e->prev;
  if (busy_ == e) busy_ = e->next;
  e->next = e->prev = nullptr;
}

// Tells the listener nothing; callers that owe it a message must send it first. The entry goes to
// the head of the free list and is the next one reused. Its ticket stops being found because Find
// searches the busy list alone.
void StreamQueueHandler::Free(QueueEntry* e) {
  Unlink(e);
  e->state = 0;
  e->column = 0;
  e->listener = nullptr;
  e->next = free_;
  if (free_ != nullptr) free_->prev = e;
  free_ = e;
}

QueueEntry* StreamQueueHandler::Find(uint32_t ticket) const {
  for (QueueEntry* e = busy_; e != nullptr; e = e->next) {
    if (e->ticket == ticket) return e;
  }
  return nullptr;
}

bool StreamQueueHandler::HasTicket(uint32_t ticket) const { return ticket != 0 && Find(ticket) != nullptr; }

// An entry marked cancelled but too far along to be freed still counts as a match.
bool StreamQueueHandler::HasEntry(uint32_t hash, int32_t slot) const {
  for (QueueEntry* e = busy_; e != nullptr; e = e->next) {
    if (e->path.hash == hash && e->slot == slot) return true;
  }
  return false;
}

int StreamQueueHandler::BusyCount() const {
  int n = 0;
  for (QueueEntry* e = busy_; e != nullptr; e = e->next) ++n;
  return n;
}

// Returns the new ticket, or 0 if no entry came free in time. With a full pool this call serves
// the queue itself, so listeners may be called before it returns.
uint32_t StreamQueueHandler::Enqueue(const NamedPath& path, int32_t slot, int32_t priority, int32_t value,
                                     SlotListener* listener) {
  if (free_ == nullptr) {
    // Serving in place can only help while something can progress; bound
    // it so a queue that cannot move (bindings that never clear) does not
    // hang the caller.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(gFullWaitMillis);
    while (free_ == nullptr) {
      RunStreamingInPlace(this);
      // Checked before the deadline, so an entry freed by the last pass is still used, and a wait
      // of 0 allows one pass.
      if (free_ != nullptr) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        Plim::PrintChannel(Plim::kPrintChStream, "Stream queue full: request for %s in slot %d refused\n",
                           path.text, slot);
        return 0;
      }
      std::this_thread::yield();
    }
  }
  QueueEntry* e = free_;
  free_ = e->next;
  if (free_ != nullptr) free_->prev = nullptr;
  e->next = e->prev = nullptr;
  e->path = path;
  e->slot = slot;
  e->listener = listener;
  e->priority = priority;
  e->value = value;
  e->ticket = TakeTicket();
  e->state = kQueued;
  e->column = kColumnNew;

  QueueEntry* before = busy_;
  QueueEntry* last = nullptr;
  // Stops at the first entry still queued with a lower priority. Equal priorities therefore keep
  // their order, and entries already started are stepped past: with 600, 600 and 200 queued, a new
  // 600 lands just ahead of the 200.
  while (before != nullptr && !(before->state == kQueued && before->priority < priority)) {
    last = before;
    before = before->next;
  }
  if (before != nullptr) {
    e->next = before;
    e->prev = before->prev;
    if (before->prev != nullptr) before->prev->next = e;
    before->prev = e;
    if (busy_ == before) busy_ = e;
  } else if (last != nullptr) {
    last->next = e;
    e->prev = last;
  } else {
    busy_ = e;
  }
  return e->ticket;
}

// True means no entry for the slot is left, also when there was none. Entries whose read has not
// begun are freed without a callback; later ones are only marked, and Step brings them to their
// end.
bool StreamQueueHandler::CancelSlot(int32_t slot) {
  bool all = true;
  for (QueueEntry* e = busy_; e != nullptr;) {
    // Read before Free, which reuses the link for the free list.
    QueueEntry* next = e->next;
    if (e->slot == slot) {
      e->column = kColumnCancelled;
      if (e->state <= kSlotEmpty) {
        Free(e);
      } else {
        all = false;
      }
    }
    e = next;
  }
  return all;
}

uint32_t StreamQueueHandler::Reprioritise(uint32_t ticket, int32_t priority) {
  QueueEntry* e = Find(ticket);
  // An unknown ticket or an unchanged priority leaves the queue alone.
  if (e == nullptr || e->priority == priority) return ticket;
  e->column = kColumnCancelled;
  if (e->state > kSlotEmpty) return ticket;
  // Copied first because Free clears the listener and Enqueue then takes this same entry from the
  // head of the free list.
  const NamedPath path = e->path;
  const int32_t slot = e->slot, value = e->value;
  SlotListener* listener = e->listener;
  Free(e);
  // The request gets a new ticket and the old one is no longer found, so the caller must keep the
  // returned value. It also goes behind queued entries of equal priority.
  return Enqueue(path, slot, priority, value, listener);
}

void StreamQueueHandler::Step(QueueEntry* e) {
  // Read once per call, so a cancellation made by a listener during this step takes effect in the
  // next one. An entry neither served nor cancelled is treated as prepared.
  const int32_t column =
      e->column == kColumnServed || e->column == kColumnCancelled ? e->column : kColumnPrepared;
  // Repeats as long as the state changes, so one call can run from queued to reading if nothing
  // has to wait, and returns at the first state that holds.
  for (;;) {
    const int32_t before = e->state;
    auto cancel = [&] {
      e->state = kCancelled;
      if (e->listener != nullptr) e->listener->OnCancelled(e->slot, e->value, e->path.text);
    };
    switch (e->state) {
      case kQueued:
        if (column == kColumnCancelled) {
          cancel();
        } else {
          e->state = kStarting;
          if (e->listener != nullptr) e->listener->OnQueued(e->slot, e->value);
        }
        break;
      case kStarting:
        // If emptying cannot begin yet, the state stays and the next step tries again.
        if (Stream::BeginEmptying(e->slot)) e->state = kEmptying;
        break;
      case kEmptying:
        if (Stream::IsSlotEmptied(e->slot)) {
          // A path hash of 0 asks for the slot to be emptied and nothing more, so such an entry is
          // done here without OnLoaded.
          e->state = e->path.hash != 0 ? kSlotEmpty : kDone;
          if (e->listener != nullptr) e->listener->OnSlotEmptied(e->slot, e->value);
        }
        break;
      case kSlotEmpty:
        // A prepared entry waits here with its slot already empty until it becomes the head and is
        // served.
        if (column == kColumnServed) {
          e->state = kStartRead;
          if (e->listener != nullptr) e->listener->OnLoadStarting(e->slot, e->value, e->path.text);
        } else if (column == kColumnCancelled) {
          cancel();
        }
        break;
      case kStartRead:
        if (column == kColumnPrepared) break;
        Stream::SetCurrentSlot(e->slot);
        Stream::SetLoadingSlot(e->slot);
        // Stays in this state when the load does not start, so it is attempted again on the next
        // step.
        if (Stream::StartLoad(e->path.text)) e->state = kReading;
        break;
      case kReading:
        // A cancelled read is not broken off; the entry waits for the stream to go idle like a
        // served one.
        if (column == kColumnPrepared || !Stream::IsIdle()) break;
        {
          const StreamSlotRecord* record = Stream::GetSlotRecord(e->slot);
          if (record == nullptr || record->state != kRecordLoaded) {
            // Nothing arrived: the requester must not take the slot as loaded.
            cancel();
            break;
          }
        }
        e->state = kDone;
        if (e->listener != nullptr) e->listener->OnLoaded(e->slot, e->value, e->path.text);
        break;
      case kDone:
        // A read that completes after being cancelled reports OnLoaded and then, on the next turn
        // of the loop, OnCancelled, so the listener's last word is the cancellation.
        if (column == kColumnCancelled) cancel();
        break;
      default:
        break;
    }
    if (e->state == before) return;
  }
}

void StreamQueueHandler::Service() {
  // Comes before the bindings check, so slots go on emptying while pending bindings hold up the
  // queue.
  Stream::StepEmptying();
  if (AreBindingsPending()) return;
  QueueEntry* h = busy_;
  if (h == nullptr) return;
  if (h->column == kColumnCancelled && h->state <= kSlotEmpty) {
    // Clears the whole run of cancelled entries at the front, without callbacks; the entry behind
    // them is served by the next call.
    while (h != nullptr && h->column == kColumnCancelled && h->state <= kSlotEmpty) {
      QueueEntry* next = h->next;
      Free(h);
      h = next;
    }
    return;
  }
  if (h->column != kColumnCancelled) h->column = kColumnServed;
  Step(h);
  // Taken after the head's step, whose callbacks may have queued something directly behind it.
  QueueEntry* next = h->next;
  // An entry for the same slot has to wait, since emptying that slot now would disturb the file
  // the head is loading.
  if (next != nullptr && next->slot != h->slot) {
    if (next->column != kColumnCancelled) next->column = kColumnPrepared;
    Step(next);
  }
  // Runs after both entries have stepped, so a load started just now gets its first step in this
  // same call.
  Stream::Step();
  if (h->state == kDone || h->state == kCancelled || h->state == 9) Free(h);
}

StreamQueueHandler* GetStreamQueue() { return gQueue; }

void CreateStreamQueue() {
  // Recreating drops the previous queue and its requests; their listeners are not told.
  DestroyStreamQueue();
  void* block =
      MemoryHandler::Alloc(sizeof(StreamQueueHandler), "SAS::StreamQueueHandler", __FILE__, __LINE__);
  gQueue = block != nullptr ? new (block) StreamQueueHandler() : nullptr;
  gActive = false;
}

void DestroyStreamQueue() {
  if (gQueue != nullptr) {
    // The block comes from MemoryHandler, so the destructor, which gives back the entry pool, is
    // called by hand before the block itself is freed.
    gQueue->~StreamQueueHandler();
    MemoryHandler::Free(gQueue);
  }
  gQueue = nullptr;
  gActive = false;
}

bool IsStreamingActive() { return gActive; }
void SetStreamingActive(bool active) { gActive = active; }
// Takes effect from the next wait, as Enqueue works out its deadline once at the start.
void SetFullQueueWaitMillis(uint32_t millis) { gFullWaitMillis = millis; }

}  // namespace SAS
