/*
 * Starts the render framework's fade with mode 0 and colour 0, as an immediate request over the
 * given seconds, then logs it; without a fade module it returns before the log line.
 */
#include "boot/game/level_fade_link.h"

#include "boot/game/passes_link.h"
#include "render/passes/full_screen_passes.h"
#include "services/core/print.h"

void EndScreenFade(float seconds) {
  RFW::FadeRender* fade = GameFade();
  if (fade == nullptr) return;
  RFW::FadeRequest request{};
  request.mode = 0;
  request.duration = seconds;
  request.immediate = 1;
  request.colour = 0;
  RFW::FadeRender::StartFade(fade, request);
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: the loading screen closed; the level fades in over %.1f s\n",
                     static_cast<double>(seconds));
}
