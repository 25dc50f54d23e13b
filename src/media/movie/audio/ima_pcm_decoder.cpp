/*
 * Decodes two block layouts of IMA ADPCM, and linear PCM, into interleaved output. The ADPCM
 * decoders differ in Init, which fixes the block size, and in DecodeBlock, which unpacks one
 * block; ImaBlockDecoder does the rest, and frames a request did not want wait in samples_ for the
 * next call. PCM needs no such store, because it can stop at any frame of a held block. In both
 * paths offset_ marks the next unread byte of block_, and channels_ at 0 means that Decode
 * produces nothing.
 */
#include <algorithm>
#include <new>

#include "media/movie/audio/audio_decoder.h"
#include "services/core/print.h"

namespace qn::movie {
namespace {

// Indexed by the low three bits of a code: sizes 0 to 3 shrink the step and 4 to 7 enlarge it.
constexpr int32_t kIndexAdjust[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
constexpr int32_t kSteps[89] = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// One frame comes from the header and 1016 from codes: 512 bytes less a 4-byte header leave 508
// bytes of two codes each.
constexpr int32_t kMsBlockFrames = 1017;
constexpr uint32_t kMsChannelBlockBytes = 512;

void SetHeader(ImaChannelState* s, int32_t predictor, int32_t index) {
  s->predictor = predictor;
  // A full-byte index can point past the step table.
  s->index = std::clamp(index, 0, 88);
  s->step = kSteps[s->index];
}

// Most significant bit first.
struct BitReader {
  const uint8_t* p;
  uint32_t bit = 0;
  // There is no bounds check: the caller must have a whole block behind p. Fields may cross bytes,
  // so 16 bits read from bit 2 end in the third byte.
  uint32_t Read(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++bit) v = v << 1 | (p[bit >> 3] >> (7 - (bit & 7)) & 1);
    return v;
  }
};

bool AcceptsFlad(uint32_t t) { return t == CodecTag('F', 'L', 'A', 'D'); }
bool AcceptsMsad(uint32_t t) { return t == CodecTag('M', 'S', 'A', 'D'); }
bool AcceptsPcm(uint32_t t) { return t == CodecTag('P', 'C', 'M', ' '); }

}  // namespace

int32_t ImaDecodeCode(ImaChannelState* s, int32_t code) {
  // The difference uses the step from before this code; index and step move on afterwards. From a
  // fresh state (step 7), code 5 gives (35 >> 2) + 0 = 8, so the predictor becomes 8, the index 4
  // and the step 11. Code 13 gives the same step and index but a predictor of -8.
  int32_t diff = ((s->step * (code & 7)) >> 2) + (s->step >> 3);
  if (code & 8) diff = -diff;
  s->predictor = std::clamp(s->predictor + diff, -32768, 32767);
  s->index = std::clamp(s->index + kIndexAdjust[code & 7], 0, 88);
  s->step = kSteps[s->index];
  return s->predictor;
}

bool ImaBlockDecoder::InitCommon(const AudioDecoderParams& params, int32_t samples_per_block,
                                 uint32_t block_bytes, const char* name) {
  // Stays 0 if the parameters are refused, which Decode takes as nothing to decode. The limit of
  // two channels matches the size of state_.
  channels_ = 0;
  if (params.channels < 1 || params.channels > 2) {
    Plim::PrintChannel(Plim::kPrintChCodec, "%s: refused %d channels\n", name, params.channels);
    return false;
  }
  channels_ = params.channels;
  sample_rate_ = params.sample_rate;
  spare_ = params.spare;
  state_[0] = state_[1] = ImaChannelState{};
  samples_per_block_ = samples_per_block;
  block_bytes_ = block_bytes;
  // "... sample buffer." of channels x samples per block.
  samples_.assign(static_cast<size_t>(channels_) * samples_per_block, 0);
  waiting_ = 0;
  return true;
}

void ImaBlockDecoder::Release() {
  ReleaseBlock();
  samples_.clear();
  samples_.shrink_to_fit();
  waiting_ = 0;
  channels_ = 0;
}

// Moves on when the held block has no whole ADPCM block left; a trailing
// partial block cannot be decoded and is dropped.
bool ImaBlockDecoder::NextBlock() {
  // Loops because several blocks in a row may be too short. A failed fetch leaves block_ null and
  // ends the loop.
  while (block_) {
    // The subtraction cannot wrap: offset_ advances only by whole ADPCM blocks already found to
    // fit.
    const uint32_t left = block_->size - offset_;
    if (left >= block_bytes_) return true;
    if (left != 0) Plim::PrintChannel(Plim::kPrintChCodec, "IMA ADPCM: %u trailing bytes dropped\n", left);
    ReleaseBlock();
    FetchNextBlock();
  }
  return false;
}

void ImaBlockDecoder::Decode(AudioDecodeRequest* request) {
  if (!request) return;
  if (channels_ == 0) {
    request->frames = 0;
    return;
  }
  int32_t wanted = std::max(request->frames, 0);
  int32_t produced = 0;
  // Frames left from the previous call come first, to keep the output in order.
  const int32_t n = std::min(waiting_, wanted);
  if (n > 0) {
    WriteInt16Frames(waiting_at_, channels_, n, *request, 0);
    waiting_ -= n;
    waiting_at_ += static_cast<size_t>(n) * channels_;
    wanted -= n;
    produced += n;
  }
  if (wanted > 0 && !block_) FetchNextBlock();
  // If frames are still wanted here, none are waiting any more, so samples_ can be overwritten.
  while (wanted > 0 && NextBlock()) {
    const uint8_t* in = block_->data + offset_;
    // A 16-bit request for more than a block is decoded straight into the output. With 512 frames
    // per block, a request for 700 gets 512 directly, then 188 through samples_, and 324 wait for
    // the next call. Float output needs the conversion and takes the second path.
    if (wanted > samples_per_block_ && request->format != kSampleFormatFloat) {
      DecodeBlock(in, static_cast<int16_t*>(request->output) + static_cast<size_t>(produced) * channels_);
      wanted -= samples_per_block_;
      produced += samples_per_block_;
    } else {
      DecodeBlock(in, samples_.data());
      const int32_t give = std::min(wanted, samples_per_block_);
      WriteInt16Frames(samples_.data(), channels_, give, *request, produced);
      wanted -= give;
      produced += give;
      waiting_ = samples_per_block_ - give;
      waiting_at_ = samples_.data() + static_cast<size_t>(give) * channels_;
    }
    offset_ += block_bytes_;
    if (offset_ >= block_->size) {
      ReleaseBlock();
      FetchNextBlock();
    }
  }
  request->frames = produced;
}

bool FlvImaAdpcmDecoder::Init(const AudioDecoderParams& params) {
  // Frames per block double with the rate, so a block lasts about 46 ms at each of the four rates.
  int32_t s = 0;
  switch (params.sample_rate) {
    case 5512:
      s = 256;
      break;
    case 11025:
      s = 512;
      break;
    case 22050:
      s = 1024;
      break;
    case 44100:
      s = 2048;
      break;
    default:
      Plim::PrintChannel(Plim::kPrintChCodec, "FLV ADPCM: refused %d Hz\n", params.sample_rate);
      // InitCommon is not reached on this path, so channels_ is cleared here.
      channels_ = 0;
      return false;
  }
  // The size is the bit count rounded up to bytes: 2 bits, then per channel 22 header bits and 4
  // for each later frame. Mono with 512 frames takes 2 + 22 + 2044 = 2068 bits, or 259 bytes,
  // which is 512 / 2 + 3. Unsupported channel counts get the mono size but are refused by
  // InitCommon.
  const uint32_t bytes =
      params.channels == 2 ? static_cast<uint32_t>(s) + 5 : static_cast<uint32_t>(s) / 2 + 3;
  return InitCommon(params, s, bytes, "FLV ADPCM");
}

void FlvImaAdpcmDecoder::DecodeBlock(const uint8_t* in, int16_t* out) {
  BitReader r{in};
  r.Read(2);  // code size: four-bit codes are assumed
  const int32_t ch = channels_;
  for (int32_t c = 0; c < ch; ++c) {
    const int32_t predictor = static_cast<int16_t>(r.Read(16));
    SetHeader(&state_[c], predictor, static_cast<int32_t>(r.Read(6)));
    // The header's predictor is itself frame 0, so the codes start at frame 1.
    out[c] = static_cast<int16_t>(state_[c].predictor);
  }
  for (int32_t f = 1; f < samples_per_block_; ++f)
    for (int32_t c = 0; c < ch; ++c)
      out[f * ch + c] = static_cast<int16_t>(ImaDecodeCode(&state_[c], static_cast<int32_t>(r.Read(4))));
}

bool MsImaAdpcmDecoder::Init(const AudioDecoderParams& params) {
  // The clamp keeps a negative count from turning into a huge unsigned size before InitCommon
  // refuses it.
  const uint32_t bytes = kMsChannelBlockBytes * static_cast<uint32_t>(std::clamp(params.channels, 0, 2));
  return InitCommon(params, kMsBlockFrames, bytes, "IMA ADPCM");
}

void MsImaAdpcmDecoder::DecodeBlock(const uint8_t* in, int16_t* out) {
  const int32_t ch = channels_;
  for (int32_t c = 0; c < ch; ++c) {
    const uint8_t* h = in + 4 * c;
    // The header holds a little-endian signed predictor, then the index; its fourth byte is not
    // read.
    SetHeader(&state_[c], static_cast<int16_t>(h[0] | h[1] << 8), h[2]);
    out[c] = static_cast<int16_t>(state_[c].predictor);
  }
  const uint8_t* codes = in + 4 * ch;
  if (ch == 1) {
    for (int32_t i = 0; i < kMsBlockFrames - 1; ++i) {
      // Each byte holds two codes, the earlier one in the low four bits.
      const uint8_t b = codes[i / 2];
      out[1 + i] = static_cast<int16_t>(ImaDecodeCode(&state_[0], (i & 1) ? b >> 4 : b & 15));
    }
    return;
  }
  // Stereo codes alternate in runs of four bytes, eight codes per channel, so 127 groups cover the
  // 1016 frames. In group 0 the right channel starts at codes[4], whose low half becomes out[3],
  // the right sample of frame 1.
  for (int32_t g = 0; g < (kMsBlockFrames - 1) / 8; ++g) {
    for (int32_t c = 0; c < 2; ++c) {
      const uint8_t* p = codes + 8 * g + 4 * c;
      for (int32_t i = 0; i < 8; ++i) {
        const uint8_t b = p[i / 2];
        out[(1 + 8 * g + i) * 2 + c] =
            static_cast<int16_t>(ImaDecodeCode(&state_[c], (i & 1) ? b >> 4 : b & 15));
      }
    }
  }
}

bool PcmDecoder::Init(const AudioDecoderParams& params) {
  channels_ = 0;
  if ((params.bits_per_sample != 8 && params.bits_per_sample != 16) || params.channels < 1 ||
      params.channels > 8) {
    Plim::PrintChannel(Plim::kPrintChCodec, "PCM: refused %d bits, %d channels\n", params.bits_per_sample,
                       params.channels);
    return false;
  }
  channels_ = params.channels;
  sample_rate_ = params.sample_rate;
  spare_ = params.spare;
  bits_ = params.bits_per_sample;
  return true;
}

void PcmDecoder::Release() {
  ReleaseBlock();
  scratch_.clear();
  scratch_.shrink_to_fit();
  channels_ = 0;
}

void PcmDecoder::Decode(AudioDecodeRequest* request) {
  if (!request) return;
  if (channels_ == 0) {
    request->frames = 0;
    return;
  }
  // Never 0 after a successful Init, so the division below is defined; 16-bit stereo gives 4.
  const uint32_t frame_bytes = static_cast<uint32_t>(channels_ * bits_ / 8);
  int32_t wanted = std::max(request->frames, 0);
  int32_t produced = 0;
  if (!block_) FetchNextBlock();
  while (wanted > 0 && block_) {
    const uint32_t frames =
        std::min<uint32_t>((block_->size - offset_) / frame_bytes, static_cast<uint32_t>(wanted));
    if (frames == 0) {
      // An empty block, or bytes short of one frame, must not stall decoding.
      ReleaseBlock();
      FetchNextBlock();
      continue;
    }
    const uint8_t* in = block_->data + offset_;
    const size_t n = static_cast<size_t>(frames) * channels_;
    scratch_.resize(n);
    for (size_t i = 0; i < n; ++i)
      scratch_[i] = bits_ == 8 ? static_cast<int16_t>((in[i] - 128) * 256)
                               : static_cast<int16_t>(in[2 * i] | in[2 * i + 1] << 8);
    WriteInt16Frames(scratch_.data(), channels_, static_cast<int32_t>(frames), *request, produced);
    produced += static_cast<int32_t>(frames);
    wanted -= static_cast<int32_t>(frames);
    offset_ += frames * frame_bytes;
    // A block with bytes left stays locked, and the next call resumes at offset_.
    if (offset_ >= block_->size) {
      ReleaseBlock();
      FetchNextBlock();
    }
  }
  request->frames = produced;
}

// The allocator field stays null in all three records; these decoders keep their samples in
// std::vector.
const DecoderRegistration FlvImaAdpcmDecoder::kRegistration = {DecoderSize<FlvImaAdpcmDecoder>, AcceptsFlad,
                                                               ConstructDecoder<FlvImaAdpcmDecoder>, nullptr};
const DecoderRegistration MsImaAdpcmDecoder::kRegistration = {DecoderSize<MsImaAdpcmDecoder>, AcceptsMsad,
                                                              ConstructDecoder<MsImaAdpcmDecoder>, nullptr};
const DecoderRegistration PcmDecoder::kRegistration = {DecoderSize<PcmDecoder>, AcceptsPcm,
                                                       ConstructDecoder<PcmDecoder>, nullptr};

}  // namespace qn::movie
