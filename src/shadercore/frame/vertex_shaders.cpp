/*
 * Supplies the vertex side of a draw: it builds a set of vertex shaders, binds one that suits a
 * vertex format and command flags, uploads constants, and can skin or morph geometry on the CPU.
 * CreateBuiltinShaders needs a device and must succeed before selection does anything.
 * SelectVertexShader then either indexes a permutation table or goes through FallbackClass to
 * SelectFallbackVertexShader. One static State holds shader numbers, declarations and a mirror of
 * values last sent, so ForgetVertexShaderState must run once other code may have changed them.
 * Blend shapes run Begin, Apply, End in a shared work area, from which SkinPrimitiveOnCpu can make
 * a dynamic batch.
 */
#include "shadercore/frame/vertex_shaders.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/d3d9/device.h"
#include "platform/d3d9/shader_programs.h"
#include "shadercore/device/device.h"
#include "shadercore/device/state_cache.h"
#include "shadercore/frame/frame_internal.h"
#include "shadercore/frame/frame_memory.h"
#include "shadercore/frame/primitive_builder.h"

namespace ShaderCore {

namespace d3d9 = platform::d3d9;

namespace {

constexpr int kNoShaderNumber = -1;
constexpr std::uint32_t kStripFormat = 0x20000108;
constexpr std::uint32_t kSpecialFormat = 0x4000010a;

// Owns one reference to its declaration. The format is kept beside it because two formats can map
// to the same slot, and a mismatch means the declaration has to be rebuilt.
struct FallbackEntry {
  d3d9::VertexDeclaration* declaration = nullptr;
  std::uint32_t format = 0;
};

// Two kinds of data live here: objects that last from CreateBuiltinShaders to
// ReleaseBuiltinShaders, and a mirror of what was last sent to the device. A mirror entry may be
// marked known only after the matching value was sent, otherwise a needed upload is skipped.
struct State {
  bool created = false;
  bool shaderModel3 = false;
  // Indexed by the low bit of the command flags, then by PermutationIndex. Value-initialised
  // entries are 0, which could be a real shader number, so creation fills the table with
  // kNoShaderNumber before use.
  std::array<std::array<int, 256>, 2> sm3{};
  std::array<std::array<int, 15>, 2> sm11{};
  // Indexed by set, shader variant and format class, and filled lazily by
  // SelectFallbackVertexShader.
  std::array<std::array<std::array<FallbackEntry, 16>, 15>, 2> fallbackDeclarations{};
  int strip = kNoShaderNumber, positionOnly = kNoShaderNumber, coloured = kNoShaderNumber;
  int special = kNoShaderNumber, skinPosition = kNoShaderNumber, skinSkinned = kNoShaderNumber;
  d3d9::VertexDeclaration* stripDeclaration = nullptr;
  d3d9::VertexDeclaration* positionDeclaration = nullptr;
  d3d9::VertexDeclaration* colouredDeclaration = nullptr;

  bool boolsKnown = false;
  std::array<std::int32_t, 8> bools{};
  // Number of booleans in the last upload, 5 or 8. It is part of the comparison because after a
  // 5-value upload the device still holds older values in registers 5 to 7, while the mirror holds
  // zeros there.
  std::uint32_t boolCount = 0;
  // The lit boolean as last sent: 0 off, 1 on, -1 not known.
  int lit = 0;
  bool fallbackFormatKnown = false;
  std::uint32_t fallbackFormat = 0;
  // Fallback constants last sent.
  const float* matrix = nullptr;
  const float* blockB = nullptr;
  const float* lightSet = nullptr;
  std::uint32_t colour = 0x80808080u;
  std::uint32_t colour2 = 0x80808080u;
  bool colourKnown = false;
  bool colour2Default = false;

