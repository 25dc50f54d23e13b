// Stand-in for the sound-engine kit: the operations the game calls on the
// sound engine, its music engine, its memory manager and its stream manager.
//
// Engine: start-up and shut-down with default settings, banks loaded as
// opaque bytes (from memory, or by name through the stream manager), events
// posted on game objects with an optional callback, real-time parameters,
// switches, game objects with positions, the listener, and one render per
// frame. Ids of names are FNV-1 of the lower-cased name, as the game's own
// hash gives them. A bank's id is its first four bytes, little-endian; the
// rest is opaque but for text lines "tone <event> <hz> <ms>", which make
// posting that event play a sine tone (20-20000 Hz, 1-10000 ms) until the
// bank unloads; a source plug-in bound to the event comes first. Lines
// "chord <event> <ms> <hz> <hz>..." (2-8 pitches) play a chord for that
// long; lines "music <event> <bpm> <beats-per-bar> <root hz>..." (1-8 roots)
// play until the event is stopped: bar by bar a major triad on the next
// root, struck on each beat, quieter than the tones. A tone line
// that ends in "<switch group> <state>" holds for objects whose switch group
// is set to that state, before the event's plain tone (a switch container). A
// line "stop <event> <stopped event>" makes posting the event end the stopped
// event's sounds on the same game object (a tone fades out over 5 ms). Lines
// "tempo <event> <bpm> <beats-per-bar>" (20-600, 1-16) give a music event a
// beat: while it plays, each render calls its callback for the music entry
// (once), every bar and every beat that starts within the rendered frames,
// as its flags ask (0x400, 0x200, 0x100), after the mix. Every call is recorded with its arguments in
// a transcript that tests read. The transcript keeps at least the most recent kTranscriptKeep records and
// never more than twice that, so a long run keeps constant memory; older records are only counted. Calls made
// while the engine is not initialised are recorded as refused and answer failure
// (`SetInitialised` switches that state alone, for tests of callers).
// Playing ids count up from 1.
//
// Sound: source plug-ins deliver PCM; an event that content binds to a
// source plug-in starts an instance of it, and each render mixes 1024 frames
// of every running source into a 48 kHz stereo sink. The sink is a WAV file
// when ZANVIL_AUDIO_WAV names one at start-up, nothing otherwise. The real-time
// parameters "music_volume_slider" and "sfx_volume_slider" (0-100, set for
// every game object; 100 while unset) scale music events (posted with music
// callback flags 0xF00) and all other events, as the game's content binds them.
//
// Streams: the stream manager reads through the game's file-location
// resolver and low-level I/O hook. A device owns one I/O thread; it calls the
// hook's Read and Write and waits alertably for their completions.
//
// Threads: the engine's operations run on the main thread. The memory
// manager may be called from any thread.
#ifndef ZANVIL_PLATFORM_SOUNDKIT_SOUND_KIT_H_
#define ZANVIL_PLATFORM_SOUNDKIT_SOUND_KIT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::soundkit {

// The kit's result codes.
enum Result : int32_t {
  kSuccess = 1,
  kFail = 2,
  kBankAlreadyLoaded = 18,
  kInvalidLanguage = 22,
  kInvalidParameter = 31,
  kFileNotFound = 66,
};

using GameObjectId = uint64_t;
using PlayingId = uint32_t;
using BankId = uint32_t;
constexpr PlayingId kInvalidPlayingId = 0;
// Stands for "every game object" where an operation takes one.
constexpr GameObjectId kInvalidGameObject = ~0ull;

// FNV-1 of the lower-cased name; 0 for null.
uint32_t GetIDFromString(const char* name);

// ---- Engine start-up ----------------------------------------------------

struct InitSettings {
  uint32_t maxEvents = 1024;
};
struct PlatformInitSettings {
  uint16_t bufferRefills = 4;  // buffers refilled per output period
  bool doubleLatency = false;  // each refill takes two audio frames
};
struct MusicSettings {
  float streamingLookAheadRatio = 1.0f;
};

