// Emitters: the 700 emitter instances that run the descriptors of effect
// instances, their emission rules (pause, life, repeat, rate, burst,
// preform, count clamp), child emitters that ride on particles, the scaler's
// choice between behaviour records, and the two per-frame passes for a view
// key: update (visibility, emission, spawning into buckets) and draw
// (evaluation of the living particles, handed to the host; camera-following
// cells; clone instancing on every instance of a definition).
//
// Times are ticks of 1/3000 s; emission times are milliseconds. Values from
// effect files are limited where they reach tables or loops: the LOD group
// is read as at most 7, emission (burst, preform, clamp) spawns at most 256
// particles per instance and update. A full emitter or bucket pool means
// fewer particles, never an error. Main thread only.
#ifndef ZANVIL_EFFECTS_PARTICLES_EMITTERS_H_
#define ZANVIL_EFFECTS_PARTICLES_EMITTERS_H_

#include <cstdint>

#include "effects/orvi/orvi_runtime.h"
#include "effects/particles/particles.h"

class ParticleEmitterManager {
 public:
  static constexpr uint32_t kCapacity = 700;
  static constexpr int32_t kMaxPerUpdate = 256;

  static ParticleEmitterManager& Get();

  bool Init(MemoryPartition* partition);
  void Shutdown();
  bool initialised() const { return emitters_ != nullptr; }

  // Null without behaviour records, current behaviour or material, or when
  // none is free; a clone descriptor answers its running instance.
  OrviEmitter* Create(uint8_t* block, OrviParticleDescriptor* descriptor, OrviInstanceContext* context);
  // Inserted before the first active instance of the child's parent (or an
  // ancestor of it); null when there is none or none is free.
  OrviEmitter* CreateChild(uint8_t* block, OrviParticleDescriptor* descriptor);
  void Release(OrviEmitter* emitter);
  // An effect instance goes: its emitters of descriptor (and descendants)
  // are released, or, for clones, handed to nextContext.
  void ReleaseForContext(OrviParticleDescriptor* descriptor, OrviInstanceContext* context,
                         OrviInstanceContext* nextContext);

  void UpdatePass(uint32_t now, uint32_t viewKey);
  void DrawPass(uint32_t now, uint32_t viewKey);

  // Runs one instance's update; 0 when it should go.
  int Update(OrviEmitter* emitter, uint32_t now);
  // Picks (or blends into the scratch record) the behaviour for the
  // instance's scaler.
  static void SelectBehaviour(OrviEmitter* emitter);

  OrviEmitter* active() const { return active_; }
  uint32_t activeCount() const { return active_count_; }
  uint64_t particlesSpawned() const { return spawned_; }

 private:
  bool ShouldEmit(OrviEmitter* e, OrviStream& gate);
  void Emit(OrviEmitter* e, uint32_t now);
  void Spawn(OrviEmitter* e, uint32_t time);
  void ReleaseNewest(OrviEmitter* e, uint32_t now);
  void SharedFrame(OrviEmitter* e, uint32_t now, cMatrix& out) const;
  void DrawNormal(OrviEmitter* e, uint32_t now);
  void DrawCell(OrviEmitter* e, uint32_t now);
  void DrawClones(OrviEmitter* e, uint32_t now, const OrviParticleState* states, uint32_t count,
                  uint32_t key);
  OrviEmitter* Alloc();

  MemoryPartition* partition_ = nullptr;
  OrviEmitter* emitters_ = nullptr;
  OrviEmitter* free_ = nullptr;
  OrviEmitter* active_ = nullptr;
  uint32_t active_count_ = 0;
  uint64_t spawned_ = 0;
  cMatrix camera_{};
};

// The particle side of the runtime: starts the buckets and emitters with
// the runtime and attaches and releases the emitters of effect instances.
class OrviParticleManagers : public OrviEffectManagers {
 public:
  void StartParticles(MemoryPartition* partition) override;
  void StopParticles() override;
  void AttachParticles(OrviInstance* instance) override;
  void ReleaseEmitters(OrviInstance* instance, OrviInstanceContext* heir) override;

  static OrviParticleManagers& Get();
};

#endif  // ZANVIL_EFFECTS_PARTICLES_EMITTERS_H_
