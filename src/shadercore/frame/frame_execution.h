// Frame execution: BeginFrame opens a frame (frame memory, command lists,
// dynamic buffers, render targets), the game records into it, and EndFrame
// runs it in a fixed order and presents: layer slot by slot in the draw
// order, within a slot first the batched render objects grouped by their
// stage-0 texture (each object's commands target by target in slot order),
// then the slot's ordered commands in submission order. Render-object state,
// textures, targets and shader constants reach the device only when they
// differ from what was sent last.
//
// Refusals: a strip of more than 8 vertices, and a bone palette of more than
// 128 bones or beyond the device's vertex registers, draw nothing (counted in
// GetExecutionStats). Commands on objects whose stage-0 texture is not ready
// are skipped. Main thread only.
#ifndef ZANVIL_SHADERCORE_FRAME_FRAME_EXECUTION_H_
#define ZANVIL_SHADERCORE_FRAME_FRAME_EXECUTION_H_

#include <cstdint>

#include "shadercore/frame/frame_memory.h"
#include "shadercore/objects/render_objects.h"

namespace ShaderCore {

struct BlendModeRecord {
  std::int32_t id = 0;
  std::uint32_t source = 2, destination = 1;
  std::uint32_t enable = 0;
  std::uint32_t wrap[8] = {};
  std::uint32_t operation = 1;
  std::uint32_t combiners[6] = {5, 0, 2, 4, 0, 2};
};

struct AlphaFuncRecord {
  std::int32_t id = 0;
  std::uint32_t enable = 0;
  std::uint32_t function = 8;
};

constexpr int kBlendModes = 31;
constexpr int kMaxStripVertices = 8;

// Starts the frame execution on the device: render-state tables, built-in
// shaders and the strip buffer; installs the device's reset and strip
// functions. Call after Start and the device; idempotent.
void StartFrameExecution();
void StopFrameExecution();

bool BeginFrame();
// RenderFrame, then the frame is closed; false when no frame was open.
bool EndFrame(int flags = 0);
void RenderFrame();
void DrawLayers();
bool IsFrameOpen();
// The frame number (frames presented).
std::uint32_t FrameCount();

void ExecuteDrawCommand(const DrawCommand* command, const void* primitive, std::uint32_t flags,
                        int targetSlot, const RenderObject* object);
void ApplyRenderObjectState(const RenderObject* object);
void ApplyRenderObjectStateFull(const RenderObject* object);
void ApplyBlendMode(const BlendModeRecord& record);
void ApplyBlendModeFull(const BlendModeRecord& record);
void ApplyRenderObjectTextures(std::uint32_t stageMask, const TextureStage* stages, bool bindTextures);
void SetupRenderTarget(RenderTarget* target);
void ResolveTargetToTexture(EngineTexture* texture, const std::uint16_t sourceRect[4],
                            const std::uint16_t destRect[4]);
void ResetRenderStateTables();
void ResetFrameConstants();
void SetCullMode(std::uint32_t flags);
// values: per vertex the position (3 floats) with layout 1, a colour with
// 4, u and v with 8.
bool DrawImmediateStrip(const std::uint32_t* values, std::uint32_t layoutFlags, std::uint32_t count);
void SetSkipDrawFrames(std::int32_t count);
bool IsDeviceAvailable();

// The draw order the render framework writes each frame (reset to 0..143).
void SetDrawOrder(const std::uint8_t* slots, int count);
// Register 22's first component.
void SetFrameTime(float time);
// The shadow-map texture for dual-shader draws (null: none).
void SetShadowMapTexture(EngineTexture* texture);
void SetGlobalLodBias(float bias);
const BlendModeRecord& GetBlendModeRecord(int mode);
// Converts a stored colour (alpha 128 = opaque) to the device's ARGB.
std::uint32_t DeviceColour(std::uint32_t stored);

struct ExecutionStats {
  int commandsExecuted = 0;
  int draws = 0;
  int skippedNotReady = 0;
  int refusedStrips = 0;
  int refusedPalettes = 0;
};
ExecutionStats GetExecutionStats();

namespace test {
int RenderTargetCount();
int CurrentRenderTarget();
}  // namespace test

}  // namespace ShaderCore

#endif  // ZANVIL_SHADERCORE_FRAME_FRAME_EXECUTION_H_
