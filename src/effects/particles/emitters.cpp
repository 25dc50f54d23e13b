/*
 * Runs particle emitters from a fixed pool whose entries sit on either a free or an active list.
 * AttachParticles creates emitters for an instance's top-level descriptors, and spawned particles
 * add child emitters. UpdatePass decides visibility, then lets Update and Emit spawn particles
 * into buckets; DrawPass collects those buckets and hands them to the host, using the visibility
 * flag the update left. Random choices come from each emitter's serial, which Spawn moves on. The
 * chosen behaviour is stored in the descriptor, which emitters can share, so it is selected anew
 * before use.
 */
#include "effects/particles/emitters.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "effects/orvi/orvi_stream.h"
#include "effects/orvi/orvi_waveform.h"
#include "effects/particles/oef_definition.h"
#include "framework/math/packed_colour.h"
#include "framework/memory/memory_map.h"

namespace {

constexpr float kTick = 1.0f / 3000.0f;

// The difference is taken as signed, so a later time that is really earlier gives a negative
// result: 3000 against 6000 is -1. It stays right when the counter wraps, for gaps below 2^31
// ticks.
float Seconds(uint32_t later, uint32_t earlier) {
  return static_cast<float>(static_cast<int32_t>(later - earlier)) * kTick;
}

// Three ticks make a millisecond. Even the largest tick value divided by 3 fits an int32_t.
int32_t Ms(uint32_t ticks) { return static_cast<int32_t>(ticks / 3); }

bool IsRibbon(const OrviEmitter* e) { return (e->descriptor->flags & kRibbonRuntimeFlag) != 0; }

// The behaviour is stored as an offset that SelectBehaviour rewrites, so a pointer taken before
// that call must be fetched again.
OrviParticleBehaviour* Current(const OrviEmitter* e) {
  return OefAt<OrviParticleBehaviour>(e->block, e->descriptor->current);
}

OrviParticleDescriptor* Parent(const OrviEmitter* e) {
  return OefAt<OrviParticleDescriptor>(e->block, e->descriptor->parent);
}

// Whether d is ancestor or the descriptor itself of the emitter's one.
bool IsSelfOrDescendant(const OrviEmitter* e, const OrviParticleDescriptor* d) {
  const OrviParticleDescriptor* at = e->descriptor;
  // The depth limit ends the walk even if parent offsets were to form a loop.
  for (uint32_t depth = 0; at != nullptr && depth <= OrviDefinitions::kMaxDepth; ++depth) {
    if (at == d) return true;
    at = OefAt<OrviParticleDescriptor>(e->block, at->parent);
  }
  return false;
}

void Translation(const cMatrix& m, cVector& out) { out = cVector{m.m[3][0], m.m[3][1], m.m[3][2], 1}; }

// A rotation with a translation leaves the fourth column free, so the shared frame carries the
// velocity there on its way to Collect.
void SetVelocityColumn(cMatrix& m, const cVector& v) {
  m.m[0][3] = v.x;
  m.m[1][3] = v.y;
  m.m[2][3] = v.z;
}

// Restores the column to 0, 0, 0, 1. A velocity left in it would act as part of the transform in a
// later matrix product.
void ClearVelocityColumn(cMatrix& m) {
  m.m[0][3] = m.m[1][3] = m.m[2][3] = 0;
  m.m[3][3] = 1;
}

// A particle's rotation angles as a matrix, its position as translation.
void ParticleTransform(const OrviParticleState& s, cMatrix& out) {
  cMatrix::SetRotationFromAngles(out, cVector{s.rotation[0], s.rotation[1], s.rotation[2], 0});
  out.m[3][0] = s.position.x;
  out.m[3][1] = s.position.y;
  out.m[3][2] = s.position.z;
  out.m[3][3] = 1;
}

uint32_t ScaleAlpha(uint32_t colour, float factor) {
  return (colour & 0x00ffffffu) | (OrviChannelByte(static_cast<float>(colour >> 24) * factor) << 24);
}

// Without a current behaviour the mass is 0, and OrviForces::Sum then yields no force.
float Mass(const OrviEmitter* e, const OrviParticleDescriptor* d) {
  const auto* b = OefAt<OrviParticleBehaviour>(e->block, d->current);
  return b != nullptr ? b->MASS : 0.0f;
}

// Steps back from the embedded context to the instance around it. Valid only for a context that is
// the member of an OrviInstance, as AttachParticles passes.
OrviInstance* InstanceOf(OrviInstanceContext* context) {
  return reinterpret_cast<OrviInstance*>(reinterpret_cast<uint8_t*>(context) -
                                         offsetof(OrviInstance, context));
}

}  // namespace

ParticleEmitterManager& ParticleEmitterManager::Get() {
  static ParticleEmitterManager manager;
  return manager;
}

bool ParticleEmitterManager::Init(MemoryPartition* partition) {
  // Drops an earlier pool first, so a second Init does not leak it. If a later step fails, the
  // manager stays empty and the null emitters_ turns creation and release into no-ops.
  Shutdown();
  if (partition == nullptr) return false;
  emitters_ = static_cast<OrviEmitter*>(partition->Allocate(
      sizeof(OrviEmitter) * kCapacity, "zorm_orvi/dev/orviruntime/include/ParticleEmitterManager", 52));
  if (emitters_ == nullptr) return false;
  partition_ = partition;
  std::memset(static_cast<void*>(emitters_), 0, sizeof(OrviEmitter) * kCapacity);
  free_ = nullptr;
  // Pushing from the last entry to the first leaves entry 0 at the head, so emitters are handed
  // out in array order.
  for (uint32_t i = kCapacity; i-- > 0;) {
    emitters_[i].next = free_;
    free_ = &emitters_[i];
  }
  active_ = nullptr;
  active_count_ = 0;
  return true;
}

