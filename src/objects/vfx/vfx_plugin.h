// The effect plug-in (slot 6): each part lists effects with a Purpose (an
// event number); `EffectEmitter::SetPurpose` starts or stops every effect of
// a purpose on the object, places it and posts its start and stop sounds.
// Every update the plug-in drives the standing purposes (5 global switch,
// 6 always, 7 puzzle solved, 8 playing, 16 a key object near, 17 night) and
// three sound parameters from the object's physics state, each moved towards
// its raw value by at most its slew limit per update.
//
// Effect records come from a fixed pool of 512; a full pool starts nothing.
// Start sounds wait for their bank, stop sounds do not. Releasing an emitter
// stops its sounds by posting the stop events; no playing id is guessed. The
// game's state comes through `VfxGameState` (defaults: building, no play
// time, no key objects, banks ready). Main thread only.
#ifndef ZANVIL_OBJECTS_VFX_VFX_PLUGIN_H_
#define ZANVIL_OBJECTS_VFX_VFX_PLUGIN_H_

#include <cstdint>
#include <vector>

#include "objects/gob/game_objects.h"
#include "objects/vfx/effect_links.h"

namespace gob {

enum EffectPurpose : int32_t {
  kPurposeLaunch = 2,
  kPurposeGlobal = 5,
  kPurposeAlways = 6,
  kPurposeSolved = 7,
  kPurposePlaying = 8,
  kPurposeKeyObjectNear = 16,
  kPurposeNight = 17,
  kPurposeMotor = 23,
};

// What the standing purposes and the sound read of the game.
class VfxGameState {
 public:
  virtual ~VfxGameState() = default;
  virtual bool EditMode() { return true; }
  virtual float PlayTime() { return 0.0f; }
  virtual bool PuzzleSolved() { return false; }
  virtual bool NightTime() { return false; }
  // The Tallyrama key objects in slot order, up to the first empty slot.
  virtual int KeyObjects(GameObject** out, int max) { return (void)out, (void)max, 0; }
  // The last update's step (seconds) and the fixed step.
  virtual float StepSeconds() { return 0.04f; }
  virtual bool SoundBankReady(const char* event, uint32_t id) { return (void)event, (void)id, true; }
};

struct EffectRecord {
  uint32_t handle = 0;
  int32_t effectIndex = 0;
  int32_t purpose = 0;
  uint8_t active = 0;
  uint8_t pendingStartSound = 0;
  EffectRecord* next = nullptr;
};

class EffectEmitter : public GameObjectComponent {
 public:
  void Setup(const GameObjectDescriptor* part) override;
  void Shutdown() override;

  // Blend -1 keeps each effect's own weight; a matrix places the effects
  // there instead of on the object. False without effects or when none
  // has the purpose.
  bool SetPurpose(int32_t purpose, bool on, float blend = -1.0f, const cMatrix* at = nullptr);
  void StopOnDestruction();
  void ReleaseAll();
  // Fade levels, 0 whole to 1 gone: the object's own (a teleport shrinking
  // it) and the whole scene's (the paint mode hiding every object). Both
  // are written every update, so neither may overwrite the other: the
  // effects show what both leave of them.
  void SetLevel(float value);
  void SetSceneLevel(float value);
  float Level() const;
  bool IsActive(int32_t effectIndex) const;
  // Whether any effect of `purpose` is running.
  bool IsPurposeActive(int32_t purpose) const;
  // Whether any of its effects is running.
  bool AnyActive() const;
  int RecordCount() const;

  const datamodel::PluginVFXDescriptor* descriptor = nullptr;
  const datamodel::StoredBlock* block = nullptr;
  EffectRecord* records = nullptr;
  uint32_t soundObject = 0;
  uint8_t hasPurpose16 = 0;
  float ownLevel = 0.0f;
  float sceneLevel = 0.0f;
  // Smoothed linear speed, angular speed (degrees/s) and contact (0-100).
  float sound[3] = {};

 private:
  friend class PluginVFX;
  const datamodel::GameObjectDescriptorOrviEffect* Effects(uint32_t* count) const;
  void Place(const datamodel::GameObjectDescriptorOrviEffect& e, cMatrix* out) const;
  void PostStart(EffectRecord& r, const datamodel::GameObjectDescriptorOrviEffect& e);
  void Post(const datamodel::StoredString& event) const;
  void DriveSound();
};

class PluginVFX : public GameObjectPlugin {
 public:
  static constexpr int kRecordPool = 512;
  static PluginVFX& Get();

  void Init() override;
  void Shutdown() override;
  void Update(ComponentIterator& components) override;
  GameObjectComponent* ConstructComponent(void* block) override;
  uint32_t ComponentSize() const override { return sizeof(EffectEmitter); }

  void SetLevelAll(float value);
  void SetGameState(VfxGameState* state) { state_ = state; }
  VfxGameState& State();

  EffectRecord* TakeRecord();
  void GiveRecord(EffectRecord* record);
  int FreeRecords() const { return static_cast<int>(free_.size()); }

  // Purpose 5; the front end's gallery switches it off and on.
  uint8_t mGlobalEffects = 1;

 private:
  std::vector<EffectRecord> records_;
  std::vector<EffectRecord*> free_;
  VfxGameState* state_ = nullptr;
};

// The part's emitter, or null.
EffectEmitter* GetEffectEmitter(GameObject* object);

}  // namespace gob

#endif  // ZANVIL_OBJECTS_VFX_VFX_PLUGIN_H_
