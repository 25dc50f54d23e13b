/*
 * Turns in-memory descriptions of skeletons and motion banks into binary resources, and builds
 * sample descriptions to feed them. Both writers fill a Block, which grows at its end and hands
 * out offsets, then call Finish to add the fix-up list and the leading bytes. WriteBank writes the
 * motions first, because the animations' nodes store their offsets; WriteMotion sorts channel data
 * into separate streams and appends them in a fixed order behind a header of sizes and counts.
 * ChainSkeleton, WaveBank and the demo flag functions build the descriptions, and Fixtures runs a
 * selection of them through the writers under file names.
 */
#include "tools/anim_writer/anim_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/memory/memory_handler.h"

namespace anim_writer {
namespace {

// A block under construction with the fields that hold block offsets.
struct Block {
  // Positions are passed around as offsets into this vector, never as pointers, since growing it
  // can move the storage.
  std::vector<uint8_t> bytes;
  // Positions of the fields written through Offset, in the order they were written.
  std::vector<uint32_t> fixups;

  uint32_t Size() const { return static_cast<uint32_t>(bytes.size()); }
  void Align(uint32_t n) {
    while (bytes.size() % n != 0) bytes.push_back(0);
  }
  // Pads to `align`, then adds `n` zero bytes and returns where they start. With 5 bytes present,
  // Reserve(8) pads to 8, returns 8 and leaves 16. Fields nobody writes later therefore read as
  // zero.
  uint32_t Reserve(uint32_t n, uint32_t align = 4) {
    Align(align);
    uint32_t at = Size();
    bytes.resize(bytes.size() + n, 0);
    return at;
  }
  // Copies the value in native byte order. The bytes at `at` must already be reserved, as Put does
  // not grow the block.
  template <class T>
  void Put(uint32_t at, T v) {
    std::memcpy(bytes.data() + at, &v, sizeof(T));
  }
  // Use this for fields holding a block offset, and once per field: Put alone leaves the field out
  // of the list, and a second call lists it twice.
  void Offset(uint32_t field, uint32_t target) {
    Put<uint32_t>(field, target);
    fixups.push_back(field);
  }
  // The extra reserved byte is already zero and ends the string. The block may be left unaligned;
  // the next Reserve with an alignment repairs that.
  uint32_t Text(const std::string& s) {
    uint32_t at = Reserve(static_cast<uint32_t>(s.size() + 1), 1);
    std::memcpy(bytes.data() + at, s.data(), s.size());
    return at;
  }
  uint32_t Append(const std::vector<uint8_t>& data, uint32_t align = 1) {
    uint32_t at = Reserve(static_cast<uint32_t>(data.size()), align);
    if (!data.empty()) std::memcpy(bytes.data() + at, data.data(), data.size());
    return at;
  }
  // Call last and once. The list has one word more than there are fix-ups, and that word stays
  // zero as its end mark; 3 fix-ups take 16 bytes. Zero cannot be a listed field, because the word
  // at offset 0 holds the list's own position, written with Put and so not listed. Callers must
  // have reserved their header first to keep that word free. The 16 leading bytes are not counted
  // in any offset and preserve 16-byte alignment.
  std::vector<uint8_t> Finish() {
    uint32_t list = Reserve(static_cast<uint32_t>(fixups.size() + 1) * 4);
    for (size_t i = 0; i < fixups.size(); ++i) Put<uint32_t>(list + static_cast<uint32_t>(i) * 4, fixups[i]);
    Put<uint32_t>(0, list);
    std::vector<uint8_t> out(16, 0);
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
  }
};

// Most significant bit first.
struct BitWriter {
  std::vector<uint8_t> bytes;
  // Position of the next bit, counted from the start of the stream.
  uint32_t bit = 0;
  void Bits(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i, ++bit) {
      if (bit / 8 >= bytes.size()) bytes.push_back(0);
      if ((v >> i) & 1) bytes[bit / 8] |= static_cast<uint8_t>(0x80u >> (bit % 8));
    }
  }
  // A 2-bit prefix tells the length that follows: 3 none, 2 four bits, 1 eight, 0 twelve. Key(5)
  // on an empty stream writes 10 0101, giving the byte 0x94. Values above 4095 keep just their low
  // 12 bits.
  void Key(uint32_t v) {
    if (v == 0) {
      Bits(3, 2);
    } else if (v < 16) {
      Bits(2, 2), Bits(v, 4);
    } else if (v < 256) {
      Bits(1, 2), Bits(v, 8);
    } else {
      Bits(0, 2), Bits(v & 0xFFF, 12);
    }
  }
  // Rounds up to a whole byte: 13 becomes 16, and 16 stays. The skipped bits are zero because new
  // bytes start as zero.
  void ByteBoundary() { bit = (bit + 7) / 8 * 8; }
};

template <class T>
void Push(std::vector<uint8_t>& out, T v) {
  uint8_t b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  out.insert(out.end(), b, b + sizeof(T));
}

// The rotation bit that decides, in the reader's order; 0 for none.
uint16_t RotMode(uint16_t f) {
  // The order is a priority and not numeric. Flags 0x0102 give 0x0100, as that bit is tried before
  // 0x0002.
  for (uint16_t bit : {0x0080, 0x0001, 0x0100, 0x0002, 0x0040, 0x0400, 0x4000, 0x2000}) {
    if (f & bit) return bit;
  }
  return 0;
}
bool UsesStaticQuat(uint16_t f) { return RotMode(f) == 0x0080 || RotMode(f) == 0x0040; }
bool UsesStaticAngles(uint16_t f) { return RotMode(f) == 0x0001; }
// RotMode returns a single bit or 0, so `>= 0x0400` means exactly 0x0400, 0x2000 or 0x4000.
bool UsesKeys(uint16_t f) { return RotMode(f) == 0x0002 || RotMode(f) >= 0x0400; }
bool UsesBaseQuat(uint16_t f) { return RotMode(f) == 0x0100 || RotMode(f) >= 0x0400; }
bool UsesBaseAngles(uint16_t f) { return RotMode(f) == 0x0002; }
bool UsesQuatDelta(uint16_t f) { return RotMode(f) == 0x0100; }
bool UsesRotMask(uint16_t f) { return UsesQuatDelta(f) || UsesKeys(f); }
int TransMode(uint16_t f) {  // 16: 8-bit deltas, 8: 16-bit deltas, 4: raw, 0: static, -1: none
  // The first match wins, so byte deltas beat word deltas, which beat raw values. 0x0020 matters
  // only when none of those is set, and then suppresses the static translation.
  if (f & 0x0010) return 16;
  if (f & 0x0008) return 8;
  if (f & 0x0004) return 4;
  if (!(f & 0x0020)) return 0;
  return -1;
}

// Packs the masks into 32-bit words, the first mask in the lowest bits, dropping bits above
// `bits`.
std::vector<uint8_t> MaskTable(const std::vector<uint8_t>& masks, int bits) {
  if (masks.empty()) return {};
  const size_t perWord = 32 / bits;
  // Reserves 8 bytes for each started group of 8 four-bit or 16 two-bit masks, although a group
  // fills just 4. Nine 4-bit masks give 16 bytes: the first two words hold them and the last two
  // stay zero.
  size_t bytes = ((masks.size() - 1) / (bits == 4 ? 8 : 16)) * 8 + 8;
  std::vector<uint32_t> words(bytes / 4, 0);
  for (size_t k = 0; k < masks.size(); ++k)
    words[k / perWord] |= uint32_t(masks[k] & ((1u << bits) - 1)) << ((k % perWord) * bits);
  std::vector<uint8_t> out;
  for (uint32_t w : words) Push(out, w);
  return out;
}

// Frames past the end repeat the last entry, so a single entry serves a whole motion. The result
// is a reference, possibly to `none`, which must outlive its use.
template <class T>
const T& FrameOf(const std::vector<T>& v, int32_t f, const T& none) {
  if (v.empty()) return none;
  return v[std::min<size_t>(static_cast<size_t>(f), v.size() - 1)];
}

// Writes one motion object (16-aligned) and returns its offset.
uint32_t WriteMotion(Block& b, const Motion& m) {
  const uint32_t at = b.Reserve(0x40, 16);
  const int32_t frames = m.frameCount;
  b.Put<int32_t>(at + 0x1C, frames);
  b.Put<uint16_t>(at + 0x24, 0);
  const uint32_t h = b.Reserve(208, 16);
  b.Offset(at + 0x28, h);
  // Leaves the stream header entirely zero; the frame count and the link to the header are already
  // in place.
  if (m.noStreamData) return at;
  const uint16_t channels = static_cast<uint16_t>(m.channels.size());

  // One buffer per stream. A channel adds data only to the streams its flags select, so the nth
  // entry of a stream belongs to the nth channel using it, not to channel n.
  std::vector<uint8_t> flagTable, rotMasks, t16Masks, t8Masks, staticRot, bases, raw, d16, d8, staticTrans,
      tb16, tb8, quatDelta;
  std::vector<uint16_t> frameTable;
  BitWriter keys;
  int16_t rawPerFrame = 0, d16PerFrame = 0, d8PerFrame = 0, qdPerFrame = 0;
  const std::vector<uint16_t> noValues;
  const std::array<float, 3> noRaw{{0, 0, 0}};
  for (const Channel& c : m.channels) {
    Push(flagTable, c.flags);
    if (UsesStaticQuat(c.flags))
      for (int16_t v : c.staticQuat) Push(staticRot, v);
    if (UsesStaticAngles(c.flags))
      for (uint16_t v : c.staticAngles) Push(staticRot, v);
    if (UsesBaseQuat(c.flags))
      for (int16_t v : c.baseQuat) Push(bases, v);
    if (UsesBaseAngles(c.flags))
      for (uint16_t v : c.baseAngles) Push(bases, v);
    if (UsesRotMask(c.flags)) rotMasks.push_back(c.rotMask);
    // Counts bytes per frame from frame 0 alone, so the later frames of a channel must carry the
    // same number of deltas.
    if (UsesQuatDelta(c.flags))
      qdPerFrame += static_cast<int16_t>(FrameOf(c.quatDeltas, 0, noValues).size() * 2);
    switch (TransMode(c.flags)) {
      case 16:
        for (float v : c.transBase) Push(tb8, v);
        t8Masks.push_back(c.transMask);
        // Mask 0 means all three components have a delta each frame; other masks mean one. The
        // frame loop below must use the same rule, or this count would not match the data.
        d8PerFrame += static_cast<int16_t>(c.transMask == 0 ? 3 : 1);
        break;
      case 8:
        for (float v : c.transBase) Push(tb16, v);
        t16Masks.push_back(c.transMask);
        d16PerFrame += static_cast<int16_t>(c.transMask == 0 ? 3 : 1);
        break;
      case 4:
        ++rawPerFrame;
        break;
      case 0:
        for (float v : c.staticTrans) Push(staticTrans, v);
        break;
      default:
        break;
    }
  }
  for (int32_t f = 0; f < frames; ++f) {
    // Align before noting the position, so the table entry is the byte where the frame's first key
    // lies. If frame 0 takes 13 bits, frame 1 starts at byte 2. Entries are 16 bits wide, so the
    // key stream has to stay below 64 KiB.
    keys.ByteBoundary();
    frameTable.push_back(static_cast<uint16_t>(keys.bit / 8));
    // Within a frame, the keys of successive channels follow one another without alignment.
    for (const Channel& c : m.channels) {
      if (UsesQuatDelta(c.flags))
        for (uint16_t v : FrameOf(c.quatDeltas, f, noValues)) Push(quatDelta, v);
      if (UsesKeys(c.flags))
        for (uint16_t v : FrameOf(c.keys, f, noValues)) keys.Key(v);
      const int mode = TransMode(c.flags);
      const size_t n = c.transMask == 0 ? 3 : 1;
      if (mode == 16 || mode == 8) {
        const auto& vals = FrameOf(c.transDeltas, f, noValues);
        for (size_t i = 0; i < n; ++i) {
          // Missing deltas are written as zero and surplus ones ignored, which keeps each frame
          // the size counted above.
          uint16_t v = i < vals.size() ? vals[i] : 0;
          if (mode == 16) {
            // Only the low byte is stored in this mode.
            d8.push_back(static_cast<uint8_t>(v));
          } else {
            Push(d16, v);
          }
        }
      } else if (mode == 4) {
        for (float v : FrameOf(c.raw, f, noRaw)) Push(raw, v);
      }
    }
  }
  // The header gives the key stream's length in 4-byte words, so it is filled up to a multiple of
  // four.
  keys.ByteBoundary();
  while (keys.bytes.size() % 4 != 0) keys.bytes.push_back(0);
  // Also true when the only masks come from quaternion deltas. The frame table is then still
  // written, full of zeros, beside an empty key stream.
  const bool hasKeys = !rotMasks.empty();
  std::vector<uint8_t> table;
  if (hasKeys)
    for (uint16_t v : frameTable) Push(table, v);
  std::vector<uint8_t> floatData, floatTable;
  for (const auto& r : m.floats) {
    // Each entry is where a record starts, and one more after the loop marks the end. Records of 6
    // and 13 bytes give 0, 6, 19.
    Push(floatTable, static_cast<uint16_t>(floatData.size()));
    floatData.insert(floatData.end(), r.begin(), r.end());
  }
  if (!m.floats.empty()) Push(floatTable, static_cast<uint16_t>(floatData.size()));

  // Distinguishes this header from the all-zero one of a motion without stream data.
  b.Put<uint32_t>(h + 0x00, 1);
  b.Put<uint32_t>(h + 0x04, static_cast<uint32_t>(staticRot.size()));
  b.Put<uint32_t>(h + 0x08, static_cast<uint32_t>(raw.size()));
  b.Put<uint32_t>(h + 0x0C, static_cast<uint32_t>(staticTrans.size()));
  b.Put<int16_t>(h + 0x14, qdPerFrame);
  b.Put<uint32_t>(h + 0x18, static_cast<uint32_t>(bases.size()));
  b.Put<uint16_t>(h + 0x1C, channels);
  b.Put<uint16_t>(h + 0x1E, static_cast<uint16_t>(flagTable.size()));
  b.Put<uint16_t>(h + 0x20, static_cast<uint16_t>(tb16.size()));
  b.Put<uint16_t>(h + 0x22, static_cast<uint16_t>(tb8.size()));
  b.Put<uint16_t>(h + 0x24, static_cast<uint16_t>(d16.size()));
  b.Put<uint16_t>(h + 0x26, static_cast<uint16_t>(d8.size()));
  b.Put<uint16_t>(h + 0x2A, static_cast<uint16_t>(hasKeys ? table.size() : 0));
  // In words, unlike the neighbouring stream sizes, which are in bytes.
  b.Put<uint16_t>(h + 0x2C, static_cast<uint16_t>(hasKeys ? keys.bytes.size() / 4 : 0));
  // From here the header mixes entry counts and per-frame counts with byte sizes; a count of masks
  // is not the size of its padded table.
  b.Put<int16_t>(h + 0x2E, static_cast<int16_t>(rotMasks.size()));
  b.Put<int16_t>(h + 0x30, static_cast<int16_t>(staticRot.empty() ? 0 : 1));
  b.Put<uint16_t>(h + 0x32, static_cast<uint16_t>(quatDelta.size()));
  b.Put<int16_t>(h + 0x34, rawPerFrame);
  b.Put<int16_t>(h + 0x36, static_cast<int16_t>(t16Masks.size()));
  b.Put<int16_t>(h + 0x38, static_cast<int16_t>(t8Masks.size()));
  b.Put<int16_t>(h + 0x3A, d16PerFrame);
  b.Put<int16_t>(h + 0x3C, d8PerFrame);
  b.Put<uint16_t>(h + 0x50, static_cast<uint16_t>(m.floats.size()));
  b.Put<uint16_t>(h + 0x52, static_cast<uint16_t>(floatData.size()));

  // The header stores no offsets for these streams, just sizes and counts, so this order is part
  // of the format. Apart from the alignment after the flags, each stream starts right where the
  // previous one ends.
  b.Append(flagTable);
  b.Align(16);
  b.Append(MaskTable(rotMasks, 4));
  b.Append(MaskTable(t16Masks, 2));
  b.Append(MaskTable(t8Masks, 2));
  b.Append(staticRot);
  b.Append(bases);
  b.Append(raw);
  b.Append(d16);
  b.Append(d8);
  b.Append(staticTrans);
  b.Append(tb16);
  b.Append(tb8);
  if (hasKeys) {
    b.Append(table);
    b.Append(keys.bytes);
  }
  b.Append(quatDelta);
  b.Append(floatData);
  b.Append(floatTable);
  return at;
}

}  // namespace

