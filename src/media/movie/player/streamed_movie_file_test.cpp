#include "media/movie/player/streamed_movie_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/fs/game_filesys.h"
#include "services/streaming/testing/streaming_fixtures.h"

namespace qn::movie {
namespace {

class StreamedMovieFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bytes.resize(100000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    dir.Write("movie.vp6", bytes);
    SAS::FileSysStartup(dir.path().c_str());
  }
  void TearDown() override { SAS::FileSysShutdown(); }

  // Reads [offset, offset + size) in pieces of at most `piece` bytes.
  std::vector<uint8_t> ReadRange(StreamedMovieFile* file, uint64_t offset, size_t size, uint32_t piece) {
    std::vector<uint8_t> out(size);
    size_t done = 0;
    while (done < size) {
      const int64_t got = file->Read(offset + done, out.data() + done,
                                     static_cast<uint32_t>(std::min<size_t>(piece, size - done)));
      if (got <= 0) break;
      done += static_cast<size_t>(got);
    }
    out.resize(done);
    return out;
  }

  SAS::testing::TempDir dir;
  std::vector<uint8_t> bytes;
};

TEST_F(StreamedMovieFileTest, ForwardReadsComeThroughTheRingAndARewindQueuesAgain) {
  core::filesystem::File* opened = SAS::OpenFileBlocking("movie.vp6");
  ASSERT_NE(opened, nullptr);
  // The smallest ring: the 100000 bytes wrap it several times.
  StreamedMovieFile file(opened, StreamedMovieFile::kMinArea, &SAS::CloseFileBlocking);
  EXPECT_EQ(file.Size(), bytes.size());

  // The player's first look at a movie: its head, then the same bytes again
  // from the start, without asking the drive twice.
  EXPECT_EQ(ReadRange(&file, 10, 8, 8), std::vector<uint8_t>(bytes.begin() + 10, bytes.begin() + 18));
  EXPECT_EQ(ReadRange(&file, 10, bytes.size() - 10, 3001),
            std::vector<uint8_t>(bytes.begin() + 10, bytes.end()));
  EXPECT_EQ(file.Queued(), 1);
  EXPECT_EQ(file.BytesThrough(), bytes.size() - 10);
  uint8_t past[4];
  EXPECT_EQ(file.Read(bytes.size(), past, sizeof past), 0);

  // A looping movie starts over: queued again from its start.
  EXPECT_EQ(ReadRange(&file, 0, 5000, 4096), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 5000));
  EXPECT_EQ(file.Queued(), 2);
  // A jump beyond the ring's reach queues again instead of reading through.
  EXPECT_EQ(ReadRange(&file, 90000, 100, 100),
            std::vector<uint8_t>(bytes.begin() + 90000, bytes.begin() + 90100));
  EXPECT_EQ(file.Queued(), 3);
}

}  // namespace
}  // namespace qn::movie
