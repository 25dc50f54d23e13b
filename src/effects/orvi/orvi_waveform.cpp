/*
 * Turns time into numbers for effects: waveform values, channel weights, moving vectors and summed
 * forces. BuildTables must run before anything reads a table, since the arrays hold zeros until
 * then. The public evaluators turn their input into a table position and hand it to Shape, which
 * reads the table, scales and clamps. The randomised forms draw from the caller's stream, so the
 * number and order of draws are part of the result.
 */
#include "effects/orvi/orvi_waveform.h"

#include <cmath>
#include <cstring>

namespace {

constexpr int kMask = OrviWaveform::kTableSize - 1;
constexpr float kTicksToSeconds = 1.0f / 3000.0f;

float g_noise[OrviWaveform::kTableSize];
float g_saw[OrviWaveform::kTableSize];
float g_saw_inverse[OrviWaveform::kTableSize];
float g_sine[OrviWaveform::kTableSize];
float g_square[OrviWaveform::kTableSize];
float g_triangle[OrviWaveform::kTableSize];

// The index and fraction of table position b. Positions far outside the
// tables' range (or not numbers at all) are first brought into one period,
// which keeps the low bits and the fraction the same.
void Position(float b, int* index, float* fraction) {
  if (!std::isfinite(b)) b = 0.0f;
  // Converting a float beyond int's range is undefined, so large positions are folded first.
  // Taking off whole multiples of 512 leaves the masked index alone: 1048577 becomes 1.
  if (std::fabs(b) >= 1048576.0f) b = std::fmod(b, 512.0f);
  // The cast cuts towards zero, so -1.0 gives index -1, which the callers' mask turns into 511.
  const int i = static_cast<int>(b);
  *index = i;
  *fraction = b - static_cast<float>(i);
}

float Shape(const OrviWaveform& w, float b) {
  int i;
  float f;
  Position(b, &i, &f);
  float v;
  switch (w.TYPE) {
    case OrviWaveform::kNoise:
      v = g_noise[i & kMask];
      break;
    case OrviWaveform::kNoiseSmooth:
      // The neighbour's index is masked too, so entry 511 blends into entry 0 instead of reading
      // past the table.
      v = g_noise[i & kMask] + (g_noise[(i + 1) & kMask] - g_noise[i & kMask]) * f;
      break;
    case OrviWaveform::kSquare:
      v = g_square[i & kMask];
      break;
    case OrviWaveform::kSaw:
      v = g_saw[i & kMask];
      break;
    case OrviWaveform::kSawInverse:
      v = g_saw_inverse[i & kMask];
      break;
    case OrviWaveform::kSine:
      v = g_sine[i & kMask];
      break;
    case OrviWaveform::kTriangle:
      v = g_triangle[i & kMask];
      break;
    default:
      v = 1.0f;
      break;
  }
  float result = w.AMP * v + w.BASE;
  // The order decides crossed limits: with CLAMP_MAX 1 and CLAMP_MIN 4, a value of 3 drops to 1
  // and then rises to 4.
  if (result > w.CLAMP_MAX) result = w.CLAMP_MAX;
  if (result < w.CLAMP_MIN) result = w.CLAMP_MIN;
  return result;
}

}  // namespace

void OrviWaveform::BuildTables() {
  uint32_t stream = 22136;
  for (int i = 0; i < kTableSize; ++i) {
    g_noise[i] = static_cast<float>(stream) * (1.0f / 65535.0f);
    // Keeps 16 bits of state, so the noise stays in 0..1. From 22136 the next state is 22081,
    // giving entries 0.33777 and 0.33693.
    stream = (stream * 69069u + 41u) & 0xffffu;
    const float fi = static_cast<float>(i);
    g_saw[i] = fi / 511.0f;
    g_saw_inverse[i] = 1.0f - fi / 511.0f;
    g_sine[i] = 0.5f + 0.5f * std::sin(6.28319f * fi * (1.0f / 511.0f));
    g_square[i] = i <= 255 ? 1.0f : 0.0f;
    // Rises to 255/256 at entry 255, peaks at exactly 1 at entry 256 and falls to 1/256 at entry
    // 511.
    g_triangle[i] = i <= 255 ? fi / 256.0f : 1.0f - (fi - 256.0f) / 256.0f;
  }
}

float OrviWaveform::TableValue(uint32_t type, int i) {
  // Masking lets an index outside 0..511, negative ones included, wrap instead of reading out of
  // bounds.
  i &= kMask;
  switch (type) {
    case kNoise:
    case kNoiseSmooth:
      return g_noise[i];
    case kSquare:
      return g_square[i];
    case kSaw:
      return g_saw[i];
    case kSawInverse:
      return g_saw_inverse[i];
    case kSine:
      return g_sine[i];
    case kTriangle:
      return g_triangle[i];
    default:
      return 1.0f;
  }
}

float OrviWaveform::Evaluate(const OrviWaveform& waveform, float x) {
  return Shape(waveform, (waveform.FREQ * x + waveform.PHASE) * 511.0f);
}

