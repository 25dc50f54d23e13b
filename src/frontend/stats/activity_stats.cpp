#include "frontend/stats/activity_stats.h"

namespace {
int32_t gCounts[kActivitySlots];
ActivityShares gShares;
}  // namespace

void UpdateTimerSlot(int32_t slot) {
  if (slot >= 0 && slot < kActivitySlots) ++gCounts[slot];
}
int32_t TimerSlotCount(int32_t slot) { return slot >= 0 && slot < kActivitySlots ? gCounts[slot] : 0; }
ActivityShares& GetActivityShares() { return gShares; }
void ResetActivityStatsForTesting() {
  for (int32_t& c : gCounts) c = 0;
  gShares = ActivityShares();
}
