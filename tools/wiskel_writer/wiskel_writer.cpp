/*
 * Serialises material and bind-group descriptions into flat byte images, and builds the fixture
 * and demo content from them. Both writers reserve a header and a contiguous record array first,
 * then append strings, waveforms and lists behind them, patching offsets in as they become known.
 * Header offsets count from the start of the image, while offsets inside a pass or binding count
 * from that record's own start. Optional items that are absent keep offset 0.
 */
#include "tools/wiskel_writer/wiskel_writer.h"

#include <cstring>

#include "effects/wiskel/wiskel.h"

namespace wiskel_writer {
namespace {

// Growing image addressed by position, not pointer, because growth can move the storage.
struct Buffer {
  std::vector<uint8_t> bytes;
  // Pads with zeros to the alignment, then appends n zero bytes: at size 37 with alignment 4 it
  // returns 40. Fields not written later therefore read as 0.
  uint32_t Reserve(size_t n, uint32_t align = 4) {
    while (bytes.size() % align != 0) bytes.push_back(0);
    const uint32_t at = static_cast<uint32_t>(bytes.size());
    bytes.resize(bytes.size() + n, 0);
    return at;
  }
  template <class T>
  void Put(uint32_t at, const T& v) {
    // Overwrites bytes already reserved and never grows the buffer; the caller must stay inside a
    // reserved range.
    std::memcpy(bytes.data() + at, &v, sizeof(T));
  }
  uint32_t Text(const std::string& s) {
    // The extra byte stays zero and terminates the string. Alignment 1 packs strings tightly, so
    // the next Reserve may have to pad.
    const uint32_t at = Reserve(s.size() + 1, 1);
    std::memcpy(bytes.data() + at, s.data(), s.size());
    return at;
  }
};

}  // namespace

OrviWaveform Wave(uint32_t type, float base, float amp, float freq) {
  OrviWaveform w{};
  w.TYPE = type;
  w.BASE = base;
  w.AMP = amp;
  w.FREQ = freq;
  // Bounds wide enough that ordinary values pass unclamped; a zeroed pair would pin the wave to 0.
  w.CLAMP_MIN = -1e9f;
  w.CLAMP_MAX = 1e9f;
  return w;
}

std::vector<uint8_t> WriteMaterial(const Material& m) {
  Buffer b;
  b.Reserve(32);
  b.Put<uint32_t>(0, kWiskelMaterialVersion);
  b.Put<uint32_t>(12, static_cast<uint32_t>(m.passes.size()));
  // All pass records are reserved together so that pass p sits at first + p *
  // sizeof(WiskelPassRecord), whatever its strings and waves take up.
  const uint32_t first = b.Reserve(m.passes.size() * sizeof(WiskelPassRecord));
  if (!m.passes.empty()) b.Put<uint32_t>(16, first);
  for (size_t p = 0; p < m.passes.size(); ++p) {
    const Pass& s = m.passes[p];
    const uint32_t at = first + static_cast<uint32_t>(p * sizeof(WiskelPassRecord));
    // Filled as a local copy and stored at the end of the loop, once its offsets are known; until
    // then the reserved space holds zeros.
    WiskelPassRecord r{};
    r.flags = s.flags;
    r.baseTextureFlags = s.baseTextures;
    r.DURATION = s.duration;
    r.FADEINTIME = s.fadeIn;
    r.FADEOUTTIME = s.fadeOut;
    r.LOOPTIME = s.loopTime;
    r.PAUSETIME = s.pauseTime;
    r.ANIMSPEED = s.animSpeed;
    r.RGBA0 = s.rgba0;
    r.RGBA1 = s.rgba1;
    r.CULLTYPE = s.cull;
    r.SHADERTYPE = s.shader;
    // A nonzero override replaces the real count, which lets a fixture declare more textures than
    // it names.
    r.TEXTURECOUNT =
        s.textureCountOverride ? s.textureCountOverride : static_cast<uint8_t>(s.textures.size());
    r.uvControllerCount = static_cast<uint8_t>(s.uv.size());
    r.RGBWISKEL = s.rgbWiskel;
    r.ALPHAWISKEL = s.alphaWiskel;
    r.MIPMAPBIASWISKEL = s.mipBiasWiskel;
    r.ALPHATESTWISKEL = s.alphaTestWiskel;
    r.state.stateFlags = s.stateFlags;
    r.state.LAYER = s.layer;
    r.state.MIPMAPBIAS = s.mipBias;
    r.state.SURFACE = s.surface;
    r.state.ZBIAS = s.zBias;
    r.state.BLENDMODE = s.blendMode;
    r.state.TEXTUREMODE = s.textureMode;
    r.state.ALPHATESTMODE = s.alphaTestMode;
    r.state.ALPHATESTVALUE = s.alphaTestValue;
    r.state.ZTESTMODE = s.zTestMode;
    // At most eight names are stored. An empty name still counts in TEXTURECOUNT but leaves its
    // offset at 0.
    for (size_t t = 0; t < s.textures.size() && t < 8; ++t) {
      if (!s.textures[t].empty()) r.TEXTURE[t] = b.Text(s.textures[t]) - at;
    }
    // Appends the waveform and returns its distance from the pass record: a record at 32 and a
    // wave at 400 give 368. Since data lies behind the records, 0 is free to mean "no wave".
    auto wave = [&](const std::optional<OrviWaveform>& w) -> uint32_t {
      if (!w) return 0;
      const uint32_t w_at = b.Reserve(sizeof(OrviWaveform));
      b.Put(w_at, *w);
      return w_at - at;
    };
    r.alphaWave = wave(s.alphaWave);
    r.alphaTestWave = wave(s.alphaTestWave);
    r.mipBiasWave = wave(s.mipBiasWave);
    r.rgbWave = wave(s.rgbWave);
    if (!s.renderRegion.empty()) r.state.RENDERREGIONNAME = b.Text(s.renderRegion) - at;
    if (!s.layerGroup.empty()) r.state.LAYERGROUPNAME = b.Text(s.layerGroup) - at;
    if (!s.uv.empty()) {
      // Waves are appended before the controller array and their offsets kept by index, so the
      // array itself stays contiguous. These offsets count from the pass record, not from the
      // controller that holds them.
      std::vector<uint32_t> waves;
      for (const Controller& c : s.uv) waves.push_back(wave(c.wave));
      const uint32_t uv_at = b.Reserve(s.uv.size() * sizeof(WiskelUVController));
      r.uvControllers = uv_at - at;
      for (size_t u = 0; u < s.uv.size(); ++u) {
        const Controller& c = s.uv[u];
        WiskelUVController rec{};
        rec.waveform = waves[u];
        // The size comes from the record's field, so the controller's matrix must hold at least
        // that many bytes.
        std::memcpy(rec.MATRIX, c.matrix.data(), sizeof(rec.MATRIX));
        rec.BASEU = c.baseU;
        rec.BASEV = c.baseV;
        rec.SPEEDU = c.speedU;
        rec.SPEEDV = c.speedV;
        rec.QUANTISEU = c.quantiseU;
        rec.QUANTISEV = c.quantiseV;
        rec.TYPE = c.type;
        b.Put(uv_at + static_cast<uint32_t>(u * sizeof(WiskelUVController)), rec);
      }
    }
    b.Put(at, r);
  }
  // Counted from the image start, unlike the names inside a pass, and written even when the name
  // is empty.
  b.Put<uint32_t>(4, b.Text(m.name));
  return b.bytes;
}

std::vector<uint8_t> WriteGroup(const Group& g) {
  Buffer b;
  b.Reserve(44);
  b.Put<uint32_t>(0, kWiskelGroupVersion);
  b.Put<uint32_t>(20, g.flags);
  b.Put<uint32_t>(24, static_cast<uint32_t>(g.bindings.size()));
  // Bindings are 24 bytes each and follow the 44-byte header directly, so binding 1 starts at 68.
  const uint32_t first = b.Reserve(g.bindings.size() * 24);
  if (!g.bindings.empty()) b.Put<uint32_t>(32, first);
  for (size_t i = 0; i < g.bindings.size(); ++i) {
    const Binding& s = g.bindings[i];
    const uint32_t at = first + static_cast<uint32_t>(i * 24);
    b.Put<uint32_t>(at, s.flags);
    b.Put<float>(at + 4, s.crossFadeTime);
    // Text may reallocate the buffer before Put runs; that is harmless because Put takes a
    // position and looks up the storage itself.
    if (!s.variable.empty()) b.Put<uint32_t>(at + 8, b.Text(s.variable) - at);
    b.Put<uint32_t>(at + 16, static_cast<uint32_t>(s.entries.size()));
    // Entries are 12 bytes each, reserved as a block before their strings. Only the first word is
    // filled, with a string offset counted from the binding rather than from the entry; the other
    // 8 bytes stay zero.
    const uint32_t list = b.Reserve(s.entries.size() * 12);
    if (!s.entries.empty()) b.Put<uint32_t>(at + 20, list - at);
    for (size_t j = 0; j < s.entries.size(); ++j)
      b.Put<uint32_t>(list + static_cast<uint32_t>(j * 12), b.Text(s.entries[j]) - at);
  }
  b.Put<uint32_t>(4, b.Text(g.baseName));
  // An empty node name leaves the offset at 0, whereas the base name always gets a string.
  if (!g.node.empty()) b.Put<uint32_t>(8, b.Text(g.node));
  return b.bytes;
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> Fixtures() {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
  Material glow{"glow", {}};
  Pass p;
  p.flags = WiskelPassRecord::FLAG_LOOPING | WiskelPassRecord::FLAG_ANIM_PINGPONG;
  p.duration = 2;
  p.fadeIn = 0.5f;
  p.fadeOut = 0.5f;
  p.loopTime = 3;
  p.animSpeed = 4;
  p.textures = {"glow_a", "glow_b", "glow_c"};
  p.rgbWiskel = 2;
  p.alphaWiskel = 2;
  p.rgbWave = Wave(OrviWaveform::kSine);
  p.alphaWave = Wave(OrviWaveform::kTriangle);
  p.rgba1 = 0xFF20C0FFu;
  Controller scroll;
  scroll.type = WiskelUVController::SCROLL;
  scroll.speedU = 0.5f;
  scroll.quantiseU = 0.25f;
  Controller rotate;
  rotate.type = WiskelUVController::ROTATE;
  rotate.speedU = 0.1f;
  rotate.wave = Wave(OrviWaveform::kSaw);
  p.uv = {scroll, rotate};
  p.layerGroup = "FX";
  glow.passes.push_back(p);
  Pass base;
  base.flags = WiskelPassRecord::FLAG_INFINITE;
  // One unnamed texture: the count is 1 while the texture offset stays 0.
  base.textures = {""};
  base.baseTextures = 1;
  base.alphaTestWiskel = 2;
  base.alphaTestWave = Wave(OrviWaveform::kSquare, 0, 255);
  glow.passes.push_back(base);
  out.emplace_back("glow.wkr", WriteMaterial(glow));
  Group g{"crate", "Objects/Crate", WiskelGroup::FLAG_BASEMATERIAL, {}};
  g.bindings.push_back({WiskelBinding::FLAG_CROSSFADE, 0.5f, "STATE", {"glow", "dull"}});
  g.bindings.push_back({0, 0, "DAMAGE", {"scratch"}});
  out.emplace_back("crate.wkb", WriteGroup(g));
  // Refused on load.
  Material nine{"nine", {base}};
  // Only the count changes: the record claims nine textures, though the writer stores no more than
  // eight and this pass names none.
  nine.passes[0].textureCountOverride = 9;
  out.emplace_back("bad_nine_textures.wkr", WriteMaterial(nine));
  std::vector<uint8_t> outside = WriteGroup(g);
  const uint32_t many = 0x10000;
  // Offset 60 is the first binding's entry count: 44 bytes of header plus 16. At 12 bytes an
  // entry, 0x10000 entries would need 786432 bytes, far past the end of the image.
  std::memcpy(outside.data() + 44 + 16, &many, 4);
  out.emplace_back("bad_entries_outside.wkb", outside);
  return out;
}

// Two passes over one texture: a pulsing copy that writes depth, then an additive scrolling pass
// on layer 1 that does not.
Material DemoGlow() {
  Pass pulse;
  pulse.flags = WiskelPassRecord::FLAG_INFINITE;
  pulse.textures = {"ZanvilDemo"};
  pulse.rgbWiskel = 2;
  pulse.rgbWave = Wave(OrviWaveform::kSine, 0.5f, 0.5f, 0.5f);
  pulse.rgba0 = 0x80404040u;
  // Differs from rgba0 only in the three low bytes, 0x80 against 0x40; the top byte is equal in
  // both.
  pulse.rgba1 = 0x80808080u;
  pulse.blendMode = 0;  // COPYRGB
  pulse.zTestMode = 1;  // always
  pulse.stateFlags = WiskelPassState::FLAG_ZWRITE | WiskelPassState::FLAG_WRAPU | WiskelPassState::FLAG_WRAPV;
  Pass scroll;
  scroll.flags = WiskelPassRecord::FLAG_INFINITE;
  scroll.textures = {"ZanvilDemo"};
  Controller c;
  c.type = WiskelUVController::SCROLL;
  c.speedU = 0.25f;
  scroll.uv = {c};
  scroll.blendMode = 6;  // SRCALPHA_ADD
  scroll.zTestMode = 1;
  scroll.layer = 1;
  scroll.stateFlags = WiskelPassState::FLAG_WRAPU | WiskelPassState::FLAG_WRAPV;
  return Material{"ZanvilGlow", {pulse, scroll}};
}

namespace {

// A global group that always shows `material` on instances of `base`.
Group ShowOn(const char* base, const char* material) {
  Group g;
  g.baseName = base;
  g.node = "Wiskel";
  g.flags = WiskelGroup::FLAG_GLOBAL;
  // A single entry with no flags and no cross-fade time.
  g.bindings.push_back(Binding{0, 0.0f, "WISKEL_SELECT", {material}});
  return g;
}

}  // namespace

// The second string must stay equal to the name DemoGlow gives its material.
Group DemoGroup() { return ShowOn("ZanvilDemo", "ZanvilGlow"); }

Material SheetRipple() {
  Pass ripple;
  ripple.flags = WiskelPassRecord::FLAG_INFINITE;
  // The texture count written for this pass is the length of this list, so adding a frame needs no
  // other change here.
  ripple.textures = {"paint_sheet_ripple0", "paint_sheet_ripple1", "paint_sheet_ripple2", "paint_sheet_ripple3"};
  ripple.animSpeed = 2;
  ripple.blendMode = 1;  // SRCALPHA
  ripple.zTestMode = 1;  // always
  return Material{"SheetRipple", {ripple}};
}

Group SheetGroup() { return ShowOn("paint_sheet", "SheetRipple"); }

}  // namespace wiskel_writer
