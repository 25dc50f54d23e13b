#include "media/audio/audio_manager.h"

#include <cstddef>

#include "framework/text/name_hash.h"

namespace {

struct AudioState {
  bool running = false;
  bool object_registered = false;
  std::vector<AudioManager::TranscriptEntry> transcript;
  std::uint64_t dropped = 0;
};

AudioState& State() {
  static AudioState state;
  return state;
}

// Drops the oldest half in one go when full, so recording stays cheap.
void Note(AudioManager::Record record, std::uint32_t id) {
  AudioState& s = State();
  if (s.transcript.size() >= 2 * AudioManager::kTranscriptKeep) {
    const std::size_t drop = s.transcript.size() - AudioManager::kTranscriptKeep;
    s.transcript.erase(s.transcript.begin(), s.transcript.begin() + static_cast<std::ptrdiff_t>(drop));
    s.dropped += drop;
  }
  s.transcript.push_back({record, id});
}

}  // namespace

// The shared name hash, so an event named in data and one named in code meet
// on the same id whatever bytes the name holds.
std::uint32_t AudioManager::HashName(const char* name) { return HashNameNoCase(name); }

void AudioManager::PostGlobalEvent(std::uint32_t event_id) {
  AudioState& s = State();
  if (!s.running || event_id == 0 || event_id == kNoEvent) return;
  Note(Record::kEvent, event_id);
}

void AudioManager::Flush() {
  AudioState& s = State();
  if (!s.running) return;
  if (!s.object_registered) {
    s.object_registered = true;
    Note(Record::kRegisterGameObject, HashName("AudioManagerGameObject"));
  }
  Note(Record::kRender, 0);
}

bool AudioManager::Init() {
  State().running = true;
  return true;
}

void AudioManager::Term() {
  State().running = false;
  State().object_registered = false;
}

bool AudioManager::IsRunning() { return State().running; }

const std::vector<AudioManager::TranscriptEntry>& AudioManager::Transcript() { return State().transcript; }
std::uint64_t AudioManager::DroppedTranscriptEntries() { return State().dropped; }
void AudioManager::ClearTranscript() {
  State().transcript.clear();
  State().dropped = 0;
}

int AudioManager::CountEvents(std::uint32_t event_id) {
  int n = 0;
  for (const TranscriptEntry& e : State().transcript) n += (e.record == Record::kEvent && e.id == event_id);
  return n;
}
