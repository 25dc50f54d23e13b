/*
 * Keeps one process-wide set of counters, created zeroed on first use.
 */
#include "render/models/model_stats.h"

namespace RFW {

ModelStats& GetModelStats() {
  static ModelStats stats;
  return stats;
}

}  // namespace RFW
