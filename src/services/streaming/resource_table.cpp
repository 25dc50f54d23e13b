/*
 * Keeps loaded blocks in a fixed open-addressed table, keyed by a pair of hashes, and lets type
 * handlers and listeners react as blocks come and go. An arrival fills the key's waiting entry or,
 * if a block is already held, a version record chained behind it; the handler prepares the block
 * before listeners hear of it. A removal tells listeners first, then the handler, then moves the
 * listeners to another active version if there is one. All state sits in one manager, whose probe
 * limit per bucket must agree with the entries.
 */
#include "services/streaming/resource_table.h"

#include <cstring>

#include "services/core/print.h"
#include "services/fs/fs_report.h"

namespace SAS {

struct ResourceManager {
  ResourceEntry entries[kResourceEntryCount];
  ResourceEntry versions[kResourceVersionCount];
  // For each bucket, the farthest slot from home that a look-up examines. A limit too near home
  // would hide entries; one too far only costs time.
  int32_t lastIndex[kResourceBucketCount];
  int32_t entryCount = 0;
  int32_t versionCount = 0;
  int32_t versionCursor = 0;
  TypeHandler* buckets[kHandlerBucketCount];
  TypeHandler* allHandlers = nullptr;
  uintptr_t currentDelivery = 0;
};

namespace {

ResourceManager& Manager() {
  static ResourceManager* manager = [] {
    auto* m = new ResourceManager();
    for (int b = 0; b < kResourceBucketCount; ++b) m->lastIndex[b] = b * 32;
    for (TypeHandler*& h : m->buckets) h = nullptr;
    return m;
  }();
  return *manager;
}

// Bits 5 to 12 of the combined hash give a slot that is a multiple of 32: 0x1234 gives 0x1220,
// slot 4640. BucketOf takes the same bits and gives 145, and 145 * 32 is 4640 again.
uint32_t HomeOf(uint32_t nameHash, uint32_t typeHash) { return (nameHash ^ typeHash) & 0x1FE0u; }
int BucketOf(uint32_t nameHash, uint32_t typeHash) {
  return static_cast<int>(((nameHash ^ typeHash) >> 5) & 255u);
}
// Forward steps from home to index, with wrap-round: slot 3 lies 35 steps past home 8160.
int Distance(int index, int home) { return (index - home + kResourceEntryCount) % kResourceEntryCount; }

bool IsVersionRecord(const ResourceEntry* e) {
  const ResourceManager& m = Manager();
  return e >= m.versions && e < m.versions + kResourceVersionCount;
}

bool EqualNoCaseAscii(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char ca = *a, cb = *b;
    if (ca >= 'A' && ca <= 'Z') ca = static_cast<char>(ca - 'A' + 'a');
    if (cb >= 'A' && cb <= 'Z') cb = static_cast<char>(cb - 'A' + 'a');
    if (ca != cb) return false;
    if (ca == 0) return true;
  }
}

// An empty name on either side counts as a match, so a key known only by its hashes still finds an
// entry. Otherwise the base names decide.
bool NamesMatch(const char* keyName, const ResourceEntry& e) {
  if (keyName == nullptr || keyName[0] == 0 || e.name == nullptr || e.name[0] == 0) return true;
  char base[kBaseNameMax + 1];
  GetBaseName(base, keyName);
  return EqualNoCaseAscii(base, e.baseName);
}

void CopyKey(ResourceEntry* e, const ResourceKey* key) {
  e->nameHash = key->nameHash;
  e->typeHash = key->typeHash;
  e->type = key->type;
  if (key->name != nullptr) {
    GetBaseName(e->baseName, key->name);
    e->name = e->baseName;
  } else {
    e->baseName[0] = 0;
    e->name = nullptr;
  }
}

// Copies every field of `from` into `to`, keeping `to`'s name pointing at
// its own buffer.
void MoveEntry(ResourceEntry* to, const ResourceEntry& from) {
  *to = from;
  if (from.name != nullptr) to->name = to->baseName;
  // Listeners point back at their entry and must follow the move. Those `to` had before drop out
  // of its list, so the caller must have emptied it.
  for (ResourceListener* l = to->listeners; l != nullptr; l = l->mpNext) l->mpEntry = to;
}

// Probes from the home slot to the first free one. It does not check whether the key is already
// present, so callers search first. Null also means a full table.
ResourceEntry* CreateEntry(const ResourceKey* key) {
  // A name hash of 0 marks a free entry: such a key (only a damaged stream
  // file carries one) can have no entry of its own.
  if (key->nameHash == 0) return nullptr;
  ResourceManager& m = Manager();
  const int home = static_cast<int>(HomeOf(key->nameHash, key->typeHash));
  int i = home;
  do {
    if (m.entries[i].nameHash == 0) {
      const int bucket = BucketOf(key->nameHash, key->typeHash);
      // With home 64 and limit 66, filling slot 65 changes nothing and filling 67 raises the limit
      // to 67. Distances are compared, not indices, because a run may wrap past the table's end.
      if (Distance(i, home) > Distance(m.lastIndex[bucket], home)) m.lastIndex[bucket] = i;
      m.entries[i] = ResourceEntry();
      CopyKey(&m.entries[i], key);
      ++m.entryCount;
      return &m.entries[i];
    }
    i = (i + 1) % kResourceEntryCount;
  } while (i != home);
  return nullptr;
}

// The record comes back with nameHash 0 and still reads as free until the caller copies a key into
// it, so no other version may be taken before that.
ResourceEntry* TakeVersion() {
  ResourceManager& m = Manager();
  const int start = m.versionCursor;
  int i = start;
  do {
    if (m.versions[i].nameHash == 0) {
      m.versionCursor = i;
      m.versions[i] = ResourceEntry();
      ++m.versionCount;
      return &m.versions[i];
    }
    i = (i + 1) % kResourceVersionCount;
  } while (i != start);
  return nullptr;
}

void FreeVersion(ResourceEntry* v) {
  ResourceManager& m = Manager();
  *v = ResourceEntry();
  --m.versionCount;
  m.versionCursor = static_cast<int32_t>(v - m.versions);
}

// The primary entry whose version chain holds `v`.
ResourceEntry* PrimaryOf(ResourceEntry* v) {
  // Primaries with different names can share both hashes, so the chains are searched for v itself.
  // This needs v's hashes intact and must run before FreeVersion.
  ResourceManager& m = Manager();
  const int home = static_cast<int>(HomeOf(v->nameHash, v->typeHash));
  const int last = m.lastIndex[BucketOf(v->nameHash, v->typeHash)];
  for (int i = home;; i = (i + 1) % kResourceEntryCount) {
    ResourceEntry& e = m.entries[i];
    if (e.nameHash == v->nameHash && e.typeHash == v->typeHash) {
      for (ResourceEntry* c = e.nextVersion; c != nullptr; c = c->nextVersion) {
        if (c == v) return &e;
      }
    }
    if (i == last) return nullptr;
  }
}

// Frees the slot, or hands it to the next version so that the key can still be found. Neither path
// keeps the entry's listeners, so its list must be empty by now.
void FreePrimary(ResourceEntry* e) {
  ResourceManager& m = Manager();
  if (e->nextVersion != nullptr) {
    // The newest version takes the key's place; the key's reference count
    // belongs to the key and stays.
    ResourceEntry* newest = e->nextVersion;
    const int16_t references = e->references;
    // The copy brings the nextVersion link along, so a chain A, C, B becomes C, B.
    MoveEntry(e, *newest);
    e->references = references;
    FreeVersion(newest);
    return;
  }
  const int index = static_cast<int>(e - m.entries);
  const int home = static_cast<int>(HomeOf(e->nameHash, e->typeHash));
  const int bucket = BucketOf(e->nameHash, e->typeHash);
  *e = ResourceEntry();
  --m.entryCount;
  // If the freed slot was the limit, step back to the nearest entry of the same bucket, or to
  // home. With home 64, slot 67 freed, another bucket's entry at 66 and an own one at 65, the
  // limit becomes 65.
  if (m.lastIndex[bucket] == index && index != home) {
    int i = index;
    while (i != home) {
      i = (i - 1 + kResourceEntryCount) % kResourceEntryCount;
      const ResourceEntry& c = m.entries[i];
      if (c.nameHash != 0 && BucketOf(c.nameHash, c.typeHash) == bucket) break;
    }
    m.lastIndex[bucket] = i;
  }
}

// Unlinks a version record from its chain and frees it, or frees a primary.
void FreeEntry(ResourceEntry* e) {
  if (!IsVersionRecord(e)) {
    FreePrimary(e);
    return;
  }
  // Unlinking comes before FreeVersion, which wipes the hashes and link used here.
  if (ResourceEntry* primary = PrimaryOf(e)) {
    for (ResourceEntry* p = primary; p != nullptr; p = p->nextVersion) {
      if (p->nextVersion == e) {
        p->nextVersion = e->nextVersion;
        break;
      }
    }
  }
  FreeVersion(e);
}

bool SameBaseName(const char* keyName, const ResourceEntry& e) {
  const bool keyEmpty = keyName == nullptr || keyName[0] == 0;
  const bool entryEmpty = e.name == nullptr || e.name[0] == 0;
  if (keyEmpty || entryEmpty) return keyEmpty && entryEmpty;
  char base[kBaseNameMax + 1];
  GetBaseName(base, keyName);
  return EqualNoCaseAscii(base, e.baseName);
}

// The version of the key that holds `data`. An empty name matches any entry
// of its hashes, so versions of several names can share one chain and even
// one block; the version of exactly this name is taken first, so every
// delivered version can be removed by the key it came with.
void FindVersionForRemoval(const ResourceKey* key, const void* data, ResourceEntry** primary,
                           ResourceEntry** version) {
  ResourceManager& m = Manager();
  const int home = static_cast<int>(HomeOf(key->nameHash, key->typeHash));
  const int last = m.lastIndex[BucketOf(key->nameHash, key->typeHash)];
  *primary = *version = nullptr;
  // The first pass wants the same name; the second also accepts an empty name on either side. Both
  // demand the same data pointer.
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = home;; i = (i + 1) % kResourceEntryCount) {
      ResourceEntry& e = m.entries[i];
      if (e.nameHash != 0 && e.nameHash == key->nameHash && e.typeHash == key->typeHash) {
        for (ResourceEntry* c = &e; c != nullptr; c = c->nextVersion) {
          if (c->data == data && (pass == 0 ? SameBaseName(key->name, *c) : NamesMatch(key->name, *c))) {
            *primary = &e;
            *version = c;
            return;
          }
        }
      }
      if (i == last) break;
    }
  }
}

