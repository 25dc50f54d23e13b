/*
 * Checks the Layer III decoder at three levels: the Huffman tables as data, whole files against
 * mpg123, and hand-built blocks. The file tests synthesise audio with ffmpeg, encode it with lame
 * and repack the MP3 into the decoder's blocks. The block tests take such blocks apart into units
 * and reassemble them with chosen counts, PCM blocks or damage. Output is pulled through one loop
 * that ends at the first short delivery, so expected lengths follow from 576 samples per granule
 * less the 1105 skipped at the start.
 */
#include "media/movie/layer3/layer3_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "media/movie/testing/movie_fixture.h"
#include "media/movie/layer3/layer3_tables_internal.h"

namespace qn::movie {
namespace {

using fixture::Bytes;

// Lengths whose Kraft sum is 1 leave no bit pattern unused, and codes of which none begins another
// decode unambiguously; a complete prefix code needs both.
TEST(Layer3Tables, EveryHuffmanTableIsACompletePrefixCode) {
  std::vector<layer3::HuffmanSource> all(layer3::kHuffmanSources,
                                         layer3::kHuffmanSources + layer3::kHuffmanSourceCount);
  all.push_back(layer3::kCount1A);
  for (const auto& s : all) {
    const int n = s.dimension * s.dimension;
    double kraft = 0;
    std::vector<std::string> codes;
    for (int i = 0; i < n; ++i) {
      kraft += std::ldexp(1.0, -s.lengths[i]);
      std::string c;
      for (int b = s.lengths[i] - 1; b >= 0; --b) c += (s.codes[i] >> b & 1) ? '1' : '0';
      // A code wider than its length would lose its top bits in the string above and could then
      // pass as a different code.
      ASSERT_LT(s.codes[i], 1u << s.lengths[i]) << "table " << s.table;
      codes.push_back(c);
    }
    EXPECT_DOUBLE_EQ(kraft, 1.0) << "table " << s.table;
    // After sorting, a code that is a prefix of others stands directly before one of them, as "01"
    // before "010", so comparing neighbours is enough. Equal codes are caught too.
    std::sort(codes.begin(), codes.end());
    for (size_t i = 1; i < codes.size(); ++i)
      EXPECT_NE(codes[i].compare(0, codes[i - 1].size(), codes[i - 1]), 0) << "table " << s.table;
  }
}

// Pulls frames until a request comes back short, cycling through `sizes`, which must not be empty.
// A stream that ends exactly on a request boundary needs one more request, which returns 0 frames.
std::vector<float> DecodeAll(QvLayer3Decoder& d, MemoryStreamBuffer& buffer, int channels,
                             std::vector<int32_t> sizes) {
  d.SetStream(&buffer, 1);
  std::vector<float> all;
  for (size_t n = 0;; ++n) {
    const int32_t want = sizes[n % sizes.size()];
    std::vector<float> out(static_cast<size_t>(want) * channels);
    AudioDecodeRequest r{out.data(), want, kSampleFormatFloat};
    d.Decode(&r);
    all.insert(all.end(), out.begin(), out.begin() + r.frames * channels);
    if (r.frames < want) return all;
  }
}

class Layer3Files : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"lame", "mpg123", "ffmpeg"})
      ASSERT_TRUE(fixture::ToolAvailable(tool)) << tool << " is missing: install it with scripts/deps";
    dir_ = fixture::MakeTempDir();
  }
  void TearDown() override { fixture::RemoveTree(dir_); }
  // A second of tones with a click that forces short blocks, encoded without reservoir.
  void Make(const std::string& source, const std::string& lame, fixture::Layer3Repack* r,
            std::vector<int16_t>* peer, int32_t frames_per_block = 4) {
    const std::string wav = dir_ + "/s.wav", mp3 = dir_ + "/s.mp3", raw = dir_ + "/s.raw";
    ASSERT_EQ(fixture::RunCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i \"" + source + "\" '" +
                                  wav + "'"),
              0);
    // The decoder has no bit reservoir, so --nores makes each frame carry all its own data; -t
    // leaves out the info tag frame, which holds no audio.
    ASSERT_EQ(fixture::RunCommand("lame --quiet --nores -t " + lame + " '" + wav + "' '" + mp3 + "'"), 0);
    ASSERT_TRUE(fixture::RepackLayer3(fixture::ReadFile(mp3), frames_per_block, r)) << r->error;
    ASSERT_EQ(fixture::RunCommand("mpg123 -q -s '" + mp3 + "' > '" + raw + "'"), 0);
    const Bytes b = fixture::ReadFile(raw);
    peer->resize(b.size() / 2);
    // Samples are assembled low byte first: 0x34 0x12 becomes 0x1234, and values from 0x8000 up
    // turn negative in the cast.
    for (size_t i = 0; i < peer->size(); ++i) (*peer)[i] = static_cast<int16_t>(b[2 * i] | b[2 * i + 1] << 8);
  }
  std::string dir_;
};

