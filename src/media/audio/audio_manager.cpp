/*
 * Brings the sound engine up and down and passes the game's sound requests to it, keeping its
 * progress in one static record that the methods share. Init works stage by stage and notes what
 * it has brought up, so Term can undo a whole start or a partial one. Flush renders as many frames
 * as the mix clock calls for and registers the manager's own game object while there is none;
 * global events and music are posted to that object. Music posts carry a callback that ends in
 * OnMusicSync, which keeps the bar and beat counters and tells the linked listeners. The debug
 * table stands apart: it is built and sorted on first use, then searched by id.
 */
#include "media/audio/audio_manager.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "framework/memory/memory_map.h"
#include "framework/text/name_hash.h"
#include "media/audio/audio_bank_table.h"
#include "media/audio/audio_file_io.h"
#include "platform/win/virtual_memory.h"
#include "services/streaming/resource_table.h"

namespace sk = platform::soundkit;

namespace {

struct AudioState {
  bool started = false;
  bool initialised = false;
  bool debugDisplay = false;
  // These three flags record stages that are up even when Init returned false; a repeated Init
  // skips those stages and Term's partial path takes them down.
  bool streamCreated = false;
  bool fileIoStarted = false;
  bool engineStarted = false;
  MemoryPartition* partition = nullptr;
  // 0 until a Flush registers the object, so posts made before that go out with game object 0.
  std::uint32_t managerObject = 0;
  float outputLatencyMs = 0.0f;
  int registeredObjects = 0;
  // Holds the event id, not the playing id that PlayMusic returns, because StopMusic acts on the
  // event.
  std::uint32_t musicEvent = 0;
  std::uint32_t bar = 0;
  std::uint32_t lastBeat = 0;
  std::uint32_t beatCounter = 0;
  // What the next bar notice adds to `bar`: 0 after a music entry, so the first bar keeps number
  // 0, then 1.
  std::uint32_t barStep = 0;
  // Head of a list linked through the listeners' own `next` pointers; nothing here owns or deletes
  // them.
  MusicSyncListener* listeners = nullptr;
  int packageResult = 0;
  std::uint32_t packageId = 0;
  // False means `lastMixTime` holds no reading to measure from.
  bool mixed = false;
  std::int32_t lastMixTime = 0;
};

AudioState& State() {
  static AudioState state;
  return state;
}

// The hash of an empty name counts as empty too, so an id made from "" is dropped just like 0.
bool IsEmpty(std::uint32_t id) { return id == 0 || id == AudioManager::kNoEvent; }

// The kit's factories: the stand-in engine builds nothing from them, but it
// refuses a registration without one.
void* NoPlugin() { return nullptr; }

// Names of the debug display's rows; the content's own sound names where
// this code knows them, numbered placeholders for the rest.
const char* const kKnownEvents[] = {
    "Pause_All",
    "Resume_All",
    "StartMovieSound",
    "StartMovieSoundInGameWorld",
    "StopMovieSound",
    "StopMovieSoundInGameWorld",
    "Music_Mute",
    "Music_Unmute",
    "GUI_hint_info_select",
    "GUI_button_enlarge",
    "menu_block",
    "GUI_level_button_press",
};

// Rows point into the strings in `names`, so the sort may move rows but the strings must stay
// where they are. A copied table would still point at the first one's strings, which is why Events
// keeps a single const instance.
struct EventTable {
  std::array<SoundEventRow, AudioManager::kSoundEventRows> rows;
  std::array<std::string, AudioManager::kSoundEventRows> names;
  EventTable() {
    for (int i = 0; i < AudioManager::kSoundEventRows; ++i) {
      if (i < static_cast<int>(std::size(kKnownEvents))) {
        names[static_cast<size_t>(i)] = kKnownEvents[i];
      } else {
        char name[32];
        // The twelve known names fill indices 0 to 11, so placeholders run from Sound_Event_012 to
        // Sound_Event_112.
        std::snprintf(name, sizeof name, "Sound_Event_%03d", i);
        names[static_cast<size_t>(i)] = name;
      }
      rows[static_cast<size_t>(i)] = {HashNameNoCase(names[static_cast<size_t>(i)].c_str()),
                                      names[static_cast<size_t>(i)].c_str()};
    }
    // FindSoundEventIndex halves its range by unsigned id and depends on this order.
    std::sort(rows.begin(), rows.end(),
              [](const SoundEventRow& a, const SoundEventRow& b) { return a.id < b.id; });
  }
};

const EventTable& Events() {
  static const EventTable table;
  return table;
}

// Judges by bit fields: exponent 0xFF is infinity or NaN, and exponent 0 with a non-zero mantissa
// is a denormal. 1.0f (0x3F800000) has exponent 127 and passes; the bit pattern 1 is refused. The
// sign bit is masked off, so both zeros pass.
bool FiniteFloat(float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  const std::uint32_t exponent = (bits >> 23) & 0xFF;
  const std::uint32_t mantissa = bits & 0x7FFFFF;
  return exponent != 0xFF && !(exponent == 0 && mantissa != 0);
}

void FillSoundPosition(const cVector& position, const cVector& orientation, sk::SoundPosition* out) {
  *out =
      sk::SoundPosition{{position.x, position.y, position.z}, {orientation.x, orientation.y, orientation.z}};
}

void EngineCallback(std::uint32_t type, const sk::CallbackInfo& info) {
  AudioManager::OnMusicSync(type, info);
}

}  // namespace

