/*
 * Keeps a fixed table of pictures on loan from the streaming system, found by the hash of their
 * names. A request takes a free entry, attaches it as listener and starts the load; the load
 * callback stores the data and tells the coverflow. A release only marks the entry and hands the
 * resource back. Update later detaches and frees it, then retries the names that had to wait, so
 * both releases and queued requests depend on Update being called.
 */
#include "frontend/thumbnails/thumbnail_manager.h"

#include <cstdio>
#include <cstring>

#include "framework/memory/memory_map.h"
#include "framework/text/name_hash.h"
#include "gameplay/levelstore/jpeg_codec.h"
#include "services/core/print.h"
#include "services/streaming/pomkart.h"

namespace {

constexpr const char* kType = "Thumbnail";
constexpr const char* kPartition = "PartitionCoverflowThumbnails";

// Kept outside the manager because an Entry has no pointer back to it; null means nobody is told.
ThumbnailManager::LoadedNotify g_notify = nullptr;

// The target must hold kNameMax + 1 characters. strncpy leaves no terminator when the name fills
// the limit, so one is written here; a null name becomes empty.
void CopyName(char* to, const char* name) {
  std::strncpy(to, name != nullptr ? name : "", ThumbnailManager::kNameMax);
  to[ThumbnailManager::kNameMax] = '\0';
}

}  // namespace

ThumbnailManager* ThumbnailManager::sInstance = nullptr;

uint32_t ThumbnailNameHash(const char* name) { return StringHashUntil(name, 0); }

// The pictures reach the movie kit's JPEG reader as they stand, so a block
// that is not a readable JPEG is refused here rather than handed on.
class ThumbnailManager::Handler final : public SAS::TypeHandler {
 public:
  bool CanHandle(void*, uint32_t, SAS::ResourceEntry*) override { return true; }
  // Only checks the block and leaves the data where it is. Null data, an unreadable header or a
  // zero width or height refuses it.
  bool Load(void* data, uint32_t size, SAS::ResourceEntry* entry) override {
    JpegStreamInfo info;
    if (data != nullptr && JpegReadInfo(static_cast<const uint8_t*>(data), size, &info) && info.width > 0 &&
        info.height > 0)
      return true;
    Plim::PrintChannel(Plim::kPrintChAlert,
                       "thumbnail manager: the picture %s (%u bytes) is not a readable JPEG; refused\n",
                       entry != nullptr && entry->name != nullptr ? entry->name : "(unnamed)", size);
    return false;
  }
  bool Unload(void*, uint32_t, SAS::ResourceEntry*) override { return true; }
  bool Activate(void*, uint32_t, SAS::ResourceEntry*) override { return true; }
  bool Deactivate(void*, uint32_t, SAS::ResourceEntry*) override { return true; }
};

// The coverflow is told the name it asked for: the resource table keeps
// only its base name.
void ThumbnailManager::Entry::OnLoaded(void* loaded, uint32_t bytes, SAS::ResourceEntry*) {
  // The entry is filled in before the notification, so a callback that calls Find gets the picture
  // with its data and size.
  state = kLoaded;
  data = static_cast<const uint8_t*>(loaded);
  size = bytes;
  if (g_notify == nullptr) return;
  // "Thumb:" takes 6 characters, a full name 127 and the terminator 1: 134 of the 135 available.
  char image[kNameMax + 8];
  std::snprintf(image, sizeof(image), "Thumb:%s", name);
  g_notify(image);
}

void ThumbnailManager::Entry::OnUnloaded(void*, uint32_t, SAS::ResourceEntry*) {
  // The entry stays attached and taken until Update; only its pointer to the data is dropped at
  // once.
  state = kReleased;
  data = nullptr;
  size = 0;
}

ThumbnailManager::ThumbnailManager() : mHandler(new Handler()) { sInstance = this; }

ThumbnailManager::~ThumbnailManager() {
  // The handler is unregistered before it is deleted, and the entries are detached because they
  // are members that die with the manager.
  UnregisterHandler();
  for (Entry& e : mEntries) {
    if (e.state != kFree) SAS::DetachResourceListener(SAS::GetResourceManager(), &e);
  }
  delete mHandler;
  if (sInstance == this) sInstance = nullptr;
}

void ThumbnailManager::SetLoadedNotify(LoadedNotify notify) { g_notify = notify; }

ModuleResult ThumbnailManager::Start() {
  if (!mHandlerRegistered) {
    SAS::RegisterTypeHandler(kType, mHandler);
    mHandlerRegistered = true;
  }
  // A partition given earlier through SetPartition is kept.
  if (mPartition == nullptr) mPartition = MemoryMap::FindPartition(kPartition, HashNameNoCase(kPartition));
  for (Entry& e : mEntries) e.state = kFree;
  for (PendingRequest& r : mRequests) r.inUse = false;
  return ModuleResult::Done;
}

