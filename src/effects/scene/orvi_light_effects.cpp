/*
 * Keeps the host's lights in step with the light items of attached effect instances. Attaching an
 * instance links a node whose entry array records, item by item, which host light is held; Update
 * walks the nodes of one view key, evaluates their items and creates, updates or destroys lights
 * by phase. Evaluation writes its result into the item inside the definition block, which
 * instances of one definition share, so the host is given that key before the next evaluation
 * overwrites it. Detaching and shutting down both go through Release, which still needs the
 * definition's block and the current host to return lights.
 */
#include "effects/scene/orvi_light_effects.h"

#include <cstring>

#include "effects/orvi/orvi_stream.h"
#include "effects/orvi/orvi_waveform.h"
#include "effects/particles/oef_definition.h"
#include "effects/particles/oef_scene_parts.h"
#include "framework/math/packed_colour.h"
#include "framework/memory/memory_map.h"

namespace {

constexpr float kTicksToSeconds = 1.0f / 3000.0f;
constexpr const char* kOwner = "zorm_orvi/dev/orviruntime/Source/Lights/OrviLightEffectManager";

// The unsigned difference read as signed survives a wrap of the tick counter and turns negative
// when `then` lies ahead. 4500 after 3000 is 1500 ticks, or 0.5 s.
float SecondsSince(uint32_t now, uint32_t then) {
  return static_cast<float>(static_cast<int32_t>(now - then)) * kTicksToSeconds;
}

float Clamp01(float f) { return f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f); }

float Mix(float a, float b, float w) { return a + (b - a) * w; }

// Drops the const because evaluation writes working keys and current offsets into the block.
uint8_t* BlockOf(const OrviInstance* instance) {
  return instance != nullptr && instance->definition != nullptr
             ? const_cast<uint8_t*>(instance->definition->block)
             : nullptr;
}

// Gives null for a block that has not been relocated, so such an instance gets no node.
const OefLightPart* PartOf(const uint8_t* block) {
  if (block == nullptr || !OrviDefinitions::IsRelocated(block)) return nullptr;
  return OefAt<OefLightPart>(block, reinterpret_cast<const OefHeader*>(block)->lights);
}

