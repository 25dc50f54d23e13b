// layer3_pack: repacks an MP3 made without a bit reservoir (lame --nores)
// into a chunked-format audio file: an "SCHl" header with codec 23, then one
// "SCDl" chunk per block of QVL3 granules.
// Usage: layer3_pack in.mp3 out.snd [frames per block]
#include <cstdio>
#include <cstdlib>

#include "media/movie/testing/movie_fixture.h"

int main(int argc, char** argv) {
  namespace fx = qn::movie::fixture;
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s in.mp3 out.snd [frames per block]\n", argv[0]);
    return 2;
  }
  const int per_block = argc > 3 ? std::atoi(argv[3]) : 4;
  if (per_block < 1) {
    std::fprintf(stderr, "bad block size\n");
    return 2;
  }
  fx::Layer3Repack r;
  if (!fx::RepackLayer3(fx::ReadFile(argv[1]), per_block, &r)) {
    std::fprintf(stderr, "%s: %s\n", argv[1], r.error.c_str());
    return 1;
  }
  fx::Bytes out;
  fx::AppendChunk(out, "SCHl",
                  fx::AudioHeaderPayload(23, static_cast<uint16_t>(r.sample_rate),
                                         static_cast<uint8_t>(r.channels), r.samples));
  for (const fx::Bytes& b : r.blocks) fx::AppendChunk(out, "SCDl", b);
  fx::WriteFile(argv[2], out);
  return 0;
}
