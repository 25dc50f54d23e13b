/*
 * Builds the game's services at start-up and takes them down at the end, with blocking helpers for
 * archives and string tables beside them. GameServicesCreate allocates the services under tags and
 * carries on without one that gets no memory; GameServicesDestroy later finds them through their
 * sInstance pointers. String tables are read whole into buffers owned here, registered with
 * StringTableDataManager, and unregistered before that manager is destroyed. What was created,
 * skipped and destroyed is recorded in order in a trace. The shared state is file-level and has no
 * locking.
 */
#include "framework/services/game_services.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "framework/memory/memory_handler.h"
#include "framework/services/fmv_data.h"
#include "framework/services/string_tables.h"
#include "framework/text/name_hash.h"
#include "framework/text/wide_text.h"
#include "framework/time/time_manager.h"
#include "frontend/presentation/presentation.h"
#include "gameplay/objects/level_objects.h"
#include "gameplay/storage/storage_system.h"
#include "media/audio/audio_manager.h"
#include "services/core/print.h"
#include "services/fs/game_filesys.h"
#include "shadercore/device/device.h"

SystemAudioNotification* SystemAudioNotification::sInstance = nullptr;

namespace {

// An allocation whose tag equals this text is treated as if memory had run out.
std::string g_refusedTag;
std::vector<std::string> g_trace;
// Set by OpenGameArchives and cleared by CloseGameArchives, so a close without an open, or a
// second close, does nothing.
bool g_archivesOpen = false;

// Tables read by the blocking loads; the images must outlive their slots.
struct LoadedTable {
  std::vector<uint32_t> words;
};
// Growing this vector moves only the pointers, so the addresses given to Register stay valid and
// UnloadStringTables can hand the same ones back.
std::vector<std::unique_ptr<LoadedTable>> g_loadedTables;

struct PendingLoad {
  StringTableLoadedFn function = nullptr;
  void* context = nullptr;
};
// There is one record for each kind of load, so a new request replaces one that never completed.
PendingLoad g_globalLoad;
PendingLoad g_localisedLoad;

// 16 shifted left by 20 is 16,777,216 bytes; LoadTable refuses a larger file.
constexpr size_t kMaxStringTableBytes = 16u << 20;

void Trace(const char* action, const char* service) {
  g_trace.push_back(std::string(action) + " " + service);
}

// Allocates raw memory under the tag and constructs the service in it, or returns null after an
// alert and a "skip" trace entry. Callers must check the result before using it. Since the object
// comes from placement new, it has to be released with DeleteService and not with delete.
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

// Undoes NewService in two steps: the destructor runs while the memory is still held, then the
// memory goes back to MemoryHandler. Null is accepted and leaves no trace entry.
template <class T>
void DeleteService(T* object, const char* service) {
  if (object == nullptr) return;
  object->~T();
  MemoryHandler::Free(object);
  Trace("destroy", service);
}

const char16_t* FindStringForTextHook(uint32_t keyHash) {
  return StringTableDataManager::FindString(keyHash);
}

// Reads a table from archivePath but registers it under resourcePath, which is a different
// spelling of the location. The buffer joins g_loadedTables only after registration succeeds; on
// either failure it is freed on return and nothing is kept.
bool LoadTable(const char* archivePath, const char* resourcePath) {
  auto table = std::make_unique<LoadedTable>();
  size_t size = 0;
  if (!ReadWholeFileBlocking(archivePath, kMaxStringTableBytes, &table->words, &size)) {
    Plim::PrintChannel(Plim::kPrintChAlert, "string tables: %s could not be read\n", archivePath);
    return false;
  }
  if (!StringTableDataManager::Register(table->words.data(), size, resourcePath)) return false;
  g_loadedTables.push_back(std::move(table));
  return true;
}

// Copies the record and clears it before the call, so a callback that starts another load does not
// have its new record wiped afterwards. Returns the callback's answer, or 0 when none was given.
int CompletePending(PendingLoad* pending) {
  PendingLoad load = *pending;
  *pending = PendingLoad();
  return load.function != nullptr ? load.function(load.context) : 0;
}

}  // namespace

// Returns 0 when the file system is down, otherwise what AddGameArchives answers. The open flag is
// set whatever that answer is.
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

