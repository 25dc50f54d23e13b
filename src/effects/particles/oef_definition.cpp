/*
 * Takes a binary effect definition block from its stored form to one usable in place, and back
 * again. Stored references are relative to the record that holds them; Relocate has Validate walk
 * the whole block first, then turns them into offsets from the block's start. Prepare fills in
 * derived values and requests host resources, and Register gives the loaded block a slot in a
 * fixed table. The block's own header ties this together: firstInstance marks it as loaded and
 * runtime holds its slot number plus one. Unregister has to run before Delocate, because Delocate
 * clears the runtime number by which the slot is found.
 */
#include "effects/particles/oef_definition.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "effects/orvi/orvi_locator.h"
#include "effects/orvi/orvi_postpro.h"
#include "effects/particles/oef_scene_parts.h"
#include "effects/particles/particles.h"
#include "services/core/print.h"

namespace {

// Coverage marks of the check: records are written while loaded, so they
// may share no byte with each other or with the read-only data (names and
// force entries), which may share bytes among themselves.
enum : uint8_t { kFree = 0, kRecord = 1, kReadOnly = 2 };

// Walks an unloaded block by offsets and never writes to it. Target tests only range and
// alignment; claiming the bytes through Record is what catches overlaps, and also loops, since a
// list that returns to an earlier record finds its bytes already marked.
class Checker {
 public:
  Checker(const uint8_t* block, uint32_t size) : block_(block), size_(size), marks_(size, kFree) {}

  // The target of a stored reference held by the record at holder, with
  // room for bytes; 0 for none (allowed when optional), ~0 when bad.
  uint32_t Target(uint32_t holder, uint32_t value, uint32_t bytes) {
    // Zero means no reference in the stored form, so no record can refer to its own start.
    if (value == 0) return 0;
    // Offsets wrap as 32-bit sums: a child's parent lies before it.
    const uint32_t target = holder + value;
    // The order matters: once target is known to be below size_, size_ - target cannot wrap. With
    // a size of 100, a target of 96 leaves 4 bytes, so a request for 8 is refused.
    if (target >= size_ || bytes > size_ - target || (target & 3) != 0) return kBad;
    return target;
  }

  bool Record(uint32_t at, uint32_t bytes) { return Mark(at, bytes, kRecord); }

  // Names need no alignment, but their terminator must lie inside the block, because later code
  // reads them as plain C strings. The terminator is marked along with the text, so no record can
  // overwrite it.
  bool Name(uint32_t holder, uint32_t value) {
    if (value == 0) return true;
    const uint32_t target = holder + value;
    if (target >= size_) return false;
    const void* end = std::memchr(block_ + target, 0, size_ - target);
    if (end == nullptr) return false;
    const uint32_t length = static_cast<uint32_t>(static_cast<const uint8_t*>(end) - (block_ + target)) + 1;
    return Mark(target, length, kReadOnly);
  }

  bool ReadOnly(uint32_t at, uint32_t bytes) { return Mark(at, bytes, kReadOnly); }

  // Does no range check of its own: call it only for a field of a record that has already passed
  // Record, or for a link word inside such a record.
  uint32_t Word(uint32_t at) const {
    uint32_t v;
    std::memcpy(&v, block_ + at, 4);
    return v;
  }

  bool Waveform(uint32_t holder, uint32_t value) {
    // Waveforms hold no references and are never written, so behaviours
    // may share them (a blend leaves the scratch record pointing at the
    // waveforms of the records it came from).
    const uint32_t at = Target(holder, value, kOefWaveformBytes);
    return at == 0 || (at != kBad && ReadOnly(at, kOefWaveformBytes));
  }

  // Claims the record and checks its five waveforms. The next link is left to the caller, because
  // list records and the scratch record follow different rules for it.
  bool Behaviour(uint32_t at) {
    if (!Record(at, sizeof(OrviParticleBehaviour))) return false;
    for (uint32_t k = 0; k < 5; ++k) {
      if (!Waveform(at, Word(at + offsetof(OrviParticleBehaviour, waves) + 4 * k))) return false;
    }
    return true;
  }

  bool Material(uint32_t at) {
    if (!Record(at, sizeof(OrviMaterial))) return false;
    // Byte offsets of the name references within a material. A field that ConvertMaterial shifts
    // has to be covered here too, or it would be loaded without having been checked.
    static constexpr uint32_t kNames[] = {16, 20, 24, 72, 96, 100, 104, 108, 112};
    for (uint32_t field : kNames) {
      if (!Name(at, Word(at + field))) return false;
    }
    return true;
  }