  std::vector<std::uint8_t> workVertices;
  std::vector<std::uint8_t> workIndices;
  // Bytes of the work area filled by the current BeginBlendShapes; ApplyBlendShape refuses any run
  // that ends beyond this.
  std::uint32_t workVertexBytes = 0;
  // Set only between a successful BeginBlendShapes and EndBlendShapes. There is a single work
  // area, so one morph can be in progress at a time.
  Primitive* work = nullptr;
  SourceDataResolver resolver = nullptr;
  SkinningStats stats;
};

State& S() {
  static State s;
  return s;
}

// Judges success by whether the built-in list grew, not by the returned number, so a failed add
// gives kNoShaderNumber and later binds can test for it.
int AddProgram(bool pixel, std::uint32_t program, std::uint32_t argument) {
  const auto code = d3d9::MakeProgramCode(pixel, program, argument);
  const int before = BuiltinVertexShaderCount();
  const int number = AddBuiltinVertexShader(code.data(), code.size());
  return BuiltinVertexShaderCount() > before ? number : kNoShaderNumber;
}

void ForgetNumber(int& number) { number = kNoShaderNumber; }

// Takes the pointer by reference and clears it, so a second release of the same slot does nothing.
void ReleaseDeclaration(d3d9::VertexDeclaration*& d) {
  if (d != nullptr) d->Release();
  d = nullptr;
}

void SetVertexConstant(std::uint32_t reg, const float* value, std::uint32_t count = 1) {
  SetVertexShaderConstants(reg, value, count);
}

struct FormatRow {
  std::uint32_t format;
  int set;
  int formatClass;  // -1: a special shader
};
// Searched from the top by FallbackClass. Rows may share a set and class, as 0x1002 and 0x1012
// both give set 1, class 6; the declaration cache tells such formats apart by their stored format.
constexpr FormatRow kFallbackTable[] = {
    {0x2, 0, -1},   {0xa, 0, -1},          {0x12, 1, 10},           {0x1a, 0, 8},
    {0x102, 1, 11}, {0x10a, 0, 9},         {0x30a, 0, 13},          {0x1002, 1, 6},
    {0x1012, 1, 6}, {0x101a, 0, 2},        {0x1102, 1, 7},          {0x110a, 0, 3},
    {0x2002, 1, 4}, {0x2012, 1, 4},        {0x201a, 0, 0},          {0x2102, 1, 5},
    {0x210a, 0, 1}, {kStripFormat, 0, -1}, {kSpecialFormat, 0, -1},
};

// Element offsets of a format in the batch layout.
struct Layout {
  std::uint32_t stride = 0;
  int position = -1, skin = -1, colour = -1, normal = -1, set0 = -1;
  bool packedSet0 = false;
};

// Walks the elements in storage order and leaves -1 for an absent one. Tangent, binormal and
// second colour only push later offsets along. With position, skin, float normal and float set 0,
// the fallback path gives offsets 0, 12, 16 and 28; the other path gives 0, 12, 20 and 32, as its
// skin data takes 8 bytes instead of 4. The running offset stops at set 0, so the stride comes
// from VertexFormatSize.
Layout LayoutOf(std::uint32_t format) {
  Layout l;
  std::uint32_t at = 0;
  if (format & kFormatPosition) {
    l.position = 0;
    at = 12;
  }
  if (format & kFormatSkin) {
    l.skin = static_cast<int>(at);
    at += FallbackPath() ? 4 : 8;
  }
  if (format & kFormatColour) {
    l.colour = static_cast<int>(at);
    at += 4;
  }
  if (format & kFormatColour2) at += 4;
  if ((format & kFormatFloatNormal) && !(format & kFormatPackedNormal)) {
    l.normal = static_cast<int>(at);
    at += 12;
  }
  if (format & kFormatTangent) at += 12;
  if (format & kFormatBinormal) at += 12;
  if (format & kFormatPackedSet0) {
    l.set0 = static_cast<int>(at);
    l.packedSet0 = true;
  } else if (format & kFormatFloatSet0) {
    l.set0 = static_cast<int>(at);
  }
  l.stride = VertexFormatSize(format);
  return l;
}

}  // namespace

namespace internal {
// Null until CreateBuiltinShaders has sized the buffer and again after release, so callers must
// check before reading.
std::uint8_t* WorkVertices() { return S().workVertices.empty() ? nullptr : S().workVertices.data(); }
std::uint8_t* WorkIndices() { return S().workIndices.empty() ? nullptr : S().workIndices.data(); }
}  // namespace internal

// Does nothing when the shaders exist already or there is no device, so it can be called
// repeatedly. The permutation table is built only for pixel shader major version 3 or higher; the
// fallback variants are built either way.
void CreateBuiltinShaders() {
  State& s = S();
  if (s.created || GetD3DDevice() == nullptr) return;
  s.shaderModel3 = PixelShaderMajor() >= 3;
  // Must come before the version test: on lower shader models this is what marks each permutation
  // as missing.
  for (auto& set : s.sm3) set.fill(kNoShaderNumber);
  for (auto& set : s.sm11) set.fill(kNoShaderNumber);
  if (s.shaderModel3) {
    for (std::uint32_t set = 0; set < 2; ++set) {
      for (int i = 0; i < 256; ++i) {
        // Odd permutations are those of the dual-shader draw, which receives shadows.
        const std::uint32_t receiver = (i & 1) != 0 ? d3d9::kArgumentShadowReceiver : 0u;
        s.sm3[set][i] =
            AddProgram(false, d3d9::kProgramTransform, (set != 0 ? d3d9::kArgumentSkinned : 0u) | receiver);
      }
    }
  }
  for (int set = 0; set < 2; ++set) {
    for (int v = 0; v < 15; ++v) {
      // Variants 4, 7 and 8 serve lit formats of draws that send the light set.
      const bool lit = v == 4 || v == 7 || v == 8;
      s.sm11[set][v] = AddProgram(false, d3d9::kProgramFallback, lit ? d3d9::kArgumentLit : 0u);
    }
  }
  s.strip = AddProgram(false, d3d9::kProgramPassThrough, 0);
  s.stripDeclaration = CreateVertexDeclaration(kStripFormat, 0);
  s.positionOnly = AddProgram(false, d3d9::kProgramPositionOnly, 0);
  s.positionDeclaration = CreateVertexDeclaration(0x2, 0);
  s.coloured = AddProgram(false, d3d9::kProgramFallback, 0);
  s.colouredDeclaration = CreateVertexDeclaration(0xa, 0);
  if (s.shaderModel3) {
    s.special = AddProgram(false, d3d9::kProgramTransform, 0);
    s.skinPosition = AddProgram(false, d3d9::kProgramPositionOnly, 0);
    s.skinSkinned = AddProgram(false, d3d9::kProgramTransform, d3d9::kArgumentSkinned);
  }
  s.workVertices.assign(kBlendShapeVertexBytes, 0);
  s.workIndices.assign(kBlendShapeIndexBytes, 0);
  // Set before the lighting call below, because SetVertexLighting returns at once while created is
  // false.
  s.created = true;
  // The device may hold a lit boolean from before.
  s.lit = -1;
  SetVertexLighting(false);
  ForgetVertexShaderState();
}

// Undoes CreateBuiltinShaders and leaves the state ready for another creation. Stored numbers are
// cleared together with the list, since they would otherwise refer to shaders that are gone.
void ReleaseBuiltinShaders() {
  State& s = S();
  // The built-in list holds only these shaders.
  ReleaseBuiltinVertexShaders();
  for (auto& set : s.sm3) set.fill(kNoShaderNumber);
  for (auto& set : s.sm11) set.fill(kNoShaderNumber);
  for (auto& set : s.fallbackDeclarations) {
    for (auto& variant : set) {
      for (FallbackEntry& e : variant) {
        ReleaseDeclaration(e.declaration);
        e.format = 0;
      }
    }
  }
  for (int* n : {&s.strip, &s.positionOnly, &s.coloured, &s.special, &s.skinPosition, &s.skinSkinned}) {
    ForgetNumber(*n);
  }
  ReleaseDeclaration(s.stripDeclaration);
  ReleaseDeclaration(s.positionDeclaration);
  ReleaseDeclaration(s.colouredDeclaration);
  // Clearing alone would keep the capacity; shrink_to_fit asks for the memory back. Empty buffers
  // are also how the work-area functions recognise that nothing has been created.
  s.workVertices.clear();
  s.workVertices.shrink_to_fit();
  s.workIndices.clear();
  s.workIndices.shrink_to_fit();
  s.work = nullptr;
  s.created = false;
}

bool BuiltinShadersCreated() { return S().created; }

// Makes the next selection and upload send their values again. It is needed whenever the device
// registers, or the data behind a remembered pointer, may have changed without passing through
// here. A lit value of 0 is kept, so a following SetVertexLighting(false) still sends nothing.
void ForgetVertexShaderState() {
  State& s = S();
  s.boolsKnown = false;
  if (s.lit != 0) s.lit = -1;
  s.fallbackFormatKnown = false;
  s.matrix = s.blockB = s.lightSet = nullptr;
  s.colourKnown = false;
  s.colour2Default = false;
}

// Sends the boolean only on a change. The new value is remembered only if the device accepted it,
// so a failed call is tried again next time.
void SetVertexLighting(bool lit) {
  State& s = S();
  d3d9::Device* device = GetD3DDevice();
  if (!s.created || device == nullptr || s.lit == (lit ? 1 : 0)) return;
  const std::int32_t value = lit ? 1 : 0;
  if (device->SetVertexShaderConstantB(d3d9::kLitBoolRegister, &value, 1) == d3d9::kOk) s.lit = value;
}

void BindStripShader() {
  State& s = S();
  if (s.strip != kNoShaderNumber) SetVertexShaderByNumber(s.strip);
  if (s.stripDeclaration != nullptr) SetVertexDeclaration(s.stripDeclaration);
}

// Packs the draw's features into an index from 0 to 255, one bit per feature, which matches the
// 256 entries in each set. For format 0x1102, shaderFlag 0 and flags 0x4, the 0x1000 bit survives
// the mask and the result is 4 + 8 = 12. With flags 0 that bit is masked out and the result is 4.
int PermutationIndex(std::uint32_t format, std::uint32_t shaderFlag, std::uint32_t flags) {
  if (shaderFlag == 0) {
    // Without a shader flag, format bits the draw will not use are dropped so that equivalent
    // draws share an index. The 0x3000 bits stay only if one of the flags in 0x286 is set, and the
    // texture set bits in 0xee0 go when a flag in 0x400302 is set.
    format &= (flags & 0x286) ? ~0x18000u : ~0x1b000u;
    if (flags & 0x400302) format &= ~0xee0u;
  }
  int index = 0;
  // Bit 0 needs a nonzero shader flag as well. Odd indices are the ones built with the shadow
  // receiver argument, so this bit must stay in step with the loop in CreateBuiltinShaders.
  if ((flags & 0x4000) && shaderFlag != 0) index += 1;
  if (flags & 0x2000) index += 2;
  if ((format & 0xc) || shaderFlag == 0) index += 4;
  if (format & 0x3000) index += 8;
  if (format & 0x220) index += 16;
  if (format & 0x440) index += 32;
  if (format & 0x880) index += 64;
  if (format & 0x8000) index += 128;
  return index;
}

// Looks the format up without its skin bit. Returns the class, -1 for a format with its own
// shader, or -2 if the table has no such row, in which case set is left untouched. For example
// 0x110a gives set 0 and class 3.
int FallbackClass(std::uint32_t format, int* set) {
  format &= ~kFormatSkin;
  for (const FormatRow& row : kFallbackTable) {
    if (row.format != format) continue;
    if (set != nullptr) *set = row.set;
    return row.formatClass;
  }
  return -2;
}

// Binds the shader for a draw and returns false if nothing has been created or the fallback table
// does not know the format. The permutation path binds only a shader, while the fallback path also
// binds a vertex declaration.
bool SelectVertexShader(std::uint32_t format, std::uint32_t streamMode, std::uint32_t shaderFlag,
                        bool fallback, std::uint32_t flags) {
  State& s = S();
  d3d9::Device* device = GetD3DDevice();
  if (!s.created || device == nullptr) return false;
  if (!fallback) {
    // Zero-initialised so that the entries past the first five have a defined value when only five
    // are sent.
    std::array<std::int32_t, 8> b{};
    b[0] = (flags & 0x4) != 0;
    b[1] = shaderFlag == 0 && (flags & 0x4) != 0;
    b[2] = shaderFlag == 0;
    b[3] = (flags & 0x2) != 0;
    std::uint32_t count = 5;
    // These flags need three more booleans. Register 4 is 0 in that case and 1 otherwise, so it
    // also has to be sent again when a draw switches between the two forms.
    if (flags & 0x400300) {
      b[4] = 0;
      b[5] = (flags & 0x400000) != 0;
      b[6] = (flags & 0x100) != 0;
      b[7] = shaderFlag == 0 && (flags & 0x200) != 0;
      count = 8;
    } else {
      b[4] = 1;
    }
    if (!s.boolsKnown || count != s.boolCount || !std::equal(b.begin(), b.begin() + count, s.bools.begin())) {
      device->SetVertexShaderConstantB(0, b.data(), count);
      s.bools = b;
      s.boolCount = count;
      s.boolsKnown = true;
    }
    int number;
    // The skin shaders are tested first, so this flag overrides both the special format and the
    // permutation table.
    if (flags & kCommandSkinShaders) {
      number = (flags & kCommandSkinned) ? s.skinSkinned : s.skinPosition;
    } else if (format == kSpecialFormat) {
      number = s.special;
    } else {
      number = s.sm3[flags & 1][PermutationIndex(format, shaderFlag, flags)];
    }
    if (number != kNoShaderNumber) SetVertexShaderByNumber(number);
    (void)streamMode;
    return true;
  }
  // Register 17 depends only on how texture set 0 is stored, so it is sent only when bit 0x10 or
  // 0x100 changes. Packed coordinates are shorts scaled by 1/4096: a stored 2048 becomes 0.5.
  // Going from 0x10a to 0x102 leaves both bits alone and sends nothing.
  if (!s.fallbackFormatKnown || ((format ^ s.fallbackFormat) & 0x110) != 0) {
    const float scale = (format & 0x10) ? 1.0f / 4096.0f : 1.0f;
    const float reg17[4] = {scale, scale, 1.0f, 1.0f};
    SetVertexConstant(17, reg17);
  }
  // Recorded before the table lookup, because register 17 already matches this format even if the
  // lookup then fails.
  s.fallbackFormat = format;
  s.fallbackFormatKnown = true;
  int set = 0;
  const int formatClass = FallbackClass(format, &set);
  if (formatClass == -2) return false;
  if (formatClass == -1) {
    const std::uint32_t plain = format & ~kFormatSkin;
    if (plain == 0x2) {
      SetVertexShaderByNumber(s.positionOnly);
      SetVertexDeclaration(s.positionDeclaration);
    } else if (plain == 0xa) {
      SetVertexShaderByNumber(s.coloured);
      SetVertexDeclaration(s.colouredDeclaration);
    } else if (plain == kStripFormat) {
      BindStripShader();
    } else {
      SetVertexShaderByNumber(s.coloured);
      SetVertexDeclaration(CreateFallbackVertexDeclaration(plain, 0) != nullptr ? s.colouredDeclaration
                                                                                : s.colouredDeclaration);
    }
    return true;
  }
  return SelectFallbackVertexShader(set, formatClass, format, flags);
}

// Turns the flags into one of 15 variants, then binds that variant with a declaration for the
// exact format. The flag tests are ordered, so an earlier one wins when several are set. Format
// 0x1102 with flags 0x4 has normal bits and no other special flag, so it takes variant 4, one of
// those built with the lit argument.
bool SelectFallbackVertexShader(int set, int formatClass, std::uint32_t format, std::uint32_t flags) {
  State& s = S();
  if (set < 0 || set > 1 || formatClass < 0 || formatClass > 15) return false;
  const bool unlit = (format & 0x3000) == 0;
  int v;
  if (flags & 0x4) {
    if (flags & 0x100) {
      v = unlit ? 11 : 8;
    } else if (flags & 0x200) {
      v = unlit ? 0 : 2;
    } else if (flags & 0x80) {
      v = unlit ? 0 : 3;
    } else if (flags & 0x400000) {
      v = unlit ? 9 : 7;
    } else {
      v = unlit ? 0 : 4;
    }
  } else {
    // Table rows with bits from 0x3000 but without 0x8 carry set 1 already; this applies the same
    // rule to a set passed in by another caller.
    if (!unlit && !(format & 0x8)) set = 1;
    if (flags & 0x100) {
      v = 11;
    } else if (flags & 0x200) {
      v = unlit ? 0 : 2;
    } else if (flags & 0x80) {
      v = unlit ? 0 : 3;
    } else if (flags & 0x400000) {
      v = 9;
    } else if (format & 0x200) {
      v = 13;
    } else {
      v = 0;
    }
    // Flag 0x10000 moves variants 0, 9 and 11 to the next number. The others have no such partner
    // and stay as they are. It is tested only on the branch without flag 0x4.
    if (flags & 0x10000) {
      if (v == 0)
        v = 1;
      else if (v == 9)
        v = 10;
      else if (v == 11)
        v = 12;
    }
  }
  // With no coordinates for set 0, variant 0 needs just the position, so the small position shader
  // and its fixed declaration are used. Format 0x1002 with flags 0 ends here. With flag 0x10000
  // the variant is 1 and this shortcut is not taken.
  if (v == 0 && !(format & 0x10) && !(format & 0x100)) {
    SetVertexShaderByNumber(s.positionOnly);
    SetVertexDeclaration(s.positionDeclaration);
    return true;
  }
  FallbackEntry& e = s.fallbackDeclarations[set][v][formatClass];
  // Formats that share a slot, such as 0x1002 and 0x1012, replace each other here. The old
  // declaration is released first so its reference is not lost. If creation fails the slot stays
  // null and the next draw tries again.
  if (e.declaration == nullptr || e.format != format) {
    ReleaseDeclaration(e.declaration);
    e.declaration = CreateFallbackVertexDeclaration(format, 0);
    e.format = format;
  }
  if (s.sm11[set][v] != kNoShaderNumber) SetVertexShaderByNumber(s.sm11[set][v]);
  if (e.declaration != nullptr) SetVertexDeclaration(e.declaration);
  return true;
}

// Builds the element list in a fixed order, adding up byte offsets as it goes, and returns a new
// reference that the caller must release, or null on failure. At most 11 elements and the end
// marker are written, within the 20 available.
d3d9::VertexDeclaration* CreateFallbackVertexDeclaration(std::uint32_t format, std::uint32_t streamMode) {
  d3d9::Device* device = GetD3DDevice();
  if (device == nullptr) return nullptr;
  d3d9::VertexElement elements[20];
  int n = 0;
  std::uint16_t offset = 0;
  // In stream mode 2 the position comes from stream 1 on its own. The remaining elements stay in
  // stream 0, where their offsets then start at 0 instead of after the position.
  const bool split = streamMode == 2;
  const bool four = (format & kFormatPosition4) != 0;
  elements[n++] = {static_cast<std::uint16_t>(split ? 1 : 0),
                   0,
                   static_cast<std::uint8_t>(four ? d3d9::kDeclFloat4 : d3d9::kDeclFloat3),
                   0,
                   d3d9::kUsagePosition,
                   0};
  if (!split) offset = four ? 16 : 12;
  auto add = [&](std::uint8_t type, std::uint8_t usage, std::uint8_t index, std::uint16_t bytes) {
    elements[n++] = {0, offset, type, 0, usage, index};
    offset = static_cast<std::uint16_t>(offset + bytes);
  };
  if (format & kFormatPackedNormal) {
    add(d3d9::kDeclDec3N, d3d9::kUsageNormal, 0, 4);
  } else if (format & kFormatFloatNormal) {
    add(d3d9::kDeclFloat3, d3d9::kUsageNormal, 0, 12);
  }
  if (format & kFormatColour) add(d3d9::kDeclColour, d3d9::kUsageColour, 0, 4);
  if (format & kFormatColour2) add(d3d9::kDeclColour, d3d9::kUsageColour, 1, 4);
  if (format & kFormatTangent) add(d3d9::kDeclFloat3, d3d9::kUsageTangent, 0, 12);
  if (format & kFormatBinormal) add(d3d9::kDeclFloat3, d3d9::kUsageBinormal, 0, 12);
  // Bits 0x10 to 0x80 mark sets 0 to 3 as packed shorts of 4 bytes, and bits 0x100 to 0x800 mark
  // them as floats of 8 bytes. Packed wins if both are set. Format bit 0x20 therefore gives set 1
  // as two shorts.
  for (std::uint8_t i = 0; i < 4; ++i) {
    if (format & (0x10u << i)) {
      add(d3d9::kDeclShort2, d3d9::kUsageTexCoord, i, 4);
    } else if (format & (0x100u << i)) {
      add(d3d9::kDeclFloat2, d3d9::kUsageTexCoord, i, 8);
    }
  }
  if (format & kFormatSkin) add(d3d9::kDeclUbyte4, d3d9::kUsageBlendIndices, 0, 4);
  elements[n] = d3d9::kDeclEnd;
  d3d9::VertexDeclaration* declaration = nullptr;
  if (device->CreateVertexDeclaration(elements, &declaration) != d3d9::kOk) return nullptr;
  return declaration;
}

// ---- light sets and fallback constants ----

const float* AllocLightSet(const LightList& list) {
  const std::uint32_t count = std::min<std::uint32_t>(list.count, 4);
  if (!FallbackPath()) {
    auto* v = static_cast<float*>(AllocFrame(192));
    if (v == nullptr) return nullptr;
    std::memset(v, 0, 192);
    v[0] = list.ambient[0] * 0.5f;
    v[1] = list.ambient[1] * 0.5f;
    v[2] = list.ambient[2] * 0.5f;
    v[3] = list.ambient[3];
    for (std::uint32_t i = 0; i < count; ++i) {
      float* c = v + 4 * (1 + i);
      c[0] = list.lights[i][0] * 0.5f;
      c[1] = list.lights[i][1] * 0.5f;
      c[2] = list.lights[i][2] * 0.5f;
      // Light values 4 to 6 are stored by component, not by light: registers 5, 6 and 7 each hold
      // one component for four lights. Light 2 puts its values at floats 22, 26 and 30.
      v[4 * 5 + i] = list.lights[i][4];
      v[4 * 6 + i] = list.lights[i][5];
      v[4 * 7 + i] = list.lights[i][6];
    }
    std::memcpy(v + 4 * 9, list.trailing[0], 16);
    // Overwrites the fourth float that the copy above just wrote, so it must come after it.
    v[4 * 9 + 3] = list.trailing[1][0];
    std::memcpy(v + 4 * 10, list.trailing[1], 16);
    std::memcpy(v + 4 * 11, list.trailing[2], 16);
    return v;
  }
  auto* v = static_cast<float*>(AllocFrame(160));
  if (v == nullptr) return nullptr;
  std::memset(v, 0, 160);
  v[0] = list.ambient[0] * 0.5f;
  v[1] = list.ambient[1] * 0.5f;
  v[2] = list.ambient[2] * 0.5f;
  v[3] = list.ambient[3];
  for (std::uint32_t i = 0; i < count; ++i) {
    // Here each light takes two consecutive registers, starting at 1, 3, 5 or 7. Four lights end
    // at register 8, which is why UploadFallbackConstants sends nine registers.
    float* c = v + 4 * (1 + 2 * i);
    c[0] = list.lights[i][0] * 0.5f;
    c[1] = list.lights[i][1] * 0.5f;
    c[2] = list.lights[i][2] * 0.5f;
    c[3] = list.lights[i][3];
    c[4] = list.lights[i][4];
    c[5] = list.lights[i][5];
    c[6] = list.lights[i][6];
    c[7] = list.w;
  }
  return v;
}

// Sends only constants that differ from the mirror in State. Flags and colour are local copies, so
// the adjustments below affect this upload and leave the command itself unchanged.
void UploadFallbackConstants(const DrawCommand& command, int targetSlot) {
  State& s = S();
  std::uint32_t flags = command.flags;
  std::uint32_t colour = IsLongForm(flags) ? command.colour : 0;
  // The matrix address is the whole key. If the projection or targetSlot changes while the same
  // matrix pointer is in use, ForgetVertexShaderState has to be called first.
  if (command.matrix != s.matrix && command.matrix != nullptr) {
    cMatrix world;
    std::memcpy(&world.m[0][0], command.matrix, 64);
    cMatrix clip;
    cMatrix::Multiply(
        clip, world,
        (flags & kCommandScreenSpace) ? PixelProjection(targetSlot) : CameraProjection(targetSlot));
    float columns[16];
    for (int r = 0; r < 4; ++r) {
      // Transposed so that each register holds one column of the matrix, which lets a shader
      // compute each output coordinate with one dot product.
      for (int c = 0; c < 4; ++c) columns[4 * c + r] = clip.m[r][c];
    }
    SetVertexConstant(0, columns, 4);
    s.matrix = command.matrix;
  }
  if (IsLongForm(flags) && (flags & 0x400380)) {
    // These flags replace the command's colour with mid grey and switch the light set off, so the
    // constant colour branch below is taken.
    if (flags & 0x280) {
      colour = 0x80808080u;
      flags = (flags | kCommandColour) & ~(kCommandLightSet | kCommandLit);
    }
    if (command.blockB != nullptr && command.blockB != s.blockB) {
      float t[16];
      for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) t[4 * c + r] = command.blockB[4 * r + c];
      }
      SetVertexConstant(18, t, 4);
      s.blockB = command.blockB;
    }
  }
  if ((flags & kCommandLit) && IsLongForm(flags) && command.lightSet != nullptr &&
      command.lightSet != s.lightSet) {
    SetVertexConstant(8, command.lightSet, 9);
    s.lightSet = command.lightSet;
  }
  if (flags & kCommandColour) {
    if (!s.colourKnown || colour != s.colour) {
      // The low byte goes to the first component. Colour bytes are divided by 255, but alpha by
      // 128 with a cap at 1, so 0x80808080 gives about 0.502 for each colour and exactly 1 for
      // alpha.
      const float c[4] = {(colour & 255) / 255.0f, ((colour >> 8) & 255) / 255.0f,
                          ((colour >> 16) & 255) / 255.0f, std::min(1.0f, (colour >> 24) / 128.0f)};
      SetVertexConstant(4, c);
      // Register 5 tells the three sources of register 4 apart: 0,1 for a constant colour, 1,1 for
      // a light set and 1,0 for neither.
      const float selector[4] = {0, 1, 0, 0};
      SetVertexConstant(5, selector);
      s.colour = colour;
      s.colourKnown = true;
    }
  } else if ((flags & kCommandLightSet) && IsLongForm(flags) && command.lightSet != nullptr) {
    SetVertexConstant(4, command.lightSet);
    const float selector[4] = {1, 1, 0, 0};
    SetVertexConstant(5, selector);
    // Registers 4 and 5 no longer hold a constant colour. Without this reset, a later draw with
    // the remembered colour would skip its upload and use the light set's values.
    s.colourKnown = false;
  } else {
    const float c[4] = {128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1.0f};
    SetVertexConstant(4, c);
    const float selector[4] = {1, 0, 0, 0};
    SetVertexConstant(5, selector);
    s.colourKnown = false;
  }
  if (flags & kCommandColour2) {
    const std::uint32_t c2 = command.colour;
    // Colour is divided by 128 here, so a byte of 128 leaves a multiplied value unchanged and 255
    // nearly doubles it. Alpha is still capped at 1.
    const float c[4] = {(c2 & 255) / 128.0f, ((c2 >> 8) & 255) / 128.0f, ((c2 >> 16) & 255) / 128.0f,
                        std::min(1.0f, (c2 >> 24) / 128.0f)};
    SetVertexConstant(6, c);
    s.colour2Default = false;
  } else if (!s.colour2Default) {
    const float one[4] = {1, 1, 1, 1};
    SetVertexConstant(6, one);
    s.colour2Default = true;
  }
  // Direct3D cull modes: 1 is none, 2 clockwise and 3 counter-clockwise. The no-cull flag wins
  // over the clockwise one.
  SetRenderState(d3d9::kRsCullMode, (flags & kCommandNoCull)          ? 1u
                                    : (flags & kCommandCullClockwise) ? 2u
                                                                      : 3u);
}

