// Frame memory, draw commands and render targets. Everything drawn in a
// frame is recorded first: matrices, constant blocks and draw commands go
// into one half of the frame-memory block (the halves alternate by frame
// number), and commands are queued on their render object for the render
// target current at submission. The frame execution runs them at the end of
// the frame.
//
// Frame memory is bounds-checked: an allocation that does not fit in the
// half returns null and is counted; a command that does not fit is dropped
// and counted (GetFrameMemoryStats), so callers simply skip the draw.
// Render targets are declared by name every frame into eight slots; names of
// more than 64 characters, a zero height and a ninth target are refused
// with -1, and slots outside 0..7 are ignored everywhere. Main thread only.
#ifndef ZANVIL_SHADERCORE_FRAME_FRAME_MEMORY_H_
#define ZANVIL_SHADERCORE_FRAME_FRAME_MEMORY_H_

#include <cstddef>
#include <cstdint>

#include "framework/math/vector_maths.h"
#include "shadercore/objects/render_objects.h"

class ITaggedAllocator;

namespace ShaderCore {

struct Primitive;
struct RenderSurfaceEntry;
class EngineTexture;

constexpr int kRenderTargetSlots = 8;
constexpr int kMaxTargetName = 64;

// Command flags (see the frame execution).
enum CommandFlag : std::uint32_t {
  kCommandSkinned = 0x1,
  kCommandBlockC = 0x2,
  kCommandLit = 0x4,
  kCommandColour = 0x8,
  kCommandNoClip = 0x10,
  kCommandNoCull = 0x20,
  kCommandCullClockwise = 0x400,
  kCommandColour2 = 0x800,
  kCommandLightSet = 0x1000,
  kCommandColourBlock = 0x40000,
  kCommandSkinShaders = 0x01000000,
  kCommandEmpty = 0x08000000,
  kCommandShaderFlag = 0x20000000,
  kCommandScreenSpace = 0x40000000,
  kCommandResolve = 0x80000000,
};
constexpr std::uint32_t kLongFormFlags = 0xbfff7bcfu;

struct DrawCommand {
  const float* matrix = nullptr;
  std::uint32_t flags = 0;
  const void* primitive = nullptr;  // a Primitive, a matrix-palette block, or null
  DrawCommand* next = nullptr;
  // Long form from here.
  std::uint32_t colour = 0;
  const void* colourBlock = nullptr;  // with kCommandColourBlock
  const float* lightSet = nullptr;
  const float* blockB = nullptr;
  const float* blockC = nullptr;
  const void* blockD = nullptr;
  const float* blockE = nullptr;
  std::uint16_t blockEScalar = 0;
};

// What a command on an ordered object carries after the long-form fields.
struct OrderedDrawCommand {
  DrawCommand command;
  std::uint16_t handle = 0;
  std::uint16_t flagsHigh = 0;
  std::int32_t target = 0;
};

constexpr std::size_t kShortCommandBytes = offsetof(DrawCommand, colour);
inline bool IsLongForm(std::uint32_t flags) { return (flags & kLongFormFlags) != 0; }

struct MatrixPaletteEntry {
  const Primitive* primitive;
  std::uint32_t flags;
};

struct RenderTarget {
  std::int32_t x = 0, y = 0;
  std::int32_t width = 0, height = 0;
  std::int32_t format = 0;
  std::int32_t extra = 0;
  RenderSurfaceEntry* surface = nullptr;
  std::uint8_t widthLog2 = 0, heightLog2 = 0;
  std::uint32_t flags = 0;
  std::uint32_t clearColour = 0;
  std::int32_t renderWidth = 0, renderHeight = 0;
  std::uint32_t viewColour = 0x80808080u;
  float scaleX = 1.0f, scaleY = 1.0f;
  RenderTarget* parent = nullptr;
  char name[kMaxTargetName + 1] = {};
};

enum RenderTargetFlag : std::uint32_t {
  kTargetChild = 0x1,
  kTargetClearDepth = 0x2,
  kTargetClearColour = 0x4,
  kTargetBackBuffer = 0x10,
  kTargetRenderSize = 0x20,
};

// Frame memory.
bool Start(std::uint32_t memorySize, ITaggedAllocator* allocator);
bool InitFrameMemory(std::uint32_t size, void* block);
void Shutdown();
bool IsStarted();
void AlignScratch();
// Aligns to `alignment` (a power of two) and takes size bytes; null when the
// half has no room.
void* AllocFrame(std::size_t size, std::size_t alignment = 16);
const float* AllocFrameMatrix(const cMatrix& matrix);
const float* AllocFrameMatrixFromBasis(const cMatrix& rows, const cVector& row3, const cVector& column);
const float* AllocFrameMatrix3x4(const cMatrix& matrix);
void* AllocFrameVectors(std::uint32_t count, const cVector* vectors);
const void* SubmitMatrixPalette(const Primitive* const* primitives, const std::uint32_t* flags,
                                std::uint32_t count);
const float* FrameIdentityMatrix();
std::uint32_t GetFrameNumber();
std::uint32_t GetOldestFrameInFlight();
bool IsTextureUsedRecently(const EngineTexture* texture);
// The frame's texture-use byte of a texture slot (0 out of range).
std::uint8_t TextureUseByte(std::uint32_t slot);
void MarkTextureUse(const EngineTexture* texture, std::uint8_t value);

struct FrameMemoryStats {
  std::size_t halfSize = 0;
  std::size_t usedThisFrame = 0;
  int refusedAllocations = 0;
  int droppedCommands = 0;
};
FrameMemoryStats GetFrameMemoryStats();

// Draw commands.
void SubmitDrawCommand(RenderObjectHandle handle, DrawCommand* command);
void SubmitPrimitive(std::uint32_t flags, RenderObjectHandle handle, const Primitive* primitive);
void SubmitMeshDraw(std::uint32_t flags, DrawCommand* command, RenderObjectHandle handle1,
                    RenderObjectHandle handle2, const Primitive* primitive2, const float* matrix2,
                    const float* bones, const void* palette, const float* blockB2, std::uint32_t colour2);
void SubmitTargetResolve(RenderObjectHandle handle);
void SubmitEmptyCommand(RenderObjectHandle handle);

// Render targets.
int CreateRenderTarget(const char* name, int x, int y, int width, int height, std::uint32_t flags,
                       int parentSlot, int format, int extra, int renderWidth, int renderHeight);
int FindRenderTarget(const char* name);
void SetRenderTarget(int slot);
void SetTargetMatrices(int slot, const cMatrix* first, const cMatrix* viewProjection, const cMatrix* third);
int GetCurrentRenderTarget();
int GetRenderTargetWidth(int slot);
int GetRenderTargetHeight(int slot);
std::uint32_t GetSurfaceClearColour(int slot);
void GetSurfaceRect(int slot, std::int16_t out[4]);
void ClearRenderTargetUse();
int FirstFreeRenderTarget();
// The slot's record when declared this frame (null otherwise).
RenderTarget* GetRenderTarget(int slot);
std::uint32_t UsedTargetMask();
// The slot's pixel projection, camera projection and culling view-projection.
const cMatrix& PixelProjection(int slot);
cMatrix& CameraProjection(int slot);
bool& CameraIsPerspective(int slot);
const cMatrix& CullViewProjection(int slot);

}  // namespace ShaderCore

#endif  // ZANVIL_SHADERCORE_FRAME_FRAME_MEMORY_H_
