/*
 * Builds an effect's binary block in memory and supplies ready-made effects to build it from. The
 * default builders return records that the demo functions adjust by keyword, and the fixture
 * function passes such effects to Write. Write starts a byte buffer with the header and adds one
 * part after another, while helpers append records and join them into lists by relative offsets.
 * The header must come first, since offset 0 doubles as the mark for "no record". The effect
 * passed in stays unchanged: counts and cleared references go into copies of its records.
 */
#include "tools/oef_writer/oef_writer.h"

#include <cstring>

namespace oef_writer {

namespace {

// A growing byte buffer whose records are named by offset, not by pointer. Growth may move the
// storage, so a pointer into it would go stale at the next Append, while an offset stays good.
class Block {
 public:
  // Copies size bytes to the end and returns where they start. The length is rounded up to a
  // multiple of 4 with zero bytes, so a 5-byte string takes 8 and the next record starts aligned.
  // The data must not lie inside this buffer, because the resize may free it before the copy.
  uint32_t Append(const void* data, uint32_t size) {
    const uint32_t at = static_cast<uint32_t>(bytes_.size());
    bytes_.resize(at + ((size + 3) & ~3u), 0);
    std::memcpy(bytes_.data() + at, data, size);
    return at;
  }
  // The extra byte stores the terminating zero, so a reader can find the end without a length.
  uint32_t String(const std::string& text) {
    return Append(text.c_str(), static_cast<uint32_t>(text.size() + 1));
  }
  // A reference from the record at holder (field at holder + field) to target.
  void Link(uint32_t holder, uint32_t field, uint32_t target) {
    // Offset 0 is the header, which is no record's target, so 0 means "nothing to link" and the
    // field keeps what it held.
    if (target == 0) return;
    // The distance is measured from the start of the holder, not from the field: holder 100, field
    // 8 and target 160 store 60 at byte 108. A target before its holder gives a negative distance,
    // which wraps as unsigned and comes out right when added back modulo 2^32.
    const uint32_t value = target - holder;
    std::memcpy(bytes_.data() + holder + field, &value, 4);
  }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Appends the record first and its strings after it, then returns the record's offset for the
// owner to link. The record is copied as it stands, so a reference whose string is empty keeps the
// value the caller left there, which is zero for a fresh Material.
uint32_t WriteMaterial(Block& out, const Material& m) {
  const uint32_t at = out.Append(&m.record, sizeof(m.record));
  auto name = [&](uint32_t field, const std::string& text) {
    // The string is appended while the arguments are evaluated, so Link runs on the grown buffer.
    if (!text.empty()) out.Link(at, field, out.String(text));
  };
  name(offsetof(OrviMaterial, TEXTURE), m.texture);
  name(offsetof(OrviMaterial, MESH), m.mesh);
  name(offsetof(OrviMaterial, LAYERGROUPNAME), m.layerGroup);
  name(offsetof(OrviMaterial, extraName), m.extraName);
  // MESHES is a run of 4-byte references, hence the step of 4; an empty name leaves a gap in its
  // slot and doesn't shift the later ones.
  for (uint32_t i = 0; i < 5; ++i) name(offsetof(OrviMaterial, MESHES) + 4 * i, m.meshes[i]);
  return at;
}

// Appends the behaviour and then the waveforms it has, each linked from the slot of its own index.
// The link to the next behaviour is left to the caller, which knows that offset only once the next
// one is written.
uint32_t WriteBehaviour(Block& out, const Behaviour& b) {
  const uint32_t at = out.Append(&b.record, sizeof(b.record));
  for (uint32_t i = 0; i < 5; ++i) {
    if (b.waves[i])
      out.Link(at, offsetof(OrviParticleBehaviour, waves) + 4 * i, out.Append(&*b.waves[i], 56));
  }
  return at;
}

// Writes a descriptor and its whole subtree depth first: behaviours, scratch copy, material, name,
// then children. A child's descendants therefore lie between it and its next sibling, and the
// sibling link spans them. A parent of 0 marks a top-level descriptor, whose siblings are joined
// by Write.
uint32_t WriteDescriptor(Block& out, const Descriptor& d, uint32_t parent) {
  OrviParticleDescriptor record = d.record;
  // The count is taken from the list, so a value set in the caller's record has no effect.
  record.behaviourCount = static_cast<uint32_t>(d.behaviours.size());
  const uint32_t at = out.Append(&record, sizeof(record));
  // Zero stands for "none written yet"; no behaviour can have that offset because the header
  // occupies it.
  uint32_t previous = 0;
  for (const Behaviour& b : d.behaviours) {
    const uint32_t here = WriteBehaviour(out, b);
    if (previous == 0) {
      out.Link(at, offsetof(OrviParticleDescriptor, behaviours), here);
      // The current reference starts at the first behaviour, the same target as the head of the
      // list.
      out.Link(at, offsetof(OrviParticleDescriptor, current), here);
    } else {
      out.Link(previous, offsetof(OrviParticleBehaviour, next), here);
    }
    previous = here;
  }
  // The scratch record is an extra copy of the first behaviour, without waveforms. It is neither
  // counted in behaviourCount nor joined to the list, and without a behaviour to copy there is
  // none.
  if (d.scratch && !d.behaviours.empty()) {
    Behaviour scratch = d.behaviours.front();
    scratch.waves = {};
    out.Link(at, offsetof(OrviParticleDescriptor, scratch), WriteBehaviour(out, scratch));
  }
  if (d.material) out.Link(at, offsetof(OrviParticleDescriptor, material), WriteMaterial(out, *d.material));
  if (!d.name.empty()) out.Link(at, offsetof(OrviParticleDescriptor, NAME), out.String(d.name));
  // This link points backwards: a parent at 64 and a child at 300 store 64 - 300, that is -236 as
  // a wrapped 32-bit value.
  if (parent != 0) out.Link(at, offsetof(OrviParticleDescriptor, parent), parent);
  uint32_t previousChild = 0;
  for (const Descriptor& child : d.children) {
    // The child gets this record's offset as its parent, which is known because the record was
    // appended before the recursion.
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

// Writes the part, then each item followed directly by its keys. Two lists are threaded through
// the bytes: items from the part's firstItem, and keys from each item's firstKey.
uint32_t WriteLightPart(Block& out, const std::vector<LightItem>& items) {
  OefLightPart part{};
  part.count = static_cast<uint32_t>(items.size());
  const uint32_t at = out.Append(&part, sizeof(part));
  uint32_t previous = 0;
  for (const LightItem& item : items) {
    OrviLightItem record = item.record;
    // References in the caller's record mean nothing in this block, so the copy starts with them
    // at zero. Those linked below are filled in; current, owner and working.next stay zero.
    record.current = record.firstKey = record.owner = record.next = 0;
    record.working.next = 0;
    const uint32_t here = out.Append(&record, sizeof(record));
    uint32_t previousKey = 0;
    for (const OrviLightKey& key : item.keys) {
      OrviLightKey k = key;
      k.next = 0;
      const uint32_t keyAt = out.Append(&k, sizeof(k));
      if (previousKey == 0) {
        out.Link(here, offsetof(OrviLightItem, firstKey), keyAt);
      } else {
        out.Link(previousKey, offsetof(OrviLightKey, next), keyAt);
      }
      previousKey = keyAt;
    }
    // The first item hangs from the part and later ones from the item before, so both the holder
    // and the field depend on whether there is a previous item.
    out.Link(previous == 0 ? at : previous,
             previous == 0 ? offsetof(OefLightPart, firstItem) : offsetof(OrviLightItem, next), here);
    previous = here;
  }
  return at;
}

// Works like the light part, with a list of shape blocks under each item in place of keys. The
// item's material and shape name are written between the item and its blocks.
uint32_t WriteGeometryPart(Block& out, const std::vector<GeomItem>& items) {
  OefGeomPart part{};
  part.count = static_cast<uint32_t>(items.size());
  const uint32_t at = out.Append(&part, sizeof(part));
  uint32_t previous = 0;
  for (const GeomItem& item : items) {
    OrviGeomItem record = item.record;
    // The copy's references are cleared before the links are made. Of these, material, shapeName,
    // firstShape and next may be filled in below; the others remain zero in the block.
    record.material = record.currentShape = record.firstShape = record.further924 = 0;
    record.shape = record.shapeName = record.owner = record.next = record.further944 = 0;
    const uint32_t here = out.Append(&record, sizeof(record));
    if (item.material) out.Link(here, offsetof(OrviGeomItem, material), WriteMaterial(out, *item.material));
    if (!item.shape.empty()) out.Link(here, offsetof(OrviGeomItem, shapeName), out.String(item.shape));
    uint32_t previousBlock = 0;
    for (const std::vector<uint8_t>& block : item.blocks) {
      std::vector<uint8_t> b = block;
      // The first word of a block is its link to the next one, so a shorter block is grown to hold
      // it. Clearing that word makes the last block end the list.
      if (b.size() < 4) b.resize(4, 0);
      std::memset(b.data(), 0, 4);
      const uint32_t blockAt = out.Append(b.data(), static_cast<uint32_t>(b.size()));
      if (previousBlock == 0) {
        out.Link(here, offsetof(OrviGeomItem, firstShape), blockAt);
      } else {
        // Field 0 is that leading link word; the blocks differ in layout by shape but share this
        // start.
        out.Link(previousBlock, 0, blockAt);
      }
      previousBlock = blockAt;
    }
    out.Link(previous == 0 ? at : previous,
             previous == 0 ? offsetof(OefGeomPart, firstItem) : offsetof(OrviGeomItem, next), here);
    previous = here;
  }
  return at;
}

}  // namespace

// Finds the keyword's row and converts the value to the width of the row's type. On false the
// record is untouched. The table must describe the record passed, since the write goes to a raw
// offset. The bytes are copied with memcpy, so the field needs no particular alignment.
bool Set(void* record, const OefKeyword* table, const char* keyword, double value) {
  const OefKeyword* row = OefFindKeyword(table, keyword);
  if (row == nullptr) return false;
  auto* field = static_cast<uint8_t*>(record) + row->offset;
  switch (row->type) {
    case kOefU8:
    case kOefS8: {
      // Going through int64_t drops the fraction and then keeps the low bits: 2.9 stores 2, -1
      // stores 255 and 300 stores 44. The signed and unsigned types can share a case because the
      // stored bits are the same.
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
      // A double holds each 32-bit integer exactly, and the 64-bit step lets colours above the
      // signed range through, such as 0x80808080, as well as negative numbers.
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
      // The row's extra value is the bit mask within a word shared with other flags, so the word
      // is read, changed and written back. With mask 4, a word of 3 becomes 7 when set and returns
      // to 3 when cleared.
      word = value != 0 ? (word | row->extra) : (word & ~row->extra);
      std::memcpy(field, &word, 4);
      return true;
    }
    default:
      return false;
  }
}

// Accepts vector rows alone, the type that Set turns down. It writes 16 bytes, so the fourth
// component is reset to zero along with the three given.
bool SetVector(void* record, const OefKeyword* table, const char* keyword, float x, float y, float z) {
  const OefKeyword* row = OefFindKeyword(table, keyword);
  if (row == nullptr || row->type != kOefVector) return false;
  const float v[4] = {x, y, z, 0};
  std::memcpy(static_cast<uint8_t*>(record) + row->offset, v, sizeof(v));
  return true;
}

// Fields not named here keep the state of a value-initialised record, and no waveform is present.
// Callers override single fields afterwards by the same keywords.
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

// The result has exactly one behaviour and a material. The demos rely on this when they take
// behaviours.front() or dereference the material without a check.
Descriptor DefaultDescriptor(const std::string& name) {
  Descriptor d;
  d.name = name;
  Set(&d.record, kOrviParticleDescriptorKeywords, "EMITTER_LIFE_INFINITE", 1);
  d.behaviours.push_back(DefaultBehaviour());
  d.material = DefaultMaterial("Orvi_Spark");
  return d;
}

// Parts follow the header in the order particles, forces, post-processing, geometry, lights. An
// empty list writes no part and leaves its header reference at zero. Particle, material and
// post-processing records are copied with the references they hold, so those not linked here
// should be zero in the caller's records.
std::vector<uint8_t> Write(const Effect& effect) {
  Block out;
  OefHeader header{};
  header.version = kOefVersion;
  out.Append(&header, sizeof(header));
  if (!effect.descriptors.empty()) {
    const OefParticlePart part{};
    const uint32_t at = out.Append(&part, sizeof(part));
    // The header is the holder at offset 0, so its references equal plain offsets from the start
    // of the block.
    out.Link(0, offsetof(OefHeader, particles), at);
    uint32_t previous = 0;
    for (const Descriptor& d : effect.descriptors) {
      const uint32_t here = WriteDescriptor(out, d, 0);
      if (previous == 0) {
        out.Link(at, offsetof(OefParticlePart, firstDescriptor), here);
      } else {
        // Top-level descriptors form one list through the same sibling field that joins children.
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
      // Force entries have no links between them. Each is eight floats, 32 bytes, which needs no
      // padding, so they lie back to back and entry i is at first + 32 * i; the part needs just
      // the first offset and the count.
      if (first == 0) first = here;
    }
    out.Link(at, offsetof(OefForcesPart, entries), first);
  }
  if (!effect.postPro.empty()) {
    OrviPostProPart part{};
    part.channelCount = static_cast<uint32_t>(effect.postPro.size());
    const uint32_t at = out.Append(&part, sizeof(part));
    out.Link(0, offsetof(OefHeader, postPro), at);
    uint32_t previous = 0;
    for (const PostProChannel& c : effect.postPro) {
      const uint32_t here = out.Append(&c.record, sizeof(c.record));
      if (previous == 0) {
        out.Link(at, offsetof(OrviPostProPart, firstChannel), here);
      } else {
        out.Link(previous, offsetof(OrviPostProChannel, next), here);
      }
      previous = here;
      const auto name = [&](uint32_t field, const std::string& text) {
        if (!text.empty()) out.Link(here, field, out.String(text));
      };
      name(offsetof(OrviPostProChannel, PLUGIN), c.plugin);
      name(offsetof(OrviPostProChannel, TEXTURENAME), c.texture);
      name(offsetof(OrviPostProChannel, LAYERGROUPNAME), c.layerGroup);
      uint32_t previousKey = 0;
      for (const std::vector<uint8_t>& key : c.keys) {
        std::vector<uint8_t> bytes = key;
        // The leading word belongs to the list of keys, so it is cleared in a copy and filled in
        // when a following key is written.
        if (bytes.size() >= 4) std::memset(bytes.data(), 0, 4);
        const uint32_t k = out.Append(bytes.data(), static_cast<uint32_t>(bytes.size()));
        if (previousKey == 0) {
          out.Link(here, offsetof(OrviPostProChannel, firstKey), k);
          // Both the head of the list and the current reference start at the first key.
          out.Link(here, offsetof(OrviPostProChannel, current), k);
        } else {
          out.Link(previousKey, 0, k);
        }
        previousKey = k;
      }
      // The base record stands apart from the keys: it has its own reference, and its first word
      // is not cleared.
      if (c.base) {
        out.Link(here, offsetof(OrviPostProChannel, base),
                 out.Append(c.base->data(), static_cast<uint32_t>(c.base->size())));
      }
    }
  }
  if (!effect.geometry.empty())
    out.Link(0, offsetof(OefHeader, geometry), WriteGeometryPart(out, effect.geometry));
  if (!effect.lights.empty()) out.Link(0, offsetof(OefHeader, lights), WriteLightPart(out, effect.lights));
  // Moves the buffer out instead of copying it; the emptied Block goes out of scope here.
  return std::move(out.bytes());
}

// The plug-in gives the size and fills in the record, zero state first and defaults over it, so
// that order matters. The kind must have a plug-in, because the result of the lookup is used
// directly.
std::vector<uint8_t> PostProRecord(OrviPostProKind kind) {
  const OrviPostProPlugin* plugin = OrviPostProPluginManager::OfKind(kind);
  std::vector<uint8_t> record(plugin->GetRecordSize(), 0);
  plugin->InitZeroRecord(record.data());
  plugin->InitDefaultRecord(record.data());
  return record;
}

// The one key record is laid out by the plug-in of this kind, so later edits to it need that
// plug-in's keyword table.
PostProChannel DefaultPostProChannel(OrviPostProKind kind) {
  PostProChannel c;
  c.plugin = OrviPostProPluginManager::OfKind(kind)->GetName();
  Set(&c.record, kOrviPostProChannelKeywords, "DO_INFINITE", 1);
  Set(&c.record, kOrviPostProChannelKeywords, "RENDER_GROUP", 143);
  c.keys.push_back(PostProRecord(kind));
  return c;
}

// The key's two colours are equal, so a caller who wants a visible pulse must change a colour as
// well as the waveform type.
LightItem DefaultLightItem(uint32_t type) {
  LightItem item;
  item.record.TYPE = type;
  item.record.flags = kLightDoInfinite;
  item.record.lightSets = 0x1f;
  OrviLightKey key{};
  key.DIR = OefVec4{0, -1, 0, 0};
  key.TYPE = OrviWaveform::kNone;  // held at 1: RGBA1
  key.FREQ = 1.0f;
  key.AMP = 1.0f;
  key.CLAMP_MAX = 1.0f;
  key.SIZE = 1.0f;
  key.RGBA0 = 0xff808080u;
  key.RGBA1 = 0xff808080u;
  item.keys.push_back(key);
  return item;
}

// Builds a shape block as a zero link word followed by the shape's parameters. A name other than
// the three tested, such as "Cube", takes the last branch. The material is a blank one, without
// the texture or settings of DefaultMaterial.
GeomItem DefaultGeomItem(const std::string& shape) {
  GeomItem item;
  item.shape = shape;
  item.record.flags = kGeomFlagInfinite;
  item.record.pivot[0] = item.record.pivot[1] = item.record.pivot[2] = 0.5f;
  // Starts from the largest layout, 4 + 7 * 4 = 32 bytes of ones after the link word, which the
  // branches cut down and partly overwrite.
  const float ones[7] = {1, 1, 1, 1, 1, 1, 1};
  std::vector<uint8_t> block(4 + sizeof(ones), 0);
  std::memcpy(block.data() + 4, ones, sizeof(ones));
  const uint32_t eight = 8;
  if (shape == "Cylinder") {
    // Leaves three floats of 1 at bytes 4 to 15 and puts the integer 8 in the last word.
    block.resize(20);
    std::memcpy(block.data() + 16, &eight, 4);
  } else if (shape == "Sphere") {
    // Two floats of 1 stay at bytes 4 to 11, the four uv values fill 12 to 27, and the integer 8
    // takes 28 to 31.
    const float uv[4] = {0, 1, 0, 1};
    block.resize(32);
    std::memcpy(block.data() + 12, uv, sizeof(uv));
    std::memcpy(block.data() + 28, &eight, 4);
  } else if (shape == "Quad") {
    const float dot[2] = {1, 0};
    block.resize(20);
    std::memcpy(block.data() + 12, dot, sizeof(dot));
  } else {
    // Link word and three floats of 1, the three sizes that DemoGlowingFountain later overwrites.
    block.resize(16);
  }
  item.blocks.push_back(block);
  item.material = Material{};
  return item;
}

// Edits go through a pointer into the local descriptor and must come before push_back, which
// stores a copy; the other demos follow the same order.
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
  PostProChannel lens = DefaultPostProChannel(OrviPostProKind::kLens);
  Set(&lens.record, kOrviPostProChannelKeywords, "FADE_IN_TIME", 1.0);
  // The lens table fits this key because the channel was made with the kLens kind; the key is a
  // plain byte vector and carries no type to check.
  Set(lens.keys[0].data(), kOrviLensKeywords, "ZOOM", -0.12);
  Set(lens.keys[0].data(), kOrviLensKeywords, "STRETCH", 0.18);
  effect.postPro.push_back(lens);
  return effect;
}

Effect DemoFanDraught() {
  Effect effect;
  Descriptor d = DefaultDescriptor("Draught");
  Behaviour& b = d.behaviours.front();
  void* r = &b.record;
  const OefKeyword* t = kOrviParticleBehaviourKeywords;
  Set(r, t, "EMISSION_RATE_BASE", 45.0);
  Set(r, t, "EMISSION_RATE_VARIANCE", 10.0);
  Set(r, t, "LIFE_BASE", 0.9);
  Set(r, t, "LIFE_VARIANCE", 0.3);
  SetVector(r, t, "POS_VARIANCE", 0.1f, 0.5f, 0.1f);
  SetVector(r, t, "VEL_BASE", 7, 0, 0);
  SetVector(r, t, "VEL_VARIANCE", 2, 1.2f, 0.2f);
  SetVector(r, t, "SIZEXYZ_BASE", 0.5f, 0.5f, 0.5f);
  SetVector(r, t, "SIZEXYZ_VEL_BASE", 0.6f, 0.6f, 0.6f);
  Set(r, t, "RGBA0", 0x80807070u);
  Set(r, t, "RGBA1", 0x30807868u);
  Set(r, t, "ALPHA_FADEOUT", 0.6);
  effect.descriptors.push_back(d);
  return effect;
}

// Makes two descriptors that differ in name, sideways velocity and colour row. From the base
// values, a spark rising at 9 against -6 reaches its top after 1.5 of its 1.6 seconds.
Effect DemoFireworks() {
  Effect effect;
  const uint32_t colours[2][2] = {{0x80806020u, 0x20804010u}, {0x80802080u, 0x20401080u}};
  for (int n = 0; n < 2; ++n) {
    Descriptor d = DefaultDescriptor(n == 0 ? "FireworksGold" : "FireworksMagenta");
    Behaviour& b = d.behaviours.front();
    void* r = &b.record;
    const OefKeyword* t = kOrviParticleBehaviourKeywords;
    Set(r, t, "EMISSION_RATE_BASE", 90.0);
    Set(r, t, "EMISSION_RATE_VARIANCE", 30.0);
    Set(r, t, "LIFE_BASE", 1.6);
    Set(r, t, "LIFE_VARIANCE", 0.5);
    SetVector(r, t, "POS_VARIANCE", 0.3f, 0.3f, 0.3f);
    SetVector(r, t, "VEL_BASE", n == 0 ? -1.5f : 1.5f, 9, 0);
    SetVector(r, t, "VEL_VARIANCE", 7, 4, 1);
    SetVector(r, t, "ACC_BASE", 0, -6, 0);
    SetVector(r, t, "SIZEXYZ_BASE", 0.45f, 0.45f, 0.45f);
    Set(r, t, "RGBA0", colours[n][0]);
    Set(r, t, "RGBA1", colours[n][1]);
    Set(r, t, "RGBA_VARIANCE_MODE", 2);
    Set(r, t, "ALPHA_FADEOUT", 0.5);
    Set(&d.record, kOrviParticleDescriptorKeywords, "DO_SIMULATE_ALWAYS", 1);
    effect.descriptors.push_back(d);
  }
  return effect;
}

// With 12 sparks a second living 0.6 seconds, about 7 exist at once. No velocity is set, so that
// field keeps its initial value.
Effect DemoSparkCog() {
  Effect effect;
  Descriptor d = DefaultDescriptor("SparkCog");
  void* r = &d.behaviours.front().record;
  const OefKeyword* t = kOrviParticleBehaviourKeywords;
  Set(r, t, "EMISSION_RATE_BASE", 12.0);
  Set(r, t, "LIFE_BASE", 0.6);
  SetVector(r, t, "POS_VARIANCE", 0.2f, 0.2f, 0.0f);
  SetVector(r, t, "SIZEXYZ_BASE", 0.25f, 0.25f, 0.25f);
  Set(r, t, "RGBA0", 0x80206080u);
  Set(r, t, "RGBA1", 0x10206080u);
  effect.descriptors.push_back(d);
  return effect;
}

// The spread is wide in x and narrow in y, and a spark climbs about 1.5 * 0.5 = 0.75 units in its
// life.
Effect DemoTimedGlow() {
  Effect effect;
  Descriptor d = DefaultDescriptor("TimedGlow");
  void* r = &d.behaviours.front().record;
  const OefKeyword* t = kOrviParticleBehaviourKeywords;
  Set(r, t, "EMISSION_RATE_BASE", 60.0);
  Set(r, t, "LIFE_BASE", 0.5);
  SetVector(r, t, "POS_VARIANCE", 1.5f, 0.2f, 0.0f);
  SetVector(r, t, "VEL_BASE", 0, 1.5f, 0);
  SetVector(r, t, "SIZEXYZ_BASE", 0.3f, 0.3f, 0.3f);
  Set(r, t, "RGBA0", 0x80208020u);
  Set(r, t, "RGBA1", 0x20208020u);
  effect.descriptors.push_back(d);
  return effect;
}

// A high rate with a short life keeps about 200 * 0.4 = 80 particles present, dense enough to read
// as a cloud.
Effect DemoTeleportBeam() {
  Effect effect;
  Descriptor d = DefaultDescriptor("TeleportBeam");
  void* r = &d.behaviours.front().record;
  const OefKeyword* t = kOrviParticleBehaviourKeywords;
  Set(r, t, "EMISSION_RATE_BASE", 200.0);
  Set(r, t, "LIFE_BASE", 0.4);
  SetVector(r, t, "POS_VARIANCE", 0.4f, 0.4f, 0.0f);
  SetVector(r, t, "SIZEXYZ_BASE", 0.6f, 0.6f, 0.6f);
  Set(r, t, "RGBA0", 0x80808020u);
  Set(r, t, "RGBA1", 0x40808020u);
  Set(&d.record, kOrviParticleDescriptorKeywords, "DO_SIMULATE_ALWAYS", 1);
  effect.descriptors.push_back(d);
  return effect;
}

// The life of 0.25 seconds limits how far the glow can lag behind, with about 80 * 0.25 = 20
// particles at once.
Effect DemoBoltGlow() {
  Effect effect;
  Descriptor d = DefaultDescriptor("BoltGlow");
  void* r = &d.behaviours.front().record;
  const OefKeyword* t = kOrviParticleBehaviourKeywords;
  Set(r, t, "EMISSION_RATE_BASE", 80.0);
  Set(r, t, "LIFE_BASE", 0.25);
  SetVector(r, t, "POS_VARIANCE", 0.15f, 0.15f, 0.0f);
  SetVector(r, t, "SIZEXYZ_BASE", 0.4f, 0.4f, 0.4f);
  Set(r, t, "RGBA0", 0x80208020u);
  Set(r, t, "RGBA1", 0x40208020u);
  Set(&d.record, kOrviParticleDescriptorKeywords, "DO_SIMULATE_ALWAYS", 1);
  effect.descriptors.push_back(d);
  return effect;
}

// Sizes are far smaller than in the other demos, 0.06, to suit the short viewing distance; the
// drift is about 0.3 * 0.8 = 0.24 units.
Effect DemoCogSparkles() {
  Effect effect;
  Descriptor d = DefaultDescriptor("CogSparkles");
  void* r = &d.behaviours.front().record;
  const OefKeyword* t = kOrviParticleBehaviourKeywords;
  Set(r, t, "EMISSION_RATE_BASE", 40.0);
  Set(r, t, "LIFE_BASE", 0.8);
  SetVector(r, t, "POS_VARIANCE", 0.35f, 0.35f, 0.0f);
  SetVector(r, t, "VEL_BASE", 0, 0.3f, 0);
  SetVector(r, t, "SIZEXYZ_BASE", 0.06f, 0.06f, 0.06f);
  Set(r, t, "RGBA0", 0x80207080u);
  Set(r, t, "RGBA1", 0x10207080u);
  Set(&d.record, kOrviParticleDescriptorKeywords, "DO_SIMULATE_ALWAYS", 1);
  effect.descriptors.push_back(d);
  return effect;
}

// At the base rate and life about 80 * 0.5 = 40 drops exist at once. Nothing here ends the
// emission, so the length of the puff is up to whoever runs the effect.
Effect DemoDaisySpray() {
  Effect effect;
  Descriptor d = DefaultDescriptor("DaisySpray");
  void* r = &d.behaviours.front().record;
  const OefKeyword* t = kOrviParticleBehaviourKeywords;
  Set(r, t, "EMISSION_RATE_BASE", 80.0);
  Set(r, t, "LIFE_BASE", 0.5);
  Set(r, t, "LIFE_VARIANCE", 0.2);
  SetVector(r, t, "POS_VARIANCE", 0.3f, 0.1f, 0.3f);
  SetVector(r, t, "VEL_BASE", 0, 2.5f, 0);
  SetVector(r, t, "VEL_VARIANCE", 1.5f, 1.0f, 0.5f);
  SetVector(r, t, "SIZEXYZ_BASE", 0.6f, 0.6f, 0.6f);
  Set(r, t, "RGBA0", 0x80808020u);
  Set(r, t, "RGBA1", 0x10808020u);
  Set(r, t, "ALPHA_FADEOUT", 0.5);
  Set(&d.record, kOrviParticleDescriptorKeywords, "DO_SIMULATE_ALWAYS", 1);
  effect.descriptors.push_back(d);
  return effect;
}

Effect DemoGlowingFountain() {
  Effect effect = DemoFountain();
  LightItem light = DefaultLightItem(kLightTypePoint);
  // A reference into the local item, used up before the item is copied into the effect.
  OrviLightKey& key = light.keys.front();
  key.POS = OefVec4{0, 1.0f, 0, 0};
  key.SIZE = 60.0f;
  // Pulses twice a second between a dim and a bright blue: the yard is lit
  // white already, so a blue light is what shows on it.
  key.TYPE = OrviWaveform::kSine;
  key.FREQ = 2.0f;
  key.RGBA0 = 0xffc03010u;
  key.RGBA1 = 0xffff4020u;
  light.record.FADE_IN_TIME = 0.5f;
  // Dies away with the last sparks after the fountain is switched off.
  light.record.FADE_OUT_TIME = 2.0f;
  effect.lights.push_back(light);

  GeomItem cube = DefaultGeomItem("Cube");
  const float size[3] = {0.6f, 0.6f, 0.6f};
  // Skips the 4-byte link word and replaces the three default sizes of 1.
  std::memcpy(cube.blocks.front().data() + 4, size, sizeof(size));
  // Added with |= so that the infinite flag set by DefaultGeomItem survives.
  cube.record.flags |= kGeomFlagTrajRot | kGeomFlagTrajPos;
  OrviVectorChannel turn{};
  turn.velocityBase = cVector{0.4f, 1.2f, 0, 0};
  // ROT and POS are filled as raw bytes, so each must have room for a whole OrviVectorChannel.
  std::memcpy(cube.record.ROT, &turn, sizeof(turn));
  OrviVectorChannel place{};
  place.base = cVector{0, 0.3f, 0, 0};
  std::memcpy(cube.record.POS, &place, sizeof(place));
  effect.geometry.push_back(cube);
  return effect;
}

// Extends the glowing fountain by one more top-level descriptor, which Write joins to the
// fountain's as a sibling.
Effect DemoEffect() {
  Effect effect = DemoGlowingFountain();
  // A ribbon climbing in a helix around the fountain, its edges upright.
  const OefKeyword* t = kOrviParticleBehaviourKeywords;
  Descriptor ribbon = DefaultDescriptor("Helix");
  Set(&ribbon.record, kOrviParticleDescriptorKeywords, "SHAPE", kShapeRibbonQuad);
  Set(&ribbon.record, kOrviParticleDescriptorKeywords, "DO_SIMULATE_ALWAYS", 1);
  void* h = &ribbon.behaviours.front().record;
  Set(h, t, "EMISSION_RATE_BASE", 30.0);
  Set(h, t, "LIFE_BASE", 1.6);
  // The start lies 2 units off the axis; the offset rotation about y carries it round while the
  // velocity lifts it by about 2.5 * 1.6 = 4 units, and the two together give the helix.
  SetVector(h, t, "POS_BASE", 2.0f, 0, 0);
  SetVector(h, t, "VEL_BASE", 0, 2.5f, 0);
  Set(h, t, "DO_OFFSETROT", 1);
  SetVector(h, t, "OFFSETROTXYZ_VEL_BASE", 0, 3, 0);
  Set(h, t, "DO_ROTATE", 1);
  // 1.5708 is half of pi, a quarter turn about z, which stands the ribbon's edges upright.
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

// Each block scope builds one effect, changes what its feature needs and stores the written bytes
// under a file name, so the cases share no state beyond the keyword tables and the output list.
std::vector<std::pair<std::string, std::vector<uint8_t>>> Fixtures() {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
  const OefKeyword* dt = kOrviParticleDescriptorKeywords;
  const OefKeyword* bt = kOrviParticleBehaviourKeywords;
  // Returns an effect with exactly one descriptor, so the cases below can index descriptors[0] and
  // its single behaviour directly.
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
    // The empty names write no string, so those three MESHES references stay zero; the two used
    // meshes share the percentages 25 + 75 = 100.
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
    // Turns off the endless life set by DefaultDescriptor so that the child's own life of 0.5
    // applies.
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
    // A second behaviour makes the list longer than one, so its next link is written. The waveform
    // needs both its slot and the DO_WAVEALPHA flag, since filling the slot does not set the flag.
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
  {
    Effect e;
    // One channel per kind in order, so an index in postPro equals the kind's value. The fixed
    // index 8 below needs at least nine kinds.
    for (uint32_t k = 0; k < kOrviPostProKinds; ++k)
      e.postPro.push_back(DefaultPostProChannel(static_cast<OrviPostProKind>(k)));
    e.postPro[0].base = PostProRecord(OrviPostProKind::kBloom);
    e.postPro[0].keys.push_back(PostProRecord(OrviPostProKind::kBloom));
    e.postPro[8].texture = "Orvi_Spark";
    out.push_back({"postpro.oef", Write(e)});
  }
  out.push_back({"fountain.oef", Write(DemoFountain())});
  out.push_back({"glowing_fountain.oef", Write(DemoGlowingFountain())});
  {
    Effect e;
    for (const char* shape : {"Cube", "Cylinder", "Quad", "Sphere"})
      e.geometry.push_back(DefaultGeomItem(shape));
    // Indices follow the list above: 1 is the cylinder and 2 the quad.
    e.geometry[1].record.flags |= kGeomFlagCamFace | kGeomFlagTrajScale;
    e.geometry[2].record.flags |= kGeomFlagDotProd;
    for (uint32_t type :
         {uint32_t{kLightTypeAmbient}, uint32_t{kLightTypeDirectional}, uint32_t{kLightTypeSpot}})
      e.lights.push_back(DefaultLightItem(type));
    // Gives the directional light a second key, so a link between keys is written. Pushing an
    // element of the same vector is allowed, as push_back keeps the value intact when it
    // reallocates.
    e.lights[1].keys.push_back(e.lights[1].keys[0]);
    out.push_back({"shapes_lights.oef", Write(e)});
  }
  return out;
}

}  // namespace oef_writer
