/*
 * Keeps named textures in a fixed pool of records, shares them by reference count and gives each
 * something to draw while its file is missing or damaged. Load finds or creates a record, shows
 * the null placeholder and attaches the record to the resource registry; the load, unload and
 * rebind handlers then swap the picture through AttachImage and ShowPlaceholder. Release only
 * queues a record, and FlushReleased later frees its device objects and its slot. The state sits
 * in one Manager object and is used without a lock, so calls must not overlap. Init has to succeed
 * before textures are created.
 */
#include "shadercore/textures/texture_manager.h"

#include <array>
#include <cstring>

#include "framework/memory/allocator.h"
#include "platform/d3d9/device.h"
#include "services/core/print.h"
#include "shadercore/textures/engine_image.h"

namespace ShaderCore {

// Reset points these at its placeholder records and Shutdown sets them back to null. They hold no
// reference of their own.
EngineTexture* NoTexture = nullptr;
EngineTexture* InvalidTexture = nullptr;
EngineTexture* NoneTexture = nullptr;

namespace {

// Ends the release queue and also marks a record that has never had a slot, so it must stay above
// every real slot number.
constexpr std::uint16_t kEndOfList = 0xFFFF;
constexpr int kBuckets = 256;
// The pool size has to be a multiple of 32, or its last slots would have no bit in the bitmap.
constexpr int kBitmapWords = kMaxTextures / 32;
constexpr std::uint32_t kPlaceholderFormat = 24;  // X1R5G5B5
constexpr const char* kTextureType = "TGA";
constexpr const char* kSourcePath = "zorm_shadercore/dev/src/texturemanager";

// The order must match the rows of kImages, which are picked by these values.
enum Placeholder { kNone, kNull, kBad, kNo, kInvalid, kPlaceholders };

// bytes has to match the picture's size at 2 bytes per texel: 32 * 32 * 2 = 2048, and 8 * 8 * 2 =
// 512 for the smaller one.
struct PlaceholderImage {
  const char* allocationName;
  int line;
  std::uint32_t bytes;
};

constexpr PlaceholderImage kImages[kPlaceholders] = {
    {"ShaderCore::EngineTextureManager::Reset::NoneTextureFreeData", 1083, 2048},
    {"ShaderCore::EngineTextureManager::Reset::NullTextureFreeData", 1084, 2048},
    {"ShaderCore::EngineTextureManager::Reset::BadTextureFreeData", 1085, 2048},
    {"ShaderCore::EngineTextureManager::Reset::NoTextureFreeData", 1086, 512},
    {"ShaderCore::EngineTextureManager::Reset::InvalidTextureFreeData", 1087, 2048},
};

// A record in use is either in the bucket of its name or, once released, in the queue that starts
// at releaseHead and runs through releaseLinks by slot number. Its bit in used stays set in both
// states, until a flush. imageMemory keeps the pointers the allocator gave, which Free needs;
// images holds the aligned addresses inside them.
struct Manager {
  std::array<EngineTexture, kMaxTextures> pool;
  std::array<std::uint32_t, kBitmapWords> used{};
  int highWater = 1;
  int live = 0;
  int failures = 0;
  std::array<EngineTexture*, kBuckets> buckets{};
  std::uint16_t releaseHead = kEndOfList;
  std::array<std::uint16_t, kMaxTextures> releaseLinks{};
  IAllocator* allocator = nullptr;
  void* value = nullptr;
  std::array<void*, kPlaceholders> imageMemory{};
  std::array<std::uint8_t*, kPlaceholders> images{};
  std::array<EngineTexture*, kPlaceholders> placeholders{};
  bool initialised = false;
  TextureLevelsChangedFunction levelsChanged = nullptr;
};

Manager& M() {
  static Manager m;
  return m;
}

// Adds up the bytes with ASCII capitals folded to lower case, modulo 256, which is also the number
// of buckets. "Ab" gives 97 + 98 = 195, and so does "bA". The folding must stay the same as in
// SameName, or equal names could land in different buckets.
std::uint8_t NameHash(const char* text) {
  std::uint8_t sum = 0;
  for (const char* p = text; *p != '\0'; ++p)
    sum = static_cast<std::uint8_t>(sum + (*p >= 'A' && *p <= 'Z' ? *p + 32 : *p));
  return sum;
}

bool SameName(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a + 32) : *a;
    char y = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b + 32) : *b;
    if (x != y) return false;
    if (x == '\0') return true;
  }
}