ResourceEntry* FindOrCreate(const ResourceKey* key) {
  ResourceEntry* e = FindResource(&Manager(), key);
  return e != nullptr ? e : CreateEntry(key);
}

int HandlerBucket(uint32_t hash) {
  return static_cast<int>((hash ^ (hash >> 8) ^ (hash >> 16) ^ (hash >> 24)) & 255u);
}

void UnlinkListener(ResourceEntry* e, ResourceListener* listener) {
  for (ResourceListener** p = &e->listeners; *p != nullptr; p = &(*p)->mpNext) {
    if (*p == listener) {
      *p = listener->mpNext;
      break;
    }
  }
  listener->mpNext = nullptr;
}

}  // namespace

uint32_t HashNameSeeded(const char* name) { return name == nullptr || name[0] == 0 ? 5381u : HashName(name); }

// Copies up to 127 bytes, then forces byte 126 to 0, so `out` needs at least 127 bytes. A trailing
// run of separators stays as one: "A//" becomes "a/".
void NormalisePath(const char* source, char* out) {
  if (source == nullptr) source = "";
  while (*source == '\\' || *source == '/') ++source;
  int n = 0;
  while (n < 127) {
    const char c = *source++;
    if (c == '\\' || c == '/') {
      while (*source == '\\' || *source == '/') ++source;
      out[n++] = '/';
      continue;
    }
    out[n++] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (c == 0) break;
  }
  out[126] = 0;
}

