/*
 * Turns a numeric message identifier into display text, and keeps a linked list of the icon
 * resources that have been activated. A message goes from identifier to key name, through the
 * optional filter, into the case-insensitive name hash and then to the finder, whose text is
 * copied into the object's own buffer. Icons arrive through one shared handler, which passes
 * activation and deactivation on to the current list. The static entry points reach both objects
 * through global pointers, so constructors and destructors must keep those pointers right.
 */
#include "framework/storage/memcard_messages.h"

#include <cstring>
#include <new>
#include <utility>

#include "framework/memory/memory_handler.h"
#include "framework/text/name_hash.h"
#include "services/core/print.h"

namespace {

MemCardMessages* g_messages = nullptr;
MemCardIconList* g_icons = nullptr;

constexpr char16_t kFallbackText[] = u"PMC";

// Key names by message identifier (1-14).
constexpr const char* kKeys[] = {nullptr,
                                 "MCM_MEMCARD_MESSAGES_VERSION",
                                 "MCM_COMPATIBLE_PLIMMEMCARD_VERSION",
                                 "MSG_YES",
                                 "MSG_NO",
                                 "MSG_CONTINUE",
                                 "MSG_HARDDRIVE_NAME",
                                 "MSG_SAVE_OVERWRITE_CONFIRM",
                                 "MSG_SAVE_COMPLETE",
                                 "MSG_SAVE_FAILED",
                                 "MSG_LOAD_COMPLETE",
                                 "MSG_LOAD_FAILED",
                                 "MSG_DELETE_CONFIRM",
                                 "MSG_DELETE_COMPLETE",
                                 "MSG_DELETE_FAILED"};
// Slot 0 is a null filler that lets an identifier index the table directly; it is counted, which
// makes this 15.
constexpr int32_t kKeyCount = static_cast<int32_t>(sizeof kKeys / sizeof kKeys[0]);

ITaggedAllocator* HeapOrDefault(ITaggedAllocator* heap) {
  return heap != nullptr ? heap : MemoryHandler::GetDefaultTaggedAllocator();
}

void* AllocTagged(ITaggedAllocator* heap, size_t size, const char* tag) {
  const AllocParam params(AllocTag::Name, tag);
  return heap->AllocWithParams(size, &params);
}

// The constructor runs only once memory has been obtained, so a refusing heap leaves the global
// pointers as they were.
template <class T, class... Args>
T* MakeOn(ITaggedAllocator* heap, const char* tag, Args&&... args) {
  heap = HeapOrDefault(heap);
  void* memory = AllocTagged(heap, sizeof(T), tag);
  if (memory == nullptr) {
    Plim::PrintChannel(Plim::kPrintChAlert, "storage: no memory for %s\n", tag);
    return nullptr;
  }
  return new (memory) T(std::forward<Args>(args)...);
}

// T must be the exact type that was allocated, because its size is handed back to the heap.
template <class T>
void DestroyOn(ITaggedAllocator* heap, T* object) {
  object->~T();
  heap->Free(object, sizeof(T));
}

}  // namespace

MemCardMessages* MemCardMessages::Create(ITaggedAllocator* heap, StringTableFinder finder,
                                         StringKeyFilter filter) {
  MemCardMessages* messages =
      MakeOn<MemCardMessages>(heap, "StorageSystem::Init::Localisation", finder, filter);
  // MakeOn resolves a null heap only in its own copy of the pointer, so it is resolved again here
  // for Destroy to use.
  if (messages != nullptr) messages->heap_ = HeapOrDefault(heap);
  return messages;
}

void MemCardMessages::Destroy(MemCardMessages* messages) {
  if (messages != nullptr) DestroyOn(messages->heap_, messages);
}

MemCardMessages::MemCardMessages(StringTableFinder finder, StringKeyFilter filter)
    : finder_(finder), filter_(filter) {
  g_messages = this;
}

MemCardMessages::~MemCardMessages() {
  // An older object destroyed after a newer one was made must not clear the newer one's pointer.
  if (g_messages == this) g_messages = nullptr;
}

MemCardMessages* MemCardMessages::Get() { return g_messages; }

const char16_t* MemCardMessages::Text(int32_t id) {
  return g_messages != nullptr ? g_messages->Lookup(id) : kFallbackText;
}

const char* MemCardMessages::KeyOf(int32_t id) const { return id > 0 && id < kKeyCount ? kKeys[id] : ""; }