// Goes to the front of the bucket, so of two records with one name the newer is found first. The
// name has to be set before this call, since it picks the bucket.
void Link(EngineTexture* t) {
  EngineTexture*& head = M().buckets[NameHash(t->name)];
  t->previous = nullptr;
  t->next = head;
  if (head != nullptr) head->previous = t;
  head = t;
}

// Does not look at the bucket's head, so both records must belong to the same bucket and after
// must be listed.
void LinkAfter(EngineTexture* t, EngineTexture* after) {
  t->previous = after;
  t->next = after->next;
  if (after->next != nullptr) after->next->previous = t;
  after->next = t;
}

// Must run while the record still has the name it was listed under. On a record that is in no list
// it changes nothing.
void Unlink(EngineTexture* t) {
  EngineTexture*& head = M().buckets[NameHash(t->name)];
  if (t->previous != nullptr) {
    t->previous->next = t->next;
  } else if (head == t) {
    head = t->next;
  }
  if (t->next != nullptr) t->next->previous = t->previous;
  t->previous = t->next = nullptr;
}

// Takes the lowest free slot: bit 5 of word 2 is slot 2 * 32 + 5 = 69, which raises the high-water
// mark to at least 70. A full pool gives -1 and counts as a failure.
int AllocTextureSlot() {
  Manager& m = M();
  for (int word = 0; word < kBitmapWords; ++word) {
    if (m.used[word] == 0xFFFFFFFFu) continue;
    int bit = 0;
    while ((m.used[word] & (1u << bit)) != 0) ++bit;
    m.used[word] |= 1u << bit;
    int slot = word * 32 + bit;
    if (m.highWater < slot + 1) m.highWater = slot + 1;
    return slot;
  }
  ++m.failures;
  return -1;
}

bool SlotInUse(int slot) { return (M().used[slot / 32] & (1u << (slot % 32))) != 0; }

void AddReference(EngineTexture* t) {
  // The count stops at its maximum, because wrapping to 0 would let a texture in use be released.
  if (t->referenceCount != 0xFFFF) ++t->referenceCount;
}

bool IsPlaceholder(const EngineTexture* t) {
  for (EngineTexture* p : M().placeholders) {
    if (p == t) return true;
  }
  return false;
}

// Returns a listed record with no references and no picture; callers add the reference.
// GetBaseName shortens the name here just as it does in Find, so a later look-up compares like
// with like.
EngineTexture* CreateRecord(const char* name, bool forOwner) {
  int slot = AllocTextureSlot();
  if (slot < 0) return nullptr;
  Manager& m = M();
  EngineTexture& t = m.pool[slot];
  // This one state bit is carried over from the slot's last use; the rest of the block starts
  // afresh.
  std::uint32_t keep = t.block.state & kStateNotPow2;
  t.block = TextureBlock{};
  t.block.state = keep;
  t.previous = t.next = nullptr;
  t.referenceCount = 0;
  t.firstRenderObject = -1;
  t.slot = static_cast<std::uint16_t>(slot);
  GetBaseName(name, t.name);
  t.createFlags = kCreateImage | kCreateDefault;
  t.owner = forOwner ? GetStreamPublishedValue() : -1;
  t.attached = false;
  t.queued = false;
  Link(&t);
  ++m.live;
  return &t;
}

// A full pool hands out the bad-texture record, so callers keep a texture
// that draws and releases like any other.
EngineTexture* PoolFull() {
  // Null while Reset has not yet made the bad-texture record.
  EngineTexture* bad = M().placeholders[kBad];
  if (bad != nullptr) AddReference(bad);
  return bad;
}

// Leaves the bucket lists, the release queue and the slot bitmap alone; callers must settle those
// themselves.
void DestroyRecord(EngineTexture* t) {
  DestroyTextureBlock(&t->block);
  t->block.tag = 0;
  t->name[0] = '\0';
  t->queued = false;
  t->referenceCount = 0;
}