std::vector<uint8_t> WriteBank(const Bank& bank) {
  Block b;
  // Must come first: the fixed header offsets used below, and the list position Finish stores at
  // 0, rely on it.
  b.Reserve(0x50);
  b.Put<uint32_t>(0x0C, bank.skeletonId);
  b.Put<int32_t>(0x24, static_cast<int32_t>(bank.animations.size()));
  b.Put<int32_t>(0x2C, static_cast<int32_t>(bank.motions.size()));
  std::vector<uint32_t> motions;
  for (const Motion& m : bank.motions) motions.push_back(WriteMotion(b, m));
  const uint32_t motionTable = b.Reserve(static_cast<uint32_t>(motions.size()) * 4);
  // With no motions the field stays zero and gets no fix-up; the animation table is treated alike.
  if (!motions.empty()) b.Offset(0x30, motionTable);
  for (size_t i = 0; i < motions.size(); ++i)
    b.Offset(motionTable + static_cast<uint32_t>(i) * 4, motions[i]);
  const uint32_t animTable = b.Reserve(static_cast<uint32_t>(bank.animations.size()) * 4);
  if (!bank.animations.empty()) b.Offset(0x28, animTable);
  for (size_t i = 0; i < bank.animations.size(); ++i) {
    const Animation& a = bank.animations[i];
    const uint32_t entry = b.Reserve(8);
    b.Offset(animTable + static_cast<uint32_t>(i) * 4, entry);
    // One time range serves all nodes of the animation.
    const uint32_t range = b.Reserve(8);
    b.Put<float>(range, a.firstTime);
    b.Put<float>(range + 4, a.lastTime);
    std::vector<uint32_t> nodes;
    // Reserves forwardingNodes + 1 nodes before linking any, because a node points to one that
    // comes after it. The extra, last node leads to the motion.
    for (uint32_t k = 0; k <= a.forwardingNodes; ++k) nodes.push_back(b.Reserve(0x10));
    for (size_t k = 0; k < nodes.size(); ++k) {
      const bool last = k + 1 == nodes.size();
      // Byte 1 tells the two kinds apart: 1 for a forwarding node, 0 for the one holding a motion.
      b.bytes[nodes[k] + 1] = last ? 0 : 1;
      b.Offset(nodes[k] + 0x04, range);
      if (!last) {
        // For a cyclic animation the last forwarding node returns to the start, leaving the motion
        // node unreached. With two forwarding nodes the links are 0 to 1 and 1 to 0. Without
        // forwarding nodes the flag has no effect.
        b.Offset(nodes[k] + 0x0C, (a.cyclic && k + 2 == nodes.size()) ? nodes[0] : nodes[k + 1]);
      } else {
        // An index beyond the motions is written as offset 0, and the field is still listed as a
        // fix-up.
        b.Offset(nodes[k] + 0x0C, a.motion < motions.size() ? motions[a.motion] : 0);
      }
    }
    b.Offset(entry + 4, nodes[0]);
    // The name goes in last because its length can leave the block unaligned; the next animation's
    // Reserve pads again.
    b.Offset(entry, b.Text(a.name));
  }
  return b.Finish();
}

