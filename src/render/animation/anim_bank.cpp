/*
 * Turns raw resource blocks into motion banks and skeletons, samples one frame of a motion, and
 * keeps the registry through which motions and skeletons are found. Loading checks a block's
 * offsets, counts and section sizes once and records where each section lies, so sampling can read
 * with little further checking. The loaded objects hold offsets and pointers into the block
 * instead of copies, so the resource memory must outlive them. A resource goes through load,
 * activate, deactivate and unload; look-ups see it between activate and deactivate, and listeners
 * hear of both steps. Sampling decodes the channels in sequence from running read positions, so a
 * channel's data is found by having decoded the ones before it.
 */
#include "render/animation/anim_bank.h"

#include <strings.h>

#include <cmath>
#include <cstring>

#include "framework/memory/memory_handler.h"
#include "framework/text/name_hash.h"
#include "render/blockcheck/block_check.h"
#include "services/core/print.h"

namespace {

// Size of the fixed part of a motion header; the channel flag table starts right behind it.
constexpr uint32_t kHeaderBytes = 208;
// Longest chain of forwarding motion nodes followed before the bank is
// taken for a cycle.
constexpr int kMaxNodeChain = 64;

// Rounds up to a multiple of 16, so 52 becomes 64 and 64 stays 64. The 64-bit argument lets
// callers add sizes before the result is narrowed.
uint32_t Align16(uint64_t v) { return static_cast<uint32_t>((v + 15) & ~uint64_t{15}); }

// Load-time checks over one block; the first fault wins. Offsets may point
// anywhere in the block, the header included.
struct Check : block_check::BlockCheck {
  Check(const uint8_t* block, uint32_t blockSize)
      : BlockCheck(block, blockSize, block_check::ZeroOffset::kAllowed) {}

  // The fix-up list: each entry names a word of the block that holds a
  // block offset; both must lie in the block.
  bool FixUps() {
    // Word 0 holds the offset of the list, and a zero entry ends it. The walk only verifies: the
    // named fields keep their block offsets and nothing is turned into a pointer.
    if (!Range(0, 4, 4, "block too small")) return false;
    uint32_t at = U32(0);
    // A block of `size` bytes has room for at most size / 4 entries, which bounds the walk.
    for (uint32_t steps = 0; steps <= size / 4; ++steps, at += 4) {
      if (!Range(at, 4, 4, "fix-up list outside the block")) return false;
      uint32_t field = U32(at);
      if (field == 0) return true;
      if (!Range(field, 4, 4, "fix-up names a field outside the block")) return false;
      if (U32(field) >= size) return Fail("fix-up field holds an offset outside the block");
    }
    return Fail("fix-up list has no end");
  }
};

// Bounded reads of one section: past its end everything reads 0.
struct Cursor {
  // `at` and `end` bound the section and `pos` is the next byte to read, all as offsets into the
  // block `b`. A default cursor has no block and reads 0.
  const uint8_t* b = nullptr;
  uint32_t at = 0, end = 0, pos = 0;