  // A descriptor list: each descriptor, its records and its children.
  bool Descriptors(uint32_t holder, uint32_t value, uint32_t depth, bool topLevel) {
    // Limits the recursion, so a deeply nested block cannot exhaust the stack.
    if (depth >= OrviDefinitions::kMaxDepth) return false;
    uint32_t at = Target(holder, value, sizeof(OrviParticleDescriptor));
    while (at != 0) {
      // The counter belongs to the checker, not to this list, so the limit applies to the
      // descriptors of the whole tree together.
      if (at == kBad || ++descriptors_ > OrviDefinitions::kMaxDescriptors) return false;
      if (!Record(at, sizeof(OrviParticleDescriptor))) return false;
      OrviParticleDescriptor d;
      std::memcpy(&d, block_ + at, sizeof(d));
      if (topLevel && d.parent != 0) return false;
      // Children get their parent written in; a stored one need only fit.
      if (!topLevel && Target(at, d.parent, 4) == kBad) return false;
      if (!Name(at, d.NAME)) return false;
      uint32_t behaviour = Target(at, d.behaviours, sizeof(OrviParticleBehaviour));
      // Follows exactly behaviourCount links and needs a valid record at each step. With a count
      // of 2, a list of one record fails here on the missing second, and a list of three fails
      // just after the loop.
      for (uint32_t k = 0; k < d.behaviourCount; ++k) {
        if (behaviour == 0 || behaviour == kBad || !Behaviour(behaviour)) return false;
        behaviour = Target(behaviour, Word(behaviour + offsetof(OrviParticleBehaviour, next)),
                           sizeof(OrviParticleBehaviour));
      }
      if (behaviour != 0) return false;  // more records than the count says
      // The scratch record is claimed like the others, so it cannot also be a member of the
      // behaviour list. Its next link need only fit, as the list it leads to is not followed from
      // here.
      const uint32_t scratch = Target(at, d.scratch, sizeof(OrviParticleBehaviour));
      if (scratch == kBad || (scratch != 0 && !Behaviour(scratch))) return false;
      if (scratch != 0 && Target(scratch, Word(scratch + offsetof(OrviParticleBehaviour, next)),
                                 sizeof(OrviParticleBehaviour)) == kBad) {
        return false;
      }
      // A range check is enough, since relocation replaces current with the first behaviour.
      if (Target(at, d.current, sizeof(OrviParticleBehaviour)) == kBad) return false;
      const uint32_t material = Target(at, d.material, sizeof(OrviMaterial));
      if (material == kBad || (material != 0 && !Material(material))) return false;
      if (!Descriptors(at, d.child, depth + 1, false)) return false;
      at = Target(at, d.sibling, sizeof(OrviParticleDescriptor));
    }
    return true;
  }

  // Cannot be confused with an accepted target, because those are multiples of four and this value
  // is not.
  static constexpr uint32_t kBad = 0xffffffffu;
  // Lets the post-processing check mark its records in the same map, so overlaps between parts of
  // different kinds are found as well.
  uint8_t* marks() { return marks_.data(); }

 private:
  // A record needs bytes that are entirely free; read-only data may also cover bytes already
  // marked read-only. A failed call can leave some bytes marked, which does no harm because
  // validation stops at the first refusal.
  bool Mark(uint32_t at, uint32_t bytes, uint8_t kind) {
    if (at > size_ || bytes > size_ - at) return false;
    for (uint32_t i = at; i < at + bytes; ++i) {
      if (marks_[i] == kRecord || (marks_[i] != kFree && kind == kRecord)) return false;
      marks_[i] = kind;
    }
    return true;
  }

  const uint8_t* block_;
  uint32_t size_;

 public:
  // Has no range check; the offset must have been accepted by one of the checks before.
  const uint8_t* At(uint32_t at) const { return block_ + at; }

