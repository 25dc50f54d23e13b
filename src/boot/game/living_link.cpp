/*
 * Connects the game objects' plug-ins to sound, effects, the level driver and the game's audio
 * events, and gathers figures for the run summary. Construction makes one heap object whose parts
 * are handed out as raw pointers to the plug-ins, the physics hooks and the collision sink. The
 * level driver is attached and detached separately, and a regular audio tick then advances the
 * score bursts and samples the peaks. Destruction takes the pointers back before it frees the
 * object. The report lives outside that object, so the summary can still be printed afterwards.
 */
#include "boot/game/living_link.h"

#include <algorithm>

#include "boot/game/effect_handles_link.h"
#include "datamodel/schema_content/content_records.h"
#include "framework/math/vector_maths.h"
#include "framework/time/time_manager.h"
#include "gameplay/audio_events/game_audio_events.h"
#include "gameplay/driver/level_driver.h"
#include "gameplay/game/game.h"
#include "gameplay/game/game_parts.h"
#include "gameplay/script_manager/script_manager.h"
#include "media/audio/audio_manager.h"
#include "objects/ai/ai_plugin.h"
#include "objects/animation/animation_plugin.h"
#include "objects/creature/creature_plugin.h"
#include "objects/gob/game_objects.h"
#include "objects/level_resources/level_resources.h"
#include "objects/physics_plugin/physics_behaviours.h"
#include "objects/physics_plugin/physics_plugin.h"
#include "objects/render_plugin/render_plugin.h"
#include "objects/sound/object_sound.h"
#include "objects/spatial_grid/spatial_grid.h"
#include "objects/vfx/vfx_plugin.h"
#include "physics/manager/collision_sound_sink.h"
#include "services/core/print.h"