  // `start` is a byte offset within the section, usually frame times stride. One that lies past
  // the section puts the cursor at the end, so the reads that follow give 0.
  void Set(const uint8_t* block, const AnimSection& s, uint64_t start) {
    b = block;
    at = s.at;
    end = s.at + s.size;
    pos = start > s.size ? end : static_cast<uint32_t>(s.at + start);
  }
  bool Take(uint32_t n, void* out) {
    // Testing pos <= end first keeps end - pos from wrapping below zero.
    bool ok = b != nullptr && pos <= end && n <= end - pos;
    if (ok) std::memcpy(out, b + pos, n);
    // A read that does not fit uses up the rest of the section. With 3 bytes left, F32 gives 0 and
    // a U8 after it gives 0 too, instead of picking up a stray byte of the value that was cut
    // short.
    pos = (pos <= end && n <= end - pos) ? pos + n : end;
    return ok;
  }
  uint8_t U8() {
    uint8_t v = 0;
    return Take(1, &v) ? v : 0;
  }
  uint16_t U16() {
    uint16_t v = 0;
    return Take(2, &v) ? v : 0;
  }
  int16_t I16() { return static_cast<int16_t>(U16()); }
  float F32() {
    float v = 0.0f;
    return Take(4, &v) ? v : 0.0f;
  }
  // The 32-bit word `index` of the section, 0 outside it.
  uint32_t Word(uint32_t index) const {
    // Computed in 64 bits so that a large index cannot wrap around to an offset inside the
    // section.
    uint64_t p = uint64_t{at} + uint64_t{index} * 4;
    if (b == nullptr || p + 4 > end) return 0;
    uint32_t v;
    std::memcpy(&v, b + p, 4);
    return v;
  }
};

// Lays out a motion's sections after its header; false when they pass the
// block's end or a size is negative.
bool LayOut(Check& c, AnimMotion& m) {
  // The header stores sizes and counts but no section offsets: each position follows from the
  // sizes before it. The order of the place calls below therefore is the file format, and moving
  // or dropping one shifts the sections behind it.
  const uint32_t h = m.header;
  auto n2e = c.I16(h + 0x2E), n36 = c.I16(h + 0x36), n38 = c.I16(h + 0x38), n40 = c.I16(h + 0x40);
  // Several of these are strides that sampling multiplies by the frame as unsigned 64-bit numbers,
  // where a negative value would become huge. The four mask counts above are left out, as the mask
  // sizes below treat zero and less as no table.
  if (c.I16(h + 0x54) < 0 || c.I16(h + 0x42) < 0 || c.I16(h + 0x44) < 0 || c.I16(h + 0x34) < 0 ||
      c.I16(h + 0x3A) < 0 || c.I16(h + 0x3C) < 0 || c.I16(h + 0x14) < 0)
    return c.Fail("motion header has a negative size");
  uint64_t cursor = Align16(uint64_t{h} + kHeaderBytes + c.U16(h + 0x1E));
  // The cursor advances even when a section does not fit. One overrun thus leaves it past the
  // block's end, and the single check after the last section catches it.
  auto place = [&](AnimSection& s, uint64_t bytes) {
    if (bytes == 0 || cursor + bytes > c.size) {
      s = AnimSection{};
    } else {
      s.at = static_cast<uint32_t>(cursor);
      s.size = static_cast<uint32_t>(bytes);
    }
    cursor += bytes;
  };
  // Takes the sections that sampling does not read; they are still placed so that the cursor moves
  // over them.
  AnimSection unused;
  // Mask tables grow in 8-byte steps, one for each started group of 8 entries in masks4 and of 16
  // in masks2. Nine entries take 16 bytes in the first and 8 in the second.
  auto masks4 = [](int n) { return n > 0 ? uint64_t((n - 1) / 8) * 8 + 8 : 0; };
  auto masks2 = [](int n) { return n > 0 ? uint64_t((n - 1) / 16) * 8 + 8 : 0; };
  place(m.rotMasks, masks4(n2e));
  place(m.trans16Masks, masks2(n36));
  place(m.trans8Masks, masks2(n38));
  place(unused, masks2(n40));
  // A gap with no section of its own. Its size was checked for a negative value above, so the
  // cursor cannot move backwards.
  cursor += static_cast<uint64_t>(c.I16(h + 0x54));
  place(m.staticRot, c.U32(h + 0x04));
  place(m.base, c.U32(h + 0x18));
  place(m.rawTrans, c.U32(h + 0x08));
  place(m.trans16, c.U16(h + 0x24));
  place(m.trans8, c.U16(h + 0x26));
  place(m.staticTrans, c.U32(h + 0x0C));
  place(m.transBase16, c.U16(h + 0x20));
  place(m.transBase8, c.U16(h + 0x22));
  place(m.frameTable, c.U16(h + 0x2A));
  place(m.keyStream, uint64_t{c.U16(h + 0x2C)} * 4);
  place(m.quatDelta, uint64_t{c.U16(h + 0x32)} * m.quatDeltaEntry);
  place(unused, static_cast<uint64_t>(c.I16(h + 0x42)));
  place(unused, static_cast<uint64_t>(c.I16(h + 0x44)));
  place(unused, c.U16(h + 0x46));
  place(unused, uint64_t{c.U16(h + 0x48)} * 4);
  if (c.U16(h + 0x4A) != 0) place(unused, c.U32(h + 0x10));
  place(unused, c.U16(h + 0x4E));
  place(unused, uint64_t{c.U16(h + 0x4C)} * 2);
  place(m.floatData, c.U16(h + 0x52));
  // One entry more than there are channels: record j runs from entry j to entry j + 1, so the last
  // channel needs an end as well.
  place(m.floatTable, m.floatCount > 0 ? uint64_t{m.floatCount + 1u} * 2 : 0);
  if (cursor > c.size) return c.Fail("motion sections pass the end of the block");
  m.layoutEnd = static_cast<uint32_t>(cursor);
  // The key stream, its bases and the rotation masks only count with masks.
  if (n2e <= 0) {
    m.rotMasks = m.base = m.frameTable = m.keyStream = AnimSection{};
  }
  m.rotMaskCount = n2e > 0 ? n2e : 0;
  // Every float channel's record lies inside the float data.
  if (m.floatCount > 0) {
    // The table must not decrease and must stay within the float data; SampleFloat subtracts
    // neighbouring entries without checking again. This has to follow the overrun check, because a
    // table that did not fit has its offset reset to 0.
    uint32_t prev = 0;
    for (uint32_t j = 0; j <= m.floatCount; ++j) {
      uint32_t v = c.U16(m.floatTable.at + j * 2);
      if (v < prev || v > m.floatData.size) return c.Fail("float channel outside its data");
      prev = v;
    }
  }
  return true;
}

// Checks one motion object and fills in its counts, strides and sections. m.at must be set
// beforehand.
bool PrepareMotion(Check& c, AnimMotion& m) {
  if (!c.Range(m.at, 0x34, 4, "motion object outside the block")) return false;
  m.block = c.b;
  m.frameCount = c.I32(m.at + 0x1C);
  m.kind = c.U16(m.at + 0x24);
  if (m.frameCount <= 0) return c.Fail("motion has no frames");
  // A motion of another kind, or one whose header starts with a zero word, is accepted with
  // m.header left at 0. AnimSampleMotion then returns without touching its output.
  if (m.kind != 0) return true;
  uint32_t h = Align16(uint64_t{m.at} + 0x34);
  if (!c.Range(h, kHeaderBytes, 4, "motion header outside the block")) return false;
  if (c.U32(h) == 0) return true;
  m.header = h;
  // Bit 0x2 makes the size at 0x32 count 16-byte units instead of bytes. The per-frame step read
  // below is in bytes either way.
  m.quatDeltaEntry = (c.U32(h) & 0x2) != 0 ? 16 : 1;
  m.channelCount = c.U16(h + 0x1C);
  m.floatCount = c.U16(h + 0x50);
  if (m.channelCount > kAnimMaxBones) return c.Fail("motion has more than 128 channels");
  if (m.floatCount > kAnimMaxFloats) return c.Fail("motion has more than 64 float channels");
  uint32_t flagBytes = c.U16(h + 0x1E);
  // Sampling reads one 16-bit flag word for each channel.
  if (flagBytes < m.channelCount * 2u) return c.Fail("channel flag table too short");
  if (!c.Range(uint64_t{h} + kHeaderBytes, flagBytes, 1, "channel flag table outside the block"))
    return false;
  m.flags = AnimSection{h + kHeaderBytes, flagBytes};
  // The four strides have different units: bytes for quatDelta and trans8, 12-byte vectors for raw
  // translations and 16-bit values for trans16. AnimSampleMotion scales them accordingly.
  m.quatDeltaPerFrame = c.I16(h + 0x14);
  m.rawPerFrame = c.I16(h + 0x34);
  m.trans16PerFrame = c.I16(h + 0x3A);
  m.trans8PerFrame = c.I16(h + 0x3C);
  return LayOut(c, m);
}

void Report(const char* kind, const char* error) {
  Plim::PrintChannel(Plim::kPrintChQvglAnim, "%s refused: %s\n", kind, error);
}

// The module the type handlers reach through GobModule::Get; the first one constructed takes the
// place.
GobModule* g_module = nullptr;

}  // namespace