 private:
  std::vector<uint8_t> marks_;
  uint32_t descriptors_ = 0;
};

// The light part: its items (exactly as many as it counts) and each item's
// list of keys.
const char* CheckLightPart(Checker& check, uint32_t at) {
  // Returns null when the part is accepted, otherwise the text of the refusal.
  if (!check.Record(at, sizeof(OefLightPart))) return "light part outside the block or overlapping";
  const uint32_t count = check.Word(at + offsetof(OefLightPart, count));
  if (count > OefSceneParts::kMaxItems) return "light part counts too many items";
  if (check.Target(at, check.Word(at + offsetof(OefLightPart, further)), 4) == Checker::kBad)
    return "light part's further reference outside the block";
  uint32_t item = check.Target(at, check.Word(at + offsetof(OefLightPart, firstItem)), sizeof(OrviLightItem));
  for (uint32_t k = 0; k < count; ++k) {
    if (item == 0) return "light part holds fewer items than it counts";
    if (item == Checker::kBad || !check.Record(item, sizeof(OrviLightItem)))
      return "light item outside the block or overlapping";
    if (check.Target(item, check.Word(item + offsetof(OrviLightItem, owner)), 4) == Checker::kBad)
      return "light item's owner reference outside the block";
    // The working key is embedded in the item, yet its next link is relative to the key's own
    // offset. The holder is therefore working and not item.
    const uint32_t working = item + offsetof(OrviLightItem, working);
    if (check.Target(working, check.Word(working + offsetof(OrviLightKey, next)), sizeof(OrviLightKey)) ==
        Checker::kBad)
      return "light item's working key links outside the block";
    uint32_t key =
        check.Target(item, check.Word(item + offsetof(OrviLightItem, firstKey)), sizeof(OrviLightKey));
    // Two things end this loop on bad input: the chain limit, and Record, which refuses a key that
    // has been visited before.
    for (uint32_t n = 0; key != 0; ++n) {
      if (key == Checker::kBad || n >= OefSceneParts::kMaxChain || !check.Record(key, sizeof(OrviLightKey)))
        return "light key outside the block, overlapping or in a list too long";
      key = check.Target(key, check.Word(key + offsetof(OrviLightKey, next)), sizeof(OrviLightKey));
    }
    item = check.Target(item, check.Word(item + offsetof(OrviLightItem, next)), sizeof(OrviLightItem));
  }
  if (item != 0) return "light part holds more items than it counts";
  return nullptr;
}

// The geometry part: its items (exactly as many as it counts), each with its
// material, shape name and the shape blocks of the named shape.
const char* CheckGeometryPart(Checker& check, uint32_t at) {
  if (!check.Record(at, sizeof(OefGeomPart))) return "geometry part outside the block or overlapping";
  const uint32_t count = check.Word(at + offsetof(OefGeomPart, count));
  if (count > OefSceneParts::kMaxItems) return "geometry part counts too many items";
  uint32_t item = check.Target(at, check.Word(at + offsetof(OefGeomPart, firstItem)), sizeof(OrviGeomItem));
  for (uint32_t k = 0; k < count; ++k) {
    if (item == 0) return "geometry part holds fewer items than it counts";
    if (item == Checker::kBad || !check.Record(item, sizeof(OrviGeomItem)))
      return "geometry item outside the block or overlapping";
    // The material is optional, but when present it is claimed as a record, so two geometry items
    // cannot share one.
    const uint32_t material =
        check.Target(item, check.Word(item + offsetof(OrviGeomItem, material)), sizeof(OrviMaterial));
    if (material == Checker::kBad || (material != 0 && !check.Material(material)))
      return "geometry item's material outside the block or overlapping";
    for (uint32_t field : {offsetof(OrviGeomItem, further924), offsetof(OrviGeomItem, further944)}) {
      if (check.Target(item, check.Word(item + static_cast<uint32_t>(field)), 4) == Checker::kBad)
        return "geometry item's further reference outside the block";
    }
    const uint32_t nameField = check.Word(item + offsetof(OrviGeomItem, shapeName));
    // Has to come before the shape lookup below, which reads the name as a C string and relies on
    // the terminator found here.
    if (!check.Name(item, nameField)) return "geometry item's shape name outside the block";
    // An item without a name gets kGeomShapeCount, the same out-of-range index that the next step
    // treats as an unknown shape.
    const uint32_t shape =
        nameField == 0
            ? kGeomShapeCount
            : OefSceneParts::ShapeByName(reinterpret_cast<const char*>(check.At(item + nameField)));
    // Blocks of an unknown shape are never read; they need only lie inside.
    const uint32_t blockSize = shape < kGeomShapeCount ? OefSceneParts::ShapeBlockSize(shape) : 4;
    uint32_t block = check.Target(item, check.Word(item + offsetof(OrviGeomItem, firstShape)), blockSize);
    for (uint32_t n = 0; block != 0; ++n) {
      if (block == Checker::kBad || n >= OefSceneParts::kMaxChain || !check.Record(block, blockSize))
        return "shape block outside the block, overlapping or in a list too long";
      // The first word of a shape block is its link to the next one, which is why even an unknown
      // shape needs 4 bytes.
      block = check.Target(block, check.Word(block), blockSize);
    }
    item = check.Target(item, check.Word(item + offsetof(OrviGeomItem, next)), sizeof(OrviGeomItem));
  }
  if (item != 0) return "geometry part holds more items than it counts";
  return nullptr;
}

uint8_t* Bytes(void* block) { return static_cast<uint8_t*>(block); }

// Stored (relative to holder) to loaded (block offset) and back.
void Load(uint32_t& field, uint32_t holder) {
  // Zero stays zero, so "none" survives both directions. A record at 64 that stores 32 gets 96
  // here, and Store brings it back to 32. Each field must be converted exactly once per direction,
  // as a second pass would shift it again.
  if (field != 0) field += holder;
}
void Store(uint32_t& field, uint32_t holder) {
  if (field != 0) field -= holder;
}

// Taking the operation as a parameter keeps loading and storing on the same set of fields. Callers
// that walk the list must read next after Load but before Store, since only then is it a block
// offset.
void ConvertBehaviour(OrviParticleBehaviour* b, uint32_t at, void (*op)(uint32_t&, uint32_t)) {
  for (uint32_t& wave : b->waves) op(wave, at);
  op(b->next, at);
}

void ConvertMaterial(OrviMaterial* m, uint32_t at, void (*op)(uint32_t&, uint32_t)) {
  op(m->TEXTURE, at);
  op(m->MESH, at);
  op(m->LAYERGROUPNAME, at);
  op(m->extraName, at);
  for (uint32_t& mesh : m->MESHES) op(mesh, at);
}

// The fields of a descriptor are loaded before anything follows them, so the walk below works with
// block offsets throughout. Bounds are not tested here; that relies on Validate having accepted
// the block.
void RelocateDescriptors(uint8_t* block, uint32_t first, uint32_t parent) {
  for (uint32_t at = first; at != 0;) {
    auto* d = OefAt<OrviParticleDescriptor>(block, at);
    Load(d->current, at);
    Load(d->behaviours, at);
    Load(d->scratch, at);
    Load(d->material, at);
    Load(d->NAME, at);
    Load(d->parent, at);
    Load(d->child, at);
    Load(d->sibling, at);
    for (uint32_t b = d->behaviours; b != 0;) {
      auto* record = OefAt<OrviParticleBehaviour>(block, b);
      ConvertBehaviour(record, b, Load);
      b = record->next;
      // The check made sure the list ends after behaviourCount records; a
      // scratch record that the last one links to ends it as well.
      if (b == d->scratch) break;
    }
    if (d->scratch != 0) ConvertBehaviour(OefAt<OrviParticleBehaviour>(block, d->scratch), d->scratch, Load);
    if (d->material != 0) ConvertMaterial(OefAt<OrviMaterial>(block, d->material), d->material, Load);
    // Children receive this descriptor's offset as their parent, whatever the block had stored
    // there; the top-level call passes 0.
    RelocateDescriptors(block, d->child, at);
    d->parent = parent;
    d->current = d->behaviours;
    at = d->sibling;
  }
}

void DelocateDescriptors(uint8_t* block, uint32_t first) {
  for (uint32_t at = first; at != 0;) {
    auto* d = OefAt<OrviParticleDescriptor>(block, at);
    // Children go first, while d->child is still a block offset.
    DelocateDescriptors(block, d->child);
    for (uint32_t b = d->behaviours, k = 0; b != 0 && k < d->behaviourCount; ++k) {
      auto* record = OefAt<OrviParticleBehaviour>(block, b);
      // Saved before Store makes it relative to this record and useless for the walk.
      const uint32_t next = record->next;
      ConvertBehaviour(record, b, Store);
      b = next;
    }
    if (d->scratch != 0) ConvertBehaviour(OefAt<OrviParticleBehaviour>(block, d->scratch), d->scratch, Store);
    if (d->material != 0) ConvertMaterial(OefAt<OrviMaterial>(block, d->material), d->material, Store);
    const uint32_t sibling = d->sibling;
    // Stored as relocation sets it, so that a block goes out as it came in.
    d->current = d->behaviours;
    // The descriptor's own fields are converted last, because the steps above still needed them as
    // block offsets.
    Store(d->current, at);
    Store(d->behaviours, at);
    Store(d->scratch, at);
    Store(d->material, at);
    Store(d->NAME, at);
    // A parent that lies before its child gives a wrapped difference: a child at 0x300 with its
    // parent at 0x100 stores 0xFFFFFE00, and adding 0x300 on loading wraps back to 0x100.
    Store(d->parent, at);
    Store(d->child, at);
    Store(d->sibling, at);
    at = sibling;
  }
}

// One table slot; a null block marks it as free.
struct Entry {
  uint8_t* block = nullptr;
  OrviDefinition definition{};
  OrviForces forces{};
};
// A fixed array, so slots never move. That matters because Register hands out the address of a
// slot's definition and gives the runtime the address of its forces.
Entry g_entries[OrviDefinitions::kCapacity];
uint32_t g_registered = 0;

Entry* EntryOf(const void* block) {
  if (block == nullptr) return nullptr;
  const auto* header = static_cast<const OefHeader*>(block);
  // An unregistered block has runtime 0, which wraps to the largest index and fails the capacity
  // test. Comparing the stored block pointer then rejects a number that belongs to another block.
  const uint32_t index = header->runtime - 1;
  if (index >= OrviDefinitions::kCapacity || g_entries[index].block != block) return nullptr;
  return &g_entries[index];
}

const char* NameAt(const uint8_t* block, uint32_t offset) {
  return offset == 0 ? nullptr : reinterpret_cast<const char*>(block + offset);
}

void PrepareMaterial(uint8_t* block, OrviMaterial* m) {
  uint32_t meshes = 0;
  // Each of the five meshes has its own flag bit, counting up from kDoMesh0.
  for (uint32_t i = 0; i < 5; ++i) {
    if ((m->flags & (kDoMesh0 << i)) != 0) ++meshes;
  }
  m->meshCount = meshes;
  if (meshes < 2) {
    m->meshShare[0] = 1.0f;
  } else {
    // The shares are running totals, so a value between 0 and 1 can pick a mesh by the first share
    // that reaches it. Percentages of 50, 30 and 20 become 0.5, 0.8 and 1.0.
    float sum = 0;
    for (uint32_t i = 0; i < meshes; ++i) sum += static_cast<float>(m->MESH_PERCENT[i]);
    // Avoids a division by zero when the percentages add up to nothing; the shares then stay at 0.
    if (sum == 0) sum = 1;
    float running = 0;
    for (uint32_t i = 0; i < meshes; ++i) {
      running += static_cast<float>(m->MESH_PERCENT[i]) / sum;
      m->meshShare[i] = running;
    }
  }
  // A material without a texture name requests nothing from the host, and that includes its
  // meshes.
  if (OrviHost* host = OrviHost::Current(); host != nullptr && m->TEXTURE != 0) {
    OrviMaterialNames names;
    if (m->LAYERGROUPNAME != 0) names.layerGroup = NameAt(block, m->LAYERGROUPNAME);
    if (m->extraName != 0) names.extraName = NameAt(block, m->extraName);
    host->CreateMaterialTexture(m, NameAt(block, m->TEXTURE), names);
    for (uint32_t i = 0; i < 5; ++i) {
      if ((m->flags & (kDoMesh0 << i)) != 0 && m->MESHES[i] != 0)
        host->CreateMaterialMesh(m, NameAt(block, m->MESHES[i]), i);
    }
  }
  // A sheet of 4 by 2 frames gives 8; if either count is zero, the material still gets one frame.
  const uint32_t frames = uint32_t{m->XFRAMES} * m->YFRAMES;
  m->frameCount = frames == 0 ? 1 : frames;
  // Blending between frames makes no sense with a single one, so the flag is dropped.
  if ((m->flags & kFlagMultiFrame) == 0) m->flags &= ~kFlagInterFrameBlend;
}

// Full form (with pauses and emitter lives) or particle form.
float DescriptorDuration(const uint8_t* block, const OrviParticleDescriptor* d, bool full, uint32_t depth) {
  // A negative result stands for endless and is passed up unchanged by the callers.
  if (full && d->EMITTER_LIFE_INFINITE != 0) return -1.0f;
  float longest = 0;
  uint32_t b = d->behaviours;
  for (uint32_t k = 0; k < d->behaviourCount && b != 0; ++k) {
    const auto* record = OefAt<OrviParticleBehaviour>(block, b);
    const float life = record->LIFE_BASE + record->LIFE_VARIANCE;
    if (life > longest) longest = life;
    b = record->next;
  }
  float total = longest;
  if (full) total += d->PAUSE_TIME + d->PAUSE_TIME_VARIANCE + d->EMITTER_LIFE_BASE + d->EMITTER_LIFE_VARIANCE;
  // A child's time is added to its parent's. With a longest life of 2.5 here and 1.5 in the child,
  // the particle form gives 4. An endless child makes the whole chain endless.
  if (d->child != 0 && depth < OrviDefinitions::kMaxDepth) {
    const float child =
        DescriptorDuration(block, OefAt<OrviParticleDescriptor>(block, d->child), full, depth + 1);
    total = child < 0 ? child : total + child;
  }
  return total;
}

float PartDuration(const uint8_t* block, bool full) {
  const auto* header = reinterpret_cast<const OefHeader*>(block);
  const auto* part = OefAt<OefParticlePart>(block, header->particles);
  if (part == nullptr) return 0;
  float longest = 0;
  for (uint32_t at = part->firstDescriptor; at != 0;) {
    const auto* d = OefAt<OrviParticleDescriptor>(block, at);
    const float duration = DescriptorDuration(block, d, full, 0);
    // Top-level descriptors count side by side, so the longest one decides, and a single endless
    // one settles the result at once.
    if (duration < 0) return duration;
    if (duration > longest) longest = duration;
    at = d->sibling;
  }
  return longest;
}

}  // namespace

