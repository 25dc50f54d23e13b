#include "boot/startup/framework_init.h"

#include <cctype>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "boot/draw/frame_draw.h"
#include "boot/game/game_assembly.h"
#include "boot/game/level_choice.h"
#include "boot/game/loading_screen_link.h"
#include "boot/game/render_camera_link.h"
#include "boot/game/thumbnail_link.h"
#include "boot/services/game_services.h"
#include "boot/services/string_tables.h"
#include "boot/startup/collision_sound_link.h"
#include "boot/startup/effects_link.h"
#include "boot/startup/entry.h"
#include "boot/startup/frame_link.h"
#include "boot/startup/graphics_link.h"
#include "boot/startup/input_link.h"
#include "boot/startup/main_loop.h"
#include "boot/startup/movie_layer_link.h"
#include "boot/startup/movie_player.h"
#include "boot/startup/paint_device_link.h"
#include "boot/startup/sound_link.h"
#include "boot/startup/texture_link.h"
#include "boot/video/movie_video_link.h"
#include "framework/containers/container_allocation.h"
#include "framework/input/controller/controller_devices.h"
#include "framework/input/controller/controller_update.h"
#include "framework/input/events/graph_system.h"
#include "framework/input/events/input_device_layer.h"
#include "framework/input/events/input_system.h"
#include "framework/locale/locale.h"
#include "framework/memory/local_allocator.h"
#include "framework/memory/memory_handler.h"
#include "framework/time/time_manager.h"
#include "frontend/presentation/presentation.h"
#include "media/audio/audio_manager.h"
#include "media/movie/player/movie_audio.h"
#include "platform/win/clock.h"
#include "platform/win/window.h"
#include "render/framework/render_framework.h"
#include "render/framework/render_layers.h"
#include "services/core/print.h"
#include "services/fs/game_filesys.h"
#include "services/gameslots/game_slots.h"
#include "services/streaming/slot_manager.h"
#include "services/thread/stopwatch.h"
#include "shadercore/device/device.h"
#include "shadercore/frame/frame_execution.h"
#include "shadercore/shaders/shader_table.h"
#include "shadercore/streamlink/streaming_registry.h"