// ---------------------------------------------------------------------------
// Loading

std::unique_ptr<AnimBank> AnimLoadBank(const uint8_t* block, uint32_t size, const char** error) {
  // On failure the result is null and *error, if given, receives the message of the first fault.
  // On success the animation names and motions point into `block`.
  Check c{block, size};
  auto bank = std::make_unique<AnimBank>();
  bank->block = block;
  bank->size = size;
  auto fail = [&]() -> std::unique_ptr<AnimBank> {
    if (error != nullptr) *error = c.error;
    return nullptr;
  };
  if (!c.Range(0, 0x44, 4, "bank block too small") || !c.FixUps()) return fail();
  bank->skeletonId = c.U32(0x0C);
  int32_t motionCount = c.I32(0x2C);
  // The comma expression records the message first; fail() then hands it to the caller and yields
  // the null result.
  if (motionCount < 0) return (c.Fail("negative motion count"), fail());
  uint32_t motions = c.U32(0x30);
  if (motionCount > 0 && !c.Range(motions, uint64_t(motionCount) * 4, 4, "motion table outside the block"))
    return fail();
  // Sized once, before the animations take pointers to its elements. Growing the vector later
  // would leave AnimAnimation::motion dangling.
  bank->motions.resize(static_cast<size_t>(motionCount));
  for (int32_t i = 0; i < motionCount; ++i) {
    bank->motions[i].at = c.U32(motions + i * 4);
    if (!PrepareMotion(c, bank->motions[i])) return fail();
  }
  int32_t animCount = c.I32(0x24);
  if (animCount < 0) return (c.Fail("negative animation count"), fail());
  uint32_t anims = c.U32(0x28);
  if (animCount > 0 && !c.Range(anims, uint64_t(animCount) * 4, 4, "animation table outside the block"))
    return fail();
  for (int32_t i = 0; i < animCount; ++i) {
    uint32_t entry = c.U32(anims + i * 4);
    if (!c.Range(entry, 8, 4, "animation entry outside the block")) return fail();
    AnimAnimation a;
    if (!c.Text(c.U32(entry), "animation name outside the block")) return fail();
    a.name = reinterpret_cast<const char*>(block + c.U32(entry));
    a.hash = StringHashUntil(a.name, 0);
    uint32_t node = c.U32(entry + 4);
    int steps = 0;
    // A node with a nonzero byte 1 forwards to the node at +0x0C. In the final node the same word
    // names the motion object and +0x04 its time range. Up to 64 hops are followed, so a cycle
    // ends in an error instead of an endless loop.
    for (;;) {
      if (!c.Range(node, 0x10, 4, "motion node outside the block")) return fail();
      if (block[node + 1] == 0) break;
      if (++steps > kMaxNodeChain) return (c.Fail("motion node chain too long or cyclic"), fail());
      node = c.U32(node + 0x0C);
    }
    uint32_t range = c.U32(node + 0x04);
    if (!c.Range(range, 8, 4, "time range outside the block")) return fail();
    a.firstTime = c.F32(range);
    a.lastTime = c.F32(range + 4);
    // Both ends of the range count, hence the + 1. A range of 0 to 73.925 spans 74.925 ticks; ten
    // frames over it give a rate of about 0.1335, which at 59.94 ticks a second is 8 frames a
    // second. The negated comparison below also rejects NaN.
    float span = a.lastTime - a.firstTime + 1.0f;
    if (!(span > 0.0f) || !std::isfinite(span)) return (c.Fail("animation has an empty time range"), fail());
    uint32_t motionAt = c.U32(node + 0x0C);
    AnimMotion* motion = nullptr;
    // The node holds a block offset, so the motion is found by comparing offsets with the motion
    // table's entries.
    for (AnimMotion& m : bank->motions) {
      if (m.at == motionAt) motion = &m;
    }
    if (motion == nullptr) return (c.Fail("animation names a motion outside the motion table"), fail());
    // The rate is stored in the motion, not in the animation: animations that name the same motion
    // share the rate of the one read last.
    motion->frameRate = static_cast<float>(motion->frameCount) / span;
    a.motion = motion;
    bank->animations.push_back(a);
  }
  return bank;
}

