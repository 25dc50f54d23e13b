/*
 * Hands out payload blocks in order and takes them back by the address of the StreamBlock it gave
 * out. The file-system source keeps each locked chunk in one of a few fixed slots; the memory
 * source locks only the front of its queue and removes it on release.
 */
#include "media/movie/stream/stream_buffer.h"

#include <utility>

namespace qn::movie {

namespace fsb = core::filesystem;

uint32_t CoreStreamBuffer::NextEntryId() {
  return reader_ != nullptr ? fsb::StreamBuffer::GetCurrentEntry(reader_) : 0;
}

StreamBlock* CoreStreamBuffer::LockData() {
  if (reader_ == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  for (Locked& slot : locked_) {
    if (slot.chunk != nullptr) continue;
    fsb::StreamBufferChunk* chunk = fsb::StreamBuffer::LockChunk(reader_);
    // The slot is filled only after a chunk has arrived, so a failed lock leaves it free.
    if (chunk == nullptr) return nullptr;
    slot.chunk = chunk;
    slot.block.size = chunk->length;
    slot.block.data = chunk->data;
    return &slot.block;
  }
  return nullptr;
}

void CoreStreamBuffer::ReleaseData(StreamBlock* block) {
  if (block == nullptr) return;
  fsb::StreamBufferChunk* chunk = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Locked& slot : locked_) {
      // A foreign block or one released before matches no occupied slot, so chunk stays null and
      // nothing is released.
      if (slot.chunk == nullptr || &slot.block != block) continue;
      chunk = slot.chunk;
      slot = Locked{};
      break;
    }
  }
  // Outside our lock: releasing may refill the buffer and run its parsers here.
  if (chunk != nullptr) fsb::StreamBuffer::ReleaseChunk(reader_, chunk);
}

void MemoryStreamBuffer::Push(uint32_t entry_id, std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back(Entry{entry_id, std::move(bytes), {}});
}

uint32_t MemoryStreamBuffer::NextEntryId() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A locked entry stays at the front until its release, so the next one is then at index 1.
  const size_t next = locked_ ? 1 : 0;
  return queue_.size() > next ? queue_[next].id : 0;
}

StreamBlock* MemoryStreamBuffer::LockData() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (locked_ || queue_.empty()) return nullptr;
  Entry& e = queue_.front();
  e.block.size = static_cast<uint32_t>(e.bytes.size());
  e.block.data = e.bytes.data();
  locked_ = true;
  // The pointer stays valid while Push appends, because a deque does not move its elements on
  // push_back.
  return &e.block;
}

void MemoryStreamBuffer::ReleaseData(StreamBlock* block) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!locked_ || queue_.empty() || block != &queue_.front().block) return;
  queue_.pop_front();
  locked_ = false;
}

size_t MemoryStreamBuffer::Queued() {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size();
}

}  // namespace qn::movie