void ParticleEmitterManager::Shutdown() {
  if (partition_ != nullptr && emitters_ != nullptr) partition_->Free(emitters_);
  emitters_ = nullptr;
  partition_ = nullptr;
  free_ = active_ = nullptr;
  active_count_ = 0;
}

// Takes an emitter off the free list, cleared and with a fresh serial, but does not link it. The
// caller must put it on the active list, or Release would not find it there and passes would skip
// it.
OrviEmitter* ParticleEmitterManager::Alloc() {
  OrviEmitter* e = free_;
  if (e == nullptr) return nullptr;
  free_ = e->next;
  std::memset(static_cast<void*>(e), 0, sizeof(*e));
  cMatrix::SetIdentity(e->frame);
  cMatrix::SetIdentity(e->parentTransform);
  e->serial = OrviNextSerial();
  e->flags = OrviEmitter::kActive;
  ++active_count_;
  return e;
}

OrviEmitter* ParticleEmitterManager::Create(uint8_t* block, OrviParticleDescriptor* d,
                                            OrviInstanceContext* context) {
  if (emitters_ == nullptr || d == nullptr || d->behaviourCount == 0 || d->current == 0 || d->material == 0) {
    return nullptr;
  }
  const auto* current = OefAt<OrviParticleBehaviour>(block, d->current);
  // A cloning behaviour shares one emitter per descriptor: a later instance gets the existing one,
  // still tied to its first context, and DrawClones shows its particles at the other instances.
  if ((current->flags & kDoClone) != 0) {
    for (OrviEmitter* e = active_; e != nullptr; e = e->next) {
      if (e->descriptor == d) return e;
    }
  }
  OrviEmitter* e = Alloc();
  if (e == nullptr) return nullptr;
  e->block = block;
  e->descriptor = d;
  e->context = context;
  e->next = active_;
  active_ = e;
  return e;
}

// Puts the child just before the first emitter of its parent's or an ancestor's descriptor. When
// Spawn calls this during UpdatePass, the walk is already past that place, so the child gets its
// first update in the next pass. The context and the child flag are left for Spawn to set.
OrviEmitter* ParticleEmitterManager::CreateChild(uint8_t* block, OrviParticleDescriptor* d) {
  if (emitters_ == nullptr || d == nullptr || free_ == nullptr) return nullptr;
  const auto* parent = OefAt<OrviParticleDescriptor>(block, d->parent);
  if (parent == nullptr) return nullptr;
  OrviEmitter** link = &active_;
  for (; *link != nullptr; link = &(*link)->next) {
    // The first instance whose descriptor is the parent or an ancestor of it.
    const OrviParticleDescriptor* at = parent;
    bool found = false;
    for (uint32_t depth = 0; at != nullptr && depth <= OrviDefinitions::kMaxDepth; ++depth) {
      if ((*link)->descriptor == at) {
        found = true;
        break;
      }
      at = OefAt<OrviParticleDescriptor>(block, at->parent);
    }
    if (found) break;
  }
  if (*link == nullptr) return nullptr;
  // free_ was tested on entry and nothing has been taken since, so this cannot return null.
  OrviEmitter* e = Alloc();
  e->block = block;
  e->descriptor = d;
  e->next = *link;
  *link = e;
  return e;
}

void ParticleEmitterManager::Release(OrviEmitter* e) {
  // The flag test makes a second release harmless, because the first one clears it.
  if (e == nullptr || emitters_ == nullptr || (e->flags & OrviEmitter::kActive) == 0) return;
  for (OrviEmitter** link = &active_; *link != nullptr; link = &(*link)->next) {
    if (*link == e) {
      *link = e->next;
      break;
    }
  }
  // The buckets must go back while the emitter still holds its chain, so this comes before the
  // clearing. The loop needs each release to move e->buckets on.
  ParticleBucketManager& buckets = ParticleBucketManager::Get();
  while (e->buckets != nullptr) buckets.Release(e->buckets);
  std::memset(static_cast<void*>(e), 0, sizeof(*e));
  e->next = free_;
  free_ = e;
  --active_count_;
}

void ParticleEmitterManager::ReleaseForContext(OrviParticleDescriptor* d, OrviInstanceContext* context,
                                               OrviInstanceContext* nextContext) {
  if (emitters_ == nullptr || d == nullptr) return;
  OrviEmitter* e = active_;
  while (e != nullptr) {
    // Read before a possible release, which clears the emitter and links it into the free list.
    OrviEmitter* next = e->next;
    if (IsSelfOrDescendant(e, d)) {
      const OrviParticleBehaviour* current = Current(e);
      const bool clone = current != nullptr && (current->flags & kDoClone) != 0;
      if (clone) {
        if (nextContext == nullptr || e->context == nextContext || (d->flags & kDisabledFlag) != 0) {
          Release(e);
        } else {
          // Handing the shared emitter to the next instance keeps its living particles, which the
          // remaining instances still show.
          e->context = nextContext;
        }
      } else if (e->context == context) {
        Release(e);
      }
    }
    e = next;
  }
}