// An unknown identifier goes on as the key "", which the filter sees as well; a null answer from
// the filter keeps the key unchanged.
const char16_t* MemCardMessages::Lookup(int32_t id) {
  const char* key = KeyOf(id);
  if (filter_ != nullptr) {
    const char* filtered = filter_(key);
    if (filtered != nullptr) key = filtered;
  }
  const char16_t* found = finder_ != nullptr ? finder_(HashNameNoCase(key)) : nullptr;
  if (found == nullptr) return kFallbackText;
  size_t n = 0;
  // Room is kept for the terminator: at most 1023 units are copied, so n ends no higher than the
  // last index of text_.
  while (n + 1 < kTextUnits && found[n] != u'\0') {
    text_[n] = found[n];
    ++n;
  }
  text_[n] = u'\0';
  return text_;
}

bool MemCardIconHandler::CanHandle(const void*, uint32_t, const char*) { return true; }
bool MemCardIconHandler::Load(const void*, uint32_t, const char*) { return true; }
bool MemCardIconHandler::Unload(const void*, uint32_t, const char*) { return true; }

bool MemCardIconHandler::Activate(const void* data, uint32_t size, const char* resource_name) {
  // With no list alive the icon is dropped, yet the handler still answers true.
  if (MemCardIconList* list = MemCardIconList::Get()) list->Add(data, size, resource_name);
  return true;
}

bool MemCardIconHandler::Deactivate(const void* data, uint32_t, const char*) {
  if (MemCardIconList* list = MemCardIconList::Get()) list->Remove(data);
  return true;
}

MemCardIconList* MemCardIconList::Create(ITaggedAllocator* heap, TypeHandlerRegistry* registry) {
  MemCardIconList* list = MakeOn<MemCardIconList>(heap, "StorageSystem::Init::Icon", registry, heap);
  if (list != nullptr) list->own_heap_ = HeapOrDefault(heap);
  return list;
}

void MemCardIconList::Destroy(MemCardIconList* list) {
  if (list != nullptr) DestroyOn(list->own_heap_, list);
}

MemCardIconList::MemCardIconList(TypeHandlerRegistry* registry, ITaggedAllocator* heap)
    : registry_(registry), heap_(HeapOrDefault(heap)) {
  g_icons = this;
  if (registry_ != nullptr) registry_->RegisterHandler("ICO", Handler());
}

MemCardIconList::~MemCardIconList() {
  // Unregistering comes first, so the registry has let go of the handler before the records are
  // freed.
  if (registry_ != nullptr) registry_->UnregisterHandler("ICO", Handler());
  while (first_ != nullptr) {
    MemCardIconNode* node = first_;
    // The link is read before the node that holds it is freed.
    first_ = node->next;
    heap_->Free(node->icon, sizeof(MemCardIcon));
    MemoryHandler::Free(node);
  }
  if (g_icons == this) g_icons = nullptr;
}

MemCardIconList* MemCardIconList::Get() { return g_icons; }

MemCardIconHandler* MemCardIconList::Handler() {
  static MemCardIconHandler handler;
  return &handler;
}

// Only the data pointer is kept, and it is the key that Remove looks for. Adding the same data
// twice makes two records.
void MemCardIconList::Add(const void* data, uint32_t size, const char* resource_name) {
  void* record = AllocTagged(heap_, sizeof(MemCardIcon), "ZORM::MEMCARD::Icon::RegisterAsset");
  if (record == nullptr) return;
  void* node =
      MemoryHandler::Alloc(sizeof(MemCardIconNode), "MemCard::Dynamic::IconList", __FILE__, __LINE__);
  if (node == nullptr) {
    // Without a node nothing would refer to the record, so it goes back to the heap it came from.
    heap_->Free(record, sizeof(MemCardIcon));
    return;
  }
  // The braces zero the whole record, so the strncpy below, limited to 31 characters, always
  // leaves a terminator in name.
  MemCardIcon* icon = new (record) MemCardIcon{};
  const char* name = resource_name != nullptr ? resource_name : "";
  // "memcard\icons\icon_a" becomes "icon_a"; a name without a backslash is kept whole.
  if (const char* slash = std::strrchr(name, '\\')) name = slash + 1;
  std::strncpy(icon->name, name, sizeof icon->name - 1);
  icon->data = data;
  icon->size = size;
  first_ = new (node) MemCardIconNode{first_, icon};
}

bool MemCardIconList::Remove(const void* data) {
  // link points at the pointer that leads to the node, so the first node and later ones are
  // unlinked the same way. With duplicate data the newest record goes and the search stops.
  for (MemCardIconNode** link = &first_; *link != nullptr; link = &(*link)->next) {
    MemCardIconNode* node = *link;
    if (node->icon->data != data) continue;
    *link = node->next;
    heap_->Free(node->icon, sizeof(MemCardIcon));
    MemoryHandler::Free(node);
    return true;
  }
  return false;
}

size_t MemCardIconList::Count() const {
  size_t n = 0;
  for (const MemCardIconNode* node = first_; node != nullptr; node = node->next) ++n;
  return n;
}
