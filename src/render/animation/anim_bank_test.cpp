/*
 * Checks bank and skeleton loading, key and frame decoding, and the module's look-ups against
 * resources built in memory. The anim_writer structures describe a bank or skeleton, the writer
 * turns them into bytes, and two helpers pass these to the loaders without the first 16. Bad-input
 * tests either write a faulty description or overwrite words of a good block. Loaded objects point
 * into the byte vector they came from, so a test that reads through one keeps the vector alive.
 */
#include "render/animation/anim_bank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "framework/text/name_hash.h"
#include "tools/anim_writer/anim_writer.h"

namespace aw = anim_writer;

namespace {

// blockAt counts from the block start, like the offsets stored in the block, so a word read here
// can serve as the next position. The caller keeps blockAt + 4 inside the block.
uint32_t Word(const std::vector<uint8_t>& r, uint32_t blockAt) {
  uint32_t v;
  std::memcpy(&v, r.data() + kAnimBlockStart + blockAt, 4);
  return v;
}
void SetWord(std::vector<uint8_t>& r, uint32_t blockAt, uint32_t v) {
  std::memcpy(r.data() + kAnimBlockStart + blockAt, &v, 4);
}

// The vector must hold at least the 16 leading bytes, or the unsigned subtraction wraps to a huge
// size.
std::unique_ptr<AnimBank> Load(const std::vector<uint8_t>& r, const char** error = nullptr) {
  return AnimLoadBank(r.data() + kAnimBlockStart, static_cast<uint32_t>(r.size() - kAnimBlockStart), error);
}
std::unique_ptr<AnimSkeleton> LoadSkeleton(const std::vector<uint8_t>& r, const char** error = nullptr) {
  return AnimLoadSkeleton(r.data() + kAnimBlockStart, static_cast<uint32_t>(r.size() - kAnimBlockStart),
                          error);
}

TEST(AnimKeyStream, DecodesTheDocumentedVectors) {
  const uint8_t ones[2] = {0xFF, 0xFF};
  uint32_t bit = 0;
  // Code 3 carries no value bits and means 0, so each call moves on by just 2 bits.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(AnimReadKey(ones, 2, &bit), 0u);
  EXPECT_EQ(bit, 16u);  // four 2-bit keys per byte

  const uint8_t bytes[5] = {0x12, 0x34, 0x56, 0x78, 0xC0};
  bit = 0;
  // The top bits of 0x12 are code 0, which takes the next 12 bits: 01 0010 0011 01 is 0x48D. The
  // second key has code 0 at bit 14 and takes bits 16 to 27, so the two keys use 2 x 14 = 28 bits.
  EXPECT_EQ(AnimReadKey(bytes, 5, &bit), 0x48Du);
  EXPECT_EQ(AnimReadKey(bytes, 5, &bit), 0x567u);
  EXPECT_EQ(bit, 28u);                           // the next code sits in bits 3-2 of 0x78
  EXPECT_EQ(AnimReadKey(bytes, 5, &bit), 0x3u);  // code 2: bits 1-0 of 0x78, then 11 of 0xC0
  EXPECT_EQ(bit, 34u);

  // Past the end the stream reads as zero bits: code 0, value 0.
  bit = 40;
  EXPECT_EQ(AnimReadKey(bytes, 5, &bit), 0u);
}

TEST(AnimKeyStream, FrameTableGivesExplicitOrStridedOffsets) {
  const uint16_t explicitTable[3] = {0, 5, 9};
  const auto* e = reinterpret_cast<const uint8_t*>(explicitTable);
  EXPECT_EQ(AnimKeyFrameOffset(e, 6, 1), 5u);
  EXPECT_EQ(AnimKeyFrameOffset(e, 6, 2), 9u);
  const uint16_t strided[4] = {4, 0, 0xFFFF, 2};
  const auto* s = reinterpret_cast<const uint8_t*>(strided);
  // A non-zero first entry is the stride, and later entries are signed 16-bit corrections: frame f
  // lies at 4 x f + entry f, so frame 3 is at 12 + 2. Slot 0 holds the stride itself, so frame 0
  // is simply at 0.
  EXPECT_EQ(AnimKeyFrameOffset(s, 8, 0), 0u);
  EXPECT_EQ(AnimKeyFrameOffset(s, 8, 1), 4u);
  EXPECT_EQ(AnimKeyFrameOffset(s, 8, 2), 7u);  // 4 x 2 - 1
  EXPECT_EQ(AnimKeyFrameOffset(s, 8, 3), 14u);
}

// One motion with a channel of every rotation and translation source.
aw::Bank EveryModeBank() {
  aw::Motion m;
  // The key, raw and delta lists below hold one entry per frame, so they change length together
  // with this count.
  m.frameCount = 3;
  aw::Channel c;
  c.flags = 0x0080;  // static quaternion, static translation
  c.staticQuat = {{0, 2048, 0, 4096}};
  c.staticTrans = {{1, 2, 3}};
  m.channels.push_back(c);
  c = aw::Channel();
  c.flags = 0x0001 | 0x0004;  // static angles, raw translation
  c.staticAngles = {{0, 0, 0}};
  c.raw = {{{0, 0, 0}}, {{1, 0, 0}}, {{2, 0, 0}}};
  m.channels.push_back(c);
  c = aw::Channel();
  c.flags = 0x0002 | 0x0020;  // angle keys on C only; translation kept
  // In the quaternion modes further down, mask bit 0 is x and bit 3 is w.
  c.rotMask = 1;
  c.keys = {{0}, {1000}, {2000}};
  m.channels.push_back(c);
  c = aw::Channel();
  c.flags = 0x0400 | 0x0010;  // four keys / 512; 8-bit delta on y
  c.rotMask = 0;
  c.keys = {{0, 0, 0, 0}, {512, 0, 0, 0}, {256, 0, 0, 0}};
  c.transBase = {{0, 1, 0}};
  c.transMask = 2;
  // Deltas are steps of 1/1024 on top of the base, so frame 1 gives 1 + 128 / 1024 = 1.125.
  c.transDeltas = {{0}, {128}, {255}};
  m.channels.push_back(c);
  c = aw::Channel();
  c.flags = 0x0100 | 0x0008;  // quaternion delta on w; 16-bit deltas on x, y, z
  c.baseQuat = {{0, 0, 0, 0}};
  c.rotMask = 0x8;
  c.quatDeltas = {{4096}, {2048}, {0}};
  c.transDeltas = {{0, 0, 0}, {1024, 2048, 3072}, {0, 0, 0}};
  m.channels.push_back(c);
  c = aw::Channel();
  c.flags = 0x2000 | 0x0020;  // key on x / 4096
  c.rotMask = 1;
  c.keys = {{0}, {2048}, {4095}};
  m.channels.push_back(c);
  // Each pair is a length in frames and a target in 1/127 units, after a start value of 0. A
  // zero-length pair makes the value jump without using up a frame.
  m.floats.push_back(aw::RampChannel(0, {{2, 127}, {0, -127}, {2, 0}}));
  m.floats.push_back(aw::FrameChannel({10, 20, 127}));
  std::vector<uint8_t> skipped{3, 1, 2, 3, 4, 64, 32};  // type 3: a skipped value, then per-frame bytes
  // Byte 0 is the type, the next four are skipped, and 64 and 32 belong to frames 0 and 1.
  m.floats.push_back(skipped);
  aw::Bank b;
  b.skeletonId = 7;
  b.motions.push_back(m);
  b.animations.push_back({"every", 0, 0.0f, 2.0f});
  return b;
}

TEST(AnimSample, DecodesEveryChannelSource) {
  const auto r = aw::WriteBank(EveryModeBank());
  const char* error = nullptr;
  auto bank = Load(r, &error);
  ASSERT_NE(bank, nullptr) << error;
  const AnimMotion& m = bank->motions[0];
  ASSERT_EQ(m.channelCount, 6);
  ASSERT_EQ(m.floatCount, 3);

  AnimBoneTransform t[kAnimMaxTransforms];
  float floats[kAnimMaxFloats];
  // Flag 0x0020 is set on channels 2 and 5, so marks are planted in their translations before each
  // call. Finding them afterwards shows the sampler left them alone, which the identity's 0 could
  // not tell from a written zero.
  auto sample = [&](int32_t f) {
    for (auto& x : t) x = kAnimIdentityTransform;
    t[2].tx = 9;
    t[5].ty = 8;
    AnimSampleMotion(f, t, floats, m);
  };

  sample(1);
  EXPECT_FLOAT_EQ(t[0].qy, 0.5f);
  EXPECT_FLOAT_EQ(t[0].qw, 1.0f);
  EXPECT_FLOAT_EQ(t[0].tz, 3.0f);
  EXPECT_FLOAT_EQ(t[0].one, 1.0f);
  EXPECT_NEAR(t[1].qw, 1.0f, 1e-6);  // zero angles
  EXPECT_FLOAT_EQ(t[1].tx, 1.0f);
  // Key 1000 of a 12-bit circle on angle C: a rotation about z.
  const float c = static_cast<float>((1000u * 411776u) >> 16) / 4096.0f * 0.5f;
  // 411776 / 65536 is about 2 pi, so key 1000 of 4096 becomes 6283 / 4096 = 1.534 radians. A
  // quaternion takes the half angle, 0.767.
  EXPECT_NEAR(t[2].qz, std::sin(c), 1e-5);
  EXPECT_NEAR(t[2].qw, std::cos(c), 1e-5);
  EXPECT_NEAR(t[2].qx, 0.0f, 1e-6);
  EXPECT_FLOAT_EQ(t[2].tx, 9.0f);  // 0x0020 keeps the translation
  EXPECT_FLOAT_EQ(t[3].qx, 1.0f);
  EXPECT_FLOAT_EQ(t[3].qw, 1.0f);
  EXPECT_FLOAT_EQ(t[3].ty, 1.125f);
  EXPECT_FLOAT_EQ(t[4].qw, 0.5f);
  EXPECT_FLOAT_EQ(t[4].tx, 1.0f);
  EXPECT_FLOAT_EQ(t[4].tz, 3.0f);
  EXPECT_FLOAT_EQ(t[5].qx, 0.5f);
  EXPECT_FLOAT_EQ(t[5].ty, 8.0f);
  EXPECT_FLOAT_EQ(floats[0], 0.5f);  // halfway up the first ramp
  EXPECT_FLOAT_EQ(floats[1], 20.0f / 127.0f);
  EXPECT_FLOAT_EQ(floats[2], 32.0f / 127.0f);

  sample(2);
  EXPECT_FLOAT_EQ(t[1].tx, 2.0f);
  EXPECT_FLOAT_EQ(t[3].qx, 0.5f);
  EXPECT_FLOAT_EQ(t[3].ty, 1.0f + 255.0f / 1024.0f);
  EXPECT_FLOAT_EQ(t[5].qx, 4095.0f / 4096.0f);
  // Ramp: up to 1 at frame 2, a zero-length jump to -1, then towards 0.
  EXPECT_FLOAT_EQ(floats[0], -1.0f);

  sample(0);
  EXPECT_FLOAT_EQ(floats[0], 0.0f);
  EXPECT_FLOAT_EQ(t[4].qw, 1.0f);
  sample(99);  // clamped to the last frame
  EXPECT_FLOAT_EQ(t[1].tx, 2.0f);
}

TEST(AnimSample, RampHoldsItsLastTarget) {
  aw::Bank b;
  aw::Motion m;
  m.frameCount = 20;
  m.channels.resize(1);
  m.floats.push_back(aw::RampChannel(-127, {{4, 127}}));
  b.motions.push_back(m);
  b.animations.push_back({"ramp", 0, 0.0f, 19.0f});
  const auto r = aw::WriteBank(b);
  auto bank = Load(r);
  ASSERT_NE(bank, nullptr);
  AnimBoneTransform t[kAnimMaxTransforms];
  float floats[kAnimMaxFloats];
  // The ramp climbs from -1 to 1 over 4 frames, so frame 2 is -1 + 2 x 2 / 4 = 0.
  for (auto [frame, want] : {std::pair{0, -1.0f}, {2, 0.0f}, {4, 1.0f}, {19, 1.0f}}) {
    AnimSampleMotion(frame, t, floats, bank->motions[0]);
    EXPECT_FLOAT_EQ(floats[0], want) << frame;
  }
}

// A motion whose flags name sections that do not exist reads zeros inside
// the block instead of running past it.
TEST(AnimSample, AbsentSectionsReadZero) {
  auto r = aw::WriteBank(EveryModeBank());
  auto bank = Load(r);
  ASSERT_NE(bank, nullptr);
  // The copy leaves the bank's own record intact, while its block pointer still leads to the bytes
  // of r.
  AnimMotion m = bank->motions[0];
  m.keyStream = m.transBase8 = m.trans8 = AnimSection{};
  AnimBoneTransform t[kAnimMaxTransforms];
  float floats[kAnimMaxFloats];
  AnimSampleMotion(1, t, floats, m);
  // t starts uninitialised, so these zeros were written by the sampler. For ty both the base and
  // the delta are absent.
  EXPECT_FLOAT_EQ(t[3].qx, 0.0f);
  EXPECT_FLOAT_EQ(t[3].ty, 0.0f);
}

TEST(AnimBankLoad, ForwardingNodesResolveToTheFinalMotion) {
  aw::Bank b = aw::WaveBank(7, 2, 0, 4, "hop");
  b.animations[0].forwardingNodes = 3;
  b.animations[0].firstTime = 2.0f;
  b.animations[0].lastTime = 5.0f;
  const auto r = aw::WriteBank(b);
  auto bank = Load(r);
  ASSERT_NE(bank, nullptr);
  ASSERT_EQ(bank->animations.size(), 1u);
  // Animations point at elements of the bank's motions vector, so that vector must not reallocate
  // once they are set.
  EXPECT_EQ(bank->animations[0].motion, &bank->motions[0]);
  EXPECT_FLOAT_EQ(bank->animations[0].firstTime, 2.0f);
  EXPECT_FLOAT_EQ(bank->motions[0].frameRate, 1.0f);  // 4 frames over 5 - 2 + 1
}

TEST(AnimBankLoad, RefusesBadBlocks) {
  const auto good = aw::WriteBank(EveryModeBank());
  ASSERT_NE(Load(good), nullptr);
  // The word at 0x30 leads to a table whose first word is the offset of motion 0, and word 0 of
  // the block leads to the fix-up list.
  const uint32_t motion = Word(good, Word(good, 0x30));
  const uint32_t fixups = Word(good, 0);
  struct Case {
    const char* name;
    std::function<std::vector<uint8_t>()> make;
  };
  // The makers run later, in the loop, and capture by reference, so each edits its own copy and
  // good stays intact for the next.
  const Case cases[] = {
      {"no frames",
       [&] {
         auto r = good;
         SetWord(r, motion + 0x1C, 0);
         return r;
       }},
      {"empty time range",
       [&] {
         aw::Bank b = EveryModeBank();
         // The span is 2 - 3 + 1 = 0, and the frame rate is the frame count divided by that span.
         b.animations[0].firstTime = 3.0f;
         b.animations[0].lastTime = 2.0f;
         return aw::WriteBank(b);
       }},
      {"cyclic nodes",
       [&] {
         aw::Bank b = EveryModeBank();
         b.animations[0].forwardingNodes = 2;
         b.animations[0].cyclic = true;
         return aw::WriteBank(b);
       }},
      {"fix-up outside",
       [&] {
         auto r = good;
         // r.size() includes the 16 leading bytes, so this field offset lies 16 past the block's
         // end.
         SetWord(r, fixups, static_cast<uint32_t>(r.size()));
         return r;
       }},
      {"fix-up offset outside",
       [&] {
         auto r = good;
         // The list entry stays valid here; the field it names is what gets a bad offset.
         SetWord(r, Word(r, fixups), 0x7FFFFFF0u);
         return r;
       }},
      {"fix-up list without end",
       [&] {
         auto r = good;
         // 0x30 is a field inside the block, so no entry is out of place by itself; the list just
         // reaches the block's end without a terminator.
         for (uint32_t at = fixups; at + 4 <= r.size() - kAnimBlockStart; at += 4) SetWord(r, at, 0x30);
         return r;
       }},
      {"sections past the end",
       [&] {
         auto r = good;
         SetWord(r, motion + 0x40 + 0x08, 0x100000);  // raw translation section size
         return r;
       }},
      {"129 channels",
       [&] {
         aw::Bank b = EveryModeBank();
         b.motions[0].channels.resize(129);
         return aw::WriteBank(b);
       }},
      {"65 float channels",
       [&] {
         aw::Bank b = EveryModeBank();
         b.motions[0].floats.resize(65, aw::FrameChannel({1, 2, 3}));
         return aw::WriteBank(b);
       }},
      {"negative animation count",
       [&] {
         auto r = good;
         SetWord(r, 0x24, 0xFFFFFFFFu);
         return r;
       }},
      {"truncated", [&] { return std::vector<uint8_t>(good.begin(), good.begin() + 40); }},
  };
  // The truncated case leaves 40 - 16 = 24 bytes of block, which end before the animation count at
  // 0x24.
  for (const Case& c : cases) {
    auto r = c.make();
    const char* error = nullptr;
    EXPECT_EQ(Load(r, &error), nullptr) << c.name;
    EXPECT_NE(error, nullptr) << c.name;
  }
}

TEST(AnimSkeletonLoad, ReadsHierarchyChannelsAndFloatNames) {
  aw::Skeleton s = aw::ChainSkeleton(9, 4, 2);
  // Reversed so that no bone has its own index as channel: bone 1 must come back as 2.
  s.boneChannels = {3, 2, 1, 0};
  const auto r = aw::WriteSkeleton(s);
  auto sk = LoadSkeleton(r);
  ASSERT_NE(sk, nullptr);
  EXPECT_EQ(sk->id, 9u);
  EXPECT_EQ(sk->boneCount, 4u);
  EXPECT_EQ(sk->parents, (std::vector<int32_t>{-1, 0, 1, 2}));
  EXPECT_EQ(sk->boneChannel, (std::vector<uint32_t>{3, 2, 1, 0}));
  EXPECT_EQ(sk->floatHashes[1], StringHashUntil("shape1", 0));
  EXPECT_EQ(AnimFindChannelByName("BONE1", *sk), 2);
  EXPECT_EQ(AnimFindChannelByName("bone9", *sk), -1);
}

TEST(AnimSkeletonLoad, RefusesOversizeAndDisorderedSkeletons) {
  // Exactly at both limits a skeleton still loads. The vector is a temporary, so the result is
  // only compared with null.
  EXPECT_NE(LoadSkeleton(aw::WriteSkeleton(aw::ChainSkeleton(1, 128, 64))), nullptr);
  aw::Skeleton backwards = aw::ChainSkeleton(1, 3, 0);
  // A parent needs a lower index than its child, so that one pass in index order finds the
  // parent's matrix already built. A bone that is its own parent breaks this too.
  backwards.parents[1] = 2;
  aw::Skeleton self = aw::ChainSkeleton(1, 3, 0);
  self.parents[2] = 2;
  aw::Skeleton badChannel = aw::ChainSkeleton(1, 3, 0);
  badChannel.boneChannels = {0, 1, 128};
  for (const aw::Skeleton& s :
       {aw::ChainSkeleton(1, 129, 0), aw::ChainSkeleton(1, 3, 65), backwards, self, badChannel}) {
    const char* error = nullptr;
    EXPECT_EQ(LoadSkeleton(aw::WriteSkeleton(s), &error), nullptr);
    EXPECT_NE(error, nullptr);
  }
}

struct CountingListener : AnimBankListener {
  int added = 0, removed = 0, skeletons = 0;
  void BankAdded(const AnimBank*) override { ++added; }
  void BankRemoved(const AnimBank*) override { ++removed; }
  void SkeletonAdded(const AnimSkeleton*) override { ++skeletons; }
};

TEST(GobModuleBanks, FindsAnimationsOfTheSkeletonNewestBankFirst) {
  GobModule module;
  ASSERT_EQ(&GobModule::Get(), &module);
  CountingListener listener;
  module.AddListener(&listener);
  auto skeleton = aw::WriteSkeleton(aw::ChainSkeleton(7, 3, 0));
  auto older = aw::WriteBank(aw::WaveBank(7, 3, 0, 4, "Walk"));
  auto newer = aw::WriteBank(aw::WaveBank(7, 3, 0, 8, "walk"));
  auto other = aw::WriteBank(aw::WaveBank(8, 3, 0, 4, "run"));
  // Activation order decides the look-ups: newer comes after older and so is found first. The
  // module keys its records by data address, so these vectors must not be resized while loaded.
  for (auto* r : {&skeleton, &older, &newer, &other}) {
    ASSERT_TRUE(module.LoadData(r->data(), static_cast<uint32_t>(r->size()), r == &skeleton));
    ASSERT_TRUE(module.ActivateData(r->data()));
  }
  EXPECT_EQ(listener.added, 3);
  EXPECT_EQ(listener.skeletons, 1);
  const AnimSkeleton* s = module.FindSkeleton(7);
  ASSERT_NE(s, nullptr);
  const AnimBank* bank = nullptr;
  const AnimMotion* m = module.FindAnimation("WALK", s, &bank);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->frameCount, 8);
  EXPECT_EQ(bank->block, newer.data() + kAnimBlockStart);
  EXPECT_EQ(module.FindAnimationByHash(s, StringHashUntil("walk", 0)), m);
  EXPECT_EQ(module.FindAnimation("run", s), nullptr);  // another skeleton's bank
  EXPECT_EQ(module.FindAnimation(nullptr, s), nullptr);

  ASSERT_TRUE(module.DeactivateData(newer.data()));
  EXPECT_EQ(listener.removed, 1);
  // Deactivating newer uncovers the older bank's animation of the same name, with its 4 frames.
  EXPECT_EQ(module.FindAnimation("walk", s)->frameCount, 4);
  EXPECT_TRUE(module.UnloadData(older.data()));  // deactivates on the way out
  EXPECT_EQ(module.FindAnimation("walk", s), nullptr);
  // The size argument counts, not the vector's length: the bytes are good, but only 24 of them are
  // offered as block.
  EXPECT_FALSE(module.LoadData(older.data(), 40, false));
  // listener is declared after module and so is destroyed first; without this call the module
  // would keep a pointer to a dead object.
  module.RemoveListener(&listener);
}

}  // namespace
