/*
 * Carries out the device's draws, clears and copies with OpenGL and paints one chosen surface into
 * the window. StartGlDraws builds the single GlDraws object and installs it through UseGpuDraws;
 * from then on device calls reach it until StopGlDraws. Each surface used gets a texture, and two
 * marks decide which side is current: a write count noted at upload, and a flag set when the card
 * has drawn. Ensure moves memory to the card, ToMemory moves pixels back. A draw checks its
 * vertices, binds textures and streams, picks a generated program, sets states and then draws.
 */
#include "platform/d3d9/gl_device.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/d3d9/device.h"
#include "platform/d3d9/device_internal.h"
#include "platform/d3d9/gl_programs.h"
#include "platform/d3d9/gpu_draws.h"
#include "platform/d3d9/shader_programs.h"

namespace platform::d3d9 {

namespace {

using internal::DeviceBindings;
using internal::S;

// Textures are made and uploaded on a unit no draw samples, so that making
// one never unbinds what a draw has bound.
constexpr GLuint kScratchUnit = 15;

// Null until SetGlContextKeeper is called; KeepContext then does nothing and the context has to be
// current already.
void (*g_make_current)() = nullptr;

// Draw, Clear, Copy, ToMemory, Forget and PaintShown run this before their first GL call, so they
// work even if something else made another context current. Start does not, and needs the context
// current beforehand.
void KeepContext() {
  if (g_make_current != nullptr) g_make_current();
}

// ---- texels as the device reads them ----

void DxtColours(const std::uint8_t* block, bool four_only, std::uint32_t out[4]) {
  // The two end colours are little-endian 5-6-5 words. Their order as numbers matters below, so
  // they are kept whole as well as expanded.
  const unsigned c0 = block[0] | (block[1] << 8), c1 = block[2] | (block[3] << 8);
  auto expand = [](unsigned c, unsigned rgb[3]) {
    // Scales 5 or 6 bits to 8, rounding down: 31 becomes 255, and 16 becomes 4080 / 31 = 131.
    rgb[0] = ((c >> 11) & 31) * 255 / 31;
    rgb[1] = ((c >> 5) & 63) * 255 / 63;
    rgb[2] = (c & 31) * 255 / 31;
  };
  unsigned a[3], b[3], m0[3], m1[3];
  expand(c0, a);
  expand(c1, b);
  // An 8-byte block with c0 <= c1 has three colours and a transparent fourth; callers with 16-byte
  // blocks force four. With red ends of 255 and 0 the four-colour steps are 170 and 85; with 0 and
  // 255 the three-colour middle is 127.
  const bool four = four_only || c0 > c1;
  for (int i = 0; i < 3; ++i) {
    m0[i] = four ? (2 * a[i] + b[i]) / 3 : (a[i] + b[i]) / 2;
    m1[i] = four ? (a[i] + 2 * b[i]) / 3 : 0;
  }
  auto pack = [](const unsigned rgb[3]) { return 0xFF000000u | (rgb[0] << 16) | (rgb[1] << 8) | rgb[2]; };
  out[0] = pack(a);
  out[1] = pack(b);
  out[2] = pack(m0);
  out[3] = four ? pack(m1) : 0;
}

std::uint32_t Expand16(std::uint32_t format, std::uint32_t v) {
  std::uint32_t a = 255, r, g, b;
  if (format == kFormatR5G6B5) {
    r = ((v >> 11) & 31) * 255 / 31;
    g = ((v >> 5) & 63) * 255 / 63;
    b = (v & 31) * 255 / 31;
  } else if (format == kFormatA4R4G4B4) {
    // Multiplying by 17 repeats the four bits in both halves of the byte: 8 gives 136 and 15 gives
    // 255.
    a = ((v >> 12) & 15) * 17;
    r = ((v >> 8) & 15) * 17;
    g = ((v >> 4) & 15) * 17;
    b = (v & 15) * 17;
  } else {
    // X1R5G5B5 also comes this way and keeps the alpha of 255 set at the top, whatever its spare
    // bit holds.
    if (format == kFormatA1R5G5B5) a = (v & 0x8000) != 0 ? 255 : 0;
    r = ((v >> 10) & 31) * 255 / 31;
    g = ((v >> 5) & 31) * 255 / 31;
    b = (v & 31) * 255 / 31;
  }
  return (a << 24) | (r << 16) | (g << 8) | b;
}

// One texel of a row of a format that is not block-compressed, as ARGB.
std::uint32_t RowTexel(std::uint32_t format, const std::uint8_t* p, std::uint32_t x) {
  // Words are assembled by memcpy or byte by byte, because a row need not be aligned for the
  // word's type.
  std::uint32_t v = 0;
  switch (format) {
    case kFormatA8R8G8B8:
      std::memcpy(&v, p + 4 * x, 4);
      return v;
    case kFormatX8R8G8B8:
      std::memcpy(&v, p + 4 * x, 4);
      return v | 0xFF000000u;
    case kFormatR8G8B8:
      // The three bytes lie blue first, so the last one becomes the high colour byte.
      return 0xFF000000u | (p[3 * x + 2] << 16) | (p[3 * x + 1] << 8) | p[3 * x];
    case kFormatA8:
      return static_cast<std::uint32_t>(p[x]) << 24;
    case kFormatA8L8:
      // The luminance byte is repeated in red, green and blue: 0x80 becomes 0x808080, under the
      // alpha from the second byte.
      return (static_cast<std::uint32_t>(p[2 * x + 1]) << 24) | (p[2 * x] * 0x010101u);
    case kFormatR5G6B5:
    case kFormatX1R5G5B5:
    case kFormatA1R5G5B5:
    case kFormatA4R4G4B4:
      return Expand16(format, p[2 * x] | (p[2 * x + 1] << 8));
    default:
      // A format not listed reads as opaque white instead of failing the upload.
      return 0xFFFFFFFFu;
  }
}

// A level's texels as ARGB words, rows top first.
std::vector<std::uint32_t> TexelWords(std::uint32_t format, const std::uint8_t* bits, std::size_t pitch,
                                      std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint32_t> out(std::size_t{width} * height);
  // Zero marks a format without blocks, which is read texel by texel through RowTexel.
  const std::uint32_t block_bytes = BytesPerBlock(format);
  if (block_bytes == 0) {
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x)
        out[std::size_t{y} * width + x] = RowTexel(format, bits + y * pitch, x);
    }
    return out;
  }
  // Block counts round up, so a 5x5 level has 2x2 blocks; the pitch here is the distance between
  // rows of blocks, not rows of texels.
  for (std::uint32_t by = 0; by < (height + 3) / 4; ++by) {
    for (std::uint32_t bx = 0; bx < (width + 3) / 4; ++bx) {
      const std::uint8_t* block = bits + by * pitch + bx * block_bytes;
      // A 16-byte block holds alpha in its first half and colours in its second; an 8-byte block
      // is colours alone.
      const std::uint8_t* colour_block = block_bytes == 16 ? block + 8 : block;
      std::uint32_t colours[4];
      DxtColours(colour_block, block_bytes == 16, colours);
      std::uint32_t indices;
      std::memcpy(&indices, colour_block + 4, 4);
      std::uint64_t alpha_bits = 0;
      // Gathers the 48 bits of three-bit alpha codes from bytes 2 to 7. For an 8-byte block these
      // bytes are still inside the block, and the value is not used.
      for (int k = 0; k < 6; ++k) alpha_bits |= static_cast<std::uint64_t>(block[2 + k]) << (8 * k);
      for (std::uint32_t i = 0; i < 16; ++i) {
        const std::uint32_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
        // Blocks at the right and bottom edges may reach past the level; their outer texels have
        // no place in the output.
        if (x >= width || y >= height) continue;
        // Two bits a texel, texel 0 lowest: texel 5 sits at x = 1, y = 1 of its block and uses
        // bits 10 and 11.
        std::uint32_t texel = colours[(indices >> (2 * i)) & 3];
        if (block_bytes == 16) {
          std::uint32_t alpha;
          if (format == kFormatDxt2 || format == kFormatDxt3) {
            // Four bits of alpha a texel, the even texel in the low half: texel 5 is the high half
            // of byte 2, and a value of 10 there gives 170.
            alpha = ((block[i / 2] >> (4 * (i % 2))) & 15) * 17;
          } else {
            const std::uint32_t a0 = block[0], a1 = block[1];
            const auto code = static_cast<std::uint32_t>((alpha_bits >> (3 * i)) & 7);
            if (code == 0) {
              alpha = a0;
            } else if (code == 1) {
              alpha = a1;
            } else if (a0 > a1) {
              // Six steps between the ends: with a0 = 200 and a1 = 60, code 2 gives (1200 + 60) /
              // 7 = 180 and code 7 gives (200 + 360) / 7 = 80.
              alpha = ((8 - code) * a0 + (code - 1) * a1) / 7;
            } else if (code < 6) {
              // When a0 <= a1 there are four steps, and codes 6 and 7 mean 0 and 255. With 50 and
              // 100, code 2 gives 60 and code 5 gives 90.
              alpha = ((6 - code) * a0 + (code - 1) * a1) / 5;
            } else {
              alpha = code == 6 ? 0 : 255;
            }
          }
          texel = (texel & 0x00FFFFFFu) | (alpha << 24);
        }
        out[std::size_t{y} * width + x] = texel;
      }
    }
  }
  return out;
}

