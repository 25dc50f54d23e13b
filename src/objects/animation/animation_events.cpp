/*
 * Turns motion starts and time steps into effect switching and sound posts. MotionStarted takes
 * records from the shared pool and requests an effect for each, TimeAdvanced looks the motion up
 * again and matches its key frames to those records, and Update moves the effects and the sound
 * object with the game object. Records and the sound object are held until Unbind gives them back.
 * A motion the finder does not know is ignored.
 */
#include "objects/animation/animation_events.h"

#include <vector>

#include "objects/gob/game_objects.h"
#include "objects/sound/object_sound.h"
#include "objects/vfx/effect_links.h"

namespace gob {
namespace {

MotionEventsFinder gFinder = nullptr;

using Record = AnimationEventsProcess::Record;

// The records of every process come from one pool.
struct RecordPool {
  // Filled backwards so that back() hands out the first record first. The vector is never resized,
  // so the pointers stay valid.
  RecordPool() : records(AnimationEventsProcess::kRecordPool) {
    for (auto it = records.rbegin(); it != records.rend(); ++it) free.push_back(&*it);
  }
  std::vector<Record> records;
  std::vector<Record*> free;
};
RecordPool& Pool() {
  static RecordPool pool;
  return pool;
}

// The window excludes t itself: at t = 0.5 a key at 0.47 fires, while one at 0.5 waits for a later
// time.
bool InWindow(float keyTime, float t) { return keyTime >= t - kEventWindowSeconds && keyTime < t; }

const datamodel::DobMotionBankEntry* Find(uint32_t motionKey, const datamodel::StoredBlock** block) {
  return gFinder != nullptr ? gFinder(motionKey, block) : nullptr;
}

uint32_t Stamp() { return GameObjectManager::Get().GetUpdateWord(); }

}  // namespace

void SetMotionEventsFinder(MotionEventsFinder finder) { gFinder = finder; }

AnimationEventsProcess::~AnimationEventsProcess() {
  if (records_ != nullptr || soundObject_ != 0) Unbind();
}

void AnimationEventsProcess::Bind(AnimPlayer* player) {
  player_ = player;
  soundObject_ = 0;
  records_ = nullptr;
}

void AnimationEventsProcess::Unbind() {
  while (Record* r = records_) {
    records_ = r->next;
    GetEffectLinks().Release(r->handle);
    Pool().free.push_back(r);
  }
  if (soundObject_ != 0) GetObjectSound().UnregisterGameObject(soundObject_);
  soundObject_ = 0;
  player_ = nullptr;
}

int AnimationEventsProcess::RecordCount() const {
  int n = 0;
  for (const Record* r = records_; r != nullptr; r = r->next) ++n;
  return n;
}

void AnimationEventsProcess::Update(GameObject* object) {
  const uint32_t stamp = Stamp();
  for (Record* r = records_; r != nullptr; r = r->next) {
    if (r->handle != 0) GetEffectLinks().SetTransform(r->handle, object->matrix, stamp);
  }
  if (soundObject_ != 0) {
    const cMatrix& m = object->matrix;
    GetObjectSound().SetPosition(cVector{m.m[3][0], m.m[3][1], m.m[3][2], 0.0f}, soundObject_);
  }
}

void AnimationEventsProcess::MotionStarted(uint32_t motionKey) {
  const datamodel::StoredBlock* block = nullptr;
  const datamodel::DobMotionBankEntry* entry = Find(motionKey, &block);
  if (entry == nullptr) return;
  const datamodel::DobMotionChannelOrvi* channels = entry->Orvi.In(*block);
  for (uint32_t i = 0; channels != nullptr && i < entry->Orvi.count; ++i) {
    if (Pool().free.empty()) break;
    Record* r = Pool().free.back();
    Pool().free.pop_back();
    *r = Record();
    r->effectKey = channels[i].OefName.hash;
    r->handle = GetEffectLinks().RequestByHash(r->effectKey);
    // The player's key is copied so that later time steps, which carry the same key, can find the
    // record.
    r->playerKey = player_ != nullptr ? player_->key : 0;
    r->motionKey = motionKey;
    // Stays off until a key frame with On set falls in the window.
    GetEffectLinks().SetActive(r->handle, false, Stamp(), 0.0f);
    r->next = records_;
    records_ = r;
  }
}

void AnimationEventsProcess::TimeAdvanced(uint32_t playerKey, uint32_t motionKey, float t) {
  const datamodel::StoredBlock* block = nullptr;
  const datamodel::DobMotionBankEntry* entry = Find(motionKey, &block);
  if (entry == nullptr) return;
  const datamodel::DobMotionChannelOrvi* channels = entry->Orvi.In(*block);
  for (uint32_t i = 0; channels != nullptr && i < entry->Orvi.count; ++i) {
    const datamodel::DobMotionChannelKeyFrameOrvi* keys = channels[i].KeyFrames.In(*block);
    for (uint32_t k = 0; keys != nullptr && k < channels[i].KeyFrames.count; ++k) {
      if (!InWindow(keys[k].KeyFrameTime, t)) continue;
      for (Record* r = records_; r != nullptr; r = r->next) {
        // All three keys must match, as records of other motions may still be in the list.
        if (r->playerKey != playerKey || r->motionKey != motionKey ||
            r->effectKey != channels[i].OefName.hash) {
          continue;
        }
        // Keys in the same window apply in stored order, so the last one decides the state.
        r->on = keys[k].On != 0 ? 1 : 0;
        GetEffectLinks().SetActive(r->handle, r->on != 0, Stamp(), 1.0f);
      }
    }
  }
  const datamodel::DobMotionChannelWwiseEvent* sounds = entry->Wwise.In(*block);
  for (uint32_t i = 0; sounds != nullptr && i < entry->Wwise.count; ++i) {
    const uint32_t id = SoundId(sounds[i].EventName.In(*block));
    if (id == 0 || id == kNoSoundEvent) continue;
    const datamodel::DobMotionChannelKeyFrameWwiseEvent* keys = sounds[i].KeyFrames.In(*block);
    for (uint32_t k = 0; keys != nullptr && k < sounds[i].KeyFrames.count; ++k) {
      // The engine check comes before registration, so no sound object is made until a sound can
      // be posted.
      if (!InWindow(keys[k].KeyFrameTime, t) || !GetObjectSound().IsEngineRunning()) continue;
      // Registered with the first sound, so a process without sounds holds none; Unbind takes a
      // non-zero id as the sign to unregister.
      if (soundObject_ == 0)
        soundObject_ = GetObjectSound().RegisterGameObject(this, "events", "AnimationEventsProcess");
      PostSoundEvent(id, soundObject_);
    }
  }
}

}  // namespace gob
