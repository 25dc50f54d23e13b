/*
 * Hosts the welcome sequence and the spark cog effects, and records what happened for the run
 * summary. InstallRewardsLink builds g_rewards and hands out the welcome host, whose callbacks
 * show the message and run the fireworks, while the cog functions drive SparkCogSlots through
 * CogLink. Both use the same GameEffectLinks and stamp their changes with FrameStamp. g_report
 * lies outside g_rewards, so the summary still works after RemoveRewardsLink; the next install
 * clears it.
 */
#include "boot/game/rewards_link.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "boot/game/effect_handles_link.h"
#include "effects/host/orvi_effect_handle.h"
#include "framework/math/vector_maths.h"
#include "framework/time/time_manager.h"
#include "frontend/puzzle/message_screens.h"
#include "gameplay/audio_events/game_audio_events.h"
#include "gameplay/unlock/unlock_manager.h"
#include "render/iface/render_iface.h"
#include "services/core/print.h"

namespace {

// Turns game clock ticks into seconds: 4500 ticks are 1.5 s.
constexpr float kTicksPerSecond = 3000.0f;
constexpr const char* kFireworksEffect = "Effects\\EL_Zanvil_Fireworks";

struct RewardsReport {
  bool installed = false;
  bool skipped = false;
  bool reached = false;  // the welcome's first update came
  bool started = false;  // ... and stamped its start
  float startedAt = 0;   // game clock, seconds
  // The times use -1 for "did not happen", because 0 is a valid moment: the very start.
  float messageAt = -1;  // seconds after the start; -1 not shown
  float fireworksOn = -1, fireworksOff = -1;
  int32_t framesDrawn = 0;  // frames the fireworks' effect instance existed
  bool endedBySparks = false;
  float pressedAt = -1;  // seconds after the start a press ended it; -1 none
  bool cogsPrepared = false;
  int32_t cogsLoaded = 0;  // slots whose cog effect had loaded by the level's end
  int32_t cogsFired = 0;   // cogs the hub started over a puzzle
};

// While the renderer has no write stamp yet (0), the clock of pass 0 stands in.
uint32_t FrameStamp() {
  const uint32_t stamp = RFW::GetCurrentWriteStamp();
  return stamp != 0 ? stamp : static_cast<uint32_t>(TimeManager::ClockOfPass(0));
}

float ClockSeconds() { return static_cast<float>(TimeManager::GameClock()) / kTicksPerSecond; }

void NoCompletion(void*) {}

class WelcomeLink final : public WelcomeHost {
 public:
  WelcomeLink(RewardsReport* report, GameEffectLinks* effects) : report_(report), effects_(*effects) {}
  // Gives the fireworks back if the link goes while they are still running.
  ~WelcomeLink() override { effects_.Release(fireworks_); }

  int32_t TotalSparks() override {
    const int32_t sparks = UnlockManager::Get().GetTotalSparks();
    report_->reached = true;
    // Any sparks mark the welcome as ended by them, even if the message has already shown; the
    // summary tells the two cases apart by the recorded times.
    if (sparks > 0) report_->endedBySparks = true;
    return sparks;
  }
  float NowSeconds() override {
    const float now = ClockSeconds();
    // The first call fixes the start that Since() measures from, so it has to come before the
    // message or the fireworks for their times to mean anything.
    if (!report_->started) {
      report_->started = true;
      report_->startedAt = now;
    }
    return now;
  }
  void ShowWelcomeMessage() override {
    FeMessageFlow::ShowWelcome({&NoCompletion, nullptr});
    PlaySoundByName("GUI_welcome");
    report_->messageAt = Since();
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: welcome: the welcome message shows\n");
  }
  void StartFireworks(float x, float y, float z) override {
    // One handle at most: a second start without a stop moves and activates the same effect.
    if (fireworks_ == 0) fireworks_ = effects_.Request(kFireworksEffect);
    cMatrix at = cMatrix::kIdentity;
    at.m[3][0] = x;
    at.m[3][1] = y;
    at.m[3][2] = z;
    const uint32_t stamp = FrameStamp();
    // Placed before it is switched on, with the same stamp for both, so it does not start at the
    // origin.
    effects_.SetTransform(fireworks_, at, stamp);
    effects_.SetActive(fireworks_, true, stamp, 1.0f);
    PlaySoundByName("GUI_Firework");
    report_->fireworksOn = Since();
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: welcome: fireworks start at (%.1f, %.1f, %.1f)\n", x, y,
                       z);
  }
  void StopFireworks() override {
    effects_.Release(fireworks_);
    // Zero marks "no effect", which stops Tick and makes the next start request a new one.
    fireworks_ = 0;
    report_->fireworksOff = Since();
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: welcome: fireworks stop\n");
  }