void ThumbnailManager::UnregisterHandler() {
  if (!mHandlerRegistered) return;
  SAS::UnregisterTypeHandler(mHandler);
  mHandlerRegistered = false;
}

ModuleResult ThumbnailManager::Update(const int32_t*) {
  // Entries are freed before the queue is walked, so a waiting name can take one in the same
  // update.
  for (Entry& e : mEntries) {
    if (e.state != kReleased) continue;
    SAS::DetachResourceListener(SAS::GetResourceManager(), &e);
    e.state = kFree;
  }
  // Each queued name is taken off and tried again; one that still cannot be
  // served queues itself anew.
  for (PendingRequest& r : mRequests) {
    if (!r.inUse) continue;
    // Clearing the slot first guarantees Queue a place at or before this one, so a name queued
    // again is neither lost nor tried twice in this pass. The name is copied out because Queue may
    // write into this very slot.
    r.inUse = false;
    char name[kNameMax + 1];
    std::memcpy(name, r.name, sizeof(name));
    RequestOne(name);
  }
  return ModuleResult::Done;
}

int32_t ThumbnailManager::QueuedRequests() const {
  int32_t n = 0;
  for (const PendingRequest& r : mRequests) n += r.inUse ? 1 : 0;
  return n;
}

bool ThumbnailManager::Request(const char* name) { return sInstance != nullptr && sInstance->RequestOne(name); }

ThumbnailManager::Entry* ThumbnailManager::Find(const char* name) {
  if (sInstance == nullptr || name == nullptr) return nullptr;
  const uint32_t hash = ThumbnailNameHash(name);
  for (Entry& e : sInstance->mEntries) {
    // Entries being released do not count as found, so their data is not handed out again.
    if ((e.state == kRequested || e.state == kLoaded) && e.nameHash == hash) return &e;
  }
  return nullptr;
}

bool ThumbnailManager::RequestOne(const char* name) {
  if (name == nullptr) return false;
  if (Find(name) != nullptr) return true;
  const uint32_t hash = ThumbnailNameHash(name);
  Entry* free = nullptr;
  for (Entry& e : mEntries) {
    // Still on its way out: it comes back once the streaming system let go.
    if (e.state != kFree && e.nameHash == hash) {
      Queue(name, hash);
      return false;
    }
    // The search goes on after a free entry is found, since a later one may hold the same name on
    // its way out.
    if (free == nullptr && e.state == kFree) free = &e;
  }
  if (free == nullptr) {
    Queue(name, hash);
    return false;
  }
  CopyName(free->name, name);
  free->nameHash = hash;
  free->state = kRequested;
  free->data = nullptr;
  free->size = 0;
  free->key = SAS::ResourceKey();
  SAS::MakeResourceKey(&free->key, free->name, kType);
  // The listener is attached before the request, so a load that finishes at once still reaches the
  // entry.
  SAS::AttachResourceListener(SAS::GetResourceManager(), &free->key, free);
  Pomkart::RequestResource(&free->key, mPartition);
  return true;
}

void ThumbnailManager::Queue(const char* name, uint32_t hash) {
  for (PendingRequest& r : mRequests) {
    if (r.inUse) continue;
    r.inUse = true;
    r.nameHash = hash;
    CopyName(r.name, name);
    return;
  }
}

void ThumbnailManager::Release(Entry& entry) {
  // A picture that never loaded goes straight to kReleased for the next Update, while a loaded one
  // waits in kReleasing for OnUnloaded. The state is set before the release call, so an unload
  // reported inside it is not overwritten.
  if (entry.state == kRequested) {
    entry.state = kReleased;
  } else if (entry.state == kLoaded) {
    entry.state = kReleasing;
  } else {
    return;
  }
  Pomkart::ReleaseResource(&entry.key, mPartition);
}

bool ThumbnailManager::Remove(const char* name) {
  if (sInstance == nullptr || name == nullptr) return false;
  const uint32_t hash = ThumbnailNameHash(name);
  // Goes through the whole queue, because Queue does not look for duplicates and a name may wait
  // in several slots.
  for (PendingRequest& r : sInstance->mRequests) {
    if (r.inUse && r.nameHash == hash) r.inUse = false;
  }
  Entry* entry = Find(name);
  if (entry == nullptr) return false;
  sInstance->Release(*entry);
  return true;
}

bool ThumbnailManager::ReleaseAll() {
  if (sInstance == nullptr) return false;
  bool released = false;
  for (Entry& e : sInstance->mEntries) {
    if (e.state != kRequested && e.state != kLoaded) continue;
    sInstance->Release(e);
    released = true;
  }
  // Without this the next Update would start loading the waiting names into the entries just
  // released.
  for (PendingRequest& r : sInstance->mRequests) r.inUse = false;
  return released;
}
