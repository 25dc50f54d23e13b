/*
 * Keeps a shadow copy of the Direct3D state and forwards a change to the device only when it
 * differs from the shadow. The setters compare, update the shadow and then call the device, while
 * the Apply functions push shadow values without comparing. ResetDeviceState loads the default
 * tables into the shadow and then applies them. This works only as long as state changes go
 * through these functions, because a direct device call would leave the shadow out of date. A
 * separate numbered table holds the builtin vertex shaders.
 */
#include "shadercore/device/state_cache.h"

#include <array>
#include <cstring>
#include <vector>

#include "platform/d3d9/device.h"
#include "shadercore/device/device.h"
#include "shadercore/device/device_internal.h"

namespace ShaderCore {

namespace d3d9 = platform::d3d9;

namespace {

// Render states travel as 32-bit integers, so a float state is given by its bit pattern.
constexpr std::uint32_t kOne = 0x3F800000u;  // 1.0f

// One entry of the default tables. The state number is used directly as an index into the shadow
// arrays, so it must lie within the array that the table is loaded into.
struct StateDefault {
  std::uint32_t state;
  std::uint32_t value;
};

// The shader core's starting render states. States not listed keep their
// shadow value and are never sent by ApplyRenderStates.
constexpr StateDefault kRenderStateDefaults[] = {
    {d3d9::kRsZEnable, 1},
    {d3d9::kRsFillMode, 3},
    {d3d9::kRsShadeMode, 2},
    {d3d9::kRsZWriteEnable, 1},
    {d3d9::kRsAlphaTestEnable, 0},
    {d3d9::kRsLastPixel, 1},
    {d3d9::kRsSrcBlend, 2},
    {d3d9::kRsDestBlend, 1},
    {d3d9::kRsCullMode, 3},
    {d3d9::kRsZFunc, 4},
    {d3d9::kRsAlphaRef, 0},
    {d3d9::kRsAlphaFunc, 8},
    {d3d9::kRsDitherEnable, 1},
    {d3d9::kRsAlphaBlendEnable, 0},
    {d3d9::kRsFogEnable, 0},
    {d3d9::kRsSpecularEnable, 0},
    {d3d9::kRsFogColour, 0},
    {d3d9::kRsFogTableMode, 0},
    {d3d9::kRsFogStart, 0},
    {d3d9::kRsFogEnd, 0},
    {d3d9::kRsFogDensity, kOne},
    {d3d9::kRsRangeFogEnable, 0},
    {d3d9::kRsStencilEnable, 0},
    {d3d9::kRsStencilFail, 1},
    {d3d9::kRsStencilZFail, 1},
    {d3d9::kRsStencilPass, 1},
    {d3d9::kRsStencilFunc, 8},
    {d3d9::kRsStencilRef, 0},
    {d3d9::kRsStencilMask, 0xFFFFFFFFu},
    {d3d9::kRsStencilWriteMask, 0xFFFFFFFFu},
    {d3d9::kRsTextureFactor, 0xFFFFFFFFu},
    {d3d9::kRsWrap0 + 0, 0},
    {d3d9::kRsWrap0 + 1, 0},
    {d3d9::kRsWrap0 + 2, 0},
    {d3d9::kRsWrap0 + 3, 0},
    {d3d9::kRsWrap0 + 4, 0},
    {d3d9::kRsWrap0 + 5, 0},
    {d3d9::kRsWrap0 + 6, 0},
    {d3d9::kRsWrap0 + 7, 0},
    {d3d9::kRsClipping, 1},
    {d3d9::kRsLighting, 1},
    {d3d9::kRsAmbient, 0x00101010u},
    {d3d9::kRsFogVertexMode, 0},
    {d3d9::kRsColourVertex, 1},
    {d3d9::kRsLocalViewer, 1},
    {d3d9::kRsNormalizeNormals, 0},
    {d3d9::kRsDiffuseMaterialSource, 1},
    {d3d9::kRsSpecularMaterialSource, 2},
    {d3d9::kRsAmbientMaterialSource, 1},
    {d3d9::kRsEmissiveMaterialSource, 0},
    {d3d9::kRsVertexBlend, 0},
    {d3d9::kRsClipPlaneEnable, 0},
    {d3d9::kRsPointSize, kOne},
    {d3d9::kRsPointSizeMin, kOne},
    {d3d9::kRsPointSpriteEnable, 0},
    {d3d9::kRsPointScaleEnable, 0},
    {d3d9::kRsPointScaleA, kOne},
    {d3d9::kRsPointScaleB, 0},
    {d3d9::kRsPointScaleC, 0},
    {d3d9::kRsMultisampleAntialias, 0},
    {d3d9::kRsMultisampleMask, 0xFFFFFFFFu},
    {d3d9::kRsPatchEdgeStyle, 0},
    {d3d9::kRsDebugMonitorToken, 1},
    {d3d9::kRsPointSizeMax, 0},
    {d3d9::kRsIndexedVertexBlendEnable, 0},
    {d3d9::kRsColourWriteEnable, 0xF},
    {d3d9::kRsTweenFactor, 0},
    {d3d9::kRsBlendOp, 1},
    {d3d9::kRsScissorTestEnable, 1},
    {d3d9::kRsAntialiasedLineEnable, 0},
    {d3d9::kRsTwoSidedStencilMode, 0},
    {d3d9::kRsSrgbWriteEnable, 0},
    {d3d9::kRsSeparateAlphaBlendEnable, 0},
};

// The states ApplyRenderStates sends, in this order.
constexpr std::uint32_t kAppliedRenderStates[] = {
    d3d9::kRsZFunc,
    d3d9::kRsAlphaFunc,
    d3d9::kRsAlphaBlendEnable,
    d3d9::kRsAlphaTestEnable,
    d3d9::kRsAlphaRef,
    d3d9::kRsSrcBlend,
    d3d9::kRsDestBlend,
    d3d9::kRsZWriteEnable,
    d3d9::kRsDitherEnable,
    d3d9::kRsShadeMode,
    d3d9::kRsColourWriteEnable,
    d3d9::kRsStencilZFail,
    d3d9::kRsStencilPass,
    d3d9::kRsStencilFunc,
    d3d9::kRsStencilRef,
    d3d9::kRsStencilMask,
    d3d9::kRsStencilWriteMask,
    d3d9::kRsBlendOp,
    d3d9::kRsFogEnable,
    d3d9::kRsFogTableMode,
    d3d9::kRsFogStart,
    d3d9::kRsFogEnd,
    d3d9::kRsFogDensity,
    d3d9::kRsRangeFogEnable,
    d3d9::kRsWrap0 + 0,
    d3d9::kRsWrap0 + 1,
    d3d9::kRsWrap0 + 2,
    d3d9::kRsWrap0 + 3,
    d3d9::kRsWrap0 + 4,
    d3d9::kRsWrap0 + 5,
    d3d9::kRsWrap0 + 6,
    d3d9::kRsWrap0 + 7,
    d3d9::kRsLighting,
    d3d9::kRsSpecularEnable,
    d3d9::kRsLocalViewer,
    d3d9::kRsColourVertex,
    d3d9::kRsSpecularMaterialSource,
    d3d9::kRsDiffuseMaterialSource,
    d3d9::kRsAmbientMaterialSource,
    d3d9::kRsEmissiveMaterialSource,
    d3d9::kRsAmbient,
    d3d9::kRsPointSize,
    d3d9::kRsPointSizeMin,
    d3d9::kRsPointSpriteEnable,
    d3d9::kRsPointScaleEnable,
    d3d9::kRsPointScaleA,
    d3d9::kRsPointScaleB,
    d3d9::kRsPointScaleC,
    d3d9::kRsPointSizeMax,
    d3d9::kRsPatchEdgeStyle,
    d3d9::kRsVertexBlend,
    d3d9::kRsFogColour,
    d3d9::kRsFillMode,
    d3d9::kRsNormalizeNormals,
    d3d9::kRsZEnable,
    d3d9::kRsStencilEnable,
    d3d9::kRsStencilFail,
    d3d9::kRsCullMode,
    d3d9::kRsTextureFactor,
    d3d9::kRsMultisampleAntialias,
    d3d9::kRsMultisampleMask,
};
// Stops the build when an entry is added or dropped without the count being changed on purpose.
static_assert(sizeof(kAppliedRenderStates) / sizeof(kAppliedRenderStates[0]) == 61);

constexpr StateDefault kSamplerDefaults[] = {
    {d3d9::kSampAddressU, 1},      {d3d9::kSampAddressV, 1},    {d3d9::kSampAddressW, 1},
    {d3d9::kSampMagFilter, 1},     {d3d9::kSampMinFilter, 1},   {d3d9::kSampMipFilter, 0},
    {d3d9::kSampMipMapLodBias, 0}, {d3d9::kSampMaxMipLevel, 0}, {d3d9::kSampMaxAnisotropy, 1},
    {d3d9::kSampBorderColour, 0},
};

// Stage 0 modulates and selects; the operations of the other stages are
// filled in per stage (disabled) and the coordinate index is the stage.
constexpr StateDefault kStageDefaults[] = {
    {d3d9::kTssColourOp, 5},      {d3d9::kTssColourArg0, 1},
    {d3d9::kTssColourArg1, 2},    {d3d9::kTssColourArg2, 1},
    {d3d9::kTssAlphaOp, 2},       {d3d9::kTssAlphaArg0, 1},
    {d3d9::kTssAlphaArg1, 0},     {d3d9::kTssAlphaArg2, 1},
    {d3d9::kTssResultArg, 1},     {d3d9::kTssTextureTransformFlags, 0},
    {d3d9::kTssBumpEnvMat00, 0},  {d3d9::kTssBumpEnvMat01, 0},
    {d3d9::kTssBumpEnvMat11, 0},  {d3d9::kTssBumpEnvMat10, 0},
    {d3d9::kTssBumpEnvLScale, 0}, {d3d9::kTssBumpEnvLOffset, 0},
    {d3d9::kTssTexCoordIndex, 0},
};

// The last values given to the device. Texture, target, shader and declaration pointers are
// compared by address, and no reference is taken here. An object that is about to be destroyed
// therefore has to be forgotten first, or a new one at the same address would look already set.
struct Shadow {
  std::array<std::uint32_t, d3d9::kRenderStateCount> renderStates{};
  std::array<std::array<std::uint32_t, kCachedStates>, kCachedSamplers> samplers{};
  std::array<std::array<std::uint32_t, kCachedStates>, kCachedSamplers> stages{};
  std::array<d3d9::BaseTexture*, kCachedSamplers> textures{};
  d3d9::Surface* colourTarget = nullptr;
  d3d9::Surface* depthTarget = nullptr;
  // Unknown until the first set, so that it always reaches the device.
  bool vertexShaderKnown = false;
  d3d9::Shader* vertexShader = nullptr;
  bool pixelShaderKnown = false;
  d3d9::Shader* pixelShader = nullptr;
  d3d9::VertexDeclaration* declaration = nullptr;
  // A zero-sized viewport equals no usable one, so the first real SetViewport reaches the device.
  d3d9::Viewport viewport{0, 0, 0, 0, 0.0f, 0.0f};
};

Shadow& Cache() {
  static Shadow s;
  return s;
}

// A shader's number is its position in this vector. Releasing one shader leaves a null in its
// slot, so the other numbers stay valid.
struct BuiltinVertexShaders {
  std::vector<d3d9::Shader*> shaders;
};

BuiltinVertexShaders& Builtins() {
  static BuiltinVertexShaders b;
  return b;
}

// Gives the default for one stage, replacing the table value in two cases. Stage 3, for example,
// gets 1 for both operations and 3 for its coordinate index; stage 0 gets the table's 5 and 2, and
// index 0. All other states come from the table unchanged.
std::uint32_t StageDefault(std::uint32_t stage, const StateDefault& d) {
  if (stage != 0 && (d.state == d3d9::kTssColourOp || d.state == d3d9::kTssAlphaOp)) return 1;
  if (d.state == d3d9::kTssTexCoordIndex) return stage;
  return d.value;
}

}  // namespace

// Returns 0 without calling the device when there is none, the state number is out of range or the
// value is unchanged. Without a device the shadow stays as it was too. Otherwise the result is the
// device's own.
std::int32_t SetRenderState(std::uint32_t state, std::uint32_t value) {
  d3d9::Device* device = GetD3DDevice();
  if (device == nullptr || state >= d3d9::kRenderStateCount) return 0;
  std::uint32_t& shadow = Cache().renderStates[state];
  if (shadow == value) return 0;
  shadow = value;
  return device->SetRenderState(state, value);
}

std::int32_t SetSamplerState(std::uint32_t sampler, std::uint32_t type, std::uint32_t value) {
  d3d9::Device* device = GetD3DDevice();
  // Both indices are checked because they address a fixed two-dimensional array; anything outside
  // is ignored and reported as 0.
  if (device == nullptr || sampler >= kCachedSamplers || type >= kCachedStates) return 0;
  std::uint32_t& shadow = Cache().samplers[sampler][type];
  if (shadow == value) return 0;
  shadow = value;
  return device->SetSamplerState(sampler, type, value);
}

// Works like SetSamplerState but on its own array, so a stage state and a sampler state with the
// same number don't collide.
std::int32_t SetTextureStageState(std::uint32_t stage, std::uint32_t type, std::uint32_t value) {
  d3d9::Device* device = GetD3DDevice();
  if (device == nullptr || stage >= kCachedSamplers || type >= kCachedStates) return 0;
  std::uint32_t& shadow = Cache().stages[stage][type];
  if (shadow == value) return 0;
  shadow = value;
  return device->SetTextureStageState(stage, type, value);
}

// Null is an ordinary value here and unbinds the stage; ForgetTexture uses that to remove a
// texture that is going away.
std::int32_t SetTexture(std::uint32_t stage, d3d9::BaseTexture* texture) {
  d3d9::Device* device = GetD3DDevice();
  if (device == nullptr || stage >= kCachedSamplers) return 0;
  d3d9::BaseTexture*& shadow = Cache().textures[stage];
  if (shadow == texture) return 0;
  shadow = texture;
  return device->SetTexture(stage, texture);
}

std::int32_t SetRenderTargets(d3d9::Surface* colour, d3d9::Surface* depth) {
  d3d9::Device* device = GetD3DDevice();
  Shadow& s = Cache();
  // The two targets are compared as a pair, so changing just one of them sends both to the device
  // again.
  if (device == nullptr || (s.colourTarget == colour && s.depthTarget == depth)) return 0;
  s.colourTarget = colour;
  s.depthTarget = depth;
  std::int32_t result = device->SetRenderTarget(0, colour);
  // Setting a colour target gives the device a viewport of its whole size;
  // the cache follows, or the next viewport of the old values would be skipped.
  if (result == d3d9::kOk && colour != nullptr) {
    // After a 1024x512 target is set, the shadow holds 0, 0, 1024, 512 with depth 0 to 1. A
    // SetViewport with those values is then skipped rightly, and any other goes through.
    const d3d9::SurfaceDesc d = colour->GetDesc();
    s.viewport = d3d9::Viewport{0, 0, d.width, d.height, 0.0f, 1.0f};
  }
  std::int32_t depthResult = device->SetDepthStencilSurface(depth);
  // The depth surface is set even if the colour target failed; the colour error takes precedence
  // in the result.
  return result != 0 ? result : depthResult;
}

std::int32_t SetVertexShader(d3d9::Shader* shader) {
  d3d9::Device* device = GetD3DDevice();
  Shadow& s = Cache();
  // Null is a valid argument, so a null shadow pointer can't stand for "unknown"; the separate
  // flag does that.
  if (device == nullptr || (s.vertexShaderKnown && s.vertexShader == shader)) return 0;
  s.vertexShaderKnown = true;
  s.vertexShader = shader;
  return device->SetVertexShader(shader);
}

// A number that is out of range or already released leaves the current shader in place and returns
// 0.
std::int32_t SetVertexShaderByNumber(int number) {
  d3d9::Shader* shader = GetBuiltinVertexShader(number);
  return shader == nullptr ? 0 : SetVertexShader(shader);
}

std::int32_t SetPixelShader(d3d9::Shader* shader) {
  d3d9::Device* device = GetD3DDevice();
  Shadow& s = Cache();
  if (device == nullptr || (s.pixelShaderKnown && s.pixelShader == shader)) return 0;
  s.pixelShaderKnown = true;
  s.pixelShader = shader;
  return device->SetPixelShader(shader);
}

std::int32_t SetVertexDeclaration(d3d9::VertexDeclaration* declaration) {
  d3d9::Device* device = GetD3DDevice();
  Shadow& s = Cache();
  if (device == nullptr || s.declaration == declaration) return 0;
  s.declaration = declaration;
  return device->SetVertexDeclaration(declaration);
}

std::int32_t SetViewport(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                         float minZ, float maxZ) {
  d3d9::Device* device = GetD3DDevice();
  d3d9::Viewport& v = Cache().viewport;
  if (device == nullptr) return 0;
  // All six values must match exactly, floats included, for the call to be skipped.
  if (v.x == x && v.y == y && v.width == width && v.height == height && v.min_z == minZ && v.max_z == maxZ)
    return 0;
  v = d3d9::Viewport{x, y, width, height, minZ, maxZ};
  return device->SetViewport(v);
}

// Clears only the known flags and leaves the device's binding alone. The next set call then
// reaches the device, even if a new shader has been created at the old address. A null shader is
// ignored, so the flags of an unset shader stay as they are.
void ForgetShader(d3d9::Shader* shader) {
  Shadow& s = Cache();
  if (shader == nullptr) return;
  if (s.vertexShader == shader) s.vertexShaderKnown = false;
  if (s.pixelShader == shader) s.pixelShaderKnown = false;
}

// Constants have no shadow, so every call made with a device is forwarded.
std::int32_t SetVertexShaderConstants(std::uint32_t startRegister, const float* data, std::uint32_t count) {
  d3d9::Device* device = GetD3DDevice();
  return device == nullptr ? 0 : device->SetVertexShaderConstantF(startRegister, data, count);
}

// Writes the defaults straight into the shadow and then sends them with the Apply functions. Going
// through the comparing setters would skip each value the shadow already holds, even if the device
// holds another. States missing from the tables keep their shadow value.
void ResetDeviceState() {
  WaitForGpuIdle();
  Shadow& s = Cache();
  s.textures.fill(nullptr);
  for (std::uint32_t unit = 0; unit < kCachedSamplers; ++unit) {
    for (const StateDefault& d : kSamplerDefaults) s.samplers[unit][d.state] = d.value;
    for (const StateDefault& d : kStageDefaults) s.stages[unit][d.state] = StageDefault(unit, d);
  }
  ApplySamplerAndStageStates();
  for (const StateDefault& d : kRenderStateDefaults) s.renderStates[d.state] = d.value;
  ApplyRenderStates();
}

// Sends the listed states without comparing, so it also works when the device no longer matches
// the shadow. The shadow itself isn't changed.
void ApplyRenderStates() {
  d3d9::Device* device = GetD3DDevice();
  if (device == nullptr) return;
  for (std::uint32_t state : kAppliedRenderStates) device->SetRenderState(state, Cache().renderStates[state]);
}

// Sends just the types named in the two default tables, though with their current shadow values. A
// type outside the tables stays in the shadow but isn't sent from here.
void ApplySamplerAndStageStates() {
  d3d9::Device* device = GetD3DDevice();
  if (device == nullptr) return;
  Shadow& s = Cache();
  for (std::uint32_t unit = 0; unit < kCachedSamplers; ++unit) {
    for (const StateDefault& d : kSamplerDefaults)
      device->SetSamplerState(unit, d.state, s.samplers[unit][d.state]);
    for (const StateDefault& d : kStageDefaults) {
      device->SetTextureStageState(unit, d.state, s.stages[unit][d.state]);
    }
  }
}

// Rebinds each cached stage, including the empty ones, so a texture left on a stage that the
// shadow holds as null is unbound.
void ApplyTextures() {
  d3d9::Device* device = GetD3DDevice();
  if (device == nullptr) return;
  for (std::uint32_t stage = 0; stage < kCachedSamplers; ++stage)
    device->SetTexture(stage, Cache().textures[stage]);
}

// Answers from the shadow without asking the device. A number out of range gives 0, which can't be
// told apart from a state whose value is 0.
std::uint32_t GetRenderState(std::uint32_t state) {
  return state < d3d9::kRenderStateCount ? Cache().renderStates[state] : 0;
}

std::uint32_t GetSamplerState(std::uint32_t sampler, std::uint32_t type) {
  return sampler < kCachedSamplers && type < kCachedStates ? Cache().samplers[sampler][type] : 0;
}

std::uint32_t GetTextureStageState(std::uint32_t stage, std::uint32_t type) {
  return stage < kCachedSamplers && type < kCachedStates ? Cache().stages[stage][type] : 0;
}

d3d9::Surface* CurrentColourTarget() { return Cache().colourTarget; }
d3d9::Surface* CurrentDepthTarget() { return Cache().depthTarget; }

// Creates the shader on the device and returns its position as its number, so the third one added
// is number 2. Slots emptied by ReleaseBuiltinVertexShader aren't reused and still count towards
// the limit until the whole table is cleared.
int AddBuiltinVertexShader(const void* code, std::size_t size) {
  d3d9::Device* device = GetD3DDevice();
  BuiltinVertexShaders& b = Builtins();
  if (device == nullptr || b.shaders.size() >= kMaxBuiltinVertexShaders) return 0;
  d3d9::Shader* shader = nullptr;
  if (device->CreateVertexShader(code, size, &shader) != d3d9::kOk || shader == nullptr) return 0;
  b.shaders.push_back(shader);
  return static_cast<int>(b.shaders.size()) - 1;
}

// Returns null both for a number outside the table and for a slot whose shader was released, so
// callers need a single check. The table keeps its reference.
d3d9::Shader* GetBuiltinVertexShader(int number) {
  BuiltinVertexShaders& b = Builtins();
  return number >= 0 && number < static_cast<int>(b.shaders.size()) ? b.shaders[number] : nullptr;
}

void ReleaseBuiltinVertexShader(int* number) {
  if (number == nullptr) return;
  BuiltinVertexShaders& b = Builtins();
  if (*number >= 0 && *number < static_cast<int>(b.shaders.size()) && b.shaders[*number] != nullptr) {
    // The shader must be forgotten before its last reference may go, so that the shadow never
    // treats a dead address as current.
    ForgetShader(b.shaders[*number]);
    b.shaders[*number]->Release();
    // Emptied, not erased: with three shaders, releasing number 1 leaves number 2 where it was.
    // The null also makes a second release of the same number harmless.
    b.shaders[*number] = nullptr;
  }
  *number = 0;
}

// Unlike the single release, this clears the table, so numbering starts again at 0 and numbers
// handed out earlier must not be used any more.
void ReleaseBuiltinVertexShaders() {
  BuiltinVertexShaders& b = Builtins();
  for (d3d9::Shader*& shader : b.shaders) {
    if (shader == nullptr) continue;
    ForgetShader(shader);
    shader->Release();
  }
  b.shaders.clear();
}

// Counts slots, including those whose shader has been released.
int BuiltinVertexShaderCount() { return static_cast<int>(Builtins().shaders.size()); }

namespace internal {

// Updates the shadow alone and makes no device call, for targets that were set directly on the
// device.
void SetCurrentTargetsShadow(d3d9::Surface* colour, d3d9::Surface* depth) {
  Cache().colourTarget = colour;
  Cache().depthTarget = depth;
  // The caller has just set the target on the device, which brought its own
  // viewport (none known without a target).
  const d3d9::SurfaceDesc d = colour != nullptr ? colour->GetDesc() : d3d9::SurfaceDesc{};
  Cache().viewport = d3d9::Viewport{0, 0, d.width, d.height, 0.0f, colour != nullptr ? 1.0f : 0.0f};
}

// Unbinds through SetTexture, so that the device drops the texture together with the shadow. One
// texture may sit on several stages, hence the full loop. A null argument matches the empty
// stages, where SetTexture finds nothing to change.
void ForgetTexture(d3d9::BaseTexture* texture) {
  for (std::uint32_t stage = 0; stage < kCachedSamplers; ++stage) {
    if (Cache().textures[stage] == texture) SetTexture(stage, nullptr);
  }
}

// Replaces the shadow with a fresh one and sends nothing to the device. Both shader flags become
// unknown again, while the builtin shader table lives apart and is untouched.
void ResetStateCache() { Cache() = Shadow(); }

}  // namespace internal

}  // namespace ShaderCore
