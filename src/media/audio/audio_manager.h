// The audio manager as the framework sees it: sound-event ids from names,
// global events on the manager's game object, and an immediate audio render.
//
// Until the sound kit is wired in, the engine is a null engine that plays
// nothing and records what reaches it in a transcript that tests and the
// run summary read. Events posted while the engine is not running, and the
// ids 0 and 0x811C9DC5 (the empty name), are ignored. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

class AudioManager {
 public:
  static constexpr std::uint32_t kNoEvent = 0x811C9DC5u;

  // 32-bit FNV-1 of the name lower-cased byte by byte; kNoEvent for an empty
  // or null name.
  static std::uint32_t HashName(const char* name);
  static void PostGlobalEvent(std::uint32_t event_id);
  // When the engine runs: renders audio now, registering the manager's game
  // object first if it is missing.
  static void Flush();

  static bool Init();
  static void Term();
  static bool IsRunning();

  enum class Record { kEvent, kRegisterGameObject, kRender };
  struct TranscriptEntry {
    Record record;
    std::uint32_t id;  // event id, or the game object's id
  };
  static const std::vector<TranscriptEntry>& Transcript();
  static void ClearTranscript();
  // Number of events in the transcript with this id.
  static int CountEvents(std::uint32_t event_id);
};
