// The device state cache: a shadow of every render, sampler and stage state,
// texture, render target, shader, vertex declaration and viewport that the
// shader core sends to the device. A setter whose value equals the shadow
// sends nothing and returns 0; otherwise it sends, keeps the value and
// returns the device's result. Out-of-range state, sampler and stage
// numbers are ignored (0, nothing sent). Without a device every setter
// does nothing.
//
// ResetDeviceState fills the shadow with the shader core's defaults and
// sends them (once, at device creation); the Apply functions send the
// shadow again as it is, for code that needs a known device state.
//
// Also here: the built-in vertex shaders, numbered from 0 in the order they
// were added, which SetVertexShaderByNumber binds. Main thread only.
#ifndef ZANVIL_SHADERCORE_DEVICE_STATE_CACHE_H_
#define ZANVIL_SHADERCORE_DEVICE_STATE_CACHE_H_

#include <cstddef>
#include <cstdint>

namespace platform::d3d9 {
class BaseTexture;
class Shader;
class Surface;
class VertexDeclaration;
struct Viewport;
}  // namespace platform::d3d9

namespace ShaderCore {

constexpr int kCachedSamplers = 8;
constexpr int kCachedStates = 32;  // per sampler and per stage
constexpr int kMaxBuiltinVertexShaders = 4096;

std::int32_t SetRenderState(std::uint32_t state, std::uint32_t value);
std::int32_t SetSamplerState(std::uint32_t sampler, std::uint32_t type, std::uint32_t value);
std::int32_t SetTextureStageState(std::uint32_t stage, std::uint32_t type, std::uint32_t value);
std::int32_t SetTexture(std::uint32_t stage, platform::d3d9::BaseTexture* texture);
// Sends both targets when either differs from the current pair.
std::int32_t SetRenderTargets(platform::d3d9::Surface* colour, platform::d3d9::Surface* depth);
std::int32_t SetVertexShader(platform::d3d9::Shader* shader);
// A built-in vertex shader; an unknown number sends nothing.
std::int32_t SetVertexShaderByNumber(int number);
std::int32_t SetPixelShader(platform::d3d9::Shader* shader);
std::int32_t SetVertexDeclaration(platform::d3d9::VertexDeclaration* declaration);
std::int32_t SetViewport(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                         float minZ, float maxZ);
// A shader about to be released stops being the current one, so that a new
// shader made at its address is still sent.
void ForgetShader(platform::d3d9::Shader* shader);
// Never cached.
std::int32_t SetVertexShaderConstants(std::uint32_t startRegister, const float* data, std::uint32_t count);

void ResetDeviceState();
void ApplyRenderStates();
void ApplySamplerAndStageStates();
void ApplyTextures();

// The shadow (0 for out-of-range numbers).
std::uint32_t GetRenderState(std::uint32_t state);
std::uint32_t GetSamplerState(std::uint32_t sampler, std::uint32_t type);
std::uint32_t GetTextureStageState(std::uint32_t stage, std::uint32_t type);
platform::d3d9::Surface* CurrentColourTarget();
platform::d3d9::Surface* CurrentDepthTarget();

// Built-in vertex shaders. Add returns the new shader's number, or 0 when the
// list is full or the device refuses the code (nothing is then stored).
int AddBuiltinVertexShader(const void* code, std::size_t size);
// Null for a number that was never handed out or was released.
platform::d3d9::Shader* GetBuiltinVertexShader(int number);
void ReleaseBuiltinVertexShader(int* number);
void ReleaseBuiltinVertexShaders();
int BuiltinVertexShaderCount();

}  // namespace ShaderCore

#endif  // ZANVIL_SHADERCORE_DEVICE_STATE_CACHE_H_
