/*
 * Builds the game's long-lived services in a fixed order, tears them down again, and starts the
 * shader and string table streams. NewService places services in tagged MemoryHandler memory, and
 * GameServicesDestroy finds them through their sInstance pointers, so one that got no memory is
 * passed over at both ends. A string table request is parked in a PendingLoad before its stream
 * starts, and a slot listener later takes it out and runs its callback. Service creations, skips
 * and destructions go to a trace in the order they happen.
 */
#include "boot/services/game_services.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "boot/services/fmv_data.h"
#include "boot/services/string_tables.h"
#include "framework/memory/memory_handler.h"
#include "framework/text/name_hash.h"
#include "framework/text/wide_text.h"
#include "framework/time/time_manager.h"
#include "frontend/presentation/presentation.h"
#include "gameplay/objects/level_objects.h"
#include "gameplay/storage/storage_system.h"
#include "media/audio/audio_manager.h"
#include "services/core/print.h"
#include "services/fs/game_filesys.h"
#include "services/streaming/slot_manager.h"
#include "shadercore/device/device.h"

SystemAudioNotification* SystemAudioNotification::sInstance = nullptr;

namespace {

// An allocation tag treated as out of memory, so the skip path of one chosen service can be run on
// demand.
std::string g_refusedTag;
std::vector<std::string> g_trace;
bool g_archivesOpen = false;

struct PendingLoad {
  StringTableLoadedFn function = nullptr;
  void* context = nullptr;
  StringTableLoadedFn failed = nullptr;
};
PendingLoad g_globalLoad;
PendingLoad g_localisedLoad;

void Trace(const char* action, const char* service) {
  g_trace.push_back(std::string(action) + " " + service);
}

// Allocates from MemoryHandler and constructs in place. A refused tag or a failed allocation gives
// null, so callers that go on to use the object must test the result.
template <class T>
T* NewService(const char* tag, const char* service, int line) {
  void* memory = nullptr;
  if (g_refusedTag != tag) memory = MemoryHandler::Alloc(sizeof(T), tag, __FILE__, line);
  if (memory == nullptr) {
    Plim::PrintChannel(Plim::kPrintChAlert,
                       "game services: no memory for %s; it and what needs it are skipped\n", service);
    Trace("skip", service);
    return nullptr;
  }
  T* object = new (memory) T();
  Trace("create", service);
  return object;
}

// Reverses NewService: the destructor is called by hand because the memory is MemoryHandler's and
// is given back separately. Null is accepted and leaves no trace entry.
template <class T>
void DeleteService(T* object, const char* service) {
  if (object == nullptr) return;
  object->~T();
  MemoryHandler::Free(object);
  Trace("destroy", service);
}

const char16_t* FindStringForTextHook(uint32_t keyHash) {
  return StringTableDataManager::FindDictionaryTexture(keyHash);
}

// The remap in force when the key is looked up, not when the lookup was set up.
const char* RemapTextKeyNow(const char* key) {
  KeyRemapHook remap = GetKeyRemapHook();
  return remap != nullptr ? remap(key) : key;
}

// Empties the request before calling, so the callback may start another load of the same kind
// without having it wiped on return. A second arrival finds no function and returns 0.
int CompletePending(PendingLoad* pending) {
  PendingLoad load = *pending;
  *pending = PendingLoad();
  return load.function != nullptr ? load.function(load.context) : 0;
}

// Emptied first as in CompletePending. The success function is dropped with the rest, so at most
// one of the two callbacks runs per request.
int FailPending(PendingLoad* pending) {
  PendingLoad load = *pending;
  *pending = PendingLoad();
  return load.failed != nullptr ? load.failed(load.context) : 0;
}

bool IsGlobalTablePath(const char* path) { return path != nullptr && std::strcmp(path, "game.str") == 0; }

// Hears the global stream and its companion; only "game.str" completes or
// fails the request.
class GlobalTableListener final : public SAS::SlotListener {
 public:
  void OnLoaded(int32_t, int32_t, const char* path) override {
    if (IsGlobalTablePath(path)) CompletePending(&g_globalLoad);
  }
  void OnCancelled(int32_t, int32_t, const char* path) override {
    if (IsGlobalTablePath(path)) FailPending(&g_globalLoad);
  }
};

// Hears the localised text stream; any arrival completes.
class LocalisedTableListener final : public SAS::SlotListener {
 public:
  void OnLoaded(int32_t, int32_t, const char* path) override {
    if (path != nullptr) CompletePending(&g_localisedLoad);
  }
};

GlobalTableListener g_globalListener;
LocalisedTableListener g_localisedListener;

// The first slot of a slot group, or -1 (reported) without one.
int32_t FirstSlotOf(const char* group, int variant) {
  SAS::SlotGroupRecord* record = SAS::GlobalSlotManager::FindSlotGroup(SAS::HashName(group), variant);
  if (record == nullptr || record->slotCount == 0) {
    Plim::PrintChannel(Plim::kPrintChStream, "game services: no slot group %s, variant %d\n", group, variant);
    return -1;
  }
  return record->firstSlot;
}

}  // namespace

