// The keyword tables and named value lists of the animated-material files:
// the material header, the bind group, its bindings, the pass state, the UV
// controllers and their waveforms.
#include "effects/orvi/orvi_keywords.h"

namespace {

// Ties a stored number to its spelling and takes the hash from the same literal, so the text and
// its hash cannot drift apart. The order must match the members of NameHashEntry.
#define OEF_VALUE(value, name) \
  { value, name, OefHash(name) }
// The count comes from the array's size, so a new entry needs no second edit. It must be given the
// array itself; with a pointer the count would be wrong.
#define OEF_LIST(entries) \
  { static_cast<uint32_t>(sizeof(entries) / sizeof(entries[0])), entries }

// The numbers are written out, not taken from the position, so rows may be reordered, but changing
// a number changes what that name stores.
NameHashEntry g_cull_types[] = {
    OEF_VALUE(0, "DEFAULT"), OEF_VALUE(1, "DOUBLESIDED"), OEF_VALUE(2, "BACKFACED"), OEF_VALUE(3, "FRONTFACED"),
};
NameHashEntry g_shader_types[] = {OEF_VALUE(0, "DEFAULT"), OEF_VALUE(1, "VLIT"), OEF_VALUE(2, "MASK_VLIT")};
// Four pass fields share this list: RGBWISKEL, ALPHAWISKEL, MIPMAPBIASWISKEL and ALPHATESTWISKEL.
// A new source would be accepted for each of them.
NameHashEntry g_wiskel_sources[] = {OEF_VALUE(0, "NONE"), OEF_VALUE(1, "CONST"), OEF_VALUE(2, "WAVE")};
NameHashEntry g_surfaces[] = {OEF_VALUE(0, "TEXTURE"), OEF_VALUE(1, "ENVMAP")};
NameHashEntry g_texture_modes[] = {
    OEF_VALUE(0, "POINTSAMPLE"),
    OEF_VALUE(1, "BILINEAR"),
    OEF_VALUE(2, "POINTSAMPLE_MIPMAPPED"),
    OEF_VALUE(3, "POINTSAMPLE_LINEARMIPMAPPED"),
    OEF_VALUE(4, "BILINEAR_MIPMAPPED"),
    OEF_VALUE(5, "TRILINEAR_MIPMAPPED"),
    OEF_VALUE(6, "ANISOTROPIC2_MIPMAPPED"),
    OEF_VALUE(7, "ANISOTROPIC4_MIPMAPPED"),
};
NameHashEntry g_uv_types[] = {
    OEF_VALUE(0, "NONE"),    OEF_VALUE(1, "ROTATE"),    OEF_VALUE(2, "SCALE"),     OEF_VALUE(3, "SCROLL"),
    OEF_VALUE(4, "STRETCH"), OEF_VALUE(5, "TRANSFORM"), OEF_VALUE(6, "PROJECTED"),
};

}  // namespace

// A const at namespace scope is local to its file unless an earlier declaration makes it extern,
// so the declarations must be in sight here. The tables point into the arrays above, which live as
// long as the program.
const NameHashTable kWiskelCullTypeNames = OEF_LIST(g_cull_types);
const NameHashTable kWiskelShaderTypeNames = OEF_LIST(g_shader_types);
const NameHashTable kWiskelSourceNames = OEF_LIST(g_wiskel_sources);
const NameHashTable kWiskelSurfaceNames = OEF_LIST(g_surfaces);
const NameHashTable kWiskelTextureModeNames = OEF_LIST(g_texture_modes);
const NameHashTable kWiskelUvTypeNames = OEF_LIST(g_uv_types);

// A plain value: type fixes how it is stored and offset is its byte position in the record. The
// bit and the list of names stay empty.
#define OEF_FIELD(type, offset, name) \
  { type, 0, offset, name, OefHash(name), nullptr, nullptr }
// As OEF_FIELD, but with a list of names. Only the list's address is taken, so it may be a table
// defined in another file, such as kOrviBlendModeNames.
#define OEF_ENUM(type, offset, name, values) \
  { type, 0, offset, name, OefHash(name), &values, nullptr }
