/*
 * Runs timed fades on game objects and keeps positional emitters placed in the sound engine. Start
 * registers the emitters and Stop gives them back. StartFade records a fade in a fixed table;
 * Update then works out each running fade's value from its start and duration, and frees the entry
 * when the time is up. Both use the clock of the last Update, so a new fade counts from that time.
 */
#include "gameplay/script_manager/script_manager.h"

#include <cmath>

#include "objects/gob/game_objects.h"
#include "objects/sound/object_sound.h"

ScriptManager& ScriptManager::Get() {
  // The instance is created on first use and is not deleted, so references to it stay valid during
  // program exit.
  static ScriptManager* manager = new ScriptManager();
  return *manager;
}

ScriptManager::~ScriptManager() {
  for (Fade& f : mFades) f.object.Unbind();
}

ModuleResult ScriptManager::Start() {
  mClock = 0;
  mLoadingLevel = 0;
  gob::ObjectSound& sound = gob::GetObjectSound();
  for (Emitter& e : mEmitters) {
    e.active = 0;
    e.soundObject = sound.RegisterGameObject(&e, "Emitter", "ScriptManager");
  }
  return ModuleResult::Done;
}

ModuleResult ScriptManager::Stop() {
  gob::ObjectSound& sound = gob::GetObjectSound();
  for (Emitter& e : mEmitters) {
    if (e.soundObject != 0 && sound.IsEngineRunning()) sound.UnregisterGameObject(e.soundObject);
    e.soundObject = 0;
    e.active = 0;
  }
  return ModuleResult::Done;
}

int ScriptManager::ActiveFades() const {
  int n = 0;
  for (const Fade& f : mFades) n += f.object.object != nullptr ? 1 : 0;
  return n;
}

ModuleResult ScriptManager::Update(const int32_t* time) {
  // A null time keeps the last clock, so running fades stand still.
  if (time != nullptr) mClock = *time;
  gob::ObjectSound& sound = gob::GetObjectSound();
  for (Emitter& e : mEmitters) {
    if (e.active == 0) continue;
    if (sound.IsAudioEnabled() && sound.IsEngineRunning() && gob::IsSoundObjectActive(e.soundObject)) {
      sound.SetPosition(cVector{e.position[0], e.position[1], e.position[2], 0.0f}, e.soundObject);
    } else {
      e.active = 0;
    }
  }
  for (Fade& f : mFades) {
    auto* o = static_cast<gob::GameObject*>(f.object.object);
    if (o == nullptr) continue;
    // A duration of 0 skips the division and finishes the fade at once.
    if (f.duration > 0.0f) {
      const float elapsed = static_cast<float>(mClock - f.start) / kTicksPerSecond;
      const float left = (f.duration - elapsed) / f.duration;
      if (left > 0.0f) {
        o->fade = f.fadeOut != 0 ? 1.0f - left : left;
        continue;
      }
    }
    if (f.fadeOut != 0) {
      o->SetModelParameter(true);
      o->fade = 1.0f;
    } else if (fadeModeSource_ == nullptr || fadeModeSource_() == 0) {
      o->SetModelParameter(false);
      o->fade = 0.0f;
    }
    f.object.Unbind();
  }
  return ModuleResult::Done;
}

bool ScriptManager::StartFade(gob::GameObject* object, float seconds, uint8_t fadeOut) {
  if (object == nullptr) return false;
  Fade* entry = nullptr;
  Fade* free = nullptr;
  for (Fade& f : mFades) {
    if (f.object.object == object) {
      entry = &f;
      break;
    }
    // The search goes on past a free entry, because the object may already hold a later one and
    // must not get two.
    if (free == nullptr && f.object.object == nullptr) free = &f;
  }
  if (entry != nullptr) {
    if ((entry->fadeOut != 0) != (fadeOut != 0) && entry->duration > 0.0f) {
      // The new fade starts where the old one has got to: the fraction done
      // of the old becomes the fraction left of the new.
      const float elapsed = static_cast<float>(mClock - entry->start) / kTicksPerSecond;
      // A 1 s fade out reversed at tick 750 into a 1 s fade in: 0.25 is done, startSeconds is 0.75
      // and start becomes 750 - 2250 = -1500, so 0.25 of the new fade is left.
      const float startSeconds = seconds - elapsed / entry->duration * seconds;
      entry->start = mClock - static_cast<int32_t>(std::lround(startSeconds * kTicksPerSecond));
    }
    entry->duration = seconds;
    entry->fadeOut = fadeOut;
    return true;
  }
  if (free == nullptr) return false;
  free->object.BindToObject(object);
  free->start = mClock;
  free->mode = 0;
  free->duration = seconds;
  free->fadeOut = fadeOut;
  // The models have to be shown before a fade in begins, or nothing would be seen until it ended.
  if (fadeOut == 0) object->SetModelParameter(false);
  return true;
}