  void WelcomeSkipped() override {
    // A press in the level's first update comes before the start is stamped.
    report_->reached = true;
    report_->pressedAt = report_->started ? Since() : 0.0f;
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: welcome: the player pressed; the welcome ends for the level\n");
  }

  void Tick() {
    if (fireworks_ == 0) return;
    // The effect's time is moved on every tick, but a frame is counted only once the handle has an
    // instance, so frames spent loading are left out.
    effects_.UpdateTime(fireworks_, FrameStamp());
    const DobOrviInstance* handle = effects_.Find(fireworks_);
    if (handle != nullptr && handle->instance != nullptr) ++report_->framesDrawn;
  }

 private:
  float Since() const { return ClockSeconds() - report_->startedAt; }

  RewardsReport* report_;
  GameEffectLinks& effects_;
  uint32_t fireworks_ = 0;
};

// The spark cogs' effects, "Effects\\" files like every effect.
class CogLink final : public CogEffectHost {
 public:
  explicit CogLink(GameEffectLinks* effects) : effects_(*effects) {}
  uint32_t Request(const char* name) override {
    // The folder is put in front of the bare name. The joined string lives until the call returns.
    return effects_.Request((std::string("Effects\\") + name).c_str());
  }
  void Release(uint32_t effect) override { effects_.Release(effect); }
  void Place(uint32_t effect, float x, float y, float z) override {
    cMatrix at = cMatrix::kIdentity;
    at.m[3][0] = x;
    at.m[3][1] = y;
    at.m[3][2] = z;
    effects_.SetTransform(effect, at, FrameStamp());
  }
  // Uses the scale last given to SetScale. That is one value for the whole link, not one per
  // effect, so a cog's scale should be set just before it is started.
  void Start(uint32_t effect) override { effects_.SetActive(effect, true, FrameStamp(), scale_); }
  void Stop(uint32_t effect) override { effects_.SetActive(effect, false, FrameStamp(), scale_); }
  void SetScale(uint32_t effect, float scale) override {
    scale_ = scale;
    effects_.SetBlendTarget(effect, scale);
  }
  float NowSeconds() override { return ClockSeconds(); }

 private:
  GameEffectLinks& effects_;
  float scale_ = 1.0f;
};

// Member order matters: effects is built first and destroyed last, because cogLink and welcome
// hold references to it. Those references also mean the struct must be built in place and not
// copied or moved.
struct Rewards {
  GameEffectLinks effects;
  CogLink cogLink{&effects};
  SparkCogSlots cogs;
  std::optional<WelcomeLink> welcome;
};

RewardsReport g_report;
std::optional<Rewards> g_rewards;

}  // namespace

WelcomeHost* InstallRewardsLink() {
  // An earlier link is taken down first, so its effects are released before the report is cleared.
  RemoveRewardsLink();
  Rewards& r = g_rewards.emplace();
  g_report = RewardsReport();
  g_report.installed = true;
  const char* skip = std::getenv("ZANVIL_SKIP_WELCOME");
  if (skip != nullptr && std::strcmp(skip, "1") == 0) {
    g_report.skipped = true;
    // With the welcome skipped the caller gets null, but g_rewards exists, so the cogs still work.
    return nullptr;
  }
  // The host stays owned by g_rewards; the pointer is good until RemoveRewardsLink.
  return &r.welcome.emplace(&g_report, &r.effects);
}

void RemoveRewardsLink() {
  if (!g_rewards.has_value()) return;
  // The welcome and the cogs give back their effects while the effect links and cogLink are still
  // alive.
  g_rewards->welcome.reset();
  g_rewards->cogs.Release(g_rewards->cogLink);
  g_rewards.reset();
}