// Picks the behaviour record by the instance's scaler. With three records, 1.25 blends records 1
// and 2 at 0.25 into the scratch record, 1 takes record 1 itself, 2 up to below 3 takes the last,
// and 3 or more leaves the first.
void ParticleEmitterManager::SelectBehaviour(OrviEmitter* e) {
  OrviParticleDescriptor* d = e->descriptor;
  d->current = d->behaviours;
  if (d->scratch == 0 || e->context == nullptr || e->context->scaler == nullptr) return;
  const float x = *e->context->scaler;
  // Converting a negative, huge or non-finite float to an unsigned integer is undefined, so such
  // scalers keep the first record.
  if (!std::isfinite(x) || x < 0 || x >= 1e6f) return;
  const uint32_t i = static_cast<uint32_t>(x);
  const uint32_t count = d->behaviourCount;
  auto record = [&](uint32_t index) {
    uint32_t at = d->behaviours;
    for (uint32_t k = 0; k < index && at != 0; ++k) at = OefAt<OrviParticleBehaviour>(e->block, at)->next;
    return at;
  };
  if (i + 1 < count) {
    if (static_cast<float>(i) == x) {
      d->current = record(i);
    } else {
      // The scratch record still holds the blend for lastScaler, so an unchanged scaler needs no
      // new one.
      if (x != d->lastScaler) {
        OrviParticleBehaviourOps::Blend(OefAt<OrviParticleBehaviour>(e->block, d->scratch),
                                        *OefAt<OrviParticleBehaviour>(e->block, record(i)),
                                        *OefAt<OrviParticleBehaviour>(e->block, record(i + 1)),
                                        x - static_cast<float>(i));
      }
      d->current = d->scratch;
    }
  } else if (i + 1 == count) {
    d->current = record(i);
  }
  d->lastScaler = x;
}

// Works out whether the emitter is in an emitting stretch. The stream is seeded from the emitter's
// serial, so until a spawn changes the serial the same pause, life and repeat times come out on
// each call. The draw order is pause, life, then repeat.
bool ParticleEmitterManager::ShouldEmit(OrviEmitter* e, OrviStream& g) {
  const OrviParticleDescriptor* d = e->descriptor;
  const OrviTrigger* trigger = e->context != nullptr ? e->context->trigger : nullptr;
  if ((e->flags & OrviEmitter::kActive) == 0 || trigger == nullptr) return false;
  if (trigger->on == 0 && trigger->lastStart == 0) return false;
  const float pause = d->PAUSE_TIME + g.Uniform() * d->PAUSE_TIME_VARIANCE;
  // Uses the previous update's time, because Update sets lastUpdate after Emit.
  const float elapsed = Seconds(e->lastUpdate, trigger->firstStart) - pause;
  if (elapsed < 0) return false;
  const float life = d->EMITTER_LIFE_BASE + g.Uniform() * d->EMITTER_LIFE_VARIANCE;
  if ((d->flags & kDoRepeat) == 0) {
    // An endless emitter follows the trigger, whereas one with a finite life runs that life out
    // even after the trigger goes off.
    if (d->EMITTER_LIFE_INFINITE != 0) return trigger->on != 0;
    return elapsed <= life;
  }
  if (trigger->on == 0) return false;
  const float repeat = d->REPEAT_TIME + g.Uniform() * d->REPEAT_TIME_VARIANCE;
  const uint32_t now = OrviRuntime::Get().currentTime();
  if (e->repeatStart == 0) {
    const float ticks = pause * 3000.0f;
    // The limits keep the float within range of a uint32_t, as a conversion outside it is
    // undefined.
    e->repeatStart = ticks > 0 ? (ticks < 4.0e9f ? static_cast<uint32_t>(ticks) : 4000000000u) : 0;
  }
  if (Seconds(now, e->repeatStart) > repeat) {
    e->repeatStart = now;
    return true;
  }
  // Emits during the first part of each cycle: with a repeat of 5 s and a life of 2 s, it is
  // active for 2 s and quiet for 3 s.
  return Seconds(e->lastUpdate, e->repeatStart) < life;
}

// Ends the hold on a ribbon's end when emission stops. Spawn releases the previous particle when a
// newer one arrives; here no newer one is coming, so it is done now. The last bucket is used
// because ribbons append theirs.
void ParticleEmitterManager::ReleaseNewest(OrviEmitter* e, uint32_t now) {
  OrviParticleBucket* last = e->buckets;
  while (last != nullptr && last->nextOfEmitter != nullptr) last = last->nextOfEmitter;
  if (last == nullptr || last->alive == 0) return;
  const uint32_t slot = static_cast<uint32_t>(__builtin_popcount(last->alive)) - 1;
  last->released |= 1u << slot;
  last->births[slot] = now;
}

