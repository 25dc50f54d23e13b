/*
 * Turns pictures into VP6 frames and wraps frames as AVI or FLV. Encode pads the picture to whole
 * macroblocks, writes header and probability updates, then walks the macroblocks, whose blocks are
 * predicted, transformed, quantised and reconstructed. Modes and vectors go into the first
 * partition at once, while coefficients wait in blocks_ until WriteTokens codes them into the
 * second. The reconstruction becomes the reference for the next frame, so frames must be encoded
 * in order. Model, contexts and references are shared state that has to change exactly where a
 * decoder changes them.
 */
#include "vp6_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "media/vp6/vp6_huffman.h"
#include "media/vp6/vp6_tables.h"
#include "media/vp6/vp6_transform.h"
#include "vp6_syntax_writer.h"

namespace qn::vp6::enc {

namespace {

// Reference picture by mode: 0 none (mode 1, intra), 1 the last frame, 2 the golden frame.
// EncodeMacroblock picks only modes 0, 1, 2 and 5, though WriteMode can write all ten.
const int kModeRef[10] = {1, 0, 1, 1, 1, 2, 2, 1, 2, 2};
// Row and column offsets of the neighbours searched for vectors. All of them precede the current
// macroblock in raster order, so their modes and vectors are already known; the order decides
// which one counts as nearest.
const int kCand[12][2] = {{-1, 0},  {0, -1},  {-1, -1}, {-1, 1}, {-2, 0},  {0, -2},
                          {-1, -2}, {-2, -1}, {-2, 1},  {-1, 2}, {-2, -2}, {-2, 2}};
// 67 plus eleven one bits of extra value, 2114; CodeBlock clamps to it before a value is queued.
constexpr int32_t kMaxMagnitude = 67 + 2047;
constexpr uint32_t kInterlaceProb = 100;

// Token of a magnitude: 0 to 4 stand for themselves, 5 to 10 are categories. The search runs down
// from the highest category, so the first base not above mag is the right one.
int Symbol(int32_t mag) {
  if (mag <= 4) return mag;
  for (int s = 10; s >= 5; --s)
    if (mag >= kVp6CategoryBase[s]) return s;
  return 5;
}

uint8_t Clamp255(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Magnitude from nodes 2..10: t for nodes 2..4, rest for 5..10.
void WriteMagnitude(BoolEncoder* e, const uint8_t* t, const uint8_t* rest, int32_t mag) {
  // mag must be at least 1, as the callers signal zero themselves. A 3 is coded as 1, 0, 1, 0: not
  // one, at most four, above two, not four.
  if (mag == 1) {
    e->Encode(0, t[2]);
    return;
  }
  e->Encode(1, t[2]);
  if (mag <= 4) {
    e->Encode(0, t[3]);
    e->Encode(mag > 2, t[4]);
    if (mag > 2) e->Encode(mag == 4, rest[5]);
    return;
  }
  e->Encode(1, t[3]);
  const int cat = Symbol(mag);
  if (cat <= 6) {
    e->Encode(0, rest[6]);
    e->Encode(cat == 6, rest[7]);
  } else if (cat <= 8) {
    e->Encode(1, rest[6]);
    e->Encode(0, rest[8]);
    e->Encode(cat == 8, rest[9]);
  } else {
    e->Encode(1, rest[6]);
    e->Encode(1, rest[8]);
    e->Encode(cat == 10, rest[10]);
  }
  const int32_t extra = mag - kVp6CategoryBase[cat];
  for (int bit = kVp6CategoryBits[cat] - 1; bit >= 0; --bit)
    e->Encode((extra >> bit) & 1, kVp6CategoryProbs[cat][bit]);
}

// run must be at least 1. Lengths up to 8 are tree leaves: 3 gives 0, 1, 0. Longer ones send run -
// 9 in six bits, lowest first, so 12 gives 1, 1 and then 1, 1, 0, 0, 0, 0. The longest run in a
// block, 62, still fits.
void WriteRun(BoolEncoder* e, const uint8_t* r, int32_t run) {
  if (run <= 4) {
    e->Encode(0, r[0]);
    e->Encode(run > 2, r[1]);
    if (run <= 2)
      e->Encode(run == 2, r[2]);
    else
      e->Encode(run == 4, r[3]);
    return;
  }
  e->Encode(1, r[0]);
  if (run <= 8) {
    e->Encode(0, r[4]);
    e->Encode(run > 6, r[5]);
    if (run <= 6)
      e->Encode(run == 6, r[6]);
    else
      e->Encode(run == 8, r[7]);
    return;
  }
  e->Encode(1, r[4]);
  for (int k = 0; k < 6; ++k) e->Encode(((run - 9) >> k) & 1, r[8 + k]);
}

// Codes one vector difference as magnitude, then sign. The long form has eight bits, so the
// magnitude must not pass 255; EncodeMacroblock checks that before it chooses a vector.
void WriteMvComponent(BoolEncoder* e, const Vp6Model& m, int i, int32_t d) {
  const int32_t v = std::abs(d);
  if (v >= 8) {
    e->Encode(1, m.mv_long[i]);
    for (int bit : {0, 1, 2, 7, 6, 5, 4}) e->Encode((v >> bit) & 1, m.mv_bits[i][bit]);
    // With the high four bits zero, a value of 8 or more must have bit 3 set, so the bit is left
    // out: 9 does not send it, 25 does.
    if (v & 0xF0) e->Encode((v >> 3) & 1, m.mv_bits[i][3]);
  } else {
    // Values 0 to 7 take a three-level tree, highest bit first: 5 gives 1, 0, 1.
    const uint8_t* s = m.mv_short[i];
    e->Encode(0, m.mv_long[i]);
    e->Encode(v >= 4, s[0]);
    if (v >= 4) {
      e->Encode(v >= 6, s[4]);
      e->Encode(v & 1, v >= 6 ? s[6] : s[5]);
    } else {
      e->Encode(v >= 2, s[1]);
      e->Encode(v & 1, v >= 2 ? s[3] : s[2]);
    }
  }
  if (v) e->Encode(d < 0, m.mv_sign[i]);
}

// A repeat of the previous mode costs one flag; otherwise the mode is spelled out as a path
// through the tree. After the flag, mode 2 goes 0, 0, 1 and mode 5 goes 1, 1, 0, 0.
void WriteMode(BoolEncoder* e, const Vp6Model& m, int ctx, int prev, int mode) {
  e->Encode(mode == prev, m.same[ctx][prev]);
  if (mode == prev) return;
  const uint8_t* p = m.tree[ctx][prev];
  const bool right = mode == 1 || mode >= 5;
  e->Encode(right, p[0]);
  if (!right) {
    e->Encode(mode == 3 || mode == 4, p[1]);
    if (mode == 3 || mode == 4)
      e->Encode(mode == 4, p[4]);
    else
      e->Encode(mode == 2, p[3]);
    return;
  }
  const bool golden = mode == 5 || mode == 6 || mode == 8 || mode == 9;
  e->Encode(golden, p[2]);
  if (!golden) {
    e->Encode(mode == 7, p[5]);
    return;
  }
  e->Encode(mode >= 8, p[6]);
  if (mode >= 8)
    e->Encode(mode == 9, p[8]);
  else
    e->Encode(mode == 6, p[7]);
}

// Code of every symbol of a tree: bits MSB first, and length.
struct Code {
  uint32_t bits = 0;
  int len = 0;
};
// Walks the tree from code 0, the root. An odd code is a leaf for symbol code >> 1, an even one
// names node code >> 1; going left appends a 0 bit, going right a 1. out needs room for the
// highest symbol in the tree.
void Codes(const Vp6HuffNode* tree, uint32_t code, uint32_t bits, int len, Code* out) {
  if (code & 1) {
    out[code >> 1] = {bits, len};
    return;
  }
  Codes(tree, tree[code >> 1].left, bits << 1, len + 1, out);
  Codes(tree, tree[code >> 1].right, bits << 1 | 1, len + 1, out);
}

// Clamping the coordinates repeats the border pixels, so vectors may point outside the picture.
int Sample(const std::vector<uint8_t>& p, int32_t w, int32_t h, int32_t x, int32_t y) {
  return p[static_cast<size_t>(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)];
}

// Motion-compensated 8x8 prediction at (bx, by) of a plane, edges replicated.
void Predict(const std::vector<uint8_t>& p, int32_t w, int32_t h, int32_t bx, int32_t by, int32_t vx,
             int32_t vy, bool luma, int* out) {
  // Vectors count quarter pixels in luma; chroma planes have half the size, so the same vector
  // counts eighths there.
  const int shift = luma ? 2 : 3, mask = luma ? 3 : 7;
  const int ix = (vx + (vx < 0 ? mask : 0)) >> shift, iy = (vy + (vy < 0 ? mask : 0)) >> shift;
  const int fx = vx & mask, fy = vy & mask;
  const int f8x = luma ? 2 * fx : fx, f8y = luma ? 2 * fy : fy;
  // The whole part was cut towards zero but the fraction counts upwards, so a negative vector with
  // a fraction starts one pixel earlier: luma -3 has whole part 0, fraction 1 and start -1, which
  // is -0.75.
  const int lowx = fx && vx <= 0 ? -1 : 0, lowy = fy && vy <= 0 ? -1 : 0;
  const int x0 = bx + ix + lowx, y0 = by + iy + lowy;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      int v;
      if (!fx && !fy) {
        v = Sample(p, w, h, x0 + c, y0 + r);
      } else if (!fy) {
        v = (Sample(p, w, h, x0 + c, y0 + r) * (128 - 16 * f8x) +
             Sample(p, w, h, x0 + c + 1, y0 + r) * 16 * f8x + 64) >>
            7;
      } else if (!fx) {
        v = (Sample(p, w, h, x0 + c, y0 + r) * (128 - 16 * f8y) +
             Sample(p, w, h, x0 + c, y0 + r + 1) * 16 * f8y + 64) >>
            7;
      } else {
        // Two neighbouring rows are filtered and rounded horizontally, then blended vertically.
        // The rounding after the first pass makes the order part of the result.
        auto hz = [&](int row) {
          return (Sample(p, w, h, x0 + c, row) * (128 - 16 * f8x) +
                  Sample(p, w, h, x0 + c + 1, row) * 16 * f8x + 64) >>
                 7;
        };
        v = (hz(y0 + r) * (128 - 16 * f8y) + hz(y0 + r + 1) * 16 * f8y + 64) >> 7;
      }
      out[8 * r + c] = v;
    }
}

// Orthonormal 8x8 DCT, done along rows and then columns. A flat block of value d gives 8 * d at
// position 0 and zero elsewhere; the row index of out is the vertical frequency.
void ForwardDct(const int* in, double* out) {
  static double cosines[8][8];
  static bool ready = false;
  if (!ready) {
    for (int u = 0; u < 8; ++u)
      for (int i = 0; i < 8; ++i)
        cosines[u][i] = (u == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * i + 1) * u * M_PI / 16);
    ready = true;
  }
  double tmp[64];
  for (int r = 0; r < 8; ++r)
    for (int v = 0; v < 8; ++v) {
      double s = 0;
      for (int c = 0; c < 8; ++c) s += cosines[v][c] * in[8 * r + c];
      tmp[8 * r + v] = s;
    }
  for (int u = 0; u < 8; ++u)
    for (int v = 0; v < 8; ++v) {
      double s = 0;
      for (int r = 0; r < 8; ++r) s += cosines[u][r] * tmp[8 * r + v];
      out[8 * u + v] = s;
    }
}

}  // namespace

