// qvxa_encode: turns raw signed 16-bit little-endian interleaved PCM into a
// chunked-format audio file ("SCHl" header, then one "SCDl" chunk of QVXA per
// block of frames). Usage: qvxa_encode in.raw out.snd rate channels [frames per block]
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "media/movie/testing/movie_fixture.h"

int main(int argc, char** argv) {
  namespace fx = qn::movie::fixture;
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s in.raw out.snd rate channels [frames per block]\n", argv[0]);
    return 2;
  }
  const int rate = std::atoi(argv[3]);
  const int channels = std::atoi(argv[4]);
  const int per_block = argc > 5 ? std::atoi(argv[5]) : 2016;
  if (rate <= 0 || rate > 65535 || channels < 1 || channels > 6 || per_block < 1) {
    std::fprintf(stderr, "bad rate, channel count or block size\n");
    return 2;
  }
  const fx::Bytes in = fx::ReadFile(argv[1]);
  const size_t frames = in.size() / (2 * static_cast<size_t>(channels));
  fx::Bytes out;
  fx::AppendChunk(out, "SCHl",
                  fx::AudioHeaderPayload(10, static_cast<uint16_t>(rate), static_cast<uint8_t>(channels),
                                         static_cast<uint32_t>(frames)));
  for (size_t at = 0; at < frames; at += static_cast<size_t>(per_block)) {
    const size_t n =
        frames - at < static_cast<size_t>(per_block) ? frames - at : static_cast<size_t>(per_block);
    std::vector<std::vector<int16_t>> ch(static_cast<size_t>(channels), std::vector<int16_t>(n));
    for (size_t f = 0; f < n; ++f)
      for (int c = 0; c < channels; ++c) {
        const size_t i = ((at + f) * channels + c) * 2;
        ch[static_cast<size_t>(c)][f] = static_cast<int16_t>(in[i] | in[i + 1] << 8);
      }
    fx::AppendChunk(out, "SCDl", fx::EncodeQvxaBlock(ch));
  }
  fx::WriteFile(argv[2], out);
  return 0;
}
