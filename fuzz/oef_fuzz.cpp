// Fuzz entry point: an effect definition through the loader's check and
// relocation; an accepted block is prepared, its durations asked for, a few
// particles of every descriptor evaluated across its behaviour blends, the
// keys of every post-processing channel sampled and blended, every
// geometry item evaluated and its shape built, every light item evaluated
// through its phases, and the block is delocated, which must give back the same stored bytes when
// relocated again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "effects/orvi/orvi_postpro.h"
#include "effects/orvi/orvi_waveform.h"
#include "effects/particles/emitters.h"
#include "effects/particles/oef_definition.h"
#include "effects/particles/oef_scene_parts.h"
#include "effects/scene/orvi_geom_effects.h"
#include "effects/scene/orvi_light_effects.h"
#include "fuzz/fuzz_quiet.h"

// All stages work in place on one private copy of the input, whose parts are linked by offsets
// from the block start, with zero meaning absent. Relocate is the gate: nothing else touches the
// block unless it accepts, and Prepare follows before anything is evaluated. One context serves
// particles, geometry and lights, but its trigger and locator are filled in only after the
// post-processing stage. Numeric results are folded into one running sum, and the closing round
// trip compares two delocated images of the block.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  // A static initialiser, so the tables are built once per process and before the first
  // evaluation.
  static const bool tables = (OrviWaveform::BuildTables(), true);
  (void)tables;
  if (size > (1u << 20)) return 0;
  // Words rather than bytes give the block 4-byte alignment. The size rounds up and one spare zero
  // word is added: 5 bytes take 3 words, and empty input still gets 1, so the block pointer is not
  // null.
  std::vector<uint32_t> words((size + 3) / 4 + 1);
  auto* block = reinterpret_cast<uint8_t*>(words.data());
  std::memcpy(block, data, size);
  const uint32_t length = static_cast<uint32_t>(size);
  if (!OrviDefinitions::Relocate(block, length)) return 0;
  OrviDefinitions::Prepare(block);
  // Volatile, so the compiler must keep the additions and the results they depend on.
  volatile float sum =
      OrviDefinitions::ParticlePartDuration(block) + OrviDefinitions::ParticlePartLife(block);
  OrviScaler scaler = 0.5f;
  OrviInstanceContext context{};
  context.scaler = &scaler;
  context.particleTint = 0xff808080u;
  OrviDefinitions::ForEachDescriptor(block, [&](OrviParticleDescriptor* d) {
    OrviEmitter emitter{};
    emitter.block = block;
    emitter.descriptor = d;
    emitter.context = &context;
    ParticleEmitterManager::SelectBehaviour(&emitter);
    OrviParticleState state;
    for (uint32_t k = 0; k < 4; ++k) {
      // The clock is global and must be set before each Evaluate. It steps through 3000, 3700,
      // 4400 and 5100, and only the last pass sets the final flag.
      OrviRuntime::Get().SetCurrentTime(3000 + k * 700);
      if (OrviParticle::Evaluate(&emitter, &state, cMatrix::kIdentity, 77 * k, 3000, d, k == 3) != 0)
        sum = sum + state.position.x + state.size[0];
    }
  });
  sum = sum + OrviDefinitions::PostProPartDuration(block) + OrviDefinitions::DefinitionDuration(block);
  const uint32_t partAt = reinterpret_cast<const OefHeader*>(block)->postPro;
  if (partAt != 0) {
    const auto* part = reinterpret_cast<const OrviPostProPart*>(block + partAt);
    // The count limit ends the walk even if the next offsets form a loop.
    for (uint32_t at = part->firstChannel, n = 0; at != 0 && n < OrviPostProEffectManager::kMaxChannels;
         ++n) {
      auto* channel = reinterpret_cast<OrviPostProChannel*>(block + at);
      const OrviPostProChannelRef ref{block, channel};
      alignas(16) uint8_t out[400] = {};
      // The key list, then the base record as a fading channel shows it.
      for (uint32_t current : {channel->firstKey, channel->base}) {
        // The choice of record is stored in the channel itself, inside the block, which is why it
        // is put back to firstKey before ChannelWeight runs.
        channel->current = current;
        // Includes values below zero and above one, so sampling is also tried outside the usual
        // blend range.
        for (float scaler : {0.0f, 0.5f, 1.5f, 63.9f, -1.0f}) {
          OrviPostProEffectManager::SampleKeys(out, ref, scaler, 0.75f);
        }
      }
      channel->current = channel->firstKey;
      OrviTrigger trigger{1, 100, 100, 0};
      float weight, local;
      OrviPostProEffectManager::ChannelWeight(*channel, trigger, 9000, &weight, &local);
      sum = sum + weight + local;
      at = channel->next;
    }
  }
  sum = sum + OrviDefinitions::GeometryPartDuration(block);
  const auto* header = reinterpret_cast<const OefHeader*>(block);
  OrviTrigger trigger{1, 3000, 3000, 0};
  OrviLocator locator;
  OrviLocator::Init(&locator);
  context.trigger = &trigger;
  context.locator = &locator;
  if (const auto* part = OefAt<OefGeomPart>(block, header->geometry)) {
    OefSceneParts::ForEachItem<OrviGeomItem>(block, part->firstItem, [&](OrviGeomItem* item) {
      for (uint32_t k = 0; k < 3; ++k) {
        OrviGeomEvaluation evaluation{};
        if (OrviGeomEffectManager::Evaluate(context, 3000 + k * 1500, item, &evaluation) == 0) continue;
        // Shape numbers start at 1 and Build takes them from 0, so shape 1 is passed as 0; a zero
        // shape must be skipped before the subtraction.
        if (item->shape == 0 || item->currentShape == 0) continue;
        OrviGeomMesh mesh;
        const OrviGeomShapes::Placement placement{cMatrix::kIdentity, cMatrix::kIdentity};
        if (OrviGeomShapes::Build(item->shape - 1, block + item->currentShape, *item, evaluation, placement,
                                  &mesh))
          sum = sum + static_cast<float>(mesh.vertices.size());
      }
    });
  }
  if (const auto* part = OefAt<OefLightPart>(block, header->lights)) {
    OefSceneParts::ForEachItem<OrviLightItem>(block, part->firstItem, [&](OrviLightItem* item) {
      for (uint32_t k = 0; k < 3; ++k)
        sum = sum +
              static_cast<float>(OrviLightEffectManager::EvaluateItem(block, item, 3000 + k * 1500, context));
    });
  }
  OrviDefinitions::Delocate(block);
  // The snapshot is taken from the delocated block, not from the input, because the stages above
  // have written to it, for instance through each channel's current field.
  std::vector<uint8_t> once(block, block + size);
  // A block accepted once must be accepted again after Delocate; a refusal here is a failure,
  // unlike the first call.
  if (!OrviDefinitions::Relocate(block, length)) std::abort();
  OrviDefinitions::Delocate(block);
  if (std::memcmp(once.data(), block, size) != 0) std::abort();
  return 0;
}
