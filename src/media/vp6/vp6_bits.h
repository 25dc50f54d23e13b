// Readers of a compressed video frame: the raw MSB-first reader of the first
// header bytes, the binary arithmetic (bool) decoder of the first partition and
// of bool-coded coefficients, and the bit reader of Huffman-coded coefficients;
// plus the frame header parse.
//
// Threading: a reader belongs to one decoder context. Bad input: every reader
// is bounded by the bytes it was given and reads zeros past them; how far it
// went past is kept so that the decoder can report a damaged frame.
#ifndef ZANVIL_MEDIA_VP6_VP6_BITS_H_
#define ZANVIL_MEDIA_VP6_VP6_BITS_H_

#include <cstdint>

namespace qn::vp6 {

struct Vp6BitReader {
  const uint8_t* base = nullptr;
  uint32_t size = 0;
  uint32_t word = 0;  // unread bits at the top
  uint32_t bits = 0;
  uint32_t next = 0;  // byte offset of the next word
};

void Vp6BitReaderStart(Vp6BitReader* r, const uint8_t* data, uint32_t size);
// 1 <= n <= 32.
uint32_t Vp6ReadBits(Vp6BitReader* r, int n);

struct Vp6BoolDecoder {
  uint32_t reserved = 0;
  uint32_t range = 255;
  uint32_t value = 0;  // top 8 bits line up with the range
  int32_t count = 8;   // shifts until the next byte is or-ed in
  uint32_t position = 0;
  const uint8_t* base = nullptr;
  uint32_t size = 0;
};

// `data` holds `size` readable bytes; the decoder never looks past them.
void Vp6BoolStart(Vp6BoolDecoder* d, const uint8_t* data, uint32_t size);
// p is the probability of a 0 in 1/256 (1..255).
int Vp6BoolDecode(Vp6BoolDecoder* d, uint32_t p);
int Vp6BoolDecodeHalf(Vp6BoolDecoder* d);
uint32_t Vp6BoolLiteral(Vp6BoolDecoder* d, int n);
// Bytes the decoder fetched beyond its data (zeros were supplied for them).
inline uint32_t Vp6BoolOverrun(const Vp6BoolDecoder& d) {
  return d.position > d.size ? d.position - d.size : 0;
}

// MSB-first bit reader over the Huffman-coded partition. Kept as a bit
// position: equal to reading 32-bit big-endian words, without the word state.
struct Vp6HuffReader {
  const uint8_t* base = nullptr;
  uint32_t size = 0;
  uint64_t position = 0;  // in bits
};

void Vp6HuffStart(Vp6HuffReader* r, const uint8_t* data, uint32_t size);
// 1 <= n <= 24; the bits are not consumed.
uint32_t Vp6HuffPeek(const Vp6HuffReader* r, int n);
uint32_t Vp6HuffRead(Vp6HuffReader* r, int n);
uint32_t Vp6HuffReadBit(Vp6HuffReader* r);
inline uint64_t Vp6HuffOverrunBits(const Vp6HuffReader& r) {
  const uint64_t end = static_cast<uint64_t>(r.size) * 8;
  return r.position > end ? r.position - end : 0;
}

struct Vp6FrameHeader {
  uint8_t inter = 0;  // 0 key frame, 1 inter frame
  uint8_t quantiser = 0;
  uint8_t separated = 0;
  uint8_t version = 0;
  uint8_t profile = 0;
  uint8_t interlaced = 0;  // key frames only
  uint32_t second_offset = 0;
  uint8_t mb_rows = 0, mb_cols = 0, display_rows = 0, display_cols = 0, scaling = 0;  // key frames
  uint8_t golden_refresh = 0;                                                         // inter frames
  uint8_t use_huffman = 0;
};

// Reads the raw header bits and the first bool-coded fields; `bool_decoder` is
// left at the first probability update. Returns false when the frame is too
// short for its header or its second partition starts past its end.
bool Vp6ParseFrameHeader(const uint8_t* data, uint32_t size, Vp6FrameHeader* header,
                         Vp6BoolDecoder* bool_decoder);

}  // namespace qn::vp6

#endif  // ZANVIL_MEDIA_VP6_VP6_BITS_H_
