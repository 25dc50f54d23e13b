// The storage module's two small services for the save store: the message
// table that turns the save store's message identifiers into texts from the
// game's string tables, and the list of memory-card icon resources ("ICO")
// that are active.
//
// Each is one object made by the game's storage system at start-up on its
// storage heap (Create) and reached through a process-wide pointer that its
// constructor sets and its destructor clears. Icon records come from the
// same heap, the list's nodes from the default allocator; an icon whose
// record or node is refused is not listed. Main thread only. A message
// identifier without a key or a key without a string-table text gives the
// text "PMC"; an icon name longer than 31 characters is cut.
#ifndef ZANVIL_FRAMEWORK_STORAGE_MEMCARD_MESSAGES_H_
#define ZANVIL_FRAMEWORK_STORAGE_MEMCARD_MESSAGES_H_

#include <cstddef>
#include <cstdint>

#include "framework/memory/allocator.h"
#include "framework/text/wide_text.h"

// StringTableFinder (framework/text) looks a text up in the loaded string
// tables by the HashNameNoCase of its key.
// The string service's optional key filter: maps a key name to the one to look up.
using StringKeyFilter = const char* (*)(const char* key);

class MemCardMessages {
 public:
  static constexpr size_t kTextUnits = 1024;

  // Made on the heap (null: the default allocator) with the tag
  // "StorageSystem::Init::Localisation"; null when the heap refuses.
  static MemCardMessages* Create(ITaggedAllocator* heap, StringTableFinder finder,
                                 StringKeyFilter filter = nullptr);
  // Destroys an object made by Create and gives its memory back.
  static void Destroy(MemCardMessages* messages);

  explicit MemCardMessages(StringTableFinder finder, StringKeyFilter filter = nullptr);
  ~MemCardMessages();
  MemCardMessages(const MemCardMessages&) = delete;
  MemCardMessages& operator=(const MemCardMessages&) = delete;

  static MemCardMessages* Get();
  // The message text function handed to the save store. The text stays valid
  // until the next call; "PMC" when nothing is found or no table exists.
  static const char16_t* Text(int32_t id);

  // The key name of an identifier; "" for an unknown one.
  const char* KeyOf(int32_t id) const;

 private:
  const char16_t* Lookup(int32_t id);

  ITaggedAllocator* heap_ = nullptr;  // where Create took the object from
  StringTableFinder finder_;
  StringKeyFilter filter_;
  char16_t text_[kTextUnits] = {};
};

// One active "ICO" resource.
struct MemCardIcon {
  uint32_t words[2];
  char name[32];  // the resource name after its last backslash
  const void* data;
  uint32_t size;
};

struct MemCardIconNode {
  MemCardIconNode* next;
  MemCardIcon* icon;
};

// The streaming type-handler operations for "ICO" resources, each taking the
// resource's data, size and name and answering whether it was handled.
class MemCardIconHandler {
 public:
  virtual bool CanHandle(const void* data, uint32_t size, const char* resource_name);
  virtual bool Load(const void* data, uint32_t size, const char* resource_name);
  virtual bool Unload(const void* data, uint32_t size, const char* resource_name);
  virtual bool Activate(const void* data, uint32_t size, const char* resource_name);
  virtual bool Deactivate(const void* data, uint32_t size, const char* resource_name);
  virtual ~MemCardIconHandler() = default;
};

// Where type handlers are registered by type name; the streaming system
// provides it. Null means the icons are not streamed.
class TypeHandlerRegistry {
 public:
  virtual void RegisterHandler(const char* type_name, MemCardIconHandler* handler) = 0;
  virtual void UnregisterHandler(const char* type_name, MemCardIconHandler* handler) = 0;

 protected:
  virtual ~TypeHandlerRegistry() = default;
};

class MemCardIconList {
 public:
  // Made on the heap (null: the default allocator) with the tag
  // "StorageSystem::Init::Icon"; null when the heap refuses.
  static MemCardIconList* Create(ITaggedAllocator* heap, TypeHandlerRegistry* registry);
  // Destroys an object made by Create and gives its memory back.
  static void Destroy(MemCardIconList* list);

  // Records come from the heap ("ZORM::MEMCARD::Icon::RegisterAsset"; null:
  // the default allocator), nodes from the default allocator
  // ("MemCard::Dynamic::IconList").
  explicit MemCardIconList(TypeHandlerRegistry* registry, ITaggedAllocator* heap = nullptr);
  ~MemCardIconList();
  MemCardIconList(const MemCardIconList&) = delete;
  MemCardIconList& operator=(const MemCardIconList&) = delete;

  static MemCardIconList* Get();
  // The handler registered for "ICO" (one object for the process).
  static MemCardIconHandler* Handler();

  void Add(const void* data, uint32_t size, const char* resource_name);
  // Removes the record of this data; false when there is none.
  bool Remove(const void* data);
  // The records, newest first.
  const MemCardIconNode* First() const { return first_; }
  size_t Count() const;

 private:
  TypeHandlerRegistry* registry_;
  ITaggedAllocator* heap_;
  ITaggedAllocator* own_heap_ = nullptr;  // where Create took the object from
  MemCardIconNode* first_ = nullptr;
};

#endif  // ZANVIL_FRAMEWORK_STORAGE_MEMCARD_MESSAGES_H_