// Applies only to shader codes 27 to 31 and needs a block of at least eight floats. Alpha comes
// from the first float, and each colour is the sum of two floats limited to 1. Conversion
// truncates, so 0.5 becomes 127. ApplyFallbackCombiners reads the result as the factor argument
// for codes 27 to 29.
void SetFallbackTextureFactor(const RenderObject* object, const float* block) {
  if (object == nullptr || block == nullptr) return;
  const std::uint32_t code = object->shaderSlots[0];
  if (code < 27 || code > 31) return;
  auto byte = [](float v) { return static_cast<std::uint32_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f); };
  const std::uint32_t a = byte(block[0]);
  const std::uint32_t r = byte(std::min(block[1] + block[5], 1.0f));
  const std::uint32_t g = byte(std::min(block[2] + block[6], 1.0f));
  const std::uint32_t b = byte(std::min(block[3] + block[7], 1.0f));
  SetRenderState(d3d9::kRsTextureFactor, (a << 24) | (r << 16) | (g << 8) | b);
}

// Codes 27 and 28 multiply factor by diffuse, 29 factor by texture and 30 diffuse by texture in
// stage 0. Code 26 and the default leave stage 0 as it was set elsewhere.
void ApplyFallbackCombiners(std::uint32_t code) {
  // Direct3D texture operations and arguments: 1 disable, 2 select 1, 4 modulate; 0 diffuse, 1 current,
  // 2 texture, 3 factor, 4 specular.
  switch (code) {
    case 26:
      SetTextureStageState(1, d3d9::kTssColourOp, 2);
      SetTextureStageState(1, d3d9::kTssColourArg1, 1);
      SetTextureStageState(1, d3d9::kTssAlphaOp, 4);
      SetTextureStageState(1, d3d9::kTssAlphaArg1, 1);
      SetTextureStageState(1, d3d9::kTssAlphaArg2, 2);
      break;
    case 27:
    case 28:
    case 29:
    case 30: {
      const std::uint32_t a1 = code == 30 ? 0 : 3;
      const std::uint32_t a2 = code == 29 || code == 30 ? 2 : 0;
      SetTextureStageState(0, d3d9::kTssColourOp, 4);
      SetTextureStageState(0, d3d9::kTssColourArg1, a1);
      SetTextureStageState(0, d3d9::kTssColourArg2, a2);
      SetTextureStageState(0, d3d9::kTssAlphaOp, 4);
      SetTextureStageState(0, d3d9::kTssAlphaArg1, a1);
      SetTextureStageState(0, d3d9::kTssAlphaArg2, a2);
      // Code 27 needs a second stage that keeps the colour and multiplies alpha by specular alpha.
      // Stage 2 is then disabled to end the chain, because in Direct3D a disabled stage also stops
      // the ones after it.
      if (code == 27) {
        SetTextureStageState(1, d3d9::kTssColourOp, 2);
        SetTextureStageState(1, d3d9::kTssColourArg1, 1);
        SetTextureStageState(1, d3d9::kTssAlphaOp, 4);
        SetTextureStageState(1, d3d9::kTssAlphaArg1, 1);
        SetTextureStageState(1, d3d9::kTssAlphaArg2, 4);
        SetTextureStageState(2, d3d9::kTssColourOp, 1);
      } else {
        SetTextureStageState(1, d3d9::kTssColourOp, 1);
      }
      break;
    }
    case 31:
      SetTextureStageState(0, d3d9::kTssColourOp, 1);
      break;
    default:
      SetTextureStageState(1, d3d9::kTssColourOp, 1);
      break;
  }
}

