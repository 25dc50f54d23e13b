/*
 * Checks the masked random step against a known value of the minimal-standard generator, and the
 * ProfileManager's start, primary-pad filter and pending completion.
 */
#include "frontend/presentation/presentation.h"

#include <gtest/gtest.h>

#include "framework/input/controller/controller_update.h"

namespace {

TEST(NextRandomTest, FollowsTheMinimalStandardSequenceUnderItsMask) {
  // The generator's published check: 10,000 steps from 1 give 1043618065.
  uint32_t state = 1u ^ kRandomMask;
  // The state is stored masked, so the first step sees 1 and yields 16807, stored masked again.
  for (int i = 0; i < 10000; ++i) NextRandom(&state);
  EXPECT_EQ(state ^ kRandomMask, 1043618065u);
  // A masked 0 is the generator's fixed point; callers seed past it.
  uint32_t stuck = kRandomMask;
  NextRandom(&stuck);
  EXPECT_EQ(stuck, kRandomMask);
}

TEST(ProfileManagerTest, StartLeavesTheTimerStoppedAndPadOperationsNeedThePrimaryPad) {
  ProfileManager manager;
  manager.state = 1;
  manager.timer.state = 0xFF;
  manager.Start();
  EXPECT_EQ(manager.GetUpdatePass(), 1);
  EXPECT_EQ(manager.state, 0u);
  // Start clears only the low three bits, so 0xFF leaves 0xF8. The duration ends at 0 because it
  // is overwritten with the elapsed time.
  EXPECT_EQ(manager.timer.state, 0xF8u);
  EXPECT_EQ(manager.timer.flags & 1, 1);
  EXPECT_EQ(manager.timer.duration, 0.0f);

  const uint32_t pair[2] = {7, 9};
  ClearPrimaryPad();
  // With no primary pad set, even pad 0 is refused, so the pair keeps its zeros.
  manager.StorePrimaryPadPair(0, pair);
  EXPECT_EQ(manager.pair[0], 0u);
  SetPrimaryPad(2);
  manager.StorePrimaryPadPair(1, pair);
  EXPECT_EQ(manager.pair[0], 0u);
  manager.StorePrimaryPadPair(2, pair);
  EXPECT_EQ(manager.pair[0], 7u);
  EXPECT_EQ(manager.pair[1], 9u);
  // The primary pad is kept outside the manager and would otherwise carry over into later tests.
  ClearPrimaryPad();
}

TEST(ProfileManagerTest, FinishPendingEmptiesTheDelegateBeforeCallingIt) {
  ProfileManager manager;
  struct Seen {
    ProfileManager* manager;
    int calls = 0;
  } seen{&manager};
  manager.state = 2;  // only 1 means pending
  manager.pending = {[](void* c) {
                       auto* s = static_cast<Seen*>(c);
                       ++s->calls;
                       // A completion may install the next one.
                       s->manager->pending = {[](void* n) { ++static_cast<Seen*>(n)->calls; }, s};
                     },
                     &seen};
  // The completion runs whatever the state is; only the change to 0 depends on the state being 1.
  manager.FinishPending();
  EXPECT_EQ(manager.state, 2u);
  EXPECT_EQ(seen.calls, 1);
  manager.state = 1;
  manager.FinishPending();
  EXPECT_EQ(manager.state, 0u);
  EXPECT_EQ(seen.calls, 2);
  // The second completion installed no successor, so this call finds an empty delegate and the
  // count stays at 2.
  manager.FinishPending();
  EXPECT_EQ(seen.calls, 2);
}

}  // namespace
