// Movie audio decoders: the interface every movie audio decoder implements,
// the registration record by which the player finds one by codec tag, the
// block input shared by all of them (blocks locked from the player's stream
// buffer, following queued streams in order), and the QVXA block decoder.
// Output is interleaved by channel, either 32-bit float (the 16-bit scale
// times 1/32767) or signed 16-bit (clamped, truncated toward zero).
//
// Threading: Init, Decode and Release run on the decode thread; SetStream may
// be called from another thread once decoding runs (the next-stream id is
// guarded by the decoder's mutex).
// Bad input: Init refuses rates too low for a pass and channel counts the
// decoder cannot hold; a block whose sizes, counts or offsets do not fit its
// bytes is dropped with a message on the codec channel and the next one taken.
#ifndef ZANVIL_MEDIA_MOVIE_AUDIO_AUDIO_DECODER_H_
#define ZANVIL_MEDIA_MOVIE_AUDIO_AUDIO_DECODER_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "media/movie/stream/stream_buffer.h"
#include "services/thread/thread.h"

namespace qn::movie {

struct AudioDecoderParams {
  void* allocator = nullptr;  // the owner's allocator, handed on unchanged
  int32_t sample_rate = 0;
  int32_t channels = 0;
  int32_t bits_per_sample = 0;  // PCM only
  int32_t spare = 0;
};

constexpr int32_t kSampleFormatFloat = 1;  // anything else: signed 16-bit

struct AudioDecodeRequest {
  void* output = nullptr;
  int32_t frames = 0;  // wanted; on return the frames produced
  int32_t format = 0;
};

class AudioDecoder {
 public:
  virtual ~AudioDecoder();
  // False when the parameters are refused; the decoder then decodes nothing.
  virtual bool Init(const AudioDecoderParams& params) = 0;
  virtual void Release() = 0;
  // The first call attaches the buffer and makes `stream_id` current; later
  // calls queue `stream_id` as the next stream (the buffer is then ignored).
  virtual void SetStream(StreamBuffer* buffer, uint32_t stream_id);
  virtual void Decode(AudioDecodeRequest* request) = 0;

 protected:
  // Locks the next block when it belongs to the current stream, or to the
  // queued next stream (which then becomes current). False when there is none.
  bool FetchNextBlock();
  void ReleaseBlock();

  // Answers a request in passes of at most frames_per_pass frames decoded
  // into outputs (one array per channel), for the decoders that decode a
  // pass at a time. fill(have, pass) decodes each channel (or stream) from
  // have[i] frames towards pass, advances have[i] and returns what the last
  // one gained; when that is nothing take_block() moves to the next block,
  // and the request ends early with the input. The frames delivered are added
  // to *total_frames.
  template <typename Fill, typename TakeBlock>
  void DecodeInPasses(AudioDecodeRequest* request, const float* const* outputs, int32_t frames_per_pass,
                      uint32_t* total_frames, Fill fill, TakeBlock take_block);

  StreamBuffer* stream_ = nullptr;
  uint32_t current_id_ = 0;
  uint32_t next_id_ = 0;
  StreamBlock* block_ = nullptr;
  uint32_t offset_ = 0;
  int32_t channels_ = 0;
  int32_t sample_rate_ = 0;
  int32_t spare_ = 0;

 private:
  core::Mutex mutex_;  // intra-process
  bool attached_ = false;
};

struct DecoderRegistration {
  size_t (*GetSize)();
  bool (*Accepts)(uint32_t codec_tag);
  // Constructs in `memory` and initialises; false (nothing left constructed)
  // when Init refuses the parameters.
  bool (*Construct)(void* memory, const AudioDecoderParams* params);
  void* value;  // the allocator given to the decoder
};

// Registration pieces for decoder type T, and a codec tag from its four
// characters (the first in the low byte).
template <typename T>
size_t DecoderSize() {
  return sizeof(T);
}
template <typename T>
bool ConstructDecoder(void* memory, const AudioDecoderParams* params) {
  if (!memory || !params) return false;
  auto* d = new (memory) T();
  if (d->Init(*params)) return true;
  d->~T();
  return false;
}
constexpr uint32_t CodecTag(char a, char b, char c, char d) {
  return static_cast<uint32_t>(a) | static_cast<uint32_t>(b) << 8 | static_cast<uint32_t>(c) << 16 |
         static_cast<uint32_t>(d) << 24;
}

// Process-wide processor features, read once: bit 0 always, bit 1 SSE, bit 2 3DNow!.
uint32_t GetCpuFeatures();
bool HasMmx();

// Writes `frames` frames of per-channel float samples (16-bit scale) into the
// request's output at frame `at`, interleaved.
void WriteFloatFrames(const float* const* channels, int32_t channel_count, int32_t frames,
                      const AudioDecodeRequest& request, int32_t at);
// Same for interleaved 16-bit samples.
void WriteInt16Frames(const int16_t* interleaved, int32_t channel_count, int32_t frames,
                      const AudioDecodeRequest& request, int32_t at);

// ---------------------------------------------------------------- QVXA

constexpr int32_t kQvxaMaxChannels = 6;
constexpr int32_t kQvxaFrameSamples = 28;
constexpr uint32_t kQvxaCompressedFrameBytes = 15;
constexpr uint32_t kQvxaRawFrameBytes = 61;

template <typename Fill, typename TakeBlock>
void AudioDecoder::DecodeInPasses(AudioDecodeRequest* request, const float* const* outputs,
                                  int32_t frames_per_pass, uint32_t* total_frames, Fill fill,
                                  TakeBlock take_block) {
  if (!request) return;
  if (channels_ == 0) {
    request->frames = 0;
    return;
  }
  int32_t produced = 0;
  int32_t wanted = std::max(request->frames, 0);
  while (wanted > 0) {
    const int32_t p = std::min(wanted, frames_per_pass);
    int32_t have[kQvxaMaxChannels] = {};
    bool input = true;
    while (have[0] < p) {
      if (fill(have, p) == 0 && !take_block()) {
        input = false;
        break;
      }
    }
    WriteFloatFrames(outputs, channels_, have[0], *request, produced);
    produced += have[0];
    wanted -= have[0];
    *total_frames += static_cast<uint32_t>(have[0]);
    if (!input || !block_) break;
  }
  request->frames = produced;
}

struct QvxaWork {
  int32_t samples = 0;
  float s1 = 0.0f;  // newest history sample
  float s2 = 0.0f;
  const uint8_t* input = nullptr;
  float* output = nullptr;
};

// Decodes work->samples (a multiple of 28) into work->output.
void QvxaDecodeFrames(QvxaWork* work);

struct QvxaChannelState {
  int32_t leftover = 0;
  int32_t samples_remaining = 0;
  const float* leftover_at = nullptr;
  float scratch[kQvxaFrameSamples] = {};
  QvxaWork work;
};

class QvxaDecoder final : public AudioDecoder {
 public:
  bool Init(const AudioDecoderParams& params) override;
  void Release() override;
  void Decode(AudioDecodeRequest* request) override;

