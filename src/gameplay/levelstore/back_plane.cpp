// Back-plane pictures and the thumbnail: captured, JPEG-compressed a slice
// per update with the quality stepped down until the stream fits, and the
// back plane decoded again when a creation is applied.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "gameplay/levelstore/level_storage.h"
#include "services/core/print.h"

using datamodel::SaveCreation;

// Takes a screen capture and thins it out to the thumbnail's rows. OnCaptureInfo has to come
// first, as it sets the band and the step that OnCaptureRow works with. LevelStorage owns the
// sink, which keeps a plain pointer back to it.
class ThumbnailSink : public ScreenRowSink {
 public:
  explicit ThumbnailSink(LevelStorage* storage) : storage_(storage) {}
  void OnCaptureInfo(int32_t width, int32_t height, int32_t bits) override {
    storage_->capture_seen_ = true;
    storage_->capture_bits_ = bits;
    // The thumbnail keeps its own aspect: the middle of the screen that has
    // it is taken, the rest cut off, rather than the whole screen squashed.
    const int64_t bandWidth = std::min<int64_t>(width, int64_t{height} * kThumbnailWidth / kThumbnailHeight);
    // One side of the band keeps the full screen size: a screen wider than the thumbnail's shape
    // loses width, a taller one loses height. The products are 64-bit so that they cannot
    // overflow.
    const int64_t bandHeight = std::min<int64_t>(height, int64_t{width} * kThumbnailHeight / kThumbnailWidth);
    storage_->capture_width_ = static_cast<int32_t>(bandWidth);
    storage_->capture_left_ = static_cast<int32_t>((width - bandWidth) / 2);
    skip_ = static_cast<int32_t>((height - bandHeight) / 2);
    last_ = skip_ + static_cast<int32_t>(bandHeight);
    row_ = 0;
    // Thumbnail rows due per band row. A band four times as high as the thumbnail gives 0.25, so
    // every fourth row is taken.
    step_ = bandHeight > 0 ? static_cast<float>(kThumbnailHeight) / static_cast<float>(bandHeight) : 0.0f;
  }
  void OnCaptureRow(const uint8_t* row) override {
    // Rows outside the band are counted too, because the count is what places a row on the screen.
    const int32_t at = row_++;
    if (storage_->capture_bits_ != 32 || storage_->capture_width_ <= 0 || at < skip_ || at >= last_) return;
    storage_->capture_accumulator_ += step_;
    // A loop, because a band lower than the thumbnail has a step above 1: with a step of 2 each
    // row is stored twice. The row limit keeps rounding in the accumulator from writing past the
    // picture.
    while (storage_->capture_accumulator_ >= 1.0f && storage_->capture_row_ < kThumbnailHeight) {
      storage_->CaptureThumbnailRow(row + static_cast<size_t>(storage_->capture_left_) * 4);
      storage_->capture_accumulator_ -= 1.0f;
    }
  }

 private:
  LevelStorage* storage_;
  float step_ = 0;
  int32_t skip_ = 0, last_ = 0, row_ = 0;  // the band's rows, and the rows seen
};

void LevelStorage::CaptureThumbnailRow(const uint8_t* row) {
  // The buffer is empty when no thumbnail is being made, so rows that arrive late are dropped.
  if (capture_.empty()) return;
  // Rows arrive bottom first; the thumbnail is stored top row first.
  uint8_t* out =
      capture_.data() + static_cast<size_t>(kThumbnailHeight - 1 - capture_row_) * kThumbnailWidth * 3;
  for (int32_t k = 0; k < kThumbnailWidth; ++k) {
    int32_t x =
        static_cast<int32_t>(std::floor(static_cast<double>(k) * capture_width_ / kThumbnailWidth + 0.5));
    if (x >= capture_width_) x = capture_width_ - 1;  // narrow screens round onto the last pixel
    const uint8_t* p = row + static_cast<size_t>(x) * 4;
    // The first three bytes are stored in reverse and the fourth is dropped: 10 20 30 FF becomes
    // 30 20 10.
    out[3 * k + 0] = p[2];
    out[3 * k + 1] = p[1];
    out[3 * k + 2] = p[0];
  }
  ++capture_row_;
}

