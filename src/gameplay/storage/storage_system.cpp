#include "gameplay/storage/storage_system.h"

namespace Storage {

System* System::sInstance = nullptr;

System::System() { sInstance = this; }
System::~System() {
  if (sInstance == this) sInstance = nullptr;
}
ModuleResult System::Start() {
  started = true;
  return ModuleResult::Done;
}
ModuleResult System::Stop() {
  started = false;
  return ModuleResult::Done;
}

}  // namespace Storage
