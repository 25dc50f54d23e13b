// The JPEG codec of level storage: a thin wrapper over libjpeg (API 6b).
//
// `JpegEncoder` compresses an image row by row into a caller's buffer of
// fixed capacity, so an encoding can be spread over several updates; a
// stream that would not fit stops at once and reports itself too large
// (the buffer is never written past its capacity, and what is in it then is
// not a stream). `JpegDecode` reads a whole stream into a caller's plane of
// the size it expects.
//
// Kinds: 1 is a greyscale image (one byte per pixel), anything else RGB
// (three bytes per pixel, R, G, B). Rows are top row first.
//
// Bad input: libjpeg's errors never end the process; a damaged, truncated or
// unexpected stream makes the decoder answer false, and the destination may
// then hold part of an image. A stream whose width, height or component
// count differs from what the caller expects is refused before a byte is
// written. Threading: one encoder per thread; decoding keeps no state.
#ifndef ZANVIL_GAMEPLAY_LEVELSTORE_JPEG_CODEC_H_
#define ZANVIL_GAMEPLAY_LEVELSTORE_JPEG_CODEC_H_

#include <cstddef>
#include <cstdint>
#include <memory>

struct JpegStreamInfo {
  int32_t width = 0;
  int32_t height = 0;
  int32_t components = 0;
};

class JpegEncoder {
 public:
  JpegEncoder();
  ~JpegEncoder();
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;

  // Starts an image; false (nothing started) for a bad size or quality.
  bool JpegEncodeBegin(int32_t kind, int32_t quality, int32_t width, int32_t height, uint8_t* destination,
                       uint32_t capacity);
  // Writes up to `rows` further rows of `plane` (the whole image, `width` x
  // components bytes per row); true once every row is written or the stream
  // ran out of room.
  bool JpegEncodeRows(int32_t rows, const uint8_t* plane);
  // Ends the image and answers its byte count; `capacity` when it did not fit.
  uint32_t JpegEncodeEnd();
  // Abandons a running image.
  void Cancel();

  bool running() const;
  bool too_large() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Reads the size and component count of a stream; false when it has no
// readable header.
bool JpegReadInfo(const uint8_t* data, size_t size, JpegStreamInfo* info);

// Decodes a stream of exactly `expected` size and components into
// `destination` (width x height x components bytes).
bool JpegDecode(const uint8_t* data, size_t size, const JpegStreamInfo& expected, uint8_t* destination);

#endif  // ZANVIL_GAMEPLAY_LEVELSTORE_JPEG_CODEC_H_
