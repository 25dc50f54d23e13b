/*
 * Two thin wrappers over the Linux futex call, one to sleep on a word and one to wake its
 * sleepers. Neither reports a result, so callers learn what happened from the word itself.
 */
#include "platform/win/word_wait.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <ctime>

namespace platform::win {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "a word is slept on as it lies in memory");

void SleepWhileWordIs(const std::atomic<uint32_t>* word, uint32_t expected, int32_t timeout_ms) {
  if (timeout_ms == 0) return;
  timespec timeout{};
  timeout.tv_sec = timeout_ms / 1000;
  // The nanosecond field must stay below one billion: 1500 ms becomes 1 s and 500000000 ns.
  timeout.tv_nsec = static_cast<long>(timeout_ms % 1000) * 1000000L;
  // Returns at once when the word no longer holds `expected`.
  syscall(SYS_futex, reinterpret_cast<const uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected,
          timeout_ms > 0 ? &timeout : nullptr, nullptr, 0);
}

void WakeWordSleepers(const std::atomic<uint32_t>* word, int32_t count) {
  syscall(SYS_futex, reinterpret_cast<const uint32_t*>(word), FUTEX_WAKE_PRIVATE, count < 1 ? INT_MAX : count,
          nullptr, nullptr, 0);
}

}  // namespace platform::win
