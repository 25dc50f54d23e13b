/*
 * Streams queued files and memory blocks through one circular area and hands the bytes out as
 * chunks that point straight into it. Fill brings in bytes for the current source, Split lets the
 * parsers cut them into chunks, readers take these with LockChunk and return them with
 * ReleaseChunk, and the next Fill reclaims the room. One filler runs at a time, marked by
 * fillState 1; the role passes from the thread that queued or released to the read's completion.
 * The lock guards the shared state but is dropped around parser calls, so Split checks for
 * cancellation again after them.
 */
#include "services/fs/stream_buffer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "services/fs/fs_report.h"

namespace qn::core::filesystem {

namespace {

constexpr uint32_t kDefaultChunk = 2048;
// StartSource rounds dataEnd up by at most 15 bytes, so keeping 16 free leaves the rounded offset
// inside the area.
constexpr int64_t kEndSlack = 16;   // kept free at the area's end
// A wrapped area is recognised by free being greater than dataEnd. Rounding up by 15 from 17 bytes
// below still leaves dataEnd 2 short of free, so a full area is not mistaken for an unwrapped one.
constexpr int64_t kFreeSlack = 17;  // kept free before the oldest live byte

std::atomic<uint32_t> gEntrySequence{0};

// An id is a sequence in the upper 24 bits and a slot index in the low 8, so the first source, in
// slot 0, gets 0x100. When the counter wraps to zero the loop takes the next value, which keeps 0
// free as the failure answer of QueueLocked.
uint32_t NextSequence() {
  for (;;) {
    const uint32_t sequence = gEntrySequence.fetch_add(256) + 256;
    if ((sequence & ~0xFFu) != 0) return sequence & ~0xFFu;
  }
}

// Cuts fixed chunks of 2048 bytes: a source of 5000 bytes gives two chunks, and Split drops the
// last 904 once the source has ended.
int32_t DefaultParser(const uint8_t*, uint32_t available, uint32_t, void*, uintptr_t, uintptr_t,
                      uint32_t* length) {
  if (available < kDefaultChunk) return 0;
  *length = kDefaultChunk;
  return 1;
}

struct Entry {
  uint32_t id = 0;
  int32_t state = kEntryFree;
  Entry* previous = nullptr;
  Entry* next = nullptr;
  bool isMemory = false;
  File* file = nullptr;
  uint64_t startOffset = 0;
  const uint8_t* memory = nullptr;
  uint64_t size = 0;
  bool reachedEnd = false;
  StreamParser parser = DefaultParser;
  void* parserContext = nullptr;
  int32_t pendingBytes = 0;
  int32_t liveChunks = 0;  // chunks of this source still in the list
};

// The caller's view comes first, so the caller's pointer is the node's.
struct ChunkNode {
  StreamBufferChunk view;
  ChunkNode* previous = nullptr;
  ChunkNode* next = nullptr;
};
static_assert(offsetof(ChunkNode, view) == 0, "the view opens the node");

struct ReaderNode {
  StreamBufferReader view;
  ChunkNode* current = nullptr;  // oldest chunk waiting for this reader
};
static_assert(offsetof(ReaderNode, view) == 0, "the view opens the node");

// One parser attempt and the reader that gets its chunks. The list starts with a single blank
// entry, so without AddParser the parser still runs, with both words 0 and its chunks going to
// reader 1; the first AddParser replaces that entry.
struct Registration {
  uintptr_t word1 = 0;
  uintptr_t word2 = 0;
  int32_t readerIndex = 1;
  bool blank = true;
};

}  // namespace

struct StreamBuffer::Impl {
  std::mutex lock;
  std::condition_variable idle;
  uint8_t* area = nullptr;
  int64_t size = 0;
  int64_t lapStart = 0;
  // Offset of the oldest live byte, refreshed only at the start of Fill or on a wrap, so it may
  // lag behind releases.
  int64_t free = 0;
  // Bytes from split to dataEnd have arrived but are in no chunk yet; only the filler moves these
  // two offsets.
  int64_t split = 0;
  int64_t dataEnd = 0;
  int32_t buffered = 0;
  int32_t fillState = 0;  // 0 idle, 1 filling, 2 waiting for space
  int32_t lowWater = 0;
  bool below = false;
  uint32_t readSize = 0;
  Entry entries[kMaxSources];
  Entry* head = nullptr;
  Entry* current = nullptr;
  Entry* last = nullptr;
  std::vector<Registration> registrations{Registration()};
  std::vector<std::unique_ptr<ReaderNode>> readers;
  ChunkNode chunks;  // sentinel of the chunk list, in buffer order
  uint64_t readPosition = 0;
  uint32_t skip = 0;
  bool readInFlight = false;
  Request request;