void ParticleEmitterManager::Emit(OrviEmitter* e, uint32_t now) {
  const OrviParticleBehaviour* b = Current(e);
  if (b == nullptr) return;
  OrviStream timing(e->serial);
  // The floor of 0.1 per second keeps the interval at 10 seconds or less and prevents a division
  // by zero. A rate of 50 gives 20 ms.
  const float rate = std::max(0.1f, b->EMISSION_RATE_BASE + timing.Uniform() * b->EMISSION_RATE_VARIANCE);
  const double interval = 1000.0 / rate;
  // A second stream from the same serial, so the draw for the rate does not shift the draws in
  // ShouldEmit.
  OrviStream gate(e->serial);
  if (!ShouldEmit(e, gate)) {
    if (IsRibbon(e) && (e->flags & OrviEmitter::kEmitting) != 0) ReleaseNewest(e, now);
    e->flags &= ~OrviEmitter::kEmitting;
    e->emitted = 0;
    // Keeps the schedule level with the clock, so a pause is not made up for later with a flood of
    // particles.
    e->nextEmission = Ms(now);
    return;
  }
  SelectBehaviour(e);
  b = Current(e);
  if (b == nullptr) return;
  // Rounded draw of 0 to the variance: with variance 4 and a draw of 0x8000, (131072 + 32768) >>
  // 16 is 2. The 64-bit product cannot overflow.
  const int32_t clampDraw = static_cast<int32_t>(
      ((uint64_t{gate.Next() & 0xffffu} * b->EMISSION_CLAMP_VARIANCE + 0x8000u) >> 16) & 0x7fffffff);
  if ((b->flags & kDoBurst) != 0) {
    if ((e->flags & OrviEmitter::kEmitting) == 0) {
      // kEmitting lets a burst happen once per stretch. Update clears that flag when the emitter
      // goes out of sight but leaves the emitted count, so subtracting it stops a full second
      // burst on return.
      int64_t n = int64_t{b->EMISSION_COUNT_CLAMP} + clampDraw - e->emitted;
      n = std::min<int64_t>(n, kMaxPerUpdate);
      for (int64_t k = 0; k < n; ++k) Spawn(e, now);
      e->flags |= OrviEmitter::kEmitting;
    }
    e->nextEmission = Ms(now);
    return;
  }
  if ((e->flags & OrviEmitter::kEmitting) == 0) {
    // The longest a particle can live bounds how far back emission may start, since anything older
    // would already be gone.
    const float lifeMs = std::round((b->LIFE_BASE + b->LIFE_VARIANCE) * 1000.0f);
    const int32_t back = std::isfinite(lifeMs) ? static_cast<int32_t>(std::clamp(lifeMs, 0.0f, 1e8f)) : 0;
    if ((e->descriptor->flags & kDoPreform) != 0) {
      // With a life of 2 s and a time of 10000 ms, emission starts at 8000 ms, so the effect
      // appears already filled. Without the flag it resumes where it left off, but no earlier than
      // that.
      e->nextEmission = Ms(now) - back;
    } else {
      e->nextEmission = std::max(e->nextEmission, Ms(now) - back);
    }
  }
  int64_t limit = kMaxPerUpdate;
  if (b->EMISSION_COUNT_CLAMP != 0) {
    limit = int64_t{b->EMISSION_COUNT_CLAMP} + clampDraw - e->emitted;
    if (limit < 1) return;
    limit = std::min<int64_t>(limit, kMaxPerUpdate);
  }
  const int32_t start = e->nextEmission;
  int64_t k = 0;
  while (e->nextEmission < Ms(now)) {
    if (k >= limit) {
      // At the limit the rest of the backlog is dropped, so one long gap cannot weigh on the
      // following updates.
      e->nextEmission = Ms(now);
      break;
    }
    // Each particle gets its own scheduled birth time, in ticks, so spacing does not depend on how
    // often updates come.
    Spawn(e, static_cast<uint32_t>(e->nextEmission) * 3u);
    ++k;
    // Counting from the start avoids piling up rounding loss: an interval of 16.67 ms gives 16, 33
    // and 50, not 16, 32 and 48.
    e->nextEmission = start + static_cast<int32_t>(static_cast<double>(k) * interval);
  }
  e->flags |= OrviEmitter::kEmitting;
}

