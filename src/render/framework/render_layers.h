// Render layers and slots. A render layer is a named group of slots with a
// place in the frame's draw order ("WORLD", "GLASS", "FE", ...); a slot is
// one signed 16-bit sort key inside one layer and one of three draw lists.
// Owners of render objects ask for the layer by name, then the slot by key,
// and hand the slot index to ShaderCore::CreateRenderObject. Once per frame
// BuildDrawOrder hands the shader core the slots in drawing order: list 0
// layer by layer, then list 1 merged over all layers by key (earlier layers
// win ties), then list 2 layer by layer.
//
// Fixed storage: 32 layers, 143 slots (index 143 belongs to the shader
// core's default objects). A 33rd layer is refused with null, an exhausted
// slot pool answers 0xffff (which the shader core refuses as a slot), and a
// null layer or name is refused. Main thread only.
#ifndef ZANVIL_RENDER_FRAMEWORK_RENDER_LAYERS_H_
#define ZANVIL_RENDER_FRAMEWORK_RENDER_LAYERS_H_

#include <cstdint>

#include "shadercore/objects/render_objects.h"

namespace RFW {

constexpr int kMaxRenderLayers = 32;
constexpr int kStandardRenderLayers = 24;
constexpr int kLayerSlotCount = 143;
constexpr std::uint16_t kNoLayerSlot = 0xffff;

struct LayerSlot;

struct RenderLayer {
  char name[32];
  std::int32_t index;
  std::int32_t slotCount;
  std::int32_t fixedList;  // -1: the caller of GetSlot chooses
  LayerSlot* lists[3];
  RenderLayer* next;
  LayerSlot* mergeCursor;
  RenderLayer* mergeNext;
};

struct LayerSlot {
  LayerSlot* next;
  RenderLayer* layer;
  std::int16_t key;
  std::uint16_t index;
  std::int32_t list;  // -1 when free
  std::int32_t drawPosition;
};

namespace RenderLayers {

// Empties the slot pool and creates the 24 standard layers.
void Init();
RenderLayer* FindOrCreate(const char* name, std::int32_t fixedList);
std::uint16_t GetSlot(RenderLayer* layer, std::int16_t key, std::int32_t list);
std::uint16_t AllocSlot();
void FreeSlot(std::uint16_t slot, RenderLayer* layer);
// Releases through the shader core and frees the slot once no live object
// uses it. Returns the shader core's answer.
bool ReleaseRenderObject(ShaderCore::RenderObjectHandle& handle);
void BuildDrawOrder();
std::int32_t IndexOf(const char* name);
bool Exists(const char* name);
// The layer count at the last BuildDrawOrder.
std::int32_t BuiltLayerCount();
std::int32_t LayerCount();
RenderLayer* First();
// The slot record (null outside 0..142).
const LayerSlot* Slot(std::uint16_t index);
// The draw order of the last build: slot indices and their count.
const std::uint8_t* DrawOrder(int* count);

}  // namespace RenderLayers

// Clamp in U unless bit 0 of wrapBits, clamp in V unless bit 1.
void SetStageWrap(std::uint32_t wrapBits, std::uint32_t stage, ShaderCore::RenderObjectHandle handle);

}  // namespace RFW

#endif  // ZANVIL_RENDER_FRAMEWORK_RENDER_LAYERS_H_
