#include "media/movie/player/streamed_movie_file.h"

#include <algorithm>
#include <cstring>

#include "services/thread/thread.h"

namespace qn::movie {

namespace fsb = core::filesystem;

namespace {

// Every byte read becomes a chunk: the container's parser runs later, on the
// decode thread, over the bytes Read copies out. word1 is the largest chunk.
int32_t WholeReads(const uint8_t*, uint32_t available, uint32_t, void*, uintptr_t word1, uintptr_t,
                   uint32_t* length) {
  if (available == 0) return 0;
  *length = std::min<uint32_t>(available, static_cast<uint32_t>(word1));
  return 1;
}

}  // namespace

StreamedMovieFile::StreamedMovieFile(fsb::File* file, uint32_t areaBytes, CloseFn close)
    : file_(file), close_(close), area_bytes_(std::max(areaBytes, kMinArea)) {}

StreamedMovieFile::~StreamedMovieFile() {
  // The buffer waits for its read in flight; only then may the file close.
  Drop();
  if (close_ != nullptr && file_ != nullptr) close_(file_);
}

uint64_t StreamedMovieFile::Size() const { return file_ != nullptr ? file_->size : 0; }

void StreamedMovieFile::Drop() {
  if (reader_ == nullptr) return;
  if (held_ != nullptr) fsb::StreamBuffer::ReleaseChunk(reader_, held_);
  held_ = nullptr;
  fsb::StreamBuffer::Destroy(reader_);
  reader_ = nullptr;
  entry_ = 0;
}

void StreamedMovieFile::Queue(uint64_t offset) {
  Drop();
  if (!area_) area_.reset(new uint8_t[area_bytes_]);
  reader_ = fsb::StreamBuffer::Make(area_.get(), area_bytes_, 0);
  if (reader_ == nullptr) return;
  fsb::StreamBuffer::AddParser(reader_, fsb::StreamBuffer::GetReadSize(reader_), 0, 1);
  entry_ = fsb::StreamBuffer::QueueFile(reader_, file_, offset, &WholeReads, nullptr);
  next_offset_ = offset;
  held_offset_ = offset;
  ++queued_;
}

fsb::StreamBufferChunk* StreamedMovieFile::WaitForChunk() {
  for (;;) {
    if (fsb::StreamBufferChunk* chunk = fsb::StreamBuffer::LockChunk(reader_)) return chunk;
    const int32_t state = fsb::StreamBuffer::GetEntryState(reader_, entry_);
    // A source's chunks are cut before it is marked finished: once it is,
    // whatever is left is already waiting.
    if (state != fsb::kEntryQueued && state != fsb::kEntryActive)
      return fsb::StreamBuffer::LockChunk(reader_);
    core::ThreadSleep(1);
  }
}

int64_t StreamedMovieFile::Read(uint64_t offset, uint8_t* out, uint32_t bytes) {
  if (file_ == nullptr || offset >= Size() || bytes == 0) return 0;
  if (reader_ == nullptr || entry_ == 0 || offset < (held_ != nullptr ? held_offset_ : next_offset_) ||
      offset > next_offset_ + area_bytes_) {
    Queue(offset);
    if (reader_ == nullptr || entry_ == 0) return -1;
  }
  for (;;) {
    if (held_ != nullptr && offset < held_offset_ + held_->length) {
      const uint64_t at = offset - held_offset_;
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(bytes, held_->length - at));
      std::memcpy(out, held_->data + at, n);
      return n;
    }
    if (held_ != nullptr) {
      fsb::StreamBuffer::ReleaseChunk(reader_, held_);
      held_ = nullptr;
    }
    fsb::StreamBufferChunk* chunk = WaitForChunk();
    // The reads stopped before the end of the file.
    if (chunk == nullptr) return -1;
    held_ = chunk;
    held_offset_ = next_offset_;
    next_offset_ += chunk->length;
    through_ += chunk->length;
  }
}

}  // namespace qn::movie
