// The device side of a texture and its upload: a TextureBlock describes one
// texture (engine format, size, mip levels, palette) and holds the managed
// device texture made from pixel data. The upload picks the device format
// (the engine format's own when the adapter has it, else a fallback), drops
// levels larger than the texture size limit and fills every level by a
// copy, by expanding palette indices, by decoding DXT1, DXT3 and DXT5 blocks
// or by converting channel widths texel by texel.
//
// Every row is read at the source's row pitch and written at the pitch the
// device's lock returns, and never past either row's end. Sources with a
// known size (file data) are checked against it before a level is read: a
// short source fails the upload. Formats 0, 1, 3 and 19 have rows of 4, 3,
// 2 and 1 bytes a texel. Block-compressed data is decoded into whichever
// device format was chosen; DXT2 and DXT4 that need decoding are refused.
//
// Main thread only (it talks to the device).
#ifndef ZANVIL_SHADERCORE_TEXTURES_TEXTURE_UPLOAD_H_
#define ZANVIL_SHADERCORE_TEXTURES_TEXTURE_UPLOAD_H_

#include <cstddef>
#include <cstdint>

namespace platform::d3d9 {
class BaseTexture;
class Texture;
class VolumeTexture;
class Surface;
}  // namespace platform::d3d9

namespace ShaderCore {

constexpr std::uint32_t kTextureBlockTag = 0x45544558;  // 'ETEX'
constexpr std::uint32_t kPaletteFormatRgb = 0x2001;
constexpr std::uint32_t kEngineFormatYuy2 = 0x32595559u;
constexpr std::size_t kUnknownSize = static_cast<std::size_t>(-1);

// Create flags that reach the block.
constexpr std::uint32_t kCreateSamplingByte = 0x20000;
constexpr std::uint32_t kCreateImage = 0x40000;
constexpr std::uint32_t kCreateDefault = 0x80000;
constexpr std::uint32_t kCreatePermanent = 0x800000;
constexpr std::uint32_t kCreateAlignedRows = 0x1000000;
constexpr std::uint32_t kCreateEntryFlag = 0x2000000;
constexpr std::uint32_t kCreateNoRequest = 0x4000000;
constexpr std::uint32_t kCreateOwnerOnly = 0x8000000;

struct TextureBlock {
  std::uint32_t tag = kTextureBlockTag;
  const std::uint8_t* paletteReference = nullptr;
  std::uint32_t state = 0;
  std::uint32_t flags = 0;
  std::uint8_t reserved0 = 0;
  std::uint8_t sampling = 1;
  std::uint16_t textureState = 0xC000;
  std::uint16_t ready = 1;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint16_t givenWidth = 0;
  std::uint16_t givenHeight = 0;
  float uScale = 1.0f;
  float vScale = 1.0f;
  std::uint16_t sourceRect[4] = {};
  const std::uint8_t* pixels = nullptr;
  void* renderTarget = nullptr;
  platform::d3d9::BaseTexture* deviceTexture = nullptr;
  platform::d3d9::Surface* deviceSurface = nullptr;
  std::int32_t paletteSlot = -1;
  std::uint32_t uploadFlags = 0;
  std::uint32_t paletteIndexBits = 0;
  std::uint32_t paletteEntryBits = 0;
  std::uint32_t reserved1 = 0;
  std::uint16_t depth = 0;
  // Ours: the palette number belongs to the record this block was copied
  // from, which frees it.
  bool paletteBorrowed = false;

  // pixelBytes: bytes readable from pixels on (kUnknownSize: the caller's
  // own memory, trusted to hold the levels).
  bool Setup(std::uint32_t format, std::uint32_t width, std::uint32_t height, const void* pixels,
             std::uint32_t paletteFormat, const void* palette, std::uint32_t createFlags,
             std::uint32_t mipCount, std::size_t pixelBytes = kUnknownSize);
  bool SetupVolume(std::uint32_t format, std::uint32_t width, std::uint32_t height, std::uint32_t depth,
                   const void* pixels, std::uint32_t paletteFormat, const void* palette,
                   std::uint32_t createFlags, std::uint32_t mipCount, std::size_t pixelBytes = kUnknownSize);
  bool Upload(const void* pixels, std::uint32_t width, std::uint32_t height, std::uint32_t mipCount,
              const void* palette, std::uint32_t format, std::uint32_t paletteFormat,
              std::uint32_t createFlags, std::size_t pixelBytes = kUnknownSize);
  bool UploadVolume(const void* pixels, std::uint32_t width, std::uint32_t height, std::uint32_t depth,
                    std::uint32_t mipCount, const void* palette, std::uint32_t format,
                    std::uint32_t paletteFormat, std::uint32_t createFlags,
                    std::size_t pixelBytes = kUnknownSize);

