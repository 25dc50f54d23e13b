/*
 * Turns an instance and the current time into a sequence of draw passes, handed out one per call
 * through a WiskelState. BeginEvaluate must run first: it clears the state, fixes the time and
 * looks for a binding with something active. The caller then repeats NextDrawPass until it returns
 * false. NextDrawPass moves a cursor of binding, layer, pass and sub-step kept in the state, takes
 * local time and weight from PassEnvelope, then gets the look from PassUVMatrix and PassColour.
 * SelectBinding also writes to the per-binding record, which carries selection history from one
 * evaluation to the next.
 */
#include <algorithm>
#include <cmath>

#include "effects/wiskel/wiskel.h"
#include "effects/wiskel/wiskel_internal.h"

namespace {

// The clock and the stored start times are in whole ticks. Dividing by this gives the seconds that
// layers and passes work in, so 1500 ticks are 0.5 s.
constexpr float kTicksPerSecond = 3000.0f;

uint8_t ClampByte(float v) {
  // The negated test also sends NaN to 0, which a plain v <= 0 would let through to an undefined
  // cast. Fractions are dropped: 127.9 gives 127.
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<uint8_t>(v);
}

bool AnyPassActive(const WiskelMaterial* m, float t, float w) {
  for (uint32_t p = 0; m != nullptr && p < m->passCount; ++p) {
    // PassEnvelope overwrites its time and weight arguments, so each pass needs fresh copies.
    float pt = t, pw = w;
    if (Wiskel::PassEnvelope(m->passes[p], pt, pw)) return true;
  }
  return false;
}

void SetRow(cMatrix& m, int r, float a, float b, float c, float d) {
  m.m[r][0] = a;
  m.m[r][1] = b;
  m.m[r][2] = c;
  m.m[r][3] = d;
}

}  // namespace