Picture Picture::Make(int32_t w, int32_t h) {
  Picture p;
  p.width = w;
  p.height = h;
  p.y.assign(static_cast<size_t>(w) * h, 0);
  p.u.assign(static_cast<size_t>(p.ChromaWidth()) * p.ChromaHeight(), 128);
  p.v = p.u;
  return p;
}

Encoder::Encoder(int32_t width, int32_t height, const EncoderOptions& options)
    : opt_(options), width_(width), height_(height) {
  // Rounds up to whole macroblocks: 100x50 becomes 7 by 4, coded as 112x64.
  mbw_ = (width + 15) / 16;
  mbh_ = (height + 15) / 16;
  cw_ = 16 * mbw_;
  ch_ = 16 * mbh_;
  last_ = golden_ = cur_ = Picture::Make(cw_, ch_);
  mb_mode_.assign(static_cast<size_t>(mbw_ * mbh_), 1);
  mb_mvx_.assign(mb_mode_.size(), 0);
  mb_mvy_.assign(mb_mode_.size(), 0);
}

// Codes one frame and advances the encoder's state. The coefficient partition is written only
// after the last macroblock, because its Huffman form looks ahead over the queued blocks to find
// runs.
EncodedFrame Encoder::Encode(const Picture& source) {
  // The coded picture: the source with its edges replicated to whole macroblocks.
  src_ = Picture::Make(cw_, ch_);
  for (int32_t y = 0; y < ch_; ++y)
    for (int32_t x = 0; x < cw_; ++x)
      src_.y[static_cast<size_t>(y) * cw_ + x] =
          static_cast<uint8_t>(Sample(source.y, source.width, source.height, x, y));
  for (int32_t y = 0; y < ch_ / 2; ++y)
    for (int32_t x = 0; x < cw_ / 2; ++x) {
      const size_t at = static_cast<size_t>(y) * (cw_ / 2) + x;
      src_.u[at] = static_cast<uint8_t>(Sample(source.u, source.ChromaWidth(), source.ChromaHeight(), x, y));
      src_.v[at] = static_cast<uint8_t>(Sample(source.v, source.ChromaWidth(), source.ChromaHeight(), x, y));
    }

  // The first frame must be a key frame, since nothing exists yet to predict from. A key_every of
  // 4 gives keys at 0, 4 and 8; zero or less leaves frame 0 as the only one.
  const bool key = frame_ == 0 || (opt_.key_every > 0 && frame_ % opt_.key_every == 0);
  const bool golden_refresh = !key && opt_.golden_every > 0 && frame_ % opt_.golden_every == 0;
  huffman_frame_ = opt_.huffman;
  // Cycles through three levels by frame: a quantiser of 30 gives 23, 30, 37 and starts again.
  q_ = opt_.vary_quantiser ? std::clamp(opt_.quantiser + (frame_ % 3 - 1) * 7, 0, 63) : opt_.quantiser;
  const int32_t q = q_;
  // Only key frames carry the interlace bit, so the setting holds until the next one.
  if (key) interlaced_ = opt_.interlaced;

  BoolEncoder e;
  if (key) {
    e.Literal(static_cast<uint32_t>(mbh_), 8);
    e.Literal(static_cast<uint32_t>(mbw_), 8);
    e.Literal(static_cast<uint32_t>(mbh_), 8);
    e.Literal(static_cast<uint32_t>(mbw_), 8);
    e.Literal(0, 2);
  } else {
    e.Encode(golden_refresh, 128);
  }
  e.Encode(huffman_frame_, 128);

  CoeffUpdates cu;
  const int f = frame_;
  if (key) {
    Vp6LoadKeyDefaults(&model_, interlaced_);
    std::fill(mb_mode_.begin(), mb_mode_.end(), 1);
    if (opt_.updates) {
      cu.dc[0][0] = static_cast<int8_t>(20 + f % 50);
      cu.dc[1][2] = 0;
      cu.ac[0][0][0][0] = 90;
      cu.ac[1][0][1][2] = static_cast<int8_t>(30 + f % 40);
      cu.ac[2][1][3][6] = 100;
      if (f % 2 == 0) {
        cu.bands[2] = 0;
        cu.bands[40] = 1;
      }
    }
  } else {
    ModeUpdates mu;
    MvUpdates mv;
    if (opt_.updates) {
      if (f % 2) mu.row[0] = static_cast<int8_t>(f % 16);
      if (f % 3 == 0) {
        mu.deltas[1] = true;
        mu.delta[1][0] = 8;
        mu.delta[1][1] = -4;
        mu.delta[1][4] = 16;
        mu.delta[1][9] = 4 * 30;
      }
      if (f % 2 == 0) {
        mv.short_tree[0][1] = 60;
        mv.long_form[1] = 70;
        mv.bits[0][2] = 0;
      }
      cu.run[1][3] = static_cast<int8_t>(40 + f % 20);
      cu.ac[0][0][0][1] = static_cast<int8_t>(100 + f % 20);
      if (f % 4 == 1) cu.bands[63] = 0;
    }
    WriteModeUpdates(&e, &model_, mu);
    WriteMvUpdates(&e, &model_, mv);
    // Each inter frame starts its mode prediction from mode 0, not from the last macroblock of the
    // frame before.
    prev_mode_ = 0;
  }
  // The updates precede the macroblocks in the stream, and the coding below reads model_ for the
  // scan order and the probabilities, so this order must stay.
  WriteCoeffUpdates(&e, &model_, cu, key);
  if (interlaced_) e.Literal(kInterlaceProb, 8);

  // Above contexts start afresh per frame and left ones per macroblock row, so no block takes a
  // neighbour from the opposite edge.
  for (auto& a : above_) a.assign(static_cast<size_t>(2 * mbw_), Ctx{});
  // Starting DC per plane and reference, used while no neighbour fits: 128 for intra chroma,
  // otherwise 0.
  const int16_t preds[3][3] = {{0, 0, 0}, {128, 0, 0}, {128, 0, 0}};
  std::memcpy(dc_pred_, preds, sizeof preds);
  blocks_.clear();
  for (int32_t r = 0; r < mbh_; ++r) {
    for (auto& l : left_) l = Ctx{};
    for (int32_t c = 0; c < mbw_; ++c) EncodeMacroblock(r, c, key, &e);
  }
  const Bytes first = e.Finish();
  Bytes second;
  WriteTokens(&second);

  EncodedFrame out;
  out.key = key;
  const uint32_t header = key ? 4 : 3;
  const uint32_t offset = header + static_cast<uint32_t>(first.size());
  if (key) {
    // The quantiser sits in bits 1 to 6 and the top bit marks an inter frame: q = 40 gives 0x50 on
    // a key frame and 0xD0 on others.
    out.data = {static_cast<uint8_t>(q << 1), static_cast<uint8_t>(6 << 3 | 0 << 1 | (interlaced_ ? 1 : 0))};
  } else {
    out.data = {static_cast<uint8_t>(0x80 | q << 1)};
  }
  out.data.push_back(static_cast<uint8_t>(offset >> 8));
  out.data.push_back(static_cast<uint8_t>(offset));
  out.data.insert(out.data.end(), first.begin(), first.end());
  out.data.insert(out.data.end(), second.begin(), second.end());
  out.recon = cur_;
  // The references change only now, since search and prediction read them during the whole frame.
  last_ = cur_;
  if (key || golden_refresh) golden_ = cur_;
  ++frame_;
  return out;
}

