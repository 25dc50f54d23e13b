// Streaming reader of a movie file: reads the file a window at a time (never
// the whole file), runs the container's parser over the bytes buffered and
// hands out one chunk payload at a time with its kind (video, audio,
// subtitle, alpha, extra). The window holds the largest chunk there can be;
// the parser is told so and ends the stream at a chunk that would not fit.
//
// Threading: one thread at a time (the player's decode thread); the file
// source is called only from Next. Bad input: a read that fails, a file that
// ends inside a chunk (cut short) and a chunk the parser refuses (damaged)
// end the stream with that status and the file offset where it happened;
// what came before has been handed out already.
#ifndef ZANVIL_MEDIA_MOVIE_CONTAINER_MOVIE_STREAM_READER_H_
#define ZANVIL_MEDIA_MOVIE_CONTAINER_MOVIE_STREAM_READER_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "media/movie/container/movie_container.h"

namespace qn::movie {

// A file the reader pulls from. Read answers the bytes read (0 at the end,
// negative on failure).
class MovieFile {
 public:
  virtual ~MovieFile() = default;
  virtual uint64_t Size() const = 0;
  virtual int64_t Read(uint64_t offset, uint8_t* out, uint32_t bytes) = 0;
};

// Bytes in memory as a file (tests, tools, the fuzz entry).
class MemoryMovieFile final : public MovieFile {
 public:
  explicit MemoryMovieFile(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  uint64_t Size() const override { return bytes_.size(); }
  int64_t Read(uint64_t offset, uint8_t* out, uint32_t bytes) override;

 private:
  std::vector<uint8_t> bytes_;
};

enum class StreamStatus : int32_t {
  kChunk = 0,     // *out holds the next payload
  kEnded = 1,     // the container's end
  kCutShort = 2,  // the file ends inside a chunk
  kDamaged = 3,   // the parser refused a chunk
  kReadFailed = 4,
};

const char* StreamStatusText(StreamStatus status);

struct MovieChunk {
  int32_t kind = kChunkNone;
  std::vector<uint8_t> bytes;
};

class MovieStreamReader {
 public:
  static constexpr uint32_t kMinWindow = 4096;

  // Reads `size` bytes of `file` from `offset` (size 0: to the end) through a
  // window of `window` bytes (at least kMinWindow). The chunk state names the
  // subtitle and extra tags and the audio language; `info` is filled by the
  // parser as its headers go by. A consumer that wants only some kinds of
  // payload names them with `wanted` (a kind predicate, null for every kind);
  // the other payloads are passed over.
  MovieStreamReader(MovieFile* file, uint64_t offset, uint64_t size, ParseFunction parse,
                    const ChunkState& chunk, MovieStreamInfo* info, uint32_t window,
                    ChunkPredicate wanted = nullptr);
  StreamStatus Next(MovieChunk* out);
  // Offset in the movie data of the next byte the parser looks at.
  uint64_t Position() const { return consumed_; }
  // Bytes read from the file so far (the reader never reads far ahead).
  uint64_t BytesRead() const { return read_; }

 private:
  bool Fill();

  MovieFile* file_;
  uint64_t offset_, size_;
  ParseFunction parse_;
  ChunkPredicate wanted_;
  ChunkState chunk_;
  DemuxState demux_;
  std::vector<uint8_t> window_;
  uint32_t start_ = 0, end_ = 0;  // buffered bytes in the window
  uint64_t read_ = 0, consumed_ = 0;
  StreamStatus done_ = StreamStatus::kChunk;
};

}  // namespace qn::movie

#endif  // ZANVIL_MEDIA_MOVIE_CONTAINER_MOVIE_STREAM_READER_H_