// The order is fixed, and the steps after an allocation run only if it succeeded. Pointers are not
// kept here, because GameServicesDestroy goes by the sInstance members.
void GameServicesCreate() {
  NewService<PresentationEventHandler>("GOF::GameServicesCreate::PresentationEventHandler",
                                       "PresentationEventHandler", __LINE__);
  NewService<FMVDataManager>("GOF::GameServicesCreate::FMVDataManager", "FMVDataManager", __LINE__);
  if (NewService<StringTableDataManager>("GOF::GameServicesCreate::StringTableDataManager",
                                         "StringTableDataManager", __LINE__) != nullptr) {
    // Installed only once the manager exists; GameServicesDestroy takes the hook out again before
    // deleting it.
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
    // Seeds from the running clock, so the state differs between starts: a clock of 3000 gives
    // 1000. The cast keeps the low 32 bits.
    random->state = static_cast<uint32_t>(TimeManager::RunClock() / 3);
  }
  NewService<LevelData>("GOF::GameServicesCreate::LevelData", "LevelData", __LINE__);
  if (LevelManager* levels =
          NewService<LevelManager>("GOF::GameServicesCreate::LevelManager", "LevelManager", __LINE__)) {
    levels->chapterSlotKey = SAS::HashName("QRMChapter");
    // Clears the lowest bit and leaves the other flags as the constructor set them.
    levels->flags &= ~1u;
    levels->currentLevelName[0] = '\0';
    levels->counter = 0;
  }
  NewService<GameFlowStateController>("GOF::GameServicesCreate::GameFlowStateController",
                                      "GameFlowStateController", __LINE__);
  if (Manager2D* manager =
          NewService<Manager2D>("GOF::GameServicesCreate::Manager2D", "Manager2D", __LINE__)) {
    manager->Start();
  }
  if (Storage::System* storage =
          NewService<Storage::System>("GOF::NStorage::System", "StorageSystem", __LINE__)) {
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
  // The loader is made only if a ScaleformGFxManager already exists; that manager is not created
  // here.
  if (ScaleformGFxManager::sInstance != nullptr) {
    ScaleformGFxManager::sInstance->CreateLoader();
    Trace("create", "InterfaceKitLoader");
  }
}

// Takes services down in an order of its own, not the exact reverse of creation: the task handler
// goes first, although several services were created after it. A null sInstance is passed over,
// which covers services skipped for lack of memory. Where a service has a stop step, it runs
// before the deletion because it needs the live object.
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
  if (Manager2D* manager = Manager2D::sInstance) {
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
  // The manager goes before the level data, the reverse of their creation.
  DeleteService(LevelManager::sInstance, "LevelManager");
  DeleteService(LevelData::sInstance, "LevelData");
  if (UIComponentManager* ui = UIComponentManager::sInstance) {
    ui->DestroyHeap();
    DeleteService(ui, "UIComponentManager");
  }
  if (StringTableDataManager* tables = StringTableDataManager::sInstance) {
    // The tables leave the manager while it still exists, then the text hook is removed, and only
    // then is the manager deleted. Deleting it first would leave the hook pointing at lookups in a
    // destroyed manager.
    UnloadStringTables();
    SetStringTableFinder(nullptr);
    DeleteService(tables, "StringTableDataManager");
  }
  DeleteService(FMVDataManager::sInstance, "FMVDataManager");
  DeleteService(PresentationEventHandler::sInstance, "PresentationEventHandler");
}

namespace GameServices {

// Returns null if the memory is refused, and in that case does not create the TimeManager either.
// One byte is enough only while Open has no data members; adding a field means changing the size
// to sizeof(Open).
Open* Open::Create() {
  void* memory = g_refusedTag == "GameServices::Open::Create"
                     ? nullptr
                     : MemoryHandler::Alloc(1, "GameServices::Open::Create", __FILE__, __LINE__);
  if (memory == nullptr) return nullptr;
  if (TimeManager::Get() == nullptr) TimeManager::Instance();
  return new (memory) Open();
}

// Accepts null. A TimeManager that Create brought into being is left running.
void Open::Destroy(Open* open) {
  if (open == nullptr) return;
  open->~Open();
  MemoryHandler::Free(open);
}

}  // namespace GameServices

bool StartBootFlow() {
  if (ShaderCore::LowEndPath() == 0) {
    // The shader stream "Shaders.str" is loaded into the first slot of the
    // slot group "QRMShaders" here once the streaming system exists.
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: high-quality path; shader stream not streamed yet\n");
  }
  // Without the handler the trigger is skipped, and the result is still true.
  if (PresentationEventHandler::sInstance != nullptr) {
    PresentationEventHandler::sInstance->Trigger("TriggerBootupFlow");
  }
  return true;
}

// Until the streaming system delivers the stream files "Game.str" and
// "Game/Localised/<code>.str" into the "QRMGlobal" slot group, their string
// tables are read as loose resources from the archives with the blocking
// file calls, and the completion runs as the slot listener's would.
bool LoadGlobalStringTable(StringTableLoadedFn function, void* context) {
  // The record must be stored before LoadTable, because the completion runs inside this same call
  // when the table loads.
  g_globalLoad = {function, context};
  if (LoadTable("BigFile/game.TX", "Game\\game.tx")) CompletePending(&g_globalLoad);
  return true;
}

// Returns true even if the table cannot be loaded, so the callback having run is the only sign of
// success. It runs before this function returns.
bool LoadLocalisedStringTable(const char* languageCode, StringTableLoadedFn function, void* context) {
  g_localisedLoad = {function, context};
  char archivePath[96];
  char resourcePath[96];
  // The code "EN-GB" gives "BigFile/EN-GB.TX" here and "Game\Localised\EN-GB.tx" below. A code too
  // long for the 96 bytes is cut short, still terminated.
  std::snprintf(archivePath, sizeof(archivePath), "BigFile/%s.TX",
                languageCode != nullptr ? languageCode : "");
  std::snprintf(resourcePath, sizeof(resourcePath), "Game\\Localised\\%s.tx",
                languageCode != nullptr ? languageCode : "");
  if (LoadTable(archivePath, resourcePath)) CompletePending(&g_localisedLoad);
  return true;
}

// Unregisters by buffer address first and frees the buffers after, so no slot is left pointing at
// freed memory.
void UnloadStringTables() {
  for (const std::unique_ptr<LoadedTable>& table : g_loadedTables) {
    StringTableDataManager::Unregister(table->words.data());
  }
  g_loadedTables.clear();
}

bool ReadWholeFileBlocking(const char* path, size_t maxBytes, std::vector<uint32_t>* words, size_t* size) {
  qn::core::filesystem::File* file = SAS::OpenFileBlocking(path);
  if (file == nullptr) return false;
  uint64_t bytes = file->size;
  // An empty file counts as a failure, and the upper bound keeps the length within the signed
  // 32-bit count that the read call takes. A refused file leaves words and size untouched.
  bool ok = bytes != 0 && bytes <= maxBytes && bytes <= 0x7FFFFFFF;
  if (ok) {
    // Rounds up to whole words and zeroes them: 5 bytes take (5 + 3) / 4 = 2 words, with the last
    // 3 bytes left zero. The exact byte count goes out through size.
    words->assign((bytes + 3) / 4, 0);
    ok = SAS::ReadFileBlocking(file, words->data(), static_cast<int32_t>(bytes), 0);
    *size = static_cast<size_t>(bytes);
  }
  // Reached on success and failure alike once the file is open, so the handle is not leaked.
  SAS::CloseFileBlocking(file);
  return ok;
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
  // While music is off the mute event is posted again on every update, not just once at the
  // change.
  if (!mMusicEnabled) AudioManager::PostGlobalEvent(AudioManager::HashName("Music_Mute"));
  return ModuleResult::Done;
}

void SystemAudioNotification::SetMusicEnabled(bool enable) {
  // While a video player exists, a request to mute is turned into an unmute. The changed value is
  // what gets stored, so the mute does not take effect later by itself.
  if (DobVideoPlayer::Exists()) enable = true;
  mMusicEnabled = enable;
  AudioManager::PostGlobalEvent(AudioManager::HashName(enable ? "Music_Unmute" : "Music_Mute"));
}

// The text is copied, so the caller's string need not outlive the call; null resets it.
void SetRefusedServiceTag(const char* tag) { g_refusedTag = tag != nullptr ? tag : ""; }
// Refers to the live list, so later creations and ClearServiceTrace change what the caller sees.
const std::vector<std::string>& GetServiceTrace() { return g_trace; }
void ClearServiceTrace() { g_trace.clear(); }