// Finds the vector with the smallest sum of absolute luma differences against the last frame, in
// quarter pixels. Three passes narrow it down: two-pixel steps over the whole window, one-pixel
// steps around the best, then every quarter pixel up to 3 away.
int32_t Encoder::Search(int32_t r, int32_t c, int16_t* mvx, int16_t* mvy) {
  int pred[64];
  auto cost = [&](int vx, int vy) {
    int32_t sad = 0;
    for (int b = 0; b < 4; ++b) {
      const int bx = 16 * c + (b & 1) * 8, by = 16 * r + (b >> 1) * 8;
      Predict(last_.y, cw_, ch_, bx, by, vx, vy, true, pred);
      for (int k = 0; k < 64; ++k)
        sad += std::abs(pred[k] - src_.y[static_cast<size_t>(by + k / 8) * cw_ + bx + k % 8]);
    }
    return sad;
  };
  int bx = 0, by = 0;
  int32_t best = cost(0, 0);
  const int range = 4 * opt_.search;
  for (int step : {8, 4}) {
    const int cx = bx, cy = by;
    for (int dy = -range; dy <= range; dy += step)
      for (int dx = -range; dx <= range; dx += step) {
        // The second pass stays within two pixels of the best: from 16 it tries 8 to 24 in steps
        // of 4.
        if (step == 4 && (std::abs(dx) > 8 || std::abs(dy) > 8)) continue;
        const int vx = std::clamp(cx + dx, -range, range), vy = std::clamp(cy + dy, -range, range);
        const int32_t s = cost(vx, vy);
        // Only a strictly better cost wins, so ties keep the earlier candidate and flat areas keep
        // the zero vector.
        if (s < best) best = s, bx = vx, by = vy;
      }
  }
  const int cx = bx, cy = by;
  for (int dy = -3; dy <= 3; ++dy)
    for (int dx = -3; dx <= 3; ++dx) {
      const int32_t s = cost(cx + dx, cy + dy);
      if (s < best) best = s, bx = cx + dx, by = cy + dy;
    }
  *mvx = static_cast<int16_t>(bx);
  *mvy = static_cast<int16_t>(by);
  return best;
}

