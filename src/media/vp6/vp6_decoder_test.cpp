/*
 * Checks the decoder against the project's own encoder: test pictures are encoded, decoded again
 * and compared sample by sample with the reconstruction the encoder kept for each frame. Further
 * tests look at decoder state directly, such as geometry, border pixels, buffer roles and
 * allocation counts. Damaged input is made by altering encoded frames, and one inter frame is
 * written bit by bit to force extreme vectors. Frames of a stream must be decoded in order, since
 * inter frames build on the pictures and the model left by earlier ones.
 */
#include "media/vp6/vp6_decoder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/memory/allocator.h"
#include "media/movie/container/movie_container.h"
#include "media/vp6/vp6_tables.h"
#include "tools/vp6_encoder/vp6_encoder.h"

namespace qn::vp6 {
namespace {

using Bytes = std::vector<uint8_t>;

// The size is the encoder's coded size, which can be larger than the size asked for.
struct Stream {
  std::vector<enc::EncodedFrame> frames;
  int32_t width = 0, height = 0;
};

// One encoder makes all frames, so its references carry over from frame to frame just as the
// decoder's do. Another seed gives other pictures.
Stream Encode(int32_t w, int32_t h, int frames, const enc::EncoderOptions& o, uint32_t seed = 1) {
  Stream s;
  enc::Encoder e(w, h, o);
  s.width = e.coded_width();
  s.height = e.coded_height();
  for (int f = 0; f < frames; ++f) s.frames.push_back(e.Encode(enc::MakeTestPicture(w, h, f, seed)));
  return s;
}

// Compares the decoder's last picture with a reconstruction; returns a
// description of the first difference, or "".
std::string Compare(Vp6Decoder* d, const enc::Picture& want, bool luma_only = false) {
  Vp6FrameInfo info;
  Vp6Decoder::GetFrameInfo(d, &info);
  // Compares coded sizes, so a decoder opened with the display size must have taken over the key
  // frame's size by now.
  if (info.width != want.width || info.height != want.height)
    return "size " + std::to_string(info.width) + "x" + std::to_string(info.height);
  // Stops after luma in luma-only mode, where the u and v pointers name no real planes.
  for (int p = 0; p < (luma_only ? 1 : 3); ++p) {
    const uint8_t* plane = p == 0 ? info.y : p == 1 ? info.u : info.v;
    const int32_t stride = p ? info.chroma_stride : info.luma_stride;
    const int32_t w = p ? info.chroma_width : info.width, h = p ? info.chroma_height : info.height;
    const std::vector<uint8_t>& ref = p == 0 ? want.y : p == 1 ? want.u : want.v;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        if (plane[y * stride + x] != ref[static_cast<size_t>(y) * w + x])
          return "plane " + std::to_string(p) + " at (" + std::to_string(x) + ", " + std::to_string(y) +
                 "): " + std::to_string(plane[y * stride + x]) +
                 " != " + std::to_string(ref[static_cast<size_t>(y) * w + x]);
  }
  return "";
}

// Selects a routine set for one scope. The member initialiser stores the old set before the
// constructor body selects the new one, and the destructor restores it even when a failed ASSERT
// leaves the test early. Open takes the current set, so decoders must be opened inside the scope.
struct RoutineGuard {
  const Vp6Routines& saved = Vp6CurrentRoutines();
  explicit RoutineGuard(const Vp6Routines& set) { Vp6SelectRoutines(set); }
  ~RoutineGuard() { Vp6SelectRoutines(saved); }
};

// The SSE2 set is a null pointer where it is not available, and then only the scalar set is
// tested.
std::vector<const Vp6Routines*> Sets() {
  std::vector<const Vp6Routines*> sets = {&Vp6ScalarRoutines()};
  if (Vp6Sse2Routines()) sets.push_back(Vp6Sse2Routines());
  return sets;
}

// Runs routine sets, sizes and both token coders against each other. Sizes such as 50 x 38 are not
// whole macroblocks, so there the first key frame also has to replace the geometry chosen by Open.
TEST(Vp6Decoder, StreamsDecodeToTheEncodersPictures) {
  struct Size {
    int32_t w, h;
  };
  const Size sizes[] = {{64, 48}, {50, 38}, {16, 16}, {176, 144}, {200, 24}};
  for (const Vp6Routines* set : Sets()) {
    RoutineGuard guard(*set);
    for (const Size& size : sizes) {
      for (bool huffman : {false, true}) {
        enc::EncoderOptions o;
        o.huffman = huffman;
        o.key_every = 5;
        o.golden_every = 3;
        // Varies the quantiser with the width: 64 gives 44, 50 gives 30 and 200 gives 20.
        o.quantiser = 20 + size.w % 40;
        const Stream s = Encode(size.w, size.h, 9, o);
        SCOPED_TRACE(std::string(set->name) + " " + std::to_string(size.w) + "x" + std::to_string(size.h) +
                     (huffman ? " huffman" : " bool"));
        Vp6Decoder* d = nullptr;
        ASSERT_EQ(Vp6Decoder::Open(&d, size.w, size.h, 0), 1);
        for (size_t f = 0; f < s.frames.size(); ++f) {
          const Bytes& data = s.frames[f].data;
          // A failure must end the test here, because every later frame would predict from a wrong
          // picture.
          ASSERT_EQ(Vp6Decoder::DecodeFrame(d, data.data(), static_cast<uint32_t>(data.size())), kVp6FrameOk)
              << "frame " << f;
          ASSERT_EQ(Compare(d, s.frames[f].recon), "") << "frame " << f;
        }
        Vp6Decoder::Close(&d);
        EXPECT_EQ(d, nullptr);
      }
    }
  }
}

// Only the token coder changes between the two passes; pictures, quantiser and search range stay
// the same, so a failure in one pass alone points to that coder.
TEST(Vp6Decoder, FineQuantiserAndFastMotion) {
  enc::EncoderOptions o;
  o.quantiser = 63;
  o.search = 16;
  o.updates = false;
  for (bool huffman : {false, true}) {
    o.huffman = huffman;
    const Stream s = Encode(96, 80, 6, o, 9);
    Vp6Decoder* d = nullptr;
    ASSERT_EQ(Vp6Decoder::Open(&d, 96, 80, 0), 1);
    for (size_t f = 0; f < s.frames.size(); ++f) {
      const Bytes& data = s.frames[f].data;
      ASSERT_EQ(Vp6Decoder::DecodeFrame(d, data.data(), static_cast<uint32_t>(data.size())), kVp6FrameOk);
      ASSERT_EQ(Compare(d, s.frames[f].recon), "") << "frame " << f << (huffman ? " huffman" : " bool");
    }
    Vp6Decoder::Close(&d);
  }
}

// Covers the path where luma blocks of a macroblock may be interleaved by line, together with a
// quantiser that changes within the stream.
TEST(Vp6Decoder, FieldMacroblocksAndChangingQuantiser) {
  enc::EncoderOptions o;
  o.interlaced = true;
  o.vary_quantiser = true;
  o.key_every = 4;
  o.golden_every = 3;
  for (bool huffman : {false, true}) {
    o.huffman = huffman;
    const Stream s = Encode(80, 48, 6, o, 5);
    Vp6Decoder* d = nullptr;
    ASSERT_EQ(Vp6Decoder::Open(&d, 80, 48, 0), 1);
    for (size_t f = 0; f < s.frames.size(); ++f) {
      const Bytes& data = s.frames[f].data;
      ASSERT_EQ(Vp6Decoder::DecodeFrame(d, data.data(), static_cast<uint32_t>(data.size())), kVp6FrameOk);
      // Holds for inter frames as well, since they keep the flag of the last key frame.
      EXPECT_EQ(d->interlaced, 1);
      ASSERT_EQ(Compare(d, s.frames[f].recon), "") << "frame " << f << (huffman ? " huffman" : " bool");
    }
    Vp6Decoder::Close(&d);
  }
}

// Video payloads of a container file, as the movie player's demuxer cuts them.
std::vector<Bytes> VideoPayloads(movie::ParseFunction parse, const Bytes& file, uint32_t* codec) {
  std::vector<Bytes> out;
  movie::MovieStreamInfo info;
  movie::InitMovieStreamInfo(&info);
  movie::DemuxState demux;
  demux.info = &info;
  demux.end_position = file.size();
  movie::ChunkState chunk;
  size_t at = 0;
  uint32_t used = 0;
  movie::ParseResult r;
  do {
    // Taken before the call, because the parser replaces chunk with the description of what
    // follows. The bytes consumed by this call belong to the kind announced earlier.
    const int32_t kind = chunk.kind;
    r = parse(file.data() + at, static_cast<uint32_t>(file.size() - at), nullptr, &demux, nullptr, &chunk,
              &used);
    // A result of NeedMoreData means the chunk is not complete, so nothing is stored. The last
    // chunk of the file is still kept when the parser ends with some other result.
    if (kind == movie::kChunkVideo && r != movie::ParseResult::NeedMoreData)
      out.emplace_back(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + used));
    at += used;
  } while (r == movie::ParseResult::Consumed);
  *codec = info.video_codec;
  return out;
}

// Wraps the same frames in both containers and decodes what the demuxers cut out. A payload with a
// byte too many or too few at the front would break the frame header.
TEST(Vp6Decoder, AviAndFlvFilesCarryTheFrames) {
  enc::EncoderOptions o;
  o.key_every = 4;
  const Stream s = Encode(80, 64, 6, o, 4);
  std::vector<Bytes> frames;
  std::vector<bool> keys;
  // The key flags go along because the FLV writer takes them, while the AVI writer does not.
  for (const auto& f : s.frames) {
    frames.push_back(f.data);
    keys.push_back(f.key);
  }
  struct File {
    const char* name;
    movie::ParseFunction parse;
    Bytes bytes;
  };
  const File files[] = {{"avi", movie::ParseAviChunk, enc::WriteAvi(frames, 80, 64, 25, 1)},
                        {"flv", movie::ParseFlvChunk, enc::WriteFlv(frames, keys, 80, 64, 25.0)}};
  for (const File& file : files) {
    SCOPED_TRACE(file.name);
    uint32_t codec = 0;
    const std::vector<Bytes> payloads = VideoPayloads(file.parse, file.bytes, &codec);
    EXPECT_EQ(codec, movie::FourCc("VP60"));
    // Has to stop on a mismatch, since the payload index is also used to pick the expected
    // picture.
    ASSERT_EQ(payloads.size(), frames.size());
    Vp6Decoder* d = nullptr;
    ASSERT_EQ(Vp6Decoder::Open(&d, 80, 64, 0), 1);
    for (size_t f = 0; f < payloads.size(); ++f) {
      ASSERT_EQ(Vp6Decoder::DecodeFrame(d, payloads[f].data(), static_cast<uint32_t>(payloads[f].size())),
                kVp6FrameOk);
      ASSERT_EQ(Compare(d, s.frames[f].recon), "") << "frame " << f;
    }
    Vp6Decoder::Close(&d);
  }
}

// Follows one 320 x 240 key frame into a decoder opened at that size and into one opened slightly
// smaller.
TEST(Vp6Decoder, GeometryFollowsTheKeyFrame) {
  const Stream s = Encode(320, 240, 1, enc::EncoderOptions{});
  const Bytes& key = s.frames[0].data;
  Vp6Decoder* d = nullptr;
  // Created for the stream's size: the buffers stay.
  ASSERT_EQ(Vp6Decoder::Open(&d, 320, 240, 0), 1);
  // 320 / 16 = 20 columns plus three spare ones on each side.
  EXPECT_EQ(d->mbc, 26);
  uint8_t* const buffers[3] = {d->buffers[0], d->buffers[1], d->buffers[2]};
  ASSERT_EQ(Vp6Decoder::DecodeFrame(d, key.data(), static_cast<uint32_t>(key.size())), kVp6FrameOk);
  // Equal pointers prove that nothing was reallocated: a new set is allocated while the old one
  // still exists, so its addresses would differ.
  EXPECT_EQ(0, std::memcmp(buffers, d->buffers, sizeof buffers));
  Vp6Decoder::Close(&d);
  // Created for a display size that is not whole macroblocks: ceil + 6 macroblocks,
  // then the key frame's 320 x 240.
  ASSERT_EQ(Vp6Decoder::Open(&d, 318, 238, 0), 1);
  // 318 rounds up to 20 macroblocks and 238 to 15, which with the six spare ones gives 26 and 21.
  // The stride still follows the unrounded width, 318 + 96 = 414, until the key frame makes it
  // 416.
  EXPECT_EQ(d->mbc, 26);
  EXPECT_EQ(d->mbr, 21);
  EXPECT_EQ(d->luma_stride, 318 + 96);
  ASSERT_EQ(Vp6Decoder::DecodeFrame(d, key.data(), static_cast<uint32_t>(key.size())), kVp6FrameOk);
  Vp6FrameInfo info;
  Vp6Decoder::GetFrameInfo(d, &info);
  EXPECT_EQ(info.width, 320);
  EXPECT_EQ(info.height, 240);
  EXPECT_EQ(info.luma_stride, 416);
  EXPECT_EQ(info.chroma_stride, 208);
  // The first visible pixel lies 48 lines down and 48 pixels in; for chroma both distances are 24.
  EXPECT_EQ(info.y, info.base + 48 * 416 + 48);
  // 240 lines plus two borders of 48 make 336. Each chroma plane takes a quarter of this size, so
  // v starts ysize / 4 after u.
  const int32_t ysize = 416 * 336;
  EXPECT_EQ(info.u, info.base + ysize + 24 * 208 + 24);
  EXPECT_EQ(info.v, info.base + ysize + ysize / 4 + 24 * 208 + 24);
  EXPECT_EQ(Compare(d, s.frames[0].recon), "");
  Vp6Decoder::Close(&d);
}

// Walks over the whole bordered plane, corners included, and expects each pixel to equal the
// nearest one of the picture.
TEST(Vp6Decoder, BordersReplicateTheEdges) {
  const Stream s = Encode(48, 32, 1, enc::EncoderOptions{});
  Vp6Decoder* d = nullptr;
  ASSERT_EQ(Vp6Decoder::Open(&d, 48, 32, 0), 1);
  ASSERT_EQ(
      Vp6Decoder::DecodeFrame(d, s.frames[0].data.data(), static_cast<uint32_t>(s.frames[0].data.size())),
      kVp6FrameOk);
  Vp6FrameInfo info;
  Vp6Decoder::GetFrameInfo(d, &info);
  for (int p = 0; p < 3; ++p) {
    const uint8_t* o = p == 0 ? info.y : p == 1 ? info.u : info.v;
    const int32_t stride = p ? info.chroma_stride : info.luma_stride;
    const int32_t w = p ? 24 : 48, h = p ? 16 : 32, border = p ? 24 : 48;
    for (int32_t y = -border; y < h + border; ++y)
      for (int32_t x = -border; x < w + border; ++x) {
        const int32_t cx = std::min(std::max(x, 0), w - 1), cy = std::min(std::max(y, 0), h - 1);
        ASSERT_EQ(o[y * stride + x], o[cy * stride + cx]) << p << " " << x << " " << y;
      }
  }
  Vp6Decoder::Close(&d);
}

// Follows the three buffers through a key frame, a plain inter frame, a golden refresh and another
// plain frame. The roles are compared by pointer, and the final picture shows that no reference
// was overwritten on the way.
TEST(Vp6Decoder, GoldenRefreshAndBufferRotation) {
  enc::EncoderOptions o;
  o.golden_every = 2;  // frame 2 refreshes
  const Stream s = Encode(32, 32, 4, o);
  Vp6Decoder* d = nullptr;
  ASSERT_EQ(Vp6Decoder::Open(&d, 32, 32, 0), 1);
  auto decode = [&](int f) {
    const Bytes& b = s.frames[static_cast<size_t>(f)].data;
    return Vp6Decoder::DecodeFrame(d, b.data(), static_cast<uint32_t>(b.size()));
  };
  ASSERT_EQ(decode(0), kVp6FrameOk);
  EXPECT_EQ(d->golden, d->last);  // a key frame is golden too
  ASSERT_EQ(decode(1), kVp6FrameOk);
  // The inter frame moved last to a new buffer, while golden stays on the key frame.
  EXPECT_NE(d->golden, d->last);
  uint8_t* const before_refresh_last = d->last;
  ASSERT_EQ(decode(2), kVp6FrameOk);
  EXPECT_EQ(d->golden, d->last);
  // The former golden buffer is free after the refresh and waits as spare. The former last is free
  // too and becomes the next target.
  EXPECT_NE(d->spare, nullptr);
  EXPECT_EQ(d->current, before_refresh_last);
  uint8_t* const refreshed = d->golden;
  ASSERT_EQ(decode(3), kVp6FrameOk);
  EXPECT_EQ(d->golden, refreshed);
  EXPECT_EQ(d->last, before_refresh_last);
  // If current named the golden buffer, the next frame would be decoded over its own reference.
  EXPECT_NE(d->current, refreshed);
  EXPECT_EQ(Compare(d, s.frames[3].recon), "");
  Vp6Decoder::Close(&d);
}

// Feeds several kinds of broken frames to a decoder that holds a good key frame, and checks after
// each one that this picture is still shown.
TEST(Vp6Decoder, DamagedFramesKeepThePreviousPicture) {
  const Stream s = Encode(64, 48, 3, enc::EncoderOptions{});
  const Bytes& key = s.frames[0].data;
  const Bytes& inter = s.frames[1].data;
  Vp6Decoder* d = nullptr;
  ASSERT_EQ(Vp6Decoder::Open(&d, 64, 48, 0), 1);
  // An inter frame before any key frame has nothing to predict from.
  EXPECT_EQ(Vp6Decoder::DecodeFrame(d, inter.data(), static_cast<uint32_t>(inter.size())), kVp6FrameDamaged);
  ASSERT_EQ(Vp6Decoder::DecodeFrame(d, key.data(), static_cast<uint32_t>(key.size())), kVp6FrameOk);
  struct Case {
    const char* name;
    Bytes bytes;
  };
  Bytes zero_rows = key;
  zero_rows[4] = 0;  // the first literal byte is the row count
  Bytes offset_past_end = inter;
  // Raises the high byte of the offset to the second data part, which then points at least 65280
  // bytes in, far behind the end of this small frame.
  offset_past_end[1] = 0xFF;
  const Case cases[] = {
      {"empty", {}},
      {"header_only", Bytes(inter.begin(), inter.begin() + 3)},
      {"cut_in_half", Bytes(inter.begin(), inter.begin() + static_cast<long>(inter.size() / 2))},
      {"offset_past_end", offset_past_end},
      {"zero_rows", zero_rows},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Accepts any failure code. The empty case may pass a null data pointer, which DecodeFrame has
    // to turn down itself.
    EXPECT_NE(Vp6Decoder::DecodeFrame(d, c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), kVp6FrameOk);
    EXPECT_EQ(Compare(d, s.frames[0].recon), "");
  }
  // The stream goes on from the key frame.
  ASSERT_EQ(Vp6Decoder::DecodeFrame(d, inter.data(), static_cast<uint32_t>(inter.size())), kVp6FrameOk);
  EXPECT_EQ(Compare(d, s.frames[1].recon), "");
  Vp6Decoder::Close(&d);
}

// Chroma tokens share the bit stream with luma, so matching luma over several frames also shows
// that skipped chroma blocks are still read in full.
TEST(Vp6Decoder, LumaOnlyDecodesTheSameLuma) {
  enc::EncoderOptions o;
  o.huffman = true;
  const Stream s = Encode(64, 64, 4, o);
  Vp6Decoder* d = nullptr;
  ASSERT_EQ(Vp6Decoder::Open(&d, 64, 64, 1), 1);
  for (const auto& f : s.frames) {
    ASSERT_EQ(Vp6Decoder::DecodeFrame(d, f.data.data(), static_cast<uint32_t>(f.data.size())), kVp6FrameOk);
    ASSERT_EQ(Compare(d, f.recon, true), "");
  }
  Vp6Decoder::Close(&d);
  // A key frame of another size keeps the luma-only setting.
  const Stream big = Encode(96, 64, 1, o);
  // Opened at 64 x 64 and given a 96 x 64 key frame, so new buffers are allocated, sized by the
  // decoder's own luma_only flag.
  ASSERT_EQ(Vp6Decoder::Open(&d, 64, 64, 1), 1);
  ASSERT_EQ(
      Vp6Decoder::DecodeFrame(d, big.frames[0].data.data(), static_cast<uint32_t>(big.frames[0].data.size())),
      kVp6FrameOk);
  EXPECT_EQ(d->luma_only, 1);
  EXPECT_EQ(Compare(d, big.frames[0].recon, true), "");
  Vp6Decoder::Close(&d);
}

// Counts the module's allocations and fails them from the n-th on.
class CountingAllocator : public IAllocator {
 public:
  // Only successful calls raise total, so once it reaches fail_from every further call fails as
  // well. A value of -1 turns failing off.
  int32_t live = 0, total = 0, fail_from = -1;
  bool all_named = true;
  void* Alloc(size_t size, const char* name, uint32_t flags, size_t, size_t) override {
    return Alloc(size, name, flags);
  }
  void* Alloc(size_t size, const char* name, uint32_t flags) override {
    // Stays false after a single call with another name or flag, so one check at the end covers
    // them all.
    all_named = all_named && std::strcmp(name, "VP6") == 0 && flags == 1;
    if (fail_from >= 0 && total >= fail_from) return nullptr;
    ++total;
    ++live;
    return std::malloc(size);
  }
  void Free(void* block, size_t) override {
    if (!block) return;
    --live;
    std::free(block);
  }
};

TEST(Vp6Decoder, AllocationsGoThroughTheInstalledAllocator) {
  CountingAllocator a;
  Vp6SetAllocator(&a);
  Vp6Decoder* d = nullptr;
  ASSERT_EQ(Vp6Decoder::Open(&d, 64, 48, 0), 1);
  // The number of allocations in one full Open, which sets how many failure points the loop below
  // has to try.
  const int32_t needed = a.total;
  EXPECT_GT(needed, 0);
  Vp6Decoder::Close(&d);
  EXPECT_EQ(a.live, 0);
  EXPECT_TRUE(a.all_named);
  EXPECT_EQ(Vp6Decoder::Close(&d), 1);  // a null handle
  // Every failure point of Open frees what it took and stores no decoder.
  for (int32_t n = 0; n < needed; ++n) {
    a.total = 0;
    a.fail_from = n;
    // A non-null junk value, never dereferenced, so the null check below proves that Open clears
    // the handle when it fails.
    d = reinterpret_cast<Vp6Decoder*>(&a);
    EXPECT_EQ(Vp6Decoder::Open(&d, 64, 48, 0), 0) << n;
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(a.live, 0) << n;
  }
  // A key frame of another size that cannot get its buffers keeps the old
  // geometry and the picture shown.
  a.fail_from = -1;
  const Stream small = Encode(32, 32, 1, enc::EncoderOptions{});
  const Stream big = Encode(64, 64, 1, enc::EncoderOptions{});
  ASSERT_EQ(Vp6Decoder::Open(&d, 32, 32, 0), 1);
  ASSERT_EQ(Vp6Decoder::DecodeFrame(d, small.frames[0].data.data(),
                                    static_cast<uint32_t>(small.frames[0].data.size())),
            kVp6FrameOk);
  a.total = 0;
  // The first three allocations succeed and the fourth fails, so the new geometry is given up
  // halfway with some arrays already taken.
  a.fail_from = 3;
  EXPECT_EQ(
      Vp6Decoder::DecodeFrame(d, big.frames[0].data.data(), static_cast<uint32_t>(big.frames[0].data.size())),
      kVp6FrameNoMemory);
  EXPECT_EQ(Compare(d, small.frames[0].recon), "");
  // With memory available again the same key frame decodes, so the failed attempt left the decoder
  // usable.
  a.fail_from = -1;
  EXPECT_EQ(
      Vp6Decoder::DecodeFrame(d, big.frames[0].data.data(), static_cast<uint32_t>(big.frames[0].data.size())),
      kVp6FrameOk);
  EXPECT_EQ(Compare(d, big.frames[0].recon), "");
  Vp6Decoder::Close(&d);
  EXPECT_EQ(a.live, 0);
  // The module keeps only a pointer, so it has to be taken back before the local allocator goes
  // out of scope.
  Vp6SetAllocator(nullptr);
}

// An inter frame written by hand: every macroblock in mode 2 with the largest
// difference, so vectors grow along each row far past the 48-pixel border.
TEST(Vp6Decoder, FarVectorsStayInsideTheBuffer) {
  const Stream s = Encode(64, 32, 1, enc::EncoderOptions{});
  Vp6Decoder* d = nullptr;
  ASSERT_EQ(Vp6Decoder::Open(&d, 64, 32, 0), 1);
  // Positive vectors run toward the bottom right corner, negative ones toward the top left.
  for (int sign : {1, -1}) {
    // Each pass predicts from a fresh key frame.
    ASSERT_EQ(
        Vp6Decoder::DecodeFrame(d, s.frames[0].data.data(), static_cast<uint32_t>(s.frames[0].data.size())),
        kVp6FrameOk);
    // The decoder's model after the key frame. The inter frame below updates nothing, so encoding
    // with this copy matches what the decoder will use.
    Vp6Model m = d->model;
    enc::BoolEncoder e;
    e.Encode(0, 128);  // no golden refresh
    e.Encode(0, 128);  // bool-coded tokens
    // From here each possible model update is answered with a zero, in the order DecodeRows reads
    // them: modes, vectors, then coefficients. One bit too many or too few would shift everything
    // after it.
    for (int c = 0; c < 3; ++c) {
      e.Encode(0, 174);
      e.Encode(0, 254);
    }
    for (int i = 0; i < 2; ++i) {
      e.Encode(0, kVp6MvLongUpdate[i]);
      e.Encode(0, kVp6MvSignUpdate[i]);
    }
    for (int i = 0; i < 2; ++i)
      for (int k = 0; k < 7; ++k) e.Encode(0, kVp6MvShortUpdate[i][k]);
    for (int i = 0; i < 2; ++i)
      for (int k = 0; k < 8; ++k) e.Encode(0, kVp6MvBitsUpdate[i][k]);
    for (int pt = 0; pt < 2; ++pt)
      for (int n = 0; n < 11; ++n) e.Encode(0, kVp6DcUpdateProbs[pt][n]);
    e.Encode(0, 128);
    for (int g = 0; g < 2; ++g)
      for (int n = 0; n < 14; ++n) e.Encode(0, kVp6RunUpdateProbs[g][n]);
    for (int ct = 0; ct < 3; ++ct)
      for (int pt = 0; pt < 2; ++pt)
        for (int b = 0; b < 6; ++b)
          for (int n = 0; n < 11; ++n) e.Encode(0, kVp6AcUpdateProbs[ct][pt][b][n]);
    // The decoder also starts a frame with previous mode 0.
    int prev = 0;
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 4; ++c) {
        // The mode context, as the decoder will find it from the vectors so far.
        const int32_t mb = (r + 3) * d->mbc + c + 3;
        const int ctx = Vp6FindNearVectors(d, mb, 1);
        // The nearest vector is used only if it was found among the first two candidates;
        // otherwise the difference counts from zero.
        const Vp6Mv pred = d->nearest_index[1] < 2 ? d->nearest[1] : Vp6Mv{};
        // Stored in the decoder's own arrays, because the search for the following macroblocks
        // reads its neighbours from there. Decoding the frame later writes these entries again.
        d->mb_modes[mb] = 2;
        d->mb_mvs[mb] =
            Vp6Mv{static_cast<int16_t>(pred.x + sign * 255), static_cast<int16_t>(pred.y + sign * 255)};
        // A set flag repeats the previous mode and needs no tree bits, so only the first
        // macroblock spells out mode 2 with the path 0, 0, 1.
        e.Encode(prev == 2, m.same[ctx][prev]);
        if (prev != 2) {
          e.Encode(0, m.tree[ctx][prev][0]);
          e.Encode(0, m.tree[ctx][prev][1]);
          e.Encode(1, m.tree[ctx][prev][3]);
        }
        prev = 2;
        for (int i = 0; i < 2; ++i) {
          e.Encode(1, m.mv_long[i]);
          // The long form sends bits 0 to 2, then 7 down to 4, and bit 3 last. With all eight set
          // the size is 255, and the sign follows.
          for (int bit : {0, 1, 2, 7, 6, 5, 4}) e.Encode(1, m.mv_bits[i][bit]);
          e.Encode(1, m.mv_bits[i][3]);
          e.Encode(sign < 0, m.mv_sign[i]);
        }
      }
    const Bytes first = e.Finish();
    enc::BoolEncoder t;
    // Eight macroblocks of six empty blocks, so the result is prediction alone. The neighbour
    // contexts can start at zero each time, because no block has coefficients.
    for (int b = 0; b < 8 * 6; ++b) {
      int16_t coef[64] = {};
      uint8_t a = 0, l = 0;
      enc::WriteTokensBool(&t, m, coef, b % 6 < 4 ? 0 : 1, &a, &l);
    }
    const Bytes second = t.Finish();
    // The last header byte gives the start of the token data, behind the three header bytes and
    // the first part. It is a single byte, so that sum must stay below 256.
    Bytes frame = {static_cast<uint8_t>(0x80 | 30 << 1), 0, static_cast<uint8_t>(3 + first.size())};
    frame.insert(frame.end(), first.begin(), first.end());
    frame.insert(frame.end(), second.begin(), second.end());
    ASSERT_EQ(Vp6Decoder::DecodeFrame(d, frame.data(), static_cast<uint32_t>(frame.size())), kVp6FrameOk);
    // Luma vectors count quarter pixels, so 1000 means 250 pixels, more than the whole bordered
    // plane of 160 x 128.
    EXPECT_GE(std::abs(d->mb_mvs[(3 + 1) * d->mbc + 3 + 3].x), 1000);
    // Held at the edge of the bordered plane: the last macroblock predicts
    // only the replicated corner pixel of the reference.
    const enc::Picture& ref = s.frames[0].recon;
    const uint8_t corner = sign > 0 ? ref.y.back() : ref.y.front();
    Vp6FrameInfo info;
    Vp6Decoder::GetFrameInfo(d, &info);
    for (int y = 16; y < 32; ++y)
      for (int x = 48; x < 64; ++x) ASSERT_EQ(info.y[y * info.luma_stride + x], corner) << x << " " << y;
  }
  Vp6Decoder::Close(&d);
}

}  // namespace
}  // namespace qn::vp6