std::uint32_t AudioManager::HashName(const char* name) { return HashNameNoCase(name); }

bool AudioManager::IsFinite(const cVector& v) {
  return FiniteFloat(v.x) && FiniteFloat(v.y) && FiniteFloat(v.z);
}

bool AudioManager::Init() {
  AudioState& s = State();
  // Set ahead of the stages, so it holds even when one of them fails; PostGlobalEvent, PlayMusic
  // and StopMusic test this flag, not `initialised`.
  s.started = true;
  s.debugDisplay = false;
  if (s.initialised) return true;
  s.registeredObjects = 0;
  // Looked up before the memory manager starts, because the allocation hooks read the partition
  // from the shared state.
  s.partition = MemoryMap::FindPartitionOrReport("PartitionAudio");

  sk::InitSettings init;
  sk::PlatformInitSettings platform;
  sk::MusicSettings music;
  sk::StreamSettings stream;
  sk::GetDefaultInitSettings(&init);
  sk::GetDefaultPlatformInitSettings(&platform);
  sk::GetDefaultMusicSettings(&music);
  sk::GetDefaultStreamSettings(&stream);

  if (!sk::IsMemoryInitialised()) {
    // The engine's pools live in the audio partition when the map has one.
    sk::MemoryHooks hooks;
    // Without a partition AudioAllocHook can only return null, so the hooks are then left at their
    // defaults.
    if (s.partition != nullptr) {
      hooks.alloc = &AudioAllocHook;
      hooks.free = &AudioFreeHook;
    }
    sk::SetMemoryHooks(hooks);
    if (sk::MemoryInit(20) != sk::kSuccess) return false;
  }
  if (!s.streamCreated) {
    if (!sk::StreamCreate(stream)) return false;
    s.streamCreated = true;
  }
  sk::DeviceSettings device;
  sk::GetDefaultDeviceSettings(&device);
  device.granularity = 0x20000;
  device.schedulerType = 2;
  // 21.3 ms is about one buffer of 1024 frames at 48 kHz, so four refills give 85.2 ms, or 170.4
  // ms with double latency.
  s.outputLatencyMs = static_cast<float>(platform.bufferRefills) * (platform.doubleLatency ? 42.6f : 21.3f);
  AudioFileIO& io = AudioFileIO::Get();
  if (!s.fileIoStarted) {
    if (io.Init(device) != sk::kSuccess) {
      // The flag is still false here, so a later Term would pass the file I/O by; a half-made one
      // is taken down on the spot.
      io.Term();
      return false;
    }
    s.fileIoStarted = true;
  }
  if (!sk::IsInitialised()) {
    if (sk::Init(init, platform) != sk::kSuccess) return false;
    s.engineStarted = true;
  }
  // A failure here leaves `engineStarted` set, which makes Term's partial path shut the engine
  // down as well.
  if (sk::MusicInit(music) != sk::kSuccess) return false;
  io.SetBasePath(u"SOUND\\");
  io.SetLanguageDirectory(u"English(UK)\\");
  sk::RegisterPlugin(3, 0, 106, &NoPlugin, &NoPlugin);
  sk::RegisterPlugin(3, 0, 105, &NoPlugin, &NoPlugin);
  sk::RegisterPlugin(3, 0, 115, &NoPlugin, &NoPlugin);
  sk::RegisterCodec(0, 4, &NoPlugin, &NoPlugin);
  if (AudioBankTable* banks = AudioBankTable::Get())
    SAS::RegisterTypeHandler(AudioBankTable::kResourceType, banks);
  // The result is kept but does not fail the start: without a package, sounds can still come from
  // loose files. The base path must be set by now, as the package is named without its folder.
  s.packageResult = io.LoadFilePackage(u"Zanvil.pck", &s.packageId);
  // Term leaves the old id behind; clearing it makes the next Flush register an object with the
  // new engine.
  s.managerObject = 0;
  s.initialised = true;
  return true;
}

