// The presentation commands: a fixed table of 52 named commands through
// which the framework, gameplay, screens and storage tasks ask the
// presentation layer for something by name. A command text is the name,
// optionally a blank and an argument text. Most names only answer true or
// false; fourteen act (boot flow, pause and resume, autosave tasks, quit,
// controller hints, the pending level).
//
// What the commands reach outside the front end (the storage tasks, the
// quit message, the pads, the Game's pending level, the string tables) comes
// through `PresentationCommandHooks`, installed by the start-up; a missing
// hook makes its command answer as in the table without acting.
//
// Main thread only. Bad input: a text of 256 characters or more is refused
// (false, reported); names compare byte for byte, case-sensitively, whole.
#ifndef ZANVIL_FRONTEND_PRESENTATION_PRESENTATION_COMMANDS_H_
#define ZANVIL_FRONTEND_PRESENTATION_PRESENTATION_COMMANDS_H_

#include <cstdint>
#include <string>
#include <vector>

struct PresentationCommandHooks {
  void (*recreateStorageClient)() = nullptr;
  // 0 ask the autosave mode, 1 force it on, 2 toggle it, 3 the timed
  // autosave trigger; answers whether a task was created.
  bool (*createStorageTask)(int32_t kind) = nullptr;
  void (*postQuit)(int32_t code) = nullptr;
  bool (*padPresent)() = nullptr;
  void (*setKeyboardHintMode)(int32_t mode) = nullptr;
  // Sets the main menu's exit request when the menu exists and has none.
  void (*requestMainMenuExit)() = nullptr;
  void (*setPendingLevel)(const char* name) = nullptr;
  // Loads "Game.str"; `done` (may be null) runs once it has arrived.
  void (*loadGlobalStringTable)(void (*done)(void* context), void* context) = nullptr;
  void (*loadLocalisedStringTable)(const char* languageCode) = nullptr;
  const char* (*languageCode)() = nullptr;
  // The front end's boot chain, started once the global texts are in.
  void (*startBootChain)() = nullptr;
};

class PresentationEventHandler {
 public:
  static constexpr int32_t kCommandCount = 52;
  static constexpr size_t kMaxText = 255;

  PresentationEventHandler();
  ~PresentationEventHandler();
  static PresentationEventHandler* sInstance;

  static void SetHooks(const PresentationCommandHooks& hooks);

  // Splits the text at its first blank and runs it.
  static bool Trigger(const char* text);
  static bool Run(const char* name, const char* argument);
  static const char* CommandName(int32_t index);

  // The boot-flow record's first byte: the boot chain has had its texts.
  static bool BootFlowRan();
  static void ResetBootFlowForTesting();
  // The Game's pending level as the commands last set it (a copy).
  static const std::string& PendingLevel();
};

#endif  // ZANVIL_FRONTEND_PRESENTATION_PRESENTATION_COMMANDS_H_
