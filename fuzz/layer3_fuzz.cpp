// QVL3 blocks with arbitrary tables, granules and PCM blocks, decoded with
// both synthesis forms.
#include "fuzz/fuzz_quiet.h"
#include "fuzz/movie_audio_fuzz_common.h"
#include "media/movie/layer3/layer3_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  if (size < 1) return 0;
  qn::movie::QvLayer3Decoder decoder((data[0] & 1) != 0);
  FuzzAudioDecoder(decoder, data + 1, size - 1, 0);
  return 0;
}