void MakeNamedPath(const char* source, NamedPath* out) {
  NormalisePath(source, out->text);
  out->hash = HashName(out->text);
}

void MakeResourceKey(ResourceKey* key, const char* name, const char* type) {
  if (name == nullptr) return;
  char base[kBaseNameMax + 1];
  GetBaseName(base, name);
  key->name = name;
  key->type = type;
  key->nameHash = StringHashUntil(base, 0);
  key->typeHash = StringHashUntil(type, 0);
}

TypeHandler::~TypeHandler() = default;
ResourceListener::~ResourceListener() = default;
void ResourceListener::OnLoaded(void*, uint32_t, ResourceEntry*) {}
void ResourceListener::OnUnloaded(void*, uint32_t, ResourceEntry*) {}
void ResourceListener::OnRebound(void*, uint32_t, ResourceEntry*) {}
bool ResourceListener::IsLoaded() const { return mpData != nullptr; }

ResourceManager* GetResourceManager() { return &Manager(); }

// Listeners are not told, and one still attached keeps its mpEntry. Type handlers stay registered.
void ClearResourceTable() {
  ResourceManager& m = Manager();
  for (ResourceEntry& e : m.entries) e = ResourceEntry();
  for (ResourceEntry& e : m.versions) e = ResourceEntry();
  for (int b = 0; b < kResourceBucketCount; ++b) m.lastIndex[b] = b * 32;
  m.entryCount = m.versionCount = m.versionCursor = 0;
}

