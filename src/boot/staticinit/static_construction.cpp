#include "boot/staticinit/static_construction.h"

#include <optional>

#include "boot/game/game_assembly.h"
#include "boot/services/string_tables.h"
#include "boot/startup/framework_init.h"
#include "boot/startup/movie_player.h"
#include "datamodel/schema_objects/schema_objects.h"
#include "framework/input/events/graph_system.h"
#include "framework/input/pointer/pointer.h"
#include "framework/memory/local_allocator.h"
#include "framework/memory/zanvil_memory_map.h"
#include "frontend/presentation/gfx_resource_tables.h"
#include "frontend/presentation/presentation.h"
#include "frontend/strings/string_manager.h"
#include "frontend/thumbnails/thumbnail_manager.h"
#include "gameplay/objects/level_objects.h"
#include "media/audio/audio_bank_table.h"
#include "media/audio/audio_file_io.h"
#include "media/audio/audio_module.h"
#include "online/indicator/online_indicator.h"
#include "online/module/online_module.h"
#include "paint/manager/descriptor_clients.h"
#include "paint/manager/paint_records.h"
#include "paint/manager/painter_manager.h"
#include "render/framework/render_framework.h"
#include "render/framework/render_layers.h"
#include "services/gameslots/game_slots.h"
#include "services/streaming/resource_table.h"
#include "services/streaming/sas_module.h"
#include "services/thread/singleton_manager.h"
#include "shadercore/objects/render_objects.h"
#include "shadercore/textures/texture_manager.h"

MemVisManager* MemVisManager::sInstance = nullptr;

namespace {

// Constructed in the order of the members, destroyed in reverse.
struct StaticObjects {
  std::optional<MoviePlayerKVT> movies;
  CriticalSection movieAudioLock;
  bool movieAudioLockReady = false;
  std::optional<cPainterManager> painter;
  std::optional<PaintManager::StickyTagTable> stickyTags;
  std::optional<PaintManager::PaintOperationQueue> paintOperations;
  std::optional<PaintManager::DescriptorClients> paintDescriptorClients;
  std::optional<datamodel::RegisterSelectionEffectDescriptor> selectionEffectDescriptor;
  std::optional<OnlineModule> online;
  // Shows the player the online flows' busy requests.
  std::optional<OnlineIndicatorManager> onlineIndicator;
  // The streaming module and the game's stream manager are process-wide
  // objects of their own library, built on first use (below), and so is the
  // sound-bank handler record.
  std::optional<AudioFileIO> audioFileIO;
  std::optional<AudioModule> audio;
  std::optional<ScaleformGFxManager> interfaceKit;
  std::optional<StringManager::Manager> strings;
  std::optional<ThumbnailManager> thumbnails;
  std::optional<GFxResourceTables> interfaceKitResources;
  std::optional<ObjectLevelManager> levelObjects;
  std::optional<MemVisManager> memVis;
  PreInitCallbackNode memoryNode;
};

std::optional<StaticObjects> g_objects;

void PostHeapHook(void*) { ZanvilMemoryPostHeapHook(); }

}  // namespace

#ifdef ZANVIL_MODERATOR_TOOL
// Developer builds only; the component does not exist in the others.
void ConstructModeratorTool();
void DestroyModeratorTool();
#endif

