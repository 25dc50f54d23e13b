// OnlineLockerFileCache keeps the small files the galleries show
// (thumbnails) in memory: up to 20 files of at most 40964 bytes in one
// block, fetched over HTTP by up to 6 downloads at a time, found again by
// their address (letters folded, so addresses that differ only in case are
// one file), and dropped least recently released first when room is needed.
// Nothing is written to disk.
//
// Threads: main thread only; Poll is called once per frame with the game
// clock in milliseconds. Bad input: a file that leaves no room for a zero
// byte behind it fails; a request when no entry can be had (all 20 held and
// none released) or no download slot is free gives 0 and changes nothing.
#ifndef ZANVIL_ONLINE_MODULE_FILE_CACHE_H_
#define ZANVIL_ONLINE_MODULE_FILE_CACHE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "online/module/http_transfer.h"
#include "online/module/online_delegate.h"

class MemoryPartition;

class OnlineLockerFileCache {
 public:
  static constexpr int kEntries = 20;
  static constexpr int kDownloads = 6;
  static constexpr uint32_t kFileRoom = 40964;
  enum State : uint8_t { kFree, kDownloading, kSettingUp, kFailed, kReady, kReleased };

  OnlineLockerFileCache();
  ~OnlineLockerFileCache();
  OnlineLockerFileCache(const OnlineLockerFileCache&) = delete;
  OnlineLockerFileCache& operator=(const OnlineLockerFileCache&) = delete;

  // The one block of all buffers, from the partition when one is given (the
  // game's content-store partition), else from the general heap; false when
  // it cannot be had.
  bool Alloc(MemoryPartition* partition = nullptr);
  void Free();

  // The address hash, or 0 when the file cannot be requested now.
  uint32_t Request(const char* address);
  void Release(uint32_t hash);
  // {data, size} of a ready file, {null, 0} otherwise.
  std::pair<const uint8_t*, uint32_t> Find(uint32_t hash) const;
  // Starts queued downloads whose slot may run and advances running ones.
  void Poll(int64_t nowMs);

  // Called as fn(context, result) when an entry becomes ready or fails.
  Delegate<const HttpTransferResult&> completion;

  int entryCount() const { return mCount; }
  // The state of the entry at that place in the use order (0: least recent).
  State stateAt(int index) const { return mEntries[index].state; }
  uint32_t hashAt(int index) const { return mEntries[index].hash; }

 private:
  struct Entry {
    int buffer = -1;
    State state = kFree;
    uint32_t hash = 0xFFFFFFFFu;
    uint32_t size = 0;
  };
  struct Download {
    HttpTransfer transfer;
    int state = 0;  // 0 free, 1 queued, 2 downloading
    uint32_t hash = 0;
    int64_t releasedAt = INT64_MIN / 2;
    std::string address;
    uint8_t* data = nullptr;
    uint32_t capacity = 0;
    OnlineLockerFileCache* cache = nullptr;
  };
  int FindEntry(uint32_t hash) const;
  void RemoveAt(int index);
  static void Finished(void* context, const HttpTransferResult& result);

  Entry mEntries[kEntries];
  int mCount = 0;
  bool mBufferUsed[kEntries] = {};
  uint8_t* mBlock = nullptr;
  MemoryPartition* mPartition = nullptr;  // where mBlock came from; null: the general heap
  Download mDownloads[kDownloads];
};

#endif  // ZANVIL_ONLINE_MODULE_FILE_CACHE_H_
