/*
 * Ties one playing effect to the loading of its "OEF" resource. A request attaches the object as a
 * resource listener; the load callback finds the definition, works out its timing and starts the
 * effect if it was already switched on. SetActive only marks the trigger on or off, while
 * UpdateTime, called with the same clock, frees the pieces once the running or lingering time is
 * over.
 */
#include "effects/host/orvi_effect_handle.h"

#include <algorithm>

#include "effects/particles/oef_definition.h"
#include "framework/text/name_hash.h"

DobOrviInstance::~DobOrviInstance() {
  if (instance != nullptr || (flags & kRequested) != 0) Release();
}

// Holds at most one listener registration: an earlier request is detached before the new key is
// attached, and kRequested records that a detach is owed.
void DobOrviInstance::Attach(const SAS::ResourceKey& key) {
  if ((flags & kRequested) != 0) {
    SAS::DetachResourceListener(SAS::GetResourceManager(), this);
    flags &= ~kRequested;
  }
  SAS::AttachResourceListener(SAS::GetResourceManager(), &key, this);
  flags |= kRequested;
}

void DobOrviInstance::Request(const char* fileName) {
  SAS::ResourceKey key;
  SAS::MakeResourceKey(&key, fileName, "OEF");
  Attach(key);
}

void DobOrviInstance::RequestByHash(uint32_t nameHash) {
  SAS::ResourceKey key;
  key.type = "OEF";
  key.nameHash = nameHash;
  key.typeHash = StringHashUntil("OEF", 0);
  Attach(key);
}

void DobOrviInstance::OnLoaded(void* data, uint32_t size, SAS::ResourceEntry* entry) {
  SAS::ResourceListener::OnLoaded(data, size, entry);
  if (data == nullptr) return;
  // A block the type handler refused was never registered: no definition.
  OrviDefinition* loaded = OrviDefinitions::Find(data);
  if (loaded == nullptr) return;
  definition = loaded;
  const uint8_t* block = loaded->block;
  // Light parts never count.
  duration = OrviDefinitions::ParticlePartDuration(block);
  // A negative duration means endless and wins over any length: parts of 2, -1 and 5 give -1,
  // while 2, 3 and 1 give 3.
  for (const float part : {OrviDefinitions::PostProPartDuration(block), OrviDefinitions::GeometryPartDuration(block)}) {
    if (duration >= 0) duration = part < 0 ? part : std::max(duration, part);
  }
  lingerTime = OrviDefinitions::DefinitionDuration(block);
  if ((flags & kActive) != 0) Start();
}

// The pieces go before the definition they were created from. kActive is left alone, so a later
// load starts the effect again.
void DobOrviInstance::OnUnloaded(void*, uint32_t, SAS::ResourceEntry*) {
  FreePieces();
  definition = nullptr;
}

void DobOrviInstance::OnRebound(void*, uint32_t, SAS::ResourceEntry*) {}

bool DobOrviInstance::IsLoaded() const { return mpEntry != nullptr; }

void DobOrviInstance::FreePieces() {
  OrviRuntime& runtime = OrviRuntime::Get();
  // Resources can outlive the runtime at shutdown; its pools took the
  // pieces with them.
  if (!runtime.initialised()) {
    instance = nullptr;
    locator = nullptr;
    scaler = nullptr;
    trigger = nullptr;
    return;
  }
  // The instance was created with the locator, scaler and trigger, so it is destroyed before they
  // are freed.
  if (instance != nullptr) runtime.DestroyInstance(instance);
  instance = nullptr;
  if (locator != nullptr) runtime.FreeLocator(locator);
  if (scaler != nullptr) runtime.FreeScaler(scaler);
  if (trigger != nullptr) runtime.FreeTrigger(trigger);
  locator = nullptr;
  scaler = nullptr;
  trigger = nullptr;
}

OrviInstance* DobOrviInstance::Start() {
  // A second start would leave the first instance running with no owner.
  if (instance != nullptr) return instance;
  if (definition == nullptr) return nullptr;
  OrviRuntime& runtime = OrviRuntime::Get();
  if (locator == nullptr) locator = runtime.AllocLocator();
  if (trigger == nullptr) trigger = runtime.AllocTrigger();
  if (scaler == nullptr) scaler = runtime.AllocScaler();
  instance = runtime.CreateInstance(definition, locator, scaler, trigger, flags & kViewKeyMask);
  return instance;
}

void DobOrviInstance::UpdateTime(uint32_t now) {
  if (instance == nullptr || trigger == nullptr) return;
  // Covers an effect switched on before its resource arrived: SetActive had no trigger to mark
  // then, so its time starts at this first update.
  if (trigger->on == 0 && (flags & kActive) != 0) {
    trigger->firstStart = now;
    trigger->lastStart = now;
    trigger->on = 1;
  }
  if (trigger->on != 0) {
    if (duration < 0) return;
    // The signed difference stays right when the 32-bit clock wraps: from 0xFFFFFF9C to 100 is 200
    // ticks. 4500 ticks give 1.5.
    const float t = static_cast<float>(static_cast<int32_t>(now - trigger->firstStart)) * (1.0f / 3000.0f);
    if (t < 0 || t > duration) Stop();
    return;
  }
  const float t = static_cast<float>(static_cast<int32_t>(now - trigger->stopTime)) * (1.0f / 3000.0f);
  if (t < 0 || t > lingerTime) Stop();
}

void DobOrviInstance::Stop() { FreePieces(); }

void DobOrviInstance::Release() {
  Stop();
  if ((flags & kRequested) != 0) SAS::DetachResourceListener(SAS::GetResourceManager(), this);
  flags &= kViewKeyMask;
}

void DobOrviInstance::SetActive(bool on, uint32_t now) {
  if (on) {
    flags |= kActive;
    if (definition != nullptr && instance == nullptr) Start();
    if (trigger != nullptr) {
      // Switching on an effect that is already on keeps firstStart, so repeated calls do not
      // extend its duration; only lastStart moves.
      if (trigger->on == 0 || static_cast<int32_t>(now - trigger->firstStart) < 0) trigger->firstStart = now;
      trigger->lastStart = now;
      trigger->on = 1;
    }
    return;
  }
  flags &= ~kActive;
  // Pieces stay alive here so the effect can linger until UpdateTime frees them. A repeated
  // switch-off leaves stopTime unchanged.
  if (trigger != nullptr && trigger->on != 0) {
    trigger->stopTime = now;
    trigger->on = 0;
  }
}
