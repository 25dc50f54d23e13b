/*
 * Checks the IMA ADPCM and PCM decoders against small scalar models, hand-worked samples and
 * ffmpeg's output. The models rebuild a block from its layout and the step formula, and the
 * decoders must match them exactly, while ffmpeg's decode only has to be close. Blocks are pushed
 * into a memory stream buffer, and DecodeAll then drains it through requests of varying sizes, so
 * that block boundaries fall at different places within a request. The ffmpeg-based tests share a
 * fixture that makes a temporary directory, encodes a test signal and reads back both the encoded
 * file and the raw samples.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "media/movie/audio/audio_decoder.h"
#include "media/movie/container/movie_container.h"
#include "media/movie/testing/movie_fixture.h"

namespace qn::movie {
namespace {

using fixture::AudioPayloads;
using fixture::Bytes;

// The third number of each starting state is the step table's entry for its index: 7 at index 0,
// 19 at 10 and 32767 at 88. The rows at index 88 hold both limits at once, the predictor at the
// 16-bit edge and the index at the top of the table.
TEST(Ima, StepRoundsItsOwnWayAndStaysInRange) {
  struct Case {
    ImaChannelState in;
    int32_t code;
    int32_t predictor, index;
  };
  const Case cases[] = {
      {{0, 0, 7}, 0x7, 12, 8},  // 12 + 0, where the bitwise sum gives 11
      {{0, 0, 7}, 0xF, -12, 8},
      {{32767, 88, 32767}, 0x7, 32767, 88},
      {{-32768, 88, 32767}, 0xF, -32768, 88},
      {{100, 0, 7}, 0x3, 100 + 5 + 0, 0},  // (7*3)>>2 = 5, 7>>3 = 0; index stays at 0
      {{0, 10, 19}, 0x4, 19 + 2, 12},
  };
  for (const Case& c : cases) {
    ImaChannelState s = c.in;
    EXPECT_EQ(ImaDecodeCode(&s, c.code), c.predictor);
    EXPECT_EQ(s.predictor, c.predictor);
    EXPECT_EQ(s.index, c.index);
  }
}

// Scalar model of one step, written from the formula without the decoder's tables.
int16_t ModelStep(int32_t& predictor, int32_t& index, int32_t code) {
  static const int32_t steps[89] = {
      7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
      31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
      130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
      544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
      2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
      9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
  // The table has 89 entries, so index must arrive within 0..88; the clamp at the end of each step
  // keeps that true for the next one.
  const int32_t step = steps[index];
  // The product is taken before the division, so fractions are lost once rather than per bit. With
  // step 19 and code 4 this gives 19 * 4 / 4 = 19, plus 19 / 8 = 2, a difference of 21.
  int32_t diff = step * (code & 7) / 4 + step / 8;
  predictor += (code & 8) ? -diff : diff;
  predictor = predictor > 32767 ? 32767 : predictor < -32768 ? -32768 : predictor;
  // Magnitudes 0 to 3 lower the index by one; 4, 5, 6 and 7 raise it by 2, 4, 6 and 8.
  index += (code & 7) < 4 ? -1 : 2 * ((code & 7) - 3);
  index = index < 0 ? 0 : index > 88 ? 88 : index;
  return static_cast<int16_t>(predictor);
}

// Microsoft layout: nibble of frame f (1..1016) of channel c.
std::vector<int16_t> ModelMsBlock(const uint8_t* b, int channels) {
  // A 512-byte mono block has a 4-byte header and 508 bytes of two codes each, which is 1016 codes
  // plus the header's own sample. Stereo doubles the bytes and keeps 1017 frames.
  std::vector<int16_t> out(1017 * channels);
  for (int c = 0; c < channels; ++c) {
    int32_t pred = static_cast<int16_t>(b[4 * c] | b[4 * c + 1] << 8);
    int32_t index = std::min<int32_t>(b[4 * c + 2], 88);
    out[c] = static_cast<int16_t>(pred);
    for (int f = 1; f < 1017; ++f) {
      const int i = f - 1;
      // Stereo codes alternate between channels in 4-byte groups of eight codes. For frame 9 of
      // channel 1, i is 8, so the byte is 8 + 4 + 0 = 12 after the headers.
      const size_t byte = channels == 1 ? i / 2 : (i / 8) * 8 + 4 * c + (i % 8) / 2;
      // The low nibble of a byte is the earlier code, so even i shifts by 0 and odd i by 4.
      const int code = (b[4 * channels + byte] >> ((i & 1) * 4)) & 15;
      out[f * channels + c] = ModelStep(pred, index, code);
    }
  }
  return out;
}

// FLV layout: header bits, then codes in frame order, channels interleaved.
std::vector<int16_t> ModelFlvBlock(const uint8_t* b, int channels, int s) {
  auto bit = [&](size_t n) { return b[n >> 3] >> (7 - (n & 7)) & 1; };
  auto bits = [&](size_t& at, int n) {
    int v = 0;
    while (n--) v = v << 1 | bit(at++);
    return v;
  };
  // The first two bits of the block are skipped, and the channel headers follow without any byte
  // alignment.
  size_t at = 2;
  std::vector<int16_t> out(static_cast<size_t>(s) * channels);
  int32_t pred[2], index[2];
  for (int c = 0; c < channels; ++c) {
    pred[c] = static_cast<int16_t>(bits(at, 16));
    // Six bits give at most 63, so unlike the Microsoft header this index needs no clamp to 88.
    index[c] = bits(at, 6);
    out[c] = static_cast<int16_t>(pred[c]);
  }
  for (int f = 1; f < s; ++f)
    for (int c = 0; c < channels; ++c) out[f * channels + c] = ModelStep(pred[c], index[c], bits(at, 4));
  return out;
}

// Cycles through the sizes until a request comes back short, which is the only sign of the end. If
// the data runs out exactly at the end of a request, one more request returning no frames is
// needed to stop.
std::vector<int16_t> DecodeAll(AudioDecoder& d, MemoryStreamBuffer& buffer, int channels,
                               std::vector<int32_t> sizes, int32_t format = 0) {
  d.SetStream(&buffer, 1);
  std::vector<int16_t> all;
  for (size_t n = 0;; ++n) {
    const int32_t want = sizes[n % sizes.size()];
    std::vector<int16_t> out(static_cast<size_t>(want) * channels);
    std::vector<float> fout(out.size());
    AudioDecodeRequest r{format == kSampleFormatFloat ? static_cast<void*>(fout.data()) : out.data(), want,
                         format};
    d.Decode(&r);
    // Float output is scaled back by 32767 and rounded to the nearest integer, so one integer
    // model can check both formats exactly.
    for (size_t i = 0; i < static_cast<size_t>(r.frames) * channels; ++i)
      all.push_back(format == kSampleFormatFloat ? static_cast<int16_t>(std::lround(fout[i] * 32767.0f))
                                                 : out[i]);
    if (r.frames < want) return all;
  }
}

class ImaFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fixture::ToolAvailable("ffmpeg")) << "ffmpeg is missing: install it with scripts/deps";
    dir_ = fixture::MakeTempDir();
  }
  void TearDown() override { fixture::RemoveTree(dir_); }
  // Encodes a second of two tones and returns the file and ffmpeg's own decode.
  Bytes Make(const std::string& name, int channels, const std::string& codec, std::vector<int16_t>* peer) {
    const std::string path = dir_ + "/" + name;
    const std::string cmd =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=32x32:rate=5:duration=1 "
        "-f lavfi -i 'aevalsrc=0.6*sin(2*PI*440*t)+0.3*sin(2*PI*3000*t):s=22050:d=1' -ac " +
        std::to_string(channels) + " " + codec + " '" + path + "'";
    EXPECT_EQ(fixture::RunCommand(cmd), 0) << cmd;
    EXPECT_EQ(fixture::RunCommand("ffmpeg -nostdin -loglevel error -y -i '" + path + "' -f s16le '" + path +
                                  ".raw'"),
              0);
    const Bytes raw = fixture::ReadFile(path + ".raw");
    peer->resize(raw.size() / 2);
    // The raw file is little-endian 16-bit, so the samples are assembled byte by byte, independent
    // of the host's byte order.
    for (size_t i = 0; i < peer->size(); ++i)
      (*peer)[i] = static_cast<int16_t>(raw[2 * i] | raw[2 * i + 1] << 8);
    return fixture::ReadFile(path);
  }
  // Compares only the common length and lets our output run up to 4096 samples past the peer's.
  // The signal must exceed the error by 30 dB overall, and no single sample may be off by 2000 or
  // more, which catches a short burst that the average would hide.
  static void ExpectClose(const std::vector<int16_t>& ours, const std::vector<int16_t>& peer) {
    ASSERT_FALSE(ours.empty());
    const size_t n = std::min(ours.size(), peer.size());
    EXPECT_GE(n + 2048 * 2, ours.size());
    double err = 0, power = 0;
    int worst = 0;
    for (size_t i = 0; i < n; ++i) {
      err += std::pow(ours[i] - peer[i], 2.0);
      power += std::pow(peer[i], 2.0);
      worst = std::max(worst, std::abs(ours[i] - peer[i]));
    }
    // The floor of 1.0 on the error avoids a division by zero when both decodes are identical.
    EXPECT_GT(10 * std::log10(power / std::max(err, 1.0)), 30.0);
    EXPECT_LT(worst, 2000);
  }
  std::string dir_;
};

TEST_F(ImaFiles, MicrosoftBlocksMatchTheModelAndStayCloseToFfmpeg) {
  for (int channels : {1, 2}) {
    std::vector<int16_t> peer;
    const Bytes file =
        Make("ima" + std::to_string(channels) + ".avi", channels,
             "-c:v mjpeg -c:a adpcm_ima_wav -block_size " + std::to_string(512 * channels), &peer);
    const std::vector<Bytes> blocks = AudioPayloads(ParseAviChunk, file);
    ASSERT_FALSE(blocks.empty());
    std::vector<int16_t> model;
    MemoryStreamBuffer buffer;
    for (const Bytes& b : blocks) {
      // One container chunk may carry several blocks. The model is run on each of them separately,
      // while the chunk is pushed whole, so the decoder has to split it itself.
      ASSERT_EQ(b.size() % (512u * channels), 0u);
      for (size_t at = 0; at < b.size(); at += 512u * channels) {
        const auto m = ModelMsBlock(b.data() + at, channels);
        model.insert(model.end(), m.begin(), m.end());
      }
      buffer.Push(1, b);
    }
    MsImaAdpcmDecoder d;
    AudioDecoderParams p;
    p.sample_rate = 22050;
    p.channels = channels;
    ASSERT_TRUE(d.Init(p));
    // 2034 takes whole blocks straight into the output, 1017 goes through the sample buffer.
    const auto ours = DecodeAll(d, buffer, channels, {2034, 1017, 5, 3000});
    EXPECT_EQ(ours, model);
    ExpectClose(ours, peer);
    d.Release();
  }
}

// ffmpeg writes FLV ADPCM packets of 4096 frames whatever the rate; the first
// S frames of each packet (header, then S - 1 codes) are exactly one block of
// the layout decoded here, so each packet is cut to that prefix and compared
// with ffmpeg's decode of the same frames.
TEST_F(ImaFiles, FlvBlocksMatchTheModelAndStayCloseToFfmpeg) {
  for (int channels : {1, 2}) {
    std::vector<int16_t> peer;
    const Bytes file =
        Make("ima" + std::to_string(channels) + ".flv", channels, "-c:v flv1 -c:a adpcm_swf", &peer);
    FlvImaAdpcmDecoder d;
    AudioDecoderParams p;
    p.sample_rate = 22050;
    p.channels = channels;
    ASSERT_TRUE(d.Init(p));
    const int s = d.samples_per_block();
    ASSERT_EQ(s, 1024);
    // In bits, mono takes 2 + 22 + 4 * 1023 = 4116, which rounds up to 515 bytes, or s / 2 + 3.
    // Stereo takes 2 + 44 + 8 * 1023 = 8230, which rounds up to 1029, or s + 5.
    const size_t block = channels == 2 ? s + 5 : s / 2 + 3;
    std::vector<int16_t> model, peer_frames;
    MemoryStreamBuffer buffer;
    size_t packet = 0;
    for (const Bytes& b : AudioPayloads(ParseFlvChunk, file)) {
      // Position of this packet's first sample in ffmpeg's interleaved output. The counter also
      // moves for a packet that then ends the loop, so it counts packets seen, not packets pushed.
      const size_t first = packet++ * 4096 * channels;
      if (first + static_cast<size_t>(s) * channels > peer.size()) break;
      ASSERT_GE(b.size(), block);
      const Bytes cut(b.begin(), b.begin() + static_cast<long>(block));
      const auto m = ModelFlvBlock(cut.data(), channels, s);
      model.insert(model.end(), m.begin(), m.end());
      peer_frames.insert(peer_frames.end(), peer.begin() + static_cast<long>(first),
                         peer.begin() + static_cast<long>(first + static_cast<size_t>(s) * channels));
      buffer.Push(1, cut);
    }
    ASSERT_GE(packet, 4u);
    // A request of 1025 frames crosses the 1024-frame block by one, so later requests start in the
    // middle of a block.
    const auto ours = DecodeAll(d, buffer, channels, {1025, 1024, 77}, kSampleFormatFloat);
    EXPECT_EQ(ours, model);
    ExpectClose(ours, peer_frames);
    d.Release();
  }
}

TEST(Ima, RequestPathsAndBlockSizes) {
  // 1017 frames decode through the sample buffer and leave nothing waiting.
  Bytes block(512, 0x11);
  block[2] = 200;  // index above the table: treated as 88
  MemoryStreamBuffer buffer;
  buffer.Push(1, block);
  buffer.Push(1, block);
  MsImaAdpcmDecoder ms;
  AudioDecoderParams p;
  p.sample_rate = 22050;
  p.channels = 1;
  ASSERT_TRUE(ms.Init(p));
  ms.SetStream(&buffer, 1);
  std::vector<int16_t> out(1017);
  AudioDecodeRequest r{out.data(), 1017, 0};
  ms.Decode(&r);
  EXPECT_EQ(r.frames, 1017);
  EXPECT_EQ(ms.frames_waiting(), 0);
  Bytes clamped = block;
  clamped[2] = 88;
  // The model clamps the index as well, but passing a block that already holds 88 makes the
  // expected result independent of that clamp.
  EXPECT_EQ(out, ModelMsBlock(clamped.data(), 1));
  ms.Release();

  // FLV block sizes at 5512 Hz: 261 bytes stereo, 131 mono, 256 frames each.
  for (auto [channels, bytes] : {std::pair{2, 261u}, {1, 131u}}) {
    MemoryStreamBuffer b;
    b.Push(1, Bytes(bytes * 2, 0x5A));
    FlvImaAdpcmDecoder flv;
    p.sample_rate = 5512;
    p.channels = channels;
    ASSERT_TRUE(flv.Init(p));
    // Two blocks of 256 frames sit in one pushed entry. Requests of 100 return five full results
    // and a last one of 12 frames, so blocks are also crossed inside an entry.
    EXPECT_EQ(DecodeAll(flv, b, channels, {100}).size(), 512u * channels);
    EXPECT_EQ(b.Queued(), 0u);
    flv.Release();
  }
  // A trailing partial block is dropped, not read past.
  MemoryStreamBuffer b;
  b.Push(1, Bytes(131 + 50, 0x5A));
  FlvImaAdpcmDecoder flv;
  // The sample rate is still 5512 from the loop above, which is what makes a mono block 131 bytes
  // here.
  p.channels = 1;
  ASSERT_TRUE(flv.Init(p));
  EXPECT_EQ(DecodeAll(flv, b, 1, {1000}).size(), 256u);
  flv.Release();
}

TEST(Pcm, SamplesAndStalls) {
  MemoryStreamBuffer b;
  b.Push(1, Bytes{});  // empty block must not stall
  b.Push(1, Bytes{0x80, 0xFF, 0x00, 0x01});
  b.Push(1, Bytes{0x7});
  PcmDecoder d;
  AudioDecoderParams p;
  p.sample_rate = 8000;
  p.channels = 1;
  p.bits_per_sample = 8;
  ASSERT_TRUE(d.Init(p));
  // Eight-bit samples are unsigned around 0x80 and scaled by 256: 0xFF gives 127 * 256 = 32512 and
  // 0x07 gives -121 * 256 = -30976. The first request ends inside the second block, and the next
  // one joins its last sample to the third block.
  EXPECT_EQ(DecodeAll(d, b, 1, {3}), (std::vector<int16_t>{0, 32512, -32768, -32512, -30976}));
  d.Release();

  MemoryStreamBuffer b16;
  b16.Push(1, Bytes{0x01, 0x80, 0xFF, 0x7F, 0x00, 0x00, 0x34, 0x12, 0x99});  // 1 byte short of a frame
  b16.Push(1, Bytes{0x02, 0x00, 0x03, 0x00});
  PcmDecoder d16;
  p.bits_per_sample = 16;
  p.channels = 2;
  ASSERT_TRUE(d16.Init(p));
  // The nine-byte block yields two 4-byte stereo frames. Its last byte, 0x99, must not be joined
  // to the next block, or the samples 2 and 3 would come out shifted by a byte.
  EXPECT_EQ(DecodeAll(d16, b16, 2, {1}, kSampleFormatFloat),
            (std::vector<int16_t>{-32767, 32767, 0, 0x1234, 2, 3}));
  d16.Release();

  // Sample widths of 0 and 24 bits and a channel count of 0 must be refused at Init.
  for (auto [bits, channels] : {std::pair{0, 1}, {24, 1}, {16, 0}}) {
    PcmDecoder bad;
    p.bits_per_sample = bits;
    p.channels = channels;
    EXPECT_FALSE(bad.Init(p));
  }
  FlvImaAdpcmDecoder flv;
  p.sample_rate = 48000;
  p.channels = 1;
  EXPECT_FALSE(flv.Init(p));
  MsImaAdpcmDecoder ms;
  p.channels = 3;
  EXPECT_FALSE(ms.Init(p));
}

}  // namespace
}  // namespace qn::movie