  // --- all *Locked functions run under `lock` ---

  ReaderNode* ReaderLocked(int32_t index) {
    for (auto& r : readers) {
      if (r->view.index == index) return r.get();
    }
    return nullptr;
  }

  ChunkNode* NextReadyLocked(ChunkNode* from, int32_t readerIndex) {
    for (ChunkNode* c = from; c != &chunks; c = c->next) {
      if (c->view.state == kChunkReady && c->view.readerIndex == readerIndex) return c;
    }
    return nullptr;
  }

  // An id from an earlier use of the slot no longer matches, so stale ids find nothing.
  Entry* EntryLocked(uint32_t id) {
    const uint32_t index = id & 0xFF;
    if (index >= kMaxSources || entries[index].id != id || entries[index].state == kEntryFree) return nullptr;
    return &entries[index];
  }

  void UnlinkLocked(Entry* e) {
    (e->previous != nullptr ? e->previous->next : head) = e->next;
    (e->next != nullptr ? e->next->previous : last) = e->previous;
    if (current == e) current = e->next;
    e->previous = e->next = nullptr;
    e->state = kEntryFree;
  }

  // Deletes released chunks from the front only, because free must stay at the oldest byte still
  // held: if the second chunk is released before the first, both go together later. A chunk
  // pointer is therefore dead to its reader once released, as the next Fill may delete it.
  void FreeReleasedLocked() {
    while (chunks.next != &chunks && chunks.next->view.state == kChunkReleased) {
      ChunkNode* c = chunks.next;
      chunks.next = c->next;
      c->next->previous = &chunks;
      for (Entry& e : entries) {
        if (e.id == c->view.entryId && e.state != kEntryFree) --e.liveChunks;
      }
      delete c;
    }
    // With no chunk left, the unsplit bytes are the only live data.
    free = chunks.next == &chunks ? split : chunks.next->view.data - area;
    // The filler still uses current, and chunks still carry the id of their source, so an entry
    // leaves only when the filler has passed it and its last chunk is gone.
    while (head != nullptr && head != current && head->liveChunks == 0 &&
           (head->state == kEntryFinished || head->state == kEntryCancelled)) {
      UnlinkLocked(head);
    }
  }

  // Room for the next read, moving the unsplit tail to the area's start
  // when the end is too short.
  int64_t SpaceLocked() {
    if (free > dataEnd) return free - dataEnd - kFreeSlack;
    const int64_t space = size - dataEnd - kEndSlack;
    if (space >= static_cast<int64_t>(readSize)) return space;
    const int64_t length = dataEnd - split;
    const bool empty = chunks.next == &chunks;
    // Only the unsplit bytes move; chunks stay put because readers hold pointers into them. The
    // tail must fit before the oldest live byte, and if it does not, the short space is returned
    // so that Fill waits.
    if (!empty && free - lapStart - kFreeSlack < length) return space;
    const bool isMemory = current != nullptr && current->isMemory;
    // Padding makes the moved data end on a 16-byte offset, where the next file read lands: a tail
    // of 100 bytes gets pad 12 and ends at 112.
    const int64_t pad = (length % 16 == 0 || isMemory) ? 0 : 16 - length % 16;
    std::memmove(area + pad, area + split, static_cast<size_t>(length));
    lapStart = split = pad;
    dataEnd = pad + length;
    if (empty) {
      free = split;
      return size - dataEnd - kEndSlack;
    }
    return free - dataEnd - kFreeSlack;
  }