void GetDefaultInitSettings(InitSettings* settings);
void GetDefaultPlatformInitSettings(PlatformInitSettings* settings);
void GetDefaultMusicSettings(MusicSettings* settings);

Result Init(const InitSettings& settings, const PlatformInitSettings& platform);
void Term();
Result MusicInit(const MusicSettings& settings);
void MusicTerm();
bool IsInitialised();
void SetInitialised(bool initialised);

using PluginFactory = void* (*)();
// type 3 = effect.
Result RegisterPlugin(uint32_t type, uint32_t company, uint32_t pluginId, PluginFactory create,
                      PluginFactory createParams);
Result RegisterCodec(uint32_t company, uint32_t codecId, PluginFactory createFile, PluginFactory createBank);

// ---- Banks --------------------------------------------------------------

// The bank id is the data's first four bytes; refused when shorter, when the
// engine is down, or (kBankAlreadyLoaded) when that id is loaded already.
Result LoadBank(const void* data, uint32_t size, BankId* bankId);
// Reads "<name>" through the stream manager (company 0, codec 0) and loads it.
Result LoadBank(const char* name, BankId* bankId);
using BankCallback = void (*)(BankId bankId, Result result, void* cookie);
Result UnloadBank(BankId bankId, BankCallback callback = nullptr, void* cookie = nullptr);
Result ClearBanks();
std::vector<BankId> LoadedBanks();

// ---- Events, objects, parameters ---------------------------------------

struct CallbackInfo {
  void* cookie;
  GameObjectId gameObject;
  PlayingId playingId;
  uint32_t eventId;
};
// callbackType: 0x100 beat, 0x200 bar, 0x400 music entry, 0x800 music end,
// 1 end of event.
using EventCallback = void (*)(uint32_t callbackType, const CallbackInfo& info);

// 0 when refused (engine down or id 0).
PlayingId PostEvent(uint32_t eventId, GameObjectId gameObject, uint32_t flags = 0,
                    EventCallback callback = nullptr, void* cookie = nullptr);
// action 0 = stop every playing instance of the event on the object.
Result ExecuteActionOnEvent(uint32_t eventId, int32_t action, GameObjectId gameObject, int32_t transitionMs,
                            int32_t curve);
void StopPlayingID(PlayingId playingId);
bool SetRTPCValue(uint32_t parameterId, float value, GameObjectId gameObject = kInvalidGameObject);
// Sets the state of a switch group on one game object.
bool SetSwitch(uint32_t groupId, uint32_t stateId, GameObjectId gameObject);
bool RegisterGameObj(GameObjectId gameObject, const char* name);
bool UnregisterGameObj(GameObjectId gameObject);
// Refused for a non-finite position.
bool SetPosition(GameObjectId gameObject, float x, float y, float z);
struct SoundPosition {
  float position[3];
  float orientation[3];
};
bool SetPosition(GameObjectId gameObject, const SoundPosition& position, uint32_t listenerMask);
struct ListenerPosition {
  float front[3];
  float top[3];
  float position[3];
};
bool SetListenerPosition(const ListenerPosition& listener, uint32_t listenerIndex);
ListenerPosition GetListenerPosition(uint32_t listenerIndex);
// True while an event posted on the object plays.
bool GetIsGameObjectActive(GameObjectId gameObject);
// True while the playing instance makes sound (a tone, a chord, music or a
// source plug-in): an event that only stops or sets others makes none.
bool IsSounding(PlayingId playingId);
// The event's name as a loaded bank's line spells it; empty when none does.
std::string EventName(uint32_t eventId);
// Called after every accepted post with the event and whether it sounds;
// what it begins with is FramesRendered(). Null for none.
using PostObserver = void (*)(uint32_t eventId, PlayingId playingId, bool sounding);
void SetPostObserver(PostObserver observer);
constexpr uint32_t kSinkRate = 48000;
constexpr uint32_t kFramesPerRender = 1024;
constexpr uint32_t kMostFramesPerRender = kSinkRate;
// Mixes the next `frames` of the running sources into the sink: the game
// passes as many as its clock moved since the last render, so the sink
// keeps game time. More than kMostFramesPerRender is refused.
Result RenderAudio(uint32_t frames = kFramesPerRender);
// Frames mixed into the sink since start-up: a sound posted now begins at
// this frame of the sink.
uint64_t FramesRendered();

