// The audio manager: the game's only owner of the sound engine. It brings
// the engine up in a fixed order (memory manager, stream manager and its
// device through the sound file I/O, sound engine, music engine, paths,
// plug-ins, codec, the sound-bank handler, the sound package), keeps one
// game object of its own for sounds that belong to no object, turns names
// into 32-bit sound ids, registers and places game objects, posts events,
// runs music with a beat and bar callback, moves the listener and renders
// audio once per frame.
//
// Ids 0 and 0x811C9DC5 (the empty name) mean no sound and are dropped.
// Positions, orientations and listener vectors whose x, y or z is infinite,
// NaN or denormal are dropped whole. `started` is set by the first Init and
// never cleared; `initialised` only by a complete Init. Callers outside this
// class that talk to the engine directly test `IsRunning` (initialised): a
// failed start leaves `started` set with no engine behind it.
//
// Threads: the operations run on the main thread; the engine calls the
// memory hooks and `OnMusicSync` itself.
#ifndef ZANVIL_MEDIA_AUDIO_AUDIO_MANAGER_H_
#define ZANVIL_MEDIA_AUDIO_AUDIO_MANAGER_H_

#include <cstddef>
#include <cstdint>

#include "framework/math/vector_maths.h"
#include "platform/soundkit/sound_kit.h"

class MemoryPartition;

class MusicSyncListener {
 public:
  virtual ~MusicSyncListener() = default;
  virtual void OnMusicBeat(uint32_t bar, uint32_t beat) = 0;
  MusicSyncListener* next = nullptr;
};

struct SoundEventRow {
  uint32_t id;
  const char* name;
};

class AudioManager {
 public:
  static constexpr std::uint32_t kNoEvent = 0x811C9DC5u;
  static constexpr int kSoundEventRows = 113;

  struct Listener {
    cVector position;
    cVector front;
    cVector top;
  };

  // The framework's case-folding name hash (HashNameNoCase): FNV-1 with
  // 'A'-'Z' folded; kNoEvent for an empty name, 0 for a null one.
  static std::uint32_t HashName(const char* name);

  // True when the engine came up whole.
  static bool Init();
  static void Term();
  // Renders audio now and registers the manager's game object if it is
  // still missing.
  static void Flush();
  // The clock a flush mixes by, in 1/3000 s (the game's render time): each
  // flush mixes as much sound as it moved since the one before, so the sink
  // keeps the game's time. Without one, each flush mixes one buffer of 1024
  // frames.
  using MixClock = int32_t (*)();
  static void SetMixClock(MixClock clock);

  // The game object's name is "%08X" of the owner address without an owner
  // name, else "%s_%s_%08X" or "%s_%08X"; its id is the name's hash.
  static std::uint32_t RegisterGameObject(const void* owner, const char* objectName, const char* ownerName);
  static void SetGameObjectPosition(const cVector& position, const cVector& orientation, std::uint32_t id);
  static std::uint32_t PostGlobalEvent(std::uint32_t eventId);
  static std::uint32_t PostEvent(std::uint32_t eventId, std::uint32_t gameObject);
  static std::uint32_t PlayMusic(std::uint32_t eventId);
  static std::uint32_t StopMusic();
  static void SetListener(const Listener& listener);
  // Row of the debug table, -1 when absent or while sound is not started.
  static int FindSoundEventIndex(std::uint32_t id);
  static const SoundEventRow* SoundEventTable();
  static void OnMusicSync(std::uint32_t callbackType, const platform::soundkit::CallbackInfo& info);
  // Links at the head; never unlinked here.
  static void AddMusicSyncListener(MusicSyncListener* listener);
  static void RemoveMusicSyncListener(MusicSyncListener* listener);

  // x, y and z are normal numbers or zero.
  static bool IsFinite(const cVector& v);

  static bool IsStarted();
  static bool IsRunning();
  static std::uint32_t ManagerObject();
  static float OutputLatencyMs();
  static int RegisteredObjects();
  // Owners that unregister their object count it down here.
  static void ForgetRegisteredObject();
  static std::uint32_t MusicEvent();
  static std::uint32_t Bar();
  static std::uint32_t LastBeat();
  static bool DebugDisplay();
  // The sound package loaded at start-up: its result and its id.
  static int PackageResult();
  static std::uint32_t PackageId();

  // Posts of an event that reached the running engine, from the engine's
  // kept transcript.
  static int CountEvents(std::uint32_t eventId);
  static void ClearTranscript();

  // Test support: back to "never started", engine down.
  static void ResetForTesting();
};

// The engine's memory hooks: "PartitionAudio" for blocks, the platform's
// address-space calls for the virtual ones.
void* AudioAllocHook(std::size_t size);
void AudioFreeHook(void* block);
void* AudioVirtualAllocHook(void* address, std::size_t size, std::uint32_t type, std::uint32_t protect);
bool AudioVirtualFreeHook(void* address, std::size_t size, std::uint32_t type);

#endif  // ZANVIL_MEDIA_AUDIO_AUDIO_MANAGER_H_
