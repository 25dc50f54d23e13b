// Fuzz entry point: an FPM8 model file through the loader, copied into a
// 16-byte aligned block as the streaming system delivers it; a loaded model
// is unloaded again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_quiet.h"
#include "render/models/fpm_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  if (size > (1u << 24)) return 0;
  void* block = std::aligned_alloc(16, (size + 16) / 16 * 16);
  if (block == nullptr) return 0;
  if (size != 0) std::memcpy(block, data, size);
  if (RFW::FpmLoader::Load(block, static_cast<std::uint32_t>(size))) RFW::FpmLoader::Unload(block);
  std::free(block);
  return 0;
}
