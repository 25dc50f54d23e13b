// Fuzz entry point: a motion-bank resource through the load check; every
// motion of an accepted bank is sampled at its first, middle and last frame
// and past its end into arrays of the evaluation's size.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_quiet.h"
#include "render/animation/anim_bank.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  if (size > (1u << 20) || size < kAnimBlockStart) return 0;
  std::vector<uint32_t> words((size + 3) / 4 + 1);
  auto* bytes = reinterpret_cast<uint8_t*>(words.data());
  std::memcpy(bytes, data, size);
  const char* error = nullptr;
  auto bank = AnimLoadBank(bytes + kAnimBlockStart, static_cast<uint32_t>(size - kAnimBlockStart), &error);
  if (bank == nullptr) return 0;
  static AnimBoneTransform transforms[kAnimMaxTransforms];
  static float floats[kAnimMaxFloats];
  volatile float sum = 0;
  for (const AnimMotion& m : bank->motions) {
    for (int32_t f : {0, m.frameCount / 2, m.frameCount - 1, m.frameCount + 5}) {
      AnimSampleMotion(f, transforms, floats, m);
      sum = sum + transforms[0].qw + floats[0];
    }
  }
  return 0;
}
