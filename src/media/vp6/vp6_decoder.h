// The single-threaded movie video decoder: turns one compressed frame into a
// planar YUV 4:2:0 picture inside a bordered frame buffer (48 pixels of
// replicated edge around luma, 24 around chroma), keeping the last and golden
// reference pictures. A plain record with free-standing stages; the stage
// entry points below are what the frame loop runs and what tests drive.
//
// Threading: one thread per decoder at a time. The allocator and the routine
// selection are process-wide and set before decoders are created.
// Bad input: every reader is bounded by the frame; a frame that is too short,
// names impossible sizes, reads far past its end, or is an inter frame before
// any key frame is reported as damaged (DecodeFrame returns nonzero) and the
// previously decoded picture stays the one to show. Motion vectors are held
// inside the bordered buffer.
#ifndef ZANVIL_MEDIA_VP6_VP6_DECODER_H_
#define ZANVIL_MEDIA_VP6_VP6_DECODER_H_

#include <cstdint>

#include "media/vp6/vp6_bits.h"
#include "media/vp6/vp6_huffman.h"
#include "media/vp6/vp6_models.h"
#include "media/vp6/vp6_transform.h"

class IAllocator;

namespace qn::vp6 {

// Installs the allocator of every later allocation of the module (null: the C heap).
void Vp6SetAllocator(IAllocator* allocator);
void* Vp6Alloc(uint32_t size);
void Vp6Free(void* block);

struct Vp6Mv {
  int16_t x = 0;
  int16_t y = 0;
};
inline bool operator==(Vp6Mv a, Vp6Mv b) { return a.x == b.x && a.y == b.y; }

struct Vp6ContextEntry {
  uint8_t nonzero = 0;
  uint8_t mode = 255;
  uint16_t ref = 4;  // matches no reference frame
  int16_t dc = 0;
};

struct Vp6FrameLayout {
  int32_t y_origin, u_origin, v_origin;
  int32_t block_cols, block_rows;
  int32_t luma_stride, chroma_stride;
  int32_t border;
};

struct Vp6FrameInfo {
  int32_t width, height, luma_stride;
  int32_t chroma_width, chroma_height, chroma_stride;
  const uint8_t* y;
  const uint8_t* u;  // in luma-only mode these name planes that do not exist
  const uint8_t* v;
  const uint8_t* base;
};

enum Vp6DecodeResult : int32_t {
  kVp6FrameOk = 0,
  kVp6FrameDamaged = 1,
  kVp6FrameNoMemory = 2,
};

// Reference frame of each macroblock mode: 0 intra, 1 last, 2 golden.
extern const uint8_t kVp6ModeRef[10];

struct Vp6Decoder {
  static int32_t Open(Vp6Decoder** out, int32_t width, int32_t height, int32_t luma_only);
  static int32_t Close(Vp6Decoder** handle);
  static int32_t DecodeFrame(Vp6Decoder* d, const uint8_t* data, uint32_t size);
  static void GetFrameInfo(Vp6Decoder* d, Vp6FrameInfo* out);

  uint32_t frame_identity;
  int16_t* coeffs;  // six blocks of 64, all zero between blocks

  // Working state of the current macroblock.
  uint8_t mb_mode;
  uint8_t block_mode[6];
  Vp6Mv block_mv[6];
  Vp6Mv nearest[3], near_mv[3];  // by reference frame (1 last, 2 golden)
  int32_t nearest_index[3];
  uint8_t interlace_flag;

  Vp6ContextEntry left[4];
  Vp6ContextEntry* above[3];
  int16_t dc_pred[3][3];  // [plane][reference]

  Vp6QuantState* quant;
  uint32_t second_offset;
  Vp6BoolDecoder bool1, bool2;
  Vp6HuffReader huff;

  Vp6FrameLayout* layout;
  int32_t width, height, luma_stride, chroma_stride;
  uint8_t interlaced;
  int32_t ysize;
  int32_t plane_offset[3];
  uint8_t prev_mode;
  int32_t mb_count, mbr, mbc;

  uint8_t* buffers[3];
  uint8_t* current;
  uint8_t* golden;
  uint8_t* last;
  uint8_t* spare;

  int16_t* residual;
  int16_t* prediction;
  int32_t candidate_offsets[12];
  uint8_t separated, golden_refresh, interlace_prob;

  uint8_t* mb_modes;
  Vp6Mv* mb_mvs;

  Vp6Model model;
  Vp6HuffTables huff_tables;
  uint8_t use_huffman;
  int32_t token_pos[64];
  int32_t dc_run[2], eob_run[2];

  uint8_t inter;
  uint8_t luma_only;
  uint8_t have_key;  // no inter frame decodes before a key frame
  int32_t rows_decoded;
  const Vp6Routines* routines;
};

// Frame geometry for width x height; with `buffers`, new frame buffers too.
// On failure the decoder keeps its previous geometry and buffers.
bool Vp6InitFrameDetails(Vp6Decoder* d, int32_t width, int32_t height, bool buffers);
// For decoders whose pictures live elsewhere (the job decoder's pool): frees
// the decoder's own frame buffers and clears its picture pointers.
void Vp6DropFrameBuffers(Vp6Decoder* d);

// Stages of one macroblock; m is the macroblock index (with border), i, j its row and column.
int32_t Vp6FindNearVectors(Vp6Decoder* d, int32_t m, int32_t ref);
void Vp6DecodeMacroblockModes(Vp6Decoder* d, int32_t m);
// Chroma vector component from the sum of the four luma components.
int16_t Vp6ChromaFromLumaSum(int32_t sum);
int32_t Vp6DecodeTokensBool(Vp6Decoder* d, int16_t* coeffs, int32_t pt, Vp6ContextEntry* above,
                            Vp6ContextEntry* left);
int32_t Vp6DecodeTokensHuff(Vp6Decoder* d, int16_t* coeffs, int32_t pt);
void Vp6PredictDc(Vp6Decoder* d, int16_t* coeffs, int32_t plane, Vp6ContextEntry* above,
                  Vp6ContextEntry* left, int32_t ref, uint8_t block_mode);
void Vp6DecodeMacroblock(Vp6Decoder* d, int32_t i, int32_t j);
// rows < 0: to the end of the frame.
void Vp6DecodeRows(Vp6Decoder* d, int32_t rows);
void Vp6ExtendBorders(const Vp6FrameLayout* layout, uint8_t* buffer, int32_t i, bool luma_only);

}  // namespace qn::vp6

#endif  // ZANVIL_MEDIA_VP6_VP6_DECODER_H_