namespace {

class FrameworkCallbacks : public TimeManagerCallbacks {
 public:
  void OnUpdate(const std::int32_t* time) override { FrameworkUpdate(time); }
  void OnRender(const std::int32_t* renderTime) override { FrameworkRenderCallback(renderTime); }
};

// The window code's and main loop's requests, answered by the input system
// and the controller layer.
class InputSystemLink : public InputLink {
 public:
  void Poll() override {
    if (PlimInputSystem* input = PlimInputSystem::Instance()) input->Poll();
  }
  void AcquireMouse() override {
    if (PlimInputSystem* input = PlimInputSystem::Instance()) input->AcquireMouse();
  }
  void UnacquireMouse() override {
    if (PlimInputSystem* input = PlimInputSystem::Instance()) input->UnacquireMouse();
  }
  void ActivateControllerDevices() override { ::ActivateControllerDevices(); }
  void DeactivateControllerDevices() override { ::DeactivateControllerDevices(); }
  void ReapplyControllerMode() override { SetPCControllerMode(LeftHandedKeyboard()); }
};

struct RuntimeSystems {
  PlimGraphSystem* graph = nullptr;
  PlimInputSystem* input = nullptr;
  QVSTLLocalAllocatorModule* containers = nullptr;
  Locale* locale = nullptr;
};

PreInitCallbackNode* g_preInitHead = nullptr;
FrameworkCallbacks g_callbacks;
InputSystemLink g_inputLink;
RuntimeSystems g_runtime;
bool g_servicesCreated = false;
std::int32_t g_servicesOpen = 0;
GameServices::Open* g_openServices = nullptr;
FrameworkRunStats g_stats;
std::vector<const char*> g_trace;
bool g_localisedSeen = false;
bool g_startupTextsFailed = false;

// Back-buffer target, cleared, at the reference render size.
constexpr std::uint32_t kFullscreenFlags = 54;
constexpr int kReferenceWidth = 800;
constexpr int kReferenceHeight = 450;

std::vector<std::string> g_unprinted;

// The renderer starts before the print channels: its line waits for the next.
void Step(const char* step, const char* detail = "", bool printNow = true) {
  g_trace.push_back(step);
  g_unprinted.push_back(std::string(step) + (*detail != '\0' ? ": " : "") + detail);
  if (!printNow) return;
  for (const std::string& line : g_unprinted)
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: %s\n", line.c_str());
  g_unprinted.clear();
}

template <class T, class... Args>
T* NewRuntime(const char* tag, int line, Args&&... args) {
  void* memory = MemoryHandler::Alloc(sizeof(T), tag, __FILE__, line);
  if (memory == nullptr) {
    Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: no memory for %s; going on without it\n", tag);
    return nullptr;
  }
  return new (memory) T(std::forward<Args>(args)...);
}

template <class T>
void DeleteRuntime(T*& object) {
  if (object == nullptr) return;
  object->~T();
  MemoryHandler::Free(object);
  object = nullptr;
}

int32_t MainLoopCapsLock() { return CapsLockState(); }
int32_t MainLoopNumLock() { return NumLockState(); }

// The localised table's listener hears its companion too; one line is
// enough.
int LocalisedTableLoaded(void*) {
  // A table names the language it holds (LANGUAGE_CODE): another language's
  // table under this language's name (a damaged or mixed-up install) would
  // have the player read a language not chosen without a word. It still
  // serves, as its texts are sound; a table that names none cannot be told.
  Locale* locale = Locale::sInstance;
  const char* wanted = locale != nullptr ? locale->GetLanguageCode() : nullptr;
  if (const char16_t* held = FindGameText("LANGUAGE_CODE"); held != nullptr && wanted != nullptr) {
    std::string code;
    for (const char16_t* c = held; *c != 0 && code.size() < 16; ++c)
      code += *c >= 0x20 && *c < 0x7F ? static_cast<char>(*c) : '?';
    bool same = code.size() == std::strlen(wanted);
    for (size_t i = 0; same && i < code.size(); ++i)
      same = std::toupper(static_cast<unsigned char>(code[i])) == std::toupper(static_cast<unsigned char>(wanted[i]));
    if (!same) {
      Plim::PrintChannel(Plim::kPrintChAlert,
                         "localised strings Game/Localised/%s.str: it holds the %s texts, not the %s ones; "
                         "they show until the table is put right\n",
                         wanted, code.c_str(), wanted);
      g_localisedSeen = true;
      return 1;
    }
  }
  if (!g_localisedSeen) Step("localised strings", "table in");
  g_localisedSeen = true;
  return 1;
}

// The global stream carries the product variant: with it in, the front end's
// language choice can run and ask for the localised table.
int GlobalTableLoaded(void*) {
  Step("global strings", "table and product variant in");
  Locale* locale = Locale::sInstance;
  const char* language = locale != nullptr ? locale->ChooseStartLanguage() : nullptr;
  if (language == nullptr) {
    Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: the product variant names no language\n");
    return 1;
  }
  locale->SetLanguage(language);
  Step("language", locale->GetLanguageCode());
  LoadLocalisedStringTable(locale->GetLanguageCode(), &LocalisedTableLoaded, nullptr);
  return 1;
}

// Without the global table the game has no texts to show: a start that
// cannot be finished, not a game to run on.
int GlobalTableFailed(void*) {
  Plim::PrintChannel(Plim::kPrintChAlert,
                     "zanvil: cannot start: the global string table Game.str did not arrive (damaged "
                     "data?); ending with exit code %d\n",
                     kExitStartFailed);
  g_startupTextsFailed = true;
  platform::win::PostQuit(kExitStartFailed);
  return 0;
}

}  // namespace

void AddPreInitCallback(PreInitCallbackNode* node) {
  node->next = g_preInitHead;
  g_preInitHead = node;
}

void ClearPreInitCallbacks() { g_preInitHead = nullptr; }

int FrameworkInitRenderer(int clientWidth, int clientHeight) {
  for (PreInitCallbackNode* node = g_preInitHead; node != nullptr; node = node->next) {
    if (node->function != nullptr) node->function();
  }
  LocalAllocator::ClearTable();
  TimeManager::ClearTimes();
  ShaderCore::SetMainWindow(GetMainWindow());
  if (ShaderCore::CreateDevice(clientWidth, clientHeight, 0, 0, 6) == ShaderCore::kDeviceFailed) {
    platform::win::ChangeCursorCount(true);
  }
  // Shader files arrive through the streaming system from here on.
  ShaderCore::InstallStreamingRegistry();
  InstallShapeRender();
  // The render framework carves its heaps and starts the shader core (frame
  // memory, textures, shaders, render objects) before every module's Init.
  RFW::HeapManager::Init();
  RFW::RenderFramework::Get().Init();
  InstallRenderCameras();
  StartTextureManager();
  StartFrameExecutionLink();
  InstallStreamingGraphicsHooks();
  InstallPaintDeviceLink();
  Step("renderer",
       ShaderCore::HasDevice() ? "device made, modules initialised" : "no device, modules initialised",
       false);
  return 0;
}

