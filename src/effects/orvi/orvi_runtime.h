// The core of the effects runtime: the memory effects live in (block pools
// and the small-object heap, carved from one partition), the pool of 700
// effect instances and the pools of 1,400 locators, scalers and triggers that
// game code attaches to them, and the order in which the effect managers
// start, attach to a new instance, detach and stop.
//
// Pools are fixed: a full pool answers null and the caller goes on without
// the effect. Every instance gets a serial from OrviSerial that seeds its
// random streams. The effect managers (particles and emitters, lights,
// geometry, post-processing) join through OrviEffectManagers; until they
// are installed the runtime attaches nothing but post-processing, whose
// manager lives here and is driven by the default hooks. Main thread only.
#ifndef ZANVIL_EFFECTS_ORVI_ORVI_RUNTIME_H_
#define ZANVIL_EFFECTS_ORVI_ORVI_RUNTIME_H_

#include <cstddef>
#include <cstdint>

#include "framework/memory/block_allocators/orvi_block_alloc.h"
#include "effects/orvi/orvi_keywords.h"
#include "effects/orvi/orvi_locator.h"
#include "effects/orvi/orvi_waveform.h"

class MemoryPartition;
struct OrviInstanceContext;

// A loaded effect definition as the runtime sees it: the loaded block and
// the head of the list of its live instances.
struct OrviDefinition {
  const uint8_t* block;
  uint32_t size;
  OrviInstanceContext* firstInstance;
};

// The part of an instance that the managers keep a pointer to.
struct OrviInstanceContext {
  uint32_t reserved;
  uint32_t viewKey;  // the view or world that updates and draws the effect
  void* data;        // the managers' block from the partition, or null
  OrviLocator* locator;
  OrviScaler* scaler;
  OrviTrigger* trigger;
  uint32_t serial;
  uint32_t particleTint;  // RGBA the particles blend towards
  uint32_t postProTint;
  float fade;  // particles' alpha is multiplied by 1 - fade
  OrviInstanceContext* nextOfDefinition;
};

struct OrviInstance {
  const OrviDefinition* definition;
  OrviInstanceContext context;
  OrviInstance* nextLive;
};

struct OrviInstances {
  OrviInstance* live;
  OrviBlockAlloc pool;
};

// The effect managers as the runtime drives them; each call does nothing
// until a manager overrides it.
class OrviEffectManagers {
 public:
  virtual ~OrviEffectManagers();
  // At Init: particle buckets and emitters first, then geometry and
  // post-processing, then lights.
  virtual void StartParticles(MemoryPartition* partition);
  virtual void StartGeometry(MemoryPartition* partition);
  virtual void StartPostPro(MemoryPartition* partition);
  virtual void StartLights(MemoryPartition* partition);
  // At Shutdown, in this order.
  virtual void StopGeometry();
  virtual void StopPostPro();
  virtual void StopParticles();
  // A new instance joins the definition's parts in this order.
  virtual void AttachParticles(OrviInstance* instance);
  virtual void AttachLights(OrviInstance* instance);
  virtual void AttachGeometry(OrviInstance* instance);
  virtual void AttachPostPro(OrviInstance* instance);
  // A dying instance leaves them in this order; then its emitter instances
  // are released, or handed to heir (the definition's next live instance, or
  // null) where the emitter's particles are clones.
  virtual void DetachPostPro(OrviInstance* instance);
  virtual void DetachGeometry(OrviInstance* instance);
  virtual void DetachLights(OrviInstance* instance);
  virtual void ReleaseEmitters(OrviInstance* instance, OrviInstanceContext* heir);
};

// A 16-byte-aligned buffer that records are packed into, remembering which
// source each copy came from.
struct OrviPack {
  static constexpr uint32_t kMaxPairs = 2048;
  struct Pair {
    const void* source;
    void* copy;
  };
  uint8_t* buffer;
  uint32_t size;
  uint32_t offset;  // write offset, a multiple of 16
  uint32_t pairCount;
  Pair pairs[kMaxPairs];
};

