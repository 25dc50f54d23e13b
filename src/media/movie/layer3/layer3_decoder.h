// QVLayer3 audio decoder ("QVL3"): MPEG-1, MPEG-2 and MPEG-2.5 Layer III
// granules, each an independent packet with a one-byte header and no bit
// reservoir, optionally followed by a block of raw PCM that overwrites the end
// of the granule. Output is float in the 16-bit range, converted to the
// request's format; the first 1105 samples of a decoder's first stream are the
// codec's start-up delay and are never delivered.
//
// Threading: as every movie audio decoder (decode thread; SetStream guarded).
// Bad input: every read is bounded by the block; a granule that runs past its
// block, an unsupported header, big_values above 288, band ends past the
// granule and PCM blocks that would write outside the granule are refused or
// limited with a message on the codec channel, never read or written past.
#ifndef ZANVIL_MEDIA_MOVIE_LAYER3_LAYER3_DECODER_H_
#define ZANVIL_MEDIA_MOVIE_LAYER3_LAYER3_DECODER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "media/movie/audio/audio_decoder.h"

namespace qn::movie {

constexpr int32_t kGranuleSamples = 576;
constexpr int32_t kLayer3StartSkip = 1105;

// Decodes one stream of QVL3 units (mono, or joint stereo).
class QvLayer3GranuleDecoder {
 public:
  QvLayer3GranuleDecoder(int32_t channels, bool fixed_point);

  // The stream: from `data` up to `end`; the block's sample count
  // (negative: not limited).
  void Assign(const uint8_t* data, const uint8_t* end, int32_t samples);
  // Delivers up to `wanted` frames, channel c to out[c]; returns the frames delivered.
  int32_t DecodeSamples(float* const* out, int32_t wanted);

  // One granule starting at `data` (its header byte); false when it is
  // refused. granule_bytes() tells its length.
  bool DecodeGranule(const uint8_t* data, const uint8_t* end);
  int32_t granule_bytes() const { return granule_bytes_; }
  const float* frame(int32_t channel) const { return frame_[channel]; }

  int32_t samples_remaining() const { return samples_remaining_; }
  bool input_left() const { return input_ < end_; }

 private:
  struct SideInfo {
    int32_t part2_3_length = 0, big_values = 0, global_gain = 0, scalefac_compress = 0;
    int32_t window_switching = 0, block_type = 0, mixed = 0;
    int32_t table_select[3] = {0, 0, 0};
    int32_t subblock_gain[3] = {0, 0, 0};
    int32_t region0_count = 0, region1_count = 0;
    int32_t preflag = 0, scalefac_scale = 0, count1_table = 0;
  };
  struct ScaleFactors {
    int32_t l[23] = {};
    int32_t s[13][3] = {};
  };
  struct BitReader {
    const uint8_t* start = nullptr;
    size_t size_bits = 0;  // a whole number of bytes
    size_t pos = 0;
    bool overrun = false;
    uint32_t Read(int32_t n);
    int32_t Bit() {
      if (pos >= size_bits) {
        overrun = true;
        ++pos;
        return 0;
      }
      const int32_t b = start[pos >> 3] >> (7 - (pos & 7)) & 1;
      ++pos;
      return b;
    }
    // The next 64 bits, first bit at the top, without moving on; at least
    // the first 57 are the stream's. Bits past the end read as 0.
    uint64_t Peek64() const {
      const size_t byte = pos >> 3, size = size_bits >> 3;
      uint64_t w = 0;
      if (byte + 8 <= size) {
        std::memcpy(&w, start + byte, 8);
        w = __builtin_bswap64(w);
      } else {
        for (size_t i = 0; i < 8; ++i) w = w << 8 | (byte + i < size ? start[byte + i] : 0u);
      }
      return w << (pos & 7);
    }
    // Moves on n bits as n calls of Bit would, overrun included.
    void Skip(uint32_t n) {
      pos += n;
      if (pos > size_bits) overrun = true;
    }
  };

  bool ReadSideInfo(BitReader& br, SideInfo& si, bool mpeg1);
  void ReadScaleFactors(BitReader& br, int32_t ch, int32_t gr, bool intensity_right);
  // The Huffman values, requantised with the global gain, into xr_.
  void ReadValues(BitReader& br, int32_t ch, size_t end_bit);
  // The lines past those read cleared, the scale factors applied.
  void Requantise(int32_t ch);
  void Stereo();
  void Hybrid(int32_t ch);
  void HybridSubband(int32_t ch, int32_t sb);
  void Synthesise(int32_t ch);

  // Format of the current granule.
  bool mpeg1_ = true;
  int32_t sfreq_ = 0;
  int32_t mode_ = 0, mode_ext_ = 0;
  int32_t granule_channels_ = 1;
  int32_t channels_;
  bool fixed_point_;

  uint32_t scfsi_[2] = {0, 0};
  SideInfo si_[2];
  ScaleFactors sf_[2];
  int32_t intensity_scale_ = 0;
  int32_t is_max_[2][40] = {};  // LSF intensity: illegal position per scale factor
  int32_t nonzero_[2] = {0, 0};
  float xr_[2][kGranuleSamples] = {};
  // "MP3HybridHistory": per group of four subbands, line-major with the
  // subband innermost, as the transform works on four subbands at once.
  float hybrid_history_[2][kGranuleSamples] = {};
  // "PolySynthHistoryF": the matrixing outputs of the last 15 time slots and
  // of this granule's 18, one row per output (the last row stays zero), the
  // slots along the row, so that the windowing reads four slots at once.
  static constexpr int32_t kSynthRows = 33, kSynthColumns = 36, kSynthKept = 15;
  float synth_[2][kSynthRows * kSynthColumns] = {};
  float frame_[2][kGranuleSamples] = {};  // "QvLayer3DecodedFrame"
  int32_t granule_bytes_ = 0;

  // Stream fields.
  const uint8_t* input_ = nullptr;
  const uint8_t* end_ = nullptr;
  int32_t samples_remaining_ = 0;
  int32_t available_ = 0;
  int32_t read_at_ = 0;
  int32_t skip_ = 0;
  bool first_ = true;
};

class QvLayer3Decoder final : public AudioDecoder {
 public:
  // Fixed-point synthesis where the processor has MMX, as the decoder is specified.
  QvLayer3Decoder();
  explicit QvLayer3Decoder(bool fixed_point);
  bool Init(const AudioDecoderParams& params) override;
  void Release() override;
  void Decode(AudioDecodeRequest* request) override;

  uint32_t total_frames_decoded() const { return total_frames_; }
  static const DecoderRegistration kRegistration;

 private:
  bool TakeBlock();

  bool fixed_point_;
  std::vector<QvLayer3GranuleDecoder> granules_;  // "Snd::CQVLayer3DecF object"
  std::vector<float> buffer_;                     // "Snd::CQVLayer3DecF decoder buffer"
  float* outputs_[kQvxaMaxChannels] = {};
  int32_t frames_per_pass_ = 0;
  uint32_t total_frames_ = 0;
};

}  // namespace qn::movie

#endif  // ZANVIL_MEDIA_MOVIE_LAYER3_LAYER3_DECODER_H_
