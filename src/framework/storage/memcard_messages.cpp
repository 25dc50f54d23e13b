#include "framework/storage/memcard_messages.h"

#include <cstring>

#include "framework/text/name_hash.h"

namespace {

MemCardMessages* g_messages = nullptr;
MemCardIconList* g_icons = nullptr;

constexpr char16_t kFallbackText[] = u"PMC";

}  // namespace

MemCardMessages::MemCardMessages(StringTableFinder finder, StringKeyFilter filter)
    : keys_{{1, "MCM_MEMCARD_MESSAGES_VERSION"},
            {2, "MCM_COMPATIBLE_PLIMMEMCARD_VERSION"},
            {3, "MSG_YES"},
            {4, "MSG_NO"},
            {5, "MSG_CONTINUE"},
            {6, "MSG_HARDDRIVE_NAME"},
            {7, "MSG_SAVE_OVERWRITE_CONFIRM"},
            {8, "MSG_SAVE_COMPLETE"},
            {9, "MSG_SAVE_FAILED"},
            {10, "MSG_LOAD_COMPLETE"},
            {11, "MSG_LOAD_FAILED"},
            {12, "MSG_DELETE_CONFIRM"},
            {13, "MSG_DELETE_COMPLETE"},
            {14, "MSG_DELETE_FAILED"}},
      finder_(finder),
      filter_(filter) {
  g_messages = this;
}

MemCardMessages::~MemCardMessages() {
  if (g_messages == this) g_messages = nullptr;
}

MemCardMessages* MemCardMessages::Get() { return g_messages; }

const char16_t* MemCardMessages::Text(int32_t id) {
  return g_messages != nullptr ? g_messages->Lookup(id) : kFallbackText;
}

const char* MemCardMessages::KeyOf(int32_t id) const {
  const auto it = keys_.find(id);
  return it != keys_.end() ? it->second : "";
}

const char16_t* MemCardMessages::Lookup(int32_t id) {
  const char* key = KeyOf(id);
  if (filter_ != nullptr) {
    const char* filtered = filter_(key);
    if (filtered != nullptr) key = filtered;
  }
  const char16_t* found = finder_ != nullptr ? finder_(HashNameNoCase(key)) : nullptr;
  if (found == nullptr) return kFallbackText;
  size_t n = 0;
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
  if (MemCardIconList* list = MemCardIconList::Get()) list->Add(data, size, resource_name);
  return true;
}

bool MemCardIconHandler::Deactivate(const void* data, uint32_t, const char*) {
  if (MemCardIconList* list = MemCardIconList::Get()) list->Remove(data);
  return true;
}

MemCardIconList::MemCardIconList(TypeHandlerRegistry* registry) : registry_(registry) {
  g_icons = this;
  if (registry_ != nullptr) registry_->RegisterHandler("ICO", Handler());
}

MemCardIconList::~MemCardIconList() {
  if (registry_ != nullptr) registry_->UnregisterHandler("ICO", Handler());
  icons_.clear();
  if (g_icons == this) g_icons = nullptr;
}

MemCardIconList* MemCardIconList::Get() { return g_icons; }

MemCardIconHandler* MemCardIconList::Handler() {
  static MemCardIconHandler handler;
  return &handler;
}

void MemCardIconList::Add(const void* data, uint32_t size, const char* resource_name) {
  MemCardIcon icon{};
  const char* name = resource_name != nullptr ? resource_name : "";
  if (const char* slash = std::strrchr(name, '\\')) name = slash + 1;
  std::strncpy(icon.name, name, sizeof icon.name - 1);
  icon.data = data;
  icon.size = size;
  icons_.push_front(icon);
}

bool MemCardIconList::Remove(const void* data) {
  for (auto it = icons_.begin(); it != icons_.end(); ++it) {
    if (it->data == data) {
      icons_.erase(it);
      return true;
    }
  }
  return false;
}
