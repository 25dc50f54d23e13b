// Vertex-shader choice per draw, light constant blocks, CPU skinning and
// blend shapes. On the shader-model-3 path every draw uses one of 512
// built-in permutations (two sets of 256, unskinned and skinned) chosen from
// the command's flags and the vertex format, with eight boolean registers
// switching features; on the fallback (shader-model-1.1) path one of two
// sets of 15 variants per format class is used and skinned primitives are
// skinned on the CPU at submission.
//
// The built-in shaders are our own programs for the device's rasteriser
// (platform/d3d9/shader_programs.h), honouring the register layout of the
// frame execution.
//
// Bad input is refused: a bone palette of more than 128 entries or beyond
// the device's vertex registers, a blend-shape primitive larger than the
// work areas, and delta runs reaching past the copied vertices do nothing
// (counted in GetSkinningStats). Main thread only.
#ifndef ZANVIL_SHADERCORE_FRAME_VERTEX_SHADERS_H_
#define ZANVIL_SHADERCORE_FRAME_VERTEX_SHADERS_H_

#include <cstddef>
#include <cstdint>

namespace platform::d3d9 {
class VertexDeclaration;
}  // namespace platform::d3d9

namespace ShaderCore {

struct DrawCommand;
struct Primitive;
struct RenderObject;

constexpr std::uint32_t kMaxPaletteBones = 128;
constexpr std::uint32_t kBlendShapeVertexBytes = 786432;
constexpr std::uint32_t kBlendShapeIndexBytes = 131072;

// The light list the lighting code fills.
struct LightList {
  std::uint32_t count;
  std::uint32_t unused[2];
  float w;
  float ambient[4];
  float lights[4][8];  // r, g, b, w, x, y, z, not read
  float trailing[3][4];
};

void CreateBuiltinShaders();
void ReleaseBuiltinShaders();
bool BuiltinShadersCreated();

// Binds the chosen shader (and on the fallback path its declaration);
// false when the fallback path cannot draw the format (drawing stays off
// until a supported format comes).
bool SelectVertexShader(std::uint32_t format, std::uint32_t streamMode, std::uint32_t shaderFlag,
                        bool fallback, std::uint32_t flags);
bool SelectFallbackVertexShader(int set, int formatClass, std::uint32_t format, std::uint32_t flags);
platform::d3d9::VertexDeclaration* CreateFallbackVertexDeclaration(std::uint32_t format,
                                                                   std::uint32_t streamMode);
// The permutation index the shader-model-3 selection arrives at.
int PermutationIndex(std::uint32_t format, std::uint32_t shaderFlag, std::uint32_t flags);
// The (set, class) of a fallback format, or -1 for the special shaders and
// -2 for formats the fallback path cannot draw.
int FallbackClass(std::uint32_t format, int* set);
// Forgets the booleans and fallback registers last sent (start of frame).
void ForgetVertexShaderState();
// Shader-model-3 path: whether the built-in shaders light the next draws
// (a light set goes with them); sent on change as the device's boolean
// register kLitBoolRegister (platform/d3d9/shader_programs.h).
void SetVertexLighting(bool lit);
// Binds the strip shader with its declaration (the full-screen copy's).
void BindStripShader();

const float* AllocLightSet(const LightList& lights);
void UploadFallbackConstants(const DrawCommand& command, int targetSlot);
void SetFallbackTextureFactor(const RenderObject* object, const float* colourBlock);
// The shader-model-1.1 stage combiners of a render object's slot-0 code.
void ApplyFallbackCombiners(std::uint32_t code);

bool SkinPrimitiveOnCpu(DrawCommand* command);

// Where the source vertex and index data of a stored primitive are found
// (installed by the model loader); none: stored primitives cannot be copied.
using SourceDataResolver = const void* (*)(const Primitive* primitive, bool indices);
void SetSourceDataResolver(SourceDataResolver resolver);

bool BeginBlendShapes(const Primitive* primitive, bool copyVertices, bool copyIndices);
// delta: 32-bit words, sizeBytes long.
bool ApplyBlendShape(const std::uint32_t* delta, std::uint32_t sizeBytes, float weight);
Primitive* EndBlendShapes();

struct SkinningStats {
  int refusedPalettes = 0;
  int refusedBlendShapes = 0;
  int refusedRuns = 0;
  int skinnedOnCpu = 0;
};
SkinningStats GetSkinningStats();
void CountRefusedPalette();

}  // namespace ShaderCore

#endif  // ZANVIL_SHADERCORE_FRAME_VERTEX_SHADERS_H_