  uint32_t total_frames_decoded() const { return total_frames_; }

  static const DecoderRegistration kRegistration;

 private:
  int32_t Fill(QvxaChannelState* state, int32_t wanted);
  bool TakeBlock();

  std::vector<float> buffer_;             // "Snd::CQVXABLKDecf decoder buffer"
  std::vector<QvxaChannelState> states_;  // "Snd::CQVXABLKDecf object"
  float* outputs_[kQvxaMaxChannels] = {};
  int32_t frames_per_pass_ = 0;
  uint32_t total_frames_ = 0;
};

// ---------------------------------------------------------------- IMA ADPCM and PCM

struct ImaChannelState {
  int32_t predictor = 0;
  int32_t index = 0;
  int32_t step = 7;
};

// One four-bit code; returns the new predictor. The difference is
// ((step * (code & 7)) >> 2) + (step >> 3), which rounds differently from the
// usual bitwise sum.
int32_t ImaDecodeCode(ImaChannelState* state, int32_t code);

// Shared frame delivery of the two ADPCM block decoders.
class ImaBlockDecoder : public AudioDecoder {
 public:
  void Release() override;
  void Decode(AudioDecodeRequest* request) override;

  int32_t samples_per_block() const { return samples_per_block_; }
  int32_t frames_waiting() const { return waiting_; }

 protected:
  bool InitCommon(const AudioDecoderParams& params, int32_t samples_per_block, uint32_t block_bytes,
                  const char* name);
  // Decodes one block of block_bytes_ bytes into `out` (interleaved).
  virtual void DecodeBlock(const uint8_t* in, int16_t* out) = 0;

  ImaChannelState state_[2];
  int32_t samples_per_block_ = 0;
  uint32_t block_bytes_ = 0;

 private:
  bool NextBlock();

  std::vector<int16_t> samples_;  // one decoded block
  int32_t waiting_ = 0;
  const int16_t* waiting_at_ = nullptr;
};

// FLV ADPCM (tag "FLAD"): 5512, 11025, 22050 or 44100 Hz; 1 or 2 channels.
class FlvImaAdpcmDecoder final : public ImaBlockDecoder {
 public:
  bool Init(const AudioDecoderParams& params) override;
  static const DecoderRegistration kRegistration;

 private:
  void DecodeBlock(const uint8_t* in, int16_t* out) override;
};

// IMA ADPCM in 512-byte-per-channel blocks of 1017 frames (tag "MSAD").
class MsImaAdpcmDecoder final : public ImaBlockDecoder {
 public:
  bool Init(const AudioDecoderParams& params) override;
  static const DecoderRegistration kRegistration;

 private:
  void DecodeBlock(const uint8_t* in, int16_t* out) override;
};

// Linear PCM (tag "PCM "): 8-bit unsigned or 16-bit little-endian signed.
class PcmDecoder final : public AudioDecoder {
 public:
  bool Init(const AudioDecoderParams& params) override;
  void Release() override;
  void Decode(AudioDecodeRequest* request) override;
  static const DecoderRegistration kRegistration;

 private:
  int32_t bits_ = 0;
  std::vector<int16_t> scratch_;
};

}  // namespace qn::movie

#endif  // ZANVIL_MEDIA_MOVIE_AUDIO_AUDIO_DECODER_H_