TEST_F(Layer3Files, MatchesMpg123AfterTheStartSkip) {
  struct Case {
    const char* source;
    const char* lame;
    int channels;
  };
  // The first case is joint stereo at an MPEG-1 rate, the second mono at an MPEG-2 rate, so both
  // granule layouts are decoded.
  const Case cases[] = {
      {"aevalsrc='0.5*sin(2*PI*440*t)+0.9*(between(t,0.5,0.502))|0.4*sin(2*PI*2500*t)':s=44100:d=1",
       "-b 128 -m j", 2},
      {"aevalsrc='0.5*sin(2*PI*300*t)+0.2*sin(2*PI*5000*t)+0.9*between(t,0.3,0.301)':s=22050:d=1",
       "-b 48 -m m", 1},
  };
  for (const Case& c : cases) {
    fixture::Layer3Repack r;
    std::vector<int16_t> peer;
    Make(c.source, c.lame, &r, &peer);
    ASSERT_EQ(r.channels, c.channels);
    for (bool fixed : {false, true}) {
      MemoryStreamBuffer buffer;
      for (const Bytes& b : r.blocks) buffer.Push(1, b);
      QvLayer3Decoder d(fixed);
      AudioDecoderParams p;
      p.sample_rate = r.sample_rate;
      p.channels = r.channels;
      ASSERT_TRUE(d.Init(p));
      // The sizes mix a request inside one granule (10) with one spanning more than seven (4096),
      // so leftovers must carry over between calls.
      const std::vector<float> ours = DecodeAll(d, buffer, r.channels, {1000, 10, 4096});
      ASSERT_EQ(ours.size(), (r.samples - kLayer3StartSkip) * static_cast<size_t>(r.channels));
      // The peer output still holds the start-up delay, so its frame 1105 lines up with our frame
      // 0.
      const size_t offset = kLayer3StartSkip * static_cast<size_t>(r.channels);
      const size_t n = std::min(ours.size(), peer.size() - offset);
      double worst = 0, power = 0;
      size_t worst_at = 0;
      for (size_t i = 0; i < n; ++i) {
        // mpg123 clips to the 16-bit range; the float output keeps the overshoot.
        const double v = std::clamp(ours[i] * 32767.0, -32768.0, 32767.0);
        // Must come before `worst` is raised, or the comparison could never succeed.
        if (std::abs(v - peer[i + offset]) > worst) worst_at = i;
        worst = std::max(worst, std::abs(v - peer[i + offset]));
        power += peer[i + offset] * static_cast<double>(peer[i + offset]);
      }
      EXPECT_GT(power / n, 1e5);  // not silence
      // The limits are in 16-bit steps; fixed-point synthesis is allowed the larger deviation.
      EXPECT_LT(worst, fixed ? 16.0 : 2.0) << c.source << (fixed ? " fixed" : " float") << " at " << worst_at;
      d.Release();
    }
  }
}

// Mono MPEG-2 units, one granule per MP3 frame, so each repacked block holds one unit.
class Layer3Units : public Layer3Files {
 protected:
  void SetUp() override {
    Layer3Files::SetUp();
    fixture::Layer3Repack r;
    std::vector<int16_t> peer;
    Make("aevalsrc='0.5*sin(2*PI*300*t)':s=22050:d=0.5", "-b 64 -m m", &r, &peer, 1);
    ASSERT_EQ(r.channels, 1);
    // Drops the two 32-bit words that open a block, leaving the bare unit for Block to wrap again.
    for (const Bytes& b : r.blocks) units_.emplace_back(b.begin() + 8, b.end());
  }
  // Builds a block: big-endian sample count, a zero table size, then the units. A count of -1 is
  // stored as 0xFFFFFFFF and means no limit.
  static Bytes Block(int32_t count, const std::vector<Bytes>& units) {
    Bytes b;
    fixture::PutBe32(b, static_cast<uint32_t>(count));
    fixture::PutBe32(b, 0);
    for (const Bytes& u : units) b.insert(b.end(), u.begin(), u.end());
    return b;
  }
  // Builds a PCM block: marker byte, offset, count, then a rising ramp from `first`. The offset
  // counts back from the granule's end, so 100 starts at sample 476.
  static Bytes Pcm(int16_t offset, int16_t count, int16_t first) {
    Bytes b = {0xEE};
    fixture::PutBe16(b, static_cast<uint16_t>(offset));
    fixture::PutBe16(b, static_cast<uint16_t>(count));
    for (int i = 0; i < count; ++i) fixture::PutBe16(b, static_cast<uint16_t>(first + i));
    return b;
  }
  // Each run gets a new decoder, so the start-up skip applies afresh every time.
  std::vector<float> Run(const std::vector<Bytes>& blocks, std::vector<int32_t> sizes) {
    buffer_ = std::make_unique<MemoryStreamBuffer>();
    for (const Bytes& b : blocks) buffer_->Push(1, b);
    decoder_ = std::make_unique<QvLayer3Decoder>(false);
    AudioDecoderParams p;
    p.sample_rate = 22050;
    p.channels = 1;
    EXPECT_TRUE(decoder_->Init(p));
    return DecodeAll(*decoder_, *buffer_, 1, sizes);
  }
  std::vector<Bytes> units_;
  std::unique_ptr<MemoryStreamBuffer> buffer_;
  std::unique_ptr<QvLayer3Decoder> decoder_;
};