// Starts a thumbnail unless one is already under way, which also answers true. State 0 is idle, 1
// waits for the capture or a retry, 2 is encoding and 3 is finished, until the next Update clears
// up.
bool LevelStorage::EnsureThumbnailBuffer() {
  if (thumbnail_state_ != 0) return true;
  // Both jobs use the one encoder_, so no thumbnail is started during a save task.
  if (backdrop_state_ != 0) return false;
  if (thumbnail_ == nullptr) thumbnail_.reset(new uint8_t[kThumbnailSize]);
  std::memset(thumbnail_.get(), 0, kThumbnailSize);
  thumbnail_size_ = 0;
  // The buffer and counters are reset ahead of the capture request, so rows delivered during that
  // call are kept.
  capture_.assign(static_cast<size_t>(kThumbnailWidth) * kThumbnailHeight * 3, 0);
  capture_accumulator_ = 0;
  capture_row_ = 0;
  capture_width_ = 0;
  capture_left_ = 0;
  capture_bits_ = 0;
  capture_seen_ = false;
  if (sink_ == nullptr) sink_.reset(new ThumbnailSink(this));
  thumbnail_state_ = 1;
  if (!host_->RequestScreenCapture(sink_.get())) {
    // Nothing to take a picture of: no thumbnail rather than a black one.
    Plim::PrintChannel(Plim::kPrintChDebug, "level storage: no screen to capture a thumbnail from\n");
    capture_.clear();
    thumbnail_state_ = 0;
    return false;
  }
  return true;
}

void LevelStorage::Update() {
  if (backdrop_state_ != 0 || thumbnail_state_ == 0) return;
  switch (thumbnail_state_) {
    case 1:
      // The capture may come with a later frame; the picture is encoded
      // only once its rows are in.
      if (!capture_seen_) return;
      if (capture_bits_ != 32 || capture_width_ <= 0) {
        Plim::PrintChannel(Plim::kPrintChDebug, "level storage: the screen capture gave no thumbnail rows\n");
        thumbnail_size_ = 0;
        thumbnail_state_ = 3;
        break;
      }
      encoder_.JpegEncodeBegin(3, thumbnail_quality_, kThumbnailWidth, kThumbnailHeight, thumbnail_.get(),
                               kThumbnailSize);
      thumbnail_state_ = 2;
      break;
    case 2:
      // Ten rows go in per update; the state stays at 2 until the encoder reports the last row
      // done.
      if (encoder_.JpegEncodeRows(10, capture_.data())) {
        const uint32_t size = encoder_.JpegEncodeEnd();
        if (!encoder_.too_large()) {
          thumbnail_size_ = size;
          thumbnail_state_ = 3;
        } else {
          // A retry encodes the same capture again from its first row, five lower each time. From
          // 80 that gives 75, 70 and so on; 10 is the last quality tried.
          thumbnail_quality_ -= 5;
          if (thumbnail_quality_ < 10) {
            // Even the lowest quality does not fit: keep no thumbnail rather
            // than a cut stream.
            std::memset(thumbnail_.get(), 0, kThumbnailSize);
            thumbnail_size_ = 0;
            thumbnail_state_ = 3;
          } else {
            thumbnail_state_ = 1;
          }
        }
      }
      break;
    default:
      // The raw pixels are let go, while the finished stream stays in thumbnail_. The quality goes
      // back to 80, so a hard picture does not lower the next one.
      capture_.clear();
      capture_.shrink_to_fit();
      thumbnail_state_ = 0;
      thumbnail_quality_ = 80;
      break;
  }
}

