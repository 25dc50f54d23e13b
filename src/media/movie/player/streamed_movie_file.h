// A movie file read through a file-system stream buffer: the file is queued
// on its own stream buffer from the first offset asked for, the drive's
// worker reads ahead into the buffer's ring (with high priority once the
// movie has used up most of what was read, so a starving movie overtakes
// other reads on the drive), and Read copies out of the chunk it holds. Reads
// are meant to go forward; a read before the chunk held (a movie played
// again) queues the file anew from there, as does a jump far ahead.
//
// Threading: one thread at a time calls Read (the player's decode thread);
// it waits, a millisecond at a time, while the worker has not yet read the
// bytes asked for. Bad input: a read past the end answers 0; a file whose
// reads stop before its end (a failing drive, a file cut while open)
// answers -1 there.
#ifndef ZANVIL_MEDIA_MOVIE_PLAYER_STREAMED_MOVIE_FILE_H_
#define ZANVIL_MEDIA_MOVIE_PLAYER_STREAMED_MOVIE_FILE_H_

#include <cstdint>
#include <memory>

#include "media/movie/container/movie_stream_reader.h"
#include "services/fs/stream_buffer.h"

namespace qn::movie {

class StreamedMovieFile final : public MovieFile {
 public:
  using CloseFn = bool (*)(core::filesystem::File* file);
  static constexpr uint32_t kMinArea = 0x4000;

  // `file` is closed with `close` (when set) once the buffer is gone;
  // `areaBytes` (at least kMinArea) is the ring the reads fill.
  StreamedMovieFile(core::filesystem::File* file, uint32_t areaBytes, CloseFn close);
  ~StreamedMovieFile() override;
  StreamedMovieFile(const StreamedMovieFile&) = delete;
  StreamedMovieFile& operator=(const StreamedMovieFile&) = delete;

  uint64_t Size() const override;
  int64_t Read(uint64_t offset, uint8_t* out, uint32_t bytes) override;

  // Times the file was queued on the buffer (the first read, then every
  // rewind or jump); and the bytes that came through its chunks.
  int32_t Queued() const { return queued_; }
  uint64_t BytesThrough() const { return through_; }

 private:
  void Queue(uint64_t offset);
  void Drop();
  core::filesystem::StreamBufferChunk* WaitForChunk();

  core::filesystem::File* file_;
  CloseFn close_;
  uint32_t area_bytes_;
  std::unique_ptr<uint8_t[]> area_;
  core::filesystem::StreamBufferReader* reader_ = nullptr;
  uint32_t entry_ = 0;
  core::filesystem::StreamBufferChunk* held_ = nullptr;
  uint64_t held_offset_ = 0;  // file offset of the held chunk's first byte
  uint64_t next_offset_ = 0;  // file offset of the next chunk to come
  int32_t queued_ = 0;
  uint64_t through_ = 0;
};

}  // namespace qn::movie

#endif  // ZANVIL_MEDIA_MOVIE_PLAYER_STREAMED_MOVIE_FILE_H_