float OrviWaveform::EvaluateRandomised(const OrviWaveform& waveform, OrviStream& stream, float x) {
  // Returns before any draw, so a waveform without a type leaves the stream where it was and later
  // draws do not shift.
  if (waveform.TYPE == kNone) return 1.0f;
  OrviWaveform w = waveform;
  w.AMP += stream.Uniform() * waveform.AMP_VARIANCE;
  w.BASE += stream.Uniform() * waveform.BASE_VARIANCE;
  w.CLAMP_MIN += stream.Uniform() * waveform.CLAMPMIN_VARIANCE;
  w.CLAMP_MAX += stream.Uniform() * waveform.CLAMPMAX_VARIANCE;
  w.FREQ += stream.Uniform() * waveform.FREQ_VARIANCE;
  w.PHASE += stream.Uniform() * waveform.PHASE_VARIANCE;
  return Evaluate(w, x);
}

float OrviWaveform::EvaluateAtPhase(const OrviWaveform& waveform, float time, float previous_time,
                                    float& frequency, float& phase) {
  // Adding up frequency times elapsed keeps the phase continuous while the frequency changes. With
  // frequency 2, FREQ 4 and 0.025 s elapsed, the frequency becomes 3 and the phase grows by 0.075.
  const float elapsed = time - previous_time;
  if (time < 0.000001f || elapsed > 10.0f || elapsed < 0.0f) {
    frequency = waveform.FREQ;
    phase = frequency * time;
  } else {
    frequency += (waveform.FREQ - frequency) * 20.0f * elapsed;
    phase += frequency * elapsed;
  }
  // At 512 entries per unit, a whole unit of phase is one full table period and lands on the same
  // entry.
  return Shape(waveform, (waveform.PHASE + phase) * 512.0f);
}

int OrviChannelEnvelope(uint32_t now, float* weight, float* local_time, float loop, float fade_out,
                        const OrviTrigger& trigger, float fade_in, float duration, float delay,
                        bool infinite) {
  // The signed difference makes a start in the future negative instead of huge, and it survives
  // the tick counter wrapping.
  float local = static_cast<float>(static_cast<int32_t>(now - trigger.firstStart)) * kTicksToSeconds - delay;
  float w = 0.0f;
  int phase = 0;
  if (local >= 0.0f) {
    if (loop != 0.0f) local = std::fmod(local, loop);
    // With a fade-in of 0 this test fails for local >= 0, so the division by zero is not reached.
    // The fade-out test below works the same way.
    if (local < fade_in) {
      w = local / fade_in;
      phase = 1;
    } else {
      const float held = local - fade_in;
      if (held < duration || infinite) {
        w = 1.0f;
        phase = 2;
      } else if (held - duration < fade_out) {
        w = 1.0f - (held - duration) / fade_out;
        phase = 3;
      }
    }
  }
  // A stop caps the weight rather than replacing it. At 0.1 into a fade-in, with a stop tail of
  // 0.975, the weight stays 0.1 but the phase becomes 3. A stop time still ahead changes nothing,
  // and an infinite channel ends here too.
  if (trigger.on == 0) {
    const float stopped = static_cast<float>(static_cast<int32_t>(now - trigger.stopTime)) * kTicksToSeconds;
    if (stopped >= 0.0f) {
      if (stopped < fade_out && phase != 0) {
        const float tail = 1.0f - stopped / fade_out;
        if (tail < w) w = tail;
        phase = 3;
      } else {
        w = 0.0f;
        phase = 0;
      }
    }
  }
  if (weight != nullptr) *weight = w;
  if (local_time != nullptr) *local_time = local;
  return phase;
}

cVector OrviVectorChannel::Evaluate(OrviStream& stream, const OrviVectorChannel& channel, float t) {
  const float* base = &channel.base.x;
  const float* base_var = &channel.variance.x;
  const float* vel = &channel.velocityBase.x;
  const float* vel_var = &channel.velocityVariance.x;
  const float* acc = &channel.accelerationBase.x;
  const float* acc_var = &channel.accelerationVariance.x;
  float v[3];
  // Separate loops keep the draw order. Merging them would give components different draws and
  // change what a seed replays.
  for (int i = 0; i < 3; ++i) v[i] = base[i] + stream.Uniform() * base_var[i];
  for (int i = 0; i < 3; ++i) v[i] += (vel[i] + stream.Uniform() * vel_var[i]) * t;
  for (int i = 0; i < 3; ++i) v[i] += (acc[i] + stream.Uniform() * acc_var[i]) * t * t;
  for (int i = 0; i < 3; ++i) v[i] *= OrviWaveform::EvaluateRandomised(channel.wave[i], stream, t);
  return {v[0], v[1], v[2], 0.0f};
}

void OrviForces::Sum(cVector& out, float scale, const OrviForces* list) {
  out = {0, 0, 0, 0};
  // out is already zero here, so a scale of 0 still leaves a defined result.
  if (scale == 0.0f) return;
  for (const OrviForces* forces = list; forces != nullptr; forces = forces->next) {
    for (uint32_t i = 0; i < forces->count; ++i) {
      float f[3];
      // The entries are plain bytes with no promised float alignment, so the three floats are
      // copied out rather than read through a cast pointer.
      std::memcpy(f, forces->entries + size_t{i} * 32, sizeof(f));
      out.x += f[0] * scale;
      out.y += f[1] * scale;
      out.z += f[2] * scale;
    }
  }
}