// Takes things down roughly in reverse of Init, with memory last so the pools can still be given
// back through AudioFreeHook. `partition` is kept for that reason. A second call finds
// `initialised` and the stage flags false and does nothing.
void AudioManager::Term() {
  AudioState& s = State();
  if (!s.initialised) {
    // A start that failed part-way leaves pieces to take down.
    if (s.fileIoStarted) AudioFileIO::Get().Term();
    s.fileIoStarted = false;
    if (s.streamCreated) sk::StreamDestroy();
    s.streamCreated = false;
    if (s.engineStarted) sk::Term();
    s.engineStarted = false;
    if (sk::IsMemoryInitialised()) sk::MemoryTerm();
    return;
  }
  if (s.managerObject != 0) {
    sk::UnregisterGameObj(s.managerObject);
    --s.registeredObjects;
  }
  if (AudioBankTable* banks = AudioBankTable::Get()) SAS::UnregisterTypeHandler(banks);
  sk::ClearBanks();
  sk::MusicTerm();
  sk::Term();
  s.engineStarted = false;
  AudioFileIO::Get().Term();
  s.fileIoStarted = false;
  if (s.streamCreated) sk::StreamDestroy();
  s.streamCreated = false;
  sk::MemoryTerm();
  s.initialised = false;
  // Makes the first render after a restart begin afresh instead of counting the time sound was
  // down.
  s.mixed = false;
}

static AudioManager::MixClock gMixClock = nullptr;

// The sink keeps game time: a render mixes as much sound as the render clock
// (1/3000 s, 16 frames of 48 kHz a unit) moved since the one before; a flush
// between renders mixes nothing more, a jump is capped at a second.
static std::uint32_t FramesDue(AudioState& s) {
  if (gMixClock == nullptr) return sk::kFramesPerRender;
  const std::int32_t now = gMixClock();
  // The first render has no earlier reading to compare with, so it mixes one standard buffer.
  if (!s.mixed) {
    s.mixed = true;
    s.lastMixTime = now;
    return sk::kFramesPerRender;
  }
  // Subtracting as unsigned keeps the difference right when the clock wraps: from 0x7FFFFFFF to
  // 0x80000000 is 1 unit, or 16 frames.
  const std::int32_t delta =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(now) - static_cast<std::uint32_t>(s.lastMixTime));
  // Stored before the test below, so after a backward step the next render measures from the new,
  // lower time.
  s.lastMixTime = now;
  if (delta <= 0) return 0;
  constexpr std::int32_t kFramesPerUnit = static_cast<std::int32_t>(sk::kSinkRate / 3000);
  // The cap is compared in clock units before multiplying, so a huge delta cannot overflow. A 60
  // Hz frame moves 50 units and gives 800 frames.
  return delta >= static_cast<std::int32_t>(sk::kMostFramesPerRender / kFramesPerUnit)
             ? sk::kMostFramesPerRender
             : static_cast<std::uint32_t>(delta * kFramesPerUnit);
}

// Drops the last reading along with the clock, since times from two clocks cannot be subtracted.
// Null goes back to fixed buffers.
void AudioManager::SetMixClock(MixClock clock) {
  gMixClock = clock;
  State().mixed = false;
}

void AudioManager::Flush() {
  AudioState& s = State();
  if (s.initialised) sk::RenderAudio(FramesDue(s));
  if (s.managerObject == 0) {
    // Only its address matters: being static, it gives the object the same name and id after each
    // restart within a run.
    static std::uint32_t objectValue = 0;
    s.managerObject = RegisterGameObject(&objectValue, "AudioManagerGameObject", "AudioManager");
  }
}

