/*
 * Works out what a particle looks like at a given time from its seed and birth time, and manages
 * the buckets of eight slots that hold those births. No particle is stepped from frame to frame:
 * Place notes a birth, and Collect hands each live slot's seed to Evaluate, which repeats the same
 * random draws in the same order and computes the state for the current time. The number and order
 * of draws is therefore part of an effect's look. Behaviours go through Prepare first, since
 * Evaluate reads the colour range and step list it derives.
 */
#include "effects/particles/particles.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "effects/orvi/orvi_stream.h"
#include "effects/orvi/orvi_waveform.h"
#include "framework/math/packed_colour.h"
#include "framework/memory/memory_map.h"

namespace {

// Times are kept as whole ticks, 3000 to one unit of age, so 6000 ticks give an age of 2.
constexpr float kTick = 1.0f / 3000.0f;

// Channel 0 is the lowest byte and channel 3, the highest, is alpha.
float Channel(uint32_t colour, int i) { return static_cast<float>((colour >> (8 * i)) & 0xff); }

uint32_t WithAlpha(uint32_t colour, uint32_t alpha) { return (colour & 0x00ffffffu) | (alpha << 24); }

// Goes through OrviChannelByte, so a factor above 1 stops at 255 and a negative or NaN one gives
// 0; alpha 200 with factor 0.5 gives 100.
uint32_t ScaleAlpha(uint32_t colour, float factor) {
  return WithAlpha(colour, OrviChannelByte(Channel(colour, 3) * factor));
}

// base + u * variance per component, three draws.
cVector Draw3(OrviStream& s, const OefVec4& base, const OefVec4& variance) {
  // The draws are separate statements so that x, y and z take them in this order on any compiler.
  cVector v;
  v.x = base.x + s.Uniform() * variance.x;
  v.y = base.y + s.Uniform() * variance.y;
  v.z = base.z + s.Uniform() * variance.z;
  v.w = 0;
  return v;
}

// (base + u var) + (vel + u var) t + (acc + u var) t^2 for the three axes.
cVector Quadratic3(OrviStream& s, const OefVec4* pairs, float t) {
  // Reads six vectors in a row from the pointer: base and variance of the value, its velocity and
  // its acceleration. Callers pass the first field of such a run, so those record fields must stay
  // adjacent. Takes nine draws.
  const cVector a = Draw3(s, pairs[0], pairs[1]);
  const cVector b = Draw3(s, pairs[2], pairs[3]);
  const cVector c = Draw3(s, pairs[4], pairs[5]);
  return cVector{a.x + b.x * t + c.x * t * t, a.y + b.y * t + c.y * t * t, a.z + b.z * t + c.z * t * t, 0};
}

// Takes three draws where Quadratic3 takes nine, so exchanging one for the other shifts the random
// numbers of whatever is evaluated later.
float QuadraticZ(OrviStream& s, const OefVec4* pairs, float t) {
  const float a = pairs[0].z + s.Uniform() * pairs[1].z;
  const float b = pairs[2].z + s.Uniform() * pairs[3].z;
  const float c = pairs[4].z + s.Uniform() * pairs[5].z;
  return a + b * t + c * t * t;
}

float QuadraticX(OrviStream& s, const OefVec4* pairs, float t) {
  const float a = pairs[0].x + s.Uniform() * pairs[1].x;
  const float b = pairs[2].x + s.Uniform() * pairs[3].x;
  const float c = pairs[4].x + s.Uniform() * pairs[5].x;
  return a + b * t + c * t * t;
}

struct Motion {
  cVector p0, v, a;
};

cVector Move(const OrviParticleBehaviour& b, const Motion& m, const cVector& forces, float t) {
  cVector p;
  const float k = b.DRAG_FACTOR;
  float* out = &p.x;
  const float* p0 = &m.p0.x;
  const float* v = &m.v.x;
  const float* a = &m.a.x;
  const float* f = &forces.x;
  // The drag formula divides by k squared, so a very small factor uses the plain quadratic
  // instead.
  const bool drag = (b.flags & kDoDrag) != 0 && k > 0.005f;
  const float decay = drag ? 1.0f - std::exp(-k * t) : 0.0f;
  for (int i = 0; i < 3; ++i) {
    // With drag this is the path whose velocity starts at v and settles at 2a/k. The 2a matches
    // the plain branch, where a is multiplied by t squared without a half. With a = 0, k = 1 and v
    // = 2 the particle nears p0 + 2 and goes no further.
    float value = drag ? p0[i] + (2 * a[i] / k) * t + ((k * v[i] - 2 * a[i]) / (k * k)) * decay
                       : p0[i] + v[i] * t + a[i] * t * t;
    // The emitter's forces are added after scaling, so SCALE does not change their effect.
    out[i] = value * b.SCALE + f[i] * t * t;
  }
  p.w = 1;
  return p;
}

void RotateByAngles(cVector& p, const cMatrix& r) {
  // Works from a copy because each output component needs all three old ones. The point is a row
  // vector and the matrix's translation is not applied.
  const cVector q = p;
  p.x = q.x * r.m[0][0] + q.y * r.m[1][0] + q.z * r.m[2][0];
  p.y = q.x * r.m[0][1] + q.y * r.m[1][1] + q.z * r.m[2][1];
  p.z = q.x * r.m[0][2] + q.y * r.m[1][2] + q.z * r.m[2][2];
}

bool IsTilt(uint32_t shape) {
  return shape == kShapeTilt || shape == kShapeRibbonTilt || shape == kShapeTilt2;
}
bool IsRibbon(const OrviParticleDescriptor* d) { return (d->flags & kRibbonRuntimeFlag) != 0; }

float RibbonInterval(const OrviParticleBehaviour& b) {
  // Uses the highest rate the behaviour can reach, and the floor of 0.1 keeps the interval at 10
  // or less. A rate of 20 gives 0.05.
  const float rate = b.EMISSION_RATE_BASE + b.EMISSION_RATE_VARIANCE;
  return 1.0f / (rate > 0.1f ? rate : 0.1f);
}

const OrviWaveform* Wave(const uint8_t* block, const OrviParticleBehaviour& b, uint32_t slot) {
  return OefAt<OrviWaveform>(block, b.waves[slot]);
}

uint32_t StepColour(const OrviParticleBehaviour& b, float x) {
  // Stays within the four entries of the step arrays whatever the count says.
  const uint32_t n = std::min<uint32_t>(b.stepCount, 4);
  uint32_t k = 0;
  while (k < n && b.stepTime[k] < x) ++k;
  // Before the first step and after the last the end colour holds. Between them the two neighbours
  // are mixed: steps at 0.2 and 0.6 with x = 0.3 give a share of 0.25. The times have to rise for
  // the search to find the right pair.
  if (k == 0) return b.stepColour[0];
  if (k == n) return b.stepColour[n - 1];
  const float span = b.stepTime[k] - b.stepTime[k - 1];
  // Written as a negated test so that a NaN span is caught as well and the later colour is
  // returned unmixed.
  if (!(span > 0)) return b.stepColour[k];
  PackedColour out;
  return BlendColours(b.stepColour[k - 1], b.stepColour[k], (x - b.stepTime[k - 1]) / span, out);
}

// Bounds of p0 + v t + a t^2 over t in [0, life] for the extremes of the
// base and variance pairs, axis by axis.
void RangeOf(float p0lo, float p0hi, float vlo, float vhi, float alo, float ahi, float life, float* lo,
             float* hi) {
  *lo = 1e30f;
  *hi = -1e30f;
  // For a fixed time the value is linear in p, v and a, so its extremes lie at the eight
  // combinations of their ends.
  for (float p : {p0lo, p0hi}) {
    for (float v : {vlo, vhi}) {
      for (float a : {alo, ahi}) {
        float ts[3] = {0, life, 0};
        int n = 2;
        if (a != 0) {
          // The curve can also peak inside the life, where v + 2at = 0. With p = 0, v = 4, a = -1
          // and life 3 the ends give 0 and 3, but the turn at t = 2 gives 4.
          const float turn = -v / (2 * a);
          if (turn > 0 && turn < life) ts[n++] = turn;
        }
        for (int i = 0; i < n; ++i) {
          const float value = p + v * ts[i] + a * ts[i] * ts[i];
          *lo = std::min(*lo, value);
          *hi = std::max(*hi, value);
        }
      }
    }
  }
}

float Finite(float v) { return std::isfinite(v) ? v : 0.0f; }

}  // namespace

