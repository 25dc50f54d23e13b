#include "frontend/stats/activity_stats.h"

namespace {
int32_t gCounts[kActivitySlots];
ActivityShares gShares;
}  // namespace

// Each call moves a little of the whole toward the slot's share; the five
// always sum to 1, so repeated calls on one slot move it toward 1.
void UpdateTimerSlot(int32_t slot) {
  if (slot < 0 || slot >= kActivitySlots) return;
  ++gCounts[slot];
  gShares.share[slot] += 0.001f;
  float sum = 0;
  for (float v : gShares.share) sum += v;
  if (sum > 0) {
    for (float& v : gShares.share) v *= 1.0f / sum;
  }
  gShares.redraw = true;
}
int32_t TimerSlotCount(int32_t slot) { return slot >= 0 && slot < kActivitySlots ? gCounts[slot] : 0; }
ActivityShares& GetActivityShares() { return gShares; }
void ResetActivityStatsForTesting() {
  for (int32_t& c : gCounts) c = 0;
  gShares = ActivityShares();
}
