// A test clock for the system tick counter, shared by this folder's tests.
#ifndef ZANVIL_SERVICES_CORE_CORE_CLOCK_TESTUTIL_H_
#define ZANVIL_SERVICES_CORE_CORE_CLOCK_TESTUTIL_H_

#include <atomic>
#include <cstdint>

#include "services/core/core_threads.h"

namespace Plim {

// Installs a frozen clock at `start` and resets the core ticks to it; the
// destructor puts the steady clock back.
class TestClock {
 public:
  explicit TestClock(uint32_t start = 1000) {
    Now() = start;
    SetSystemTickSource(&Read);
    ResetTicks();
  }
  ~TestClock() {
    SetSystemTickSource(nullptr);
    ResetTicks();
  }
  TestClock(const TestClock&) = delete;
  TestClock& operator=(const TestClock&) = delete;

  static void Advance(uint32_t ms) { Now() += ms; }
  static uint32_t Read() { return Now().load(); }

 private:
  static std::atomic<uint32_t>& Now() {
    static std::atomic<uint32_t> now{0};
    return now;
  }
};

}  // namespace Plim

#endif  // ZANVIL_SERVICES_CORE_CORE_CLOCK_TESTUTIL_H_
