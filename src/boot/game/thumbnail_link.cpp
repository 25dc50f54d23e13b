/*
 * Captures one frame of the running level, hands its rows to level storage, and later stores the
 * finished JPEG in the save and checks it there. Control passes through g_run: a request sets
 * pending, the present hook counts one frame and then captures, the store step records the JPEG's
 * size, and the check step reads back only what was stored. The calls therefore have to come as
 * request, presented frames, store, check, summary. A step whose predecessor did not succeed
 * returns early, and the summary prints from what g_run holds.
 */
#include "boot/game/thumbnail_link.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "boot/draw/draw_backends.h"
#include "gameplay/levelstore/jpeg_codec.h"
#include "gameplay/levelstore/level_storage.h"
#include "platform/d3d9/device.h"
#include "services/core/print.h"
#include "shadercore/capture/screen_capture.h"

namespace {

constexpr int32_t kThumbnailSlot = 0;

// State of one run, put back to defaults by ResetThumbnailLink. A non-null pending means a capture
// is owed; the sink is borrowed, so it has to outlive the request.
struct ThumbnailRun {
  ScreenRowSink* pending = nullptr;
  bool framesSinceRequest = false;
  // The device's setting from before the request, restored once the frame is taken or the request
  // is dropped.
  bool wasRasterising = false;
  int32_t captures = 0;
  int32_t screenWidth = 0, screenHeight = 0;
  uint32_t size = 0;  // the finished JPEG's bytes
  bool stored = false;
  bool readBack = false;
  std::string error;
  std::string written;
};
ThumbnailRun g_run;

// Carried through the capture callback. The first block delivered is the header and each later one
// is a pixel row, so headerSeen decides how a block is read.
struct CaptureFeed {
  ScreenRowSink* sink;
  bool headerSeen = false;
  int32_t width = 0, height = 0;
};

// Little-endian, as TGA stores its sizes: the bytes 0x00 0x05 give 5 * 256 = 1280.
uint32_t Le16(const uint8_t* p) { return static_cast<uint32_t>(p[0] | (p[1] << 8)); }

bool FeedCapture(const void* data, uint32_t length, void* context) {
  auto* feed = static_cast<CaptureFeed*>(context);
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (!feed->headerSeen) {
    if (length < ShaderCore::kTgaHeaderBytes) return false;
    feed->headerSeen = true;
    feed->width = static_cast<int32_t>(Le16(bytes + 12));
    feed->height = static_cast<int32_t>(Le16(bytes + 14));
    feed->sink->OnCaptureInfo(feed->width, feed->height, bytes[16]);
    return true;
  }
  // Rows are taken as four bytes per pixel, so a 1280-pixel row needs at least 5120 bytes; a
  // shorter one is refused before the sink can read past it.
  if (length < static_cast<uint32_t>(feed->width) * 4) return false;
  feed->sink->OnCaptureRow(bytes);
  return true;
}

const char* PicturePath() {
  const char* path = std::getenv("ZANVIL_THUMBNAIL");
  return path != nullptr ? path : "";
}

}  // namespace

bool RequestThumbnailCapture(ScreenRowSink* sink) {
  if (sink == nullptr) return false;
  // Saved only when no request is pending. A second request would otherwise record the rasterising
  // this function itself switched on, and the old setting would be lost.
  if (g_run.pending == nullptr) g_run.wasRasterising = platform::d3d9::Rasterising();
  g_run.pending = sink;
  g_run.framesSinceRequest = false;
  // The thumbnail is the level alone: no HUD, pointer or overlay over it.
  SetInterfaceHidden(true);
  // The frame that follows is the one captured: its pixels must be drawn.
  platform::d3d9::SetRasterising(true);
  return true;
}

bool StartLevelThumbnail() { return LevelStorage::Get().EnsureThumbnailBuffer(); }

void ThumbnailFramePresented() {
  if (g_run.pending == nullptr) return;
  // The frame in flight when the request came may have been drawn without
  // its pixels; the next whole frame is the picture.
  if (!g_run.framesSinceRequest) {
    g_run.framesSinceRequest = true;
    return;
  }
  // The sink moves into the feed before pending is cleared, so a request made from within the
  // capture's callbacks is kept for a later frame.
  CaptureFeed feed{g_run.pending};
  g_run.pending = nullptr;
  SetInterfaceHidden(false);
  platform::d3d9::SetRasterising(g_run.wasRasterising);
  if (!ShaderCore::CaptureScreen(&FeedCapture, &feed)) {
    // Level storage waits for the capture's size: tell it there are no rows.
    if (!feed.headerSeen) feed.sink->OnCaptureInfo(0, 0, 0);
    g_run.error = "the screen could not be captured";
    Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: the thumbnail's screen capture failed\n");
    return;
  }
  ++g_run.captures;
  g_run.screenWidth = feed.width;
  g_run.screenHeight = feed.height;
}