// ---- CPU skinning ----

void CountRefusedPalette() { ++S().stats.refusedPalettes; }

void SetSourceDataResolver(SourceDataResolver resolver) { S().resolver = resolver; }

namespace {

// Finds CPU-readable vertices: the work area for its own handle, otherwise whatever the registered
// resolver supplies. Null means the data is not available and the caller has to give up.
const std::uint8_t* SourceVertices(const Primitive& p) {
  State& s = S();
  if (p.vertexBuffer == kWorkAreaHandle) return s.workVertices.empty() ? nullptr : s.workVertices.data();
  return s.resolver != nullptr ? static_cast<const std::uint8_t*>(s.resolver(&p, false)) : nullptr;
}

const std::uint16_t* SourceIndices(const Primitive& p) {
  State& s = S();
  if (p.indexBuffer == kWorkAreaHandle) {
    return s.workIndices.empty() ? nullptr : reinterpret_cast<const std::uint16_t*>(s.workIndices.data());
  }
  return s.resolver != nullptr ? static_cast<const std::uint16_t*>(s.resolver(&p, true)) : nullptr;
}

// Copies the work-area geometry into a dynamic batch of the same format.
Primitive* CopyToDynamic(const Primitive& source, std::uint32_t outFormat, const DrawCommand* skin) {
  auto* p = static_cast<Primitive*>(AllocPrimitiveMemory(sizeof(Primitive)));
  if (p == nullptr) return nullptr;
  std::memset(p, 0, sizeof(Primitive));
  p->tag0 = 'P';
  p->tag1 = 'H';
  p->format = outFormat;
  p->batchFormat = outFormat;
  p->vertexCount = source.vertexCount;
  p->indexCount = source.indexCount;
  p->primitiveCount = source.primitiveCount;
  p->type = source.type;
  // Indices in a real buffer are not copied; the new primitive borrows that buffer and its start
  // index after the batch ends. That works because vertices keep their order and count.
  const bool copyIndices = source.indexBuffer == kNoBuffer || source.indexBuffer == kWorkAreaHandle;
  const std::uint8_t* vertices = SourceVertices(source);
  const std::uint16_t* indices =
      copyIndices && source.indexBuffer != kNoBuffer ? SourceIndices(source) : nullptr;
  if (vertices == nullptr || (copyIndices && source.indexBuffer != kNoBuffer && indices == nullptr))
    return nullptr;
  if (!BeginPrimitiveBatch(p, true, !copyIndices || indices == nullptr)) return nullptr;
  const Layout in = LayoutOf(source.batchFormat);
  const std::uint32_t outStride = VertexFormatSize(outFormat);
  std::vector<std::uint8_t> vertex(outStride);
  const std::uint8_t* palette = skin != nullptr ? static_cast<const std::uint8_t*>(skin->blockD) : nullptr;
  for (std::uint32_t i = 0; i < source.vertexCount; ++i) {
    const std::uint8_t* v = vertices + std::uint64_t{i} * in.stride;
    if (skin == nullptr) {
      AddVertices(v, 1);
      continue;
    }
    float pos[3] = {0, 0, 0}, normal[3] = {0, 0, 0}, uv[2] = {0, 0};
    std::uint32_t colour = 0xFFFFFFFFu;
    if (in.position >= 0) std::memcpy(pos, v + in.position, 12);
    if (in.normal >= 0) std::memcpy(normal, v + in.normal, 12);
    if (in.colour >= 0) std::memcpy(&colour, v + in.colour, 4);
    if (in.set0 >= 0) {
      if (in.packedSet0) {
        std::int16_t packed[2];
        std::memcpy(packed, v + in.set0, 4);
        uv[0] = packed[0] / 4096.0f;
        uv[1] = packed[1] / 4096.0f;
      } else {
        std::memcpy(uv, v + in.set0, 8);
      }
    }
    std::uint32_t bone = in.skin >= 0 ? v[in.skin] : 0;
    // A palette holds its entry count, then one matrix number per entry, and a count of 0 means
    // bones are used directly. With palette bytes 2, 5, 9, bone 1 selects matrix 9, while bone 2
    // is out of range and falls back to matrix 0. The clamp on the next line keeps the read inside
    // the matrix array.
    if (palette != nullptr && palette[0] != 0) bone = bone < palette[0] ? palette[1 + bone] : 0;
    const float* m = skin->blockC + 16 * std::min<std::uint32_t>(bone, kMaxPaletteBones - 1);
    float out[3], outNormal[3];
    for (int c = 0; c < 3; ++c) {
      // Row vector times matrix, with the translation in floats 12 to 14. The normal leaves the
      // translation out because it is a direction.
      out[c] = pos[0] * m[c] + pos[1] * m[4 + c] + pos[2] * m[8 + c] + m[12 + c];
      outNormal[c] = normal[0] * m[c] + normal[1] * m[4 + c] + normal[2] * m[8 + c];
    }
    // The write order position, colour, normal, set 0 must agree with LayoutOf. Only these
    // elements are written, and set 0 is stored as floats even if the source was packed.
    std::uint8_t* w = vertex.data();
    std::memcpy(w, out, 12);
    w += 12;
    if (outFormat & kFormatColour) {
      std::memcpy(w, &colour, 4);
      w += 4;
    }
    if (outFormat & kFormatFloatNormal) {
      std::memcpy(w, outNormal, 12);
      w += 12;
    }
    if (outFormat & kFormatFloatSet0) std::memcpy(w, uv, 8);
    AddVertices(vertex.data(), 1);
  }
  if (indices != nullptr && copyIndices) AddIndices(indices, source.indexCount);
  EndPrimitiveBatch();
  if (p->vertexBuffer == kNoBuffer) return nullptr;
  if (!copyIndices || indices == nullptr) {
    p->indexBuffer = copyIndices ? kNoBuffer : source.indexBuffer;
    if (!copyIndices) p->startIndex = source.startIndex;
  }
  return p;
}

}  // namespace