std::unique_ptr<AnimSkeleton> AnimLoadSkeleton(const uint8_t* block, uint32_t size, const char** error) {
  // Follows the same contract as AnimLoadBank: null and a message on failure, and pointers into
  // `block` on success.
  Check c{block, size};
  auto s = std::make_unique<AnimSkeleton>();
  s->block = block;
  s->size = size;
  auto fail = [&]() -> std::unique_ptr<AnimSkeleton> {
    if (error != nullptr) *error = c.error;
    return nullptr;
  };
  if (!c.Range(0, 0x78, 4, "skeleton block too small") || !c.FixUps()) return fail();
  s->id = c.U32(0x08);
  uint32_t h = c.U32(0x1C);
  if (!c.Range(h, 0x18, 4, "hierarchy outside the block")) return fail();
  int32_t bones = c.I32(h + 0x04);
  if (bones < 0 || static_cast<uint32_t>(bones) > kAnimMaxBones)
    return (c.Fail("skeleton has more than 128 bones"), fail());
  s->boneCount = static_cast<uint32_t>(bones);
  if (bones > 0) {
    uint32_t records = c.U32(h + 0x08);
    if (!c.Range(records, uint64_t(bones) * 20, 4, "bone records outside the block")) return fail();
    // Rows of 20 bytes, with a name hash first and the channel number at +0x10.
    // AnimFindChannelByHash searches them by halving, so they have to be in ascending hash order.
    s->channelTable = c.U32(h + 0x10);
    if (!c.Range(s->channelTable, uint64_t(bones) * 20, 4, "channel names outside the block")) return fail();
    // The map is reached through two offsets: the hierarchy names a word, and that word names the
    // array.
    uint32_t mapAt = c.U32(h + 0x14);
    if (!c.Range(mapAt, 4, 4, "bone map outside the block")) return fail();
    uint32_t map = c.U32(mapAt);
    if (!c.Range(map, uint64_t(bones) * 4, 4, "bone map outside the block")) return fail();
    for (int32_t i = 0; i < bones; ++i) {
      int32_t parent = c.I32(records + i * 20);
      // -1 marks a root. Since a parent comes before its children, one pass in bone order finds
      // the parent's result ready, and no cycle is possible.
      if (parent < -1 || parent >= i) return (c.Fail("bone parent does not precede the bone"), fail());
      uint32_t channel = c.U32(map + i * 4);
      // The channel serves as an index into the sampled transforms, which are limited to 128
      // channels.
      if (channel >= kAnimMaxBones) return (c.Fail("bone channel beyond 128"), fail());
      s->parents.push_back(parent);
      s->boneChannel.push_back(channel);
    }
  }
  int32_t floats = c.I32(0x6C);
  if (floats < 0 || static_cast<uint32_t>(floats) > kAnimMaxFloats)
    return (c.Fail("skeleton has more than 64 float channels"), fail());
  if (floats > 0) {
    uint32_t names = c.U32(0x70);
    if (!c.Range(names, uint64_t(floats) * 4, 4, "float channel names outside the block")) return fail();
    // The stored hashes are only checked for their place in the block; the ones kept are computed
    // again from the names below.
    if (!c.Range(c.U32(0x74), uint64_t(floats) * 4, 4, "float channel hashes outside the block"))
      return fail();
    for (int32_t j = 0; j < floats; ++j) {
      if (!c.Text(c.U32(names + j * 4), "float channel name outside the block")) return fail();
      const char* name = reinterpret_cast<const char*>(block + c.U32(names + j * 4));
      s->floatNames.push_back(name);
      s->floatHashes.push_back(StringHashUntil(name, 0));
    }
  }
  return s;
}

// ---------------------------------------------------------------------------
// Channel look-up

