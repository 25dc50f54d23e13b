/*
 * Plays queued movies with one decode thread and a main thread that calls Update. Play queues a
 * request; the decode thread opens its streams, builds decoders, asks the main thread for frame
 * buffers through the handshake, and then feeds video payloads to the decoder. Update creates
 * those buffers, picks the picture due by the movie clock, draws it and gives used buffers back.
 * player_lock_ covers the play list, the current request and the frame counters, renderer_lock_
 * the audio renderer and subtitle decoder, and chunks_lock_ the payloads being decoded. Settings
 * must be made before the first Play, and Stop joins the thread before the buffers are freed.
 */
#include "media/movie/player/movie_player2.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>
#include <thread>

#include "framework/memory/allocator.h"
#include "media/movie/container/movie_container.h"
#include "media/movie/player/streamed_movie_file.h"
#include "media/movie/stream/stream_buffer.h"
#include "media/movie/subtitle/subtitle_decoder.h"
#include "services/core/print.h"
#include "services/fs/game_filesys.h"

namespace qn::movie {

namespace qn_movie_internal {

// The decode thread fills and consumes the streams here, while the main thread reads loop, cycle
// and completion and sets started. It is built in memory from the player's allocator, so it must
// be ended through DestroyRequest and not with delete.
struct Request {
  int32_t id = 0;
  std::string path, audio_path, subtitle_path;
  uint64_t offset = 0, size = 0;
  uint64_t audio_offset = 0, audio_size = 0;
  uint64_t subtitle_offset = 0, subtitle_size = 0;
  uint8_t no_audio = 0;
  uint8_t preload_movie = 0;
  uint8_t preload_audio = 1;
  // Atomic because the decode thread clears it when a round cannot be repeated, while Update and
  // WaitsForFrame read it on their side.
  std::atomic<uint8_t> loop{0};
  // Frames of one round and its padding: the subtitle of a looping
  // request's frame is that of the frame number modulo this.
  std::atomic<int32_t> cycle{0};
  char language[3] = {};
  // Four characters of the tag and a terminating zero.
  char user_tag[5] = {};
  UserDataFn user_data = nullptr;
  void* user_context = nullptr;
  ParseFunction parse = nullptr;
  // The streams of the round now being decoded.
  std::unique_ptr<MovieFile> movie_file, audio_file, subtitle_file;
  // The readers hold raw pointers to the files above. Being declared later, they are destroyed
  // first.
  std::unique_ptr<MovieStreamReader> movie, audio_reader;
  // kChunk means that more may be read; another value ends the loops that call Pump.
  StreamStatus movie_end = StreamStatus::kChunk;
  std::deque<std::vector<uint8_t>> video;  // video payloads read ahead of decoding
  std::deque<std::vector<uint8_t>> alpha;  // alpha payloads, one a frame
  bool alpha_wanted = true;                // until set-up knows there is no alpha decoder
  int32_t video_chunks = 0;                // video payloads read this round
  MemoryStreamBuffer audio;
  MemoryStreamBuffer subtitles;
  bool has_subtitles = false;
  MovieStreamInfo info;
  MovieStreamInfo audio_info;     // of the separate sound file
  MovieStreamInfo subtitle_info;  // of the separate subtitle file
  int32_t padding = 0;            // frames held before the next round
  CompletionRecord completion;
  // Set by Update when the first picture is about to be drawn. Stop reads it to know whether the
  // audio renderer was started.
  bool started = false;
};

}  // namespace qn_movie_internal

namespace {

EventTag g_decode_tag("  MovieDecoder::VideoDecodeThreadFcn: Decode: ");

// Frames of a movie whose header gives no count: the end of its stream decides.
constexpr int32_t kUnknownFrames = 1 << 28;
constexpr uint32_t kAudioStreamBytes = 0x20000;
// A movie asked to be read into memory whole may not be larger than this.
constexpr uint64_t kMaxPreloadBytes = 256ull << 20;
constexpr uint32_t kSubtitleStreamBytes = 0x4000;

// The game's movies come off the drive through a stream buffer of their
// own, read ahead on the drive's worker while the decode thread parses.
std::unique_ptr<MovieFile> OpenThroughGameFiles(const char* path, uint32_t area_bytes) {
  core::filesystem::File* file = SAS::OpenFileBlocking(path);
  if (!file) return nullptr;
  return std::make_unique<StreamedMovieFile>(file, area_bytes, &SAS::CloseFileBlocking);
}

// Only the letters of s are lowered, so ext must be given in lower case: "INTRO.AVI" matches
// ".avi".
bool EndsWithNoCase(const std::string& s, const char* ext) {
  const size_t n = std::strlen(ext);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = s[s.size() - n + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != ext[i]) return false;
  }
  return true;
}

}  // namespace

MoviePlayer2::MoviePlayer2(IAllocator* allocator)
    : allocator_(allocator), subtitle_info_(new SubtitleInfo()) {
  // Without an allocator the player stays failed: the guarded setters do nothing, Play answers -1
  // and Stop returns at once.
  if (!allocator_) state_.store(kFailed);
}

MoviePlayer2::~MoviePlayer2() {
  // The thread must have ended before the requests go, since it reads their streams until then.
  Stop();
  DestroyRequest(current_);
  if (previous_ != current_) DestroyRequest(previous_);
  for (Request* r : play_list_) DestroyRequest(r);
  for (Request* r : failed_) DestroyRequest(r);
  if (event_log_) event_log_->WriteReport();
  delete subtitle_info_;
}

void* MoviePlayer2::Allocate(size_t size, const char* name) {
  return allocator_->Alloc(size, name, 1, 16, 0);
}
void MoviePlayer2::Free(void* block) {
  if (block) allocator_->Free(block, 0);
}

// The first Play leaves kIdle, and from then on these setters return without a word. The decode
// thread can therefore read the settings without a lock.
#define QN_MOVIE_SETTER_GUARD \
  if (state_.load() != kIdle) return

