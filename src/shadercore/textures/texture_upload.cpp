/*
 * Turns engine images into Direct3D 9 textures and keeps track of the palette numbers they use.
 * Setup and SetupVolume record the geometry in the block and pass the pixels on to Upload or
 * UploadVolume. These pick a device format, find each mip level's size with LevelLayout, and fill
 * the locked levels by copying or, for 2D images, by converting. Each level is checked against the
 * bytes left in the source, and a failure there drops the device texture. DestroyTextureBlock
 * gives back what a block holds; the palette numbers are the one state shared between blocks.
 */
#include "shadercore/textures/texture_upload.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/d3d9/device.h"
#include "shadercore/device/device.h"

namespace ShaderCore {

namespace d3d9 = platform::d3d9;

namespace {

constexpr std::uint32_t kDxt1 = d3d9::kFormatDxt1;
constexpr std::uint32_t kDxt2 = d3d9::kFormatDxt2;
constexpr std::uint32_t kDxt3 = d3d9::kFormatDxt3;
constexpr std::uint32_t kDxt4 = d3d9::kFormatDxt4;
constexpr std::uint32_t kDxt5 = d3d9::kFormatDxt5;

// Some block formats have two engine codes, a small one and one from 4096 up. The layout, format
// choice and decoding all ask these helpers, so a new code must be added here to be seen by all of
// them.
bool IsDxt1(std::uint32_t f) { return f == 12 || f == 4096; }
bool IsDxt2(std::uint32_t f) { return f == 4097; }
bool IsDxt3(std::uint32_t f) { return f == 14 || f == 4098; }
bool IsDxt4(std::uint32_t f) { return f == 4099; }
bool IsDxt5(std::uint32_t f) { return f == 15 || f == 4100; }
bool IsBlockFormat(std::uint32_t f) { return IsDxt1(f) || IsDxt2(f) || IsDxt3(f) || IsDxt4(f) || IsDxt5(f); }
bool IsDeviceBlockFormat(std::uint32_t f) {
  return f == kDxt1 || f == kDxt2 || f == kDxt3 || f == kDxt4 || f == kDxt5;
}

// Gives the device format that can take the source texels without conversion, or 0 for a format
// that can't become a texture. ChooseDeviceFormat relies on that 0.
std::uint32_t PreferredDeviceFormat(std::uint32_t format) {
  switch (format) {
    case 0:
    case 21:
      return d3d9::kFormatA8R8G8B8;
    case 1:
      return d3d9::kFormatR8G8B8;
    case 3:
    case 25:
      return d3d9::kFormatA1R5G5B5;
    case 19:
    case 41:
      return d3d9::kFormatP8;
    case 23:
      return d3d9::kFormatR5G6B5;
    case 24:
      return d3d9::kFormatX1R5G5B5;
    case 28:
      return d3d9::kFormatA8;
    default:
      break;
  }
  if (IsDxt1(format)) return kDxt1;
  if (IsDxt2(format)) return kDxt2;
  if (IsDxt3(format)) return kDxt3;
  if (IsDxt4(format)) return kDxt4;
  if (IsDxt5(format)) return kDxt5;
  return 0;
}

bool Supported(std::uint32_t deviceFormat) {
  // With no Direct3D system every format counts as unsupported, and ChooseDeviceFormat then ends
  // at its A8R8G8B8 fallback.
  d3d9::System* system = GetD3DSystem();
  return system != nullptr && system->CheckDeviceFormat(0, d3d9::kDeviceHardware, d3d9::kFormatX8R8G8B8, 0,
                                                        d3d9::kResourceTexture, deviceFormat) == d3d9::kOk;
}

// Writes the low `bytes` bytes of value, little-endian.
void PutTexel(std::uint8_t* p, std::uint32_t value, std::uint32_t bytes) {
  for (std::uint32_t i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t GetTexel(const std::uint8_t* p, std::uint32_t bytes) {
  std::uint32_t v = 0;
  for (std::uint32_t i = 0; i < bytes; ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
  return v;
}

// The case for 32 is needed because shifting a 32-bit value by 32 is undefined in C++.
std::uint32_t Mask(std::uint32_t bits) { return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1; }

// Channels with their widths, packed B, G, R, A from the lowest bit.
struct Colour {
  std::uint32_t r, g, b, a;
};

// Converts each channel to its target width and stacks them with blue lowest. For R5G6B5 green
// starts at bit 5 and red at bit 11. A source without alpha comes out opaque, because
// ConvertChannel fills a channel that the source lacks.
std::uint32_t Pack(const Colour& c, const FormatDescription& from, const FormatDescription& to) {
  std::uint32_t b = ConvertChannel(c.b, from.blue, to.blue);
  std::uint32_t g = ConvertChannel(c.g, from.green, to.green);
  std::uint32_t r = ConvertChannel(c.r, from.red, to.red);
  std::uint32_t a = ConvertChannel(c.a, from.alpha, to.alpha);
  std::uint32_t shift = 0, out = 0;
  out |= b << shift;
  shift += to.blue;
  out |= g << shift;
  shift += to.green;
  out |= r << shift;
  shift += to.red;
  out |= a << shift;
  return out;
}

Colour Unpack(std::uint32_t texel, const FormatDescription& d) {
  Colour c{};
  std::uint32_t shift = 0;
  c.b = (texel >> shift) & Mask(d.blue);
  shift += d.blue;
  c.g = (texel >> shift) & Mask(d.green);
  shift += d.green;
  c.r = (texel >> shift) & Mask(d.red);
  shift += d.red;
  c.a = (texel >> shift) & Mask(d.alpha);
  return c;
}

// The four colours a colour block's indices choose from.
void ColourPalette(const std::uint8_t* p, bool eightBit, Colour col[4]) {
  // The two end colours are 5-6-5 values stored low byte first. With eightBit set they are scaled
  // by 8, 4 and 8, so full red becomes 248 and not 255.
  std::uint32_t c0 = p[0] | p[1] << 8;
  std::uint32_t c1 = p[2] | p[3] << 8;
  auto split = [&](std::uint32_t c) {
    Colour x{(c >> 11) & 31, (c >> 5) & 63, c & 31, 0};
    if (eightBit) x = Colour{x.r * 8, x.g * 4, x.b * 8, 0};
    return x;
  };
  col[0] = split(c0);
  col[1] = split(c1);
  // The order of the two end colours selects the mode. With c0 larger, two more colours are mixed
  // in thirds: red 31 and 0 give 20 and 10, as the division drops the fraction. Otherwise there is
  // one colour halfway and a fixed fourth.
  if (c1 < c0) {
    col[2] = Colour{(2 * col[0].r + col[1].r) / 3, (2 * col[0].g + col[1].g) / 3,
                    (2 * col[0].b + col[1].b) / 3, 0};
    col[3] = Colour{(col[0].r + 2 * col[1].r) / 3, (col[0].g + 2 * col[1].g) / 3,
                    (col[0].b + 2 * col[1].b) / 3, 0};
  } else {
    col[2] = Colour{(col[0].r + col[1].r) / 2, (col[0].g + col[1].g) / 2, (col[0].b + col[1].b) / 2, 0};
    // The engine shows the unused colour as a loud one instead of clear black.
    col[3] = eightBit ? Colour{0, 255, 255, 0} : Colour{31, 0, 31, 0};
  }
}

// The eight alphas a DXT5 alpha block's indices choose from.
void AlphaPalette(const std::uint8_t* p, std::uint32_t alpha[8]) {
  std::uint32_t a0 = p[0], a1 = p[1];
  alpha[0] = a0;
  alpha[1] = a1;
  // The larger first alpha selects six steps between the ends: 255 and 0 give 218 for index 2,
  // down to 36 for index 7. Otherwise there are four steps, and indices 6 and 7 stand for fully
  // clear and fully opaque.
  if (a1 < a0) {
    for (std::uint32_t i = 1; i <= 6; ++i) alpha[i + 1] = ((7 - i) * a0 + i * a1) / 7;
  } else {
    for (std::uint32_t i = 1; i <= 4; ++i) alpha[i + 1] = ((5 - i) * a0 + i * a1) / 5;
    alpha[6] = 0;
    alpha[7] = 255;
  }
}

// Gathers the six bytes after the two end alphas into 48 bits: sixteen indices of three bits, the
// first texel lowest. Indices cross byte borders, so they are easier to take from one number.
std::uint64_t AlphaIndexBits(const std::uint8_t* p) {
  std::uint64_t bits = 0;
  for (int i = 0; i < 6; ++i) bits |= static_cast<std::uint64_t>(p[2 + i]) << (8 * i);
  return bits;
}

d3d9::Texture* AsTexture(TextureBlock* b) { return static_cast<d3d9::Texture*>(b->deviceTexture); }

// Clears the pointer in every case but releases only a texture that the block owns. The borrowed
// flag stays as it is, so a caller that wants it cleared must do so after this call.
void ReleaseDeviceTexture(TextureBlock* b) {
  if (b->deviceTexture != nullptr && (b->flags & kFlagsBorrowedTexture) == 0) b->deviceTexture->Release();
  b->deviceTexture = nullptr;
}

// Counts the levels down to a single texel, led by the longest side: 64 by 16 gives 7. A shorter
// side may shift down to 0 here, which does no harm since it is only compared with 1.
std::uint32_t ChainLength(std::uint32_t w, std::uint32_t h, std::uint32_t d = 1) {
  std::uint32_t n = 1;
  for (; w > 1 || h > 1 || d > 1; w >>= 1, h >>= 1, d >>= 1) ++n;
  return n;
}

std::uint32_t Half(std::uint32_t v) { return v > 1 ? v >> 1 : 1; }

// Hands the palette to the device under a fresh palette number.
void UploadPalette(TextureBlock* b, const void* palette, std::uint32_t paletteFormat) {
  d3d9::Device* device = GetD3DDevice();
  if (device == nullptr || palette == nullptr) return;
  const auto* p = static_cast<const std::uint8_t*>(palette);
  std::array<d3d9::PaletteEntry, 256> entries{};
  for (int i = 0; i < 256; ++i) {
    // An RGB palette has three bytes per entry, red first, and is made opaque. Any other has four
    // bytes, blue first and alpha last. All 256 entries are read, so the palette must hold 768 or
    // 1024 bytes even if the image uses fewer colours.
    if (paletteFormat == kPaletteFormatRgb) {
      entries[i] = d3d9::PaletteEntry{p[3 * i], p[3 * i + 1], p[3 * i + 2], 255};
    } else {
      entries[i] = d3d9::PaletteEntry{p[4 * i + 2], p[4 * i + 1], p[4 * i], p[4 * i + 3]};
    }
  }
  if (paletteFormat == kPaletteFormatRgb) b->paletteEntryBits = 24;
  // A block that already has a number keeps it, so uploading again replaces its entries and
  // doesn't use up another number. When none is left the slot stays -1 and the device gets no
  // palette.
  if (b->paletteSlot < 0) b->paletteSlot = AllocPaletteSlot();
  if (b->paletteSlot >= 0)
    device->SetPaletteEntries(static_cast<std::uint32_t>(b->paletteSlot), entries.data());
  // Only the address is kept; the palette memory still belongs to the caller.
  b->paletteReference = p;
}

void SetGeometry(TextureBlock* b, std::uint32_t format, std::uint32_t width, std::uint32_t height,
                 std::uint32_t createFlags, std::uint32_t mipCount) {
  // Keeps the low 20 bits of the block's own flags and moves bits 16 to 27 of the create flags up
  // by four, to bits 20 to 31.
  b->flags = (b->flags & 0x000FFFFFu) | ((createFlags & 0x0FFF0000u) << 4);
  // The low six bits of the format are stored twice, in bits 0 to 5 and 6 to 11. Codes from 4096
  // up lose their high part here, so the stored number alone doesn't identify them.
  b->state = (b->state & ~0xFFFu) | ((format & 63) << 6) | (format & 63);
  b->width = b->givenWidth = static_cast<std::uint16_t>(width);
  b->height = b->givenHeight = static_cast<std::uint16_t>(height);
  // Gives the exponent of the smallest power of two that holds the size: 64 gives 6, 48 also gives
  // 6, and 65 gives 7. Size 0 gives 0 and then fails the power-of-two test below.
  auto bitsOf = [](std::uint32_t size) {
    std::uint32_t v = 2 * size - 1, bits = 0;
    while (v >>= 1) ++bits;
    return size == 0 ? 0u : bits;
  };
  std::uint32_t wb = bitsOf(width), hb = bitsOf(height);
  b->state = (b->state & ~(0xFFu << 12)) | ((wb & 15) << 12) | ((hb & 15) << 16);
  bool pow2 = width == (1u << wb) && height == (1u << hb);
  b->state = pow2 ? (b->state & ~kStateNotPow2) : (b->state | kStateNotPow2);
  // The scale is the part of the next power of two that the image covers: a width of 48 gives 48 /
  // 64 = 0.75.
  b->uScale = pow2 ? 1.0f : static_cast<float>(width) / static_cast<float>(1u << wb);
  b->vScale = pow2 ? 1.0f : static_cast<float>(height) / static_cast<float>(1u << hb);
  b->flags &= ~1u;
  b->reserved0 = 0;
  // The low byte of the create flags counts only when kCreateSamplingByte says so; otherwise the
  // sampling value is 1.
  b->sampling = (createFlags & kCreateSamplingByte) != 0 ? static_cast<std::uint8_t>(createFlags & 0xFF) : 1;
  // Cleared for now, because only the upload knows whether the device format is a compressed one.
  b->state &= ~kStateCompressed;
  b->state = (b->state & ~(15u << 24)) | ((mipCount & 15) << 24);
}

}  // namespace

LevelLayoutResult LevelLayout(std::uint32_t width, std::uint32_t height, std::uint32_t format,
                              std::uint32_t flags) {
  LevelLayoutResult r;
  if (IsBlockFormat(format)) {
    // Blocks cover 4 by 4 texels, so both sides round up. A DXT1 level of 5 by 5 counts as 8 by 8:
    // rowBytes 4, two rows of blocks, a pitch of 16 and 32 bytes in all.
    width = (width + 3) & ~3u;
    height = (height + 3) & ~3u;
    r.rowBytes = IsDxt1(format) ? width / 2 : width;
    r.unitBytes = 1;
    r.rows = height / 4;
    r.rowPitch = r.rowBytes * 4;
    // Rounds the pitch up to a multiple of 64, so 100 becomes 128. The flag must match how the
    // image was written, or each row after the first is read from the wrong place.
    if ((flags & kCreateAlignedRows) != 0) r.rowPitch = (r.rowPitch + 63) & ~std::size_t{63};
    r.levelBytes = r.rowPitch * r.rows;
    return r;
  }
  switch (format) {
    case 0:
    case 21:
      r.unitBytes = 4;
      break;
    case 1:
      r.unitBytes = 3;
      break;
    case 3:
    case 23:
    case 24:
    case 25:
    case 26:
    case 51:
    case 61:
    case kEngineFormatYuy2:
      r.unitBytes = 2;
      break;
    case 19:
    case 28:
    case 41:
      r.unitBytes = 1;
      break;
    case 20:
      r.unitBytes = 1;
      break;
    default:
      // An unknown format returns the result unfilled; the upload loops take a rowBytes of 0 as a
      // failure.
      return r;
  }
  // Format 20 packs two texels into a byte, and an odd width takes one more half-used byte: 5
  // texels need 3 bytes.
  r.rowBytes = format == 20 ? (std::size_t{width} + 1) / 2 : std::size_t{width} * r.unitBytes;
  r.rows = height;
  r.rowPitch = r.rowBytes;
  if ((flags & kCreateAlignedRows) != 0) r.rowPitch = (r.rowPitch + 63) & ~std::size_t{63};
  r.levelBytes = r.rowPitch * r.rows;
  return r;
}

// Gives the channel widths that conversion needs. For the palettised formats 19, 20 and 41 the
// widths and the 32 bits describe a palette entry, while indexBits is the size of the texel
// itself. Formats 26, 51 and 61 have a layout but no description, so they can't be converted.
bool DescribeSourceFormat(std::uint32_t format, FormatDescription* out) {
  FormatDescription d;
  switch (format) {
    case 0:
    case 21:
      d = {8, 8, 8, 8, 0, 32, false};
      break;
    case 1:
      d = {8, 8, 8, 0, 0, 24, false};
      break;
    case 3:
    case 25:
      d = {5, 5, 5, 1, 0, 16, false};
      break;
    case 19:
    case 41:
      d = {8, 8, 8, 8, 8, 32, false};
      break;
    case 20:
      d = {8, 8, 8, 8, 4, 32, false};
      break;
    case 23:
      d = {5, 6, 5, 0, 0, 16, false};
      break;
    case 24:
      d = {5, 5, 5, 0, 0, 16, false};
      break;
    case 28:
      d = {0, 0, 0, 8, 0, 8, false};
      break;
    default:
      if (!IsBlockFormat(format)) return false;
      d = {8, 8, 8, 8, 0, 0, true};
  }
  if (out != nullptr) *out = d;
  return true;
}

bool DescribeDeviceFormat(std::uint32_t deviceFormat, FormatDescription* out) {
  FormatDescription d;
  switch (deviceFormat) {
    case d3d9::kFormatR8G8B8:
      d = {8, 8, 8, 0, 0, 24, false};
      break;
    case d3d9::kFormatA8R8G8B8:
      d = {8, 8, 8, 8, 0, 32, false};
      break;
    case d3d9::kFormatX8R8G8B8:
      // The texel is 32 bits wide but its channels fill only 24, so Pack leaves the top byte at
      // zero.
      d = {8, 8, 8, 0, 0, 32, false};
      break;
    case d3d9::kFormatR5G6B5:
      d = {5, 6, 5, 0, 0, 16, false};
      break;
    case d3d9::kFormatX1R5G5B5:
      d = {5, 5, 5, 0, 0, 16, false};
      break;
    case d3d9::kFormatA1R5G5B5:
      d = {5, 5, 5, 1, 0, 16, false};
      break;
    case d3d9::kFormatA4R4G4B4:
      d = {4, 4, 4, 4, 0, 16, false};
      break;
    case d3d9::kFormatA8:
      d = {0, 0, 0, 8, 0, 8, false};
      break;
    case d3d9::kFormatP8:
      d = {8, 8, 8, 8, 8, 32, false};
      break;
    default:
      if (!IsDeviceBlockFormat(deviceFormat)) return false;
      d = {8, 8, 8, 8, 0, 0, true};
  }
  if (out != nullptr) *out = d;
  return true;
}

// The native flag says whether the source texels can go to the device unconverted. If the
// preferred format is missing, the first supported substitute wins: format 23 tries X1R5G5B5 and
// then A1R5G5B5. A source without its own list, such as DXT3, goes straight to A8R8G8B8, which is
// returned without asking the device. A device format of 0 means that the source is unknown.
DeviceFormatChoice ChooseDeviceFormat(std::uint32_t format) {
  std::uint32_t preferred = PreferredDeviceFormat(format);
  if (preferred == 0) return {false, 0};
  if (Supported(preferred)) return {true, preferred};
  static const std::uint32_t k24[] = {d3d9::kFormatR5G6B5};
  static const std::uint32_t k23[] = {d3d9::kFormatX1R5G5B5, d3d9::kFormatA1R5G5B5};
  static const std::uint32_t kD1[] = {d3d9::kFormatR5G6B5};
  static const std::uint32_t kD5[] = {d3d9::kFormatA4R4G4B4};
  static const std::uint32_t k1[] = {d3d9::kFormatR8G8B8, d3d9::kFormatX8R8G8B8};
  static const std::uint32_t k19[] = {d3d9::kFormatP8};
  const std::uint32_t* list = nullptr;
  std::size_t n = 0;
  if (format == 24) list = k24, n = 1;
  if (format == 23) list = k23, n = 2;
  if (IsDxt1(format)) list = kD1, n = 1;
  if (IsDxt5(format)) list = kD5, n = 1;
  if (format == 1) list = k1, n = 2;
  if (format == 19) list = k19, n = 1;
  for (std::size_t i = 0; i < n; ++i) {
    if (Supported(list[i])) return {false, list[i]};
  }
  return {false, d3d9::kFormatA8R8G8B8};
}

// Brings both engine codes of a block format to the one device code that the decoder compares
// with: 14 and 4098 both give DXT3. It can't stand in for PreferredDeviceFormat, since formats 1
// and 25 give 0 here.
std::uint32_t DeviceCodeOfFormat(std::uint32_t format) {
  switch (format) {
    case 0:
    case 21:
      return 21;
    case 3:
      return 25;
    case 19:
    case 41:
      return 41;
    case 23:
    case 24:
    case 28:
    case 51:
    case 61:
    case kEngineFormatYuy2:
      return format;
    default:
      break;
  }
  if (IsDxt1(format)) return kDxt1;
  if (IsDxt2(format)) return kDxt2;
  if (IsDxt3(format)) return kDxt3;
  if (IsDxt4(format)) return kDxt4;
  if (IsDxt5(format)) return kDxt5;
  return 0;
}

std::uint32_t ConvertChannel(std::uint32_t value, std::uint32_t from, std::uint32_t to) {
  if (to == 0) return 0;
  // A channel that the source lacks becomes full, which is what makes images without alpha opaque.
  if (from == 0) return Mask(to);
  // Narrowing drops the low bits: 200 in 8 bits becomes 25 in 5. Widening fills the new low bits
  // with ones, so 31 in 5 bits becomes 255 in 8, but 0 becomes 7.
  if (to < from) return value >> (from - to);
  if (to > from) return (value << (to - from)) | Mask(to - from);
  return value;
}

bool DecodeCompressedLevelTo(std::uint32_t code, const void* source, std::uint32_t deviceFormat,
                             void* destination, std::size_t pitch, std::uint32_t width,
                             std::uint32_t height) {
  FormatDescription to;
  // Only DXT1, DXT3 and DXT5 can be decoded, and only into a plain colour format. The checks come
  // before any write, so a refusal leaves the destination untouched.
  if (!DescribeDeviceFormat(deviceFormat, &to) || to.compressed || to.indexBits != 0) return false;
  if (code != kDxt1 && code != kDxt3 && code != kDxt5) return false;
  const std::uint32_t bytes = to.bitsPerTexel / 8;
  const std::uint32_t blockBytes = code == kDxt1 ? 8 : 16;
  const std::uint32_t across = (width + 3) / 4, down = (height + 3) / 4;
  const auto* src = static_cast<const std::uint8_t*>(source);
  auto* dst = static_cast<std::uint8_t*>(destination);
  // Packing is a sum of separate channel fields, so each block packs its few
  // distinct colours and alphas once and every texel is an OR of two of them.
  const std::uint32_t alphaShift = to.blue + to.green + to.red;
  const std::uint32_t alphaField = to.alpha == 0 ? 0u : Mask(to.alpha) << alphaShift;
  // Describes the colours as ColourPalette returns them: raw 5-6-5 for DXT1, scaled to eight bits
  // for the others. Alpha is missing, 4 bits or 8 bits wide depending on the code.
  const FormatDescription from = code == kDxt1   ? FormatDescription{5, 6, 5, 0, 0, 16, false}
                                 : code == kDxt3 ? FormatDescription{8, 8, 8, 4, 0, 32, false}
                                                 : FormatDescription{8, 8, 8, 8, 0, 32, false};
  // Packing is a sum of separate channel fields: look each channel's field
  // up once per level instead of converting it per colour.
  std::uint32_t redField[256], greenField[256], blueField[256], alphaFields[256];
  // Fills one entry for each value the source channel can take, at most 256. Shifting the result
  // into place now lets a texel be built with ORs alone.
  auto fill = [](std::uint32_t* table, std::uint32_t fromBits, std::uint32_t toBits, std::uint32_t shift) {
    for (std::uint32_t v = 0; v < (1u << fromBits); ++v)
      table[v] = ConvertChannel(v, fromBits, toBits) << shift;
  };
  fill(blueField, from.blue, to.blue, 0);
  fill(greenField, from.green, to.green, to.blue);
  fill(redField, from.red, to.red, to.blue + to.green);
  fill(alphaFields, from.alpha, to.alpha, alphaShift);
  // DXT1 texels are opaque. The mask is needed because widened black isn't zero: for A8R8G8B8 Pack
  // gives 0xFF070307, and only 0xFF000000 may be added to the colours.
  const std::uint32_t noAlpha = Pack(Colour{0, 0, 0, 0}, from, to) & alphaField;
  std::uint32_t texels[16];
  for (std::uint32_t by = 0; by < down; ++by) {
    for (std::uint32_t bx = 0; bx < across; ++bx, src += blockBytes) {
      // In DXT3 and DXT5 the first eight bytes of a block hold the alphas and the colours follow.
      const std::uint8_t* colourBlock = code == kDxt1 ? src : src + 8;
      Colour col[4];
      ColourPalette(colourBlock, code != kDxt1, col);
      std::uint32_t packed[4];
      for (int k = 0; k < 4; ++k) packed[k] = redField[col[k].r] | greenField[col[k].g] | blueField[col[k].b];
      for (std::uint32_t i = 0; i < 16; ++i) {
        // One byte holds the indices of a row of four texels, two bits each, leftmost lowest.
        // Texel 6 is in byte 5, shifted down by 4.
        texels[i] = packed[(colourBlock[4 + i / 4] >> (2 * (i % 4))) & 3];
      }
      if (code == kDxt1) {
        for (std::uint32_t i = 0; i < 16; ++i) texels[i] |= noAlpha;
      } else if (code == kDxt3) {
        // Four bits of alpha per texel, two texels to a byte: texel 5 is the high half of byte 2.
        for (std::uint32_t i = 0; i < 16; ++i) texels[i] |= alphaFields[(src[i / 2] >> (4 * (i % 2))) & 15];
      } else {
        std::uint32_t alpha[8];
        AlphaPalette(src, alpha);
        const std::uint64_t bits = AlphaIndexBits(src);
        for (std::uint32_t i = 0; i < 16; ++i) texels[i] |= alphaFields[alpha[(bits >> (3 * i)) & 7]];
      }
      // A block may reach past the right or bottom edge. In a level 6 texels wide the second block
      // covers columns 4 to 7, and 6 and 7 must not be written.
      const bool whole = bx * 4 + 4 <= width && by * 4 + 4 <= height;
      for (std::uint32_t i = 0; i < 16; ++i) {
        std::uint32_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
        if (!whole && (x >= width || y >= height)) continue;
        std::uint8_t* at = dst + y * pitch + x * bytes;
        // Copying the bytes avoids any need for an aligned destination. It gives the same order as
        // PutTexel on a little-endian machine.
        if (bytes == 2) {
          const std::uint16_t v = static_cast<std::uint16_t>(texels[i]);
          std::memcpy(at, &v, 2);
        } else if (bytes == 4) {
          std::memcpy(at, &texels[i], 4);
        } else {
          PutTexel(at, texels[i], bytes);
        }
      }
    }
  }
  return true;
}

void DecodeCompressedLevel(std::uint32_t code, const void* source, void* destination, std::uint32_t width,
                           std::uint32_t height) {
  // DXT1 goes to 16 bits without alpha, the others to four bits per channel. The destination is
  // packed tightly at two bytes per texel, and a code that can't be decoded leaves it as it was.
  std::uint32_t format = code == kDxt1 ? d3d9::kFormatR5G6B5 : d3d9::kFormatA4R4G4B4;
  DecodeCompressedLevelTo(code, source, format, destination, std::size_t{width} * 2, width, height);
}

void CopyBytes(void* destination, const void* source, std::size_t length) {
  auto* d = static_cast<std::uint8_t*>(destination);
  const auto* s = static_cast<const std::uint8_t*>(source);
  // Align the destination first so that the bulk moves whole 32-byte blocks.
  for (std::size_t step = 1; step <= 16 && (reinterpret_cast<std::uintptr_t>(d) & 31) != 0; step <<= 1) {
    if ((reinterpret_cast<std::uintptr_t>(d) & step) != 0 && length >= step) {
      std::memcpy(d, s, step);
      d += step, s += step, length -= step;
    }
  }
  for (; length >= 32; d += 32, s += 32, length -= 32) std::memcpy(d, s, 32);
  for (; length >= 8; d += 8, s += 8, length -= 8) std::memcpy(d, s, 8);
  if (length > 0) std::memcpy(d, s, length);
}

bool TextureBlock::Setup(std::uint32_t format, std::uint32_t w, std::uint32_t h, const void* pix,
                         std::uint32_t paletteFormat, const void* palette, std::uint32_t createFlags,
                         std::uint32_t mipCount, std::size_t pixelBytes) {
  SetGeometry(this, format, w, h, createFlags, mipCount);
  // Without pixels only the geometry is recorded, and the call succeeds with no device texture
  // made.
  if (pix == nullptr) return true;
  return Upload(pix, w, h, mipCount, palette, format, paletteFormat, createFlags, pixelBytes);
}

bool TextureBlock::SetupVolume(std::uint32_t format, std::uint32_t w, std::uint32_t h, std::uint32_t d,
                               const void* pix, std::uint32_t paletteFormat, const void* palette,
                               std::uint32_t createFlags, std::uint32_t mipCount, std::size_t pixelBytes) {
  // The depth isn't part of the common geometry; UploadVolume stores it when it creates the
  // texture.
  SetGeometry(this, format, w, h, createFlags, mipCount);
  if (pix == nullptr) return true;
  return UploadVolume(pix, w, h, d, mipCount, palette, format, paletteFormat, createFlags, pixelBytes);
}

bool TextureBlock::Upload(const void* source, std::uint32_t w, std::uint32_t h, std::uint32_t mipCount,
                          const void* palette, std::uint32_t format, std::uint32_t paletteFormat,
                          std::uint32_t createFlags, std::size_t pixelBytes) {
  // The block keeps the caller's address, even when the upload fails, and it stays at the start of
  // the source when large levels are skipped below. The memory must outlive that use.
  pixels = static_cast<const std::uint8_t*>(source);
  if (source == nullptr || w == 0 || h == 0) return false;
  DeviceFormatChoice choice = ChooseDeviceFormat(format);
  FormatDescription from, to;
  bool fromOk = DescribeSourceFormat(format, &from);
  bool toOk = DescribeDeviceFormat(choice.deviceFormat, &to);
  // A native format needs no description, since its texels aren't taken apart. Conversion needs
  // both descriptions, a plain colour target, a block format that the decoder knows, and a palette
  // if the source has indices.
  if (choice.deviceFormat == 0 || (!choice.native && (!fromOk || !toOk))) return false;
  if (!choice.native && (to.indexBits != 0 || to.compressed)) return false;
  if (!choice.native && from.compressed && !IsDxt1(format) && !IsDxt3(format) && !IsDxt5(format))
    return false;
  if (!choice.native && from.indexBits != 0 && palette == nullptr) return false;

  const auto* src = static_cast<const std::uint8_t*>(source);
  std::size_t left = pixelBytes;
  // A count of 0 becomes 1, and one beyond the chain is cut: 64 by 64 has 7 levels, whatever the
  // caller asks for.
  std::uint32_t count =
      std::clamp<std::uint32_t>(mipCount, 1, std::min<std::uint32_t>(16, ChainLength(w, h)));
  // Levels above the size limit are never uploaded.
  const std::uint32_t limit = static_cast<std::uint32_t>(std::max(TextureSizeLimit(), 1));
  // With a limit of 256, a 1024 by 512 image of 5 levels skips two and uploads 256 by 128 with 3.
  // The last level is never skipped, so an image with a single level goes up at full size.
  while (count > 1 && std::max(w, h) > limit) {
    std::size_t bytes = LevelLayout(w, h, format, createFlags).levelBytes;
    if (bytes > left) return false;
    src += bytes;
    left -= bytes;
    w = Half(w);
    h = Half(h);
    --count;
  }
  // From here the block's size is that of the first level uploaded, while givenWidth and
  // givenHeight keep what SetGeometry was told.
  width = static_cast<std::uint16_t>(w);
  height = static_cast<std::uint16_t>(h);
  state = (state & ~(15u << 24)) | ((count & 15) << 24);

  d3d9::Device* device = GetD3DDevice();
  // A texture kept from before is filled again only when it has this shape;
  // writing another size into it would run past its levels.
  if (deviceTexture != nullptr && depth == 0) {
    // The cast holds because depth is nonzero only for volume textures. A kept texture may have
    // more levels than are needed, but not fewer.
    auto* kept = static_cast<d3d9::Texture*>(deviceTexture);
    d3d9::Surface* top = nullptr;
    bool same = kept->GetLevelCount() >= count && kept->GetSurfaceLevel(0, &top) == d3d9::kOk;
    if (top != nullptr) {
      d3d9::SurfaceDesc desc = top->GetDesc();
      same = same && desc.width == w && desc.height == h && desc.format == choice.deviceFormat;
      top->Release();
    }
    if (!same) {
      // A borrowed texture belongs to someone else, so a shape that doesn't fit is a failure and
      // not a reason to replace it.
      if ((flags & kFlagsBorrowedTexture) != 0) return false;
      ReleaseDeviceTexture(this);
    }
  } else if (deviceTexture != nullptr) {
    ReleaseDeviceTexture(this);
    depth = 0;
  }
  if (deviceTexture == nullptr) {
    d3d9::Texture* created = nullptr;
    // Textures in the managed pool are backed by system memory and can be locked for writing as
    // done below.
    if (device == nullptr || device->CreateTexture(w, h, count, 0, choice.deviceFormat, d3d9::kPoolManaged,
                                                   &created) != d3d9::kOk) {
      return false;
    }
    deviceTexture = created;
    flags &= ~kFlagsBorrowedTexture;
  }
  if (to.indexBits != 0) {
    // Set before the palette gets its number, because DestroyTextureBlock frees a number only when
    // it finds this bit. The 32 entry bits are changed to 24 by UploadPalette for an RGB palette.
    state |= kStatePalettised;
    paletteIndexBits = from.indexBits;
    paletteEntryBits = 32;
  }
  d3d9::Texture* texture = AsTexture(this);
  const std::uint32_t toBytes = to.bitsPerTexel / 8;
  const auto* pal = static_cast<const std::uint8_t*>(palette);
  for (std::uint32_t level = 0; level < count; ++level, w = Half(w), h = Half(h)) {
    LevelLayoutResult layout = LevelLayout(w, h, format, createFlags);
    // Tested before the lock, so a source that is too short is never read past its end and no
    // level has to be unlocked on the way out.
    if (layout.levelBytes > left || layout.rowBytes == 0) {
      ReleaseDeviceTexture(this);
      return false;
    }
    d3d9::LockedRect locked;
    if (texture->LockRect(level, &locked, 0) != d3d9::kOk) {
      ReleaseDeviceTexture(this);
      return false;
    }
    auto* dst = static_cast<std::uint8_t*>(locked.bits);
    const std::size_t pitch = static_cast<std::size_t>(locked.pitch);
    bool ok = true;
    if (choice.native) {
      ok = pitch >= layout.rowBytes;
      for (std::size_t row = 0; ok && row < layout.rows; ++row) {
        CopyBytes(dst + row * pitch, src + row * layout.rowPitch, layout.rowBytes);
      }
    } else if (from.compressed) {
      // Blocks are read one row of blocks after the other at the source pitch.
      ok = pitch >= std::size_t{w} * toBytes;
      for (std::size_t row = 0; ok && row < layout.rows; ++row) {
        // The last row of blocks may hold fewer than four rows of the image: with a height of 6
        // the second one writes 2.
        std::uint32_t rowsHere = std::min<std::uint32_t>(4, h - static_cast<std::uint32_t>(row) * 4);
        ok = DecodeCompressedLevelTo(DeviceCodeOfFormat(format), src + row * layout.rowPitch,
                                     choice.deviceFormat, dst + row * 4 * pitch, pitch, w, rowsHere);
      }
    } else {
      ok = pitch >= std::size_t{w} * toBytes;
      const std::uint32_t fromBytes = from.bitsPerTexel / 8;
      const bool rgbPalette = paletteFormat == kPaletteFormatRgb;
      // An RGB palette entry has no alpha byte. Saying so here makes Pack fill in an opaque one.
      FormatDescription entry = from;
      if (rgbPalette) entry.alpha = 0;
      for (std::uint32_t y = 0; ok && y < h; ++y) {
        const std::uint8_t* in = src + y * layout.rowPitch;
        std::uint8_t* out = dst + y * pitch;
        for (std::uint32_t x = 0; x < w; ++x) {
          Colour c;
          if (from.indexBits != 0) {
            // With four-bit indices the even texel is the low half of the byte: texel 5 is the
            // high half of byte 2.
            std::uint32_t index = from.indexBits == 8 ? in[x] : (in[x / 2] >> (4 * (x & 1))) & 15;
            const std::uint8_t* e = rgbPalette ? pal + 3 * index : pal + 4 * index;
            c = rgbPalette ? Colour{e[0], e[1], e[2], 0} : Colour{e[2], e[1], e[0], e[3]};
            PutTexel(out + x * toBytes, Pack(c, entry, to), toBytes);
          } else {
            c = Unpack(GetTexel(in + x * fromBytes, fromBytes), from);
            PutTexel(out + x * toBytes, Pack(c, from, to), toBytes);
          }
        }
      }
    }
    // The level is unlocked before the result is looked at, so a failed level isn't released while
    // locked.
    texture->UnlockRect(level);
    if (!ok) {
      ReleaseDeviceTexture(this);
      return false;
    }
    src += layout.levelBytes;
    left -= layout.levelBytes;
  }
  // The palette goes up last, after every level has succeeded, so a failed image takes no palette
  // number.
  if (choice.native && choice.deviceFormat == d3d9::kFormatP8 && palette != nullptr) {
    UploadPalette(this, palette, paletteFormat);
  }
  if (IsDeviceBlockFormat(choice.deviceFormat)) state |= kStateCompressed;
  uploadFlags |= createFlags & 0x0FFF0000u;
  return true;
}

bool TextureBlock::UploadVolume(const void* source, std::uint32_t w, std::uint32_t h, std::uint32_t d,
                                std::uint32_t mipCount, const void* palette, std::uint32_t format,
                                std::uint32_t paletteFormat, std::uint32_t createFlags,
                                std::size_t pixelBytes) {
  pixels = static_cast<const std::uint8_t*>(source);
  if (source == nullptr || w == 0 || h == 0 || d == 0) return false;
  DeviceFormatChoice choice = ChooseDeviceFormat(format);
  FormatDescription from, to;
  bool fromOk = DescribeSourceFormat(format, &from);
  bool toOk = DescribeDeviceFormat(choice.deviceFormat, &to);
  if (choice.deviceFormat == 0 || (!choice.native && (!fromOk || !toOk))) return false;
  d3d9::Device* device = GetD3DDevice();
  // The depth counts towards the chain too, so a volume that is deeper than it is wide may have
  // more levels than its sides alone allow.
  std::uint32_t count =
      std::clamp<std::uint32_t>(mipCount, 1, std::min<std::uint32_t>(16, ChainLength(w, h, d)));
  if (deviceTexture == nullptr) {
    d3d9::VolumeTexture* created = nullptr;
    if (device == nullptr || device->CreateVolumeTexture(w, h, d, count, 0, choice.deviceFormat,
                                                         d3d9::kPoolManaged, &created) != d3d9::kOk) {
      return false;
    }
    deviceTexture = created;
    depth = static_cast<std::uint16_t>(d);
    flags &= ~kFlagsBorrowedTexture;
  }
  // A volume that needs converting keeps an empty device texture.
  if (choice.native) {
    auto* volume = static_cast<d3d9::VolumeTexture*>(deviceTexture);
    const auto* src = static_cast<const std::uint8_t*>(source);
    std::size_t left = pixelBytes;
    // The depth halves with the sides and stops at 1: 16 by 16 by 4 is followed by 8 by 8 by 2,
    // then 4 by 4 by 1. LevelLayout measures a single slice, hence the factor d in the size check.
    for (std::uint32_t level = 0; level < count; ++level, w = Half(w), h = Half(h), d = Half(d)) {
      LevelLayoutResult layout = LevelLayout(w, h, format, createFlags);
      d3d9::LockedBox box;
      if (layout.rowBytes == 0 || layout.levelBytes * d > left ||
          volume->LockBox(level, &box, 0) != d3d9::kOk) {
        ReleaseDeviceTexture(this);
        return false;
      }
      auto* dst = static_cast<std::uint8_t*>(box.bits);
      bool fits = static_cast<std::size_t>(box.row_pitch) >= layout.rowBytes;
      for (std::uint32_t slice = 0; fits && slice < d; ++slice) {
        for (std::size_t row = 0; row < layout.rows; ++row) {
          CopyBytes(dst + static_cast<std::size_t>(slice) * box.slice_pitch + row * box.row_pitch,
                    src + row * layout.rowPitch, layout.rowBytes);
        }
        src += layout.levelBytes;
        left -= layout.levelBytes;
      }
      // As in Upload, unlocking comes before the failure exit.
      volume->UnlockBox(level);
      if (!fits) {
        ReleaseDeviceTexture(this);
        return false;
      }
    }
    if (choice.deviceFormat == d3d9::kFormatP8 && palette != nullptr)
      UploadPalette(this, palette, paletteFormat);
  }
  if (IsDeviceBlockFormat(choice.deviceFormat)) state |= kStateCompressed;
  uploadFlags |= createFlags & 0x0FFF0000u;
  return true;
}

namespace {

// One bit per palette number, 512 words of 32 bits for 16384 numbers; a set bit means free. No
// word below `hint` has a free bit, which is what lets the search start there and still find the
// lowest number.
struct PaletteSlots {
  std::array<std::uint32_t, 512> words{};
  std::uint32_t hint = 0;
};

PaletteSlots& Palettes() {
  static PaletteSlots p = [] {
    PaletteSlots s;
    // The words start at zero, which would mean that every number is taken, so the first use marks
    // them all free.
    s.words.fill(0xFFFFFFFFu);
    return s;
  }();
  return p;
}

}  // namespace

// Frees every number without telling the blocks that hold one. A block from before would then
// share its number with whoever asks next.
void ResetPaletteSlots() {
  Palettes().words.fill(0xFFFFFFFFu);
  Palettes().hint = 0;
}

// Takes the lowest free bit. After 32 requests word 0 is empty and the hint moves to word 1, so
// the next number is 32. Returns -1 when all are taken, which UploadPalette accepts.
std::int32_t AllocPaletteSlot() {
  PaletteSlots& p = Palettes();
  for (std::uint32_t word = p.hint; word < p.words.size(); ++word) {
    std::uint32_t bits = p.words[word];
    if (bits == 0) continue;
    std::uint32_t bit = 0;
    while ((bits & (1u << bit)) == 0) ++bit;
    p.words[word] &= ~(1u << bit);
    p.hint = word;
    while (p.hint < p.words.size() && p.words[p.hint] == 0) ++p.hint;
    return static_cast<std::int32_t>(word * 32 + bit);
  }
  return -1;
}

void FreePaletteSlot(std::int32_t number) {
  // Takes -1 as well, so a block that never got a number can be destroyed without a test.
  if (number < 0 || number >= 16384) return;
  PaletteSlots& p = Palettes();
  std::uint32_t word = static_cast<std::uint32_t>(number) / 32, bit = static_cast<std::uint32_t>(number) % 32;
  // Freeing a free number changes nothing.
  if ((p.words[word] & (1u << bit)) != 0) return;
  p.words[word] |= 1u << bit;
  // Moving the hint back keeps the lowest-first order: with the hint at word 1, freeing 5 sets it
  // to 0 and 5 is the next number handed out.
  if (word < p.hint) p.hint = word;
}

// Can be called again on the same block, since each thing given back is also cleared. The borrowed
// flags must be read before they are reset: they decide whether the palette number and the texture
// are this block's to free.
void DestroyTextureBlock(TextureBlock* block) {
  if (block == nullptr) return;
  if ((block->state & kStatePalettised) != 0) {
    if ((block->flags & kFlagsBorrowedTexture) == 0 && !block->paletteBorrowed)
      FreePaletteSlot(block->paletteSlot);
    block->paletteSlot = -1;
    block->state &= ~kStatePalettised;
    block->paletteReference = nullptr;
  }
  block->paletteBorrowed = false;
  ReleaseDeviceTexture(block);
  block->flags &= ~kFlagsBorrowedTexture;
  // The surface is released whether or not the texture was borrowed, so the block must hold its
  // own reference to it.
  if (block->deviceSurface != nullptr) block->deviceSurface->Release();
  block->deviceSurface = nullptr;
}

}  // namespace ShaderCore
