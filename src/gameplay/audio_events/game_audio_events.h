// Gameplay's sounds by number. A "DobGameAudioEvents" data object binds game
// event numbers 1 to 83 to sound events and to changers of real-time sound
// parameters; `PlayGameAudioEvent` posts the bound event on the sound object
// "main" and nudges its parameters, which `GameAudioEvents::Update` lets
// decay by their rate every fixed update of 0.04 s, each changer resting for
// its cool-down after it fired. `PlaySoundByName` posts an event by name on
// the same object.
//
// The table follows the data object: bound when one loads, cleared when it
// unloads and at the Game's start and stop. Event numbers outside 0 to 83
// in the data are left out with one report on the alert channel; number 0
// is never bound. Parameter values stay within their limits. With audio off
// nothing reaches the sound engine but cool-downs and values still move.
// Main thread only.
#ifndef ZANVIL_GAMEPLAY_AUDIO_EVENTS_GAME_AUDIO_EVENTS_H_
#define ZANVIL_GAMEPLAY_AUDIO_EVENTS_GAME_AUDIO_EVENTS_H_

#include <cstdint>
#include <string>

namespace datamodel {
struct DataObject;
}

namespace GameAudioEvents {

constexpr int32_t kSlots = 84;
constexpr float kStepSeconds = 0.04f;

// The data-object client of "DobGameAudioEvents"; objects already loaded are
// bound at once. Repeating either call does nothing.
void RegisterHandler();
void UnregisterHandler();
// A loaded object (bind) or null (the bound one went: clear).
void OnDataObject(datamodel::DataObject* object);
void Bind(datamodel::DataObject* object);
void Clear();
// Binds the loaded object again, if any.
void Rebind();

// The Game's start and stop: the table is cleared and the sound object
// "main" of "cDobGameAudioEventManager" registered or unregistered.
void Start();
void Stop();
// Once per fixed update.
void Update();

// Inspection: the slots holding an event, the sound object, and how many
// events were posted since the last Start.
int32_t BoundCount();
uint32_t SoundObject();
int32_t PostedCount();
// Sounds the sound engine took by name since the process started, and their
// names in the order first played (at most kNamedSoundsKept kept).
constexpr size_t kNamedSoundsKept = 8;
int32_t NamedPostCount();
std::string NamedPostNames();

}  // namespace GameAudioEvents

// Numbers without a bound event do nothing.
void PlayGameAudioEvent(int32_t event);
// Nothing for null, "" or while audio is off.
void PlaySoundByName(const char* name);

#endif  // ZANVIL_GAMEPLAY_AUDIO_EVENTS_GAME_AUDIO_EVENTS_H_