// The card's block-compressed format that holds a DXT level's blocks as
// they are, or 0. DXT1 keeps its one-bit alpha (the three-colour blocks'
// transparent texel); DXT2 and DXT4 are read as DXT3 and DXT5, colours as
// stored, as the rasteriser reads them.
GLenum CompressedFormat(std::uint32_t format) {
  switch (format) {
    case kFormatDxt1:
      return GL_COMPRESSED_RGBA_S3TC_DXT1_EXT;
    case kFormatDxt2:
    case kFormatDxt3:
      return GL_COMPRESSED_RGBA_S3TC_DXT3_EXT;
    case kFormatDxt4:
    case kFormatDxt5:
      return GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
    default:
      return 0;
  }
}

// Read once, in Start: a change made while the card is in use waits for the next StartGlDraws.
bool g_compressed_allowed = true;

// The formats ToMemory can pack again. Copy and PaintShown turn away others.
bool IsColourTarget(std::uint32_t f) {
  return f == kFormatA8R8G8B8 || f == kFormatX8R8G8B8 || f == kFormatR5G6B5 || f == kFormatX1R5G5B5 ||
         f == kFormatA1R5G5B5 || f == kFormatA4R4G4B4;
}

bool IsDepthFormat(std::uint32_t f) { return f == kFormatD24S8 || f == kFormatD16; }

// ---- states ----

GLenum CompareFunc(std::uint32_t f) {
  // Takes Direct3D's comparison numbers. 8, and any number not listed, becomes GL_ALWAYS, so an
  // unset state rejects nothing.
  switch (f) {
    case 1:
      return GL_NEVER;
    case 2:
      return GL_LESS;
    case 3:
      return GL_EQUAL;
    case 4:
      return GL_LEQUAL;
    case 5:
      return GL_GREATER;
    case 6:
      return GL_NOTEQUAL;
    case 7:
      return GL_GEQUAL;
    default:
      return GL_ALWAYS;
  }
}

// 4 and 5 stop at the ends while 7 and 8 wrap: from a stored 255, operation 4 leaves 255 and
// operation 7 gives 0. 1 and unlisted numbers keep the value.
GLenum StencilOperation(std::uint32_t op) {
  switch (op) {
    case 2:
      return GL_ZERO;
    case 3:
      return GL_REPLACE;
    case 4:
      return GL_INCR;
    case 5:
      return GL_DECR;
    case 6:
      return GL_INVERT;
    case 7:
      return GL_INCR_WRAP;
    case 8:
      return GL_DECR_WRAP;
    default:
      return GL_KEEP;
  }
}

// Factor 2 is one and falls to the default, as do the numbers without a case here.
GLenum BlendFactorOf(std::uint32_t f) {
  switch (f) {
    case 1:
      return GL_ZERO;
    case 3:
      return GL_SRC_COLOR;
    case 4:
      return GL_ONE_MINUS_SRC_COLOR;
    case 5:
      return GL_SRC_ALPHA;
    case 6:
      return GL_ONE_MINUS_SRC_ALPHA;
    case 7:
      return GL_DST_ALPHA;
    case 8:
      return GL_ONE_MINUS_DST_ALPHA;
    case 9:
      return GL_DST_COLOR;
    case 10:
      return GL_ONE_MINUS_DST_COLOR;
    case 11:
      return GL_SRC_ALPHA_SATURATE;
    default:
      return GL_ONE;
  }
}

GLenum BlendOperation(std::uint32_t op) {
  switch (op) {
    case 2:
      return GL_FUNC_SUBTRACT;
    case 3:
      return GL_FUNC_REVERSE_SUBTRACT;
    case 4:
      return GL_MIN;
    case 5:
      return GL_MAX;
    default:
      return GL_FUNC_ADD;
  }
}

GLint AddressMode(std::uint32_t mode) {
  switch (mode) {
    case 2:
      return GL_MIRRORED_REPEAT;
    case 3:
    case 4:
    // No border colour is given to the samplers, so border addressing reads the edge texel, the
    // same as clamping.
    case 5:
      return GL_CLAMP_TO_EDGE;
    default:
      return GL_REPEAT;
  }
}

// Gives the program input, 0 to 7, that an element feeds, or -1 for none. The same numbers are the
// bits of BindStreams' result, which Draw tests for position, weights, normal and colour. Weights,
// indices and normals ignore the usage index.
int InputOf(const VertexElement& e) {
  switch (e.usage) {
    case kUsagePosition:
      return e.usage_index == 0 ? 0 : -1;
    case kUsageBlendWeight:
      return 1;
    case kUsageBlendIndices:
      return 2;
    case kUsageNormal:
      return 3;
    case kUsageColour:
      return e.usage_index < 2 ? 4 + e.usage_index : -1;
    case kUsageTexCoord:
      return e.usage_index < 2 ? 6 + e.usage_index : -1;
    default:
      return -1;
  }
}

// Returns 0 on failure with the shader already deleted, so the caller has nothing to clean up. The
// reason goes to why when it is not null.
GLuint Compile(GLenum kind, const char* source, std::string* why) {
  GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok == 0) {
    // The log is cut at 2047 characters; GL ends it with a zero.
    char log[2048] = {};
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    if (why != nullptr) *why = std::string("a program did not build: ") + log;
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

// Builds both halves into one program, or returns 0 with what was made on the way deleted.
GLuint Link(const char* vertex, const char* pixel, std::string* why) {
  const GLuint vs = Compile(GL_VERTEX_SHADER, vertex, why);
  if (vs == 0) return 0;
  const GLuint fs = Compile(GL_FRAGMENT_SHADER, pixel, why);
  if (fs == 0) {
    glDeleteShader(vs);
    return 0;
  }
  const GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  // Has to come before linking: an output's binding takes effect only at the next link.
  glBindFragDataLocation(program, 0, "o_colour");
  glLinkProgram(program);
  // The shaders are merely marked while attached; GL frees them together with the program.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (ok == 0) {
    char log[2048] = {};
    glGetProgramInfoLog(program, sizeof log, nullptr, log);
    if (why != nullptr) *why = std::string("the programs did not link: ") + log;
    glDeleteProgram(program);
    return 0;
  }
  return program;
}

// ---- the card ----

class GlDraws final : public GpuDraws {
 public:
  // On false some GL objects already exist, and the caller must still run Stop, as StartGlDraws
  // does.
  bool Start(std::string* why);
  void Stop();
  bool UploadsBlocks() const { return compressed_; }

  bool Draw(std::uint32_t type, std::int32_t base_vertex, std::uint32_t start, std::uint32_t count,
            const std::uint8_t* indices, std::uint32_t index_bytes, std::uint32_t index_limit) override;
  void Clear(std::uint32_t flags, std::uint32_t colour, float z, std::uint32_t stencil) override;
  bool Copy(Surface* source, const Rect& source_rect, Surface* dest, const Rect& dest_rect,
            bool linear) override;
  void ToMemory(const Surface* surface) override;
  void Forget(const Resource* resource) override;

  // Keeps a bare pointer without a reference; Forget clears it when that surface goes.
  void Show(const Surface* s) { shown_ = s; }
  bool PaintShown(int width, int height);

 private:
  // A surface on the card: a texture (colour or depth) and whether the
  // card's pixels are newer than the memory's.
  struct OnCard {
    GLuint texture = 0;
    // The surface's write count when card and memory last agreed. All ones means never uploaded,
    // which Upload uses to give a depth texture its storage once.
    std::uint64_t synced_writes = ~std::uint64_t{0};
    // While set, memory is out of date: Ensure must not upload over the card's pixels, and
    // ToMemory is what clears it.
    bool newer = false;
  };
  struct VolumeOnCard {
    GLuint texture = 0;
    // The bytes last uploaded. EnsureVolume compares them whole with the level's to see whether
    // the table changed.
    std::vector<std::uint8_t> copy;
  };