namespace {

LivingReport g_report;

// A plain function because the animation and creature plug-ins take its address as their source of
// edit mode.
bool IsBuilding() { return Game::Instance().IsEditMode(); }

// Object sounds through the audio manager, which counts its game objects.
class AudioManagerSound : public gob::ObjectSound {
 public:
  bool IsAudioEnabled() override { return AudioManager::IsRunning(); }
  bool IsEngineRunning() override { return AudioManager::IsRunning(); }
  uint32_t RegisterGameObject(const void* owner, const char* name, const char* ownerName) override {
    return AudioManager::RegisterGameObject(owner, name, ownerName);
  }
  void UnregisterGameObject(uint32_t id) override {
    // With no registered objects left there is nothing to give back. Otherwise the count goes down
    // even when the sound engine has already stopped; only the call into the engine depends on it
    // running.
    if (AudioManager::RegisteredObjects() <= 0) return;
    if (AudioManager::IsRunning()) platform::soundkit::UnregisterGameObj(id);
    AudioManager::ForgetRegisteredObject();
  }
  void SetPosition(const cVector& position, uint32_t id) override {
    // Only the position varies; the second vector is the same z axis for every object.
    AudioManager::SetGameObjectPosition(position, cVector{0.0f, 0.0f, 1.0f, 0.0f}, id);
  }
  uint32_t GlobalObject() override { return AudioManager::ManagerObject(); }
};

// What the effect plug-in reads of the Game and the level.
class GameVfxState : public gob::VfxGameState {
 public:
  bool EditMode() override { return Game::Instance().IsEditMode(); }
  float PlayTime() override { return GetPublishedPlayTime(); }
  bool NightTime() override {
    const datamodel::DobEnvironmentalTheme* theme = LevelResources::Get().ActiveTheme();
    return theme != nullptr && theme->IsNightTime != 0;
  }
  bool SoundBankReady(const char* event, uint32_t id) override {
    // An event no bank table names is left to the sound engine at once.
    LevelResources& r = LevelResources::Get();
    return r.FindSoundBank(event, id) == nullptr || r.PrepareSoundBankByName(event, id);
  }
  // Without a driver the puzzle counts as unsolved.
  bool PuzzleSolved() override { return driver != nullptr && driver->Objectives().PublishedSuccess(); }
  // Writes at most max objects to out and returns how many it wrote. The walk ends at the first
  // empty slot: with slots 0 and 1 filled and slot 2 empty it returns 2.
  int KeyObjects(gob::GameObject** out, int max) override {
    if (driver == nullptr) return 0;
    int n = 0;
    for (int32_t slot = 0; slot < tallyrama::kKeyObjectSlots && n < max; ++slot) {
      datamodel::ReferenceTarget* key = driver->Score().KeyObject(slot);
      if (key == nullptr) break;
      out[n++] = static_cast<gob::GameObject*>(key);
    }
    return n;
  }
  // Not owned. SetLivingLevelDriver sets it, and it is null while no level driver is attached.
  LevelDriver* driver = nullptr;
};

// The score's bursts, in the effects runtime. A burst goes out after a
// moment even when its file runs until stopped.
class ScoreBursts : public tallyrama::ScoreEffects {
 public:
  ~ScoreBursts() override { Release(); }
  bool IsPlaying(int32_t slot) override {
    return slot >= 0 && slot < tallyrama::kBurstSlots && slots_[slot].started != 0;
  }
  void Play(int32_t slot, const char* definition, const cVector& position, float scale) override {
    if (slot < 0 || slot >= tallyrama::kBurstSlots) return;
    Slot& s = slots_[slot];
    // The handle is requested once and kept when the burst stops, so later bursts in this slot
    // reuse it. If the request yields 0 the burst is dropped and not counted.
    if (s.handle == 0) s.handle = effects_.Request(definition);
    if (s.handle == 0) return;
    cMatrix m = cMatrix::kIdentity;
    // Uniform scale goes on the diagonal and the position in the fourth row. For scale 2 at (1, 5,
    // 0) the diagonal is 2, 2, 2, 1 and the fourth row is 1, 5, 0, 1.
    for (int i = 0; i < 3; ++i) m.m[i][i] = scale;
    m.m[3][0] = position.x, m.m[3][1] = position.y, m.m[3][2] = position.z;
    const uint32_t now = Stamp();
    // Placed before it is switched on, with the same stamp, so the burst does not begin at the
    // position of the slot's previous one.
    effects_.SetTransform(s.handle, m, now);
    effects_.SetActive(s.handle, true, now, 1.0f);
    s.started = now != 0 ? now : 1;
    ++g_report.scoreBursts;
  }
  void StopAll() override {
    for (Slot& s : slots_) Stop(s);
  }
  // Called from the audio tick. Slots that have a handle keep getting the clock even after their
  // burst was stopped.
  void Advance() {
    const uint32_t now = Stamp();
    for (Slot& s : slots_) {
      // Unsigned subtraction keeps the age right when the clock wraps: a start at 0xFFFFFF00 and a
      // now of 0x00000100 give 512 ticks. An age of exactly 6000 still plays; 6001 stops.
      if (s.started != 0 && now - s.started > kBurstTicks) Stop(s);
      if (s.handle != 0) effects_.UpdateTime(s.handle, now);
    }
  }
  // Gives the handles back and clears the slots. On shutdown it runs from DestroyLivingObjects and
  // again from the destructor, which by then finds only zero handles.
  void Release() {
    for (Slot& s : slots_) {
      effects_.Release(s.handle);
      s = Slot();
    }
  }

