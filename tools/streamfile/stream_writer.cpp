/*
 * Serialises a list of assets into one in-memory container. A first pass over the list adds up the
 * data and name sizes, the offsets of the areas follow from these sums, and the chunks are then
 * appended strictly in file order. Asset records are written before the bytes they point to, so
 * the cursors in the record loop must follow the same rounding and asset order as the loops that
 * append data and names.
 */
#include "tools/streamfile/stream_writer.h"

#include "framework/text/name_hash.h"

namespace streamfile {

// The low byte goes first, so a packed tag lands reversed in the file: "STRM" is stored as M, R,
// T, S.
void PutWord(std::vector<uint8_t>* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Overwrites four bytes in place and never grows the vector, so offset + 4 must not exceed its
// size.
void SetWord(std::vector<uint8_t>* out, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*out)[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetWord(const std::vector<uint8_t>& bytes, size_t offset) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(bytes[offset + i]) << (8 * i);
  return v;
}

std::vector<uint8_t> Chunk(uint32_t tag, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> out;
  PutWord(&out, tag);
  PutWord(&out, static_cast<uint32_t>(payload.size() + 8));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

uint32_t AssetNameHash(const std::string& name) {
  char base[kBaseNameMax + 1];
  GetBaseName(base, name.c_str());
  return StringHashUntil(base, 0);
}

std::vector<uint8_t> BuildStreamFile(const std::vector<Asset>& assets, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = why;
    return std::vector<uint8_t>();
  };
  uint64_t dataBytes = 0, nameBytes = 0;
  for (const Asset& a : assets) {
    if (a.name.size() > 127) return fail("asset name longer than 127 characters: " + a.name);
    dataBytes += (a.data.size() + 15) / 16 * 16;
    nameBytes += a.name.size() + 1;
  }
  const uint64_t groupHeader = 8;                // STRM header
  const uint64_t assetGroup = groupHeader + 16;  // after GHDR
  const uint64_t dataArea = assetGroup + 8 + assets.size() * kAssetChunkBytes;
  // Leaves room for the DATA header, then rounds up: with one asset dataArea is 72 and the bytes
  // start at 80, with two it is 112 and they start at 128.
  const uint64_t dataStart = (dataArea + 8 + 15) / 16 * 16;  // assets' bytes 16-aligned
  const uint64_t namesArea = dataStart + dataBytes;
  uint64_t end = namesArea + 8 + nameBytes;
  uint64_t pad = (16 - end % 16) % 16;
  // PADD needs 8 bytes for its own header, so a shorter gap grows by a full 16: an end of 124
  // needs 4, gets 20, and the file ends at 144.
  if (pad != 0 && pad < 8) pad += 16;
  end += pad;
  // Checked on the 64-bit sum before anything is written, so the casts of offsets and sizes below
  // lose nothing.
  if (end > 0xFFFFFFFFu) return fail("stream file larger than 4 GiB");

  std::vector<uint8_t> out;
  out.reserve(end);
  PutWord(&out, Tag("STRM"));
  PutWord(&out, static_cast<uint32_t>(end));
  PutWord(&out, Tag("GHDR"));
  PutWord(&out, 16);
  PutWord(&out, static_cast<uint32_t>(assets.size()));
  PutWord(&out, static_cast<uint32_t>(assetGroup));  // where the group's assets begin
  PutWord(&out, Tag("AGRP"));
  PutWord(&out, static_cast<uint32_t>(8 + assets.size() * kAssetChunkBytes));
  uint64_t dataCursor = dataStart, nameCursor = namesArea + 8;
  for (const Asset& a : assets) {
    PutWord(&out, Tag("ASET"));
    PutWord(&out, static_cast<uint32_t>(kAssetChunkBytes));
    PutWord(&out, AssetNameHash(a.name));
    PutWord(&out, a.typeCode);
    PutWord(&out, 0);
    PutWord(&out, 0);
    PutWord(&out, static_cast<uint32_t>(dataCursor));
    PutWord(&out, static_cast<uint32_t>(a.data.size()));
    PutWord(&out, static_cast<uint32_t>(nameCursor));
    PutWord(&out, 0);
    dataCursor += (a.data.size() + 15) / 16 * 16;
    nameCursor += a.name.size() + 1;
  }
  PutWord(&out, Tag("DATA"));
  // Counts from the DATA header to the names: header, alignment gap and padded data.
  PutWord(&out, static_cast<uint32_t>(namesArea - dataArea));
  out.resize(dataStart, 0);
  for (const Asset& a : assets) {
    out.insert(out.end(), a.data.begin(), a.data.end());
    // Rounding the whole vector equals rounding this asset, because dataStart is itself a multiple
    // of 16.
    out.resize((out.size() + 15) / 16 * 16, 0);
  }
  PutWord(&out, Tag("STRS"));
  PutWord(&out, static_cast<uint32_t>(8 + nameBytes));
  for (const Asset& a : assets) {
    out.insert(out.end(), a.name.begin(), a.name.end());
    out.push_back(0);
  }
  if (pad != 0) {
    PutWord(&out, Tag("PADD"));
    PutWord(&out, static_cast<uint32_t>(pad));
    out.resize(end, 0);
  }
  return out;
}

}  // namespace streamfile
