// Render objects: the shader core's unit of draw state (textures on up to
// eight stages, up to four shaders, blend, alpha-test, depth, stencil and
// colour-write state, and the render-layer slot that orders the draw), held
// by everyone else through 16-bit handles.
//
// One fixed pool of kMaxRenderObjects records. Objects are counted by
// reference; the last release parks an object until the end of the frame
// (FlushReleasedRenderObjects), so draws queued on it earlier in the frame
// still find it. Identical objects merge through ShareRenderObject.
//
// Bad requests get the null object's handle or change nothing: a full pool,
// a layer slot above 143, a stage of 8 or more, a release of a freed,
// pending or null handle. The 10-bit reference count never wraps: an object
// already held 1023 times is not merged into further. Main thread only.
#ifndef ZANVIL_SHADERCORE_OBJECTS_RENDER_OBJECTS_H_
#define ZANVIL_SHADERCORE_OBJECTS_RENDER_OBJECTS_H_

#include <cstdint>

namespace ShaderCore {

class EngineTexture;

using RenderObjectHandle = std::int16_t;

constexpr int kMaxRenderObjects = 8192;
constexpr int kLayerSlots = 144;
constexpr int kDefaultLayerSlot = 143;
constexpr std::uint32_t kRenderObjectTag = 0x454d4154;
constexpr std::uint32_t kMaxRenderObjectReferences = 1023;

struct TextureStage {
  EngineTexture* texture = nullptr;
  std::uint8_t filterByte = 0;
  std::uint8_t addressByte = 0;
  std::uint16_t textureIndex = 0;
  float lodBias = 0.0f;
};

struct RenderObject {
  std::uint32_t tag = 0;
  std::uint32_t blendWord = 0;
  std::uint32_t depthWord = 0;
  std::uint32_t stencilWord = 0;
  std::uint32_t writeMask = 0;
  std::uint32_t stateWord = 0;
  std::uint16_t handle = 0;
  std::uint16_t shareKey = 0;
  TextureStage stages[8];
  const void* pixelBlock = nullptr;
  std::uint16_t shaderSlots[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  RenderObject* sharePrev = nullptr;
  RenderObject* shareNext = nullptr;

  std::uint32_t UsedStages() const { return stateWord & 0x3FF; }
  std::uint32_t LayerSlot() const { return (stateWord >> 10) & 0xFF; }
  std::uint32_t ReferenceCount() const { return (stateWord >> 19) & 0x3FF; }
  std::uint32_t Type() const { return stateWord >> 30; }
  bool NeverShare() const { return (stateWord & (1u << 29)) != 0; }
  std::uint32_t BlendMode() const { return (blendWord >> 11) & 31; }
};

constexpr std::uint32_t kRenderObjectOrdered = 1;
constexpr std::uint32_t kRenderObjectBatched = 2;

// heap: the render framework's, kept by the pool (not used further).
void InitRenderObjects(void* heap);
void ResetRenderObjects();
void CreateDefaultRenderObjects();
// Drops the pool entirely (tests, and before a new InitRenderObjects).
void ShutdownRenderObjects();

RenderObjectHandle CreateRenderObject(EngineTexture* texture, std::uint32_t layerSlot, std::uint32_t kind,
                                      const char* shaderName);
RenderObject* GetRenderObject(RenderObjectHandle handle);
bool ReleaseRenderObject(RenderObjectHandle* handle);
void FlushReleasedRenderObjects();
RenderObjectHandle ShareRenderObject(RenderObjectHandle handle);
bool CompareRenderObjects(const RenderObject* a, const RenderObject* b);

void SetRenderObjectTexture(RenderObjectHandle handle, std::uint32_t stage, EngineTexture* texture);
void SetRenderObjectStageParam(RenderObjectHandle handle, std::uint32_t filterCode);
void SetRenderObjectShaderMode(RenderObjectHandle handle, std::uint32_t mode);
void SetRenderObjectBlendState(RenderObjectHandle handle, std::uint32_t alphaTest, std::uint32_t alphaCode,
                               std::uint32_t alphaRefHalf, std::uint32_t hasDepthCode,
                               std::uint32_t depthCode);
const char* GetRenderObjectShaderName(std::uint32_t slot, RenderObjectHandle handle);
void SetRenderObjectShader(RenderObjectHandle handle, std::uint32_t slot, const char* shaderName,
                           std::uint32_t shaderKind);
void ReleaseRenderObjectShaders(RenderObject* object);

RenderObjectHandle NullRenderObject();
RenderObjectHandle DefaultRenderObject();

// The lists the frame execution walks: the newest batched object of a layer
// slot and of a texture (-1: none), and each object's older neighbour.
RenderObjectHandle FirstRenderObjectOfSlot(std::uint32_t layerSlot);
RenderObjectHandle OlderRenderObjectInSlot(RenderObjectHandle handle);
RenderObjectHandle OlderRenderObjectOfTexture(RenderObjectHandle handle);
int RenderObjectsInSlot(std::uint32_t layerSlot);

struct RenderObjectStats {
  int live = 0;
  int highWater = 0;
  int created = 0;
  int failedCreations = 0;
  int stateMismatches = 0;
  int stageMismatches = 0;
  int shareKeyMismatches = 0;
  int merges = 0;
  int saturatedMerges = 0;
};
RenderObjectStats GetRenderObjectStats();

}  // namespace ShaderCore

#endif  // ZANVIL_SHADERCORE_OBJECTS_RENDER_OBJECTS_H_
