#include "vp6_bool_encoder.h"

namespace qn::vp6::enc {

void BoolEncoder::ShiftOnce() {
  if (bottom_ & 0x80000000u) {
    // Carry into bytes already written.
    size_t i = out_.size();
    while (i > 0 && out_[i - 1] == 255) out_[--i] = 0;
    if (i > 0) ++out_[i - 1];
  }
  bottom_ <<= 1;
  if (--bit_count_ == 0) {
    out_.push_back(static_cast<uint8_t>(bottom_ >> 24));
    bottom_ &= 0xFFFFFFu;
    bit_count_ = 8;
  }
}

void BoolEncoder::Encode(int bit, uint32_t p) {
  const uint32_t split = 1 + (((range_ - 1) * p) >> 8);
  if (bit) {
    bottom_ += split;
    range_ -= split;
  } else {
    range_ = split;
  }
  while (range_ < 128) {
    range_ <<= 1;
    ShiftOnce();
  }
}

void BoolEncoder::EncodeHalf(int bit) {
  const uint32_t half = (range_ + 1) >> 1;
  if (bit) {
    bottom_ += half;
    range_ = 2 * (range_ - half);
  } else {
    range_ = 2 * half;
  }
  ShiftOnce();
}

void BoolEncoder::Literal(uint32_t value, int n) {
  while (n-- > 0) EncodeHalf(static_cast<int>((value >> n) & 1));
}

Bytes BoolEncoder::Finish() {
  // Thirty-two shifts push every pending bit of the interval's low end out, so
  // whatever bytes follow in the frame stay below the decoder's precision.
  for (int i = 0; i < 32; ++i) ShiftOnce();
  return out_;
}

void BitWriter::Put(uint32_t value, int n) {
  for (int i = n - 1; i >= 0; --i) {
    if ((bits_ & 7) == 0) out_.push_back(0);
    if ((value >> i) & 1) out_.back() |= static_cast<uint8_t>(0x80 >> (bits_ & 7));
    ++bits_;
  }
}

Bytes BitWriter::Finish() const { return out_; }

}  // namespace qn::vp6::enc
