/*
 * Holds fetched files in fixed-size buffers cut from one block, with an entry list ordered from
 * the oldest request to the newest. Request either answers from memory at once or reserves a
 * buffer and queues a download slot; Poll starts and drives the transfers, and Finished writes the
 * outcome to the entry before telling the completion. Release cancels a download or marks a
 * fetched file as droppable. Alloc must succeed before Request gives anything but 0.
 */
#include "online/module/file_cache.h"

#include <climits>
#include <new>

#include "framework/memory/memory_map.h"
#include "online/module/online_core.h"

namespace {
constexpr int32_t kReceiveBuffer = 20480;
constexpr int32_t kDefaultRepeatDelayMs = 1000;
}  // namespace

OnlineLockerFileCache::OnlineLockerFileCache() {
  for (Download& d : mDownloads) {
    d.transfer.CreateClient(kReceiveBuffer);
    d.cache = this;
  }
}

OnlineLockerFileCache::~OnlineLockerFileCache() { Free(); }

bool OnlineLockerFileCache::Alloc(MemoryPartition* partition) {
  if (mBlock == nullptr) {
    // 20 buffers of 40964 bytes make 819280. A partition that cannot give them makes the call
    // fail; the heap is not tried instead.
    constexpr size_t kBytes = static_cast<size_t>(kEntries) * kFileRoom;
    mPartition = partition;
    mBlock = partition != nullptr
                 ? static_cast<uint8_t*>(partition->Allocate(kBytes, "OnlineLockerFileCache::Alloc", __LINE__))
                 : new (std::nothrow) uint8_t[kBytes];
  }
  for (bool& used : mBufferUsed) used = false;
  return mBlock != nullptr;
}

void OnlineLockerFileCache::Free() {
  for (Download& d : mDownloads) {
    // Stopped before the block goes, because a running download writes into it.
    if (d.state == 2) d.transfer.Abort();
    d.state = 0;
  }
  if (mBlock != nullptr) {
    if (mPartition != nullptr) {
      mPartition->Free(mBlock);
    } else {
      delete[] mBlock;
    }
  }
  mBlock = nullptr;
  mPartition = nullptr;
  mCount = 0;
}

int OnlineLockerFileCache::FindEntry(uint32_t hash) const {
  for (int i = 0; i < mCount; ++i) {
    if (mEntries[i].hash == hash) return i;
  }
  return -1;
}

void OnlineLockerFileCache::RemoveAt(int index) {
  if (mEntries[index].buffer >= 0) mBufferUsed[mEntries[index].buffer] = false;
  // Closing the gap keeps the use order: removing index 1 of A, B, C, D leaves A, C, D. The file
  // bytes stay put, since entries name their buffer by number; an index from FindEntry is stale
  // after this.
  for (int i = index; i + 1 < mCount; ++i) mEntries[i] = mEntries[i + 1];
  --mCount;
  mEntries[mCount] = Entry();
}