void PrepareSparkCogSlots() {
  if (!g_rewards.has_value()) return;
  g_rewards->cogs.Prepare(g_rewards->cogLink);
  g_report.cogsPrepared = true;
}

void ResetSparkCogSlots() {
  if (!g_rewards.has_value()) return;
  Rewards& r = *g_rewards;
  int32_t loaded = 0;
  for (int32_t n = 0; n < SparkCogSlots::kSlots; ++n) {
    // Counted before the reset below. An effect counts once its definition is there, even if it
    // never ran.
    const DobOrviInstance* handle = r.effects.Find(r.cogs.At(n).effect);
    loaded += handle != nullptr && handle->definition != nullptr ? 1 : 0;
  }
  // Keeps the best level of the run: 5 loaded in one and 3 in the next reports 5.
  if (loaded > g_report.cogsLoaded) g_report.cogsLoaded = loaded;
  r.cogs.Reset(r.cogLink);
}

bool StartSparkCogSlot(int32_t slot, float x, float y, float z) {
  if (!g_rewards.has_value() || slot < 0 || slot >= SparkCogSlots::kSlots) return false;
  Rewards& r = *g_rewards;
  if (r.cogs.At(slot).effect == 0) return false;
  // A slot that is already running is neither restarted nor counted again, yet the answer is still
  // true. False means the slot is out of range, has no effect, or the link is not installed.
  if (!r.cogs.At(slot).active) {
    r.cogs.Start(r.cogLink, slot, x, y, z);
    ++g_report.cogsFired;
  }
  return true;
}

void StopSparkCogSlot(int32_t slot) {
  if (g_rewards.has_value()) g_rewards->cogs.Stop(g_rewards->cogLink, slot);
}

void TickRewardsLink() {
  if (g_rewards.has_value() && g_rewards->welcome.has_value()) g_rewards->welcome->Tick();
}

void PrintRewardsSummary() {
  const RewardsReport& r = g_report;
  if (!r.installed) return;
  if (r.cogsPrepared) {
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: summary: spark cogs: %d of %d slots held the loaded, silent cog effect; "
                       "the hub fired %d\n",
                       r.cogsLoaded, SparkCogSlots::kSlots, r.cogsFired);
  }
  if (r.skipped) {
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: welcome: left out (ZANVIL_SKIP_WELCOME)\n");
    return;
  }
  if (!r.reached) {
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: welcome: did not run (no level was played)\n");
    return;
  }
  // The save's sparks may come in an update after the welcome's first.
  if (r.endedBySparks && r.messageAt < 0 && r.fireworksOn < 0) {
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: summary: welcome: skipped, the player already has sparks\n");
    return;
  }
  // Built up piece by piece, for example "message shown 2.0 s in; fireworks from 5.0 s to 9.0 s,
  // their effect ran in 240 frames". The end time is left out if the fireworks were never stopped
  // through StopFireworks.
  std::string text;
  char part[160];
  if (r.messageAt >= 0) {
    std::snprintf(part, sizeof part, "message shown %.1f s in", static_cast<double>(r.messageAt));
    text += part;
  } else {
    text += "no message";
  }
  if (r.fireworksOn >= 0) {
    std::snprintf(part, sizeof part, "; fireworks from %.1f s", static_cast<double>(r.fireworksOn));
    text += part;
    if (r.fireworksOff >= 0) {
      std::snprintf(part, sizeof part, " to %.1f s", static_cast<double>(r.fireworksOff));
      text += part;
    }
    std::snprintf(part, sizeof part, ", their effect ran in %d frame%s", r.framesDrawn,
                  r.framesDrawn == 1 ? "" : "s");
    text += part;
  } else {
    text += "; no fireworks";
  }
  if (r.endedBySparks) text += "; ended early: the player has sparks";
  if (r.pressedAt >= 0) {
    std::snprintf(part, sizeof part, "; ended early by a press %.1f s in", static_cast<double>(r.pressedAt));
    text += part;
  }
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: welcome: %s\n", text.c_str());
}
