/*
 * Owns the program's one effects module and turns its counters into a report for the run summary.
 * WatchEffects copies the figures while the module exists, and destroying the module takes a last
 * copy first, so the summary can be printed afterwards. Constructing a new module starts the
 * report from zero.
 */
#include "boot/game/effects_play_link.h"

#include <optional>

#include "boot/game/effect_handles_link.h"
#include "boot/game/level_resource_link.h"
#include "effects/host/orvi_module.h"
#include "effects/host/orvi_postpro_passes.h"
#include "effects/particles/emitters.h"
#include "services/core/print.h"

namespace {

std::optional<OrviModule> g_module;
EffectsRunReport g_report;

}  // namespace

void ConstructEffectsModule() {
  if (g_module.has_value()) return;
  g_module.emplace().SetStandInView(true);
  g_report = EffectsRunReport();
}

void DestroyEffectsModule() {
  // Has to precede the reset, as the host's counts go with the module. With no module it returns
  // at once, so a repeated destroy keeps the report.
  WatchEffects();
  g_module.reset();
}

void WatchEffects() {
  if (!g_module.has_value()) return;
  SampleObjectEffects();
  SampleLevelEffects();
  // These are running totals and are assigned, not added, so extra calls do no harm; the samples
  // above keep peaks and depend on regular calls.
  g_report.emitted = ParticleEmitterManager::Get().particlesSpawned();
  g_report.drawn = g_module->host().counts().drawn;
  g_report.shapes = g_module->host().counts().shapes;
  g_report.lights = g_module->host().counts().lightUpdates;
}

const EffectsRunReport& GetEffectsRunReport() { return g_report; }

void PrintEffectsSummary() {
  const ObjectEffectsReport& objects = GetObjectEffectsReport();
  const LevelResourceReport& level = GetLevelResourceReport();
  Plim::PrintChannel(Plim::kPrintChStd,
                     "zanvil: summary: effects: %llu particles emitted, %llu drawn; up to %d object effect%s "
                     "(switched on %d time%s) and %d placed level effect%s (of %d started) ran at once\n",
                     static_cast<unsigned long long>(g_report.emitted),
                     static_cast<unsigned long long>(g_report.drawn), objects.mostRunning,
                     objects.mostRunning == 1 ? "" : "s", objects.switchedOn,
                     objects.switchedOn == 1 ? "" : "s", level.mostEffectsRunning,
                     level.mostEffectsRunning == 1 ? "" : "s", level.effectsStarted);
  // Read from the passes at print time, unlike the figures above, which come from stored reports.
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: post-processing: %llu passes drawn\n",
                     static_cast<unsigned long long>(OrviPostProPasses::Get().rendered()));
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: effect shapes: %llu drawn, %llu effect light updates\n",
                     static_cast<unsigned long long>(g_report.shapes), static_cast<unsigned long long>(g_report.lights));
}