  // The reference points into surfaces_. Adding other surfaces leaves it valid; forgetting this
  // one does not.
  OnCard& Ensure(const Surface* s);
  GLuint EnsureVolume(const VolumeTexture* v);
  void Upload(const Surface* s, OnCard& c);
  // The frame buffer of a colour surface and a depth surface (either may be null).
  GLuint FrameBuffer(const Surface* colour, const Surface* depth);
  void DrawnInto(Surface* s);
  // Binds the stages' textures: bit k of *bound for a 2D texture on stage
  // k, of *volumes for a volume table on it.
  void SetTextures(const DeviceBindings& b, bool shadow, int* bound, int* volumes);
  void SetSampler(int unit, GLint filter, GLint wrap_s, GLint wrap_t, GLint wrap_r);
  // A linked pair of programs and where its uniforms are (-1: it has none),
  // with the values last given to them.
  struct Linked {
    GLuint program = 0;
    GLint factor = -1, block = -1, shadow_tile = -1, alpha_ref = -1;
    std::array<float, 4> factor_value{}, block_value{};
    GLint shadow_tile_value = 0, alpha_ref_value = 0;
    // False until a value has been sent, so the zeros the members start with are not taken for
    // values the program already has.
    bool factor_set = false, block_set = false, shadow_tile_set = false, alpha_ref_set = false;
  };
  // The pair for a draw's state, made the first time it is needed; null
  // when the card cannot build it.
  Linked* ProgramFor(const gl::ProgramSetup& setup, std::string* why);
  // The registers and the program's uniforms, each sent only when changed.
  void Uniforms(const DeviceBindings& b, Linked& linked);
  // The declaration's elements as the program's inputs, for the vertices
  // lowest to highest; bit k of the result set when input k is present.
  int BindStreams(const DeviceBindings& b, std::int64_t lowest, std::int64_t highest);

  // Whether DXT levels go to the card as blocks (the driver decodes them).
  bool compressed_ = false;
  GLuint vao_ = 0;
  GLuint streams_[2] = {};
  GLuint index_buffer_ = 0;
  GLuint registers_ = 0;
  // One for each texture unit, in the order of the sampler names in ProgramFor: the eight stages,
  // the shadow map and the two tables.
  GLuint samplers_[11] = {};
  // Each sampler's filters and wraps as last set (min, mag, s, t, r).
  std::array<std::array<GLint, 5>, 11> sampler_values_{};
  // Programs that failed to build stay here with the name 0, so a state the card cannot draw is
  // not compiled again on each draw.
  std::unordered_map<gl::ProgramKey, Linked, gl::ProgramKeyHash> programs_;
  int programs_failed_ = 0;
  // The program last given to glUseProgram, kept to skip repeats. It holds true as long as this
  // class alone changes the context's program.
  GLuint current_program_ = 0;
  // The vertex registers as last uploaded.
  std::vector<float> uploaded_registers_;
  // Keyed by address, so Forget has to run when a resource goes; otherwise a new one at the same
  // address would inherit its texture.
  std::unordered_map<const Resource*, OnCard> surfaces_;
  std::unordered_map<const Resource*, VolumeOnCard> volumes_;
  std::map<std::pair<const Surface*, const Surface*>, GLuint> frame_buffers_;
  // The surface the window shows (null: none yet, or it went).
  const Surface* shown_ = nullptr;
};

bool GlDraws::Start(std::string* why) {
  glGenVertexArrays(1, &vao_);
  glGenBuffers(2, streams_);
  glGenBuffers(1, &index_buffer_);
  glGenBuffers(1, &registers_);
  glBindBuffer(GL_UNIFORM_BUFFER, registers_);
  // Storage for the full set of vertex registers, four floats each. Uniforms later writes into it
  // with glBufferSubData, which cannot enlarge it.
  glBufferData(GL_UNIFORM_BUFFER, sizeof(float) * 4 * kVertexConstantRegisters, nullptr, GL_STREAM_DRAW);
  glBindBufferBase(GL_UNIFORM_BUFFER, 0, registers_);
  glGenSamplers(11, samplers_);
  glSamplerParameteri(samplers_[gl::kShadowUnit], GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glSamplerParameteri(samplers_[gl::kShadowUnit], GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  // Both the setting and the driver's extension are needed; without either, DXT levels are decoded
  // by TexelWords and sent as plain texels.
  compressed_ = g_compressed_allowed && epoxy_has_gl_extension("GL_EXT_texture_compression_s3tc");
  // The programs are made as draws need them; one of the commonest is made
  // now, so that a driver that cannot build them is known at the start.
  gl::ProgramSetup common;
  common.vertex_program = kProgramTransform;
  common.has_position = common.has_colour = true;
  // The fields run as in Draw: colour operation and its two arguments, the same three for alpha,
  // the texture coordinate set, and whether a texture is bound.
  common.stages[0] = {4, 2, 0, 4, 2, 0, false, true};
  if (ProgramFor(common, why) == nullptr) return false;
  // GL keeps an error until it is asked for, so this one question covers the calls above.
  if (const GLenum error = glGetError(); error != GL_NO_ERROR) {
    if (why != nullptr) *why = "the card refused its set-up (error " + std::to_string(error) + ")";
    return false;
  }
  return true;
}

// Pixels the card alone holds go back to memory first, while their textures and frame buffers
// still exist. Also run after a failed Start; GL ignores names that are 0.
void GlDraws::Stop() {
  for (auto& [resource, card] : surfaces_) {
    // ToMemory looks up surfaces_ during this walk but finds this surface already there, so the
    // map does not grow under the iterator.
    if (card.newer) ToMemory(static_cast<const Surface*>(resource));
  }
  for (auto& [key, fbo] : frame_buffers_) glDeleteFramebuffers(1, &fbo);
  frame_buffers_.clear();
  for (auto& [resource, card] : surfaces_) glDeleteTextures(1, &card.texture);
  surfaces_.clear();
  for (auto& [resource, card] : volumes_) glDeleteTextures(1, &card.texture);
  volumes_.clear();
  // A program in use would only be marked by glDeleteProgram, so it is put aside first.
  glUseProgram(0);
  for (auto& [key, linked] : programs_) {
    if (linked.program != 0) glDeleteProgram(linked.program);
  }
  programs_.clear();
  glDeleteSamplers(11, samplers_);
  glDeleteBuffers(2, streams_);
  glDeleteBuffers(1, &index_buffer_);
  glDeleteBuffers(1, &registers_);
  glDeleteVertexArrays(1, &vao_);
}

// Looks the setup up by its key and builds on a miss. The returned pointer stays good as more
// programs are added, because unordered_map does not move its elements.
GlDraws::Linked* GlDraws::ProgramFor(const gl::ProgramSetup& setup, std::string* why) {
  const gl::ProgramKey key = gl::KeyOf(setup);
  auto found = programs_.find(key);
  if (found == programs_.end()) {
    Linked linked;
    std::string problem;
    linked.program = Link(gl::VertexSource(setup).c_str(), gl::PixelSource(setup).c_str(), &problem);
    if (linked.program != 0) {
      // Binding point 0 is where Start put the register buffer, so the programs share one copy of
      // the vertex registers.
      glUniformBlockBinding(linked.program, glGetUniformBlockIndex(linked.program, "VertexRegisters"), 0);
      // glUniform1i acts on the program in use. current_program_ must follow, or Draw could skip a
      // switch it needs.
      glUseProgram(linked.program);
      current_program_ = linked.program;
      const char* samplers[11] = {"s0", "s1", "s2",       "s3",       "s4",      "s5",
                                  "s6", "s7", "s_shadow", "s_table1", "s_table2"};
      // Sampler i always reads unit i, so this is set once per program. A name the program does
      // not use has location -1 and is passed over.
      for (int i = 0; i < 11; ++i) {
        const GLint at = glGetUniformLocation(linked.program, samplers[i]);
        if (at >= 0) glUniform1i(at, i);
      }
      linked.factor = glGetUniformLocation(linked.program, "u_factor");
      linked.block = glGetUniformLocation(linked.program, "u_block");
      linked.shadow_tile = glGetUniformLocation(linked.program, "u_shadow_tile");
      linked.alpha_ref = glGetUniformLocation(linked.program, "u_alpha_ref");
    } else if (programs_failed_++ == 0) {
      // Said once: a state the card cannot draw would say it every frame.
      std::fprintf(stderr, "zanvil: the graphics card cannot draw a state: %s\n", problem.c_str());
    }
    if (why != nullptr) *why = problem;
    found = programs_.emplace(key, linked).first;
  }
  // A remembered failure gives null here without a new build; Draw then refuses the call.
  return found->second.program != 0 ? &found->second : nullptr;
}

// Sends a surface's memory to its texture by one of four ways: depth storage, DXT blocks, 32-bit
// rows as they lie, or texels decoded to ARGB. Each ends by noting the write count, so Ensure does
// not send the same pixels twice.
void GlDraws::Upload(const Surface* s, OnCard& c) {
  const SurfaceDesc d = s->GetDesc();
  glActiveTexture(GL_TEXTURE0 + kScratchUnit);
  glBindTexture(GL_TEXTURE_2D, c.texture);
  if (IsDepthFormat(d.format)) {
    // Depth is the card's alone: the game never reads it back.
    if (c.synced_writes == ~std::uint64_t{0}) {
      // Reached the first time only, while synced_writes still holds its all-ones start. Making
      // the storage again would lose the depth drawn so far.
      const bool d16 = d.format == kFormatD16;
      glTexImage2D(GL_TEXTURE_2D, 0, d16 ? GL_DEPTH_COMPONENT16 : GL_DEPTH24_STENCIL8,
                   static_cast<GLsizei>(d.width), static_cast<GLsizei>(d.height), 0,
                   d16 ? GL_DEPTH_COMPONENT : GL_DEPTH_STENCIL,
                   d16 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT_24_8, nullptr);
    }
    c.synced_writes = s->WriteCount();
    return;
  }
  const auto w = static_cast<GLsizei>(d.width), h = static_cast<GLsizei>(d.height);
  if (const GLenum blocks = compressed_ ? CompressedFormat(d.format) : 0; blocks != 0) {
    // The blocks as they lie: whole blocks cover a level whose sides are no
    // multiple of 4, and the card reads only the texels inside it.
    const std::size_t row = std::size_t{(d.width + 3) / 4} * BytesPerBlock(d.format);
    // Rounded up like the row: a 10x6 DXT1 level has 3 blocks across and 2 down, so 24 bytes a row
    // and 48 in all.
    const std::size_t rows = (d.height + 3) / 4;
    const std::uint8_t* bits = s->Bits();
    std::vector<std::uint8_t> packed;
    // The compressed upload expects rows of blocks without gaps, so a surface with a wider pitch
    // is packed first.
    if (s->Pitch() != row) {
      packed.resize(row * rows);
      for (std::size_t y = 0; y < rows; ++y) std::memcpy(&packed[y * row], bits + y * s->Pitch(), row);
      bits = packed.data();
    }
    glCompressedTexImage2D(GL_TEXTURE_2D, 0, blocks, w, h, 0, static_cast<GLsizei>(row * rows), bits);
    c.synced_writes = s->WriteCount();
    return;
  }
  // X8R8G8B8 keeps no alpha on the card, so blends and samples read it as 1.
  const GLint internal = d.format == kFormatX8R8G8B8 ? GL_RGB8 : GL_RGBA8;
  if ((d.format == kFormatA8R8G8B8 || d.format == kFormatX8R8G8B8) && s->Pitch() % 4 == 0) {
    // The row length is counted in pixels, hence the test that the pitch divides by 4. It is set
    // back to 0 afterwards because the other uploads pass rows without gaps.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(s->Pitch() / 4));
    glTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, s->Bits());
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  } else {
    // The remaining formats become 32-bit ARGB words first, which GL_BGRA with the reversed
    // 8-8-8-8 type reads as they are.
    const std::vector<std::uint32_t> words = TexelWords(d.format, s->Bits(), s->Pitch(), d.width, d.height);
    glTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, words.data());
  }
  c.synced_writes = s->WriteCount();
}

