// The effects that game records play, as the game program runs them: every
// 32-bit effect handle that object code (the effect plug-in, animation
// events) and the level's placed effects hold is an effect handle of the
// effects runtime in a table of this link. A handle listens for its "OEF"
// definition, starts when it is switched on and loaded, and its locator
// follows the transform its owner last gave it, also when the instance
// starts later (the definition arriving after the switch, or a restart after
// the handle stopped itself). The blend target is the handle's scaler.
//
// Stamps are ticks of 1/3000 s of the game clock; a stamp of 0 (nothing
// written yet this run) reads the game clock. Handle 0 is none; unknown and
// released handles are ignored. The fade level (0 whole, 1 gone) reaches the
// running instance, whose particles the draw dims by it; the particle tint is
// kept on the handle only. Main thread only.
#ifndef ZANVIL_BOOT_GAME_EFFECT_HANDLES_LINK_H_
#define ZANVIL_BOOT_GAME_EFFECT_HANDLES_LINK_H_

#include <cstdint>

#include "framework/math/vector_maths.h"
#include "objects/vfx/effect_links.h"

class DobOrviInstance;

class GameEffectLinks : public gob::EffectLinks {
 public:
  GameEffectLinks();
  ~GameEffectLinks() override;
  GameEffectLinks(const GameEffectLinks&) = delete;
  GameEffectLinks& operator=(const GameEffectLinks&) = delete;

  uint32_t Request(const char* name) override;
  uint32_t RequestByHash(uint32_t hash) override;
  void SetActive(uint32_t handle, bool on, uint32_t stamp, float blendTarget) override;
  void SetBlendTarget(uint32_t handle, float blend) override;
  void SetTransform(uint32_t handle, const cMatrix& m, uint32_t stamp) override;
  void SetParticleTint(uint32_t handle, uint32_t tint) override;
  void SetFade(uint32_t handle, float level) override;
  void UpdateTime(uint32_t handle, uint32_t stamp) override;
  void Release(uint32_t handle) override;

  // The effect handle behind a handle; null for none.
  DobOrviInstance* Find(uint32_t handle);
  // The record a handle was made for, where its owner keeps the handle in
  // a stored record that may be reset under it.
  void SetOwner(uint32_t handle, const void* owner);
  const void* Owner(uint32_t handle);
  // The handle made for that record; 0 for none.
  uint32_t FindOwned(const void* owner);
  // Handles whose runtime instance exists now.
  int32_t Running();
  // Lets go of every handle.
  void ReleaseAll();

  int32_t switchedOn() const { return switchedOn_; }

 private:
  struct Table;
  Table* table_;
  int32_t switchedOn_ = 0;
};

// The program's table for object effects, installed as the objects' effect
// links by ConstructLivingObjects; null before and after.
GameEffectLinks* ObjectEffectLinks();
void ConstructObjectEffectLinks();
void DestroyObjectEffectLinks();

struct ObjectEffectsReport {
  int32_t switchedOn = 0;   // times object effects were switched on
  int32_t mostRunning = 0;  // most object effects running at once
};
// Once per frame: notes how many object effects run.
void SampleObjectEffects();
const ObjectEffectsReport& GetObjectEffectsReport();

#endif  // ZANVIL_BOOT_GAME_EFFECT_HANDLES_LINK_H_
