// The movie player: plays a queue of playback requests. One decode thread
// ("MoviePlayer2 Decode Thread") reads each request's movie, tells its
// container apart (by extension, else by its first bytes), cuts it into
// video, audio and subtitle chunks, builds the decoders and the audio
// renderer from the registries, asks the main thread for frame buffers and
// decodes the video chunks into them; the main thread's Update chooses by
// the movie clock which decoded frame to show, drops late ones and hands the
// current one to the video renderer; IsFinished tells when the queue has
// played out.
//
// Threading: Play, Stop, Update and IsFinished on the main thread; the
// decode thread, the decoders' job threads and the sound engine meet it
// through the locks named in the .cpp. The game's files come off the drive
// through a file-system stream buffer of the stream buffer's size (sound and
// subtitle files through smaller ones), never read whole (a separate sound
// or subtitle file is read whole at set-up when the request asks for
// preloading). Bad
// input: a request whose file cannot be read, whose container is unknown,
// that holds no video or whose codec no registration accepts moves to the
// failed list (at most 10 kept) with a line naming the file, and the next
// request is taken; a movie cut short or damaged plays up to the damage and
// ends there, with a line naming the file. A player built without an allocator
// refuses everything.
#ifndef ZANVIL_MEDIA_MOVIE_PLAYER_MOVIE_PLAYER2_H_
#define ZANVIL_MEDIA_MOVIE_PLAYER_MOVIE_PLAYER2_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/movie/audio/audio_decoder.h"
#include "media/movie/container/movie_stream_reader.h"
#include "media/movie/player/movie_audio.h"
#include "media/movie/player/movie_event_log.h"
#include "media/movie/player/movie_frames.h"
#include "services/thread/thread.h"

class IAllocator;

namespace qn::movie {

class SubtitleDecoder;
struct SubtitleInfo;

// Receives each user-data chunk of a movie on the decode thread.
using UserDataFn = void (*)(const uint8_t* data, uint32_t size, void* context);

struct PlaybackRequest {
  const char* movie_path = nullptr;
  uint64_t movie_offset = 0;
  uint64_t movie_size = 0;    // 0: to the end of the file
  uint8_t preload_movie = 0;  // read the whole movie into memory before it plays
  uint8_t no_audio = 0;
  // A separate sound file in the native format (null: the movie's own sound).
  const char* audio_path = nullptr;
  uint64_t audio_offset = 0, audio_size = 0;
  uint8_t preload_audio = 1;             // read the whole sound file at set-up
  const char* audio_language = nullptr;  // two letters choosing the audio track
  // A separate subtitle file in the native format (null: the movie's own).
  const char* subtitle_path = nullptr;
  uint64_t subtitle_offset = 0, subtitle_size = 0;
  // Four characters tagging the user-data chunks, handed to the callback.
  const char* user_data_tag = nullptr;
  UserDataFn user_data = nullptr;
  void* user_data_context = nullptr;
  // Play again and again until Stop; a sound longer than the pictures holds
  // the last picture (padding) before each repeat.
  uint8_t loop = 0;
};

// Opens a file for the player's streaming reads; null when it cannot be
// opened. The default opens through the game's file system and reads through
// a stream buffer (StreamedMovieFile).
using MovieFileOpener = std::unique_ptr<MovieFile> (*)(const char* path);

// The padding of a looping request, in whole frames, with the fraction of a
// frame carried to the next round (`carried` in and out).
int32_t LoopPadding(float audio_seconds, int32_t frame_count, float frames_per_second, float* carried);

class SubtitleRenderer {
 public:
  virtual ~SubtitleRenderer() = default;
  virtual void Init(IAllocator* allocator, int32_t width, int32_t height) = 0;
  virtual void Show(const SubtitleInfo& info) = 0;
};

namespace qn_movie_internal {
struct Request;
}

class MoviePlayer2 {
 public:
  enum State : int32_t { kIdle = 0, kRunning = 1, kStopping = 3, kFailed = 4 };
  static constexpr int32_t kMaxFailed = 10;

