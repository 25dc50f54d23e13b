#include "boot/game/game_assembly.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "boot/draw/recording_draw.h"
#include "datamodel/schema_content/content_records.h"
#include "datamodel/schema_objects/schema_objects.h"
#include "framework/time/time_manager.h"
#include "frontend/gfx/gfx_manager.h"
#include "gameplay/game/game.h"
#include "gameplay/game/game_call_host.h"
#include "gameplay/objects/level_objects.h"
#include "gameplay/script/external_calls.h"
#include "gameplay/statics/gameplay_statics.h"
#include "gameplay/world/physics_play_world.h"
#include "media/audio/audio_manager.h"
#include "objects/gob_module/gob_module.h"
#include "objects/physics_plugin/physics_plugin.h"
#include "physics/manager/c2d_physics_manager.h"
#include "physics/manager/physics_contact_listener.h"
#include "services/core/print.h"
#include "services/gameslots/game_slots.h"
#include "services/streaming/slot_manager.h"

namespace {

constexpr double kMovedDistance = 0.1;
constexpr int32_t kClockPerSecond = 3000;

// The HUD's three movies as the Game reaches them.
class HudParts : public GameHud {
 public:
  MovieSlot* HudMovie() override { return hud; }
  MovieSlot* HudInteractableMovie() override { return interactable; }
  MovieSlot* HudMessageMovie() override { return message; }
  MovieSlot* hud = nullptr;
  MovieSlot* interactable = nullptr;
  MovieSlot* message = nullptr;
};

// What the Game draws its edit overlays through.
class PresentationParts : public GamePresentation {
 public:
  OverlayRenderBackend* OverlayBackend() override { return GetRecordingOverlayBackend(); }
};

// What a layout posts and plays: sound ids and the global sound object come
// from the audio manager; music and themes wait for their owners.
class LevelLinks : public LayoutLinks {
 public:
  bool IsAudioEnabled() override { return AudioManager::IsRunning(); }
  uint32_t SoundEventId(const char* name) override { return AudioManager::HashName(name); }
  uint64_t GlobalSoundObject() override { return AudioManager::HashName("AudioManagerGameObject"); }
};

bool EndsWithNoCase(const char* text, const char* suffix) {
  const size_t n = std::strlen(text), m = std::strlen(suffix);
  if (m > n) return false;
  for (size_t i = 0; i < m; ++i) {
    if (std::tolower(static_cast<unsigned char>(text[n - m + i])) !=
        std::tolower(static_cast<unsigned char>(suffix[i])))
      return false;
  }
  return true;
}

void OnLevelStreamed();

// Hears the level stream and its companions; only the stream itself counts.
class LevelListener final : public SAS::SlotListener {
 public:
  void OnLoaded(int32_t, int32_t, const char* path) override {
    if (path != nullptr && !wanted.empty() && EndsWithNoCase(path, wanted.c_str())) OnLevelStreamed();
  }
  void OnCancelled(int32_t, int32_t, const char* path) override {
    Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: the level stream %s did not load\n",
                       path != nullptr ? path : "");
  }
  std::string wanted;  // the stream's file name
};

struct Start {
  float x, y;
};

struct Assembly {
  PhysicsPlayWorld world;
  HudParts hud;
  PresentationParts presentation;
  LevelLinks levelLinks;
  GameCallHost callHost{Game::Instance()};
  LevelListener listener;
  int32_t chapterSlot = -1;
  bool haveRenderTime = false;
  int32_t lastRenderTime = 0;
  // Play watching for the run report.
  bool playing = false;
  float playTime = 0;
  std::unordered_map<uint32_t, Start> starts;
  std::unordered_map<uint32_t, double> farthest;
};

std::optional<Assembly> g_assembly;
GameRunReport g_report;

int32_t FrameClock() { return TimeManager::GameClock(); }

int32_t CountObjects() {
  int32_t count = 0;
  gob::GameObjectManager& objects = gob::GameObjectManager::Get();
  for (gob::GameObject* o = objects.FirstObject(); o != nullptr; o = objects.NextObject(o)) ++count;
  return count;
}

MovieSlot* LoadHudMovie(const char* file, int32_t level, uint32_t flags) {
  MovieSlot* slot = ScaleformGFxManager::LoadMovie(file, level, flags);
  if (slot == nullptr) Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: the HUD movie %s is missing\n", file);
  return slot;
}

void OnLevelStreamed() {
  Assembly& a = *g_assembly;
  ObjectLevelManager* levels = ObjectLevelManager::sInstance;
  if (levels != nullptr) levels->SetLinks(&a.levelLinks);
  if (levels == nullptr || !levels->ApplyLayout()) {
    Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: the level stream holds no layout\n");
    return;
  }
  // The player builds first: the world is frozen until play.
  a.world.SetEditMode(1);
  a.hud.hud = LoadHudMovie("HUD.gfx", kHudDrawLevel, 0);
  a.hud.interactable = LoadHudMovie("HUDInteractable.gfx", 0, 5);
  a.hud.message = LoadHudMovie("HUDMessage.gfx", 1, 3);
  g_report.level = levels->CurrentLayoutName();
  g_report.objects = CountObjects();
  Plim::PrintChannel(Plim::kPrintChStd, "zanvil: level %s: %d objects placed, HUD shown, building\n",
                     g_report.level.c_str(), g_report.objects);
}

