/*
 * Applies a selection tint to an object's models and counts the users of each material animation
 * key in a fixed slot table. SetSelectionEffect stores the wanted state on each part, and
 * ApplySelectionEffect compares it with the applied one, acquires keys and writes the state to the
 * loaded models. Turning the tint off releases the recorded keys. The table, the parameter and the
 * binder pointer are shared by all objects.
 */
#include "objects/gob/selection_effect.h"

#include "framework/text/name_hash.h"
#include "objects/gob/game_objects.h"

namespace gob {

namespace {

struct Slot {
  uint32_t key = 0;
  uint32_t type = 0;
  uint32_t count = 0;  // 0: free
};

SelectionParameter gParameter;
Slot gSlots[SelectionEffectCache::kSlotCount];
SelectionBinder* gBinder = nullptr;

// FNV-1 multiplies first and then mixes in the byte: "a" gives 0x050C5D1F ^ 0x61 = 0x050C5D7E.
// Characters are sign-extended, so bytes from 0x80 up also flip the upper 24 bits.
uint32_t Fnv1(const char* text) {
  uint32_t h = 0x811C9DC5u;
  for (const char* p = text; *p != '\0'; ++p)
    h = (h * 16777619u) ^ static_cast<uint32_t>(static_cast<int8_t>(*p));
  return h;
}

Slot* UsedSlotOf(uint32_t key) {
  for (Slot& s : gSlots) {
    // Release leaves the old key in a freed slot, so the key alone does not prove a match.
    if (s.count > 0 && s.key == key) return &s;
  }
  return nullptr;
}

// The order must follow SelectionState, whose values index the states table.
constexpr const char* kStateNames[4] = {"EG_ZANVIL_OBJECT_OFF", "EG_ZANVIL_OBJECT_GREEN",
                                        "EG_ZANVIL_OBJECT_RED", "EG_ZANVIL_OBJECT_HOVER"};
constexpr int kModelSlots[3] = {kPluginRender, kPluginAnimation, kPluginCreature};

}  // namespace

void SelectionEffect::Init() {
  gParameter = SelectionParameter();
  gParameter.hash = Fnv1(gParameter.name);
  for (int i = 0; i < 4; ++i) {
    gParameter.states[i] = {kStateNames[i], Fnv1(kStateNames[i]), HashNameNoCase(kStateNames[i])};
  }
  // Clears the counts without calling the binder, so run it while no object holds keys.
  for (Slot& s : gSlots) s = Slot();
}

const SelectionParameter& SelectionEffect::Parameter() { return gParameter; }
void SelectionEffect::SetBinder(SelectionBinder* binder) { gBinder = binder; }

bool SelectionEffectCache::Acquire(uint32_t key) {
  if (Slot* s = UsedSlotOf(key)) {
    ++s->count;
    return true;
  }
  // Reached only when no used slot has the key, which keeps each key in one slot at most.
  for (Slot& s : gSlots) {
    if (s.count != 0) continue;
    s.key = key;
    s.type = kSlotType;
    s.count = 1;
    if (gBinder) gBinder->Bind(key, gParameter);
    return true;
  }
  return false;
}

void SelectionEffectCache::Release(uint32_t key) {
  Slot* s = UsedSlotOf(key);
  if (!s) return;
  if (--s->count == 0 && gBinder) gBinder->Unbind(key);
}

uint32_t SelectionEffectCache::Count(uint32_t key) {
  const Slot* s = UsedSlotOf(key);
  return s ? s->count : 0;
}

int SelectionEffectCache::UsedSlots() {
  int n = 0;
  for (const Slot& s : gSlots) n += s.count > 0 ? 1 : 0;
  return n;
}

// --- on the objects ---

void GameObject::AcquireSelectionBindings(GameObjectComponent* model) {
  if (selectionBindingsHeld) return;
  uint32_t keys[kMaxSelectionKeys];
  const int32_t n = model->SelectionAnimationKeys(keys, kMaxSelectionKeys);
  selectionKeyCount = 0;
  for (int32_t i = 0; i < n && i < kMaxSelectionKeys; ++i) {
    // Only accepted keys are recorded. With a full table that holds 100 but not 500, the keys
    // {500, 100} leave just 100 to release later.
    if (SelectionEffectCache::Acquire(keys[i])) selectionKeys[selectionKeyCount++] = keys[i];
  }
  selectionBindingsHeld = 1;
}

void GameObject::ReleaseSelectionBindings() {
  if (!selectionBindingsHeld) return;
  for (uint8_t i = 0; i < selectionKeyCount; ++i) SelectionEffectCache::Release(selectionKeys[i]);
  selectionKeyCount = 0;
  selectionBindingsHeld = 0;
}

void GameObject::SetSelectionEffect(int32_t selection, bool allParts) {
  for (GameObject* p = this; p != nullptr; p = allParts ? p->GetNextPart() : nullptr) {
    p->requestedSelection = selection;
    p->ApplySelectionEffect();
  }
}

void GameObject::ApplySelectionEffect() {
  // Also makes a repeated request free: neither counts nor models are touched.
  if (requestedSelection == appliedSelection) return;
  if (requestedSelection != kSelectionOff) {
    // Models still loading are skipped; the manager's update retries.
    for (int slot : kModelSlots) {
      GameObjectComponent* c = components[slot];
      if (c == nullptr || !c->SelectionModelLoaded()) continue;
      AcquireSelectionBindings(c);
      c->WriteSelectionState(requestedSelection);
      // Set only after a loaded model took the state. Until then the two values differ, so a later
      // call tries again.
      appliedSelection = requestedSelection;
    }
    return;
  }
  ReleaseSelectionBindings();
  for (int slot : kModelSlots) {
    if (GameObjectComponent* c = components[slot]) c->WriteSelectionState(kSelectionOff);
  }
  appliedSelection = kSelectionOff;
}

}  // namespace gob
