// Effect definitions ("OEF" blocks): the check of a stored block, the turn
// of its references into loaded offsets and back (relocation, delocation),
// the preparation of its particle records, its registration with the
// runtime (forces list, the table of loaded definitions) and the duration
// queries.
//
// Blocks come from data files, so nothing in them is trusted: `Relocate`
// first checks that every reference of the header, the particle part and
// the forces part points inside the block with room for the whole record it
// names (descriptor 92, behaviour 1172, material 160, waveform 56, forces
// part 20 bytes, forces entries 32 bytes each), that records are 4-aligned,
// do not overlap each other or the names and waveforms, are reached once
// (no cycles or shared records; waveforms may be shared), that names end inside the block and that a
// behaviour list holds as many records as its count says; a block that fails any of this is refused whole and
// left as it was. The geometry and light parts are checked the same way (items as many as their count says,
// at most 64, materials, shape names and the blocks of the named shape, key lists), and the post-processing
// part's channels and records by its manager against the same coverage. A refusal prints its reason.
//
// Durations are seconds; a negative value means endless. Main thread only.
#ifndef ZANVIL_EFFECTS_PARTICLES_OEF_DEFINITION_H_
#define ZANVIL_EFFECTS_PARTICLES_OEF_DEFINITION_H_

#include <cstdint>

#include "effects/orvi/orvi_runtime.h"
#include "effects/particles/oef_records.h"

class OrviDefinitions {
 public:
  static constexpr uint32_t kCapacity = 256;
  static constexpr uint32_t kMaxDescriptors = 256;
  static constexpr uint32_t kMaxDepth = 16;

  // True when the stored block is safe to relocate (see above).
  static bool Validate(const void* block, uint32_t size);
  // Why the last refused block was refused (null after a block passed).
  static const char* LastRefusal();
  // Checks, then turns every reference into a loaded offset and sets each
  // descriptor's current behaviour to its first. False (block untouched)
  // for a null, refused or already loaded block.
  static bool Relocate(void* block, uint32_t size);
  // Back to the stored form; the runtime words are cleared. A block that is
  // not loaded is left alone.
  static void Delocate(void* block);
  static bool IsRelocated(const void* block);

  // Derived words of the particle records and the materials' textures and
  // meshes through the current host. Loaded blocks only.
  static void Prepare(void* block);
  // Enters the definition in the table and its forces part in the
  // runtime's forces list; null when the table is full or the block is not
  // loaded. Registering a registered block answers its entry.
  static OrviDefinition* Register(void* block, uint32_t size);
  // Leaves the forces list and the table and gives the materials' textures
  // and meshes back to the host.
  static void Unregister(void* block);
  // The entry of a registered block, or null.
  static OrviDefinition* Find(const void* block);
  static uint32_t RegisteredCount();

  // The particles' life against the post-processing channels' fade-outs.
  static float DefinitionDuration(const uint8_t* block);
  static float PostProPartDuration(const uint8_t* block);
  static float ParticlePartDuration(const uint8_t* block);
  static float ParticlePartLife(const uint8_t* block);
  // How many particles the definition keeps alive at its usual rate: over
  // the emitters not disabled and each of their behaviour records, with
  // r = base rate + half the rate variance, the sum of r x (life + life
  // variance) where r > 0. 0 for a block that is not loaded.
  static float EmissionLoad(const uint8_t* block);
  // Over the geometry items: -1 at the first infinite one, else the largest
  // fade-in + duration + fade-out + pause; 0 without the part.
  static float GeometryPartDuration(const uint8_t* block);

  // Visits every descriptor of a loaded block, parents before children.
  template <typename Fn>
  static void ForEachDescriptor(uint8_t* block, Fn&& fn) {
    auto* header = reinterpret_cast<OefHeader*>(block);
    const auto* part = OefAt<OefParticlePart>(block, header->particles);
    if (part != nullptr) Walk(block, part->firstDescriptor, fn, 0);
  }

 private:
  template <typename Fn>
  static void Walk(uint8_t* block, uint32_t first, Fn& fn, uint32_t depth) {
    for (uint32_t at = first; at != 0 && depth < kMaxDepth;) {
      auto* d = OefAt<OrviParticleDescriptor>(block, at);
      fn(d);
      Walk(block, d->child, fn, depth + 1);
      at = d->sibling;
    }
  }
};

#endif  // ZANVIL_EFFECTS_PARTICLES_OEF_DEFINITION_H_
