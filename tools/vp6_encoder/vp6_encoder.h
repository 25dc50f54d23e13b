// A small encoder of the movie video format, written for tests, fuzz seeds and
// benchmarks (simple profile: key frames; inter frames with macroblock modes
// 0, 2 and 5; progressive; bool-coded or Huffman-coded coefficients). It keeps
// its own reconstruction, prediction, contexts and candidate search, written
// apart from the decoder's, and shares only the format's constant tables and
// the tested building blocks (model updates, Huffman tables, inverse
// transform). The reconstructed pictures are what a conforming decoder must
// output.
//
// Also wraps frames in AVI (fourcc VP60) and FLV (video codec 4) files.
// Never used by the game.
#ifndef ZANVIL_TOOLS_VP6_ENCODER_VP6_ENCODER_H_
#define ZANVIL_TOOLS_VP6_ENCODER_VP6_ENCODER_H_

#include <cstdint>
#include <vector>

#include "media/vp6/vp6_models.h"
#include "vp6_bool_encoder.h"

namespace qn::vp6::enc {

struct Picture {
  int32_t width = 0, height = 0;  // luma; chroma is half of each, rounded up
  std::vector<uint8_t> y, u, v;
  static Picture Make(int32_t w, int32_t h);
  int32_t ChromaWidth() const { return (width + 1) / 2; }
  int32_t ChromaHeight() const { return (height + 1) / 2; }
};

struct EncoderOptions {
  int32_t quantiser = 40;       // 0 coarse .. 63 fine
  bool huffman = false;         // Huffman-coded coefficients
  int32_t key_every = 0;        // 0: only the first frame is a key frame
  int32_t golden_every = 0;     // golden refresh on every n-th inter frame (0: never)
  bool use_golden = true;       // let macroblocks choose mode 5
  int32_t search = 8;           // motion search range in whole pixels
  bool updates = true;          // exercise the probability-update syntax
  bool interlaced = false;      // interlaced stream: some macroblocks code fields
  bool vary_quantiser = false;  // quantiser steps around `quantiser` frame by frame
};

struct EncodedFrame {
  std::vector<uint8_t> data;
  bool key = false;
  Picture recon;  // coded size (multiples of 16)
};

class Encoder {
 public:
  Encoder(int32_t width, int32_t height, const EncoderOptions& options);
  EncodedFrame Encode(const Picture& source);
  int32_t coded_width() const { return cw_; }
  int32_t coded_height() const { return ch_; }

 private:
  struct Block {
    int16_t coef[64];  // by scan index, entry 0 the coded DC
    int32_t last;      // last nonzero AC scan index, 0 when none
    int32_t pt;
  };
  struct Ctx {
    uint8_t nonzero = 0;
    uint16_t ref = 4;
    int16_t dc = 0;
  };
  void EncodeMacroblock(int32_t r, int32_t c, bool key, BoolEncoder* e);
  int32_t Search(int32_t r, int32_t c, int16_t* mvx, int16_t* mvy);
  void CodeBlock(int32_t r, int32_t c, int b, int mode, int16_t mvx, int16_t mvy);
  void WriteTokens(std::vector<uint8_t>* out);

  EncoderOptions opt_;
  int32_t width_, height_, cw_, ch_, mbw_, mbh_;
  int32_t frame_ = 0;
  Vp6Model model_{};
  Picture src_, cur_, last_, golden_;
  std::vector<uint8_t> mb_mode_;
  std::vector<int16_t> mb_mvx_, mb_mvy_;
  uint8_t prev_mode_ = 0;
  std::vector<Ctx> above_[3];
  Ctx left_[4];
  int16_t dc_pred_[3][3] = {};
  std::vector<Block> blocks_;
  bool huffman_frame_ = false;
  bool interlaced_ = false;
  uint8_t field_ = 0;  // the current macroblock codes fields
  int32_t q_ = 0;
};

// Token writers, mirroring the decoder's reading: coef holds the block's
// values by scan index (entry 0 the DC as coded, after DC prediction).
// Return the end position the decoder derives, which picks the transform.
int32_t WriteTokensBool(BoolEncoder* e, const Vp6Model& m, const int16_t coef[64], int32_t pt,
                        uint8_t* above_nz, uint8_t* left_nz);

// Files.
std::vector<uint8_t> WriteAvi(const std::vector<std::vector<uint8_t>>& frames, int32_t width, int32_t height,
                              uint32_t rate, uint32_t scale);
std::vector<uint8_t> WriteFlv(const std::vector<std::vector<uint8_t>>& frames, const std::vector<bool>& key,
                              int32_t width, int32_t height, double fps);

// Test pictures: moving gradients, a checker and noise, deterministic per seed.
Picture MakeTestPicture(int32_t width, int32_t height, int32_t frame, uint32_t seed);

}  // namespace qn::vp6::enc

#endif  // ZANVIL_TOOLS_VP6_ENCODER_VP6_ENCODER_H_
