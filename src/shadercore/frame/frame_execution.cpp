/*
 * Draws the frame that was queued as commands per render object and target. BeginFrame opens the
 * scene and clears the lists, and EndFrame runs RenderFrame, which draws the layers, presents, and
 * empties the release queues. DrawLayers walks the layer slots, applies each object's textures and
 * state, selects the target and hands every command to ExecuteDrawCommand, which sends shader
 * constants and then the primitive. One shared Execution record remembers what was last sent, by
 * address or number, so repeats are skipped; code that changes the device by another way must make
 * it forget. StartFrameExecution must come first.
 */
#include "shadercore/frame/frame_execution.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/d3d9/device.h"
#include "platform/d3d9/shader_programs.h"
#include "shadercore/device/device.h"
#include "shadercore/device/state_cache.h"
#include "shadercore/frame/frame_internal.h"
#include "shadercore/frame/frame_memory.h"
#include "shadercore/frame/frame_state_internal.h"
#include "shadercore/frame/primitive_builder.h"
#include "shadercore/frame/projections.h"
#include "shadercore/frame/vertex_shaders.h"
#include "shadercore/shaders/shader_table.h"
#include "shadercore/textures/texture_manager.h"

namespace ShaderCore {

namespace d3d9 = platform::d3d9;
using internal::F;

namespace {

// Four position floats (16 bytes), a colour (4) and two texture coordinates (8), as
// DrawImmediateStrip writes them.
constexpr std::uint32_t kStripVertexBytes = 28;
// First vertex constant register of the bone palette; each bone takes three registers from here.
constexpr std::uint32_t kPaletteRegister = 48;

// D3D blend factors.
enum : std::uint32_t {
  kZero = 1,
  kOne = 2,
  kSrcColour = 3,
  kSrcAlpha = 5,
  kInvSrcAlpha = 6,
  kDestAlpha = 7,
  kInvDestAlpha = 8,
  kDestColour = 9
};
enum : std::uint32_t { kAdd = 1, kSubtract = 2, kRevSubtract = 3 };

// One blend mode in device terms. needsDestAlpha marks modes that depend on alpha stored in the
// target, which a 16-bit colour depth replaces in ResetRenderStateTables.
struct ModeRow {
  std::uint32_t source, destination, operation;
  bool needsDestAlpha;
};
// Indexed by the blend mode number of a render object, so the order of the rows must not change.
constexpr ModeRow kModes[kBlendModes] = {
    {kOne, kZero, kAdd, false},
    {kOne, kZero, kAdd, false},
    {kSrcAlpha, kInvSrcAlpha, kAdd, false},
    {kSrcAlpha, kInvSrcAlpha, kAdd, false},
    {kOne, kZero, kAdd, true},
    {kDestAlpha, kInvDestAlpha, kAdd, true},
    {kDestAlpha, kInvDestAlpha, kAdd, true},
    {kSrcAlpha, kOne, kAdd, false},
    {kDestAlpha, kOne, kAdd, true},
    {kSrcAlpha, kOne, kRevSubtract, false},
    {kDestAlpha, kZero, kAdd, true},
    {kSrcAlpha, kDestAlpha, kAdd, false},
    {kSrcAlpha, kOne, kAdd, false},
    {kDestAlpha, kOne, kAdd, true},
    {kOne, kZero, kAdd, false},
    {kInvSrcAlpha, kSrcAlpha, kAdd, false},
    {kInvSrcAlpha, kSrcAlpha, kAdd, false},
    {kInvDestAlpha, kDestAlpha, kAdd, true},
    {kInvDestAlpha, kDestAlpha, kAdd, true},
    {kDestColour, kInvSrcAlpha, kAdd, false},
    {kDestColour, kSrcColour, kAdd, false},
    {kOne, kSrcAlpha, kAdd, false},
    {kOne, kSrcAlpha, kAdd, false},
    {kZero, kOne, kAdd, false},
    {kOne, kOne, kSubtract, false},
    {kOne, kOne, kRevSubtract, false},
    {kOne, kOne, kAdd, false},
    {kZero, kInvSrcAlpha, kAdd, false},
    {kOne, kOne, kAdd, false},
    {kOne, kZero, kAdd, false},
    {kOne, kZero, kAdd, false},
};
// Device comparison numbers by the 3-bit alpha code: 8 is always, 2 less, 3 equal, 4 less or
// equal, 7 greater or equal, 5 greater, 6 not equal.
constexpr std::uint32_t kAlphaFunctions[8] = {8, 8, 2, 3, 4, 7, 5, 6};
// The same device numbers, indexed by the 3-bit depth code in bits 17 to 19 of the depth word:
// code 0 is never, code 2 less or equal.
constexpr std::uint32_t kDepthFunctions[8] = {1, 8, 4, 2, 7, 5, 3, 8};

// The module's whole state: the tables built at start, the settings of the frame, the resources
// owned here, and the memory of what the device was last given.
struct Execution {
  bool started = false;
  std::array<BlendModeRecord, kBlendModes> blendModes{};
  std::array<AlphaFuncRecord, 11> alphaFuncs{};
  BlendModeRecord currentBlend;
  std::array<std::uint8_t, kLayerSlots> drawOrder{};
  int drawOrderCount = kLayerSlots;
  bool drawingEnabled = true;
  float frameTime = 0.0f;
  // Borrowed from the caller of SetShadowMapTexture; it is not released here.
  EngineTexture* shadowMap = nullptr;
  d3d9::VertexBuffer* stripBuffer = nullptr;
  // Owned. It stays null when its creation failed, and binding it then binds no pixel shader.
  d3d9::Shader* defaultPixelShader = nullptr;
  ExecutionStats stats;

