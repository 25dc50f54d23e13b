/*
 * Exercises the platform layer's strings, dates, addresses, memory groups, critical sections, idle
 * passes and random bytes through its public functions. Pure helpers are checked against fixed
 * values or the C library, and the threaded parts by what a second thread sees. The memory hooks,
 * the group stack, the idle list and the idle mode are process-wide, so tests that change hooks,
 * groups or mode put them back at their end. Idle tests either call passes by hand, step the
 * thread in manual mode for exact counts, or accept extra timer passes.
 */
#include "net/platform/net_platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <random>
#include <thread>
#include <vector>

namespace {

TEST(NetStrings, BoundedHelpersNeverOverrun) {
  char buf[8];
  // Ten characters and a terminator do not fit in 8 bytes. The helper then gives back an empty
  // string and 0, not a cut text.
  EXPECT_EQ(VormSnzPrintf(buf, 8, "%s", "0123456789"), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(VormSnzPrintf(buf, 8, "%d", 1234), 4);
  EXPECT_STREQ(buf, "1234");

  char guard[4] = {'x', 'x', 'x', 'x'};
  VormStrnCpy(guard + 1, "abc", 0);  // size 0 must not touch the byte in front
  EXPECT_EQ(guard[0], 'x');
  VormStrnCpy(buf, "abcdefghij", 8);
  EXPECT_STREQ(buf, "abcdefg");

  std::strcpy(buf, "ab");
  // The size is that of the whole destination, not the room left: 6 bytes hold "ab", three more
  // characters and the terminator.
  EXPECT_EQ(VormStrnCat(buf, "cdefghij", 6), 5);
  EXPECT_STREQ(buf, "abcde");
  std::strcpy(buf, "");
  EXPECT_EQ(VormStrnCat(buf, "x", 1), 0);
  EXPECT_STREQ(buf, "");

  EXPECT_EQ(VormStrSubCopy(buf, 8, "hello world", 5), 5);
  EXPECT_STREQ(buf, "hello");
  // The smaller limit wins: a count of 5 is cut to 3 because 4 bytes must also hold the
  // terminator.
  EXPECT_EQ(VormStrSubCopy(buf, 4, "hello", 5), 3);
  EXPECT_STREQ(buf, "hel");
}

TEST(NetStrings, CaseInsensitiveCompares) {
  EXPECT_EQ(VormNameCompare("Hello World", "helloworld"), 0);
  // The literal is split because a hex escape takes every hex digit that follows, so "\x80b" would
  // be read as one escape.
  EXPECT_EQ(VormNameCompare("a\x80"
                            "b",
                            "AB"),
            0);
  EXPECT_LT(VormNameCompare("abc", "abd"), 0);
  EXPECT_EQ(VormStrnCmpI("HeLLo", "hello!", 5), 0);
  EXPECT_NE(VormStrnCmpI("HeLLo", "hello!", 6), 0);
  EXPECT_EQ(VormStrnCmpI("a", "b", 0), 0);
  const char* text = "Content-Length: 5";
  EXPECT_EQ(VormStrIStr(text, "content-LENGTH"), text);
  // An empty pattern finds nothing here, unlike strstr, which returns the text itself.
  EXPECT_EQ(VormStrIStr(text, ""), nullptr);
  EXPECT_EQ(VormStrIStr(text, "xyz"), nullptr);
  EXPECT_STREQ(VormIntText(-42), "-42");
}

TEST(NetDates, SecsToDateMatchesGmtimeAndRoundTrips) {
  std::mt19937 rng(7);
  // The fixed samples are the epoch, a leap day in a century year and the last second an unsigned
  // 32-bit count can hold. The fixed seed keeps the random ones repeatable.
  std::vector<uint32_t> samples = {0u, 951782400u /* 2000-02-29 */, 4294967295u};
  for (int i = 0; i < 2000; ++i) samples.push_back(rng());
  for (uint32_t secs : samples) {
    VormDate date;
    VormSecsToDate(&date, secs);
    time_t t = static_cast<time_t>(secs);
    struct tm want;
    gmtime_r(&t, &want);
    ASSERT_EQ(date.year, want.tm_year) << secs;
    ASSERT_EQ(date.mon, want.tm_mon) << secs;
    ASSERT_EQ(date.mday, want.tm_mday) << secs;
    ASSERT_EQ(date.yday, want.tm_yday) << secs;
    ASSERT_EQ(date.hour * 3600 + date.min * 60 + date.sec,
              want.tm_hour * 3600 + want.tm_min * 60 + want.tm_sec);
    ASSERT_EQ(VormDateToSecs(&date), secs);
  }
  // Year 100 is 2000, a leap year, and February still has no 30th, so the search finds no match
  // and answers 0.
  VormDate feb30 = {0, 0, 0, 30, 1, 100, 0, 0, 0};
  EXPECT_EQ(VormDateToSecs(&feb30), 0u);
}

TEST(NetDates, HttpDateForms) {
  // Zero is both the epoch's true value and the answer for unreadable text, so the 1970 row cannot
  // tell the two apart.
  const struct {
    const char* text;
    uint32_t secs;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777u},
      {"Sun Nov  6 08:49:37 1994", 784111777u},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777u},
      {"  11/06/1994 08:49:37", 784111777u},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0u},
      {"Mon, 30 Feb 2015 00:00:00 GMT", 0u},
      {"garbage", 0u},
      {"", 0u},
      {"Sun, 06 Nov", 0u},
  };
  for (const auto& c : cases) EXPECT_EQ(VormParseHttpDate(c.text), c.secs) << c.text;
  EXPECT_EQ(VormParseHttpDate(nullptr), 0u);
}

