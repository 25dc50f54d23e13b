#include "media/movie/stream/stream_buffer.h"

#include <utility>

namespace qn::movie {

void MemoryStreamBuffer::Push(uint32_t entry_id, std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back(Entry{entry_id, std::move(bytes), {}});
}

uint32_t MemoryStreamBuffer::NextEntryId() {
  std::lock_guard<std::mutex> lock(mutex_);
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