std::vector<uint8_t> WriteSkeleton(const Skeleton& s) {
  Block b;
  b.Reserve(0x80);
  b.Put<uint32_t>(0x08, s.id);
  const uint32_t bones = static_cast<uint32_t>(s.parents.size());
  const uint32_t h = b.Reserve(0x18);
  b.Offset(0x1C, h);
  b.Put<int32_t>(h + 0x04, static_cast<int32_t>(bones));
  // Records are 20 bytes, with the parent index in the first word and the rest zero.
  const uint32_t records = b.Reserve(bones * 20);
  for (uint32_t i = 0; i < bones; ++i) b.Put<int32_t>(records + i * 20, s.parents[i]);
  std::vector<std::pair<uint32_t, uint32_t>> names;  // hash, channel
  for (uint32_t i = 0; i < bones; ++i) {
    // Bones without a given name are called "bone" plus their index, and those without a given
    // channel use their index.
    std::string name = i < s.boneNames.size() ? s.boneNames[i] : "bone" + std::to_string(i);
    names.emplace_back(ContextRegistry::Hash(name.c_str()),
                       i < s.boneChannels.size() ? s.boneChannels[i] : i);
  }
  // Orders the table by hash, then by channel for equal hashes. Table rows therefore no longer
  // follow bone order, which is why each carries its channel.
  std::sort(names.begin(), names.end());
  const uint32_t table = b.Reserve(bones * 20);
  for (uint32_t i = 0; i < bones; ++i) {
    b.Put<uint32_t>(table + i * 20, names[i].first);
    b.Put<uint32_t>(table + i * 20 + 0x10, names[i].second);
  }
  // The same channels once more, this time in bone order.
  const uint32_t map = b.Reserve(bones * 4);
  for (uint32_t i = 0; i < bones; ++i)
    b.Put<uint32_t>(map + i * 4, i < s.boneChannels.size() ? s.boneChannels[i] : i);
  // The header reaches the map through this extra word, so there are two links and two fix-ups.
  const uint32_t mapPointer = b.Reserve(4);
  b.Offset(mapPointer, map);
  // A skeleton without bones keeps these three fields zero instead of pointing at empty tables.
  if (bones > 0) {
    b.Offset(h + 0x08, records);
    b.Offset(h + 0x10, table);
    b.Offset(h + 0x14, mapPointer);
  }
  const uint32_t floats = static_cast<uint32_t>(s.floatNames.size());
  b.Put<int32_t>(0x6C, static_cast<int32_t>(floats));
  if (floats > 0) {
    // Both tables are reserved before the first name, since names are appended at the end and
    // would otherwise land between them.
    const uint32_t nameTable = b.Reserve(floats * 4);
    const uint32_t hashTable = b.Reserve(floats * 4);
    b.Offset(0x70, nameTable);
    b.Offset(0x74, hashTable);
    for (uint32_t j = 0; j < floats; ++j) b.Offset(nameTable + j * 4, b.Text(s.floatNames[j]));
  }
  return b.Finish();
}

