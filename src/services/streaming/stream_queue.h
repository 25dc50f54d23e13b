// The stream queue: every slot request (load a named file into a slot, or
// empty a slot) becomes an entry, ordered by priority (higher first, equal
// priorities in arrival order, started entries never overtaken). The head is
// served through a small state machine that empties the slot and then has
// the stream reader load the file; the entry behind it empties its own slot
// in advance. Requests can be cancelled and re-prioritised while they wait.
// Also the slot listener interface through which requesters hear each step,
// and the streaming state (active flag and the one queue).
//
// Threading: main thread only. Fixed pool of 45 entries. Bad input: a full
// queue is served in place for a bounded time; when no entry frees the
// request is refused (ticket 0) and reported rather than hanging. A load the
// reader could not carry out ends with `OnCancelled`, never `OnLoaded`.
#ifndef ZANVIL_SERVICES_STREAMING_STREAM_QUEUE_H_
#define ZANVIL_SERVICES_STREAMING_STREAM_QUEUE_H_

#include <cstdint>

#include "services/streaming/resource_table.h"

namespace SAS {

class SlotListener {
 public:
  virtual ~SlotListener();
  virtual void OnLoaded(int32_t slot, int32_t value, const char* path);
  virtual void OnLoadStarting(int32_t slot, int32_t value, const char* path);
  virtual void OnSlotEmptied(int32_t slot, int32_t value);
  virtual void OnQueued(int32_t slot, int32_t value);
  virtual void OnCancelled(int32_t slot, int32_t value, const char* path);
  virtual void OnReload(int32_t slot, int32_t value, const char* path, int32_t extra);
};

enum QueueState : int32_t {
  kQueued = 1,
  kStarting = 2,
  kEmptying = 3,
  kSlotEmpty = 4,
  kStartRead = 5,
  kReading = 6,
  kDone = 7,
  kCancelled = 8,
};

enum QueueColumn : int32_t { kColumnNew = 1, kColumnPrepared = 4, kColumnServed = 7, kColumnCancelled = 8 };

struct QueueEntry {
  QueueEntry* next = nullptr;
  QueueEntry* prev = nullptr;
  int32_t priority = 0;
  uint32_t ticket = 0;
  SlotListener* listener = nullptr;
  int32_t state = 0;
  int32_t column = 0;
  int32_t slot = 0;
  NamedPath path;
  int32_t value = 0;
};

class StreamQueueHandler {
 public:
  static constexpr int kEntryCount = 45;

  StreamQueueHandler();
  ~StreamQueueHandler();
  StreamQueueHandler(const StreamQueueHandler&) = delete;
  StreamQueueHandler& operator=(const StreamQueueHandler&) = delete;

  // Answers the entry's ticket; 0 when the queue stayed full.
  uint32_t Enqueue(const NamedPath& path, int32_t slot, int32_t priority, int32_t value,
                   SlotListener* listener);
  bool CancelSlot(int32_t slot);
  uint32_t Reprioritise(uint32_t ticket, int32_t priority);
  void Service();

  bool HasTicket(uint32_t ticket) const;
  bool HasEntry(uint32_t hash, int32_t slot) const;
  bool IsBusyEmpty() const { return busy_ == nullptr; }
  int BusyCount() const;
  const QueueEntry* Busy() const { return busy_; }

 private:
  void Unlink(QueueEntry* e);
  void Free(QueueEntry* e);
  void Step(QueueEntry* e);
  QueueEntry* Find(uint32_t ticket) const;

  QueueEntry* entries_ = nullptr;
  QueueEntry* busy_ = nullptr;
  QueueEntry* free_ = nullptr;
};

// The streaming state. The queue exists between the module's Init and its
// Shutdown (null otherwise).
StreamQueueHandler* GetStreamQueue();
void CreateStreamQueue();
void DestroyStreamQueue();
bool IsStreamingActive();
void SetStreamingActive(bool active);
// How long a full queue is served in place before a request is refused.
void SetFullQueueWaitMillis(uint32_t millis);

}  // namespace SAS

#endif  // ZANVIL_SERVICES_STREAMING_STREAM_QUEUE_H_
