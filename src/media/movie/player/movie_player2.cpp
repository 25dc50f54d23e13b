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
#include "media/movie/stream/stream_buffer.h"
#include "media/movie/subtitle/subtitle_decoder.h"
#include "services/fs/game_filesys.h"

namespace qn::movie {

namespace qn_movie_internal {

struct Span {
  uint32_t offset, size;
};

struct Request {
  int32_t id = 0;
  std::string path;
  uint64_t offset = 0, size = 0;
  uint8_t no_audio = 0;
  char language[3] = {};
  std::vector<uint8_t> bytes;
  std::vector<Span> video;
  MemoryStreamBuffer audio;
  MemoryStreamBuffer subtitles;
  bool has_subtitles = false;
  MovieStreamInfo info;
  CompletionRecord completion;
  bool started = false;
};

}  // namespace qn_movie_internal

namespace {

EventTag g_decode_tag("  MovieDecoder::VideoDecodeThreadFcn: Decode: ");

// A movie larger than this is refused rather than read into memory whole.
constexpr uint64_t kMaxMovieBytes = 256ull << 20;

bool ReadThroughGameFiles(const char* path, std::vector<uint8_t>* bytes) {
  core::filesystem::File* file = SAS::OpenFileBlocking(path);
  if (!file) return false;
  const uint64_t size = file->size;
  bool ok = size > 0 && size <= kMaxMovieBytes;
  if (ok) {
    bytes->resize(size);
    ok = SAS::ReadFileBlocking(file, bytes->data(), static_cast<int32_t>(size), 0);
  }
  SAS::CloseFileBlocking(file);
  return ok;
}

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
    : allocator_(allocator), subtitle_info_(new SubtitleInfo()), reader_(&ReadThroughGameFiles) {
  if (!allocator_) state_.store(kFailed);
}

MoviePlayer2::~MoviePlayer2() {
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
void MoviePlayer2::AddAudioRenderer(const AudioRendererRegistration& registration) {
  QN_MOVIE_SETTER_GUARD;
  renderer_registry_.push_back(registration);
}
void MoviePlayer2::SetVideoRenderer(VideoRenderer* renderer) {
  QN_MOVIE_SETTER_GUARD;
  video_renderer_ = renderer;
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
void MoviePlayer2::SetFileReader(MovieFileReader reader) {
  QN_MOVIE_SETTER_GUARD;
  reader_ = reader ? reader : &ReadThroughGameFiles;
}
void MoviePlayer2::SetEventLog(MovieEventLogger* log) {
  QN_MOVIE_SETTER_GUARD;
  event_log_ = log;
}
void MoviePlayer2::SetVolume(float volume) { volume_ = volume; }

int32_t MoviePlayer2::DetectContainer(const char* path, const uint8_t* head, size_t size) {
  const std::string p = path ? path : "";
  if (EndsWithNoCase(p, ".avi")) return 2;
  if (EndsWithNoCase(p, ".vp6") || EndsWithNoCase(p, ".mpv")) return 1;
  if (EndsWithNoCase(p, ".flv")) return 3;
  if (size >= 4 && (std::memcmp(head, "MVhd", 4) == 0 || std::memcmp(head, "SCHl", 4) == 0)) return 1;
  if (size >= 2 && head[0] == 'S' && head[1] == 'T') return 1;
  if (size >= 4 && std::memcmp(head, "RIFF", 4) == 0) return 2;
  if (size >= 4 && std::memcmp(head, "FLV", 3) == 0 && head[3] == 1) return 3;
  return 0;
}

int32_t MoviePlayer2::Play(const PlaybackRequest& request) {
  const int32_t state = state_.load();
  if (state == kFailed || state == kStopping || !request.movie_path) return -1;
  auto* r = new (Allocate(sizeof(Request), "QNMovie PlaybackRequest Object")) Request();
  r->path = request.movie_path;
  r->offset = request.movie_offset;
  r->size = request.movie_size;
  r->no_audio = request.no_audio;
  if (request.audio_language) {
    r->language[0] = request.audio_language[0];
    r->language[1] = r->language[0] ? request.audio_language[1] : 0;
  }
  {
    std::lock_guard<std::mutex> lock(player_lock_);
    r->id = next_id_++;
    play_list_.push_back(r);
  }
  requests_.notify_all();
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
  r->~Request();
  Free(r);
}

// ---------------------------------------------------------------- decode thread

void MoviePlayer2::DecodeThread() {
  while (state_.load() != kStopping) {
    Request* r = nullptr;
    {
      std::unique_lock<std::mutex> lock(player_lock_);
      requests_.wait(lock, [&] { return state_.load() == kStopping || !play_list_.empty(); });
      if (state_.load() == kStopping) break;
      r = play_list_.front();
    }
    if (!SetUp(r)) {
      std::lock_guard<std::mutex> lock(player_lock_);
      play_list_.erase(std::find(play_list_.begin(), play_list_.end(), r));
      if (static_cast<int32_t>(failed_.size()) >= kMaxFailed) {
        DestroyRequest(failed_.back());
        failed_.pop_back();
      }
      failed_.push_back(r);
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(player_lock_);
      total_frames_ = static_cast<int32_t>(r->video.size());
      frames_decoded_ = 0;
      frame_rate_ = r->info.frames_per_second;
      previous_ = current_;
      current_ = r;
      play_list_.erase(std::find(play_list_.begin(), play_list_.end(), r));
    }
    DecodeRequest(r);
  }
  EndThread();
}

bool MoviePlayer2::SetUp(Request* r) {
  // The request before the one on screen is no longer needed.
  Request* old = nullptr;
  {
    std::lock_guard<std::mutex> lock(player_lock_);
    old = previous_;
    previous_ = nullptr;
  }
  DestroyRequest(old);

  std::vector<uint8_t> file;
  if (!reader_(r->path.c_str(), &file) || file.empty()) return false;
  if (r->offset >= file.size()) return false;
  const uint64_t size =
      r->size ? std::min<uint64_t>(r->size, file.size() - r->offset) : file.size() - r->offset;
  r->bytes.assign(file.begin() + static_cast<ptrdiff_t>(r->offset),
                  file.begin() + static_cast<ptrdiff_t>(r->offset + size));
  ParseFunction parse = nullptr;
  switch (DetectContainer(r->path.c_str(), r->bytes.data(), r->bytes.size())) {
    case 1:
      parse = &ParseChunkedMovieChunk;
      break;
    case 2:
      parse = &ParseAviChunk;
      break;
    case 3:
      parse = &ParseFlvChunk;
      break;
    default:
      return false;
  }
  // The whole movie is in memory: cut it into its chunks once.
  InitMovieStreamInfo(&r->info);
  DemuxState demux;
  demux.info = &r->info;
  demux.end_position = r->bytes.size();
  ChunkState chunk;
  chunk.subtitle_tag = "SUBT";
  chunk.language = r->language[0] ? r->language : nullptr;
  uint32_t at = 0;
  ParseResult result;
  do {
    const int32_t kind = chunk.kind;
    uint32_t used = 0;
    const uint32_t left = static_cast<uint32_t>(r->bytes.size() - at);
    result = parse(r->bytes.data() + at, left, nullptr, &demux, nullptr, &chunk, &used);
    if (result == ParseResult::NeedMoreData || used == 0 || used > left) break;
    if (kind == kChunkVideo) r->video.push_back({at, used});
    if (kind == kChunkAudio)
      r->audio.Push(1, std::vector<uint8_t>(r->bytes.begin() + at, r->bytes.begin() + at + used));
    if (kind == kChunkSubtitle) {
      r->subtitles.Push(1, std::vector<uint8_t>(r->bytes.begin() + at, r->bytes.begin() + at + used));
      r->has_subtitles = true;
    }
    at += used;
  } while (result == ParseResult::Consumed && at < r->bytes.size());
  const MovieStreamInfo& info = r->info;
  if (r->video.empty() || info.width <= 0 || info.height <= 0 || !(info.frames_per_second > 0)) return false;

  // Decoders and frame buffers of the request on screen stay until it is done.
  Request* playing;
  {
    std::lock_guard<std::mutex> lock(player_lock_);
    playing = current_;
  }
  if (playing && !playing->completion.WaitComplete(&state_, kStopping)) return false;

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
    if (!reg) return false;
    void* memory = Allocate(reg->GetSize(), "Video Decoder");
    VideoDecoderParams params;
    params.allocator = reg->value ? reg->value : allocator_;
    params.width = info.width;
    params.height = info.height;
    params.output_format = 3;
    params.buffers = &buffers_;
    params.no_jobs = job_manager_ ? 0 : 1;
    params.job_manager = job_manager_;
    params.band_priority = band_priority_;
    params.final_priority = final_priority_;
    params.context_count = contexts_;
    params.event_log = event_log_;
    if (!memory || !reg->Construct(memory, &params)) {
      Free(memory);
      return false;
    }
    video_decoder_ = static_cast<VideoDecoder*>(memory);
    video_codec_ = info.video_codec;
    video_width_ = info.width;
    video_height_ = info.height;
    video_rate_ = info.frames_per_second;
    flip_.store(static_cast<uint8_t>((video_decoder_->IsFlipped() ? 1 : 0) ^ (info.flip ? 1 : 0)));
  }

  DestroyAudio();
  DestroySubtitles();
  if (info.audio_present && !r->no_audio) {
    for (const auto& a : audio_registry_) {
      if (!a.Accepts(info.audio_codec)) continue;
      void* memory = Allocate(a.GetSize(), "Audio Decoder");
      AudioDecoderParams params;
      params.allocator = a.value;
      params.sample_rate = info.sample_rate;
      params.channels = info.channels;
      params.bits_per_sample = info.bits_per_sample;
      if (memory && a.Construct(memory, &params)) {
        audio_decoder_ = static_cast<AudioDecoder*>(memory);
        audio_decoder_->SetStream(&r->audio, 1);
      } else {
        Free(memory);
      }
      break;
    }
  }
  if (r->has_subtitles) {
    void* memory = Allocate(sizeof(SubtitleDecoder), "qn::movie::SubtitleDecoder object");
    if (memory) {
      std::lock_guard<std::mutex> lock(renderer_lock_);
      subtitle_decoder_ = new (memory) SubtitleDecoder();
      *subtitle_info_ = SubtitleInfo();
      subtitle_decoder_->SetAllocator(allocator_);
      subtitle_decoder_->SetStream(&r->subtitles);
    }
  }
  // Fresh frame buffers for every request: the last frame of the one before
  // must not stay among the new request's frames.
  published_width_.store(info.width);
  published_height_.store(info.height);
  if (!handshake_.RequestAndWait()) return false;
  handshake_.Reset();
  if (audio_decoder_) {
    std::lock_guard<std::mutex> lock(renderer_lock_);
    for (const auto& reg : renderer_registry_) {
      if (!reg.Accepts(info.audio_codec)) continue;
      void* memory = Allocate(reg.GetSize(), "Audio Renderer");
      AudioRendererParams params;
      params.allocator = reg.value;
      params.sample_rate = info.sample_rate;
      params.channels = info.channels;
      params.audio_seconds = info.duration;
      params.total_frames = info.total_sample_frames;
      params.movie_seconds = static_cast<float>(r->video.size()) / info.frames_per_second;
      if (memory && reg.Construct(memory, &params)) {
        audio_renderer_ = static_cast<AudioRenderer*>(memory);
        audio_renderer_->SetPcmSupplier(&SupplyPcm, this);
        audio_renderer_->SetEndCallback(&AudioEnded, this);
        audio_renderer_->SetVolume(volume_);
      } else {
        Free(memory);
      }
      break;
    }
  }
  if (!audio_renderer_) {
    // No sound to wait for: the picture alone decides the end.
    DestroyAudio();
    r->completion.SetAudioDone();
  }
  return true;
}

void MoviePlayer2::DecodeRequest(Request* r) {
  const int32_t total = static_cast<int32_t>(r->video.size());
  for (int32_t frame = 0; frame < total && state_.load() != kStopping; ++frame) {
    const auto& span = r->video[static_cast<size_t>(frame)];
    LogBegin(event_log_, &g_decode_tag, frame);
    video_decoder_->Decode(r->bytes.data() + span.offset, span.size, frame, &GetBuffer, this, nullptr,
                           nullptr);
    LogEnd(event_log_, &g_decode_tag, frame);
    std::lock_guard<std::mutex> lock(player_lock_);
    ++frames_decoded_;
  }
  while (audio_renderer_ && !audio_ended_.load() && state_.load() != kStopping)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  audio_ended_.store(false);
}

void MoviePlayer2::DestroyVideoDecoder() {
  if (!video_decoder_) return;
  video_decoder_->~VideoDecoder();
  Free(video_decoder_);
  video_decoder_ = nullptr;
}

void MoviePlayer2::DestroyAudio() {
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

void MoviePlayer2::EndThread() {
  DestroyAudio();
  DestroySubtitles();
  DestroyVideoDecoder();
}

VideoRenderable* MoviePlayer2::GetBuffer(void* player, void*) {
  auto* p = static_cast<MoviePlayer2*>(player);
  VideoRenderable* b = p->buffers_.TakeEmpty();
  if (!b) return nullptr;
  b->flip = p->flip_.load();
  b->decoded.store(0);
  b->alpha_decoded.store(0);
  p->buffers_.AppendToDecoder(b);
  return b;
}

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
  p->audio_decoder_->Decode(&decode);
  request->frames = decode.frames;
}

// ---------------------------------------------------------------- main thread

void MoviePlayer2::CreateFrameBuffers() {
  if (buffers_created_) ReleaseFrameBuffers();
  const int32_t w = published_width_.load(), h = published_height_.load();
  video_renderer_->Init(allocator_, w, h);
  operations_->SetAllocator(allocator_);
  if (subtitle_renderer_) subtitle_renderer_->Init(allocator_, w, h);
  const int32_t pixel_format = video_renderer_->PixelFormat(3);
  for (int32_t k = 0; k < buffer_count_; ++k) {
    void* memory = Allocate(sizeof(VideoRenderable), "VideoRenderable object");
    if (!memory) break;
    auto* b = new (memory) VideoRenderable();
    operations_->Create(b, w, h, 3, pixel_format, 0, 0);
    operations_->ReleaseFromDisplay(b);
    b->upload_state = 0;
    all_buffers_.push_back(b);
    buffers_.PutEmpty(b);
  }
  buffers_created_ = true;
  handshake_.Done();
}

void MoviePlayer2::ReleaseFrameBuffers() {
  if (!buffers_created_) return;
  if (video_renderer_) video_renderer_->Reset();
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
  current_frame_ = nullptr;
  operations_->Reset();
  buffers_created_ = false;
}

void MoviePlayer2::Present() {
  Request* r;
  int32_t total;
  float rate;
  {
    std::lock_guard<std::mutex> lock(player_lock_);
    r = current_;
    total = total_frames_;
    rate = frame_rate_;
  }
  double now;
  {
    std::lock_guard<std::mutex> lock(renderer_lock_);
    now = timer_.NowMs(audio_renderer_);
  }
  const int32_t due = static_cast<int32_t>(std::floor((start_offset_ + now) * (rate * 0.001)));
  const int32_t highest = buffers_.MoveDecodedToFilled(false);
  if (r && highest >= 0 && highest + 1 == total) r->completion.SetDecodingDone();
  // A frame whose time has passed is dropped while a later one is due.
  for (size_t steps = buffers_.FilledSize(); steps > 1; --steps) {
    VideoRenderable* front = buffers_.FilledAt(0);
    VideoRenderable* second = buffers_.FilledAt(1);
    if (!front || !second || front->frame_number >= due || second->frame_number > due) break;
    buffers_.RemoveFilledFront();
    if (front->renderer_refs.load() > 0) {
      buffers_.AppendToRenderer(front);
    } else {
      front->upload_state = 0;
      buffers_.PutEmpty(front);
    }
  }
  current_frame_ = buffers_.FilledFront();
  if (current_frame_) {
    current_frame_->renderer_refs.fetch_add(1);
    if (!current_frame_->upload_state) {
      operations_->Upload(current_frame_);
      current_frame_->upload_state = 1;
    }
  }
}

int32_t MoviePlayer2::Update() {
  if (state_.load() != kRunning || !video_renderer_ || !operations_) return 0;
  Request* r;
  {
    std::lock_guard<std::mutex> lock(player_lock_);
    r = current_;
  }
  if ((!r || r->completion.VideoDone()) && handshake_.Poll()) CreateFrameBuffers();
  if (!buffers_created_) return 0;
  Present();
  if (!current_frame_ || !r) return 0;
  if (!r->started) {
    timer_.StartStopwatch();
    std::lock_guard<std::mutex> lock(renderer_lock_);
    if (audio_renderer_) audio_renderer_->Start();
    r->started = true;
  }
  VideoRenderable* shown = current_frame_;
  const int32_t number = shown->frame_number;
  video_renderer_->RenderFrame(shown);
  if (number != last_drawn_) ++frames_shown_;
  last_drawn_ = number;
  if (subtitle_renderer_) {
    // The decode thread replaces the subtitle decoder under this lock.
    std::lock_guard<std::mutex> lock(renderer_lock_);
    if (subtitle_decoder_) {
      subtitle_decoder_->Decode(number, subtitle_info_);
      subtitle_renderer_->Show(*subtitle_info_);
    }
  }
  std::lock_guard<std::mutex> lock(player_lock_);
  // The last frame stays on screen until the sound has ended.
  if (number + 1 == total_frames_ && !r->completion.VideoDone() && r->completion.AudioDone()) {
    r->completion.SetVideoDone();
    current_frame_ = nullptr;
  }
  return r->id;
}

void MoviePlayer2::FrameConsumed(VideoRenderable* frame, void* player) {
  auto* p = static_cast<MoviePlayer2*>(player);
  frame->renderer_refs.fetch_sub(1);
  VideoRenderable* oldest = p->buffers_.ToRendererFront();
  if (oldest && oldest->renderer_refs.load() <= 0) {
    p->buffers_.RemoveToRendererFront();
    oldest->upload_state = 0;
    p->buffers_.PutEmpty(oldest);
  }
}

bool MoviePlayer2::IsFinished() {
  if (!thread_started_ || state_.load() != kRunning) return false;
  std::lock_guard<std::mutex> lock(player_lock_);
  const bool audio_done = !current_ || current_->completion.AudioDone();
  const bool video_done = !current_ || current_->completion.VideoDone();
  return audio_done && video_done && play_list_.empty();
}

int32_t MoviePlayer2::TotalFrames() {
  std::lock_guard<std::mutex> lock(player_lock_);
  return total_frames_;
}

int32_t MoviePlayer2::FailedCount() {
  std::lock_guard<std::mutex> lock(player_lock_);
  return static_cast<int32_t>(failed_.size());
}

void MoviePlayer2::Stop() {
  const int32_t state = state_.load();
  if (state == kStopping || state == kFailed) return;
  state_.store(kStopping);
  if (thread_started_) {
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
      if (audio_renderer_ && started) audio_renderer_->Stop();
    }
    thread_.WaitForEnd(core::kWaitForever);
  }
  ReleaseFrameBuffers();
}

}  // namespace qn::movie
