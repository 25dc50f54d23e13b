/*
 * Indexes an engine image file in place and answers questions about single blocks from their
 * 16-byte headers. What a record code means comes from one table, Describe, which the kind, format
 * and level-size helpers share. ReadEngineImage checks the file header and the directory, then
 * walks each entry's chain of blocks and checks a range before it stores a pointer to it. Once
 * there is an index to write to, refusals go through Fail, and imageCount is filled in only after
 * the last chain has been walked.
 */
#include "shadercore/textures/engine_image.h"

#include <cstring>

namespace ShaderCore {

namespace {

constexpr std::uint32_t kPaletteFormatRgb = 0x2001;
constexpr std::uint32_t kFormatYuy2 = 0x32595559u;

// levelBits is the size of one texel in bits. LevelBytes ignores it for block-compressed formats;
// for the others 0 means that the levels take no bytes.
struct CodeInfo {
  int kind;
  std::uint32_t format;
  std::uint32_t levelBits;
};

CodeInfo Describe(std::uint8_t code) {
  // Codes with the top bit set never reach the switch: 0x80 counts 32 bits per texel, 0x81 to 0xFF
  // count none.
  if ((code & 0x80) != 0) return {kEngineImageImage, 0, code == 0x80 ? 32u : 0u};
  switch (code) {
    case 1:
      return {kEngineImageImage, 20, 4};
    case 2:
      return {kEngineImageImage, 19, 8};
    case 3:
    case 19:
      return {kEngineImageImage, 3, 16};
    case 4:
      return {kEngineImageImage, 1, 24};
    case 5:
      return {kEngineImageImage, 0, 32};
    case 16:
      return {kEngineImageImage, 0, 4};
    case 17:
      return {kEngineImageImage, 1, 8};
    case 18:
      return {kEngineImageImage, 2, 8};
    case 20:
      return {kEngineImageImage, 4, 16};
    case 21:
      return {kEngineImageImage, 5, 16};
    case 22:
      return {kEngineImageImage, 6, 32};
    case 24:
      return {kEngineImageImage, 8, 4};
    case 25:
      return {kEngineImageImage, 9, 8};
    case 26:
      return {kEngineImageImage, 10, 16};
    case 30:
      return {kEngineImageImage, 14, 4};
    case 97:
      return {kEngineImageImage, 14, 32};
    case 69:
    case 70:
    case 71:
      return {kEngineImageImage, 0, 32};
    case 88:
    case 89:
    case 90:
    case 91:
      return {kEngineImageImage, 0, 0};
    case 92:
      return {kEngineImageImage, 0, 4};
    case 93:
      return {kEngineImageImage, 0, 8};
    case 96:
      return {kEngineImageImage, 12, 32};
    case 98:
      return {kEngineImageImage, 15, 32};
    case 100:
      return {kEngineImageImage, 28, 8};
    case 101:
      return {kEngineImageImage, 51, 16};
    case 103:
      return {kEngineImageImage, 61, 16};
    case 104:
      return {kEngineImageImage, kFormatYuy2, 32};
    case 109:
      return {kEngineImageImage, 26, 16};
    case 120:
      return {kEngineImageImage, 23, 16};
    case 121:
      return {kEngineImageImage, 0x2001, 4};
    case 122:
      return {kEngineImageImage, 0, 4};
    case 123:
      return {kEngineImageImage, 41, 8};
    case 125:
      return {kEngineImageImage, 21, 32};
    case 126:
      return {kEngineImageImage, 24, 16};
    case 127:
      return {kEngineImageImage, 0, 16};
    case 36:
      return {kEngineImagePalette, kPaletteFormatRgb, 0};
    case 48:
      return {kEngineImagePalette, 3, 0};
    case 49:
      return {kEngineImagePalette, 4, 0};
    case 50:
      return {kEngineImagePalette, 5, 0};
    case 32:
    case 33:
    case 42:
    case 51:
    case 59:
      return {kEngineImagePalette, 0, 0};
    case 124:
    case 105:
    case 111:
    case 112:
      return {kEngineImageOther, 0, 0};
    // Code 0 lands here too, so a zeroed header ends a chain instead of failing the file.
    default:
      return {kEngineImageInvalid, 0, 0};
  }
}

// Put together byte by byte, so the pointer needs no alignment and the host's byte order does not
// matter.
std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint32_t Read32(const std::uint8_t* p, bool bigEndian) {
  std::uint32_t v = Le32(p);
  return bigEndian ? ByteSwap32(v) : v;
}

// The offset is a signed 24-bit number counted from the block's own start, so a chain can step
// backwards. Little-endian bytes F0 FF FF give 0xFFFFF0; bit 23 is set, so the top byte is filled
// with ones and the result is -16.
std::int32_t NextOffset(const std::uint8_t* block, bool bigEndian) {
  std::uint32_t v = bigEndian
                        ? (static_cast<std::uint32_t>(block[1]) << 16 |
                           static_cast<std::uint32_t>(block[2]) << 8 | block[3])
                        : (static_cast<std::uint32_t>(block[1]) | static_cast<std::uint32_t>(block[2]) << 8 |
                           static_cast<std::uint32_t>(block[3]) << 16);
  if ((v & 0x800000u) != 0) v |= 0xFF000000u;
  return static_cast<std::int32_t>(v);
}

bool IsBlockCompressed(std::uint32_t format) { return format == 12 || format == 14 || format == 15; }

// 64-bit so that no header can overflow the sum of a level chain.
std::uint64_t LevelBytes(const std::uint8_t* block, int level) {
  CodeInfo info = Describe(block[0]);
  std::uint64_t w = EngineImageWidth(block) >> level;
  std::uint64_t h = EngineImageHeight(block) >> level;
  // Compressed levels are counted in 4x4 blocks with both sides held at 1 or more, so the small
  // end of a mip chain still takes a block: 4x2 in format 12 is 1 * 1 * 8 = 8 bytes.
  if (IsBlockCompressed(info.format)) {
    w = w == 0 ? 1 : w;
    h = h == 0 ? 1 : h;
    return (w + 3) / 4 * ((h + 3) / 4) * (info.format == 12 ? 8 : 16);
  }
  // There is no such floor here: once a side has been shifted down to 0, the level has 0 bytes.
  return w * h * info.levelBits / 8;
}

bool Fail(EngineImage* index, const char* why) {
  index->error = why;
  return false;
}

}  // namespace

std::uint32_t ByteSwap32(std::uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

int EngineImageBlockKind(const void* block) {
  return Describe(static_cast<const std::uint8_t*>(block)[0]).kind;
}

std::uint32_t EngineImageFormat(const void* block) {
  return Describe(static_cast<const std::uint8_t*>(block)[0]).format;
}

std::uint16_t EngineImageWidth(const void* block) {
  const auto* b = static_cast<const std::uint8_t*>(block);
  return static_cast<std::uint16_t>(b[4] | b[5] << 8);
}

std::uint16_t EngineImageHeight(const void* block) {
  const auto* b = static_cast<const std::uint8_t*>(block);
  return static_cast<std::uint16_t>(b[6] | b[7] << 8);
}

std::uint32_t EngineImageHeaderWord(const void* block, int word) {
  return Le32(static_cast<const std::uint8_t*>(block) + 4 * (word & 3));
}

std::uint32_t EngineImageLevelSize(const void* block, int level) {
  // The bound also keeps the shift counts in LevelBytes below the width of the values they shift.
  if (level < 0 || level >= kMaxEngineImageLevels) return 0;
  return static_cast<std::uint32_t>(LevelBytes(static_cast<const std::uint8_t*>(block), level));
}

std::uint32_t EngineImagePaletteBytes(std::uint32_t paletteFormat) {
  return paletteFormat == kPaletteFormatRgb ? 256 * 3 : 256 * 4;
}

bool ReadEngineImage(EngineImage* index, const void* data, std::size_t size) {
  if (index == nullptr) return false;
  // The error and the counts are cleared before any check, but the records only after the
  // directory has passed. After an earlier refusal they can still hold pointers from the previous
  // read, so go by the result or imageCount.
  index->error = nullptr;
  index->imageCount = 0;
  index->count = 0;
  if (data == nullptr) return Fail(index, "no data");
  const auto* base = static_cast<const std::uint8_t*>(data);
  index->data = base;
  index->size = size;
  // This has to precede the magic comparison, which reads four bytes, and the subtraction below,
  // which would wrap for a shorter file.
  if (size < kEngineImageHeaderBytes) return Fail(index, "the file header is cut off");

  static const char* const kLittle[] = {"SHPI", "SHPM", "SHPN", "SHPS", "SHPX", "SHPs"};
  bool little = false;
  for (const char* magic : kLittle) little = little || std::memcmp(base, magic, 4) == 0;
  bool big = !little && std::memcmp(base, "SHPG", 4) == 0;
  if (!little && !big) return Fail(index, "not an engine image (unknown magic)");

  std::uint32_t count = Read32(base + 8, big);
  if (count == 0) return Fail(index, "the directory has no entries");
  // Dividing the space that is left, rather than multiplying the count, cannot overflow: a 40-byte
  // file has room for (40 - 16) / 8 = 3 entries.
  if (count > (size - kEngineImageHeaderBytes) / 8) return Fail(index, "the directory is cut off");
  index->count = count;
  for (EngineImageRecord& r : index->images) r = EngineImageRecord{};

  // Blocks of one file do not overlap, so no honest set of chains visits more
  // blocks than the file can hold; more means a chain runs in a circle.
  std::uint64_t budget = size / kEngineImageBlockHeaderBytes;
  int images = 0;
  for (std::uint32_t entry = 0; entry < count; ++entry) {
    // Signed and 64 bits wide, so any 32-bit directory offset fits and a step back past the start
    // shows as a negative number.
    std::int64_t offset = Read32(base + 16 + 8 * entry + 4, big);
    for (;;) {
      if (offset < 0 || static_cast<std::uint64_t>(offset) + kEngineImageBlockHeaderBytes > size) {
        return Fail(index, "a block lies outside the data");
      }
      if (budget-- == 0) return Fail(index, "a block chain does not end (it runs in a circle)");
      const std::uint8_t* block = base + offset;
      const int kind = EngineImageBlockKind(block);
      std::int32_t next = NextOffset(block, big);
      // The block's next offset is not followed here; the walk goes on with the next directory
      // entry.
      if (kind == kEngineImageInvalid) break;
      if (kind == kEngineImageImage) {
        if (images == kMaxEngineImages) return Fail(index, "more than 160 image blocks");
        EngineImageRecord& r = index->images[images++];
        r.block = block;
        // The top four bits hold the level count less one: 7 means 8 levels, and the largest
        // value, 15, gives 16, which just fills the levels array.
        r.levelCount = (EngineImageHeaderWord(block, 3) >> 28) + 1;
        std::uint64_t at = static_cast<std::uint64_t>(offset) + kEngineImageBlockHeaderBytes;
        for (std::uint32_t j = 0; j < r.levelCount; ++j) {
          std::uint64_t bytes = LevelBytes(block, static_cast<int>(j));
          if (at + bytes > size) return Fail(index, "an image level is cut off");
          r.levels[j] = base + at;
          // Each level is padded to a multiple of 16, so one of 8 bytes advances by 16. Only the
          // bytes of a level are checked against the size, so padding after the last one may be
          // absent.
          at += (bytes + 15) & ~std::uint64_t{15};
        }
      } else if (kind == kEngineImagePalette) {
        std::uint64_t entries = static_cast<std::uint64_t>(offset) + kEngineImageBlockHeaderBytes;
        if (entries + EngineImagePaletteBytes(EngineImageFormat(block)) > size) return Fail(index, "a palette is cut off");
        // A palette goes to the latest image found so far, counted across entries. One that comes
        // before any image waits in record 0, which the first image then fills in. A second
        // palette for the same image replaces the first.
        EngineImageRecord& r = index->images[images == 0 ? 0 : images - 1];
        for (int w = 0; w < 4; ++w) r.palette[w] = EngineImageHeaderWord(block, w);
        r.paletteEntries = base + entries;
      }
      if (next == 0) break;
      offset += next;
    }
  }
  index->imageCount = images;
  if (images == 0) return Fail(index, "the file holds no image block");
  return true;
}

}  // namespace ShaderCore