namespace Wiskel {

bool BeginEvaluate(WiskelHandle handle, WiskelState& s) {
  s.uvMatrix = cMatrix::kIdentity;
  s.colour = 0x80808080u;
  s.textureBase = 0;
  s.renderObject = 0;
  s.passFlags = 0;
  s.baseDone = false;
  s.stage = 0;
  s.bindingIndex = 0;
  s.layerIndex = 0;
  s.passIndex = 0;
  s.subStep = 0;
  s.frameWeight[0] = s.frameWeight[1] = 0.0f;
  s.surface = 0;
  s.cullType = 0;
  s.layerCount = 0;
  s.layerTime[0] = s.layerTime[1] = 0.0f;
  s.layerSelection[0] = s.layerSelection[1] = 0;
  s.layerWeight[0] = 1.0f;
  s.layerWeight[1] = 0.0f;
  s.layerMaterial[0] = s.layerMaterial[1] = nullptr;
  s.baseObject = s.depthObject = 0;
  s.bindRecord = nullptr;
  // Read once, so that the layers and passes of one evaluation share the same moment.
  s.time = Time();
  const WiskelInstance* inst = wiskel_internal::Instance(handle);
  if (inst == nullptr) return false;
  s.renderObject = s.baseObject = inst->renderObject;
  s.depthObject = inst->depthObject;
  // Without a host there is nothing to read selections with: base only.
  if (wiskel_internal::HostOf() != nullptr && inst->bindRecord != nullptr &&
      inst->bindRecord->group != nullptr)
    s.bindRecord = inst->bindRecord;
  bool active = false;
  if (s.bindRecord != nullptr) {
    // The index stays on the binding that was found, with its layers already filled in, and
    // NextDrawPass carries on from there.
    for (; s.bindingIndex < s.bindRecord->group->bindingCount; ++s.bindingIndex) {
      if (SelectBinding(s)) {
        active = true;
        break;
      }
    }
  }
  return s.depthObject != 0 || active;
}

// Fills up to two layers for the binding at bindingIndex and returns true if at least one has an
// active pass. Slot 0 holds the current selection, slot 1 the previous one during a cross-fade.
bool SelectBinding(WiskelState& s) {
  if (s.bindRecord == nullptr || s.bindingIndex >= s.bindRecord->group->bindingCount) return false;
  WiskelBindingState& b = s.bindRecord->states[s.bindingIndex];
  const WiskelBinding& binding = *b.binding;
  s.layerCount = s.layerIndex = s.textureBase = s.passIndex = 0;
  s.subStep = 0;
  WiskelHost* host = wiskel_internal::HostOf();
  const uint32_t sel = host != nullptr ? host->ReadSelection(b.reader, s.time) : 0;
  // A start of 0 means that none has been recorded, so the first evaluation takes the change
  // branch even if the selection matches.
  if (sel == b.selection && b.selectionStart != 0) {
    b.crossFadeRemaining = 0.0f;
  } else {
    b.previousSelection = b.selection;
    b.previousStart = b.selectionStart;
    b.selection = sel;
    // Backdates the new start by what was left of an interrupted fade, so weights do not jump.
    // With a fade of 1 s interrupted at 0.25 s, 0.75 s remain and the start moves back 2250 ticks.
    // The new fade begins at 0.75 s, where the outgoing layer weighs 2 - 1.5 = 0.5, just what it
    // had reached while fading in.
    b.selectionStart = s.time - static_cast<int32_t>(b.crossFadeRemaining * kTicksPerSecond);
  }
  const float T = binding.CROSSFADETIME;
  // Requiring a nonzero T here is what keeps the divisions by T below from dividing by zero.
  const bool crossFade = (binding.flags & WiskelBinding::FLAG_CROSSFADE) != 0 && T != 0.0f;
  const uint32_t prev = b.previousSelection;
  if (sel < binding.entryCount) {
    s.layerMaterial[0] = binding.entries[sel].material;
    if (s.layerMaterial[0] != nullptr && s.layerMaterial[0]->passCount > 0) {
      s.layerTime[0] = static_cast<float>(s.time - b.selectionStart) / kTicksPerSecond;
      s.layerSelection[0] = sel;
      s.layerWeight[0] = 1.0f;
      if (AnyPassActive(s.layerMaterial[0], s.layerTime[0], 1.0f)) s.layerCount = 1;
    }
    if (crossFade && prev < binding.entryCount && (T > s.layerTime[0] || s.layerCount == 0)) {
      b.crossFadeRemaining = T - s.layerTime[0];
      // The two ramps overlap instead of summing to 1: the new layer rises over the first half
      // while the old stays full, then the old falls. With T = 2, at 0.5 s the weights are 0.5 and
      // 1; at 1.5 s they are 1 and 0.5.
      const float o = 2.0f * s.layerTime[0] / T;
      s.layerWeight[0] = std::min(1.0f, o);
      // If the new selection has nothing active, k is 0 and the previous one takes slot 0,
      // replacing the weight just written there.
      const uint32_t k = s.layerCount;
      s.layerWeight[k] = std::min(1.0f, 2.0f - o);
      s.layerMaterial[k] = binding.entries[prev].material;
      if (s.layerMaterial[k] != nullptr && s.layerMaterial[k]->passCount > 0) {
        s.layerTime[k] = static_cast<float>(s.time - b.previousStart) / kTicksPerSecond;
        s.layerSelection[k] = prev;
        if (AnyPassActive(s.layerMaterial[k], s.layerTime[k], s.layerWeight[k])) s.layerCount = k + 1;
      }
    }
  } else if (crossFade && prev < binding.entryCount) {
    // The selection is past the last entry, so nothing comes in and the previous entry fades out
    // linearly over the full T: with T = 2, 0.5 s gives 0.75.
    const float e = static_cast<float>(s.time - b.selectionStart) / kTicksPerSecond;
    if (e < T) {
      s.layerMaterial[0] = binding.entries[prev].material;
      s.layerSelection[0] = prev;
      s.layerWeight[0] = 1.0f - e / T;
      s.layerTime[0] = static_cast<float>(s.time - b.previousStart) / kTicksPerSecond;
      if (AnyPassActive(s.layerMaterial[0], s.layerTime[0], s.layerWeight[0])) s.layerCount = 1;
    }
  }
  return s.layerCount > 0;
}

// Turns layer time t into the pass's own time and w into its weight, both in place, and returns
// whether the pass draws. Outside the fades the caller's weight goes through unchanged; inside
// them it is replaced.
bool PassEnvelope(const WiskelPass& pass, float& t, float& w) {
  const WiskelPassRecord& r = pass.rec;
  bool active = false;
  const float d = t - r.PAUSETIME;
  // Covers the pause and the fade-in. With a pause of 1 and a fade-in of 2, t = 2 gives d = 1 and
  // w = 0.5; during the pause d is not positive and the pass is inactive.
  if (r.FADEINTIME > d) {
    t = d;
    if (d > 0.0f && r.FADEINTIME != 0.0f) {
      w = d / r.FADEINTIME;
      active = w > 0.0f;
    } else {
      t = 0.0f;
      w = 0.0f;
    }
  } else {
    if (r.flags & WiskelPassRecord::FLAG_LOOPING) {
      const float period = r.LOOPTIME + r.PAUSETIME;
      // Wraps only after the first fade-in, as the test above uses unwrapped time. With a loop
      // time of 4 and a pause of 1, t = 12 wraps to 2 and becomes 1 once the pause is taken off.
      if (period != 0.0f) t = t - std::trunc(t / period) * period;
    }
    t = std::max(t - r.PAUSETIME, 0.0f);
    bool out = false;
    if (!(r.flags & WiskelPassRecord::FLAG_INFINITE)) {
      // With a fade-in of 1, a duration of 3 and a fade-out of 2, t = 5 lies 1 past the end, so w
      // = 0.5.
      float e = t - r.FADEINTIME;
      if (e > r.DURATION) {
        e -= r.DURATION;
        if (r.FADEOUTTIME > e) {
          w = 1.0f - e / r.FADEOUTTIME;
        } else {
          w = 0.0f;
          out = true;
        }
      }
    }
    active = !out && w > 0.0f;
  }
  // A looping pass with the hold flag is shown at full weight and time 0 whenever it would
  // otherwise be inactive, whatever the cause.
  if (!active && (r.flags & WiskelPassRecord::FLAG_LOOPING) && (r.flags & WiskelPassRecord::FLAG_HOLD)) {
    w = 1.0f;
    t = 0.0f;
    active = true;
  }
  return active;
}

// Writes only the parts the pass supplies and returns whether there were any; otherwise the
// caller's colour survives. Mode 2 without a waveform falls back to the constant.
bool PassColour(const WiskelPass& pass, float t, uint32_t& colour, OrviStream& stream) {
  const WiskelPassRecord& r = pass.rec;
  bool given = false;
  if (r.RGBWISKEL == 1 || (r.RGBWISKEL == 2 && pass.rgbWave == nullptr)) {
    colour = r.RGBA0;
    given = true;
  } else if (r.RGBWISKEL == 2) {
    // One sample drives three channels, so they move together. Channel 0 goes in the lowest byte
    // and alpha in the highest.
    const float v = OrviWaveform::EvaluateRandomised(*pass.rgbWave, stream, t);
    colour = ClampByte(r.colour0[0] + v * r.colourDelta[0]) |
             uint32_t{ClampByte(r.colour0[1] + v * r.colourDelta[1])} << 8 |
             uint32_t{ClampByte(r.colour0[2] + v * r.colourDelta[2])} << 16 | (r.RGBA0 & 0xFF000000u);
    given = true;
  }
  uint32_t alpha = colour >> 24;
  if (r.ALPHAWISKEL == 1 || (r.ALPHAWISKEL == 2 && pass.alphaWave == nullptr)) {
    alpha = r.RGBA0 >> 24;
    given = true;
  } else if (r.ALPHAWISKEL == 2) {
    alpha = ClampByte(OrviWaveform::EvaluateRandomised(*pass.alphaWave, stream, t) * r.colourDelta[3] +
                      r.colour0[3]);
    given = true;
  }
  colour = (colour & 0x00FFFFFFu) | (alpha << 24);
  return given;
}

void EvaluateUV(WiskelUVController& c, const OrviWaveform* wave, OrviStream& stream, float t, cMatrix& out,
                const cMatrix& source) {
  float x = t;
  if (wave != nullptr) {
    x = OrviWaveform::EvaluateRandomised(*wave, stream, t);
    // A stretch divides by the wave value, and a zero is kept at zero to avoid infinity.
    if (c.TYPE == WiskelUVController::STRETCH) x = x != 0.0f ? 1.0f / x : 0.0f;
  }
  cMatrix m = cMatrix::kIdentity;
  switch (c.TYPE) {
    case WiskelUVController::ROTATE: {
      const float a = c.SPEEDU * x + c.BASEU;
      const float scaled = a * 512.0f;
      // A full turn is a = 1, or 512 table steps. The range check keeps the cast defined and
      // leaves room for the + 128 below; masking with 511 also wraps negative angles.
      const int32_t g = std::isfinite(scaled) && std::fabs(scaled) < 2e9f ? static_cast<int32_t>(scaled) : 0;
      const float sn = 2.0f * (OrviWaveform::TableValue(OrviWaveform::kSine, g & 511) - 0.5f);
      const float cs = 2.0f * (OrviWaveform::TableValue(OrviWaveform::kSine, (g + 128) & 511) - 0.5f);
      SetRow(m, 0, cs, sn, 0, 0);
      SetRow(m, 1, -sn, cs, 0, 0);
      // The offset in row 2 keeps the texture centre (0.5, 0.5) fixed while rotating.
      SetRow(m, 2, 0.5f - 0.5f * cs + 0.5f * sn, 0.5f - 0.5f * sn - 0.5f * cs, 0, 1);
      SetRow(m, 3, 0, 0, 0, 1);
      break;
    }
    case WiskelUVController::SCALE:
      m.m[0][0] = c.SPEEDU * x + c.BASEU;
      m.m[1][1] = c.SPEEDV * x + c.BASEV;
      break;
    case WiskelUVController::SCROLL: {
      float u = c.SPEEDU * x + c.BASEU, v = c.SPEEDV * x + c.BASEV;
      // Snaps towards zero to whole steps: with a step of 0.25, 1.6 becomes 1.5, and the fraction
      // 0.5 is the offset used.
      if (c.QUANTISEU != 0.0f) u = std::trunc(u / c.QUANTISEU) * c.QUANTISEU;
      if (c.QUANTISEV != 0.0f) v = std::trunc(v / c.QUANTISEV) * c.QUANTISEV;
      SetRow(m, 2, u - std::trunc(u), v - std::trunc(v), 1, 0);
      break;
    }
    case WiskelUVController::STRETCH: {
      const float su = c.SPEEDU * x + c.BASEU, sv = c.SPEEDV * x + c.BASEV;
      SetRow(m, 0, su, 0, 0, 0);
      SetRow(m, 1, 0, sv, 0, 0);
      SetRow(m, 2, 0.5f - 0.5f * su, 0.5f - 0.5f * sv, 0, 0);
      break;
    }
    case WiskelUVController::TRANSFORM:
      std::copy(&source.m[0][0], &source.m[0][0] + 16, c.MATRIX);
      std::copy(c.MATRIX, c.MATRIX + 16, &m.m[0][0]);
      break;
    case WiskelUVController::PROJECTED:
      // Discards what earlier controllers built up; later ones still multiply onto it.
      out = source;
      return;
    default:
      return;
  }
  cMatrix::Multiply(out, out, m);
}

// Combines the controllers in array order, which affects the result. projected is only ever set to
// true, so the caller must clear it first.
bool PassUVMatrix(cMatrix& out, WiskelPass& pass, float t, OrviStream& stream, const cMatrix& source,
                  bool& projected) {
  out = cMatrix::kIdentity;
  if (pass.uv == nullptr || pass.rec.uvControllerCount == 0) return false;
  for (uint32_t i = 0; i < pass.rec.uvControllerCount; ++i) {
    EvaluateUV(pass.uv[i], pass.uvWaves[i], stream, t, out, source);
    if (pass.uv[i].TYPE == WiskelUVController::PROJECTED) projected = true;
  }
  return true;
}

// Hands out the depth draw if there is one, then the base draw, then material passes. Without a
// bind record the base draw is the last; with one it needs FLAG_BASEMATERIAL.
bool NextDrawPass(WiskelState& s) {
  if (s.stage == 0) {
    s.stage = 1;
    if (s.depthObject != 0) {
      s.renderObject = s.depthObject;
      s.passFlags = WiskelState::kDepthPass;
      return true;
    }
  }
  if (s.bindRecord == nullptr) {
    if (s.stage > 1) return false;
    s.stage = 2;
    s.renderObject = s.baseObject;
    s.passFlags = 0;
    s.colour = 0x80808080u;
    return true;
  }
  if (!s.baseDone) {
    s.baseDone = true;
    if (s.bindRecord->group->flags & WiskelGroup::FLAG_BASEMATERIAL) {
      s.renderObject = s.baseObject;
      s.passFlags = 0;
      s.colour = 0x80808080u;
      return true;
    }
  }
  // The next active pass of the current layers, then of the next bindings.
  WiskelPass* pass = nullptr;
  float t = 0.0f, w = 0.0f;
  while (pass == nullptr) {
    if (s.layerIndex < s.layerCount) {
      const WiskelMaterial* m = s.layerMaterial[s.layerIndex];
      while (m != nullptr && s.passIndex < m->passCount) {
        WiskelPass& p = m->passes[s.passIndex];
        t = s.layerTime[s.layerIndex];
        w = s.layerWeight[s.layerIndex];
        if (!(p.rec.flags & WiskelPassRecord::FLAG_DISABLED) && PassEnvelope(p, t, w)) {
          pass = &p;
          break;
        }
        // Skipped passes still count their textures, since the object list is flat: after passes
        // with 1 and 3 textures, the third starts at 4.
        s.textureBase += p.rec.TEXTURECOUNT;
        s.subStep = 0;
        ++s.passIndex;
      }
      if (pass != nullptr) break;
      ++s.layerIndex;
      s.textureBase = 0;
      s.passIndex = 0;
      if (s.layerIndex < s.layerCount) continue;
    }
    ++s.bindingIndex;
    if (!SelectBinding(s)) return false;
  }

  const WiskelPassRecord& r = pass->rec;
  WiskelBindingState& b = s.bindRecord->states[s.bindingIndex];
  WiskelHost* host = wiskel_internal::HostOf();
  // UV, colour and alpha share this stream in that order, so reordering the calls can change the
  // values each one gets.
  OrviStream stream(b.serial);
  s.passFlags = 0;
  s.colour = 0x80808080u;
  bool projected = false;
  if (PassUVMatrix(s.uvMatrix, *pass, t, stream, cMatrix::kIdentity, projected)) {
    s.passFlags |= WiskelState::kUVMatrix;
    if (projected) s.passFlags |= WiskelState::kProjected;
  }
  if (PassColour(*pass, t, s.colour, stream)) s.passFlags |= WiskelState::kColour;
  if (r.state.stateFlags & WiskelPassState::FLAG_VERTEXMOD) s.passFlags |= WiskelState::kVertexMod;

  const uint32_t n = r.TEXTURECOUNT;
  int64_t frame = 0;
  if (n >= 2) {
    float f = r.ANIMSPEED * t;
    if (!std::isfinite(f)) f = 0.0f;
    s.frameWeight[1] = f - std::trunc(f);
    s.frameWeight[0] = (r.flags & WiskelPassRecord::FLAG_INTERFRAMECROSS) ? 1.0f - s.frameWeight[1] : 1.0f;
    if ((r.flags & WiskelPassRecord::FLAG_ANIM_PINGPONG) && n > 2) {
      // Four frames give a period of 6 and the order 0, 1, 2, 3, 2, 1. Two frames would just
      // alternate, so they use the plain loop.
      const float period = static_cast<float>(2 * n - 2);
      f = std::fmod(f, period);
      if (f < 0.0f) f += period;
      if (f >= static_cast<float>(n)) {
        const float B = static_cast<float>(2 * n - 1) - f;
        if (s.subStep == 0) {
          frame = static_cast<int64_t>(B);
        } else {
          frame = B - 1.0f < 0.0f ? 1 : static_cast<int64_t>(B - 1.0f);
          // On the way back a whole f puts the due frame in the second sub-step: with n = 4 and f
          // = 5, the first gives 2 and the second 1, which therefore needs full weight.
          if (s.frameWeight[1] == 0.0f) s.frameWeight[1] = 1.0f;
        }
      } else {
        frame = static_cast<int64_t>(f);
        if (s.subStep != 0)
          frame = f + 1.0f >= static_cast<float>(n) ? n - 2 : static_cast<int64_t>(f + 1.0f);
      }
    } else {
      f = std::fmod(f, static_cast<float>(n));
      if (f < 0.0f) f += static_cast<float>(n);
      frame = static_cast<int64_t>(f);
      if (s.subStep != 0) frame = f + 1.0f >= static_cast<float>(n) ? 0 : static_cast<int64_t>(f + 1.0f);
    }
    // Adding n to a tiny negative f can round to exactly n, one past the last frame.
    frame = std::clamp<int64_t>(frame, 0, n - 1);
  }
  if (n >= 1) {
    // Indexed by the layer's selection, because two cross-fading layers come from different
    // entries of the same binding.
    const WiskelPassObjects* objects = b.entries[s.layerSelection[s.layerIndex]];
    const uint32_t at = s.textureBase + static_cast<uint32_t>(frame);
    if (objects != nullptr && at < objects->count)
      s.renderObject = static_cast<WiskelObject>(objects->objects[at]);
    if ((r.state.stateFlags & WiskelPassState::FLAG_BIND) && host != nullptr)
      host->BindRenderTarget(pass->textures[frame], &r.state, pass->renderRegionName);
  } else {
    s.renderObject = s.baseObject;
  }
  if (host != nullptr) {
    if (r.ALPHATESTWISKEL == 2 && pass->alphaTestWave != nullptr)
      host->SetAlphaRef(s.renderObject,
                        ClampByte(std::trunc(OrviWaveform::Evaluate(*pass->alphaTestWave, t))));
    if (r.MIPMAPBIASWISKEL == 2 && pass->mipBiasWave != nullptr)
      host->SetLodBias(s.renderObject, OrviWaveform::Evaluate(*pass->mipBiasWave, t));
  }
  s.cullType = r.CULLTYPE;
  s.surface = r.state.SURFACE;
  const bool blend = n > 1 && (r.flags & WiskelPassRecord::FLAG_INTERFRAMEBLEND);
  // A blended pass is returned twice, once per frame. At f = 2.25 the weights are 0.75 and 0.25
  // with FLAG_INTERFRAMECROSS, or 1 and 0.25 without it.
  const float wp = blend ? w * s.frameWeight[s.subStep] : w;
  // The cursor stays on this pass after the first sub-step, so the next call returns it with the
  // following frame.
  if (blend && s.subStep == 0) {
    s.subStep = 1;
  } else {
    s.textureBase += n;
    ++s.passIndex;
    s.subStep = 0;
  }
  if (wp < 1.0f) {
    // Weight is applied through alpha alone: 0x80 at weight 0.5 becomes 0x40. The colour flag must
    // then be set even if the pass gave no colour.
    const float a = static_cast<float>(s.colour >> 24) * wp;
    const uint32_t alpha = a > 0.0f ? static_cast<uint32_t>(a) & 0xFFu : 0u;
    s.colour = (s.colour & 0x00FFFFFFu) | (alpha << 24);
    s.passFlags |= WiskelState::kColour;
  }
  return true;
}

}  // namespace Wiskel
