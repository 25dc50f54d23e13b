/*
 * Wraps libjpeg so that its fatal errors come back as false or finished results: `ErrorExit` jumps
 * to the latest `setjmp`, and each entry point that calls the library arms one of its own.
 * Encoding runs `JpegEncodeBegin`, then `JpegEncodeRows` until it answers true, then
 * `JpegEncodeEnd`; all three share one `State`, in which libjpeg's structs point at one another.
 * Decoding keeps its structs on the stack and feeds libjpeg from memory through the source
 * callbacks.
 */
#include "gameplay/levelstore/jpeg_codec.h"

#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>

namespace {

// libjpeg's own error exit ends the process; ours jumps back to the call
// that entered the library, which then cleans up and fails.
struct ErrorManager {
  // Has to stay the first member: libjpeg holds a pointer to `pub`, and `ErrorExit` casts it back
  // to the whole struct.
  jpeg_error_mgr pub;
  jmp_buf jump;
};

// Does not return, so `jump` must have been set in a function that is still running.
void ErrorExit(j_common_ptr info) {
  auto* errors = reinterpret_cast<ErrorManager*>(info->err);
  longjmp(errors->jump, 1);
}

// The library's default would print the message to stderr.
void SilentMessage(j_common_ptr /*info*/) {}

// ---- Memory destination ----

struct Destination {
  // First for the same reason as in `ErrorManager`: the callbacks cast `info->dest` back.
  jpeg_destination_mgr pub;
  uint8_t* buffer;
  uint32_t capacity;
  // Survives `Cancel`, so `too_large` still answers after the image has ended; the next begin
  // clears it.
  bool overflow;
};

// `free_in_buffer` counts down as libjpeg writes, and the stream size is taken from it at the end:
// capacity 2000 with 1500 left means 500 bytes.
void InitDestination(j_compress_ptr info) {
  auto* d = reinterpret_cast<Destination*>(info->dest);
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = d->capacity;
}

// The buffer is full: the stream does not fit. Stop the compression so the
// caller can try again at a lower quality.
boolean EmptyOutput(j_compress_ptr info) {
  auto* d = reinterpret_cast<Destination*>(info->dest);
  // Set before the jump, since nothing after `ErrorExit` runs.
  d->overflow = true;
  ErrorExit(reinterpret_cast<j_common_ptr>(info));
  return FALSE;
}

void TermDestination(j_compress_ptr /*info*/) {}

// ---- Memory source ----

const JOCTET kFakeEnd[2] = {0xFF, JPEG_EOI};

void InitSource(j_decompress_ptr /*info*/) {}

// A truncated stream ends in a made-up end marker rather than stale bytes.
boolean FillInput(j_decompress_ptr info) {
  info->src->next_input_byte = kFakeEnd;
  info->src->bytes_in_buffer = 2;
  return TRUE;
}

// Skips past the end of the data by way of the made-up marker. With 10 bytes left and a count of
// 13, the loop leaves 3, refills 2, leaves 1, refills 2, and the pointer then moves on by 1.
void SkipInput(j_decompress_ptr info, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* src = info->src;
  while (count > static_cast<long>(src->bytes_in_buffer)) {
    count -= static_cast<long>(src->bytes_in_buffer);
    FillInput(info);
  }
  src->next_input_byte += count;
  src->bytes_in_buffer -= static_cast<size_t>(count);
}

void TermSource(j_decompress_ptr /*info*/) {}

// Neither `src` nor `data` is copied, so both must outlive the decompressor's reads.
void SetSource(j_decompress_ptr info, jpeg_source_mgr* src, const uint8_t* data, size_t size) {
  src->init_source = InitSource;
  src->fill_input_buffer = FillInput;
  src->skip_input_data = SkipInput;
  src->resync_to_restart = jpeg_resync_to_restart;
  src->term_source = TermSource;
  src->next_input_byte = data;
  src->bytes_in_buffer = size;
  info->src = src;
}

}  // namespace

struct JpegEncoder::State {
  jpeg_compress_struct info;
  ErrorManager errors;
  Destination destination;
  // Tells `Cancel` whether there is a compressor to destroy, which keeps a second call harmless.
  bool created = false;
  bool running = false;
  bool done = false;
  int32_t components = 3;
  uint32_t size = 0;
};

JpegEncoder::JpegEncoder() : state_(new State{}) {}

JpegEncoder::~JpegEncoder() { Cancel(); }

// Leaves `size` and the overflow flag alone, because `JpegEncodeEnd` reads them after calling
// this.
void JpegEncoder::Cancel() {
  State& s = *state_;
  if (s.created) jpeg_destroy_compress(&s.info);
  s.created = false;
  s.running = false;
}

bool JpegEncoder::running() const { return state_->running; }
bool JpegEncoder::too_large() const { return state_->destination.overflow; }

