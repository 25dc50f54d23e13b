// Fixed tables of Layer III decoding, kept apart from the decoder so that the
// data can be checked on its own (every Huffman table must be a complete
// prefix code).
#ifndef ZANVIL_MEDIA_MOVIE_LAYER3_LAYER3_TABLES_INTERNAL_H_
#define ZANVIL_MEDIA_MOVIE_LAYER3_LAYER3_TABLES_INTERNAL_H_

#include <cstdint>

namespace qn::movie::layer3 {

struct HuffmanSource {
  int32_t table;      // table number (0 for a quadruple table)
  int32_t dimension;  // values per coordinate; entries = dimension squared
  const uint16_t* codes;
  const uint8_t* lengths;
};

constexpr int32_t kHuffmanSourceCount = 15;
extern const HuffmanSource kHuffmanSources[kHuffmanSourceCount];
extern const HuffmanSource kCount1A;
// Window coefficients 0..256 in units of 1/65536; the rest mirror them.
extern const int32_t kSynthesisWindowHalf[257];

}  // namespace qn::movie::layer3

#endif  // ZANVIL_MEDIA_MOVIE_LAYER3_LAYER3_TABLES_INTERNAL_H_