// ---- Source plug-ins ----------------------------------------------------

struct SourceFormat {
  uint32_t sampleRate = 48000;
  uint32_t channels = 2;  // 1 or 2
};
class SourcePlugin {
 public:
  virtual ~SourcePlugin() = default;
  // False refuses the instance.
  virtual bool Init(SourceFormat* format) = 0;
  // Writes up to `frames` interleaved frames; answers how many it wrote.
  // Fewer than asked (and no later frames) ends the instance.
  virtual uint32_t Execute(int16_t* samples, uint32_t frames) = 0;
};
using SourceFactory = SourcePlugin* (*)(void* context);
Result RegisterSourcePlugin(uint32_t pluginId, SourceFactory factory, void* context);
// What a bank says an event plays: posting the event starts an instance of
// the source plug-in on its game object.
void BindEventToSource(uint32_t eventId, uint32_t pluginId);

// ---- Memory manager -----------------------------------------------------

// The game's memory hooks: pools take their storage from `alloc` and give it
// back through `free` (a null alloc: the C++ heap). Set before MemoryInit.
struct MemoryHooks {
  void* (*alloc)(std::size_t size) = nullptr;
  void (*free)(void* block) = nullptr;
};
void SetMemoryHooks(const MemoryHooks& hooks);

Result MemoryInit(int32_t maxPools);
void MemoryTerm();
bool IsMemoryInitialised();
using PoolId = int32_t;
constexpr PoolId kInvalidPool = -1;
// `memory` must be null (the manager allocates). Block size and alignment
// round the pool into fixed blocks.
PoolId CreatePool(void* memory, uint32_t size, uint32_t blockSize, uint32_t attributes, uint32_t alignment);
Result DestroyPool(PoolId pool);
void* GetBlock(PoolId pool);
Result ReleaseBlock(PoolId pool, void* block);

// ---- Stream manager -----------------------------------------------------

struct StreamSettings {
  uint32_t maxDevices = 8;
};
struct DeviceSettings {
  uint32_t granularity = 16 * 1024;
  uint32_t schedulerType = 1;  // 1 blocking, 2 deferred lined-up
  uint32_t maxConcurrentIO = 8;
  uint32_t ioMemorySize = 2 * 1024 * 1024;
};
void GetDefaultStreamSettings(StreamSettings* settings);
void GetDefaultDeviceSettings(DeviceSettings* settings);
bool StreamCreate(const StreamSettings& settings);
void StreamDestroy();
bool StreamExists();

struct FileSystemFlags {
  uint32_t companyId = 0;
  uint32_t codecId = 0;
  bool languageSpecific = false;
};
enum OpenMode : int32_t { kOpenRead = 0, kOpenWrite = 1, kOpenWriteOverwrite = 2, kOpenReadWrite = 3 };
using DeviceId = int32_t;
constexpr DeviceId kInvalidDevice = -1;
struct FileDesc {
  int64_t fileSize = 0;
  uint32_t sector = 0;
  uint32_t blockSize = 0;  // 0 = not inside a package
  void* custom = nullptr;
  void* handle = nullptr;
  DeviceId deviceId = kInvalidDevice;
};
struct Transfer;
using TransferCallback = void (*)(Transfer* transfer, Result result);
struct Transfer {
  void* buffer = nullptr;
  uint64_t position = 0;  // byte offset in the file's handle
  uint32_t bufferSize = 0;
  uint32_t requestedSize = 0;
  uint32_t sizeTransferred = 0;
  TransferCallback callback = nullptr;
  void* cookie = nullptr;
};
struct Heuristics {
  float deadlineMs = 0.0f;
  int8_t priority = 50;
};
struct DeviceDesc {
  DeviceId deviceId = kInvalidDevice;
  std::u16string name;
};

