/*
 * Checks the random stream, waveforms, channel envelope, vector channel, force sum and colour ramp
 * against values worked out beforehand. Tests that read the waveform tables use the fixture, which
 * builds them once for the suite; the others are plain tests. Where random draws matter, a second
 * stream with the same seed repeats them by hand, so a change in the order or number of draws
 * shows up as a mismatch.
 */
#include "effects/orvi/orvi_waveform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "effects/orvi/orvi_colour_ramp.h"
#include "effects/orvi/orvi_stream.h"

namespace {

// Stands for an open clamp limit. Clamps left at zero would force each result to 0.
constexpr float kHuge = std::numeric_limits<float>::max();

// With the default AMP of 1 and BASE of 0 the result is the bare table entry. The variances stay 0
// from the value initialisation, so a test sets just those it needs.
OrviWaveform Wave(uint32_t type, float freq = 1, float phase = 0, float amp = 1, float base = 0) {
  OrviWaveform w{};
  w.TYPE = type;
  w.FREQ = freq;
  w.PHASE = phase;
  w.AMP = amp;
  w.BASE = base;
  w.CLAMP_MIN = -kHuge;
  w.CLAMP_MAX = kHuge;
  return w;
}

class OrviWaveformTest : public testing::Test {
 protected:
  // Without this the tables hold zeros, and the tests would compare against empty entries.
  static void SetUpTestSuite() { OrviWaveform::BuildTables(); }
};

TEST(OrviStream, GivesTheKnownSequenceAndItsDerivedValues) {
  OrviStream stream(0x12345678);
  EXPECT_EQ(stream.Next(), 0x92c55641u);
  EXPECT_EQ(stream.Next(), 0xe3a85f36u);
  EXPECT_EQ(stream.Next(), 0x39dffc67u);

  OrviStream again(0x12345678);
  EXPECT_FLOAT_EQ(again.Uniform(), 0.5416947603225708f);  // 0x3fc55641 - 1
  // Each helper takes one step, so this one sees the second state, 0xe3a85f36, and keeps its low
  // 16 bits.
  EXPECT_EQ(again.Fraction16(), 0x5f36u);
  // The third state's low half is 64615. 64615 * 10 + 32768 = 678918, which shifts down to 10, so
  // the upper end n itself can come up.
  EXPECT_EQ(again.Count(10), (0xfc67u * 10 + 0x8000) >> 16);
  OrviStream bits(0);
  EXPECT_EQ(bits.Bit(), 0u);  // 41: well below half
}

TEST(OrviStream, SerialsAdvanceByFortyTwo) {
  // Measured from the present value, because the counter is shared by the whole process and other
  // code may already have raised it.
  const uint32_t before = OrviSerial;
  EXPECT_EQ(OrviNextSerial(), before + 42);
  EXPECT_EQ(OrviNextSerial(), before + 84);
}

TEST_F(OrviWaveformTest, TablesHoldTheirKnownEntries) {
  // The rows probe the ends and turning points of the shapes, such as the square's drop between
  // 255 and 256, where an off-by-one in BuildTables would show.
  struct Case {
    uint32_t type;
    int index;
    float value;
  } cases[] = {
      {OrviWaveform::kNoise, 0, 0.33777371048927307f},
      {OrviWaveform::kNoise, 1, 0.33693447709083557f},
      {OrviWaveform::kNoise, 2, 0.37192338705062866f},
      {OrviWaveform::kNoise, 511, 0.21306172013282776f},
      {OrviWaveform::kSaw, 255, 255.0f / 511},
      {OrviWaveform::kSaw, 511, 1},
      {OrviWaveform::kSawInverse, 0, 1},
      {OrviWaveform::kSawInverse, 511, 0},
      {OrviWaveform::kSine, 0, 0.5f},
      {OrviWaveform::kSine, 128, 0.5f + 0.5f * 0.99998f},
      {OrviWaveform::kSquare, 255, 1},
      {OrviWaveform::kSquare, 256, 0},
      {OrviWaveform::kTriangle, 128, 0.5f},
      {OrviWaveform::kTriangle, 256, 1},
      {OrviWaveform::kTriangle, 384, 0.5f},
  };
  for (const Case& c : cases) {
    // The tolerance leaves room for the rounded sine figure and for float division.
    EXPECT_NEAR(OrviWaveform::TableValue(c.type, c.index), c.value, 1e-5) << c.type << " " << c.index;
  }
}

TEST_F(OrviWaveformTest, EvaluateReadsScalesAndClamps) {
  // Saw at x = 0.5 reads entry 255.
  EXPECT_FLOAT_EQ(OrviWaveform::Evaluate(Wave(OrviWaveform::kSaw), 0.5f), 255.0f / 511);
  // Amplitude and base.
  EXPECT_FLOAT_EQ(OrviWaveform::Evaluate(Wave(OrviWaveform::kSquare, 1, 0, 3, 2), 0.1f), 5.0f);
  // No type: AMP + BASE, clamped.
  OrviWaveform none = Wave(OrviWaveform::kNone, 1, 0, 2, 1);
  // The default table value 1 gives 2 * 1 + 1 = 3.
  EXPECT_FLOAT_EQ(OrviWaveform::Evaluate(none, 0.3f), 3.0f);
  none.CLAMP_MAX = 2.5f;
  EXPECT_FLOAT_EQ(OrviWaveform::Evaluate(none, 0.3f), 2.5f);
  // Crossed limits: the minimum wins.
  none.CLAMP_MIN = 4.0f;
  none.CLAMP_MAX = 1.0f;
  EXPECT_FLOAT_EQ(OrviWaveform::Evaluate(none, 0.3f), 4.0f);
  // Positions wrap every 512 entries, negative ones too.
  OrviWaveform saw = Wave(OrviWaveform::kSaw, 0, 0);
  // FREQ is 0, so PHASE alone picks the position: 512 / 511 * 511 is 512, which wraps to entry 0.
  saw.PHASE = 512.0f / 511;
  EXPECT_FLOAT_EQ(OrviWaveform::Evaluate(saw, 0), 0.0f);
  saw.PHASE = -1.0f / 511;
  EXPECT_FLOAT_EQ(OrviWaveform::Evaluate(saw, 0), 1.0f);  // index -1 is 511
  // Numbers that are no numbers read the tables at 0 instead of failing.
  saw.PHASE = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FLOAT_EQ(OrviWaveform::Evaluate(saw, 0), 0.0f);
  saw.PHASE = 1e30f;
  // Rounding decides which entry so large a position lands on, so only the lower bound is checked.
  // A NaN result would fail it as well.
  EXPECT_GE(OrviWaveform::Evaluate(saw, 0), 0.0f);
}

TEST_F(OrviWaveformTest, SmoothNoiseInterpolatesAcrossTheWrap) {
  OrviWaveform w = Wave(OrviWaveform::kNoiseSmooth, 0, 511.5f / 511);
  // Recomputed in float the same way as in Evaluate, so that rounding of 511.5 / 511 * 511 is the
  // same on both sides.
  const float b = w.PHASE * 511;
  const float n511 = OrviWaveform::TableValue(OrviWaveform::kNoise, 511);
  const float n0 = OrviWaveform::TableValue(OrviWaveform::kNoise, 0);
  EXPECT_NEAR(OrviWaveform::Evaluate(w, 0), n511 + (n0 - n511) * (b - 511), 1e-6);
  EXPECT_GT(OrviWaveform::Evaluate(w, 0), n511);  // towards entry 0, which is larger
}

TEST_F(OrviWaveformTest, RandomisedEvaluationDrawsInItsOrder) {
  OrviWaveform w = Wave(OrviWaveform::kSaw, 1, 0, 1, 0);
  w.AMP_VARIANCE = 0.5f;
  w.BASE_VARIANCE = 2.0f;
  OrviStream stream(99);
  OrviStream copy(99);
  OrviWaveform expected = w;
  expected.AMP += copy.Uniform() * 0.5f;
  expected.BASE += copy.Uniform() * 2.0f;
  // Fields with zero variance still take a draw, so four more are needed to bring the copy level.
  for (int i = 0; i < 4; ++i) copy.Uniform();  // clamps, frequency, phase
  EXPECT_FLOAT_EQ(OrviWaveform::EvaluateRandomised(w, stream, 0.25f),
                  OrviWaveform::Evaluate(expected, 0.25f));
  // Equal states show that exactly six draws were made, which the value alone could not prove.
  EXPECT_EQ(stream.state(), copy.state());
  // No type: 1 and no draws.
  OrviStream untouched(5);
  EXPECT_FLOAT_EQ(OrviWaveform::EvaluateRandomised(Wave(OrviWaveform::kNone), untouched, 0.25f), 1.0f);
  EXPECT_EQ(untouched.state(), 5u);
}

TEST_F(OrviWaveformTest, FrequencyEasesTowardsTheWaveformsAndRestartsAfterGaps) {
  // Starts with FREQ 2. The first call below claims a previous time of -100, a gap of 100.25 s,
  // which takes the restart branch and sets the phase to 2 * 0.25.
  OrviWaveform w = Wave(OrviWaveform::kSaw, 2.0f);
  float frequency = 0, phase = 0;
  // A start sets frequency and phase outright.
  OrviWaveform::EvaluateAtPhase(w, 0.25f, -100.0f, frequency, phase);
  EXPECT_FLOAT_EQ(frequency, 2.0f);
  EXPECT_FLOAT_EQ(phase, 0.5f);
  // A changed frequency is approached by 20 x the elapsed time per update.
  w.FREQ = 4.0f;
  OrviWaveform::EvaluateAtPhase(w, 0.275f, 0.25f, frequency, phase);
  // Worked through: 2 + (4 - 2) * 20 * 0.025 = 3, and the phase then grows by 3 * 0.025 to 0.575.
  EXPECT_NEAR(frequency, 2.0f + 2.0f * 20 * 0.025f, 1e-5);
  EXPECT_NEAR(phase, 0.5f + frequency * 0.025f, 1e-5);
  // A step back, or more than 10 s, restarts.
  OrviWaveform::EvaluateAtPhase(w, 0.2f, 0.275f, frequency, phase);
  // A restart takes FREQ at once instead of easing, so the phase is 4 * 0.2 = 0.8.
  EXPECT_FLOAT_EQ(frequency, 4.0f);
  EXPECT_FLOAT_EQ(phase, 0.8f);
  OrviWaveform::EvaluateAtPhase(w, 20.5f, 10.0f, frequency, phase);
  // The gap is 10.5 s, so the phase is again FREQ * time, 4 * 20.5.
  EXPECT_FLOAT_EQ(phase, 82.0f);
  // The phase selects the entry at 512 per unit.
  w.PHASE = 0;
  frequency = 0;
  float at = OrviWaveform::EvaluateAtPhase(w, 0.0f, 0.0f, frequency, phase);
  EXPECT_FLOAT_EQ(at, 0.0f);
}

TEST(OrviChannelEnvelope, WalksThroughItsPhases) {
  struct Case {
    const char* what;
    uint32_t now;
    OrviTrigger trigger;
    float loop, fade_in, duration, fade_out, delay;
    bool infinite;
    int phase;
    float weight;
  } cases[] = {
      {"fading in", 3750, {1, 3000, 3000, 0}, 0, 1, 2, 1, 0, false, 1, 0.25f},
      {"held", 6000, {1, 3000, 3000, 0}, 0, 1, 2, 1, 0, false, 2, 1.0f},
      {"fading out", 13500, {1, 3000, 3000, 0}, 0, 1, 2, 1, 0, false, 3, 0.5f},
      {"over", 30000, {1, 3000, 3000, 0}, 0, 1, 2, 1, 0, false, 0, 0.0f},
      {"endless", 300000, {1, 3000, 3000, 0}, 0, 1, 2, 1, 0, true, 2, 1.0f},
      {"delayed", 4500, {1, 3000, 3000, 0}, 0, 1, 2, 1, 1, false, 0, 0.0f},
      {"looped", 3000 + 3 * 4 * 3000 + 750, {1, 3000, 3000, 0}, 4, 1, 2, 1, 0, false, 1, 0.25f},
      {"before the start", 1000, {1, 3000, 3000, 0}, 0, 1, 2, 1, 0, false, 0, 0.0f},
      // Stopped half a second ago with a 2 s fade-out: at most 0.75.
      {"stopping", 7500, {0, 3000, 3000, 6000}, 0, 1, 10, 2, 0, false, 3, 0.75f},
      {"stopped", 6000 + 7000, {0, 3000, 3000, 6000}, 0, 1, 10, 2, 0, false, 0, 0.0f},
      {"stopping while fading in", 3300, {0, 3000, 3000, 3150}, 0, 1, 10, 2, 0, false, 3, 0.1f},
      {"stop not reached yet", 6000, {0, 3000, 3000, 9000}, 0, 1, 2, 1, 0, false, 2, 1.0f},
  };
  for (const Case& c : cases) {
    // The weight starts at -1, outside the valid 0..1, so a weight that was not written cannot
    // pass.
    float weight = -1, local = -1;
    const int phase = OrviChannelEnvelope(c.now, &weight, &local, c.loop, c.fade_out, c.trigger, c.fade_in,
                                          c.duration, c.delay, c.infinite);
    EXPECT_EQ(phase, c.phase) << c.what;
    EXPECT_NEAR(weight, c.weight, 1e-5) << c.what;
  }
}

TEST_F(OrviWaveformTest, VectorChannelMovesWithTimeAndReplaysFromItsSeed) {
  OrviVectorChannel channel{};
  channel.base = {1, 2, 3, 0};
  channel.velocityBase = {1, 0, 0, 0};
  channel.accelerationBase = {0, 0, 2, 0};
  OrviStream stream(1);
  // The zeroed waves have type none and scale by 1. At t = 2, x is 1 + 1 * 2 = 3 and z is 3 + 2 *
  // 4 = 11; the acceleration term has no factor of one half.
  cVector v = OrviVectorChannel::Evaluate(stream, channel, 2.0f);
  EXPECT_FLOAT_EQ(v.x, 3.0f);
  EXPECT_FLOAT_EQ(v.y, 2.0f);
  EXPECT_FLOAT_EQ(v.z, 11.0f);
  EXPECT_FLOAT_EQ(v.w, 0.0f);

  channel.variance = {1, 1, 1, 0};
  channel.wave[1] = Wave(OrviWaveform::kSquare, 1, 0, 2, 0);  // y doubled
  OrviStream a(77), b(77);
  cVector first = OrviVectorChannel::Evaluate(a, channel, 0.1f);
  cVector again = OrviVectorChannel::Evaluate(b, channel, 0.1f);
  // Compares bytes, because a replay from the same seed has to be bit-identical and not just
  // close.
  EXPECT_EQ(std::memcmp(&first, &again, sizeof(first)), 0);
  OrviStream c(77);
  // The first two draws belong to the base x and y. Velocity and acceleration also draw, but their
  // variances are 0.
  const float ux = c.Uniform();
  const float uy = c.Uniform();
  EXPECT_FLOAT_EQ(first.x, 1 + ux + 0.1f);
  EXPECT_FLOAT_EQ(first.y, (2 + uy) * 2);
}

TEST(OrviForces, SumsEveryEntryOfEveryPartScaled) {
  // Eight floats make one 32-byte entry. The 99s fill the part after the force vector and would
  // spoil the sums if they were read.
  float entries_a[2][8] = {{1, 2, 3, 99, 99, 99, 99, 99}, {0, 0, 1}};
  float entries_b[1][8] = {{-1, 1, 0}};
  OrviForces b{reinterpret_cast<const uint8_t*>(entries_b), 1, nullptr};
  OrviForces a{reinterpret_cast<const uint8_t*>(entries_a), 2, &b};
  // Starts at 9 to show that Sum overwrites out instead of adding to it.
  cVector out{9, 9, 9, 9};
  OrviForces::Sum(out, 2.0f, &a);
  EXPECT_FLOAT_EQ(out.x, 0.0f);
  // (2 + 0 + 1) * 2 = 6, with entries from both parts of the list.
  EXPECT_FLOAT_EQ(out.y, 6.0f);
  EXPECT_FLOAT_EQ(out.z, 8.0f);
  EXPECT_FLOAT_EQ(out.w, 0.0f);
  // A scale of 0 skips the list but must still clear the earlier result.
  OrviForces::Sum(out, 0.0f, &a);
  EXPECT_FLOAT_EQ(out.y, 0.0f);
}

// Red sits in the lowest byte and alpha in the highest; callers pass channels of 0..255, since
// nothing is masked.
uint32_t Rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 8 | b << 16 | a << 24; }