void MoviePlayer2::AddVideoDecoder(const VideoDecoderRegistration& registration) {
  QN_MOVIE_SETTER_GUARD;
  video_registry_.push_back(registration);
}
void MoviePlayer2::AddAudioDecoder(const DecoderRegistration& registration) {
  QN_MOVIE_SETTER_GUARD;
  audio_registry_.push_back(registration);
}
void MoviePlayer2::AddAlphaDecoder(const AlphaDecoderRegistration& registration) {
  QN_MOVIE_SETTER_GUARD;
  alpha_registry_.push_back(registration);
}
void MoviePlayer2::AddAudioRenderer(const AudioRendererRegistration& registration) {
  QN_MOVIE_SETTER_GUARD;
  renderer_registry_.push_back(registration);
}
void MoviePlayer2::SetVideoRenderer(VideoRenderer* renderer) {
  QN_MOVIE_SETTER_GUARD;
  video_renderer_ = renderer;
  // The renderer has to report frames back through this callback. FrameConsumed drops the
  // reference Present took, and without it a replaced frame would stay in Sent To Renderer and its
  // buffer would not be reused.
  if (renderer) renderer->SetFrameDoneCallback(&FrameConsumed, this);
}
void MoviePlayer2::SetRenderableOperations(VideoRenderableOperations* operations) {
  QN_MOVIE_SETTER_GUARD;
  operations_ = operations;
}
void MoviePlayer2::SetSubtitleRenderer(SubtitleRenderer* renderer) {
  QN_MOVIE_SETTER_GUARD;
  subtitle_renderer_ = renderer;
}
void MoviePlayer2::SetDecodeThreadProcessor(int32_t processor) {
  QN_MOVIE_SETTER_GUARD;
  processor_ = processor;
}
void MoviePlayer2::SetFrameBufferCount(int32_t count) {
  QN_MOVIE_SETTER_GUARD;
  // The picture on show keeps its buffer in Filled, so a second one is needed for the next to be
  // decoded. A count of 1 becomes 2, and 40 becomes 32.
  buffer_count_ = std::clamp(count, 2, 32);
}
void MoviePlayer2::SetDecoderJobs(QV::Jobs::Manager* manager, int32_t band_priority, int32_t final_priority,
                                  int32_t contexts) {
  QN_MOVIE_SETTER_GUARD;
  job_manager_ = manager;
  band_priority_ = band_priority;
  final_priority_ = final_priority;
  contexts_ = contexts;
}
void MoviePlayer2::SetStreamBufferSize(uint32_t bytes) {
  QN_MOVIE_SETTER_GUARD;
  stream_buffer_size_ = bytes;
}
void MoviePlayer2::SetFileOpener(MovieFileOpener opener) {
  QN_MOVIE_SETTER_GUARD;
  opener_ = opener;
}
void MoviePlayer2::SetEventLog(MovieEventLogger* log) {
  QN_MOVIE_SETTER_GUARD;
  event_log_ = log;
}
// Unguarded: the value is stored at any time and handed over when SetUp makes an audio renderer.
void MoviePlayer2::SetVolume(float volume) { volume_ = volume; }

// The extension wins over the contents: a path ending in ".avi" gives 2 whatever its first bytes
// are. The bytes decide for other names, and each test checks the size first, so a short or unread
// head is not read past its end. OpenStreams maps 1, 2 and 3 to the chunked, AVI and FLV parsers;
// 0 means unknown.
int32_t MoviePlayer2::DetectContainer(const char* path, const uint8_t* head, size_t size) {
  const std::string p = path ? path : "";
  if (EndsWithNoCase(p, ".avi")) return 2;
  if (EndsWithNoCase(p, ".vp6") || EndsWithNoCase(p, ".mpv")) return 1;
  if (EndsWithNoCase(p, ".flv")) return 3;
  if (size >= 4 && (std::memcmp(head, "MVhd", 4) == 0 || std::memcmp(head, "SCHl", 4) == 0)) return 1;
  if (size >= 2 && head[0] == 'S' && head[1] == 'T') return 1;
  if (size >= 4 && std::memcmp(head, "RIFF", 4) == 0) return 2;
  ChunkState fresh;
  if (size >= 4 && IsFlvSyncPoint(head, &fresh)) return 3;
  return 0;
}

// Answers the new request's id, or -1 when the player has failed, is stopping or gets no path. The
// strings are copied, so the caller may free them afterwards, but user_data_context is kept as a
// pointer and must outlive the request.
int32_t MoviePlayer2::Play(const PlaybackRequest& request) {
  const int32_t state = state_.load();
  if (state == kFailed || state == kStopping || !request.movie_path) return -1;
  auto* r = new (Allocate(sizeof(Request), "QNMovie PlaybackRequest Object")) Request();
  r->path = request.movie_path;
  r->offset = request.movie_offset;
  r->size = request.movie_size;
  r->no_audio = request.no_audio;
  r->preload_movie = request.preload_movie;
  r->audio_path = request.audio_path ? request.audio_path : "";
  r->audio_offset = request.audio_offset;
  r->audio_size = request.audio_size;
  r->preload_audio = request.preload_audio;
  r->subtitle_path = request.subtitle_path ? request.subtitle_path : "";
  r->subtitle_offset = request.subtitle_offset;
  r->subtitle_size = request.subtitle_size;
  r->loop = request.loop;
  if (request.user_data_tag && request.user_data) {
    // At most four bytes are copied into a zeroed array of five, so the tag stays terminated even
    // when it fills all four places.
    std::strncpy(r->user_tag, request.user_data_tag, 4);
    r->user_data = request.user_data;
    r->user_context = request.user_data_context;
  }
  if (request.audio_language) {
    r->language[0] = request.audio_language[0];
    // The second letter is read only if the first is not the terminator, which keeps an empty
    // string from being read past its end.
    r->language[1] = r->language[0] ? request.audio_language[1] : 0;
  }
  {
    std::lock_guard<std::mutex> lock(player_lock_);
    r->id = next_id_++;
    play_list_.push_back(r);
  }
  requests_.notify_all();
  // The first request is already queued when the thread starts, so the thread finds it without
  // waiting. Later calls skip this block and rely on the notification above.
  if (state_.load() == kIdle) {
    state_.store(kRunning);
    core::ThreadParameters params;
    params.processor = processor_;
    params.name = "MoviePlayer2 Decode Thread";
    thread_.Begin(
        [](void* self) -> int32_t {
          static_cast<MoviePlayer2*>(self)->DecodeThread();
          return 0;
        },
        this, &params);
    thread_started_ = true;
  }
  return r->id;
}

void MoviePlayer2::DestroyRequest(Request* r) {
  if (!r) return;
  // Counterpart of the placement new in Play: the destructor runs by hand, then the block returns
  // to the allocator.
  r->~Request();
  Free(r);
}

// ---------------------------------------------------------------- decode thread

int32_t LoopPadding(float audio_seconds, int32_t frame_count, float frames_per_second, float* carried) {
  // Works out how many frames the last picture must be held so that a round lasts as long as its
  // sound, carrying the rounding error forward. With 10.08 s at 30 frames a second and 300 frames
  // the sound is 2.4 frames longer: padding is 2 and -0.4 is carried. The next round is short by
  // 2.8, gets 3 and carries 0.2, so the error does not add up over many rounds.
  const float shortfall = audio_seconds * frames_per_second - static_cast<float>(frame_count) - *carried;
  if (shortfall <= 0.0f) {
    *carried = 0.0f;
    return 0;
  }
  *carried = -shortfall;
  // Half a frame or less gives no padding yet but stays carried. A shortfall of 0.4 a round gives
  // 0 first, then 0.8 and so a padding of 1.
  if (shortfall <= 0.5f) return 0;
  const int32_t padding = static_cast<int32_t>(std::floor(shortfall + 0.5f));
  *carried = static_cast<float>(padding) - shortfall;
  return padding;
}

void MoviePlayer2::Fail(Request* r, const char* why) {
  Plim::PrintChannel(Plim::kPrintChAlert, "movie player: %s cannot be played: %s\n", r->path.c_str(), why);
}