// Places one particle: finds the frame at its birth time, puts it in a bucket with room or a new
// one, then starts the descriptor's child emitters on it. A particle that finds no bucket is
// dropped but still counts as emitted.
void ParticleEmitterManager::Spawn(OrviEmitter* e, uint32_t time) {
  const uint32_t now = OrviRuntime::Get().currentTime();
  OrviParticleDescriptor* d = e->descriptor;
  ++e->emitted;
  ++spawned_;
  cMatrix frame;
  cVector velocity{0, 0, 0, 0};
  if ((e->flags & OrviEmitter::kChild) != 0) {
    cMatrix::Multiply(frame, e->parentTransform, e->frame);
  } else if (e->context != nullptr && e->context->locator != nullptr) {
    OrviLocator* locator = e->context->locator;
    OrviLocator::Evaluate(locator, now);
    frame = locator->matrix;
    velocity = locator->velocity;
    // The locator is evaluated for now, while the particle may be born earlier, so the frame is
    // moved along the velocity. At 10 units per second and a birth 0.02 s ago it shifts by -0.2.
    const float dt = Seconds(time, locator->evaluatedAt);
    frame.m[3][0] += velocity.x * dt;
    frame.m[3][1] += velocity.y * dt;
    frame.m[3][2] += velocity.z * dt;
  } else {
    cMatrix::SetIdentity(frame);
  }
  ClearVelocityColumn(frame);
  // Moves the serial three steps, so the next particle and the next Emit draw other values while
  // the whole run stays reproducible.
  OrviStream s(e->serial);
  s.Next();
  s.Next();
  s.Next();
  e->serial = s.state();

  ParticleBucketManager& buckets = ParticleBucketManager::Get();
  const bool ribbon = IsRibbon(e);
  // An emptied first bucket of a ribbon is given back before placing, so the new particle does not
  // go into the oldest part of the chain.
  if (ribbon && e->buckets != nullptr && e->buckets->alive == 0) buckets.Release(e->buckets);
  OrviParticleBucket* placedIn = nullptr;
  uint32_t slot = 0;
  for (OrviParticleBucket* b = e->buckets; b != nullptr && slot == 0; b = b->nextOfEmitter) {
    // Slots count from 1; a result of 0 means the bucket did not take the particle, and the search
    // goes on.
    slot = OrviParticleBucket::Place(b, frame, time, velocity);
    if (slot != 0) placedIn = b;
  }
  if (slot == 0) {
    uint32_t storage = OrviParticleBucket::kNone;
    if ((d->flags & kDynamicPlacementFlag) != 0) {
      const bool pointShape = d->SHAPE == kShapeSprite || d->SHAPE == kShapeTilt || d->SHAPE == kShapeAxis;
      storage = (pointShape && (d->flags & kDoUseMatrices) == 0) ? OrviParticleBucket::kPoints
                                                                 : OrviParticleBucket::kFrames;
    }
    OrviParticleBucket* fresh = buckets.Acquire(now, storage);
    if (fresh == nullptr) return;  // dropped
    fresh->owner = e;
    if (ribbon) {
      // Ribbons append, which keeps the chain in birth order for drawing and for ReleaseNewest.
      // Other emitters put the new bucket in front.
      OrviParticleBucket** link = &e->buckets;
      OrviParticleBucket* previous = nullptr;
      while (*link != nullptr) {
        previous = *link;
        link = &(*link)->nextOfEmitter;
      }
      *link = fresh;
      // Slot 7 of the previous bucket held the newest particle until now. Its successor starts a
      // new bucket, so the release has to reach across.
      if (previous != nullptr && (previous->alive & 0x80u) != 0) {
        previous->released |= 0x80u;
        previous->births[7] = time;
      }
    } else {
      fresh->nextOfEmitter = e->buckets;
      e->buckets = fresh;
    }
    slot = OrviParticleBucket::Place(fresh, frame, time, velocity);
    if (slot == 0) return;
    placedIn = fresh;
  }
  if (ribbon && slot > 1) {
    // The slot is 1-based, so the particle before it has index slot - 2: for slot 3, at index 2,
    // that is index 1.
    const uint32_t before = slot - 2;
    if ((placedIn->alive & (1u << before)) != 0) {
      placedIn->released |= 1u << before;
      placedIn->births[before] = time;
    }
  }
  // Each enabled child descriptor gets an emitter of its own for this particle. The particle's
  // stream and birth time are stored, so Update can work out the parent's state again without a
  // pointer into the bucket. With the pool used up the child is left out.
  for (uint32_t at = d->child; at != 0;) {
    auto* child = OefAt<OrviParticleDescriptor>(e->block, at);
    if ((child->flags & kDisabledFlag) == 0) {
      if (OrviEmitter* c = CreateChild(e->block, child)) {
        c->flags |= OrviEmitter::kChild;
        c->parentStream = OrviParticleBucket::SlotStream(placedIn, slot - 1);
        c->parentBirth = time;
        c->frame = placedIn->frames != nullptr ? placedIn->frames[slot - 1] : frame;
        ClearVelocityColumn(c->frame);
        c->context = e->context;
        c->nextEmission = e->nextEmission;
      }
    }
    at = child->sibling;
  }
}

// Moves one emitter on and returns 0 when it can be released. Only a child gets that result: when
// its parent descriptor is missing, or when the parent particle has ended and its own particles
// are gone.
int ParticleEmitterManager::Update(OrviEmitter* e, uint32_t now) {
  if (e->lastUpdate == 0) e->lastUpdate = now;
  OrviLocator* locator = e->context != nullptr ? e->context->locator : nullptr;
  const OrviForces* forces = OrviRuntime::Get().forces();
  if ((e->flags & OrviEmitter::kChild) != 0) {
    OrviParticleDescriptor* parent = Parent(e);
    if (parent == nullptr) return 0;
    // A parent without dynamic placement moves with its locator, so the frame noted at the child's
    // birth is refreshed here.
    if ((parent->flags & kDynamicPlacementFlag) == 0 && locator != nullptr) {
      OrviLocator::Evaluate(locator, now);
      if ((parent->flags & kDoIgnoreRot) != 0) {
        cMatrix::SetIdentity(e->frame);
        e->frame.m[3][0] = locator->matrix.m[3][0];
        e->frame.m[3][1] = locator->matrix.m[3][1];
        e->frame.m[3][2] = locator->matrix.m[3][2];
      } else {
        e->frame = locator->matrix;
      }
      ClearVelocityColumn(e->frame);
    }
    // The parent particle is evaluated with its own mass, so this sum must be made before the
    // emitter is copied into view. The sum further down then replaces it with the child's own.
    OrviForces::Sum(e->forces, Mass(e, parent), forces);
    OrviParticleState state;
    OrviEmitter view = *e;  // the parent's particle, with the parent's descriptor
    view.descriptor = parent;
    if (OrviParticle::Evaluate(&view, &state, e->frame, e->parentStream, e->parentBirth, parent, false) ==
        0) {
      if (IsRibbon(e) && (e->flags & OrviEmitter::kEmitting) != 0) ReleaseNewest(e, now);
      e->flags &= ~OrviEmitter::kEmitting;
      // The parent particle has ended, so nothing new is emitted, but particles already born live
      // out their time.
      uint32_t living = 0;
      for (OrviParticleBucket* b = e->buckets; b != nullptr; b = b->nextOfEmitter) {
        OrviParticleBucket::Expire(b, now);
        living += static_cast<uint32_t>(__builtin_popcount(b->alive));
      }
      e->lastUpdate = now;
      return living != 0 ? 1 : 0;
    }
    ParticleTransform(state, e->parentTransform);
    e->parentSeen = now;
  }
  OrviForces::Sum(e->forces, Mass(e, e->descriptor), forces);
  const bool visible = (e->flags & OrviEmitter::kVisible) != 0;
  if ((e->flags & OrviEmitter::kActive) != 0 &&
      (visible || (e->descriptor->flags & kDoSimulateAlways) != 0)) {
    Emit(e, now);
  } else {
    e->flags &= ~OrviEmitter::kEmitting;
  }
  e->lastUpdate = now;
  return 1;
}

