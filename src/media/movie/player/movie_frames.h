// The movie player's frame buffers and the platform seams around them: the
// frame buffer record, the buffer manager that moves buffers between its
// lists (Empty, Filled sorted by frame, Sent To Decoder, Sent To Renderer)
// and the decoder jobs waiting for buffers, the completion record of a
// playback request, the frame-buffer handshake between the decode thread and
// the main thread, and the movie timer. The interfaces of the video renderer,
// the renderable operations and the video decoder are what the platform and
// the decoders implement.
//
// Threading: the manager's lock covers every list; the decode thread blocks
// in TakeEmpty, job threads fill buffers and mark them decoded (atomic), the
// main thread presents them. Bad input does not reach this layer.
#ifndef ZANVIL_MEDIA_MOVIE_PLAYER_MOVIE_FRAMES_H_
#define ZANVIL_MEDIA_MOVIE_PLAYER_MOVIE_FRAMES_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

#include "services/jobs/jobs.h"
#include "services/thread/stopwatch.h"

class IAllocator;

namespace qn::movie {

constexpr uint32_t kVideoRenderableMarker = 0x37047734u;

struct VideoRenderable {
  uint32_t upload_state = 0;  // 1: uploaded to the renderer's textures
  uint32_t marker = kVideoRenderableMarker;
  int32_t layout = 0;       // 1: one block holding Y, U, V and alpha
  uint8_t* planes[4] = {};  // Y, U, V, alpha
  uint32_t plane_sizes[4] = {};
  int32_t pitches[4] = {};
  int32_t plane_count = 0;
  int32_t width = 0, height = 0;
  int32_t output_format = 0, pixel_format = 0;
  int32_t frame_number = 0;
  std::atomic<int32_t> renderer_refs{0};
  std::atomic<uint8_t> decoded{0};
  std::atomic<uint8_t> alpha_decoded{0};
  uint8_t repeat = 0;
  uint8_t flip = 0;
  void* platform_frame = nullptr;
};

using FrameDoneFn = void (*)(VideoRenderable* frame, void* context);

class VideoRenderer {
 public:
  virtual ~VideoRenderer();
  virtual void Init(IAllocator* allocator, int32_t width, int32_t height) = 0;
  virtual void Reset() = 0;
  virtual int32_t PixelFormat(int32_t output_format) = 0;
  virtual void SetFrameDoneCallback(FrameDoneFn function, void* context) = 0;
  virtual void RenderFrame(VideoRenderable* frame) = 0;
};

class VideoRenderableOperations {
 public:
  virtual ~VideoRenderableOperations();
  virtual void Create(VideoRenderable* frame, int32_t width, int32_t height, int32_t output_format,
                      int32_t pixel_format, int32_t alpha_width, int32_t alpha_height) = 0;
  virtual void SetAllocator(IAllocator* allocator) = 0;
  virtual void Reset() = 0;
  virtual void DestroyFrame(VideoRenderable* frame) = 0;
  virtual void ReleaseFromDisplay(VideoRenderable* frame) = 0;
  virtual void Upload(VideoRenderable* frame) = 0;
};

class VideoRenderableManager;
class MovieEventLogger;

// Gives the decoder an empty frame buffer; null when the player stops.
using GetBufferFn = VideoRenderable* (*)(void* arg1, void* arg2);

// What the player hands a video decoder's registration.
struct VideoDecoderParams {
  void* allocator = nullptr;  // the registration's value
  int32_t width = 0, height = 0;
  int32_t output_format = 3;  // 4 with alpha, 3 without
  VideoRenderableManager* buffers = nullptr;
  int32_t no_jobs = 1;
  QV::Jobs::Manager* job_manager = nullptr;
  int32_t band_priority = 63;
  int32_t final_priority = 63;
  int32_t context_count = 0;
  MovieEventLogger* event_log = nullptr;
};

class VideoDecoder {
 public:
  virtual ~VideoDecoder();
  virtual bool Init(IAllocator* allocator, int32_t width, int32_t height) = 0;
  virtual void Release() = 0;
  virtual int32_t GetOutputFormat() = 0;
  virtual bool Decode(const uint8_t* data, uint32_t size, int32_t frame, GetBufferFn get_buffer, void* arg1,
                      void* arg2, QV::Jobs::JobHandle* caller_slot) = 0;
  virtual int32_t GetLastFrameNumber() = 0;
  virtual bool IsFlipped() = 0;
};

// Finds the decoded frame buffer of a frame number for the alpha decoder;
// null when none. Sets *flip_mismatch when the alpha picture must be turned
// upside down to match the video's.
using FindBufferFn = VideoRenderable* (*)(void* arg1, void* arg2, int32_t frame, uint8_t* flip_mismatch);

class AlphaDecoder {
 public:
  virtual ~AlphaDecoder();
  virtual bool Init(IAllocator* allocator, int32_t width, int32_t height) = 0;
  virtual void Release() = 0;
  virtual bool Decode(const uint8_t* data, uint32_t size, int32_t frame, FindBufferFn find_buffer, void* arg1,
                      void* arg2) = 0;
  virtual int32_t GetLastFrameNumber() = 0;
  virtual bool IsFlipped() = 0;
};

struct AlphaDecoderRegistration {
  size_t (*GetSize)();
  bool (*Accepts)(uint32_t codec_tag);
  bool (*Construct)(void* memory, const VideoDecoderParams* params);
  void* value;
};

struct VideoDecoderRegistration {
  size_t (*GetSize)();
  bool (*Accepts)(uint32_t codec_tag);
  bool (*Construct)(void* memory, const VideoDecoderParams* params);
  void* value;
};

class VideoRenderableManager {
 public:
  void PutEmpty(VideoRenderable* frame);
  // Waits while Empty is empty; null once the manager stops.
  VideoRenderable* TakeEmpty();
  size_t EmptySize();
  void InsertFilled(VideoRenderable* frame);
  VideoRenderable* FilledFront();
  VideoRenderable* FilledAt(size_t index);
  VideoRenderable* RemoveFilledFront();
  size_t FilledSize();
  void AppendToRenderer(VideoRenderable* frame);
  VideoRenderable* ToRendererFront();
  VideoRenderable* RemoveToRendererFront();
  size_t ToRendererSize();
  void AppendToDecoder(VideoRenderable* frame);
  size_t DecoderSize();
  // Finds in Sent To Decoder the decoded buffer of `frame`.
  VideoRenderable* FindDecoded(int32_t frame);
  // Moves decoded buffers (alpha-decoded too when `alpha`) from Sent To
  // Decoder into Filled; answers the highest frame number moved, or -1.
  int32_t MoveDecodedToFilled(bool alpha);
  // True when a frame numbered `frame` or later is decoded (filled, or
  // decoded and not yet moved there).
  bool HasDecodedFrom(int32_t frame, bool alpha);
  // A decoder marks a frame that repeats the picture before it: walking
  // Filled from the back, the buffer just before a marked one takes the
  // marked one's frame number, so the earlier picture stays up for it.
  void ApplyRepeatMarks();
  // A decoder job that may hand its picture over once a buffer has been
  // returned; started at once while buffers are owed or the manager stops.
  void QueueJob(const QV::Jobs::JobHandle& job);
  void Stop();
  bool Stopping();
  // Takes every buffer out, lists in the order Sent To Decoder, Sent To
  // Renderer, Empty, Filled; `from_decoder_or_unshown` tells whether it
  // still needs an upload before it is destroyed.
  template <typename Fn>
  void DrainAll(Fn fn);
  void ClearOwed();