void Detach(EngineTexture* t) {
  if (!t->attached) return;
  // Cleared before the registry is called, so a second Detach, even one from inside that call,
  // does nothing.
  t->attached = false;
  if (ResourceRegistry* registry = GetResourceRegistry()) registry->Detach(t);
}

// Always sets up a 32x32 picture, which reads 2048 bytes. It must not be used with kNo, whose
// image has only 512.
void ShowImage(EngineTexture* t, Placeholder which) {
  DestroyTextureBlock(&t->block);
  t->block.Setup(kPlaceholderFormat, 32, 32, M().images[which], 0, nullptr, kCreateImage, 1);
}

// Always returns false, so that AttachImage can return its result directly.
bool ShowBadImage(EngineTexture* t, const char* why) {
  // A damaged picture is the player's to hear about: it shows as the
  // placeholder from now on.
  Plim::PrintChannel(Plim::kPrintChAlert, "texture file %s refused: %s; the placeholder shows instead\n", t->name,
                     why);
  ShowImage(t, kBad);
  EngineTextureManager::UpdateRenderObjects(t);
  return false;
}

// Zero has to be excluded by hand, as 0 & (0 - 1) is 0 as well. 64 & 63 is 0 and passes; 96 & 95
// is 64 and fails.
bool IsPowerOfTwo(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

// An address with all bits set, which Release leaves in the caller's pointer. It differs from
// null, and Release ignores it when it is passed in again.
EngineTexture* ReleasedTexture() { return reinterpret_cast<EngineTexture*>(~std::uintptr_t{0}); }

// Null turns the notices off. The function survives Init and Shutdown, which do not touch it.
void SetTextureLevelsChangedFunction(TextureLevelsChangedFunction function) { M().levelsChanged = function; }

bool EngineTexture::OnLoaded(const void* data, std::uint32_t size) {
  return EngineTextureManager::AttachImage(this, data, size);
}

bool EngineTexture::OnUnloaded(const void*, std::uint32_t) {
  return EngineTextureManager::ShowPlaceholder(this);
}

bool EngineTexture::OnRebound(const void* data, std::uint32_t size) {
  EngineTextureManager::ShowPlaceholder(this);
  return EngineTextureManager::AttachImage(this, data, size);
}

// A second call while initialised returns false and changes nothing. Without an allocator or value
// the call fails after clearing the tables, and Init can be tried again.
bool EngineTextureManager::Init(IAllocator* allocator, void* value) {
  Manager& m = M();
  if (m.initialised) return false;
  ResetPaletteSlots();
  m.buckets.fill(nullptr);
  for (EngineTexture& t : m.pool) {
    t.block = TextureBlock{};
    t.block.tag = 0;
    t.slot = 0xFFFF;
    t.name[0] = '\0';
    t.referenceCount = 0;
    t.previous = t.next = nullptr;
    t.attached = t.queued = false;
  }
  m.releaseLinks.fill(kEndOfList);
  m.releaseHead = kEndOfList;
  m.imageMemory.fill(nullptr);
  m.images.fill(nullptr);
  m.placeholders.fill(nullptr);
  if (allocator == nullptr || value == nullptr) return false;
  m.allocator = allocator;
  m.value = value;
  m.initialised = true;
  ReleaseAll();
  Reset();
  return true;
}

bool EngineTextureManager::IsInitialised() { return M().initialised; }

// Run ReleaseAll first: this clears the slot bitmap and overwrites the image pointers without
// freeing memory or emptying the buckets.
void EngineTextureManager::Reset() {
  Manager& m = M();
  m.highWater = 1;
  m.live = 0;
  m.failures = 0;
  m.used.fill(0);
  // Slots 3070 and 3071 (word 95, bits 30 and 31) are marked as taken, so AllocTextureSlot never
  // hands them out.
  m.used[3070 / 32] |= 1u << (3070 % 32);
  m.used[3071 / 32] |= 1u << (3071 % 32);
  for (int i = 0; i < kPlaceholders; ++i) {
    const PlaceholderImage& image = kImages[i];
    // The 128 extra bytes leave room to round the address up to a multiple of 128: 0x1010 becomes
    // 0x1080 and uses 112 of them. When an allocation fails, the image stays null and Reset
    // carries on.
    void* raw = m.allocator == nullptr ? nullptr
                                       : m.allocator->AllocDebug(image.bytes + 128, image.allocationName,
                                                                 kSourcePath, image.line, 0);
    m.imageMemory[i] = raw;
    if (raw == nullptr) {
      m.images[i] = nullptr;
      continue;
    }
    auto* aligned =
        reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(raw) + 127) & ~std::uintptr_t{127});
    std::memset(aligned, 0, image.bytes);
    if (i == kNo) {
      // Mid grey, 16 of 31 in each channel.
      for (int texel = 0; texel < 64; ++texel) {
        // Low byte first, so the texel is 0xC210: the unused top bit plus 16 << 10, 16 << 5 and
        // 16.
        aligned[2 * texel] = 0x10;
        aligned[2 * texel + 1] = 0xC2;
      }
    }
    m.images[i] = aligned;
  }
  auto make = [&](Placeholder which, const char* name, std::uint32_t size, std::uint32_t flags) {
    m.placeholders[which] =
        CreateFromMemory(kPlaceholderFormat, name, size, size, m.images[which], nullptr, 0, flags);
  };
  // Old pointers go before the first record is made, so that a full pool cannot hand out a stale
  // bad-texture record.
  m.placeholders.fill(nullptr);
  make(kNo, "InternalNoTexture", 8, kCreateImage);
  make(kNull, "InternalNullTexture", 32, kCreateImage | kCreateDefault);
  make(kInvalid, "InternalInvalidTexture", 32, kCreateImage | kCreateDefault);
  make(kBad, "InternalBadTexture", 32, kCreateImage | kCreateDefault);
  make(kNone, "InternalNoneTexture", 32, kCreateImage | kCreateDefault);
  NoTexture = m.placeholders[kNo];
  InvalidTexture = m.placeholders[kInvalid];
  NoneTexture = m.placeholders[kNone];
}

