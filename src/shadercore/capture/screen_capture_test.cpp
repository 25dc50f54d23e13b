/*
 * Captures a back buffer filled with a known pattern and compares the result pixel by pixel, once
 * through the callback and once through a saved file read by an external tool. The fixture creates
 * the device, writes the pattern straight into the locked back buffer and picks a file path for
 * each test. A last case makes single device calls fail and checks that both entry points answer
 * false, that no file is left and that an older picture survives.
 */
#include "shadercore/capture/screen_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "framework/settings/registry_settings.h"
#include "platform/d3d9/device.h"
#include "shadercore/device/device.h"

namespace d3d9 = platform::d3d9;

namespace {

// A pixel that differs in every channel by position, alpha included.
std::uint32_t PixelAt(std::uint32_t x, std::uint32_t y) {
  // The channels come from different sums, so swapped channels, rows or columns show up: x = 1, y
  // = 2 gives alpha 9, red 2, green 1 and blue 3, that is 0x09020103.
  return ((x * 7 + y) & 0xFF) << 24 | (y & 0xFF) << 16 | (x & 0xFF) << 8 | ((x ^ y) & 0xFF);
}

class ScreenCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ShaderCore::test::Reset();
    ShaderCore::SetMainWindow(1);
    SetResolutionOption(0);
    ASSERT_EQ(ShaderCore::CreateDevice(640, 480, 6), ShaderCore::kDeviceOk);
    d3d9::Surface* back = d3d9::test::BackBuffer();
    ASSERT_NE(back, nullptr);
    width_ = back->GetDesc().width;
    height_ = back->GetDesc().height;
    opaque_ = back->GetDesc().format == d3d9::kFormatX8R8G8B8;
    d3d9::LockedRect locked;
    ASSERT_EQ(back->LockRect(&locked, 0), d3d9::kOk);
    for (std::uint32_t y = 0; y < height_; ++y) {
      for (std::uint32_t x = 0; x < width_; ++x) {
        const std::uint32_t v = PixelAt(x, y);
        // Rows are stepped by the pitch, which may be larger than width x 4.
        std::memcpy(static_cast<std::uint8_t*>(locked.bits) + y * locked.pitch + x * 4, &v, 4);
      }
    }
    back->UnlockRect();
    // The running test's name is part of the path, so the cases do not share a file.
    path_ = ::testing::TempDir() + "capture_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".tga";
    // A picture left by an earlier run would spoil the checks that no file exists.
    std::remove(path_.c_str());
  }
  void TearDown() override {
    std::remove(path_.c_str());
    ShaderCore::test::Reset();
    EXPECT_EQ(d3d9::test::LiveObjects(), 0);
  }

  static bool Exists(const std::string& path) { return std::ifstream(path).good(); }

  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  // The back buffer's fourth byte is undefined and reads back opaque.
  bool opaque_ = false;
  std::string path_;

  // What a capture should hold at a screen position: the pattern itself, or the pattern with alpha
  // forced to 255 when the back buffer has no alpha channel.
  std::uint32_t Expected(std::uint32_t x, std::uint32_t y) const {
    return opaque_ ? PixelAt(x, y) | 0xFF000000u : PixelAt(x, y);
  }
};

struct Sink {
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint32_t> calls;
  // A count of calls is never -1, so by default nothing is refused.
  int refuseAt = -1;
};

// The refusal is tested before the call is recorded: with refuseAt at 3, the header and two rows
// are stored and the fourth call, the third row, answers false.
bool Collect(const void* data, std::uint32_t length, void* context) {
  Sink* sink = static_cast<Sink*>(context);
  if (static_cast<int>(sink->calls.size()) == sink->refuseAt) return false;
  sink->calls.push_back(length);
  const auto* p = static_cast<const std::uint8_t*>(data);
  sink->bytes.insert(sink->bytes.end(), p, p + length);
  return true;
}

TEST_F(ScreenCaptureTest, CallbackGetsTheHeaderThenRowsFromTheBottomUp) {
  ASSERT_EQ(width_, 640u);
  ASSERT_EQ(height_, 480u);
  Sink sink;
  ASSERT_TRUE(ShaderCore::CaptureScreen(Collect, &sink));
  // An 18-byte header and 480 rows of 640 x 4 = 2560 bytes, 1228818 bytes in all, delivered in 1 +
  // 480 calls.
  ASSERT_EQ(sink.bytes.size(), 18u + 480u * 2560u);
  ASSERT_EQ(sink.calls.size(), 481u);
  EXPECT_EQ(sink.calls[0], 18u);
  EXPECT_EQ(sink.calls[1], 2560u);
  // Sizes are low byte first: 0x0280 is 640 and 0x01e0 is 480; 0x20 is 32 bits per pixel.
  const std::uint8_t header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x02, 0xe0, 0x01, 0x20, 0x00};
  EXPECT_EQ(std::memcmp(sink.bytes.data(), header, 18), 0);
  for (std::uint32_t row = 0; row < height_; row += 97) {
    for (std::uint32_t x = 0; x < width_; x += 13) {
      std::uint32_t v;
      std::memcpy(&v, &sink.bytes[18 + (row * width_ + x) * 4], 4);
      ASSERT_EQ(v, Expected(x, height_ - 1 - row)) << "row " << row << " x " << x;
    }
  }
}

