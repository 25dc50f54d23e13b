// Selection effects: while the player builds, objects under the pointer or
// being placed are tinted off, green (can be placed), red (cannot) or hover.
// The state goes into the "SELECTIONEFFECT" variable of each model of the
// object, which the models' material animations read. Each distinct material
// animation is bound once to the selection parameter, whatever number of
// objects use it; the cache of 64 bindings counts its users.
//
// An object remembers the animation keys it acquired and releases exactly
// those, so a model that changed or went away in between cannot unbalance
// the counts, and a key is only matched in a slot that is in use. A 65th
// distinct animation finds no slot: that material does not react, the
// others still do. The binding itself belongs to the effects runtime, which
// installs `SelectionBinder`; without one the counting still runs.
// Main thread only.
#ifndef ZANVIL_OBJECTS_GOB_SELECTION_EFFECT_H_
#define ZANVIL_OBJECTS_GOB_SELECTION_EFFECT_H_

#include <cstdint>

namespace gob {

enum SelectionState : int32_t {
  kSelectionOff = 0,
  kSelectionGreen = 1,
  kSelectionRed = 2,
  kSelectionHover = 3,
};

struct SelectionStateName {
  const char* name;
  uint32_t hash;        // FNV-1 of the name
  uint32_t foldedHash;  // FNV-1 of the case-folded name
};

// The parameter the material animations are bound to.
struct SelectionParameter {
  const char* name = "SELECTIONEFFECT";
  uint32_t hash = 0;
  uint32_t valueCount = 4;
  SelectionStateName states[4] = {};
};

// Makes and undoes one material animation's binding to the parameter.
class SelectionBinder {
 public:
  virtual ~SelectionBinder() = default;
  virtual void Bind(uint32_t animationKey, const SelectionParameter& parameter) = 0;
  virtual void Unbind(uint32_t animationKey) = 0;
};

class SelectionEffect {
 public:
  // Fills the parameter and its state table and frees every cache slot.
  static void Init();
  static const SelectionParameter& Parameter();
  // Null removes it.
  static void SetBinder(SelectionBinder* binder);
};

class SelectionEffectCache {
 public:
  static constexpr int kSlotCount = 64;
  static constexpr uint32_t kSlotType = 6;

  // One more user of the key's binding; the first makes it. False when the
  // key is not bound and all slots are taken.
  static bool Acquire(uint32_t key);
  // One user fewer; the last undoes the binding. Unknown keys are ignored.
  static void Release(uint32_t key);
  // The users of a key (0 when it holds no slot), and the slots in use.
  static uint32_t Count(uint32_t key);
  static int UsedSlots();
};

}  // namespace gob

#endif  // ZANVIL_OBJECTS_GOB_SELECTION_EFFECT_H_
