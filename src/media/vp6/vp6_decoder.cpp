/*
 * Decodes VP6 frames one at a time into bordered buffers that rotate between the roles current,
 * golden and last. Open builds a zeroed record with its arrays; DecodeFrame parses the header,
 * rebuilds the geometry when a key frame has another size, starts both readers and runs the rows.
 * Each macroblock settles its modes and vectors first, then sends six blocks through tokens, DC
 * prediction, inverse transform and reconstruction. Finished rows are widened into the border, and
 * the buffers change roles after the overrun check. Positions count from the corner of the border,
 * so the first visible macroblock is at row 3, column 3.
 */
#include "media/vp6/vp6_decoder.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "framework/memory/allocator.h"

namespace qn::vp6 {

namespace {

// Shared by the whole process and read afresh by each Vp6Alloc and Vp6Free. A block must be freed
// while the allocator it came from is still installed, so switch allocators only when no decoder
// is open.
std::atomic<IAllocator*> g_allocator{nullptr};

// Candidate positions (macroblock row offset, column offset) in search order.
const int32_t kCandidates[12][2] = {{-1, 0},  {0, -1},  {-1, -1}, {-1, 1}, {-2, 0},  {0, -2},
                                    {-1, -2}, {-2, -1}, {-2, 1},  {-1, 2}, {-2, -2}, {-2, 2}};

// Three macroblocks of 16 pixels. The macroblock grid has the same three spare rows and columns on
// each side, so 16 * i is directly a line of the bordered plane, and candidates up to two
// positions away stay inside the grid.
constexpr int32_t kBorder = 48;
// Our own limit on decoded sizes (the syntax allows 4080 x 4080): a damaged
// key frame must not make the decoder allocate hundreds of megabytes.
constexpr int32_t kMaxPixels = 4096 * 2304;

// Asks for extra room, rounds up to the alignment (a power of two) and keeps the raw pointer just
// below the returned block for FreeAligned. With 8-byte pointers, alignment 32 and raw 0x1008, the
// address goes to 0x1010, rounds to 0x1020, and raw is stored at 0x1018.
void* AllocAligned(uint32_t size, uint32_t alignment) {
  uint8_t* raw = static_cast<uint8_t*>(Vp6Alloc(size + alignment + sizeof(void*)));
  if (!raw) return nullptr;
  uintptr_t at = reinterpret_cast<uintptr_t>(raw) + sizeof(void*);
  at = (at + alignment - 1) & ~static_cast<uintptr_t>(alignment - 1);
  std::memcpy(reinterpret_cast<void*>(at - sizeof(void*)), &raw, sizeof raw);
  return reinterpret_cast<void*>(at);
}

// Takes only pointers from AllocAligned, since it reads the raw address stored in front of the
// block. Null is ignored, which lets partly built sets be freed.
void FreeAligned(void* block) {
  if (!block) return;
  void* raw;
  std::memcpy(&raw, static_cast<uint8_t*>(block) - sizeof(void*), sizeof raw);
  Vp6Free(raw);
}

// The elements are not initialised; callers fill the arrays themselves.
template <typename T>
T* AllocArray(uint32_t count) {
  return static_cast<T*>(AllocAligned(static_cast<uint32_t>(count * sizeof(T)), 32));
}

// Each chroma plane has a quarter of the luma samples, so the two add half: a ysize of 139776
// gives 209664 bytes.
int32_t PlanesSize(int32_t ysize, bool luma_only) { return luma_only ? ysize : ysize + ysize / 2; }

// Per-frame arrays of one geometry, allocated together.
struct FrameArrays {
  int16_t* coeffs = nullptr;
  Vp6ContextEntry* above[3] = {};
  uint8_t* mb_modes = nullptr;
  Vp6Mv* mb_mvs = nullptr;
  uint8_t* buffers[3] = {};
  // Works on a partly filled set and leaves all pointers null, so a second call frees nothing
  // twice.
  void Free() {
    FreeAligned(coeffs);
    for (auto* a : above) FreeAligned(a);
    FreeAligned(mb_modes);
    FreeAligned(mb_mvs);
    for (auto* b : buffers) FreeAligned(b);
    *this = FrameArrays{};
  }
};

void FillNewBuffer(uint8_t* b, int32_t ysize, bool luma_only) {
  // Defined content before the first key frame: black.
  std::memset(b, 0, static_cast<size_t>(ysize));
  // One fill covers both chroma planes, which lie back to back behind the luma plane; 128 is
  // neutral colour.
  if (!luma_only) std::memset(b + ysize, 128, static_cast<size_t>(ysize / 2));
}

// Puts the contexts above the first row and the DC predictors back to their start values, so
// nothing carries over from the previous frame. At width 320 the luma blocks use entries 6 to 45;
// 48 are reset and 53 are allocated.
void ResetContexts(Vp6Decoder* d) {
  const Vp6ContextEntry reset;
  const int32_t luma = d->width / 8 + 8, chroma = d->width / 16 + 8;
  for (int32_t k = 0; k < luma; ++k) d->above[0][k] = reset;
  for (int p = 1; p < 3; ++p)
    for (int32_t k = 0; k < chroma; ++k) d->above[p][k] = reset;
  const int16_t preds[3][3] = {{0, 0, 0}, {128, 0, 0}, {128, 0, 0}};
  std::memcpy(d->dc_pred, preds, sizeof preds);
}

// Writes one block as prediction plus residual. Here offset addresses the block in the whole
// buffer, while px and py are its position in its own bordered plane and serve only the motion
// path. Modes 0 and 5 take the block at the same position, so they need no vector.
void ReconstructBlock(Vp6Decoder* d, int b, int32_t offset, int32_t step, int32_t stride, int32_t px,
                      int32_t py, int32_t plane) {
  const Vp6Routines& set = *d->routines;
  uint8_t* dst = d->current + offset;
  const uint8_t mode = d->mb_mode;
  if (mode == 1) {
    set.recon_intra(dst, step, d->residual);
    return;
  }
  if (mode == 0 || mode == 5) {
    const uint8_t* src = (mode == 5 ? d->golden : d->last) + offset;
    set.recon_copy(dst, src, step, d->residual);
    return;
  }
  const uint8_t* ref = (mode == 6 || mode == 8 || mode == 9) ? d->golden : d->last;
  const bool luma = plane == 0;
  const int32_t shift = luma ? 2 : 3, mask = luma ? 3 : 7;
  const int32_t vx = d->block_mv[b].x, vy = d->block_mv[b].y;
  // Rounds the whole-pixel part toward zero, and gx, gy then point to the neighbour on the far
  // side of the fraction. A luma vx of -5 (-1.25 pixels) gives ix = -1, fx = 3 and gx = -1.
  int32_t ix = (vx + (vx < 0 ? mask : 0)) >> shift, iy = (vy + (vy < 0 ? mask : 0)) >> shift;
  const int32_t fx = vx & mask, fy = vy & mask;
  const int32_t gx = fx ? (vx > 0 ? 1 : -1) : 0, gy = fy ? (vy > 0 ? 1 : -1) : 0;
  // Hold every sample the prediction reads inside the bordered plane: the
  // syntax does not bound a vector, the border is only 48 (24) pixels wide.
  const int32_t plane_w = stride;
  const int32_t plane_h = luma ? d->height + 2 * kBorder : (d->height + 2 * kBorder) / 2;
  int32_t sx = px + ix, sy = py + iy;
  // Leaves room for the extra column on the side gx points to: with gx = -1 the lowest sx is 1,
  // with gx = 1 the highest is plane_w - 9, whose eight columns plus one end at plane_w - 1. Rows
  // work the same way.
  sx = std::clamp(sx, -std::min(0, gx), plane_w - 8 - std::max(0, gx));
  sy = std::clamp(sy, -std::min(0, gy), plane_h - 8 - std::max(0, gy));
  const uint8_t* q = ref + d->plane_offset[plane] + sy * stride + sx;
  int16_t* pred = d->prediction;
  if (gx == 0 && gy == 0) {
    set.copy_pred(pred, q, stride);
  } else {
    // Moves p to the earlier of the two sample positions, so that the filter gets a positive
    // distance. For vx = -5 that is pixel -2, and the fraction 3/4 counted from there gives -1.25
    // again.
    const int32_t g = gx + gy * stride;
    const uint8_t* p = g < 0 ? q + g : q;
    int32_t a = std::abs(g);
    // On the rising diagonal neither sample is the top left of the 2 x 2 group, so p steps back
    // one. With stride 416, gx = 1 and gy = -1, g is -415; p ends at q - 416 and a becomes 417, as
    // on the falling diagonal.
    if (a == stride - 1) {
      --p;
      a = stride + 1;
    }
    // Luma fractions are quarters and chroma fractions eighths; doubling the luma ones puts both
    // on the same scale, so 3 becomes 6.
    set.filter_pred(pred, p, stride, a, luma ? fx * 2 : fx, luma ? fy * 2 : fy);
  }
  set.recon_pred(dst, step, pred, d->residual);
}

// Runs one block through all stages. Blocks 0 to 3 are luma and use the first probability set and
// quantiser, 4 and 5 are chroma and use the second.
void DecodeBlock(Vp6Decoder* d, int b, int32_t offset, int32_t step, int32_t stride, int32_t px, int32_t py,
                 int32_t plane, Vp6ContextEntry* above, Vp6ContextEntry* left) {
  int16_t* coeffs = d->coeffs + 64 * b;
  const int32_t pt = b < 4 ? 0 : 1;
  const int32_t end =
      d->use_huffman ? Vp6DecodeTokensHuff(d, coeffs, pt) : Vp6DecodeTokensBool(d, coeffs, pt, above, left);
  // The tokens had to be read all the same, because later blocks follow in the same bit stream.
  // Clearing the coefficients keeps the rule that they are zero between blocks.
  if (d->luma_only && plane != 0) {
    std::memset(coeffs, 0, 64 * sizeof(int16_t));
    return;
  }
  Vp6PredictDc(d, coeffs, plane, above, left, kVp6ModeRef[d->mb_mode], d->block_mode[b]);
  Vp6InverseTransform(*d->routines, coeffs, pt ? d->quant->chroma : d->quant->luma, end, d->residual);
  ReconstructBlock(d, b, offset, step, stride, px, py, plane);
}

}  // namespace

void Vp6SetAllocator(IAllocator* allocator) { g_allocator.store(allocator); }

void* Vp6Alloc(uint32_t size) {
  IAllocator* a = g_allocator.load();
  return a ? a->Alloc(size, "VP6", 1) : std::malloc(size);
}

void Vp6Free(void* block) {
  IAllocator* a = g_allocator.load();
  if (a)
    a->Free(block, 0);
  else
    std::free(block);
}

// Allocates the whole new set before touching the decoder, so old and new arrays exist side by
// side for a moment. A failed allocation frees the new set and changes nothing in d.
bool Vp6InitFrameDetails(Vp6Decoder* d, int32_t width, int32_t height, bool buffers) {
  // The product is formed in 64 bits, so a huge width and height cannot wrap around to a small
  // number and pass.
  if (width <= 0 || height <= 0 || static_cast<int64_t>(width) * height > kMaxPixels) return false;
  const int32_t ys = width + 2 * kBorder;
  const int32_t ysize = ys * (height + 2 * kBorder);
  // Rounds up to whole macroblocks and adds the three spare ones on each side: width 318 gives 20
  // + 6 = 26 columns.
  const int32_t mbr = (height + 15) / 16 + 6, mbc = (width + 15) / 16 + 6;
  FrameArrays n;
  n.coeffs = AllocArray<int16_t>(6 * 64);
  n.above[0] = AllocArray<Vp6ContextEntry>(static_cast<uint32_t>(width / 8 + 13));
  n.above[1] = AllocArray<Vp6ContextEntry>(static_cast<uint32_t>(width / 16 + 13));
  n.above[2] = AllocArray<Vp6ContextEntry>(static_cast<uint32_t>(width / 16 + 13));
  n.mb_modes = AllocArray<uint8_t>(static_cast<uint32_t>(mbr * mbc));
  n.mb_mvs = AllocArray<Vp6Mv>(static_cast<uint32_t>(mbr * mbc));
  bool ok = n.coeffs && n.above[0] && n.above[1] && n.above[2] && n.mb_modes && n.mb_mvs;
  const uint32_t buffer_size = static_cast<uint32_t>(PlanesSize(ysize, d->luma_only) + ys);
  if (ok && buffers) {
    for (auto*& b : n.buffers) {
      b = AllocArray<uint8_t>(buffer_size);
      ok = ok && b;
    }
  }
  if (!ok) {
    n.Free();
    return false;
  }
  // Commit: free the old arrays (and buffers when replaced).
  FrameArrays old;
  old.coeffs = d->coeffs;
  for (int p = 0; p < 3; ++p) old.above[p] = d->above[p];
  old.mb_modes = d->mb_modes;
  old.mb_mvs = d->mb_mvs;
  if (buffers)
    for (int k = 0; k < 3; ++k) old.buffers[k] = d->buffers[k];
  old.Free();

  d->width = width;
  d->height = height;
  d->luma_stride = ys;
  d->chroma_stride = ys / 2;
  d->ysize = ysize;
  d->plane_offset[0] = 0;
  d->plane_offset[1] = ysize;
  d->plane_offset[2] = ysize + ysize / 4;
  d->mbr = mbr;
  d->mbc = mbc;
  d->mb_count = mbr * mbc;
  // Turns row and column steps into index steps for this grid width: with 26 columns, {-1, 2}
  // becomes -24. They must be recomputed whenever mbc changes.
  for (int k = 0; k < 12; ++k) d->candidate_offsets[k] = kCandidates[k][0] * mbc + kCandidates[k][1];
  Vp6FrameLayout* l = d->layout;
  l->y_origin = kBorder * ys + kBorder;
  l->u_origin = ysize + (kBorder / 2) * (ys / 2) + kBorder / 2;
  l->v_origin = ysize + ysize / 4 + (kBorder / 2) * (ys / 2) + kBorder / 2;
  l->block_cols = width / 8;
  l->block_rows = height / 8;
  l->luma_stride = ys;
  l->chroma_stride = ys / 2;
  l->border = kBorder;
  d->coeffs = n.coeffs;
  std::memset(d->coeffs, 0, 6 * 64 * sizeof(int16_t));
  for (int p = 0; p < 3; ++p) d->above[p] = n.above[p];
  d->mb_modes = n.mb_modes;
  d->mb_mvs = n.mb_mvs;
  // Covers the spare border entries too, so a candidate outside the picture reads as mode 1 with a
  // zero vector.
  std::memset(d->mb_modes, 1, static_cast<size_t>(d->mb_count));
  std::memset(static_cast<void*>(d->mb_mvs), 0, static_cast<size_t>(d->mb_count) * sizeof(Vp6Mv));
  if (buffers) {
    for (int k = 0; k < 3; ++k) {
      d->buffers[k] = n.buffers[k];
      FillNewBuffer(d->buffers[k], ysize, d->luma_only);
    }
    d->current = d->buffers[0];
    d->golden = d->buffers[1];
    d->last = d->buffers[2];
    d->spare = nullptr;
  }
  return true;
}

// The cleared pointers let Close run later without freeing these buffers again.
void Vp6DropFrameBuffers(Vp6Decoder* d) {
  for (auto*& b : d->buffers) {
    FreeAligned(b);
    b = nullptr;
  }
  d->current = d->golden = d->last = d->spare = nullptr;
}

int32_t Vp6Decoder::Open(Vp6Decoder** out, int32_t width, int32_t height, int32_t luma_only) {
  *out = nullptr;
  void* mem = AllocAligned(sizeof(Vp6Decoder), 32);
  if (!mem) return 0;
  // Zeroed pointers are what let Close clean up after a failure at any later step. The member
  // defaults of the context entries do not run here; ResetContexts and the row loop set them
  // before use.
  std::memset(mem, 0, sizeof(Vp6Decoder));
  Vp6Decoder* d = static_cast<Vp6Decoder*>(mem);
  d->luma_only = luma_only ? 1 : 0;
  d->routines = &Vp6CurrentRoutines();
  d->residual = AllocArray<int16_t>(64);
  d->prediction = AllocArray<int16_t>(64);
  d->layout = AllocArray<Vp6FrameLayout>(1);
  void* q = AllocAligned(sizeof(Vp6QuantState), 32);
  d->quant = q ? new (q) Vp6QuantState() : nullptr;
  if (!d->residual || !d->prediction || !d->layout || !d->quant ||
      !Vp6InitFrameDetails(d, width, height, true)) {
    Close(&d);
    return 0;
  }
  d->quant->built_factor = 0;
  *out = d;
  return 1;
}

// Also serves as the cleanup of a failed Open. A null handle counts as closed.
int32_t Vp6Decoder::Close(Vp6Decoder** handle) {
  Vp6Decoder* d = *handle;
  if (!d) return 1;
  FrameArrays a;
  a.coeffs = d->coeffs;
  for (int p = 0; p < 3; ++p) a.above[p] = d->above[p];
  a.mb_modes = d->mb_modes;
  a.mb_mvs = d->mb_mvs;
  // Frees by the buffers array and not by role, because golden and last may name the same buffer.
  for (int k = 0; k < 3; ++k) a.buffers[k] = d->buffers[k];
  a.Free();
  FreeAligned(d->quant);
  FreeAligned(d->layout);
  FreeAligned(d->residual);
  FreeAligned(d->prediction);
  FreeAligned(d);
  *handle = nullptr;
  return 1;
}

void Vp6DecodeMacroblock(Vp6Decoder* d, int32_t i, int32_t j) {
  const int32_t m = i * d->mbc + j;
  if (d->interlaced) {
    int32_t p = d->interlace_prob;
    // From the second column on, the flag of the macroblock to the left bends the probability: 100
    // becomes 50 after a field macroblock and 178 after a frame one. Column 3 has no left
    // neighbour and uses the plain value. The clamp turns 0 into 1.
    if (j > 3) p = d->interlace_flag ? p - p / 2 : p + (256 - p) / 2;
    d->interlace_flag =
        static_cast<uint8_t>(Vp6BoolDecode(&d->bool1, static_cast<uint32_t>(std::clamp(p, 1, 255))));
  } else {
    d->interlace_flag = 0;
  }
  if (d->inter) {
    Vp6DecodeMacroblockModes(d, m);
  } else {
    d->mb_mode = 1;
    d->mb_modes[m] = 1;
    d->mb_mvs[m] = Vp6Mv{};
    for (int k = 0; k < 6; ++k) {
      d->block_mode[k] = 1;
      d->block_mv[k] = Vp6Mv{};
    }
  }
  const int32_t ys = d->luma_stride, cs = d->chroma_stride;
  // A field macroblock interleaves its luma blocks: the upper pair takes the even lines and the
  // lower pair, starting one line down, the odd ones. Chroma keeps plain line order.
  const int32_t dy = d->interlace_flag ? 1 : 8, step = d->interlace_flag ? 2 * ys : ys;
  for (int b = 0; b < 4; ++b) {
    const int32_t py = 16 * i + (b >= 2 ? dy : 0), px = 16 * j + (b & 1) * 8;
    DecodeBlock(d, b, py * ys + px, step, ys, px, py, 0, &d->above[0][2 * j + (b & 1)], &d->left[b >> 1]);
  }
  // Blocks 4 and 5 map to planes 1 and 2 and to left[2] and left[3]; luma uses left[0] and
  // left[1].
  for (int b = 4; b < 6; ++b) {
    const int32_t plane = b - 3;
    DecodeBlock(d, b, d->plane_offset[plane] + 8 * i * cs + 8 * j, cs, cs, 8 * j, 8 * i, plane,
                &d->above[plane][j], &d->left[b - 2]);
  }
}

// Widens one decoded macroblock row; i counts the three border rows. Later frames may predict from
// these pixels, so each row needs this before its buffer serves as a reference.
void Vp6ExtendBorders(const Vp6FrameLayout* l, uint8_t* buffer, int32_t i, bool luma_only) {
  const int32_t w = l->block_cols * 8, h = l->block_rows * 8;
  auto extend = [&](int32_t origin, int32_t stride, int32_t border, int32_t width, int32_t height,
                    int32_t first, int32_t lines) {
    for (int32_t y = first; y < first + lines && y < height; ++y) {
      uint8_t* row = buffer + origin + y * stride;
      std::memset(row - border, row[0], static_cast<size_t>(border));
      std::memset(row + width, row[width - 1], static_cast<size_t>(border));
    }
    // Must follow the side fill above: the copied line is a full stride long and already holds the
    // side borders, which is how the corners get their pixels. The bottom edge relies on the same
    // order.
    if (first == 0) {
      const uint8_t* top = buffer + origin - border;
      for (int32_t y = 1; y <= border; ++y)
        std::memcpy(buffer + origin - border - y * stride, top, static_cast<size_t>(stride));
    }
    if (first + lines >= height) {
      const uint8_t* bottom = buffer + origin - border + (height - 1) * stride;
      for (int32_t y = 1; y <= border; ++y)
        std::memcpy(buffer + origin - border + (height - 1 + y) * stride, bottom,
                    static_cast<size_t>(stride));
    }
  };
  const int32_t r = i - 3;
  extend(l->y_origin, l->luma_stride, l->border, w, h, 16 * r, 16);
  if (luma_only) return;
  extend(l->u_origin, l->chroma_stride, l->border / 2, w / 2, h / 2, 8 * r, 8);
  extend(l->v_origin, l->chroma_stride, l->border / 2, w / 2, h / 2, 8 * r, 8);
}

// Can work through a frame in portions, with rows_decoded marking where to go on. The frame-level
// data is read before the first row, in stream order from bool1, so these reads must not be
// reordered.
void Vp6DecodeRows(Vp6Decoder* d, int32_t rows) {
  if (d->rows_decoded == 0) {
    Vp6Model* m = &d->model;
    if (d->inter) {
      Vp6ReadModeUpdates(m, &d->bool1);
      Vp6ReadMvUpdates(m, &d->bool1);
      d->prev_mode = 0;
    } else {
      Vp6LoadKeyDefaults(m, d->interlaced != 0);
      std::memset(d->mb_modes, 1, static_cast<size_t>(d->mb_count));
    }
    Vp6ReadCoeffUpdates(m, &d->bool1, !d->inter);
    // Joins scan order and the transform's coefficient order into one lookup per token. It needs
    // the permutation, so the quantiser must be set before the rows run.
    for (int k = 0; k < 64; ++k) d->token_pos[k] = d->quant->permutation[m->scan[k]];
    if (d->use_huffman) Vp6BuildHuffTables(*m, &d->huff_tables);
    if (d->interlaced) d->interlace_prob = static_cast<uint8_t>(Vp6BoolLiteral(&d->bool1, 8));
    ResetContexts(d);
    std::memset(d->coeffs, 0, 6 * 64 * sizeof(int16_t));
    d->dc_run[0] = d->dc_run[1] = d->eob_run[0] = d->eob_run[1] = 0;
  }
  const int32_t last_row = d->mbr - 3;
  // Indices include the border: with 21 grid rows, rows 3 to 17 are decoded. After two rows, a
  // request for one more gives stop = 6 and decodes row 5.
  const int32_t stop = rows < 0 ? last_row : std::min(d->rows_decoded + 3 + rows, last_row);
  for (int32_t i = d->rows_decoded + 3; i < stop; ++i) {
    for (auto& e : d->left) e = Vp6ContextEntry{};
    for (int32_t j = 3; j < d->mbc - 3; ++j) Vp6DecodeMacroblock(d, i, j);
    Vp6ExtendBorders(d->layout, d->current, i, d->luma_only != 0);
    ++d->rows_decoded;
  }
}

int32_t Vp6Decoder::DecodeFrame(Vp6Decoder* d, const uint8_t* data, uint32_t size) {
  d->rows_decoded = 0;
  Vp6FrameHeader h;
  if (!data || !Vp6ParseFrameHeader(data, size, &h, &d->bool1)) return kVp6FrameDamaged;
  if (h.inter && !d->have_key) return kVp6FrameDamaged;
  if (!h.inter) {
    if (h.mb_rows == 0 || h.mb_cols == 0) return kVp6FrameDamaged;
    const int32_t w = 16 * h.mb_cols, hh = 16 * h.mb_rows;
    // Reallocate whenever the coded size differs, so the macroblock grid always
    // matches the stream's (a width such as 324 would otherwise keep 21 columns
    // for a 20-column stream).
    if (w != d->width || hh != d->height) {
      if (!Vp6InitFrameDetails(d, w, hh, true)) return kVp6FrameNoMemory;
    }
    // Inter frames leave this untouched and go on with the key frame's setting.
    d->interlaced = h.interlaced;
  }
  d->inter = h.inter;
  d->separated = h.separated;
  d->golden_refresh = h.golden_refresh;
  d->use_huffman = h.use_huffman;
  d->second_offset = h.second_offset;
  Vp6SetQuantiser(d->quant, h.quantiser, *d->routines);
  const uint8_t* second = data + h.second_offset;
  const uint32_t second_size = size - h.second_offset;
  if (d->use_huffman)
    Vp6HuffStart(&d->huff, second, second_size);
  else
    Vp6BoolStart(&d->bool2, second, second_size);
  Vp6DecodeRows(d, -1);
  // Valid streams end inside their data; the bool decoder's window looks at
  // most four bytes ahead. Anything further means the frame was cut short.
  const bool overrun = Vp6BoolOverrun(d->bool1) > 4 ||
                       (d->use_huffman ? Vp6HuffOverrunBits(d->huff) > 0 : Vp6BoolOverrun(d->bool2) > 4);
  d->routines->finish();
  if (overrun) return kVp6FrameDamaged;  // the current buffer is spare; last stays shown
  if (!h.inter) d->have_key = 1;
  uint8_t* decoded = d->current;
  uint8_t* previous_last = d->last;
  d->last = decoded;
  // Last may still be the golden picture, so a spare buffer is used first. From current B0, golden
  // B1, last B2, a key frame makes B0 golden and last, B2 current and B1 spare. The next inter
  // frame goes to B2 and takes B1 as current, which keeps golden B0 intact.
  d->current = d->spare ? d->spare : previous_last;
  d->spare = nullptr;
  if (!h.inter || h.golden_refresh) {
    d->spare = d->golden;
    d->golden = decoded;
  }
  return kVp6FrameOk;
}

// Hands out pointers into the decoder's own buffer, not a copy. Later frames may overwrite the
// picture, and Close or a key frame of another size frees it.
void Vp6Decoder::GetFrameInfo(Vp6Decoder* d, Vp6FrameInfo* out) {
  const Vp6FrameLayout* l = d->layout;
  out->width = d->width;
  out->height = d->height;
  out->luma_stride = d->luma_stride;
  out->chroma_width = d->width / 2;
  out->chroma_height = d->height / 2;
  out->chroma_stride = d->chroma_stride;
  out->base = d->last;
  out->y = d->last + l->y_origin;
  out->u = d->last + l->u_origin;
  out->v = d->last + l->v_origin;
  d->routines->finish();
}

}  // namespace qn::vp6