  // The draw-state cache.
  std::uint32_t flags = 0xFFFFFFFFu;
  // The flags of the draw before the current one, so that SendColours can see which bits changed.
  std::uint32_t lastFlags = 0xFFFFFFFFu;
  // These are compared by address only. Data changed in place behind a remembered pointer is not
  // sent again until the pointer is forgotten.
  const float* matrix = nullptr;
  const float* lightSet = nullptr;
  const float* blockB = nullptr;
  const float* blockC = nullptr;
  const void* blockD = nullptr;
  const float* blockE = nullptr;
  std::uint32_t colour = 0x80808080u;
  std::uint32_t colour2 = 0x80808080u;
  // An address no block has, so that even a null block counts as a change the first time.
  const void* pixelBlock = reinterpret_cast<const void*>(1);
  std::uint32_t format = 0xFFFFFFFFu;
  bool formatKnown = false;
  // -1 means that no target is set up, so the next draw must call SetupRenderTarget.
  int currentTarget = -1;
  const RenderObject* orderedObject = nullptr;
  // Record ids start at 0, so the negative start values here and below match none and force the
  // next record to be sent.
  std::int32_t blendId = -8;
  std::int32_t alphaId = -9;
  bool shaderAlphaFlag = false;
  // The device texture on sampler 8: a render-target texture's changes when
  // it is resolved, so the record alone does not tell.
  d3d9::BaseTexture* sampler8 = nullptr;
  bool fallbackDrawing = true;
};

Execution& X() {
  static Execution x;
  return x;
}

// Device states are 32-bit integers, so a float is passed as its bit pattern: 1.0f becomes
// 0x3F800000.
std::uint32_t FloatBits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

void SendVertex(std::uint32_t reg, const float* data, std::uint32_t count = 1) {
  SetVertexShaderConstants(reg, data, count);
}

void SendPixel(std::uint32_t reg, const float* data, std::uint32_t count = 1) {
  SetPixelShaderConstants(reg, data, count);
}

// Makes the next draw send everything again. Needed whenever the constants on the device may
// differ from what is remembered, as after a device reset. The current target and sampler 8 are
// not touched.
void ForgetDrawState() {
  Execution& x = X();
  x.flags = x.lastFlags = 0xFFFFFFFFu;
  x.matrix = x.lightSet = x.blockB = x.blockC = x.blockE = nullptr;
  x.blockD = nullptr;
  x.colour = x.colour2 = 0x80808080u;
  x.pixelBlock = reinterpret_cast<const void*>(1);
  x.formatKnown = false;
  x.orderedObject = nullptr;
  x.blendId = -8;
  x.alphaId = -9;
}

// Null for a null object; otherwise whatever the shader table gives for that slot.
const Shader* SlotShader(const RenderObject* o, int slot) {
  return o == nullptr ? nullptr : GetShaderEntry(o->shaderSlots[slot]);
}

bool ShaderFlag(const RenderObject* o) {
  const Shader* s = SlotShader(o, 0);
  return s != nullptr && s->flags != 0;
}

// The table's pixel shader, or ours when the table has none for it.
void BindPixelShader(std::uint16_t index) {
  d3d9::Shader* shader = GetPixelShaderObject(index);
  if (shader == nullptr) shader = X().defaultPixelShader;
  SetPixelShader(shader);
}

// Skips a block already applied, by address. SetupRenderTarget and ForgetDrawState reset the
// memory, so the block is sent again after them.
void BindPixelBlock(const void* block) {
  Execution& x = X();
  if (block == x.pixelBlock) return;
  ApplyShaderConstantBlock(block);
  x.pixelBlock = block;
}

// The top two bits of the texture state: 0 is not ready and its object is skipped, 1 and 2 wait
// for a resolve, 3 is ready. No texture counts as ready, so untextured objects are drawn.
std::uint32_t TextureReadiness(const EngineTexture* t) {
  return t == nullptr ? 3u : (t->block.textureState >> 14) & 3u;
}

void SetReadiness(EngineTexture* t, std::uint32_t state) {
  if (t == nullptr) return;
  // Keeps the lower 14 bits. The state must be 0 to 3, as higher bits are cut off by the cast.
  t->block.textureState = static_cast<std::uint16_t>((t->block.textureState & 0x3FFF) | (state << 14));
}

d3d9::BaseTexture* DeviceTextureOf(EngineTexture* t) {
  return t == nullptr ? nullptr : t->block.deviceTexture;
}

void CreateStripBuffer() {
  Execution& x = X();
  d3d9::Device* device = GetD3DDevice();
  // An existing buffer is kept, so this may be called both at start and after a device reset.
  if (x.stripBuffer != nullptr || device == nullptr) return;
  if (device->CreateVertexBuffer(kMaxStripVertices * kStripVertexBytes,
                                 d3d9::kUsageWriteOnly | d3d9::kUsageDynamic | BufferUsageFlags(), 0,
                                 HardwareVertexProcessing() ? d3d9::kPoolDefault : d3d9::kPoolSystemMem,
                                 &x.stripBuffer) != d3d9::kOk) {
    x.stripBuffer = nullptr;
  }
}

// Called before a device reset, which Direct3D 9 refuses while default-pool resources are alive.
// The targets drop their surface pointers because the surface entries are released here.
void ReleaseDefaultPool() {
  Execution& x = X();
  if (x.stripBuffer != nullptr) x.stripBuffer->Release();
  x.stripBuffer = nullptr;
  ReleaseDynamicBuffers();
  RenderSurfaceManager::ReleaseAll();
  for (RenderTarget& t : F().targets) t.surface = nullptr;
}

// Called after a device reset. The tables are rebuilt because they depend on the colour depth, and
// the draw state is forgotten because the device has lost it.
void RestoreDefaultPool() {
  CreateStripBuffer();
  ResetRenderStateTables();
  ForgetDrawState();
}

// Sends the command's colours as vertex registers 4 to 6 and pixel registers 12 and 13. It runs
// before the primitive is drawn, because it compares the new format with that of the last
// successful draw.
void SendColours(const DrawCommand* c, std::uint32_t flags, std::uint32_t format) {
  Execution& x = X();
  const bool longForm = IsLongForm(flags);
  const std::uint32_t colour = longForm ? c->colour : 0;
  // Skipped when the relevant flag bits, the colours in use and bits 0xc of the format are all as
  // they were. An unknown format always forces the send.
  const bool recompute = ((flags ^ x.lastFlags) & 0x80c) != 0 ||
                         ((flags & kCommandColour) && colour != x.colour) ||
                         ((flags & kCommandColour2) && colour != x.colour2) || !x.formatKnown ||
                         ((format ^ x.format) & 0xc) != 0;
  if (!recompute) return;
  // Exactly one of the first two values is 1. A format with bits 0xc or a lit command picks the
  // first, but a command colour switches back to the second.
  float selector[4] = {0, 1, 0, 0};
  if ((format & 0xc) || (flags & kCommandLit)) selector[0] = 1, selector[1] = 0;
  float material[4], second[4] = {1, 1, 1, 1};
  float pixel[8] = {1, 1, 1, 1, 0, 0, 0, 0};
  if (flags & kCommandColour) {
    // Red is the lowest byte. Colour channels are divided by 255 but alpha by 128, so an alpha of
    // 128 means 1.0 and 255 nearly 2.
    material[0] = (colour & 255) / 255.0f;
    material[1] = ((colour >> 8) & 255) / 255.0f;
    material[2] = ((colour >> 16) & 255) / 255.0f;
    material[3] = (colour >> 24) / 128.0f;
    // With a command colour the first pixel register becomes zero and the second holds the colour;
    // without one they stay at ones and zeros.
    std::memset(pixel, 0, 16);
    std::memcpy(pixel + 4, material, 16);
    selector[0] = 0;
    selector[1] = 1;
    x.colour = colour;
  } else {
    material[0] = material[1] = material[2] = material[3] = 128.0f / 255.0f;
  }
  if (flags & kCommandColour2) {
    // Here all four channels use 128 as 1.0, so 0x80808080 gives four ones. This comes second and
    // replaces the pixel values set for kCommandColour.
    for (int i = 0; i < 4; ++i) second[i] = ((colour >> (8 * i)) & 255) / 128.0f;
    std::memcpy(pixel, second, 16);
    std::memset(pixel + 4, 0, 16);
    x.colour2 = colour;
  }
  const float registers[12] = {material[0], material[1], material[2], material[3], selector[0], selector[1],
                               0,           0,           second[0],   second[1],   second[2],   second[3]};
  SendVertex(4, registers, 3);
  SendPixel(12, pixel, 2);
}

// Sends one scale for each of four coordinate sets. Bit 0x10 shifted by the set gives 1/4096, bit
// 0x100 shifted likewise gives 1, neither gives 0. Format 0x210 yields 1/4096, 1, 0, 0.
void SendSetScales(std::uint32_t format) {
  float scales[4];
  for (int i = 0; i < 4; ++i) {
    scales[i] = (format & (0x10u << i)) ? 1.0f / 4096.0f : (format & (0x100u << i)) ? 1.0f : 0.0f;
  }
  SendVertex(17, scales);
}

// Binds the shader and buffers for one primitive and draws it. An empty primitive, or one without
// a real vertex buffer, draws nothing.
void DrawPrimitiveRecord(const Primitive* p, std::uint32_t flags, bool shaderFlag, bool fallback) {
  Execution& x = X();
  d3d9::Device* device = GetD3DDevice();
  if (device == nullptr || p->primitiveCount == 0) return;
  if (!fallback) SendSetScales(p->batchFormat);
  if (p->vertexBuffer == kNoBuffer || p->vertexBuffer == kWorkAreaHandle) return;
  if (fallback) {
    x.fallbackDrawing = SelectVertexShader(p->batchFormat, 0, 0, true, flags);
    if (!x.fallbackDrawing) return;
    internal::BoundStreams& b = internal::Bound();
    // The stream is bound only when buffer or stride differ. The memory changes only on success,
    // so a failed bind is tried again at the next draw.
    if (b.vertexBuffer != p->vertexBuffer || b.stride != p->stride) {
      if (SetStreamSourceByHandle(p->vertexBuffer, p->stride, 0, 0)) {
        b.vertexBuffer = p->vertexBuffer;
        b.stride = p->stride;
      }
    }
  } else {
    SelectVertexShader(p->batchFormat, 1, shaderFlag ? 1 : 0, false, flags);
    BindVertexStreams(p->batchFormat, 1, p->vertexBuffer, p->stride, kNoBuffer, 0);
  }
  d3d9::Result result;
  // Without indices, baseVertex is the first vertex to draw; with them it is added to every index.
  if (p->indexBuffer == kNoBuffer) {
    result = device->DrawPrimitive(p->type & 0x7F, p->baseVertex, p->primitiveCount);
  } else {
    internal::BoundStreams& b = internal::Bound();
    if (b.indexBuffer != p->indexBuffer && SetIndicesByHandle(p->indexBuffer)) b.indexBuffer = p->indexBuffer;
    // While the skip count is not zero, indexed draws on the shader path are left out; RenderFrame
    // counts it down once per frame.
    if (!fallback && SkipDrawFrames() != 0) return;
    result = device->DrawIndexedPrimitive(p->type & 0x7F, p->baseVertex, 0, p->vertexCount, p->startIndex,
                                          p->primitiveCount);
  }
  // Only a successful draw updates the format that SendColours compares with.
  if (result == d3d9::kOk) {
    ++x.stats.draws;
    x.format = p->batchFormat;
    x.formatKnown = true;
  }
}

// Sends the matrices a skinned draw needs. The first byte of blockD is the bone count and the
// bytes after it are indices into blockC, an array of 16-float matrices. A false result makes the
// caller drop the draw.
bool SendBonePalette(const DrawCommand* c) {
  Execution& x = X();
  const auto* palette = static_cast<const std::uint8_t*>(c->blockD);
  if (palette == nullptr || c->blockC == nullptr) return false;
  const std::uint32_t count = palette[0];
  const d3d9::Caps* caps = GetDeviceCaps();
  const std::uint32_t registers = caps != nullptr ? caps->max_vertex_shader_constants : 256;
  // The palette must fit above register 48. With 256 registers 69 bones end at 255 and pass, while
  // 70 would need 258 and are refused, even where kMaxPaletteBones allows more.
  if (count > kMaxPaletteBones || kPaletteRegister + 3 * count > registers) {
    ++x.stats.refusedPalettes;
    CountRefusedPalette();
    return false;
  }
  float rows[3 * 4 * kMaxPaletteBones];
  for (std::uint32_t i = 0; i < count; ++i) {
    const float* m = c->blockC + 16 * palette[1 + i];
    for (int r = 0; r < 3; ++r) {
      // Turns the matrix so that each register holds one column of the source. The translation in
      // m[12] to m[14] ends up as the fourth value of each row, and the source's last column is
      // dropped.
      for (int col = 0; col < 4; ++col) rows[12 * i + 4 * r + col] = m[4 * col + r];
    }
  }
  // An empty palette sends nothing but still counts as success, so the draw goes ahead.
  if (count != 0) SendVertex(kPaletteRegister, rows, 3 * count);
  return true;
}

}  // namespace

// ---- start and stop ----

void StartFrameExecution() {
  Execution& x = X();
  d3d9::Device* device = GetD3DDevice();
  // A second call does nothing, and without a device nothing is marked as started, so the call can
  // be repeated later.
  if (x.started || device == nullptr) return;
  CreateBuiltinShaders();
  const auto code = d3d9::MakeProgramCode(true, d3d9::kProgramModulate, 0);
  if (device->CreatePixelShader(code.data(), code.size(), &x.defaultPixelShader) != d3d9::kOk) {
    x.defaultPixelShader = nullptr;
  }
  CreateStripBuffer();
  ResetRenderStateTables();
  // From here on a device reset calls back into this code to release and rebuild the default-pool
  // resources.
  SetDeviceResetFunctions(&ReleaseDefaultPool, &RestoreDefaultPool);
  SetStripBindFunction(&BindStripShader);
  x.started = true;
}

void StopFrameExecution() {
  Execution& x = X();
  // The callbacks go first, so that neither a reset nor a strip bind can reach resources that are
  // being released.
  SetDeviceResetFunctions(nullptr, nullptr);
  SetStripBindFunction(nullptr);
  if (x.stripBuffer != nullptr) x.stripBuffer->Release();
  if (x.defaultPixelShader != nullptr) {
    // Must come before the release: a later shader at the same address would otherwise be taken
    // for the current one and not sent.
    ForgetShader(x.defaultPixelShader);
    x.defaultPixelShader->Release();
  }
  // Returns every field to its start value, including the statistics and the started flag, so
  // execution can be started again.
  x = Execution();
}

// ---- the frame ----

bool BeginFrame() {
  internal::FrameState& f = F();
  Execution& x = X();
  // Frames do not nest: a second call before EndFrame fails without changing anything.
  if (f.frameOpen || !f.initialised) return false;
  if (!BeginScene()) return false;
  internal::LayOutFrameHalf();
  ClearRenderTargetUse();
  internal::ResetCommandLists();
  // The draw order returns to slot order each frame, so SetDrawOrder has to be called between
  // BeginFrame and EndFrame to have an effect.
  for (int i = 0; i < kLayerSlots; ++i) x.drawOrder[i] = static_cast<std::uint8_t>(i);
  x.drawOrderCount = kLayerSlots;
  f.frameOpen = true;
  ResetDynamicBuffers();
  MarkPrimitiveAllocator();
  ResetFrameConstants();
  RenderSurfaceManager::ClearInUse();
  // All three memories are dropped, so the frame's first draw sends its constants, streams and
  // vertex shader state whatever the previous frame left.
  ForgetDrawState();
  ForgetBoundStreams();
  ForgetVertexShaderState();
  f.currentTarget = 0;
  x.drawingEnabled = true;
  return true;
}

// The argument is not used. The frame counts as open until RenderFrame has returned.
bool EndFrame(int) {
  if (!F().frameOpen) return false;
  RenderFrame();
  F().frameOpen = false;
  return true;
}

bool IsFrameOpen() { return F().frameOpen; }
std::uint32_t FrameCount() { return F().frameNumber; }

void RenderFrame() {
  internal::FrameState& f = F();
  Execution& x = X();
  // A texture released after this frame queued a draw with it is drawn first.
  EngineTextureManager::FlushReleased(&IsTextureUsedRecently);
  // Direct3D 9 cannot draw from a buffer that is still locked, so this precedes the drawing.
  UnlockDynamicBuffers();
  ++f.framesDrawn;
  DrawLayers();
  // Released objects and shaders go only after the layers are drawn, because the queued commands
  // still look them up by handle.
  FlushReleasedRenderObjects();
  if (!FallbackPath()) FlushReleasedShaders();
  RewindPrimitiveAllocator();
  ++f.frameNumber;
  const RenderTarget* first = GetRenderTarget(0);
  // Without a target 0, the neutral colour 0x80808080 is used, which DeviceColour turns into
  // 0xFF808080.
  PresentFrame(DeviceColour(first != nullptr ? first->viewColour : 0x80808080u));
  ++f.oldestInFlight;
  if (d3d9::Device* device = GetD3DDevice()) {
    // A bound buffer is held by the device. These calls bypass the stream memory, which is why it
    // is forgotten just after.
    device->SetStreamSource(0, nullptr, 0, 0);
    device->SetIndices(nullptr);
  }
  ForgetBoundStreams();
  for (std::uint32_t i = 0; i < 16; ++i) SetTexture(i, nullptr);
  x.sampler8 = nullptr;
  if (SkipDrawFrames() > 0) --SkipDrawFrames();
}

void DrawLayers() {
  internal::FrameState& f = F();
  Execution& x = X();
  // No target is taken over from the previous frame, so the first draw sets up its own and
  // performs any clear that is due.
  x.currentTarget = -1;
  RenderSurfaceManager::Current() = nullptr;
  ForgetDrawState();
  ResetPixelShaderState();
  if (GetPixelShaderObject(DefaultShaderIndex()) == nullptr) SetPixelShader(x.defaultPixelShader);
  // Starts from the complete state of the default render object, sent without comparing; the
  // objects that follow then send only differences.
  ApplyRenderObjectStateFull(GetRenderObject(DefaultRenderObject()));
  const float time[4] = {x.frameTime, 0, 0, 0};
  SendVertex(22, time);
  if (!x.drawingEnabled) return;
  for (int n = 0; n < x.drawOrderCount; ++n) {
    const std::uint32_t s = x.drawOrder[n];
    // SetDrawOrder copies slot numbers unchecked, so an invalid one is skipped here.
    if (s >= static_cast<std::uint32_t>(kLayerSlots)) continue;
    // The walks are bounded: a pool that was never set up (or a broken
    // list) must not hold the frame forever.
    int steps = 0;
    for (RenderObjectHandle h = FirstRenderObjectOfSlot(s); h >= 0 && ++steps <= kMaxRenderObjects;
         h = OlderRenderObjectInSlot(h)) {
      const RenderObject* o = GetRenderObject(h);
      // Bit t of an object's byte says that commands are queued for target t. Zero means nothing
      // is queued or the object was already drawn with its texture group.
      if (o == nullptr || f.targetBits[static_cast<std::uint16_t>(h)] == 0) continue;
      EngineTexture* texture = o->stages[0].texture;
      if (TextureReadiness(texture) == 0) {
        ++x.stats.skippedNotReady;
        continue;
      }
      MarkTextureUse(texture, 255);
      // Every batched object of this slot on the same texture is drawn now.
      RenderObjectHandle first = texture != nullptr ? texture->firstRenderObject : h;
      int groupSteps = 0;
      for (RenderObjectHandle b = first; b >= 0 && ++groupSteps <= kMaxRenderObjects;
           b = texture != nullptr ? OlderRenderObjectOfTexture(b) : -1) {
        const RenderObject* bo = GetRenderObject(b);
        // Objects with the same texture in another slot wait for that slot, which keeps the layer
        // order.
        if (bo == nullptr || bo->LayerSlot() != s) continue;
        std::uint8_t bits = f.targetBits[static_cast<std::uint16_t>(b)];
        if (bits == 0) continue;
        // Cleared before drawing, so the outer walk passes over this object when it reaches it
        // later.
        f.targetBits[static_cast<std::uint16_t>(b)] = 0;
        ApplyRenderObjectTextures(bo->UsedStages(), bo->stages, (bo->blendWord & 0x10) != 0);
        ApplyRenderObjectState(bo);
        for (int t = 0; t < kRenderTargetSlots; ++t) {
          // Targets are drawn in rising order: bits of 5 mean target 0, then target 2.
          if ((bits & (1u << t)) == 0) continue;
          RenderTarget* target = GetRenderTarget(t);
          if (target == nullptr) continue;
          if (x.currentTarget != t) {
            SetupRenderTarget(target);
            x.currentTarget = t;
          }
          for (DrawCommand* c = (*f.heads)[t][static_cast<std::uint16_t>(b)]; c != nullptr; c = c->next) {
            ExecuteDrawCommand(c, c->primitive, c->flags, t, bo);
            // The walk ends at the recorded tail, whatever its next pointer holds.
            if (c == (*f.tails)[t][static_cast<std::uint16_t>(b)]) break;
          }
        }
      }
      if (texture == nullptr) f.targetBits[static_cast<std::uint16_t>(h)] = 0;
    }
    // Ordered commands come after the slot's batched ones and keep the order in which they were
    // queued.
    for (OrderedDrawCommand* oc = f.orderedHead[s]; oc != nullptr;) {
      const RenderObject* o = GetRenderObject(static_cast<RenderObjectHandle>(oc->handle));
      // The link is stored as a plain command pointer but points to an ordered record, hence the
      // cast.
      OrderedDrawCommand* next = reinterpret_cast<OrderedDrawCommand*>(oc->command.next);
      const bool last = oc == f.orderedTail[s];
      if (o != nullptr && TextureReadiness(o->stages[0].texture) != 0) {
        if (o != x.orderedObject) {
          ApplyRenderObjectTextures(o->UsedStages(), o->stages, (o->blendWord & 0x10) != 0);
          ApplyRenderObjectState(o);
          x.orderedObject = o;
        }
        RenderTarget* target = GetRenderTarget(oc->target);
        if (target != nullptr) {
          if (x.currentTarget != oc->target) {
            SetupRenderTarget(target);
            x.currentTarget = oc->target;
          }
          ExecuteDrawCommand(&oc->command, oc->command.primitive, oc->command.flags, oc->target, o);
        }
      } else if (o != nullptr) {
        ++x.stats.skippedNotReady;
      }
      if (last) break;
      oc = next;
    }
  }
}

// Runs one command. A resolve command only marks textures, a batch calls this again for each
// entry, and a single primitive sends its changed constants and draws. The flags are passed apart
// from the command because batch entries add their own.
void ExecuteDrawCommand(const DrawCommand* c, const void* primitive, std::uint32_t flags, int t,
                        const RenderObject* o) {
  Execution& x = X();
  if (c == nullptr || o == nullptr) return;
  ++x.stats.commandsExecuted;
  if (flags & kCommandResolve) {
    for (int i = 0; i < 8; ++i) {
      // State 1 makes the next ApplyRenderObjectTextures resolve the texture again. Forgetting the
      // ordered object ensures that this call happens even if the same object follows.
      if ((o->UsedStages() & (1u << i)) && o->stages[i].texture != nullptr)
        SetReadiness(o->stages[i].texture, 1);
    }
    x.orderedObject = nullptr;
    return;
  }
  if (primitive == nullptr) return;
  const bool longForm = IsLongForm(c->flags);
  const auto* head = static_cast<const std::uint8_t*>(primitive);
  // The bytes M and H mark a batch, with a 16-bit count at byte 2 and the entries from byte 16.
  if (head[0] == 'M' && head[1] == 'H') {
    std::uint16_t count;
    std::memcpy(&count, head + 2, 2);
    const auto* entries = reinterpret_cast<const MatrixPaletteEntry*>(head + 16);
    DrawCommand each = *c;
    // A short command ends before the pointer fields, so the rest of the copy is zeroed and the
    // null checks below hold.
    if (!longForm)
      std::memset(reinterpret_cast<std::uint8_t*>(&each) + kShortCommandBytes, 0,
                  sizeof(DrawCommand) - kShortCommandBytes);
    for (std::uint32_t i = 0; i < count; ++i) {
      // A skipped entry does not move the matrix and light pointers on, so the arrays hold data
      // only for the entries that are drawn. Accepting only P also rules out a batch within a
      // batch.
      if (entries[i].primitive == nullptr ||
          static_cast<const std::uint8_t*>(static_cast<const void*>(entries[i].primitive))[0] != 'P') {
        continue;
      }
      each.flags = c->flags | entries[i].flags;
      ExecuteDrawCommand(&each, entries[i].primitive, each.flags, t, o);
      // Each drawn entry uses the next 16-float matrix, and likewise the next block B and the next
      // light set of 48 floats (12 registers) where the flags ask for them.
      if (each.matrix != nullptr) each.matrix += 16;
      if (each.blockB != nullptr && (c->flags & 0x400380)) each.blockB += 16;
      if (!FallbackPath() && each.lightSet != nullptr && (c->flags & (kCommandLightSet | kCommandLit))) {
        each.lightSet += 48;
      }
    }
    return;
  }
  const auto* p = static_cast<const Primitive*>(primitive);
  const bool fallback = FallbackPath();
  if (fallback) {
    DrawCommand full = *c;
    full.flags = flags;
    if (!longForm)
      std::memset(reinterpret_cast<std::uint8_t*>(&full) + kShortCommandBytes, 0,
                  sizeof(DrawCommand) - kShortCommandBytes);
    // The fallback path draws without a pixel shader, so the device's texture stage states decide
    // the colour.
    SetPixelShader(nullptr);
    UploadFallbackConstants(full, t);
    if (p->primitiveCount == 0) return;
    if ((flags & kCommandColourBlock) && longForm) {
      SetFallbackTextureFactor(o, static_cast<const float*>(c->colourBlock));
    }
    DrawPrimitiveRecord(p, flags, false, true);
    return;
  }
  const bool shaderFlag = ShaderFlag(o);
  if (shaderFlag) flags |= kCommandShaderFlag;
  // Shifted only on the shader path and before SendColours, which compares the two.
  x.lastFlags = x.flags;
  x.flags = flags;
  // World matrix times the target's projection.
  if (c->matrix != nullptr &&
      !(c->matrix == x.matrix && (flags & kCommandScreenSpace) && (x.lastFlags & kCommandScreenSpace))) {
    cMatrix world;
    std::memcpy(&world.m[0][0], c->matrix, 64);
    cMatrix clip;
    cMatrix::Multiply(clip, world, (flags & kCommandScreenSpace) ? PixelProjection(t) : CameraProjection(t));
    SendVertex(0, &clip.m[0][0], 4);
    x.matrix = c->matrix;
  }
  // The two-texture case needs the long command form, both flag bits, a flagged shader and a block
  // E. It uses the object's second shader when there is one.
  const bool dual = longForm && (flags & 0x4000) && (flags & 0x40) && shaderFlag && c->blockE != nullptr;
  const std::uint16_t slot = dual && o->shaderSlots[1] != kNoShader ? o->shaderSlots[1] : o->shaderSlots[0];
  BindPixelBlock(o->pixelBlock);
  BindPixelShader(slot);
  if (dual) {
    if (c->blockE != x.blockE) {
      SendVertex(31, c->blockE, 4);
      x.blockE = c->blockE;
    }
    const float scalar[4] = {static_cast<float>(c->blockEScalar), 0, 0, 0};
    SendPixel(38, scalar);
    d3d9::BaseTexture* map = DeviceTextureOf(x.shadowMap);
    if (map != x.sampler8) {
      SetSamplerState(8, d3d9::kSampMipMapLodBias, FloatBits(F().lodBias));
      if (d3d9::Device* device = GetD3DDevice()) {
        // The state cache covers samplers 0 to 7, so sampler 8 is set on the device directly.
        // Address mode 3 is clamp.
        device->SetSamplerState(8, d3d9::kSampAddressU, 3);
        device->SetSamplerState(8, d3d9::kSampAddressV, 3);
        device->SetSamplerState(8, d3d9::kSampMagFilter, d3d9::kFilterPoint);
        device->SetSamplerState(8, d3d9::kSampMinFilter, d3d9::kFilterPoint);
        device->SetSamplerState(8, d3d9::kSampMipFilter, d3d9::kFilterNone);
        device->SetSamplerState(8, d3d9::kSampMaxAnisotropy, 1);
        device->SetTexture(8, map);
      }
      x.sampler8 = map;
    }
  } else if (x.sampler8 != nullptr) {
    // A draw that does not use sampler 8 empties it, once, and the remembered null avoids
    // repeating that.
    if (d3d9::Device* device = GetD3DDevice()) device->SetTexture(8, nullptr);
    x.sampler8 = nullptr;
  }
  const bool lit = longForm && (flags & (kCommandLightSet | kCommandLit)) && c->lightSet != nullptr;
  if (lit && c->lightSet != x.lightSet) {
    // The vertex shader gets the first 40 floats in registers 7 to 16, the pixel shader all 48 in
    // registers 0 to 11.
    SendVertex(7, c->lightSet, 10);
    SendPixel(0, c->lightSet, 12);
    x.lightSet = c->lightSet;
  }
  SetVertexLighting(lit);
  if (longForm && (flags & 0x400380) && c->blockB != nullptr && c->blockB != x.blockB) {
    // Four registers, 18 to 21. The pixel shader gets the same matrix in 14 to 17 only for flag
    // bits 0x280.
    SendVertex(18, c->blockB, 4);
    if (flags & 0x280) SendPixel(14, c->blockB, 4);
    x.blockB = c->blockB;
  }
  if (longForm && (flags & kCommandBlockC)) {
    if (c->blockC != nullptr && c->blockC != x.blockC) {
      // Only the first matrix of block C goes to registers 27 to 30; a skinned draw reads further
      // ones through the palette.
      SendVertex(27, c->blockC, 4);
      x.blockC = c->blockC;
    }
    if (c->blockD != nullptr && c->blockD != x.blockD) {
      ApplyVertexConstantBlock(c->blockD);
      x.blockD = c->blockD;
    }
  }
  if (flags & kCommandSkinned) {
    // A skinned primitive without a usable palette is not drawn at all, as its bones would come
    // from old register contents.
    if (!longForm || !SendBonePalette(c)) return;
  }
  SendColours(c, flags, p->batchFormat);
  // Applied after the object's pixel block and SendColours, so its values stand in any register
  // they share.
  if (longForm && (flags & kCommandColourBlock) && c->colourBlock != nullptr)
    ApplyShaderConstantBlock(c->colourBlock);
  SetCullMode(flags);
  DrawPrimitiveRecord(p, flags, shaderFlag, false);
}

void SetCullMode(std::uint32_t flags) {
  Execution& x = X();
  // No culling wins over clockwise when both flags are set. The device numbers are 1 none, 2
  // clockwise and 3 counter-clockwise, the default.
  const std::uint32_t mode = (flags & kCommandNoCull) ? 1u : (flags & kCommandCullClockwise) ? 2u : 3u;
  (void)x;
  SetRenderState(d3d9::kRsCullMode, mode);
}

// ---- render-object state ----

namespace {

void ApplyStateWords(const RenderObject* o, bool full) {
  const std::uint32_t depth = o->depthWord;
  SetRenderState(d3d9::kRsZWriteEnable, (depth >> 20) & 1);
  // The stored reference treats 128 as full, so it is doubled and capped: 64 becomes 128, and 128
  // becomes 255 instead of 256.
  const std::uint32_t half = (depth >> 4) & 0xFF;
  SetRenderState(d3d9::kRsAlphaRef, std::min<std::uint32_t>(2 * half, 255));
  // Set bits in the mask block writing. Any bit in the top byte turns alpha off and any lower bit
  // turns off red, green and blue together: 0xFF000000 gives 7, and 0 gives 15.
  std::uint32_t write = 0;
  if ((o->writeMask & 0xFF000000u) == 0) write |= 8;
  if ((o->writeMask & 0x00FFFFFFu) == 0) write |= 7;
  SetRenderState(d3d9::kRsColourWriteEnable, write);
  (void)full;
}

// Decodes the depth word: bit 0 alpha test, 1 to 3 its function, 16 depth test, 17 to 19 depth
// function, 29 stencil. The shader flag must be up to date before this runs.
void ApplyAlphaAndDepth(const RenderObject* o, bool full) {
  Execution& x = X();
  const std::uint32_t depth = o->depthWord;
  const std::uint32_t alphaCode = (depth >> 1) & 7;
  const AlphaFuncRecord& a = x.alphaFuncs[alphaCode];
  if (full || a.id != x.alphaId) {
    SetRenderState(d3d9::kRsAlphaFunc, a.function);
    x.alphaId = a.id;
  }
  SetRenderState(d3d9::kRsAlphaBlendEnable, (o->blendWord >> 6) & 1);
  std::uint32_t alphaTest = depth & 1;
  // On the shader path, a shader with flags set turns the fixed alpha test off, whatever the
  // object asks for.
  if (!FallbackPath() && x.shaderAlphaFlag) alphaTest = 0;
  SetRenderState(d3d9::kRsAlphaTestEnable, alphaTest);
  SetRenderState(d3d9::kRsZEnable, (depth >> 16) & 1);
  SetRenderState(d3d9::kRsZFunc, kDepthFunctions[(depth >> 17) & 7]);
  SetRenderState(d3d9::kRsStencilEnable, (depth >> 29) & 1);
  const std::uint32_t stencil = o->stencilWord;
  // Stencil operations and functions are stored as 0 to 7, while the device counts from 1 to 8.
  SetRenderState(d3d9::kRsStencilZFail, ((stencil >> 22) & 7) + 1);
  SetRenderState(d3d9::kRsStencilPass, ((stencil >> 19) & 7) + 1);
  SetRenderState(d3d9::kRsStencilFunc, (stencil & 7) + 1);
  SetRenderState(d3d9::kRsStencilRef, (stencil >> 3) & 0xFF);
}

}  // namespace

void ApplyRenderObjectState(const RenderObject* o) {
  Execution& x = X();
  if (o == nullptr) return;
  if (!FallbackPath()) {
    BindPixelBlock(o->pixelBlock);
    BindPixelShader(o->shaderSlots[0]);
    const Shader* s = SlotShader(o, 0);
    // An object without a shader takes the flag from the default shader, so the flag never stays
    // behind from the previous object.
    if (s == nullptr) s = GetShaderEntry(DefaultShaderIndex());
    x.shaderAlphaFlag = s != nullptr && s->flags != 0;
  }
  ApplyStateWords(o, false);
  // The remainder keeps an out-of-range mode number inside the table.
  ApplyBlendMode(x.blendModes[o->BlendMode() % kBlendModes]);
  ApplyAlphaAndDepth(o, false);
  if (FallbackPath()) {
    // ApplyFallbackCombiners runs after the blend mode's own combiners, so the mode is forgotten
    // and the next object sends it in full.
    x.blendId = -8;
    ApplyFallbackCombiners(o->shaderSlots[0]);
  }
}

// Sends an object's state and then the whole shadow uncompared. This repairs any difference left
// by code that called the device directly, at the cost of many calls, so DrawLayers does it once
// per frame.
void ApplyRenderObjectStateFull(const RenderObject* o) {
  Execution& x = X();
  if (o == nullptr) return;
  ApplyStateWords(o, true);
  SetRenderState(d3d9::kRsFogEnable, (o->blendWord >> 5) & 1);
  ApplyBlendModeFull(x.blendModes[o->BlendMode() % kBlendModes]);
  ApplyAlphaAndDepth(o, true);
  x.formatKnown = false;
  ApplyTextures();
  ApplySamplerAndStageStates();
  ApplyRenderStates();
}

void ApplyBlendMode(const BlendModeRecord& r) {
  Execution& x = X();
  // The id stands for the whole record, so rebuilding the table must also reset the remembered id,
  // as ResetRenderStateTables does.
  if (r.id == x.blendId) return;
  for (std::uint32_t i = 0; i < 8; ++i) SetRenderState(d3d9::kRsWrap0 + i, r.wrap[i]);
  SetRenderState(d3d9::kRsBlendOp, r.operation);
  const std::uint32_t states[6] = {d3d9::kTssColourOp, d3d9::kTssColourArg1, d3d9::kTssColourArg2,
                                   d3d9::kTssAlphaOp,  d3d9::kTssAlphaArg1,  d3d9::kTssAlphaArg2};
  for (int i = 0; i < 6; ++i) SetTextureStageState(0, states[i], r.combiners[i]);
  SetRenderState(d3d9::kRsSrcBlend, r.source);
  SetRenderState(d3d9::kRsDestBlend, r.destination);
  x.blendId = r.id;
}

void ApplyBlendModeFull(const BlendModeRecord& r) {
  Execution& x = X();
  x.blendId = -8;
  ApplyBlendMode(r);
  // Set from the record here; in ApplyRenderObjectStateFull the object's own blend bit is applied
  // afterwards and decides.
  SetRenderState(d3d9::kRsAlphaBlendEnable, r.enable);
  x.currentBlend = r;
}

// Works in two passes. Textures waiting for a resolve are completed first, because that can
// replace their device texture, and then all eight stages are bound.
void ApplyRenderObjectTextures(std::uint32_t stageMask, const TextureStage* stages, bool bindTextures) {
  Execution& x = X();
  if (stages == nullptr) return;
  if (!FallbackPath() && ((stageMask & 0xFF) == 0 || !bindTextures)) {
    SetTexture(0, DeviceTextureOf(NoTexture));
  }
  for (int i = 0; i < 8; ++i) {
    if (!(stageMask & (1u << i))) continue;
    EngineTexture* t = stages[i].texture;
    const std::uint32_t state = TextureReadiness(t);
    if (t == nullptr || (state != 1 && state != 2)) continue;
    auto* target = static_cast<RenderTarget*>(t->block.renderTarget);
    std::uint16_t dest[4] = {0, 0, 0, 0};
    // The result gets the size of its render target if it has one, otherwise the texture's own
    // size. A texture that is neither keeps its waiting state.
    if (target != nullptr) {
      dest[2] = static_cast<std::uint16_t>(target->width);
      dest[3] = static_cast<std::uint16_t>(target->height);
    } else if (t->block.state & kStateRenderTarget) {
      dest[2] = t->block.width;
      dest[3] = t->block.height;
    } else {
      continue;
    }
    ResolveTargetToTexture(t, t->block.sourceRect, dest);
    // A resolve may ask for its target to be cleared, which only SetupRenderTarget carries out, so
    // the next draw must go through it again.
    x.currentTarget = -1;
    SetReadiness(t, 3);
  }
  for (int i = 0; i < 8; ++i) {
    const std::uint32_t stage = static_cast<std::uint32_t>(i);
    if (!(stageMask & (1u << i))) {
      // Unused stages are emptied, so no texture of an earlier object remains bound.
      SetTexture(stage, nullptr);
      continue;
    }
    // NoTexture fills a used stage when the object has no texture there or binding is turned off.
    EngineTexture* t = bindTextures && stages[i].texture != nullptr ? stages[i].texture : NoTexture;
    SetSamplerState(stage, d3d9::kSampMipMapLodBias, FloatBits(stages[i].lodBias + F().lodBias));
    // Bits 0x40 and 0x80 choose clamp (3) instead of wrap (1) for each direction.
    SetSamplerState(stage, d3d9::kSampAddressU, (stages[i].addressByte & 0x40) ? 3u : 1u);
    SetSamplerState(stage, d3d9::kSampAddressV, (stages[i].addressByte & 0x80) ? 3u : 1u);
    // The upper four bits choose the filters: 0 is point and 1 linear without mipmaps, 2 point
    // with point mipmaps, 3 point with linear mipmaps, and higher codes linear with point mipmaps.
    const std::uint32_t code = stages[i].filterByte >> 4;
    const std::uint32_t mag = code == 0 || code == 2 || code == 3 ? 1u : 2u;
    const std::uint32_t mip = code <= 1 ? 0u : code == 3 ? 2u : 1u;
    SetSamplerState(stage, d3d9::kSampMagFilter, mag);
    SetSamplerState(stage, d3d9::kSampMinFilter, mag);
    SetSamplerState(stage, d3d9::kSampMipFilter, mip);
    SetSamplerState(stage, d3d9::kSampMaxAnisotropy, 1);
    SetTexture(stage, DeviceTextureOf(t));
  }
}

void SetupRenderTarget(RenderTarget* target) {
  if (target == nullptr) return;
  Execution& x = X();
  // The matrix was multiplied by the previous target's projection, so it must be sent again; the
  // other blocks are forgotten with it.
  x.matrix = x.lightSet = x.blockB = x.blockC = x.blockE = nullptr;
  x.blockD = nullptr;
  x.pixelBlock = reinterpret_cast<const void*>(1);
  RenderSurfaceEntry* surface = target->surface;
  if (surface != nullptr && surface->colourSurface != nullptr) {
    SetRenderTargets(surface->colourSurface, surface->depthSurface);
  }
  RenderSurfaceManager::Current() = surface;
  // Must follow the change of target, which resets the device's viewport. Negative values become
  // 0, since -1 cast to unsigned would be 4294967295.
  SetViewport(static_cast<std::uint32_t>(std::max(0, target->x)),
              static_cast<std::uint32_t>(std::max(0, target->y)),
              static_cast<std::uint32_t>(std::max(0, target->width)),
              static_cast<std::uint32_t>(std::max(0, target->height)), 0.0f, 1.0f);
  // Runs after the viewport is set, because a Direct3D clear without rectangles covers just the
  // viewport. Child targets are never cleared here and keep their flags.
  if ((target->flags & (kTargetClearColour | kTargetClearDepth)) && !(target->flags & kTargetChild)) {
    std::uint32_t flags = 0;
    if ((target->flags & kTargetClearColour) && surface != nullptr && surface->colourSurface != nullptr) {
      flags |= d3d9::kClearTarget;
    }
    if ((target->flags & kTargetClearDepth) && surface != nullptr && surface->depthSurface != nullptr) {
      flags |= d3d9::kClearZBuffer;
    }
    if (flags != 0) {
      if (d3d9::Device* device = GetD3DDevice()) {
        device->Clear(0, nullptr, flags, DeviceColour(target->clearColour), 1.0f, 0);
      }
    }
    // Removed after one clear, so returning to the target later in the frame keeps its picture; a
    // resolve can set them again.
    target->flags &= ~(kTargetClearColour | kTargetClearDepth);
  }
}

namespace {

// The record shows a device texture it does not own; one of its own goes first.
void ShowBorrowedTexture(TextureBlock& b, d3d9::BaseTexture* texture) {
  // Only a texture the record owns is destroyed. A borrowed one belongs to a surface entry and is
  // simply replaced.
  if (b.deviceTexture != texture && b.deviceTexture != nullptr && (b.flags & kFlagsBorrowedTexture) == 0) {
    DestroyTextureBlock(&b);
  }
  b.deviceTexture = texture;
  b.flags |= kFlagsBorrowedTexture;
}

}  // namespace

// Rectangles are x, y, width and height.
void ResolveTargetToTexture(EngineTexture* texture, const std::uint16_t src[4], const std::uint16_t dst[4]) {
  d3d9::Device* device = GetD3DDevice();
  if (texture == nullptr || device == nullptr) return;
  TextureBlock& b = texture->block;
  auto* target = static_cast<RenderTarget*>(b.renderTarget);
  if (target == nullptr || target->surface == nullptr || target->surface->colourSurface == nullptr) return;
  RenderSurfaceEntry* source = target->surface;
  // Done before the early returns below, so the clear is requested whether the picture is copied
  // or borrowed.
  if (b.flags & kTextureClearAfterResolve) {
    target->flags |= kTargetClearColour;
    if (source->depthSurface != nullptr) target->flags |= kTargetClearDepth;
  }
  // The stand-in keeps depth in plain surfaces: there is no depth texture to show.
  if (b.flags & kTextureShowsDepth) return;
  const std::uint32_t w = dst[2], h = dst[3];
  if (w == 0 || h == 0) return;
  // Equal rectangles need neither moving nor scaling, so the texture can show the target's own
  // texture without a copy, unless a copy is forced.
  const bool whole = src[0] == dst[0] && src[1] == dst[1] && src[2] == dst[2] && src[3] == dst[3];
  if (whole && !(b.flags & kTextureForceCopy) && source->colourTexture != nullptr) {
    ShowBorrowedTexture(b, source->colourTexture);
    return;
  }
  const d3d9::SurfaceDesc sd = source->colourSurface->GetDesc();
  // Turns width and height into edges and clips them to the surface: x 600 with width 100 on a 640
  // wide surface ends at 640, leaving 40 columns to stretch.
  d3d9::Rect sr{src[0], src[1], src[0] + src[2], src[1] + src[3]};
  sr.right = std::min<std::int32_t>(sr.right, static_cast<std::int32_t>(sd.width));
  sr.bottom = std::min<std::int32_t>(sr.bottom, static_cast<std::int32_t>(sd.height));
  if (sr.right <= sr.left || sr.bottom <= sr.top) return;
  RenderSurfaceEntry* dest =
      RenderSurfaceManager::AddEntry(texture->name, 0, w, h, d3d9::kFormatA8R8G8B8, false, false);
  // A surface cannot be stretched onto itself, so an entry that turns out to be the source is
  // refused.
  if (dest == nullptr || dest == source || dest->colourSurface == nullptr || dest->colourTexture == nullptr)
    return;
  // No destination rectangle: the picture fills the whole new surface, filtered when the sizes
  // differ.
  device->StretchRect(source->colourSurface, &sr, dest->colourSurface, nullptr, d3d9::kFilterLinear);
  ShowBorrowedTexture(b, dest->colourTexture);
  X().blendId = -8;
  X().alphaId = -9;
}

// Builds the blend and alpha records. It runs at start and after a device reset, and resets the
// remembered ids so that the new records are sent.
void ResetRenderStateTables() {
  Execution& x = X();
  const bool noDestAlpha = ColourDepth() == 16;
  for (int i = 0; i < kBlendModes; ++i) {
    BlendModeRecord r;
    r.id = i;
    r.source = kModes[i].source;
    r.destination = kModes[i].destination;
    r.operation = kModes[i].operation;
    // With no alpha stored in a 16-bit target, these modes become zero times source plus one times
    // destination, which leaves the target unchanged.
    if (noDestAlpha && kModes[i].needsDestAlpha) {
      r.source = kZero;
      r.destination = kOne;
    }
    x.blendModes[i] = r;
  }
  // Objects reach records 0 to 7 through their 3-bit code; the three after them repeat the first
  // functions.
  for (int i = 0; i < 11; ++i) {
    x.alphaFuncs[i].id = i;
    x.alphaFuncs[i].enable = i >= 2 && i < 8;
    x.alphaFuncs[i].function = kAlphaFunctions[i % 8];
  }
  x.blendId = -8;
  x.alphaId = -9;
  SetRenderState(d3d9::kRsAlphaFunc, 8);
}

void ResetFrameConstants() {
  const float zero[4] = {0, 0, 0, 0};
  const float selector[4] = {1, 0, 0, 0};
  const float ones[4] = {1, 1, 1, 0};
  const float limit = FarClipLimit();
  // A limit of zero sends 0 and avoids the division.
  const float far[4] = {limit != 0 ? 1.0f / limit : 0.0f, 0, 0, 0};
  SendVertex(4, zero);
  SendVertex(5, selector);
  // Registers 4 to 6 are the ones SendColours fills. BeginFrame forgets the draw state after this,
  // so the first draw replaces them.
  SendVertex(6, zero);
  SendVertex(8, zero);
  SendVertex(9, zero);
  SendVertex(23, ones);
  SendVertex(24, far);
}

// Draws a strip at once from packed 32-bit words. Bit 1 of the layout gives three position words,
// bit 4 a colour, bit 8 two texture coordinates, so layout 13 takes six words per vertex. Parts
// left out become the origin, white and zero.
bool DrawImmediateStrip(const std::uint32_t* values, std::uint32_t layoutFlags, std::uint32_t count) {
  Execution& x = X();
  d3d9::Device* device = GetD3DDevice();
  if (count > kMaxStripVertices || count < 3 || values == nullptr) {
    ++x.stats.refusedStrips;
    return false;
  }
  if (device == nullptr || x.stripBuffer == nullptr) return false;
  void* bytes = nullptr;
  // Discarding the old contents lets the driver hand out fresh memory instead of waiting for the
  // previous strip to be drawn.
  if (x.stripBuffer->Lock(0, 0, &bytes, d3d9::kLockDiscard) != d3d9::kOk) return false;
  auto* out = static_cast<std::uint8_t*>(bytes);
  for (std::uint32_t i = 0; i < count; ++i) {
    float position[4] = {0, 0, 0, 1};
    std::uint32_t colour = 0xFFFFFFFFu;
    float uv[2] = {0, 0};
    if (layoutFlags & 1) {
      std::memcpy(position, values, 12);
      values += 3;
    }
    if (layoutFlags & 4) colour = *values++;
    if (layoutFlags & 8) {
      std::memcpy(uv, values, 8);
      values += 2;
    }
    std::memcpy(out, position, 16);
    std::memcpy(out + 16, &colour, 4);
    std::memcpy(out + 20, uv, 8);
    out += kStripVertexBytes;
  }
  x.stripBuffer->Unlock();
  BindStripShader();
  device->SetStreamSource(0, x.stripBuffer, 0, kStripVertexBytes);
  // The stream was set on the device directly, so the remembered one no longer holds and the next
  // primitive must bind its own.
  ForgetBoundStreams();
  // A strip of n vertices has n - 2 triangles, which is why fewer than three are refused above.
  return device->DrawPrimitive(d3d9::kPrimitiveTriangleStrip, 0, count - 2) == d3d9::kOk;
}

void SetSkipDrawFrames(std::int32_t count) { SkipDrawFrames() = count; }
bool IsDeviceAvailable() { return true; }

void SetDrawOrder(const std::uint8_t* slots, int count) {
  Execution& x = X();
  if (slots == nullptr) return;
  // Slots missing from the list are not drawn this frame; a count of zero draws none.
  x.drawOrderCount = std::clamp(count, 0, kLayerSlots);
  std::memcpy(x.drawOrder.data(), slots, static_cast<std::size_t>(x.drawOrderCount));
}

void SetFrameTime(float time) { X().frameTime = time; }
// May be null, in which case two-texture draws leave sampler 8 without a texture.
void SetShadowMapTexture(EngineTexture* texture) { X().shadowMap = texture; }
// Added to the bias of each texture stage when an object's textures are applied.
void SetGlobalLodBias(float bias) { F().lodBias = bias; }
const BlendModeRecord& GetBlendModeRecord(int mode) {
  // The cast to an unsigned type comes before the remainder, so a negative mode still gives an
  // index inside the table.
  return X().blendModes[static_cast<std::size_t>(mode) % kBlendModes];
}

// Turns a colour with red in the lowest byte into the device's order, alpha then red, green, blue.
// An alpha of 128 or more is opaque and lower ones are doubled: 0x40FF0000 becomes 0x800000FF.
std::uint32_t DeviceColour(std::uint32_t stored) {
  const std::uint32_t r = stored & 255, g = (stored >> 8) & 255, b = (stored >> 16) & 255, a = stored >> 24;
  const std::uint32_t alpha = a >= 128 ? 255 : 2 * a;
  return (alpha << 24) | (r << 16) | (g << 8) | b;
}

ExecutionStats GetExecutionStats() { return X().stats; }

namespace test {
int RenderTargetCount() {
  int n = 0;
  // Adds up the mask's bits, one per target slot: a mask of 5 gives 2.
  for (int i = 0; i < kRenderTargetSlots; ++i) n += (UsedTargetMask() >> i) & 1;
  return n;
}
int CurrentRenderTarget() { return GetCurrentRenderTarget(); }
}  // namespace test

}  // namespace ShaderCore