class OrviRuntime {
 public:
  static constexpr uint32_t kInstances = 700;
  static constexpr uint32_t kLocators = 1400;
  static constexpr uint32_t kScalers = 1400;
  static constexpr uint32_t kTriggers = 1400;
  static constexpr uint32_t kFirstHeapPage = 0x10000;
  static constexpr uint32_t kHeapGrowthPage = 4096;

  static OrviRuntime& Get();

  // Creates the small-object heap and the pools in the partition, builds
  // the waveform tables and starts the managers; host becomes current.
  // False, with nothing left behind, when the partition lacks room.
  bool Init(MemoryPartition* partition, OrviHost* host = nullptr);
  // Stops the managers and gives the pools back. The small-object heap goes
  // too unless blocks are still handed out: the Murlo store keeps its names
  // there and may let go of them later; ReleaseSmallHeap then ends it.
  void Shutdown();
  // Gives the small-object heap back whatever it still holds; for the
  // program's very end, once every user of the heap has stopped.
  static void ReleaseSmallHeap();
  bool initialised() const { return initialised_; }

  // Installed before Init; null restores the managers that do nothing.
  void SetManagers(OrviEffectManagers* managers);

  // Null when any of the four is missing or the pool is full.
  OrviInstance* CreateInstance(OrviInstances* instances, const OrviDefinition* definition,
                               OrviLocator* locator, OrviScaler* scaler, OrviTrigger* trigger,
                               uint32_t viewKey);
  OrviInstance* CreateInstance(const OrviDefinition* definition, OrviLocator* locator, OrviScaler* scaler,
                               OrviTrigger* trigger, uint32_t viewKey) {
    return CreateInstance(&instances_, definition, locator, scaler, trigger, viewKey);
  }
  // Null is ignored.
  void DestroyInstance(OrviInstances* instances, OrviInstance* instance);
  void DestroyInstance(OrviInstance* instance) { DestroyInstance(&instances_, instance); }

  // Effect handles take their records from these pools directly.
  OrviLocator* AllocLocator();  // initialised, or null
  OrviScaler* AllocScaler();    // 0, or null
  OrviTrigger* AllocTrigger();  // cleared, or null
  void FreeLocator(OrviLocator* locator);
  void FreeScaler(OrviScaler* scaler);
  void FreeTrigger(OrviTrigger* trigger);

  // Copies length bytes to the pack's write offset and moves it on by length
  // rounded up to 16; null when the buffer or the source is missing or the
  // copy does not fit. Pairs after the 2048th are copied, not recorded.
  static void* PackCopy(OrviPack* pack, const void* source, uint32_t length);

  // The view distances of the eight LOD groups.
  const float* LodDistances() const { return lodDistances_; }
  void SetLodDistances(const float distances[8]);

  OrviInstances& instances() { return instances_; }
  const OrviBlockAlloc& locatorPool() const { return locators_; }
  const OrviBlockAlloc& scalerPool() const { return scalers_; }
  const OrviBlockAlloc& triggerPool() const { return triggers_; }
  MemoryPartition* partition() const { return partition_; }
  const OrviForces* forces() const { return forces_; }
  // A registered definition's forces part joins the head of the list and
  // leaves it when the definition goes.
  void PushForces(OrviForces* forces);
  void RemoveForces(OrviForces* forces);
  // The time the managers evaluate at (ticks), set by their passes.
  uint32_t currentTime() const { return currentTime_; }
  void SetCurrentTime(uint32_t now) { currentTime_ = now; }
  const OrviTextSettings& textSettings() const { return textSettings_; }

 private:
  OrviEffectManagers& Managers();

  bool initialised_ = false;
  MemoryPartition* partition_ = nullptr;
  OrviEffectManagers* managers_ = nullptr;
  OrviInstances instances_{};
  OrviBlockAlloc locators_;
  OrviBlockAlloc scalers_;
  OrviBlockAlloc triggers_;
  OrviForces* forces_ = nullptr;
  OrviTextSettings textSettings_{};
  float lodDistances_[8] = {};
  uint32_t currentTime_ = 0;
};

#endif  // ZANVIL_EFFECTS_ORVI_ORVI_RUNTIME_H_