uint32_t OrviChannelByte(float value) {
  // The negated test sends NaN to 0 along with negative values, before the cast, which would be
  // undefined for them. Fractions are cut off, so 254.9 gives 254.
  if (!(value > 0)) return 0;
  if (value >= 255) return 255;
  return static_cast<uint32_t>(value);
}

// ---------------------------------------------------------------------------
// Behaviour records

void OrviParticleBehaviourOps::Prepare(OrviParticleBehaviour* b) {
  // Splits the two colours per channel into a lower value and a distance for the random modes.
  // Channels of 0x80 and 0x40 give a minimum of 0x40, a range of 0x40 and a signed difference of
  // -64.
  uint32_t lo = 0, range = 0;
  for (int i = 0; i < 4; ++i) {
    const uint32_t c0 = (b->RGBA0 >> (8 * i)) & 0xff, c1 = (b->RGBA1 >> (8 * i)) & 0xff;
    b->colourDiff[i] = static_cast<float>(c1) - static_cast<float>(c0);
    lo |= std::min(c0, c1) << (8 * i);
    range |= (std::max(c0, c1) - std::min(c0, c1)) << (8 * i);
  }
  b->colourMin = lo;
  b->colourRange = range;
  // Packs the enabled steps to the front in their given order, so steps 0 and 2 become entries 0
  // and 1 and StepColour needs no flags.
  b->stepCount = 0;
  for (uint32_t k = 0; k < 4; ++k) {
    if ((b->flags & (kDoColourStep0 << k)) == 0) continue;
    b->stepColour[b->stepCount] = b->COLOUR[k];
    b->stepTime[b->stepCount] = b->COLOUR_TIME[k];
    ++b->stepCount;
  }
  // A factor near zero gets inverses of 0 rather than huge ones.
  if (b->DRAG_FACTOR > 0.0005f) {
    b->dragInverse = 1.0f / b->DRAG_FACTOR;
    b->dragInverseSquared = b->dragInverse * b->dragInverse;
  } else {
    b->dragInverse = b->dragInverseSquared = 0;
  }
  // Bounding radius over the longest life.
  const float life = std::max(0.0f, Finite(b->LIFE_BASE + b->LIFE_VARIANCE));
  // The vectors are read as arrays from x on, which relies on x, y and z being adjacent floats.
  const float* pb = &b->POS_BASE.x;
  const float* pv = &b->POS_VARIANCE.x;
  const float* vb = &b->VEL_BASE.x;
  const float* vv = &b->VEL_VARIANCE.x;
  const float* ab = &b->ACC_BASE.x;
  const float* av = &b->ACC_VARIANCE.x;
  float lower[3], upper[3];
  for (int i = 0; i < 3; ++i) {
    // A variance may be negative, so either end of a pair can be the lower one: base 5 with
    // variance -2 spans 3 to 5.
    RangeOf(std::min(pb[i], pb[i] + pv[i]), std::max(pb[i], pb[i] + pv[i]), std::min(vb[i], vb[i] + vv[i]),
            std::max(vb[i], vb[i] + vv[i]), std::min(ab[i], ab[i] + av[i]), std::max(ab[i], ab[i] + av[i]),
            life, &lower[i], &upper[i]);
  }
  float smallest = 1e30f, largest = -1e30f;
  // Without the xyz flag the size is evaluated from the x fields alone, so only that axis is
  // measured.
  const int axes = (b->flags & kDoSizeXyz) != 0 ? 3 : 1;
  float sizeLo[3], sizeHi[3];
  const float* sb = &b->SIZEXYZ_BASE.x;
  const float* sv = &b->SIZEXYZ_VARIANCE.x;
  const float* svb = &b->SIZEXYZ_VEL_BASE.x;
  const float* svv = &b->SIZEXYZ_VEL_VARIANCE.x;
  const float* sab = &b->SIZEXYZ_ACC_BASE.x;
  const float* sav = &b->SIZEXYZ_ACC_VARIANCE.x;
  for (int i = 0; i < axes; ++i) {
    RangeOf(std::min(sb[i], sb[i] + sv[i]), std::max(sb[i], sb[i] + sv[i]), std::min(svb[i], svb[i] + svv[i]),
            std::max(svb[i], svb[i] + svv[i]), std::min(sab[i], sab[i] + sav[i]),
            std::max(sab[i], sab[i] + sav[i]), life, &sizeLo[i], &sizeHi[i]);
  }
  if (axes == 1) {
    smallest = sizeLo[0];
    largest = sizeHi[0];
  } else {
    smallest = std::sqrt(sizeLo[0] * sizeLo[0] + sizeLo[1] * sizeLo[1] + sizeLo[2] * sizeLo[2]);
    largest = std::sqrt(sizeHi[0] * sizeHi[0] + sizeHi[1] * sizeHi[1] + sizeHi[2] * sizeHi[2]);
  }
  float lowLength = 0, highLength = 0;
  for (int i = 0; i < 3; ++i) {
    const float l = lower[i] + smallest, h = upper[i] + largest;
    lowLength += l * l;
    highLength += h * h;
  }
  // Evaluate scales both positions and sizes by SCALE, so it is applied once here to the longer of
  // the two lengths. A result that overflowed or is NaN becomes 0.
  b->RADIUS = Finite(b->SCALE * std::sqrt(std::max(lowLength, highLength)));
}

