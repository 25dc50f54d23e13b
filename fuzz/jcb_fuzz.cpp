// Fuzz entry point: a skeleton resource through the load check; an accepted
// skeleton gets an actor without motion, is evaluated (identity pose) and
// has its bone matrices built, and its channels are looked up by name.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_quiet.h"
#include "render/animation/anim_actor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  if (size > (1u << 20) || size < kAnimBlockStart) return 0;
  std::vector<uint32_t> words((size + 3) / 4 + 1);
  auto* bytes = reinterpret_cast<uint8_t*>(words.data());
  std::memcpy(bytes, data, size);
  auto skeleton =
      AnimLoadSkeleton(bytes + kAnimBlockStart, static_cast<uint32_t>(size - kAnimBlockStart), nullptr);
  if (skeleton == nullptr) return 0;
  static AnimBoneTransform transforms[kAnimMaxTransforms];
  static float floats[kAnimMaxFloats];
  static cMatrix matrices[kAnimMaxTransforms];
  cTrevoActor actor;
  GobModule::InitAnimPlayer(&actor);
  actor.skeleton = skeleton.get();
  AnimSetMotion(&actor, nullptr, 0x1234u, 0.0f, false);
  GobModule::EvaluateAndBuild(&actor, floats, transforms, cMatrix::kIdentity, 0.5f, matrices);
  volatile int32_t channel = AnimFindChannelByName("bone1", *skeleton);
  (void)channel;
  return 0;
}