// Makes a surface's texture current for use by a draw. It may switch to the scratch unit, so
// callers pick their own texture unit after this call.
GlDraws::OnCard& GlDraws::Ensure(const Surface* s) {
  OnCard& c = surfaces_[s];
  if (c.texture == 0) {
    glGenTextures(1, &c.texture);
    glActiveTexture(GL_TEXTURE0 + kScratchUnit);
    glBindTexture(GL_TEXTURE_2D, c.texture);
    // One level is uploaded, so the range is pinned to it; with a mipmapped filter the texture
    // would otherwise count as incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    Upload(s, c);
  } else if (!c.newer && c.synced_writes != s->WriteCount()) {
    Upload(s, c);
  }
  // When newer is set nothing was sent, even if the write count differs: the card's drawing is
  // kept until ToMemory has fetched it.
  return c;
}

// Sends level 0 of a volume as RGBA, again whenever its bytes differ from the last copy. The
// volume must have a level; SetTextures checks that first.
GLuint GlDraws::EnsureVolume(const VolumeTexture* v) {
  VolumeOnCard& c = volumes_[v];
  const VolumeTexture::Level& l = v->LevelAt(0);
  if (c.texture != 0 && c.copy == l.bits) return c.texture;
  if (c.texture == 0) {
    glGenTextures(1, &c.texture);
    glActiveTexture(GL_TEXTURE0 + kScratchUnit);
    glBindTexture(GL_TEXTURE_3D, c.texture);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAX_LEVEL, 0);
  }
  c.copy = l.bits;
  std::vector<std::uint32_t> words;
  words.reserve(std::size_t{l.width} * l.height * l.depth);
  for (std::uint32_t z = 0; z < l.depth; ++z) {
    for (std::uint32_t y = 0; y < l.height; ++y) {
      // A texel row starts at z slices plus y rows into the bits; both pitches are taken from the
      // level, since either may be wider than its texels.
      const std::uint8_t* row = l.bits.data() + std::size_t{z} * l.slice_pitch + std::size_t{y} * l.row_pitch;
      for (std::uint32_t x = 0; x < l.width; ++x) words.push_back(RowTexel(v->Format(), row, x));
    }
  }
  glActiveTexture(GL_TEXTURE0 + kScratchUnit);
  glBindTexture(GL_TEXTURE_3D, c.texture);
  glTexImage3D(GL_TEXTURE_3D, 0, GL_RGBA8, static_cast<GLsizei>(l.width), static_cast<GLsizei>(l.height),
               static_cast<GLsizei>(l.depth), 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, words.data());
  return c.texture;
}

// Finds or makes the frame buffer for a pair and leaves it bound for both reading and drawing.
// Callers that need different ones for the two must bind them afterwards.
GLuint GlDraws::FrameBuffer(const Surface* colour, const Surface* depth) {
  GLuint& fbo = frame_buffers_[{colour, depth}];
  if (fbo == 0) {
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    if (colour != nullptr)
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, Ensure(colour).texture, 0);
    if (depth != nullptr) {
      // D16 has no stencil part, so it is attached as depth alone.
      const GLenum point =
          depth->GetDesc().format == kFormatD16 ? GL_DEPTH_ATTACHMENT : GL_DEPTH_STENCIL_ATTACHMENT;
      glFramebufferTexture2D(GL_FRAMEBUFFER, point, GL_TEXTURE_2D, Ensure(depth).texture, 0);
    }
    if (colour == nullptr) glDrawBuffer(GL_NONE);
  } else {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    // The attachments stay as they were, but memory may have been written since; Ensure sends that
    // before the surface is drawn on or read.
    if (colour != nullptr) Ensure(colour);
    if (depth != nullptr) Ensure(depth);
  }
  return fbo;
}

// Marks a surface as changed by the card. Leaves null alone, so callers need not check.
void GlDraws::DrawnInto(Surface* s) {
  if (s == nullptr) return;
  Access::Written(s);
  OnCard& c = surfaces_[s];
  // Read after Access::Written, so the card's own drawing is not later taken for a write to
  // memory.
  c.synced_writes = s->WriteCount();
  c.newer = true;
}