// Returns true only if the command now points to vertices skinned here. On the non-fallback path
// it returns false even when it replaced the primitive, since that is just an unskinned copy of
// work-area geometry for the shader to skin.
bool SkinPrimitiveOnCpu(DrawCommand* command) {
  State& s = S();
  if (command == nullptr || command->primitive == nullptr) return false;
  const auto* source = static_cast<const Primitive*>(command->primitive);
  if (source->tag0 != 'P') return false;
  if (!FallbackPath()) {
    if (source->vertexBuffer == kWorkAreaHandle && (source->format & kFormatSkin)) {
      if (Primitive* copy = CopyToDynamic(*source, source->batchFormat, nullptr)) command->primitive = copy;
    }
    return false;
  }
  if (!IsLongForm(command->flags) || command->blockC == nullptr) return false;
  const auto* palette = static_cast<const std::uint8_t*>(command->blockD);
  if (palette != nullptr && palette[0] > kMaxPaletteBones) {
    ++s.stats.refusedPalettes;
    return false;
  }
  const std::uint32_t f = command->flags;
  const std::uint32_t src = source->format;
  std::uint32_t out;
  const bool posNormalTex = src == 0x21102, posNormal = src == 0x21002, posTex = src == 0x20102;
  // Picks an output format without the skin bit, keeping normals or coordinates according to the
  // flags. Source 0x21102 with flag 0x4 and no 0x400000 becomes 0x1102, which FallbackClass maps
  // to set 1, class 7. Any source other than the three named formats becomes 0x10a.
  if (f & 0x400000) {
    out = posNormalTex ? 0x102 : posNormal ? 0x1002 : posTex ? 0x102 : 0x10a;
  } else if (f & 0x4) {
    out = posNormalTex ? 0x1102 : posNormal ? 0x1002 : posTex ? 0x102 : 0x10a;
  } else if (!(f & 0x200)) {
    out = posNormalTex ? 0x102 : posNormal ? 0x1002 : posTex ? 0x102 : 0x10a;
  } else {
    out = posNormalTex ? 0x1002 : posNormal ? 0x1002 : posTex ? 0x102 : 0x10a;
    // Flag 0x200 stays only for sources whose output keeps a normal. For the others it is removed,
    // and the position and texture case turns to a constant colour instead.
    if (posTex) {
      command->flags = (command->flags & ~0x200u) | kCommandColour;
    } else if (!posNormalTex && !posNormal) {
      command->flags &= ~0x200u;
    }
  }
  Primitive* copy = CopyToDynamic(*source, out, command);
  if (copy == nullptr) return false;
  command->primitive = copy;
  ++s.stats.skinnedOnCpu;
  return true;
}