void ClearTypeHandlers() {
  ResourceManager& m = Manager();
  for (TypeHandler*& h : m.buckets) h = nullptr;
  m.allHandlers = nullptr;
}

int ResourceEntriesInUse() { return Manager().entryCount; }
int ResourceVersionsInUse() { return Manager().versionCount; }

// Handlers go to the front of their bucket, so the last one registered is asked first. One leading
// dot is dropped: ".DaRe" and "DaRe" are the same type.
void RegisterTypeHandler(const char* typeName, TypeHandler* handler) {
  if (typeName == nullptr || handler == nullptr) return;
  ResourceManager& m = Manager();
  for (TypeHandler* h = m.allHandlers; h != nullptr; h = h->mpNextAll) {
    if (h == handler) return;  // linking it twice would loop the chains
  }
  if (*typeName == '.') ++typeName;
  handler->mTypeHash = StringHashUntil(typeName, 0);
  TypeHandler*& bucket = m.buckets[HandlerBucket(handler->mTypeHash)];
  handler->mpNextInBucket = bucket;
  bucket = handler;
  handler->mpNextAll = m.allHandlers;
  m.allHandlers = handler;
}

void UnregisterTypeHandler(TypeHandler* handler) {
  if (handler == nullptr) return;
  ResourceManager& m = Manager();
  for (TypeHandler** p = &m.buckets[HandlerBucket(handler->mTypeHash)]; *p != nullptr;
       p = &(*p)->mpNextInBucket) {
    if (*p == handler) {
      *p = handler->mpNextInBucket;
      break;
    }
  }
  for (TypeHandler** p = &m.allHandlers; *p != nullptr; p = &(*p)->mpNextAll) {
    if (*p == handler) {
      *p = handler->mpNextAll;
      break;
    }
  }
  handler->mpNextAll = handler->mpNextInBucket = nullptr;
}

// CanHandle reads the entry's block, so data, size and typeHash must be filled in before the call.
TypeHandler* FindTypeHandler(ResourceEntry* entry) {
  for (TypeHandler* h = Manager().buckets[HandlerBucket(entry->typeHash)]; h != nullptr;
       h = h->mpNextInBucket) {
    if (h->mTypeHash == entry->typeHash && h->CanHandle(entry->data, entry->size, entry)) return h;
  }
  return nullptr;
}

// Walks from home to the bucket's limit, over free slots and other buckets' entries alike. Names
// are compared with the primary only, not its versions.
ResourceEntry* FindResource(ResourceManager* manager, const ResourceKey* key) {
  if (manager == nullptr || key == nullptr) return nullptr;
  ResourceManager& m = *manager;
  const int home = static_cast<int>(HomeOf(key->nameHash, key->typeHash));
  const int last = m.lastIndex[BucketOf(key->nameHash, key->typeHash)];
  for (int i = home;; i = (i + 1) % kResourceEntryCount) {
    ResourceEntry& e = m.entries[i];
    // Equal hashes alone are not enough: a different base name is another
    // resource, and handing it out would deliver the wrong bytes.
    if (e.nameHash != 0 && e.nameHash == key->nameHash && e.typeHash == key->typeHash &&
        NamesMatch(key->name, e)) {
      return &e;
    }
    if (i == last) return nullptr;
  }
}