void RunStaticConstruction() {
  if (g_objects.has_value()) return;
  // The process's singleton registry is joined before any other static
  // object is made; a failed join leaves the game without it, as nothing in
  // it shares singletons.
  qn::core::SingletonManager::Acquire();
  // The input layer's static module and the shape allocator's address.
  Pointer::Get();
  GetShapeQNIallocator();
  SetKeyRemapHook(nullptr);
  StaticObjects& objects = g_objects.emplace();
  objects.movies.emplace();
  objects.movieAudioLockReady = objects.movieAudioLock.Init();
  objects.painter.emplace();
  objects.stickyTags.emplace();
  PaintManager::InitSpriteStamps();
  PaintManager::InitAcetates();
  objects.paintOperations.emplace();
  objects.paintDescriptorClients.emplace();
  objects.selectionEffectDescriptor.emplace();
  objects.online.emplace();
  objects.onlineIndicator.emplace();
  SAS::GetSASModule();
  SAS::GetGKStreamManager();
  objects.audioFileIO.emplace();
  AudioBankTable::Install();
  objects.audio.emplace();
  objects.interfaceKit.emplace();
  objects.strings.emplace();
  objects.thumbnails.emplace();
  objects.interfaceKitResources.emplace();
  objects.levelObjects.emplace();
  // The game's modules, and the type clients of placed objects and layouts
  // that follow the level object manager.
  ConstructGameModules();
#ifdef ZANVIL_MODERATOR_TOOL
  ConstructModeratorTool();
#endif
  objects.memVis.emplace();
  // The memory map and its manager: the manager's node runs first in the
  // renderer's start-up; the post-heap hook follows the render heaps.
  ZanvilMemoryMap();
  objects.memoryNode.function = &ZanvilMemoryStartupHook;
  AddPreInitCallback(&objects.memoryNode);
  RFW::HeapManager::SetPostHeapHook(&PostHeapHook);
}

void EndStaticConstruction() {
  if (!g_objects.has_value()) return;
  StaticObjects& objects = *g_objects;
  RFW::HeapManager::SetPostHeapHook(nullptr);
  ClearPreInitCallbacks();
  objects.memVis.reset();
#ifdef ZANVIL_MODERATOR_TOOL
  DestroyModeratorTool();
#endif
  DestroyGameModules();
  objects.levelObjects.reset();
  objects.interfaceKitResources.reset();
  objects.thumbnails.reset();
  objects.strings.reset();
  objects.interfaceKit.reset();
  objects.audio.reset();
  AudioBankTable::Remove();
  objects.audioFileIO.reset();
  objects.onlineIndicator.reset();
  objects.online.reset();
  objects.selectionEffectDescriptor.reset();
  objects.paintDescriptorClients.reset();
  objects.paintOperations.reset();
  objects.stickyTags.reset();
  objects.painter.reset();
  if (objects.movieAudioLockReady) objects.movieAudioLock.Destroy();
  objects.movies.reset();
  g_objects.reset();
  qn::core::SingletonManager::Release();
}

bool IsStaticConstructionDone() { return g_objects.has_value(); }

MemVisManager::MemVisManager() { sInstance = this; }

MemVisManager::~MemVisManager() {
  // The render objects go with the shader core, which stops before the
  // static objects are destroyed: only the handle is dropped here.
  mRenderObject = 0;
  if (sInstance == this) sInstance = nullptr;
}

ModuleResult MemVisManager::Start() {
  if (mRenderObject == 0) {
    RFW::RenderLayer* layer = RFW::RenderLayers::FindOrCreate("FEDEBUG", -1);
    const ShaderCore::RenderObjectHandle handle = ShaderCore::CreateRenderObject(
        ShaderCore::NoTexture, RFW::RenderLayers::GetSlot(layer, 0, 0), 1, "VLIT");
    if (ShaderCore::RenderObject* object = ShaderCore::GetRenderObject(handle)) {
      object->blendWord &= ~0x10u;
      mRenderObject = static_cast<uint16_t>(handle);
    }
  }
  mFlags[0] = 0;
  mFlags[1] = 0;
  return ModuleResult::Done;
}

ModuleResult MemVisManager::Update(const int32_t*) { return ModuleResult::Done; }
ModuleResult MemVisManager::RenderView(RFW::View*, const int32_t*) { return ModuleResult::Done; }

void MemVisManager::ReleaseRenderObject() {
  if (mRenderObject == 0) return;
  auto handle = static_cast<ShaderCore::RenderObjectHandle>(mRenderObject);
  RFW::RenderLayers::ReleaseRenderObject(handle);
  mRenderObject = 0;
}

uint32_t GetStreamPublishedValue() { return static_cast<uint32_t>(SAS::GetCurrentDelivery()); }
