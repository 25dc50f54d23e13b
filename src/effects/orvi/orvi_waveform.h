// Small numeric services shared by every kind of effect: the waveform of an
// effect file evaluated over the six 512-entry tables, its randomised and
// smoothly re-timed forms, the fade-in / hold / fade-out envelope of effect
// channels, the randomised vector channel, and the sum of world forces.
//
// Waveform inputs come from effect files: values that are not finite or are
// far out of range are wrapped onto the tables rather than trusted. The
// tables are built once when the runtime starts; main thread only.
#ifndef ZANVIL_EFFECTS_ORVI_ORVI_WAVEFORM_H_
#define ZANVIL_EFFECTS_ORVI_ORVI_WAVEFORM_H_

#include <cstdint>

#include "effects/orvi/orvi_locator.h"
#include "effects/orvi/orvi_stream.h"
#include "framework/math/vector_maths.h"

// A WAVEFORM record of an effect file (56 bytes, little-endian).
struct OrviWaveform {
  enum Type : uint32_t {
    kNone = 0,
    kNoise = 1,
    kNoiseSmooth = 2,
    kSquare = 3,
    kSaw = 4,
    kSawInverse = 5,
    kSine = 6,
    kTriangle = 7,
  };
  static constexpr int kTableSize = 512;

  uint32_t unused;
  uint32_t TYPE;
  float BASE;
  float PHASE;
  float FREQ;
  float AMP;
  float CLAMP_MIN;
  float CLAMP_MAX;
  float BASE_VARIANCE;
  float PHASE_VARIANCE;
  float FREQ_VARIANCE;
  float AMP_VARIANCE;
  float CLAMPMIN_VARIANCE;
  float CLAMPMAX_VARIANCE;

  // AMP * table value + BASE, limited to CLAMP_MAX and then to CLAMP_MIN;
  // the table is read at (FREQ * x + PHASE) * 511 (an unknown type reads 1).
  static float Evaluate(const OrviWaveform& waveform, float x);
  // 1 for type none; otherwise AMP, BASE, CLAMP_MIN, CLAMP_MAX, FREQ and
  // PHASE each get u * their variance added, drawn from stream in that
  // order, and the copy is evaluated at x.
  static float EvaluateRandomised(const OrviWaveform& waveform, OrviStream& stream, float x);
  // With a frequency that eases towards FREQ: frequency and phase are the
  // caller's, previous_time the time of the caller's previous update. A
  // start, a gap of more than 10 s or a step back restarts them.
  static float EvaluateAtPhase(const OrviWaveform& waveform, float time, float previous_time,
                               float& frequency, float& phase);
  static void BuildTables();
  // Entry i of table type (1..7 as in Type; noise smooth reads the noise).
  static float TableValue(uint32_t type, int i);
};
static_assert(sizeof(OrviWaveform) == 56, "waveform record is 56 bytes");

// Phase of an effect channel: 0 off, 1 fading in, 2 full, 3 fading out.
// The local time (seconds since the trigger's first start, less the delay,
// wrapped by loop when loop is not 0) and the weight 0..1 come back through
// the pointers.
int OrviChannelEnvelope(uint32_t now, float* weight, float* local_time, float loop, float fade_out,
                        const OrviTrigger& trigger, float fade_in, float duration, float delay,
                        bool infinite);

// A randomised vector that moves with time (272 bytes in geometry items).
struct OrviVectorChannel {
  cVector base, variance;
  cVector velocityBase, velocityVariance;
  cVector accelerationBase, accelerationVariance;
  OrviWaveform wave[3];  // x, y, z
  uint32_t unused[2];

  // (base + u var) + (vel + u var) t + (acc + u var) t^2, component by
  // component, each scaled by the randomised waveform of its axis at t;
  // w 0. Draws base x, y, z, then velocity, acceleration, then the waves.
  static cVector Evaluate(OrviStream& stream, const OrviVectorChannel& channel, float t);
};
static_assert(sizeof(OrviVectorChannel) == 272, "vector channel is 272 bytes");

// A registered forces part: count entries of 32 bytes, each starting with a
// force vector of three floats.
struct OrviForces {
  const uint8_t* entries;
  uint32_t count;
  OrviForces* next;

  // out = scale x the sum of every entry's force over the list.
  static void Sum(cVector& out, float scale, const OrviForces* list);
};

#endif  // ZANVIL_EFFECTS_ORVI_ORVI_WAVEFORM_H_