void Encoder::EncodeMacroblock(int32_t r, int32_t c, bool key, BoolEncoder* e) {
  const size_t m = static_cast<size_t>(r) * mbw_ + c;
  int mode = 1;
  int16_t mvx = 0, mvy = 0;
  if (interlaced_) {
    // A fixed pattern of field macroblocks; the probability leans on the
    // previous macroblock's flag within a row.
    const uint8_t flag = (r + c + frame_) % 3 == 0;
    uint32_t p = kInterlaceProb;
    // field_ still holds the flag of the macroblock to the left. From the base of 100, p becomes
    // 50 after a field macroblock and 178 after a frame one, so a repeat costs less.
    if (c > 0) p = field_ ? p - p / 2 : p + (256 - p) / 2;
    e->Encode(flag, p);
    field_ = flag;
  } else {
    field_ = 0;
  }
  if (!key) {
    // Candidates of the last frame: nearest, near, and the mode context.
    int16_t nx = 0, ny = 0;
    int index = 12;
    bool has_near = false;
    for (int k = 0; k < 12; ++k) {
      const int rr = r + kCand[k][0], cc = c + kCand[k][1];
      if (rr < 0 || cc < 0 || cc >= mbw_) continue;
      const size_t n = static_cast<size_t>(rr) * mbw_ + cc;
      if (kModeRef[mb_mode_[n]] != 1 || (mb_mvx_[n] == 0 && mb_mvy_[n] == 0)) continue;
      if (index == 12) {
        nx = mb_mvx_[n];
        ny = mb_mvy_[n];
        index = k;
      } else if (mb_mvx_[n] != nx || mb_mvy_[n] != ny) {
        has_near = true;
        break;
      }
    }
    // Context 1 means no vector was found, 2 a single one, 0 two different ones.
    const int ctx = index == 12 ? 1 : has_near ? 0 : 2;
    // The nearest vector is the predictor only when it came from directly above or from the left
    // (index 0 or 1). One found farther away still sets the context, but the vector is then coded
    // against zero.
    const int16_t px = index < 2 ? nx : 0, py = index < 2 ? ny : 0;

    auto colocated = [&](const Picture& ref) {
      int32_t sad = 0;
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
          const size_t at = static_cast<size_t>(16 * r + y) * cw_ + 16 * c + x;
          sad += std::abs(ref.y[at] - src_.y[at]);
        }
      return sad;
    };
    int32_t best = colocated(last_);
    mode = 0;
    int16_t sx, sy;
    const int32_t moved = Search(r, c, &sx, &sy);
    // 255 is the largest difference WriteMvComponent can express. The search also tried the zero
    // vector, so a strictly smaller cost means that the vector is not zero.
    if (moved < best && std::abs(sx - px) <= 255 && std::abs(sy - py) <= 255) {
      best = moved;
      mode = 2;
      mvx = sx;
      mvy = sy;
    }
    if (opt_.use_golden && frame_ % 2 == 1) {
      const int32_t g = colocated(golden_);
      if (g <= best) {  // static parts take the golden frame on odd frames
        mode = 5;
        mvx = mvy = 0;
      }
    }
    WriteMode(e, model_, ctx, prev_mode_, mode);
    prev_mode_ = static_cast<uint8_t>(mode);
    if (mode == 2) {
      WriteMvComponent(e, model_, 0, mvx - px);
      WriteMvComponent(e, model_, 1, mvy - py);
    }
  }
  mb_mode_[m] = static_cast<uint8_t>(mode);
  mb_mvx_[m] = mvx;
  mb_mvy_[m] = mvy;
  for (int b = 0; b < 6; ++b) CodeBlock(r, c, b, mode, mvx, mvy);
}