// ---- blend shapes ----

bool BeginBlendShapes(const Primitive* primitive, bool copyVertices, bool copyIndices) {
  State& s = S();
  s.work = nullptr;
  s.workVertexBytes = 0;
  if (primitive == nullptr || s.workVertices.empty()) return false;
  // Computed in 64 bits so that a large stride times count cannot wrap and slip past the size
  // check.
  const std::uint64_t vertexBytes = std::uint64_t{primitive->stride} * primitive->vertexCount;
  const std::uint64_t indexBytes = std::uint64_t{primitive->indexCount} * 2;
  if ((copyVertices && vertexBytes > kBlendShapeVertexBytes) ||
      (copyIndices && indexBytes > kBlendShapeIndexBytes)) {
    ++s.stats.refusedBlendShapes;
    return false;
  }
  const std::uint8_t* vertices = copyVertices ? SourceVertices(*primitive) : nullptr;
  const std::uint16_t* indices = copyIndices ? SourceIndices(*primitive) : nullptr;
  if ((copyVertices && vertices == nullptr) || (copyIndices && indices == nullptr)) {
    ++s.stats.refusedBlendShapes;
    return false;
  }
  auto* work = static_cast<Primitive*>(AllocPrimitiveMemory(sizeof(Primitive)));
  if (work == nullptr) return false;
  std::memcpy(work, primitive, sizeof(Primitive));
  if (copyVertices) {
    // The source may already be in the work area, in which case source and destination are the
    // same memory; memmove permits that and memcpy does not.
    std::memmove(s.workVertices.data(), vertices, vertexBytes);
    work->vertexBuffer = kWorkAreaHandle;
    s.workVertexBytes = static_cast<std::uint32_t>(vertexBytes);
  }
  if (copyIndices) {
    std::memmove(s.workIndices.data(), indices, indexBytes);
    work->indexBuffer = kWorkAreaHandle;
  }
  s.work = work;
  return true;
}

