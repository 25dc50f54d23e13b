// Fuzz entry point: an effect definition through the loader's check and
// relocation; an accepted block is prepared, its durations asked for, a few
// particles of every descriptor evaluated across its behaviour blends, the
// keys of every post-processing channel sampled and blended, and
// the block is delocated, which must give back the same stored bytes when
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
#include "fuzz/fuzz_quiet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  static const bool tables = (OrviWaveform::BuildTables(), true);
  (void)tables;
  if (size > (1u << 20)) return 0;
  std::vector<uint32_t> words((size + 3) / 4 + 1);
  auto* block = reinterpret_cast<uint8_t*>(words.data());
  std::memcpy(block, data, size);
  const uint32_t length = static_cast<uint32_t>(size);
  if (!OrviDefinitions::Relocate(block, length)) return 0;
  OrviDefinitions::Prepare(block);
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
      OrviRuntime::Get().SetCurrentTime(3000 + k * 700);
      if (OrviParticle::Evaluate(&emitter, &state, cMatrix::kIdentity, 77 * k, 3000, d, k == 3) != 0)
        sum = sum + state.position.x + state.size[0];
    }
  });
  sum = sum + OrviDefinitions::PostProPartDuration(block) + OrviDefinitions::DefinitionDuration(block);
  const uint32_t partAt = reinterpret_cast<const OefHeader*>(block)->postPro;
  if (partAt != 0) {
    const auto* part = reinterpret_cast<const OrviPostProPart*>(block + partAt);
    for (uint32_t at = part->firstChannel, n = 0; at != 0 && n < OrviPostProEffectManager::kMaxChannels;
         ++n) {
      auto* channel = reinterpret_cast<OrviPostProChannel*>(block + at);
      const OrviPostProChannelRef ref{block, channel};
      alignas(16) uint8_t out[400] = {};
      // The key list, then the base record as a fading channel shows it.
      for (uint32_t current : {channel->firstKey, channel->base}) {
        channel->current = current;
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
  OrviDefinitions::Delocate(block);
  std::vector<uint8_t> once(block, block + size);
  if (!OrviDefinitions::Relocate(block, length)) std::abort();
  OrviDefinitions::Delocate(block);
  if (std::memcmp(once.data(), block, size) != 0) std::abort();
  return 0;
}
