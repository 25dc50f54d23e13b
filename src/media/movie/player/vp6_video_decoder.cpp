/*
 * Decodes VP6 pictures and copies them into the player's frame buffers, as colour planes or, for a
 * transparency stream, as an alpha plane. The registrations let a caller size, match and build a
 * decoder in memory it supplies. Decode then runs the stream decoder, asks a callback for the
 * target frame, copies the picture out of its bordered buffer and raises the frame's atomic flag
 * last. The colour decoder settles its path at construction: either it works on the calling
 * thread, or the job decoder calls TransferData, which makes the same delivery.
 */
#include "media/movie/player/vp6_video_decoder.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "media/movie/container/movie_container.h"
#include "media/movie/player/movie_event_log.h"
#include "media/vp6/vp6_decoder.h"
#include "media/vp6/vp6_job_decoder.h"
#include "media/vp6/vp6_transform.h"

namespace qn::movie {

namespace {

// A span is opened and closed with the same tag and frame number. In job mode the decode and YUV
// spans open in Decode and close in TransferData.
EventTag g_decode_tag("  VideoDecoder_Vp6::Decode: ");
EventTag g_yuv_tag("  VideoDecoder_Vp6::DecodeFrameToYUV: ");
EventTag g_transfer_tag("  VideoDecoder_Vp6::TransferData: ");

size_t Size() { return sizeof(VideoDecoder_Vp6); }
bool Accepts(uint32_t tag) { return tag == FourCc("VP60"); }
// The caller's block must hold at least Size() bytes and be aligned for the class. Placement new
// allocates nothing, so the object is ended by a destructor call, not by delete. The answer covers
// the two null checks only; Decode answers false when it has no decoder to run.
bool Construct(void* memory, const VideoDecoderParams* params) {
  if (!memory || !params) return false;
  auto* d = new (memory) VideoDecoder_Vp6(*params);
  d->Init(static_cast<IAllocator*>(params->allocator), params->width, params->height);
  return true;
}

size_t AlphaSize() { return sizeof(VideoDecoder_Vp6Alpha); }
bool ConstructAlpha(void* memory, const VideoDecoderParams* params) {
  if (!memory || !params) return false;
  auto* d = new (memory) VideoDecoder_Vp6Alpha();
  d->Init(static_cast<IAllocator*>(params->allocator), params->width, params->height);
  return true;
}

void CopyRows(uint8_t* dst, int32_t dst_step, const uint8_t* src, int32_t src_step, int32_t width,
              int32_t rows) {
  for (int32_t r = 0; r < rows; ++r)
    std::memcpy(dst + static_cast<ptrdiff_t>(r) * dst_step, src + static_cast<ptrdiff_t>(r) * src_step,
                static_cast<size_t>(width));
}

}  // namespace

const VideoDecoderRegistration VideoDecoder_Vp6::kRegistration = {&Size, &Accepts, &Construct, nullptr};
const AlphaDecoderRegistration VideoDecoder_Vp6Alpha::kRegistration = {&AlphaSize, &Accepts, &ConstructAlpha,
                                                                       nullptr};

void CopyAlphaToFrame(VideoRenderable* frame, const uint8_t* source, int32_t width, int32_t height,
                      int32_t stride, bool flip) {
  uint8_t* destination;
  int32_t pitch;
  if (frame->layout == 1) {
    // After Y, U and V in the one block.
    const uint32_t area = static_cast<uint32_t>(width) * static_cast<uint32_t>(height);
    // Y takes `area` bytes and U and V a quarter of that each, so alpha starts at 3/2: byte 96 for
    // 16 x 4.
    destination = frame->planes[0] ? frame->planes[0] + area * 3 / 2 : nullptr;
    // Added to the size already stored, so a 16 x 4 block of 96 bytes becomes 160.
    frame->plane_sizes[0] += area;
    pitch = frame->pitches[0];
  } else {
    destination = frame->planes[3];
    frame->plane_sizes[3] = static_cast<uint32_t>(width) * static_cast<uint32_t>(height);
    pitch = frame->pitches[3];
  }
  // Other formats still get the size recorded above; only the pixels are left out.
  if (frame->output_format != 3 && frame->output_format != 4) return;
  // The plane was sized for the stream's alpha size: never write past it.
  const int32_t w = std::min(width, pitch);
  // A pitch of zero or less also ends here, because it makes w zero or less.
  if (!destination || w <= 0 || height <= 0) return;
  for (int32_t r = 0; r < height; ++r) {
    // With 4 rows and `flip` set, source row 0 lands in row 3 and source row 3 in row 0.
    const int32_t to = flip ? height - 1 - r : r;
    std::memcpy(destination + static_cast<ptrdiff_t>(to) * pitch, source + static_cast<ptrdiff_t>(r) * stride,
                static_cast<size_t>(w));
  }
}

VideoDecoder_Vp6Alpha::~VideoDecoder_Vp6Alpha() { Release(); }

bool VideoDecoder_Vp6Alpha::Init(IAllocator* allocator, int32_t width, int32_t height) {
  allocator_ = allocator;
  width_ = width;
  height_ = height;
  // The decoder's planes and tables come from the movie's own allocator.
  vp6::Vp6SetAllocator(allocator);
  vp6::Vp6InitRoutines();
  return vp6::Vp6Decoder::Open(&decoder_, width, height, 1) == 1;
}

void VideoDecoder_Vp6Alpha::Release() {
  // Blocks go back to the allocator they came from, whoever opened last.
  if (decoder_) vp6::Vp6SetAllocator(allocator_);
  if (decoder_) vp6::Vp6Decoder::Close(&decoder_);
}

bool VideoDecoder_Vp6Alpha::Decode(const uint8_t* data, uint32_t size, int32_t frame,
                                   FindBufferFn find_buffer, void* arg1, void* arg2) {
  last_frame_ = frame;
  if (!decoder_) return false;
  // Runs before a frame is looked for, and even when none is found, because later VP6 pictures can
  // be predicted from this one.
  const int32_t result = vp6::Vp6Decoder::DecodeFrame(decoder_, data, size);
  uint8_t mismatch = 0;
  VideoRenderable* out = find_buffer ? find_buffer(arg1, arg2, frame, &mismatch) : nullptr;
  if (out) {
    vp6::Vp6FrameInfo info;
    vp6::Vp6Decoder::GetFrameInfo(decoder_, &info);
    const int32_t stride = info.width + 96;
    // The alpha plane must not run past the frame's own alpha size.
    const int32_t rows =
        out->layout == 1
            ? info.height
            : std::min(info.height, out->pitches[3] > 0
                                        ? static_cast<int32_t>(out->plane_sizes[3] /
                                                               static_cast<uint32_t>(out->pitches[3]))
                                        : 0);
    // Skips the 48 border rows and columns: at width 32 the stride is 128, so the picture starts
    // at byte 48 * 128 + 48 = 6192.
    CopyAlphaToFrame(out, info.base + 48 * stride + 48, info.width, rows, stride, mismatch != 0);
    // The release store comes after the copy, so a thread that reads the flag with acquire also
    // sees the alpha pixels.
    out->alpha_decoded.store(1, std::memory_order_release);
  }
  return result == vp6::kVp6FrameOk || result == vp6::kVp6FrameDamaged;
}

void CopyYuvToFrame(VideoRenderable* frame, int32_t width, const uint8_t* y, const uint8_t* u,
                    const uint8_t* v, int32_t height, int32_t stride) {
  // The buffer was sized from the container's numbers, the picture comes in
  // the coded size: copy what both hold.
  const int32_t pitch = frame->pitches[0];
  // Read before the one-block branch overwrites it. Separate planes: 2640 bytes at pitch 60 hold
  // 44 rows. One block: 768 bytes at pitch 32 hold 768 * 2 / 96 = 16 luma rows, the rest being
  // chroma.
  const uint32_t room = frame->plane_sizes[0];
  const int32_t room_w = pitch > 0 ? pitch : 0;
  // In one block the luma rows share the block with the two chroma planes.
  const int32_t room_h =
      pitch <= 0 ? 0
                 : static_cast<int32_t>(frame->layout == 1 ? room * 2 / (3 * static_cast<uint32_t>(pitch))
                                                           : room / static_cast<uint32_t>(pitch));
  const int32_t w = std::min(width, room_w), h = std::min(height, room_h);
  uint8_t* ud;
  uint8_t* vd;
  int32_t cpitch_u, cpitch_v;
  if (frame->layout == 1) {
    // Offsets follow the pitch and the cropped height, not the picture's width. Pitch 32 and 16
    // rows put U at byte 512, V at 640 and the end at 768.
    const int32_t area = pitch * h;
    frame->plane_sizes[0] = static_cast<uint32_t>(area * 3 / 2);
    ud = frame->planes[0] + area;
    vd = frame->planes[0] + area * 5 / 4;
    cpitch_u = cpitch_v = pitch / 2;
  } else {
    ud = frame->planes[1];
    vd = frame->planes[2];
    cpitch_u = frame->pitches[1];
    cpitch_v = frame->pitches[2];
  }
  // The frame records the picture's full size even when fewer pixels are copied: 64 x 48 into a 60
  // x 44 buffer stores 64 x 48.
  frame->width = width;
  frame->height = height;
  if (frame->output_format != 3 && frame->output_format != 4) return;
  if (w <= 0 || h <= 0 || !frame->planes[0] || !ud || !vd) return;
  CopyRows(frame->planes[0], pitch, y, stride, w, h);
  // Halves round down, so 17 luma rows bring 8 chroma rows.
  CopyRows(ud, cpitch_u, u, stride / 2, w / 2, h / 2);
  CopyRows(vd, cpitch_v, v, stride / 2, w / 2, h / 2);
}

// Job mode needs a job manager and no_jobs unset. The choice must be made before Init, which opens
// one decoder or the other by it; without job mode buffers_ stays null.
VideoDecoder_Vp6::VideoDecoder_Vp6(const VideoDecoderParams& params)
    : output_format_(params.output_format), log_(params.event_log) {
  if (!params.no_jobs && params.job_manager) {
    job_mode_ = true;
    buffers_ = params.buffers;
    job_manager_ = params.job_manager;
    band_priority_ = params.band_priority;
    final_priority_ = params.final_priority;
    context_count_ = params.context_count;
  }
}

VideoDecoder_Vp6::~VideoDecoder_Vp6() { Release(); }

bool VideoDecoder_Vp6::Init(IAllocator* allocator, int32_t width, int32_t height) {
  allocator_ = allocator;
  width_ = width;
  height_ = height;
  // The decoder's planes and tables come from the movie's own allocator.
  vp6::Vp6SetAllocator(allocator);
  vp6::Vp6InitRoutines();
  if (job_mode_)
    return vp6::Vp6JobDecoder::Open(&job_decoder_, width, height, context_count_, job_manager_,
                                    static_cast<uint8_t>(band_priority_),
                                    static_cast<uint8_t>(final_priority_), 0) == 1;
  return vp6::Vp6Decoder::Open(&decoder_, width, height, 0) == 1;
}

// The allocator is set again first because another decoder's Init may have changed it since this
// one opened.
void VideoDecoder_Vp6::Release() {
  if (job_decoder_ || decoder_) vp6::Vp6SetAllocator(allocator_);
  if (job_decoder_) vp6::Vp6JobDecoder::Close(&job_decoder_);
  if (decoder_) vp6::Vp6Decoder::Close(&decoder_);
}

void VideoDecoder_Vp6::Deliver(int32_t frame, const uint8_t* base, int32_t width, int32_t height,
                               GetBufferFn get_buffer, void* arg1, void* arg2) {
  VideoRenderable* out = get_buffer ? get_buffer(arg1, arg2) : nullptr;
  if (!out) return;  // the player stops: the picture is dropped
  // The picture has a 48-pixel border on each side, 24 for chroma, and the planes follow one
  // another. For 64 x 48, ys is 160 and ysize 23040: Y starts at 7728, U at 23040 + 1944 = 24984,
  // V at 28800 + 1944 = 30744.
  const int32_t ys = width + 96;
  const int32_t ysize = ys * (height + 96);
  const uint8_t* y = base + 48 * ys + 48;
  const uint8_t* u = base + ysize + 24 * (ys / 2) + 24;
  const uint8_t* v = base + ysize * 5 / 4 + 24 * (ys / 2) + 24;
  CopyYuvToFrame(out, width, y, u, v, height, ys);
  out->frame_number = frame;
  // Stored last with release order, so whoever reads it with acquire also sees the pixels, size
  // and frame number.
  out->decoded.store(1, std::memory_order_release);
}

// Static so that it can serve as the job decoder's plain callback; `self` carries the object. It
// closes the transfer span it opened, then the YUV and decode spans left open by Decode, innermost
// first.
void VideoDecoder_Vp6::TransferData(int32_t frame, const uint8_t* base, int32_t width, int32_t height,
                                    void* self, void* arg1, void* arg2) {
  auto* d = static_cast<VideoDecoder_Vp6*>(self);
  LogBegin(d->log_, &g_transfer_tag, frame);
  d->Deliver(frame, base, width, height, d->get_buffer_.load(), arg1, arg2);
  LogEnd(d->log_, &g_transfer_tag, frame);
  LogEnd(d->log_, &g_yuv_tag, frame);
  LogEnd(d->log_, &g_decode_tag, frame);
}

bool VideoDecoder_Vp6::Decode(const uint8_t* data, uint32_t size, int32_t frame, GetBufferFn get_buffer,
                              void* arg1, void* arg2, QV::Jobs::JobHandle* caller_slot) {
  LogBegin(log_, &g_decode_tag, frame);
  last_frame_ = frame;
  if (job_mode_) {
    if (!job_decoder_) return false;
    // Must be stored before the frame is handed over, since TransferData loads it on a job thread.
    get_buffer_.store(get_buffer);
    LogBegin(log_, &g_yuv_tag, frame);
    QV::Jobs::JobHandle gate;
    vp6::Vp6JobDecoder::DecodeFrame(job_decoder_, data, size, frame, &TransferData, this, arg1, arg2,
                                    caller_slot, buffers_ ? &gate : nullptr);
    // The gate is requested from the job decoder only when there is a buffer manager to queue it
    // on.
    if (buffers_) buffers_->QueueJob(gate);
    // Says only that the frame was handed to the job decoder; its decoding result is not reported
    // here.
    return true;
  }
  if (!decoder_) return false;
  LogBegin(log_, &g_yuv_tag, frame);
  const int32_t result = vp6::Vp6Decoder::DecodeFrame(decoder_, data, size);
  LogEnd(log_, &g_yuv_tag, frame);
  vp6::Vp6FrameInfo info;
  vp6::Vp6Decoder::GetFrameInfo(decoder_, &info);
  // Delivered whatever the result was, so the frame buffer is filled and marked decoded before the
  // result is judged.
  Deliver(frame, info.base, info.width, info.height, get_buffer, arg1, arg2);
  LogEnd(log_, &g_decode_tag, frame);
  // A damaged frame still leaves a picture (the one before) to show.
  return result == vp6::kVp6FrameOk || result == vp6::kVp6FrameDamaged;
}

}  // namespace qn::movie
