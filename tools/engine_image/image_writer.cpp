/*
 * Builds SHP image containers in memory, and from them a set of sound and damaged samples for
 * testing readers. Pseudo-random bytes fill image and palette blocks, blocks are chained under
 * directory entries, and one writer turns the whole structure into bytes. Links between blocks are
 * normally worked out while writing, but a block can carry its own link, which is how the broken
 * chains are made. Other damage comes from cutting finished bytes short.
 */
#include "tools/engine_image/image_writer.h"

namespace engine_image {

namespace {

// The same value can go out in either order: 16 becomes 00 00 00 10 when big, 10 00 00 00
// otherwise.
void Put32(std::vector<uint8_t>* out, size_t at, uint32_t v, bool big) {
  for (int i = 0; i < 4; ++i) (*out)[at + i] = static_cast<uint8_t>(big ? v >> (24 - 8 * i) : v >> (8 * i));
}

// Rounds up to a multiple of 16: 0 stays 0, 16 stays 16 and 17 becomes 32.
size_t Pad16(size_t n) { return (n + 15) & ~size_t{15}; }

// A 16-byte header plus the padded payload. Write uses this for the file size, the links and its
// own position, so the three agree only as long as they share it.
size_t BlockBytes(const Block& b) { return 16 + Pad16(b.payload.size()); }

// A small generator so that fixtures are the same on every machine.
uint32_t Next(uint32_t* state) {
  *state = *state * 1664525u + 1013904223u;
  // The low bits of such a generator repeat quickly, the lowest byte after 256 steps, and callers
  // keep only the low byte of the result, so the weakest bits are shifted out.
  return *state >> 8;
}

}  // namespace

bool IsBlockCompressed(uint8_t code) { return code == 30 || code == 96 || code == 97 || code == 98; }

// Bits per texel, or 0 for a code without a known size, which makes LevelBytes answer 0 as well.
// The test for 0x80 has to come before the one that turns away all other codes with the high bit
// set.
uint32_t LevelBits(uint8_t code) {
  if (code == 96) return 4;
  if (IsBlockCompressed(code)) return 8;
  if (code == 0x80) return 32;
  if ((code & 0x80) != 0) return 0;
  switch (code) {
    case 1:
    case 16:
    case 24:
    case 92:
    case 121:
    case 122:
      return 4;
    case 2:
    case 17:
    case 18:
    case 25:
    case 93:
    case 100:
    case 123:
      return 8;
    case 3:
    case 19:
    case 20:
    case 21:
    case 26:
    case 101:
    case 103:
    case 109:
    case 120:
    case 126:
    case 127:
      return 16;
    case 4:
      return 24;
    case 5:
    case 22:
    case 69:
    case 70:
    case 71:
    case 104:
    case 125:
      return 32;
    default:
      return 0;
  }
}

uint32_t LevelBytes(uint8_t code, uint16_t width, uint16_t height, int level) {
  uint32_t w = width >> level, h = height >> level;
  if (IsBlockCompressed(code)) {
    // Even the smallest level occupies a whole 4 x 4 block, so a side that has shrunk to 0 counts
    // as 1. At 16 x 8, code 96 takes 64, 16, 8 and 8 bytes for levels 0 to 3.
    w = w == 0 ? 1 : w;
    h = h == 0 ? 1 : h;
    return (w + 3) / 4 * ((h + 3) / 4) * (code == 96 ? 8 : 16);
  }
  return w * h * LevelBits(code) / 8;
}

Block Image(uint8_t code, uint16_t width, uint16_t height, const std::vector<std::vector<uint8_t>>& levels) {
  Block b;
  b.code = code;
  b.width = width;
  b.height = height;
  // The top four bits hold the number of levels beyond the first, so four levels give 0x30000000.
  // The mask limits the count to 15.
  b.word3 = static_cast<uint32_t>((levels.empty() ? 0 : levels.size() - 1) & 15) << 28;
  for (const auto& level : levels) {
    b.payload.insert(b.payload.end(), level.begin(), level.end());
    // Padding after each level makes the next one start on a 16-byte boundary of the payload: 64,
    // 16, 8 and 8 bytes become 64, 16, 16 and 16.
    b.payload.resize(Pad16(b.payload.size()), 0);
  }
  return b;
}

Block PatternImage(uint8_t code, uint16_t width, uint16_t height, int levels, uint32_t seed) {
  std::vector<std::vector<uint8_t>> data;
  // One generator state runs through all levels, so they differ from each other, yet the same seed
  // gives the same image again.
  uint32_t state = seed;
  for (int j = 0; j < levels; ++j) {
    std::vector<uint8_t> level(LevelBytes(code, width, height, j));
    for (uint8_t& byte : level) byte = static_cast<uint8_t>(Next(&state));
    data.push_back(std::move(level));
  }
  return Image(code, width, height, data);
}

Block Palette(uint8_t code, uint32_t seed) {
  Block b;
  b.code = code;
  // 768 bytes hold 256 entries of three bytes, 1024 hold 256 entries of four.
  b.payload.resize(code == 36 ? 768 : 1024);
  uint32_t state = seed;
  for (uint8_t& byte : b.payload) byte = static_cast<uint8_t>(Next(&state));
  return b;
}

std::vector<uint8_t> Write(const File& file) {
  // Only the entry count, the directory offsets and the block links follow the big-endian form.
  // The file size, tags, dimensions and the last two header words are little-endian in both.
  const bool big = file.magic == "SHPG";
  // The size is summed up first because the header states it and the buffer is allocated once. Two
  // entries with blocks of 144 and 48 bytes give 16 + 16 + 192 = 224.
  size_t size = 16 + 8 * file.entries.size();
  for (const Entry& e : file.entries) {
    for (const Block& b : e.chain) size += BlockBytes(b);
  }
  std::vector<uint8_t> out(size, 0);
  for (size_t i = 0; i < 4 && i < file.magic.size(); ++i) out[i] = static_cast<uint8_t>(file.magic[i]);
  Put32(&out, 4, static_cast<uint32_t>(size), false);
  Put32(&out, 8, static_cast<uint32_t>(file.entries.size()), big);
  out[12] = 'G', out[13] = 'I', out[14] = 'M', out[15] = 'X';
  size_t at = 16 + 8 * file.entries.size();
  for (size_t i = 0; i < file.entries.size(); ++i) {
    const Entry& e = file.entries[i];
    Put32(&out, 16 + 8 * i, e.tag, false);
    Put32(&out, 16 + 8 * i + 4, static_cast<uint32_t>(at), big);
    for (size_t k = 0; k < e.chain.size(); ++k) {
      const Block& b = e.chain[k];
      // A link counts from the start of its own block, and 0 ends the chain. An explicit link is
      // written as given, even if it leads nowhere.
      int32_t next =
          b.explicitNext ? b.next : (k + 1 < e.chain.size() ? static_cast<int32_t>(BlockBytes(b)) : 0);
      // Links have 24 bits, negative ones in two's complement: -16 becomes 0xFFFFF0.
      uint32_t n = static_cast<uint32_t>(next) & 0xFFFFFF;
      out[at] = b.code;
      if (big) {
        out[at + 1] = static_cast<uint8_t>(n >> 16), out[at + 2] = static_cast<uint8_t>(n >> 8),
                 out[at + 3] = static_cast<uint8_t>(n);
      } else {
        out[at + 1] = static_cast<uint8_t>(n), out[at + 2] = static_cast<uint8_t>(n >> 8),
                 out[at + 3] = static_cast<uint8_t>(n >> 16);
      }
      out[at + 4] = static_cast<uint8_t>(b.width), out[at + 5] = static_cast<uint8_t>(b.width >> 8);
      out[at + 6] = static_cast<uint8_t>(b.height), out[at + 7] = static_cast<uint8_t>(b.height >> 8);
      Put32(&out, at + 8, b.word2, false);
      Put32(&out, at + 12, b.word3, false);
      // Only the payload is copied; its padding is already zero from the buffer's creation.
      std::copy(b.payload.begin(), b.payload.end(), out.begin() + static_cast<long>(at + 16));
      at += BlockBytes(b);
    }
  }
  return out;
}

namespace {

File OneImage(Block image, const std::string& magic = "SHPI") {
  File f;
  f.magic = magic;
  f.entries.push_back(Entry{0x30303030u, {std::move(image)}});
  return f;
}

}  // namespace

std::vector<Fixture> FixtureSet() {
  std::vector<Fixture> set;
  // Takes whole files only. Samples that are cut short skip this helper, since their bytes are
  // trimmed after Write.
  auto add = [&](const std::string& name, const File& f, bool valid) {
    set.push_back({name, Write(f), valid});
  };

  // Codes 88 and 200 have no size in LevelBits, so their images carry an empty payload, and they
  // still count as valid.
  static const uint8_t kCodes[] = {1,   2,   3,   4,   5,   16,  17,  18,  19,  20,  21,  22,  24,
                                   25,  26,  30,  69,  70,  71,  88,  92,  93,  96,  97,  98,  100,
                                   101, 103, 104, 109, 120, 121, 122, 123, 125, 126, 127, 128, 200};
  for (uint8_t code : kCodes) {
    // Small images keep the fuzz seeds small; four levels show the chain.
    add("code_" + std::to_string(code) + ".shp", OneImage(PatternImage(code, 16, 8, 4, code)), true);
  }
  for (const char* magic : {"SHPM", "SHPN", "SHPS", "SHPX", "SHPs"}) {
    add(std::string("magic_") + magic + ".shp", OneImage(PatternImage(125, 4, 4, 1), magic), true);
  }

  File palettised = OneImage(PatternImage(123, 16, 16, 1));
  palettised.entries[0].chain.push_back(Palette(36));
  add("p8_palette_rgb.shp", palettised, true);
  // The file before was already turned into bytes by add, so its palette can be swapped in place.
  palettised.entries[0].chain[1] = Palette(42);
  add("p8_palette_bgra.shp", palettised, true);
  File indexed = OneImage(PatternImage(2, 16, 16, 1));
  indexed.entries[0].chain.push_back(Palette(33));
  add("index8_palette.shp", indexed, true);

  // Eight levels take 128 x 64 down to 1 x 0, which exercises the rounding up to a whole block.
  File chain = OneImage(PatternImage(96, 128, 64, 8));
  chain.entries[0].chain.push_back(Block{124, 0, 0, 0, 0, std::vector<uint8_t>(16, 0)});
  add("dxt1_mips_then_other.shp", chain, true);
  add("dxt5_mips.shp", OneImage(PatternImage(98, 32, 32, 6)), true);
  add("argb_mips.shp", OneImage(PatternImage(125, 32, 32, 6)), true);

  File two;
  two.entries.push_back(Entry{1, {PatternImage(120, 8, 8, 1, 1)}});
  two.entries.push_back(Entry{2, {PatternImage(120, 4, 4, 1, 2)}});
  add("two_entries.shp", two, true);

  File cube;
  for (uint32_t face = 0; face < 6; ++face)
    cube.entries.push_back(Entry{face, {PatternImage(125, 8, 8, 1, face)}});
  add("cube_faces.shp", cube, true);

  // The slices are chained under a single entry, unlike the cube's faces, which have an entry
  // each.
  File volume;
  volume.entries.push_back(Entry{0, {}});
  for (uint32_t slice = 0; slice < 8; ++slice)
    volume.entries[0].chain.push_back(PatternImage(126, 8, 8, 1, slice));
  add("volume_slices.shp", volume, true);

  File big = OneImage(PatternImage(125, 8, 8, 2), "SHPG");
  big.entries[0].chain.push_back(Palette(36));
  add("big_endian.shp", big, true);

  // Damaged files.
  add("bad_magic.shp", OneImage(PatternImage(125, 4, 4, 1), "XXXX"), false);
  File none;
  add("no_entries.shp", none, false);
  File other;
  // A block of code 124 is not an image, so a file holding nothing else must be refused.
  other.entries.push_back(Entry{0, {Block{124, 0, 0, 0, 0, std::vector<uint8_t>(16, 0)}}});
  add("no_image.shp", other, false);
  // The whole file has 1384 bytes: header up to 16, directory up to 24, block header up to 40. The
  // cuts at 12, 20 and 30 fall inside each of these in turn, and dropping 40 bytes leaves 24 of
  // the last level's 64.
  std::vector<uint8_t> cut = Write(OneImage(PatternImage(125, 16, 16, 3)));
  set.push_back({"cut_header.shp", std::vector<uint8_t>(cut.begin(), cut.begin() + 12), false});
  set.push_back({"cut_directory.shp", std::vector<uint8_t>(cut.begin(), cut.begin() + 20), false});
  set.push_back({"cut_block_header.shp", std::vector<uint8_t>(cut.begin(), cut.begin() + 30), false});
  set.push_back({"cut_level.shp", std::vector<uint8_t>(cut.begin(), cut.end() - 40), false});
  File shortPalette = OneImage(PatternImage(123, 4, 4, 1));
  shortPalette.entries[0].chain.push_back(Palette(42));
  std::vector<uint8_t> sp = Write(shortPalette);
  // The palette comes last in the file, so this leaves 924 of its 1024 bytes while the image stays
  // whole.
  set.push_back({"cut_palette.shp", std::vector<uint8_t>(sp.begin(), sp.end() - 100), false});
  File past = OneImage(PatternImage(125, 4, 4, 1));
  past.entries[0].chain[0].explicitNext = true;
  past.entries[0].chain[0].next = 0x10000;
  add("next_past_end.shp", past, false);
  File before = OneImage(PatternImage(125, 4, 4, 1));
  before.entries[0].chain[0].explicitNext = true;
  before.entries[0].chain[0].next = -0x1000;
  add("next_before_start.shp", before, false);
  File circle = OneImage(PatternImage(125, 4, 4, 1));
  circle.entries[0].chain.push_back(PatternImage(125, 4, 4, 1, 2));
  circle.entries[0].chain[1].explicitNext = true;
  // The first block is 80 bytes long, so -80 leads from the second straight back to it and the
  // chain never ends.
  circle.entries[0].chain[1].next = -static_cast<int32_t>(BlockBytes(circle.entries[0].chain[0]));
  add("chain_circle.shp", circle, false);
  File self = OneImage(Block{124, 0, 0, 0, 0, {}});
  self.entries[0].chain[0].explicitNext = true;
  self.entries[0].chain[0].next = 0;
  self.entries[0].chain.push_back(PatternImage(125, 4, 4, 1));
  // The first block is a bare 16-byte header, so 16 leads to the image and the image's -16 leads
  // back.
  self.entries[0].chain[0].next = 16;
  self.entries[0].chain[1].explicitNext = true;
  self.entries[0].chain[1].next = -16;
  add("chain_back_and_forth.shp", self, false);
  File many;
  many.entries.push_back(Entry{0, {}});
  // The chain itself is well formed; only its length is wrong. Together with the file of 160
  // below, it pins the limit a reader must keep.
  for (int i = 0; i < 161; ++i)
    many.entries[0].chain.push_back(PatternImage(125, 1, 1, 1, static_cast<uint32_t>(i)));
  add("images_161.shp", many, false);
  many.entries[0].chain.pop_back();
  add("images_160.shp", many, true);
  return set;
}

}  // namespace engine_image
