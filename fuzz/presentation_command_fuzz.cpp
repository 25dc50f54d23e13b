// Fuzz entry point over the presentation command trigger: the input is one
// command text (name, blank, argument), cut at its first 0 byte, run with
// the hooks empty and a game-flow controller present, so that the pause,
// resume and controller-mode commands act.
#include <cstddef>
#include <cstdint>
#include <string>

#include "frontend/presentation/game_flow.h"
#include "frontend/presentation/presentation_commands.h"
#include "fuzz/fuzz_quiet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  static GameFlowStateController* controller = new GameFlowStateController();
  (void)controller;
  const std::string text(reinterpret_cast<const char*>(data), size);
  PresentationEventHandler::Trigger(text.c_str());
  return 0;
}
