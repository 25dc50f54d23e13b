/*
 * Starts and stops the effects runtime and keeps the lists that tie instances to their
 * definitions. Init sets up the heap and pools and calls the start hooks; CreateInstance takes a
 * block, fills it, lets the managers attach and only then links it into two lists; DestroyInstance
 * undoes this in reverse. Hooks are reached through Managers(), which falls back to the default
 * set, so callers need no null check. Lists are singly linked with the newest entry first, and
 * removal walks a pointer to the link, so the head needs no special case.
 */
#include "effects/orvi/orvi_runtime.h"

#include <cstring>

#include "framework/memory/block_allocators/orvi_small_alloc.h"
#include "effects/orvi/orvi_postpro.h"
#include "framework/memory/memory_map.h"

namespace {

// Every successful Init copies these in, so distances set before it are lost.
constexpr float kStartLodDistances[8] = {100, 90, 80, 70, 60, 50, 40, 30};

}  // namespace

OrviEffectManagers::~OrviEffectManagers() = default;
void OrviEffectManagers::StartParticles(MemoryPartition*) {}
void OrviEffectManagers::StartGeometry(MemoryPartition*) {}
// The three post-processing hooks that do work here forward to the one manager; an override that
// doesn't call its base leaves that manager out.
void OrviEffectManagers::StartPostPro(MemoryPartition* partition) {
  OrviPostProEffectManager::Get().Init(partition);
}
void OrviEffectManagers::StartLights(MemoryPartition*) {}
void OrviEffectManagers::StopGeometry() {}
void OrviEffectManagers::StopPostPro() { OrviPostProEffectManager::Get().Shutdown(); }
void OrviEffectManagers::StopParticles() {}
void OrviEffectManagers::AttachParticles(OrviInstance*) {}
void OrviEffectManagers::AttachLights(OrviInstance*) {}
void OrviEffectManagers::AttachGeometry(OrviInstance*) {}
void OrviEffectManagers::AttachPostPro(OrviInstance* instance) {
  OrviPostProEffectManager::Get().CreateInstancePart(instance);
}
void OrviEffectManagers::DetachPostPro(OrviInstance* instance) {
  OrviPostProEffectManager::Get().DestroyInstancePart(instance);
}
void OrviEffectManagers::DetachGeometry(OrviInstance*) {}
void OrviEffectManagers::DetachLights(OrviInstance*) {}
void OrviEffectManagers::ReleaseEmitters(OrviInstance*, OrviInstanceContext*) {}

OrviRuntime& OrviRuntime::Get() {
  static OrviRuntime runtime;
  return runtime;
}

OrviEffectManagers& OrviRuntime::Managers() {
  static OrviEffectManagers none;
  return managers_ != nullptr ? *managers_ : none;
}

void OrviRuntime::SetManagers(OrviEffectManagers* managers) { managers_ = managers; }

bool OrviRuntime::Init(MemoryPartition* partition, OrviHost* host) {
  // Init on a running runtime restarts it. A null partition therefore still ends whatever ran
  // before, and then answers false.
  Shutdown();
  if (partition == nullptr) return false;
  partition_ = partition;
  bool ok = OrviSmallAlloc::Get().Create(partition, kFirstHeapPage, kHeapGrowthPage);
  ok = ok && instances_.pool.Init(kInstances, partition, sizeof(OrviInstance));
  instances_.live = nullptr;
  textSettings_.partition = partition;
  OrviTextParser::SetDefaultFile(&textSettings_);
  // Particles start before the locator, scaler and trigger pools exist, so a later failure has to
  // know whether they did. Each step after a failed one is skipped by the && chain.
  const bool particles_started = ok;
  if (particles_started) Managers().StartParticles(partition);
  ok = ok && locators_.Init(kLocators, partition, sizeof(OrviLocator));
  ok = ok && scalers_.Init(kScalers, partition, sizeof(OrviScaler));
  ok = ok && triggers_.Init(kTriggers, partition, sizeof(OrviTrigger));
  if (!ok) {
    // Shutdown calls the stop hooks only once initialised_ is set, which hasn't happened yet, so
    // the started particles are stopped here.
    if (particles_started) Managers().StopParticles();
    Shutdown();
    return false;
  }
  OrviWaveform::BuildTables();
  forces_ = nullptr;
  SetLodDistances(kStartLodDistances);
  OrviHost::SetCurrent(host);
  Managers().StartGeometry(partition);
  Managers().StartPostPro(partition);
  Managers().StartLights(partition);
  initialised_ = true;
  return true;
}

void OrviRuntime::Shutdown() {
  // The managers stop while the pools and the partition are still there. The rest runs without
  // this flag too, because a half-finished Init relies on it to give back what it took.
  if (initialised_) {
    Managers().StopGeometry();
    Managers().StopPostPro();
    Managers().StopParticles();
  }
  locators_.Shutdown();
  scalers_.Shutdown();
  triggers_.Shutdown();
  instances_.pool.Shutdown();
  instances_.live = nullptr;
  OrviTextParser::ReleaseDefaultFile(&textSettings_);
  if (OrviSmallAlloc::Get().UsedBlocks() == 0) OrviSmallAlloc::Get().Destroy();
  forces_ = nullptr;
  partition_ = nullptr;
  initialised_ = false;
}

void OrviRuntime::ReleaseSmallHeap() { OrviSmallAlloc::Get().Destroy(); }

