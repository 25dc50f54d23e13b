#include "render/animation/anim_actor.h"

#include <gtest/gtest.h>

#include <cmath>

#include "framework/text/name_hash.h"
#include "tools/anim_writer/anim_writer.h"

namespace aw = anim_writer;

namespace {

// A motion of `frames` frames at 8 frames a second whose channels all move
// along x by the frame index plus `offset` and turn about z by `angle`.
aw::Motion Slide(int32_t frames, uint32_t channels, float offset, int16_t angleQuatZ) {
  aw::Motion m;
  m.frameCount = frames;
  for (uint32_t i = 0; i < channels; ++i) {
    aw::Channel c;
    c.flags = 0x0080 | 0x0004;
    const float s = angleQuatZ / 4096.0f;
    c.staticQuat = {{0, 0, angleQuatZ, static_cast<int16_t>(std::lround(std::sqrt(1 - s * s) * 4096))}};
    for (int32_t f = 0; f < frames; ++f) c.raw.push_back({{static_cast<float>(f) + offset, 1.0f, 0.0f}});
    m.channels.push_back(c);
  }
  m.floats.push_back(
      aw::FrameChannel(std::vector<int8_t>(static_cast<size_t>(frames), offset > 0 ? 127 : 0)));
  return m;
}

// Eight frames a second: the time range is frames x 59.94 / 8 long.
aw::Animation Named(const char* name, uint32_t motion, int32_t frames) {
  return {name, motion, 0.0f, static_cast<float>(frames) * 59.94f / 8.0f - 1.0f};
}

class AnimActorTest : public ::testing::Test {
 protected:
  void LoadSkeleton(uint32_t bones) {
    skeletonData_ = aw::WriteSkeleton(aw::ChainSkeleton(7, bones, 1));
    aw::Bank b;
    b.skeletonId = 7;
    b.motions.push_back(Slide(10, bones, 0.0f, 0));
    b.motions.push_back(Slide(10, bones, 100.0f, 2896));
    b.animations.push_back(Named("idle", 0, 10));
    b.animations.push_back(Named("wave", 1, 10));
    bankData_ = aw::WriteBank(b);
    for (auto* r : {&skeletonData_, &bankData_}) {
      ASSERT_TRUE(module_.LoadData(r->data(), static_cast<uint32_t>(r->size()), r == &skeletonData_));
      ASSERT_TRUE(module_.ActivateData(r->data()));
    }
    GobModule::InitAnimPlayer(&actor_);
    actor_.skeleton = module_.FindSkeleton(7);
    ASSERT_NE(actor_.skeleton, nullptr);
  }
  void Evaluate(float t) {
    for (auto& x : transforms_) x = kAnimIdentityTransform;
    GobModule::EvaluateAnimPlayer(&actor_, floats_, t, transforms_);
  }

  GobModule module_;
  std::vector<uint8_t> skeletonData_, bankData_;
  cTrevoActor actor_;
  AnimBoneTransform transforms_[kAnimMaxTransforms];
  float floats_[kAnimMaxFloats] = {};
};

struct Recorder : AnimActorListener {
  std::vector<uint32_t> changed;
  float lastTime = -1;
  int built = 0;
  void MotionChanged(cTrevoActor*, uint32_t, uint32_t hash) override { changed.push_back(hash); }
  void TimeUpdate(cTrevoActor*, uint32_t, uint32_t, float t) override { lastTime = t; }
  void BonesBuilt(cTrevoActor*, const cMatrix*) override { ++built; }
};

TEST_F(AnimActorTest, FramesLoopWrapHoldAndStartAtZero) {
  LoadSkeleton(2);
  const uint32_t idle = StringHashUntil("idle", 0);
  struct Case {
    float start, t;
    bool looping;
    float frame;
  };
  for (const Case& c :
       {Case{0.0f, 0.05f, true, 0}, Case{0.0f, 0.35f, true, 2}, Case{0.0f, 1.45f, true, 1},
        Case{0.0f, 1.45f, false, 9}, Case{1.0f, 0.5f, true, 0}, Case{1.0f, -50.0f, false, 0}}) {
    GobModule::InitAnimPlayer(&actor_);
    actor_.skeleton = module_.FindSkeleton(7);
    AnimSetMotion(&actor_, nullptr, idle, c.start, false);
    if (!c.looping) actor_.slots[0].flags &= ~AnimMotionSlot::kLooping;
    Evaluate(c.t);
    EXPECT_FLOAT_EQ(transforms_[1].tx, c.frame) << c.start << " " << c.t << " " << c.looping;
  }
}

TEST_F(AnimActorTest, SwitchingToTheCurrentMotionChangesNothing) {
  LoadSkeleton(2);
  Recorder r;
  AnimAddListener(&actor_, &r);
  const uint32_t idle = StringHashUntil("idle", 0), wave = StringHashUntil("wave", 0);
  AnimSetMotion(&actor_, nullptr, idle, 1.0f, false);
  EXPECT_TRUE(r.changed.empty());  // the first motion is not a change
  AnimSetMotion(&actor_, nullptr, idle, 5.0f, true);
  EXPECT_TRUE(r.changed.empty());
  EXPECT_FLOAT_EQ(actor_.slots[0].start, 1.0f);
  EXPECT_EQ(actor_.flags & cTrevoActor::kCrossFading, 0u);
  AnimSetMotion(&actor_, nullptr, wave, 5.0f, true);
  EXPECT_EQ(r.changed, (std::vector<uint32_t>{idle, wave}));
  EXPECT_NE(actor_.flags & cTrevoActor::kCrossFading, 0u);
  EXPECT_EQ(actor_.slots[1].flags, AnimMotionSlot::kActive);  // no longer looping
  EXPECT_EQ(actor_.slots[1].fadeOut, 1);
  AnimRemoveListener(&actor_, &r);
}

TEST_F(AnimActorTest, CrossFadeMixesPosesAndFloatsThenDropsThePrevious) {
  LoadSkeleton(3);
  AnimSetMotion(&actor_, nullptr, StringHashUntil("idle", 0), 0.0f, false);
  AnimSetMotion(&actor_, nullptr, StringHashUntil("wave", 0), 2.0f, true);
  // At T + 0.1 both poses count half: idle no longer loops and has passed
  // its end, so it holds frame 9; wave shows frame 0.
  Evaluate(2.1f);
  const float idleX = 9.0f, waveX = 100.0f;
  EXPECT_NEAR(transforms_[0].tx, (idleX + waveX) / 2, 1e-3);
  EXPECT_NEAR(floats_[0], 0.5f, 1e-3);
  // Rotation: half way from identity to 90 degrees about z is 45 degrees.
  EXPECT_NEAR(transforms_[0].qz, std::sin(M_PI / 8), 2e-3);
  Evaluate(2.3f);
  EXPECT_NEAR(transforms_[0].tx, 102.0f, 1e-3);
  EXPECT_EQ(actor_.flags & cTrevoActor::kCrossFading, 0u);
  EXPECT_EQ(actor_.slots[1].flags & AnimMotionSlot::kActive, 0u);
}

TEST_F(AnimActorTest, MissingMotionsGiveIdentityOrEndTheFade) {
  LoadSkeleton(3);
  AnimSetMotion(&actor_, nullptr, StringHashUntil("missing", 0), 0.0f, false);
  for (auto& x : transforms_) x.tx = 5.0f;
  GobModule::EvaluateAnimPlayer(&actor_, floats_, 0.3f, transforms_);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(transforms_[i].tx, 0.0f);
    EXPECT_FLOAT_EQ(transforms_[i].qw, 1.0f);
  }
  // A previous motion that cannot be found only ends the cross-fade.
  AnimSetMotion(&actor_, nullptr, StringHashUntil("wave", 0), 1.0f, true);
  Evaluate(1.05f);
  EXPECT_EQ(actor_.slots[1].flags & AnimMotionSlot::kActive, 0u);
  EXPECT_NEAR(transforms_[0].tx, 100.0f, 1e-3);
}