 private:
  struct Slot {
    uint32_t handle = 0;
    // Game clock stamp of the start, 0 while the slot is idle; a start on stamp 0 is stored as 1.
    uint32_t started = 0;
  };
  static constexpr uint32_t kBurstTicks = 6000;  // 2 s
  static uint32_t Stamp() { return static_cast<uint32_t>(TimeManager::GameClock()); }
  // Switches off a running burst but keeps its handle for the next Play. On an idle slot it
  // changes nothing.
  void Stop(Slot& s) {
    if (s.handle != 0 && s.started != 0) effects_.SetActive(s.handle, false, Stamp(), 0.0f);
    s.started = 0;
  }
  GameEffectLinks effects_;
  Slot slots_[tallyrama::kBurstSlots];
};

// The behaviours' effect purposes reach the objects' emitters as well as
// the hooks the game had installed.
class EmitterHooks : public gob::PhysicsBehaviourHooks {
 public:
  bool SetEffectPurpose(gob::GameObject* part, int32_t purpose, bool on, float blend) override {
    gob::EffectEmitter* emitter = gob::GetEffectEmitter(part);
    const bool emitted = emitter != nullptr && emitter->SetPurpose(purpose, on, blend);
    // Both results are taken before they are combined, so an emitter that accepts the purpose does
    // not keep the call from the earlier hooks.
    const bool heard = inner != nullptr && inner->SetEffectPurpose(part, purpose, on, blend);
    return emitted || heard;
  }
  bool PlaceEffectPurpose(gob::GameObject* part, int32_t purpose, const cMatrix& at) override {
    gob::EffectEmitter* emitter = gob::GetEffectEmitter(part);
    // Only a purpose that is already active is moved. Without this test, placing an inactive one
    // would ask the emitter to switch it on.
    const bool placed = emitter != nullptr && emitter->IsPurposeActive(purpose) &&
                        emitter->SetPurpose(purpose, true, -1.0f, &at);
    const bool heard = inner != nullptr && inner->PlaceEffectPurpose(part, purpose, at);
    return placed || heard;
  }
  bool SetEffectLevel(gob::GameObject* part, float level) override {
    gob::EffectEmitter* emitter = gob::GetEffectEmitter(part);
    if (emitter != nullptr) emitter->SetLevel(level);
    const bool heard = inner != nullptr && inner->SetEffectLevel(part, level);
    // Having an emitter is enough to count as handled.
    return emitter != nullptr || heard;
  }
  // Reactions do not concern the emitters, so these calls go straight to the earlier hooks, and
  // with none installed there is no reaction.
  bool HasReaction(gob::GameObject* root) override { return inner != nullptr && inner->HasReaction(root); }
  void RequestReaction(gob::GameObject* root) override {
    if (inner != nullptr) inner->RequestReaction(root);
  }
  void CancelReaction(gob::GameObject* root) override {
    if (inner != nullptr) inner->CancelReaction(root);
  }
  // The hooks found at construction, not owned and possibly null; destruction puts them back.
  gob::PhysicsBehaviourHooks* inner = nullptr;
};

// Collision sounds go on as before and are also the game's collision event.
class CollisionEvents : public CollisionSoundSink {
 public:
  uint32_t EventId(const char* name) override { return inner->EventId(name); }
  bool PostEvent(uint32_t eventId, uint32_t soundObject) override {
    // The original sink posts first and its result is what the caller gets. The game event and the
    // count follow whether or not the sound played.
    const bool played = inner->PostEvent(eventId, soundObject);
    ++g_report.collisionEvents;
    PlayGameAudioEvent(kCollisionGameEvent);
    return played;
  }
  void SetVolume(uint32_t soundObject, float volume) override { inner->SetVolume(soundObject, volume); }
  // Must be set before this object is installed as the sink, since its methods use it without a
  // null check.
  CollisionSoundSink* inner = nullptr;
};

// The game's audio tick. It starts the audio events on its first run, wraps the collision sink
// when one appears, and records the report's peaks.
class LivingAudio : public GameAudio {
 public:
  void TickAudioAndBursts(int32_t clock) override {
    if (!started) {
      GameAudioEvents::Start();
      started = true;
    }
    // The audio side installs its collision sink after the game modules.
    CollisionSoundSink* sink = GetCollisionSoundSink();
    // Looked at on every tick, so a sink installed later is wrapped as well. The comparison with
    // this object's own sink matters: taking it as inner would make every call recurse without
    // end.
    if (sink != nullptr && sink != &collisions) {
      collisions.inner = sink;
      InstallCollisionSoundSink(&collisions);
    }
    GameAudioEvents::Update();
    if (bursts != nullptr) bursts->Advance();
    if (driver != nullptr)
      g_report.scoreBoxes = std::max(g_report.scoreBoxes, driver->Score().ScoreBoxMaximum());
    gob::PluginVFX::Get().SetLevelAll(Game::Instance().ObjectFade(clock));
    const gob::PluginSpatialGrid& grid = gob::PluginSpatialGrid::Get();
    g_report.gridCellsInUse = std::max(g_report.gridCellsInUse, grid.CellsInUse());
    g_report.gridObjects = std::max(g_report.gridObjects, static_cast<int32_t>(grid.pool.used()));
    g_report.audioEventsPosted = GameAudioEvents::PostedCount();
  }
  void PlayAudioEvent(int32_t event) override {
    PlayGameAudioEvent(event);
    g_report.audioEventsPosted = GameAudioEvents::PostedCount();
  }
  void Stop() {
    // The earlier sink comes back only if this one is still installed. That also covers a run in
    // which no sink was ever wrapped and inner is still null.
    if (GetCollisionSoundSink() == &collisions) InstallCollisionSoundSink(collisions.inner);
    if (started) GameAudioEvents::Stop();
    started = false;
  }