// Covers the placeholder memory, the listed records and the queued ones, which Release has already
// taken out of their buckets. The slot bitmap and the counters are left for Reset or Shutdown to
// clear.
void EngineTextureManager::ReleaseAll() {
  Manager& m = M();
  for (int i = 0; i < kPlaceholders; ++i) {
    if (m.imageMemory[i] != nullptr && m.allocator != nullptr) m.allocator->Free(m.imageMemory[i], 0);
    m.imageMemory[i] = nullptr;
    m.images[i] = nullptr;
  }
  for (EngineTexture*& head : m.buckets) {
    for (EngineTexture* t = head; t != nullptr;) {
      // Read before the record is destroyed, because its links are cleared below.
      EngineTexture* next = t->next;
      Detach(t);
      DestroyRecord(t);
      t->previous = t->next = nullptr;
      t = next;
    }
    head = nullptr;
  }
  // Records released but not yet flushed own device objects as well.
  for (std::uint16_t slot = m.releaseHead; slot != kEndOfList;) {
    std::uint16_t next = m.releaseLinks[slot];
    Detach(&m.pool[slot]);
    DestroyRecord(&m.pool[slot]);
    m.releaseLinks[slot] = kEndOfList;
    slot = next;
  }
  m.releaseHead = kEndOfList;
  m.placeholders.fill(nullptr);
}

void EngineTextureManager::Shutdown() {
  Manager& m = M();
  // Has to come before the allocator is dropped, since the placeholder memory goes back through
  // it.
  if (m.initialised) ReleaseAll();
  m.used.fill(0);
  m.live = 0;
  m.highWater = 1;
  m.failures = 0;
  m.allocator = nullptr;
  m.value = nullptr;
  m.initialised = false;
  NoTexture = InvalidTexture = NoneTexture = nullptr;
  ResetPaletteSlots();
}

