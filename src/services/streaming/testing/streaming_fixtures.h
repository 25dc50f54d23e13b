// Helpers of the streaming tests: a temporary game folder, an allocator that
// counts its live blocks, and a bounded wait for file requests.
#ifndef ZANVIL_SERVICES_STREAMING_TESTING_STREAMING_FIXTURES_H_
#define ZANVIL_SERVICES_STREAMING_TESTING_STREAMING_FIXTURES_H_

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "framework/memory/allocator.h"

namespace SAS::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  void Write(const std::string& relative, const std::vector<uint8_t>& bytes) const;

 private:
  std::string path_;
};

// Hands out malloc blocks, refuses when told to, and counts what is live.
class CountingAllocator : public IAllocator {
 public:
  ~CountingAllocator() override;
  void* Alloc(size_t size, const char* name, uint32_t flags, size_t alignment, size_t offset) override;
  void* Alloc(size_t size, const char* name, uint32_t flags) override;
  void Free(void* block, size_t size) override;
  size_t live() const { return live_.size(); }
  int allocations = 0;
  bool refuse = false;

 private:
  std::set<void*> live_;
};

// Runs `step` until `done` answers true; false after a bounded number of
// rounds (file requests finish on worker threads).
bool StepUntil(const std::function<void()>& step, const std::function<bool()>& done, int rounds = 20000);

// A manual frame counter and low-end flag for the graphics hooks.
void InstallFakeGraphics();
extern uint32_t gFakeFrame;
extern bool gFakeLowEnd;
extern bool gFakeBindingsPending;

}  // namespace SAS::testing

#endif  // ZANVIL_SERVICES_STREAMING_TESTING_STREAMING_FIXTURES_H_