  bool started = false;
  CollisionEvents collisions;
  // Null while no level driver is attached, and then the bursts are not advanced.
  ScoreBursts* bursts = nullptr;
  LevelDriver* driver = nullptr;
};

// Held together on the heap because others keep raw pointers to the members; they must stay in
// place until DestroyLivingObjects has withdrawn those pointers.
struct Living {
  AudioManagerSound sound;
  GameVfxState vfxState;
  EmitterHooks hooks;
  LivingAudio audio;
  ScoreBursts bursts;
};
Living* g_living = nullptr;

}  // namespace

// A second call while the objects exist does nothing, so plug-ins are not installed twice and the
// hooks are not wrapped around themselves.
void ConstructLivingObjects() {
  if (g_living != nullptr) return;
  g_living = new Living();
  gob::GameObjectManager& objects = gob::GameObjectManager::Get();
  objects.InstallPlugin(gob::kPluginAI, &gob::PluginAI::Get());
  objects.InstallPlugin(gob::kPluginSpatialGrid, &gob::PluginSpatialGrid::Get());
  objects.InstallPlugin(gob::kPluginVFX, &gob::PluginVFX::Get());
  objects.InstallPlugin(gob::kPluginAnimation, &gob::PluginAnimation::Get());
  objects.InstallPlugin(gob::kPluginCreature, &gob::PluginCreature::Get());
  objects.InstallPlugin(gob::kPluginRender, &gob::PluginRender::Get());
  objects.SetMaterialCopy(&gob::CopyObjectMaterials);
  gob::PluginAnimation::Get().SetEditModeSource(&IsBuilding);
  gob::PluginCreature::Get().SetEditModeSource(&IsBuilding);
  gob::SetObjectSound(&g_living->sound);
  // The effect links have to be made before the next line hands them out.
  ConstructObjectEffectLinks();
  gob::SetEffectLinks(ObjectEffectLinks());
  gob::PluginVFX::Get().SetGameState(&g_living->vfxState);
  gob::PluginAI::Get().SetPlayClock(&GetPublishedPlayTime);
  gob::PluginPhysics& physics = gob::PluginPhysics::Get();
  // This callback and the two below look the component up on each call, because a part may lack
  // it.
  physics.mResetAI = [](gob::GameObject* part) {
    if (auto* ai = static_cast<gob::AIComponent*>(part->components[gob::kPluginAI])) ai->Reset();
  };
  physics.mReleaseEffects = [](gob::GameObject* part) {
    if (auto* vfx = static_cast<gob::EffectEmitter*>(part->components[gob::kPluginVFX])) vfx->ReleaseAll();
  };
  physics.mStopEffectsOnDestruction = [](gob::GameObject* part) {
    if (auto* vfx = static_cast<gob::EffectEmitter*>(part->components[gob::kPluginVFX])) vfx->StopOnDestruction();
  };
  // The earlier hooks are read before they are replaced. In the other order inner would point back
  // at the same object and each forwarded call would recurse.
  g_living->hooks.inner = gob::GetPhysicsBehaviourHooks();
  gob::SetPhysicsBehaviourHooks(&g_living->hooks);
  GameAudioEvents::RegisterHandler();
  ScriptManager::Get();
  // The figures start from zero for each construction, not at destruction, so the last run's
  // report stays readable.
  g_report = LivingReport();
}

