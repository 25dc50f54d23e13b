/*
 * Keeps named render layers and a pool of sort-key slots in one static Layers record, and turns
 * them into the slot sequence that the shader core draws. Init has to come first, as it empties
 * the pool and makes the standard layers; FindOrCreate then yields a layer and GetSlot a slot in
 * one of its three key-sorted lists. BuildDrawOrder walks those lists, so a slot obtained after it
 * waits for the next build. ReleaseRenderObject gives a slot back through FreeSlot when its last
 * object goes. SetStageWrap stands apart and edits only a render object's texture addressing.
 */
#include "render/framework/render_layers.h"

#include <cstring>

#include "shadercore/frame/frame_execution.h"

namespace RFW {

namespace {

// Init walks the table in order, so a row's position becomes its layer's index: WORLD, the third
// row, gets 2. A fixedList of 0 to 2 overrides the list that GetSlot's caller asks for.
struct StandardLayer {
  const char* name;
  std::int32_t fixedList;
};

// Creation order is draw order.
constexpr StandardLayer kStandardLayers[kStandardRenderLayers] = {
    {"SHADOWMAP", 0},
    {"BACKDROP", 0},
    {"WORLD", -1},
    {"PROPS", -1},
    {"IN_WORLD_AVATARS", -1},
    {"SHADOW", 2},
    {"CHARS", -1},
    {"FOG", 0},
    {"GLASS", -1},
    {"FSFOG", -1},
    {"FE_AA", 2},
    {"MSAA_DOWNSAMPLE", -1},
    {"DEBUG", 2},
    {"FXA", 2},
    {"FADE", -1},
    {"FSFXA", 2},
    {"FX", 2},
    {"FSFX", 2},
    {"FX2", 2},
    {"CLUT", 2},
    {"BLOOM", 2},
    {"FE", 2},
    {"MISC", 2},
    {"FEDEBUG", 2},
};

constexpr int kDrawOrderEntries = ShaderCore::kLayerSlots;

// The links are raw pointers into this struct's own arrays, so a copy would still point into the
// original. Layers are chained from head in creation order; slots from highWater upwards have not
// been handed out since Init.
struct Layers {
  RenderLayer layers[kMaxRenderLayers];
  LayerSlot slots[kLayerSlotCount];
  LayerSlot* freeList = nullptr;
  std::uint16_t highWater = 0;
  std::int32_t layerCount = 0;
  RenderLayer* head = nullptr;
  std::int32_t builtLayerCount = 0;
  std::uint8_t drawOrder[kDrawOrderEntries];
  int drawCount = 0;
};

Layers& L() {
  static Layers layers;
  return layers;
}

// List -1 marks the slot as free. The index goes back to 0 too, which is why AllocSlot works out a
// recycled slot's index from its address.
void ClearSlot(LayerSlot& slot) {
  slot.next = nullptr;
  slot.layer = nullptr;
  slot.key = 0;
  slot.index = 0;
  slot.list = -1;
  slot.drawPosition = 0;
}

bool ValidList(std::int32_t list) { return list >= 0 && list <= 2; }

// Appends one slot and notes its place in the slot's own record. The index fits a byte because the
// pool ends at 142.
void Output(LayerSlot* slot, int& position) {
  Layers& l = L();
  if (position >= kDrawOrderEntries) return;
  l.drawOrder[position] = static_cast<std::uint8_t>(slot->index);
  slot->drawPosition = position;
  ++position;
}

void OutputListByLayer(int list, int& position) {
  for (RenderLayer* layer = L().head; layer != nullptr; layer = layer->next) {
    for (LayerSlot* slot = layer->lists[list]; slot != nullptr; slot = slot->next) Output(slot, position);
  }
}

}  // namespace

namespace RenderLayers {

// Layer pointers and slot indices obtained earlier no longer hold after this, since the same
// storage is handed out again from its start.
void Init() {
  Layers& l = L();
  for (LayerSlot& slot : l.slots) ClearSlot(slot);
  l.freeList = nullptr;
  l.highWater = 0;
  l.layerCount = 0;
  l.head = nullptr;
  l.builtLayerCount = 0;
  l.drawCount = 0;
  for (const StandardLayer& layer : kStandardLayers) FindOrCreate(layer.name, layer.fixedList);
}

RenderLayer* FindOrCreate(const char* name, std::int32_t fixedList) {
  if (name == nullptr) return nullptr;
  Layers& l = L();
  RenderLayer* last = nullptr;
  for (RenderLayer* layer = l.head; layer != nullptr; layer = layer->next) {
    if (std::strcmp(layer->name, name) == 0) return layer;
    last = layer;
  }
  if (l.layerCount >= kMaxRenderLayers) return nullptr;
  // A fixed list other than 0..2 would index past the lists: the caller
  // chooses instead.
  if (!ValidList(fixedList)) fixedList = -1;
  RenderLayer& layer = l.layers[l.layerCount];
  // strncpy copies at most 31 characters and may leave out the terminator, so the zeroed last byte
  // supplies it.
  std::memset(&layer, 0, sizeof(layer));
  std::strncpy(layer.name, name, sizeof(layer.name) - 1);
  layer.index = l.layerCount;
  layer.fixedList = fixedList;
  if (last != nullptr) {
    last->next = &layer;
  } else {
    l.head = &layer;
  }
  ++l.layerCount;
  return &layer;
}

// Reuses the most recently freed slot first and only then takes an untouched one. The record is
// not filled in here; GetSlot does that.
std::uint16_t AllocSlot() {
  Layers& l = L();
  if (l.freeList != nullptr) {
    LayerSlot* slot = l.freeList;
    l.freeList = slot->next;
    slot->next = nullptr;
    return static_cast<std::uint16_t>(slot - l.slots);
  }
  if (l.highWater < kLayerSlotCount) return l.highWater++;
  return kNoLayerSlot;
}

// Keeps each list in ascending signed key order, which the merge in BuildDrawOrder relies on. With
// keys 3 and 7 present, a request for 5 stops at 7 with previous at 3, and the new slot is linked
// between them.
std::uint16_t GetSlot(RenderLayer* layer, std::int16_t key, std::int32_t list) {
  if (layer == nullptr) return kNoLayerSlot;
  const std::int32_t which = layer->fixedList != -1 ? layer->fixedList : list;
  if (!ValidList(which)) return kNoLayerSlot;
  LayerSlot* previous = nullptr;
  for (LayerSlot* slot = layer->lists[which]; slot != nullptr; slot = slot->next) {
    if (slot->key == key) return slot->index;
    if (slot->key > key) break;
    previous = slot;
  }
  const std::uint16_t index = AllocSlot();
  // An exhausted pool leaves the lists as they are; the shader core refuses
  // the index, so the caller's object is simply not made.
  if (index == kNoLayerSlot) return kNoLayerSlot;
  LayerSlot& slot = L().slots[index];
  slot.index = index;
  slot.key = key;
  slot.layer = layer;
  slot.list = which;
  if (previous != nullptr) {
    slot.next = previous->next;
    previous->next = &slot;
  } else {
    slot.next = layer->lists[which];
    layer->lists[which] = &slot;
  }
  ++layer->slotCount;
  return index;
}

void FreeSlot(std::uint16_t index, RenderLayer* layer) {
  if (index >= kLayerSlotCount || layer == nullptr) return;
  Layers& l = L();
  LayerSlot* target = &l.slots[index];
  const std::int32_t which = layer->fixedList != -1 ? layer->fixedList : target->list;
  if (!ValidList(which)) return;
  LayerSlot** link = &layer->lists[which];
  while (*link != nullptr && *link != target) link = &(*link)->next;
  // A slot that is not in the list, such as one already freed, is left alone, so it cannot enter
  // the free list twice.
  if (*link == nullptr) return;
  *link = target->next;
  --layer->slotCount;
  ClearSlot(*target);
  // ClearSlot has just nulled next, so the free-list link can only be set after it.
  target->next = l.freeList;
  l.freeList = target;
}

bool ReleaseRenderObject(ShaderCore::RenderObjectHandle& handle) {
  const ShaderCore::RenderObject* object = ShaderCore::GetRenderObject(handle);
  // Read before the release, while the handle still leads to the object.
  const std::uint32_t slot = object != nullptr ? object->LayerSlot() : kNoLayerSlot;
  const bool released = ShaderCore::ReleaseRenderObject(&handle);
  Layers& l = L();
  // The bound turns away kNoLayerSlot and indices not handed out yet; the layer test skips slots
  // that are already free.
  if (released && slot < l.highWater && l.slots[slot].layer != nullptr &&
      ShaderCore::RenderObjectsInSlot(slot) == 0) {
    FreeSlot(static_cast<std::uint16_t>(slot), l.slots[slot].layer);
  }
  return released;
}

void BuildDrawOrder() {
  Layers& l = L();
  for (int i = 0; i < kDrawOrderEntries; ++i) l.drawOrder[i] = static_cast<std::uint8_t>(i);
  int position = 0;
  OutputListByLayer(0, position);

  // List 1: one sequence over every layer, merged by key.
  RenderLayer* gathered = nullptr;
  RenderLayer** tail = &gathered;
  for (RenderLayer* layer = l.head; layer != nullptr; layer = layer->next) {
    layer->mergeNext = nullptr;
    layer->mergeCursor = layer->lists[1];
    if (layer->mergeCursor == nullptr) continue;
    *tail = layer;
    tail = &layer->mergeNext;
  }
  while (gathered != nullptr) {
    // best points at the link that leads to the chosen layer, not at the layer, so a layer whose
    // list runs out is unlinked without a second search. The strict comparison leaves a tie with
    // the earlier layer: WORLD 3, 7 and GLASS 6, 7 come out as WORLD 3, GLASS 6, WORLD 7, GLASS 7.
    RenderLayer** best = &gathered;
    for (RenderLayer** at = &(*best)->mergeNext; *at != nullptr; at = &(*at)->mergeNext) {
      if ((*at)->mergeCursor->key < (*best)->mergeCursor->key) best = at;
    }
    RenderLayer* layer = *best;
    Output(layer->mergeCursor, position);
    layer->mergeCursor = layer->mergeCursor->next;
    if (layer->mergeCursor == nullptr) *best = layer->mergeNext;
  }

  OutputListByLayer(2, position);
  l.builtLayerCount = l.layerCount;
  l.drawCount = position;
  ShaderCore::SetDrawOrder(l.drawOrder, position);
}

std::int32_t IndexOf(const char* name) {
  if (name == nullptr) return -1;
  for (RenderLayer* layer = L().head; layer != nullptr; layer = layer->next) {
    if (std::strcmp(layer->name, name) == 0) return layer->index;
  }
  return -1;
}

bool Exists(const char* name) { return IndexOf(name) >= 0; }
std::int32_t BuiltLayerCount() { return L().builtLayerCount; }
std::int32_t LayerCount() { return L().layerCount; }
RenderLayer* First() { return L().head; }

const LayerSlot* Slot(std::uint16_t index) { return index < kLayerSlotCount ? &L().slots[index] : nullptr; }

// The pointer leads into static storage that the next BuildDrawOrder rewrites. After Init the
// count stays 0 until a build.
const std::uint8_t* DrawOrder(int* count) {
  if (count != nullptr) *count = L().drawCount;
  return L().drawOrder;
}

}  // namespace RenderLayers

// Both clamp bits are cleared and then set anew, so the lower six survive: 0xC5 with wrapBits 1
// becomes 0x05 and then 0x85. A handle without an object or a stage above 7 changes nothing.
void SetStageWrap(std::uint32_t wrapBits, std::uint32_t stage, ShaderCore::RenderObjectHandle handle) {
  ShaderCore::RenderObject* object = ShaderCore::GetRenderObject(handle);
  if (object == nullptr || stage >= 8) return;
  std::uint8_t& address = object->stages[stage].addressByte;
  address = static_cast<std::uint8_t>(address & ~0xC0u);
  if ((wrapBits & 1u) == 0) address |= 0x40;
  if ((wrapBits & 2u) == 0) address |= 0x80;
}

}  // namespace RFW