namespace {

// Keeps the pointer and not a copy, so a refusal text must outlive the call; the ones written here
// are string literals.
const char* g_refusal = nullptr;

bool Refuse(const char* why) {
  g_refusal = why;
  Plim::PrintChannel(Plim::kPrintChQvglRend, "effect definition refused: %s\n", why);
  return false;
}

}  // namespace

const char* OrviDefinitions::LastRefusal() { return g_refusal; }

bool OrviDefinitions::Validate(const void* data, uint32_t size) {
  g_refusal = nullptr;
  if (data == nullptr || size < sizeof(OefHeader) || (reinterpret_cast<uintptr_t>(data) & 3) != 0)
    return Refuse("block too small or misaligned");
  const uint8_t* block = static_cast<const uint8_t*>(data);
  OefHeader header;
  std::memcpy(&header, block, sizeof(header));
  if (header.version != kOefVersion) return Refuse("not an effect definition version");
  Checker check(block, size);
  // Claims the header first, so no part can be placed on top of it.
  if (!check.Record(0, sizeof(OefHeader))) return Refuse("header");
  const uint32_t particles = check.Target(0, header.particles, sizeof(OefParticlePart));
  if (particles == Checker::kBad) return Refuse("particle part outside the block");
  if (particles != 0) {
    if (!check.Record(particles, sizeof(OefParticlePart))) return Refuse("particle part overlaps");
    // The word at offset 4 is the head of the descriptor list, and like the list's other links it
    // is relative to its holder, here the part.
    if (!check.Descriptors(particles, check.Word(particles + 4), 0, true))
      return Refuse("particle descriptors");
  }
  const uint32_t forces = check.Target(0, header.forces, sizeof(OefForcesPart));
  if (forces == Checker::kBad) return Refuse("forces part");
  if (forces != 0) {
    if (!check.Record(forces, sizeof(OefForcesPart))) return Refuse("forces part");
    OefForcesPart part;
    std::memcpy(&part, block + forces, sizeof(part));
    // Limits the count before it is multiplied: the product below can then be no larger than size
    // and cannot overflow.
    if (part.count > size / kOefForceEntryBytes) return Refuse("forces part");
    const uint32_t entries = check.Target(forces, part.entries, part.count * kOefForceEntryBytes);
    if (entries == Checker::kBad || (entries == 0 && part.count != 0)) return Refuse("forces part");
    if (entries != 0 && !check.ReadOnly(entries, part.count * kOefForceEntryBytes))
      return Refuse("forces part");
    if (check.Target(forces, part.further, 4) == Checker::kBad) return Refuse("forces part");
  }
  const uint32_t postPro = check.Target(0, header.postPro, sizeof(OrviPostProPart));
  if (postPro == Checker::kBad) return Refuse("post-processing part outside the block");
  const char* why = nullptr;
  if (!OrviPostProEffectManager::ValidatePart(block, size, postPro, &why, check.marks())) return Refuse(why);
  const uint32_t geometry = check.Target(0, header.geometry, sizeof(OefGeomPart));
  if (geometry == Checker::kBad) return Refuse("geometry part outside the block");
  if (geometry != 0) {
    if (const char* refusal = CheckGeometryPart(check, geometry)) return Refuse(refusal);
  }
  const uint32_t lights = check.Target(0, header.lights, sizeof(OefLightPart));
  if (lights == Checker::kBad) return Refuse("light part outside the block");
  if (lights != 0) {
    if (const char* refusal = CheckLightPart(check, lights)) return Refuse(refusal);
  }
  return true;
}