std::vector<uint8_t> RampChannel(int8_t start, const std::vector<std::pair<uint8_t, int8_t>>& pairs) {
  // Type byte 0, then the start value. Start 0 with pairs (6, 127) and (6, 0) gives 0, 0, 6, 127,
  // 6, 0; negative values are stored as two's complement.
  std::vector<uint8_t> r{0, static_cast<uint8_t>(start)};
  for (const auto& [len, target] : pairs) {
    r.push_back(len);
    r.push_back(static_cast<uint8_t>(target));
  }
  return r;
}

std::vector<uint8_t> FrameChannel(const std::vector<int8_t>& values) {
  std::vector<uint8_t> r{1};
  for (int8_t v : values) r.push_back(static_cast<uint8_t>(v));
  return r;
}

Skeleton ChainSkeleton(uint32_t id, uint32_t bones, uint32_t floats) {
  Skeleton s;
  s.id = id;
  for (uint32_t i = 0; i < bones; ++i) {
    // Bone 0 gets -1, meaning no parent.
    s.parents.push_back(static_cast<int32_t>(i) - 1);
    s.boneNames.push_back("bone" + std::to_string(i));
  }
  for (uint32_t j = 0; j < floats; ++j) s.floatNames.push_back("shape" + std::to_string(j));
  return s;
}