TEST_F(AnimActorTest, TimeUpdateWrapsThePeriod) {
  LoadSkeleton(2);
  Recorder r;
  AnimAddListener(&actor_, &r);
  AnimSetMotion(&actor_, nullptr, StringHashUntil("idle", 0), 1.0f, false);
  Evaluate(3.6f);  // 1.25 s a cycle
  EXPECT_NEAR(r.lastTime, 0.1f, 1e-4);
  AnimRemoveListener(&actor_, &r);
}

// The largest skeleton cross-fades and chains its 128 bones without leaving
// the arrays; once the fade is over each bone sits at (4, 1, 0) from its parent.
TEST_F(AnimActorTest, LargestSkeletonEvaluatesAndBuilds) {
  LoadSkeleton(128);
  Recorder r;
  AnimAddListener(&actor_, &r);
  AnimSetMotion(&actor_, nullptr, StringHashUntil("wave", 0), 0.0f, false);
  AnimSetMotion(&actor_, nullptr, StringHashUntil("idle", 0), 0.0f, true);
  static cMatrix matrices[kAnimMaxTransforms];
  cMatrix root = cMatrix::kIdentity;
  root.m[3][2] = 4.0f;
  GobModule::EvaluateAndBuild(&actor_, floats_, transforms_, root, 0.1f, matrices);
  EXPECT_NE(actor_.flags & cTrevoActor::kCrossFading, 0u);
  GobModule::EvaluateAndBuild(&actor_, floats_, transforms_, root, 0.55f, matrices);
  EXPECT_EQ(r.built, 2);
  EXPECT_FLOAT_EQ(matrices[0].m[3][2], 4.0f);
  EXPECT_NEAR(matrices[128].m[3][0], 512.0f, 1e-2);
  EXPECT_NEAR(matrices[128].m[3][1], 128.0f, 1e-2);
  EXPECT_NEAR(matrices[128].m[3][2], 4.0f, 1e-3);
  AnimRemoveListener(&actor_, &r);
}

TEST(AnimBoneMatrices, ChildTurnsWithItsParent) {
  std::vector<uint8_t> data = aw::WriteSkeleton(aw::ChainSkeleton(3, 2, 0));
  auto skeleton =
      AnimLoadSkeleton(data.data() + kAnimBlockStart, static_cast<uint32_t>(data.size() - 16), nullptr);
  ASSERT_NE(skeleton, nullptr);
  cTrevoActor actor;
  GobModule::InitAnimPlayer(&actor);
  actor.skeleton = skeleton.get();
  const float h = std::sqrt(0.5f);
  AnimBoneTransform t[kAnimMaxTransforms];
  t[0] = {0, 0, h, h, 0, 0, 0, 1};  // 90 degrees about z
  t[1] = {0, 0, 0, 1, 1, 0, 0, 1};  // one unit along x of its parent
  cMatrix m[3];
  GobModule::BuildBoneMatrices(&actor, cMatrix::kIdentity, t, m);
  // Row vectors: the child's x axis is the parent's turned x, i.e. +y.
  EXPECT_NEAR(m[1].m[0][1], 1.0f, 1e-6);
  EXPECT_NEAR(m[2].m[3][0], 0.0f, 1e-6);
  EXPECT_NEAR(m[2].m[3][1], 1.0f, 1e-6);
}

}  // namespace
