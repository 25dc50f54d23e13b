// Particles are not simulated step by step: a particle is stored as a birth
// time and a slot bit in an eight-slot bucket (and, for some emitters, the
// frame it was born in), and its whole state is computed in closed form from
// its age and a random stream that is reseeded identically each time. This
// file holds the behaviour record's derived values and blend, the bucket
// store (600 buckets, a 256 KB storage area handed out in 512-byte frame
// blocks and 128-byte point blocks over one 2048-bit map) and the
// evaluation of one particle.
//
// Times are ticks of 1/3000 s; the evaluation reads the runtime's current
// time. Values from effect files are not trusted: a life of 0 or less is a
// dead particle, equal colour-step times hold the later colour, a rate of 0
// or less counts as 0.1 per second, and float colours are limited to 0..255
// before they become bytes. Nothing here allocates after Init; main thread.
#ifndef ZANVIL_EFFECTS_PARTICLES_PARTICLES_H_
#define ZANVIL_EFFECTS_PARTICLES_PARTICLES_H_

#include <cstdint>

#include "effects/orvi/orvi_runtime.h"
#include "effects/particles/oef_records.h"
#include "framework/math/vector_maths.h"

class MemoryPartition;
struct OrviParticleBucket;

// What one evaluation produces.
struct OrviParticleState {
  cVector position;  // w 1, or age / interval for a ribbon's newest particle
  cVector second;    // the second point; w holds the bits (1, 2 random, 4 released)
  float rotation[3];
  uint32_t colour;
  float size[3];
  float frame;
};

// One emitter instance (the emitter manager keeps 700).
struct OrviEmitter {
  enum : uint32_t { kActive = 0x1, kEmitting = 0x4, kChild = 0x8, kVisible = 0x10 };

  cMatrix frame;            // a child's parent-particle frame
  cMatrix parentTransform;  // a child's parent particle now (rotation and position)
  cVector forces;           // world-force sum of this frame
  uint32_t parentBirth;
  uint32_t parentStream;
  uint32_t parentSeen;
  uint32_t repeatStart;
  uint32_t lastUpdate;
  int32_t nextEmission;  // milliseconds (ticks / 3)
  uint32_t serial;
  uint32_t flags;
  int32_t emitted;
  uint8_t* block;  // the definition the descriptor lives in
  OrviParticleDescriptor* descriptor;
  OrviInstanceContext* context;
  OrviParticleBucket* buckets;
  OrviEmitter* next;
  OrviParticleBucket* stripBreak;
  uint32_t strip;
};

struct OrviParticleBucket {
  enum Storage : uint32_t { kNone = 0, kPoints = 1, kFrames = 2 };

  uint32_t alive;     // living slots, bits 0..7
  uint32_t held;      // ribbons: slots used since acquired
  uint32_t released;  // ribbons: particles left behind by the emitter
  uint32_t lastBirth;
  uint32_t stream;
  uint32_t seedBase;
  OrviEmitter* owner;
  uint32_t* births;  // eight birth times
  cMatrix* frames;   // eight birth frames, or null
  cVector* points;   // eight birth positions, or null
  OrviParticleBucket* nextFree;
  OrviParticleBucket* nextUsed;
  OrviParticleBucket* nextOfEmitter;
  uint32_t full;  // a ribbon bucket with no more room
  uint32_t storage;
  uint32_t storageUnit;  // first 128-byte unit of the storage block

  // Puts a particle into the lowest free slot: slot + 1, or 0 when full.
  // frame's fourth column holds the emitter velocity.
  static uint32_t Place(OrviParticleBucket* bucket, const cMatrix& frame, uint32_t now,
                        const cVector& velocity);
  // Clears the particles whose age reached the behaviour's longest life.
  static void Expire(OrviParticleBucket* bucket, uint32_t now);
  // Evaluates the living particles (dead ones lose their bits) into states
  // and frames; shared is the frame of particles without their own. Answers
  // how many were produced, in slot order; slots gets each one's slot.
  static uint32_t Collect(OrviParticleBucket* bucket, const cMatrix& shared, OrviParticleState states[8],
                          cMatrix frames[8], uint8_t slots[8]);
  // The stream of the particle in slot (the same at every walk).
  static uint32_t SlotStream(const OrviParticleBucket* bucket, uint32_t slot);
};

class ParticleBucketManager {
 public:
  static constexpr uint32_t kBuckets = 600;
  static constexpr uint32_t kStorageBlocks = 512;
  static constexpr uint32_t kStorageBytes = kStorageBlocks * 512;
  static constexpr uint32_t kUnitBytes = 128;
  static constexpr uint32_t kUnits = kStorageBytes / kUnitBytes;  // 2048 bits

  static ParticleBucketManager& Get();

  // Arrays from the partition (the storage area is the manager's own);
  // false when they do not fit.
  bool Init(MemoryPartition* partition);
  void Shutdown();
  bool initialised() const { return buckets_ != nullptr; }

  // A bucket at the head of the used list, storage of the given kind; a
  // used bucket without living particles, or else the one whose newest
  // particle is oldest, is taken when none is free. Null when no storage
  // block is left.
  OrviParticleBucket* Acquire(uint32_t now, uint32_t storage);
  // Storage freed, unlinked from owner and used list, back to the free list.
  void Release(OrviParticleBucket* bucket);

  uint32_t UsedBuckets() const { return used_count_; }
  uint32_t StorageBitsSet() const;
  OrviParticleBucket* bucket(uint32_t i) { return &buckets_[i]; }

 private:
  bool TakeStorage(OrviParticleBucket* bucket, uint32_t storage);

  MemoryPartition* partition_ = nullptr;
  OrviParticleBucket* buckets_ = nullptr;
  uint32_t* births_ = nullptr;
  OrviParticleBucket* free_ = nullptr;
  OrviParticleBucket* used_ = nullptr;
  uint32_t used_count_ = 0;
  uint32_t map_[kUnits / 32] = {};
  alignas(16) uint8_t storage_[kStorageBytes];
};

struct OrviParticleBehaviourOps {
  // Colour differences, minimum and range, colour steps, drag reciprocals
  // and the bounding RADIUS.
  static void Prepare(OrviParticleBehaviour* record);
  // out = first blended towards second by f (see the emitter's scaler),
  // then prepared; out keeps its own CLONE_SCALEIN_TIME and clamp variance.
  static void Blend(OrviParticleBehaviour* out, const OrviParticleBehaviour& first,
                    const OrviParticleBehaviour& second, float f);
};

struct OrviParticle {
  // The state of the particle born at birth with the given stream, at the
  // runtime's current time: 1, or 0 when it is dead. frame is its birth
  // frame (fourth column: emitter velocity in the frame's axes).
  static int Evaluate(const OrviEmitter* emitter, OrviParticleState* out, const cMatrix& frame,
                      uint32_t stream, uint32_t birth, const OrviParticleDescriptor* descriptor,
                      bool released);
  // The behaviour in use and the material of a descriptor of the emitter's
  // definition.
  static const OrviParticleBehaviour* Behaviour(const uint8_t* block, const OrviParticleDescriptor* d) {
    return OefAt<OrviParticleBehaviour>(block, d->current);
  }
  static const OrviMaterial* Material(const uint8_t* block, const OrviParticleDescriptor* d) {
    return OefAt<OrviMaterial>(block, d->material);
  }
};

// A colour channel of a float, limited to 0..255 (NaN gives 0).
uint32_t OrviChannelByte(float value);

#endif  // ZANVIL_EFFECTS_PARTICLES_PARTICLES_H_
