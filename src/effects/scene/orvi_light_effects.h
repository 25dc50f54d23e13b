// Light effects: while an effect instance runs, each item of its
// definition's light part keeps one light of the renderer's effect-light
// pool, created through the host when the item's phase turns on, given the
// item's key colour (moving between two colours along a waveform, faded in
// from black and out again) and its direction or position (following the
// effect's locator), and given back when the phase ends or the instance
// goes.
//
// Nodes and their per-item arrays come from the runtime's partition; a
// failed allocation leaves the instance without lights. Items come from
// checked definition blocks; a full light pool leaves an item without a
// light until a later update finds one. Times are ticks of 1/3000 s. Main
// thread only.
#ifndef ZANVIL_EFFECTS_SCENE_ORVI_LIGHT_EFFECTS_H_
#define ZANVIL_EFFECTS_SCENE_ORVI_LIGHT_EFFECTS_H_

#include <cstdint>

#include "effects/orvi/orvi_runtime.h"
#include "effects/particles/oef_records.h"

class MemoryPartition;

namespace OrviLightKeyOps {
// Every byte 0, then the defaults: direction (0, -1, 0), SIN waveform of
// frequency, amplitude and upper clamp 1, size 1.
void InitDefault(OrviLightKey* key);
void Copy(OrviLightKey* to, const OrviLightKey* from);
// Direction, position, the waveform's floats and size blended, the two
// colours blended byte by byte; the waveform type and word 32 from `from`;
// cone angle, current colour and next are left as they are in out.
void Lerp(const OrviLightKey* from, OrviLightKey* out, const OrviLightKey* to, float weight);
}  // namespace OrviLightKeyOps

class OrviLightEffectManager {
 public:
  struct Entry {
    uint32_t active;  // bit 0 while the item holds its light
    int32_t light;    // index in the effect-light pool, -1 for none
  };
  struct Node {
    Entry* lights;
    uint32_t count;
    const OrviDefinition* definition;
    uint32_t part;  // the light part's block offset
    OrviInstanceContext* context;
    Node* next;
  };

  static OrviLightEffectManager& Get();

  void Init(MemoryPartition* partition);
  // Gives every light back and frees every node.
  void Shutdown();

  // Nothing without a light part of at least one item.
  void AttachInstance(OrviInstance* instance);
  void DetachInstance(OrviInstance* instance);

  // Once per view and pass: the items of every instance of view key `key`
  // switch, colour and place their lights for `time`.
  void Update(uint32_t time, uint32_t key);

  // Phase 0 off, 1 fading in, 2 full, 3 fading out; leaves the item's
  // working key evaluated and current.
  static int EvaluateItem(const uint8_t* block, OrviLightItem* item, uint32_t time,
                          const OrviInstanceContext& instance);

  const Node* nodes() const { return nodes_; }

 private:
  void Release(Node* node);

  MemoryPartition* partition_ = nullptr;
  Node* nodes_ = nullptr;
};

#endif  // ZANVIL_EFFECTS_SCENE_ORVI_LIGHT_EFFECTS_H_
