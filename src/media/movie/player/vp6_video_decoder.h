// The movie player's VP6 video decoder: wraps either the single-threaded
// decoder or the frame-parallel job decoder and copies every decoded picture
// out of the decoder's bordered buffer into a frame buffer of the player.
// Registered under the codec tag "VP60".
//
// Threading: Decode on the decode thread; in job mode the copy (TransferData)
// runs on a job thread and takes its buffer through the player's callback.
// Bad input: the decoder's own rules hold (a damaged frame still yields a
// picture); a picture whose size differs from the frame buffer's is copied
// cropped to the smaller of the two in each dimension.
#ifndef ZANVIL_MEDIA_MOVIE_PLAYER_VP6_VIDEO_DECODER_H_
#define ZANVIL_MEDIA_MOVIE_PLAYER_VP6_VIDEO_DECODER_H_

#include <atomic>
#include <cstdint>

#include "media/movie/player/movie_frames.h"

namespace qn::vp6 {
struct Vp6Decoder;
struct Vp6JobDecoder;
}  // namespace qn::vp6

namespace qn::movie {

// Copies a picture of W x H (Y stride `stride`, chroma stride stride / 2)
// into the frame; pixels only for output formats 3 and 4.
void CopyYuvToFrame(VideoRenderable* frame, int32_t width, const uint8_t* y, const uint8_t* u,
                    const uint8_t* v, int32_t height, int32_t stride);

// Copies a W x H luma plane (source stride `stride`) as the frame's alpha
// plane, rows upside down when `flip` is set; pixels only for output formats
// 3 and 4.
void CopyAlphaToFrame(VideoRenderable* frame, const uint8_t* source, int32_t width, int32_t height,
                      int32_t stride, bool flip);

// The second VP6 stream of a movie with transparency: its luma plane is the
// alpha plane of the video frame of the same number. It always decodes on
// the calling thread (the player's parameter record carries no job
// settings for it). Registered under "VP60" in the alpha registry.
class VideoDecoder_Vp6Alpha final : public AlphaDecoder {
 public:
  VideoDecoder_Vp6Alpha() = default;
  ~VideoDecoder_Vp6Alpha() override;
  bool Init(IAllocator* allocator, int32_t width, int32_t height) override;
  void Release() override;
  bool Decode(const uint8_t* data, uint32_t size, int32_t frame, FindBufferFn find_buffer, void* arg1,
              void* arg2) override;
  int32_t GetLastFrameNumber() override { return last_frame_; }
  bool IsFlipped() override { return true; }

  static const AlphaDecoderRegistration kRegistration;

 private:
  IAllocator* allocator_ = nullptr;
  int32_t last_frame_ = 0;
  int32_t width_ = 0, height_ = 0;
  vp6::Vp6Decoder* decoder_ = nullptr;
};

class VideoDecoder_Vp6 final : public VideoDecoder {
 public:
  explicit VideoDecoder_Vp6(const VideoDecoderParams& params);
  ~VideoDecoder_Vp6() override;
  bool Init(IAllocator* allocator, int32_t width, int32_t height) override;
  void Release() override;
  int32_t GetOutputFormat() override { return output_format_; }
  bool Decode(const uint8_t* data, uint32_t size, int32_t frame, GetBufferFn get_buffer, void* arg1,
              void* arg2, QV::Jobs::JobHandle* caller_slot) override;
  int32_t GetLastFrameNumber() override { return last_frame_; }
  bool IsFlipped() override { return true; }

  static const VideoDecoderRegistration kRegistration;

 private:
  static void TransferData(int32_t frame, const uint8_t* base, int32_t width, int32_t height, void* self,
                           void* get_buffer, void* arg);
  void Deliver(int32_t frame, const uint8_t* base, int32_t width, int32_t height, GetBufferFn get_buffer,
               void* arg1, void* arg2);

  IAllocator* allocator_ = nullptr;
  int32_t last_frame_ = 0;
  int32_t width_ = 0, height_ = 0;
  vp6::Vp6JobDecoder* job_decoder_ = nullptr;
  VideoRenderableManager* buffers_ = nullptr;
  vp6::Vp6Decoder* decoder_ = nullptr;
  int32_t output_format_ = 3;
  bool job_mode_ = false;
  QV::Jobs::Manager* job_manager_ = nullptr;
  int32_t band_priority_ = 0, final_priority_ = 0, context_count_ = 0;
  MovieEventLogger* log_ = nullptr;
  // The job decoder hands each picture to TransferData with the player's two
  // arguments; the player's callback is read there, on a job thread.
  std::atomic<GetBufferFn> get_buffer_{nullptr};
};

}  // namespace qn::movie

#endif  // ZANVIL_MEDIA_MOVIE_PLAYER_VP6_VIDEO_DECODER_H_
