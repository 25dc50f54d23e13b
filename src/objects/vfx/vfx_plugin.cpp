/*
 * Switches the effects that a descriptor lists for an object on and off by purpose, and plays
 * their sounds. On each update the plug-in reads the game state and calls SetPurpose on every
 * emitter that has effects; the emitter keeps a linked list of records, one per requested effect,
 * taken from a pool the plug-in owns. SetPurpose passes changes on to the effect links, and
 * DriveSound feeds the object's motion to the sound engine. Init must fill the pool before the
 * first record is taken, and emitters must give their records back before the plug-in's Shutdown
 * clears it.
 */
#include "objects/vfx/vfx_plugin.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "objects/physics_plugin/physics_plugin.h"
#include "objects/sound/object_sound.h"

namespace gob {
namespace {

EffectLinks gNoLinks;
EffectLinks* gLinks = nullptr;
VfxGameState gNoState;

constexpr float kDegreesPerRadian = 57.29578f;
constexpr float kPi = 3.14159265f;
constexpr uint32_t kTicksPerSecond = 3000;

bool Named(const char* text) { return text != nullptr && text[0] != '\0'; }

float Length3(const float* row) { return std::sqrt(row[0] * row[0] + row[1] * row[1] + row[2] * row[2]); }

// Moves the value towards the target by at most the step and stops on it: from 2 towards 10 with a
// step of 3 it gives 5, 8, then 10. A negative or NaN step counts as 0 and leaves a value short of
// its target where it is.
float Approach(float value, float target, float maxStep) {
  if (!(maxStep >= 0.0f)) maxStep = 0.0f;
  return value < target ? std::min(target, value + maxStep) : std::max(target, value - maxStep);
}

uint32_t Stamp() { return GameObjectManager::Get().GetUpdateWord(); }

}  // namespace

void SetEffectLinks(EffectLinks* links) { gLinks = links; }
EffectLinks& GetEffectLinks() { return gLinks != nullptr ? *gLinks : gNoLinks; }

EffectEmitter* GetEffectEmitter(GameObject* object) {
  return object != nullptr ? static_cast<EffectEmitter*>(object->components[kPluginVFX]) : nullptr;
}

// --- emitter ---

const datamodel::GameObjectDescriptorOrviEffect* EffectEmitter::Effects(uint32_t* count) const {
  *count = 0;
  // The count is already 0 here, so a caller that looks only at the count sees an empty list.
  if (descriptor == nullptr || block == nullptr) return nullptr;
  const datamodel::GameObjectDescriptorOrviEffect* effects = descriptor->Effects.In(*block);
  if (effects != nullptr) *count = descriptor->Effects.count;
  return effects;
}

// The descriptor and block come first because Effects reads both. The record list is cleared
// without giving records back, so an emitter that still holds some must go through Shutdown before
// it is set up again.
void EffectEmitter::Setup(const GameObjectDescriptor* part) {
  descriptor = part != nullptr ? &part->VFX : nullptr;
  block = GameObjectManager::Get().GetEntryBlock(owner->entry);
  records = nullptr;
  soundObject = 0;
  hasPurpose16 = 0;
  ownLevel = sceneLevel = 0.0f;
  std::fill(std::begin(sound), std::end(sound), 0.0f);
  uint32_t count = 0;
  const datamodel::GameObjectDescriptorOrviEffect* effects = Effects(&count);
  bool sounds = false;
  for (uint32_t i = 0; i < count; ++i) {
    sounds =
        sounds || Named(effects[i].SFXEventStart.In(*block)) || Named(effects[i].SFXEventStop.In(*block));
    // Lets Update skip the distance test for emitters that have no such effect.
    if (effects[i].Purpose == kPurposeKeyObjectNear) hasPurpose16 = 1;
  }
  // Registered only when some effect names a start or stop event. Otherwise the id stays 0, and
  // Post and the end of DriveSound do nothing.
  if (sounds) soundObject = GetObjectSound().RegisterGameObject(this, "EffectEmitter", owner->name);
}

// The effects go first, because their stop events are posted on the sound object that is dropped
// next.
void EffectEmitter::Shutdown() {
  ReleaseAll();
  if (soundObject != 0) GetObjectSound().UnregisterGameObject(soundObject);
  soundObject = 0;
}

bool EffectEmitter::IsActive(int32_t effectIndex) const {
  for (const EffectRecord* r = records; r != nullptr; r = r->next) {
    if (r->effectIndex == effectIndex && r->active) return true;
  }
  return false;
}

int EffectEmitter::RecordCount() const {
  int n = 0;
  for (const EffectRecord* r = records; r != nullptr; r = r->next) ++n;
  return n;
}

void EffectEmitter::Post(const datamodel::StoredString& event) const {
  const char* name = event.In(*block);
  if (soundObject != 0 && Named(name)) PostSoundEvent(SoundId(name), soundObject);
}

// When the event's sound bank is not ready, the start is marked pending, and Update tries again on
// later updates until it is ready or the effect is switched off.
void EffectEmitter::PostStart(EffectRecord& r, const datamodel::GameObjectDescriptorOrviEffect& e) {
  const char* name = e.SFXEventStart.In(*block);
  if (!Named(name)) return;
  if (PluginVFX::Get().State().SoundBankReady(name, SoundId(name))) {
    Post(e.SFXEventStart);
    r.pendingStartSound = 0;
  } else {
    r.pendingStartSound = 1;
  }
}

// Builds a matrix without scale: the owner's axes brought to unit length, and the effect's offset
// scaled and turned into those axes. The owner's scale thus moves the effect but does not enlarge
// it.
void EffectEmitter::Place(const datamodel::GameObjectDescriptorOrviEffect& e, cMatrix* out) const {
  const cMatrix& m = owner->matrix;
  float axes[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  if (e.IgnoreObjectRotation == 0) {
    for (int r = 0; r < 3; ++r) {
      const float l = Length3(m.m[r]);
      // A row of zero length has no direction, so the matching identity row stands in and nothing
      // is divided by zero.
      for (int c = 0; c < 3; ++c) axes[r][c] = l > 0.0f ? m.m[r][c] / l : (r == c ? 1.0f : 0.0f);
    }
  }
  const float scale = owner->kind == 1 ? Length3(m.m[0]) : owner->GetScaleFactor();
  const float offset[3] = {e.Position.X * scale, e.Position.Y * scale, e.Position.Z * scale};
  float turned[3];
  for (int c = 0; c < 3; ++c)
    turned[c] = offset[0] * axes[0][c] + offset[1] * axes[1][c] + offset[2] * axes[2][c];
  // The offset was turned above, so this spins the effect in place and does not swing it around
  // the object. At 90 degrees the new x axis is the old y axis and the new y axis is the old x
  // axis negated.
  if (e.Rotation != 0.0f) {
    // About the view axis, before the object's own turn.
    const float a = e.Rotation * kPi / 180.0f, cs = std::cos(a), sn = std::sin(a);
    // Both results need both old rows, so they are built aside and copied back together.
    float x[3], y[3];
    for (int c = 0; c < 3; ++c) {
      x[c] = cs * axes[0][c] + sn * axes[1][c];
      y[c] = -sn * axes[0][c] + cs * axes[1][c];
    }
    std::copy(x, x + 3, axes[0]);
    std::copy(y, y + 3, axes[1]);
  }
  *out = cMatrix::kIdentity;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out->m[r][c] = axes[r][c];
    // Here r runs over the three columns of the translation row.
    out->m[3][r] = m.m[3][r] + turned[r];
  }
  out->m[3][3] = 1.0f;
}

// Records are made the first time a purpose is switched on and kept when it goes off, so switching
// it on again reuses the same handles. May be called on every update: activity and sounds follow
// only a change of state, while tint and tracked positions are refreshed each time. Returns false
// when the emitter has no effects or no record for the purpose.
bool EffectEmitter::SetPurpose(int32_t purpose, bool on, float blend, const cMatrix* at) {
  uint32_t count = 0;
  const datamodel::GameObjectDescriptorOrviEffect* effects = Effects(&count);
  if (count == 0) return false;
  bool found = false;
  for (const EffectRecord* r = records; r != nullptr && !found; r = r->next) found = r->purpose == purpose;
  EffectLinks& links = GetEffectLinks();
  if (!found) {
    // Without records nothing of this purpose was ever started, so there is nothing to stop.
    if (!on) return false;
    for (uint32_t i = 0; i < count; ++i) {
      if (effects[i].Purpose != purpose) continue;
      EffectRecord* r = PluginVFX::Get().TakeRecord();
      // With the pool empty, the purpose goes on with the records it got so far.
      if (r == nullptr) break;
      r->handle = links.Request(effects[i].OefName.In(*block));
      // A new effect takes on the fade already in force.
      links.SetFade(r->handle, Level());
      r->purpose = purpose;
      r->effectIndex = static_cast<int32_t>(i);
      r->next = records;
      records = r;
      found = true;
    }
    if (!found) return false;
  }
  const uint32_t stamp = Stamp();
  for (EffectRecord* r = records; r != nullptr; r = r->next) {
    if (r->purpose != purpose) continue;
    const datamodel::GameObjectDescriptorOrviEffect& e = effects[r->effectIndex];
    const bool changing = (r->active != 0) != on;
    if (changing) {
      uint32_t when = stamp;
      // A launch effect starts one step after the current stamp. With a step of 1/60 s that is
      // 3000 / 60 = 50 ticks later.
      if (purpose == kPurposeLaunch && on) {
        when += static_cast<uint32_t>(PluginVFX::Get().State().StepSeconds() * kTicksPerSecond);
      }
      links.SetActive(r->handle, on, when, e.BlendWeight);
    }
    // A blend of exactly -1 means that the target is left as it is.
    if (blend != -1.0f) links.SetBlendTarget(r->handle, blend);
    // A matrix from the caller wins. Otherwise tracking effects are placed on each call, and the
    // rest only at the moment they are switched on, so they stay where they started.
    if (at != nullptr) {
      links.SetTransform(r->handle, *at, stamp);
    } else if (e.TracksObjectPosition != 0 || (changing && on)) {
      cMatrix placed;
      Place(e, &placed);
      links.SetTransform(r->handle, placed, stamp);
    }
    links.SetParticleTint(r->handle, e.ParticleTint);
    if (!changing) continue;
    if (on) {
      r->active = 1;
      PostStart(*r, e);
    } else {
      r->active = 0;
      // Dropping the pending start keeps a late sound bank from starting the sound of an effect
      // that is already off.
      r->pendingStartSound = 0;
      Post(e.SFXEventStop);
    }
  }
  return true;
}

void EffectEmitter::StopOnDestruction() {
  uint32_t count = 0;
  const datamodel::GameObjectDescriptorOrviEffect* effects = Effects(&count);
  EffectLinks& links = GetEffectLinks();
  for (EffectRecord* r = records; r != nullptr; r = r->next) {
    // The cast to unsigned turns a negative index into a huge one, so a single comparison rejects
    // both ends.
    if (effects == nullptr || static_cast<uint32_t>(r->effectIndex) >= count) continue;
    const datamodel::GameObjectDescriptorOrviEffect& e = effects[r->effectIndex];
    if (e.DestroyVFXImmediatelyOnObjectDestruction != 0) {
      links.Release(r->handle);
      // ReleaseAll releases each record's handle again; with 0 here that second call is ignored.
      r->handle = 0;
    } else if (r->active) {
      links.SetActive(r->handle, false, Stamp(), e.BlendWeight);
    }
    r->active = 0;
    r->pendingStartSound = 0;
    Post(e.SFXEventStop);
  }
}

void EffectEmitter::ReleaseAll() {
  StopOnDestruction();
  while (EffectRecord* r = records) {
    // The list moves on before the record goes back, because the pool may hand it out again and
    // clear its link.
    records = r->next;
    GetEffectLinks().Release(r->handle);
    PluginVFX::Get().GiveRecord(r);
  }
}

bool EffectEmitter::IsPurposeActive(int32_t purpose) const {
  for (const EffectRecord* r = records; r != nullptr; r = r->next) {
    if (r->purpose == purpose && r->active != 0) return true;
  }
  return false;
}

bool EffectEmitter::AnyActive() const {
  for (const EffectRecord* r = records; r != nullptr; r = r->next) {
    if (r->active != 0) return true;
  }
  return false;
}

void EffectEmitter::SetLevel(float value) {
  ownLevel = value;
  for (EffectRecord* r = records; r != nullptr; r = r->next) GetEffectLinks().SetFade(r->handle, Level());
}

void EffectEmitter::SetSceneLevel(float value) {
  sceneLevel = value;
  for (EffectRecord* r = records; r != nullptr; r = r->next) GetEffectLinks().SetFade(r->handle, Level());
}

// Multiplies what each level leaves over: 0.5 and 0.5 give 1 - 0.5 * 0.5 = 0.75, and either one at
// 1 gives 1 whatever the other is. The stored levels stay unclamped; only this result is limited
// to 0 to 1.
float EffectEmitter::Level() const {
  const float own = std::clamp(ownLevel, 0.0f, 1.0f), scene = std::clamp(sceneLevel, 0.0f, 1.0f);
  return 1.0f - (1.0f - own) * (1.0f - scene);
}

// Relies on a descriptor that is not null. Update ensures this by skipping emitters without
// effects, since Effects reports a count only when there is a descriptor.
void EffectEmitter::DriveSound() {
  VfxGameState& state = PluginVFX::Get().State();
  PhysicsComponent* physics = GetPhysicsComponent(owner);
  // Speed in the x-y plane, turn rate in degrees per second, and contact as 0 or 100. Without a
  // body all three stay 0, so the smoothed values sink back to 0.
  float raw[3] = {0.0f, 0.0f, 0.0f};
  if (physics != nullptr && physics->body != nullptr) {
    const p2Body& body = *physics->body;
    raw[0] = std::sqrt(body.mLinearVelocity.x * body.mLinearVelocity.x +
                       body.mLinearVelocity.y * body.mLinearVelocity.y);
    raw[1] = std::fabs(body.mAngularVelocity) * kDegreesPerRadian;
    // Contact counts as 100 while the body sleeps or for 0.05 s after the last touch, which
    // bridges short gaps between contacts.
    raw[2] = body.IsSleeping() || state.PlayTime() - physics->lastContactTime < 0.05f ? 100.0f : 0.0f;
  }
  const float step = state.StepSeconds();
  const float limits[3] = {descriptor->MaxAudioLinearVelocitySlew_MetresPerSecondPerSecond,
                           descriptor->MaxAudioAngularVelocitySlew_DegreesPerSecondPerSecond,
                           descriptor->MaxAudioContactSlew_PercentPerSecond};
  // Limits each value's change per second: with a contact limit of 200 and a step of 0.05 s,
  // contact moves by 10 an update and takes ten updates from 0 to 100.
  for (int i = 0; i < 3; ++i) sound[i] = Approach(sound[i], raw[i], step * limits[i]);
  if (soundObject == 0) return;
  const cMatrix& m = owner->matrix;
  GetObjectSound().SetPosition(cVector{m.m[3][0], m.m[3][1], m.m[3][2], 0.0f}, soundObject);
  // Static, so the names are hashed only on the first call.
  static const uint32_t kIds[3] = {SoundId("Physics_Linear_Velocity"), SoundId("Physics_Angular_Velocity"),
                                   SoundId("Physics_Contact")};
  for (int i = 0; i < 3; ++i) SetSoundParameter(kIds[i], sound[i], soundObject);
}

// --- plug-in ---

PluginVFX& PluginVFX::Get() {
  static PluginVFX plugin;
  return plugin;
}

VfxGameState& PluginVFX::State() { return state_ != nullptr ? *state_ : gNoState; }

void PluginVFX::Init() {
  records_.assign(kRecordPool, EffectRecord());
  free_.clear();
  // Filled from the back, so that TakeRecord, which pops the end, hands out the first record
  // first. The list holds pointers into the record vector, which therefore must not be resized
  // while they are in use.
  for (auto it = records_.rbegin(); it != records_.rend(); ++it) free_.push_back(&*it);
  mGlobalEffects = 1;
}

void PluginVFX::Shutdown() {
  free_.clear();
  records_.clear();
}

// Null when the pool is used up. Records are cleared here and not on their return.
EffectRecord* PluginVFX::TakeRecord() {
  if (free_.empty()) return nullptr;
  EffectRecord* r = free_.back();
  free_.pop_back();
  *r = EffectRecord();
  return r;
}

void PluginVFX::GiveRecord(EffectRecord* record) { free_.push_back(record); }

GameObjectComponent* PluginVFX::ConstructComponent(void* block) { return new (block) EffectEmitter(); }

// Reaches only the emitters in the pool now; one set up later starts with a scene level of 0.
void PluginVFX::SetLevelAll(float value) {
  ComponentIterator it(pool);
  while (GameObjectComponent* c = it.Next()) static_cast<EffectEmitter*>(c)->SetSceneLevel(value);
}

void PluginVFX::Update(ComponentIterator& components) {
  VfxGameState& state = State();
  const bool editMode = state.EditMode();
  const float playTime = state.PlayTime();
  GameObject* keys[8];
  const int keyCount = state.KeyObjects(keys, 8);
  const uint32_t stamp = Stamp();
  while (GameObjectComponent* c = components.Next()) {
    auto* emitter = static_cast<EffectEmitter*>(c);
    uint32_t count = 0;
    const datamodel::GameObjectDescriptorOrviEffect* effects = emitter->Effects(&count);
    if (count == 0) continue;
    PhysicsComponent* physics = GetPhysicsComponent(emitter->owner);
    // An object without a physics component counts as physical. One whose component has no body
    // keeps its effects as they are and skips DriveSound, but still gets its stamps and pending
    // sounds.
    const bool physical = physics == nullptr || physics->body != nullptr;
    if (physical) {
      emitter->SetPurpose(kPurposeGlobal, mGlobalEffects != 0);
      emitter->SetPurpose(kPurposeAlways, true);
      emitter->SetPurpose(kPurposeNight, state.NightTime());
      emitter->SetPurpose(kPurposeSolved, state.PuzzleSolved());
      emitter->SetPurpose(kPurposePlaying, playTime > 0.0f);
      if (emitter->hasPurpose16) {
        bool near = false;
        const cMatrix& m = emitter->owner->matrix;
        // In edit mode the loop does not run, so the effect is switched off.
        for (int k = 0; k < keyCount && !editMode && !near; ++k) {
          const float dx = keys[k]->matrix.m[3][0] - m.m[3][0], dy = keys[k]->matrix.m[3][1] - m.m[3][1];
          // Within 2 units in x and y: offsets of 1.2 and 1.5 give 1.44 + 2.25 = 3.69, which is
          // near.
          near = dx * dx + dy * dy < 4.0f;
        }
        emitter->SetPurpose(kPurposeKeyObjectNear, near);
      }
    }
    // Comes after the purposes, so that records made in this update get the stamp as well.
    for (EffectRecord* r = emitter->records; r != nullptr; r = r->next)
      GetEffectLinks().UpdateTime(r->handle, stamp);
    if (physical) emitter->DriveSound();
    for (EffectRecord* r = emitter->records; r != nullptr; r = r->next) {
      if (!r->pendingStartSound) continue;
      // A start is marked pending only after its name was found to be set, so the name needs no
      // check here.
      const char* name = effects[r->effectIndex].SFXEventStart.In(*emitter->block);
      if (state.SoundBankReady(name, SoundId(name))) {
        emitter->Post(effects[r->effectIndex].SFXEventStart);
        r->pendingStartSound = 0;
      }
    }
  }
}

}  // namespace gob
