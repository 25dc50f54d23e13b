// Small pieces of presentation shared by the level driver, the Game and the
// level-select hub: the millisecond timer record used for countdowns
// (`FadeTimer`) and the once-a-run welcome of a new player (`Welcome`): a
// welcome message about 3 s into the first game of the run, fireworks from
// 5 s to 9.9 s, the end at 10 s; a player who has any spark skips it.
//
// What the welcome shows and plays goes through the `WelcomeHost` given to
// `Welcome::Update`; times are the host's clock in seconds (0.0 is taken
// to mean "not yet stamped"). Main thread only; nothing here reads outside
// data.
#ifndef ZANVIL_GAMEPLAY_REWARDS_REWARDS_H_
#define ZANVIL_GAMEPLAY_REWARDS_REWARDS_H_

#include <cstdint>

struct FadeTimer {
  static constexpr int32_t kCountUp = 1, kCountDown = 2;
  static constexpr uint8_t kDone = 1, kPaused = 2, kResetRequested = 4;

  int32_t mode = 0;  // low three bits: 1 counting up, 2 counting down
  uint8_t status = 0;
  int32_t value = 0;   // milliseconds
  int32_t target = 0;  // milliseconds
  int32_t lastClock = 0;

  // Counts `seconds` down to 0 from `nowMs`.
  static void Start(FadeTimer* timer, float seconds, int32_t nowMs);
  // `elapsedMs` since the timer's last clock; `nowMs` becomes that clock.
  static void Update(FadeTimer* timer, int32_t elapsedMs, int32_t nowMs);
  bool Done() const { return (status & kDone) != 0; }
};

class WelcomeHost {
 public:
  virtual ~WelcomeHost() = default;
  virtual int32_t TotalSparks() = 0;
  virtual float NowSeconds() = 0;
  // The welcome message (with nothing to call back) and its sound.
  virtual void ShowWelcomeMessage() = 0;
  // "EL_Zanvil_Fireworks" at the position, with the sound "GUI_Firework".
  virtual void StartFireworks(float x, float y, float z) = 0;
  virtual void StopFireworks() = 0;
};

class Welcome {
 public:
  // The Game's Start: only the first call of a run arms the sequence.
  void Reset();
  // Every game update while active.
  void Update(WelcomeHost& host);
  bool Active() const { return mActive; }
  bool MessageShown() const { return mMessageShown; }
  bool FireworksStarted() const { return mFireworksStarted; }
  bool FireworksStopped() const { return mFireworksStopped; }

 private:
  void End(WelcomeHost& host);

  bool mArmed = true;
  bool mActive = false;
  bool mMessageShown = false;
  bool mFireworksStarted = false;
  bool mFireworksStopped = false;
  float mStart = 0.0f;
};

#endif  // ZANVIL_GAMEPLAY_REWARDS_REWARDS_H_