// Returns 0 while the file system is down. Otherwise the open flag is set whatever AddGameArchives
// returns, so CloseGameArchives will still remove the archives.
int OpenGameArchives() {
  if (!SAS::IsFileSysUp()) return 0;
  g_archivesOpen = true;
  return SAS::AddGameArchives();
}

void CloseGameArchives() {
  if (!SAS::IsFileSysUp() || !g_archivesOpen) return;
  SAS::RemoveGameArchives();
  g_archivesOpen = false;
}

// A service that gets no memory does not stop the ones after it. Objects are configured or started
// straight after construction, before the next service is made.
void GameServicesCreate() {
  NewService<PresentationEventHandler>("GOF::GameServicesCreate::PresentationEventHandler",
                                       "PresentationEventHandler", __LINE__);
  NewService<FMVDataManager>("GOF::GameServicesCreate::FMVDataManager", "FMVDataManager", __LINE__);
  if (NewService<StringTableDataManager>("GOF::GameServicesCreate::StringTableDataManager",
                                         "StringTableDataManager", __LINE__) != nullptr) {
    SetStringTableFinder(&FindStringForTextHook);
  }
  if (UIComponentManager* ui = NewService<UIComponentManager>("GOF::GameServicesCreate::UIComponentManager",
                                                              "UIComponentManager", __LINE__)) {
    ui->CreateHeap();
  }
  if (PresentationTaskHandler* tasks = NewService<PresentationTaskHandler>(
          "GOF::GameServicesCreate::PresentationTaskHandler", "PresentationTaskHandler", __LINE__)) {
    tasks->Start();
  }
  if (RandomNumberManager* random = NewService<RandomNumberManager>(
          "GOF::GameServicesCreate::RandomNumberManager", "RandomNumberManager", __LINE__)) {
    random->marker = RandomNumberManager::kMarker;
    random->state = static_cast<uint32_t>(TimeManager::RunClock() / 3);
  }
  NewService<LevelData>("GOF::GameServicesCreate::LevelData", "LevelData", __LINE__);
  if (LevelManager* levels =
          NewService<LevelManager>("GOF::GameServicesCreate::LevelManager", "LevelManager", __LINE__)) {
    levels->chapterSlotKey = SAS::HashName("QRMChapter");
    levels->flags &= ~1u;
    levels->currentLevelName[0] = '\0';
    levels->counter = 0;
  }
  NewService<GameFlowStateController>("GOF::GameServicesCreate::GameFlowStateController",
                                      "GameFlowStateController", __LINE__);
  if (FE::Manager2D* manager =
          NewService<FE::Manager2D>("GOF::GameServicesCreate::Manager2D", "Manager2D", __LINE__)) {
    manager->Start();
  }
  if (Storage::System* storage =
          NewService<Storage::System>("GOF::NStorage::System", "StorageSystem", __LINE__)) {
    // Set before Start, so the storage has its text lookups from its first step.
    storage->SetTextSources(&FindStringForTextHook, &RemapTextKeyNow);
    storage->Start();
  }
  if (ProfileManager* profiles =
          NewService<ProfileManager>("GOF::GameServicesCreate::ProfileManager", "ProfileManager", __LINE__)) {
    profiles->Start();
  }
  if (SystemAudioNotification* audio = NewService<SystemAudioNotification>(
          "GOF::GameServicesCreate::SystemAudioNotification", "SystemAudioNotification", __LINE__)) {
    audio->Start();
  }
  if (ScaleformGFxManager::sInstance != nullptr) {
    ScaleformGFxManager::sInstance->CreateLoader();
    Trace("create", "InterfaceKitLoader");
  }
}

// Not the exact reverse of creation: the task handler goes first, and the storage stays until
// Manager2D and the flow controller are gone. Services with a stop or heap step take it while
// still whole, then are destroyed.
void GameServicesDestroy() {
  if (PresentationTaskHandler* tasks = PresentationTaskHandler::sInstance) {
    tasks->Stop();
    DeleteService(tasks, "PresentationTaskHandler");
  }
  if (SystemAudioNotification* audio = SystemAudioNotification::sInstance) {
    audio->Stop();
    DeleteService(audio, "SystemAudioNotification");
  }
  if (ProfileManager* profiles = ProfileManager::sInstance) {
    profiles->Stop();
    DeleteService(profiles, "ProfileManager");
  }
  if (FE::Manager2D* manager = FE::Manager2D::sInstance) {
    manager->Stop();
    DeleteService(manager, "Manager2D");
  }
  if (GameFlowStateController* flow = GameFlowStateController::sInstance) {
    flow->ShutdownStateMachine();
    DeleteService(flow, "GameFlowStateController");
  }
  if (Storage::System* storage = Storage::System::sInstance) {
    storage->Stop();
    DeleteService(storage, "StorageSystem");
  }
  if (RandomNumberManager* random = RandomNumberManager::sInstance) {
    random->marker = 0;
    random->state = 0;
    DeleteService(random, "RandomNumberManager");
  }
  DeleteService(LevelManager::sInstance, "LevelManager");
  DeleteService(LevelData::sInstance, "LevelData");
  if (UIComponentManager* ui = UIComponentManager::sInstance) {
    ui->DestroyHeap();
    DeleteService(ui, "UIComponentManager");
  }
  if (StringTableDataManager* tables = StringTableDataManager::sInstance) {
    // Unhooked first, since a text lookup after the delete would search tables that are gone.
    SetStringTableFinder(nullptr);
    DeleteService(tables, "StringTableDataManager");
  }
  DeleteService(FMVDataManager::sInstance, "FMVDataManager");
  DeleteService(PresentationEventHandler::sInstance, "PresentationEventHandler");
}