// One bit of a flag word. Flags with the same offset share that word, so their bits must differ.
#define OEF_FLAG(offset, bit, name) \
  { kOefFlag, bit, offset, name, OefHash(name), nullptr, nullptr }
// The arrays carry no count, so this row of type kOefNone marks the end and must stay last.
#define OEF_END \
  { kOefNone, 0, 0, nullptr, 0, nullptr, nullptr }

const OefKeyword kWiskelMaterialKeywords[] = {
    OEF_FIELD(kOefString, 4, "NAME"),
    OEF_END,
};

// The two strings take four bytes each, at 4 and 8, while the three flags share the word at 20.
const OefKeyword kWiskelBindGroupKeywords[] = {
    OEF_FIELD(kOefString, 4, "BASE_TEXTURE"),
    OEF_FIELD(kOefString, 8, "MURLO_NODE"),
    OEF_FLAG(20, 0x1, "FLAG_GLOBAL"),
    OEF_FLAG(20, 0x2, "FLAG_INSTANCING"),
    OEF_FLAG(20, 0x4, "FLAG_BASEMATERIAL"),
    OEF_END,
};

const OefKeyword kWiskelCrossFadeKeywords[] = {
    OEF_FLAG(0, 0x1, "FLAG_CROSSFADE"),
    OEF_FIELD(kOefFP32, 4, "CROSSFADETIME"),
    OEF_END,
};

const OefKeyword kWiskelControllerKeywords[] = {
    OEF_FIELD(kOefString, 8, "MURLO_VAR"),
    OEF_END,
};