// Each pass handles either another round of a looping request or the next one on the play list. A
// request that cannot be set up goes to failed_ and the loop carries on with the one after it.
void MoviePlayer2::DecodeThread() {
  while (state_.load() != kStopping) {
    Request* r = nullptr;
    bool again = false;
    {
      std::unique_lock<std::mutex> lock(player_lock_);
      // A looping request comes before the play list, so queued movies wait until its loop flag is
      // cleared.
      if (current_ && current_->loop) {
        r = current_;
        again = true;
      } else {
        requests_.wait(lock, [&] { return state_.load() == kStopping || !play_list_.empty(); });
        if (state_.load() == kStopping) break;
        // The request is only looked at here and stays on the list until SetUp is over. SettingUp
        // relies on that to see that a movie is being opened.
        r = play_list_.front();
      }
    }
    if (again) {
      // Another round of the same request: its streams start over, its
      // decoders and frame buffers stay, and the last picture stays up for
      // the padding while the sound of the round before ends.
      if (!OpenStreams(r)) {
        // With the flag cleared the next pass turns to the play list instead of trying the same
        // files again.
        r->loop = 0;
        continue;
      }
      // OpenStreams turns this on because a first set-up does not yet know its decoders. In a
      // later round they are known, so alpha payloads gathered on the way can go.
      r->alpha_wanted = alpha_decoder_ != nullptr;
      if (!r->alpha_wanted) r->alpha.clear();
      {
        std::lock_guard<std::mutex> lock(player_lock_);
        // Frame numbers run on across rounds and skip the padding. With 300 frames and a padding
        // of 2, the second round starts at 302 and the total becomes 602. No picture carries 300
        // or 301, so 299 stays up until 302 is due.
        frames_decoded_ = total_frames_ + r->padding;
        total_frames_ = frames_decoded_ + (r->info.frame_count > 0 ? r->info.frame_count : kUnknownFrames);
      }
      {
        std::lock_guard<std::mutex> lock(renderer_lock_);
        const MovieStreamInfo& sound = r->audio_path.empty() ? r->info : r->audio_info;
        if (audio_renderer_) audio_renderer_->AddFrames(sound.total_sample_frames);
      }
      if (r->loop && audio_renderer_) {
        const MovieStreamInfo& sound = r->audio_path.empty() ? r->info : r->audio_info;
        r->padding = LoopPadding(sound.duration, r->info.frame_count, r->info.frames_per_second, &carried_);
      }
      r->cycle.store(r->info.frame_count + r->padding);
      DecodeRequest(r);
      continue;
    }
    if (!SetUp(r)) {
      std::lock_guard<std::mutex> lock(player_lock_);
      play_list_.erase(std::find(play_list_.begin(), play_list_.end(), r));
      // The list is held to kMaxFailed entries: when it is full its last entry gives way, and
      // FailedCount stays at that limit.
      if (static_cast<int32_t>(failed_.size()) >= kMaxFailed) {
        DestroyRequest(failed_.back());
        failed_.pop_back();
      }
      failed_.push_back(r);
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(player_lock_);
      // These fields change under one hold of the lock because ReadPlaying copies them together; a
      // new request with the old total or rate would give a wrong due frame.
      frames_decoded_ = 0;
      total_frames_ = r->info.frame_count > 0 ? r->info.frame_count : kUnknownFrames;
      ended_early_ = false;
      frame_rate_ = r->info.frames_per_second;
      // The old request is kept, not destroyed, since Update may still be using the pointer it
      // took from current_. The next SetUp frees it.
      previous_ = current_;
      current_ = r;
      play_list_.erase(std::find(play_list_.begin(), play_list_.end(), r));
    }
    DecodeRequest(r);
  }
  EndThread();
}

std::unique_ptr<MovieFile> MoviePlayer2::Open(const char* path, uint32_t area_bytes) {
  // A custom opener gets the path alone; area_bytes matters just for the default one.
  return opener_ ? opener_(path) : OpenThroughGameFiles(path, area_bytes);
}

