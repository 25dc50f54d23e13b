/*
 * Holds the one WiskelModule in an optional, so it is built and destroyed by the calls below and
 * not by static initialisation, and copies the module's counts into the report that the summary
 * prints.
 */
#include "boot/game/wiskel_link.h"

#include <optional>

#include "effects/wiskel_host/wiskel_module.h"
#include "services/core/print.h"

namespace {

std::optional<WiskelModule> g_module;

}  // namespace

void ConstructWiskelLink() {
  if (!g_module.has_value()) g_module.emplace();
}

void DestroyWiskelLink() { g_module.reset(); }

WiskelRunReport GetWiskelRunReport() {
  WiskelRunReport r;
  // The counts come from a static call, not through g_module.
  const WiskelModule::Counts& c = WiskelModule::GetCounts();
  r.materials = c.materialsLoaded;
  r.groups = c.groupsLoaded;
  r.passes = c.commands;
  return r;
}

void PrintWiskelSummary() {
  const WiskelRunReport r = GetWiskelRunReport();
  Plim::PrintChannel(
      Plim::kPrintChDebug,
      "zanvil: summary: wiskel: %u material%s, %u group%s loaded, %llu passes drawn\n",
      r.materials, r.materials == 1 ? "" : "s", r.groups, r.groups == 1 ? "" : "s",
      static_cast<unsigned long long>(r.passes));
}
