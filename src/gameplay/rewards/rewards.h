// Small pieces of presentation shared by the level driver, the Game and the
// level-select hub: the millisecond timer record used for countdowns
// (`FadeTimer`), the once-a-run welcome of a new player (`Welcome`): a
// welcome message about 3 s into the first game of the run, fireworks from
// 5 s to 9.9 s, the end at 10 s; a player who has any spark skips it; and
// the 32 spark-cog effect slots the hub fires where it shows sparks
// (`SparkCogSlots`).
//
// What the welcome shows and plays goes through the `WelcomeHost` given to
// `Welcome::Update`, the cogs' effects through a `CogEffectHost`; times are
// the host's clock in seconds (0.0 is taken to mean "not yet stamped").
// A slot number out of 0-31 is ignored. Main thread only; nothing here
// reads outside data.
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
  // The player pressed something and the welcome made way for it.
  virtual void WelcomeSkipped() = 0;
};

class Welcome {
 public:
  // The Game's Start: only the first call of a run arms the sequence.
  void Reset();
  // Every game update while active.
  void Update(WelcomeHost& host);
  // A press of the player's ends the welcome at once (fireworks that run
  // stop) so that the press can reach the level instead of being lost.
  void Skip(WelcomeHost& host);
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

// Effect handles by name in the effects runtime (0 is none).
class CogEffectHost {
 public:
  virtual ~CogEffectHost() = default;
  virtual uint32_t Request(const char* name) = 0;
  virtual void Release(uint32_t effect) = 0;
  // Placed with no rotation.
  virtual void Place(uint32_t effect, float x, float y, float z) = 0;
  virtual void Start(uint32_t effect) = 0;
  virtual void Stop(uint32_t effect) = 0;
  virtual void SetScale(uint32_t effect, float scale) = 0;
  virtual float NowSeconds() = 0;
};

class SparkCogSlots {
 public:
  static constexpr int32_t kSlots = 32;
  static constexpr const char* kEffectName = "EL_Zanvil_Creative_Spark_Cog";
  struct Slot {
    uint32_t effect = 0;
    float startTime = 0;  // seconds
    bool active = false;
  };

  // Every slot cleared and holding a loaded, silent cog effect (requested,
  // placed at the origin, started, scaled to 0 and stopped at once).
  void Prepare(CogEffectHost& host);
  // The slot's cog starts at the position.
  void Start(CogEffectHost& host, int32_t slot, float x, float y, float z);
  // The slot's cog stops where it is.
  void Stop(CogEffectHost& host, int32_t slot);
  // Every cog moved far out of sight (1000, 1000, 1000) and stopped.
  void Reset(CogEffectHost& host);
  // The effects go (program end).
  void Release(CogEffectHost& host);
  const Slot& At(int32_t slot) const { return mSlots[slot]; }

 private:
  Slot mSlots[kSlots];
};

#endif  // ZANVIL_GAMEPLAY_REWARDS_REWARDS_H_
