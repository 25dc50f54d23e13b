#include "media/movie/container/movie_stream_reader.h"

#include <gtest/gtest.h>

#include "media/movie/testing/movie_fixture.h"

namespace qn::movie {
namespace {

namespace fx = fixture;

// Header, then ten frames of video (frame k: k + 20 bytes of k) each after a
// short audio chunk, a subtitle every fifth frame.
fx::Bytes SmallMovie() {
  fx::Bytes out;
  fx::AppendChunk(out, "MVhd", fx::VideoHeaderPayload("VP60", 32, 16, 10, 10, 1));
  fx::AppendChunk(out, "SCHl", fx::AudioHeaderPayload(10, 22050, 1, 22050));
  for (int k = 0; k < 10; ++k) {
    fx::AppendChunk(out, "SCDl", fx::Bytes(12, 0xA0));
    if (k % 5 == 0) fx::AppendChunk(out, "SUBT", fx::SubtitlePayload(fx::SubtitleFields(), u"Hi"));
    fx::AppendChunk(out, k == 0 ? "MV0K" : "MV0F",
                    fx::Bytes(static_cast<size_t>(k + 20), static_cast<uint8_t>(k)));
  }
  return out;
}

// Hands out at most `step` bytes a read, and fails from `fail_at` on.
class TrickleFile final : public MovieFile {
 public:
  TrickleFile(fx::Bytes bytes, uint32_t step, uint64_t fail_at = ~0ull)
      : file_(std::move(bytes)), step_(step), fail_at_(fail_at) {}
  uint64_t Size() const override { return file_.Size(); }
  int64_t Read(uint64_t offset, uint8_t* out, uint32_t bytes) override {
    if (offset >= fail_at_) return -1;
    return file_.Read(offset, out, std::min(bytes, step_));
  }

 private:
  MemoryMovieFile file_;
  uint32_t step_;
  uint64_t fail_at_;
};

struct Outcome {
  std::vector<std::pair<int32_t, size_t>> chunks;
  StreamStatus status;
  uint64_t position;
  int32_t frames;
};

Outcome ReadAll(MovieFile* file, uint32_t window) {
  MovieStreamInfo info;
  InitMovieStreamInfo(&info);
  ChunkState chunk;
  chunk.subtitle_tag = "SUBT";
  MovieStreamReader reader(file, 0, 0, &ParseChunkedMovieChunk, chunk, &info, window);
  Outcome o;
  MovieChunk c;
  for (int guard = 0; guard < 1000; ++guard) {
    o.status = reader.Next(&c);
    if (o.status != StreamStatus::kChunk) break;
    o.chunks.emplace_back(c.kind, c.bytes.size());
  }
  o.position = reader.Position();
  o.frames = info.frame_count;
  return o;
}

int32_t Count(const Outcome& o, int32_t kind) {
  int32_t n = 0;
  for (const auto& c : o.chunks) n += c.first == kind;
  return n;
}

// Whole, every chunk arrives in file order whatever the read sizes; cut
// inside a chunk, damaged or unreadable, what came before still arrives and
// the end says which.
TEST(MovieStreamReader, HandsOutChunksUpToTheDamage) {
  const fx::Bytes movie = SmallMovie();
  MemoryMovieFile whole(movie);
  const Outcome all = ReadAll(&whole, 4096);
  EXPECT_EQ(all.status, StreamStatus::kEnded);
  EXPECT_EQ(all.position, movie.size());
  EXPECT_EQ(Count(all, kChunkVideo), 10);
  EXPECT_EQ(Count(all, kChunkAudio), 10);
  EXPECT_EQ(Count(all, kChunkSubtitle), 2);
  EXPECT_EQ(all.frames, 10);
  for (uint32_t step : {1u, 7u, 100u}) {
    TrickleFile trickle(movie, step);
    const Outcome o = ReadAll(&trickle, 4096);
    EXPECT_EQ(o.status, StreamStatus::kEnded) << step;
    EXPECT_EQ(o.chunks, all.chunks) << step;
  }

  // Cut in the middle of the last video chunk.
  MemoryMovieFile cut(fx::Bytes(movie.begin(), movie.end() - 10));
  const Outcome short_file = ReadAll(&cut, 4096);
  EXPECT_EQ(short_file.status, StreamStatus::kCutShort);
  EXPECT_EQ(Count(short_file, kChunkVideo), 9);

  // The sixth video chunk claims a size below its own header.
  fx::Bytes bad = movie;
  size_t at = 0;
  for (int video = 0; at + 8 <= bad.size(); at += bad[at + 4] | bad[at + 5] << 8) {
    if (bad[at] == 'M' && bad[at + 1] == 'V' && bad[at + 2] == '0' && ++video == 6) break;
  }
  bad[at + 4] = 3;
  bad[at + 5] = 0;
  MemoryMovieFile damaged(bad);
  const Outcome d = ReadAll(&damaged, 4096);
  EXPECT_EQ(d.status, StreamStatus::kDamaged);
  EXPECT_EQ(Count(d, kChunkVideo), 5);
  EXPECT_EQ(d.position, at);

  TrickleFile failing(movie, 64, 200);
  const Outcome f = ReadAll(&failing, 4096);
  EXPECT_EQ(f.status, StreamStatus::kReadFailed);
  EXPECT_GT(f.chunks.size(), 0u);
}

// The window is all the reader holds: a movie many times larger streams
// through it, and a chunk larger than the window ends the stream as damaged.
TEST(MovieStreamReader, ReadsThroughAWindowNotTheWholeFile) {
  fx::Bytes movie;
  fx::AppendChunk(movie, "MVhd", fx::VideoHeaderPayload("VP60", 32, 16, 200, 10, 1));
  for (int k = 0; k < 200; ++k) fx::AppendChunk(movie, "MV0F", fx::Bytes(1000, 1));
  MemoryMovieFile file(movie);
  MovieStreamInfo info;
  InitMovieStreamInfo(&info);
  MovieStreamReader reader(&file, 0, 0, &ParseChunkedMovieChunk, ChunkState(), &info, 4096);
  MovieChunk c;
  ASSERT_EQ(reader.Next(&c), StreamStatus::kChunk);
  EXPECT_LE(reader.BytesRead(), 4096u);
  int32_t n = 1;
  while (reader.Next(&c) == StreamStatus::kChunk) ++n;
  EXPECT_EQ(n, 200);

  fx::Bytes big;
  fx::AppendChunk(big, "MVhd", fx::VideoHeaderPayload("VP60", 32, 16, 1, 10, 1));
  fx::AppendChunk(big, "MV0K", fx::Bytes(5000, 1));
  MemoryMovieFile big_file(big);
  EXPECT_EQ(ReadAll(&big_file, 4096).status, StreamStatus::kDamaged);
}

}  // namespace
}  // namespace qn::movie