// Reads the header without knowing the block's size, so the caller must make sure that a whole
// header is there.
bool OrviDefinitions::IsRelocated(const void* block) {
  return block != nullptr && static_cast<const OefHeader*>(block)->firstInstance != 0;
}

bool OrviDefinitions::Relocate(void* data, uint32_t size) {
  // A loaded block is turned away because loading it twice would shift every reference again.
  // Nothing is written until Validate has accepted the block, so a refused one stays unchanged.
  if (data == nullptr || size < sizeof(OefHeader) || IsRelocated(data) || !Validate(data, size)) return false;
  uint8_t* block = Bytes(data);
  auto* header = reinterpret_cast<OefHeader*>(block);
  // The header lies at offset 0, so its stored references already equal block offsets and these
  // calls do not alter them.
  Load(header->particles, 0);
  Load(header->postPro, 0);
  Load(header->geometry, 0);
  Load(header->forces, 0);
  Load(header->lights, 0);
  if (auto* part = OefAt<OefParticlePart>(block, header->particles)) {
    // The list head must be loaded before the walk starts from it.
    Load(part->firstDescriptor, header->particles);
    RelocateDescriptors(block, part->firstDescriptor, 0);
  }
  OrviPostProEffectManager::RelocatePart(block, header->postPro);
  if (auto* forces = OefAt<OefForcesPart>(block, header->forces)) {
    Load(forces->entries, header->forces);
    Load(forces->further, header->forces);
  }
  OefSceneParts::RelocateGeometry(block, header->geometry);
  OefSceneParts::RelocateLights(block, header->lights);
  // Marks the block as loaded; the instance list itself lives in the
  // definition's table entry.
  header->firstInstance = 1;
  header->runtime = 0;
  return true;
}

