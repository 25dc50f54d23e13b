// The thumbnail manager: the pictures of the HUD's coverflow ("Thumb:" plus
// an item's picture name). Each is a "Thumbnail" resource (a JPEG file
// image) that the streaming system loads into "PartitionCoverflowThumbnails".
// At most eight are loaded at once; up to sixteen requests that cannot be
// served yet wait in a queue and are tried again every update, and the
// coverflow is told when a picture has arrived.
//
// Entry states: 0 free, 1 requested, 2 loaded, 3 released after it had
// loaded, 4 released and unloaded (freed by the next update).
//
// Bad input: a "Thumbnail" block that is not a readable JPEG is refused by
// the type handler with a line on the alert channel; its entry stays
// requested (the kit is handed an empty file) until it is released. Names
// longer than 127 characters are cut. A seventeenth queued request is
// dropped (the movie asks again). Main thread only; the streaming callbacks
// arrive inside the streaming system's update.
#ifndef ZANVIL_FRONTEND_THUMBNAILS_THUMBNAIL_MANAGER_H_
#define ZANVIL_FRONTEND_THUMBNAILS_THUMBNAIL_MANAGER_H_

#include <cstdint>

#include "framework/module/module.h"
#include "services/streaming/resource_table.h"

class IAllocator;

class ThumbnailManager : public Module {
 public:
  static constexpr int32_t kEntries = 8;
  static constexpr int32_t kRequests = 16;
  static constexpr int32_t kNameMax = 127;

  enum State : int32_t { kFree = 0, kRequested = 1, kLoaded = 2, kReleasing = 3, kReleased = 4 };

  class Entry : public SAS::ResourceListener {
   public:
    void OnLoaded(void* data, uint32_t size, SAS::ResourceEntry* entry) override;
    void OnUnloaded(void* data, uint32_t size, SAS::ResourceEntry* entry) override;

    int32_t state = kFree;
    uint32_t nameHash = 0;
    char name[kNameMax + 1] = {};
    SAS::ResourceKey key;
    const uint8_t* data = nullptr;
    uint32_t size = 0;
  };

  struct PendingRequest {
    bool inUse = false;
    uint32_t nameHash = 0;
    char name[kNameMax + 1] = {};
  };

  ThumbnailManager();
  ~ThumbnailManager() override;
  static ThumbnailManager* sInstance;

  const char* GetName() const override { return "ThumbnailManager"; }
  ModuleResult Start() override;
  ModuleResult Update(const int32_t* time) override;
  // Takes the "Thumbnail" handler out of the streaming system.
  void UnregisterHandler();

  // True when the picture is loaded or on its way; false when it was queued.
  static bool Request(const char* name);
  static Entry* Find(const char* name);
  // True when a requested or loaded picture was released; queued requests
  // of the name go either way.
  static bool Remove(const char* name);
  static bool ReleaseAll();

  // Told "Thumb:" plus the requested name when a picture has arrived.
  using LoadedNotify = void (*)(const char* imageName);
  static void SetLoadedNotify(LoadedNotify notify);

  const Entry& EntryAt(int32_t i) const { return mEntries[i]; }
  const PendingRequest& RequestAt(int32_t i) const { return mRequests[i]; }
  int32_t QueuedRequests() const;
  // The partition the pictures load into; null uses the loader's default.
  void SetPartition(IAllocator* partition) { mPartition = partition; }

 private:
  class Handler;
  bool RequestOne(const char* name);
  void Queue(const char* name, uint32_t hash);
  void Release(Entry& entry);

  Entry mEntries[kEntries];
  PendingRequest mRequests[kRequests];
  IAllocator* mPartition = nullptr;
  Handler* mHandler = nullptr;
  bool mHandlerRegistered = false;
};

// StringHashUntil(name, 0): the thumbnail's name hash.
uint32_t ThumbnailNameHash(const char* name);

#endif  // ZANVIL_FRONTEND_THUMBNAILS_THUMBNAIL_MANAGER_H_