Bank WaveBank(uint32_t skeletonId, uint32_t channels, uint32_t floats, int32_t frames, const char* name) {
  Motion m;
  m.frameCount = frames;
  for (uint32_t i = 0; i < channels; ++i) {
    Channel c;
    // The four channel kinds repeat by index, so four channels are enough to contain each of them.
    switch (i % 4) {
      case 0:  // angle keys with raw translations
        c.flags = 0x0002 | 0x0004;
        c.baseAngles = {{0, static_cast<uint16_t>(i * 97), 0}};
        c.rotMask = 0;
        for (int32_t f = 0; f < frames; ++f) {
          // One full turn over the motion in 4096ths, shifted per channel and wrapped to 12 bits.
          // With 12 frames, channel 4 has 1024 + 124 = 1148 in frame 3.
          uint16_t k = static_cast<uint16_t>((f * 4096 / frames + i * 31) & 0xFFF);
          c.keys.push_back({k, static_cast<uint16_t>(k / 2), 0});
          c.raw.push_back({{0.0f, 0.1f * static_cast<float>(i), 0.01f * static_cast<float>(f)}});
        }
        break;
      case 1:  // quaternion keys with 8-bit translation deltas
        c.flags = 0x0400 | 0x0010;
        c.baseQuat = {{0, 0, 0, 4096}};
        c.rotMask = 0x3;
        c.transBase = {{0.0f, 0.2f, 0.0f}};
        c.transMask = 2;
        for (int32_t f = 0; f < frames; ++f) {
          // The values run through the shorter key forms: frame 0 has two zeros at 2 bits each,
          // and frame 3 has 21 in the 8-bit form and 9 in the 4-bit form.
          c.keys.push_back({static_cast<uint16_t>((f * 7) & 0xFF), static_cast<uint16_t>((f * 3) & 0xF)});
          c.transDeltas.push_back({static_cast<uint16_t>(f & 0xFF)});
        }
        break;
      case 2:  // quaternion deltas with 16-bit translation deltas
        c.flags = 0x0100 | 0x0008;
        c.rotMask = 0x4;
        c.transMask = 0;
        for (int32_t f = 0; f < frames; ++f) {
          c.quatDeltas.push_back({static_cast<uint16_t>(f * 11)});
          // Mask 0 calls for three deltas per frame.
          c.transDeltas.push_back({static_cast<uint16_t>(f), static_cast<uint16_t>(f * 2), 7});
        }
        break;
      default:  // static rotation and translation
        c.flags = 0x0080;
        // 2896 is 4096 divided by the square root of two, rounded, so the quaternion has unit
        // length at a scale of 4096.
        c.staticQuat = {{0, 2896, 0, 2896}};
        c.staticTrans = {{0.0f, 0.3f, 0.0f}};
        break;
    }
    m.channels.push_back(c);
  }
  for (uint32_t j = 0; j < floats; ++j) {
    // Even float channels ramp up to 127 over half the frames and back to 0 over the other half;
    // the lengths must fit a byte. Odd ones store a value per frame, kept within 0 to 126.
    if (j % 2 == 0) {
      m.floats.push_back(
          RampChannel(0, {{static_cast<uint8_t>(frames / 2), 127}, {static_cast<uint8_t>(frames / 2), 0}}));
    } else {
      std::vector<int8_t> values;
      for (int32_t f = 0; f < frames; ++f) values.push_back(static_cast<int8_t>((f * 5) % 127));
      m.floats.push_back(FrameChannel(values));
    }
  }
  Bank b;
  b.skeletonId = skeletonId;
  b.motions.push_back(m);
  Animation a;
  a.name = name;
  a.motion = 0;
  a.firstTime = 0.0f;
  // Times count frames from zero, so 12 frames run from 0 to 11.
  a.lastTime = static_cast<float>(frames - 1);
  b.animations.push_back(a);
  return b;
}