  void ReleaseBytesLocked(ChunkNode* c) {
    const bool wasAbove = buffered >= lowWater;
    buffered -= static_cast<int32_t>(c->view.length);
    c->view.state = kChunkReleased;
    if (wasAbove && buffered < lowWater) {
      below = true;
      if (fillState == 1 && readInFlight) Manager::Get()->SetPriority(&request, kHighPriority);
    }
  }

  // --- filling ---

  // Moves on to the next queued source (fill state stays 1), or goes idle.
  void NextSource() {
    {
      std::lock_guard<std::mutex> guard(lock);
      if (current != nullptr) current = current->next;
    }
    StartSource(kHighPriority);
  }

  void StartSource(int32_t priority) {
    std::unique_lock<std::mutex> guard(lock);
    while (current != nullptr && current->state != kEntryQueued) current = current->next;
    if (current == nullptr) {
      // Going idle happens under the same lock as queueing, so a new source is either seen by the
      // loop above or finds state 0 and starts a fill itself.
      fillState = 0;
      idle.notify_all();
      return;
    }
    split = dataEnd;  // what an earlier source left unsplit is dropped
    split = std::min<int64_t>((split + 15) & ~int64_t{15}, size);
    dataEnd = split;
    current->state = kEntryActive;
    readPosition = current->isMemory ? 0 : current->startOffset;
    guard.unlock();
    Fill(priority);
  }

  // After new bytes arrived and were split: finish, move on, or read more.
  bool SourceDone(Entry* e, int32_t splitAnswer) {
    std::lock_guard<std::mutex> guard(lock);
    if (e->state == kEntryCancelled) return true;
    if (splitAnswer == 2 || e->reachedEnd) {
      e->state = kEntryFinished;
      return true;
    }
    return false;
  }

  void Fill(int32_t priority) {
    for (;;) {
      std::unique_lock<std::mutex> guard(lock);
      FreeReleasedLocked();
      Entry* e = current;
      if (e == nullptr || e->state == kEntryCancelled) {
        guard.unlock();
        NextSource();
        return;
      }
      const int64_t space = SpaceLocked();
      if (space < static_cast<int64_t>(readSize)) {
        if (chunks.next == &chunks) {
          // Nothing will ever be released: the parser wants more than fits.
          ReportStream("stream source %08x cancelled: its parser needs more than the %lld-byte area holds",
                       e->id, static_cast<long long>(size));
          e->state = kEntryCancelled;
          split = dataEnd;
          guard.unlock();
          NextSource();
          return;
        }
        // Nothing runs while waiting: ReleaseChunk or Cancel resumes the work on its own thread.
        // The space check and this store share one hold of the lock, so a release cannot slip
        // between them.
        fillState = 2;
        idle.notify_all();
        return;
      }
      if (e->isMemory) {
        const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(space), e->size - readPosition);
        if (n != 0) std::memcpy(area + dataEnd, e->memory + readPosition, static_cast<size_t>(n));
        readPosition += n;
        dataEnd += static_cast<int64_t>(n);
        e->reachedEnd = readPosition >= e->size;
        guard.unlock();
        const int32_t answer = Split(e);
        if (SourceDone(e, answer)) {
          NextSource();
          return;
        }
        priority = kHighPriority - 1;
        continue;
      }
      // File reads start at a multiple of 4: position 4099 is read from 4096 with skip 3, and
      // OnRead moves split past those 3 bytes. If readSize is a multiple of 4, later positions are
      // aligned again.
      skip = static_cast<uint32_t>(readPosition & 3);
      readInFlight = true;
      // Issued under the lock so that a priority raise never meets a
      // request being filled in.
      Manager::Get()->Read(&request, e->file, area + dataEnd, readPosition - skip, readSize, &OnRead, this,
                           priority);
      return;
    }
  }