 private:
  void ServeLocked(std::deque<QV::Jobs::JobHandle>* start);
  std::mutex mutex_;
  std::condition_variable freed_;
  std::deque<VideoRenderable*> empty_, filled_, to_decoder_, to_renderer_;
  std::deque<QV::Jobs::JobHandle> jobs_;
  int32_t owed_ = 0;
  bool stopping_ = false;
};

template <typename Fn>
void VideoRenderableManager::DrainAll(Fn fn) {
  std::deque<VideoRenderable*> d, r, e, f;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    d.swap(to_decoder_);
    r.swap(to_renderer_);
    e.swap(empty_);
    f.swap(filled_);
    owed_ = 0;
  }
  for (VideoRenderable* b : d) fn(b, true);
  for (VideoRenderable* b : r) fn(b, false);
  for (VideoRenderable* b : e) fn(b, false);
  for (VideoRenderable* b : f) fn(b, b->upload_state == 0);
}

// Per playback request: cancelled, or video, audio and decoding all done.
class CompletionRecord {
 public:
  void Cancel();
  void SetVideoDone();
  void SetAudioDone();
  void SetDecodingDone();
  bool VideoDone();
  bool AudioDone();
  bool DecodingDone();
  bool Complete();
  // Waits for completion; false when `abort` turned true first.
  bool WaitComplete(const std::atomic<int32_t>* state, int32_t abort_state);

 private:
  bool CompleteLocked() const { return cancelled_ || (video_ && audio_ && decoding_); }
  void Set(bool* flag);
  std::mutex mutex_;
  std::condition_variable changed_;
  bool cancelled_ = false, video_ = false, audio_ = false, decoding_ = false;
};

// The decode thread asks the main thread for frame buffers and waits.
class FrameBufferHandshake {
 public:
  // False when cancelled.
  bool RequestAndWait();
  bool Poll();
  void Done();
  void Cancel();
  void Reset();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int32_t state_ = 0;  // 0 none, 1 requested, 2 done
  bool cancelled_ = false;
};

// The movie clock: the audio renderer's played time when it has one, else a
// stopwatch started when the first frame is shown.
class MovieClockSource {
 public:
  virtual ~MovieClockSource() = default;
  virtual double PlayedTime() = 0;  // milliseconds; negative: none
};

class MovieTimer {
 public:
  void StartStopwatch();
  double NowMs(MovieClockSource* source);

 private:
  core::Stopwatch stopwatch_;
};

}  // namespace qn::movie

#endif  // ZANVIL_MEDIA_MOVIE_PLAYER_MOVIE_FRAMES_H_
