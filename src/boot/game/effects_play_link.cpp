#include "boot/game/effects_play_link.h"

#include <optional>

#include "effects/host/orvi_effect_handle.h"
#include "effects/host/orvi_module.h"
#include "effects/particles/emitters.h"
#include "framework/time/time_manager.h"
#include "services/core/print.h"

namespace {

struct Effects {
  OrviModule module;
  DobOrviInstance demo;
  bool requested = false;
  bool playing = false;
  uint64_t spawnedAtStart = 0;
  uint64_t drawnAtStart = 0;  // the host's particles drawn
  uint64_t shapesAtStart = 0;
  uint64_t lightsAtStart = 0;
};

std::optional<Effects> g_effects;
PlayEffectsReport g_report;

uint32_t Now() { return static_cast<uint32_t>(TimeManager::ClockOfPass(0)); }

// The particles spawned and drawn while the demo effect was on.
void Account() {
  Effects& e = *g_effects;
  const ParticleEmitterManager& emitters = ParticleEmitterManager::Get();
  g_report.particles += emitters.particlesSpawned() - e.spawnedAtStart;
  g_report.drawn += e.module.host().counts().drawn - e.drawnAtStart;
  e.spawnedAtStart = emitters.particlesSpawned();
  e.drawnAtStart = e.module.host().counts().drawn;
  g_report.shapes += e.module.host().counts().shapes - e.shapesAtStart;
  g_report.lights += e.module.host().counts().lightUpdates - e.lightsAtStart;
  e.shapesAtStart = e.module.host().counts().shapes;
  e.lightsAtStart = e.module.host().counts().lightUpdates;
}

}  // namespace

void ConstructEffectsModule() {
  if (g_effects.has_value()) return;
  Effects& e = g_effects.emplace();
  e.module.SetStandInView(true);
  g_report = PlayEffectsReport();
}

void DestroyEffectsModule() {
  if (!g_effects.has_value()) return;
  StopPlayEffects();
  g_effects.reset();
}

void WatchPlayEffects(bool playing) {
  if (!g_effects.has_value()) return;
  Effects& e = *g_effects;
  const uint32_t now = Now();
  if (playing && !e.playing) {
    if (!e.requested) {
      e.demo.Request(kDemoEffectName);
      e.requested = true;
    }
    const ParticleEmitterManager& emitters = ParticleEmitterManager::Get();
    e.spawnedAtStart = emitters.particlesSpawned();
    e.drawnAtStart = e.module.host().counts().drawn;
    e.shapesAtStart = e.module.host().counts().shapes;
    e.lightsAtStart = e.module.host().counts().lightUpdates;
    e.demo.SetActive(true, now);
    ++g_report.starts;
    g_report.loaded = g_report.loaded || e.demo.definition != nullptr;
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: effects: %s %s\n", kDemoEffectName,
                       e.demo.instance != nullptr ? "on" : "asked for, not loaded");
  }
  if (e.playing) Account();
  if (!playing && e.playing) e.demo.SetActive(false, now);
  e.demo.UpdateTime(now);
  e.playing = playing;
}

void StopPlayEffects() {
  if (!g_effects.has_value()) return;
  Effects& e = *g_effects;
  if (e.playing) Account();
  e.playing = false;
  e.demo.Release();
  e.requested = false;
}

const PlayEffectsReport& GetPlayEffectsReport() { return g_report; }

void PrintEffectsSummary() {
  if (g_report.starts == 0) {
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: effect %s never switched on\n", kDemoEffectName);
    return;
  }
  Plim::PrintChannel(Plim::kPrintChStd,
                     "zanvil: summary: effect %s %s, switched on %d time%s, %llu particles emitted, %llu "
                     "particles drawn, %llu shapes drawn, %llu effect light updates\n",
                     kDemoEffectName, g_report.loaded ? "loaded" : "not loaded", g_report.starts,
                     g_report.starts == 1 ? "" : "s", static_cast<unsigned long long>(g_report.particles),
                     static_cast<unsigned long long>(g_report.drawn),
                     static_cast<unsigned long long>(g_report.shapes),
                     static_cast<unsigned long long>(g_report.lights));
}