// Fetches a surface's pixels if the card's are newer, and otherwise does nothing. Depth formats
// return early and stay marked as newer.
void GlDraws::ToMemory(const Surface* s) {
  KeepContext();
  auto found = surfaces_.find(s);
  if (found == surfaces_.end() || !found->second.newer) return;
  const SurfaceDesc d = s->GetDesc();
  if (!IsColourTarget(d.format)) return;
  // Bringing memory up to date does not change the picture the surface stands for, which is why a
  // const surface is accepted.
  auto* mutable_surface = const_cast<Surface*>(s);
  std::uint8_t* bits = Access::Bits(mutable_surface).data();
  const std::size_t pitch = s->Pitch();
  // newer is still set here, so the Ensure inside FrameBuffer does not upload the old memory over
  // the pixels about to be read.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, FrameBuffer(s, nullptr));
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  std::vector<std::uint32_t> words(std::size_t{d.width} * d.height);
  glReadPixels(0, 0, static_cast<GLsizei>(d.width), static_cast<GLsizei>(d.height), GL_BGRA,
               GL_UNSIGNED_INT_8_8_8_8_REV, words.data());
  for (std::uint32_t y = 0; y < d.height; ++y) {
    // Rows are not turned over: uploads put the surface's top row first, so GL's row 0 is the top
    // row here too.
    const std::uint32_t* from = words.data() + std::size_t{y} * d.width;
    std::uint8_t* row = bits + y * pitch;
    if (d.format == kFormatA8R8G8B8 || d.format == kFormatX8R8G8B8) {
      std::memcpy(row, from, 4 * std::size_t{d.width});
      continue;
    }
    for (std::uint32_t x = 0; x < d.width; ++x) {
      const std::uint32_t c = from[x];
      const std::uint32_t a = c >> 24, r = (c >> 16) & 255, g = (c >> 8) & 255, b = c & 255;
      std::uint32_t v;
      if (d.format == kFormatR5G6B5) {
        // Keeps the high bits of each channel, which undoes Expand16 exactly: a red of 25 expands
        // to 205, and 205 >> 3 is 25 again.
        v = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
      } else if (d.format == kFormatA4R4G4B4) {
        v = ((a >> 4) << 12) | ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4);
      } else {
        v = ((a >> 7) << 15) | ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
      }
      row[2 * x] = static_cast<std::uint8_t>(v);
      row[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
    }
  }
  surfaces_[s].newer = false;
}

// Drops what the card holds for a resource without fetching its pixels. Frame buffers are searched
// on both sides of their key, since the resource may be the colour or the depth of several.
void GlDraws::Forget(const Resource* resource) {
  KeepContext();
  if (resource == shown_) shown_ = nullptr;
  for (auto it = frame_buffers_.begin(); it != frame_buffers_.end();) {
    if (it->first.first == resource || it->first.second == resource) {
      glDeleteFramebuffers(1, &it->second);
      // erase returns the next entry, so the iterator moves on in just one of the two branches.
      it = frame_buffers_.erase(it);
    } else {
      ++it;
    }
  }
  if (auto found = surfaces_.find(resource); found != surfaces_.end()) {
    glDeleteTextures(1, &found->second.texture);
    surfaces_.erase(found);
  }
  if (auto found = volumes_.find(resource); found != volumes_.end()) {
    glDeleteTextures(1, &found->second.texture);
    volumes_.erase(found);
  }
}

// Clears the bound target, depth surface or both over their full size, whatever the viewport and
// scissor. The flags pick which; a flag for a surface that is not bound has no effect.
void GlDraws::Clear(std::uint32_t flags, std::uint32_t colour, float z, std::uint32_t stencil) {
  KeepContext();
  DeviceBindings& b = S().bound;
  Surface* target = (flags & kClearTarget) != 0 ? b.render_target : nullptr;
  Surface* depth = (flags & kClearZBuffer) != 0 ? b.depth_stencil : nullptr;
  if (target == nullptr && depth == nullptr) return;
  FrameBuffer(target, depth);
  // glClear obeys the scissor and the write masks a draw left behind, so they are opened here.
  // Draw sets the ones it uses again.
  glDisable(GL_SCISSOR_TEST);
  GLbitfield mask = 0;
  if (target != nullptr) {
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // The colour is ARGB: 0x80FF0000 clears to red 1.0 with alpha 128 / 255.
    glClearColor(((colour >> 16) & 255) / 255.0f, ((colour >> 8) & 255) / 255.0f, (colour & 255) / 255.0f,
                 (colour >> 24) / 255.0f);
    mask |= GL_COLOR_BUFFER_BIT;
    DrawnInto(target);
  }
  if (depth != nullptr) {
    // The device clears a combined depth and stencil word whole.
    glDepthMask(GL_TRUE);
    glClearDepth(std::clamp(z, 0.0f, 1.0f));
    mask |= GL_DEPTH_BUFFER_BIT;
    if (depth->GetDesc().format == kFormatD24S8) {
      glStencilMask(0xFF);
      glClearStencil(static_cast<GLint>(stencil & 255));
      mask |= GL_STENCIL_BUFFER_BIT;
    }
    DrawnInto(depth);
  }
  glClear(mask);
}

// Copies with scaling between two colour surfaces; false, for a format that is not a colour
// target, becomes kInvalidCall in StretchRect.
bool GlDraws::Copy(Surface* source, const Rect& sr, Surface* dest, const Rect& dr, bool linear) {
  KeepContext();
  if (!IsColourTarget(source->GetDesc().format) || !IsColourTarget(dest->GetDesc().format)) return false;
  Ensure(source);
  const GLuint from = FrameBuffer(source, nullptr);
  // Getting the destination's frame buffer also uploads its memory if needed, so the part outside
  // the rectangle keeps its pixels.
  const GLuint to = FrameBuffer(dest, nullptr);
  // FrameBuffer bound each one for both uses, so reading and drawing are separated once both
  // exist.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, from);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, to);
  // A blit is cut by the scissor, which an earlier draw may have left on.
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glBlitFramebuffer(sr.left, sr.top, sr.right, sr.bottom, dr.left, dr.top, dr.right, dr.bottom,
                    GL_COLOR_BUFFER_BIT, linear ? GL_LINEAR : GL_NEAREST);
  DrawnInto(dest);
  return true;
}

// Sets the object for one unit and remembers the values, so repeated draws with the same states
// make no GL calls.
void GlDraws::SetSampler(int unit, GLint filter, GLint wrap_s, GLint wrap_t, GLint wrap_r) {
  // Sampler objects start at the driver's defaults, never all zero.
  std::array<GLint, 5>& last = sampler_values_[unit];
  const std::array<GLint, 5> now{filter, filter, wrap_s, wrap_t, wrap_r};
  if (last == now) return;
  const GLuint sampler = samplers_[unit];
  glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, filter);
  glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, filter);
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, wrap_s);
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, wrap_t);
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_R, wrap_r);
  last = now;
}

void GlDraws::SetTextures(const DeviceBindings& b, bool shadow, int* bound, int* volumes) {
  *bound = *volumes = 0;
  for (int i = 0; i < 8; ++i) {
    BaseTexture* base = b.textures[i];
    // An empty stage keeps its bit clear; the program is chosen from the bits, so what the unit
    // still has bound does not count.
    if (base == nullptr) continue;
    const auto& ss = b.sampler_states[i];
    // The magnifying filter stands for both directions, as just the top level is on the card.
    const GLint filter = ss[kSampMagFilter] == kFilterLinear ? GL_LINEAR : GL_NEAREST;
    if (auto* volume = dynamic_cast<VolumeTexture*>(base)) {
      // Volumes are taken as tables on stages 1 and 2 alone; on another stage they are passed over
      // as if nothing were bound.
      if ((i != 1 && i != 2) || volume->GetLevelCount() == 0) continue;
      // Runs before the unit is chosen, because an upload moves to the scratch unit.
      const GLuint table = EnsureVolume(volume);
      const int unit = i == 1 ? gl::kTable1Unit : gl::kTable2Unit;
      glActiveTexture(GL_TEXTURE0 + unit);
      glBindTexture(GL_TEXTURE_3D, table);
      glBindSampler(unit, samplers_[unit]);
      SetSampler(unit, filter, AddressMode(ss[kSampAddressU]), AddressMode(ss[kSampAddressV]),
                 AddressMode(ss[kSampAddressW]));
      *volumes |= 1 << i;
      continue;
    }
    auto* texture = dynamic_cast<Texture*>(base);
    if (texture == nullptr || Access::Levels(static_cast<const Texture*>(texture)).empty()) continue;
    const Surface* top = Access::Levels(static_cast<const Texture*>(texture))[0];
    const GLuint name = Ensure(top).texture;
    glActiveTexture(GL_TEXTURE0 + i);
    glBindTexture(GL_TEXTURE_2D, name);
    glBindSampler(i, samplers_[i]);
    // The third wrap means nothing for a 2D texture; a fixed value keeps the remembered set from
    // changing.
    SetSampler(i, filter, AddressMode(ss[kSampAddressU]), AddressMode(ss[kSampAddressV]), GL_REPEAT);
    *bound |= 1 << i;
  }
  if (shadow) {
    // Draw passes shadow as true only after finding a texture with at least one level here, so
    // neither the cast nor the level is checked again.
    auto* map = dynamic_cast<Texture*>(b.textures[kShadowMapSampler]);
    const GLuint name = Ensure(Access::Levels(static_cast<const Texture*>(map))[0]).texture;
    glActiveTexture(GL_TEXTURE0 + gl::kShadowUnit);
    glBindTexture(GL_TEXTURE_2D, name);
    glBindSampler(gl::kShadowUnit, samplers_[gl::kShadowUnit]);
  }
  glActiveTexture(GL_TEXTURE0);
}