TEST_F(Layer3Units, StartSkipRequestsAndBlockCounts) {
  ASSERT_GE(units_.size(), 8u);
  // One granule: the start-up skip absorbs it.
  EXPECT_TRUE(Run({Block(-1, {units_[0]})}, {100}).empty());
  // Three granules leave 3 x 576 - 1105 = 623 frames; any request pattern gives the same.
  const std::vector<Bytes> three = {units_[0], units_[1], units_[2]};
  const auto whole = Run({Block(-1, three)}, {4096});
  ASSERT_EQ(whole.size(), 623u);
  // 47 + 10 + 566 is exactly 623, so the request for 7 meets an exhausted stream and ends the
  // loop.
  EXPECT_EQ(Run({Block(-1, three)}, {47, 10, 566, 7}), whole);
  // A count of 1000 stops after exactly 1000 delivered frames; the skip does not count.
  std::vector<Bytes> six(units_.begin(), units_.begin() + 6);
  // Six granules would give 3456 - 1105 = 2351 frames, so it is the count that stops delivery,
  // inside the fourth request.
  EXPECT_EQ(Run({Block(1000, six)}, {333}).size(), 1000u);
  // The next block takes over; the rest of the last granule is dropped.
  const auto two_blocks = Run({Block(1000, six), Block(-1, {units_[6]})}, {333});
  // 1000 + 576: the second block is not skipped into again.
  EXPECT_EQ(two_blocks.size(), 1576u);
}

TEST_F(Layer3Units, PcmBlocksOverwriteTheGranuleEnd) {
  Bytes with_pcm = units_[2];
  const Bytes pcm = Pcm(100, 100, 1000);
  with_pcm.insert(with_pcm.end(), pcm.begin(), pcm.end());
  const auto out = Run({Block(-1, {units_[0], units_[1], with_pcm, units_[3]})}, {4096});
  // PCM replaces samples and adds none, and the granule after it must still be found.
  ASSERT_EQ(out.size(), 4u * 576 - 1105);
  const size_t granule2 = 2 * 576 - 1105;  // output index of granule 2's first sample
  for (int i = 0; i < 100; ++i) EXPECT_FLOAT_EQ(out[granule2 + 476 + i] * 32767.0f, 1000.0f + i) << i;
  // Offsets and counts that would write outside the granule are refused: the block ends there.
  for (auto [offset, count] : {std::pair<int16_t, int16_t>{100, 101}, {577, 10}, {10, -1}}) {
    Bytes bad = units_[2];
    // The three cases would end at sample 577, start at sample -1, and carry a negative count.
    const Bytes p = Pcm(offset, std::max<int16_t>(count, 0), 0);
    bad.insert(bad.end(), p.begin(), p.end());
    // With no samples written, the last two bytes are the count field; 0xFFFF reads as -1.
    if (count < 0) bad[bad.size() - 2] = 0xFF, bad[bad.size() - 1] = 0xFF;
    // The granule before the refused PCM is still delivered; only units_[3] is lost.
    EXPECT_EQ(Run({Block(-1, {units_[0], units_[1], bad, units_[3]})}, {4096}).size(), 3u * 576 - 1105);
  }
}

TEST_F(Layer3Units, BrokenBlocksAndParameters) {
  // A truncated granule, a table past its block, an unsupported header: each ends its
  // block without reading outside it; the two whole granules still decode.
  Bytes cut(units_[1].begin(), units_[1].begin() + static_cast<long>(units_[1].size() / 2));
  Bytes bad_header = units_[1];
  bad_header[1] = 0x40;  // version bits 1
  Bytes bad_table;
  fixture::PutBe32(bad_table, 576);
  // Announces a table of 65535 bytes in a block that ends right here.
  fixture::PutBe32(bad_table, 0xFFFF);
  EXPECT_EQ(Run({Block(-1, {units_[0], units_[1], cut}), bad_table, Block(-1, {bad_header})}, {1000}).size(),
            2u * 576 - 1105);
  // Each pair has one value out of range, so each check is exercised alone.
  for (auto [rate, channels] : {std::pair{31, 1}, {22050, 0}, {22050, 7}}) {
    QvLayer3Decoder d(false);
    AudioDecoderParams p;
    p.sample_rate = rate;
    p.channels = channels;
    EXPECT_FALSE(d.Init(p));
  }
  EXPECT_TRUE(QvLayer3Decoder::kRegistration.Accepts(0x334C5651u));  // "QVL3" in memory order
}

}  // namespace
}  // namespace qn::movie
