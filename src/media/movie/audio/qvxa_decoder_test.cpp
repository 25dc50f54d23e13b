/*
 * Tests the QVXA decoder with blocks from the fixture's encoder and with frames built by hand.
 * QvxaRig joins a memory stream buffer to an initialised decoder and drains it in requests of
 * chosen sizes. The tests compare the output with the source tones, with hand-computed samples, or
 * with another decode of the same blocks. They also cover damaged blocks, stream changes, refused
 * parameters and reading through the file system's stream buffer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "media/movie/audio/audio_decoder.h"
#include "media/movie/testing/movie_fixture.h"

namespace qn::movie {
namespace {

using fixture::Bytes;

std::vector<int16_t> Tone(size_t n, double freq, double rate, double amp) {
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>(amp * std::sin(2 * M_PI * freq * i / rate));
  return v;
}

// The buffer is declared before the decoder and so outlives it, and the destructor releases the
// decoder's block while both still exist.
struct QvxaRig {
  MemoryStreamBuffer buffer;
  QvxaDecoder decoder;
  explicit QvxaRig(int32_t channels, int32_t rate = 22050) {
    AudioDecoderParams p;
    p.sample_rate = rate;
    p.channels = channels;
    // A constructor cannot use ASSERT_TRUE, since that macro returns a value-less statement on
    // failure; the EXPECT form records the failure and goes on.
    EXPECT_TRUE(decoder.Init(p));
    decoder.SetStream(&buffer, 1);
  }
  ~QvxaRig() { decoder.Release(); }
  // Decodes in requests of the given sizes (cycled) until a request comes back short.
  std::vector<float> DecodeAll(std::vector<int32_t> sizes, int32_t channels) {
    std::vector<float> all;
    for (size_t n = 0;; ++n) {
      const int32_t want = sizes[n % sizes.size()];
      std::vector<float> out(static_cast<size_t>(want) * channels);
      AudioDecodeRequest r{out.data(), want, kSampleFormatFloat};
      decoder.Decode(&r);
      all.insert(all.end(), out.begin(), out.begin() + r.frames * channels);
      if (r.frames < want) return all;
    }
  }
};

TEST(Qvxa, StereoBlocksDecodeCloseToTheSourceInAnyRequestSizes) {
  const auto left = Tone(1000, 440, 22050, 12000), right = Tone(1000, 1234, 22050, 6000);
  const auto left2 = Tone(300, 300, 22050, 9000), right2 = Tone(300, 90, 22050, 20000);
  std::vector<float> reference;
  // The first size list decodes everything in one request and becomes the reference; the others
  // must match it bit for bit. Requests of 10 and 18 meet exactly at the end of a 28-sample frame,
  // 27 leaves one sample over, and 1500 runs across the block boundary. Neither 1000 nor 300 is a
  // multiple of 28, so both blocks end in a partly used frame.
  for (std::vector<int32_t> sizes : {std::vector<int32_t>{4096}, {10, 18, 1}, {27, 29, 1500}}) {
    QvxaRig s(2);
    s.buffer.Push(1, fixture::EncodeQvxaBlock({left, right}, 7));
    s.buffer.Push(1, fixture::EncodeQvxaBlock({left2, right2}));
    const std::vector<float> got = s.DecodeAll(sizes, 2);
    ASSERT_EQ(got.size(), 2u * 1300);
    if (reference.empty()) {
      reference = got;
      double err = 0, power = 0;
      for (size_t i = 0; i < 1300; ++i) {
        const double l = i < 1000 ? left[i] : left2[i - 1000], r = i < 1000 ? right[i] : right2[i - 1000];
        err += std::pow(got[2 * i] * 32767.0 - l, 2) + std::pow(got[2 * i + 1] * 32767.0 - r, 2);
        power += l * l + r * r;
      }
      EXPECT_GT(10 * std::log10(power / err), 25.0);  // signal-to-noise in dB
    } else {
      EXPECT_EQ(got, reference);
    }
    EXPECT_EQ(s.decoder.total_frames_decoded(), 1300u);
  }
}

// Block of one channel built from raw frame bytes.
Bytes Block(uint32_t count, const Bytes& frames) {
  Bytes b;
  fixture::PutBe32(b, count);
  // Offset 0 places the frames directly after the 8-byte header, because offsets are counted from
  // the end of the offset table.
  fixture::PutBe32(b, 0);
  b.insert(b.end(), frames.begin(), frames.end());
  return b;
}
// Builds 1 + 4 + 56 = 61 bytes: the marker, two history samples and 28 samples, all big-endian.
Bytes RawFrame(int16_t s1, int16_t s2, int16_t fill) {
  Bytes f = {0xEE};
  fixture::PutBe16(f, static_cast<uint16_t>(s1));
  fixture::PutBe16(f, static_cast<uint16_t>(s2));
  for (int i = 0; i < 28; ++i) fixture::PutBe16(f, static_cast<uint16_t>(fill));
  return f;
}
Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// One head byte and 14 equal code bytes make 28 codes. The head's low four bits are the shift, and
// the next two select the predictor.
Bytes Compressed(uint8_t head, uint8_t codes) {
  Bytes f = {head};
  f.resize(15, codes);
  return f;
}

TEST(Qvxa, HistoryComesFromTheRawHeaderAndClampingOnlyAtOutput) {
  struct Case {
    Bytes frames;
    int32_t format;
    int32_t index;  // sample checked
    float want;
  };
  // Sample 28 is the first one of the second frame, so it shows exactly what history the raw frame
  // left behind. Head 0x1C selects predictor 1 with zero codes, giving 100 * 0.9375 = 93.75. Head
  // 0x3C selects predictor 3: -1.53125 + 0.859375 = -0.671875.
  const Case cases[] = {
      // The raw frame's header (100, 50), not its last samples (0), feeds the next frame.
      {Cat(RawFrame(100, 50, 0), Compressed(0x1C, 0x00)), kSampleFormatFloat, 28, 93.75f / 32767.0f},
      // Far above the 16-bit range: float output keeps it, 16-bit output clamps.
      {Cat(RawFrame(32767, 0, 0), Compressed(0x20, 0x77)), kSampleFormatFloat, 28,
       (32767.0f * 1.796875f + 7 * 4096.0f) / 32767.0f},
      {Cat(RawFrame(32767, 0, 0), Compressed(0x20, 0x77)), 0, 28, 32767},
      // -0.671875 truncates toward zero.
      {Cat(RawFrame(-1, -1, 0), Compressed(0x3C, 0x00)), 0, 28, 0},
      {Cat(RawFrame(-1, -1, 0), Compressed(0x3C, 0x00)), kSampleFormatFloat, 28, -0.671875f / 32767.0f},
  };
  for (const Case& c : cases) {
    QvxaRig s(1);
    s.buffer.Push(1, Block(56, c.frames));
    std::vector<float> f(56);
    std::vector<int16_t> i(56);
    AudioDecodeRequest r{c.format == kSampleFormatFloat ? static_cast<void*>(f.data()) : i.data(), 56,
                         c.format};
    s.decoder.Decode(&r);
    ASSERT_EQ(r.frames, 56);
    const float got = c.format == kSampleFormatFloat ? f[c.index] : i[c.index];
    EXPECT_FLOAT_EQ(got, c.want);
  }
}

TEST(Qvxa, FollowsQueuedStreamsAndSkipsBrokenBlocks) {
  QvxaRig s(1);
  const Bytes good = fixture::EncodeQvxaBlock({Tone(100, 440, 22050, 1000)});
  Bytes bad_offset = good;
  bad_offset[7] = 0xF0;                              // offset past the block
  Bytes short_frames(good.begin(), good.end() - 3);  // last frame cut
  Bytes huge_count = good;
  // The count becomes 0x7F000064, which is still below the limit for a signed counter, so the
  // block is dropped because its frames run out.
  huge_count[0] = 0x7F;
  s.buffer.Push(1, good);
  s.buffer.Push(1, bad_offset);
  s.buffer.Push(1, short_frames);
  s.buffer.Push(1, huge_count);
  s.buffer.Push(1, Block(0, {}));  // delivers nothing, not an error
  s.buffer.Push(2, good);          // next stream, once announced
  s.buffer.Push(3, good);          // never announced
  EXPECT_EQ(s.DecodeAll({64}, 1).size(), 100u);
  // A null buffer with a new id announces the next stream, and reading goes on from the buffer
  // already set. Stream 3 is not announced, so its block is the one still queued at the end.
  s.decoder.SetStream(nullptr, 2);
  EXPECT_EQ(s.DecodeAll({64}, 1).size(), 100u);
  EXPECT_EQ(s.buffer.Queued(), 1u);
}

// Cuts a memory source into blocks of the listed lengths.
struct BlockCutter {
  std::vector<uint32_t> lengths;
  size_t next = 0;
  static int32_t Parse(const uint8_t*, uint32_t available, uint32_t, void* context, uintptr_t, uintptr_t,
                       uint32_t* length) {
    auto* self = static_cast<BlockCutter*>(context);
    // Returning 0 leaves next unchanged, so the same length is tried again once more bytes are
    // available.
    if (self->next >= self->lengths.size() || available < self->lengths[self->next]) return 0;
    *length = self->lengths[self->next++];
    return 1;
  }
};

TEST(Qvxa, DecodesTheSameFromTheFileSystemStreamBufferAsTheRingLaps) {
  namespace fsb = core::filesystem;
  std::vector<Bytes> streams[2];
  for (int i = 0; i < 24; ++i) {
    // Each block has its own frequency, so a skipped, repeated or overwritten block changes the
    // output.
    streams[i < 18 ? 0 : 1].push_back(fixture::EncodeQvxaBlock({Tone(700, 100.0 + 37 * i, 22050, 9000)}));
  }
  QvxaRig reference(1);
  for (int k = 0; k < 2; ++k) {
    for (const Bytes& block : streams[k]) reference.buffer.Push(k + 1, block);
  }
  reference.decoder.SetStream(nullptr, 2);
  const std::vector<float> expected = reference.DecodeAll({333}, 1);
  ASSERT_EQ(expected.size(), 24u * 700);

  // An area far smaller than the movie: later blocks arrive only as earlier ones are released.
  std::vector<uint8_t> area(6 * 1024);
  fsb::StreamBufferReader* reader =
      fsb::StreamBuffer::Make(area.data(), static_cast<uint32_t>(area.size()), 2048);
  Bytes sources[2];
  BlockCutter cutters[2];
  uint32_t ids[2];
  for (int k = 0; k < 2; ++k) {
    for (const Bytes& block : streams[k]) {
      sources[k].insert(sources[k].end(), block.begin(), block.end());
      cutters[k].lengths.push_back(static_cast<uint32_t>(block.size()));
    }
    ids[k] = fsb::StreamBuffer::QueueMemory(reader, sources[k].data(), sources[k].size(), &BlockCutter::Parse,
                                            &cutters[k]);
    ASSERT_NE(ids[k], 0u);
  }
  CoreStreamBuffer source(reader);
  QvxaDecoder decoder;
  AudioDecoderParams p;
  p.sample_rate = 22050;
  p.channels = 1;
  ASSERT_TRUE(decoder.Init(p));
  decoder.SetStream(&source, ids[0]);
  // Both streams are announced before decoding starts, as for the reference, so the change from
  // one to the other happens inside the decode loop.
  decoder.SetStream(nullptr, ids[1]);
  std::vector<float> got;
  for (;;) {
    std::vector<float> out(333);
    AudioDecodeRequest r{out.data(), 333, kSampleFormatFloat};
    decoder.Decode(&r);
    got.insert(got.end(), out.begin(), out.begin() + r.frames);
    if (r.frames < 333) break;
  }
  // The decoder gives back its block before the reader that owns the area is destroyed.
  decoder.Release();
  EXPECT_EQ(got, expected);
  EXPECT_EQ(source.NextEntryId(), 0u);
  fsb::StreamBuffer::Destroy(reader);
}

TEST(Qvxa, RefusesParametersItCannotDecode) {
  // At 15 Hz a pass of rate / 16 frames would be empty; the other two rows have too few and too
  // many channels.
  for (auto [rate, channels] : {std::pair{15, 1}, {22050, 0}, {22050, 7}}) {
    QvxaDecoder d;
    AudioDecoderParams p;
    p.sample_rate = rate;
    p.channels = channels;
    EXPECT_FALSE(d.Init(p));
    // The null output is never written, because a refused decoder has no channels and delivers no
    // frames.
    AudioDecodeRequest r{nullptr, 100, 0};
    d.Decode(&r);
    EXPECT_EQ(r.frames, 0);
  }
  alignas(QvxaDecoder) unsigned char memory[sizeof(QvxaDecoder)];
  const DecoderRegistration& reg = QvxaDecoder::kRegistration;
  EXPECT_EQ(reg.GetSize(), sizeof(QvxaDecoder));
  EXPECT_TRUE(reg.Accepts(0x41585651u));  // "QVXA" in memory order
  EXPECT_FALSE(reg.Accepts(0x334C5651u));
  AudioDecoderParams p;
  p.sample_rate = 8;
  p.channels = 1;
  EXPECT_FALSE(reg.Construct(memory, &p));
  p.sample_rate = 8000;
  ASSERT_TRUE(reg.Construct(memory, &p));
  // The object lives in a local array, so its destructor is called by hand and nothing is freed.
  reinterpret_cast<QvxaDecoder*>(memory)->~QvxaDecoder();
}

}  // namespace
}  // namespace qn::movie
