// Two small framework pieces created beside the input system: the graph
// system, a singleton that holds the default tagged allocator and gives the
// core libraries their default allocator (the shape allocator over the video
// partition) when they have none yet, and `CriticalSection`, a recursive
// lock with explicit Init and Destroy for code that owns one as a plain
// member.
//
// Threading: the graph system is created and destroyed on the main thread;
// a critical section may be entered from any thread once initialised.
#ifndef ZANVIL_FRAMEWORK_INPUT_EVENTS_GRAPH_SYSTEM_H_
#define ZANVIL_FRAMEWORK_INPUT_EVENTS_GRAPH_SYSTEM_H_

#include "framework/memory/allocator.h"
#include "services/core/core_threads.h"

// The core libraries' default-allocator hook; null until someone sets it.
void SetDefaultAllocator(ITaggedAllocator* allocator);
ITaggedAllocator* GetDefaultAllocatorHook();

class PlimGraphSystem {
 public:
  // Null `allocator`: the memory handler's default tagged allocator.
  explicit PlimGraphSystem(ITaggedAllocator* allocator);
  ~PlimGraphSystem();
  PlimGraphSystem(const PlimGraphSystem&) = delete;
  PlimGraphSystem& operator=(const PlimGraphSystem&) = delete;

  static PlimGraphSystem* Instance();
  ITaggedAllocator* Allocator() const { return allocator_; }

 private:
  ITaggedAllocator* allocator_;
};

class CriticalSection {
 public:
  bool Init() { return Plim::CriticalSectionInit(&record_); }
  void Destroy() { Plim::CriticalSectionDelete(&record_); }
  void Enter() { Plim::CriticalSectionEnter(&record_); }
  void Leave() { Plim::CriticalSectionLeave(&record_); }

 private:
  Plim::CriticalSectionRecord record_ = {};
};

#endif  // ZANVIL_FRAMEWORK_INPUT_EVENTS_GRAPH_SYSTEM_H_