// Used for the first round and for each later one, so it puts the per-round fields back to their
// start. On failure it has printed the reason and answers false. On success the size and frame
// rate are known, and the payloads met before the header was complete are waiting in the queues.
bool MoviePlayer2::OpenStreams(Request* r) {
  // The readers go before the files are replaced, because they point into them.
  r->movie.reset();
  r->audio_reader.reset();
  r->movie_file = Open(r->path.c_str(), stream_buffer_size_);
  if (!r->movie_file || r->movie_file->Size() == 0) {
    Fail(r, "the file cannot be opened or is empty");
    return false;
  }
  if (r->offset >= r->movie_file->Size()) {
    Fail(r, "the movie starts beyond the end of the file");
    return false;
  }
  uint64_t offset = r->offset, size = r->size;
  if (r->preload_movie) {
    // The movie's bytes are read into memory first and played from there.
    const uint64_t left = r->movie_file->Size() - r->offset;
    // A size of 0 stands for the rest of the file, and a larger one is cut to it: with 1000 bytes
    // in the file, an offset of 200 and a size of 900, 800 are read.
    size = r->size ? std::min(r->size, left) : left;
    if (size > kMaxPreloadBytes) {
      Fail(r, "it is too large to be read into memory");
      return false;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    uint64_t done = 0;
    while (done < size) {
      // Read in pieces of at most 1 MiB, so 2.5 MiB takes three full reads at best. A short read
      // just moves done forward; zero or an error ends the loop.
      const int64_t got =
          r->movie_file->Read(r->offset + done, bytes.data() + done,
                              static_cast<uint32_t>(std::min<uint64_t>(size - done, 1u << 20)));
      if (got <= 0) break;
      done += static_cast<uint64_t>(got);
    }
    // What could be read plays; the reader tells where it ends.
    bytes.resize(static_cast<size_t>(done));
    r->movie_file = std::make_unique<MemoryMovieFile>(std::move(bytes));
    // The memory copy begins at the movie's first byte, so the offset into the original file no
    // longer applies.
    offset = 0;
    size = 0;
  }
  uint8_t head[8] = {};
  const int64_t got = r->movie_file->Read(offset, head, sizeof head);
  // A failed read counts as zero bytes, which leaves the decision to the file's extension.
  switch (DetectContainer(r->path.c_str(), head, got > 0 ? static_cast<size_t>(got) : 0)) {
    case 1:
      r->parse = &ParseChunkedMovieChunk;
      break;
    case 2:
      r->parse = &ParseAviChunk;
      break;
    case 3:
      r->parse = &ParseFlvChunk;
      break;
    default:
      Fail(r, "its container is not one the player knows");
      return false;
  }
  ChunkState chunk;
  chunk.subtitle_tag = "SUBT";
  chunk.language = r->language[0] ? r->language : nullptr;
  chunk.extra_tag = r->user_tag[0] ? r->user_tag : nullptr;
  InitMovieStreamInfo(&r->info);
  // The reader is given the address of r->info and fills it as headers pass, so the info has to be
  // reset before this line. Later tests of r->info see what has been parsed so far.
  r->movie = std::make_unique<MovieStreamReader>(r->movie_file.get(), offset, size, r->parse, chunk, &r->info,
                                                 stream_buffer_size_);
  r->movie_end = StreamStatus::kChunk;
  r->video.clear();
  r->alpha.clear();
  r->alpha_wanted = true;
  r->video_chunks = 0;

  // Separate sound and subtitle files are in the native format.
  if (!r->audio_path.empty()) {
    r->audio_file = Open(r->audio_path.c_str(), kAudioStreamBytes);
    if (!r->audio_file || r->audio_file->Size() == 0) {
      Fail(r, "its sound file cannot be opened");
      return false;
    }
    ChunkState sound;
    sound.language = chunk.language;
    InitMovieStreamInfo(&r->audio_info);
    r->audio_reader = std::make_unique<MovieStreamReader>(r->audio_file.get(), r->audio_offset, r->audio_size,
                                                          &ParseChunkedMovieChunk, sound, &r->audio_info,
                                                          kAudioStreamBytes, &IsAudioChunk);
    // With preload_audio the whole sound file is queued now; otherwise a few chunks are, and
    // DecodeRequest tops them up for each frame.
    PumpSideStreams(r, r->preload_audio != 0);
  }
  if (!r->subtitle_path.empty()) {
    r->subtitle_file = Open(r->subtitle_path.c_str(), kSubtitleStreamBytes);
    if (!r->subtitle_file || r->subtitle_file->Size() == 0) {
      Fail(r, "its subtitle file cannot be opened");
      return false;
    }
    ChunkState text;
    text.subtitle_tag = "SUBT";
    InitMovieStreamInfo(&r->subtitle_info);
    MovieStreamReader reader(r->subtitle_file.get(), r->subtitle_offset, r->subtitle_size,
                             &ParseChunkedMovieChunk, text, &r->subtitle_info, kSubtitleStreamBytes,
                             &IsSubtitleChunk);
    // Subtitles are small: all of them are read at once.
    MovieChunk c;
    while (reader.Next(&c) == StreamStatus::kChunk) r->subtitles.Push(1, std::move(c.bytes));
    r->has_subtitles = true;
  }
  // The headers come first; chunks read on the way are kept.
  while (!r->info.video_ready.load() && r->movie_end == StreamStatus::kChunk && state_.load() != kStopping)
    Pump(r);
  // Written as a negated comparison so that a rate that is not a number is refused along with zero
  // and negative ones. The rate is used as a divisor later.
  if (!r->info.video_ready.load() || r->info.width <= 0 || r->info.height <= 0 ||
      !(r->info.frames_per_second > 0)) {
    Fail(r, "it has no video stream the player can show");
    return false;
  }
  return true;
}

// Reads one chunk of the movie and puts it in the queue of its kind. It runs on the decode thread,
// and so does the user data callback, whose bytes are gone once the callback returns.
void MoviePlayer2::Pump(Request* r) {
  if (r->movie_end != StreamStatus::kChunk) return;
  MovieChunk c;
  const StreamStatus status = r->movie->Next(&c);
  if (status != StreamStatus::kChunk) {
    // The reason for the end is kept: DecodeRequest treats a regular end differently from damage,
    // which also ends looping.
    r->movie_end = status;
    if (status != StreamStatus::kEnded) {
      Plim::PrintChannel(Plim::kPrintChAlert, "movie player: %s: %s at byte %llu; it plays up to there\n",
                         r->path.c_str(), StreamStatusText(status),
                         static_cast<unsigned long long>(r->offset + r->movie->Position()));
    }
    return;
  }
  switch (c.kind) {
    case kChunkVideo:
      r->video.push_back(std::move(c.bytes));
      ++r->video_chunks;
      break;
    case kChunkAudio:
      // Sound inside the movie is dropped when a separate sound file was given, so the two do not
      // mix in one queue.
      if (!r->no_audio && r->audio_path.empty()) r->audio.Push(1, std::move(c.bytes));
      break;
    case kChunkSubtitle:
      if (r->subtitle_path.empty()) {
        r->subtitles.Push(1, std::move(c.bytes));
        r->has_subtitles = true;
      }
      break;
    case kChunkExtra:
      if (r->user_data) r->user_data(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), r->user_context);
      break;
    case kChunkAlpha:
      if (r->alpha_wanted) r->alpha.push_back(std::move(c.bytes));
      break;
    default:
      break;
  }
}

void MoviePlayer2::PumpSideStreams(Request* r, bool all) {
  if (!r->audio_reader) return;
  // Unless asked for all of it, the sound file is kept a few chunks ahead.
  MovieChunk c;
  while (all || r->audio.Queued() < 8) {
    const StreamStatus status = r->audio_reader->Next(&c);
    if (status != StreamStatus::kChunk) {
      if (status != StreamStatus::kEnded)
        Plim::PrintChannel(Plim::kPrintChAlert, "movie player: sound file %s: %s; the sound ends there\n",
                           r->audio_path.c_str(), StreamStatusText(status));
      // Dropping the reader marks the sound file as finished, and later calls return at the top.
      r->audio_reader.reset();
      return;
    }
    if (!r->no_audio) r->audio.Push(1, std::move(c.bytes));
  }
}

