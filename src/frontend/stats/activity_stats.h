// Activity statistics of the front end as gameplay feeds them: five timer
// slots that count activity time and the five activity shares with their
// redraw flag. Until the front end's statistics screen exists this keeps the
// counts itself so that gameplay's feeding can be observed.
//
// Threading: main thread only. Bad input: a slot outside 0-4 is ignored.
#ifndef ZANVIL_FRONTEND_STATS_ACTIVITY_STATS_H_
#define ZANVIL_FRONTEND_STATS_ACTIVITY_STATS_H_

#include <cstdint>

constexpr int32_t kActivitySlots = 5;

struct ActivityShares {
  float share[kActivitySlots] = {0.2f, 0.2f, 0.2f, 0.2f, 0.2f};
  bool redraw = false;
};

void UpdateTimerSlot(int32_t slot);
int32_t TimerSlotCount(int32_t slot);
ActivityShares& GetActivityShares();
void ResetActivityStatsForTesting();

#endif  // ZANVIL_FRONTEND_STATS_ACTIVITY_STATS_H_
