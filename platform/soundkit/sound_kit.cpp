#include "platform/soundkit/sound_kit.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace platform::soundkit {

namespace {

struct State {
  bool initialised = false;
  PlayingId nextPlayingId = 1;
  std::vector<CallRecord> transcript;
  uint64_t dropped = 0;
  std::vector<GameObjectId> registered;
};

State& S() {
  static State state;
  return state;
}

// Drops the oldest half in one go when full, so recording stays cheap.
CallRecord& Record(Call call, bool accepted, uint32_t id, GameObjectId object) {
  std::vector<CallRecord>& t = S().transcript;
  if (t.size() >= 2 * kTranscriptKeep) {
    const size_t drop = t.size() - kTranscriptKeep;
    t.erase(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(drop));
    S().dropped += drop;
  }
  S().transcript.push_back(CallRecord{call, accepted, id, object, {0.0f, 0.0f, 0.0f}, std::string(), 0, 0});
  return S().transcript.back();
}

}  // namespace

bool IsInitialised() { return S().initialised; }
void SetInitialised(bool initialised) { S().initialised = initialised; }

PlayingId PostEvent(uint32_t eventId, GameObjectId gameObject, uint32_t flags, EventCallback callback,
                    void* cookie) {
  (void)flags;
  (void)callback;
  (void)cookie;
  bool accepted = S().initialised && eventId != 0;
  CallRecord& r = Record(Call::kPostEvent, accepted, eventId, gameObject);
  if (accepted) r.result = S().nextPlayingId++;
  return r.result;
}

bool SetRTPCValue(uint32_t parameterId, float value, GameObjectId gameObject) {
  bool accepted = S().initialised;
  Record(Call::kSetRTPCValue, accepted, parameterId, gameObject).values[0] = value;
  return accepted;
}

bool SetSwitch(uint32_t groupId, uint32_t stateId, GameObjectId gameObject) {
  bool accepted = S().initialised;
  Record(Call::kSetSwitch, accepted, groupId, gameObject).state = stateId;
  return accepted;
}

bool RegisterGameObj(GameObjectId gameObject, const char* name) {
  bool accepted = S().initialised;
  Record(Call::kRegisterGameObj, accepted, 0, gameObject).name = name ? name : "";
  if (accepted && !IsRegistered(gameObject)) S().registered.push_back(gameObject);
  return accepted;
}

bool UnregisterGameObj(GameObjectId gameObject) {
  auto& reg = S().registered;
  auto it = std::find(reg.begin(), reg.end(), gameObject);
  bool accepted = S().initialised && it != reg.end();
  Record(Call::kUnregisterGameObj, accepted, 0, gameObject);
  if (accepted) reg.erase(it);
  return accepted;
}

bool SetPosition(GameObjectId gameObject, float x, float y, float z) {
  bool accepted = S().initialised && std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
  CallRecord& r = Record(Call::kSetPosition, accepted, 0, gameObject);
  r.values[0] = x;
  r.values[1] = y;
  r.values[2] = z;
  return accepted;
}

void StopPlayingID(PlayingId playingId) { Record(Call::kStopPlayingID, S().initialised, playingId, 0); }

const std::vector<CallRecord>& Transcript() { return S().transcript; }

uint64_t DroppedRecords() { return S().dropped; }

void ResetTranscript() {
  S().transcript.clear();
  S().dropped = 0;
  S().registered.clear();
  S().nextPlayingId = 1;
}

bool IsRegistered(GameObjectId gameObject) {
  const auto& reg = S().registered;
  return std::find(reg.begin(), reg.end(), gameObject) != reg.end();
}

}  // namespace platform::soundkit