// Adds no reference. With ownerOnly, records of other owners are skipped even when the name
// matches, so an owner-only Load can create a second record under the same name.
EngineTexture* EngineTextureManager::Find(const char* name, bool ownerOnly) {
  if (name == nullptr) return nullptr;
  char base[kMaxBaseName + 2];
  GetBaseName(name, base);
  for (EngineTexture* t = M().buckets[NameHash(base)]; t != nullptr; t = t->next) {
    if (ownerOnly && t->owner != GetStreamPublishedValue()) continue;
    if (SameName(t->name, base)) return t;
  }
  return nullptr;
}

EngineTexture* EngineTextureManager::Load(std::uint32_t flags, const char* name) {
  if (name == nullptr) return nullptr;
  bool ownerOnly = (flags & kCreateOwnerOnly) != 0;
  if (EngineTexture* found = Find(name, ownerOnly)) {
    AddReference(found);
    return found;
  }
  EngineTexture* t = CreateRecord(name, ownerOnly);
  if (t == nullptr) return PoolFull();
  t->createFlags = flags;
  // This path comes back with no picture, no registry request and a reference count still at 0.
  if ((flags & kCreateNoRequest) != 0) return t;
  t->block.Setup(kPlaceholderFormat, 32, 32, M().images[kNull], 0, nullptr, kCreateImage, 1);
  UpdateRenderObjects(t);
  // Without a registry nothing is requested and the texture keeps showing the null placeholder.
  if (ResourceRegistry* registry = GetResourceRegistry()) {
    t->attached = true;
    registry->Attach(t, MakeResourceKey(t->name, kTextureType));
  }
  AddReference(t);
  return t;
}

// A new record gets no picture and no registry request here; it only has bits 20 to 23 of its
// state and its texture state cleared.
EngineTexture* EngineTextureManager::FindOrCreate(const char* name) {
  if (name == nullptr) return nullptr;
  if (EngineTexture* found = Find(name, false)) {
    AddReference(found);
    return found;
  }
  EngineTexture* t = CreateRecord(name, false);
  if (t == nullptr) return PoolFull();
  t->block.state &= ~(15u << 20);
  t->block.textureState = 0;
  AddReference(t);
  return t;
}

EngineTexture* EngineTextureManager::CreateFromMemory(std::uint32_t format, const char* name,
                                                      std::uint32_t width, std::uint32_t height,
                                                      const void* pixels, const void* palette,
                                                      std::uint32_t paletteFormat, std::uint32_t flags) {
  if (name == nullptr) return nullptr;
  EngineTexture* t = Find(name, false);
  if (t == nullptr) {
    t = CreateRecord(name, false);
    if (t == nullptr) return PoolFull();
    t->createFlags = flags;
    if ((flags & kCreateNoRequest) != 0) return t;
  }
  // Pixels are used only while nobody holds the texture. If the name is already in use, the caller
  // shares the existing picture and the arguments are ignored; a record made earlier with
  // kCreateNoRequest has a count of 0 and is filled here.
  if (t->referenceCount == 0) {
    t->block.Setup(format, width, height, pixels, paletteFormat, palette, flags, 1);
    UpdateRenderObjects(t);
  }
  AddReference(t);
  return t;
}

EngineTexture* EngineTextureManager::CreateVolume(std::uint32_t format, const char* name, std::uint32_t depth,
                                                  std::uint32_t width, std::uint32_t height,
                                                  const void* pixels) {
  if (name == nullptr) return nullptr;
  EngineTexture* t = Find(name, false);
  if (t == nullptr) {
    t = CreateRecord(name, false);
    if (t == nullptr) return PoolFull();
    t->createFlags = kCreateDefault;
  }
  if (t->referenceCount == 0) {
    // SetupVolume takes the depth last, while CreateVolume takes it first. All three are plain
    // integers, so the compiler would not notice a swap.
    t->block.SetupVolume(format, width, height, depth, pixels, 0, nullptr, kCreateDefault, 1);
    UpdateRenderObjects(t);
  }
  AddReference(t);
  return t;
}