// Visibility is settled for the view's emitters in a first sweep, before the second sweep spawns,
// inserts and releases. It must run before DrawPass, which reads the flag.
void ParticleEmitterManager::UpdatePass(uint32_t now, uint32_t viewKey) {
  OrviHost* host = OrviHost::Current();
  OrviRuntime::Get().SetCurrentTime(now);
  for (OrviEmitter* e = active_; e != nullptr; e = e->next) {
    if (e->context == nullptr || e->context->viewKey != viewKey) continue;
    const OrviParticleDescriptor* d = e->descriptor;
    const OrviParticleBehaviour* b = Current(e);
    // These are not culled by their own position: cell particles are wrapped around the camera,
    // and a cloning emitter also supplies other instances that may be in view.
    if ((d->flags & kCellRenderFlag) != 0 || (b != nullptr && (b->flags & kDoClone) != 0)) {
      e->flags |= OrviEmitter::kVisible;
      continue;
    }
    cVector centre;
    if ((e->flags & OrviEmitter::kChild) != 0 || e->context->locator == nullptr) {
      Translation(e->frame, centre);
    } else {
      OrviLocator::Evaluate(e->context->locator, now);
      Translation(e->context->locator->matrix, centre);
    }
    const uint32_t lod = std::min<uint32_t>(d->LODGROUP, 7);
    const bool visible =
        host != nullptr && host->IsSphereVisible(centre, b != nullptr ? b->RADIUS : 0.0f, lod,
                                                 e->context->locator, (d->flags >> 19) & 0x1f01u);
    e->flags = visible ? (e->flags | OrviEmitter::kVisible) : (e->flags & ~OrviEmitter::kVisible);
  }
  OrviEmitter* e = active_;
  while (e != nullptr) {
    // Saved first, because a result of 0 releases e and clears its link.
    OrviEmitter* next = e->next;
    if (e->context != nullptr && e->context->viewKey == viewKey && Update(e, now) == 0) Release(e);
    e = next;
  }
}

void ParticleEmitterManager::SharedFrame(OrviEmitter* e, uint32_t now, cMatrix& out) const {
  OrviLocator* locator = e->context != nullptr ? e->context->locator : nullptr;
  if ((e->flags & OrviEmitter::kChild) != 0) {
    cMatrix::Multiply(out, e->parentTransform, e->frame);
  } else if (locator != nullptr) {
    OrviLocator::Evaluate(locator, now);
    if ((e->descriptor->flags & kDoIgnoreRot) != 0) {
      cMatrix::SetIdentity(out);
      out.m[3][0] = locator->matrix.m[3][0];
      out.m[3][1] = locator->matrix.m[3][1];
      out.m[3][2] = locator->matrix.m[3][2];
    } else {
      out = locator->matrix;
    }
  } else {
    cMatrix::SetIdentity(out);
  }
  // The velocity goes in last, since the branches above write the whole matrix and would overwrite
  // it.
  if (locator != nullptr) {
    SetVelocityColumn(out, locator->velocity);
  } else {
    SetVelocityColumn(out, cVector{0, 0, 0, 0});
  }
}

void ParticleEmitterManager::DrawNormal(OrviEmitter* e, uint32_t now) {
  OrviHost* host = OrviHost::Current();
  if (host != nullptr) host->LoadViewCamera(e);
  // Another emitter of the same descriptor may have selected a different record since the update.
  SelectBehaviour(e);
  const OrviParticleBehaviour* b = Current(e);
  if (b == nullptr) return;
  cMatrix shared;
  SharedFrame(e, now, shared);
  uint32_t light = 0;
  const bool lit = (e->descriptor->flags & kDoLighting) != 0 && host != nullptr;
  if (lit)
    light = host->GetLightingColour(e->context != nullptr && e->context->locator != nullptr
                                        ? e->context->locator->matrix
                                        : cMatrix::kIdentity);
  const bool ribbon = IsRibbon(e);
  uint32_t key = e->strip * 32;
  OrviParticleState states[8];
  alignas(16) cMatrix frames[8];
  uint8_t slots[8];
  for (OrviParticleBucket* bucket = e->buckets; bucket != nullptr; bucket = bucket->nextOfEmitter) {
    // An empty bucket splits a ribbon into two strips, so the following ones need another key
    // range. stripBreak remembers the bucket, so the same gap raises the number once and not at
    // each draw.
    if (ribbon && bucket->alive == 0 && bucket != e->stripBreak) {
      ++e->strip;
      e->stripBreak = bucket;
      key = e->strip * 32;
    }
    const uint32_t n = OrviParticleBucket::Collect(bucket, shared, states, frames, slots);
    uint32_t leading = 0;
    while (leading < 8 && (bucket->alive & (1u << leading)) == 0) ++leading;
    // Starts the key at the lowest living slot, so the remaining particles keep their keys as
    // older ones die: key 32 with slots 0 and 1 gone gives 34.
    const uint32_t stripKey = key + (ribbon ? leading : 0);
    if (lit) {
      PackedColour tmp;
      for (uint32_t i = 0; i < n; ++i) ColourModulateInPlace(states[i].colour, light, tmp);
    }
    if (n > 0) {
      if (host != nullptr) host->RenderParticles(states, frames, n, stripKey, e);
      if ((b->flags & kDoClone) != 0) DrawClones(e, now, states, n, stripKey);
    }
    // Skips past the last slot used, so the next bucket's keys do not overlap: a last slot of 5
    // moves the key on by 6, and an empty bucket by 1.
    key += 1 + (n > 0 ? slots[n - 1] : 0);
  }
  if (host != nullptr) host->EndEmitter(e);
}

