/*
 * Passes frame buffers round a cycle of four lists held under one mutex. A buffer leaves Empty
 * through TakeEmpty, is put on Sent To Decoder by the player, goes to Filled once its flags say it
 * is decoded, and returns through PutEmpty, by way of Sent To Renderer if the renderer still holds
 * it. Decoder jobs wait beside the lists and are released against returned buffers. The completion
 * record and the handshake are small condition-variable states on which the decode thread waits
 * for the main thread, and the timer picks between the sound's clock and a stopwatch.
 */
#include "media/movie/player/movie_frames.h"

#include <algorithm>

namespace qn::movie {

VideoRenderer::~VideoRenderer() = default;
VideoDecoder::~VideoDecoder() = default;
AlphaDecoder::~AlphaDecoder() = default;
VideoRenderableOperations::~VideoRenderableOperations() = default;

// ---------------------------------------------------------------- buffer manager

void VideoRenderableManager::ServeLocked(std::deque<QV::Jobs::JobHandle>* start) {
  // The caller holds mutex_ and starts the collected jobs after letting it go. Each job uses up
  // one owed buffer: with owed_ at 2 and three jobs queued, two leave and the third waits. Once
  // stopping_ is set the count no longer matters and the queue empties, so no job stays behind
  // waiting for a buffer.
  while (!jobs_.empty() && (owed_ > 0 || stopping_)) {
    if (owed_ > 0) --owed_;
    start->push_back(jobs_.front());
    jobs_.pop_front();
  }
}

namespace {
// Outside the lock: a released job may itself need the manager.
void StartJobs(const std::deque<QV::Jobs::JobHandle>& jobs) {
  for (const auto& job : jobs) job.Start();
}
}  // namespace

void VideoRenderableManager::PutEmpty(VideoRenderable* frame) {
  std::deque<QV::Jobs::JobHandle> start;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The buffer is on the list before a job is started, so a job that goes straight to TakeEmpty
    // can find it.
    empty_.push_back(frame);
    // A return that finds no job waiting is remembered, and the next QueueJob starts at once.
    // TakeEmpty leaves this count alone, so it can differ from the length of empty_.
    ++owed_;
    ServeLocked(&start);
    freed_.notify_all();
  }
  StartJobs(start);
}

VideoRenderable* VideoRenderableManager::TakeEmpty() {
  std::unique_lock<std::mutex> lock(mutex_);
  freed_.wait(lock, [&] { return stopping_ || !empty_.empty(); });
  // Tested before the list is read: after Stop the caller gets null even if free buffers remain.
  if (stopping_) return nullptr;
  VideoRenderable* f = empty_.front();
  empty_.pop_front();
  return f;
}

size_t VideoRenderableManager::EmptySize() {
  std::lock_guard<std::mutex> lock(mutex_);
  return empty_.size();
}

void VideoRenderableManager::InsertFilled(VideoRenderable* frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Buffers may arrive out of order, so the place is searched for. A number already present goes
  // after its equals: 5 put into 3, 5, 7 lands between the old 5 and the 7.
  auto at = std::upper_bound(
      filled_.begin(), filled_.end(), frame,
      [](VideoRenderable* a, VideoRenderable* b) { return a->frame_number < b->frame_number; });
  filled_.insert(at, frame);
}

VideoRenderable* VideoRenderableManager::FilledFront() { return FilledAt(0); }

VideoRenderable* VideoRenderableManager::FilledAt(size_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  return index < filled_.size() ? filled_[index] : nullptr;
}

VideoRenderable* VideoRenderableManager::RemoveFilledFront() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (filled_.empty()) return nullptr;
  VideoRenderable* f = filled_.front();
  filled_.pop_front();
  return f;
}

size_t VideoRenderableManager::FilledSize() {
  std::lock_guard<std::mutex> lock(mutex_);
  return filled_.size();
}

void VideoRenderableManager::AppendToRenderer(VideoRenderable* frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  to_renderer_.push_back(frame);
}

VideoRenderable* VideoRenderableManager::ToRendererFront() {
  std::lock_guard<std::mutex> lock(mutex_);
  return to_renderer_.empty() ? nullptr : to_renderer_.front();
}

VideoRenderable* VideoRenderableManager::RemoveToRendererFront() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (to_renderer_.empty()) return nullptr;
  VideoRenderable* f = to_renderer_.front();
  to_renderer_.pop_front();
  return f;
}

size_t VideoRenderableManager::ToRendererSize() {
  std::lock_guard<std::mutex> lock(mutex_);
  return to_renderer_.size();
}

void VideoRenderableManager::AppendToDecoder(VideoRenderable* frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  to_decoder_.push_back(frame);
}

size_t VideoRenderableManager::DecoderSize() {
  std::lock_guard<std::mutex> lock(mutex_);
  return to_decoder_.size();
}

VideoRenderable* VideoRenderableManager::FindDecoded(int32_t frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The flag is tested before the number. A reused buffer comes here with its flag cleared but its
  // old frame number still in place, and that number could otherwise match.
  for (VideoRenderable* f : to_decoder_)
    if (f->decoded.load(std::memory_order_acquire) && f->frame_number == frame) return f;
  return nullptr;
}