// Predicts, transforms and quantises one block, queues its coefficients for WriteTokens and
// rebuilds its pixels in cur_.
void Encoder::CodeBlock(int32_t r, int32_t c, int b, int mode, int16_t mvx, int16_t mvy) {
  const int plane = b < 4 ? 0 : b - 3;
  const int pt = plane ? 1 : 0;
  const bool luma = plane == 0;
  const int32_t w = luma ? cw_ : cw_ / 2, h = luma ? ch_ : ch_ / 2;
  const int32_t bx = luma ? 16 * c + (b & 1) * 8 : 8 * c;
  // A field macroblock's luma blocks take every other line, from line 0 or 1.
  const int32_t step = luma && field_ ? 2 : 1;
  const int32_t by = luma ? 16 * r + (b >> 1) * (field_ ? 1 : 8) : 8 * r;
  auto line = [&](int k) { return static_cast<size_t>(by + (k / 8) * step) * w + bx + k % 8; };
  auto planeOf = [&](Picture& p) -> std::vector<uint8_t>& {
    return plane == 0 ? p.y : plane == 1 ? p.u : p.v;
  };
  int pred[64];
  if (mode == 1) {
    std::fill(pred, pred + 64, 128);
  } else {
    Picture& ref = mode == 5 ? golden_ : last_;
    if (mode == 2) {
      // Consecutive reference lines, even for a field macroblock.
      Predict(planeOf(ref), w, h, bx, by, mvx, mvy, luma, pred);
    } else {
      for (int k = 0; k < 64; ++k) pred[k] = planeOf(ref)[line(k)];
    }
  }
  const std::vector<uint8_t>& src = planeOf(src_);
  int diff[64];
  for (int k = 0; k < 64; ++k) diff[k] = src[line(k)] - pred[k];
  double freq[64];
  ForwardDct(diff, freq);
  const int32_t q = q_;
  int16_t zz[64];
  for (int k = 0; k < 64; ++k) {
    const double step = k == 0 ? kVp6DcQuant[q] : kVp6AcQuant[q];
    const long v = std::lround(freq[kVp6Zigzag[k]] / step);
    zz[k] = static_cast<int16_t>(std::clamp<long>(v, -kMaxMagnitude, kMaxMagnitude));
  }
  // DC prediction from the neighbours that use the same reference frame.
  const int ref = kModeRef[mode];
  Ctx& a = above_[plane][static_cast<size_t>(luma ? 2 * c + (b & 1) : c)];
  Ctx& l = left_[luma ? b >> 1 : b - 2];
  int count = 0;
  int32_t s = 0;
  if (a.ref == ref) ++count, s += a.dc;
  if (l.ref == ref) ++count, s += l.dc;
  // Without a matching neighbour the last DC of the same plane and reference is used, with one its
  // value, with two their mean. Adding the sign bit first rounds the mean towards zero: a sum of
  // -3 gives -1, and 3 gives 1.
  const int32_t p = count == 0   ? dc_pred_[plane][ref]
                    : count == 1 ? s
                                 : (s + static_cast<int32_t>((static_cast<uint32_t>(s) >> 15) & 1)) >> 1;
  const int32_t coded = std::clamp<int32_t>(zz[0] - p, -kMaxMagnitude, kMaxMagnitude);
  // If the difference was clamped, the decoder arrives at coded + p and not at the wanted DC, so
  // this value must feed the reconstruction and later predictions.
  zz[0] = static_cast<int16_t>(coded + p);
  dc_pred_[plane][ref] = zz[0];
  a.ref = l.ref = static_cast<uint16_t>(ref);
  a.dc = l.dc = zz[0];

  Block blk;
  blk.pt = pt;
  blk.last = 0;
  for (int i = 0; i < 64; ++i) {
    blk.coef[i] = i == 0 ? static_cast<int16_t>(coded) : zz[model_.scan[i]];
    // last looks at positions 1 to 63 only; 0 means that there is no AC value, whatever the DC is.
    if (i > 0 && blk.coef[i]) blk.last = i;
  }
  blocks_.push_back(blk);

  int32_t end;
  // The extent for the inverse transform is looked up at the last nonzero position with Huffman,
  // and one further with the arithmetic coder, where WriteTokensBool puts the end of the block.
  if (huffman_frame_)
    end = blk.last == 0 ? model_.end[0] : blk.last == 63 ? model_.end[63] : model_.end[blk.last];
  else
    end = blk.last == 0 ? model_.end[1] : blk.last == 63 ? model_.end[63] : model_.end[blk.last + 1];
  Vp6QuantState qs;
  const Vp6Routines& set = Vp6ScalarRoutines();
  Vp6SetQuantiser(&qs, q, set);
  alignas(32) int16_t coeffs[64] = {};
  for (int k = 0; k < 64; ++k) coeffs[qs.permutation[k]] = zz[k];
  alignas(32) int16_t residual[64];
  Vp6InverseTransform(set, coeffs, luma ? qs.luma : qs.chroma, end, residual);
  std::vector<uint8_t>& dst = planeOf(cur_);
  // cur_ gets the lossy result, not the source, so later frames are predicted from the pixels a
  // decoder has.
  for (int k = 0; k < 64; ++k) dst[line(k)] = Clamp255(pred[k] + residual[k]);
}