TEST(NetAddress, TextConversions) {
  VormSockAddr sa;
  VormSockAddrSet(&sa, 0, 80);
  // Each part is kept modulo 256, so 259 becomes 3 and the address reads 10.1.2.3.
  EXPECT_EQ(VormSockaddrFromText(&sa, "10.1.2.259"), 0);
  EXPECT_EQ(VormSockAddrGetAddr(&sa), 0x0a010203u);
  // A failed parse clears the address bytes but leaves the port that was set before.
  EXPECT_EQ(VormSockaddrFromText(&sa, "10.0.0"), -1);
  EXPECT_EQ(VormSockAddrGetAddr(&sa), 0u);
  EXPECT_EQ(VormSockAddrGetPort(&sa), 80);

  char text[16];
  EXPECT_STREQ(VormAddrToText(0xc0a80105u, text, sizeof(text)), "192.168.1.5");
  EXPECT_EQ(VormAddrToText(1, text, 15), nullptr);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(VormSwap32(0x11223344u), 0x44332211u);
  EXPECT_EQ(VormSwap16(0x1122), 0x2211);
}

TEST(NetMemory, GroupStackBoundsAndHooks) {
  // One push more than the 16 levels must leave group 16 on top, and one pop too many must still
  // end at the default group.
  for (int i = 1; i <= 17; ++i) VormMemGroupPush(i, reinterpret_cast<void*>(static_cast<uintptr_t>(i)));
  int32_t group;
  void* data;
  VormMemGroupQuery(&group, &data);
  EXPECT_EQ(group, 16);
  for (int i = 0; i < 17; ++i) VormMemGroupPop();
  VormMemGroupQuery(&group, &data);
  EXPECT_EQ(group, VormCode("dflt"));
  EXPECT_EQ(data, nullptr);

  // Static because lambdas that convert to plain function pointers cannot capture locals.
  static int32_t seen_tag, seen_group;
  VormMemSetHooks(
      [](int32_t size, int32_t tag, int32_t grp, void*) -> void* {
        seen_tag = tag;
        seen_group = grp;
        return ::operator new(static_cast<size_t>(size));
      },
      [](void* block, int32_t, int32_t, void*) { ::operator delete(block); });
  VormMemGroupPush(0x6fffffff, nullptr);
  VormPlss* plss = VormPlssCreate(0);
  VormMemGroupPop();
  ASSERT_NE(plss, nullptr);
  EXPECT_EQ(seen_tag, VormCode("plss"));
  EXPECT_EQ(seen_group, 0x6fffffff);
  EXPECT_EQ(plss->group, 0x6fffffff);
  // Must come before the hooks are reset: the block came from operator new, and the default hook
  // would hand it to free.
  VormPlssDestroy(plss);
  VormMemSetHooks(nullptr, nullptr);
}

