/*
 * Supplies decoders with input blocks and converts their samples to the caller's output format.
 * SetStream names the streams, FetchNextBlock locks a block whose id is current or queued, and
 * ReleaseBlock gives it back; block_ and offset_ keep the read position between Decode calls. The
 * two writers take a frame offset, so one request can be answered in several pieces.
 */
#include "media/movie/audio/audio_decoder.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qn::movie {

AudioDecoder::~AudioDecoder() = default;

void AudioDecoder::SetStream(StreamBuffer* buffer, uint32_t stream_id) {
  if (!attached_) {
    stream_ = buffer;
    current_id_ = stream_id;
    attached_ = true;
    return;
  }
  core::AutoMutex lock(&mutex_);
  // Only one id can wait: another call before the switch replaces it.
  next_id_ = stream_id;
}

// Clears block_ without giving it back, so a caller holding a block must call ReleaseBlock first.
bool AudioDecoder::FetchNextBlock() {
  offset_ = 0;
  block_ = nullptr;
  if (!stream_) return false;
  const uint32_t id = stream_->NextEntryId();
  if (id == 0) return false;
  if (id != current_id_) {
    core::AutoMutex lock(&mutex_);
    // With stream 5 current and 6 queued, an entry of 6 makes the switch, while 7 is refused until
    // it is queued. A cleared next_id_ of 0 cannot match, because id 0 has already returned above.
    if (id != next_id_) return false;
    current_id_ = next_id_;
    next_id_ = 0;
  }
  block_ = stream_->LockData();
  return block_ != nullptr;
}

void AudioDecoder::ReleaseBlock() {
  if (block_ && stream_) stream_->ReleaseData(block_);
  block_ = nullptr;
  offset_ = 0;
}

namespace {
uint32_t DetectCpuFeatures() {
  uint32_t word = 1;
#if defined(__x86_64__) || defined(__i386__)
  unsigned a, b, c, d;
  // __get_cpuid returns 0 for an unsupported leaf, and the && then keeps d from being read unset.
  if (__get_cpuid(1, &a, &b, &c, &d) && (d & (1u << 25))) word |= 2;
  if (__get_cpuid(0x80000001u, &a, &b, &c, &d) && (d & (1u << 31))) word |= 4;
#endif
  return word;
}
bool DetectMmx() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned a, b, c, d;
  return __get_cpuid(1, &a, &b, &c, &d) && (d & (1u << 23));
#else
  return false;
#endif
}
}  // namespace

uint32_t GetCpuFeatures() {
  static const uint32_t word = DetectCpuFeatures();
  return word;
}

bool HasMmx() {
  static const bool mmx = DetectMmx();
  return mmx;
}

namespace {
constexpr float kToFloat = 1.0f / 32767.0f;

int16_t ClampTruncate(float v) {
  // The negated test also catches NaN, for which every ordered comparison is false; v != v then
  // picks it out.
  if (!(v > -32768.0f)) return v != v ? 0 : -32768;
  if (v >= 32767.0f) return 32767;
  return static_cast<int16_t>(v);  // toward zero
}
}  // namespace

void WriteFloatFrames(const float* const* channels, int32_t channel_count, int32_t frames,
                      const AudioDecodeRequest& request, int32_t at) {
  if (request.format == kSampleFormatFloat) {
    // The offset counts frames, not samples: at = 3 in stereo skips six floats.
    float* out = static_cast<float*>(request.output) + static_cast<size_t>(at) * channel_count;
    if (channel_count == 2) {
      const float* left = channels[0];
      const float* right = channels[1];
      for (int32_t f = 0; f < frames; ++f) {
        out[2 * f] = left[f] * kToFloat;
        out[2 * f + 1] = right[f] * kToFloat;
      }
      return;
    }
    for (int32_t f = 0; f < frames; ++f)
      for (int32_t c = 0; c < channel_count; ++c) *out++ = channels[c][f] * kToFloat;
  } else {
    int16_t* out = static_cast<int16_t*>(request.output) + static_cast<size_t>(at) * channel_count;
    int32_t f = 0;
#if defined(__SSE2__)
    if (channel_count == 2) {
      // Eight frames at a time, exactly as ClampTruncate: NaN becomes 0, the
      // clamp happens in float (so the truncating conversion never sees a
      // value out of range) and the saturating pack only narrows.
      const __m128 lo = _mm_set1_ps(-32768.0f);
      const __m128 hi = _mm_set1_ps(32767.0f);
      auto convert = [&](const float* p) {
        __m128 v = _mm_loadu_ps(p);
        // A lane compared with itself gives an all-ones mask unless it is NaN, so the AND clears
        // just the NaN lanes.
        v = _mm_and_ps(v, _mm_cmpord_ps(v, v));
        return _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(v, lo), hi));
      };
      for (; f + 8 <= frames; f += 8) {
        const __m128i left = _mm_packs_epi32(convert(channels[0] + f), convert(channels[0] + f + 4));
        const __m128i right = _mm_packs_epi32(convert(channels[1] + f), convert(channels[1] + f + 4));
        // The low unpack stores frames 0 to 3 as left, right pairs and the high one frames 4 to 7,
        // 16 samples in all.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(left, right));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi16(left, right));
        out += 16;
      }
    }
#endif
    // Continues from f: of 19 stereo frames the vector loop takes 16 and this one 3. Other channel
    // counts run entirely here.
    for (; f < frames; ++f)
      for (int32_t c = 0; c < channel_count; ++c) *out++ = ClampTruncate(channels[c][f]);
  }
}

void WriteInt16Frames(const int16_t* interleaved, int32_t channel_count, int32_t frames,
                      const AudioDecodeRequest& request, int32_t at) {
  const size_t n = static_cast<size_t>(frames) * channel_count;
  const size_t start = static_cast<size_t>(at) * channel_count;
  if (request.format == kSampleFormatFloat) {
    float* out = static_cast<float*>(request.output) + start;
    for (size_t i = 0; i < n; ++i) out[i] = interleaved[i] * kToFloat;
  } else {
    int16_t* out = static_cast<int16_t*>(request.output) + start;
    for (size_t i = 0; i < n; ++i) out[i] = interleaved[i];
  }
}

}  // namespace qn::movie
