// Stand-in for the sound-engine kit: the operations game code calls on the
// sound engine (post an event on a game object, set a real-time parameter,
// set a switch, register, unregister and position game objects, stop a
// playing id). It
// plays nothing; every call is recorded with its arguments in a transcript
// that tests read. The transcript keeps at least the most recent
// kTranscriptKeep records and never more than twice that, so a long run keeps
// constant memory; older records are only counted. Calls made while the engine is not initialised are
// recorded as refused and answer failure. Playing ids count up from 1.
// Main thread only.
#ifndef PLATFORM_SOUNDKIT_SOUND_KIT_H_
#define PLATFORM_SOUNDKIT_SOUND_KIT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::soundkit {

using GameObjectId = uint64_t;
using PlayingId = uint32_t;
constexpr PlayingId kInvalidPlayingId = 0;
// Stands for "every game object" where an operation takes one.
constexpr GameObjectId kInvalidGameObject = ~0ull;

using EventCallback = void (*)(void* cookie);

bool IsInitialised();
void SetInitialised(bool initialised);

// 0 when refused (engine down or id 0).
PlayingId PostEvent(uint32_t eventId, GameObjectId gameObject, uint32_t flags = 0,
                    EventCallback callback = nullptr, void* cookie = nullptr);
bool SetRTPCValue(uint32_t parameterId, float value, GameObjectId gameObject = kInvalidGameObject);
// Sets the state of a switch group on one game object.
bool SetSwitch(uint32_t groupId, uint32_t stateId, GameObjectId gameObject);
bool RegisterGameObj(GameObjectId gameObject, const char* name);
bool UnregisterGameObj(GameObjectId gameObject);
// Refused for a non-finite position.
bool SetPosition(GameObjectId gameObject, float x, float y, float z);
void StopPlayingID(PlayingId playingId);

enum class Call {
  kPostEvent,
  kSetRTPCValue,
  kRegisterGameObj,
  kUnregisterGameObj,
  kSetPosition,
  kStopPlayingID,
  kSetSwitch
};

struct CallRecord {
  Call call;
  bool accepted;
  uint32_t id;  // event, parameter, switch group or playing id
  GameObjectId gameObject;
  float values[3];  // parameter value, or position
  std::string name;
  PlayingId result;
  uint32_t state;  // switch state
};

constexpr size_t kTranscriptKeep = 4096;
const std::vector<CallRecord>& Transcript();
// Records dropped from the front of the transcript since the last reset.
uint64_t DroppedRecords();
// Clears the transcript, the dropped count and the registered objects, and
// restarts playing ids.
void ResetTranscript();
bool IsRegistered(GameObjectId gameObject);

}  // namespace platform::soundkit

#endif  // PLATFORM_SOUNDKIT_SOUND_KIT_H_
