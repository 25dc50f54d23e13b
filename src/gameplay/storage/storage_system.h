// The game's storage-system module as the start-up sees it: created by the
// game services, started and stopped directly by them. The save heaps and
// the memory-card interface behind it come with the storage work. Main
// thread only.
#pragma once

#include "framework/module/module.h"

namespace Storage {

class System : public Module {
 public:
  System();
  ~System() override;
  static System* sInstance;
  const char* GetName() const override { return "StorageSystem"; }
  ModuleResult Start() override;
  ModuleResult Stop() override;
  bool started = false;
};

}  // namespace Storage
