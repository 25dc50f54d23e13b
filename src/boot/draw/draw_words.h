// The vertex format and render-state bits that the boot's draw back ends
// (interface movies, edit overlays, world primitives) hand the shader core:
// position, colour and float texture coordinates per vertex; textures made
// as 32-bit ARGB; the blend and depth bits a layer drawn over the scene
// sets and clears. Constants only.
#ifndef ZANVIL_BOOT_DRAW_DRAW_WORDS_H_
#define ZANVIL_BOOT_DRAW_DRAW_WORDS_H_

#include <cstdint>

#include "shadercore/frame/primitive_builder.h"

namespace draw_words {

constexpr std::uint32_t kFormat =
    ShaderCore::kFormatPosition | ShaderCore::kFormatColour | ShaderCore::kFormatFloatSet0;
constexpr std::uint32_t kArgb32 = 21;
constexpr std::uint32_t kAlphaBlend = 1u << 6;
constexpr std::uint32_t kDepthTest = 1u << 16;
constexpr std::uint32_t kDepthWrite = 1u << 20;

}  // namespace draw_words

#endif  // ZANVIL_BOOT_DRAW_DRAW_WORDS_H_