// The written file, read back by an independent TGA reader, holds every
// pixel of the screen unchanged, alpha included.
TEST_F(ScreenCaptureTest, SavedFileReadsBackPixelIdentical) {
  if (std::system("command -v tgatoppm >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "tgatoppm (netpbm) not installed";
  ASSERT_TRUE(ShaderCore::SaveScreenshot(path_.c_str()));
  EXPECT_FALSE(Exists(path_ + ".part"));
  // The tool splits the picture in two: colour as a P6 file with three bytes per pixel, alpha as a
  // P5 file with one. Both list their rows from the top, so no flip is needed below.
  const std::string rgb = path_ + ".ppm", alpha = path_ + ".pgm";
  const std::string command =
      "tgatoppm -alphaout='" + alpha + "' '" + path_ + "' > '" + rgb + "' 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  auto read = [](const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  };
  const std::vector<std::uint8_t> ppm = read(rgb), pgm = read(alpha);
  std::remove(rgb.c_str());
  std::remove(alpha.c_str());
  const std::string ppm_header = "P6\n640 480\n255\n", pgm_header = "P5\n640 480\n255\n";
  ASSERT_EQ(ppm.size(), ppm_header.size() + 640u * 480u * 3u);
  ASSERT_EQ(pgm.size(), pgm_header.size() + 640u * 480u);
  ASSERT_EQ(std::string(ppm.begin(), ppm.begin() + ppm_header.size()), ppm_header);
  ASSERT_EQ(std::string(pgm.begin(), pgm.begin() + pgm_header.size()), pgm_header);
  // Mismatches are counted, so a broken picture gives one failure message instead of up to 307200.
  int mismatches = 0;
  for (std::uint32_t y = 0; y < height_; ++y) {
    for (std::uint32_t x = 0; x < width_; ++x) {
      const std::uint32_t v = Expected(x, y);
      const std::uint8_t* p = &ppm[ppm_header.size() + (y * width_ + x) * 3];
      const std::uint8_t a = pgm[pgm_header.size() + y * width_ + x];
      mismatches +=
          p[0] != ((v >> 16) & 0xFF) || p[1] != ((v >> 8) & 0xFF) || p[2] != (v & 0xFF) || a != (v >> 24);
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST_F(ScreenCaptureTest, EveryFailingStepAnswersFalseAndLeavesNoFile) {
  struct Case {
    const char* operation;
  } cases[] = {{"CreateOffscreenPlainSurface"}, {"GetRenderTargetData"}, {"GetSwapChain"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    // A kept surface of the right size would be reused, and the armed CreateOffscreenPlainSurface
    // failure would not be reached.
    ShaderCore::SetCaptureSurface(nullptr);
    d3d9::test::FailCall(c.operation);
    EXPECT_FALSE(ShaderCore::SaveScreenshot(path_.c_str()));
    EXPECT_FALSE(Exists(path_));
    EXPECT_FALSE(Exists(path_ + ".part"));
    // Armed again, so that the second entry point meets the same failing step.
    d3d9::test::FailCall(c.operation);
    Sink sink;
    EXPECT_FALSE(ShaderCore::CaptureScreen(Collect, &sink));
    EXPECT_TRUE(sink.bytes.empty());
  }
  // A writer that gives up half-way.
  Sink sink;
  sink.refuseAt = 3;
  EXPECT_FALSE(ShaderCore::CaptureScreen(Collect, &sink));
  // A folder that does not exist.
  const std::string nowhere = ::testing::TempDir() + "no_such_folder/shot.tga";
  // Here the capture itself works but the temporary file cannot be opened.
  EXPECT_FALSE(ShaderCore::SaveScreenshot(nowhere.c_str()));
  // An older picture under the same name survives a failed capture.
  { std::ofstream(path_) << "old"; }
  // The copy fails before the temporary file is opened, so neither the write nor the rename is
  // reached.
  d3d9::test::FailCall("GetRenderTargetData");
  EXPECT_FALSE(ShaderCore::SaveScreenshot(path_.c_str()));
  std::ifstream old(path_);
  std::string text;
  old >> text;
  EXPECT_EQ(text, "old");
  // Without a device.
  ShaderCore::test::Reset();
  EXPECT_FALSE(ShaderCore::CaptureScreen(Collect, &sink));
  EXPECT_FALSE(ShaderCore::SaveScreenshot(path_.c_str()));
}

}  // namespace