// TEXTUREn lies at 32 + 4n and pairs with bit 1 << n of the word at 100: TEXTURE3 is at 44 and its
// base flag is 0x8. There are three flag words, at 96, 100 and 164, and the same bit means
// something different in each, so a flag needs the right offset as well as the right bit. The byte
// fields at 156..158, 160..163 and 200..203 lie side by side; giving one a wider type would make
// it overlap its neighbours.
const OefKeyword kWiskelPassKeywords[] = {
    OEF_FIELD(kOefString, 32, "TEXTURE0"),
    OEF_FIELD(kOefString, 36, "TEXTURE1"),
    OEF_FIELD(kOefString, 40, "TEXTURE2"),
    OEF_FIELD(kOefString, 44, "TEXTURE3"),
    OEF_FIELD(kOefString, 48, "TEXTURE4"),
    OEF_FIELD(kOefString, 52, "TEXTURE5"),
    OEF_FIELD(kOefString, 56, "TEXTURE6"),
    OEF_FIELD(kOefString, 60, "TEXTURE7"),
    OEF_FLAG(96, 0x1, "FLAG_DISABLED"),
    OEF_FLAG(96, 0x2, "FLAG_ANIM_PINGPONG"),
    OEF_FLAG(96, 0x4, "FLAG_INFINITE"),
    OEF_FLAG(96, 0x8, "FLAG_INTERFRAMEBLEND"),
    OEF_FLAG(96, 0x10, "FLAG_LOOPING"),
    OEF_FLAG(96, 0x20, "FLAG_FOG"),
    OEF_FLAG(96, 0x40, "FLAG_INTERFRAMECROSS"),
    OEF_FLAG(96, 0x80, "FLAG_HOLD"),
    OEF_FLAG(100, 0x1, "FLAG_TEXTURE0_BASE"),
    OEF_FLAG(100, 0x2, "FLAG_TEXTURE1_BASE"),
    OEF_FLAG(100, 0x4, "FLAG_TEXTURE2_BASE"),
    OEF_FLAG(100, 0x8, "FLAG_TEXTURE3_BASE"),
    OEF_FLAG(100, 0x10, "FLAG_TEXTURE4_BASE"),
    OEF_FLAG(100, 0x20, "FLAG_TEXTURE5_BASE"),
    OEF_FLAG(100, 0x40, "FLAG_TEXTURE6_BASE"),
    OEF_FLAG(100, 0x80, "FLAG_TEXTURE7_BASE"),
    OEF_FIELD(kOefFP32, 104, "DURATION"),
    OEF_FIELD(kOefFP32, 108, "FADEINTIME"),
    OEF_FIELD(kOefFP32, 112, "FADEOUTTIME"),
    OEF_FIELD(kOefFP32, 116, "LOOPTIME"),
    OEF_FIELD(kOefFP32, 120, "PAUSETIME"),
    OEF_FIELD(kOefFP32, 124, "ANIMSPEED"),
    OEF_FIELD(kOefRgba, 148, "RGBA0"),
    OEF_FIELD(kOefRgba, 152, "RGBA1"),
    OEF_ENUM(kOefU8, 156, "CULLTYPE", kWiskelCullTypeNames),
    OEF_ENUM(kOefU8, 157, "SHADERTYPE", kWiskelShaderTypeNames),
    OEF_FIELD(kOefU8, 158, "TEXTURECOUNT"),
    OEF_ENUM(kOefU8, 160, "RGBWISKEL", kWiskelSourceNames),
    OEF_ENUM(kOefU8, 161, "ALPHAWISKEL", kWiskelSourceNames),
    OEF_ENUM(kOefU8, 162, "MIPMAPBIASWISKEL", kWiskelSourceNames),
    OEF_ENUM(kOefU8, 163, "ALPHATESTWISKEL", kWiskelSourceNames),
    OEF_FLAG(164, 0x1, "FLAG_ALPHATESTENABLE"),
    OEF_FLAG(164, 0x2, "FLAG_ALPHAWRITEDISABLE"),
    OEF_FLAG(164, 0x4, "FLAG_BIND"),
    OEF_FLAG(164, 0x8, "FLAG_LAYERGROUP"),
    OEF_FLAG(164, 0x10, "FLAG_RGBWRITEDISABLE"),
    OEF_FLAG(164, 0x20, "FLAG_VERTEXMOD"),
    OEF_FLAG(164, 0x40, "FLAG_WRAPU"),
    OEF_FLAG(164, 0x80, "FLAG_WRAPV"),
    OEF_FLAG(164, 0x100, "FLAG_ZWRITE"),
    OEF_FIELD(kOefS32, 168, "LAYER"),
    OEF_FIELD(kOefFP32, 172, "MIPMAPBIAS"),
    OEF_ENUM(kOefU32, 176, "SURFACE", kWiskelSurfaceNames),
    OEF_FIELD(kOefS32, 180, "ZBIAS"),
    OEF_FIELD(kOefString, 184, "RENDERREGIONNAME"),
    OEF_FIELD(kOefString, 188, "LAYERGROUPNAME"),
    OEF_ENUM(kOefU16, 192, "BLENDMODE", kOrviBlendModeNames),
    OEF_FIELD(kOefU16, 196, "BINDWIDTH"),
    OEF_FIELD(kOefU16, 198, "BINDHEIGHT"),
    OEF_ENUM(kOefU8, 200, "TEXTUREMODE", kWiskelTextureModeNames),
    OEF_ENUM(kOefU8, 201, "ALPHATESTMODE", kOrviAlphaTestModeNames),
    OEF_FIELD(kOefU8, 202, "ALPHATESTVALUE"),
    OEF_ENUM(kOefU8, 203, "ZTESTMODE", kOrviDepthTestModeNames),
    OEF_END,
};

// The matrix fills the 64 bytes from 16 up to BASEU at 80. The U and V values follow in pairs four
// bytes apart, and TYPE takes a full 32-bit word, unlike the byte-sized choices of the pass.
const OefKeyword kWiskelUvKeywords[] = {
    OEF_FIELD(kOefMatrix, 16, "MATRIX"),
    OEF_FIELD(kOefFP32, 80, "BASEU"),
    OEF_FIELD(kOefFP32, 84, "BASEV"),
    OEF_FIELD(kOefFP32, 88, "SPEEDU"),
    OEF_FIELD(kOefFP32, 92, "SPEEDV"),
    OEF_FIELD(kOefFP32, 96, "QUANTISEU"),
    OEF_FIELD(kOefFP32, 100, "QUANTISEV"),
    OEF_ENUM(kOefU32, 104, "TYPE", kWiskelUvTypeNames),
    OEF_END,
};