TEST(NetCrit, RecursiveAndTryEnterAcrossThreads) {
  VormCrit crit;
  VormCritInit(&crit, "test");
  VormCritEnter(&crit);
  VormCritEnter(&crit);
  VormCritLeave(&crit);
  int32_t other = -1;
  // Try-enter has to run on another thread, since the owner could enter again. Joining first makes
  // the read of the result well ordered.
  std::thread([&] { other = VormCritTryEnter(&crit); }).join();
  EXPECT_EQ(other, 0);  // still owned after one of two leaves
  VormCritLeave(&crit);
  std::thread([&] {
    other = VormCritTryEnter(&crit);
    if (other) VormCritLeave(&crit);
  }).join();
  EXPECT_EQ(other, 1);

  // Contended counting: the section must exclude.
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        // Every third round spins on try-enter and the others block, so both ways in compete for
        // the same section. The counter is a plain int, so a failure to exclude can show up as a
        // total below 4 * 2000.
        if (i % 3 == 0) {
          while (!VormCritTryEnter(&crit)) std::this_thread::yield();
        } else {
          VormCritEnter(&crit);
        }
        ++counter;
        VormCritLeave(&crit);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 8000);
  VormCritKill(&crit);
}

struct IdleLog {
  std::vector<int> calls;
};
void IdleA(void* log) { static_cast<IdleLog*>(log)->calls.push_back(1); }
void IdleB(void* log) { static_cast<IdleLog*>(log)->calls.push_back(2); }
void IdleSelfRemove(void* log) {
  static_cast<IdleLog*>(log)->calls.push_back(3);
  VormIdleDel(IdleSelfRemove, log);
  VormIdleSync();  // nested inside a pass on this thread: must not deadlock
}

TEST(NetIdle, PassesCallInOrderAndCompactDeletedSlots) {
  IdleLog log;
  VormIdleAdd(IdleA, &log);
  VormIdleAdd(nullptr, &log);  // ignored
  VormIdleAdd(IdleSelfRemove, &log);
  VormIdleAdd(IdleB, &log);
  // The callback and its user data must both match. With a different pointer nothing is removed
  // and the three registered entries are counted.
  EXPECT_EQ(VormIdleDel(IdleB, nullptr), 3);  // absent: the count
  VormIdleCall();
  VormIdleCall();
  // The first pass still reaches IdleB after the entry before it removed itself, and the second
  // pass no longer has 3.
  EXPECT_EQ(log.calls, (std::vector<int>{1, 3, 2, 1, 2}));
  EXPECT_EQ(VormIdleDel(IdleA, &log), 0);
  log.calls.clear();
  VormIdleCall();
  EXPECT_EQ(log.calls, (std::vector<int>{2}));
  // The log lives on this stack frame, so the last callback using it must go before the test
  // returns.
  VormIdleDel(IdleB, &log);
  VormIdleCall();
}

TEST(NetIdle, ThreadRunsRequestedPassesUntilShutdown) {
  static std::atomic<int> passes{0};
  static std::thread::id ran_on;
  passes = 0;
  // Set before startup, so no timer pass can slip in and the count after two steps is exactly 2.
  VormIdleTestMode(true);
  VormPlatformStartup(0);
  VormIdleAdd(
      [](void*) {
        ++passes;
        ran_on = std::this_thread::get_id();
      },
      nullptr);
  VormIdleStep();
  VormIdleStep();
  EXPECT_EQ(passes.load(), 2);
  EXPECT_NE(ran_on, std::this_thread::get_id());
  VormPlatformShutdown();
  VormIdleStep();  // no thread: returns without a pass
  EXPECT_EQ(passes.load(), 2);
  VormIdleTestMode(false);
}

TEST(NetIdle, StepIsAnsweredOnTheTimerToo) {
  static std::atomic<int> passes{0};
  VormPlatformStartup(0);
  VormIdleAdd([](void*) { ++passes; }, nullptr);
  int before = passes.load();
  VormIdleStep();
  // The 50 ms timer may add passes of its own between the two reads, so only an increase can be
  // expected.
  EXPECT_GT(passes.load(), before);
  VormPlatformShutdown();
}

TEST(NetRandom, FillsFromTheSystem) {
  uint8_t a[32] = {}, b[32] = {};
  ASSERT_EQ(VormRandomBytes(a, 32), 0);
  ASSERT_EQ(VormRandomBytes(b, 32), 0);
  // Two independent 32-byte draws are equal with a chance of 1 in 2^256.
  EXPECT_NE(std::memcmp(a, b, 32), 0);
}

}  // namespace