// Leaves in t the seconds since the start for phases 1 and 2, and the seconds into the fade-out
// for phase 3. With a fade-in of 1, a duration of 2 and a fade-out of 1, 3.5 s after the start
// gives phase 3 with t = 0.5, and 4 s gives phase 0.
int Phase(const OrviLightItem& item, uint32_t now, const OrviTrigger& trigger, float* t) {
  const bool infinite = (item.flags & kLightDoInfinite) != 0;
  if (trigger.on != 0) {
    *t = SecondsSince(now, trigger.firstStart);
    if (*t < item.FADE_IN_TIME) return 1;
    if (infinite || *t <= item.FADE_IN_TIME + item.DURATION) return 2;
    *t -= item.FADE_IN_TIME + item.DURATION;
    return *t < item.FADE_OUT_TIME ? 3 : 0;
  }
  // A zeroed trigger stops here; otherwise its stop time of 0 could pass for a recent stop.
  if (trigger.lastStart < 3) return 0;
  // A finite item whose whole envelope has run out gets no second fade-out when its trigger is
  // switched off later. An infinite one has no such end, so its elapsed time counts as 0.
  const float e = infinite ? 0.0f : SecondsSince(now, trigger.firstStart);
  if (e > item.FADE_IN_TIME + item.FADE_OUT_TIME + item.DURATION) return 0;
  *t = SecondsSince(now, trigger.stopTime);
  return *t < item.FADE_OUT_TIME ? 3 : 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Keys

void OrviLightKeyOps::InitDefault(OrviLightKey* key) {
  std::memset(key, 0, sizeof(*key));
  key->DIR = OefVec4{0, -1, 0, 0};
  key->TYPE = OrviWaveform::kSine;
  key->FREQ = 1.0f;
  key->AMP = 1.0f;
  key->CLAMP_MAX = 1.0f;
  key->SIZE = 1.0f;
}

void OrviLightKeyOps::Copy(OrviLightKey* to, const OrviLightKey* from) {
  std::memmove(to, from, sizeof(*to));
}

void OrviLightKeyOps::Lerp(const OrviLightKey* from, OrviLightKey* out, const OrviLightKey* to,
                           float weight) {
  // Starting from out's own values is what keeps the fields that are not blended, and building in
  // a local lets out be the same key as from or to.
  OrviLightKey r = *out;
  r.DIR = OefVec4{Mix(from->DIR.x, to->DIR.x, weight), Mix(from->DIR.y, to->DIR.y, weight),
                  Mix(from->DIR.z, to->DIR.z, weight), from->DIR.w};
  r.POS = OefVec4{Mix(from->POS.x, to->POS.x, weight), Mix(from->POS.y, to->POS.y, weight),
                  Mix(from->POS.z, to->POS.z, weight), from->POS.w};
  r.unused32 = from->unused32;
  r.TYPE = from->TYPE;
  // The twelve waveform floats lie together from BASE on.
  float a[12], b[12], m[12];
  // Rests on the record's layout: a field inserted among these twelve would be blended as if it
  // were a float.
  std::memcpy(a, &from->BASE, sizeof(a));
  std::memcpy(b, &to->BASE, sizeof(b));
  for (int i = 0; i < 12; ++i) m[i] = Mix(a[i], b[i], weight);
  std::memcpy(&r.BASE, m, sizeof(m));
  r.SIZE = Mix(from->SIZE, to->SIZE, weight);
  PackedColour c;
  r.RGBA0 = BlendColours(from->RGBA0, to->RGBA0, weight, c);
  r.RGBA1 = BlendColours(from->RGBA1, to->RGBA1, weight, c);
  *out = r;
}

// ---------------------------------------------------------------------------
// Manager

OrviLightEffectManager& OrviLightEffectManager::Get() {
  static OrviLightEffectManager manager;
  return manager;
}

void OrviLightEffectManager::Init(MemoryPartition* partition) {
  // Existing nodes must go back to the partition they came from before the pointer is replaced.
  Shutdown();
  partition_ = partition;
}

void OrviLightEffectManager::Shutdown() {
  while (nodes_ != nullptr) {
    Node* node = nodes_;
    nodes_ = node->next;
    Release(node);
  }
  partition_ = nullptr;
}

void OrviLightEffectManager::AttachInstance(OrviInstance* instance) {
  uint8_t* block = BlockOf(instance);
  const OefLightPart* part = PartOf(block);
  if (part == nullptr || part->count == 0 || partition_ == nullptr) return;
  auto* node = static_cast<Node*>(partition_->Allocate(sizeof(Node), kOwner, 309));
  if (node == nullptr) return;
  std::memset(static_cast<void*>(node), 0, sizeof(Node));
  auto* lights = static_cast<Entry*>(partition_->Allocate(sizeof(Entry) * part->count, kOwner, 313));
  if (lights == nullptr) {
    // A node without its array could not be updated: no lights at all.
    partition_->Free(node);
    return;
  }
  for (uint32_t i = 0; i < part->count; ++i) lights[i] = Entry{0, -1};
  node->lights = lights;
  node->count = part->count;
  node->definition = instance->definition;
  node->part = reinterpret_cast<const OefHeader*>(block)->lights;
  // Points into the instance itself, so the node must be detached before the instance goes away.
  // DetachInstance finds it by this address.
  node->context = &instance->context;
  // New nodes go to the front, so the newest instance asks for its lights first when the pool is
  // short.
  node->next = nodes_;
  nodes_ = node;
}

// Expects a node already taken off the list. The items are walked in the same order as in Update,
// so that i picks the matching entry, and the item supplies the type DestroyLight takes.
void OrviLightEffectManager::Release(Node* node) {
  OrviHost* host = OrviHost::Current();
  uint8_t* block = node->definition != nullptr ? const_cast<uint8_t*>(node->definition->block) : nullptr;
  const auto* part = block != nullptr ? OefAt<OefLightPart>(block, node->part) : nullptr;
  if (host != nullptr && part != nullptr) {
    uint32_t i = 0;
    OefSceneParts::ForEachItem<OrviLightItem>(block, part->firstItem, [&](OrviLightItem* item) {
      if (i < node->count && (node->lights[i].active & 1) != 0)
        host->DestroyLight(node->lights[i].light, item->TYPE);
      ++i;
    });
  }
  if (partition_ != nullptr) {
    partition_->Free(node->lights);
    partition_->Free(node);
  }
}

void OrviLightEffectManager::DetachInstance(OrviInstance* instance) {
  if (instance == nullptr) return;
  // Walking the links rather than the nodes removes a head and a middle node alike.
  for (Node** link = &nodes_; *link != nullptr;) {
    Node* node = *link;
    if (node->context == &instance->context) {
      *link = node->next;
      Release(node);
    } else {
      link = &node->next;
    }
  }
}

int OrviLightEffectManager::EvaluateItem(const uint8_t* block, OrviLightItem* item, uint32_t time,
                                         const OrviInstanceContext& instance) {
  float t = 0;
  const int phase = instance.trigger != nullptr ? Phase(*item, time, *instance.trigger, &t) : 0;
  const uint32_t itemAt = static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(item) - block);
  // Stored as a block offset and set before the early returns, so current refers to the working
  // key even when the phase is 0 or there is no key.
  item->current = itemAt + offsetof(OrviLightItem, working);
  const auto* first = OefAt<OrviLightKey>(block, item->firstKey);
  if (first == nullptr) return phase;

  OrviLightKey source;
  OrviLightKeyOps::Copy(&source, first);
  const auto* second = OefAt<OrviLightKey>(block, first->next);
  // A scaler of 0 keeps the first key, and 0.5 lands half-way to the second.
  if (instance.scaler != nullptr && *instance.scaler != 0.0f && second != nullptr)
    OrviLightKeyOps::Lerp(first, &source, second, *instance.scaler);

  OrviLightKey& working = item->working;
  const uint32_t workingNext = working.next;
  // Fades run from this default key, so position, direction and size move along with the colour: a
  // key at y = 2 stands at y = 1 half-way in.
  OrviLightKey fromBlack;
  OrviLightKeyOps::InitDefault(&fromBlack);
  switch (phase) {
    case 1:
      OrviLightKeyOps::Lerp(&fromBlack, &working, &source,
                            item->FADE_IN_TIME > 0 ? Clamp01(t / item->FADE_IN_TIME) : 1.0f);
      break;
    case 2:
      OrviLightKeyOps::Copy(&working, &source);
      break;
    case 3:
      OrviLightKeyOps::Lerp(&fromBlack, &working, &source,
                            item->FADE_OUT_TIME > 0 ? Clamp01(1.0f - t / item->FADE_OUT_TIME) : 0.0f);
      break;
    default:
      return phase;
  }
  // The working key's own link stays the one stored with it.
  working.next = workingNext;
  OrviWaveform wave;
  // The waveform is lifted as raw bytes, so the key's fields from unused32 on must keep the layout
  // of OrviWaveform.
  std::memcpy(&wave, reinterpret_cast<const uint8_t*>(&working) + offsetof(OrviLightKey, unused32),
              sizeof(wave));
  // Built anew from the serial each time, so no stream state carries over between items or
  // updates.
  OrviStream stream(instance.serial);
  const float since = instance.trigger != nullptr ? SecondsSince(time, instance.trigger->firstStart) : 0.0f;
  // Held to 0..1: past 1 the blend weight would wrap back to the first colour.
  const float w = Clamp01(OrviWaveform::EvaluateRandomised(wave, stream, since));
  PackedColour c;
  working.colour = BlendColours(working.RGBA0, working.RGBA1, w, c);
  return phase;
}