// Draws one bucket's particles again for the other started instances of the same definition, each
// at its own locator. Each is culled on its own, because the emitter's visible flag says nothing
// about where the clones are.
void ParticleEmitterManager::DrawClones(OrviEmitter* e, uint32_t now, const OrviParticleState* states,
                                        uint32_t count, uint32_t key) {
  OrviHost* host = OrviHost::Current();
  const OrviParticleBehaviour* b = Current(e);
  if (host == nullptr || e->context == nullptr || b == nullptr) return;
  const OrviDefinition* definition = InstanceOf(e->context)->definition;
  const float scaleIn = b->CLONE_SCALEIN_TIME;
  OrviParticleState copies[8];
  alignas(16) cMatrix frames[8];
  for (OrviInstanceContext* c = definition->firstInstance; c != nullptr; c = c->nextOfDefinition) {
    if (c == e->context || c->locator == nullptr || c->trigger == nullptr) continue;
    const OrviTrigger& trigger = *c->trigger;
    if (trigger.on == 0 && trigger.lastStart == 0) continue;
    OrviLocator::Evaluate(c->locator, now);
    cVector centre;
    Translation(c->locator->matrix, centre);
    const uint32_t lod = std::min<uint32_t>(e->descriptor->LODGROUP, 7);
    if (!host->IsSphereVisible(centre, b->RADIUS, lod, c->locator, (e->descriptor->flags >> 19) & 0x1f01u))
      continue;
    float positionScale = 1, sizeScale = 1, alphaScale = 1;
    if (trigger.on != 0) {
      // A starting clone grows out of its locator: 0.5 s into a scale-in of 2 s, positions and
      // sizes are at 0.25. From 1 on they keep full scale.
      const float s = scaleIn != 0 ? Seconds(now, trigger.firstStart) / scaleIn : 1.0f;
      if (s >= 0 && s < 1) positionScale = sizeScale = s;
    } else {
      const float s = scaleIn != 0 ? (scaleIn - Seconds(now, trigger.lastStart)) / scaleIn : -1.0f;
      // Written as a negated range, so a NaN is skipped too. A scale-in time of 0 gives -1 and
      // drops the clone at once.
      if (!(s >= 0 && s < 1)) continue;
      sizeScale = alphaScale = s;
    }
    for (uint32_t i = 0; i < count; ++i) {
      OrviParticleState& p = copies[i];
      // Works on a copy, because the same states are scaled afresh for the next instance.
      p = states[i];
      p.position.x *= positionScale;
      p.position.y *= positionScale;
      p.position.z *= positionScale;
      p.second.x *= positionScale;
      p.second.y *= positionScale;
      p.second.z *= positionScale;
      for (float& size : p.size) size *= sizeScale;
      if (alphaScale != 1) p.colour = ScaleAlpha(p.colour, alphaScale);
      frames[i] = c->locator->matrix;
    }
    host->RenderParticles(copies, frames, count, key, e);
  }
}