void OrviParticleBehaviourOps::Blend(OrviParticleBehaviour* out, const OrviParticleBehaviour& first,
                                     const OrviParticleBehaviour& second, float f) {
  // The output's own values for these two fields are held here and put back at the end, so neither
  // input decides them.
  const float keepClone = out->CLONE_SCALEIN_TIME;
  const uint32_t keepClamp = out->EMISSION_CLAMP_VARIANCE;
  auto lerp = [f](float a, float b) { return a + (b - a) * f; };
  const auto* a = reinterpret_cast<const OefVec4*>(&first);
  const auto* b = reinterpret_cast<const OefVec4*>(&second);
  auto* o = reinterpret_cast<OefVec4*>(out);
  // Treats the first 27 vectors of the record, 432 bytes, as plain floats. A field that is not a
  // float must not be moved into that stretch.
  for (int i = 0; i < 27; ++i) {
    o[i] = OefVec4{lerp(a[i].x, b[i].x), lerp(a[i].y, b[i].y), lerp(a[i].z, b[i].z), lerp(a[i].w, b[i].w)};
  }
  for (int i = 0; i < 4; ++i) {
    out->colourDiff[i] = lerp(first.colourDiff[i], second.colourDiff[i]);
    out->COLOUR_TIME[i] = lerp(first.COLOUR_TIME[i], second.COLOUR_TIME[i]);
  }
  PackedColour tmp;
  out->RGBA0 = BlendColours(first.RGBA0, second.RGBA0, f, tmp);
  out->RGBA1 = BlendColours(first.RGBA1, second.RGBA1, f, tmp);
  out->colourRange = BlendColours(first.colourRange, second.colourRange, f, tmp);
  for (int i = 0; i < 4; ++i) out->COLOUR[i] = BlendColours(first.COLOUR[i], second.COLOUR[i], f, tmp);
  const float* fa[] = {&first.ALPHA_FADEIN,
                       &first.ALPHA_FADEOUT,
                       &first.CELL_SIZE,
                       &first.DRAG_FACTOR,
                       &first.MASS,
                       &first.EMISSION_RATE_BASE,
                       &first.EMISSION_RATE_VARIANCE,
                       &first.LIFE_BASE,
                       &first.LIFE_VARIANCE,
                       &first.SCALE,
                       &first.END_ON_ALPHA_FADE,
                       &first.END_ON_SCALE,
                       &first.END_ON_START_ANGLE,
                       &first.END_ON_END_ANGLE,
                       &first.TIME_SCALE,
                       &first.TIME_SCALE_VARIANCE,
                       &first.EMITTER_VEL_WEIGHT,
                       &first.PARTICLE_TINT_AMOUNT};
  const auto base = reinterpret_cast<const uint8_t*>(&first);
  for (const float* field : fa) {
    // The field's distance from the start of the first record finds the same field in the second
    // and in the output, so one list serves all three.
    const size_t offset = reinterpret_cast<const uint8_t*>(field) - base;
    float va, vb;
    std::memcpy(&va, reinterpret_cast<const uint8_t*>(&first) + offset, 4);
    std::memcpy(&vb, reinterpret_cast<const uint8_t*>(&second) + offset, 4);
    const float v = lerp(va, vb);
    std::memcpy(reinterpret_cast<uint8_t*>(out) + offset, &v, 4);
  }
  // Counts, flags, modes and waveform references have no meaningful halfway value, so they come
  // together from one side; at f = 0.5 that is the second.
  const OrviParticleBehaviour& pick = f >= 0.5f ? second : first;
  out->stepCount = pick.stepCount;
  out->EMISSION_COUNT_CLAMP = pick.EMISSION_COUNT_CLAMP;
  out->flags = pick.flags;
  out->RGBA_VARIANCE_MODE = pick.RGBA_VARIANCE_MODE;
  out->RIBBON_PARTICLE_COUNT = pick.RIBBON_PARTICLE_COUNT;
  std::memcpy(out->waves, pick.waves, sizeof(out->waves));
  out->CLONE_SCALEIN_TIME = keepClone;
  out->EMISSION_CLAMP_VARIANCE = keepClamp;
  // Runs last because it needs the final flags, colours and ranges. It also works out colourDiff,
  // colourRange and stepCount afresh, replacing the values set above.
  Prepare(out);
}

