/*
 * Checks the JPEG codec by encoding made-up pictures and measuring how close the decoded ones
 * come, both with `JpegDecode` and with the `djpeg` tool when it is installed. `Encode` drives the
 * begin, rows and end calls for the tests, while the capacity test calls the encoder itself to
 * watch the bytes behind its buffer. The last test feeds mismatched, cut and altered streams to
 * the decoder.
 */
#include "gameplay/levelstore/jpeg_codec.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// A smooth picture, which JPEG keeps well, with a different level per component so that swapped
// channels would show. Values are clipped: x 95, y 39, c 2 gives 190 + 39 + 40 = 269, stored as
// 255.
std::vector<uint8_t> Gradient(int w, int h, int components) {
  std::vector<uint8_t> plane(static_cast<size_t>(w) * h * components);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < components; ++c)
        plane[(static_cast<size_t>(y) * w + x) * components + c] =
            static_cast<uint8_t>(std::min(255, x * 2 + y + c * 20));
  return plane;
}

// The result is cut to the size the encoder answers; for a stream that did not fit that is the
// full capacity, so only `too_large` tells the two apart.
std::vector<uint8_t> Encode(const std::vector<uint8_t>& plane, int w, int h, int kind, int quality,
                            uint32_t capacity, bool* too_large = nullptr) {
  std::vector<uint8_t> out(capacity);
  JpegEncoder encoder;
  EXPECT_TRUE(encoder.JpegEncodeBegin(kind, quality, w, h, out.data(), capacity));
  // A few rows per call, as the save task feeds it.
  while (!encoder.JpegEncodeRows(7, plane.data())) {
  }
  const uint32_t size = encoder.JpegEncodeEnd();
  if (too_large != nullptr) *too_large = encoder.too_large();
  out.resize(size);
  return out;
}

// Peak signal-to-noise ratio in decibels, higher being closer. A mean square error of 65.025 gives
// 65025 / 65.025 = 1000, so 30 dB; equal planes would divide by zero and answer 99 instead. Both
// planes must have the same, non-zero length.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  const double mse = sum / a.size();
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST(JpegCodecTest, ColourAndGreyRoundTripAndDecodeWithDjpeg) {
  for (int components : {3, 1}) {
    SCOPED_TRACE(components);
    const std::vector<uint8_t> plane = Gradient(96, 40, components);
    const std::vector<uint8_t> stream = Encode(plane, 96, 40, components == 1 ? 1 : 3, 85, 65536);
    ASSERT_GT(stream.size(), 100u);
    JpegStreamInfo info;
    ASSERT_TRUE(JpegReadInfo(stream.data(), stream.size(), &info));
    EXPECT_EQ(96, info.width);
    EXPECT_EQ(40, info.height);
    EXPECT_EQ(components, info.components);
    std::vector<uint8_t> back(plane.size());
    ASSERT_TRUE(JpegDecode(stream.data(), stream.size(), info, back.data()));
    EXPECT_GE(Psnr(plane, back), 30.0);

    // An independent decoder reads the same picture.
    const std::string jpg = testing::TempDir() + "/codec_" + std::to_string(getpid()) + ".jpg";
    const std::string pnm = jpg + ".pnm";
    std::ofstream(jpg, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()), stream.size());
    if (std::system("command -v djpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "djpeg is not installed";
    ASSERT_EQ(0, std::system(("djpeg -pnm -outfile " + pnm + " " + jpg).c_str()));
    std::ifstream in(pnm, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    // Eats the single whitespace byte after the header's last number; the pixels start right
    // behind it.
    in.get();
    EXPECT_EQ(components == 3 ? "P6" : "P5", magic);
    EXPECT_EQ(96, w);
    EXPECT_EQ(40, h);
    std::vector<uint8_t> theirs(plane.size());
    in.read(reinterpret_cast<char*>(theirs.data()), theirs.size());
    // Stricter than the limit against the original, because both decoders read the same stream and
    // the loss from encoding is in both pictures.
    EXPECT_GE(Psnr(back, theirs), 40.0);
    std::remove(jpg.c_str());
    std::remove(pnm.c_str());
  }
}

TEST(JpegCodecTest, AStreamThatDoesNotFitStopsAtItsCapacity) {
  // A fixed seed gives the same noise on every run, and noise hardly compresses, so 49152 bytes of
  // it cannot fit into 2000.
  std::mt19937 random(7);
  std::vector<uint8_t> noise(128 * 128 * 3);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
  // The encoder is told of 2000 bytes only; the 16 behind them keep 0xEE unless it writes too far.
  std::vector<uint8_t> out(2000 + 16, 0xEE);
  JpegEncoder encoder;
  ASSERT_TRUE(encoder.JpegEncodeBegin(3, 95, 128, 128, out.data(), 2000));
  while (!encoder.JpegEncodeRows(16, noise.data())) {
  }
  EXPECT_EQ(2000u, encoder.JpegEncodeEnd());
  EXPECT_TRUE(encoder.too_large());
  for (size_t i = 2000; i < out.size(); ++i) ASSERT_EQ(0xEE, out[i]);
  // The encoder is ready for the next try.
  bool too_large = true;
  EXPECT_FALSE(Encode(Gradient(16, 16, 3), 16, 16, 3, 50, 4096, &too_large).empty());
  EXPECT_FALSE(too_large);
}

TEST(JpegCodecTest, DamagedOrUnexpectedStreamsAreRefused) {
  const std::vector<uint8_t> plane = Gradient(32, 32, 3);
  const std::vector<uint8_t> stream = Encode(plane, 32, 32, 3, 90, 16384);
  std::vector<uint8_t> out(32 * 32 * 3);
  // Another size or component count than the plane holds: nothing is written.
  for (const JpegStreamInfo& wrong :
       {JpegStreamInfo{16, 16, 3}, JpegStreamInfo{64, 64, 3}, JpegStreamInfo{32, 32, 1}}) {
    // Sized for the wrong expectation, 768 bytes for the first one, and filled with a pattern that
    // shows any write.
    std::vector<uint8_t> small(static_cast<size_t>(wrong.width) * wrong.height * wrong.components, 0x5A);
    EXPECT_FALSE(JpegDecode(stream.data(), stream.size(), wrong, small.data()));
    for (uint8_t b : small) ASSERT_EQ(0x5A, b);
  }
  // Truncated anywhere, or with bytes flipped: an answer, never a crash.
  for (size_t cut : {size_t{0}, size_t{2}, size_t{20}, stream.size() / 2, stream.size() - 2}) {
    // The answer is not checked, since a cut stream may still decode: the source supplies an end
    // marker when the data runs out.
    JpegDecode(stream.data(), cut, JpegStreamInfo{32, 32, 3}, out.data());
  }
  std::vector<uint8_t> flipped = stream;
  // Starts at 2 to leave the start marker whole, so that the damage reaches the code behind the
  // first check.
  for (size_t i = 2; i < flipped.size(); i += 37) flipped[i] ^= 0x5A;
  JpegDecode(flipped.data(), flipped.size(), JpegStreamInfo{32, 32, 3}, out.data());
  const uint8_t garbage[] = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0x03};
  EXPECT_FALSE(JpegDecode(garbage, sizeof(garbage), JpegStreamInfo{32, 32, 3}, out.data()));
}

}  // namespace
