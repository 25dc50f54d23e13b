// Counts of what the model managers did, for the program's run summary:
// model files taken and refused by the "QV3" handler, and the draws that
// reached the model render's routines. Main thread only.
#ifndef ZANVIL_RENDER_MODELS_MODEL_STATS_H_
#define ZANVIL_RENDER_MODELS_MODEL_STATS_H_

#include <cstdint>

namespace RFW {

struct ModelStats {
  std::uint32_t filesLoaded = 0;
  std::uint32_t filesRefused = 0;
  std::uint32_t filesUnloaded = 0;
  std::uint64_t instanceDraws = 0;  // model instances drawn (per view)
  std::uint64_t skinDraws = 0;      // skinned models drawn (per view)
  std::uint64_t casterDraws = 0;    // models drawn into the shadow map
};

ModelStats& GetModelStats();

}  // namespace RFW

#endif  // ZANVIL_RENDER_MODELS_MODEL_STATS_H_