uint32_t OnlineLockerFileCache::Request(const char* address) {
  if (address == nullptr || mBlock == nullptr) return 0;
  const uint32_t h = HttpTransferId(address);
  const int at = FindEntry(h);
  if (at >= 0 && mEntries[at].state == kDownloading) return h;
  if (at >= 0 && (mEntries[at].state == kReady || mEntries[at].state == kReleased)) {
    Entry moved = mEntries[at];
    moved.state = kReady;
    // Moved to the end as the newest request, so A, B, C becomes B, C, A when A is asked for
    // again. The completion then runs inside this call, before the caller has the hash.
    for (int i = at; i + 1 < mCount; ++i) mEntries[i] = mEntries[i + 1];
    mEntries[mCount - 1] = moved;
    HttpTransferResult result;
    result.succeeded = true;
    result.transferId = h;
    result.count = moved.size;
    result.status = 200;
    completion(result);
    return h;
  }
  // A full cache gives room only by dropping its least recently released
  // file; with none released the request fails and nothing moves.
  if (mCount == kEntries) {
    // Release does not move entries, so the first released one from the front is the one requested
    // longest ago, whatever the order of the releases.
    int released = -1;
    for (int i = 0; i < mCount && released < 0; ++i) {
      if (mEntries[i].state == kReleased) released = i;
    }
    if (released < 0) return 0;
    RemoveAt(released);
  }
  int buffer = -1;
  for (int i = 0; i < kEntries && buffer < 0; ++i) {
    if (!mBufferUsed[i]) buffer = i;
  }
  Download* slot = nullptr;
  for (Download& d : mDownloads) {
    if (d.state == 0) {
      slot = &d;
      break;
    }
  }
  // Neither is marked taken until both are found. A slot at -1, given up by Release but not yet
  // polled, does not count.
  if (buffer < 0 || slot == nullptr) return 0;
  mBufferUsed[buffer] = true;
  Entry& e = mEntries[mCount++];
  e = Entry();
  e.buffer = buffer;
  e.state = kSettingUp;
  e.hash = h;
  slot->address = address;
  slot->data = mBlock + static_cast<size_t>(buffer) * kFileRoom;
  slot->capacity = kFileRoom;
  slot->hash = h;
  slot->state = 1;
  e.state = kDownloading;
  return h;
}

void OnlineLockerFileCache::Release(uint32_t h) {
  const int at = FindEntry(h);
  if (at < 0) return;
  for (Download& d : mDownloads) {
    if (d.state != 0 && d.hash == h) {
      if (d.state == 2) d.transfer.Abort();
      d.releasedAt = 0;  // stamped by the caller's clock at the next poll
      d.state = -1;
      d.hash = 0;
      RemoveAt(at);
      return;
    }
  }
  mEntries[at].state = kReleased;
}

std::pair<const uint8_t*, uint32_t> OnlineLockerFileCache::Find(uint32_t h) const {
  const int at = FindEntry(h);
  // A released file is not given out even while its bytes are still there; Request must make it
  // ready again first.
  if (at < 0 || mEntries[at].state != kReady || mBlock == nullptr) return {nullptr, 0};
  return {mBlock + static_cast<size_t>(mEntries[at].buffer) * kFileRoom, mEntries[at].size};
}

void OnlineLockerFileCache::Poll(int64_t nowMs) {
  const int64_t delay = OnlineConfig::GetInt(OnlineCore::sConfig, "httpRepeatDownloadDelay", kDefaultRepeatDelayMs);
  for (Download& d : mDownloads) {
    // A slot freed by a release waits the repeat delay from now on.
    if (d.state == -1) {
      d.releasedAt = nowMs;
      d.state = 0;
    }
    // A slot released at 100016 with a delay of 1000 starts at the first poll after 101016; a slot
    // never released starts at the next poll.
    if (d.state == 1 && nowMs > d.releasedAt + delay) {
      HttpTransfer::Completion done;
      done.fn = &OnlineLockerFileCache::Finished;
      done.context = &d;
      if (d.transfer.Download(d.address.c_str(), d.data, d.capacity, done, false).ok) {
        d.state = 2;
      } else {
        HttpTransferResult failed;
        failed.transferId = d.hash;
        Finished(&d, failed);
      }
    }
    if (d.state == 2) LockerHttpPoll(d.transfer);
  }
}

void OnlineLockerFileCache::Finished(void* context, const HttpTransferResult& result) {
  auto* d = static_cast<Download*>(context);
  OnlineLockerFileCache* cache = d->cache;
  // The slot is free before the completion runs, so the callback can request another file with it.
  d->state = 0;
  d->hash = 0;
  const int at = cache->FindEntry(result.transferId);
  HttpTransferResult told = result;
  if (at < 0) {
    told.succeeded = false;
  } else if (result.succeeded) {
    cache->mEntries[at].size = result.count;
    cache->mEntries[at].state = kReady;
  } else {
    cache->mEntries[at].size = 0;
    cache->mEntries[at].state = kFailed;
  }
  cache->completion(told);
}
