// Subtitle decoder: keeps the current subtitle of a movie, reads the next
// subtitle chunk from its stream buffer when the current one is not showing,
// and fills the record the player hands to its renderer once per frame: the
// UTF-16 text ("\" "n" pairs become line breaks), an 8-bit form in which units
// from 256 up (and a backslash before "x") are written as "\x" plus four hex
// digits, the frame range, alignment and the values passed on unchanged.
//
// Threading: decode thread only. Bad input: texts are cut at the buffers
// (1023 UTF-16 units, 513 bytes of 8-bit text, both zero-terminated); a chunk
// shorter than its 32-byte header is dropped with a message on the codec channel.
#ifndef ZANVIL_MEDIA_MOVIE_SUBTITLE_SUBTITLE_DECODER_H_
#define ZANVIL_MEDIA_MOVIE_SUBTITLE_SUBTITLE_DECODER_H_

#include <cstdint>

#include "media/movie/stream/stream_buffer.h"

namespace qn::movie {

enum SubtitleAlign : int32_t {
  kAlignLeft = 0,
  kAlignCentre = 1,
  kAlignRight = 2,
  kAlignTop = 3,
  kAlignBottom = 4,
};

struct SubtitleInfo {
  const char* text8 = nullptr;
  const char16_t* text16 = nullptr;
  int32_t length_bytes = 0;  // UTF-16 bytes with the terminating zero unit, at most 1024
  int32_t start_frame = 0;
  int32_t end_frame = 0;  // negative: no end
  int32_t value_a = 0;
  int32_t value_b = 0;
  int32_t unset = 0;  // not written by the decoder
  uint8_t bytes[4] = {0, 0, 0, 0};
  float float_a = 0.0f;
  float float_b = 0.0f;
  int32_t horizontal = kAlignLeft;
  int32_t vertical = kAlignCentre;
  uint8_t visible = 0;
};

constexpr int32_t kSubtitleText8Bytes = 514;
constexpr int32_t kSubtitleText16Units = 1024;

// Writes `text` (zero-terminated) to `out` of `capacity` bytes, escaped as above;
// an escape that does not fit whole is left out. Returns the bytes written
// without the terminating zero.
int32_t EscapeSubtitleText(const char16_t* text, char* out, int32_t capacity);

class SubtitleDecoder {
 public:
  virtual ~SubtitleDecoder();
  virtual void SetAllocator(void* allocator);
  virtual void Reserved();
  virtual void SetStream(StreamBuffer* buffer);
  virtual void Decode(int32_t frame, SubtitleInfo* info);

 private:
  void* allocator_ = nullptr;
  StreamBuffer* stream_ = nullptr;
  char text8_[kSubtitleText8Bytes] = {};
  char16_t text16_[kSubtitleText16Units] = {};
};

}  // namespace qn::movie

#endif  // ZANVIL_MEDIA_MOVIE_SUBTITLE_SUBTITLE_DECODER_H_
