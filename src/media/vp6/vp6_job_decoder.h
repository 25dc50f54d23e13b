// Frame-parallel movie video decoding on the job system. Each frame is cut
// into bands of two macroblock rows, one job each; the bands of frame N trail
// those of frame N-1 by two bands (or its final job), so every reference row
// they read is already reconstructed. A final job per frame hands the picture
// to the caller, in frame order, on a job thread. The band work is the
// single-threaded decoder's (vp6_decoder.h), so pictures are bit-identical.
//
// Up to N frames are in flight, each in a pooled decoder context; the
// pictures live in a pool of N + 2 bordered frame buffers, kept while a
// picture is the newest delivered one or the golden one.
//
// Threading: Open, DecodeFrame and Close on one caller thread; band and final
// jobs on the job manager's workers. DecodeFrame blocks while all contexts or
// pictures are taken. The frame data must stay valid until its callback ran.
// Bad input: a frame too short for its header, an inter frame before any key
// frame, or a key frame of another size than the one opened is not decoded.
// A refused inter frame repeats the picture before it; a refused key frame
// shows black (it does not wait for the frame before), and the inter frames
// after it are refused until the next good key frame.
#ifndef ZANVIL_MEDIA_VP6_VP6_JOB_DECODER_H_
#define ZANVIL_MEDIA_VP6_VP6_JOB_DECODER_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "media/vp6/vp6_decoder.h"
#include "services/jobs/jobs.h"

namespace qn::vp6 {

// (frame number, start of the bordered frame buffer, width, height, arguments).
using Vp6FrameReadyFn = void (*)(int32_t frame, const uint8_t* base, int32_t width, int32_t height,
                                 void* arg1, void* arg2, void* arg3);

class Vp6FramePool {
 public:
  struct Entry {
    uint8_t* pixels = nullptr;
    int32_t frame = -1;  // -1: free
    uint8_t golden = 0;
    uint8_t in_use = 0;
  };
  Vp6FramePool(int32_t entries, uint32_t entry_bytes);
  ~Vp6FramePool();
  bool Valid() const { return memory_ != nullptr; }
  // Waits for a free entry.
  Entry* Acquire(int32_t frame, bool golden);
  // Frees what a delivered frame no longer needs: frame <= 0 every idle
  // entry; otherwise the frame before it (unless golden) and, when this one
  // is golden, the previous golden picture.
  void Release(int32_t frame);
  int32_t FreeCount();
  std::vector<Entry> Snapshot();

 private:
  void FreeLocked(Entry* e);
  std::mutex mutex_;
  std::condition_variable freed_;
  uint8_t* memory_ = nullptr;
  std::vector<Entry> entries_;
  int32_t free_ = 0;
};

struct Vp6JobContext;

class Vp6ContextPool {
 public:
  Vp6ContextPool(int32_t count, int32_t slots, int32_t width, int32_t height, bool luma_only);
  ~Vp6ContextPool();
  bool Valid() const { return valid_; }
  Vp6JobContext* Acquire();
  void ReleaseModelSource(Vp6JobContext* c);
  void ReleaseDecode(Vp6JobContext* c);
  // Waits until every context is back.
  void WaitAllFree();
  Vp6JobContext* MostRecent() const { return most_recent_; }

 private:
  void Return(Vp6JobContext* c);
  std::vector<Vp6JobContext*> contexts_;
  std::vector<Vp6JobContext*> free_;
  std::mutex mutex_;
  std::condition_variable returned_;
  Vp6JobContext* most_recent_ = nullptr;
  bool valid_ = true;
};

struct Vp6JobDecoder {
  static constexpr int32_t kRowsPerBand = 2;

  // Width and height are the coded size (rounded up to whole macroblocks).
  static int32_t Open(Vp6JobDecoder** out, int32_t width, int32_t height, int32_t contexts,
                      QV::Jobs::Manager* manager, uint8_t band_priority, uint8_t final_priority,
                      int32_t luma_only);
  // Sets up the frame's jobs and returns 0. With `caller_slot`: a live handle
  // there is waited for before the picture is handed over; an empty one
  // receives the final job's handle. With `gate_out` the final job also waits
  // until the caller starts the returned gate.
  static int32_t DecodeFrame(Vp6JobDecoder* d, const uint8_t* data, uint32_t size, int32_t frame,
                             Vp6FrameReadyFn ready, void* arg1, void* arg2, void* arg3,
                             QV::Jobs::JobHandle* caller_slot, QV::Jobs::JobHandle* gate_out);
  // Waits for the last frame and frees everything; 1 (also for null).
  static int32_t Close(Vp6JobDecoder** handle);
  // Job slots per frame: one per band and one for the final job.
  static int32_t SlotsForHeight(int32_t height);

  Vp6ContextPool* contexts = nullptr;
  int32_t context_count = 0;
  QV::Jobs::Manager* manager = nullptr;
  uint8_t band_priority = 0;
  uint8_t final_priority = 0;
  Vp6JobContext* previous = nullptr;
  int32_t rows_per_band = kRowsPerBand;
  int32_t slots = 0;
  Vp6FramePool* frames = nullptr;
  Vp6FramePool::Entry* golden = nullptr;
  Vp6FramePool::Entry* last = nullptr;
  int32_t width = 0, height = 0;
  uint8_t luma_only = 0;
};

}  // namespace qn::vp6

#endif  // ZANVIL_MEDIA_VP6_VP6_JOB_DECODER_H_