  static void OnRead(Request* request) {
    auto* self = static_cast<Impl*>(request->context);
    Entry* e;
    {
      std::lock_guard<std::mutex> guard(self->lock);
      self->readInFlight = false;
      // current cannot change while a read is in flight, since cancelling an active source only
      // marks it.
      e = self->current;
      if (e->state != kEntryCancelled) {
        const uint64_t got = request->bytesTransferred;
        // A short read marks the end, so a file that fills its last read exactly needs one more,
        // which brings 0 bytes.
        e->reachedEnd = got < self->readSize;
        const uint64_t skipped = std::min<uint64_t>(self->skip, got);
        self->split += static_cast<int64_t>(skipped);
        self->readPosition += got - skipped;
        self->dataEnd += static_cast<int64_t>(got);
      }
    }
    const int32_t answer = self->Split(e);
    if (self->SourceDone(e, answer)) {
      self->NextSource();
    } else {
      self->Fill(kHighPriority - 1);
    }
  }

  // Cuts the unsplit bytes into chunks: 1 = more data needed, 2 = the source
  // ended with bytes no parser wanted (dropped).
  int32_t Split(Entry* e) {
    for (;;) {
      std::vector<Registration> regs;
      const uint8_t* data;
      uint32_t available;
      {
        std::lock_guard<std::mutex> guard(lock);
        if (e->state == kEntryCancelled) return 1;
        const int64_t unsplit = dataEnd - split;
        if (unsplit <= 0) return 1;
        available = static_cast<uint32_t>(unsplit);
        data = area + split;
        // A copy is taken because the parsers run without the lock while AddParser may change the
        // list. The data itself stays put, as only the filler moves unsplit bytes.
        regs = registrations;
      }
      uint32_t length = 0;
      int32_t readerIndex = -1;
      for (const Registration& r : regs) {
        uint32_t wanted = 0;
        // The first registration that answers with a length from 1 to available wins; a longer
        // wish counts as no match, which asks for more data or, at the source's end, drops the
        // rest.
        if (e->parser(data, available, e->id, e->parserContext, r.word1, r.word2, &wanted) != 0 &&
            wanted != 0 && wanted <= available) {
          length = wanted;
          readerIndex = r.readerIndex;
          break;
        }
      }
      std::lock_guard<std::mutex> guard(lock);
      if (readerIndex < 0) {
        if (!e->reachedEnd) return 1;
        split = dataEnd;
        return 2;
      }
      // The source may have been cancelled while the parser ran, and a chunk added now would
      // escape that cancel.
      if (e->state == kEntryCancelled) return 1;
      ReaderNode* reader = ReaderLocked(readerIndex);
      if (reader == nullptr) {
        split += length;  // no such reader: nobody could ever release it
        continue;
      }
      auto* c = new ChunkNode();  // tag: StreamBuffer chunk
      c->view = StreamBufferChunk{e->id, length, area + split, kChunkReady, readerIndex};
      // Appending keeps the list in buffer order, on which FreeReleasedLocked relies to find the
      // oldest byte.
      c->next = &chunks;
      c->previous = chunks.previous;
      chunks.previous->next = c;
      chunks.previous = c;
      ++e->liveChunks;
      e->pendingBytes += static_cast<int32_t>(length);
      reader->view.pendingBytes += static_cast<int32_t>(length);
      if (reader->current == nullptr) reader->current = c;
      split += length;
      const bool wasBelow = buffered < lowWater;
      buffered += static_cast<int32_t>(length);
      if (wasBelow && buffered >= lowWater) below = false;
    }
  }

  // Starts filling when idle. The caller holds `guard`.
  void KickLocked(std::unique_lock<std::mutex>& guard) {
    if (fillState != 0) return;
    fillState = 1;
    const int32_t priority = below ? kHighPriority : kLowPriority;
    guard.unlock();
    StartSource(priority);
  }