ResourceEntry* FindResourceVersion(const ResourceKey* key, const void* data) {
  for (ResourceEntry* e = FindResource(&Manager(), key); e != nullptr; e = e->nextVersion) {
    if (e->data == data) return e;
  }
  return nullptr;
}

// Creates an entry to wait in if the key has none; an active block is reported from inside this
// call. The listener must not be attached already, since its mpNext and mpEntry are overwritten.
void AttachResourceListener(ResourceManager*, const ResourceKey* key, ResourceListener* listener) {
  if (key == nullptr || listener == nullptr) return;
  ResourceEntry* e = FindOrCreate(key);
  if (e == nullptr) return;
  // With A held and B delivered after it, B sits behind the primary, so a new listener gets B
  // while earlier ones stay with A.
  if (e->nextVersion != nullptr) e = e->nextVersion;
  listener->mpNext = e->listeners;
  e->listeners = listener;
  listener->mpEntry = e;
  if (e->data != nullptr && (e->flags & kResourceActive) != 0) {
    listener->mpData = e->data;
    listener->mSize = e->size;
    listener->OnLoaded(e->data, e->size, e);
  } else {
    listener->mpData = nullptr;
    listener->mSize = 0;
  }
}

void DetachResourceListener(ResourceManager*, ResourceListener* listener) {
  if (listener == nullptr || listener->mpEntry == nullptr) return;
  ResourceEntry* e = listener->mpEntry;
  // The listener gets the real size here. While a removal is under way the size is already 0, so
  // detaching then sends no second notice.
  if (e->size != 0 && (e->flags & kResourceActive) != 0) {
    listener->OnUnloaded(e->data, e->size, e);
    listener->mpData = nullptr;
    listener->mSize = 0;
  }
  UnlinkListener(e, listener);
  listener->mpEntry = nullptr;
  // With data the entry stays until ResourceRemoved; without it, the last listener to leave frees
  // it. The reference count does not hold it.
  if (e->listeners == nullptr && e->data == nullptr) FreeEntry(e);
}

int32_t AddResourceReference(const ResourceKey* key) {
  ResourceEntry* e = FindOrCreate(key);
  if (e == nullptr) return 0;
  ++e->references;
  return e->references;
}

void ResourceArrived(const ResourceKey* key, void* data, uint32_t size) {
  if (key->nameHash == 0) {
    Plim::PrintChannel(Plim::kPrintChStream, "Resource %s has no name hash: not registered\n",
                       key->name != nullptr ? key->name : "(unnamed)");
    qn::core::filesystem::Alert("resource %s refused: it has no name hash; it is not available",
                                key->name != nullptr ? key->name : "(unnamed)");
    return;
  }
  ResourceEntry* primary = FindResource(&Manager(), key);
  ResourceEntry* e = nullptr;
  // The block goes into a new entry, into one that waits without data, or into a version record
  // behind a primary that still holds a block. In the last case the primary's listeners hear
  // nothing yet and stay with the older block.
  if (primary == nullptr) {
    e = CreateEntry(key);
  } else if (primary->data == nullptr) {
    e = primary;
  } else {
    e = TakeVersion();
    if (e != nullptr) {
      // Placed directly behind the primary: after arrivals A, B and C the chain reads A, C, B.
      e->nextVersion = primary->nextVersion;
      primary->nextVersion = e;
    }
  }
  if (e == nullptr) {
    Plim::PrintChannel(Plim::kPrintChStream, "Resource table full: %s not registered\n",
                       key->name != nullptr ? key->name : "(unnamed)");
    qn::core::filesystem::Alert("resource %s refused: the resource table is full; it is not available",
                                key->name != nullptr ? key->name : "(unnamed)");
    return;
  }
  // These must be set before FindTypeHandler reads them. CopyKey also marks a version record as
  // taken and gives a reused entry its type back.
  e->data = data;
  e->size = size;
  CopyKey(e, key);
  TypeHandler* handler = FindTypeHandler(e);
  e->flags = kResourceActive;
  // Activate is asked only if Load says yes. A refusal replaces the active flag but keeps the
  // data, so the key counts as loaded and failed, and ResourceRemoved skips Deactivate and Unload.
  if (handler != nullptr && (!handler->Load(data, size, e) || !handler->Activate(data, size, e))) {
    e->flags = kResourceRefused;
    // "name.type", or the bare name when the key has no type.
    const bool typed = key->type != nullptr && key->type[0] != '\0';
    const char* name = e->name != nullptr ? e->name : "(unnamed)";
    Plim::PrintChannel(Plim::kPrintChStream, "Type handler refused resource %s%s%s\n", name, typed ? "." : "",
                       typed ? key->type : "");
    qn::core::filesystem::Alert(
        "resource %s%s%s refused: its data is not valid for its type; it is not available", name,
        typed ? "." : "", typed ? key->type : "");
    return;
  }
  for (ResourceListener* l = e->listeners; l != nullptr; l = l->mpNext) {
    l->mpData = data;
    l->mSize = size;
    l->OnLoaded(data, size, e);
  }
}