void OrviDefinitions::Delocate(void* data) {
  if (!IsRelocated(data)) return;
  uint8_t* block = Bytes(data);
  auto* header = reinterpret_cast<OefHeader*>(block);
  if (auto* part = OefAt<OefParticlePart>(block, header->particles)) {
    // Works from the inside out: the contents of a part are converted while the references leading
    // to them are still block offsets, and the header comes last.
    DelocateDescriptors(block, part->firstDescriptor);
    Store(part->firstDescriptor, header->particles);
  }
  OrviPostProEffectManager::DelocatePart(block, header->postPro);
  if (auto* forces = OefAt<OefForcesPart>(block, header->forces)) {
    Store(forces->entries, header->forces);
    Store(forces->further, header->forces);
    forces->link = 0;
  }
  OefSceneParts::DelocateGeometry(block, header->geometry);
  OefSceneParts::DelocateLights(block, header->lights);
  Store(header->particles, 0);
  Store(header->postPro, 0);
  Store(header->geometry, 0);
  Store(header->forces, 0);
  Store(header->lights, 0);
  header->version = kOefVersion;
  // From here on IsRelocated is false, so a second Delocate does nothing.
  header->firstInstance = 0;
  header->runtime = 0;
}

void OrviDefinitions::Prepare(void* data) {
  if (!IsRelocated(data)) return;
  uint8_t* block = Bytes(data);
  OefSceneParts::PrepareGeometryMaterials(block, reinterpret_cast<OefHeader*>(block)->geometry,
                                          OrviHost::Current());
  ForEachDescriptor(block, [block](OrviParticleDescriptor* d) {
    // Depends on the ribbon shapes having consecutive values between these two.
    const bool ribbon = d->SHAPE >= kShapeRibbonQuad && d->SHAPE <= kShapeRibbonAxis;
    d->flags = ribbon ? (d->flags | kRibbonRuntimeFlag) : (d->flags & ~kRibbonRuntimeFlag);
    auto* material = OefAt<OrviMaterial>(block, d->material);
    bool meshChoice = false;
    if (material != nullptr) {
      // Must run before meshCount is read, since it is what computes it.
      PrepareMaterial(block, material);
      meshChoice = material->meshCount > 0 && (d->SHAPE == kShapeMesh || d->SHAPE == kShapeMeshSprites);
    }
    // The flag is set or cleared each time, so a value stored in the block has no influence.
    d->flags = meshChoice ? (d->flags | kMeshChoiceRuntimeFlag) : (d->flags & ~kMeshChoiceRuntimeFlag);
    uint32_t b = d->behaviours;
    for (uint32_t k = 0; k < d->behaviourCount && b != 0; ++k) {
      auto* record = OefAt<OrviParticleBehaviour>(block, b);
      OrviParticleBehaviourOps::Prepare(record);
      b = record->next;
    }
  });
  OrviPostProEffectManager::CreatePartResources(block, reinterpret_cast<OefHeader*>(block)->postPro);
}