int32_t AnimFindChannelByHash(uint32_t count, uint32_t hash, const uint8_t* table) {
  // A binary search that returns the row in the table, not the channel number. An empty table
  // makes `high` -1, so the loop is skipped and the result is -1.
  if (table == nullptr) return -1;
  int32_t low = 0, high = static_cast<int32_t>(count) - 1;
  while (low <= high) {
    int32_t mid = low + (high - low) / 2;
    uint32_t h;
    std::memcpy(&h, table + mid * 20, 4);
    if (h == hash) return mid;
    if (h < hash) {
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  return -1;
}

int32_t AnimFindChannelByName(const char* name, const uint8_t* table, uint32_t count) {
  if (name == nullptr) return -1;
  // Two steps: the hash finds the row, and the word at +0x10 of that row is the channel. Row order
  // follows the hashes, so the two numbers generally differ.
  int32_t i = AnimFindChannelByHash(count, ContextRegistry::Hash(name), table);
  if (i < 0) return -1;
  int32_t channel;
  std::memcpy(&channel, table + i * 20 + 0x10, 4);
  return channel;
}

int32_t AnimFindChannelByName(const char* name, const AnimSkeleton& s) {
  // Without bones the loader leaves channelTable unset, so there is no table to search.
  if (s.boneCount == 0) return -1;
  return AnimFindChannelByName(name, s.block + s.channelTable, s.boneCount);
}

// ---------------------------------------------------------------------------
// Key streams and sampling

uint32_t AnimReadKey(const uint8_t* stream, uint32_t size, uint32_t* bitPos) {
  // Bits are taken from the highest of each byte downwards. Those past the end read as 0 while the
  // position still advances, so an exhausted stream keeps giving keys of 0.
  auto bits = [&](int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++*bitPos) {
      uint32_t byte = *bitPos >> 3;
      uint32_t bit = byte < size ? (stream[byte] >> (7 - (*bitPos & 7))) & 1u : 0u;
      v = (v << 1) | bit;
    }
    return v;
  };
  // A 2-bit prefix selects the length of the value after it. The bits 01 00000101 give 5 and use
  // 10 bits; the prefix 11 alone is a key of 0 and uses 2.
  static constexpr int kValueBits[4] = {12, 8, 4, 0};
  return bits(kValueBits[bits(2)]);
}

uint32_t AnimKeyFrameOffset(const uint8_t* table, uint32_t tableBytes, int32_t f) {
  // Entries outside the table read as 0, so a motion without a table starts each frame at the
  // beginning of the stream.
  auto entry = [&](int32_t i) -> uint16_t {
    if (table == nullptr || i < 0 || uint32_t(i) * 2 + 2 > tableBytes) return 0;
    uint16_t v;
    std::memcpy(&v, table + i * 2, 2);
    return v;
  };
  // Entry 0 selects the form of the table. At zero, the entries are byte offsets themselves.
  // Otherwise it is a stride and the others are signed corrections to it: stride 100 and entry 3
  // of -4 put frame 3 at 100 * 3 - 4 = 296. Frame 0 then has no correction and starts at 0.
  uint16_t s = entry(0);
  if (s == 0) return entry(f);
  if (f <= 0) return 0;
  // Worked out in 64 bits and limited to 0 through 0x7fffffff, as a correction can push the sum
  // below zero.
  int64_t at = int64_t{s} * f + static_cast<int16_t>(entry(f));
  return at < 0 ? 0 : static_cast<uint32_t>(at > 0x7fffffff ? 0x7fffffff : at);
}

namespace {

struct Decoder {
  // Lives for one frame of one motion. The cursors, the key position and the mask counters are
  // shared by the channels and only move forward, so a channel that reads too much or too little
  // shifts the ones after it.
  const AnimMotion* m;
  Cursor staticRot, base, rawTrans, trans16, trans8, staticTrans, transBase16, transBase8, quatDelta;
  Cursor rotMasks, t16Masks, t8Masks;
  const uint8_t* keys = nullptr;
  uint32_t keyBytes = 0, keyBit = 0;
  uint32_t rot4 = 0, t16 = 0, t8 = 0;

  uint32_t Key() { return AnimReadKey(keys, keyBytes, &keyBit); }
  uint32_t Mask4() {
    // The counter moves only for channels that use a mask, so k is a running number and not the
    // channel index. For k = 9 the mask is bits 4 to 7 of word 1.
    uint32_t k = rot4++;
    return (rotMasks.Word(k / 8) >> ((k % 8) * 4)) & 0xF;
  }
  static uint32_t Mask2(Cursor& table, uint32_t& counter) {
    // The caller passes table and counter because 16-bit and 8-bit translations count separately.
    // For k = 17 the mask is bits 2 and 3 of word 1.
    uint32_t k = counter++;
    return (table.Word(k / 16) >> ((k % 16) * 2)) & 3;
  }
};

// A stored 16-bit full-circle angle with its 12-bit key, in 1/4096 rad.
int16_t Angle(uint32_t w, uint32_t k) {
  // 25736 is a full turn in 1/4096 rad, and 411776 is 16 times that because a key has 12 bits
  // instead of 16. The stored angle is subtracted: w = 32768 with k = 0 gives -12868, or -pi,
  // while w = 0 with k = 1024 gives 6434, a quarter turn. Neither product exceeds 32 bits.
  int32_t v = static_cast<int32_t>((k * 411776u) >> 16) - static_cast<int32_t>((w * 25736u) >> 16);
  return static_cast<int16_t>(v);
}

void AnglesToQuat(int16_t angA, int16_t angB, int16_t angC, AnimBoneTransform& t) {
  // Halved because a quaternion holds the sine and cosine of half the angle. A turns about y, B
  // about x and C about z, multiplied as z * y * x. With angC = 6434 and the others 0, qz and qw
  // are both about 0.707.
  float a = angA * (1.0f / 4096.0f) * 0.5f, b = angB * (1.0f / 4096.0f) * 0.5f,
        c = angC * (1.0f / 4096.0f) * 0.5f;
  float sA = std::sin(a), cA = std::cos(a), sB = std::sin(b), cB = std::cos(b), sC = std::sin(c),
        cC = std::cos(c);
  t.qx = -sA * cB * sC + cA * sB * cC;
  t.qy = sA * cB * cC + cA * sB * sC;
  t.qz = -sA * sB * cC + cA * cB * sC;
  t.qw = sA * sB * sC + cA * cB * cC;
}

void QuatBase(Cursor& c, AnimBoneTransform& t) {
  // Four signed 16-bit values in the order x, y, z, w, where 4096 stands for 1.0.
  t.qx = c.I16() * (1.0f / 4096.0f);
  t.qy = c.I16() * (1.0f / 4096.0f);
  t.qz = c.I16() * (1.0f / 4096.0f);
  t.qw = c.I16() * (1.0f / 4096.0f);
}

void DecodeRotation(Decoder& d, uint16_t flags, AnimBoneTransform& t) {
  // The first matching flag decides, so the order of the tests matters when several are set. Each
  // branch has to consume exactly the data its channel owns.
  if (flags & 0x0080) {
    QuatBase(d.staticRot, t);
  } else if (flags & 0x0001) {
    // The words are stored in the order C, A, B, which is why w1 goes to the first angle and w0 to
    // the last. With keys of 0, Angle just converts and negates them.
    uint32_t w0 = d.staticRot.U16(), w1 = d.staticRot.U16(), w2 = d.staticRot.U16();
    AnglesToQuat(Angle(w1, 0), Angle(w2, 0), Angle(w0, 0), t);
  } else if (flags & 0x0100) {
    QuatBase(d.base, t);
    uint32_t mask = d.Mask4();
    float* q[4] = {&t.qx, &t.qy, &t.qz, &t.qw};
    for (int i = 0; i < 4; ++i) {
      // The deltas are unsigned and can only raise the base. A mask of 0 adds nothing here, unlike
      // in the keyed quaternion branch further down.
      if (mask & (1u << i)) *q[i] += d.quatDelta.U16() * (1.0f / 4096.0f);
    }
  } else if (flags & 0x0002) {
    uint32_t w0 = d.base.U16(), w1 = d.base.U16(), w2 = d.base.U16();
    uint32_t mask = d.Mask4();
    uint32_t kC = 0, kA = 0, kB = 0;
    // The mask is a selector here, not a set of bits: 1 reads a key for C, 2 for B and 3 for A.
    // Other values read three keys in the order C, A, B.
    if (mask == 1) {
      kC = d.Key();
    } else if (mask == 2) {
      kB = d.Key();
    } else if (mask == 3) {
      kA = d.Key();
    } else {
      kC = d.Key();
      kA = d.Key();
      kB = d.Key();
    }
    AnglesToQuat(Angle(w1, kA), Angle(w2, kB), Angle(w0, kC), t);
  } else if (flags & 0x0040) {
    QuatBase(d.staticRot, t);
  } else if (flags & (0x0400 | 0x4000 | 0x2000)) {
    // The flag sets the step of a key, trading range for precision: a key of 256 adds 0.5 at 1/512
    // but 0.0625 at 1/4096.
    float scale = (flags & 0x0400) ? 1.0f / 512.0f : (flags & 0x4000) ? 1.0f / 2048.0f : 1.0f / 4096.0f;
    QuatBase(d.base, t);
    uint32_t mask = d.Mask4();
    // A mask of 0 means that all four components have a key.
    if (mask == 0) mask = 0xF;
    float* q[4] = {&t.qx, &t.qy, &t.qz, &t.qw};
    for (int i = 0; i < 4; ++i) {
      if (mask & (1u << i)) *q[i] += d.Key() * scale;
    }
  } else {
    // No rotation flag means identity, and no data is consumed.
    t.qx = t.qy = t.qz = 0.0f;
    t.qw = 1.0f;
  }
}

void DecodeTranslation(Decoder& d, uint16_t flags, AnimBoneTransform& t) {
  if (flags & (0x0010 | 0x0008)) {
    // With both flags set, the 8-bit form wins. Each form has its own bases, masks and deltas.
    bool eight = (flags & 0x0010) != 0;
    Cursor& bases = eight ? d.transBase8 : d.transBase16;
    t.tx = bases.F32();
    t.ty = bases.F32();
    t.tz = bases.F32();
    uint32_t mask = eight ? Decoder::Mask2(d.t8Masks, d.t8) : Decoder::Mask2(d.t16Masks, d.t16);
    float* v[3] = {&t.tx, &t.ty, &t.tz};
    for (int i = 0; i < 3; ++i) {
      // Mask 0 reads a delta for each axis; 1, 2 or 3 reads a single one for x, y or z. With mask
      // 2 and a delta of 512, ty rises by 0.5 and the other axes keep their base.
      if (mask == 0 || mask == uint32_t(i + 1)) {
        float delta = eight ? d.trans8.U8() : d.trans16.U16();
        *v[i] += delta * (1.0f / 1024.0f);
      }
    }
  } else if (flags & 0x0004) {
    t.tx = d.rawTrans.F32();
    t.ty = d.rawTrans.F32();
    t.tz = d.rawTrans.F32();
  } else if ((flags & 0x0020) == 0) {
    // One value for the whole motion. With flag 0x0020 and none of the translation flags above, t
    // keeps what the caller put there, so transforms must be initialised before sampling.
    t.tx = d.staticTrans.F32();
    t.ty = d.staticTrans.F32();
    t.tz = d.staticTrans.F32();
  }
}

float SampleFloat(const AnimMotion& m, uint32_t j, int32_t f) {
  if (j >= m.floatCount) return 0.0f;
  uint16_t from, to;
  // Offsets of this record and the next; LayOut has made sure that they are in order and inside
  // the float data.
  std::memcpy(&from, m.block + m.floatTable.at + j * 2, 2);
  std::memcpy(&to, m.block + m.floatTable.at + j * 2 + 2, 2);
  const int8_t* rec = reinterpret_cast<const int8_t*>(m.block + m.floatData.at + from);
  uint32_t size = uint32_t(to) - from;
  if (size == 0) return 0.0f;
  uint8_t type = static_cast<uint8_t>(rec[0]);
  uint32_t p = 1;
  // Types 2 and 3 are types 0 and 1 with four more bytes before the data, which are skipped.
  if (type == 2 || type == 3) {
    p += 4;
    type -= 2;
  }
  if (type == 1) {
    // Type 1 stores one signed byte for each frame, 127 being 1.0. Frames past the record give 0.
    uint64_t at = uint64_t{p} + static_cast<uint64_t>(f < 0 ? 0 : f);
    return at < size ? rec[at] * (1.0f / 127.0f) : 0.0f;
  }
  if (type != 0 || p >= size) return 0.0f;
  // Type 0 is a start value followed by pairs of length and target, joined by straight lines. The
  // bytes 0, 0, 10, 127 rise from 0 to 1 over ten frames, giving 0.5 at frame 5. Beyond the last
  // pair its target is held.
  float prev = rec[p++] * (1.0f / 127.0f);
  int64_t start = 0;
  for (; p + 2 <= size; p += 2) {
    int64_t len = static_cast<uint8_t>(rec[p]);
    float target = rec[p + 1] * (1.0f / 127.0f);
    // A pair of length 0 never gets in here, as f is at least `start` by then. It switches the
    // value at once and the division below never sees a zero length.
    if (f < start + len) {
      if (f <= start) return prev;
      return prev + (target - prev) * static_cast<float>(f - start) / static_cast<float>(len);
    }
    start += len;
    prev = target;
  }
  return prev;
}

}  // namespace

void AnimSampleMotion(int32_t frame, AnimBoneTransform* transforms, float* floats, const AnimMotion& m) {
  // Motions that PrepareMotion accepted without a header leave both arrays as they were.
  if (m.header == 0 || m.block == nullptr) return;
  // Limits the frame to the motion: with 10 frames, 12 samples frame 9 and -1 samples frame 0.
  int32_t f = frame < 0 ? 0 : (frame >= m.frameCount ? m.frameCount - 1 : frame);
  Decoder d;
  d.m = &m;
  const uint8_t* b = m.block;
  // Static values, bases and masks are the same for each frame and start at 0; the per-frame
  // sections skip ahead by frame times stride. Frame 3 with 2 raw translations a frame starts 3 *
  // 2 * 12 = 72 bytes in.
  d.staticRot.Set(b, m.staticRot, 0);
  d.base.Set(b, m.base, 0);
  d.staticTrans.Set(b, m.staticTrans, 0);
  d.transBase16.Set(b, m.transBase16, 0);
  d.transBase8.Set(b, m.transBase8, 0);
  d.rawTrans.Set(b, m.rawTrans, uint64_t(f) * uint64_t(m.rawPerFrame) * 12);
  d.trans16.Set(b, m.trans16, uint64_t(f) * uint64_t(m.trans16PerFrame) * 2);
  d.trans8.Set(b, m.trans8, uint64_t(f) * uint64_t(m.trans8PerFrame));
  d.quatDelta.Set(b, m.quatDelta, uint64_t(f) * uint64_t(m.quatDeltaPerFrame));
  d.rotMasks.Set(b, m.rotMasks, 0);
  d.t16Masks.Set(b, m.trans16Masks, 0);
  d.t8Masks.Set(b, m.trans8Masks, 0);
  if (m.keyStream.size > 0) {
    d.keys = b + m.keyStream.at;
    d.keyBytes = m.keyStream.size;
    uint32_t at = AnimKeyFrameOffset(m.frameTable.size ? b + m.frameTable.at : nullptr, m.frameTable.size, f);
    // An offset past the stream is moved to its end, so keys read as 0. The stream has at most
    // 65535 * 4 bytes, so the bit position fits in 32 bits.
    d.keyBit = at >= d.keyBytes ? d.keyBytes * 8 : at * 8;
  }
  Cursor flags;
  flags.Set(b, m.flags, 0);
  // Output is in the motion's channel order; a skeleton's boneChannel maps bones to it. Channels
  // cannot be skipped, since the next one depends on where this one stopped reading.
  for (uint32_t i = 0; i < m.channelCount; ++i) {
    uint16_t fl = flags.U16();
    AnimBoneTransform& t = transforms[i];
    DecodeRotation(d, fl, t);
    DecodeTranslation(d, fl, t);
    t.one = 1.0f;
  }
  for (uint32_t j = 0; j < m.floatCount; ++j) floats[j] = SampleFloat(m, j, f);
}

// ---------------------------------------------------------------------------
// Type handlers and the module

bool AnimTypeHandler::CanHandle(void*, uint32_t, SAS::ResourceEntry*) { return true; }
// The handler's skeletons_ flag, not the content of the data, decides which loader runs.
bool AnimTypeHandler::Load(void* data, uint32_t size, SAS::ResourceEntry*) {
  return GobModule::Get().LoadData(data, size, skeletons_);
}
bool AnimTypeHandler::Unload(void* data, uint32_t, SAS::ResourceEntry*) {
  return GobModule::Get().UnloadData(data);
}
bool AnimTypeHandler::Activate(void* data, uint32_t, SAS::ResourceEntry*) {
  return GobModule::Get().ActivateData(data);
}
bool AnimTypeHandler::Deactivate(void* data, uint32_t, SAS::ResourceEntry*) {
  return GobModule::Get().DeactivateData(data);
}

GobModule::GobModule() {
  // Later modules do not replace the first while it lives.
  if (g_module == nullptr) g_module = this;
}

GobModule::~GobModule() {
  // Takes the handlers, which are members of this module, out of SAS before they are destroyed.
  if (registered_) Stop();
  if (g_module == this) g_module = nullptr;
}

GobModule& GobModule::Get() {
  // If no module exists when this first runs, the constructor of the fallback makes it the current
  // module, and one created afterwards does not take over.
  static GobModule fallback;
  return g_module != nullptr ? *g_module : fallback;
}

ModuleResult GobModule::Start() {
  // registered_ makes repeated starts and stops harmless: the handlers are registered once and
  // removed once.
  if (!registered_) {
    SAS::RegisterTypeHandler("WNK", &wnk_);
    SAS::RegisterTypeHandler("JCB", &jcb_);
    registered_ = true;
  }
  return ModuleResult::Done;
}

ModuleResult GobModule::Stop() {
  if (registered_) {
    SAS::UnregisterTypeHandler(&wnk_);
    SAS::UnregisterTypeHandler(&jcb_);
    registered_ = false;
  }
  return ModuleResult::Done;
}

bool GobModule::LoadData(void* data, uint32_t size, bool skeleton) {
  // Also keeps size - kAnimBlockStart below from wrapping.
  if (data == nullptr || size < kAnimBlockStart) {
    Report(skeleton ? "skeleton" : "motion bank", "resource shorter than its header");
    return false;
  }
  // Resources are keyed by their address, and loading a known one again succeeds without reading
  // it. New content at the same address needs UnloadData first.
  if (loaded_.count(data) != 0) return true;
  const uint8_t* block = static_cast<const uint8_t*>(data) + kAnimBlockStart;
  const char* error = nullptr;
  Loaded l;
  if (skeleton) {
    l.skeleton = AnimLoadSkeleton(block, size - kAnimBlockStart, &error);
  } else {
    l.bank = AnimLoadBank(block, size - kAnimBlockStart, &error);
  }
  if (l.skeleton == nullptr && l.bank == nullptr) {
    Report(skeleton ? "skeleton" : "motion bank", error != nullptr ? error : "bad block");
    return false;
  }
  // Loaded but not yet active: look-ups find it only after ActivateData.
  loaded_[data] = std::move(l);
  return true;
}

bool GobModule::UnloadData(void* data) {
  auto it = loaded_.find(data);
  if (it == loaded_.end()) return true;
  // Deactivating first takes the object off the lists and lets listeners react while it still
  // exists.
  if (it->second.active) DeactivateData(data);
  loaded_.erase(it);
  return true;
}

bool GobModule::ActivateData(void* data) {
  auto it = loaded_.find(data);
  if (it == loaded_.end()) return false;
  Loaded& l = it->second;
  if (l.active) return true;
  l.active = true;
  if (l.bank) {
    // Added at the front, so the bank activated last is searched first and its animations hide
    // those of the same hash in older banks of the skeleton.
    l.bank->next = banks_;
    banks_ = l.bank.get();
    for (AnimBankListener* at = listeners_; at != nullptr;) {
      // Read before the call because a listener may remove itself in it, which clears its link.
      AnimBankListener* next = at->next;
      at->BankAdded(l.bank.get());
      at = next;
    }
  } else {
    skeletons_.push_back(l.skeleton.get());
    for (AnimBankListener* at = listeners_; at != nullptr;) {
      AnimBankListener* next = at->next;
      at->SkeletonAdded(l.skeleton.get());
      at = next;
    }
  }
  return true;
}

bool GobModule::DeactivateData(void* data) {
  auto it = loaded_.find(data);
  if (it == loaded_.end() || !it->second.active) return true;
  Loaded& l = it->second;
  l.active = false;
  if (l.bank) {
    // Walks the links themselves instead of the banks, so removing the first bank needs no special
    // case.
    for (AnimBank** at = &banks_; *at != nullptr; at = &(*at)->next) {
      if (*at == l.bank.get()) {
        *at = l.bank->next;
        break;
      }
    }
    l.bank->next = nullptr;
    // The bank is already off the list but not yet destroyed: a listener can still read it, while
    // a look-up made from the callback no longer finds it.
    for (AnimBankListener* at = listeners_; at != nullptr;) {
      AnimBankListener* next = at->next;
      at->BankRemoved(l.bank.get());
      at = next;
    }
  } else {
    for (size_t i = 0; i < skeletons_.size(); ++i) {
      if (skeletons_[i] == l.skeleton.get()) {
        // Erasing keeps the order of the others, on which FindSkeleton's choice among equal ids
        // depends.
        skeletons_.erase(skeletons_.begin() + static_cast<long>(i));
        break;
      }
    }
    for (AnimBankListener* at = listeners_; at != nullptr;) {
      AnimBankListener* next = at->next;
      at->SkeletonRemoved(l.skeleton.get());
      at = next;
    }
  }
  return true;
}

const AnimAnimation* GobModule::FindAnimationRecord(const AnimSkeleton* skeleton, uint32_t hash) const {
  // Returns the whole record, with name and time range, where FindAnimationByHash returns just the
  // motion. It points into the bank and is valid until the bank is unloaded.
  if (skeleton == nullptr) return nullptr;
  for (const AnimBank* b = banks_; b != nullptr; b = b->next) {
    if (b->skeletonId != skeleton->id) continue;
    for (const AnimAnimation& a : b->animations) {
      if (a.hash == hash) return &a;
    }
  }
  return nullptr;
}

const AnimMotion* GobModule::FindAnimationByHash(const AnimSkeleton* skeleton, uint32_t hash,
                                                 const AnimBank** outBank) const {
  if (skeleton == nullptr) return nullptr;
  for (const AnimBank* b = banks_; b != nullptr; b = b->next) {
    if (b->skeletonId != skeleton->id) continue;
    for (const AnimAnimation& a : b->animations) {
      if (a.hash == hash) {
        // Written only on success; when nothing is found the caller's value stays unchanged.
        if (outBank != nullptr) *outBank = b;
        return a.motion;
      }
    }
  }
  return nullptr;
}

const AnimMotion* GobModule::FindAnimation(const char* name, const AnimSkeleton* skeleton,
                                           const AnimBank** outBank) const {
  if (name == nullptr || skeleton == nullptr) return nullptr;
  for (const AnimBank* b = banks_; b != nullptr; b = b->next) {
    if (b->skeletonId != skeleton->id) continue;
    for (const AnimAnimation& a : b->animations) {
      // Compares the names themselves and ignores case, without using the hash.
      if (strcasecmp(a.name, name) == 0) {
        if (outBank != nullptr) *outBank = b;
        return a.motion;
      }
    }
  }
  return nullptr;
}

const AnimSkeleton* GobModule::FindSkeleton(uint32_t id) const {
  // The skeleton activated first wins among equal ids, the reverse of the order for banks.
  for (const AnimSkeleton* s : skeletons_) {
    if (s->id == id) return s;
  }
  return nullptr;
}

void GobModule::AddListener(AnimBankListener* listener) {
  if (listener == nullptr) return;
  // The link is part of the listener, so it can be in one list at a time and must not be added
  // twice. Adding the first one again would make it its own successor, and the notification loops
  // would not end.
  listener->next = listeners_;
  listeners_ = listener;
}

void GobModule::RemoveListener(AnimBankListener* listener) {
  // A listener that is not in the list, or null, changes nothing.
  for (AnimBankListener** at = &listeners_; *at != nullptr; at = &(*at)->next) {
    if (*at == listener) {
      *at = listener->next;
      listener->next = nullptr;
      return;
    }
  }
}