// ---------------------------------------------------------------------------
// Evaluation

int OrviParticle::Evaluate(const OrviEmitter* emitter, OrviParticleState* out, const cMatrix& frame,
                           uint32_t seed, uint32_t birth, const OrviParticleDescriptor* d, bool released) {
  const uint8_t* block = emitter->block;
  const OrviParticleBehaviour* bp = Behaviour(block, d);
  if (bp == nullptr) return 0;
  const OrviParticleBehaviour& b = *bp;
  const uint32_t now = OrviRuntime::Get().currentTime();
  // The seed is the same on each call for one particle, so these draws repeat. A draw added,
  // removed or moved changes what follows it.
  OrviStream s(seed);
  // The unsigned difference survives a wrap of the clock: a birth at 0xFFFFFFFB and a time of 5
  // are 10 ticks apart. A birth in the future comes out negative and is turned away below.
  float age = static_cast<float>(static_cast<int32_t>(now - birth)) * kTick;
  const float life = b.LIFE_BASE + s.Uniform() * b.LIFE_VARIANCE;
  // Also stops a NaN life, and keeps the division by life further down from meeting zero.
  if (!(life > 0)) return 0;
  const bool ribbon = IsRibbon(d);
  out->position.w = 1;
  if (ribbon) {
    // A ribbon particle lasts one interval beyond its life. Until it is released it stays at age 0
    // and position.w carries its progress through the interval: age 0.025 of 0.05 gives 0.5.
    const float interval = RibbonInterval(b);
    if (age > life + interval || age < 0) return 0;
    if (!released) {
      out->position.w = age / interval;
      age = 0;
    }
  } else if (age > life || age < 0) {
    return 0;
  }
  const float timeScale = b.TIME_SCALE + s.Uniform() * b.TIME_SCALE_VARIANCE;
  float t = age * timeScale;
  // The life test above used the unscaled age; from here on the motion follows the scaled time,
  // running back from life if reversed.
  if ((b.flags & kDoReverse) != 0) t = life - t;
  const uint32_t bit1 = s.Bit();
  const uint32_t bit2 = s.Bit();
  // Bit 0 and bit 1 are random and bit 2 tells that the particle was released, so 1, 0 and
  // released make 5. The value is stored only after second has had its last change.
  const float bits = static_cast<float>(bit1 | (bit2 << 1) | (released ? 4u : 0u));
  float normalised = t / life;

  // Braced initialisers are evaluated from left to right, so position, velocity and acceleration
  // take their draws in that order.
  Motion m{Draw3(s, b.POS_BASE, b.POS_VARIANCE), Draw3(s, b.VEL_BASE, b.VEL_VARIANCE),
           Draw3(s, b.ACC_BASE, b.ACC_VARIANCE)};
  // Multiplies by the rows of the frame, the transpose of the usual product. For a pure rotation
  // that is the inverse and brings a world acceleration into the frame's own axes.
  if ((d->flags & kDoWorldAcc) != 0) {
    const cVector w = m.a;
    m.a.x = w.x * frame.m[0][0] + w.y * frame.m[0][1] + w.z * frame.m[0][2];
    m.a.y = w.x * frame.m[1][0] + w.y * frame.m[1][1] + w.z * frame.m[1][2];
    m.a.z = w.x * frame.m[2][0] + w.y * frame.m[2][1] + w.z * frame.m[2][2];
  }
  // The frame's fourth column holds the emitter velocity, which Place has already expressed in the
  // frame's axes.
  if ((b.flags & kDoInheritVel) != 0) {
    m.v.x += frame.m[0][3] * b.EMITTER_VEL_WEIGHT;
    m.v.y += frame.m[1][3] * b.EMITTER_VEL_WEIGHT;
    m.v.z += frame.m[2][3] * b.EMITTER_VEL_WEIGHT;
  }
  if ((b.flags & kDoRadial) != 0) {
    cVector dir{2 * s.Uniform() - 1, 2 * s.Uniform() - 1, 2 * s.Uniform() - 1, 0};
    const float length = std::sqrt(dir.x * dir.x + dir.y * dir.y + dir.z * dir.z);
    // Three draws that give a zero vector would divide by zero, so the direction then stays zero.
    if (length > 0) dir = cVector{dir.x / length, dir.y / length, dir.z / length, 0};
    m.p0 = cVector{m.p0.x + dir.x * b.RING_RADIUS.x, m.p0.y + dir.y * b.RING_RADIUS.y,
                   m.p0.z + dir.z * b.RING_RADIUS.z, 0};
    m.v = cVector{m.v.x * dir.x, m.v.y * dir.y, m.v.z * dir.z, 0};
    m.a = cVector{m.a.x * dir.x, m.a.y * dir.y, m.a.z * dir.z, 0};
  }
  out->second = m.p0;
  out->position = [&] {
    cVector p = Move(b, m, emitter->forces, t);
    // Move sets w to 1, which would lose the ribbon progress stored earlier.
    p.w = out->position.w;
    return p;
  }();
  const bool tilt = IsTilt(d->SHAPE);
  // A tilted shape gets a second point slightly further along the same path, so the pair gives its
  // direction of travel. The rotation below has to turn both alike.
  if (tilt) out->second = Move(b, m, emitter->forces, t + 0.05f);
  if ((b.flags & kDoOffsetRot) != 0) {
    const cVector angles = Quadratic3(s, &b.OFFSETROTXYZ_BASE, t);
    cMatrix r;
    cMatrix::SetRotationFromAngles(r, angles);
    RotateByAngles(out->position, r);
    if (tilt) RotateByAngles(out->second, r);
  }
  for (uint32_t axis = 0; axis < 3; ++axis) {
    // Slots 0 to 2 belong to x, y and z, in step with the flag bits counted up from kDoWaveX.
    const OrviWaveform* wave = Wave(block, b, axis);
    if ((b.flags & (kDoWaveX << axis)) == 0 || wave == nullptr) continue;
    const float value = OrviWaveform::Evaluate(*wave, t);
    (&out->position.x)[axis] *= value;
    (&out->second.x)[axis] *= value;
  }
  if (d->SHAPE == kShapeAxis || d->SHAPE == kShapeRibbonAxis) {
    out->second = cVector{out->position.x + b.AXIS_BASE.x, out->position.y + b.AXIS_BASE.y,
                          out->position.z + b.AXIS_BASE.z, 0};
  }
  out->second.w = bits;

  out->rotation[0] = out->rotation[1] = out->rotation[2] = 0;
  // Rotation about z alone takes precedence over the three-axis form when both flags are set.
  if ((b.flags & kDoRotate) != 0) {
    out->rotation[2] = QuadraticZ(s, &b.ROTXYZ_BASE, t);
  } else if ((b.flags & kDoRotXyz) != 0) {
    const cVector r = Quadratic3(s, &b.ROTXYZ_BASE, t);
    out->rotation[0] = r.x;
    out->rotation[1] = r.y;
    out->rotation[2] = r.z;
  }
  if ((b.flags & kDoSizeXyz) != 0) {
    const cVector size = Quadratic3(s, &b.SIZEXYZ_BASE, t);
    out->size[0] = size.x * b.SCALE;
    out->size[1] = size.y * b.SCALE;
    out->size[2] = size.z * b.SCALE;
  } else {
    const float size = QuadraticX(s, &b.SIZEXYZ_BASE, t) * b.SCALE;
    out->size[0] = out->size[1] = out->size[2] = size;
    // Keeps the proportions of the base size: a base of 2, 4, 1 and a size of 3 give 3, 6, 1.5. A
    // zero x base has no proportion to keep and leaves the size uniform.
    if ((b.flags & kDoProportional) != 0 && b.SIZEXYZ_BASE.x != 0) {
      out->size[1] = size * b.SIZEXYZ_BASE.y / b.SIZEXYZ_BASE.x;
      out->size[2] = size * b.SIZEXYZ_BASE.z / b.SIZEXYZ_BASE.x;
    }
  }

  uint32_t colour = b.RGBA0;
  if (b.RGBA_VARIANCE_MODE == 1) {
    // Each channel lands between its minimum and minimum + range, a random
    // share of the range on top, clamped at full.
    PackedColour spread;
    ColourModulate(s.Next(), b.colourRange, spread);
    ColourAddSaturate(b.colourMin, spread, colour);
  } else if (b.RGBA_VARIANCE_MODE == 2) {
    // One draw serves all four channels, so the colour stays on the line between the two ends,
    // whereas mode 1 varies the channels separately. A channel of 100 with difference -50 and u =
    // 0.5 gives 75.
    const float u = s.Uniform();
    colour = 0;
    for (int i = 0; i < 4; ++i)
      colour |= OrviChannelByte(Channel(b.RGBA0, i) + u * b.colourDiff[i]) << (8 * i);
  }
  const OrviInstanceContext* context = emitter->context;
  if (b.PARTICLE_TINT_AMOUNT > 0.0001f && context != nullptr) {
    PackedColour tinted, blended;
    ColourModulate(colour, context->particleTint, tinted);
    BlendColours(colour, tinted, b.PARTICLE_TINT_AMOUNT, blended);
    // The tint changes only the colour channels; alpha is put back from before the blend.
    colour = WithAlpha(blended, colour >> 24);
  }
  if (context != nullptr && context->fade > 0) colour = ScaleAlpha(colour, 1.0f - context->fade);
  if (b.stepCount > 0) {
    PackedColour tmp;
    ColourModulateInPlace(colour, StepColour(b, normalised), tmp);
  }
  // Starts again from RGBA0, alpha included, and replaces the colour built up so far. The alpha
  // wave and the life fades come later and still apply to it.
  if (const OrviWaveform* wave = Wave(block, b, kWaveRgb); wave != nullptr && (b.flags & kDoWaveRgb) != 0) {
    const float value = OrviWaveform::Evaluate(*wave, t);
    PackedColour scaled;
    ColourScaleByte(b.RGBA0, static_cast<uint8_t>(OrviChannelByte(255 * value)), scaled);
    colour = WithAlpha(scaled, b.RGBA0 >> 24);
  }
  if (const OrviWaveform* wave = Wave(block, b, kWaveAlpha);
      wave != nullptr && (b.flags & kDoWaveAlpha) != 0) {
    colour = ScaleAlpha(colour, OrviWaveform::Evaluate(*wave, t));
  }
  // A ribbon can outlast its life by one interval, so the share is held at 1 for the fades and the
  // frame choice.
  if (ribbon && t > life) normalised = 1;
  if (normalised < b.ALPHA_FADEIN) {
    // With ALPHA_FADEIN at 0.2, a share of 0.05 gives a quarter of the alpha.
    colour = ScaleAlpha(colour, normalised / b.ALPHA_FADEIN);
  } else if (normalised > b.ALPHA_FADEOUT && b.ALPHA_FADEOUT < 1) {
    // With ALPHA_FADEOUT at 0.8, a share of 0.9 gives half the alpha. The test for less than 1
    // keeps the divisor from being zero.
    colour = ScaleAlpha(colour, 1.0f - (normalised - b.ALPHA_FADEOUT) / (1.0f - b.ALPHA_FADEOUT));
  }
  out->colour = colour;

  out->frame = 0;
  const OrviMaterial* material = Material(block, d);
  if (material != nullptr) {
    const float frames = static_cast<float>(material->frameCount == 0 ? 1 : material->frameCount);
    if ((material->flags & kFlagMultiFrame) == 0) {
      if ((d->flags & kMeshChoiceRuntimeFlag) != 0 && material->meshCount > 1) {
        const float u = s.Uniform();
        uint32_t mesh = 0;
        // The shares have to be running totals: with 0.25, 0.5 and 1, a draw of 0.4 picks mesh 1.
        // The last mesh is taken if no total exceeds the draw.
        while (mesh + 1 < std::min<uint32_t>(material->meshCount, 5) && !(material->meshShare[mesh] > u))
          ++mesh;
        out->frame = static_cast<float>(mesh);
      }
    } else {
      const int64_t draw = s.Next() & 0xffff;
      // Scales a 16-bit draw to the variance and rounds, so the offset can reach the variance
      // itself: draw 65535 with variance 4 gives 4. The product is taken in 64 bits so that a
      // large variance does not overflow it.
      const float f0 =
          static_cast<float>(material->FRAME_BASE + ((draw * material->FRAME_VARIANCE + 0x8000) >> 16));
      if ((material->flags & kFlagUvAnimNormalise) != 0) {
        // Blending also needs the frame after the current one, so the span ends one frame earlier:
        // from frame 0 of 8 it runs to 7 instead of 8.
        const float span = (material->flags & kFlagInterFrameBlend) != 0 ? frames - f0 - 1 : frames - f0;
        out->frame = span * normalised + f0;
      } else {
        const float f = material->FPS * t + f0;
        // A strip played once holds its last frame, while others wrap: frame position 15 of 8
        // becomes 7.
        if ((material->flags & kFlagPlayOnce) != 0 && f >= frames) {
          out->frame = frames - 1;
        } else {
          out->frame = std::fmod(f, frames);
        }
      }
    }
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Buckets

ParticleBucketManager& ParticleBucketManager::Get() {
  static ParticleBucketManager manager;
  return manager;
}

bool ParticleBucketManager::Init(MemoryPartition* partition) {
  // Gives back the arrays of an earlier Init before new ones are made.
  Shutdown();
  if (partition == nullptr) return false;
  partition_ = partition;
  buckets_ = static_cast<OrviParticleBucket*>(partition->Allocate(
      sizeof(OrviParticleBucket) * kBuckets, "zorm_orvi/dev/orviruntime/include/ParticleBucketManager", 41));
  births_ = static_cast<uint32_t*>(partition->Allocate(
      sizeof(uint32_t) * kBuckets * 8, "zorm_orvi/dev/orviruntime/include/ParticleBucketManager", 42));
  if (buckets_ == nullptr || births_ == nullptr) {
    // Either allocation may have succeeded; partition_ is already set, so Shutdown can free the
    // one that did.
    Shutdown();
    return false;
  }
  std::memset(buckets_, 0, sizeof(OrviParticleBucket) * kBuckets);
  std::memset(births_, 0, sizeof(uint32_t) * kBuckets * 8);
  std::memset(map_, 0, sizeof(map_));
  free_ = nullptr;
  // Pushing from the last bucket down leaves bucket 0 at the head of the free list. Each bucket
  // gets eight birth times of its own from the shared array.
  for (uint32_t i = kBuckets; i-- > 0;) {
    OrviParticleBucket& b = buckets_[i];
    b.births = births_ + 8 * i;
    b.nextFree = free_;
    free_ = &b;
  }
  for (uint32_t i = 0; i < kBuckets; ++i) buckets_[i].seedBase = OrviNextSerial();
  used_ = nullptr;
  used_count_ = 0;
  return true;
}

void ParticleBucketManager::Shutdown() {
  // The pointers are tested here and cleared below, so this may run before Init or twice in a row.
  // Emitters are not visited, so their bucket lists must no longer be used afterwards.
  if (partition_ != nullptr) {
    if (buckets_ != nullptr) partition_->Free(buckets_);
    if (births_ != nullptr) partition_->Free(births_);
  }
  buckets_ = nullptr;
  births_ = nullptr;
  free_ = used_ = nullptr;
  used_count_ = 0;
  partition_ = nullptr;
}

bool ParticleBucketManager::TakeStorage(OrviParticleBucket* b, uint32_t storage) {
  b->frames = nullptr;
  b->points = nullptr;
  b->storage = OrviParticleBucket::kNone;
  if (storage == OrviParticleBucket::kFrames) {
    // A frame set takes four neighbouring units starting at a multiple of four, so its bits lie in
    // one map word: unit 36 is bits 4 to 7 of word 1.
    for (uint32_t unit = 0; unit < kUnits; unit += 4) {
      const uint32_t nibble = (map_[unit / 32] >> (unit % 32)) & 0xf;
      if (nibble != 0) continue;
      map_[unit / 32] |= 0xfu << (unit % 32);
      b->frames = reinterpret_cast<cMatrix*>(storage_ + unit * kUnitBytes);
      b->storage = storage;
      b->storageUnit = unit;
      return true;
    }
    return false;
  }
  if (storage == OrviParticleBucket::kPoints) {
    // Single units are taken from the top while frame sets are taken from the bottom, which keeps
    // whole groups of four free for longer.
    for (uint32_t unit = kUnits; unit-- > 0;) {
      if ((map_[unit / 32] >> (unit % 32)) & 1) continue;
      map_[unit / 32] |= 1u << (unit % 32);
      b->points = reinterpret_cast<cVector*>(storage_ + unit * kUnitBytes);
      b->storage = storage;
      b->storageUnit = unit;
      return true;
    }
    return false;
  }
  // Any other kind needs no storage of its own; Collect then uses the shared frame for the bucket.
  return true;
}

OrviParticleBucket* ParticleBucketManager::Acquire(uint32_t now, uint32_t storage) {
  if (buckets_ == nullptr) return nullptr;
  OrviParticleBucket* b = free_;
  if (b != nullptr) {
    free_ = b->nextFree;
  } else {
    OrviParticleBucket* oldest = nullptr;
    uint32_t oldestAge = 0;
    for (OrviParticleBucket* u = used_; u != nullptr; u = u->nextUsed) {
      // A bucket with no live particles is the best one to reuse and ends the search. Otherwise
      // the one whose last birth lies furthest back is taken, live particles and all.
      if (u->alive == 0) {
        oldest = u;
        break;
      }
      const uint32_t age = (now - u->lastBirth) / 3;
      if (oldest == nullptr || age > oldestAge) {
        oldest = u;
        oldestAge = age;
      }
    }
    if (oldest == nullptr) return nullptr;
    // Release unlinks the bucket from its emitter and pushes it on the free list, so it is the
    // head taken next.
    Release(oldest);
    b = free_;
    free_ = b->nextFree;
  }
  // The birth array and the seed belong to the bucket for as long as the manager runs, so they are
  // carried over the reset.
  uint32_t* births = b->births;
  const uint32_t seed = b->seedBase;
  *b = OrviParticleBucket{};
  b->births = births;
  b->seedBase = seed;
  // Without storage the bucket goes back to the free list and the caller gets null. A bucket
  // reclaimed above stays released in that case.
  if (!TakeStorage(b, storage)) {
    b->nextFree = free_;
    free_ = b;
    return nullptr;
  }
  b->nextUsed = used_;
  used_ = b;
  ++used_count_;
  return b;
}

void ParticleBucketManager::Release(OrviParticleBucket* b) {
  if (b == nullptr || buckets_ == nullptr) return;
  // The map bits are cleared before storage is set to kNone, so a second call finds nothing to
  // clear and cannot free units that another bucket has taken since.
  if (b->storage == OrviParticleBucket::kFrames) {
    map_[b->storageUnit / 32] &= ~(0xfu << (b->storageUnit % 32));
  } else if (b->storage == OrviParticleBucket::kPoints) {
    map_[b->storageUnit / 32] &= ~(1u << (b->storageUnit % 32));
  }
  b->storage = OrviParticleBucket::kNone;
  b->frames = nullptr;
  b->points = nullptr;
  if (OrviEmitter* owner = b->owner) {
    for (OrviParticleBucket** link = &owner->buckets; *link != nullptr; link = &(*link)->nextOfEmitter) {
      if (*link == b) {
        *link = b->nextOfEmitter;
        break;
      }
    }
    // The emitter must not keep a strip break that points at a bucket about to be handed to
    // someone else.
    if (owner->stripBreak == b) owner->stripBreak = nullptr;
  }
  b->owner = nullptr;
  b->nextOfEmitter = nullptr;
  // Only a bucket found in the used list goes to the free list. Pushing a free one again would
  // make the list loop and give one bucket to two owners.
  bool wasUsed = false;
  for (OrviParticleBucket** link = &used_; *link != nullptr; link = &(*link)->nextUsed) {
    if (*link == b) {
      *link = b->nextUsed;
      wasUsed = true;
      break;
    }
  }
  if (!wasUsed) return;  // already free
  --used_count_;
  b->alive = b->held = b->released = 0;
  b->nextUsed = nullptr;
  b->nextFree = free_;
  free_ = b;
}

uint32_t ParticleBucketManager::StorageBitsSet() const {
  uint32_t n = 0;
  // A frame set counts as four bits and a point set as one.
  for (uint32_t word : map_) n += static_cast<uint32_t>(__builtin_popcount(word));
  return n;
}

// Returns the slot number plus 1, so that 0 can mean that no slot was free.
uint32_t OrviParticleBucket::Place(OrviParticleBucket* b, const cMatrix& frame, uint32_t now,
                                   const cVector& velocity) {
  const OrviEmitter* owner = b->owner;
  const bool ribbon = owner != nullptr && IsRibbon(owner->descriptor);
  if (b->alive == 0) b->full = 0;
  if (ribbon && b->full != 0) return 0;
  // A ribbon does not reuse a slot once it has held a particle, even after that particle has died.
  // Once all are used, full refuses further births until no particle is alive.
  const uint32_t taken = ribbon ? (b->alive | b->held) : b->alive;
  uint32_t slot = 0;
  while (slot < 8 && (taken & (1u << slot)) != 0) ++slot;
  if (slot == 8) {
    if (ribbon) b->full = 1;
    return 0;
  }
  b->births[slot] = now;
  if (b->frames != nullptr) {
    cMatrix& stored = b->frames[slot];
    stored = frame;
    if (owner != nullptr && (owner->descriptor->flags & kDoIgnoreRot) != 0) {
      const cMatrix translation = frame;
      cMatrix::SetIdentity(stored);
      stored.m[3][0] = translation.m[3][0];
      stored.m[3][1] = translation.m[3][1];
      stored.m[3][2] = translation.m[3][2];
    }
    // The emitter velocity in the frame's axes.
    for (int i = 0; i < 3; ++i) {
      // Projects the velocity on the frame's rows and keeps it in the fourth column, where
      // Evaluate reads it. This follows the reset to identity, so a frame without rotation keeps
      // the velocity as given.
      stored.m[i][3] =
          velocity.x * stored.m[i][0] + velocity.y * stored.m[i][1] + velocity.z * stored.m[i][2];
    }
  } else if (b->points != nullptr) {
    b->points[slot] = cVector{frame.m[3][0], frame.m[3][1], frame.m[3][2], 1};
  }
  b->lastBirth = now;
  b->alive |= 1u << slot;
  if (ribbon) b->held |= 1u << slot;
  return slot + 1;
}

void OrviParticleBucket::Expire(OrviParticleBucket* b, uint32_t now) {
  const OrviEmitter* owner = b->owner;
  if (owner == nullptr) return;
  const OrviParticleBehaviour* behaviour = OrviParticle::Behaviour(owner->block, owner->descriptor);
  if (behaviour == nullptr) return;
  // The longest life any particle here can draw, which needs no random numbers. One that drew a
  // shorter life is ended by Collect when Evaluate refuses it.
  const float longest = behaviour->LIFE_BASE + behaviour->LIFE_VARIANCE;
  for (uint32_t slot = 0; slot < 8; ++slot) {
    if ((b->alive & (1u << slot)) == 0) continue;
    const float age = static_cast<float>(static_cast<int32_t>(now - b->births[slot])) * kTick;
    if (age >= longest) {
      b->alive &= ~(1u << slot);
      b->released &= ~(1u << slot);
    }
  }
}

// Gives the seed that Collect uses for the slot: the slot's number in the bucket's stream plus its
// birth time, so a reused slot normally starts a different particle. Both places have to change
// together.
uint32_t OrviParticleBucket::SlotStream(const OrviParticleBucket* b, uint32_t slot) {
  OrviStream s(b->seedBase);
  uint32_t value = 0;
  for (uint32_t i = 0; i <= slot; ++i) value = s.Next();
  return value + b->births[slot];
}

uint32_t OrviParticleBucket::Collect(OrviParticleBucket* b, const cMatrix& shared,
                                     OrviParticleState states[8], cMatrix frames[8], uint8_t slots[8]) {
  const OrviEmitter* owner = b->owner;
  if (owner == nullptr) return 0;
  OrviStream s(b->seedBase);
  uint32_t n = 0;
  for (uint32_t slot = 0; slot < 8; ++slot) {
    // Drawn for empty slots too; otherwise a neighbour's death would change the seeds of the slots
    // after it.
    const uint32_t value = s.Next();
    if ((b->alive & (1u << slot)) == 0) continue;
    cMatrix frame;
    if (b->frames != nullptr) {
      frame = b->frames[slot];
    } else if (b->points != nullptr) {
      // Only the birth position was stored, so the rotation is identity and the velocity column
      // comes from the emitter's current frame.
      frame = cMatrix::kIdentity;
      frame.m[3][0] = b->points[slot].x;
      frame.m[3][1] = b->points[slot].y;
      frame.m[3][2] = b->points[slot].z;
      frame.m[0][3] = shared.m[0][3];
      frame.m[1][3] = shared.m[1][3];
      frame.m[2][3] = shared.m[2][3];
    } else {
      frame = shared;
    }
    const bool released = (b->released & (1u << slot)) != 0;
    if (OrviParticle::Evaluate(owner, &states[n], frame, value + b->births[slot], b->births[slot],
                               owner->descriptor, released) == 0) {
      // The state just written is not counted, so the next live slot reuses its entry. The three
      // arrays stay packed, and slots tells which slot an entry came from.
      b->alive &= ~(1u << slot);
      b->released &= ~(1u << slot);
      continue;
    }
    frames[n] = frame;
    slots[n] = static_cast<uint8_t>(slot);
    ++n;
  }
  b->stream = s.state();
  return n;
}