// Keeps particles inside a cube around a point CELL_SIZE along the camera matrix's third row. One
// that leaves through a face comes back on the opposite side, so a limited number of particles
// surrounds a moving camera. The alpha falls to 0 by a distance of CELL_SIZE, which no face is
// nearer than, so the jump is not seen.
void ParticleEmitterManager::DrawCell(OrviEmitter* e, uint32_t now) {
  OrviHost* host = OrviHost::Current();
  if (host != nullptr) host->LoadViewCamera(e);
  SelectBehaviour(e);
  const OrviParticleBehaviour* b = Current(e);
  if (b == nullptr) return;
  const float c = b->CELL_SIZE;
  const float centre[3] = {camera_.m[3][0] + c * camera_.m[2][0], camera_.m[3][1] + c * camera_.m[2][1],
                           camera_.m[3][2] + c * camera_.m[2][2]};
  const float r2 = (0.64f * c) * (0.64f * c);
  const float c2 = c * c;
  cMatrix shared;
  SharedFrame(e, now, shared);
  OrviParticleState states[8];
  alignas(16) cMatrix frames[8];
  uint8_t slots[8];
  uint32_t key = e->strip * 32;
  for (OrviParticleBucket* bucket = e->buckets; bucket != nullptr; bucket = bucket->nextOfEmitter) {
    const uint32_t n = OrviParticleBucket::Collect(bucket, shared, states, frames, slots);
    for (uint32_t i = 0; i < n; ++i) {
      OrviParticleState& p = states[i];
      float* position = &p.position.x;
      float* second = &p.second.x;
      float d2 = 0;
      for (int axis = 0; axis < 3; ++axis) {
        float offset = 0;
        if (c > 0) {
          const float lo = centre[axis] - c, hi = centre[axis] + c;
          // Moves by whole cube widths: with c = 10, a centre of 0 and a position of -25, ceil(15
          // / 20) is 1, and adding 20 gives -5.
          if (position[axis] < lo) offset = 2 * c * std::ceil((lo - position[axis]) / (2 * c));
          if (position[axis] > hi) offset = -2 * c * std::ceil((position[axis] - hi) / (2 * c));
        }
        position[axis] += offset;
        // The second point takes the same shift, so a particle with two points is not stretched
        // across the cube.
        second[axis] += offset;
        const float from = position[axis] - centre[axis];
        d2 += from * from;
      }
      float f = 0;
      // Fades between 0.64 c and c on squared distances. With c = 10 the bounds are 40.96 and 100,
      // so 70.48 gives 0.5 and half the alpha. The inner test avoids dividing by zero when c is 0.
      if (d2 > r2) f = c2 > r2 ? std::min(1.0f, (d2 - r2) / (c2 - r2)) : 1.0f;
      const float alpha = static_cast<float>(p.colour >> 24);
      p.colour = (p.colour & 0x00ffffffu) | (OrviChannelByte(std::round(alpha - f * alpha)) << 24);
    }
    if (n > 0) {
      if (host != nullptr) host->RenderParticles(states, frames, n, key, e);
    }
    key += 1 + (n > 0 ? slots[n - 1] : 0);
  }
  if (host != nullptr) host->EndEmitter(e);
}

void ParticleEmitterManager::DrawPass(uint32_t now, uint32_t viewKey) {
  OrviHost* host = OrviHost::Current();
  if (host != nullptr) {
    // Kept in the manager because DrawCell centres its cube on this camera.
    host->GetCameraMatrix(camera_);
  } else {
    cMatrix::SetIdentity(camera_);
  }
  OrviRuntime::Get().SetCurrentTime(now);
  ParticleBucketManager& buckets = ParticleBucketManager::Get();
  for (OrviEmitter* e = active_; e != nullptr; e = e->next) {
    if (e->context == nullptr || e->context->viewKey != viewKey) continue;
    const OrviParticleDescriptor* d = e->descriptor;
    if ((d->flags & kCellRenderFlag) != 0) {
      DrawCell(e, now);
    } else if ((e->flags & OrviEmitter::kVisible) != 0 || (d->flags & kDoSimulateAlways) != 0) {
      DrawNormal(e, now);
    } else {
      // An emitter that is not drawn does not reach Collect, so its particles are aged here and
      // empty buckets go back to the shared pool.
      OrviParticleBucket* b = e->buckets;
      while (b != nullptr) {
        OrviParticleBucket* next = b->nextOfEmitter;
        OrviParticleBucket::Expire(b, now);
        if (b->alive == 0) buckets.Release(b);
        b = next;
      }
    }
  }
}

// ---------------------------------------------------------------------------

OrviParticleManagers& OrviParticleManagers::Get() {
  static OrviParticleManagers managers;
  return managers;
}

void OrviParticleManagers::StartParticles(MemoryPartition* partition) {
  ParticleBucketManager::Get().Init(partition);
  ParticleEmitterManager::Get().Init(partition);
}

void OrviParticleManagers::StopParticles() {
  // The emitters go first, as they hold pointers to the buckets.
  ParticleEmitterManager::Get().Shutdown();
  ParticleBucketManager::Get().Shutdown();
}

// Creates emitters for the definition's top-level descriptors; children come later, from Spawn.
// The const is cast away because selecting a behaviour writes to the descriptor inside the block.
void OrviParticleManagers::AttachParticles(OrviInstance* instance) {
  auto* block = const_cast<uint8_t*>(instance->definition->block);
  // The descriptors are reached through offsets, which are followed only once the block has been
  // relocated.
  if (block == nullptr || !OrviDefinitions::IsRelocated(block)) return;
  const auto* header = reinterpret_cast<const OefHeader*>(block);
  const auto* part = OefAt<OefParticlePart>(block, header->particles);
  if (part == nullptr) return;
  for (uint32_t at = part->firstDescriptor; at != 0;) {
    auto* d = OefAt<OrviParticleDescriptor>(block, at);
    if ((d->flags & kDisabledFlag) == 0) ParticleEmitterManager::Get().Create(block, d, &instance->context);
    at = d->sibling;
  }
}

void OrviParticleManagers::ReleaseEmitters(OrviInstance* instance, OrviInstanceContext* heir) {
  auto* block = const_cast<uint8_t*>(instance->definition->block);
  if (block == nullptr || !OrviDefinitions::IsRelocated(block)) return;
  const auto* header = reinterpret_cast<const OefHeader*>(block);
  const auto* part = OefAt<OefParticlePart>(block, header->particles);
  if (part == nullptr) return;
  for (uint32_t at = part->firstDescriptor; at != 0;) {
    auto* d = OefAt<OrviParticleDescriptor>(block, at);
    // Disabled descriptors are visited too, unlike in AttachParticles, and child emitters are
    // found through their parent chain. A null heir means that shared clone emitters are released
    // rather than handed on.
    ParticleEmitterManager::Get().ReleaseForContext(d, &instance->context, heir);
    at = d->sibling;
  }
}
