// QVXA blocks with arbitrary tables, counts and frames.
#include "fuzz/fuzz_quiet.h"
#include "fuzz/movie_audio_fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  qn::movie::QvxaDecoder decoder;
  FuzzAudioDecoder(decoder, data, size, 0);
  return 0;
}
