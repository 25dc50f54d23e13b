// Fuzz entry point: a Wiskel material file through the load check; an
// accepted material is registered (without a renderer) and unregistered,
// and each of its passes has its envelope, colour and UV matrix evaluated
// at a few times.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "effects/wiskel/wiskel.h"
#include "fuzz/fuzz_quiet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  static const bool tables = (OrviWaveform::BuildTables(), true);
  (void)tables;
  if (size > (1u << 20)) return 0;
  std::vector<uint32_t> words((size + 3) / 4 + 1);
  auto* block = reinterpret_cast<uint8_t*>(words.data());
  std::memcpy(block, data, size);
  if (!Wiskel::RelocateMaterial(block, static_cast<uint32_t>(size))) return 0;
  Wiskel::RegisterMaterial(block);
  if (const WiskelMaterial* m = Wiskel::FindMaterial(block)) {
    volatile float sum = 0;
    for (uint32_t p = 0; p < m->passCount; ++p) {
      WiskelPass& pass = m->passes[p];
      for (float t : {0.0f, 0.7f, 13.0f}) {
        float time = t, weight = 1.0f;
        sum = sum + (Wiskel::PassEnvelope(pass, time, weight) ? weight : 0.0f);
        OrviStream stream(0x54321u);
        uint32_t colour = 0x80808080u;
        Wiskel::PassColour(pass, time, colour, stream);
        cMatrix uv;
        bool projected = false;
        Wiskel::PassUVMatrix(uv, pass, time, stream, cMatrix::kIdentity, projected);
        sum = sum + uv.m[2][0] + static_cast<float>(colour & 0xFF);
      }
    }
  }
  Wiskel::UnregisterMaterial(block);
  Wiskel::DelocateMaterial(block);
  return 0;
}
