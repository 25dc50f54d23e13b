#include "services/thread/singleton_manager.h"

#include <cstring>

#include "services/format/print_engine.h"
#include "services/thread/thread.h"

namespace qn::core {

namespace {

// Where the process's record is published to its modules (in place of an
// environment variable holding its address).
SingletonRegistry* gPublished = nullptr;

// No process id reaches this library; the name only has to be unique among
// the named mutexes of this process, whose table is process-local.
constexpr uint32_t kProcessTag = 0;

}  // namespace

const char* SingletonManager::MutexName() {
  static char name[32] = {};
  if (name[0] == 0) Snprintf(name, sizeof(name), "SingleMgrMutex%08x", kProcessTag);
  return name;
}

SingletonManager& SingletonManager::ThisModule() {
  static SingletonManager module;
  return module;
}

bool SingletonManager::Acquire() { return ThisModule().Join(); }
void SingletonManager::Release() { ThisModule().Leave(); }

bool SingletonManager::Join() {
  if (registry_ != nullptr) return true;
  MutexParameters params;
  params.intraProcess = false;
  std::strncpy(params.name, MutexName(), sizeof(params.name) - 1);
  // The name is longer than the field; the table keys on what fits.
  Mutex mutex(&params);
  if (mutex.Lock(kWaitForever) < 0) {
    Leave();
    return false;
  }
  if (gPublished == nullptr) gPublished = new SingletonRegistry();  // tag: SingletonManager
  SingletonRegistry* record = gPublished;
  record->references.fetch_add(1);
  mutex.Unlock();
  registry_ = record;
  joins_.fetch_add(1);
  return true;
}

void SingletonManager::Leave() {
  if (joins_.fetch_sub(1) - 1 != 0) {
    if (joins_.load() < 0) joins_.store(0);
    return;
  }
  if (registry_ != nullptr) {
    MutexParameters params;
    params.intraProcess = false;
    std::strncpy(params.name, MutexName(), sizeof(params.name) - 1);
    Mutex mutex(&params);
    mutex.Lock(kWaitForever);
    if (registry_->references.fetch_sub(1) == 1) {
      if (gPublished == registry_) gPublished = nullptr;
      delete registry_;
    }
    mutex.Unlock();
    registry_ = nullptr;
  }
}

}  // namespace qn::core