TEST(OrviColourRamp, BuildsAndFadesColoursWithDistance) {
  OrviColourRamp ramp{};
  ramp.count = 2;
  ramp.near = 10;
  ramp.far = 20;
  ramp.entries[0] = Rgba(0, 0, 0, 0);
  ramp.entries[1] = Rgba(128, 64, 0, 128);  // laid over key 0 completely
  OrviColourRamp::Build(&ramp);
  // 256 entries over a depth of 20 - 10 give 25.6 entries per unit of distance.
  EXPECT_FLOAT_EQ(ramp.scale, 25.6f);
  EXPECT_EQ(ramp.entries[0], Rgba(0, 0, 0, 0));
  // Entry 128 is halfway between the keys, so each channel is half that of key 1.
  EXPECT_EQ(ramp.entries[128], Rgba(64, 32, 0, 64));
  // Entry 255 is 255/256 of the way: 128 gives 127.5, which is cut to 127.
  EXPECT_EQ(ramp.entries[255], Rgba(127, 63, 0, 127));

  const uint32_t colour = Rgba(10, 20, 30, 100);
  EXPECT_EQ(OrviColourRamp::Apply(colour, ramp, 9.9f), colour);   // below near
  EXPECT_EQ(OrviColourRamp::Apply(colour, ramp, 10.0f), colour);  // entry 0: alpha 0
  // Past far: the last entry, alpha 127 of 128.
  const uint32_t far = OrviColourRamp::Apply(colour, ramp, 100.0f);
  // The red channel works out as 10 + 116 = 126, as 117 * 127 / 128 is cut to 116.
  EXPECT_EQ(far & 0xff, 10u + static_cast<uint32_t>((127 - 10) * (127.0f / 128)));
  // An entry of full alpha replaces the colour and clears its alpha.
  ramp.entries[255] = Rgba(1, 2, 3, 128);
  EXPECT_EQ(OrviColourRamp::Apply(colour, ramp, 100.0f), Rgba(1, 2, 3, 0));

  // One key: every entry is that key.
  OrviColourRamp single{};
  single.count = 1;
  single.far = 1;
  single.entries[0] = Rgba(5, 6, 7, 8);
  // A second key beyond the count; it must not reach the built entries.
  single.entries[1] = Rgba(200, 200, 200, 200);
  OrviColourRamp::Build(&single);
  EXPECT_EQ(single.entries[200], Rgba(5, 6, 7, 8));
  // A ramp without depth reads its last entry beyond near, not garbage.
  single.far = single.near = 5;
  OrviColourRamp::Build(&single);
  EXPECT_EQ(OrviColourRamp::Apply(colour, single, 6.0f), OrviColourRamp::Apply(colour, single, 1000.0f));
}

}  // namespace