// linked.program must be in use already, since glUniform writes to the current program. The
// remembered values belong to each program, the register copy to the shared buffer.
void GlDraws::Uniforms(const DeviceBindings& b, Linked& linked) {
  const auto& rs = b.render_states;
  const std::size_t register_bytes = sizeof(float) * b.vertex_constants.size();
  // The remembered copy starts empty, so the sizes differ on the first draw and the registers are
  // sent. After that the bytes are compared, not the float values.
  if (uploaded_registers_.size() != b.vertex_constants.size() ||
      std::memcmp(uploaded_registers_.data(), b.vertex_constants.data(), register_bytes) != 0) {
    glBindBuffer(GL_UNIFORM_BUFFER, registers_);
    glBufferSubData(GL_UNIFORM_BUFFER, 0, static_cast<GLsizeiptr>(register_bytes), b.vertex_constants.data());
    uploaded_registers_.assign(b.vertex_constants.begin(), b.vertex_constants.end());
  }
  if (linked.factor >= 0) {
    const std::uint32_t f = rs[kRsTextureFactor];
    // Turns the ARGB word into red, green, blue, alpha: 0x80FF4000 gives 1.0, 64 / 255, 0 and 128
    // / 255.
    const std::array<float, 4> factor{((f >> 16) & 255) / 255.0f, ((f >> 8) & 255) / 255.0f,
                                      (f & 255) / 255.0f, (f >> 24) / 255.0f};
    if (!linked.factor_set || linked.factor_value != factor) {
      glUniform4fv(linked.factor, 1, factor.data());
      linked.factor_value = factor;
      linked.factor_set = true;
    }
  }
  if (linked.block >= 0) {
    std::array<float, 4> block;
    std::memcpy(block.data(), &b.pixel_constants[4 * kPixelBlockRegister], sizeof block);
    if (!linked.block_set || std::memcmp(linked.block_value.data(), block.data(), sizeof block) != 0) {
      glUniform4fv(linked.block, 1, block.data());
      linked.block_value = block;
      linked.block_set = true;
    }
  }
  if (linked.shadow_tile >= 0) {
    const float tile = b.pixel_constants[4 * kShadowTileRegister];
    // Below 2 to the 24th a float still holds whole numbers exactly and the conversion to GLint
    // cannot overflow. Negative, infinite and NaN values become -1; 2.6 becomes 3.
    const bool known = std::isfinite(tile) && tile >= 0 && tile < 16777216.0f;
    const GLint value = known ? static_cast<GLint>(std::lround(tile)) : -1;
    if (!linked.shadow_tile_set || linked.shadow_tile_value != value) {
      glUniform1i(linked.shadow_tile, value);
      linked.shadow_tile_value = value;
      linked.shadow_tile_set = true;
    }
  }
  if (linked.alpha_ref >= 0) {
    const auto value = static_cast<GLint>(rs[kRsAlphaRef] & 255);
    if (!linked.alpha_ref_set || linked.alpha_ref_value != value) {
      glUniform1i(linked.alpha_ref, value);
      linked.alpha_ref_value = value;
      linked.alpha_ref_set = true;
    }
  }
}

