/*
 * Checks the core tick count, timer table, exit handlers and block routines against exact expected
 * values. Timer tests step a test clock by hand and call the service themselves; callbacks append
 * to a shared list, which shows which timers fired, in what order and how late. The timer and exit
 * tables belong to the whole process, so tests have to remove what they add or run the table
 * empty, or later tests would meet leftovers.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "services/core/core_clock_testutil.h"
#include "services/core/core_threads.h"

namespace Plim {
namespace {

// Timer callbacks are plain function pointers that cannot capture anything, so their results go to
// this shared list.
std::vector<std::pair<uintptr_t, int32_t>>& Fired() {
  static std::vector<std::pair<uintptr_t, int32_t>> fired;
  return fired;
}

void Record(uintptr_t context, int32_t lateness) { Fired().emplace_back(context, lateness); }
// The table identifies a timer by its callback, so two timers need two functions; the added 100
// tells their records apart.
void RecordToo(uintptr_t context, int32_t lateness) { Fired().emplace_back(context + 100, lateness); }

// The timer service runs on the registered main thread only.
class TimerTest : public ::testing::Test {
 protected:
  // Without the registration TimerService would return at once and nothing would fire.
  void SetUp() override {
    ThreadRegisterMain();
    Fired().clear();
  }
  void TearDown() override {
    TimerRemove(&Record);
    TimerRemove(&RecordToo);
    ThreadUnregisterMain();
  }
  TestClock clock_;
};

TEST_F(TimerTest, TicksFollowTheClockFromTheirReset) {
  TestClock::Advance(5);
  EXPECT_EQ(GetTicks(), 5);
  EXPECT_EQ(GetTickDelta(), 5);
  EXPECT_EQ(GetTickDelta(), 0);
  EXPECT_EQ(GetTickRate(), 1000);

  // Answers the absolute tick: 5 now plus 3.
  EXPECT_EQ(SetTickDeadline(3), 8);
  EXPECT_FALSE(IsTickDeadlinePassed());
  TestClock::Advance(3);
  EXPECT_TRUE(IsTickDeadlinePassed());

  ResetTicks();
  EXPECT_EQ(GetTicks(), 0);
  EXPECT_TRUE(IsTickDeadlinePassed());  // the deadline went back to 0 as well
}

TEST_F(TimerTest, TicksRunOnAcrossTheSystemCounterWrap) {
  TestClock wrap(0xFFFFFFFEu);
  TestClock::Advance(4);
  // The system count went from 0xFFFFFFFE to 2, and the unsigned difference is still 4.
  EXPECT_EQ(GetTicks(), 4);
  EXPECT_EQ(SetTickDeadline(2), 6);
  TestClock::Advance(1);
  EXPECT_FALSE(IsTickDeadlinePassed());
}

TEST_F(TimerTest, PeriodsFireAsNormalised) {
  ASSERT_TRUE(TimerAdd(&Record, -1, 0, 1));    // every service
  ASSERT_TRUE(TimerAdd(&RecordToo, 0, 0, 2));  // once per tick
  TimerService();
  TimerService();
  // Both are due at tick 0. Record is then due again at tick 0 and fires in the second pass, while
  // RecordToo waits for tick 1.
  EXPECT_EQ(Fired(), (std::vector<std::pair<uintptr_t, int32_t>>{{1, 0}, {102, 0}, {1, 0}}));

  Fired().clear();
  TestClock::Advance(1);
  TimerService();  // lateness counts from the last call of the every-service timer
  EXPECT_EQ(Fired(), (std::vector<std::pair<uintptr_t, int32_t>>{{1, 1}, {102, 0}}));
}

TEST_F(TimerTest, DelayAndLatenessAreInTicks) {
  ASSERT_TRUE(TimerAdd(&Record, 10, 4, 7));
  // Due at tick 4. At tick 3 the lateness is -1 and nothing fires; at tick 6 it is 2.
  TestClock::Advance(3);
  TimerService();
  EXPECT_TRUE(Fired().empty());
  TestClock::Advance(3);  // two ticks past due
  TimerService();
  ASSERT_EQ(Fired().size(), 1u);
  EXPECT_EQ(Fired()[0], std::make_pair(uintptr_t{7}, int32_t{2}));
  // The next one is due a period after the call, not after the old due time.
  TestClock::Advance(9);
  TimerService();
  EXPECT_EQ(Fired().size(), 1u);
  TestClock::Advance(1);
  TimerService();
  EXPECT_EQ(Fired().size(), 2u);
}

TEST_F(TimerTest, AddingTheSameCallbackAgainUpdatesItsEntry) {
  ASSERT_TRUE(TimerAdd(&Record, -1, 0, 1));
  ASSERT_TRUE(TimerAdd(&Record, -1, 0, 2));
  TimerService();
  EXPECT_EQ(Fired(), (std::vector<std::pair<uintptr_t, int32_t>>{{2, 0}}));
  TimerRemove(&Record);
  TimerService();
  EXPECT_EQ(Fired().size(), 1u);
}

TEST_F(TimerTest, ServiceOffTheMainThreadDoesNothing) {
  ASSERT_TRUE(TimerAdd(&Record, -1, 0, 1));
  // The join comes before the check, so the list is not read while the other thread might write to
  // it.
  std::thread([] { TimerService(); }).join();
  EXPECT_TRUE(Fired().empty());
  ThreadUnregisterMain();
  TimerService();
  EXPECT_TRUE(Fired().empty());
}

// Each N makes a separate function and so a separate timer; with a single callback the table would
// only update one entry.
template <int N>
void Filler(uintptr_t, int32_t) {}

template <int... N>
bool AddFillers(std::integer_sequence<int, N...>) {
  // The fold stops at the first refusal. A delay of 100 ticks keeps the fillers from firing during
  // the test.
  return (TimerAdd(&Filler<N>, 100, 100, 0) && ...);
}

template <int... N>
void RemoveFillers(std::integer_sequence<int, N...>) {
  (TimerRemove(&Filler<N>), ...);
}

TEST_F(TimerTest, AFullTableRefusesANewCallback) {
  // 15 fillers leave one of the 16 entries, which Record takes.
  ASSERT_TRUE(AddFillers(std::make_integer_sequence<int, 15>()));
  EXPECT_TRUE(TimerAdd(&Record, -1, 0, 1));
  EXPECT_FALSE(TimerAdd(&RecordToo, -1, 0, 2));
  EXPECT_TRUE(TimerAdd(&Record, -1, 0, 3));  // its own entry is still there to update
  TimerService();
  EXPECT_EQ(Fired(), (std::vector<std::pair<uintptr_t, int32_t>>{{3, 0}}));
  RemoveFillers(std::make_integer_sequence<int, 15>());
}

void RemoveSelfAndAddOther(uintptr_t context, int32_t lateness) {
  Fired().emplace_back(context, lateness);
  // Removing first frees the entry this callback was called from, and with the table otherwise
  // empty the new timer lands in that same entry.
  TimerRemove(&RemoveSelfAndAddOther);
  TimerAdd(&Record, -1, 0, 9);
}

TEST_F(TimerTest, CallbacksMayChangeTheTable) {
  ASSERT_TRUE(TimerAdd(&RemoveSelfAndAddOther, -1, 0, 5));
  TimerService();  // the new timer took the freed entry, which this pass has already visited
  TimerService();
  EXPECT_EQ(Fired(), (std::vector<std::pair<uintptr_t, int32_t>>{{5, 0}, {9, 0}}));
}

void MoveClock(uintptr_t, int32_t) { TestClock::Advance(3); }

TEST_F(TimerTest, WaitTicksServicesTimersUntilTheTimeHasPassed) {
  ASSERT_TRUE(TimerAdd(&MoveClock, -1, 0, 0));
  // Each pass moves the clock by 3, so the wait first sees its target 10 reached at tick 12.
  EXPECT_EQ(WaitTicks(10), 2);  // the clock moves 3, 6, 9, 12
  EXPECT_EQ(GetTicks(), 12);
  SetTickDeadline(4);
  // The deadline is 12 + 4 = 16; the passes reach 15 and then 18.
  EXPECT_EQ(WaitTickDeadline(), 2);
  TimerRemove(&MoveClock);
}

std::string& ExitOrder() {
  static std::string order;
  return order;
}

template <char C>
void AppendExit() {
  ExitOrder() += C;
}

TEST(ExitHandlerTest, HandlersRunOnceInReverseOrderOfTheirEntries) {
  ExitOrder().clear();
  EXPECT_TRUE(RegisterExitHandler(&AppendExit<'a'>));
  EXPECT_TRUE(RegisterExitHandler(&AppendExit<'b'>));
  EXPECT_TRUE(RegisterExitHandler(&AppendExit<'c'>));
  EXPECT_TRUE(RegisterExitHandler(&AppendExit<'a'>));
  EXPECT_TRUE(RegisterExitHandler(&AppendExit<'d'>));
  // The entries hold a, b, c, d in order, as the second registration of a changed nothing. With b
  // replaced by e, running from the top gives d, c, e, a.
  UnregisterExitHandler(&AppendExit<'b'>);
  EXPECT_TRUE(RegisterExitHandler(&AppendExit<'e'>));  // takes b's entry
  RunExitHandlers();
  EXPECT_EQ(ExitOrder(), "dcea");
  // The first run emptied the table, so nothing is added.
  RunExitHandlers();
  EXPECT_EQ(ExitOrder(), "dcea");
}

template <int N>
void Noop() {}

template <int... N>
bool RegisterNoops(std::integer_sequence<int, N...>) {
  return (RegisterExitHandler(&Noop<N>) && ...);
}

TEST(ExitHandlerTest, AFullTableRefusesAHandler) {
  // All 64 fit only if the table is empty at this point.
  ASSERT_TRUE(RegisterNoops(std::make_integer_sequence<int, 64>()));
  EXPECT_FALSE(RegisterExitHandler(&AppendExit<'z'>));
  // Already in the table, so the answer is true although no entry is free.
  EXPECT_TRUE(RegisterExitHandler(&Noop<5>));
  RunExitHandlers();
  EXPECT_TRUE(RegisterExitHandler(&AppendExit<'z'>));
  UnregisterExitHandler(&AppendExit<'z'>);
}

void SayGoodbye() { std::fputs("goodbye from the exit table", stderr); }

TEST(ExitHandlerDeathTest, RunAndExitEndsTheProcessWithCodeZero) {
  // This style runs the statement in a freshly started copy of the test program, so the exit ends
  // that process and not the test run.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        RegisterExitHandler(&SayGoodbye);
        RunExitHandlersAndExit();
      },
      ::testing::ExitedWithCode(0), "goodbye from the exit table");
}

TEST(BlockRoutineTest, FillAndCopyMatchTheByteForByteResult) {
  constexpr size_t kSize = 160;
  unsigned char source[kSize];
  // The step 7 is odd, so the values repeat only after 256 bytes; the 160 here all differ and a
  // misplaced byte shows up.
  for (size_t i = 0; i < kSize; ++i) source[i] = static_cast<unsigned char>(i * 7 + 3);
  // Eight offsets cover each alignment of the destination, and counts up to 80 reach two 32-byte
  // blocks plus a tail.
  for (size_t offset = 0; offset < 8; ++offset) {
    for (size_t count = 0; count <= 80; ++count) {
      SCOPED_TRACE(testing::Message() << "offset " << offset << " count " << count);
      alignas(8) unsigned char actual[kSize];
      unsigned char expected[kSize];
      // Comparing the whole buffer, filled with 0xEE first, also catches writes before or after
      // the requested range.
      std::memset(actual, 0xEE, kSize);
      std::memset(expected, 0xEE, kSize);
      MemoryFill(actual + offset, 0x1A5, count);  // only the low byte counts
      std::memset(expected + offset, 0xA5, count);
      ASSERT_EQ(0, std::memcmp(actual, expected, kSize));

      // The source shift changes with count, so source and destination are often aligned
      // differently.
      MemoryCopy(actual + offset, source + (count % 5), count);
      std::memcpy(expected + offset, source + (count % 5), count);
      ASSERT_EQ(0, std::memcmp(actual, expected, kSize));

      MemoryZero(actual + offset, count);
      std::memset(expected + offset, 0, count);
      ASSERT_EQ(0, std::memcmp(actual, expected, kSize));
    }
  }
}

}  // namespace
}  // namespace Plim
