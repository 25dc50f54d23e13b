/*
 * Lends each storage handler one of a fixed array of forwarders, which the streaming table calls
 * in its place. A null target marks a forwarder as free, and registration, removal, counting and
 * destruction all go by that one field. The table is given the forwarder's address, so a forwarder
 * is taken out of the table before its target is cleared for reuse.
 */
#include "gameplay/storage/streaming_handler_registry.h"

#include "framework/text/name_hash.h"
#include "services/core/print.h"

namespace Storage {
namespace {

// The hash the streaming table files a type name under.
uint32_t TypeHashOf(const char* type_name) {
  // One leading dot is dropped, so ".ICO" and "ICO" hash alike.
  if (*type_name == '.') ++type_name;
  return StringHashUntil(type_name, 0);
}

}  // namespace

StreamingHandlerRegistry::~StreamingHandlerRegistry() {
  for (Forwarder& forwarder : forwarders_) {
    if (forwarder.target == nullptr) continue;
    SAS::UnregisterTypeHandler(&forwarder);
    forwarder.target = nullptr;
  }
}

void StreamingHandlerRegistry::RegisterHandler(const char* type_name, MemCardIconHandler* handler) {
  if (type_name == nullptr || handler == nullptr) return;
  for (Forwarder& forwarder : forwarders_) {
    if (forwarder.target != nullptr) continue;
    forwarder.target = handler;
    SAS::RegisterTypeHandler(type_name, &forwarder);
    return;
  }
  Plim::PrintChannel(Plim::kPrintChAlert, "storage: no room to register the %s handler\n", type_name);
}

void StreamingHandlerRegistry::UnregisterHandler(const char* type_name, MemCardIconHandler* handler) {
  if (type_name == nullptr || handler == nullptr) return;
  const uint32_t type_hash = TypeHashOf(type_name);
  for (Forwarder& forwarder : forwarders_) {
    // One handler may hold several forwarders under different type names, so the pointer alone
    // does not pick the right one. Only the first match goes: a pair registered twice needs two
    // calls.
    if (forwarder.target != handler || forwarder.mTypeHash != type_hash) continue;
    SAS::UnregisterTypeHandler(&forwarder);
    forwarder.target = nullptr;
    return;
  }
}

int StreamingHandlerRegistry::registered() const {
  int n = 0;
  for (const Forwarder& forwarder : forwarders_) n += forwarder.target != nullptr ? 1 : 0;
  return n;
}

bool StreamingHandlerRegistry::Forwarder::CanHandle(void* data, uint32_t size, SAS::ResourceEntry* entry) {
  // The null test comes first, so a free forwarder answers false without touching the entry.
  return target != nullptr && target->CanHandle(data, size, entry->name);
}

bool StreamingHandlerRegistry::Forwarder::Load(void* data, uint32_t size, SAS::ResourceEntry* entry) {
  return target != nullptr && target->Load(data, size, entry->name);
}

bool StreamingHandlerRegistry::Forwarder::Unload(void* data, uint32_t size, SAS::ResourceEntry* entry) {
  return target != nullptr && target->Unload(data, size, entry->name);
}

bool StreamingHandlerRegistry::Forwarder::Activate(void* data, uint32_t size, SAS::ResourceEntry* entry) {
  return target != nullptr && target->Activate(data, size, entry->name);
}

bool StreamingHandlerRegistry::Forwarder::Deactivate(void* data, uint32_t size, SAS::ResourceEntry* entry) {
  return target != nullptr && target->Deactivate(data, size, entry->name);
}

}  // namespace Storage