// False tells the device call to answer kInvalidCall; true covers draws that are accepted but
// leave nothing, such as one without a target. The checks that read vertices come before GL is
// touched, because BindStreams relies on them for its sizes.
bool GlDraws::Draw(std::uint32_t type, std::int32_t base_vertex, std::uint32_t start, std::uint32_t count,
                   const std::uint8_t* indices, std::uint32_t index_bytes, std::uint32_t index_limit) {
  KeepContext();
  DeviceBindings& b = S().bound;
  // Types other than lists and strips are accepted only when there is nothing to draw.
  if (type != kPrimitiveTriangleList && type != kPrimitiveTriangleStrip) return count == 0;
  if (count == 0) return true;
  if (b.declaration == nullptr || b.vertex_shader == nullptr) return false;
  std::uint32_t vs_program = 0, vs_argument = 0;
  if (!internal::ParseProgram(b.vertex_shader, 'V', &vs_program, &vs_argument) ||
      vs_program < kProgramTransform || vs_program > kProgramPositionOnly) {
    return true;  // unknown code draws nothing
  }
  const bool pixel_program = b.pixel_shader != nullptr;
  std::uint32_t pixel_id = kProgramModulate, ps_argument = 0;
  // A pixel shader that cannot be parsed falls back to the modulate program, unlike a vertex
  // shader, which makes the draw do nothing.
  if (pixel_program && !internal::ParseProgram(b.pixel_shader, 'P', &pixel_id, &ps_argument))
    pixel_id = kProgramModulate;
  Surface* target = b.render_target;
  Surface* depth = b.depth_stencil;
  if (target != nullptr && depth != nullptr) {
    const SurfaceDesc cd = target->GetDesc(), dd = depth->GetDesc();
    // Rendering is limited to the area the attachments share, so a smaller depth surface would cut
    // the target; the draw goes on without depth instead.
    if (dd.width < cd.width || dd.height < cd.height) depth = nullptr;
  }
  if (target == nullptr) return true;

  // Which vertices the draw reads.
  const std::uint32_t needed = type == kPrimitiveTriangleList ? 3 * count : count + 2;
  std::int64_t lowest = 0, highest = 0;
  if (indices == nullptr) {
    lowest = start;
    highest = std::int64_t{start} + needed - 1;
  } else {
    // Added in 64 bits, so a large start cannot wrap round and pass.
    if (std::uint64_t{start} + needed > index_limit) return false;
    lowest = INT64_MAX;
    highest = INT64_MIN;
    for (std::uint32_t k = 0; k < needed; ++k) {
      std::uint32_t value = 0;
      // The zeroed value takes 2 or 4 bytes, low byte first, so both index sizes use the same
      // line.
      std::memcpy(&value, indices + (std::size_t{start} + k) * index_bytes, index_bytes);
      // Signed 64-bit sums, because a negative base vertex is allowed as long as no vertex falls
      // below 0.
      lowest = std::min<std::int64_t>(lowest, std::int64_t{value} + base_vertex);
      highest = std::max<std::int64_t>(highest, std::int64_t{value} + base_vertex);
    }
    if (lowest < 0) return false;
  }
  const VertexBuffer* buffers[2] = {b.stream0, b.stream1};
  const std::uint32_t offsets[2] = {b.stream0_offset, b.stream1_offset};
  const std::uint32_t strides[2] = {b.stream0_stride, b.stream1_stride};
  const std::vector<VertexElement>& elements = b.declaration->Elements();
  for (const VertexElement& e : elements) {
    const VertexBuffer* vb = buffers[e.stream];
    if (vb == nullptr || offsets[e.stream] > vb->Length()) return false;
    // The end of this element in the highest vertex. With no stream offset, vertex 99, a stride of
    // 32 and 8 bytes at offset 12, it is 3168 + 12 + 8 = 3188, which the buffer must hold.
    const std::uint64_t end = offsets[e.stream] + std::uint64_t(highest) * strides[e.stream] + e.offset +
                              internal::ElementBytes(e.type);
    // An element no input takes needs its stream bound but may reach past the end, since it is not
    // read.
    if (InputOf(e) >= 0 && end > vb->Length()) return false;
  }
  // Triangles are counted on both ways out, so the count is the same with rasterising off.
  if (!RasterisesInto(target)) {
    b.triangles += count;
    return true;
  }
  b.triangles += count;

  glBindVertexArray(vao_);
  bool shadow = false;
  // Shadows need the transform program, its receiver bit, a pixel shader and a map with a level;
  // lacking one, the draw goes on unshadowed.
  if (vs_program == kProgramTransform && (vs_argument & kArgumentShadowReceiver) != 0 && pixel_program) {
    auto* map = dynamic_cast<Texture*>(b.textures[kShadowMapSampler]);
    shadow = map != nullptr && !Access::Levels(static_cast<const Texture*>(map)).empty();
  }
  int bound = 0, volumes = 0;
  SetTextures(b, shadow, &bound, &volumes);
  const int present = BindStreams(b, lowest, highest);

  // The states.
  const auto& rs = b.render_states;
  const bool blending = rs[kRsAlphaBlendEnable] != 0;
  const float* block = &b.pixel_constants[4 * kPixelBlockRegister];
  // What goes in here selects the program text, so each new combination costs a build. Values that
  // vary from draw to draw go through Uniforms instead.
  gl::ProgramSetup setup;
  setup.vertex_program = vs_program;
  setup.has_position = (present & 1) != 0;
  setup.has_colour = (present & 16) != 0;
  // The transform program takes its light switch from a bool constant; the others carry it as a
  // bit in the shader's argument.
  const bool lights = vs_program == kProgramTransform ? b.bool_constants[kLitBoolRegister] != 0
                                                      : (vs_argument & kArgumentLit) != 0;
  // Bit 8 is input 3, the normal: without normals a draw is unlit whatever the switch says.
  // Skinning needs the weights, input 1, in the same way.
  setup.lit = (present & 8) != 0 && lights;
  setup.skinned = (vs_argument & kArgumentSkinned) != 0 && (present & 2) != 0;
  setup.pixel_program = pixel_program ? pixel_id : 0;
  for (int i = 0; i < 8; ++i) {
    const auto& st = b.stage_states[i];
    setup.stages[i] = {st[kTssColourOp],
                       st[kTssColourArg1],
                       st[kTssColourArg2],
                       st[kTssAlphaOp],
                       st[kTssAlphaArg1],
                       st[kTssAlphaArg2],
                       (st[kTssTexCoordIndex] & 1) != 0,
                       (bound & (1 << i)) != 0};
  }
  setup.texture0_bound = (bound & 1) != 0;
  setup.table1 = (volumes & 2) != 0;
  setup.table2 = (volumes & 4) != 0;
  setup.graded = block[3] > 0;
  setup.two_tables = block[2] > 0;
  setup.shadowed = shadow;
  // With the test off the function is set to 0, so a leftover function does not split one program
  // into several.
  setup.alpha_func = rs[kRsAlphaTestEnable] != 0 ? rs[kRsAlphaFunc] : 0;
  setup.whole_bytes = !blending;
  Linked* linked = ProgramFor(setup, nullptr);
  if (linked == nullptr) {
    // Released on this way out as well, so later index buffer bindings do not land in this vertex
    // array.
    glBindVertexArray(0);
    return false;
  }
  if (current_program_ != linked->program) {
    glUseProgram(linked->program);
    current_program_ = linked->program;
  }
  // After glUseProgram, because the uniforms go to the program in use.
  Uniforms(b, *linked);
  FrameBuffer(target, depth);
  const Viewport& vp = b.viewport;
  glViewport(static_cast<GLint>(vp.x), static_cast<GLint>(vp.y), static_cast<GLsizei>(vp.width),
             static_cast<GLsizei>(vp.height));
  glDepthRange(vp.min_z, vp.max_z);
  if (rs[kRsScissorTestEnable] != 0) {
    glEnable(GL_SCISSOR_TEST);
    // GL refuses a negative size. A rectangle from 50 to 40 becomes 0 wide and lets nothing
    // through.
    glScissor(b.scissor.left, b.scissor.top, std::max(0, b.scissor.right - b.scissor.left),
              std::max(0, b.scissor.bottom - b.scissor.top));
  } else {
    glDisable(GL_SCISSOR_TEST);
  }
  // Clockwise on the device's screen is counter-clockwise in the frame
  // buffer's numbers once y is turned over.
  glFrontFace(GL_CCW);
  if (rs[kRsCullMode] == 2 || rs[kRsCullMode] == 3) {
    glEnable(GL_CULL_FACE);
    // Mode 2 removes clockwise triangles, which are the front faces here as counter-clockwise was
    // just made the front; mode 3 removes the others.
    glCullFace(rs[kRsCullMode] == 2 ? GL_FRONT : GL_BACK);
  } else {
    glDisable(GL_CULL_FACE);
  }
  const bool has_depth = depth != nullptr;
  const bool depth_test = has_depth && rs[kRsZEnable] != 0;
  if (depth_test) {
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(CompareFunc(rs[kRsZFunc]));
    glDepthMask(rs[kRsZWriteEnable] != 0 ? GL_TRUE : GL_FALSE);
  } else {
    // With the test off GL writes no depth either, so the depth mask can stay as it is.
    glDisable(GL_DEPTH_TEST);
  }
  // D16 has no stencil bits, so the state is ignored there.
  const bool stencil_test = has_depth && depth->GetDesc().format == kFormatD24S8 && rs[kRsStencilEnable] != 0;
  if (stencil_test) {
    glEnable(GL_STENCIL_TEST);
    glStencilFunc(CompareFunc(rs[kRsStencilFunc]), static_cast<GLint>(rs[kRsStencilRef] & 255),
                  rs[kRsStencilMask] & 255);
    glStencilOp(StencilOperation(rs[kRsStencilFail]), StencilOperation(rs[kRsStencilZFail]),
                StencilOperation(rs[kRsStencilPass]));
    glStencilMask(rs[kRsStencilWriteMask] & 255);
  } else {
    glDisable(GL_STENCIL_TEST);
  }
  if (blending) {
    glEnable(GL_BLEND);
    glBlendFunc(BlendFactorOf(rs[kRsSrcBlend]), BlendFactorOf(rs[kRsDestBlend]));
    glBlendEquation(BlendOperation(rs[kRsBlendOp]));
  } else {
    glDisable(GL_BLEND);
  }
  const std::uint32_t mask = rs[kRsColourWriteEnable] & 15;
  // Bits 1, 2, 4 and 8 let red, green, blue and alpha through: a mask of 7 leaves the target's
  // alpha alone.
  glColorMask((mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0, (mask & 8) != 0);

  const GLenum mode = type == kPrimitiveTriangleList ? GL_TRIANGLES : GL_TRIANGLE_STRIP;
  if (indices == nullptr) {
    // Starts at 0, not at start: BindStreams uploaded from the lowest vertex, which is start here.
    glDrawArrays(mode, 0, static_cast<GLsizei>(needed));
  } else {
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, index_buffer_);
    // Just the indices this draw reads are sent, which is why the offset in the call below is
    // null.
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(std::size_t{needed} * index_bytes),
                 indices + std::size_t{start} * index_bytes, GL_STREAM_DRAW);
    // The uploaded vertices begin at lowest. With base 100 and indices 5 to 8, lowest is 105 and
    // the base becomes -5, so index 5 reads the first uploaded vertex.
    glDrawElementsBaseVertex(mode, static_cast<GLsizei>(needed),
                             index_bytes == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT, nullptr,
                             static_cast<GLint>(base_vertex - lowest));
  }
  glBindVertexArray(0);
  // A draw with all channels masked leaves the target unmarked. Depth is marked when either test
  // was on, even if depth writes were off.
  if ((mask != 0)) DrawnInto(target);
  if (depth != nullptr && (depth_test || stencil_test)) DrawnInto(depth);
  return true;
}

