// Engine image files: the container that texture files ("TGA" resources)
// and the console font's image hold. A file has a magic, a directory of
// entries and, per entry, a chain of 16-byte-headed blocks: image blocks with
// their mip levels one after the other, palette blocks that belong to the
// image before them, and other blocks that are passed over.
//
// ReadEngineImage checks the whole file and indexes it in place: nothing is
// copied, so the index points into the caller's data and lives no longer than
// it. Every header, level and palette the index names lies inside the data;
// a file that is truncated, points outside itself, chains its blocks in a
// circle or holds more image blocks than the index takes is refused with a
// message in `EngineImage::error`. Levels are sized by their record code;
// block-compressed levels by their compressed size, which is how the upload
// reads them.
//
// In a big-endian ("SHPG") file the entry count, the directory offsets and
// the blocks' next-block offsets (bytes 1 to 3, most significant first) are
// big-endian; every other header field is little-endian in both kinds.
//
// Pure functions over bytes; any thread.
#ifndef ZANVIL_SHADERCORE_TEXTURES_ENGINE_IMAGE_H_
#define ZANVIL_SHADERCORE_TEXTURES_ENGINE_IMAGE_H_

#include <cstddef>
#include <cstdint>

namespace ShaderCore {

constexpr int kMaxEngineImages = 160;
constexpr int kMaxEngineImageLevels = 16;
constexpr std::uint32_t kEngineImageHeaderBytes = 16;
constexpr std::uint32_t kEngineImageBlockHeaderBytes = 16;
// Header word 3 of an image block: the texture manager's flag.
constexpr std::uint32_t kEngineImageEntryFlag = 0x2000;

enum EngineImageKind : int {
  kEngineImageInvalid = 0,
  kEngineImageImage = 1,
  kEngineImagePalette = 2,
  // 3 to 5: blocks that are passed over.
  kEngineImageOther = 3,
};

struct EngineImageRecord {
  const std::uint8_t* block = nullptr;
  // The four header words of the image's palette block (word 0 holds its
  // record code); all 0 without one.
  std::uint32_t palette[4] = {};
  const std::uint8_t* levels[kMaxEngineImageLevels] = {};
  const std::uint8_t* paletteEntries = nullptr;
  // Levels the header gives (1..16).
  std::uint32_t levelCount = 0;
};

struct EngineImage {
  std::uint32_t count = 0;  // directory entries
  EngineImageRecord images[kMaxEngineImages];
  const std::uint8_t* data = nullptr;
  // Ours: the data's size, the image blocks found and why a read failed.
  std::size_t size = 0;
  int imageCount = 0;
  const char* error = nullptr;
};

// True when the data is an engine image with at least one image block and
// every part the index names lies inside it.
bool ReadEngineImage(EngineImage* index, const void* data, std::size_t size);

// By the header of a block (at least 16 readable bytes):
// the engine format (palette format for palette blocks, 0 for the rest).
std::uint32_t EngineImageFormat(const void* block);
int EngineImageBlockKind(const void* block);
// Bytes of a level before its 16-byte alignment.
std::uint32_t EngineImageLevelSize(const void* block, int level);
std::uint16_t EngineImageWidth(const void* block);
std::uint16_t EngineImageHeight(const void* block);
std::uint32_t EngineImageHeaderWord(const void* block, int word);
// Palette blocks: bytes of the 256 entries (768 or 1024).
std::uint32_t EngineImagePaletteBytes(std::uint32_t paletteFormat);

std::uint32_t ByteSwap32(std::uint32_t value);

}  // namespace ShaderCore

#endif  // ZANVIL_SHADERCORE_TEXTURES_ENGINE_IMAGE_H_