// Splits the back plane into a packed three-byte colour plane and a one-byte alpha plane, since
// each is compressed as its own stream. If it cannot be read both stay empty, which RunSaveTask
// takes as nothing to store.
void LevelStorage::CaptureBackPlane() {
  SurfaceView view;
  plane_width_ = plane_height_ = 0;
  colour_plane_.clear();
  alpha_plane_.clear();
  if (!host_->ReadBackPlane(&view) || view.width <= 0 || view.height <= 0 || view.bits == nullptr) return;
  plane_width_ = view.width;
  plane_height_ = view.height;
  const size_t pixels = static_cast<size_t>(view.width) * view.height;
  colour_plane_.resize(pixels * 3);
  alpha_plane_.resize(pixels);
  for (int32_t y = 0; y < view.height; ++y) {
    // Rows are found by pitch, which may be larger than the pixels of a row take up.
    const uint8_t* row = view.bits + static_cast<size_t>(y) * view.pitch;
    for (int32_t x = 0; x < view.width; ++x) {
      const size_t i = static_cast<size_t>(y) * view.width + x;
      // A pixel format that neither branch handles comes out as opaque white.
      uint8_t r = 255, g = 255, b = 255, a = 255;
      if (view.format == kFormatA8R8G8B8) {
        const uint8_t* p = row + 4 * x;
        b = p[0], g = p[1], r = p[2], a = p[3];
      } else if (view.format == kFormatA1R5G5B5) {
        const uint32_t p = uint32_t{row[2 * x]} | uint32_t{row[2 * x + 1]} << 8;
        // Each five-bit channel moves to the top of its byte with the low three bits zero, so full
        // red, 0x7C00, becomes 0xF8.
        r = static_cast<uint8_t>((p >> 7) & 0xF8);
        g = static_cast<uint8_t>((p >> 2) & 0xF8);
        b = static_cast<uint8_t>((p << 3) & 0xFF);
        a = 0;
      }
      colour_plane_[3 * i] = r, colour_plane_[3 * i + 1] = g, colour_plane_[3 * i + 2] = b;
      alpha_plane_[i] = a;
    }
  }
}

// Compresses one plane into creation_ at write_offset_, a slice per call. False means call again
// with the same plane, and *out_size is not yet set; true means finished, with a size of 0 when
// nothing was stored.
bool LevelStorage::EncodeImageStep(const uint8_t* plane, int32_t width, int32_t height, int32_t kind,
                                   uint32_t capacity, uint32_t* out_size) {
  switch (encoder_state_) {
    case 0:
    case 1:
      // A missing plane or a refused start counts as finished, so the save goes on without that
      // picture.
      if (plane == nullptr || !encoder_.JpegEncodeBegin(kind, static_cast<int32_t>(quality_), width, height,
                                                        creation_.get() + write_offset_, capacity)) {
        *out_size = 0;
        encoder_state_ = 0;
        return true;
      }
      rows_written_ = 0;
      encoder_state_ = 2;
      return false;
    case 2: {
      // A height of 256 in 16 slices is 16 rows a call. A plane lower than slices_ would round to
      // 0 and make no progress, hence at least one.
      const int32_t rows = std::max(1, height / slices_);
      rows_written_ += rows;
      if (encoder_.JpegEncodeRows(rows, plane)) encoder_state_ = 3;
      return false;
    }
    default: {
      const uint32_t size = encoder_.JpegEncodeEnd();
      if (encoder_.too_large()) {
        if (quality_ > 0) {
          // The step grows by a fifth each time, so stubborn pictures need fewer tries: 99, 97,
          // 94.6, 91.72. The encoder gets the whole part, and quality 0 is itself tried before
          // giving up.
          quality_ = std::max(0.0f, quality_ - quality_step_);
          quality_step_ *= 1.2f;
          encoder_state_ = 1;
          return false;
        }
        // Nothing fits even at quality 0: store no stream, never a cut one.
        std::memset(creation_.get() + write_offset_, 0, capacity);
        *out_size = 0;
      } else {
        *out_size = size;
      }
      encoder_state_ = 0;
      return true;
    }
  }
}

