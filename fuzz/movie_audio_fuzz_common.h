// Shared driver of the movie audio decoder fuzz entry points: byte 0 picks the
// channel count, bytes 1-2 the rate, byte 3 the request size and format; the
// rest is cut into blocks at 0xB10C markers and queued. Every block is decoded
// and the output must stay inside the request.
#ifndef ZANVIL_FUZZ_MOVIE_AUDIO_FUZZ_COMMON_H_
#define ZANVIL_FUZZ_MOVIE_AUDIO_FUZZ_COMMON_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/movie_stream_fuzz_common.h"
#include "media/movie/audio/audio_decoder.h"

inline void FuzzAudioDecoder(qn::movie::AudioDecoder& decoder, const uint8_t* data, size_t size,
                             int32_t bits) {
  using namespace qn::movie;
  if (size < 4) return;
  AudioDecoderParams p;
  p.channels = 1 + data[0] % 7;
  p.sample_rate = (data[1] << 8 | data[2]) * 3;
  p.bits_per_sample = bits;
  const int32_t want = 1 + (data[3] & 0x7F) * 37;
  const int32_t format = data[3] >> 7;
  MemoryStreamBuffer buffer;
  QueueMarkedBlocks(buffer, data + 4, size - 4);
  if (!decoder.Init(p)) return;
  decoder.SetStream(&buffer, 1);
  const size_t stride = format ? sizeof(float) : sizeof(int16_t);
  for (int pass = 0; pass < 64; ++pass) {
    // Guard bytes after the request catch writes past it.
    std::vector<uint8_t> out(static_cast<size_t>(want) * p.channels * stride + 16, 0xA5);
    AudioDecodeRequest r{out.data(), want, format ? kSampleFormatFloat : 0};
    decoder.Decode(&r);
    if (r.frames < 0 || r.frames > want) __builtin_trap();
    for (size_t g = out.size() - 16; g < out.size(); ++g)
      if (out[g] != 0xA5) __builtin_trap();
    if (r.frames == 0 && buffer.Queued() == 0) break;
  }
  decoder.Release();
}

#endif  // ZANVIL_FUZZ_MOVIE_AUDIO_FUZZ_COMMON_H_