// True only when this call queues the record, and only then is the caller's pointer replaced.
// False also covers the ordinary case where other references remain.
bool EngineTextureManager::Release(EngineTexture** p) {
  if (p == nullptr || *p == nullptr || *p == ReleasedTexture()) return false;
  EngineTexture* t = *p;
  Manager& m = M();
  // Checked by address before anything is read through the pointer.
  if (t < m.pool.data() || t >= m.pool.data() + kMaxTextures) return false;
  // The tag test must stay ahead of SlotInUse: a record that was never used has slot 0xFFFF, which
  // would index far past the bitmap.
  if (t->queued || t->block.tag != kTextureBlockTag || !SlotInUse(t->slot)) return false;
  // A count of 2 drops to 1 and stops here; 1 drops to 0 and goes on, as does a record that never
  // had a reference.
  if (t->referenceCount > 0 && --t->referenceCount > 0) return false;
  if ((t->createFlags & kCreatePermanent) != 0 || IsPlaceholder(t)) return false;
  // From here on Find no longer sees the record, so loading the same name again creates a new one
  // while this one waits for the flush.
  Unlink(t);
  m.releaseLinks[t->slot] = m.releaseHead;
  m.releaseHead = t->slot;
  t->queued = true;
  *p = ReleasedTexture();
  return true;
}

// Frees the queued records that stillInUse does not claim, or all of them when it is null. Claimed
// ones are chained up again for the next flush. The callback must not release textures itself,
// because releaseHead is overwritten at the end.
void EngineTextureManager::FlushReleased(bool (*stillInUse)(const EngineTexture*)) {
  Manager& m = M();
  int freed = 0;
  std::uint16_t kept = kEndOfList;
  for (std::uint16_t slot = m.releaseHead; slot != kEndOfList;) {
    std::uint16_t next = m.releaseLinks[slot];
    m.releaseLinks[slot] = kEndOfList;
    EngineTexture* t = &m.pool[slot];
    if (stillInUse != nullptr && stillInUse(t)) {
      m.releaseLinks[slot] = kept;
      kept = slot;
      slot = next;
      continue;
    }
    Detach(t);
    m.used[slot / 32] &= ~(1u << (slot % 32));
    // Drops by one at most per record: with the mark at 10, freeing slot 8 and then slot 9 leaves
    // it at 9. It is an upper bound, not the exact top.
    if (m.highWater == slot + 1) --m.highWater;
    DestroyRecord(t);
    ++freed;
    slot = next;
  }
  m.live -= freed;
  m.releaseHead = kept;
}

bool EngineTextureManager::CopyTexture(EngineTexture* source, EngineTexture* target) {
  if (source == nullptr || target == nullptr) return false;
  if (source == target) return true;
  DestroyTextureBlock(&target->block);
  // Copies the device pointers as they are, so the references taken below are needed to balance
  // the later destruction of both blocks. The target keeps its own slot, reference count and
  // registry attachment.
  target->block = source->block;
  // The target keeps a reference of its own to what it shows; the palette
  // number stays the source's to free.
  if ((target->block.flags & kFlagsBorrowedTexture) == 0) {
    if (target->block.deviceTexture != nullptr) target->block.deviceTexture->AddRef();
    if (target->block.deviceSurface != nullptr) target->block.deviceSurface->AddRef();
  } else {
    target->block.deviceSurface = nullptr;
  }
  if ((target->block.state & kStatePalettised) != 0) target->block.paletteBorrowed = true;
  target->createFlags = source->createFlags;
  target->owner = source->owner;
  // A record is listed under its name; a new name moves it to that bucket,
  // behind the source so that look-ups keep finding the source first.
  bool listed = !target->queued;
  // Must precede the copy of the name, since Unlink finds the bucket through the old one.
  if (listed) Unlink(target);
  std::memcpy(target->name, source->name, sizeof(target->name));
  if (listed) {
    // A source that is queued or destroyed is in no bucket, so there is nothing to stand behind
    // and the target goes to the front.
    if (!source->queued && source->block.tag == kTextureBlockTag) {
      LinkAfter(target, source);
    } else {
      Link(target);
    }
  }
  UpdateRenderObjects(target);
  return true;
}

void EngineTextureManager::UpdateRenderObjects(EngineTexture* texture) {
  if (M().levelsChanged != nullptr && texture != nullptr) M().levelsChanged(texture);
}