std::uint32_t AudioManager::RegisterGameObject(const void* owner, const char* objectName,
                                               const char* ownerName) {
  AudioState& s = State();
  // Keeps the low 32 bits, which is what the eight hex digits of the name can show.
  const unsigned address = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(owner));
  char name[128];
  if (ownerName == nullptr) {
    std::snprintf(name, sizeof name, "%08X", address);
  } else if (objectName != nullptr) {
    std::snprintf(name, sizeof name, "%s_%s_%08X", ownerName, objectName, address);
  } else {
    std::snprintf(name, sizeof name, "%s_%08X", ownerName, address);
  }
  // Hashes the name as it stands in the buffer, cut to 127 characters if need be, so the id
  // matches the name given to the engine.
  const std::uint32_t id = HashName(name);
  // Without a running engine the caller still gets the id and the object is still counted; only
  // the engine calls are left out.
  if (s.initialised) {
    sk::RegisterGameObj(id, name);
    SetGameObjectPosition(cVector{0.0f, 0.0f, 0.0f, 0.0f}, cVector{0.0f, 0.0f, 1.0f, 0.0f}, id);
  }
  ++s.registeredObjects;
  return id;
}

void AudioManager::SetGameObjectPosition(const cVector& position, const cVector& orientation,
                                         std::uint32_t id) {
  if (!State().initialised || !IsFinite(position) || !IsFinite(orientation)) return;
  sk::SoundPosition p;
  FillSoundPosition(position, orientation, &p);
  sk::SetPosition(id, p, 0xFFFFFFFFu);
}

std::uint32_t AudioManager::PostGlobalEvent(std::uint32_t eventId) {
  AudioState& s = State();
  if (!s.started || IsEmpty(eventId)) return 0;
  return sk::PostEvent(eventId, s.managerObject, 0, nullptr, nullptr);
}

std::uint32_t AudioManager::PostEvent(std::uint32_t eventId, std::uint32_t gameObject) {
  if (IsEmpty(eventId)) return 0;
  return sk::PostEvent(eventId, gameObject, 0, nullptr, nullptr);
}

std::uint32_t AudioManager::PlayMusic(std::uint32_t eventId) {
  AudioState& s = State();
  if (!s.started || IsEmpty(eventId)) return 0;
  // Cleared before the post, so counts from a notice arriving during it are not wiped.
  s.bar = 0;
  s.lastBeat = 0;
  s.beatCounter = 0;
  // 0xF00 covers the 0x100, 0x200 and 0x400 notices that OnMusicSync handles, and 0x800, which it
  // ignores.
  const std::uint32_t playing = sk::PostEvent(eventId, s.managerObject, 0xF00, &EngineCallback, nullptr);
  // A refused post leaves the earlier event remembered, so StopMusic can still stop that one.
  if (playing != 0) s.musicEvent = eventId;
  return playing;
}

std::uint32_t AudioManager::StopMusic() {
  AudioState& s = State();
  if (!s.started || s.musicEvent == 0) return 0;
  if (s.musicEvent == kNoEvent) {
    s.musicEvent = 0;
    return 0;
  }
  const sk::Result r = sk::ExecuteActionOnEvent(s.musicEvent, 0, s.managerObject, 0, 4);
  // Forgotten whether or not the engine accepted the stop, so a second call returns 0.
  s.musicEvent = 0;
  return r == sk::kSuccess ? 1 : 0;
}

void AudioManager::SetListener(const Listener& l) {
  AudioState& s = State();
  // One bad vector drops the whole update, and the engine keeps its previous listener.
  if (!s.started || !s.initialised || !IsFinite(l.position) || !IsFinite(l.front) || !IsFinite(l.top)) return;
  sk::ListenerPosition p{{l.front.x, l.front.y, l.front.z},
                         {l.top.x, l.top.y, l.top.z},
                         {l.position.x, l.position.y, l.position.z}};
  sk::SetListenerPosition(p, 0);
}

const SoundEventRow* AudioManager::SoundEventTable() { return Events().rows.data(); }