// Codes one block with the arithmetic coder. ct is the context left by the previous value: 0 after
// a zero, 1 after a magnitude of 1, 2 after a larger one. A block whose only AC value is -2 at
// position 3 gives, after a zero DC: 0, 1, a run of 2, the magnitude and sign, then 0, 0 for the
// end.
int32_t WriteTokensBool(BoolEncoder* e, const Vp6Model& m, const int16_t coef[64], int32_t pt,
                        uint8_t* above_nz, uint8_t* left_nz) {
  const uint8_t* cx = m.dc_ctx[pt][*above_nz + *left_nz];
  int ct;
  if (coef[0] == 0) {
    e->Encode(0, cx[0]);
    *above_nz = *left_nz = 0;
    ct = 0;
  } else {
    e->Encode(1, cx[0]);
    *above_nz = *left_nz = 1;
    const int32_t mag = std::abs(coef[0]);
    WriteMagnitude(e, cx, m.dc[pt], mag);
    e->EncodeHalf(coef[0] < 0);
    ct = mag == 1 ? 1 : 2;
  }
  int32_t last = 0;
  for (int i = 1; i < 64; ++i)
    if (coef[i]) last = i;
  int32_t i = 1;
  while (i < 64) {
    const uint8_t* t = m.ac[pt][ct][kVp6CoeffBand[i]];
    if (i > last) {
      e->Encode(0, t[0]);
      e->Encode(0, t[1]);
      return m.end[i];
    }
    if (coef[i] == 0) {
      int32_t run = 0;
      while (coef[i + run] == 0) ++run;
      e->Encode(0, t[0]);
      e->Encode(1, t[1]);
      WriteRun(e, m.run[i < 6 ? 0 : 1], run);
      i += run;
      ct = 0;
      continue;
    }
    // After a run the next value cannot be zero, so its flag is left out. Position 1 is exempt,
    // because ct is 0 there merely when the DC was zero.
    if (!(i > 1 && ct == 0)) e->Encode(1, t[0]);
    const int32_t mag = std::abs(coef[i]);
    WriteMagnitude(e, t, t, mag);
    e->EncodeHalf(coef[i] < 0);
    ct = mag == 1 ? 1 : 2;
    ++i;
  }
  return m.end[63];
}