// Attaches the level driver, or detaches it with null, for the effect state and the audio tick. It
// does nothing before construction, so ConstructLivingObjects has to come first.
void SetLivingLevelDriver(LevelDriver* driver) {
  if (g_living == nullptr) return;
  g_living->vfxState.driver = driver;
  g_living->audio.bursts = driver != nullptr ? &g_living->bursts : nullptr;
  g_living->audio.driver = driver;
  if (driver != nullptr) driver->SetScoreEffects(&g_living->bursts);
}

void DestroyLivingObjects() {
  if (g_living == nullptr) return;
  // The driver is told to drop the bursts before they are released. A driver still attached here
  // must therefore still be alive.
  if (g_living->vfxState.driver != nullptr) g_living->vfxState.driver->SetScoreEffects(nullptr);
  g_living->bursts.Release();
  g_living->audio.Stop();
  GameAudioEvents::UnregisterHandler();
  // Hooks that someone else installed on top since then are left in place.
  if (gob::GetPhysicsBehaviourHooks() == &g_living->hooks)
    gob::SetPhysicsBehaviourHooks(g_living->hooks.inner);
  gob::PluginAI::Get().SetPlayClock(nullptr);
  gob::PluginPhysics::Get().mResetAI = nullptr;
  gob::PluginPhysics::Get().mReleaseEffects = nullptr;
  gob::PluginPhysics::Get().mStopEffectsOnDestruction = nullptr;
  gob::PluginVFX::Get().SetGameState(nullptr);
  // Withdrawn before the links themselves are destroyed, the reverse of the order at construction.
  gob::SetEffectLinks(nullptr);
  DestroyObjectEffectLinks();
  gob::SetObjectSound(nullptr);
  gob::GameObjectManager& objects = gob::GameObjectManager::Get();
  objects.InstallPlugin(gob::kPluginAI, nullptr);
  objects.InstallPlugin(gob::kPluginSpatialGrid, nullptr);
  objects.InstallPlugin(gob::kPluginVFX, nullptr);
  objects.InstallPlugin(gob::kPluginAnimation, nullptr);
  objects.InstallPlugin(gob::kPluginCreature, nullptr);
  objects.InstallPlugin(gob::kPluginRender, nullptr);
  objects.SetMaterialCopy(nullptr);
  gob::PluginAnimation::Get().SetEditModeSource(nullptr);
  gob::PluginCreature::Get().SetEditModeSource(nullptr);
  // Last, because the pointers cleared above led into this object.
  delete g_living;
  g_living = nullptr;
}

// Null before construction and after destruction. The pointer is into the living object, so it
// must not be kept past DestroyLivingObjects.
GameAudio* LivingGameAudio() { return g_living != nullptr ? &g_living->audio : nullptr; }

const LivingReport& GetLivingReport() { return g_report; }

// Reads only the report, so it also works after the objects are gone.
void PrintLivingSummary() {
  const LivingReport& r = g_report;
  Plim::PrintChannel(
      Plim::kPrintChStd,
      "zanvil: summary: %d game audio event%s played (%d from collisions); spatial grid held up "
      "to %d objects in %d cells\n",
      r.audioEventsPosted, r.audioEventsPosted == 1 ? "" : "s", r.collisionEvents, r.gridObjects,
      r.gridCellsInUse);
  // One non-zero figure is enough for the line, so the other may print as 0. With 1 burst and 3
  // boxes it reads "1 burst" and "3 score boxes".
  if (r.scoreBursts > 0 || r.scoreBoxes > 0)
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: summary: score: %d burst%s played over the objects that scored; up to %d score "
                       "box%s shown beside them at once\n",
                       r.scoreBursts, r.scoreBursts == 1 ? "" : "s", r.scoreBoxes, r.scoreBoxes == 1 ? "" : "es");
}