// Opens the request while the one before may still be playing, waits for that one to complete, and
// only then replaces decoders and buffers. It answers false when the request cannot be played and
// also when the player stops; DecodeThread files the request under failed_ in both cases.
bool MoviePlayer2::SetUp(Request* r) {
  // The request before the one on screen is no longer needed.
  Request* old = nullptr;
  {
    std::lock_guard<std::mutex> lock(player_lock_);
    // Unhooked under the lock and destroyed after it, so freeing a request does not hold up the
    // main thread.
    old = previous_;
    previous_ = nullptr;
  }
  DestroyRequest(old);
  if (!OpenStreams(r)) return false;
  const MovieStreamInfo& info = r->info;

  // Decoders and frame buffers of the request on screen stay until it is done.
  Request* playing;
  {
    std::lock_guard<std::mutex> lock(player_lock_);
    playing = current_;
  }
  // The pointer stays valid during the wait, since this thread is the one that later replaces
  // current_ and frees old requests.
  if (playing && !playing->completion.WaitComplete(&state_, kStopping)) return false;

  // The transparency stream, when a decoder takes it; without one the movie
  // plays opaque.
  DestroyAlphaDecoder();
  if (info.alpha_present && info.alpha_width > 0 && info.alpha_height > 0) {
    // The first registration that accepts the codec decides. If its construction fails the loop
    // still ends, and the movie plays without alpha.
    for (const auto& a : alpha_registry_) {
      if (!a.Accepts(info.alpha_codec)) continue;
      void* memory = Allocate(a.GetSize(), "Alpha Decoder");
      VideoDecoderParams params;
      params.allocator = a.value ? a.value : allocator_;
      params.width = info.alpha_width;
      params.height = info.alpha_height;
      params.output_format = 4;
      if (memory && a.Construct(memory, &params)) {
        // The cast is from raw memory, so Construct must place the object with its AlphaDecoder
        // part at the very start of the block. The video and audio decoders and the audio renderer
        // need the same.
        alpha_decoder_ = static_cast<AlphaDecoder*>(memory);
      } else {
        Free(memory);
      }
      break;
    }
  }
  with_alpha_.store(alpha_decoder_ != nullptr);
  // Published for CreateFrameBuffers on the main thread, where a width of 0 means frame buffers
  // without alpha.
  published_alpha_width_.store(alpha_decoder_ ? info.alpha_width : 0);
  published_alpha_height_.store(alpha_decoder_ ? info.alpha_height : 0);
  r->alpha_wanted = alpha_decoder_ != nullptr;
  if (!r->alpha_wanted) r->alpha.clear();

  // A decoder is carried over to the next movie when codec, width, height and frame rate are the
  // same, which saves building it anew.
  const bool keep_video = video_decoder_ && video_codec_ == info.video_codec && video_width_ == info.width &&
                          video_height_ == info.height && video_rate_ == info.frames_per_second;
  if (!keep_video) {
    DestroyVideoDecoder();
    const VideoDecoderRegistration* reg = nullptr;
    for (const auto& v : video_registry_)
      if (v.Accepts(info.video_codec)) {
        reg = &v;
        break;
      }
    if (!reg) {
      Fail(r, "no decoder takes its video codec");
      return false;
    }
    void* memory = Allocate(reg->GetSize(), "Video Decoder");
    VideoDecoderParams params;
    params.allocator = reg->value ? reg->value : allocator_;
    params.width = info.width;
    params.height = info.height;
    params.output_format = alpha_decoder_ ? 4 : 3;
    params.buffers = &buffers_;
    params.no_jobs = job_manager_ ? 0 : 1;
    params.job_manager = job_manager_;
    params.band_priority = band_priority_;
    params.final_priority = final_priority_;
    params.context_count = contexts_;
    params.event_log = event_log_;
    if (!memory || !reg->Construct(memory, &params)) {
      Free(memory);
      Fail(r, "its video decoder cannot be made");
      return false;
    }
    video_decoder_ = static_cast<VideoDecoder*>(memory);
    video_codec_ = info.video_codec;
    video_width_ = info.width;
    video_height_ = info.height;
    video_rate_ = info.frames_per_second;
    // Two flips cancel out: an upside-down decoder and an upside-down stream give 1 ^ 1 = 0, and
    // the picture is shown as it is.
    flip_.store(static_cast<uint8_t>((video_decoder_->IsFlipped() ? 1 : 0) ^ (info.flip ? 1 : 0)));
  }

  DestroyAudio();
  DestroySubtitles();
  const MovieStreamInfo& sound = r->audio_path.empty() ? info : r->audio_info;
  // Sound is set up when a separate file was given or the movie reports a stream of its own, and
  // the chosen source really has audio. no_audio overrules both.
  if ((!r->audio_path.empty() || info.audio_present) && sound.audio_present && !r->no_audio) {
    for (const auto& a : audio_registry_) {
      if (!a.Accepts(sound.audio_codec)) continue;
      void* memory = Allocate(a.GetSize(), "Audio Decoder");
      AudioDecoderParams params;
      params.allocator = a.value;
      params.sample_rate = sound.sample_rate;
      params.channels = sound.channels;
      params.bits_per_sample = sound.bits_per_sample;
      if (memory && a.Construct(memory, &params)) {
        audio_decoder_ = static_cast<AudioDecoder*>(memory);
        audio_decoder_->SetStream(&r->audio, 1);
      } else {
        Free(memory);
      }
      break;
    }
  }
  // The native format may carry subtitles anywhere in the file.
  if (r->has_subtitles || r->parse == &ParseChunkedMovieChunk) {
    void* memory = Allocate(sizeof(SubtitleDecoder), "qn::movie::SubtitleDecoder object");
    if (memory) {
      // Update reads the decoder and the subtitle info under this lock, so both change together.
      std::lock_guard<std::mutex> lock(renderer_lock_);
      subtitle_decoder_ = new (memory) SubtitleDecoder();
      *subtitle_info_ = SubtitleInfo();
      subtitle_decoder_->SetAllocator(allocator_);
      subtitle_decoder_->SetStream(&r->subtitles);
    }
  }
  if (r->loop && audio_decoder_) {
    carried_ = 0;
    r->padding = LoopPadding(sound.duration, info.frame_count, info.frames_per_second, &carried_);
  }
  r->cycle.store(info.frame_count + r->padding);
  // Fresh frame buffers for every request: the last frame of the one before
  // must not stay among the new request's frames.
  published_width_.store(info.width);
  // The sizes must be stored before the request below, because the main thread reads them as soon
  // as it answers.
  published_height_.store(info.height);
  // Blocks until Update has made the buffers. Update does so once there is no current request or
  // its video is done. False means the player is stopping.
  if (!handshake_.RequestAndWait()) return false;
  handshake_.Reset();
  if (audio_decoder_) {
    std::lock_guard<std::mutex> lock(renderer_lock_);
    for (const auto& reg : renderer_registry_) {
      if (!reg.Accepts(sound.audio_codec)) continue;
      void* memory = Allocate(reg.GetSize(), "Audio Renderer");
      AudioRendererParams params;
      params.allocator = reg.value;
      params.sample_rate = sound.sample_rate;
      params.channels = sound.channels;
      params.audio_seconds = sound.duration;
      params.total_frames = sound.total_sample_frames;
      // 300 frames at 30 a second give 10 seconds. OpenStreams has refused rates that are not
      // above zero.
      params.movie_seconds = static_cast<float>(info.frame_count) / info.frames_per_second;
      if (memory && reg.Construct(memory, &params)) {
        audio_renderer_ = static_cast<AudioRenderer*>(memory);
        // The callbacks are in place before the renderer can run: Update starts it with the first
        // picture, after this request has become current.
        audio_renderer_->SetPcmSupplier(&SupplyPcm, this);
        audio_renderer_->SetEndCallback(&AudioEnded, this);
        audio_renderer_->SetVolume(volume_);
      } else {
        Free(memory);
      }
      break;
    }
  }
  // Also reached when a decoder was made but no renderer would take the sound. The decoder is then
  // destroyed, since nothing would pull samples from it.
  if (!audio_renderer_) {
    // No sound to wait for: the picture alone decides the end.
    DestroyAudio();
    r->completion.SetAudioDone();
  }
  return true;
}

