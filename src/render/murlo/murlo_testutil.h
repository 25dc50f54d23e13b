// A Murlo store for tests and benches: the nine "PartitionMurlo*" partitions
// with the game's own sizes (twice the room for types, so that tests can
// register their own) in a memory map of their own, the small-object heap
// for names, and a started MurloModule. Reports of the map are kept for
// the test to read. One at a time (the map host and the heap are
// process-wide); main thread.
#ifndef ZANVIL_RENDER_MURLO_MURLO_TESTUTIL_H_
#define ZANVIL_RENDER_MURLO_MURLO_TESTUTIL_H_

#include <memory>
#include <string>
#include <vector>

#include "framework/memory/memory_map.h"
#include "framework/memory/testing/recording_map_host.h"
#include "render/murlo/murlo_types.h"

namespace murlo_testkit {

class MurloTestStore {
 public:
  // start: run the module's Init (else the caller does).
  explicit MurloTestStore(bool start = true);
  ~MurloTestStore();
  MurloTestStore(const MurloTestStore&) = delete;
  MurloTestStore& operator=(const MurloTestStore&) = delete;

  MurloModule& module() { return module_; }
  MemoryPartition* Find(const char* name);
  const std::vector<std::string>& errors() const;

 private:
  std::unique_ptr<memory_testkit::RecordingMapHost> host_;
  MemoryMap map_;
  MemoryGroup group_;
  MemoryContainer container_;
  std::vector<std::unique_ptr<MemoryPartition>> partitions_;
  MurloModule module_;
};

}  // namespace murlo_testkit

#endif  // ZANVIL_RENDER_MURLO_MURLO_TESTUTIL_H_