// Uploads the part of each stream the draw reads and points the inputs at it. Draw must have bound
// the vertex array and checked the range first. An input not in the result has no data from this
// declaration.
int GlDraws::BindStreams(const DeviceBindings& b, std::int64_t lowest, std::int64_t highest) {
  const VertexBuffer* buffers[2] = {b.stream0, b.stream1};
  const std::uint32_t offsets[2] = {b.stream0_offset, b.stream1_offset};
  const std::uint32_t strides[2] = {b.stream0_stride, b.stream1_stride};
  const std::vector<VertexElement>& elements = b.declaration->Elements();
  // The vertex array remembers enabled inputs from the last draw; they are all shut so that one
  // missing now does not read an old buffer.
  for (GLuint i = 0; i < 8; ++i) glDisableVertexAttribArray(i);
  int present = 0;
  for (int stream = 0; stream < 2; ++stream) {
    const VertexBuffer* vb = buffers[stream];
    if (vb == nullptr) continue;
    bool used = false;
    for (const VertexElement& e : elements) used = used || (e.stream == stream && InputOf(e) >= 0);
    if (!used) continue;
    if (strides[stream] == 0) {
      // Every vertex reads the same bytes, where GL would take a stride of 0
      // for tightly packed ones: the value goes in as the input's constant.
      for (const VertexElement& e : elements) {
        const int input = InputOf(e);
        if (e.stream != stream || input < 0 || internal::ElementBytes(e.type) == 0) continue;
        float value[4];
        internal::ElementValue(vb->Bytes() + offsets[stream] + e.offset, e.type, value);
        glVertexAttrib4fv(static_cast<GLuint>(input), value);
        present |= 1 << input;
      }
      continue;
    }
    const std::uint64_t from = offsets[stream] + std::uint64_t(lowest) * strides[stream];
    // The last vertex's elements may reach past one stride, so 64 bytes are added, cut at the
    // buffer's end. Vertices 105 to 108 at stride 32 start at 3360 and take 128 + 64 = 192 bytes.
    // Draw's check keeps from within the buffer, so the subtraction does not wrap.
    const std::uint64_t size = std::min<std::uint64_t>(
        vb->Length() - from, std::uint64_t(highest - lowest + 1) * strides[stream] + 64);
    glBindBuffer(GL_ARRAY_BUFFER, streams_[stream]);
    // Giving new storage each time lets the driver keep the old bytes for draws still under way
    // instead of waiting for them.
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(size), vb->Bytes() + from, GL_STREAM_DRAW);
    for (const VertexElement& e : elements) {
      const int input = InputOf(e);
      if (e.stream != stream || input < 0) continue;
      // With a buffer bound the pointer is an offset into it. Each input takes the buffer bound at
      // that moment, so the binding above has to come first.
      const auto at = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(e.offset));
      const auto stride = static_cast<GLsizei>(strides[stream]);
      const auto slot = static_cast<GLuint>(input);
      switch (e.type) {
        case kDeclFloat1:
        case kDeclFloat2:
        case kDeclFloat3:
        case kDeclFloat4:
          // The four float types are numbered from 0, so the type plus one is the number of
          // components.
          glVertexAttribPointer(slot, e.type + 1, GL_FLOAT, GL_FALSE, stride, at);
          break;
        case kDeclColour:
          // Colours lie in memory blue first; GL_BGRA as the size puts them in order, and they are
          // scaled to 0 to 1.
          glVertexAttribPointer(slot, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride, at);
          break;
        case kDeclUbyte4:
          glVertexAttribPointer(slot, 4, GL_UNSIGNED_BYTE, GL_FALSE, stride, at);
          break;
        case kDeclShort2:
          glVertexAttribPointer(slot, 2, GL_SHORT, GL_FALSE, stride, at);
          break;
        case kDeclShort4:
          glVertexAttribPointer(slot, 4, GL_SHORT, GL_FALSE, stride, at);
          break;
        case kDeclDec3N:
          glVertexAttribPointer(slot, 4, GL_INT_2_10_10_10_REV, GL_TRUE, stride, at);
          break;
        default:
          // Goes on to the next element, not just out of the switch, so a type not listed leaves
          // its input off and its bit clear.
          continue;
      }
      glEnableVertexAttribArray(slot);
      present |= 1 << input;
    }
  }
  return present;
}

// Draws the chosen surface into the window's back buffer and does not swap. False means the window
// was left black.
bool GlDraws::PaintShown(int width, int height) {
  KeepContext();
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glViewport(0, 0, width, height);
  glClearColor(0, 0, 0, 1);
  // The whole window is cleared first, which makes the bars beside the picture and the black
  // window when there is nothing to show.
  glClear(GL_COLOR_BUFFER_BIT);
  if (shown_ == nullptr || surfaces_.count(shown_) == 0 || !IsColourTarget(shown_->GetDesc().format))
    return false;
  const SurfaceDesc d = shown_->GetDesc();
  int x0 = 0, y0 = 0, w = 0, h = 0;
  LetterBox(static_cast<int>(d.width), static_cast<int>(d.height), width, height, &x0, &y0, &w, &h);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, FrameBuffer(shown_, nullptr));
  // FrameBuffer bound the surface for drawing as well, so the window has to be made the target
  // again.
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  // Row 0 of a surface is its top row; the window's row 0 is its bottom.
  glBlitFramebuffer(0, 0, static_cast<GLint>(d.width), static_cast<GLint>(d.height), x0, height - y0, x0 + w,
                    height - y0 - h, GL_COLOR_BUFFER_BIT, GL_LINEAR);
  return true;
}

// Holds the one card object, null while OpenGL is not in use. GlDraws has no destructor of its own
// to free GL names, so StopGlDraws is the way to end it.
std::unique_ptr<GlDraws>& Card() {
  static std::unique_ptr<GlDraws> card;
  return card;
}

}  // namespace

bool CurrentContextOffersGl33(std::string* why) {
  // epoxy gives the version as ten times the major number plus the minor, so 33 is 3.3.
  if (epoxy_gl_version() < 33 || epoxy_is_desktop_gl() == 0) {
    if (why != nullptr) *why = "the context offers no OpenGL 3.3";
    return false;
  }
  return true;
}

// Needs a current context; calling it again while started just returns true. The card is installed
// only after Start succeeds, so until then draws stay with the rasteriser.
bool StartGlDraws(std::string* why) {
  if (Card() != nullptr) return true;
  if (!CurrentContextOffersGl33(why)) return false;
  auto card = std::make_unique<GlDraws>();
  if (!card->Start(why)) {
    card->Stop();
    return false;
  }
  Card() = std::move(card);
  UseGpuDraws(Card().get());
  return true;
}

void StopGlDraws() {
  if (Card() == nullptr) return;
  // Taken out before it is stopped, so nothing is sent to an object whose GL names are going. Stop
  // itself still brings newer pixels back to memory.
  UseGpuDraws(nullptr);
  Card()->Stop();
  Card().reset();
}

void AllowCompressedUploads(bool allowed) { g_compressed_allowed = allowed; }

bool GlUploadsBlocks() { return Card() != nullptr && Card()->UploadsBlocks(); }

void SetGlContextKeeper(void (*make_current)()) { g_make_current = make_current; }

// Fits a frame into a window. A 1024x768 frame in 1920x1080 is shown 1440 wide at x = 240; a
// 1920x1080 frame in 1280x1024 is shown 720 high at y = 152.
void LetterBox(int frame_width, int frame_height, int width, int height, int* x, int* y, int* shown_width,
               int* shown_height) {
  *x = *y = 0;
  *shown_width = width;
  *shown_height = height;
  // A size of 0 or less on either side leaves the full window set above, and avoids dividing by
  // zero.
  if (frame_width <= 0 || frame_height <= 0 || width <= 0 || height <= 0) return;
  // The frame's aspect kept, the rest black bars on the two sides that have room.
  if (std::int64_t{width} * frame_height > std::int64_t{height} * frame_width) {
    *shown_width = static_cast<int>(std::int64_t{height} * frame_width / frame_height);
    *x = (width - *shown_width) / 2;
  } else {
    *shown_height = static_cast<int>(std::int64_t{width} * frame_height / frame_width);
    *y = (height - *shown_height) / 2;
  }
}

void ShowInWindow(const Surface* surface) {
  if (Card() != nullptr) Card()->Show(surface);
}

bool PaintShownInWindow(int width, int height) {
  return Card() != nullptr && Card()->PaintShown(width, height);
}

// Gives the window's picture with the top row first, or an empty list without a card or a positive
// size.
std::vector<std::uint32_t> ReadWindowPixels(int width, int height) {
  std::vector<std::uint32_t> pixels;
  if (Card() == nullptr || width <= 0 || height <= 0) return pixels;
  // Painted afresh because the back buffer's contents are undefined after a swap.
  Card()->PaintShown(width, height);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glReadBuffer(GL_BACK);
  std::vector<std::uint32_t> rows(std::size_t(width) * std::size_t(height));
  glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, rows.data());
  pixels.resize(rows.size());
  for (int y = 0; y < height; ++y) {
    // GL returns the bottom row first: in a window 480 high, output row 0 comes from row 479.
    const std::uint32_t* from = rows.data() + std::size_t(height - 1 - y) * std::size_t(width);
    std::uint32_t* to = pixels.data() + std::size_t(y) * std::size_t(width);
    // The alpha byte is cleared, so 0xFF123456 comes back as 0x00123456 and pixels compare by
    // colour alone.
    for (int x = 0; x < width; ++x) to[x] = from[x] & 0x00FFFFFFu;
  }
  return pixels;
}

bool GlDrawsInUse() { return Card() != nullptr; }

void FinishGlDraws() {
  if (Card() == nullptr) return;
  KeepContext();
  // Waits until the commands given so far are complete, not merely handed to the driver.
  glFinish();
}

// Asks the current context and does not need StartGlDraws. glGetString returns null on failure,
// shown as a question mark.
std::string GlRendererName() {
  const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  return std::string(renderer != nullptr ? renderer : "?") + ", OpenGL " +
         (version != nullptr ? version : "?");
}

// Judges by known names of software renderers inside the driver's own string; no name at all
// counts as hardware.
bool GlRendererIsSoftware() {
  const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  if (name == nullptr) return false;
  std::string renderer(name);
  // Lowered first because the names below are in small letters. The cast matters: tolower is
  // undefined for negative char values.
  for (char& c : renderer) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* software : {"llvmpipe", "softpipe", "swrast", "software rasterizer"}) {
    if (renderer.find(software) != std::string::npos) return true;
  }
  return false;
}

}  // namespace platform::d3d9
