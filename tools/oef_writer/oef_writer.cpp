#include "tools/oef_writer/oef_writer.h"

#include <cstring>

namespace oef_writer {

namespace {

class Block {
 public:
  uint32_t Append(const void* data, uint32_t size) {
    const uint32_t at = static_cast<uint32_t>(bytes_.size());
    bytes_.resize(at + ((size + 3) & ~3u), 0);
    std::memcpy(bytes_.data() + at, data, size);
    return at;
  }
  uint32_t String(const std::string& text) {
    return Append(text.c_str(), static_cast<uint32_t>(text.size() + 1));
  }
  // A reference from the record at holder (field at holder + field) to target.
  void Link(uint32_t holder, uint32_t field, uint32_t target) {
    if (target == 0) return;
    const uint32_t value = target - holder;
    std::memcpy(bytes_.data() + holder + field, &value, 4);
  }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

uint32_t WriteMaterial(Block& out, const Material& m) {
  const uint32_t at = out.Append(&m.record, sizeof(m.record));
  auto name = [&](uint32_t field, const std::string& text) {
    if (!text.empty()) out.Link(at, field, out.String(text));
  };
  name(offsetof(OrviMaterial, TEXTURE), m.texture);
  name(offsetof(OrviMaterial, MESH), m.mesh);
  name(offsetof(OrviMaterial, LAYERGROUPNAME), m.layerGroup);
  name(offsetof(OrviMaterial, extraName), m.extraName);
  for (uint32_t i = 0; i < 5; ++i) name(offsetof(OrviMaterial, MESHES) + 4 * i, m.meshes[i]);
  return at;
}

uint32_t WriteBehaviour(Block& out, const Behaviour& b) {
  const uint32_t at = out.Append(&b.record, sizeof(b.record));
  for (uint32_t i = 0; i < 5; ++i) {
    if (b.waves[i])
      out.Link(at, offsetof(OrviParticleBehaviour, waves) + 4 * i, out.Append(&*b.waves[i], 56));
  }
  return at;
}

uint32_t WriteDescriptor(Block& out, const Descriptor& d, uint32_t parent) {
  OrviParticleDescriptor record = d.record;
  record.behaviourCount = static_cast<uint32_t>(d.behaviours.size());
  const uint32_t at = out.Append(&record, sizeof(record));
  uint32_t previous = 0;
  for (const Behaviour& b : d.behaviours) {
    const uint32_t here = WriteBehaviour(out, b);
    if (previous == 0) {
      out.Link(at, offsetof(OrviParticleDescriptor, behaviours), here);
      out.Link(at, offsetof(OrviParticleDescriptor, current), here);
    } else {
      out.Link(previous, offsetof(OrviParticleBehaviour, next), here);
    }
    previous = here;
  }
  if (d.scratch && !d.behaviours.empty()) {
    Behaviour scratch = d.behaviours.front();
    scratch.waves = {};
    out.Link(at, offsetof(OrviParticleDescriptor, scratch), WriteBehaviour(out, scratch));
  }
  if (d.material) out.Link(at, offsetof(OrviParticleDescriptor, material), WriteMaterial(out, *d.material));
  if (!d.name.empty()) out.Link(at, offsetof(OrviParticleDescriptor, NAME), out.String(d.name));
  if (parent != 0) out.Link(at, offsetof(OrviParticleDescriptor, parent), parent);
  uint32_t previousChild = 0;
  for (const Descriptor& child : d.children) {
    const uint32_t here = WriteDescriptor(out, child, at);
    if (previousChild == 0) {
      out.Link(at, offsetof(OrviParticleDescriptor, child), here);
    } else {
      out.Link(previousChild, offsetof(OrviParticleDescriptor, sibling), here);
    }
    previousChild = here;
  }
  return at;
}

}  // namespace

bool Set(void* record, const OefKeyword* table, const char* keyword, double value) {
  const OefKeyword* row = OefFindKeyword(table, keyword);
  if (row == nullptr) return false;
  auto* field = static_cast<uint8_t*>(record) + row->offset;
  switch (row->type) {
    case kOefU8:
    case kOefS8: {
      const auto v = static_cast<uint8_t>(static_cast<int64_t>(value));
      std::memcpy(field, &v, 1);
      return true;
    }
    case kOefU16:
    case kOefS16: {
      const auto v = static_cast<uint16_t>(static_cast<int64_t>(value));
      std::memcpy(field, &v, 2);
      return true;
    }
    case kOefU32:
    case kOefS32:
    case kOefRgba:
    case kOefHash: {
      const auto v = static_cast<uint32_t>(static_cast<int64_t>(value));
      std::memcpy(field, &v, 4);
      return true;
    }
    case kOefFP32: {
      const auto v = static_cast<float>(value);
      std::memcpy(field, &v, 4);
      return true;
    }
    case kOefFlag: {
      uint32_t word;
      std::memcpy(&word, field, 4);
      word = value != 0 ? (word | row->extra) : (word & ~row->extra);
      std::memcpy(field, &word, 4);
      return true;
    }
    default:
      return false;
  }
}

bool SetVector(void* record, const OefKeyword* table, const char* keyword, float x, float y, float z) {
  const OefKeyword* row = OefFindKeyword(table, keyword);
  if (row == nullptr || row->type != kOefVector) return false;
  const float v[4] = {x, y, z, 0};
  std::memcpy(static_cast<uint8_t*>(record) + row->offset, v, sizeof(v));
  return true;
}

Behaviour DefaultBehaviour() {
  Behaviour b;
  void* r = &b.record;
  const OefKeyword* t = kOrviParticleBehaviourKeywords;
  Set(r, t, "LIFE_BASE", 1.0);
  Set(r, t, "EMISSION_RATE_BASE", 10.0);
  Set(r, t, "SCALE", 1.0);
  Set(r, t, "TIME_SCALE", 1.0);
  Set(r, t, "ALPHA_FADEOUT", 1.0);
  Set(r, t, "RGBA0", 0x80808080u);
  Set(r, t, "RGBA1", 0x80808080u);
  SetVector(r, t, "SIZEXYZ_BASE", 1, 1, 1);
  return b;
}

Material DefaultMaterial(const std::string& texture) {
  Material m;
  m.texture = texture;
  void* r = &m.record;
  const OefKeyword* t = kOrviMaterialKeywords;
  Set(r, t, "ALPHA_TEST_ENABLE", 1);
  Set(r, t, "Z_TEST_ENABLE", 1);
  Set(r, t, "XFRAMES", 1);
  Set(r, t, "YFRAMES", 1);
  Set(r, t, "FPS", 15);
  Set(r, t, "BLEND_MODE", 1);
  Set(r, t, "ALPHA_TEST_MODE", 6);
  Set(r, t, "Z_TEST_MODE", 2);
  Set(r, t, "RIBBON_TEX_STRETCH", 1.0);
  Set(r, t, "DISTORTION_FACTOR", 0.9);
  return m;
}

Descriptor DefaultDescriptor(const std::string& name) {
  Descriptor d;
  d.name = name;
  Set(&d.record, kOrviParticleDescriptorKeywords, "EMITTER_LIFE_INFINITE", 1);
  d.behaviours.push_back(DefaultBehaviour());
  d.material = DefaultMaterial("Orvi_Spark");
  return d;
}

std::vector<uint8_t> Write(const Effect& effect) {
  Block out;
  OefHeader header{};
  header.version = kOefVersion;
  out.Append(&header, sizeof(header));
  if (!effect.descriptors.empty()) {
    const OefParticlePart part{};
    const uint32_t at = out.Append(&part, sizeof(part));
    out.Link(0, offsetof(OefHeader, particles), at);
    uint32_t previous = 0;
    for (const Descriptor& d : effect.descriptors) {
      const uint32_t here = WriteDescriptor(out, d, 0);
      if (previous == 0) {
        out.Link(at, offsetof(OefParticlePart, firstDescriptor), here);
      } else {
        out.Link(previous, offsetof(OrviParticleDescriptor, sibling), here);
      }
      previous = here;
    }
  }
  if (!effect.forces.empty()) {
    OefForcesPart part{};
    part.count = static_cast<uint32_t>(effect.forces.size());
    const uint32_t at = out.Append(&part, sizeof(part));
    out.Link(0, offsetof(OefHeader, forces), at);
    uint32_t first = 0;
    for (const auto& force : effect.forces) {
      float entry[8] = {force[0], force[1], force[2], 0, 0, 0, 0, 0};
      const uint32_t here = out.Append(entry, sizeof(entry));
      if (first == 0) first = here;
    }
    out.Link(at, offsetof(OefForcesPart, entries), first);
  }
  return std::move(out.bytes());
}

Effect DemoFountain() {
  Effect effect;
  Descriptor d = DefaultDescriptor("Fountain");
  Behaviour& b = d.behaviours.front();
  void* r = &b.record;
  const OefKeyword* t = kOrviParticleBehaviourKeywords;
  Set(r, t, "EMISSION_RATE_BASE", 40.0);
  Set(r, t, "LIFE_BASE", 1.5);
  Set(r, t, "LIFE_VARIANCE", 0.5);
  SetVector(r, t, "VEL_BASE", -1, 4, -1);
  SetVector(r, t, "VEL_VARIANCE", 2, 2, 2);
  SetVector(r, t, "ACC_BASE", 0, -2, 0);
  Set(r, t, "RGBA0", 0x80208080u);
  Set(r, t, "RGBA1", 0x40802080u);
  Set(r, t, "RGBA_VARIANCE_MODE", 2);
  Set(r, t, "ALPHA_FADEOUT", 0.7);
  Set(r, t, "DO_ROTATE", 1);
  SetVector(r, t, "ROTXYZ_VEL_BASE", 0, 0, 3);
  Set(&d.record, kOrviParticleDescriptorKeywords, "DO_SIMULATE_ALWAYS", 1);
  effect.descriptors.push_back(d);
  return effect;
}

Effect DemoEffect() {
  Effect effect = DemoFountain();
  // A ribbon climbing in a helix around the fountain, its edges upright.
  const OefKeyword* t = kOrviParticleBehaviourKeywords;
  Descriptor ribbon = DefaultDescriptor("Helix");
  Set(&ribbon.record, kOrviParticleDescriptorKeywords, "SHAPE", kShapeRibbonQuad);
  Set(&ribbon.record, kOrviParticleDescriptorKeywords, "DO_SIMULATE_ALWAYS", 1);
  void* h = &ribbon.behaviours.front().record;
  Set(h, t, "EMISSION_RATE_BASE", 30.0);
  Set(h, t, "LIFE_BASE", 1.6);
  SetVector(h, t, "POS_BASE", 2.0f, 0, 0);
  SetVector(h, t, "VEL_BASE", 0, 2.5f, 0);
  Set(h, t, "DO_OFFSETROT", 1);
  SetVector(h, t, "OFFSETROTXYZ_VEL_BASE", 0, 3, 0);
  Set(h, t, "DO_ROTATE", 1);
  SetVector(h, t, "ROTXYZ_BASE", 0, 0, 1.5708f);
  SetVector(h, t, "SIZEXYZ_BASE", 1.0f, 1.0f, 1.0f);
  SetVector(h, t, "PIVOT_POINT", 0.5f, 0, 0);
  Set(h, t, "RGBA0", 0x80804020u);
  Set(h, t, "RGBA1", 0x20208080u);
  Set(h, t, "ALPHA_FADEOUT", 0.5);
  Set(h, t, "RIBBON_PARTICLE_COUNT", 6);
  Set(&ribbon.material->record, kOrviMaterialKeywords, "RIBBON_TEX_STRETCH", 0.2);
  effect.descriptors.push_back(ribbon);
  return effect;
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> Fixtures() {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
  const OefKeyword* dt = kOrviParticleDescriptorKeywords;
  const OefKeyword* bt = kOrviParticleBehaviourKeywords;
  auto shaped = [&](const char* name, double shape) {
    Effect e;
    Descriptor d = DefaultDescriptor(name);
    Set(&d.record, dt, "SHAPE", shape);
    e.descriptors.push_back(d);
    return e;
  };
  out.push_back({"sprite.oef", Write(shaped("Sprite", kShapeSprite))});
  out.push_back({"tilt.oef", Write(shaped("Tilt", kShapeTilt))});
  out.push_back({"ribbon.oef", Write(shaped("Ribbon", kShapeRibbonQuad))});
  {
    Effect e = shaped("Mesh", kShapeMesh);
    Material& m = *e.descriptors[0].material;
    m.meshes = {"Orvi_MeshA", "Orvi_MeshB", "", "", ""};
    Set(&m.record, kOrviMaterialKeywords, "DO_MESH0", 1);
    Set(&m.record, kOrviMaterialKeywords, "DO_MESH1", 1);
    Set(&m.record, kOrviMaterialKeywords, "MESH_PERCENT0", 25);
    Set(&m.record, kOrviMaterialKeywords, "MESH_PERCENT1", 75);
    out.push_back({"mesh.oef", Write(e)});
  }
  {
    Effect e = shaped("Cell", kShapeSprite);
    Set(&e.descriptors[0].record, dt, "CELL_RENDER_FLAG", 1);
    Set(&e.descriptors[0].behaviours[0].record, bt, "CELL_SIZE", 10.0);
    out.push_back({"cell.oef", Write(e)});
  }
  {
    Effect e = shaped("Parent", kShapeSprite);
    Descriptor child = DefaultDescriptor("Child");
    Set(&child.record, dt, "EMITTER_LIFE_INFINITE", 0);
    Set(&child.record, dt, "EMITTER_LIFE_BASE", 0.5);
    e.descriptors[0].children.push_back(child);
    out.push_back({"children.oef", Write(e)});
  }
  {
    Effect e = shaped("Clone", kShapeSprite);
    Set(&e.descriptors[0].behaviours[0].record, bt, "DO_CLONE", 1);
    Set(&e.descriptors[0].behaviours[0].record, bt, "CLONE_SCALEIN_TIME", 0.5);
    out.push_back({"clone.oef", Write(e)});
  }
  {
    Effect e = shaped("Burst", kShapeSprite);
    Set(&e.descriptors[0].behaviours[0].record, bt, "DO_BURST", 1);
    Set(&e.descriptors[0].behaviours[0].record, bt, "EMISSION_COUNT_CLAMP", 12);
    e.forces.push_back({0, -9.8f, 0});
    out.push_back({"burst_forces.oef", Write(e)});
  }
  {
    Effect e = shaped("Blend", kShapeSprite);
    Behaviour second = DefaultBehaviour();
    Set(&second.record, bt, "SCALE", 3.0);
    e.descriptors[0].behaviours.push_back(second);
    OrviWaveform wave{};
    wave.TYPE = OrviWaveform::kSine;
    wave.FREQ = 1;
    wave.AMP = 1;
    wave.CLAMP_MAX = 1;
    e.descriptors[0].behaviours[0].waves[kWaveAlpha] = wave;
    Set(&e.descriptors[0].behaviours[0].record, bt, "DO_WAVEALPHA", 1);
    out.push_back({"blend_wave.oef", Write(e)});
  }
  out.push_back({"fountain.oef", Write(DemoFountain())});
  return out;
}

}  // namespace oef_writer