void OrviLightEffectManager::Update(uint32_t time, uint32_t key) {
  OrviHost* host = OrviHost::Current();
  if (host == nullptr) return;
  for (Node* node = nodes_; node != nullptr; node = node->next) {
    OrviInstanceContext* context = node->context;
    if (context == nullptr || node->definition == nullptr || context->viewKey != key) continue;
    uint8_t* block = const_cast<uint8_t*>(node->definition->block);
    const auto* part = OefAt<OefLightPart>(block, node->part);
    if (part == nullptr) continue;
    uint32_t i = 0;
    OefSceneParts::ForEachItem<OrviLightItem>(block, part->firstItem, [&](OrviLightItem* item) {
      // Items beyond the entry array are passed over.
      if (i >= node->count) return;
      Entry& entry = node->lights[i++];
      const int phase = EvaluateItem(block, item, time, *context);
      if (phase != 0) {
        if ((entry.active & 1) == 0) {
          // A full pool (or a type without lights) gives -1: the item goes
          // without and asks again at the next update.
          entry.light = host->CreateLight(item->TYPE, item);
          if (entry.light >= 0) entry.active |= 1;
        }
        cMatrix placed = cMatrix::kIdentity;
        if (context->locator != nullptr) {
          // Uses the runtime's current time, not the `time` argument, so callers set that clock
          // before Update.
          OrviLocator::Evaluate(context->locator, OrviRuntime::Get().currentTime());
          placed = context->locator->matrix;
        }
        // Also reached with a light of -1 when creation failed; the host has to ignore a negative
        // index.
        host->UpdateLight(entry.light, item->TYPE, OefAt<OrviLightKey>(block, item->current), placed,
                          (item->flags & kLightDoCastShadows) != 0);
      } else if ((entry.active & 1) != 0) {
        host->DestroyLight(entry.light, item->TYPE);
        entry.active &= ~1u;
        entry.light = -1;
      }
    });
  }
}