// Runs the save one step per call and answers true when it is done. State 0 decides whether to
// capture, 1 captures, 2 and 3 encode colour and alpha over as many calls as they need, and 4
// finishes.
bool LevelStorage::RunSaveTask() {
  auto* header = reinterpret_cast<SaveCreation*>(creation_.get());
  uint32_t size = 0;
  switch (backdrop_state_) {
    case 0:
      // Pictures already stored are kept when both streams are there, unless the flag with value 2
      // asks for new ones.
      if ((flags_ & 2) == 0 && header->BackPlaneData.BackPlaneRGB.count != 0 &&
          header->BackPlaneData.BackPlaneAlpha.count != 0)
        return true;
      flags_ &= static_cast<uint8_t>(~2u);
      backdrop_state_ = 1;
      return false;
    case 1:
      // The header is wiped as well, so if the capture yields nothing its counts already say that
      // there is no picture.
      std::memset(creation_.get(), 0, kCreationRegionSize);
      quality_ = 99.0f;
      quality_step_ = 2.0f;
      write_offset_ = kCreationHeaderSize;
      colour_size_ = 0;
      CaptureBackPlane();
      encoder_state_ = 1;
      backdrop_state_ = colour_plane_.empty() ? 4 : 2;
      return false;
    case 2:
      if (!EncodeImageStep(colour_plane_.data(), plane_width_, plane_height_, 3, kBackPlaneColourRoom, &size))
        return false;
      // The header holds an offset from the start of creation_, not a pointer; ApplyBackPlane adds
      // the base back.
      header->BackPlaneData.BackPlaneRGB.items.value = size != 0 ? write_offset_ : 0;
      header->BackPlaneData.BackPlaneRGB.count = size;
      colour_size_ = size;
      write_offset_ += size;
      // The colour stream may have ended at a low quality, so alpha starts again from the top.
      quality_ = 99.0f;
      quality_step_ = 2.0f;
      encoder_state_ = 1;
      backdrop_state_ = 3;
      return false;
    case 3:
      // Alpha may use whatever the colour stream left of the total room.
      if (!EncodeImageStep(alpha_plane_.data(), plane_width_, plane_height_, 1,
                           kBackPlaneTotalRoom - colour_size_, &size))
        return false;
      header->BackPlaneData.BackPlaneAlpha.items.value = size != 0 ? write_offset_ : 0;
      header->BackPlaneData.BackPlaneAlpha.count = size;
      write_offset_ += size;
      colour_plane_.clear();
      alpha_plane_.clear();
      backdrop_state_ = 4;
      return false;
    default:
      backdrop_state_ = 0;
      slices_ = 16;
      return true;
  }
}

// Abandons the save but leaves creation_ as it stands. When cancelled in the middle of encoding,
// the alpha count is still 0, so the next RunSaveTask captures afresh.
void LevelStorage::CancelSaveTask() {
  encoder_.Cancel();
  backdrop_state_ = 0;
  encoder_state_ = 0;
  slices_ = 16;
  colour_plane_.clear();
  alpha_plane_.clear();
}

// Decodes into temporary arrays and writes the texture at the very end, so a failed colour stream
// changes nothing on screen.
bool LevelStorage::ApplyBackPlane() {
  const auto* header = reinterpret_cast<const SaveCreation*>(creation_.get());
  const auto& rgb = header->BackPlaneData.BackPlaneRGB;
  const auto& alpha = header->BackPlaneData.BackPlaneAlpha;
  if (rgb.count == 0) return false;
  SurfaceView view;
  if (!host_->ReadBackPlane(&view) || view.width <= 0) return false;
  // The picture is handled as a square with the texture's width as its side.
  const int32_t n = view.width;
  const size_t pixels = static_cast<size_t>(n) * n;
  std::vector<uint8_t> colour(pixels * 3);
  // Alpha starts out opaque, which is what a creation without an alpha stream gets.
  std::vector<uint8_t> alphas(pixels, 255);
  // Both streams must be pictures of the texture's own size; anything else
  // leaves the back plane as it is.
  if (!JpegDecode(creation_.get() + rgb.items.value, rgb.count, JpegStreamInfo{n, n, 3}, colour.data())) {
    Plim::PrintChannel(Plim::kPrintChAlert, "level storage: the saved back plane does not fit the texture\n");
    return false;
  }
  if (alpha.count != 0 &&
      !JpegDecode(creation_.get() + alpha.items.value, alpha.count, JpegStreamInfo{n, n, 1}, alphas.data())) {
    Plim::PrintChannel(Plim::kPrintChAlert, "level storage: the saved back-plane alpha is unreadable\n");
    // A decode that failed partway may have left some values behind, so the whole plane is made
    // opaque again and the colour is still used.
    std::fill(alphas.begin(), alphas.end(), 255);
  }
  std::vector<uint32_t> words(pixels);
  for (size_t i = 0; i < pixels; ++i) {
    words[i] = uint32_t{alphas[i]} << 24 | uint32_t{colour[3 * i + 2]} << 16 |
               uint32_t{colour[3 * i + 1]} << 8 | colour[3 * i];
  }
  host_->WriteBackPlane(n, words.data());
  return true;
}