bool FrameworkInit() {
  RuntimeInit();
  SetPresentationInterval(2);
  SetPresentationChanged(true);
  FrameworkStart();
  qn::core::filesystem::File* config = SAS::OpenFileBlocking("Game.cfg");
  if (config == nullptr) {
    // Game.cfg lives in data.big: a refused data.big is the cause to name.
    if (const char* why = SAS::GameArchiveRefusal("data.big")) {
      Plim::PrintChannel(Plim::kPrintChAlert,
                         "zanvil: cannot start: the data file Game.cfg is missing because archive data.big "
                         "was refused: %s\n",
                         why);
    } else {
      Plim::PrintChannel(
          Plim::kPrintChAlert,
          "zanvil: cannot start: the data file Game.cfg is missing (looked in %s and its archives)\n",
          SAS::GetRootDirectory());
    }
    return false;
  }
  const std::uint64_t size = config->size;
  SAS::CloseFileBlocking(config);
  if (size != kGameConfigBytes) {
    Plim::PrintChannel(
        Plim::kPrintChAlert,
        "zanvil: cannot start: Game.cfg has %llu bytes where %llu are expected (damaged data?)\n",
        static_cast<unsigned long long>(size), static_cast<unsigned long long>(kGameConfigBytes));
    return false;
  }
  Step("data", "Game.cfg present");
  LoadLevelPuzzleTable();
  return true;
}