OrviDefinition* OrviDefinitions::Register(void* data, uint32_t size) {
  if (!IsRelocated(data)) return nullptr;
  // A repeated call returns the existing slot and does not push the forces a second time.
  if (Entry* entry = EntryOf(data)) return &entry->definition;
  for (uint32_t i = 0; i < kCapacity; ++i) {
    Entry& entry = g_entries[i];
    if (entry.block != nullptr) continue;
    uint8_t* block = Bytes(data);
    entry.block = block;
    entry.definition = OrviDefinition{block, size, nullptr};
    auto* header = reinterpret_cast<OefHeader*>(block);
    // Stored as index plus one, so that 0 can mean unregistered.
    header->runtime = i + 1;
    entry.forces = OrviForces{};
    if (const auto* forces = OefAt<OefForcesPart>(block, header->forces)) {
      // Points into the block itself, so the block has to stay where it is until Unregister.
      entry.forces.entries = OefAt<uint8_t>(block, forces->entries);
      entry.forces.count = forces->count;
      OrviRuntime::Get().PushForces(&entry.forces);
    }
    OrviPostProEffectManager::RegisterPart(block, header->postPro);
    ++g_registered;
    return &entry.definition;
  }
  // The table is full; the block has not been touched and remains loaded but unregistered.
  return nullptr;
}