  explicit MoviePlayer2(IAllocator* allocator);
  ~MoviePlayer2();
  MoviePlayer2(const MoviePlayer2&) = delete;
  MoviePlayer2& operator=(const MoviePlayer2&) = delete;

  // Setters do nothing once the player has failed or runs.
  void AddVideoDecoder(const VideoDecoderRegistration& registration);
  void AddAudioDecoder(const DecoderRegistration& registration);
  // Decoders of a movie's second (transparency) stream; a movie whose alpha
  // codec none accepts plays without transparency.
  void AddAlphaDecoder(const AlphaDecoderRegistration& registration);
  void AddAudioRenderer(const AudioRendererRegistration& registration);
  void SetVideoRenderer(VideoRenderer* renderer);
  void SetRenderableOperations(VideoRenderableOperations* operations);
  void SetSubtitleRenderer(SubtitleRenderer* renderer);
  void SetDecodeThreadProcessor(int32_t processor);
  void SetFrameBufferCount(int32_t count);
  void SetDecoderJobs(QV::Jobs::Manager* manager, int32_t band_priority, int32_t final_priority,
                      int32_t contexts);
  void SetStreamBufferSize(uint32_t bytes);
  void SetFileOpener(MovieFileOpener opener);
  void SetEventLog(MovieEventLogger* log);
  void SetVolume(float volume);

  // Queues the request; starts the decode thread on the first. Answers the
  // request id, or -1 when the player has failed or stops.
  int32_t Play(const PlaybackRequest& request);
  // Ends the decode thread and releases the frame buffers.
  void Stop();
  // Main thread, once per rendered frame: the request id of the frame drawn, or 0.
  int32_t Update();
  bool IsFinished();
  // Main thread: true while the frame due `ahead_ms` from now (or the first
  // frame, before the playback starts) is not decoded yet, and while a
  // request is still being set up on the decode thread before it. A game
  // clock that waits for it shows every frame, however slow the decoding,
  // and starts the movie at the same game time.
  bool WaitsForFrame(double ahead_ms);
  // The frame on show, or null.
  VideoRenderable* CurrentFrame() const { return current_frame_; }
  int32_t CurrentFrameNumber() const { return current_frame_ ? current_frame_->frame_number : 0; }

  State GetState() const { return static_cast<State>(state_.load()); }
  int32_t FailedCount();
  // Distinct frames drawn since construction, and the frames of the
  // request now playing (for reports).
  int32_t FramesShown() const { return frames_shown_; }
  int32_t TotalFrames();
  // The movie now playing ended before its last frame: the file is cut
  // short of the frames its header gives, or damaged.
  bool EndedEarly();
  static void FrameConsumed(VideoRenderable* frame, void* player);
  VideoRenderableManager& FrameBuffers() { return buffers_; }

  // Container of a request by path and first bytes: 1 native chunked, 2 AVI,
  // 3 FLV, 0 unknown.
  static int32_t DetectContainer(const char* path, const uint8_t* head, size_t size);

 private:
  // A queued request the decode thread is setting up (file, decoders,
  // frame buffers) with no other request on screen; false while it waits
  // for the main thread to make its frame buffers.
  bool SettingUp();
  using Request = qn_movie_internal::Request;
  // The request playing, its frame count and rate, and whether it was cut
  // short, read together under the player's lock.
  struct Playing {
    Request* request;
    int32_t total;
    float rate;
    bool cut_short;
  };
  Playing ReadPlaying();
  // The movie's clock (its sound's, or the stopwatch), in milliseconds.
  double MovieNowMs();
  void DecodeThread();
  bool SetUp(Request* r);
  std::unique_ptr<MovieFile> Open(const char* path, uint32_t area_bytes);
  bool OpenStreams(Request* r);
  void Pump(Request* r);
  void PumpSideStreams(Request* r, bool all);
  void DecodeRequest(Request* r);
  void Fail(Request* r, const char* why);
  void EndThread();
  void CreateFrameBuffers();
  void ReleaseFrameBuffers();
  void Present();
  void DestroyRequest(Request* r);
  void DestroyVideoDecoder();
  void DestroyAudio();
  void DestroySubtitles();
  static VideoRenderable* GetBuffer(void* player, void* chunk);
  static VideoRenderable* FindBuffer(void* player, void* unused, int32_t frame, uint8_t* flip_mismatch);
  void DestroyAlphaDecoder();
  void DecodeAlpha(Request* r, int32_t frame);
  void ReleaseChunk(const void* chunk);
  static void AudioEnded(void* player);
  static void SupplyPcm(void* player, PcmRequest* request);
  void* Allocate(size_t size, const char* name);
  void Free(void* block);