void RuntimeInit() {
  MemoryHandler::GetDefault();
  g_runtime.graph = NewRuntime<PlimGraphSystem>("RuntimeInit::PlimGraphSystem", __LINE__,
                                                MemoryHandler::GetDefaultTaggedAllocator());
  auto* window =
      reinterpret_cast<platform::input::WindowHandle>(static_cast<std::uintptr_t>(GetMainWindow()));
  g_runtime.input = NewRuntime<PlimInputSystem>("RuntimeInit::PlimInputSystem", __LINE__, nullptr, window);
  InitControllers();
  SetLockKeySources(&MainLoopCapsLock, &MainLoopNumLock);
  // A link installed before start-up (a test's) stays in place.
  if (GetInputLink() == nullptr && g_runtime.input != nullptr) InstallInputLink(&g_inputLink);
  InstallCollisionSoundLink();
  InstallSoundLink();
  StartEffectsRuntime();
  g_runtime.containers =
      NewRuntime<QVSTLLocalAllocatorModule>("RuntimeInit::QVSTLLocalAllocatorModule", __LINE__);
  if ((g_runtime.locale = NewRuntime<Locale>("RuntimeInit::Locale", __LINE__)) != nullptr) {
    g_runtime.locale->BuildLanguageNames();
    Locale::SetWindowTitle(Locale::FindUserLocaleEntry().code);
    // The title the locale chose goes on the main window (shown in a desk window).
    std::string title;
    for (char16_t c : GetDefaultHostWindowTitle()) {
      if (c < 0x80) {
        title += static_cast<char>(c);
      } else if (c < 0x800) {
        title += static_cast<char>(0xC0 | (c >> 6));
        title += static_cast<char>(0x80 | (c & 0x3F));
      } else {
        title += static_cast<char>(0xE0 | (c >> 12));
        title += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        title += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    platform::win::SetWindowTitle(GetMainWindow(), title);
  }
  Step("runtime", "graph and input systems, controllers, container heap, locale");
}

void RuntimeShutdown() {
  if (g_runtime.locale != nullptr) {
    g_runtime.locale->Shutdown();
    DeleteRuntime(g_runtime.locale);
  }
  if (g_runtime.containers != nullptr) {
    g_runtime.containers->allocator()->Destroy();
    DeleteRuntime(g_runtime.containers);
  }
  RemoveRenderCameras();
  RFW::RenderFramework::Get().Shutdown();
  // After the renderer, the render objects, textures and shader table let go
  // of what is left; then the registry, before the slots go.
  ReleaseFrameExtras();
  ReleaseMovieLayerDrawing();
  RemoveMovieVideoLink();
  StopTexturesAndRenderObjects();
  ShaderCore::ReleaseAllShaders();
  ShaderCore::RemoveStreamingRegistry();
  RemoveStreamingGraphicsHooks();
  RemovePaintDeviceLink();
  StopRumble();
  if (GetInputLink() == &g_inputLink) InstallInputLink(nullptr);
  RemoveCollisionSoundLink();
  RemoveSoundLink();
  StopEffectsRuntime();
  SetLockKeySources(nullptr, nullptr);
  DeleteRuntime(g_runtime.input);
  DeleteRuntime(g_runtime.graph);
  RFW::HeapManager::Shutdown();
  RemoveShapeRender();
  // The slot buffers go last, once no module streams any more.
  SAS::GlobalSlotManager::Destroy();
  Step("runtime shut down");
}

void FrameworkStart() {
  SAS::InitGameSlotGroups();
  // The game's time is the platform's multimedia timer, which tests drive.
  TimeManager::SetMsSource(&platform::win::TimerMs);
  // The sound sink keeps the game's time.
  AudioManager::SetMixClock(&TimeManager::RenderTime);
  // Movies keep time on the performance counter: in a scripted run they
  // play on the game clock too, so a movie lasts as many frames everywhere.
  if (platform::win::IsGameClock()) {
    // Its sound is mixed by that clock, ahead of the decoder's real time:
    // a starved render waits for the decoder instead of leaving a gap.
    qn::movie::MovieAudioSourcePlugin::SetStarvedWait([] {
      platform::win::SleepMs(1);
      return true;
    });
    qn::core::SetPerformanceCounterSource([] { return static_cast<uint64_t>(platform::win::TickCountMs()); },
                                          1000);
  }
  TimeManager::Reset(ShaderCore::RefreshRate());
  TimeManager::SetCallbacks(&g_callbacks);
  FrameworkRender();
  FrameworkRender();
  Step("frames", "two warm-up frames");
  RFW::RenderFramework::Get().Start();
  Step("start", "module Start phase");
  if (MoviePlayerKVT::sInstance != nullptr)
    MoviePlayerKVT::sInstance->Init(MemoryHandler::GetDefaultAllocator());
  if (!g_servicesCreated) {
    TimeManager::Instance();
    int archives = OpenGameArchives();
    Step("archives", archives > 0 ? "game archives open" : "no game archive found");
    GameServicesCreate();
    g_servicesCreated = true;
    Step("services", "game services created");
  }
  g_openServices = GameServices::Open::Create();
  g_servicesOpen = 1;
}

bool StartupTextsFailed() { return g_startupTextsFailed; }

void LoadStartupTexts() {
  g_localisedSeen = false;
  g_startupTextsFailed = false;
  LoadGlobalStringTable(&GlobalTableLoaded, nullptr, &GlobalTableFailed);
  Step("string tables", "global table requested");
}

void FrameworkShutdown() {
  StopGameLevel();
  if (MoviePlayerKVT* movies = MoviePlayerKVT::sInstance) {
    movies->ForgetCurrentMovie();
    movies->Jobs().Shutdown();
  }
  if (g_servicesOpen != 0) {
    if (LevelManager::sInstance != nullptr) LevelManager::sInstance->UnloadLevelStrings();
    GameServices::Open::Destroy(g_openServices);
    g_openServices = nullptr;
    g_servicesOpen = 0;
  }
  if (g_servicesCreated) {
    GameServicesDestroy();
    TimeManager::Destroy();
    g_servicesCreated = false;
    Step("services destroyed");
  }
  RFW::RenderFramework::Get().Stop();
  CloseGameArchives();
  Step("framework stopped", "module Stop phase, archives closed");
}

void FrameworkUpdate(const std::int32_t*) {
  ++g_stats.updates;
  if (InputLink* input = GetInputLink()) input->Poll();
  RFW::RenderFramework& rfw = RFW::RenderFramework::Get();
  if (RFW::FrameCallback pre = rfw.GetPreUpdateCallback()) pre();
  rfw.Update();
  rfw.PostUpdate();
}

void FrameworkRenderCallback(const std::int32_t* renderTime) {
  // The interface kit advances the movies by the frame's time before they draw.
  AdvanceGameMovies(renderTime);
  FrameworkRender();
}

bool FrameworkRender() {
  if (GetMainLoopState().inactive) return false;
  if (!ShaderCore::BeginFrame()) return false;
  int target = -1;
  // Without a display width there is no full-screen target to draw into.
  if (ShaderCore::DisplayWidth() != 0) {
    target = ShaderCore::CreateRenderTarget("fullscreen", 0, 0, ShaderCore::DisplayWidth(),
                                            ShaderCore::DisplayHeight(), kFullscreenFlags, 0, 21, 48,
                                            kReferenceWidth, kReferenceHeight);
    ShaderCore::SetRenderTarget(target);
  }
  RFW::RenderLayers::BuildDrawOrder();
  RFW::RenderFramework::Get().RenderFrame();
  if (target >= 0) DrawFrameExtras(target);
  bool presented = ShaderCore::EndFrame(0);
  // Shaders, textures and render objects released during the frame drew in
  // it; now they go.
  ShaderCore::FlushReleasedShaders();
  FlushReleasedTexturesAndObjects();
  if (presented) {
    ++g_stats.framesDrawn;
    AfterFramePresented();
    ThumbnailFramePresented();
    RefreshLevelLoadingScreen();
  }
  return presented;
}

const FrameworkRunStats& GetFrameworkRunStats() { return g_stats; }

const char* const* GetStartupTrace(int* count) {
  *count = static_cast<int>(g_trace.size());
  return g_trace.data();
}

void ClearStartupTrace() {
  g_trace.clear();
  g_unprinted.clear();
}

void TraceStartupStep(const char* step, const char* detail) { Step(step, detail); }
