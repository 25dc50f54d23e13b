/*
 * Turns the bytes of a compressed frame into numbers through readers that all fetch via ByteAt,
 * which yields zero past the end of the data. The header parse uses two in turn: a raw reader
 * takes the fixed-width fields, then a bool decoder is started behind them and handed to the
 * caller mid-stream. Positions keep growing past the end, which is what lets an overrun be
 * measured afterwards.
 */
#include "media/vp6/vp6_bits.h"

namespace qn::vp6 {
namespace {

uint8_t ByteAt(const uint8_t* base, uint32_t size, uint64_t at) { return at < size ? base[at] : 0; }

uint32_t WordAt(const uint8_t* base, uint32_t size, uint64_t at) {
  return static_cast<uint32_t>(ByteAt(base, size, at)) << 24 |
         static_cast<uint32_t>(ByteAt(base, size, at + 1)) << 16 |
         static_cast<uint32_t>(ByteAt(base, size, at + 2)) << 8 | ByteAt(base, size, at + 3);
}

// Eight shifts empty the low byte of `value`, so the next data byte is or-ed in at that moment and
// `count` restarts.
inline void Shift(Vp6BoolDecoder* d) {
  d->value <<= 1;
  if (--d->count == 0) {
    d->value |= ByteAt(d->base, d->size, d->position);
    ++d->position;
    d->count = 8;
  }
}

}  // namespace

void Vp6BitReaderStart(Vp6BitReader* r, const uint8_t* data, uint32_t size) {
  r->base = data;
  r->size = size;
  r->word = WordAt(data, size, 0);
  r->bits = 32;
  r->next = 4;
}

uint32_t Vp6ReadBits(Vp6BitReader* r, int n) {
  const uint32_t un = static_cast<uint32_t>(n);
  if (un <= r->bits) {
    // Widening to 64 bits keeps a shift by 32 defined; it occurs here for n = 0 and on the next
    // line for n = 32.
    const uint32_t v = static_cast<uint32_t>(static_cast<uint64_t>(r->word) >> (32 - un));
    r->word = static_cast<uint32_t>(static_cast<uint64_t>(r->word) << un);
    r->bits -= un;
    return v;
  }
  const uint32_t have = r->bits;
  // With no bits left the shift would be by 32, which is undefined on a 32-bit value.
  const uint32_t high = have ? r->word >> (32 - have) : 0;
  const uint32_t rest = un - have;
  r->word = WordAt(r->base, r->size, r->next);
  r->next += 4;
  const uint32_t low = r->word >> (32 - rest);
  r->word = static_cast<uint32_t>(static_cast<uint64_t>(r->word) << rest);
  r->bits = 32 - rest;
  return static_cast<uint32_t>((static_cast<uint64_t>(high) << rest) | low);
}

void Vp6BoolStart(Vp6BoolDecoder* d, const uint8_t* data, uint32_t size) {
  d->reserved = 0;
  d->base = data;
  d->size = size;
  d->range = 255;
  d->value = WordAt(data, size, 0);
  d->count = 8;
  d->position = 4;
}

int Vp6BoolDecode(Vp6BoolDecoder* d, uint32_t p) {
  // `split` stays between 1 and range - 1, so either outcome keeps a non-empty share: range 255
  // and p 128 give 1 + (254 * 128 >> 8) = 128.
  const uint32_t split = 1 + (((d->range - 1) * p) >> 8);
  const uint32_t big = split << 24;
  int bit;
  if (d->value >= big) {
    bit = 1;
    d->value -= big;
    d->range -= split;
  } else {
    bit = 0;
    d->range = split;
  }
  while (d->range < 128) {
    d->range <<= 1;
    Shift(d);
  }
  return bit;
}

int Vp6BoolDecodeHalf(Vp6BoolDecoder* d) {
  // With the range in 128..256, doubling either half gives at least 128, so one shift is enough
  // where Vp6BoolDecode loops. Range 255 becomes 256 after a 0 and 254 after a 1.
  const uint32_t half = (d->range + 1) >> 1;
  int bit;
  if (d->value < (half << 24)) {
    bit = 0;
    d->range = 2 * half;
  } else {
    bit = 1;
    d->value -= half << 24;
    d->range = 2 * (d->range - half);
  }
  Shift(d);
  return bit;
}

uint32_t Vp6BoolLiteral(Vp6BoolDecoder* d, int n) {
  uint32_t v = 0;
  while (n-- > 0) v = (v << 1) | static_cast<uint32_t>(Vp6BoolDecodeHalf(d));
  return v;
}

void Vp6HuffStart(Vp6HuffReader* r, const uint8_t* data, uint32_t size) {
  r->base = data;
  r->size = size;
  r->position = 0;
}

uint32_t Vp6HuffPeek(const Vp6HuffReader* r, int n) {
  // Up to 7 bits of the loaded word are already consumed, so at least 25 remain valid, which
  // covers the limit of 24.
  const uint32_t w = WordAt(r->base, r->size, r->position >> 3) << (r->position & 7);
  return w >> (32 - n);
}

uint32_t Vp6HuffRead(Vp6HuffReader* r, int n) {
  const uint32_t v = Vp6HuffPeek(r, n);
  r->position += static_cast<uint32_t>(n);
  return v;
}

uint32_t Vp6HuffReadBit(Vp6HuffReader* r) {
  const uint32_t v = (ByteAt(r->base, r->size, r->position >> 3) >> (7 - (r->position & 7))) & 1;
  ++r->position;
  return v;
}

bool Vp6ParseFrameHeader(const uint8_t* data, uint32_t size, Vp6FrameHeader* h, Vp6BoolDecoder* bd) {
  *h = Vp6FrameHeader{};
  if (size < 3) return false;
  Vp6BitReader raw;
  Vp6BitReaderStart(&raw, data, size);
  h->inter = static_cast<uint8_t>(Vp6ReadBits(&raw, 1));
  h->quantiser = static_cast<uint8_t>(Vp6ReadBits(&raw, 6));
  h->separated = static_cast<uint8_t>(Vp6ReadBits(&raw, 1));
  uint32_t start = 3;
  if (!h->inter) {
    if (size < 4) return false;
    h->version = static_cast<uint8_t>(Vp6ReadBits(&raw, 5));
    h->profile = static_cast<uint8_t>(Vp6ReadBits(&raw, 2));
    h->interlaced = static_cast<uint8_t>(Vp6ReadBits(&raw, 1));
    start = 4;
  }
  h->second_offset = Vp6ReadBits(&raw, 16);
  // The offset counts from the start of the frame, so it may not point into the header; one equal
  // to `size` leaves the second partition empty.
  if (h->second_offset < start || h->second_offset > size) return false;
  Vp6BoolStart(bd, data + start, size - start);
  if (!h->inter) {
    h->mb_rows = static_cast<uint8_t>(Vp6BoolLiteral(bd, 8));
    h->mb_cols = static_cast<uint8_t>(Vp6BoolLiteral(bd, 8));
    h->display_rows = static_cast<uint8_t>(Vp6BoolLiteral(bd, 8));
    h->display_cols = static_cast<uint8_t>(Vp6BoolLiteral(bd, 8));
    h->scaling = static_cast<uint8_t>(Vp6BoolLiteral(bd, 2));
  } else {
    h->golden_refresh = static_cast<uint8_t>(Vp6BoolDecode(bd, 128));
  }
  h->use_huffman = static_cast<uint8_t>(Vp6BoolDecode(bd, 128));
  return true;
}

}  // namespace qn::vp6
