// Private to the frame library: the frame-memory record that the memory,
// submission and execution files share.
#ifndef ZANVIL_SHADERCORE_FRAME_FRAME_STATE_INTERNAL_H_
#define ZANVIL_SHADERCORE_FRAME_FRAME_STATE_INTERNAL_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "framework/math/vector_maths.h"
#include "shadercore/frame/frame_memory.h"
#include "shadercore/objects/render_objects.h"

namespace ShaderCore {
namespace internal {

struct FrameState {
  using TargetLists = std::array<std::array<DrawCommand*, kMaxRenderObjects>, kRenderTargetSlots>;

  bool initialised = false;
  bool frameOpen = false;
  void* ownedBlock = nullptr;
  std::size_t ownedSize = 0;
  std::uint8_t* halves[2] = {};
  std::size_t halfSize = 0;
  std::uint8_t* cursor = nullptr;
  std::uint8_t* end = nullptr;  // the guard words
  std::uint8_t* frameStart = nullptr;
  std::uint8_t* textureUse[2] = {};
  float* identity = nullptr;
  std::uint32_t frameNumber = 0;
  std::uint32_t oldestInFlight = 0;
  std::uint32_t framesDrawn = 0;
  float lodBias = 0.0f;

  std::array<RenderTarget, kRenderTargetSlots> targets{};
  std::uint32_t usedMask = 0;
  int currentTarget = 0;
  std::array<cMatrix, kRenderTargetSlots> pixelProjection{};
  std::array<cMatrix, kRenderTargetSlots> cameraProjection{};
  std::array<cMatrix, kRenderTargetSlots> cullViewProjection{};
  std::array<bool, kRenderTargetSlots> perspective{};

  std::unique_ptr<TargetLists> heads;
  std::unique_ptr<TargetLists> tails;
  std::array<std::uint8_t, kMaxRenderObjects> targetBits{};
  std::array<OrderedDrawCommand*, kLayerSlots> orderedHead{};
  std::array<OrderedDrawCommand*, kLayerSlots> orderedTail{};

  FrameMemoryStats stats;
};

FrameState& F();
// BeginFrame's part: the half of this frame number laid out afresh.
void LayOutFrameHalf();
void ResetCommandLists();

}  // namespace internal
}  // namespace ShaderCore

#endif  // ZANVIL_SHADERCORE_FRAME_FRAME_STATE_INTERNAL_H_
