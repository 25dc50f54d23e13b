// Sleeping on a 32-bit word: a thread waits while the word still holds the
// value it last saw, and another wakes the sleepers after changing it. The
// heap's lock and the file system's wake word are built on this pair.
//
// Threads: any. A wait may return early (a wake meant for another value, a
// signal); callers look at the word again. `timeout_ms` below 0 waits
// without a limit; 0 does not wait. Words are process-private.
#ifndef ZANVIL_PLATFORM_WIN_WORD_WAIT_H_
#define ZANVIL_PLATFORM_WIN_WORD_WAIT_H_

#include <atomic>
#include <cstdint>

namespace platform::win {

// Sleeps while `*word == expected`, at most `timeout_ms`.
void SleepWhileWordIs(const std::atomic<uint32_t>* word, uint32_t expected, int32_t timeout_ms);

// Wakes up to `count` threads sleeping on `word` (count below 1 wakes all).
void WakeWordSleepers(const std::atomic<uint32_t>* word, int32_t count);

}  // namespace platform::win

#endif  // ZANVIL_PLATFORM_WIN_WORD_WAIT_H_
