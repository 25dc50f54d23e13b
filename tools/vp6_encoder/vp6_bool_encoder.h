// Bit writers of the test encoder: the boolean arithmetic encoder (the range
// arithmetic of RFC 6386, extended with the decoder's half-probability step)
// and a plain MSB-first bit writer for the raw header and Huffman codes.
// Used by tests, tools and benchmarks, never by the game.
#ifndef ZANVIL_TOOLS_VP6_ENCODER_VP6_BOOL_ENCODER_H_
#define ZANVIL_TOOLS_VP6_ENCODER_VP6_BOOL_ENCODER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qn::vp6::enc {

using Bytes = std::vector<uint8_t>;

class BoolEncoder {
 public:
  // p is the probability of a 0 in 1/256, as the decoder reads it.
  void Encode(int bit, uint32_t p);
  // Mirrors the decoder's half-probability read: one unconditional shift, so
  // the range may stand at 256 afterwards.
  void EncodeHalf(int bit);
  void Literal(uint32_t value, int n);
  // Writes out everything pending; the encoder is finished afterwards.
  Bytes Finish();

 private:
  void ShiftOnce();
  Bytes out_;
  uint32_t range_ = 255;
  uint32_t bottom_ = 0;
  int bit_count_ = 24;
};

class BitWriter {
 public:
  void Put(uint32_t value, int n);
  Bytes Finish() const;
  uint64_t bits() const { return bits_; }

 private:
  Bytes out_;
  uint64_t bits_ = 0;
};

}  // namespace qn::vp6::enc

#endif  // ZANVIL_TOOLS_VP6_ENCODER_VP6_BOOL_ENCODER_H_