void OrviDefinitions::Unregister(void* data) {
  Entry* entry = EntryOf(data);
  if (entry == nullptr) return;
  uint8_t* block = entry->block;
  const uint32_t postPro = reinterpret_cast<OefHeader*>(block)->postPro;
  // Everything that refers to the slot or to the block's materials is released first, and the slot
  // is emptied only afterwards.
  OrviPostProEffectManager::UnregisterPart(block, postPro);
  OrviRuntime::Get().RemoveForces(&entry->forces);
  OefSceneParts::ReleaseGeometryMaterials(block, reinterpret_cast<OefHeader*>(block)->geometry,
                                          OrviHost::Current());
  if (OrviHost* host = OrviHost::Current()) {
    ForEachDescriptor(block, [host, block](OrviParticleDescriptor* d) {
      auto* material = OefAt<OrviMaterial>(block, d->material);
      if (material == nullptr) return;
      host->ReleaseMaterialTexture(material);
      // Covers all five mesh positions without looking at the flags that decided which were
      // created.
      for (uint32_t i = 0; i < 5; ++i) host->ReleaseMaterialMesh(material, i);
    });
  }
  OrviPostProEffectManager::ReleasePartResources(block, postPro);
  // The block stays loaded, so it can be registered again without another Relocate.
  reinterpret_cast<OefHeader*>(block)->runtime = 0;
  *entry = Entry{};
  --g_registered;
}

OrviDefinition* OrviDefinitions::Find(const void* block) {
  Entry* entry = EntryOf(block);
  return entry != nullptr ? &entry->definition : nullptr;
}

uint32_t OrviDefinitions::RegisteredCount() { return g_registered; }

// Includes pauses and emitter lives, so it can be negative for an endless emitter; a block that is
// not loaded gives 0.
float OrviDefinitions::ParticlePartDuration(const uint8_t* block) {
  return IsRelocated(block) ? PartDuration(block, true) : 0.0f;
}

// Counts particle lives only, so an endless emitter does not make this form negative.
float OrviDefinitions::ParticlePartLife(const uint8_t* block) {
  return IsRelocated(block) ? PartDuration(block, false) : 0.0f;
}

float OrviDefinitions::EmissionLoad(const uint8_t* block) {
  if (!IsRelocated(block)) return 0.0f;
  float sum = 0.0f;
  // The cast is only there because the visitor takes a writable block; the function below just
  // reads.
  auto* bytes = const_cast<uint8_t*>(block);
  ForEachDescriptor(bytes, [&](const OrviParticleDescriptor* d) {
    if ((d->flags & kDisabledFlag) != 0) return;
    // The check bounded the list by behaviourCount when the block was loaded.
    uint32_t at = d->behaviours;
    for (uint32_t k = 0; at != 0 && k < d->behaviourCount; ++k) {
      const auto* b = OefAt<OrviParticleBehaviour>(bytes, at);
      if (b == nullptr) break;
      // Rate times life estimates how many particles exist at once. A rate of 10 with variance 4
      // counts as 12, and a life of 2 with variance 0.5 as 2.5, which adds 30 to the sum.
      const float r = b->EMISSION_RATE_BASE + 0.5f * b->EMISSION_RATE_VARIANCE;
      // Records with a zero or negative rate are left out, so they cannot lower the total.
      if (r > 0.0f) sum += r * (b->LIFE_BASE + b->LIFE_VARIANCE);
      at = b->next;
    }
  });
  return sum;
}

float OrviDefinitions::PostProPartDuration(const uint8_t* block) {
  if (!IsRelocated(block)) return 0.0f;
  return OrviPostProEffectManager::PartDuration(block, reinterpret_cast<const OefHeader*>(block)->postPro);
}

float OrviDefinitions::DefinitionDuration(const uint8_t* block) {
  const float life = ParticlePartLife(block);
  // The header's post-processing offset is read only for a loaded block, where it has been
  // checked.
  if (life < 0 || !IsRelocated(block)) return life;
  // The longer of the two wins: particles living 1.5 with a linger of 2 give 2.
  return std::max(
      life, OrviPostProEffectManager::PartLinger(block, reinterpret_cast<const OefHeader*>(block)->postPro));
}

float OrviDefinitions::GeometryPartDuration(const uint8_t* block) {
  if (!IsRelocated(block)) return 0.0f;
  return OefSceneParts::GeometryPartDuration(block, reinterpret_cast<const OefHeader*>(block)->geometry);
}