Skeleton DemoFlagSkeleton(uint32_t id) { return ChainSkeleton(id, 4, 1); }

namespace {

// One looping sway of the flag's chain about the vertical axis: the pole
// (bone 0) stands 2.5 above the object and each further bone 0.4 along the
// cloth from its parent, as the demo's flag model rests them, so that the
// skin's bind pose meets the motion's pose. Bone i turns by up to
// `amplitudes[i]` degrees, a quarter of a sway behind its parent.
Motion FlagSway(int32_t frames, const std::array<float, 4>& amplitudes) {
  constexpr float kTurn = 6.2831853f;
  Motion m;
  m.frameCount = frames;
  for (uint32_t bone = 0; bone < amplitudes.size(); ++bone) {
    Channel c;
    // Angle keys (mask 3: only the y angle moves) with a static translation.
    c.flags = 0x0002;
    c.rotMask = 3;
    c.staticTrans = bone == 0 ? std::array<float, 3>{{0.0f, 2.5f, 0.0f}} : std::array<float, 3>{{0.4f, 0, 0}};
    // Keys count 4096ths of a turn, the base 65536ths and is subtracted: a
    // base of 16 x `middle` makes key `middle` the rest angle.
    const float middle = std::round(amplitudes[bone] / 360.0f * 4096.0f);
    c.baseAngles = {{0, static_cast<uint16_t>(16.0f * middle), 0}};
    for (int32_t f = 0; f < frames; ++f) {
      // Frame `frames` would equal frame 0 and is not stored, so the loop closes without showing a
      // pose twice.
      const float phase = kTurn * (static_cast<float>(f) / static_cast<float>(frames) - 0.25f * bone);
      c.keys.push_back({static_cast<uint16_t>(std::lround(middle + middle * std::sin(phase)))});
    }
    m.channels.push_back(c);
  }
  m.floats.push_back(
      RampChannel(0, {{static_cast<uint8_t>(frames / 2), 127}, {static_cast<uint8_t>(frames / 2), 0}}));
  return m;
}

}  // namespace

