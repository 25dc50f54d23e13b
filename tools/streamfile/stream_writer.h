// Builds stream files in memory: a "STRM" container holding a group header
// ("GHDR"), an asset group ("AGRP") of "ASET" chunks, a "DATA" area with the
// assets' bytes and a "STRS" area with their names, padded ("PADD") to a
// multiple of 16. All numbers little-endian; tags are packed with their
// first character in the most significant byte. Also a raw chunk builder so
// tests and fuzz seeds can make malformed files on purpose.
//
// Bad input: an asset name longer than 127 characters or a file past 4 GiB
// gives an empty result and a message in `error`.
#ifndef ZANVIL_TOOLS_STREAMFILE_STREAM_WRITER_H_
#define ZANVIL_TOOLS_STREAMFILE_STREAM_WRITER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace streamfile {

struct Asset {
  std::string name;
  uint32_t typeCode = 0;
  std::vector<uint8_t> data;
};

constexpr uint32_t Tag(const char (&t)[5]) {
  return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) | (uint32_t(uint8_t(t[2])) << 8) |
         uint32_t(uint8_t(t[3]));
}

// The asset-key hash of a name: the FNV-1 of its base name.
uint32_t AssetNameHash(const std::string& name);

std::vector<uint8_t> BuildStreamFile(const std::vector<Asset>& assets, std::string* error = nullptr);

// Byte-level helpers for hand-made chunks.
void PutWord(std::vector<uint8_t>* out, uint32_t value);
void SetWord(std::vector<uint8_t>* out, size_t offset, uint32_t value);
uint32_t GetWord(const std::vector<uint8_t>& bytes, size_t offset);
// A chunk with its header: tag, size = 8 + payload size.
std::vector<uint8_t> Chunk(uint32_t tag, const std::vector<uint8_t>& payload);

// Byte offsets inside a file made by BuildStreamFile, for tests that damage
// one field: the first ASET chunk and the GHDR chunk.
constexpr size_t kFirstAssetChunk = 8 + 16 + 8;
constexpr size_t kGroupHeaderChunk = 8;
constexpr size_t kAssetChunkBytes = 8 + 32;

}  // namespace streamfile

#endif  // ZANVIL_TOOLS_STREAMFILE_STREAM_WRITER_H_