// Play is watched once per frame: where each object stood when play began
// and the farthest it got from there.
void WatchPlay() {
  Assembly& a = *g_assembly;
  Game& game = Game::Instance();
  gob::GameObjectManager& objects = gob::GameObjectManager::Get();
  const bool playing = g_report.level.size() > 0 && !game.IsEditMode();
  if (playing && !a.playing) {
    a.starts.clear();
    a.farthest.clear();
    for (gob::GameObject* o = objects.FirstObject(); o != nullptr; o = objects.NextObject(o))
      a.starts[o->GetId()] = {o->matrix.m[3][0], o->matrix.m[3][1]};
    ++g_report.plays;
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: play\n");
  }
  if (playing) {
    for (gob::GameObject* o = objects.FirstObject(); o != nullptr; o = objects.NextObject(o)) {
      auto start = a.starts.find(o->GetId());
      if (start == a.starts.end()) continue;
      const double d = std::hypot(o->matrix.m[3][0] - start->second.x, o->matrix.m[3][1] - start->second.y);
      double& best = a.farthest[o->GetId()];
      if (d > best) best = d;
      if (d > g_report.farthestMove) {
        g_report.farthestMove = d;
        g_report.farthestObject = o->name;
      }
    }
    a.playTime = game.PlayTime();
  }
  if (!playing && a.playing) {
    int32_t moved = 0;
    for (const auto& [id, distance] : a.farthest) moved += distance >= kMovedDistance ? 1 : 0;
    if (moved > g_report.objectsMoved) g_report.objectsMoved = moved;
    g_report.secondsPlayed += a.playTime;
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: stop after %.2f s of play; %d objects moved\n", a.playTime,
                       moved);
  }
  a.playing = playing;
}

}  // namespace

void ConstructGameModules() {
  if (g_assembly.has_value()) return;
  Assembly& a = g_assembly.emplace();
  // Both schema catalogues are handed to the registry here; the game
  // objects' module binds them in its Init phase.
  datamodel::AddObjectSchemaTypes();
  datamodel::AddContentDataTypes();
  gob::GameObjectManager::Get().InstallPlugin(gob::kPluginPhysics, &gob::PluginPhysics::Get());
  gob::GetGobModule();
  PhysicsManager();
  SetPhysicsClockSources(&GetPublishedPlayTime, &FrameClock);
  RegisterGameStatics();
  ConstructStatics();
  ConstructLevelTypeClients();
  Game& game = Game::Instance();
  game.SetWorld(&a.world);
  GameParts parts;
  parts.hud = &a.hud;
  parts.presentation = &a.presentation;
  game.SetParts(parts);
  SetGameplayCallHost(&a.callHost);
  ConnectExternalCallsToMovies();
  g_report = GameRunReport();
}

void DestroyGameModules() {
  if (!g_assembly.has_value()) return;
  SetExternalCallEntry(nullptr);
  SetGameplayCallHost(nullptr);
  Game& game = Game::Instance();
  game.SetParts(GameParts());
  game.SetWorld(nullptr);
  DestroyLevelTypeClients();
  DestroyStatics();
  SetPhysicsClockSources(nullptr, nullptr);
  gob::GameObjectManager::Get().InstallPlugin(gob::kPluginPhysics, nullptr);
  g_assembly.reset();
}

bool StartGameLevel(const char* stream) {
  if (!g_assembly.has_value() || stream == nullptr) return false;
  Assembly& a = *g_assembly;
  SAS::SlotGroupRecord* chapter = SAS::GlobalSlotManager::FindSlotGroup(SAS::HashName("QRMChapter"), 0);
  if (chapter == nullptr || chapter->slotCount == 0) {
    Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: no chapter slot for the level %s\n", stream);
    return false;
  }
  a.chapterSlot = chapter->firstSlot;
  const char* name = std::strrchr(stream, '/');
  a.listener.wanted = name != nullptr ? name + 1 : stream;
  return SAS::LoadSlotWithCompanion(a.chapterSlot, stream, &a.listener);
}

void StopGameLevel() {
  if (!g_assembly.has_value()) return;
  Assembly& a = *g_assembly;
  WatchPlay();
  if (a.playing) {
    // The run ends in play: what was played still counts.
    g_report.secondsPlayed += a.playTime;
    int32_t moved = 0;
    for (const auto& [id, distance] : a.farthest) moved += distance >= kMovedDistance ? 1 : 0;
    if (moved > g_report.objectsMoved) g_report.objectsMoved = moved;
    a.playing = false;
  }
  if (ObjectLevelManager::sInstance != nullptr) ObjectLevelManager::sInstance->UnloadLayout();
  for (MovieSlot** slot : {&a.hud.hud, &a.hud.interactable, &a.hud.message}) {
    if (*slot != nullptr) ScaleformGFxManager::ReleaseMovie(*slot);
    *slot = nullptr;
  }
  if (a.chapterSlot >= 0) SAS::UnloadSlot(a.chapterSlot);
  a.chapterSlot = -1;
  a.listener.wanted.clear();
}

void AdvanceGameMovies(const int32_t* renderTime) {
  if (!g_assembly.has_value() || renderTime == nullptr) return;
  Assembly& a = *g_assembly;
  const int32_t now = *renderTime;
  // Clock values wrap; a step backwards is no time.
  const int32_t step =
      a.haveRenderTime
          ? static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(a.lastRenderTime))
          : 0;
  a.lastRenderTime = now;
  a.haveRenderTime = true;
  ScaleformGFxManager::Advance(step > 0 ? static_cast<float>(step) / kClockPerSecond : 0.0f);
  WatchPlay();
}

const GameRunReport& GetGameRunReport() { return g_report; }