  uint32_t QueueLocked(std::unique_lock<std::mutex>& guard, Entry source) {
    Entry* e = nullptr;
    for (int i = 0; i < kMaxSources; ++i) {
      if (entries[i].state == kEntryFree) {
        e = &entries[i];
        source.id = NextSequence() | static_cast<uint32_t>(i);
        break;
      }
    }
    if (e == nullptr) return 0;
    *e = source;
    e->state = kEntryQueued;
    e->previous = last;
    (last != nullptr ? last->next : head) = e;
    last = e;
    if (current == nullptr) current = e;
    // Read before the kick, which drops the lock and may run the whole source, so the slot could
    // already be reused afterwards.
    const uint32_t id = e->id;
    KickLocked(guard);
    return id;
  }

  void CancelLocked(Entry* e) {
    if (e->state == kEntryQueued) {
      UnlinkLocked(e);
      return;
    }
    if (e->state != kEntryActive) return;
    // The filler still holds this entry, so it is only marked; the filler's next check sees the
    // mark and moves on.
    e->state = kEntryCancelled;
    // Chunks a reader has locked are left alone and stay valid until ReleaseChunk.
    for (ChunkNode* c = chunks.next; c != &chunks; c = c->next) {
      if (c->view.entryId != e->id || c->view.state != kChunkReady) continue;
      if (ReaderNode* r = ReaderLocked(c->view.readerIndex))
        r->view.pendingBytes -= static_cast<int32_t>(c->view.length);
      e->pendingBytes -= static_cast<int32_t>(c->view.length);
      ReleaseBytesLocked(c);
    }
    // A reader must not keep pointing at a released chunk, which the next Fill may delete.
    for (auto& r : readers) {
      if (r->current != nullptr && r->current->view.state == kChunkReleased) {
        r->current = r->view.pendingBytes > 0 ? NextReadyLocked(r->current, r->view.index) : nullptr;
      }
    }
  }
};

namespace {

StreamBuffer::Impl* ImplOf(StreamBufferReader* reader) {
  return reinterpret_cast<StreamBuffer::Impl*>(reader->buffer);
}

}  // namespace

// The area stays the caller's and must outlive the buffer; Destroy does not free it. The returned
// view is reader 1.
StreamBufferReader* StreamBuffer::Make(void* memory, uint32_t size, uint32_t readSize) {
  auto* impl = new Impl();  // tag: kManagerAllocTag
  impl->area = static_cast<uint8_t*>(memory);
  impl->size = size;
  // One sixth of the area, rounded up to whole 2048-byte units: 65536 gives 10922, which becomes
  // 12288.
  impl->readSize = readSize != 0 ? readSize : (size / 6 + kDefaultChunk - 1) / kDefaultChunk * kDefaultChunk;
  impl->lowWater = static_cast<int32_t>(size / 3);
  impl->chunks.next = impl->chunks.previous = &impl->chunks;
  auto reader = std::make_unique<ReaderNode>();
  reader->view.buffer = reinterpret_cast<StreamBuffer*>(impl);
  reader->view.index = 1;
  StreamBufferReader* first = &reader->view;
  impl->readers.push_back(std::move(reader));
  return first;
}

StreamBufferReader* StreamBuffer::AddReader(StreamBufferReader* reader) {
  Impl* s = ImplOf(reader);
  std::lock_guard<std::mutex> guard(s->lock);
  auto added = std::make_unique<ReaderNode>();
  added->view.buffer = reader->buffer;
  added->view.index = static_cast<int32_t>(s->readers.size()) + 1;
  StreamBufferReader* view = &added->view;
  s->readers.push_back(std::move(added));
  return view;
}