int32_t VideoRenderableManager::MoveDecodedToFilled(bool alpha) {
  std::lock_guard<std::mutex> lock(mutex_);
  // With frames 4 and 6 decoded and 5 still in work, 4 and 6 move and the answer is 6, so the
  // result does not promise that the lower numbers have arrived.
  int32_t highest = -1;
  for (auto it = to_decoder_.begin(); it != to_decoder_.end();) {
    VideoRenderable* f = *it;
    const bool done = f->decoded.load(std::memory_order_acquire) &&
                      (!alpha || f->alpha_decoded.load(std::memory_order_acquire));
    if (!done) {
      ++it;
      continue;
    }
    it = to_decoder_.erase(it);
    auto at = std::upper_bound(filled_.begin(), filled_.end(), f, [](VideoRenderable* a, VideoRenderable* b) {
      return a->frame_number < b->frame_number;
    });
    filled_.insert(at, f);
    highest = std::max(highest, f->frame_number);
  }
  return highest;
}

bool VideoRenderableManager::HasDecodedFrom(int32_t frame, bool alpha) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const VideoRenderable* f : filled_) {
    if (f->frame_number >= frame) return true;
  }
  for (const VideoRenderable* f : to_decoder_) {
    const bool done = f->decoded.load(std::memory_order_acquire) &&
                      (!alpha || f->alpha_decoded.load(std::memory_order_acquire));
    if (done && f->frame_number >= frame) return true;
  }
  return false;
}

void VideoRenderableManager::ApplyRepeatMarks() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The index is compared before it is lowered, so i runs from size - 1 down to 1 and i - 1 stays
  // valid; an empty list ends at once. Going from the back lets a number travel through a run of
  // marks. The marks stay set, and a second pass over the same list changes nothing.
  for (size_t i = filled_.size(); i-- > 1;)
    if (filled_[i]->repeat) filled_[i - 1]->frame_number = filled_[i]->frame_number;
}

void VideoRenderableManager::QueueJob(const QV::Jobs::JobHandle& job) {
  std::deque<QV::Jobs::JobHandle> start;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(job);
    ServeLocked(&start);
  }
  StartJobs(start);
}

void VideoRenderableManager::Stop() {
  std::deque<QV::Jobs::JobHandle> start;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Nothing here clears this flag again, so a stopped manager stays stopped.
    stopping_ = true;
    ServeLocked(&start);
    freed_.notify_all();
  }
  StartJobs(start);
}

bool VideoRenderableManager::Stopping() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopping_;
}

void VideoRenderableManager::ClearOwed() {
  std::lock_guard<std::mutex> lock(mutex_);
  owed_ = 0;
}

// ---------------------------------------------------------------- completion, handshake

void CompletionRecord::Set(bool* flag) {
  std::lock_guard<std::mutex> lock(mutex_);
  *flag = true;
  changed_.notify_all();
}
void CompletionRecord::Cancel() { Set(&cancelled_); }
void CompletionRecord::SetVideoDone() { Set(&video_); }
void CompletionRecord::SetAudioDone() { Set(&audio_); }
void CompletionRecord::SetDecodingDone() { Set(&decoding_); }
bool CompletionRecord::VideoDone() {
  std::lock_guard<std::mutex> lock(mutex_);
  return video_;
}
bool CompletionRecord::AudioDone() {
  std::lock_guard<std::mutex> lock(mutex_);
  return audio_;
}
bool CompletionRecord::DecodingDone() {
  std::lock_guard<std::mutex> lock(mutex_);
  return decoding_;
}
bool CompletionRecord::Complete() {
  std::lock_guard<std::mutex> lock(mutex_);
  return CompleteLocked();
}

bool CompletionRecord::WaitComplete(const std::atomic<int32_t>* state, int32_t abort_state) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!CompleteLocked()) {
    if (state && state->load() == abort_state) return false;
    // The state can change without a notification on this condition variable, so the wait is cut
    // into one-millisecond steps and the state is read again after each. With a null state only
    // completion ends the loop.
    changed_.wait_for(lock, std::chrono::milliseconds(1));
  }
  return true;
}

bool FrameBufferHandshake::RequestAndWait() {
  std::unique_lock<std::mutex> lock(mutex_);
  state_ = 1;
  changed_.notify_all();
  changed_.wait(lock, [&] { return state_ == 2 || cancelled_; });
  // A cancel outweighs an answer: if both arrived, the caller is still told false.
  return !cancelled_;
}

bool FrameBufferHandshake::Poll() {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_ == 1 && !cancelled_;
}

void FrameBufferHandshake::Done() {
  std::lock_guard<std::mutex> lock(mutex_);
  state_ = 2;
  changed_.notify_all();
}

void FrameBufferHandshake::Cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  cancelled_ = true;
  changed_.notify_all();
}

void FrameBufferHandshake::Reset() {
  // A cancel survives this, so a later RequestAndWait returns false without waiting for an answer.
  std::lock_guard<std::mutex> lock(mutex_);
  state_ = 0;
}

// ---------------------------------------------------------------- timer

void MovieTimer::StartStopwatch() {
  stopwatch_ = core::Stopwatch();
  stopwatch_.Start();
}

double MovieTimer::NowMs(MovieClockSource* source) {
  if (source) {
    const double t = source->PlayedTime();
    // Zero is a valid time, for sound that has not advanced yet; only a negative answer or a
    // missing source falls through to the stopwatch.
    if (t >= 0.0) return t;
  }
  return stopwatch_.GetElapsed();
}

}  // namespace qn::movie
