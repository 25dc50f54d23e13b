/*
 * Drives a millisecond timer, a ten-second welcome sequence and a set of reusable cog effects.
 * None of them reads a clock itself: the caller passes the time or a host that tells it, and
 * effects, messages and fireworks go out through the host. The welcome runs only after Reset finds
 * it armed, and each Update then moves it on. Cog slots need Prepare before Start has any effect.
 */
#include "gameplay/rewards/rewards.h"

namespace {

constexpr int32_t kModeBits = 7;
constexpr uint8_t kStatusBits = FadeTimer::kDone | FadeTimer::kPaused | FadeTimer::kResetRequested;
constexpr float kMessageAt = 3.0f, kFireworksAt = 5.0f, kFireworksEnd = 9.9f, kEnd = 10.0f;

}  // namespace

void FadeTimer::Start(FadeTimer* timer, float seconds, int32_t nowMs) {
  if (timer == nullptr) return;
  // Only the done, paused and reset bits are cleared; other bits in the status byte survive.
  timer->status &= static_cast<uint8_t>(~kStatusBits);
  timer->mode = kCountDown;
  timer->target = 0;
  timer->value = static_cast<int32_t>(seconds * 1000.0f);
  timer->lastClock = nowMs;
}

void FadeTimer::Update(FadeTimer* timer, int32_t elapsedMs, int32_t nowMs) {
  if (timer == nullptr) return;
  timer->lastClock = nowMs;
  // Pause is tested before reset, so a reset requested while paused waits until the pause is
  // lifted.
  if (timer->status & kPaused) return;
  if (timer->status & kResetRequested) {
    timer->mode = 0;
    timer->value = 0;
    timer->target = 0;
    timer->status &= static_cast<uint8_t>(~kStatusBits);
    return;
  }
  const int32_t mode = timer->mode & kModeBits;
  if (mode == kCountUp) {
    timer->value += elapsedMs;
    // A target of 0 means counting up without end.
    if (timer->target != 0 && timer->value >= timer->target) {
      timer->value = timer->target;
      timer->mode = 0;
      timer->status |= kDone;
    }
  } else if (mode == kCountDown) {
    // Stops at the target instead of passing it: with 30 ms left and 40 elapsed the value becomes
    // 0 after a Start, not -10. The cleared mode makes later updates leave the value alone.
    if (elapsedMs >= timer->value) {
      timer->value = timer->target;
      timer->mode = 0;
      timer->status |= kDone;
    } else {
      timer->value -= elapsedMs;
    }
  }
}

// Arming is used up here, so a second Reset does not restart the sequence unless it is armed
// again.
void Welcome::Reset() {
  if (!mArmed) return;
  mArmed = false;
  mActive = true;
  mMessageShown = mFireworksStarted = mFireworksStopped = false;
  mStart = 0.0f;
}

void Welcome::End(WelcomeHost& host) {
  mActive = false;
  // An update that comes late may skip the stop window: fireworks that
  // started are stopped whatever ends the sequence.
  if (mFireworksStarted && !mFireworksStopped) {
    mFireworksStopped = true;
    host.StopFireworks();
  }
}

void Welcome::Skip(WelcomeHost& host) {
  if (!mActive) return;
  End(host);
  host.WelcomeSkipped();
}

void Welcome::Update(WelcomeHost& host) {
  if (!mActive) return;
  if (host.TotalSparks() > 0) {
    End(host);
    return;
  }
  const float now = host.NowSeconds();
  // Zero marks a start not yet taken, so the first update only records the time. Starting at 12 s,
  // the message comes after 15, fireworks after 17, their stop after 21.9 and the end after 22.
  if (mStart == 0.0f) {
    mStart = now;
    return;
  }
  const float t = now - mStart;
  if (t > kEnd) {
    End(host);
  } else if (t > kFireworksEnd) {
    if (!mFireworksStopped) {
      mFireworksStopped = true;
      host.StopFireworks();
    }
  } else if (t > kFireworksAt) {
    if (!mFireworksStarted) {
      mFireworksStarted = true;
      host.StartFireworks(0.0f, 0.0f, 3.0f);
    }
  } else if (t > kMessageAt) {
    if (!mMessageShown) {
      mMessageShown = true;
      host.ShowWelcomeMessage();
    }
  }
}

void SparkCogSlots::Prepare(CogEffectHost& host) {
  for (Slot& slot : mSlots) {
    if (slot.effect != 0) host.Release(slot.effect);
    slot = Slot();
    slot.effect = host.Request(kEffectName);
    // A failed request leaves the handle at 0, and the other methods pass over such a slot.
    if (slot.effect == 0) continue;
    host.Place(slot.effect, 0.0f, 0.0f, 0.0f);
    host.Start(slot.effect);
    // The effect is left at scale 0, so Start must set it back to 1.
    host.SetScale(slot.effect, 0.0f);
    host.Stop(slot.effect);
  }
}

void SparkCogSlots::Start(CogEffectHost& host, int32_t slot, float x, float y, float z) {
  if (slot < 0 || slot >= kSlots || mSlots[slot].effect == 0) return;
  Slot& s = mSlots[slot];
  s.startTime = host.NowSeconds();
  host.Place(s.effect, x, y, z);
  host.SetScale(s.effect, 1.0f);
  host.Start(s.effect);
  s.active = true;
}

void SparkCogSlots::Stop(CogEffectHost& host, int32_t slot) {
  if (slot < 0 || slot >= kSlots || mSlots[slot].effect == 0) return;
  host.Stop(mSlots[slot].effect);
  mSlots[slot].active = false;
}

// Keeps the effects requested, only stopped and moved far off, so Start can use them again; after
// Release, Prepare is needed first.
void SparkCogSlots::Reset(CogEffectHost& host) {
  for (Slot& slot : mSlots) {
    if (slot.effect == 0) continue;
    host.Place(slot.effect, 1000.0f, 1000.0f, 1000.0f);
    host.Stop(slot.effect);
    slot.active = false;
  }
}

void SparkCogSlots::Release(CogEffectHost& host) {
  for (Slot& slot : mSlots) {
    if (slot.effect != 0) host.Release(slot.effect);
    slot = Slot();
  }
}