  IAllocator* allocator_;
  std::atomic<int32_t> state_{kIdle};
  int32_t next_id_ = 0;
  std::mutex player_lock_;  // lists, current request, frame counters
  std::condition_variable requests_;
  std::deque<Request*> play_list_;
  std::deque<Request*> failed_;
  std::vector<VideoDecoderRegistration> video_registry_;
  std::vector<DecoderRegistration> audio_registry_;
  std::vector<AudioRendererRegistration> renderer_registry_;
  std::vector<AlphaDecoderRegistration> alpha_registry_;
  AlphaDecoder* alpha_decoder_ = nullptr;
  std::atomic<bool> with_alpha_{false};
  std::atomic<int32_t> published_alpha_width_{0}, published_alpha_height_{0};
  std::mutex renderer_lock_;  // the audio renderer and the clock source
  Request* current_ = nullptr;
  Request* previous_ = nullptr;
  VideoRenderer* video_renderer_ = nullptr;
  VideoRenderableOperations* operations_ = nullptr;
  SubtitleRenderer* subtitle_renderer_ = nullptr;
  VideoRenderableManager buffers_;
  std::vector<VideoRenderable*> all_buffers_;
  FrameBufferHandshake handshake_;
  int32_t buffer_count_ = 6;
  VideoRenderable* current_frame_ = nullptr;
  VideoDecoder* video_decoder_ = nullptr;
  AudioDecoder* audio_decoder_ = nullptr;
  AudioRenderer* audio_renderer_ = nullptr;
  SubtitleDecoder* subtitle_decoder_ = nullptr;
  SubtitleInfo* subtitle_info_;  // what the subtitle decoder keeps between frames
  uint32_t video_codec_ = 0;
  int32_t video_width_ = 0, video_height_ = 0;
  float video_rate_ = 0;
  std::atomic<int32_t> published_width_{0}, published_height_{0};
  int32_t total_frames_ = 0;
  bool ended_early_ = false;
  int32_t frames_decoded_ = 0;
  float frame_rate_ = 0;
  double start_offset_ = 0;
  MovieTimer timer_;
  MovieEventLogger* event_log_ = nullptr;
  int32_t processor_ = -1;
  QV::Jobs::Manager* job_manager_ = nullptr;
  int32_t band_priority_ = 63, final_priority_ = 63, contexts_ = 0;
  uint32_t stream_buffer_size_ = 0x400000;
  std::atomic<bool> audio_ended_{false};
  std::atomic<uint8_t> flip_{0};
  bool buffers_created_ = false;
  float volume_ = 1.0f;
  MovieFileOpener opener_ = nullptr;
  // Video chunks the decoder may still read (the job decoder reads them after
  // Decode has returned); each goes when its picture asks for a buffer, the
  // rest when the decoder goes.
  std::mutex chunks_lock_;
  std::vector<std::unique_ptr<std::vector<uint8_t>>> in_flight_;
  float carried_ = 0;  // the loop padding's fraction carried between rounds
  core::Thread thread_;
  bool thread_started_ = false;
  int32_t frames_shown_ = 0;
  int32_t last_drawn_ = -1;
};

}  // namespace qn::movie

#endif  // ZANVIL_MEDIA_MOVIE_PLAYER_MOVIE_PLAYER2_H_