int AudioManager::FindSoundEventIndex(std::uint32_t id) {
  if (!State().started) return -1;
  const auto& rows = Events().rows;
  std::uint32_t lo = 0;
  std::uint32_t hi = kSoundEventRows - 1;
  // The first probe is row 56, and the loop's first pass lands there again, as (0 + 112) / 2 is
  // 56.
  std::uint32_t mid = kSoundEventRows / 2;
  std::uint32_t current = rows[mid].id;
  // hi wraps below 0 to a large value, which ends the loop.
  while (current != id && hi < kSoundEventRows && lo < kSoundEventRows && lo <= hi) {
    mid = (lo + hi) / 2;
    current = rows[mid].id;
    if (current < id) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  // The loop also ends when the range runs out, leaving `mid` on the last row probed, so the id is
  // compared once more.
  return mid < kSoundEventRows && rows[mid].id == id ? static_cast<int>(mid) : -1;
}

void AudioManager::OnMusicSync(std::uint32_t callbackType, const sk::CallbackInfo&) {
  AudioState& s = State();
  switch (callbackType) {
    case 0x400:
      s.bar = 0;
      s.barStep = 0;
      s.beatCounter = 0;
      break;
    case 0x200:
      s.bar += s.barStep;
      s.barStep = 1;
      s.beatCounter = 0;
      break;
    case 0x100:
      // Listeners get the count before the increment, so the first beat of a bar is 0.
      s.lastBeat = s.beatCounter;
      ++s.beatCounter;
      // The link is followed after the call returns, so a listener has to stay linked through its
      // own OnMusicBeat for those behind it to hear the beat.
      for (MusicSyncListener* l = s.listeners; l != nullptr; l = l->next) l->OnMusicBeat(s.bar, s.lastBeat);
      break;
    default:
      break;
  }
}

// The newest listener is told first. A listener has a single `next`, so it may be linked only once
// at a time.
void AudioManager::AddMusicSyncListener(MusicSyncListener* listener) {
  if (listener == nullptr) return;
  listener->next = State().listeners;
  State().listeners = listener;
}

void AudioManager::RemoveMusicSyncListener(MusicSyncListener* listener) {
  // Walks the links themselves rather than the nodes, so the head needs no special case; a
  // listener that is not in the list changes nothing.
  for (MusicSyncListener** at = &State().listeners; *at != nullptr; at = &(*at)->next) {
    if (*at == listener) {
      *at = listener->next;
      listener->next = nullptr;
      return;
    }
  }
}

bool AudioManager::IsStarted() { return State().started; }
bool AudioManager::IsRunning() { return State().initialised; }
std::uint32_t AudioManager::ManagerObject() { return State().managerObject; }
float AudioManager::OutputLatencyMs() { return State().outputLatencyMs; }
int AudioManager::RegisteredObjects() { return State().registeredObjects; }
void AudioManager::ForgetRegisteredObject() { --State().registeredObjects; }
std::uint32_t AudioManager::MusicEvent() { return State().musicEvent; }
std::uint32_t AudioManager::Bar() { return State().bar; }
std::uint32_t AudioManager::LastBeat() { return State().lastBeat; }
bool AudioManager::DebugDisplay() { return State().debugDisplay; }
int AudioManager::PackageResult() { return State().packageResult; }
std::uint32_t AudioManager::PackageId() { return State().packageId; }

// Counts accepted posts since the transcript was last cleared; refused ones stay out.
int AudioManager::CountEvents(std::uint32_t eventId) {
  int n = 0;
  for (const sk::CallRecord& r : sk::Transcript())
    n += r.call == sk::Call::kPostEvent && r.accepted && r.id == eventId;
  return n;
}

void AudioManager::ClearTranscript() { sk::ClearRecords(); }

// Term must run first, while the flags still tell what is up. Linked listeners survive the wipe so
// that their owners can still unlink them, and the mix clock, held outside the record, stays set
// too.
void AudioManager::ResetForTesting() {
  Term();
  AudioState& s = State();
  MusicSyncListener* listeners = s.listeners;
  s = AudioState();
  s.listeners = listeners;
}

// Null tells the engine that the allocation failed.
void* AudioAllocHook(std::size_t size) {
  MemoryPartition* p = State().partition;
  return p != nullptr ? p->Allocate(size, __FILE__, __LINE__) : nullptr;
}

void AudioFreeHook(void* block) {
  MemoryPartition* p = State().partition;
  if (p != nullptr && block != nullptr) p->Free(block);
}

// The hooks keep the kit's arguments; only a fresh reservation and the
// release of a whole one have a counterpart here.
void* AudioVirtualAllocHook(void* address, std::size_t size, std::uint32_t, std::uint32_t) {
  // A given address means pages inside an existing reservation, which are committed in place and
  // returned at the same address.
  if (address != nullptr) return platform::win::CommitPages(address, size) ? address : nullptr;
  return platform::win::ReserveAndCommit(size, false);
}

bool AudioVirtualFreeHook(void* address, std::size_t size, std::uint32_t type) {
  if (address == nullptr) return false;
  // 0x8000 releases the reservation; anything else gives the pages back.
  return type == 0x8000 ? platform::win::ReleaseAddressSpace(address)
                        : platform::win::DecommitPages(address, size);
}