namespace GameServices {

// One byte is allocated, so Open must stay a class without data members; with any, the size here
// would have to grow too.
Open* Open::Create() {
  void* memory = g_refusedTag == "GameServices::Open::Create"
                     ? nullptr
                     : MemoryHandler::Alloc(1, "GameServices::Open::Create", __FILE__, __LINE__);
  if (memory == nullptr) return nullptr;
  if (TimeManager::Get() == nullptr) TimeManager::Instance();
  return new (memory) Open();
}

void Open::Destroy(Open* open) {
  if (open == nullptr) return;
  open->~Open();
  MemoryHandler::Free(open);
}

}  // namespace GameServices

// The shader stream is asked for only when LowEndPath is 0, and without a listener, so nothing
// here waits for it. A missing slot group or event handler is passed over and the result is still
// true.
bool StartBootFlow() {
  if (ShaderCore::LowEndPath() == 0) {
    int32_t slot = FirstSlotOf("QRMShaders", 0);
    if (slot >= 0) SAS::LoadSlotWithCompanion(slot, "Shaders.str", nullptr);
  }
  if (PresentationEventHandler::sInstance != nullptr) {
    PresentationEventHandler::sInstance->Trigger("TriggerBootupFlow");
  }
  return true;
}

bool LoadGlobalStringTable(StringTableLoadedFn function, void* context, StringTableLoadedFn failed) {
  // Stored before the load starts, because the listener reads it when the stream arrives. A newer
  // request replaces an unanswered one, whose callbacks then never run.
  g_globalLoad = {function, context, failed};
  int32_t slot = FirstSlotOf("QRMGlobal", 0);
  if (slot >= 0) {
    SAS::LoadSlotWithCompanion(slot, "Game.str", &g_globalListener);
  } else {
    // Without a slot the failure callback runs inside this call. The result is true either way, so
    // callers learn of the failure from the callback.
    FailPending(&g_globalLoad);
  }
  return true;
}

bool LoadLocalisedStringTable(const char* languageCode, StringTableLoadedFn function, void* context) {
  g_localisedLoad = {function, context};
  char path[96];
  // A language code of "fr" gives "Game/Localised/fr.str"; snprintf cuts the path at 95
  // characters.
  std::snprintf(path, sizeof(path), "Game/Localised/%s.str", languageCode != nullptr ? languageCode : "");
  int32_t slot = FirstSlotOf("QRMGlobal", 1);
  if (slot >= 0) SAS::LoadSlotWithCompanion(slot, path, &g_localisedListener);
  return true;
}

SystemAudioNotification::SystemAudioNotification() { sInstance = this; }

SystemAudioNotification::~SystemAudioNotification() {
  if (sInstance == this) sInstance = nullptr;
}

ModuleResult SystemAudioNotification::Start() {
  SetUpdatePass(1);
  mMusicEnabled = true;
  return ModuleResult::Done;
}

ModuleResult SystemAudioNotification::Stop() { return ModuleResult::Done; }

ModuleResult SystemAudioNotification::Update(const int32_t*) {
  // Posted again at every update while music is off, not once at the change.
  if (!mMusicEnabled) AudioManager::PostGlobalEvent(AudioManager::HashName("Music_Mute"));
  return ModuleResult::Done;
}

void SystemAudioNotification::SetMusicEnabled(bool enable) {
  // A request to mute during a video becomes an unmute, and that is also what is stored, so a mute
  // asked for then is not applied when the video ends. ModuleIntroPlayer holds such a video object
  // while its movie plays.
  if (DobVideoPlayer::Exists()) enable = true;
  mMusicEnabled = enable;
  AudioManager::PostGlobalEvent(AudioManager::HashName(enable ? "Music_Unmute" : "Music_Mute"));
}

void SetRefusedServiceTag(const char* tag) { g_refusedTag = tag != nullptr ? tag : ""; }
const std::vector<std::string>& GetServiceTrace() { return g_trace; }
void ClearServiceTrace() { g_trace.clear(); }
