// The shader table: every named shader of the shader-model-3 path, pixel
// shaders streamed in as resources of type "PSH" and shaders made from
// compiled code in memory. Render objects keep 16-bit indices into it.
//
// Entries are found by base name (no directory or extension, 'A'..'Z' without
// case), counted by reference and released in two steps: the last release
// unlinks the name at once, and the device shader and the slot are freed by
// FlushReleasedShaders at the end of the frame, so a shader released during a
// frame still draws in it. An entry whose resource has not arrived, or was
// unloaded, draws with the default shader "VLIT". The table holds
// kMaxShaders live entries; a full table answers kNoShader, which draws with
// the default shader too. Indices that were never handed out are refused
// (false, null or the default shader). Main thread only.
#ifndef ZANVIL_SHADERCORE_SHADERS_SHADER_TABLE_H_
#define ZANVIL_SHADERCORE_SHADERS_SHADER_TABLE_H_

#include <cstdint>

#include "shadercore/resources/resource_link.h"

namespace platform::d3d9 {
class Shader;
}  // namespace platform::d3d9

namespace ShaderCore {

constexpr int kMaxShaders = 1536;
constexpr std::uint16_t kNoShader = 0xFFFF;

class Shader : public ResourceListener {
 public:
  bool OnLoaded(const void* data, std::uint32_t size) override;
  bool OnUnloaded(const void* data, std::uint32_t size) override;
  bool OnRebound(const void* data, std::uint32_t size) override;

  std::uint32_t kind = 0;  // 1 pixel shader, 0 vertex shader
  const void* code = nullptr;
  std::uint32_t codeSize = 0;
  std::uint16_t referenceCount = 0;
  std::uint16_t index = 0;
  Shader* previous = nullptr;
  Shader* next = nullptr;
  platform::d3d9::Shader* deviceShader = nullptr;
  // Non-zero: the draw code turns alpha testing off for this shader.
  std::uint8_t flags = 0;
  std::int32_t owner = -1;
  char name[kMaxBaseName + 1] = {};
  std::uint32_t pendingKind = 0;
  // A device shader whose data went while the entry was in use; released at
  // the end of the frame.
  platform::d3d9::Shader* pendingDeviceShader = nullptr;
  bool attached = false;
};

// Empties the table and loads the default shader and the depth-prepass
// shader. Does nothing on the fallback path.
void InitShaders();
// The entry of that name with one more reference; a new entry requests its
// resource. kNoShader when the table is full.
std::uint16_t FindOrLoadShader(const char* name, std::uint8_t flags);
// A new entry (always new, named after the code's address, size, kind and
// flags) holding the caller's compiled code, which must outlive it. Its
// reference count stays 0, so it lives until ReleaseAllShaders.
std::uint16_t CreateShaderFromCode(const void* code, std::uint32_t size, bool isPixel, std::uint8_t flags);
// ownerOnly passes over entries made for another stream owner.
Shader* FindShader(const char* name, bool ownerOnly);
Shader* FindShaderByName(const char* name, bool ownerOnly);
// True when this call dropped the last reference; *index then becomes kNoShader.
bool ReleaseShader(std::uint16_t* index);
void ReleaseAllShaders();
// End of frame, after the layers are drawn.
void FlushReleasedShaders();
std::uint16_t AddShaderReference(Shader* entry);
std::uint16_t DropShaderReference(Shader* entry);
// The entry at an index handed out (null otherwise).
Shader* GetShaderEntry(std::uint16_t index);

platform::d3d9::Shader* GetShaderObject(std::uint16_t index);
// The default shader's in place of an entry without code or an index beyond
// those handed out.
platform::d3d9::Shader* GetPixelShaderObject(std::uint16_t index);
// Always true.
bool SetPixelShaderByIndex(std::uint16_t index, bool force);
void SetVertexShaderByIndex(std::uint16_t index);
void ResetPixelShaderState();
void SetPixelShaderConstants(std::uint32_t startRegister, const float* data, std::uint32_t count);
// A block: u32 header (low 16 bits: p pixel float4 constants, high 16 bits:
// v vertex float4 constants), then the p and the v float4 values. Pixel
// constants go from register 32, vertex constants from register 39.
void ApplyShaderConstantBlock(const void* block);
void ApplyVertexConstantBlock(const void* block);

std::uint8_t ShaderNameHash(const char* text);

std::uint16_t DefaultShaderIndex();
std::uint16_t ZPrepassShaderIndex();
int LiveShaderCount();
int ShaderHighWaterMark();

}  // namespace ShaderCore

#endif  // ZANVIL_SHADERCORE_SHADERS_SHADER_TABLE_H_
