// Builds engine image files in memory: the magic, the directory and, per
// entry, a chain of 16-byte-headed blocks (images with their mip levels,
// palettes, blocks to pass over), each level padded to 16 bytes. Numbers are
// little-endian; a big-endian ("SHPG") file writes its entry count, its
// directory offsets and its next-block offsets (bytes 1 to 3, most
// significant first) big-endian.
//
// Also the fixture set: one file per image record code with a mip chain,
// palettised images, several entries, a cube of six faces, a volume of
// slices in one chain, a big-endian file, and damaged files (cut off,
// circular, pointing outside, too many images) that a reader must refuse.
#ifndef ZANVIL_TOOLS_ENGINE_IMAGE_IMAGE_WRITER_H_
#define ZANVIL_TOOLS_ENGINE_IMAGE_IMAGE_WRITER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace engine_image {

struct Block {
  uint8_t code = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint32_t word2 = 0;
  // Bits 28-31: level count - 1; bit 13: the texture manager's flag.
  uint32_t word3 = 0;
  std::vector<uint8_t> payload;
  // Next-block offset; written as the block's own size when not set.
  bool explicitNext = false;
  int32_t next = 0;
};

struct Entry {
  uint32_t tag = 0;
  std::vector<Block> chain;
};

struct File {
  std::string magic = "SHPI";
  std::vector<Entry> entries;
};

std::vector<uint8_t> Write(const File& file);

// Bits a texel of the record code takes in its levels (block-compressed
// codes by their compressed size: 4 for DXT1, 8 for DXT3 and DXT5).
uint32_t LevelBits(uint8_t code);
bool IsBlockCompressed(uint8_t code);
// Bytes of level j of a w x h image of that code, before padding.
uint32_t LevelBytes(uint8_t code, uint16_t width, uint16_t height, int level);

// An image block with `levels` levels of a repeatable pattern (seeded).
Block PatternImage(uint8_t code, uint16_t width, uint16_t height, int levels, uint32_t seed = 1);
// An image block from the caller's level bytes (each padded to 16).
Block Image(uint8_t code, uint16_t width, uint16_t height, const std::vector<std::vector<uint8_t>>& levels);
// A palette block of 256 entries: code 36 takes R, G, B entries, the others
// B, G, R, A.
Block Palette(uint8_t code, uint32_t seed = 1);

struct Fixture {
  std::string name;
  std::vector<uint8_t> bytes;
  bool valid;  // a reader should accept it
};
std::vector<Fixture> FixtureSet();

}  // namespace engine_image

#endif  // ZANVIL_TOOLS_ENGINE_IMAGE_IMAGE_WRITER_H_