// Writes the second partition from blocks_, which must hold the whole frame, six blocks per
// macroblock in coding order.
void Encoder::WriteTokens(std::vector<uint8_t>* out) {
  if (!huffman_frame_) {
    BoolEncoder e;
    std::vector<uint8_t> above_nz[2] = {std::vector<uint8_t>(static_cast<size_t>(2 * mbw_), 0),
                                        std::vector<uint8_t>(static_cast<size_t>(2 * mbw_), 0)};
    std::vector<uint8_t> above_v(static_cast<size_t>(mbw_), 0);
    uint8_t left_nz[4] = {};
    size_t n = 0;
    for (int32_t r = 0; r < mbh_; ++r) {
      std::memset(left_nz, 0, sizeof left_nz);
      for (int32_t c = 0; c < mbw_; ++c)
        for (int b = 0; b < 6; ++b, ++n) {
          uint8_t* a = b < 4    ? &above_nz[0][static_cast<size_t>(2 * c + (b & 1))]
                       : b == 4 ? &above_nz[1][static_cast<size_t>(c)]
                                : &above_v[static_cast<size_t>(c)];
          uint8_t* l = &left_nz[b < 4 ? b >> 1 : b - 2];
          WriteTokensBool(&e, model_, blocks_[n].coef, blocks_[n].pt, a, l);
        }
    }
    *out = e.Finish();
    return;
  }
  Vp6HuffTables t;
  Vp6BuildHuffTables(model_, &t);
  Code dc[2][12], ac[36][12], run[2][9];
  // In the value trees symbol 0 starts a zero run, 1 to 10 are the tokens of Symbol and 11 ends
  // the block. The 36 AC trees are 3 contexts by 2 plane types by 6 bands.
  for (int pt = 0; pt < 2; ++pt) Codes(t.dc_tree[pt], 0, 0, 0, dc[pt]);
  for (int i = 0; i < 36; ++i) Codes(t.ac_tree[i], 0, 0, 0, ac[i]);
  for (int g = 0; g < 2; ++g) Codes(t.run_tree[g], 0, 0, 0, run[g]);
  BitWriter w;
  auto put = [&](const Code& code) { w.Put(code.bits, code.len); };
  auto magnitude = [&](const Code* table, int16_t v) {
    const int32_t mag = std::abs(v);
    const int s = Symbol(mag);
    put(table[s]);
    if (s >= 5) w.Put(static_cast<uint32_t>(mag - kVp6CategoryBase[s]), kVp6CategoryBits[s]);
    w.Put(v < 0, 1);
    return mag == 1 ? 1 : 2;
  };
  int32_t dc_run[2] = {0, 0}, eob_run[2] = {0, 0};
  // Following blocks of the same plane type that satisfy `pred`, up to `cap`.
  auto following = [&](size_t n, int pt, int32_t cap, auto pred) {
    int32_t count = 0;
    for (size_t k = n + 1; k < blocks_.size() && count < cap; ++k) {
      // Each plane type has its own runs, so blocks of the other type neither count nor break this
      // one.
      if (blocks_[k].pt != pt) continue;
      if (!pred(blocks_[k])) break;
      ++count;
    }
    return count;
  };
  for (size_t n = 0; n < blocks_.size(); ++n) {
    const Block& b = blocks_[n];
    const int pt = b.pt;
    int ct;
    if (dc_run[pt] > 0) {
      --dc_run[pt];
      ct = 0;
    } else if (b.coef[0] == 0) {
      put(dc[pt][0]);
      ct = 0;
      // 73 is the longest run the code can hold, 10 + 63. Lengths 0 and 1 take two bits, 2 to 5
      // four, 6 to 9 five and the rest nine; 12 is written as 3, 1, 2.
      const int32_t c = following(n, pt, 73, [](const Block& x) { return x.coef[0] == 0; });
      if (c <= 1) {
        w.Put(static_cast<uint32_t>(c), 2);
      } else if (c <= 5) {
        w.Put(2, 2);
        w.Put(static_cast<uint32_t>(c - 2), 2);
      } else if (c <= 9) {
        w.Put(3, 2);
        w.Put(0, 1);
        w.Put(static_cast<uint32_t>(c - 6), 2);
      } else {
        w.Put(3, 2);
        w.Put(1, 1);
        w.Put(static_cast<uint32_t>(c - 10), 6);
      }
      dc_run[pt] = c;
    } else {
      ct = magnitude(dc[pt], b.coef[0]);
    }
    // Tested after the DC, which has runs of its own and may still be coded when the AC part is
    // covered.
    if (eob_run[pt] > 0) {
      --eob_run[pt];
      continue;
    }
    int32_t i = 1;
    while (i < 64) {
      const Code* table = ac[ct * 12 + pt * 6 + kVp6CoeffBand[i]];
      if (i > b.last) {
        put(table[11]);
        // Only an end at position 1 means a block without AC values, so only this one carries a
        // run. v counts the block itself and reaches 74; 8 is written as 3, 0, 1.
        if (i == 1) {
          const int32_t v = 1 + following(n, pt, 73, [](const Block& x) { return x.last == 0; });
          if (v <= 2) {
            w.Put(static_cast<uint32_t>(v - 1), 2);
          } else if (v <= 6) {
            w.Put(2, 2);
            w.Put(static_cast<uint32_t>(v - 3), 2);
          } else if (v <= 10) {
            w.Put(3, 2);
            w.Put(0, 1);
            w.Put(static_cast<uint32_t>(v - 7), 2);
          } else {
            w.Put(3, 2);
            w.Put(1, 1);
            w.Put(static_cast<uint32_t>(v - 11), 6);
          }
          eob_run[pt] = v - 1;
        }
        break;
      }
      if (b.coef[i] == 0) {
        int32_t r = 0;
        while (b.coef[i + r] == 0) ++r;
        put(table[0]);
        // The tables split at position 6, as in the arithmetic coder. Runs up to 8 have symbols 0
        // to 7; longer ones take symbol 8 and six bits, so 12 adds the value 3.
        const Code* rt = run[i >= 6 ? 1 : 0];
        if (r <= 8) {
          put(rt[r - 1]);
        } else {
          put(rt[8]);
          w.Put(static_cast<uint32_t>(r - 9), 6);
        }
        i += r;
        ct = 0;
        continue;
      }
      ct = magnitude(table, b.coef[i]);
      ++i;
    }
  }
  *out = w.Finish();
}

namespace {

void Le16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Le32(Bytes& b, uint32_t v) {
  Le16(b, v & 0xFFFF);
  Le16(b, v >> 16);
}
void Be16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
void Be24(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 16));
  Be16(b, v & 0xFFFF);
}
void Be32(Bytes& b, uint32_t v) {
  Be16(b, v >> 16);
  Be16(b, v & 0xFFFF);
}
void Tag(Bytes& b, const char* t) { b.insert(b.end(), t, t + 4); }
// The size leaves out the padding byte that keeps chunks at even offsets: 5 payload bytes are
// stored with size 5 and take 14 in all.
void Chunk(Bytes& b, const char* tag, const Bytes& payload) {
  Tag(b, tag);
  Le32(b, static_cast<uint32_t>(payload.size()));
  b.insert(b.end(), payload.begin(), payload.end());
  if (payload.size() & 1) b.push_back(0);
}
Bytes List(const char* type, const Bytes& content) {
  Bytes b;
  Tag(b, type);
  b.insert(b.end(), content.begin(), content.end());
  return b;
}

}  // namespace

