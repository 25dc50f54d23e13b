// Helpers shared by the engine's tests: a report sink that records messages
// and a partition that counts what it hands out.
#ifndef PHYSICS_ENGINE_P2_TEST_SUPPORT_H_
#define PHYSICS_ENGINE_P2_TEST_SUPPORT_H_

#include <cstdlib>
#include <string>
#include <vector>

#include "physics/engine/p2_memory.h"

// The sink lambda captures nothing, so the messages live in a static list shared by all instances.
// A new capture clears that list, and the destructor uninstalls the sink, so two captures must not
// overlap.
class ReportCapture {
 public:
  ReportCapture() {
    Messages().clear();
    p2SetReportFunction([](const char* message) { Messages().push_back(message); });
  }
  ~ReportCapture() { p2SetReportFunction(nullptr); }
  static std::vector<std::string>& Messages() {
    static std::vector<std::string> messages;
    return messages;
  }
  bool Saw(const std::string& part) const {
    for (const std::string& m : Messages()) {
      if (m.find(part) != std::string::npos) return true;
    }
    return false;
  }
};

class CountingPartition : public p2PartitionAllocator {
 public:
  void* Allocate(size_t size, const char* source, int line) override {
    lastSource = source;
    lastLine = line;
    // A negative limit means no limit. With limit 100 and 80 held, a request for 32 is refused and
    // the counts stay as they were, though the source and line are already recorded.
    if (limit >= 0 && static_cast<long>(size) + held > limit) return nullptr;
    ++outstanding;
    held += static_cast<long>(size);
    auto* raw = static_cast<size_t*>(std::malloc(size + 16));
    raw[0] = size;
    return reinterpret_cast<char*>(raw) + 16;
  }
  void Free(void* block) override {
    // Allocate keeps the size in the 16 bytes before the block, so only its own blocks may come
    // here.
    auto* raw = reinterpret_cast<size_t*>(static_cast<char*>(block) - 16);
    --outstanding;
    held -= static_cast<long>(raw[0]);
    std::free(raw);
  }
  long outstanding = 0;
  long held = 0;
  long limit = -1;
  const char* lastSource = nullptr;
  int lastLine = 0;
};

#endif  // PHYSICS_ENGINE_P2_TEST_SUPPORT_H_