// Adds weighted position deltas to the working vertices. Repeated calls accumulate, so several
// shapes can be blended in turn. Runs applied before a bad one stay applied, and the result is
// then false.
bool ApplyBlendShape(const std::uint32_t* delta, std::uint32_t sizeBytes, float weight) {
  State& s = S();
  if (s.work == nullptr || delta == nullptr || s.work->vertexBuffer != kWorkAreaHandle) return false;
  const std::uint32_t words = sizeBytes / 4;
  std::uint32_t at = 0;
  bool all = true;
  while (at < words) {
    // A header packs a byte offset in the low 20 bits, a stride in the next 6 and a count in the
    // top 6. 0x08C00010 means offset 16, stride 12 and count 2, followed by six delta words; its
    // last vertex ends at 16 + 12 + 12 = 40. A zero count takes up only its header.
    const std::uint32_t header = delta[at++];
    const std::uint32_t offset = header & 0xFFFFF;
    const std::uint32_t stride = (header >> 20) & 63;
    const std::uint32_t count = header >> 26;
    if (count == 0) continue;
    // Checks the whole run before any write: the vertices must lie within the copied bytes and the
    // deltas within the input. The 64-bit sums cannot wrap.
    const std::uint64_t last = std::uint64_t{offset} + std::uint64_t{count - 1} * stride + 12;
    if (last > s.workVertexBytes || std::uint64_t{at} + 3ull * count > words) {
      ++s.stats.refusedRuns;
      all = false;
      // A bad header loses the run boundaries, so the rest cannot be trusted.
      break;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint8_t* v = s.workVertices.data() + offset + i * stride;
      float xyz[3], d[3];
      std::memcpy(xyz, v, 12);
      std::memcpy(d, delta + at, 12);
      at += 3;
      for (int c = 0; c < 3; ++c) xyz[c] += weight * d[c];
      std::memcpy(v, xyz, 12);
    }
  }
  return all;
}

// Hands over the working primitive and closes the session. The vertices remain in the work area,
// so the result must be used or copied before the next BeginBlendShapes overwrites them.
Primitive* EndBlendShapes() {
  Primitive* work = S().work;
  S().work = nullptr;
  S().workVertexBytes = 0;
  return work;
}

SkinningStats GetSkinningStats() { return S().stats; }

}  // namespace ShaderCore