Bank DemoFlagBank(uint32_t skeletonId) {
  // Frame counts at one frame of 59.94 a second: the time ranges give the
  // rates of 30 and 60 frames a second.
  constexpr int32_t kFrames = 60;
  Bank bank;
  bank.skeletonId = skeletonId;
  bank.motions.push_back(FlagSway(kFrames, {{6, 12, 16, 20}}));
  bank.motions.push_back(FlagSway(kFrames, {{3, 8, 10, 12}}));
  Animation wave;
  wave.name = "wave";
  wave.motion = 0;
  // Gives 118.88. Both motions have 60 frames, and this one's longer range plays them at half the
  // speed.
  wave.lastTime = kFrames * 59.94f / 30.0f - 1.0f;
  Animation flutter;
  flutter.name = "flutter";
  flutter.motion = 1;
  // Gives 58.94, close to one time unit per stored frame.
  flutter.lastTime = kFrames * 59.94f / 60.0f - 1.0f;
  bank.animations = {wave, flutter};
  return bank;
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> Fixtures() {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
  out.emplace_back("chain3.jcb", WriteSkeleton(ChainSkeleton(7, 3, 2)));
  out.emplace_back("chain128.jcb", WriteSkeleton(ChainSkeleton(8, 128, 64)));
  // Skeleton id 7 ties this bank to chain3, as id 8 ties wave64 to chain128.
  out.emplace_back("wave3.wnk", WriteBank(WaveBank(7, 4, 2, 12, "wave")));
  Bank forwarding = WaveBank(7, 2, 0, 4, "hop");
  // Makes a chain of four nodes, the last of which holds the motion.
  forwarding.animations[0].forwardingNodes = 3;
  out.emplace_back("forwarding.wnk", WriteBank(forwarding));
  out.emplace_back("wave64.wnk", WriteBank(WaveBank(8, 64, 8, 30, "big")));
  // Refused on load.
  Bank cyclic = WaveBank(7, 2, 0, 4, "loop");
  cyclic.animations[0].forwardingNodes = 2;
  cyclic.animations[0].cyclic = true;
  out.emplace_back("bad_cyclic_nodes.wnk", WriteBank(cyclic));
  Bank empty = WaveBank(7, 2, 0, 4, "empty");
  // Set after building with four frames, so the channels keep their data while WriteMotion writes
  // no frames.
  empty.motions[0].frameCount = 0;
  out.emplace_back("bad_zero_frames.wnk", WriteBank(empty));
  // One bone more than chain128.
  out.emplace_back("bad_129_bones.jcb", WriteSkeleton(ChainSkeleton(9, 129, 0)));
  Skeleton backwards = ChainSkeleton(9, 3, 0);
  // Bone 0 now names a parent that comes after it, unlike the chains above, where a parent has the
  // lower index.
  backwards.parents[0] = 2;
  out.emplace_back("bad_parent_after_child.jcb", WriteSkeleton(backwards));
  return out;
}

}  // namespace anim_writer