void StreamBuffer::AddParser(StreamBufferReader* reader, uintptr_t word1, uintptr_t word2,
                             int32_t readerIndex) {
  Impl* s = ImplOf(reader);
  std::lock_guard<std::mutex> guard(s->lock);
  Registration r{word1, word2, readerIndex, false};
  if (s->registrations.size() == 1 && s->registrations[0].blank) {
    s->registrations[0] = r;
  } else {
    s->registrations.push_back(r);
  }
}

void StreamBuffer::SetLowWater(StreamBufferReader* reader, int32_t mark) {
  Impl* s = ImplOf(reader);
  std::lock_guard<std::mutex> guard(s->lock);
  const bool wasBelow = s->buffered < s->lowWater;
  s->lowWater = mark;
  const bool isBelow = s->buffered < mark;
  if (wasBelow != isBelow) {
    s->below = isBelow;
    if (isBelow && s->fillState == 1 && s->readInFlight)
      Manager::Get()->SetPriority(&s->request, kHighPriority);
  }
}

uint32_t StreamBuffer::QueueFile(StreamBufferReader* reader, File* file, uint64_t startOffset,
                                 StreamParser parser, void* parserContext) {
  if (file == nullptr) return 0;
  Impl* s = ImplOf(reader);
  Entry source;
  source.file = file;
  source.startOffset = startOffset;
  source.parser = parser != nullptr ? parser : DefaultParser;
  source.parserContext = parserContext;
  std::unique_lock<std::mutex> guard(s->lock);
  return s->QueueLocked(guard, source);
}

// The block is copied piece by piece as room appears, so it must stay valid until the source ends.
// On an idle buffer the parser may already run before this returns, on the caller's thread.
uint32_t StreamBuffer::QueueMemory(StreamBufferReader* reader, const void* memory, uint64_t size,
                                   StreamParser parser, void* parserContext) {
  Impl* s = ImplOf(reader);
  Entry source;
  source.isMemory = true;
  source.memory = static_cast<const uint8_t*>(memory);
  source.size = memory != nullptr ? size : 0;
  source.parser = parser != nullptr ? parser : DefaultParser;
  source.parserContext = parserContext;
  std::unique_lock<std::mutex> guard(s->lock);
  return s->QueueLocked(guard, source);
}

void StreamBuffer::Cancel(StreamBufferReader* reader, uint32_t entryId) {
  Impl* s = ImplOf(reader);
  std::unique_lock<std::mutex> guard(s->lock);
  Entry* e = s->EntryLocked(entryId);
  if (e == nullptr) return;
  const bool wasActive = e->state == kEntryActive;
  s->CancelLocked(e);
  // Waiting for space that may never come: move on now.
  if (wasActive && s->fillState == 2) {
    s->fillState = 1;
    guard.unlock();
    s->NextSource();
  }
}

// Locking takes the chunk out of pendingBytes but not out of buffered: its bytes hold their room
// until ReleaseChunk.
StreamBufferChunk* StreamBuffer::LockChunk(StreamBufferReader* reader) {
  Impl* s = ImplOf(reader);
  std::lock_guard<std::mutex> guard(s->lock);
  auto* node = reinterpret_cast<ReaderNode*>(reader);
  ChunkNode* c = node->current;
  if (reader->pendingBytes <= 0 || c == nullptr) return nullptr;
  c->view.state = kChunkLocked;
  reader->pendingBytes -= static_cast<int32_t>(c->view.length);
  if (Entry* e = s->EntryLocked(c->view.entryId)) e->pendingBytes -= static_cast<int32_t>(c->view.length);
  node->current = reader->pendingBytes > 0 ? s->NextReadyLocked(c->next, reader->index) : nullptr;
  return &c->view;
}

void StreamBuffer::ReleaseChunk(StreamBufferReader* reader, StreamBufferChunk* chunk) {
  Impl* s = ImplOf(reader);
  std::unique_lock<std::mutex> guard(s->lock);
  if (chunk == nullptr || chunk->state == kChunkReleased) return;
  s->ReleaseBytesLocked(reinterpret_cast<ChunkNode*>(chunk));
  if (s->fillState == 2) {
    // Setting 1 here claims the filler role before the lock is dropped, so two releases cannot
    // both call Fill.
    s->fillState = 1;
    const int32_t priority = s->below ? kHighPriority : kLowPriority;
    guard.unlock();
    s->Fill(priority);
  }
}