// Decodes one round, reads the stream to its end and, unless the request loops, waits for the
// sound to finish. Frame numbers come from frames_decoded_, which DecodeThread has set to the
// round's first number.
void MoviePlayer2::DecodeRequest(Request* r) {
  int32_t first;
  {
    std::lock_guard<std::mutex> lock(player_lock_);
    // Kept to count the frames of this round: frame - first is 0 when the round has brought none,
    // even if earlier rounds did.
    first = frames_decoded_;
  }
  while (state_.load() != kStopping) {
    int32_t frame, total;
    {
      std::lock_guard<std::mutex> lock(player_lock_);
      frame = frames_decoded_;
      total = total_frames_;
    }
    if (frame >= total) break;
    while (r->video.empty() && r->movie_end == StreamStatus::kChunk && state_.load() != kStopping) Pump(r);
    PumpSideStreams(r, false);
    if (r->video.empty()) {
      if (state_.load() == kStopping) break;
      // The file holds fewer pictures than its header said: the last one
      // read is the last one shown.
      if (r->movie_end == StreamStatus::kEnded && r->info.frame_count > 0)
        Plim::PrintChannel(
            Plim::kPrintChAlert,
            "movie player: %s: the file ends after %d of its %d frames; it plays up to there\n",
            r->path.c_str(), frame - first, r->info.frame_count);
      r->loop = 0;
      std::lock_guard<std::mutex> lock(player_lock_);
      // Short of what the header promised, or stopped by damage: the frames
      // shown are not the whole movie, whatever the count says from here on.
      if (r->movie_end != StreamStatus::kEnded || r->info.frame_count > 0) ended_early_ = true;
      // The total shrinks to what exists. If the header promised 300 frames and 280 came, the
      // total becomes 280 and Update takes frame 279 as the last.
      total_frames_ = frame;
      if (frame == first) {
        // Nothing of this round reaches the screen.
        r->completion.SetDecodingDone();
        r->completion.SetVideoDone();
      }
      break;
    }
    // Held through a pointer so that the vector keeps its address while in_flight_ grows or
    // shrinks. That address goes through the decoder and comes back in GetBuffer as the key for
    // ReleaseChunk.
    auto held = std::make_unique<std::vector<uint8_t>>(std::move(r->video.front()));
    r->video.pop_front();
    const std::vector<uint8_t>* bytes = held.get();
    {
      std::lock_guard<std::mutex> lock(chunks_lock_);
      // Listed before Decode is called, because the decoder may ask for its buffer during the call
      // and GetBuffer then releases the chunk. After the call bytes may be dangling and is not
      // used again.
      in_flight_.push_back(std::move(held));
    }
    LogBegin(event_log_, &g_decode_tag, frame);
    video_decoder_->Decode(bytes->data(), static_cast<uint32_t>(bytes->size()), frame, &GetBuffer, this,
                           const_cast<std::vector<uint8_t>*>(bytes), nullptr);
    LogEnd(event_log_, &g_decode_tag, frame);
    if (alpha_decoder_) DecodeAlpha(r, frame);
    std::lock_guard<std::mutex> lock(player_lock_);
    ++frames_decoded_;
  }
  // The rest of the file: its sound, subtitles and user data.
  while (r->movie_end == StreamStatus::kChunk && state_.load() != kStopping) {
    Pump(r);
    // Surplus pictures are thrown away after each chunk, so a long tail does not pile up in
    // memory.
    r->video.clear();
    r->alpha.clear();
  }
  PumpSideStreams(r, true);
  // A stream that ended through damage or a stop is not played again.
  if (r->movie_end != StreamStatus::kEnded) r->loop = 0;
  // A looping request's sound goes on into the next round.
  if (r->loop) return;
  // The sound decoder and the request's audio queue must live until the renderer has played to its
  // end, so the thread waits here before another set-up can replace them.
  while (audio_renderer_ && !audio_ended_.load() && state_.load() != kStopping)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Cleared for the next request; a flag left set would end its wait at once.
  audio_ended_.store(false);
}

void MoviePlayer2::DestroyVideoDecoder() {
  if (video_decoder_) {
    video_decoder_->~VideoDecoder();
    Free(video_decoder_);
    video_decoder_ = nullptr;
  }
  // Nothing reads the chunks once the decoder has gone.
  std::lock_guard<std::mutex> lock(chunks_lock_);
  in_flight_.clear();
}

void MoviePlayer2::DestroyAlphaDecoder() {
  if (!alpha_decoder_) return;
  alpha_decoder_->Release();
  alpha_decoder_->~AlphaDecoder();
  Free(alpha_decoder_);
  alpha_decoder_ = nullptr;
  with_alpha_.store(false);
}

void MoviePlayer2::DecodeAlpha(Request* r, int32_t frame) {
  while (r->alpha.empty() && r->movie_end == StreamStatus::kChunk && state_.load() != kStopping) Pump(r);
  if (!r->alpha.empty()) {
    // Unlike video payloads, these bytes live only for this call, so the alpha decoder must have
    // finished reading them when Decode returns.
    const std::vector<uint8_t> bytes = std::move(r->alpha.front());
    r->alpha.pop_front();
    alpha_decoder_->Decode(bytes.data(), static_cast<uint32_t>(bytes.size()), frame, &FindBuffer, this,
                           nullptr);
    return;
  }
  // The alpha stream ended first: the frame shows with the opaque alpha
  // its buffer was made with.
  uint8_t mismatch = 0;
  // Without the mark the frame would stay in Sent To Decoder, because MoveDecodedToFilled waits
  // for both flags while alpha is on. A null buffer means the player is stopping.
  if (VideoRenderable* b = FindBuffer(this, nullptr, frame, &mismatch))
    b->alpha_decoded.store(1, std::memory_order_release);
}

VideoRenderable* MoviePlayer2::FindBuffer(void* player, void*, int32_t frame, uint8_t* flip_mismatch) {
  auto* p = static_cast<MoviePlayer2*>(player);
  // On job threads the video picture of this frame may still be on its way.
  VideoRenderable* b = nullptr;
  // The wait can rely on the buffer staying in Sent To Decoder: with alpha on it is not moved to
  // Filled before its alpha flag is set. Null comes back just on a stop.
  while (!(b = p->buffers_.FindDecoded(frame)) && p->state_.load() != kStopping)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (flip_mismatch)
    *flip_mismatch = p->alpha_decoder_ && p->video_decoder_ &&
                     p->alpha_decoder_->IsFlipped() != p->video_decoder_->IsFlipped();
  return b;
}

void MoviePlayer2::ReleaseChunk(const void* chunk) {
  std::lock_guard<std::mutex> lock(chunks_lock_);
  // Matched by address. A pointer that is not in the list leaves it unchanged.
  for (auto it = in_flight_.begin(); it != in_flight_.end(); ++it)
    if (it->get() == chunk) {
      in_flight_.erase(it);
      return;
    }
}

void MoviePlayer2::DestroyAudio() {
  // The main thread reads the movie clock from the renderer and starts it under this lock, so it
  // cannot meet a half-destroyed one.
  std::lock_guard<std::mutex> lock(renderer_lock_);
  if (audio_renderer_) {
    // After this no engine call reaches the decoder below.
    audio_renderer_->SetPcmSupplier(nullptr, nullptr);
    audio_renderer_->~AudioRenderer();
    Free(audio_renderer_);
    audio_renderer_ = nullptr;
  }
  if (audio_decoder_) {
    audio_decoder_->Release();
    audio_decoder_->~AudioDecoder();
    Free(audio_decoder_);
    audio_decoder_ = nullptr;
  }
}

void MoviePlayer2::DestroySubtitles() {
  std::lock_guard<std::mutex> lock(renderer_lock_);
  if (subtitle_decoder_) {
    subtitle_decoder_->~SubtitleDecoder();
    Free(subtitle_decoder_);
    subtitle_decoder_ = nullptr;
  }
}

// Runs as the last step of the decode thread, whichever way its loop ended, so Stop finds the
// decoders gone after joining it.
void MoviePlayer2::EndThread() {
  DestroyAlphaDecoder();
  DestroyAudio();
  DestroySubtitles();
  DestroyVideoDecoder();
}

