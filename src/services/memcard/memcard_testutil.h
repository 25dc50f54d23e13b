// Test allocator for the save store and its clients: serves blocks from the C
// library, records the name of every request and the blocks still held, and
// refuses requests on demand, so tests can check that each block came from
// and went back to the allocator it was given.
#ifndef ZANVIL_SERVICES_MEMCARD_MEMCARD_TESTUTIL_H_
#define ZANVIL_SERVICES_MEMCARD_MEMCARD_TESTUTIL_H_

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "framework/memory/allocator.h"

namespace Plim {
namespace MemCard {

class RecordingAllocator final : public ITaggedAllocator {
 public:
  void* AllocWithParams(size_t size, const AllocParam* params) override {
    AllocRequest request;
    ParseAllocParams(params, &request);
    names.push_back(request.name);
    if (refuse_all || refused_name == request.name) return nullptr;
    const size_t alignment = request.alignment < 16 ? 16 : request.alignment;
    void* block = std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    live[block] = size;
    return block;
  }
  void Free(void* block, size_t /*size*/) override {
    if (block == nullptr) return;
    if (live.erase(block) == 0) {
      ++foreign_frees;
      return;
    }
    std::free(block);
  }
  int AddRef() override { return 1; }
  int Release() override { return 1; }

  // Requests made under the name.
  size_t Requests(const std::string& name) const {
    size_t n = 0;
    for (const std::string& each : names) n += each == name ? 1 : 0;
    return n;
  }

  std::vector<std::string> names;  // of every request, refused ones included
  std::map<void*, size_t> live;
  int foreign_frees = 0;
  bool refuse_all = false;
  std::string refused_name;
};

}  // namespace MemCard
}  // namespace Plim

#endif  // ZANVIL_SERVICES_MEMCARD_MEMCARD_TESTUTIL_H_