// Builds the file from the inside out, since a chunk states its size before its content. rate /
// scale is the frame rate, and rate must not be 0.
std::vector<uint8_t> WriteAvi(const std::vector<std::vector<uint8_t>>& frames, int32_t width, int32_t height,
                              uint32_t rate, uint32_t scale) {
  const uint32_t n = static_cast<uint32_t>(frames.size());
  uint32_t largest = 0;
  for (const auto& f : frames) largest = std::max(largest, static_cast<uint32_t>(f.size()));
  Bytes avih;
  Le32(avih, static_cast<uint32_t>(1000000.0 * scale / rate));
  Le32(avih, 0);
  Le32(avih, 0);
  Le32(avih, 0x10);  // has an index
  Le32(avih, n);
  Le32(avih, 0);
  Le32(avih, 1);
  Le32(avih, largest);
  Le32(avih, static_cast<uint32_t>(width));
  Le32(avih, static_cast<uint32_t>(height));
  avih.resize(56, 0);
  Bytes strh;
  Tag(strh, "vids");
  Tag(strh, "VP60");
  Le32(strh, 0);
  Le32(strh, 0);
  Le32(strh, 0);
  Le32(strh, scale);
  Le32(strh, rate);
  Le32(strh, 0);
  Le32(strh, n);
  Le32(strh, largest);
  Le32(strh, 0xFFFFFFFFu);
  Le32(strh, 0);
  Le16(strh, 0);
  Le16(strh, 0);
  Le16(strh, static_cast<uint32_t>(width));
  Le16(strh, static_cast<uint32_t>(height));
  Bytes strf;
  Le32(strf, 40);
  Le32(strf, static_cast<uint32_t>(width));
  Le32(strf, static_cast<uint32_t>(height));
  Le16(strf, 1);
  Le16(strf, 24);
  Tag(strf, "VP60");
  Le32(strf, static_cast<uint32_t>(width * height * 3));
  strf.resize(40, 0);
  Bytes strl;
  Chunk(strl, "strh", strh);
  Chunk(strl, "strf", strf);
  Bytes hdrl;
  Chunk(hdrl, "avih", avih);
  Chunk(hdrl, "LIST", List("strl", strl));
  Bytes movi;
  Bytes idx;
  for (const auto& f : frames) {
    Tag(idx, "00dc");
    Le32(idx, 0x10);
    // Offsets count from the "movi" tag, so the first frame is at 4. They must be taken before the
    // frame is appended; after a first frame of 5 bytes the next is at 18.
    Le32(idx, static_cast<uint32_t>(movi.size() + 4));
    Le32(idx, static_cast<uint32_t>(f.size()));
    Chunk(movi, "00dc", f);
  }
  Bytes body;
  Chunk(body, "LIST", List("hdrl", hdrl));
  Chunk(body, "LIST", List("movi", movi));
  Chunk(body, "idx1", idx);
  Bytes file;
  Chunk(file, "RIFF", List("AVI ", body));
  return file;
}

// key needs an entry for each frame, and fps must not be 0. Each tag is preceded by the size of
// the one before it, so previous is carried along and written once more at the end.
std::vector<uint8_t> WriteFlv(const std::vector<std::vector<uint8_t>>& frames, const std::vector<bool>& key,
                              int32_t width, int32_t height, double fps) {
  Bytes f = {'F', 'L', 'V', 1, 1, 0, 0, 0, 9};
  Bytes meta = {2};
  Be16(meta, 10);
  for (char c : std::string("onMetaData")) meta.push_back(static_cast<uint8_t>(c));
  meta.push_back(8);
  // Must equal the number of num calls below.
  Be32(meta, 5);
  auto num = [&](const char* k, double v) {
    Be16(meta, static_cast<uint32_t>(std::strlen(k)));
    for (const char* c = k; *c; ++c) meta.push_back(static_cast<uint8_t>(*c));
    meta.push_back(0);
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    for (int i = 7; i >= 0; --i) meta.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  };
  num("duration", frames.size() / fps);
  num("width", width);
  num("height", height);
  num("framerate", fps);
  num("videocodecid", 4);
  meta.insert(meta.end(), {0, 0, 9});
  uint32_t previous = 0;
  auto tag = [&](uint8_t type, uint32_t ms, const Bytes& d) {
    Be32(f, previous);
    f.push_back(type);
    Be24(f, static_cast<uint32_t>(d.size()));
    Be24(f, ms & 0xFFFFFF);
    f.push_back(static_cast<uint8_t>(ms >> 24));
    Be24(f, 0);
    f.insert(f.end(), d.begin(), d.end());
    previous = static_cast<uint32_t>(11 + d.size());
  };
  tag(18, 0, meta);
  for (size_t i = 0; i < frames.size(); ++i) {
    // Frame type in the high half, codec 4 for VP6 in the low: 0x14 for a key frame, 0x24 for
    // others.
    Bytes d = {static_cast<uint8_t>((key[i] ? 1 : 2) << 4 | 4), 0};
    d.insert(d.end(), frames[i].begin(), frames[i].end());
    tag(9, static_cast<uint32_t>(1000.0 * i / fps), d);
  }
  Be32(f, previous);
  return f;
}

// The noise starts from the same seed in every frame and is drawn in a fixed pixel order, so parts
// that stand still are identical from frame to frame, noise included.
Picture MakeTestPicture(int32_t width, int32_t height, int32_t frame, uint32_t seed) {
  Picture p = Picture::Make(width, height);
  uint32_t s = seed * 2654435761u + 1;
  auto noise = [&]() {
    s = s * 1664525u + 1013904223u;
    return static_cast<int>(s >> 28) - 8;
  };
  const int sx = 3 * frame, sy = 2 * frame;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      // The lower third stands still, for the modes without a vector.
      const int mx = 3 * y < 2 * height ? sx : 0, my = 3 * y < 2 * height ? sy : 0;
      int v = ((x + mx) * 3 + (y + my) * 2) & 255;
      if ((((x + mx) / 12) + ((y + my) / 12)) % 2) v = 255 - v / 2;
      // A dark box of 19 by 15 pixels that moves 2 pixels right per frame, against the pattern's
      // drift.
      const int cx = width / 2 + frame * 2, cy = height / 3;
      if (std::abs(x - cx) < 10 && std::abs(y - cy) < 8) v = 30;
      p.y[static_cast<size_t>(y) * width + x] = Clamp255(v + noise());
    }
  for (int32_t y = 0; y < p.ChromaHeight(); ++y)
    for (int32_t x = 0; x < p.ChromaWidth(); ++x) {
      const size_t at = static_cast<size_t>(y) * p.ChromaWidth() + x;
      p.u[at] = Clamp255(128 + ((x + frame) * 2 % 90) - 45 + noise());
      p.v[at] = Clamp255(100 + (y * 3 + frame) % 70 + noise());
    }
  return p;
}

}  // namespace qn::vp6::enc