uint32_t StreamBuffer::GetCurrentEntry(StreamBufferReader* reader) {
  Impl* s = ImplOf(reader);
  std::lock_guard<std::mutex> guard(s->lock);
  auto* node = reinterpret_cast<ReaderNode*>(reader);
  return reader->pendingBytes > 0 && node->current != nullptr ? node->current->view.entryId : 0;
}

int32_t StreamBuffer::GetEntryState(StreamBufferReader* reader, uint32_t entryId) {
  Impl* s = ImplOf(reader);
  std::lock_guard<std::mutex> guard(s->lock);
  Entry* e = s->EntryLocked(entryId);
  return e != nullptr ? e->state : kEntryFree;
}

// Also releases chunks that readers have locked, so no chunk pointer may be used after this call.
// A running filler is not waited for; it finds its source cancelled and moves on by itself.
void StreamBuffer::Flush(StreamBufferReader* reader) {
  Impl* s = ImplOf(reader);
  std::lock_guard<std::mutex> guard(s->lock);
  while (s->last != nullptr && (s->last->state == kEntryQueued || s->last->state == kEntryActive)) {
    Entry* e = s->last;
    if (e->state == kEntryQueued) {
      s->UnlinkLocked(e);
    } else {
      e->state = kEntryCancelled;
      break;
    }
  }
  if (s->current != nullptr && s->current->state == kEntryActive) s->current->state = kEntryCancelled;
  for (auto& r : s->readers) {
    r->view.pendingBytes = 0;
    r->current = nullptr;
  }
  for (ChunkNode* c = s->chunks.next; c != &s->chunks; c = c->next) {
    if (c->view.state != kChunkReleased) s->ReleaseBytesLocked(c);
  }
  for (Entry& e : s->entries) e.pendingBytes = 0;
  // The waiting source was just cancelled; with state 0 the next queued source starts a new fill,
  // and StartSource skips the cancelled one.
  if (s->fillState == 2) s->fillState = 0;
}

void StreamBuffer::Destroy(StreamBufferReader* reader) {
  Impl* s = ImplOf(reader);
  Flush(reader);
  {
    std::unique_lock<std::mutex> guard(s->lock);
    // Deleting while a read or parser call runs would leave the filler working on freed memory.
    s->idle.wait(guard, [s] { return s->fillState != 1; });
  }
  // The last read's completion may still be returning from its callback.
  if (s->request.status.load() != kStatusIdle) Manager::Get()->Wait(kWaitForever, &s->request);
  for (ChunkNode* c = s->chunks.next; c != &s->chunks;) {
    ChunkNode* next = c->next;
    delete c;
    c = next;
  }
  delete s;
}

// The read size is set once in Make, so no lock is needed.
uint32_t StreamBuffer::GetReadSize(StreamBufferReader* reader) { return ImplOf(reader)->readSize; }
int32_t StreamBuffer::GetLowWater(StreamBufferReader* reader) { return ImplOf(reader)->lowWater; }

int32_t StreamBuffer::GetBufferedBytes(StreamBufferReader* reader) {
  Impl* s = ImplOf(reader);
  std::lock_guard<std::mutex> guard(s->lock);
  return s->buffered;
}

bool StreamBuffer::IsBelowLowWater(StreamBufferReader* reader) {
  Impl* s = ImplOf(reader);
  std::lock_guard<std::mutex> guard(s->lock);
  return s->below;
}

int32_t StreamBuffer::GetFillState(StreamBufferReader* reader) {
  Impl* s = ImplOf(reader);
  std::lock_guard<std::mutex> guard(s->lock);
  return s->fillState;
}

}  // namespace qn::core::filesystem
