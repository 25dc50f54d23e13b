// FLV ADPCM, Microsoft-layout IMA ADPCM and PCM decoders over arbitrary
// blocks; byte 0 picks the decoder (and the PCM bit depth).
#include "fuzz/fuzz_quiet.h"
#include "fuzz/movie_audio_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  if (size < 1) return 0;
  switch (data[0] % 4) {
    case 0: {
      qn::movie::FlvImaAdpcmDecoder d;
      FuzzAudioDecoder(d, data + 1, size - 1, 0);
      break;
    }
    case 1: {
      qn::movie::MsImaAdpcmDecoder d;
      FuzzAudioDecoder(d, data + 1, size - 1, 0);
      break;
    }
    default: {
      qn::movie::PcmDecoder d;
      FuzzAudioDecoder(d, data + 1, size - 1, data[0] % 4 == 2 ? 8 : 16);
      break;
    }
  }
  return 0;
}