VideoRenderable* MoviePlayer2::GetBuffer(void* player, void* chunk) {
  auto* p = static_cast<MoviePlayer2*>(player);
  // The picture is decoded: its chunk is read no more.
  p->ReleaseChunk(chunk);
  // Called by the video decoder and may block until the main thread returns a buffer, which keeps
  // decoding from running further ahead than there are buffers. Null tells the decoder that the
  // player is stopping.
  VideoRenderable* b = p->buffers_.TakeEmpty();
  if (!b) return nullptr;
  b->flip = p->flip_.load();
  // A reused buffer still carries the flags of its last picture. They are cleared before it joins
  // Sent To Decoder, or Present could move it to Filled with the old picture.
  b->decoded.store(0);
  b->alpha_decoded.store(0);
  p->buffers_.AppendToDecoder(b);
  return b;
}

// Signals both sides: the completion record lets Update end the picture and the next set-up go on,
// while audio_ended_ releases the wait at the end of DecodeRequest.
void MoviePlayer2::AudioEnded(void* player) {
  auto* p = static_cast<MoviePlayer2*>(player);
  {
    std::lock_guard<std::mutex> lock(p->player_lock_);
    if (p->current_) p->current_->completion.SetAudioDone();
  }
  p->audio_ended_.store(true);
}

void MoviePlayer2::SupplyPcm(void* player, PcmRequest* request) {
  auto* p = static_cast<MoviePlayer2*>(player);
  AudioDecodeRequest decode;
  decode.output = request->buffer;
  decode.frames = request->frames;
  decode.format = kSampleFormatFloat;
  // No lock is taken around the decoder; DestroyAudio detaches this function from the renderer
  // before it destroys the decoder.
  p->audio_decoder_->Decode(&decode);
  // The decoder's frame count is handed back, so the renderer learns how much of its buffer was
  // filled.
  request->frames = decode.frames;
}

// ---------------------------------------------------------------- main thread

void MoviePlayer2::CreateFrameBuffers() {
  // Runs on the main thread from Update. Buffers of the previous movie go first, as their size and
  // format may not fit the new one.
  if (buffers_created_) ReleaseFrameBuffers();
  const int32_t w = published_width_.load(), h = published_height_.load();
  video_renderer_->Init(allocator_, w, h);
  operations_->SetAllocator(allocator_);
  if (subtitle_renderer_) subtitle_renderer_->Init(allocator_, w, h);
  const int32_t pixel_format = video_renderer_->PixelFormat(3);
  const int32_t alpha_w = published_alpha_width_.load(), alpha_h = published_alpha_height_.load();
  const int32_t output_format = alpha_w > 0 ? 4 : 3;
  for (int32_t k = 0; k < buffer_count_; ++k) {
    void* memory = Allocate(sizeof(VideoRenderable), "VideoRenderable object");
    // If memory runs out, the movie goes on with the buffers made so far.
    if (!memory) break;
    auto* b = new (memory) VideoRenderable();
    operations_->Create(b, w, h, output_format, pixel_format, alpha_w, alpha_h);
    operations_->ReleaseFromDisplay(b);
    b->upload_state = 0;
    // This list owns the buffers. The manager's lists hold bare pointers to the same ones, so
    // freeing happens from here.
    all_buffers_.push_back(b);
    buffers_.PutEmpty(b);
  }
  buffers_created_ = true;
  // Comes last, because the decode thread goes on as soon as it sees this and expects buffers in
  // Empty.
  handshake_.Done();
}

void MoviePlayer2::ReleaseFrameBuffers() {
  if (!buffers_created_) return;
  if (video_renderer_) video_renderer_->Reset();
  // Takes the buffers out of the four lists before they are freed, so no list is left pointing at
  // freed memory.
  buffers_.DrainAll([&](VideoRenderable* b, bool needs_upload) {
    if (needs_upload) operations_->Upload(b);
  });
  for (VideoRenderable* b : all_buffers_) {
    operations_->DestroyFrame(b);
    b->marker = 0;
    b->~VideoRenderable();
    Free(b);
  }
  all_buffers_.clear();
  // It points at one of the buffers just freed.
  current_frame_ = nullptr;
  operations_->Reset();
  buffers_created_ = false;
}

namespace {

// The frame due at `ms` into the movie. A clock that lands on a frame's time
// (a render period of exactly 1/30 s and a 30 frames-a-second movie) must
// give that frame, not the one before it by a rounding error, which would
// then be dropped at the next render: a microsecond of tolerance.
int32_t DueFrame(double ms, float rate) {
  // At 30 frames a second, 33.333333 ms gives 0.99999999 and would round down to frame 0; with the
  // tolerance it is 1.00003 and frame 1 is chosen.
  return static_cast<int32_t>(std::floor((ms + 0.001) * (static_cast<double>(rate) * 0.001)));
}

}  // namespace

MoviePlayer2::Playing MoviePlayer2::ReadPlaying() {
  std::lock_guard<std::mutex> lock(player_lock_);
  return Playing{current_, total_frames_, frame_rate_, ended_early_};
}

double MoviePlayer2::MovieNowMs() {
  // The decode thread may replace the audio renderer, so the clock is read under its lock.
  std::lock_guard<std::mutex> lock(renderer_lock_);
  return timer_.NowMs(audio_renderer_);
}

// Moves newly decoded frames to Filled, drops those that are too late, and leaves the frame to
// draw in current_frame_, uploaded once and with a reference taken for the renderer. That frame
// stays at the front of Filled, so the next call can show it again.
void MoviePlayer2::Present() {
  const Playing playing = ReadPlaying();
  Request* r = playing.request;
  const int32_t total = playing.total;
  const double now = MovieNowMs();
  const int32_t due = DueFrame(start_offset_ + now, playing.rate);
  const int32_t highest = buffers_.MoveDecodedToFilled(with_alpha_.load());
  // With a total of 300, moving frame 299 means that the last picture has been decoded.
  if (r && highest >= 0 && highest + 1 == total) r->completion.SetDecodingDone();
  buffers_.ApplyRepeatMarks();
  // A frame whose time has passed is dropped while a later one is due.
  for (size_t steps = buffers_.FilledSize(); steps > 1; --steps) {
    VideoRenderable* front = buffers_.FilledAt(0);
    VideoRenderable* second = buffers_.FilledAt(1);
    // With 4, 5 and 6 filled and 6 due, 4 and 5 are dropped. With 4 and 7 filled and 5 due, 4
    // stays, since 7 is too early. The last remaining frame is kept however late it is.
    if (!front || !second || front->frame_number >= due || second->frame_number > due) break;
    buffers_.RemoveFilledFront();
    // A frame the renderer still refers to must not be decoded into, so it waits in Sent To
    // Renderer until FrameConsumed sees its last reference go.
    if (front->renderer_refs.load() > 0) {
      buffers_.AppendToRenderer(front);
    } else {
      front->upload_state = 0;
      buffers_.PutEmpty(front);
    }
  }
  current_frame_ = buffers_.FilledFront();
  if (current_frame_) {
    // Taken for the RenderFrame call in Update and given back by FrameConsumed.
    current_frame_->renderer_refs.fetch_add(1);
    if (!current_frame_->upload_state) {
      operations_->Upload(current_frame_);
      current_frame_->upload_state = 1;
    }
  }
}