  std::uint32_t MipCount() const { return (state >> 24) & 15; }
  std::uint32_t Format() const { return state & 63; }
};

// State word bits.
constexpr std::uint32_t kStateRenderTarget = 1u << 28;
constexpr std::uint32_t kStatePalettised = 1u << 29;
constexpr std::uint32_t kStateCompressed = 1u << 30;
constexpr std::uint32_t kStateNotPow2 = 1u << 31;
// Flags word bit: the device texture is borrowed (a render target's or
// another record's) and is not the block's to release.
constexpr std::uint32_t kFlagsBorrowedTexture = 1u << 1;
// Flags word bits 13-18 hold the render-target flags a texture was bound
// with: the target's depth, copy even a whole surface, clear the target
// again once resolved.
constexpr std::uint32_t kTextureShowsDepth = 1u << 13;
constexpr std::uint32_t kTextureForceCopy = 1u << 15;
constexpr std::uint32_t kTextureClearAfterResolve = 1u << 17;

struct FormatDescription {
  std::uint32_t red = 0, green = 0, blue = 0, alpha = 0;
  std::uint32_t indexBits = 0;
  std::uint32_t bitsPerTexel = 0;
  bool compressed = false;
};

struct LevelLayoutResult {
  std::size_t levelBytes = 0;
  std::size_t rowBytes = 0;
  std::size_t rowPitch = 0;  // source bytes from one row (of blocks) to the next
  std::size_t rows = 0;      // rows of texels, or of 4x4 blocks
  std::uint32_t unitBytes = 0;
};

LevelLayoutResult LevelLayout(std::uint32_t width, std::uint32_t height, std::uint32_t format,
                              std::uint32_t flags);
struct DeviceFormatChoice {
  bool native = false;
  std::uint32_t deviceFormat = 0;
};
DeviceFormatChoice ChooseDeviceFormat(std::uint32_t format);
bool DescribeSourceFormat(std::uint32_t format, FormatDescription* out);
bool DescribeDeviceFormat(std::uint32_t deviceFormat, FormatDescription* out);
std::uint32_t DeviceCodeOfFormat(std::uint32_t format);
// One channel from `from` bits to `to` bits: narrower drops low bits, wider
// shifts up and fills the new low bits with ones (a missing channel becomes
// all ones).
std::uint32_t ConvertChannel(std::uint32_t value, std::uint32_t from, std::uint32_t to);

// Decodes a DXT1 level to R5G6B5 texels, or a DXT3 or DXT5 level to
// A4R4G4B4 texels, destination rows width texels apart; width and height
// are those of the level (blocks cover them rounded up to 4). Other codes
// leave the destination unwritten.
void DecodeCompressedLevel(std::uint32_t code, const void* source, void* destination, std::uint32_t width,
                           std::uint32_t height);
// The same into any 16- or 32-bit device format at the given pitch; false
// for a code or format it cannot decode to.
bool DecodeCompressedLevelTo(std::uint32_t code, const void* source, std::uint32_t deviceFormat,
                             void* destination, std::size_t pitch, std::uint32_t width, std::uint32_t height);

void CopyBytes(void* destination, const void* source, std::size_t length);

// Palette numbers of the device: 16384 of them.
std::int32_t AllocPaletteSlot();
void FreePaletteSlot(std::int32_t number);
void ResetPaletteSlots();

// Releases the block's device objects (a borrowed texture is only forgotten)
// and its palette number.
void DestroyTextureBlock(TextureBlock* block);

}  // namespace ShaderCore

#endif  // ZANVIL_SHADERCORE_TEXTURES_TEXTURE_UPLOAD_H_