void ResourceRemoved(const ResourceKey* key, void* data) {
  ResourceEntry* primary = nullptr;
  ResourceEntry* v = nullptr;
  FindVersionForRemoval(key, data, &primary, &v);
  // A flag, not the size, marks a removal under way: an empty asset has size
  // 0 from the start and must still be removable.
  if (v == nullptr || (v->flags & kResourceRemoving) != 0) return;
  const uint32_t size = v->size;
  v->size = 0;
  v->flags |= kResourceRemoving;
  if ((v->flags & kResourceActive) != 0) {
    for (ResourceListener* l = v->listeners; l != nullptr; l = l->mpNext) {
      l->OnUnloaded(data, 0, v);
      l->mpData = nullptr;
      l->mSize = 0;
    }
    // The handler is looked up again, not remembered. CanHandle now sees size 0, so its answer
    // must not depend on the size if the same handler is to undo its work.
    if (TypeHandler* handler = FindTypeHandler(v)) {
      if (handler->Deactivate(data, size, v)) handler->Unload(data, size, v);
    }
  }
  v->flags = 0;
  v->data = nullptr;
  v->size = 0;
  // The base name stays: an emptied entry that keeps listeners must not
  // match a different resource that merely shares its hashes.
  v->type = nullptr;
  v->owner = nullptr;

  // Starts at the primary, not at v, so an older block can take over when a newer one goes.
  // Refused and empty versions are passed over.
  ResourceEntry* other = primary;
  while (other != nullptr &&
         !(other != v && other->data != nullptr && (other->flags & kResourceActive) != 0)) {
    other = other->nextVersion;
  }
  if (other != nullptr) {
    while (ResourceListener* l = v->listeners) {
      // Taken off v before the callback and linked to `other` after it, since both lists use
      // mpNext. Pushing to the front reverses their order.
      v->listeners = l->mpNext;
      l->mpEntry = other;
      l->mpData = other->data;
      l->mSize = other->size;
      l->OnRebound(other->data, other->size, other);
      l->mpNext = other->listeners;
      other->listeners = l;
    }
    // v has no listeners left, as freeing requires. If v is the primary, the next version is moved
    // into its slot and the mpEntry of that version's listeners is updated again.
    FreeEntry(v);
    return;
  }
  // With listeners waiting, the emptied entry stays; a primary left like this takes the key's next
  // arrival.
  if (v->listeners == nullptr) FreeEntry(v);
}

static ResourceEntry* FindByNames(const char* name, const char* type) {
  ResourceKey key;
  MakeResourceKey(&key, name, type);
  return FindResource(&Manager(), &key);
}

// True for a refused block too, since only the data pointer is checked. An entry that merely waits
// for data counts as not loaded.
bool IsResourceLoaded(const char* name, const char* type) {
  if (name == nullptr || type == nullptr) return false;
  const ResourceEntry* e = FindByNames(name, type);
  return e != nullptr && e->data != nullptr;
}

bool IsResourceNotLoaded(const char* name, const char* type) { return !IsResourceLoaded(name, type); }

bool IsResourceFailed(const char* name, const char* type) {
  if (name == nullptr || type == nullptr) return false;
  const ResourceEntry* e = FindByNames(name, type);
  return e != nullptr && e->data != nullptr && (e->flags & kResourceRefused) != 0;
}

uintptr_t GetCurrentDelivery() { return Manager().currentDelivery; }
uintptr_t SetCurrentDelivery(uintptr_t value) {
  const uintptr_t previous = Manager().currentDelivery;
  Manager().currentDelivery = value;
  return previous;
}

}  // namespace SAS
