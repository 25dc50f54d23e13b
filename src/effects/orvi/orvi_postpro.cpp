/*
 * Runs the post-processing part of effects, from the stored block to the draw call. A block's part
 * is checked by ValidatePart, turned into block offsets by RelocatePart and given renderer
 * resources; DelocatePart reverses the offsets. At run time Update gathers one entry for each
 * active channel and instance of a view, sorts the entries into one list per plug-in, and
 * BlendAndRender mixes each list by priority and distance into a record to render. The plug-ins
 * know their record layouts and how to blend them, and the plug-in manager owns their scratch
 * records.
 */
#include "effects/orvi/orvi_postpro.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "effects/orvi/orvi_runtime.h"
#include "framework/math/packed_colour.h"
#include "framework/memory/memory_map.h"

namespace {

// The word of a loaded definition header that holds the part's offset.
constexpr uint32_t kHeaderPostProWord = 12;

// The order is that of OrviPostProKind, as in kSizes and in the plug-in array of OfKind: a kind's
// number indexes all three, so a new kind has to go into the same place in each.
constexpr const char* kNames[kOrviPostProKinds] = {"BLOOM",        "BULGE",    "CAMERASHAKE",
                                                   "FLEXIBLETINT", "GLOOM",    "LENS",
                                                   "MOTIONBLUR",   "FASTTINT", "TEXTURETINT"};
// Bytes of a whole record, including the first word that links a key to the next. The largest,
// 400, is also the size of the local buffer in BlendFromZero, which has to grow with it.
constexpr uint32_t kSizes[kOrviPostProKinds] = {96, 44, 400, 20, 96, 28, 8, 8, 40};

// Offsets here count from the start of the block, and 0 stands for none. That works because the
// block start is refused as a target during validation.
template <typename T>
T* At(uint8_t* block, uint32_t offset) {
  return offset == 0 ? nullptr : reinterpret_cast<T*>(block + offset);
}
template <typename T>
const T* At(const uint8_t* block, uint32_t offset) {
  return offset == 0 ? nullptr : reinterpret_cast<const T*>(block + offset);
}

uint32_t Word(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Written as two products so that weight 0 gives a and weight 1 gives b exactly for finite values.
float Lerp(float a, float b, float w) { return a * (1.0f - w) + b * w; }

// Truncation of a float that came from file values: out-of-range and NaN
// results become 0 instead of undefined conversions.
int32_t TruncS(float v) {
  // The test is negated so that NaN, which fails every comparison, takes the early return. The
  // limits are the largest floats inside the range of int32_t, 128 short of 2 to the power of 31.
  if (!(v > -2147483520.0f && v < 2147483520.0f)) return 0;
  return static_cast<int32_t>(v);
}
uint32_t TruncU(float v) {
  // Here the upper limit is the largest float below 2 to the power of 32. Negative values give 0
  // as well.
  if (!(v >= 0.0f && v < 4294967040.0f)) return 0;
  return static_cast<uint32_t>(v);
}

uint32_t BlendRgba(uint32_t a, uint32_t b, float w) {
  PackedColour out;
  return BlendColours(a, b, w, out);
}

// Scale and add of a whole record by its table. Enumerated fields are
// names, not amounts: they keep the accumulator's value instead of being
// multiplied into another name.
void ScaleRecord(const OefKeyword* table, void* record, float x) {
  for (const OefKeyword* row = table; row->type != kOefNone; ++row) {
    if (row->values != nullptr) continue;
    OefFieldScale(*row, record, record, x);
  }
}
// The record into is both the first operand and the output. An add takes flag words from its first
// operand, so they stay those of the accumulator.
void AddRecord(const OefKeyword* table, void* into, const void* add) {
  for (const OefKeyword* row = table; row->type != kOefNone; ++row) {
    if (row->values != nullptr) continue;
    OefFieldAdd(*row, into, add, into);
  }
}

// Bloom and gloom share this record type and therefore this starting point; InitDefaultRecord
// builds on it and changes the first level's colour and the luminance.
void SetBloomZero(OrviBloomRecord* r) {
  for (OrviBloomLevel& l : r->level) l = OrviBloomLevel{0, 1, 0, 1, 0};
  r->LUMINANCE = 0;
}

void SetShake(OrviCameraShakeRecord* r, bool defaults) {
  std::memset(r->unused, 0, sizeof(r->unused));
  for (float* v : {r->POS_BASE, r->ROT_BASE}) std::fill(v, v + 4, 0.0f);
  r->DECAY_RADIUS_MIN = r->DECAY_RADIUS_MAX = 0;
  r->flags = 0;
  for (OrviWaveform& w : r->wave) {
    std::memset(&w, 0, sizeof(w));
    w.TYPE = OrviWaveform::kSine;
    w.FREQ = 1.0f;
    w.CLAMP_MAX = 1.0f;
    if (defaults) w.AMP = 1.0f;
  }
  if (defaults) {
    r->POS_BASE[1] = 0.1f;
    r->ROT_BASE[2] = 0.2f;
    // The radius has no effect by itself: flags is 0 here, and Render applies the decay when
    // kShakeDecay is set.
    r->DECAY_RADIUS_MAX = 25.0f;
  }
}

}  // namespace

// The name offset counts from the block start, so this needs a channel that RelocatePart has been
// through. Null means that no texture is named.
const char* OrviPostProChannelRef::TextureName() const {
  if (block == nullptr || channel == nullptr || channel->TEXTURENAME == 0) return nullptr;
  return reinterpret_cast<const char*>(block + channel->TEXTURENAME);
}

const char* OrviPostProChannelRef::LayerName() const {
  if (block == nullptr || channel == nullptr || channel->LAYERGROUPNAME == 0) return nullptr;
  return reinterpret_cast<const char*>(block + channel->LAYERGROUPNAME);
}

// ---------------------------------------------------------------------------
// Renderer default

OrviPostProRenderer::~OrviPostProRenderer() = default;
// These empty operations stand in while no renderer is set, so that the plug-ins can call
// renderer() without asking first.
void OrviPostProRenderer::CreateResources(OrviPostProKind, void*, const OrviPostProChannelRef*) {}
void OrviPostProRenderer::ReleaseResources(OrviPostProKind, void*) {}
void OrviPostProRenderer::Render(OrviPostProKind, void*, const OrviPostProChannelRef&,
                                 const OrviInstanceContext*, float) {}

// ---------------------------------------------------------------------------
// Plug-ins

const char* OrviPostProPlugin::GetName() const { return kNames[static_cast<uint32_t>(kind_)]; }
uint32_t OrviPostProPlugin::GetRecordSize() const { return kSizes[static_cast<uint32_t>(kind_)]; }

// Decides the path in BlendAndRender: entries of the three kinds listed here are drawn one after
// the other, while those of the rest are mixed into one record and drawn once.
bool OrviPostProPlugin::IsBlendable() const {
  switch (kind_) {
    case OrviPostProKind::kLens:
    case OrviPostProKind::kFlexibleTint:
    case OrviPostProKind::kBulge:
      return false;
    default:
      return true;
  }
}

const OefKeyword* OrviPostProPlugin::GetKeywordTable() const {
  switch (kind_) {
    case OrviPostProKind::kBloom:
      return kOrviBloomKeywords;
    case OrviPostProKind::kBulge:
      return kOrviBulgeKeywords;
    case OrviPostProKind::kCameraShake:
      return kOrviCameraShakeKeywords;
    case OrviPostProKind::kFlexibleTint:
      return kOrviFlexibleTintKeywords;
    case OrviPostProKind::kGloom:
      return kOrviGloomKeywords;
    case OrviPostProKind::kLens:
      return kOrviLensKeywords;
    case OrviPostProKind::kMotionBlur:
      return kOrviMotionBlurKeywords;
    case OrviPostProKind::kFastTint:
      return kOrviFastTintKeywords;
    case OrviPostProKind::kTextureTint:
      return kOrviTextureTintKeywords;
  }
  return nullptr;
}

void OrviPostProPlugin::Init(MemoryPartition* partition) {
  partition_ = partition;
  // Of all plug-ins this one keeps state between frames: the previous time, and a frequency and
  // phase for each of the six waves. Registering again starts them afresh.
  if (kind_ == OrviPostProKind::kCameraShake) {
    shakePreviousTime = 0;
    std::fill(shakeFrequency, shakeFrequency + 6, 1.0f);
    std::fill(shakePhase, shakePhase + 6, 0.0f);
  }
}

// Zero and default records write the parameters only: the link word and the
// pass words belong to whoever holds the record.
void OrviPostProPlugin::InitZeroRecord(void* record) const {
  // Null has to be accepted, because Register passes on whatever AllocRecord returned, including a
  // failed allocation.
  if (record == nullptr) return;
  switch (kind_) {
    case OrviPostProKind::kBloom:
    case OrviPostProKind::kGloom:
      SetBloomZero(static_cast<OrviBloomRecord*>(record));
      return;
    case OrviPostProKind::kBulge: {
      auto* r = static_cast<OrviBulgeRecord*>(record);
      r->BASE = r->FREQ = r->AMP = r->SIZE = 0;
      // Not all zero: the range stays 0 to 1 and the step counts stay 16, so a bulge fading in
      // starts with a usable grid, and its step counts are not blended up from 0.
      r->rangeMin = 0;
      r->rangeMax = 1.0f;
      r->RADSTEPS = r->ARCSTEPS = 16;
      return;
    }
    case OrviPostProKind::kCameraShake:
      SetShake(static_cast<OrviCameraShakeRecord*>(record), false);
      return;
    case OrviPostProKind::kMotionBlur:
      static_cast<OrviMotionBlurRecord*>(record)->BLURRINESS = 0;
      return;
    // The remaining kinds use their defaults as the start of a fade. A fast tint, for example,
    // fades from the colour 0x80808080 towards its target.
    default:
      InitDefaultRecord(record);
      return;
  }
}

void OrviPostProPlugin::InitDefaultRecord(void* record) const {
  if (record == nullptr) return;
  switch (kind_) {
    case OrviPostProKind::kBloom:
    case OrviPostProKind::kGloom: {
      auto* r = static_cast<OrviBloomRecord*>(record);
      SetBloomZero(r);
      r->level[0].RGBA = 0x80808080u;
      r->LUMINANCE = kind_ == OrviPostProKind::kBloom ? 1.0f : 0.5f;
      return;
    }
    case OrviPostProKind::kBulge: {
      auto* r = static_cast<OrviBulgeRecord*>(record);
      r->BASE = 0;
      r->FREQ = 1.0f;
      r->AMP = 0.5f;
      r->SIZE = 0.5f;
      r->rangeMin = -1.0f;
      r->rangeMax = 1.0f;
      r->RADSTEPS = r->ARCSTEPS = 16;
      return;
    }
    case OrviPostProKind::kCameraShake:
      SetShake(static_cast<OrviCameraShakeRecord*>(record), true);
      return;
    case OrviPostProKind::kFlexibleTint: {
      auto* r = static_cast<OrviFlexibleTintRecord*>(record);
      r->RGBA = 0x80808080u;
      r->BLENDMODE = 0;
      return;
    }
    case OrviPostProKind::kLens: {
      auto* r = static_cast<OrviLensRecord*>(record);
      r->STRETCH = r->ZOOM = 0;
      r->STEPSX = r->STEPSY = 16;
      return;
    }
    case OrviPostProKind::kMotionBlur:
      static_cast<OrviMotionBlurRecord*>(record)->BLURRINESS = 0.5f;
      return;
    case OrviPostProKind::kFastTint:
      static_cast<OrviFastTintRecord*>(record)->RGBA = 0x80808080u;
      return;
    case OrviPostProKind::kTextureTint: {
      auto* r = static_cast<OrviTextureTintRecord*>(record);
      r->RGBA = 0x80808080u;
      r->BLENDMODE = 24;
      r->TINTTYPE = 0;
      r->DIVISIONS = 0;
      r->INNERRADIUS = 0.5f;
      r->OUTERRADIUS = 2.0f;
      r->TEXREPEAT = 1;
      return;
    }
  }
}

// Turns the byte order of the fields that the keyword table names, in place. With flag false it
// leaves the record untouched, which is how DelocatePart calls it.
void OrviPostProPlugin::SwapRecord(void* record, bool flag) const {
  if (!flag || record == nullptr) return;
  auto* bytes = static_cast<uint8_t*>(record);
  uint32_t swappedFlagWords[8];
  uint32_t flagWords = 0;
  for (const OefKeyword* row = GetKeywordTable(); row->type != kOefNone; ++row) {
    const uint32_t size = row->type == kOefFlag ? 4 : OefTypeSize(row->type);
    if (row->type == kOefFlag) {
      // Several rows share one flag word; it is turned once.
      if (std::find(swappedFlagWords, swappedFlagWords + flagWords, row->offset) !=
          swappedFlagWords + flagWords)
        continue;
      if (flagWords < 8) swappedFlagWords[flagWords++] = row->offset;
    }
    // The unit is the width of one number, not of the field: a 16-byte vector is turned as four
    // separate floats, a 16-bit field as one pair. Single bytes and colours, which are four
    // separate bytes, stay as they are.
    const uint32_t unit = (row->type == kOefU16 || row->type == kOefS16) ? 2
                          : (size == 1 || row->type == kOefRgba)         ? 1
                                                                         : 4;
    for (uint32_t at = 0; unit > 1 && at + unit <= size; at += unit)
      std::reverse(bytes + row->offset + at, bytes + row->offset + at + unit);
  }
  if (kind_ == OrviPostProKind::kBloom || kind_ == OrviPostProKind::kGloom)
    static_cast<OrviBloomRecord*>(record)->ownedPass = 0;
}

// The total is a running sum that the caller carries from record to record; this call adds to it
// and does not reset it.
void OrviPostProPlugin::MeasureRecord(bool flag, uint32_t* total) const {
  if (flag && total != nullptr) *total += GetPackedSize();
}

void* OrviPostProPlugin::PackRecord(const void* record, OrviPack* pack) const {
  if (record == nullptr) return nullptr;
  return OrviRuntime::PackCopy(pack, record, GetRecordSize());
}

// Fades a record in: weight 0 gives the plug-in's zero record and weight 1 the target, except that
// a texture tint is faded through its alpha alone. The out and to arguments may be the same
// record, as SampleKeys does.
void OrviPostProPlugin::BlendFromZero(void* out, const void* to, float weight) const {
  if (out == nullptr || to == nullptr) return;
  if (kind_ == OrviPostProKind::kTextureTint) {
    auto* o = static_cast<OrviTextureTintRecord*>(out);
    const auto* t = static_cast<const OrviTextureTintRecord*>(to);
    // The copy below takes the whole record, including the other record's pass reference. The one
    // that out owns is put back afterwards, or its release would hit the wrong pass.
    const uint32_t owned = o->ownedPass;
    if (o != t) std::memmove(o, t, sizeof(*o));
    o->ownedPass = owned;
    const uint32_t alpha = t->RGBA >> 24;
    // An alpha of 128 at weight 0.5 becomes 64, while the three lower colour bytes keep the
    // target's values at any weight.
    o->RGBA = (t->RGBA & 0x00ffffffu) | (TruncU(static_cast<float>(alpha) * weight) & 0xffu) << 24;
    return;
  }
  if (zero_ != nullptr) {
    Blend(out, zero_, to, weight);
    return;
  }
  // Not registered: a zero record of our own.
  alignas(16) uint8_t zero[400] = {};
  // The buffer holds the largest record kind and is cleared first, since InitZeroRecord does not
  // write the link and pass words.
  InitZeroRecord(zero);
  Blend(out, zero, to, weight);
}

// Mixes two records of this kind into out, with w 0 standing for from and w 1 for to, motion blur
// excepted. The callers pass the same record as out and to, so each case has to read what it needs
// of to before it overwrites it. Values that cannot be mixed, such as pass references, are taken
// whole from one side.
void OrviPostProPlugin::Blend(void* out, const void* from, const void* to, float w) const {
  if (out == nullptr || from == nullptr) return;
  // With no target the record is blended with itself.
  if (to == nullptr) to = from;
  switch (kind_) {
    case OrviPostProKind::kBloom:
    case OrviPostProKind::kGloom: {
      // Read before the lerp, because out may be the same record as to and the lerp may write over
      // it.
      const uint32_t pass = static_cast<const OrviBloomRecord*>(to)->pass;
      OefRecordLerp(GetKeywordTable(), from, to, w, out);
      static_cast<OrviBloomRecord*>(out)->pass = pass;
      return;
    }
    case OrviPostProKind::kCameraShake: {
      const auto* t = static_cast<const OrviCameraShakeRecord*>(to);
      // Types and flags are saved first and put back after the lerp. A lerp keeps the flag word of
      // its first record; coming from a zero record that word is 0, and kShakeDecay would be lost
      // during every fade.
      uint32_t types[6];
      for (int i = 0; i < 6; ++i) types[i] = t->wave[i].TYPE;
      const uint32_t flags = t->flags;
      OefRecordLerp(GetKeywordTable(), from, to, w, out);
      auto* o = static_cast<OrviCameraShakeRecord*>(out);
      for (int i = 0; i < 6; ++i) o->wave[i].TYPE = types[i];
      o->flags = flags;
      return;
    }
    case OrviPostProKind::kBulge: {
      const auto* f = static_cast<const OrviBulgeRecord*>(from);
      const auto* t = static_cast<const OrviBulgeRecord*>(to);
      // A copy of from allows out to be from. For to no copy is needed: FREQ and pass are read up
      // front, and each other field is read in the statement that writes it.
      const OrviBulgeRecord r = *f;
      auto* o = static_cast<OrviBulgeRecord*>(out);
      const float freq = t->FREQ;
      const uint32_t pass = t->pass;
      o->BASE = Lerp(r.BASE, t->BASE, w);
      o->AMP = Lerp(r.AMP, t->AMP, w);
      o->SIZE = Lerp(r.SIZE, t->SIZE, w);
      o->rangeMin = Lerp(r.rangeMin, t->rangeMin, w);
      o->rangeMax = Lerp(r.rangeMax, t->rangeMax, w);
      // The count is mixed as a float and cut off: 16 and 32 at weight 0.3 give 20.8 and so 20.
      o->RADSTEPS = TruncS(Lerp(static_cast<float>(r.RADSTEPS), static_cast<float>(t->RADSTEPS), w));
      o->ARCSTEPS = TruncS(Lerp(static_cast<float>(r.ARCSTEPS), static_cast<float>(t->ARCSTEPS), w));
      // The frequency is not mixed; out gets the target's value at any weight.
      o->FREQ = freq;
      o->pass = pass;
      return;
    }
    case OrviPostProKind::kFastTint: {
      const uint32_t a = static_cast<const OrviFastTintRecord*>(from)->RGBA;
      const uint32_t b = static_cast<const OrviFastTintRecord*>(to)->RGBA;
      static_cast<OrviFastTintRecord*>(out)->RGBA = BlendRgba(a, b, w);
      return;
    }
    case OrviPostProKind::kFlexibleTint: {
      const auto* f = static_cast<const OrviFlexibleTintRecord*>(from);
      const auto* t = static_cast<const OrviFlexibleTintRecord*>(to);
      // The result is finished in a temporary before out is written, so out may be either input.
      // Three fields are then copied over, which leaves the link word and ownedPass of out alone.
      // The blend mode switches at weight 0.5, since a mode between two modes would be a different
      // one.
      const OrviFlexibleTintRecord r{0, BlendRgba(f->RGBA, t->RGBA, w),
                                     w < 0.5f ? f->BLENDMODE : t->BLENDMODE, 0, t->pass};
      auto* o = static_cast<OrviFlexibleTintRecord*>(out);
      o->RGBA = r.RGBA;
      o->BLENDMODE = r.BLENDMODE;
      o->pass = r.pass;
      return;
    }
    case OrviPostProKind::kTextureTint: {
      // Both inputs are copied, so out may be either of them. As above, the link word and
      // ownedPass of out are not written, and the named modes switch at 0.5 while counts and radii
      // are mixed.
      const OrviTextureTintRecord f = *static_cast<const OrviTextureTintRecord*>(from);
      const OrviTextureTintRecord t = *static_cast<const OrviTextureTintRecord*>(to);
      auto* o = static_cast<OrviTextureTintRecord*>(out);
      o->RGBA = BlendRgba(f.RGBA, t.RGBA, w);
      o->BLENDMODE = w < 0.5f ? f.BLENDMODE : t.BLENDMODE;
      o->TINTTYPE = w < 0.5f ? f.TINTTYPE : t.TINTTYPE;
      o->DIVISIONS = TruncU(Lerp(static_cast<float>(f.DIVISIONS), static_cast<float>(t.DIVISIONS), w));
      o->TEXREPEAT = TruncU(Lerp(static_cast<float>(f.TEXREPEAT), static_cast<float>(t.TEXREPEAT), w));
      o->INNERRADIUS = Lerp(f.INNERRADIUS, t.INNERRADIUS, w);
      o->OUTERRADIUS = Lerp(f.OUTERRADIUS, t.OUTERRADIUS, w);
      o->pass = t.pass;
      return;
    }
    case OrviPostProKind::kLens: {
      const OrviLensRecord f = *static_cast<const OrviLensRecord*>(from);
      const OrviLensRecord t = *static_cast<const OrviLensRecord*>(to);
      auto* o = static_cast<OrviLensRecord*>(out);
      o->STRETCH = Lerp(f.STRETCH, t.STRETCH, w);
      o->ZOOM = Lerp(f.ZOOM, t.ZOOM, w);
      o->STEPSX = TruncU(Lerp(static_cast<float>(f.STEPSX), static_cast<float>(t.STEPSX), w));
      o->STEPSY = TruncU(Lerp(static_cast<float>(f.STEPSY), static_cast<float>(t.STEPSY), w));
      o->pass = t.pass;
      return;
    }
    case OrviPostProKind::kMotionBlur: {
      // A sum scaled by the weight, not a lerp.
      const float a = static_cast<const OrviMotionBlurRecord*>(from)->BLURRINESS;
      // With 0.4 and 0.2 the weight 0.5 gives 0.3, but weight 1 gives 0.6 and not 0.2. From a zero
      // record the result is simply the target times the weight.
      const float b = static_cast<const OrviMotionBlurRecord*>(to)->BLURRINESS;
      static_cast<OrviMotionBlurRecord*>(out)->BLURRINESS = (a + b) * w;
      return;
    }
  }
}

// The channel is null for the plug-in manager's own zero and scratch records, which belong to no
// block and have no texture or layer name.
void OrviPostProPlugin::CreateResources(void* record, const OrviPostProChannelRef* channel) const {
  if (record == nullptr) return;
  OrviPostProPluginManager::Get().renderer().CreateResources(kind_, record, channel);
}

void OrviPostProPlugin::ReleaseResources(void* record) const {
  if (record == nullptr) return;
  OrviPostProPluginManager::Get().renderer().ReleaseResources(kind_, record);
}

// Sends a finished record to the renderer, except for camera shake, which draws nothing and moves
// the camera through the host. The shake state lives in the plug-in and not in the instance; that
// is enough because BlendAndRender renders a blendable kind at most once per update.
void OrviPostProPlugin::Render(void* record, const OrviPostProChannelRef& channel,
                               const OrviInstanceContext* instance, float localTime) {
  if (record == nullptr) return;
  if (kind_ != OrviPostProKind::kCameraShake) {
    OrviPostProPluginManager::Get().renderer().Render(kind_, record, channel, instance, localTime);
    return;
  }
  OrviHost* host = OrviHost::Current();
  if (host == nullptr) return;
  const auto* r = static_cast<const OrviCameraShakeRecord*>(record);
  float value[6];
  for (int i = 0; i < 6; ++i) {
    // Waves 0 to 2 drive the position axes and 3 to 5 the rotation axes, each with its own stored
    // frequency and phase.
    value[i] = OrviWaveform::EvaluateAtPhase(r->wave[i], localTime, shakePreviousTime, shakeFrequency[i],
                                             shakePhase[i]);
  }
  // Set after the loop, so that all six waves see the same previous time.
  shakePreviousTime = localTime;
  cVector position{r->POS_BASE[0] * value[0], r->POS_BASE[1] * value[1], r->POS_BASE[2] * value[2], 0};
  cVector rotation{r->ROT_BASE[0] * value[3], r->ROT_BASE[1] * value[4], r->ROT_BASE[2] * value[5], 0};
  // The decay needs a place to measure from; an instance without a locator shakes at full
  // strength.
  if ((r->flags & kShakeDecay) != 0 && instance != nullptr && instance->locator != nullptr) {
    cMatrix camera;
    host->GetCameraMatrix(camera);
    const cMatrix& at = instance->locator->matrix;
    const float dx = at.m[3][0] - camera.m[3][0];
    const float dy = at.m[3][1] - camera.m[3][1];
    const float dz = at.m[3][2] - camera.m[3][2];
    const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
    const float span = r->DECAY_RADIUS_MAX - r->DECAY_RADIUS_MIN;
    // With radii 0 and 25 a camera 10 units away gets s 0.4 and keeps 0.6 of the shake. Equal
    // radii would divide by 0, so the distance beyond the radius is used directly: full shake up
    // to the radius, none from one unit past it.
    float s = span == 0.0f ? d - r->DECAY_RADIUS_MIN : (d - r->DECAY_RADIUS_MIN) / span;
    // Holds the full shake inside the inner radius and none outside the outer one.
    s = std::min(1.0f, std::max(0.0f, s));
    const float keep = 1.0f - s;
    for (float* v : {&position.x, &position.y, &position.z, &rotation.x, &rotation.y, &rotation.z})
      *v *= keep;
  }
  host->SetCameraOffsets(position, rotation);
}

// ---------------------------------------------------------------------------
// Plug-in manager

OrviPostProPluginManager& OrviPostProPluginManager::Get() {
  static OrviPostProPluginManager manager;
  return manager;
}

OrviPostProRenderer& OrviPostProPluginManager::renderer() {
  static OrviPostProRenderer none;
  // Without a renderer the shared do-nothing object is returned, so callers may use the reference
  // at once.
  return renderer_ != nullptr ? *renderer_ : none;
}

OrviPostProPlugin* OrviPostProPluginManager::OfKind(OrviPostProKind kind) {
  // One object per plug-in for the whole program.
  static OrviPostProPlugin plugins[kOrviPostProKinds] = {
      OrviPostProPlugin(OrviPostProKind::kBloom),       OrviPostProPlugin(OrviPostProKind::kBulge),
      OrviPostProPlugin(OrviPostProKind::kCameraShake), OrviPostProPlugin(OrviPostProKind::kFlexibleTint),
      OrviPostProPlugin(OrviPostProKind::kGloom),       OrviPostProPlugin(OrviPostProKind::kLens),
      OrviPostProPlugin(OrviPostProKind::kMotionBlur),  OrviPostProPlugin(OrviPostProKind::kFastTint),
      OrviPostProPlugin(OrviPostProKind::kTextureTint)};
  // The number can come from a channel's plugin field, so it is checked before it indexes the
  // array.
  const auto k = static_cast<uint32_t>(kind);
  return k < kOrviPostProKinds ? &plugins[k] : nullptr;
}

// Gives a record filled with the plug-in's defaults, or null when there is no partition or no
// memory. The callers pass a null on, and the functions they pass it to accept it.
void* OrviPostProPluginManager::AllocRecord(const OrviPostProPlugin* plugin) {
  if (plugin == nullptr || partition_ == nullptr) return nullptr;
  const uint32_t size = plugin->GetRecordSize();
  if (size == 0) return nullptr;
  void* record =
      partition_->Allocate(size, "zorm_orvi/dev/orviruntime/Source/PostPro/OrviPostProPluginManager", 297);
  if (record == nullptr) return nullptr;
  // The two initialisers below write parameters only, so the link and pass words get their zeros
  // here.
  std::memset(record, 0, size);
  plugin->InitZeroRecord(record);
  // Overwrites the zero values, so the record ends up with the defaults; Register turns zero_ back
  // with a further InitZeroRecord.
  plugin->InitDefaultRecord(record);
  *static_cast<uint32_t*>(record) = 0;
  return record;
}

void OrviPostProPluginManager::FreeRecord(void* record) {
  if (record != nullptr && partition_ != nullptr) partition_->Free(record);
}

// An index is a position in the list, so it changes whenever a plug-in is added or removed. The
// gather uses it to pick a list head, which works because Update rebuilds all heads each time.
void OrviPostProPluginManager::Renumber() {
  uint32_t i = 0;
  for (OrviPostProPlugin* p = head_; p != nullptr; p = p->next_) p->index_ = i++;
  count_ = i;
}

// Adds a plug-in at the front of the list and allocates its records. Registering one that is
// already listed does nothing, which keeps its records from being allocated twice and the list
// from linking to itself.
void OrviPostProPluginManager::Register(OrviPostProPlugin* plugin) {
  if (plugin == nullptr) return;
  for (OrviPostProPlugin* p = head_; p != nullptr; p = p->next_) {
    if (p == plugin) return;
  }
  plugin->Init(partition_);
  plugin->next_ = head_;
  head_ = plugin;
  // When the nine kinds are registered in order into an empty list, the last one ends at index 0
  // and bloom at 8.
  Renumber();
  plugin->zero_ = AllocRecord(plugin);
  plugin->InitZeroRecord(plugin->zero_);
  // BlendAndRender uses scratch 0 and 2 in turn for the accumulated result and scratch 1 for each
  // further sample.
  for (void*& s : plugin->scratch_) s = AllocRecord(plugin);
  plugin->CreateResources(plugin->zero_, nullptr);
  for (void* s : plugin->scratch_) plugin->CreateResources(s, nullptr);
}

void OrviPostProPluginManager::Unregister(OrviPostProPlugin* plugin) {
  if (plugin == nullptr) return;
  // Walking the links instead of the plug-ins lets the head be removed in the same way as a later
  // element.
  OrviPostProPlugin** link = &head_;
  while (*link != nullptr && *link != plugin) link = &(*link)->next_;
  if (*link == nullptr) return;
  for (void** r : {&plugin->zero_, &plugin->scratch_[0], &plugin->scratch_[1], &plugin->scratch_[2]}) {
    // Resources go back before the memory does, because the renderer is handed the record itself.
    plugin->ReleaseResources(*r);
    FreeRecord(*r);
    *r = nullptr;
  }
  *link = plugin->next_;
  plugin->next_ = nullptr;
  Renumber();
}

OrviPostProPlugin* OrviPostProPluginManager::FindByName(const char* name) const {
  if (name == nullptr) return nullptr;
  for (OrviPostProPlugin* p = head_; p != nullptr; p = p->next_) {
    // Compares without case by setting bit 0x20, which turns 'B' into 'b'; this suits the plug-in
    // names, which consist of letters. Both strings have to end together, so a name that merely
    // begins with BLOOM is no match.
    const char* a = p->GetName();
    const char* b = name;
    while (*a != 0 && *b != 0 && (*a | 0x20) == (*b | 0x20)) ++a, ++b;
    if (*a == 0 && *b == 0) return p;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Effect manager: the stored part

namespace {

// The plug-in kind of a name, registered or not; kinds past the end for none.
uint32_t KindOfName(const char* name) {
  // Works on the name table, so a block can be checked and relocated before any plug-in is
  // registered. An empty name matches nothing and gives kOrviPostProKinds.
  for (uint32_t k = 0; k < kOrviPostProKinds; ++k) {
    const char* a = kNames[k];
    const char* b = name;
    while (*a != 0 && *b != 0 && (*a | 0x20) == (*b | 0x20)) ++a, ++b;
    if (*a == 0 && *b == 0) return k;
  }
  return kOrviPostProKinds;
}

// Follows references in a stored block without leaving it and records in marks what each byte is
// used for: 0 for free, 1 for a record, 2 for a name. A caller that checks several parts of one
// block can pass its own marks, so that overlaps between those parts are found too.
class PartChecker {
 public:
  PartChecker(const uint8_t* block, uint32_t size, uint8_t* marks)
      : block_(block), size_(size), marks_(marks) {
    if (marks_ == nullptr) {
      own_.assign(size, 0);
      marks_ = own_.data();
    }
  }

  // Target of a stored reference at holder with room for bytes; 0 none, ~0 bad.
  uint32_t Target(uint32_t holder, uint32_t value, uint32_t bytes) const {
    if (value == 0) return 0;
    // References count from their holder, and the unsigned addition lets them point backwards:
    // holder 100 with 0xffffffec gives 80. The check below subtracts target from the size rather
    // than adding bytes to it, since a sum could wrap.
    const uint32_t target = holder + value;
    // A reference that wraps to the block start is no "none".
    if (target == 0 || target >= size_ || bytes > size_ - target || (target & 3) != 0) return kBad;
    return target;
  }
  // Records are written while loaded: they share no byte with anything.
  bool Record(uint32_t at, uint32_t bytes) {
    // The range must have passed Target or an equal check, because marks is indexed without a
    // test. Refusing bytes already in use also ends a chain that loops back, since its first
    // record is marked by then.
    for (uint32_t i = at; i < at + bytes; ++i) {
      if (marks_[i] != 0) return false;
      marks_[i] = 1;
    }
    return true;
  }
  // Names only have to end inside the block; they may be shared.
  const char* Name(uint32_t holder, uint32_t value) {
    // An absent name is an empty string, because null already means a bad one.
    if (value == 0) return "";
    const uint32_t target = holder + value;
    if (target >= size_) return nullptr;
    // The search for the terminator is limited to the rest of the block.
    const void* end = std::memchr(block_ + target, 0, size_ - target);
    if (end == nullptr) return nullptr;
    const uint32_t length = static_cast<uint32_t>(static_cast<const uint8_t*>(end) - (block_ + target)) + 1;
    for (uint32_t i = target; i < target + length; ++i) {
      // Other names may lie here, as when two channels share one text, but a record may not:
      // loading writes into records and would change the name.
      if (marks_[i] == 1) return nullptr;
      marks_[i] = 2;
    }
    return reinterpret_cast<const char*>(block_ + target);
  }
  uint32_t WordAt(uint32_t at) const { return Word(block_ + at); }

  // Cannot be mistaken for a real target, since targets are multiples of 4.
  static constexpr uint32_t kBad = 0xffffffffu;

 private:
  const uint8_t* block_;
  uint32_t size_;
  uint8_t* marks_;
  std::vector<uint8_t> own_;
};

// The result is false in every case, so that a check can store its reason and leave in one
// statement.
bool Refuse(const char** why, const char* reason) {
  if (why != nullptr) *why = reason;
  return false;
}

// Turns a holder-relative reference into an offset from the block start: 32 held at 64 becomes 96.
// Store is the inverse. Both leave 0 alone as "none", which is why Target refuses a reference that
// lands on offset 0.
void Load(uint32_t& field, uint32_t holder) {
  if (field != 0) field += holder;
}
void Store(uint32_t& field, uint32_t holder) {
  if (field != 0) field -= holder;
}

OrviPostProPlugin* PluginOf(const OrviPostProChannel& channel) {
  // The field holds the kind plus 1, so that 0 can mean an unknown plug-in.
  if (channel.plugin == 0) return nullptr;
  return OrviPostProPluginManager::OfKind(static_cast<OrviPostProKind>(channel.plugin - 1));
}

// Visits the loaded channels of a part (at most the checked count).
template <typename Fn>
void ForEachChannel(uint8_t* block, uint32_t partAt, Fn&& fn) {
  auto* part = At<OrviPostProPart>(block, partAt);
  if (part == nullptr) return;
  // The limit ends the walk at the largest count that ValidatePart accepts. The next offset is
  // read after the callback, so a callback must leave it in place.
  uint32_t n = 0;
  for (uint32_t at = part->firstChannel; at != 0 && n < OrviPostProEffectManager::kMaxChannels; ++n) {
    auto* channel = At<OrviPostProChannel>(block, at);
    fn(channel);
    at = channel->next;
  }
}

// The records of a loaded channel: every key, then the base.
template <typename Fn>
void ForEachRecord(uint8_t* block, OrviPostProChannel* channel, Fn&& fn) {
  uint32_t n = 0;
  for (uint32_t at = channel->firstKey; at != 0 && n < OrviPostProEffectManager::kMaxKeys; ++n) {
    void* record = block + at;
    // The link is read before the callback runs, so the callback may rewrite the record.
    at = Word(block + at);
    fn(record);
  }
  // The base record stands outside the key chain, and its first word is not followed.
  if (channel->base != 0) fn(block + channel->base);
}


}  // namespace

// Checks a part as it is stored, before RelocatePart, so all references are still relative to
// their holders. It walks the channels, their names, keys and base, and proves that each lies
// inside the block and that no two records share bytes; the other part functions rely on that and
// do not check again. An offset of 0 means that the effect has no post-processing and is valid.
bool OrviPostProEffectManager::ValidatePart(const uint8_t* block, uint32_t size, uint32_t part,
                                            const char** why, uint8_t* marks) {
  if (block == nullptr) return Refuse(why, "no block");
  PartChecker check(block, size, marks);
  if (part == 0) return true;
  if (part >= size || sizeof(OrviPostProPart) > size - part || (part & 3) != 0)
    return Refuse(why, "post-processing part outside the block");
  if (!check.Record(part, sizeof(OrviPostProPart))) return Refuse(why, "post-processing part overlaps");
  // The structures are copied out, so the block itself stays unchanged.
  OrviPostProPart header;
  std::memcpy(&header, block + part, sizeof(header));
  if (header.channelCount > kMaxChannels) return Refuse(why, "post-processing channel count too large");
  uint32_t at = check.Target(part, header.firstChannel, sizeof(OrviPostProChannel));
  uint32_t channels = 0;
  while (at != 0) {
    if (at == PartChecker::kBad) return Refuse(why, "post-processing channel reference outside the block");
    // Ends the walk as soon as the chain outgrows its count, which was limited to kMaxChannels
    // above.
    if (++channels > header.channelCount) return Refuse(why, "more post-processing channels than the count");
    if (!check.Record(at, sizeof(OrviPostProChannel))) return Refuse(why, "post-processing channel overlaps");
    OrviPostProChannel c;
    std::memcpy(&c, block + at, sizeof(c));
    if (check.Name(at, c.TEXTURENAME) == nullptr)
      return Refuse(why, "post-processing TEXTURENAME unterminated");
    if (check.Name(at, c.LAYERGROUPNAME) == nullptr)
      return Refuse(why, "post-processing LAYERGROUPNAME unterminated");
    const char* plugin = check.Name(at, c.PLUGIN);
    if (plugin == nullptr) return Refuse(why, "post-processing plug-in name unterminated");
    const uint32_t kind = KindOfName(plugin);
    // Records of an unknown plug-in are only linked, never read.
    const uint32_t bytes = kind < kOrviPostProKinds ? kSizes[kind] : 4;
    // The first key is relative to the channel, each later one to the key before it. All are
    // checked with the size of the channel's kind, because every key of a channel has the same
    // layout.
    uint32_t key = check.Target(at, c.firstKey, bytes);
    uint32_t keys = 0;
    while (key != 0) {
      if (key == PartChecker::kBad) return Refuse(why, "post-processing key record outside the block");
      if (++keys > kMaxKeys) return Refuse(why, "too many post-processing key records");
      if (!check.Record(key, bytes)) return Refuse(why, "post-processing key record overlaps");
      key = check.Target(key, check.WordAt(key), bytes);
    }
    const uint32_t base = check.Target(at, c.base, bytes);
    if (base == PartChecker::kBad) return Refuse(why, "post-processing base record outside the block");
    // The base has to be a record of its own and not one of the keys. SampleKeys depends on this:
    // it recognises the base by comparing offsets.
    if (base != 0 && !check.Record(base, bytes)) return Refuse(why, "post-processing base record overlaps");
    at = check.Target(at, c.next, sizeof(OrviPostProChannel));
  }
  // The loop catches too many channels; a chain that ends early is caught here.
  if (channels != header.channelCount) return Refuse(why, "fewer post-processing channels than the count");
  return true;
}

// Turns the stored references of a checked part into block offsets and fills in the fields used at
// run time. It must run once per loaded block: a second pass would add the holder offsets again.
void OrviPostProEffectManager::RelocatePart(uint8_t* block, uint32_t partAt) {
  auto* part = At<OrviPostProPart>(block, partAt);
  if (part == nullptr) return;
  Load(part->firstChannel, partAt);
  part->link = 0;
  for (uint32_t at = part->firstChannel, n = 0; at != 0 && n < kMaxChannels; ++n) {
    auto* c = At<OrviPostProChannel>(block, at);
    Load(c->TEXTURENAME, at);
    Load(c->LAYERGROUPNAME, at);
    Load(c->firstKey, at);
    Load(c->base, at);
    Load(c->PLUGIN, at);
    Load(c->next, at);
    c->owner = 0;
    // Needs the PLUGIN offset that was loaded just above. An unknown name is no error; its channel
    // gets plugin 0 and is passed over later.
    const uint32_t kind =
        c->PLUGIN != 0 ? KindOfName(reinterpret_cast<const char*>(block + c->PLUGIN)) : kOrviPostProKinds;
    c->plugin = kind < kOrviPostProKinds ? kind + 1 : 0;
    for (uint32_t key = c->firstKey, k = 0; key != 0 && k < kMaxKeys; ++k) {
      // The first word of each key is its link. Copying it through a local keeps this independent
      // of the record's type.
      uint32_t link = Word(block + key);
      Load(link, key);
      std::memcpy(block + key, &link, 4);
      key = link;
    }
    c->current = c->firstKey;
    at = c->next;
  }
}

// Undoes RelocatePart so that the block can be stored again. Within a channel the order matters:
// what is still needed as a block offset has to be read before it is made relative.
void OrviPostProEffectManager::DelocatePart(uint8_t* block, uint32_t partAt) {
  auto* part = At<OrviPostProPart>(block, partAt);
  if (part == nullptr) return;
  for (uint32_t at = part->firstChannel, n = 0; at != 0 && n < kMaxChannels; ++n) {
    auto* c = At<OrviPostProChannel>(block, at);
    // Kept aside because the field is made relative before the loop moves on.
    const uint32_t next = c->next;
    if (OrviPostProPlugin* plugin = PluginOf(*c)) {
      // The records are visited while the key links are still block offsets, which ForEachRecord
      // needs.
      ForEachRecord(block, c, [&](void* record) {
        plugin->SwapRecord(record, false);
        // Pass references belong to the running renderer and mean nothing in a stored block. Both
        // words, the owned pass and the one after it, are cleared.
        if (uint32_t* pass = OrviPostProPassWords(plugin->kind(), record)) pass[0] = pass[1] = 0;
      });
    }
    for (uint32_t key = c->firstKey, k = 0; key != 0 && k < kMaxKeys; ++k) {
      uint32_t link = Word(block + key);
      const uint32_t following = link;
      Store(link, key);
      std::memcpy(block + key, &link, 4);
      key = following;
    }
    // Stored as relocation sets it, so that a block goes out as it came in.
    c->current = c->firstKey;
    // Done before firstKey itself is made relative, so that both fields end with the same stored
    // value.
    Store(c->current, at);
    Store(c->TEXTURENAME, at);
    Store(c->LAYERGROUPNAME, at);
    Store(c->firstKey, at);
    Store(c->base, at);
    Store(c->PLUGIN, at);
    Store(c->next, at);
    c->owner = 0;
    c->plugin = 0;
    at = next;
  }
  Store(part->firstChannel, partAt);
  part->link = 0;
}

// Asks the renderer to prepare every record of every channel whose plug-in is known. The block has
// to be relocated, since the reference passed along resolves its texture and layer names from
// block offsets.
void OrviPostProEffectManager::CreatePartResources(uint8_t* block, uint32_t part) {
  ForEachChannel(block, part, [block](OrviPostProChannel* c) {
    OrviPostProPlugin* plugin = PluginOf(*c);
    if (plugin == nullptr) return;
    const OrviPostProChannelRef ref{block, c};
    ForEachRecord(block, c, [&](void* record) {
      // Preparing twice keeps one reference per record.
      if (uint32_t* pass = OrviPostProPassWords(plugin->kind(), record); pass != nullptr && pass[0] != 0) return;
      // Kinds without pass words, such as fast tint, cannot show that they were prepared and reach
      // this call each time.
      plugin->CreateResources(record, &ref);
    });
  });
}

void OrviPostProEffectManager::ReleasePartResources(uint8_t* block, uint32_t part) {
  ForEachChannel(block, part, [block](OrviPostProChannel* c) {
    OrviPostProPlugin* plugin = PluginOf(*c);
    if (plugin == nullptr) return;
    ForEachRecord(block, c, [&](void* record) { plugin->ReleaseResources(record); });
  });
}

void OrviPostProEffectManager::RegisterPart(uint8_t* block, uint32_t part) {
  ForEachChannel(block, part, [](OrviPostProChannel* c) { c->owner = 1; });
}

void OrviPostProEffectManager::UnregisterPart(uint8_t* block, uint32_t part) {
  ForEachChannel(block, part, [](OrviPostProChannel* c) { c->owner = 0; });
}

// The length of the longest channel: fades of 0.5 and 1 around a duration of 2 give 3.5. An
// infinite channel gives -1 and a negative sum is returned as it is; either one settles the
// result, and the remaining channels are passed over. A part without channels gives 0.
float OrviPostProEffectManager::PartDuration(const uint8_t* block, uint32_t part) {
  float longest = 0;
  bool endless = false;
  ForEachChannel(const_cast<uint8_t*>(block), part, [&](OrviPostProChannel* c) {
    if (endless) return;
    if ((c->flags & kPostProInfinite) != 0) {
      longest = -1.0f;
      endless = true;
      return;
    }
    const float total = c->FADE_IN_TIME + c->DURATION + c->FADE_OUT_TIME;
    if (total < 0) {
      longest = total;
      endless = true;
      return;
    }
    longest = std::max(longest, total);
  });
  return longest;
}

// How long the part may still show after a stop, taken as the longest fade-out of its channels.
float OrviPostProEffectManager::PartLinger(const uint8_t* block, uint32_t part) {
  float longest = 0;
  ForEachChannel(const_cast<uint8_t*>(block), part,
                 [&](OrviPostProChannel* c) { longest = std::max(longest, c->FADE_OUT_TIME); });
  return longest;
}

// ---------------------------------------------------------------------------
// Effect manager: instances and the gather

OrviPostProEffectManager& OrviPostProEffectManager::Get() {
  static OrviPostProEffectManager manager;
  return manager;
}

// Builds the pool of instance nodes and registers the plug-ins. Calling it again shuts the earlier
// state down first, so that the old records are freed through the partition they came from.
void OrviPostProEffectManager::Init(MemoryPartition* partition) {
  if (initialised_) Shutdown();
  partition_ = partition;
  OrviPostProPluginManager& plugins = OrviPostProPluginManager::Get();
  // Has to come before the registration below, which allocates records from this partition.
  plugins.SetPartition(partition);
  live_ = nullptr;
  free_ = nullptr;
  // Counting down leaves node 0 at the front of the free list.
  for (uint32_t i = kMaxNodes; i-- > 0;) {
    nodes_[i].instance = nullptr;
    nodes_[i].next = free_;
    free_ = &nodes_[i];
  }
  count_ = 0;
  std::fill(heads_, heads_ + kLists, nullptr);
  for (uint32_t k = 0; k < kOrviPostProKinds; ++k)
    plugins.Register(OrviPostProPluginManager::OfKind(static_cast<OrviPostProKind>(k)));
  initialised_ = true;
}

void OrviPostProEffectManager::Shutdown() {
  OrviPostProPluginManager& plugins = OrviPostProPluginManager::Get();
  for (uint32_t k = 0; k < kOrviPostProKinds; ++k)
    plugins.Unregister(OrviPostProPluginManager::OfKind(static_cast<OrviPostProKind>(k)));
  // Instances that are still linked are dropped without notice; their parts have to be created
  // again after the next Init.
  live_ = free_ = nullptr;
  count_ = 0;
  initialised_ = false;
}

// Links an instance into the live list so that Update sees its channels. It returns false when the
// effect has no channels and also when the node pool is used up, in which case the effect runs
// without post-processing.
bool OrviPostProEffectManager::CreateInstancePart(OrviInstance* instance) {
  if (!initialised_ || instance == nullptr || instance->definition == nullptr ||
      instance->definition->block == nullptr || free_ == nullptr) {
    return false;
  }
  const uint8_t* block = instance->definition->block;
  const auto* part = At<OrviPostProPart>(block, Word(block + kHeaderPostProWord));
  if (part == nullptr || part->channelCount == 0) return false;
  Node* node = free_;
  free_ = node->next;
  node->instance = instance;
  node->next = live_;
  live_ = node;
  return true;
}

void OrviPostProEffectManager::DestroyInstancePart(OrviInstance* instance) {
  // The walk does not stop at the first match, so every node of this instance returns to the pool.
  // The link advances only past nodes that stay, since after a removal it already points to the
  // next one.
  for (Node** link = &live_; *link != nullptr;) {
    Node* node = *link;
    if (node->instance == instance) {
      *link = node->next;
      node->instance = nullptr;
      node->next = free_;
      free_ = node;
    } else {
      link = &node->next;
    }
  }
}

uint32_t OrviPostProEffectManager::instancePartCount() const {
  uint32_t n = 0;
  for (const Node* node = live_; node != nullptr; node = node->next) ++n;
  return n;
}

// Returns the envelope state, 0 for a channel that is not to be shown, and its weight. State 2
// means full weight whatever the envelope wrote; states 1 and 3 keep the envelope's weight, held
// to 0 to 1.
int OrviPostProEffectManager::ChannelWeight(const OrviPostProChannel& c, const OrviTrigger& trigger,
                                            uint32_t now, float* weight, float* localTime) {
  *weight = 0;
  *localTime = 0;
  if ((c.flags & kPostProDisabled) != 0) return 0;
  const int state =
      OrviChannelEnvelope(now, weight, localTime, c.LOOP_TIME, c.FADE_OUT_TIME, trigger, c.FADE_IN_TIME,
                          c.DURATION, c.PAUSE_TIME, (c.flags & kPostProInfinite) != 0);
  if (state == 1 || state == 3) *weight = std::min(1.0f, std::max(0.0f, *weight));
  if (state == 2) *weight = 1.0f;
  if (!(*weight == *weight)) *weight = 0;  // NaN from file times
  return state;
}

// Writes the channel's record for a scaler value into out, faded by weight. The whole part of the
// scaler counts keys along the chain and the fraction mixes towards the next: 2.25 takes key 2 and
// a quarter of key 3. A scaler past the last key gives the zero record.
void OrviPostProEffectManager::SampleKeys(void* out, const OrviPostProChannelRef& ref, float scaler,
                                          float weight) {
  if (ref.channel == nullptr) return;
  OrviPostProPlugin* plugin = PluginOf(*ref.channel);
  if (plugin == nullptr || out == nullptr) return;
  const uint8_t* block = ref.block;
  // Faded channels show their base record; full ones choose among the keys.
  const uint32_t first = ref.channel->current;
  // The negated comparison also catches NaN. Together with the upper limit it keeps the conversion
  // to an unsigned integer in range and the walk along the chain short.
  if (first == 0 || !(scaler >= 0.0f) || scaler >= static_cast<float>(kMaxKeys)) {
    plugin->InitZeroRecord(out);
    return;
  }
  const auto k = static_cast<uint32_t>(scaler);
  const float f = scaler - static_cast<float>(k);
  // The base record stands alone: its first word links nothing.
  const bool single = first == ref.channel->base;
  uint32_t key = first;
  // With two keys, 1.5 stops at key 1 and 2.0 runs off the end. A base record counts as a chain of
  // one.
  for (uint32_t i = 0; i < k && key != 0; ++i) key = single ? 0 : Word(block + key);
  if (key == 0) {
    plugin->InitZeroRecord(out);
    return;
  }
  const uint32_t following = single ? 0 : Word(block + key);
  const void* record = block + key;
  // On a whole number or at the last key there is nothing to mix with, so the record is faded
  // directly.
  if (f == 0.0f || following == 0) {
    plugin->BlendFromZero(out, record, weight);
    return;
  }
  plugin->Blend(out, record, block + following, f);
  // Mixing between the keys comes first and the fade second, in place.
  plugin->BlendFromZero(out, out, weight);
}

// Gathers the entries for one view, given by key, and draws them. Entries and list heads are
// rebuilt from nothing on each call, so nothing of an earlier view or frame carries over.
void OrviPostProEffectManager::Update(uint32_t time, uint32_t key) {
  if (!initialised_) return;
  cMatrix camera = cMatrix::kIdentity;
  if (OrviHost* host = OrviHost::Current()) host->GetCameraMatrix(camera);
  count_ = 0;
  std::fill(heads_, heads_ + kLists, nullptr);
  for (Node* node = live_; node != nullptr; node = node->next) {
    const OrviDefinition* definition = node->instance->definition;
    auto* block = const_cast<uint8_t*>(definition->block);
    const uint32_t part = Word(block + kHeaderPostProWord);
    ForEachChannel(block, part, [&](OrviPostProChannel* c) {
      OrviPostProPlugin* plugin = PluginOf(*c);
      for (OrviInstanceContext* ctx = definition->firstInstance; ctx != nullptr;
           ctx = ctx->nextOfDefinition) {
        if (ctx->viewKey != key || ctx->trigger == nullptr) continue;
        float weight, local;
        const int state = ChannelWeight(*c, *ctx->trigger, time, &weight, &local);
        // Once the entry array is full, further channels are left out for this call.
        if (state == 0 || count_ >= kMaxEntries) continue;
        // In state 2 the scaler chooses among the keys; in the other states the base record is
        // shown. A channel without a base uses its keys throughout.
        c->current = (state == 2 || c->base == 0) ? c->firstKey : c->base;
        float distance = 0;
        // An instance without a locator counts as being at the camera, so it ranks among the
        // nearest when its priority group is mixed.
        if (ctx->locator != nullptr) {
          OrviLocator::Evaluate(ctx->locator, time);
          const cMatrix& m = ctx->locator->matrix;
          const float dx = m.m[3][0] - camera.m[3][0], dy = m.m[3][1] - camera.m[3][1],
                      dz = m.m[3][2] - camera.m[3][2];
          distance = std::sqrt(dx * dx + dy * dy + dz * dz);
        }
        OrviPostProEntry& e = entries_[count_++];
        e.channel = OrviPostProChannelRef{block, c};
        e.instance = ctx;
        e.scaler = ctx->scaler != nullptr ? *ctx->scaler : 0.0f;
        e.weight = weight;
        e.localTime = local;
        e.distance = distance;
        e.next = nullptr;
        // Channels without a registered plug-in are counted, never drawn.
        if (plugin != nullptr && OrviPostProPluginManager::Get().FindByName(plugin->GetName()) == plugin &&
            plugin->index() < kLists) {
          // Entries are added at the front, so each list runs from the latest gathered to the
          // earliest.
          e.next = heads_[plugin->index()];
          heads_[plugin->index()] = &e;
        }
      }
    });
  }
  BlendAndRender();
}

// Draws each plug-in's list. For blendable kinds the entries are grouped by priority, lowest
// first; within a group they are averaged with shares that favour near and strong entries, and
// each group is then blended over the result of those below it. The finished record is rendered
// once per list.
void OrviPostProEffectManager::BlendAndRender() {
  for (uint32_t list = 0; list < kLists; ++list) {
    OrviPostProEntry* head = heads_[list];
    if (head == nullptr) continue;
    OrviPostProPlugin* plugin = PluginOf(*head->channel.channel);
    if (plugin == nullptr) continue;
    if (!plugin->IsBlendable()) {
      for (OrviPostProEntry* e = head; e != nullptr; e = e->next) {
        // One scratch record is enough here, because it is drawn before the next entry overwrites
        // it.
        SampleKeys(plugin->scratch(0), e->channel, e->scaler, e->weight);
        plugin->Render(plugin->scratch(0), e->channel, e->instance, e->localTime);
      }
      continue;
    }
    const OefKeyword* table = plugin->GetKeywordTable();
    void* accumulator = plugin->scratch(0);
    void* previous = nullptr;
    void* c = plugin->scratch(1);
    bool useD = true;
    bool lastGroupMany = false;
    OrviPostProEntry* last = nullptr;
    for (OrviPostProEntry* e = head; e != nullptr; e = e->next) last = e;
    // Groups are searched from 0 upwards, so entries with a negative priority join none.
    int32_t priority = 0;
    while (true) {
      // The group: the lowest priority not below the current one.
      bool found = false;
      int32_t lowest = 0;
      for (OrviPostProEntry* e = head; e != nullptr; e = e->next) {
        const int32_t p = e->channel.channel->PRIORITY;
        if (p >= priority && (!found || p < lowest)) {
          lowest = p;
          found = true;
        }
      }
      if (!found) break;
      float nearest = 0, farthest = 0, maxWeight = 0;
      uint32_t members = 0;
      OrviPostProEntry* first = nullptr;
      for (OrviPostProEntry* e = head; e != nullptr; e = e->next) {
        if (e->channel.channel->PRIORITY != lowest) continue;
        // From here on distance is used as working space: first the square, then the raw share,
        // then the share of the whole. Each entry belongs to one group, so this happens to it once
        // per gather.
        e->distance *= e->distance;
        if (members == 0 || e->distance < nearest) nearest = e->distance;
        if (members == 0 || e->distance > farthest) farthest = e->distance;
        maxWeight = std::max(maxWeight, e->weight);
        if (first == nullptr) first = e;
        ++members;
      }
      float sum = 0;
      for (OrviPostProEntry* e = head; e != nullptr; e = e->next) {
        if (e->channel.channel->PRIORITY != lowest) continue;
        // Mirrors the distance within the group, so that the nearest entry gets the farthest one's
        // number. Distances 1 and 3 at full weight have the squares 1 and 9, which become 9 and 1
        // and then the shares 0.9 and 0.1.
        e->distance = (nearest + farthest - e->distance) * e->weight;
        sum += e->distance;
      }
      for (OrviPostProEntry* e = head; e != nullptr; e = e->next) {
        if (e->channel.channel->PRIORITY != lowest) continue;
        // The sum is 0 when, for instance, all members are at the camera; the group is then shared
        // equally, two members with 0.5 each.
        e->distance = sum != 0.0f ? e->distance / sum : 1.0f / static_cast<float>(members);
      }
      // The lowest group fades in from the zero record by its own weight. A later group's first
      // entry is sampled in full, because the blend over the previous result below applies the
      // group's weight.
      SampleKeys(accumulator, first->channel, first->scaler, previous != nullptr ? 1.0f : first->weight);
      if (members > 1) {
        // A lone member would have the share 1, so scaling is needed for larger groups only. The
        // shares add up to 1, which makes the scaled sum a weighted mean.
        ScaleRecord(table, accumulator, first->distance);
        for (OrviPostProEntry* e = first->next; e != nullptr; e = e->next) {
          if (e->channel.channel->PRIORITY != lowest) continue;
          SampleKeys(c, e->channel, e->scaler, e->weight);
          ScaleRecord(table, c, e->distance);
          AddRecord(table, accumulator, c);
        }
      }
      // The output is also the target record here, which Blend allows for.
      if (previous != nullptr) plugin->Blend(accumulator, previous, accumulator, maxWeight);
      previous = accumulator;
      // Switches between scratch 0 and 2, so that the next group does not overwrite the result it
      // is to be blended over.
      accumulator = useD ? plugin->scratch(2) : plugin->scratch(0);
      useD = !useD;
      lastGroupMany = members > 1;
      // Adding 1 to the largest priority would overflow, and nothing can lie above it.
      if (lowest == INT32_MAX) break;
      priority = lowest + 1;
    }
    if (previous == nullptr) continue;
    // One entry has to supply the channel, instance and local time for the whole mix: the end of
    // the list if the last group had several members, otherwise its head.
    OrviPostProEntry* by = lastGroupMany ? last : head;
    plugin->Render(previous, by->channel, by->instance, by->localTime);
  }
}

// Points to a record's owned pass for the kinds that have one, and gives null for camera shake,
// motion blur and fast tint. DelocatePart clears two words through this pointer, so in each of
// these records another pass word has to follow ownedPass directly. The record itself must not be
// null.
uint32_t* OrviPostProPassWords(OrviPostProKind kind, void* record) {
  switch (kind) {
    case OrviPostProKind::kBloom:
    case OrviPostProKind::kGloom:
      return &static_cast<OrviBloomRecord*>(record)->ownedPass;
    case OrviPostProKind::kBulge:
      return &static_cast<OrviBulgeRecord*>(record)->ownedPass;
    case OrviPostProKind::kFlexibleTint:
      return &static_cast<OrviFlexibleTintRecord*>(record)->ownedPass;
    case OrviPostProKind::kTextureTint:
      return &static_cast<OrviTextureTintRecord*>(record)->ownedPass;
    case OrviPostProKind::kLens:
      return &static_cast<OrviLensRecord*>(record)->ownedPass;
    default:
      return nullptr;
  }
}
