/*
 * Decodes QVXA blocks, in which each channel is a run of 28-sample frames, either raw or made of
 * 4-bit codes fed through a two-tap predictor. Decode runs passes that ask Fill for samples per
 * channel, and TakeBlock supplies a new block when the current one is used up. TakeBlock checks
 * the whole block before any channel points into it, so the frame decoder itself does no bounds
 * checks. Each channel keeps its own read position, predictor history and unread samples of a
 * partly used frame between calls.
 */
#include <algorithm>
#include <cmath>
#include <new>

#include "media/movie/audio/audio_decoder.h"
#include "services/core/print.h"

namespace qn::movie {
namespace {

// The two tables are indexed by the same two header bits and must be read as pairs. All entries
// are multiples of 1/64, so they are exact as floats.
constexpr float kC1[4] = {0.0f, 0.9375f, 1.796875f, 1.53125f};
constexpr float kC2[4] = {0.0f, 0.0f, -0.8125f, -0.859375f};

struct CodeTable {
  float t[16][16];
  CodeTable() {
    for (int shift = 0; shift < 16; ++shift)
      for (int code = 0; code < 16; ++code) {
        const int s = code >= 8 ? code - 16 : code;
        // Codes are signed 4-bit values, so 0xF is -1; with shift 2 it becomes -1 * 2^10 = -1024.
        // Shifts 13 to 15 yield zero for every code.
        t[shift][code] = shift <= 12 ? static_cast<float>(s) * std::ldexp(1.0f, 12 - shift) : 0.0f;
      }
  }
};
const CodeTable kCodes;

int16_t Be16s(const uint8_t* p) { return static_cast<int16_t>(p[0] << 8 | p[1]); }
uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Bytes taken by the frames that hold `samples` samples from `p`, or 0 when
// they do not fit in `left` bytes.
bool FramesFit(const uint8_t* p, uint64_t left, uint32_t samples) {
  // Frame sizes depend on each frame's first byte, so the data has to be walked. A partial last
  // frame still needs all its bytes: 29 samples take two frames.
  for (uint32_t done = 0; done < samples; done += kQvxaFrameSamples) {
    if (left == 0) return false;
    const uint32_t size = p[0] == 0xEE ? kQvxaRawFrameBytes : kQvxaCompressedFrameBytes;
    if (left < size) return false;
    p += size;
    left -= size;
  }
  return true;
}

}  // namespace

// Decodes whole frames only: samples must be a multiple of the frame size, or the last frame
// writes past the requested count. The advanced input and the history are stored back, so the next
// call continues where this one stopped.
void QvxaDecodeFrames(QvxaWork* w) {
  float s1 = w->s1, s2 = w->s2;
  const uint8_t* in = w->input;
  float* out = w->output;
  while (w->samples > 0) {
    w->samples -= kQvxaFrameSamples;
    if (in[0] == 0xEE) {
      // The history comes from the frame's header rather than its last samples, so a raw frame
      // also restarts the predictor.
      s1 = Be16s(in + 1);
      s2 = Be16s(in + 3);
      for (int i = 0; i < kQvxaFrameSamples; ++i) out[i] = Be16s(in + 5 + 2 * i);
      in += kQvxaRawFrameBytes;
    } else {
      const int k = in[0] >> 4 & 3;
      const float c1 = kC1[k], c2 = kC2[k];
      const float* t = kCodes.t[in[0] & 15];
      for (int i = 0; i < kQvxaFrameSamples; ++i) {
        const uint8_t byte = in[1 + i / 2];
        const int code = (i & 1) ? (byte & 15) : (byte >> 4);
        // The sum goes back into the history unclamped, even when it leaves the 16-bit range.
        const float s = s1 * c1 + s2 * c2 + t[code];
        out[i] = s;
        s2 = s1;
        s1 = s;
      }
      in += kQvxaCompressedFrameBytes;
    }
    out += kQvxaFrameSamples;
  }
  w->s1 = s1;
  w->s2 = s2;
  w->input = in;
  w->output = out;
}

bool QvxaDecoder::Init(const AudioDecoderParams& params) {
  channels_ = params.channels;
  sample_rate_ = params.sample_rate;
  spare_ = params.spare;
  // Below 16 Hz a pass would hold no frames and Decode could never progress.
  if (params.sample_rate < 16 || params.channels < 1 || params.channels > kQvxaMaxChannels) {
    Plim::PrintChannel(Plim::kPrintChCodec, "QVXA: refused %d Hz, %d channels\n", params.sample_rate,
                       params.channels);
    // With no channels, Decode has nothing to loop over after a refused Init.
    channels_ = 0;
    return false;
  }
  states_.assign(static_cast<size_t>(channels_), QvxaChannelState{});
  frames_per_pass_ = sample_rate_ / 16;
  buffer_.assign(static_cast<size_t>(frames_per_pass_ + 4) * channels_, 0.0f);
  // Samples are planar, one run per channel; 22050 Hz gives 1378 frames each. The pointers refer
  // into buffer_, which must not be resized while they are in use.
  for (int32_t c = 0; c < channels_; ++c) outputs_[c] = buffer_.data() + 4 + c * frames_per_pass_;
  return true;
}

void QvxaDecoder::Release() {
  ReleaseBlock();
  states_.clear();
  states_.shrink_to_fit();
  buffer_.clear();
  buffer_.shrink_to_fit();
  channels_ = 0;
}

// Serves leftovers first, then whole frames straight to the output, then a partial frame through
// scratch. With 10 left over and 40 wanted, it copies 10, decodes 28, takes 2 from a new frame and
// keeps 26.
int32_t QvxaDecoder::Fill(QvxaChannelState* st, int32_t wanted) {
  int32_t n = std::min(wanted, st->samples_remaining);
  int32_t copied = 0;
  float* out = st->work.output;
  const int32_t from_left = std::min(st->leftover, n);
  if (from_left > 0) {
    std::copy(st->leftover_at, st->leftover_at + from_left, out);
    st->leftover_at += from_left;
    st->leftover -= from_left;
    st->samples_remaining -= from_left;
    n -= from_left;
    copied += from_left;
  }
  const int32_t m = n / kQvxaFrameSamples * kQvxaFrameSamples;
  if (m > 0) {
    st->work.samples = m;
    st->work.output = out + copied;
    QvxaDecodeFrames(&st->work);
    st->samples_remaining -= m;
    copied += m;
  }
  const int32_t r = n - m;
  if (r > 0) {
    st->work.samples = kQvxaFrameSamples;
    st->work.output = st->scratch;
    QvxaDecodeFrames(&st->work);
    std::copy(st->scratch, st->scratch + r, out + copied);
    st->leftover = kQvxaFrameSamples - r;
    st->leftover_at = st->scratch + r;
    st->samples_remaining -= r;
    copied += r;
  }
  // The block's last frame may hold more samples than the count covers. The surplus is dropped
  // here so that it is not played before the next block.
  if (st->samples_remaining < 1) st->leftover = 0;
  return copied;
}

// Takes the next block and points every channel at its data. A block whose
// table or frames do not fit its bytes is dropped and the following one taken.
bool QvxaDecoder::TakeBlock() {
  for (;;) {
    ReleaseBlock();
    // No channel may keep reading the released block.
    for (QvxaChannelState& st : states_) st.samples_remaining = st.leftover = 0;
    if (!FetchNextBlock()) return false;
    const uint8_t* data = block_->data;
    const uint64_t size = block_->size;
    const uint64_t table = 4 + 4 * static_cast<uint64_t>(channels_);
    bool ok = size >= table;
    const uint32_t count = ok ? Be32(data) : 0;
    // A count that cannot be a sample count (it must fit a signed counter) is refused too.
    ok = ok && count <= 0x7FFFFFFFu - kQvxaFrameSamples;
    for (int32_t c = 0; ok && c < channels_; ++c) {
      // Offsets count from the end of the table. The 64-bit sum keeps a huge offset from wrapping
      // round to a small one.
      const uint64_t start = table + Be32(data + 4 + 4 * c);
      ok = start <= size && FramesFit(data + start, size - start, count);
    }
    if (!ok) {
      Plim::PrintChannel(Plim::kPrintChCodec, "QVXA: block of %u bytes does not hold its frames; dropped\n",
                         block_->size);
      continue;
    }
    for (int32_t c = 0; c < channels_; ++c) {
      QvxaChannelState& st = states_[static_cast<size_t>(c)];
      // Every channel moves to the new block together: none may keep reading
      // the released one.
      st.samples_remaining = static_cast<int32_t>(count);
      st.leftover = 0;
      st.work.input = data + table + Be32(data + 4 + 4 * c);
    }
    return true;
  }
}

void QvxaDecoder::Decode(AudioDecodeRequest* request) {
  auto fill = [this](int32_t* have, int32_t p) {
    int32_t last = 0;
    for (int32_t c = 0; c < channels_; ++c) {
      QvxaChannelState& st = states_[static_cast<size_t>(c)];
      st.work.output = outputs_[c] + have[c];
      last = st.samples_remaining > 0 ? Fill(&st, p - have[c]) : 0;
      have[c] += last;
    }
    // The channels share one sample count and advance together, so the last channel's amount
    // stands for all of them.
    return last;
  };
  DecodeInPasses(request, outputs_, frames_per_pass_, &total_frames_, fill, [this] { return TakeBlock(); });
}

namespace {
bool QvxaAccepts(uint32_t tag) { return tag == CodecTag('Q', 'V', 'X', 'A'); }
}  // namespace

const DecoderRegistration QvxaDecoder::kRegistration = {DecoderSize<QvxaDecoder>, QvxaAccepts,
                                                        ConstructDecoder<QvxaDecoder>, nullptr};

}  // namespace qn::movie
