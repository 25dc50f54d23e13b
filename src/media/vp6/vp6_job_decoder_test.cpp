/*
 * Checks that decoding on job threads gives the same pixels as the single-threaded decoder,
 * delivered in frame order, for several kinds of stream, context counts and worker counts. Streams
 * come from the test encoder, are decoded once with Vp6Decoder as the reference, then go through
 * Vp6JobDecoder, whose callback copies each picture into a Delivered record for comparison.
 * Smaller tests cover slot counts, which pictures the pool keeps, refused frames and the caller's
 * gate. Tests that decode run Vp6InitRoutines first, and close the decoder before they shut down
 * the manager it was opened with.
 */
#include "media/vp6/vp6_job_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "media/vp6/vp6_transform.h"
#include "tools/vp6_encoder/vp6_encoder.h"

namespace qn::vp6 {
namespace {

using Frames = std::vector<std::vector<uint8_t>>;

// One encoder makes the whole stream, so the frames must be encoded and later decoded in order: an
// inter frame builds on pictures before it.
Frames EncodeStream(int32_t w, int32_t h, int32_t count, const enc::EncoderOptions& options) {
  enc::Encoder encoder(w, h, options);
  Frames frames;
  for (int32_t f = 0; f < count; ++f) frames.push_back(encoder.Encode(enc::MakeTestPicture(w, h, f, 7)).data);
  return frames;
}

// The visible planes of a bordered picture, Y then U then V.
std::vector<uint8_t> Visible(const uint8_t* base, int32_t w, int32_t h) {
  // A border of 48 luma or 24 chroma pixels surrounds each plane. For 64x48 the luma stride is
  // 160, the luma plane 160 x 144 = 23040 bytes and each chroma plane a quarter of that, 5760 = 80
  // x 72; the first visible luma pixel is at 48 x 160 + 48 = 7728.
  const int32_t ys = w + 96, ysize = ys * (h + 96), cs = ys / 2;
  std::vector<uint8_t> out;
  for (int32_t r = 0; r < h; ++r) {
    const uint8_t* row = base + (48 + r) * ys + 48;
    out.insert(out.end(), row, row + w);
  }
  for (int p = 0; p < 2; ++p) {
    const uint8_t* plane = base + ysize + p * (ysize / 4);
    for (int32_t r = 0; r < h / 2; ++r) {
      const uint8_t* row = plane + (24 + r) * cs + 24;
      out.insert(out.end(), row, row + w / 2);
    }
  }
  return out;
}

// Reference pictures for the comparisons. The planes are copied out before the next DecodeFrame
// call, so each entry is a picture of its own and outlives Close.
std::vector<std::vector<uint8_t>> DecodeSingle(const Frames& frames, int32_t w, int32_t h) {
  Vp6Decoder* d = nullptr;
  EXPECT_EQ(1, Vp6Decoder::Open(&d, w, h, 0));
  std::vector<std::vector<uint8_t>> out;
  for (const auto& f : frames) {
    EXPECT_EQ(kVp6FrameOk, Vp6Decoder::DecodeFrame(d, f.data(), static_cast<uint32_t>(f.size())));
    Vp6FrameInfo info;
    Vp6Decoder::GetFrameInfo(d, &info);
    out.push_back(Visible(info.base, info.width, info.height));
  }
  Vp6Decoder::Close(&d);
  return out;
}

// Filled by OnFrame on a worker while the test thread may look at it, hence the mutex. Entry i of
// order and entry i of pictures belong to the same delivery.
struct Delivered {
  std::mutex mutex;
  std::vector<int32_t> order;
  std::vector<std::vector<uint8_t>> pictures;
};

// The pixels are copied inside the callback because the pool can give the picture's slot to a
// later frame afterwards.
void OnFrame(int32_t frame, const uint8_t* base, int32_t w, int32_t h, void* arg1, void*, void*) {
  auto* d = static_cast<Delivered*>(arg1);
  std::lock_guard<std::mutex> lock(d->mutex);
  d->order.push_back(frame);
  d->pictures.push_back(Visible(base, w, h));
}

class JobDecoderTest : public ::testing::TestWithParam<int> {
 protected:
  static void SetUpTestSuite() { Vp6InitRoutines(); }
};

struct StreamCase {
  const char* name;
  int32_t w, h;
  enc::EncoderOptions options;
};

// The variants start as copies of plain, so they share its key_every and search. Heights 144, 112
// and 80 are 9, 7 and 5 macroblock rows, which leaves a last band of one row; 96 is 6 rows and
// divides evenly into bands of two.
std::vector<StreamCase> Streams() {
  enc::EncoderOptions plain;
  plain.key_every = 6;
  plain.search = 3;
  enc::EncoderOptions golden = plain;
  golden.golden_every = 3;
  golden.vary_quantiser = true;
  enc::EncoderOptions huffman = plain;
  huffman.huffman = true;
  enc::EncoderOptions interlaced = plain;
  interlaced.interlaced = true;
  return {{"bool 112x144", 112, 144, plain},
          {"golden 96x96", 96, 96, golden},
          {"huffman 80x112", 80, 112, huffman},
          {"interlaced 64x80", 64, 80, interlaced}};
}

struct Encoded {
  StreamCase stream;
  Frames frames;
  std::vector<std::vector<uint8_t>> expected;
};

// Encoded once for every worker count.
const std::vector<Encoded>& EncodedStreams() {
  // Built on the first call, which must come after Vp6InitRoutines because DecodeSingle runs in
  // here.
  static const std::vector<Encoded> all = [] {
    std::vector<Encoded> out;
    for (const StreamCase& s : Streams()) {
      Frames frames = EncodeStream(s.w, s.h, 14, s.options);
      auto expected = DecodeSingle(frames, s.w, s.h);
      out.push_back({s, std::move(frames), std::move(expected)});
    }
    return out;
  }();
  return all;
}

// Every worker count and context count gives the single-threaded pictures,
// handed over in frame order.
TEST_P(JobDecoderTest, PicturesEqualTheSingleThreadedDecoder) {
  const int workers = GetParam();
  QV::Jobs::Manager manager;
  ASSERT_TRUE(manager.Init(128));
  for (int k = 0; k < workers; ++k) {
    QV::Jobs::JobThreadDesc desc;
    // The last worker takes every job class and the others only class mask 1. With one worker,
    // that worker is the last, so no class is left without a thread.
    desc.classMask = k == workers - 1 ? QV::Jobs::kAllClasses : 1;
    ASSERT_GE(manager.AddWorkerThread(desc), 0);
  }
  for (const Encoded& e : EncodedStreams()) {
    const StreamCase& s = e.stream;
    const Frames& frames = e.frames;
    const auto& expected = e.expected;
    for (int32_t contexts : {1, 2, 4}) {
      SCOPED_TRACE(testing::Message()
                   << s.name << ", " << contexts << " contexts, " << workers << " workers");
      Vp6JobDecoder* d = nullptr;
      ASSERT_EQ(1, Vp6JobDecoder::Open(&d, s.w, s.h, contexts, &manager, 1, 63, 0));
      Delivered got;
      // Frames are queued without waiting for their pictures. The compressed data belongs to the
      // static list, so it stays valid however late a job reads it.
      for (size_t f = 0; f < frames.size(); ++f)
        Vp6JobDecoder::DecodeFrame(d, frames[f].data(), static_cast<uint32_t>(frames[f].size()),
                                   static_cast<int32_t>(f), &OnFrame, &got, nullptr, nullptr, nullptr,
                                   nullptr);
      // The results below are read without the mutex, so this relies on Close returning only after
      // the last delivery.
      Vp6JobDecoder::Close(&d);
      ASSERT_EQ(got.order.size(), frames.size());
      for (size_t f = 0; f < frames.size(); ++f) {
        EXPECT_EQ(got.order[f], static_cast<int32_t>(f));
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole pictures.
        EXPECT_TRUE(got.pictures[f] == expected[f]) << "frame " << f;
      }
    }
  }
  manager.Shutdown();
}

INSTANTIATE_TEST_SUITE_P(Workers, JobDecoderTest, ::testing::Values(1, 2, 3));

TEST(JobDecoderGeometry, OneSlotPerBandOfTwoRowsAndOneForTheFinalJob) {
  // 480 lines are 30 macroblock rows: 15 bands plus 1. 272 lines are 17 rows, and the odd row
  // still needs a band: 9 plus 1.
  EXPECT_EQ(16, Vp6JobDecoder::SlotsForHeight(480));
  EXPECT_EQ(10, Vp6JobDecoder::SlotsForHeight(272));
  EXPECT_EQ(4, Vp6JobDecoder::SlotsForHeight(96));
}

// A picture stays while it is the newest delivered one or the golden one.
TEST(JobDecoderFramePool, ReleaseKeepsTheNewestAndTheGoldenPicture) {
  Vp6FramePool pool(4, 64);
  // Frame numbers by slot, with -1 for a free one. The expected lists also fix the slot choice:
  // Acquire takes the lowest free slot, so frame 3 lands in slot 1.
  auto numbers = [&] {
    std::vector<int32_t> n;
    for (const auto& e : pool.Snapshot()) n.push_back(e.frame);
    return n;
  };
  pool.Acquire(0, true);
  pool.Release(0);
  pool.Acquire(1, false);
  pool.Release(1);  // frame 0 is golden: kept
  EXPECT_EQ(numbers(), (std::vector<int32_t>{0, 1, -1, -1}));
  pool.Acquire(2, false);
  pool.Release(2);  // frame 1 is neither newest nor golden
  EXPECT_EQ(numbers(), (std::vector<int32_t>{0, -1, 2, -1}));
  pool.Acquire(3, true);
  pool.Release(3);  // a new golden picture frees the old one and the frame before
  EXPECT_EQ(numbers(), (std::vector<int32_t>{-1, 3, -1, -1}));
  EXPECT_EQ(3, pool.FreeCount());
  pool.Acquire(7, false);  // in use while delivered
  // Frame 0 left the pool long ago, so nothing is kept as newest or golden and even golden frame 3
  // goes. Frame 7 stays because it has not been released.
  pool.Release(0);         // frees every idle picture
  EXPECT_EQ(numbers(), (std::vector<int32_t>{7, -1, -1, -1}));
}

// A key frame of another size would overrun the pooled pictures: it is not
// decoded and shows black (a key frame does not wait for the picture before
// it); an inter frame that cannot be decoded repeats the picture before it.
TEST(JobDecoderBadInput, RefusedFramesShowBlackOrThePreviousPicture) {
  Vp6InitRoutines();
  QV::Jobs::Manager manager;
  ASSERT_TRUE(manager.Init(64));
  ASSERT_GE(manager.AddWorkerThread(QV::Jobs::JobThreadDesc()), 0);
  enc::EncoderOptions options;
  Frames frames = EncodeStream(96, 64, 2, options);
  const Frames larger = EncodeStream(160, 128, 1, options);
  frames.push_back(larger[0]);
  frames.push_back(std::vector<uint8_t>{0x80});  // an inter frame too short for its header
  // Only the first two frames have a reference; the other two are the refused ones.
  const auto expected = DecodeSingle(Frames(frames.begin(), frames.begin() + 2), 96, 64);
  Vp6JobDecoder* d = nullptr;
  ASSERT_EQ(1, Vp6JobDecoder::Open(&d, 96, 64, 2, &manager, 1, 63, 0));
  Delivered got;
  for (size_t f = 0; f < frames.size(); ++f)
    Vp6JobDecoder::DecodeFrame(d, frames[f].data(), static_cast<uint32_t>(frames[f].size()),
                               static_cast<int32_t>(f), &OnFrame, &got, nullptr, nullptr, nullptr, nullptr);
  Vp6JobDecoder::Close(&d);
  // Refused frames are still delivered, so the callback count matches the number of frames
  // submitted.
  ASSERT_EQ(got.pictures.size(), 4u);
  EXPECT_TRUE(got.pictures[1] == expected[1]);
  // Black is Y = 0 with U = V = 128. The resize fills only the added bytes: 6144 luma zeros, then
  // 3072 chroma bytes of 128.
  std::vector<uint8_t> black(96 * 64, 0);
  black.resize(96 * 64 * 3 / 2, 128);
  EXPECT_TRUE(got.pictures[2] == black);
  // The repeated picture is the one just before, which is itself the black of the refused key
  // frame.
  EXPECT_TRUE(got.pictures[3] == black);
  manager.Shutdown();
}

// The caller's gate holds the hand-over back until it is started.
TEST(JobDecoderGate, PictureWaitsForTheGate) {
  Vp6InitRoutines();
  QV::Jobs::Manager manager;
  ASSERT_TRUE(manager.Init(64));
  ASSERT_GE(manager.AddWorkerThread(QV::Jobs::JobThreadDesc()), 0);
  const Frames frames = EncodeStream(64, 48, 1, enc::EncoderOptions());
  Vp6JobDecoder* d = nullptr;
  ASSERT_EQ(1, Vp6JobDecoder::Open(&d, 64, 48, 2, &manager, 1, 63, 0));
  Delivered got;
  QV::Jobs::JobHandle gate, final_job;
  Vp6JobDecoder::DecodeFrame(d, frames[0].data(), static_cast<uint32_t>(frames[0].size()), 0, &OnFrame, &got,
                             nullptr, nullptr, &final_job, &gate);
  EXPECT_TRUE(final_job.IsLive());
  {
    std::lock_guard<std::mutex> lock(got.mutex);
    EXPECT_TRUE(got.order.empty());
  }
  // Start must come before Wait: the final job is held by the gate, so waiting first would block
  // for good.
  gate.Start();
  final_job.Wait();
  Vp6JobDecoder::Close(&d);
  EXPECT_EQ(got.order.size(), 1u);
  manager.Shutdown();
}

}  // namespace
}  // namespace qn::vp6
