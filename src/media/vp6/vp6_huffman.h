// Huffman code tables of the coefficient tokens. The codes are not sent:
// encoder and decoder derive them from the token probabilities of each frame,
// and the tie-breaks of the tree construction are part of the format.
//
// Threading: tables belong to one decoder context. Bad input: any
// probabilities give a valid tree (zero weights count as 1).
#ifndef ZANVIL_MEDIA_VP6_VP6_HUFFMAN_H_
#define ZANVIL_MEDIA_VP6_VP6_HUFFMAN_H_

#include <cstdint>

#include "media/vp6/vp6_bits.h"
#include "media/vp6/vp6_models.h"

namespace qn::vp6 {

// A code with bit 0 set is a leaf carrying its symbol in bits 1 and up; with
// bit 0 clear it names the inner entry (bits 1 and up) where decoding goes on.
struct Vp6HuffNode {
  uint32_t left = 0;
  uint32_t right = 0;
  uint8_t left_prob = 0;
};

constexpr int kVp6TokenSymbols = 12;  // 0 zero, 1..4 magnitudes, 5..10 categories, 11 end of block
constexpr int kVp6RunSymbols = 9;     // runs 1..8, 8 a long run

struct Vp6HuffTables {
  Vp6HuffNode dc_tree[2][kVp6TokenSymbols - 1];
  uint16_t dc_lut[2][64];
  Vp6HuffNode ac_tree[36][kVp6TokenSymbols - 1];  // code type x 12 + plane type x 6 + band
  uint16_t ac_lut[36][64];
  Vp6HuffNode run_tree[2][kVp6RunSymbols - 1];
  uint16_t run_lut[2][64];
};

void Vp6TokenWeights(const uint8_t p[11], uint32_t w[kVp6TokenSymbols]);
void Vp6RunWeights(const uint8_t r[14], uint32_t w[kVp6RunSymbols]);
// Fills n - 1 entries; entry 0 is the root. 2 <= n <= 12.
void Vp6BuildHuffTree(const uint32_t* weights, int n, Vp6HuffNode* tree);
void Vp6BuildHuffLookup(const Vp6HuffNode* tree, uint16_t lut[64]);
void Vp6BuildHuffTables(const Vp6Model& m, Vp6HuffTables* t);
int Vp6HuffDecodeSymbol(Vp6HuffReader* r, const uint16_t lut[64], const Vp6HuffNode* tree);

}  // namespace qn::vp6

#endif  // ZANVIL_MEDIA_VP6_VP6_HUFFMAN_H_