// Replaces the record's picture with the first image of the file, or with the bad-texture
// placeholder if any step fails. A negative size counts by its magnitude.
bool EngineTextureManager::AttachImage(EngineTexture* t, const void* data, std::int64_t size) {
  if (t == nullptr || t->block.tag != kTextureBlockTag) return false;
  // A file of no bytes is as damaged as a cut one, and told the same way.
  if (size == 0 || data == nullptr) return ShowBadImage(t, "the file is empty");
  std::size_t bytes = static_cast<std::size_t>(size < 0 ? -size : size);
  if (bytes <= 16) return ShowBadImage(t, "the file has 16 bytes or fewer");
  // Shared by all calls and pointing into the caller's data, so nothing from it may be kept after
  // this function returns.
  static EngineImage index;
  if (!ReadEngineImage(&index, data, bytes)) return ShowBadImage(t, index.error);
  const EngineImageRecord& image = index.images[0];
  std::uint32_t width = EngineImageWidth(image.block), height = EngineImageHeight(image.block);
  if (!IsPowerOfTwo(width) || !IsPowerOfTwo(height)) {
    return ShowBadImage(t, "the first image's sides are not powers of two");
  }
  std::uint32_t entryWord = EngineImageHeaderWord(image.block, 3);
  std::uint32_t flags = t->createFlags | kCreateImage;
  // Exactly one of kCreateDefault and kCreateEntryFlag is set afterwards. The choice goes into the
  // local flags, not into the record's createFlags.
  if ((entryWord & kEngineImageEntryFlag) != 0) {
    flags = (flags & ~kCreateDefault) | kCreateEntryFlag;
  } else {
    flags = (flags & ~kCreateEntryFlag) | kCreateDefault;
  }
  std::uint32_t paletteFormat = 0;
  if (image.paletteEntries != nullptr) paletteFormat = EngineImageFormat(image.paletteEntries - 16);
  // A directory with several entries gives the mip count by its entry count: three entries mean 3.
  // With a single entry the level count from the image's header is used.
  std::uint32_t mips = index.count > 1 ? index.count : image.levelCount;
  // Counts from the first level to the end of the file: 6000 bytes with the level at 40 leave
  // 5960. Setup gets this along with the mip count.
  std::size_t available = bytes - static_cast<std::size_t>(image.levels[0] - index.data);
  DestroyTextureBlock(&t->block);
  if (!t->block.Setup(EngineImageFormat(image.block), width, height, image.levels[0], paletteFormat,
                      image.paletteEntries, flags, mips, available)) {
    return ShowBadImage(t, "its pixels cannot be uploaded (format, size or device)");
  }
  if ((t->block.flags & 0x20000000u) != 0) t->createFlags &= ~kCreateDefault;
  UpdateRenderObjects(t);
  return true;
}

bool EngineTextureManager::ShowPlaceholder(EngineTexture* t) {
  // A record without references, such as one waiting in the release queue, gets no new picture.
  // The result is true either way.
  if (t != nullptr && t->referenceCount > 0 && t->block.tag == kTextureBlockTag) {
    ShowImage(t, kNull);
    UpdateRenderObjects(t);
  }
  return true;
}

// Includes the placeholders and the released records that have not been flushed yet.
int EngineTextureManager::LiveCount() { return M().live; }
int EngineTextureManager::HighWaterMark() { return M().highWater; }
int EngineTextureManager::FailedAllocations() { return M().failures; }

EngineTexture* EngineTextureManager::Slot(int slot) {
  // The range test guards the bitmap access. The tag test turns away the two reserved slots, whose
  // bits are set with no record behind them.
  if (slot < 0 || slot >= kMaxTextures || !SlotInUse(slot) || M().pool[slot].block.tag != kTextureBlockTag) {
    return nullptr;
  }
  return &M().pool[slot];
}

// Null before Reset and after ReleaseAll. Neither this nor BadTexture adds a reference.
EngineTexture* NullTexture() { return M().placeholders[kNull]; }
EngineTexture* BadTexture() { return M().placeholders[kBad]; }

}  // namespace ShaderCore
