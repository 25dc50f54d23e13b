/*
 * Gives the streaming tests files on disk, an allocator to watch and a fake graphics side.
 * Background work is waited for by polling, and the fake hooks read plain globals, so a test
 * changes what they answer by assigning a variable.
 */
#include "services/streaming/testing/streaming_fixtures.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "services/streaming/graphics_hooks.h"

namespace SAS::testing {

TempDir::TempDir() {
  std::random_device rd;
  path_ = (std::filesystem::temp_directory_path() / ("zanvil_sas_" + std::to_string(rd()))).string();
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  // The overload with an error code reports failure without throwing, which a destructor must not
  // do.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void TempDir::Write(const std::string& relative, const std::vector<uint8_t>& bytes) const {
  const std::filesystem::path p = std::filesystem::path(path_) / relative;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

CountingAllocator::~CountingAllocator() {
  for (void* b : live_) std::free(b);
}

// Alignment and offset are ignored; blocks have `malloc`'s own alignment.
void* CountingAllocator::Alloc(size_t size, const char* name, uint32_t flags, size_t, size_t) {
  return Alloc(size, name, flags);
}

void* CountingAllocator::Alloc(size_t size, const char*, uint32_t) {
  if (refuse) return nullptr;
  void* b = std::malloc(size);
  live_.insert(b);
  ++allocations;
  return b;
}

void CountingAllocator::Free(void* block, size_t) {
  // A block that is not in the set, such as one already freed, is ignored.
  if (live_.erase(block) != 0) std::free(block);
}

bool StepUntil(const std::function<void()>& step, const std::function<bool()>& done, int rounds) {
  for (int i = 0; i < rounds; ++i) {
    // Asked before stepping, so a condition that already holds costs no step; the look after the
    // loop covers the final step.
    if (done()) return true;
    step();
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return done();
}

uint32_t gFakeFrame = 0;
bool gFakeLowEnd = false;
bool gFakeBindingsPending = false;

void InstallFakeGraphics() {
  gFakeFrame = 0;
  gFakeLowEnd = false;
  gFakeBindingsPending = false;
  GraphicsHooks hooks;
  hooks.frameCount = [] { return gFakeFrame; };
  hooks.lowEnd = [] { return gFakeLowEnd; };
  hooks.bindingsPending = [] { return gFakeBindingsPending; };
  SetGraphicsHooks(hooks);
}

}  // namespace SAS::testing
