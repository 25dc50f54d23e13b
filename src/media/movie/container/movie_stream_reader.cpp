/*
 * Pulls a container out of a file through one fixed buffer. Next offers the buffered bytes to the
 * parser and calls Fill when it needs more; a payload is copied out before a later Fill can move
 * the bytes under it. The buffered part runs from start_ to end_, while read_ and consumed_ count
 * from the movie's offset in the file. done_ stays at kChunk while the stream runs, and once set
 * it is the answer to later calls.
 */
#include "media/movie/container/movie_stream_reader.h"

#include <algorithm>
#include <cstring>

namespace qn::movie {

int64_t MemoryMovieFile::Read(uint64_t offset, uint8_t* out, uint32_t bytes) {
  // Checking the offset first keeps the subtraction below from wrapping around.
  if (offset >= bytes_.size()) return 0;
  const uint64_t n = std::min<uint64_t>(bytes, bytes_.size() - offset);
  std::memcpy(out, bytes_.data() + offset, n);
  return static_cast<int64_t>(n);
}

const char* StreamStatusText(StreamStatus status) {
  switch (status) {
    case StreamStatus::kChunk:
      return "a chunk";
    case StreamStatus::kEnded:
      return "the end";
    case StreamStatus::kCutShort:
      return "the file is cut short";
    case StreamStatus::kDamaged:
      return "a damaged chunk";
    case StreamStatus::kReadFailed:
      return "a read failed";
  }
  return "?";
}

MovieStreamReader::MovieStreamReader(MovieFile* file, uint64_t offset, uint64_t size, ParseFunction parse,
                                     const ChunkState& chunk, MovieStreamInfo* info, uint32_t window,
                                     ChunkPredicate wanted)
    : file_(file), offset_(offset), parse_(parse), wanted_(wanted), chunk_(chunk) {
  const uint64_t file_size = file_ ? file_->Size() : 0;
  const uint64_t left = offset_ < file_size ? file_size - offset_ : 0;
  // A size that reaches past the file is clamped to what is left; a missing file counts as empty.
  size_ = size ? std::min(size, left) : left;
  window_.resize(std::max(window, kMinWindow));
  demux_.info = info;
  demux_.end_position = size_;
  demux_.max_chunk_bytes = static_cast<uint32_t>(window_.size());
  // With done_ set here, Next returns before it touches the null pointers.
  if (!file_ || !parse_ || !info) done_ = StreamStatus::kReadFailed;
}

// Moves the unread bytes to the front so the free room is in one piece: with 4096 bytes, start_
// 4000 and end_ 4096, 96 bytes move and 4000 are free. False means a full window, no bytes left or
// a failed read, and done_ changes only for the last.
bool MovieStreamReader::Fill() {
  if (start_ > 0) {
    std::memmove(window_.data(), window_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  const uint32_t room = static_cast<uint32_t>(window_.size()) - end_;
  const uint64_t left = size_ - read_;
  const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(room, left));
  if (want == 0) return false;
  const int64_t got = file_->Read(offset_ + read_, window_.data() + end_, want);
  if (got < 0) {
    done_ = StreamStatus::kReadFailed;
    return false;
  }
  if (got == 0) {
    // The file is shorter than it said when it was opened.
    size_ = read_;
    return false;
  }
  const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(got, want));
  end_ += n;
  read_ += n;
  return true;
}

StreamStatus MovieStreamReader::Next(MovieChunk* out) {
  while (done_ == StreamStatus::kChunk) {
    ChunkState before = chunk_;  // the state the payload was recorded in
    const int32_t kind = before.kind;
    uint32_t used = 0;
    const uint32_t available = end_ - start_;
    const ParseResult r =
        parse_(window_.data() + start_, available, nullptr, &demux_, nullptr, &chunk_, &used);
    if (r == ParseResult::NeedMoreData || (r == ParseResult::Consumed && used == 0)) {
      if (Fill()) continue;
      if (done_ != StreamStatus::kChunk) break;
      // Nothing more to read: an end between chunks is the container's end
      // only when nothing is left over.
      done_ = available == 0 && kind == kChunkNone ? StreamStatus::kEnded : StreamStatus::kCutShort;
      break;
    }
    if (used > available) {
      done_ = StreamStatus::kDamaged;
      break;
    }
    if (r == ParseResult::EndOfStream && used == 0 && demux_.position < demux_.end_position) {
      done_ = StreamStatus::kDamaged;  // the parser refused what it saw here
      break;
    }
    start_ += used;
    consumed_ += used;
    const bool payload = kind != kChunkNone && used > 0;
    // Noted before the payload goes out: the last chunk is still delivered, and the next call
    // reports the end.
    if (r == ParseResult::EndOfStream) done_ = StreamStatus::kEnded;
    // The predicate gets the copied state because it may reset it, which must not disturb the
    // parser's own. start_ has already moved on, so the payload begins at start_ - used.
    if (payload && (wanted_ == nullptr || wanted_(window_.data() + start_ - used, &before))) {
      out->kind = kind;
      out->bytes.assign(window_.data() + start_ - used, window_.data() + start_);
      return StreamStatus::kChunk;
    }
  }
  return done_;
}

}  // namespace qn::movie