bool MoviePlayer2::SettingUp() {
  std::lock_guard<std::mutex> lock(player_lock_);
  if (play_list_.empty()) return false;
  if (current_ != nullptr && !current_->completion.Complete()) return false;
  // Once the decode thread asks for buffers it can go no further without Update, so this must
  // answer false. A caller that kept waiting would hold off the very call that creates them.
  return !handshake_.Poll();
}

// Tells the caller whether a frame it will need ahead_ms from now is still being decoded. It
// answers false wherever waiting could not help, such as before buffers exist or after decoding
// has finished.
bool MoviePlayer2::WaitsForFrame(double ahead_ms) {
  if (state_.load() != kRunning || !video_renderer_ || !operations_) return false;
  // However long the decode thread takes to open the movie, the movie
  // starts at the same game time: a machine under load otherwise starts it
  // some updates later, and every frame after it follows by as many.
  if (SettingUp()) return true;
  if (!buffers_created_) return false;
  const Playing playing = ReadPlaying();
  Request* r = playing.request;
  // A movie cut short never brings the frames it promised.
  if (!r || playing.cut_short || r->completion.VideoDone() || r->completion.DecodingDone()) return false;
  // Before the first picture the clock does not count yet, so a decoded frame of whatever number
  // is enough to begin.
  if (!r->started) return !buffers_.HasDecodedFrom(0, with_alpha_.load());
  int32_t due = DueFrame(start_offset_ + MovieNowMs() + ahead_ms, playing.rate);
  // Past the end the last frame is the one wanted: with a total of 300, a due frame of 305 becomes
  // 299. Otherwise the answer would stay true for a frame that does not exist.
  if (!r->loop.load() && playing.total > 0 && due >= playing.total) due = playing.total - 1;
  return !buffers_.HasDecodedFrom(due, with_alpha_.load());
}

// One step of the main thread: it makes buffers when asked, presents, draws and notices the end.
// It answers the id of the request drawn, or 0 when nothing was.
int32_t MoviePlayer2::Update() {
  if (state_.load() != kRunning || !video_renderer_ || !operations_) return 0;
  Request* r;
  {
    std::lock_guard<std::mutex> lock(player_lock_);
    r = current_;
  }
  // Recreating buffers frees the picture on screen, so it has to wait until the current request's
  // video is done.
  if ((!r || r->completion.VideoDone()) && handshake_.Poll()) CreateFrameBuffers();
  if (!buffers_created_) return 0;
  Present();
  if (!current_frame_ || !r) return 0;
  if (!r->started) {
    // The stopwatch and the sound start with the first picture, so the time spent opening the
    // movie does not count as played time.
    timer_.StartStopwatch();
    std::lock_guard<std::mutex> lock(renderer_lock_);
    if (audio_renderer_) audio_renderer_->Start();
    r->started = true;
  }
  VideoRenderable* shown = current_frame_;
  const int32_t number = shown->frame_number;
  video_renderer_->RenderFrame(shown);
  // A picture drawn in several updates in a row counts once.
  if (number != last_drawn_) ++frames_shown_;
  last_drawn_ = number;
  if (subtitle_renderer_) {
    // The decode thread replaces the subtitle decoder under this lock.
    std::lock_guard<std::mutex> lock(renderer_lock_);
    if (subtitle_decoder_) {
      const int32_t cycle = r->cycle.load();
      // Frame numbers keep growing over the rounds while subtitle times start over: with a cycle
      // of 302, frame 605 takes the subtitle of frame 1.
      subtitle_decoder_->Decode(r->loop.load() && cycle > 0 ? number % cycle : number, subtitle_info_);
      subtitle_renderer_->Show(*subtitle_info_);
    }
  }
  std::lock_guard<std::mutex> lock(player_lock_);
  // The last frame stays on screen until the sound has ended.
  if (number + 1 == total_frames_ && !r->completion.VideoDone() && r->completion.AudioDone() &&
      !r->loop.load()) {
    r->completion.SetVideoDone();
    current_frame_ = nullptr;
  }
  return r->id;
}

void MoviePlayer2::FrameConsumed(VideoRenderable* frame, void* player) {
  auto* p = static_cast<MoviePlayer2*>(player);
  frame->renderer_refs.fetch_sub(1);
  // Looks at the oldest waiting frame, which need not be the one just consumed, and returns at
  // most one buffer for each call. A frame still in Filled just loses its reference.
  VideoRenderable* oldest = p->buffers_.ToRendererFront();
  if (oldest && oldest->renderer_refs.load() <= 0) {
    p->buffers_.RemoveToRendererFront();
    // Makes Present upload the buffer again after it has been filled with a new picture.
    oldest->upload_state = 0;
    p->buffers_.PutEmpty(oldest);
  }
}

bool MoviePlayer2::IsFinished() {
  // False before the first Play and again after Stop, so it means that what was queued has played
  // through, not that the player is idle.
  if (!thread_started_ || state_.load() != kRunning) return false;
  std::lock_guard<std::mutex> lock(player_lock_);
  const bool audio_done = !current_ || current_->completion.AudioDone();
  const bool video_done = !current_ || current_->completion.VideoDone();
  return audio_done && video_done && play_list_.empty();
}

int32_t MoviePlayer2::TotalFrames() {
  // May be the large kUnknownFrames value while a movie without a frame count plays, and it grows
  // with each round of a looping one.
  std::lock_guard<std::mutex> lock(player_lock_);
  return total_frames_;
}

bool MoviePlayer2::EndedEarly() {
  std::lock_guard<std::mutex> lock(player_lock_);
  return ended_early_;
}

int32_t MoviePlayer2::FailedCount() {
  std::lock_guard<std::mutex> lock(player_lock_);
  return static_cast<int32_t>(failed_.size());
}

void MoviePlayer2::Stop() {
  const int32_t state = state_.load();
  if (state == kStopping || state == kFailed) return;
  // Set before the waiters are woken, because the polling loops test the state and would otherwise
  // go on waiting.
  state_.store(kStopping);
  if (thread_started_) {
    // The decode thread may be blocked on the handshake, on an empty buffer, on the completion of
    // a request or on the play list. The steps from here release these waits before the join;
    // leaving one out could make the join hang.
    handshake_.Cancel();
    buffers_.Stop();
    bool started = false;
    {
      std::lock_guard<std::mutex> lock(player_lock_);
      if (current_) {
        current_->completion.Cancel();
        started = current_->started;
      }
    }
    requests_.notify_all();
    {
      std::lock_guard<std::mutex> lock(renderer_lock_);
      // A renderer that Update has not started yet is not told to stop.
      if (audio_renderer_ && started) audio_renderer_->Stop();
    }
    thread_.WaitForEnd(core::kWaitForever);
  }
  // After the join, no decoder is left that could write into the buffers.
  ReleaseFrameBuffers();
}

}  // namespace qn::movie