bool JpegEncoder::JpegEncodeBegin(int32_t kind, int32_t quality, int32_t width, int32_t height,
                                  uint8_t* destination, uint32_t capacity) {
  Cancel();
  State& s = *state_;
  s.done = false;
  s.size = 0;
  s.destination.overflow = false;
  if (width <= 0 || height <= 0 || width > 65500 || height > 65500 || destination == nullptr || capacity == 0)
    return false;
  s.components = kind == 1 ? 1 : 3;
  s.info.err = jpeg_std_error(&s.errors.pub);
  s.errors.pub.error_exit = ErrorExit;
  s.errors.pub.output_message = SilentMessage;
  if (setjmp(s.errors.jump) != 0) {
    Cancel();
    return false;
  }
  jpeg_create_compress(&s.info);
  s.created = true;
  s.destination.pub.init_destination = InitDestination;
  s.destination.pub.empty_output_buffer = EmptyOutput;
  s.destination.pub.term_destination = TermDestination;
  s.destination.buffer = destination;
  s.destination.capacity = capacity;
  s.info.dest = &s.destination.pub;
  s.info.image_width = static_cast<JDIMENSION>(width);
  s.info.image_height = static_cast<JDIMENSION>(height);
  s.info.input_components = s.components;
  // Must be set before `jpeg_set_defaults`, which chooses the stream's colour space from it.
  s.info.in_color_space = s.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&s.info);
  jpeg_set_quality(&s.info, quality < 0 ? 0 : (quality > 100 ? 100 : quality), TRUE);
  jpeg_start_compress(&s.info, TRUE);
  s.running = true;
  return true;
}

bool JpegEncoder::JpegEncodeRows(int32_t rows, const uint8_t* plane) {
  State& s = *state_;
  // True here ends the caller's loop when there is nothing left to write.
  if (!s.running || s.done) return true;
  // The jump target set in `JpegEncodeBegin` ended with that call, so every call sets a new one.
  if (setjmp(s.errors.jump) != 0) {
    s.done = true;
    s.running = false;
    jpeg_destroy_compress(&s.info);
    s.created = false;
    return true;
  }
  const size_t stride = static_cast<size_t>(s.components) * s.info.image_width;
  for (int32_t i = 0; i < rows && s.info.next_scanline < s.info.image_height; ++i) {
    // The row is found from the start of the whole image, so each call needs the same full plane:
    // at 96 pixels of 3 components, row 7 starts at byte 7 * 288 = 2016.
    JSAMPROW row = const_cast<JSAMPROW>(plane + stride * s.info.next_scanline);
    jpeg_write_scanlines(&s.info, &row, 1);
  }
  if (s.info.next_scanline < s.info.image_height) return false;
  s.done = true;
  // Flushes the last bytes and can still run out of room; the jump then leaves `size` at 0 and the
  // overflow flag set.
  jpeg_finish_compress(&s.info);
  s.size = static_cast<uint32_t>(s.destination.capacity - s.destination.pub.free_in_buffer);
  return true;
}

uint32_t JpegEncoder::JpegEncodeEnd() {
  State& s = *state_;
  Cancel();
  // A stream that filled the buffer to the last byte is treated as too large
  // too: the caller cannot tell it from a cut one.
  if (s.destination.overflow || s.size >= s.destination.capacity) {
    s.destination.overflow = true;
    return s.destination.capacity;
  }
  return s.size;
}

namespace {

// Runs the header read; the decompressor is created and must be destroyed by
// the caller. Plain C data only between setjmp and longjmp.
bool ReadHeader(jpeg_decompress_struct* info, ErrorManager* errors, jpeg_source_mgr* src, const uint8_t* data,
                size_t size) {
  info->err = jpeg_std_error(&errors->pub);
  errors->pub.error_exit = ErrorExit;
  errors->pub.output_message = SilentMessage;
  jpeg_create_decompress(info);
  // The caller destroys the decompressor on this path too.
  if (setjmp(errors->jump) != 0) return false;
  SetSource(info, src, data, size);
  return jpeg_read_header(info, TRUE) == JPEG_HEADER_OK;
}

}  // namespace

bool JpegReadInfo(const uint8_t* data, size_t size, JpegStreamInfo* out) {
  if (data == nullptr || size < 4) return false;
  jpeg_decompress_struct info;
  ErrorManager errors;
  jpeg_source_mgr src;
  const bool ok = ReadHeader(&info, &errors, &src, data, size);
  if (ok) {
    out->width = static_cast<int32_t>(info.image_width);
    out->height = static_cast<int32_t>(info.image_height);
    out->components = info.num_components;
  }
  jpeg_destroy_decompress(&info);
  return ok;
}

bool JpegDecode(const uint8_t* data, size_t size, const JpegStreamInfo& expected, uint8_t* destination) {
  if (data == nullptr || size < 4 || destination == nullptr) return false;
  if (expected.components != 1 && expected.components != 3) return false;
  jpeg_decompress_struct info;
  ErrorManager errors;
  jpeg_source_mgr src;
  bool ok = ReadHeader(&info, &errors, &src, data, size);
  if (ok) {
    // `ReadHeader` has returned, so its jump target is dead and has to be replaced before libjpeg
    // is called again.
    if (setjmp(errors.jump) != 0) {
      ok = false;
    } else if (static_cast<int32_t>(info.image_width) != expected.width ||
               static_cast<int32_t>(info.image_height) != expected.height ||
               info.num_components != expected.components) {
      ok = false;
    } else {
      info.out_color_space = expected.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
      jpeg_start_decompress(&info);
      if (static_cast<int32_t>(info.output_width) != expected.width ||
          info.output_components != expected.components) {
        ok = false;
      } else {
        const size_t stride = static_cast<size_t>(expected.width) * expected.components;
        // Taken from libjpeg's image pool, so destroying the decompressor frees it even after a
        // jump out of the loop.
        JSAMPARRAY row =
            (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE, stride, 1);
        while (info.output_scanline < info.output_height) {
          jpeg_read_scanlines(&info, row, 1);
          // `output_scanline` has already moved past the row just read: it is 1 after the first
          // row, which belongs at offset 0.
          std::copy(row[0], row[0] + stride, destination + stride * (info.output_scanline - 1));
        }
        jpeg_finish_decompress(&info);
      }
    }
  }
  jpeg_destroy_decompress(&info);
  return ok;
}