void StoreLevelThumbnail() {
  LevelStorage& storage = LevelStorage::Get();
  // A state of 0 with a non-zero size is what counts as a finished JPEG; anything else leaves the
  // slot unwritten and the summary says it was not finished.
  if (!storage.initialised() || storage.thumbnail_state() != 0 || storage.thumbnail_size() == 0) return;
  g_run.size = storage.thumbnail_size();
  datamodel::SnapshotProfile profile{};
  profile.LevelNameHash = static_cast<int32_t>(storage.host().LevelNameHash());
  profile.PuzzleNameHash = static_cast<int32_t>(storage.host().PuzzleNameHash());
  profile.LocalSnapshot = 1;
  g_run.stored = storage.WriteCreationSlot(kThumbnailSlot, profile) != nullptr;
  if (!g_run.stored) g_run.error = "the save image took no creation";
}

void CheckStoredThumbnail() {
  if (!g_run.stored) return;
  const std::pair<const uint8_t*, uint32_t> stored = LevelStorage::Get().GetSlotThumbnail(kThumbnailSlot);
  JpegStreamInfo info;
  // Three bytes per pixel: 512 * 288 * 3 = 442368 bytes for the decoder to fill.
  std::vector<uint8_t> pixels(static_cast<size_t>(kThumbnailWidth) * kThumbnailHeight * 3);
  const JpegStreamInfo want{kThumbnailWidth, kThumbnailHeight, 3};
  // The slot may hold more bytes than the JPEG, so the size noted at storing is what gets decoded,
  // after checking that it fits in the slot.
  if (stored.first == nullptr || g_run.size > stored.second || !JpegReadInfo(stored.first, g_run.size, &info) ||
      !JpegDecode(stored.first, g_run.size, want, pixels.data())) {
    g_run.error = "the thumbnail read back from the save does not decode";
    Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: %s\n", g_run.error.c_str());
    return;
  }
  g_run.readBack = true;
  const char* path = PicturePath();
  if (path[0] == '\0') return;
  // Written under a temporary name and renamed only when complete, so a failed write does not
  // leave a partial picture at the requested path.
  const std::string temporary = std::string(path) + ".part";
  FILE* out = std::fopen(temporary.c_str(), "wb");
  const bool ok = out != nullptr && std::fwrite(stored.first, 1, g_run.size, out) == g_run.size;
  // Buffered bytes can still fail to reach the disk at close, so a failed close also blocks the
  // rename.
  if (out != nullptr && std::fclose(out) != 0) out = nullptr;
  if (ok && out != nullptr && std::rename(temporary.c_str(), path) == 0) {
    g_run.written = path;
  } else {
    std::remove(temporary.c_str());
    Plim::PrintChannel(Plim::kPrintChAlert, "zanvil: the thumbnail could not be written to %s\n", path);
  }
}

void ResetThumbnailLink() {
  // Must come before g_run is cleared, since the setting to restore is kept in it.
  if (g_run.pending != nullptr) platform::d3d9::SetRasterising(g_run.wasRasterising);
  g_run = ThumbnailRun();
}

void PrintThumbnailSummary() {
  if (g_run.captures == 0 && g_run.error.empty()) return;
  // Tested before the error, so a successful read-back is reported even if an earlier capture in
  // the run had failed.
  if (g_run.readBack) {
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: summary: thumbnail: captured in play from the %d x %d screen, saved with the "
                       "level (creation slot %d) as a %d x %d JPEG of %u bytes and read back intact\n",
                       g_run.screenWidth, g_run.screenHeight, kThumbnailSlot, kThumbnailWidth, kThumbnailHeight,
                       g_run.size);
    if (!g_run.written.empty())
      Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: the thumbnail's picture is %s\n",
                         g_run.written.c_str());
    return;
  }
  if (!g_run.error.empty()) {
    Plim::PrintChannel(Plim::kPrintChStd, "zanvil: summary: the level's thumbnail was not saved: %s\n",
                       g_run.error.c_str());
  } else {
    Plim::PrintChannel(Plim::kPrintChStd,
                       "zanvil: summary: the level's thumbnail was captured in play (%d x %d screen) but "
                       "not finished before the level was saved\n",
                       g_run.screenWidth, g_run.screenHeight);
  }
}
