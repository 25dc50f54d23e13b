// The audio manager as the framework sees it: sound-event ids from names,
// global events on the manager's game object, and an immediate audio render.
//
// Until the sound kit is wired in, the engine is a null engine that plays
// nothing and records what reaches it in a transcript that tests and the
// run summary read. Events posted while the engine is not running, and the
// ids 0 and 0x811C9DC5 (the empty name), are ignored. The transcript keeps at
// least the most recent kTranscriptKeep entries and never more than twice
// that, so a long run keeps constant memory; older entries are only counted.
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class AudioManager {
 public:
  static constexpr std::uint32_t kNoEvent = 0x811C9DC5u;

  // The framework's case-folding name hash (HashNameNoCase): FNV-1 with
  // 'A'-'Z' folded; kNoEvent for an empty name, 0 (no name at all) for a
  // null one.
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
  static constexpr std::size_t kTranscriptKeep = 4096;
  static const std::vector<TranscriptEntry>& Transcript();
  // Entries dropped from the front of the transcript since it was cleared.
  static std::uint64_t DroppedTranscriptEntries();
  static void ClearTranscript();
  // Number of events with this id in the kept transcript.
  static int CountEvents(std::uint32_t event_id);
};