class FileLocationResolver {
 public:
  virtual ~FileLocationResolver() = default;
  virtual Result Open(const char16_t* name, OpenMode mode, const FileSystemFlags* flags, bool* syncOpen,
                      FileDesc* out) = 0;
  virtual Result Open(uint32_t fileId, OpenMode mode, const FileSystemFlags* flags, bool* syncOpen,
                      FileDesc* out) = 0;
};
class LowLevelIOHook {
 public:
  virtual ~LowLevelIOHook() = default;
  virtual Result Close(FileDesc& file) = 0;
  virtual uint32_t GetBlockSize(FileDesc& file) = 0;
  virtual Result GetDeviceDesc(DeviceDesc* out) = 0;
  // Answer kSuccess when the transfer was issued; its callback follows.
  virtual Result Read(FileDesc& file, const Heuristics& heuristics, Transfer& transfer) = 0;
  virtual Result Write(FileDesc& file, const Heuristics& heuristics, Transfer& transfer) = 0;
  virtual void Cancel(FileDesc& file, Transfer& transfer, bool& cancelAll) = 0;
};

FileLocationResolver* GetFileLocationResolver();
void SetFileLocationResolver(FileLocationResolver* resolver);
DeviceId CreateDevice(const DeviceSettings& settings, LowLevelIOHook* hook);
Result DestroyDevice(DeviceId device);

// Opens the file through the resolver, reads it whole on its device's I/O
// thread and closes it.
Result ReadFile(const char16_t* name, const FileSystemFlags& flags, std::vector<uint8_t>* bytes);
Result ReadFile(uint32_t fileId, const FileSystemFlags& flags, std::vector<uint8_t>* bytes);
// Opens for writing through the resolver and writes the bytes on the I/O thread.
Result WriteFile(const char16_t* name, OpenMode mode, const FileSystemFlags& flags, const void* data,
                 uint32_t size);

// ---- Transcript ---------------------------------------------------------

enum class Call {
  kPostEvent,
  kSetRTPCValue,
  kRegisterGameObj,
  kUnregisterGameObj,
  kSetPosition,
  kStopPlayingID,
  kSetSwitch,
  kExecuteActionOnEvent,
  kSetListenerPosition,
  kLoadBank,
  kUnloadBank,
  kRenderAudio,
};

struct CallRecord {
  Call call;
  bool accepted;
  uint32_t id;  // event, parameter, switch group, bank or playing id
  GameObjectId gameObject;
  float values[3];  // parameter value, or position
  std::string name;
  PlayingId result;
  uint32_t state;  // switch state, or post flags
};

constexpr size_t kTranscriptKeep = 4096;
const std::vector<CallRecord>& Transcript();
// Records dropped from the front of the transcript since the last reset.
uint64_t DroppedRecords();
// Clears the transcript, the dropped count, the registered objects and the
// playing events, and restarts playing ids.
void ResetTranscript();
// Clears only the records and the dropped count.
void ClearRecords();
bool IsRegistered(GameObjectId gameObject);

namespace test {
enum class Op { kMemoryInit, kStreamCreate, kCreateDevice, kInit, kMusicInit, kLoadBank };
// The next call of `op` fails.
void FailNext(Op op);
// Calls the callback of a playing event, as the engine's own thread would.
bool FireCallback(PlayingId playingId, uint32_t callbackType);
// Pools currently created, and blocks taken from them.
int PoolCount();
int BlocksInUse();
// Frames mixed into the sink since start-up.
uint64_t FramesMixed();
// Samples of the last render (interleaved stereo).
const std::vector<int16_t>& LastMix();
// Registered source plug-ins and event bindings are forgotten.
void ForgetSources();
}  // namespace test

}  // namespace platform::soundkit

#endif  // ZANVIL_PLATFORM_SOUNDKIT_SOUND_KIT_H_