OrviInstance* OrviRuntime::CreateInstance(OrviInstances* instances, const OrviDefinition* definition,
                                          OrviLocator* locator, OrviScaler* scaler, OrviTrigger* trigger,
                                          uint32_t viewKey) {
  if (instances == nullptr || definition == nullptr || locator == nullptr || scaler == nullptr ||
      trigger == nullptr) {
    return nullptr;
  }
  auto* instance = static_cast<OrviInstance*>(instances->pool.Alloc());
  if (instance == nullptr) return nullptr;
  // A pool block may still hold its last user's data; clearing it also makes data and both list
  // links null before the managers see them.
  std::memset(instance, 0, sizeof(*instance));
  OrviInstanceContext& c = instance->context;
  // Taken after the checks and the allocation, so a refused call uses up no serial.
  c.serial = OrviNextSerial();
  c.particleTint = 0xffffffffu;
  c.postProTint = 0xffffffffu;
  c.fade = 0.0f;
  instance->definition = definition;
  c.locator = locator;
  c.scaler = scaler;
  c.trigger = trigger;
  c.viewKey = viewKey;

  OrviEffectManagers& managers = Managers();
  // The instance is not in any list yet: during these calls firstInstance is still the
  // definition's previous newest instance, or null.
  managers.AttachParticles(instance);
  managers.AttachLights(instance);
  managers.AttachGeometry(instance);
  managers.AttachPostPro(instance);

  // The definition's list of contexts is the only part of the definition
  // the runtime writes.
  auto* owner = const_cast<OrviDefinition*>(definition);
  c.nextOfDefinition = owner->firstInstance;
  owner->firstInstance = &c;
  instance->nextLive = instances->live;
  instances->live = instance;
  return instance;
}

// The definition must still exist, since its list is rewritten here. The locator, scaler and
// trigger are not given back to their pools; that takes the separate Free calls.
void OrviRuntime::DestroyInstance(OrviInstances* instances, OrviInstance* instance) {
  if (instances == nullptr || instance == nullptr) return;
  OrviEffectManagers& managers = Managers();
  managers.DetachPostPro(instance);
  managers.DetachGeometry(instance);
  managers.DetachLights(instance);
  OrviInstanceContext& c = instance->context;
  // Freed after the detach hooks, which may still need the block.
  if (c.data != nullptr && partition_ != nullptr) partition_->Free(c.data);
  c.data = nullptr;

  auto* owner = const_cast<OrviDefinition*>(instance->definition);
  for (OrviInstanceContext** link = &owner->firstInstance; *link != nullptr;
       link = &(*link)->nextOfDefinition) {
    if (*link == &c) {
      *link = c.nextOfDefinition;
      break;
    }
  }
  // Runs after the unlinking so that the heir is never the dying instance. With c, b, a in the
  // list, newest first, destroying c hands over to b, and destroying b hands over to c.
  managers.ReleaseEmitters(instance, owner->firstInstance);

  for (OrviInstance** link = &instances->live; *link != nullptr; link = &(*link)->nextLive) {
    if (*link == instance) {
      *link = instance->nextLive;
      break;
    }
  }
  instances->pool.Free(instance);
}

OrviLocator* OrviRuntime::AllocLocator() {
  auto* locator = static_cast<OrviLocator*>(locators_.Alloc());
  if (locator != nullptr) OrviLocator::Init(locator);
  return locator;
}

OrviScaler* OrviRuntime::AllocScaler() {
  auto* scaler = static_cast<OrviScaler*>(scalers_.Alloc());
  if (scaler != nullptr) *scaler = 0.0f;
  return scaler;
}

OrviTrigger* OrviRuntime::AllocTrigger() {
  auto* trigger = static_cast<OrviTrigger*>(triggers_.Alloc());
  if (trigger != nullptr) *trigger = OrviTrigger{};
  return trigger;
}

void OrviRuntime::FreeLocator(OrviLocator* locator) { locators_.Free(locator); }
void OrviRuntime::FreeScaler(OrviScaler* scaler) { scalers_.Free(scaler); }
void OrviRuntime::FreeTrigger(OrviTrigger* trigger) { triggers_.Free(trigger); }

void* OrviRuntime::PackCopy(OrviPack* pack, const void* source, uint32_t length) {
  if (pack == nullptr || pack->buffer == nullptr || source == nullptr) return nullptr;
  // Rounded in 64 bits: a length of 0xffffffff becomes 0x100000000 and is refused below, where 32
  // bits would wrap to 0 and let it through. A length of 17 takes 32 bytes.
  const uint64_t rounded = (uint64_t{length} + 15) & ~uint64_t{15};
  // The offset is compared first because size - offset is unsigned and would wrap to a huge amount
  // of room.
  if (pack->offset > pack->size || rounded > pack->size - pack->offset) return nullptr;
  uint8_t* copy = pack->buffer + pack->offset;
  std::memcpy(copy, source, length);
  pack->offset += static_cast<uint32_t>(rounded);
  if (pack->pairCount < OrviPack::kMaxPairs) pack->pairs[pack->pairCount++] = {source, copy};
  return copy;
}

void OrviRuntime::SetLodDistances(const float distances[8]) {
  // The size comes from the member: distances is a pointer here, despite its [8], and the caller
  // must supply eight floats.
  std::memcpy(lodDistances_, distances, sizeof(lodDistances_));
}

void OrviRuntime::PushForces(OrviForces* forces) {
  if (forces == nullptr) return;
  // Pushing a part twice just moves it to the head. Without the removal, pushing the current head
  // again would make it its own next and the list endless.
  RemoveForces(forces);
  forces->next = forces_;
  forces_ = forces;
}

void OrviRuntime::RemoveForces(OrviForces* forces) {
  for (OrviForces** link = &forces_; *link != nullptr; link = &(*link)->next) {
    if (*link == forces) {
      *link = forces->next;
      forces->next = nullptr;
      return;
    }
  }
}
