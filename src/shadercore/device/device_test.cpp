/*
 * Runs the rendering device through its public functions on a simulated graphics platform, and
 * checks both the values it reports and the calls the platform received. A test describes one or
 * more adapters, sets the saved resolution option or arranges a failure, creates the device, then
 * reads the results back. The device, the platform and the call log are shared by the whole
 * process, so table-driven tests reset them before each row and set the window and adapters again
 * before creation. Later tests lose the device, refuse a reset or change the mode to check what is
 * released, kept and made again.
 */
#include "shadercore/device/device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "framework/settings/registry_settings.h"
#include "platform/d3d9/device.h"
#include "platform/win/clock.h"
#include "platform/win/process.h"
#include "shadercore/device/device_testutil.h"

namespace d3d9 = platform::d3d9;
namespace win = platform::win;

namespace {

using Size = std::pair<std::uint32_t, std::uint32_t>;

// The array must have room for kMaxDisplayModes entries, because GetDisplayModes is given no
// buffer size and may fill that many. Only the returned count is copied out, so entries past it
// are not read.
std::vector<Size> ListedSizes() {
  ShaderCore::DisplayModeSize sizes[ShaderCore::kMaxDisplayModes];
  int n = ShaderCore::GetDisplayModes(sizes);
  std::vector<Size> out;
  for (int i = 0; i < n; ++i) out.emplace_back(sizes[i].width, sizes[i].height);
  return out;
}

// The entry installs the real probe; here the answer is simply "yes".
void RunUnderWrapper() {
  // The probe is a plain function pointer, so the lambda must not capture anything. To affect the
  // display mode list it has to be installed before creation; a mode change after creation still
  // picks up a probe installed later.
  ShaderCore::SetWrapperProbeFunction([] { return true; });
}

// Builds adapter modes that share one format and differ only in size. Refresh rates are left to
// the default of Mode, so tests that depend on them spell out their modes instead.
std::vector<d3d9::DisplayMode> Modes(const std::vector<Size>& sizes,
                                     std::uint32_t format = d3d9::kFormatX8R8G8B8) {
  std::vector<d3d9::DisplayMode> out;
  for (const Size& s : sizes) out.push_back(Mode(s.first, s.second, format));
  return out;
}

// Mixes 4:3 sizes with others on purpose: on a 4:3 desktop only 640x480, 800x600, 1024x768 and
// 1600x1200 should be offered, while 1280x1024 (5:4) and the wide sizes are left out.
const std::vector<Size> kStandardSizes = {{640, 480},  {800, 600},   {1024, 768},  {1280, 720},
                                          {1280, 800}, {1280, 1024}, {1600, 1200}, {1920, 1080}};

// Each row gives an adapter and a saved selection, and expects the exact list in order, since the
// selection is a position in that list. In the 16:10 row, 1280x768 is listed although its ratio is
// 1.67, 1280x720 is not, and the smaller 4:3 sizes come after the wide ones. Position 4 is
// therefore 1680x1050.
TEST_F(DeviceTest, DisplayModeListFollowsShaderModelDesktopAndSelection) {
  struct Case {
    const char* name;
    d3d9::test::AdapterConfig adapter;
    bool wrapper;
    // The resolution option as saved before creation; it may lie outside the list.
    std::int32_t selection;
    std::vector<Size> listed;
    // The position expected after creation. An invalid selection becomes 0 and is not clamped to
    // the last entry: with four entries, both 4 and -1 give 0.
    std::int32_t selected;
  };
  const d3d9::DisplayMode desktop43 = Mode(1024, 768);
  const Case cases[] = {
      {"4:3 desktop, shader model 3",
       MakeAdapter(3, Modes(kStandardSizes), desktop43),
       false,
       2,
       {{640, 480}, {800, 600}, {1024, 768}, {1600, 1200}},
       2},
      {"shader model 2 stops at the first side of 1280",
       MakeAdapter(2, Modes(kStandardSizes), desktop43),
       false,
       1,
       {{640, 480}, {800, 600}, {1024, 768}},
       1},
      {"shader model 2 under the compatibility layer",
       MakeAdapter(2, Modes(kStandardSizes), desktop43),
       true,
       3,
       {{640, 480}, {800, 600}, {1024, 768}, {1600, 1200}},
       3},
      {"16:10 desktop scans its own aspect, 4:3 from the candidates",
       MakeAdapter(3,
                   Modes({{640, 480},
                          {800, 600},
                          {1024, 768},
                          {1280, 720},
                          {1280, 768},
                          {1280, 800},
                          {1440, 900},
                          {1680, 1050},
                          {1920, 1200}}),
                   Mode(1680, 1050)),
       false,
       4,
       {{640, 480},
        {1280, 768},
        {1280, 800},
        {1440, 900},
        {1680, 1050},
        {1920, 1200},
        {800, 600},
        {1024, 768}},
       4},
      {"portrait desktop exchanges the candidates",
       MakeAdapter(3, Modes({{480, 640}, {600, 800}, {768, 1024}, {640, 480}, {800, 600}, {1024, 768}}),
                   Mode(768, 1024)),
       false,
       0,
       {{480, 640}, {600, 800}, {768, 1024}},
       0},
      {"selection equal to the count",
       MakeAdapter(3, Modes(kStandardSizes), desktop43),
       false,
       4,
       {{640, 480}, {800, 600}, {1024, 768}, {1600, 1200}},
       0},
      {"negative selection",
       MakeAdapter(3, Modes(kStandardSizes), desktop43),
       false,
       -1,
       {{640, 480}, {800, 600}, {1024, 768}, {1600, 1200}},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reset comes first because it also clears the simulated platform and the installed probe;
    // the window, probe, adapters and option of the row must follow it and precede creation.
    ShaderCore::test::Reset();
    ShaderCore::SetMainWindow(1);
    win::test::ClearModuleExports();
    if (c.wrapper) RunUnderWrapper();
    d3d9::test::SetAdapters({c.adapter});
    SetResolutionOption(c.selection);
    // The 640x480 passed here has no influence on the result. Rows that select another entry, such
    // as 1600x1200, still expect that entry's size.
    ASSERT_EQ(ShaderCore::CreateDevice(640, 480, 6), ShaderCore::kDeviceOk);
    EXPECT_EQ(ListedSizes(), c.listed);
    EXPECT_EQ(ShaderCore::GetDisplayMode(), c.selected);
    // Creation writes the corrected selection back to the saved option, so an out-of-range value
    // does not survive to the next start.
    EXPECT_EQ(ResolutionOption(), c.selected);
    const Size screen = c.listed[c.selected];
    EXPECT_EQ(ShaderCore::ScreenWidth(), static_cast<int>(screen.first));
    EXPECT_EQ(ShaderCore::ScreenHeight(), static_cast<int>(screen.second));
    // ModeIndex refers to the adapter's sorted modes and GetDisplayMode to the short list. The two
    // indices need not be equal, so they are compared through the size they lead to.
    const ShaderCore::AdapterMode& mode = ShaderCore::AdapterModes()[ShaderCore::ModeIndex()];
    EXPECT_EQ(Size(mode.width, mode.height), screen);
    // Checks what the simulated device was really given, not just what the device record says.
    EXPECT_EQ(d3d9::test::CurrentPresentParameters().back_buffer_width, screen.first);
  }
  EXPECT_TRUE(Failures().empty());
}

// Six modes go in and four come out. The second 800x600 differs from the first only in refresh
// rate, so 60 Hz stays and 85 Hz is dropped; 300x200 is dropped as well. 640x480 appears twice
// because its formats differ.
TEST_F(DeviceTest, AdapterModesAreSortedAndKeepTheFirstRefreshRate) {
  d3d9::test::SetAdapters(
      {MakeAdapter(3,
                   {Mode(800, 600, d3d9::kFormatX8R8G8B8, 60), Mode(800, 600, d3d9::kFormatX8R8G8B8, 85),
                    Mode(640, 480, d3d9::kFormatX8R8G8B8, 75), Mode(640, 480, d3d9::kFormatR5G6B5, 70),
                    Mode(300, 200), Mode(1024, 768, d3d9::kFormatX1R5G5B5, 72)},
                   Mode(800, 600))});
  CreateDevice();
  std::vector<std::vector<std::uint32_t>> modes;
  for (int i = 0; i < ShaderCore::AdapterModeCount(); ++i) {
    const ShaderCore::AdapterMode& m = ShaderCore::AdapterModes()[i];
    modes.push_back({m.format, m.width, m.height, m.refreshRate});
  }
  // The order is format descending, then size ascending: 24 comes before 23 and 22, and within 22
  // the 640x480 mode comes before 800x600.
  EXPECT_EQ(modes, (std::vector<std::vector<std::uint32_t>>{
                       {24, 1024, 768, 72}, {23, 640, 480, 70}, {22, 640, 480, 75}, {22, 800, 600, 60}}));
  // The selected mode is the 32-bit 640x480 one at 75 Hz. A search by size alone would stop at the
  // 16-bit entry before it and give 70.
  EXPECT_EQ(ShaderCore::RefreshRate(), 75.0f);
}

// 1024x768 exists in both 16-bit formats and in a 32-bit one, while 640x480 exists only as R5G6B5.
// The list must show each size once and accept either 16-bit format, and the mode lookup must then
// take X1R5G5B5, which sorts first.
TEST_F(DeviceTest, SixteenBitColourPrefersX1R5G5B5) {
  d3d9::test::SetAdapters(
      {MakeAdapter(3,
                   {Mode(1024, 768, d3d9::kFormatR5G6B5), Mode(640, 480, d3d9::kFormatR5G6B5),
                    Mode(1024, 768, d3d9::kFormatX1R5G5B5), Mode(1024, 768)},
                   Mode(1024, 768))});
  // The depth has to be chosen before creation, because the list, the back buffer format and the
  // depth format are all derived from it.
  ShaderCore::SetColourDepth(16);
  SetResolutionOption(1);
  CreateDevice();
  EXPECT_EQ(ListedSizes(), (std::vector<Size>{{640, 480}, {1024, 768}}));
  EXPECT_EQ(ShaderCore::AdapterModes()[ShaderCore::ModeIndex()].format, d3d9::kFormatX1R5G5B5);
  EXPECT_EQ(ShaderCore::PresentParameters().back_buffer_format, d3d9::kFormatX1R5G5B5);
  EXPECT_EQ(ShaderCore::DepthFormat(), d3d9::kFormatD16);
  EXPECT_TRUE(ShaderCore::SkipFogMap());
}

// Each row breaks creation at a different stage. Whatever was built up to that point must be
// released, and the failure must be reported exactly once with code 1.
TEST_F(DeviceTest, FatalFailuresGoToTheRendererFailurePathAndLeaveNothing) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"no rendering system", [] { d3d9::test::FailCall("CreateSystem"); }},
      {"no desktop mode", [] { d3d9::test::FailCall("GetAdapterDisplayMode"); }},
      {"no hardware adapter",
       [] {
         d3d9::test::AdapterConfig a = d3d9::test::DefaultAdapter();
         a.caps.device_type = d3d9::kDeviceReference;
         // Both adapters are made reference devices, so the search cannot succeed by moving on to
         // the second one.
         d3d9::test::SetAdapters({a, a});
       }},
      {"no size to offer",
       [] { d3d9::test::SetAdapters({MakeAdapter(3, {Mode(720, 400)}, Mode(1024, 768))}); }},
      {"both colour depths refused",
       [] {
         d3d9::test::AdapterConfig a = d3d9::test::DefaultAdapter();
         a.device_formats.clear();
         d3d9::test::SetAdapters({a});
       }},
      {"no device with either vertex processing",
       [] { d3d9::test::FailCall("CreateDevice", d3d9::kFail, 2); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShaderCore::test::Reset();
    ShaderCore::SetMainWindow(1);
    Failures().clear();
    // Arranged after the reset, which would otherwise clear the failure again before creation
    // reaches it.
    c.arrange();
    EXPECT_EQ(ShaderCore::CreateDevice(640, 480, 6), ShaderCore::kDeviceFailed);
    EXPECT_EQ(Failures(), std::vector<std::int32_t>{1});
    EXPECT_FALSE(ShaderCore::HasDevice());
    // 999 is the value at program start, so a failed creation must not leave the rate of a mode it
    // had already chosen.
    EXPECT_EQ(ShaderCore::RefreshRate(), 999.0f);
    EXPECT_EQ(d3d9::test::LiveObjects(), 0);
    EXPECT_TRUE(ShaderCore::CheckDevice());  // no device: nothing to check
  }
  // A missing window is the caller's mistake, not a dead device.
  ShaderCore::test::Reset();
  // No SetMainWindow follows this reset, so the window is 0. Creation still returns kDeviceFailed,
  // but the renderer-failure path, which would end the program, must not be called.
  Failures().clear();
  EXPECT_EQ(ShaderCore::CreateDevice(640, 480, 6), ShaderCore::kDeviceFailed);
  EXPECT_TRUE(Failures().empty());
}

TEST_F(DeviceTest, HardwareDeviceRefusedFallsBackToSoftwareVertexProcessing) {
  // Refuses one creation call only, so the second attempt goes through. The two logged calls
  // differ in their last argument alone.
  d3d9::test::FailCall("CreateDevice");
  ASSERT_EQ(ShaderCore::CreateDevice(640, 480, 6), ShaderCore::kDeviceOk);
  EXPECT_EQ(CountLogged("CreateDevice(0,1,1,82)"), 1);
  EXPECT_EQ(CountLogged("CreateDevice(0,1,1,34)"), 1);
  // The values read by the renderer must describe the device that was finally made, not the
  // adapter's capabilities. The far-clip limit drops to 100 here, although the adapter itself is
  // unchanged.
  EXPECT_FALSE(ShaderCore::HardwareVertexProcessing());
  EXPECT_EQ(ShaderCore::BufferUsageFlags(), 0x10u);
  EXPECT_EQ(ShaderCore::FarClipLimit(), 100.0f);
  EXPECT_FLOAT_EQ(ShaderCore::SmallObjectCullRatio(), 0.002f);
  // The quad buffer lives in system memory without hardware vertex processing.
  EXPECT_EQ(CountLogged("CreateVertexBuffer(224,536,0,2)"), 1);
  EXPECT_TRUE(Failures().empty());
}

// Every row starts from the default adapter and changes only what it names, so a differing result
// comes from that change. The texture limit goes from 512 to 256 with 384 MB, to 128 with shader
// model 2 and 64 MB, and to 64 in the weakest row, which also drops to 16-bit colour.
TEST_F(DeviceTest, CapabilityDecisions) {
  struct Case {
    const char* name;
    std::function<void(d3d9::test::AdapterConfig&)> adapter;
    bool fallback;
    int textureLimit;
    float farClip;
    std::int32_t colourDepth;
    std::uint32_t interval;
    bool skipFog, skipPost, hardware;
  };
  const Case cases[] = {
      {"shader model 3 with 512 MB", [](d3d9::test::AdapterConfig&) {}, false, 512, 100000.0f, 32, 0, false,
       false, true},
      {"shader model 3 with 384 MB takes the fallback path",
       [](d3d9::test::AdapterConfig& a) { a.texture_memory = 384ull << 20; }, true, 256, 100000.0f, 32, 0,
       false, false, true},
      {"shader model 2 with 64 MB halves the limit",
       [](d3d9::test::AdapterConfig& a) {
         a.caps.pixel_shader_version = d3d9::PixelShaderVersion(2, 0);
         a.texture_memory = 64ull << 20;
       },
       true, 128, 100000.0f, 32, 0, false, false, true},
      {"two textures, no blend op, no hardware transform",
       [](d3d9::test::AdapterConfig& a) {
         a.caps.pixel_shader_version = d3d9::PixelShaderVersion(1, 1);
         a.caps.vertex_shader_version = d3d9::VertexShaderVersion(1, 1);
         a.caps.max_simultaneous_textures = 2;
         a.caps.primitive_misc_caps = 0;
         // With no device capabilities set, hardware vertex processing is ruled out without any
         // creation call having to fail.
         a.caps.dev_caps = 0;
       },
       true, 64, 64.0f, 16, d3d9::kPresentIntervalImmediate, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShaderCore::test::Reset();
    ShaderCore::SetMainWindow(1);
    d3d9::test::AdapterConfig a = d3d9::test::DefaultAdapter();
    c.adapter(a);
    d3d9::test::SetAdapters({a});
    ASSERT_EQ(ShaderCore::CreateDevice(640, 480, 6), ShaderCore::kDeviceOk);
    EXPECT_EQ(ShaderCore::FallbackPath(), c.fallback);
    EXPECT_EQ(ShaderCore::TextureSizeLimit(), c.textureLimit);
    EXPECT_EQ(ShaderCore::FarClipLimit(), c.farClip);
    EXPECT_EQ(ShaderCore::ColourDepth(), c.colourDepth);
    EXPECT_EQ(ShaderCore::PresentParameters().presentation_interval, c.interval);
    EXPECT_EQ(ShaderCore::SkipFogMap(), c.skipFog);
    EXPECT_EQ(ShaderCore::SkipPostEffects(), c.skipPost);
    EXPECT_EQ(ShaderCore::HardwareVertexProcessing(), c.hardware);
  }
  EXPECT_TRUE(Failures().empty());
}

// The limit is not fixed at creation: CheckDevice reads the available memory again. With 32 MB
// left on adapter 0 the limit falls from 512 to 64 while the device itself stays valid.
TEST_F(DeviceTest, TextureMemoryRunningLowLowersTheLimit) {
  CreateDevice();
  ASSERT_EQ(ShaderCore::TextureSizeLimit(), 512);
  d3d9::test::SetTextureMemory(0, 32ull << 20);
  EXPECT_TRUE(ShaderCore::CheckDevice());
  EXPECT_EQ(ShaderCore::TextureMemoryMB(), 32u);
  EXPECT_EQ(ShaderCore::TextureSizeLimit(), 64);
}

TEST_F(DeviceTest, CreationDrawsOffScreenWithItsOwnDepthTexture) {
  SetResolutionOption(2);
  CreateDevice();
  const d3d9::PresentParameters& p = ShaderCore::PresentParameters();
  EXPECT_EQ(p.back_buffer_width, 1024u);
  EXPECT_EQ(p.back_buffer_format, d3d9::kFormatA8R8G8B8);
  EXPECT_EQ(p.auto_depth_stencil_format, d3d9::kFormatD24S8);
  // The automatic depth buffer stays off because the device makes and binds its own depth target.
  EXPECT_FALSE(p.enable_auto_depth_stencil);
  EXPECT_FALSE(p.windowed);
  EXPECT_EQ(ShaderCore::RefreshRate(), 60.0f);
  EXPECT_FLOAT_EQ(ShaderCore::ScreenAspect(), 4.0f / 3.0f);
  d3d9::Surface* colour = ShaderCore::FrameColourTarget();
  d3d9::Surface* depth = ShaderCore::FrameDepthTarget();
  ASSERT_NE(colour, nullptr);
  ASSERT_NE(depth, nullptr);
  // Creation must leave the frame targets bound, so that drawing can start without a further call.
  EXPECT_EQ(d3d9::test::CurrentRenderTarget(), colour);
  EXPECT_EQ(d3d9::test::CurrentDepthStencil(), depth);
  EXPECT_EQ(colour->GetDesc().width, 1024u);
  // Only a texture's level holds references on its container: the depth
  // target is the depth texture's level, the colour target the off-screen one.
  EXPECT_EQ(d3d9::test::LiveDefaultPoolObjects(), 3);  // colour texture, depth texture, quad buffer
  ShaderCore::DestroyDevice();
  EXPECT_EQ(d3d9::test::LiveObjects(), 0);
}

// Follows one loss through its stages: still lost, resettable but refused twice, then reset. The
// simulated clock shows which steps wait, and the log is cleared between stages so that counts
// cover one stage only.
TEST_F(DeviceTest, LostDeviceWaitsThenResetsAndRestores) {
  // Static because the callback is a plain function pointer and its lambda cannot capture a local.
  // It is set to zero separately so that a repeated run of the test starts afresh.
  static int restores;
  restores = 0;
  ShaderCore::SetBackdropRestoreFunction([] { ++restores; });
  CreateDevice();
  ASSERT_TRUE(ShaderCore::BeginScene());
  ShaderCore::PresentFrame(0x80808080u);
  const int presents = d3d9::test::PresentCount();
  d3d9::test::ClearCallLog();

  d3d9::test::LoseDevice();
  const std::uint32_t t0 = win::TimerMs();
  EXPECT_FALSE(ShaderCore::CheckDevice());
  EXPECT_FALSE(ShaderCore::BeginScene());
  // CheckDevice and BeginScene each wait 50 ms, since BeginScene makes the same check before
  // opening a scene.
  EXPECT_EQ(win::TimerMs() - t0, 100u);
  ShaderCore::PresentFrame(0x80808080u);  // no scene is open
  EXPECT_EQ(CountLogged("BeginScene"), 0);
  EXPECT_EQ(CountLogged("Present"), 0);

  // A reset the device refuses leaves the objects released and drawing off;
  // only a refusal because it was lost again waits.
  d3d9::test::MakeDeviceResettable();
  d3d9::test::FailCall("Reset", d3d9::kDeviceLost);
  EXPECT_FALSE(ShaderCore::CheckDevice());
  d3d9::test::FailCall("Reset", d3d9::kInvalidCall);
  EXPECT_FALSE(ShaderCore::CheckDevice());
  // Of the two refused resets only the kDeviceLost one waits, so the total goes from 100 to 150 ms
  // and not to 200.
  EXPECT_EQ(win::TimerMs() - t0, 150u);
  // The default-pool objects are released before Reset is tried and are not made again after a
  // refusal, so callers must expect null frame targets until a later check succeeds.
  EXPECT_EQ(ShaderCore::FrameColourTarget(), nullptr);
  EXPECT_EQ(d3d9::test::LiveDefaultPoolObjects(), 0);
  EXPECT_EQ(restores, 0);

  d3d9::test::ClearCallLog();
  // Both arranged refusals are used up, so this check resets the device, makes the objects again
  // and runs the backdrop restore once.
  EXPECT_TRUE(ShaderCore::CheckDevice());
  EXPECT_EQ(restores, 1);
  // The off-screen colour texture comes back; depth is the plain surface.
  EXPECT_EQ(CountLogged("CreateTexture("), 1);
  EXPECT_EQ(CountLogged("CreateTexture(640,480,1,1,21,0)"), 1);
  EXPECT_EQ(CountLogged("CreateDepthStencilSurface(640,480,75,"), 1);
  EXPECT_EQ(d3d9::test::CurrentRenderTarget(), ShaderCore::FrameColourTarget());
  EXPECT_EQ(d3d9::test::CurrentDepthStencil(), ShaderCore::FrameDepthTarget());
  EXPECT_EQ(ShaderCore::FrameDepthTarget()->GetDesc().usage, d3d9::kUsageDepthStencil);
  EXPECT_EQ(d3d9::test::LiveDefaultPoolObjects(), 3);  // colour texture, depth surface, quad buffer

  ASSERT_TRUE(ShaderCore::BeginScene());
  ShaderCore::PresentFrame(0x80808080u);
  // Only one more present than before the loss: the PresentFrame call made while the device was
  // lost did not reach the device.
  EXPECT_EQ(d3d9::test::PresentCount(), presents + 1);
  EXPECT_TRUE(Failures().empty());
}

// A refused change needs two resets: one to 1024x768, which fails, and one back to 640x480. The
// second is required because the frame objects were already released for the first.
TEST_F(DeviceTest, ModeChangeRefusedByTheDeviceKeepsThePreviousMode) {
  CreateDevice();
  const int modeBefore = ShaderCore::ModeIndex();
  d3d9::test::FailCall("Reset", d3d9::kInvalidCall);
  EXPECT_EQ(ShaderCore::SetDisplayMode(2), -1);
  EXPECT_EQ(CountLogged("Reset(1024,768,21)"), 1);
  EXPECT_EQ(CountLogged("Reset(640,480,21)"), 1);
  EXPECT_EQ(ShaderCore::GetDisplayMode(), 0);
  EXPECT_EQ(ShaderCore::ModeIndex(), modeBefore);
  EXPECT_EQ(ShaderCore::ScreenWidth(), 640);
  EXPECT_EQ(ShaderCore::PresentParameters().back_buffer_width, 640u);
  EXPECT_EQ(d3d9::test::CurrentPresentParameters().back_buffer_width, 640u);
  // The targets must have been made again at the old size; the restored numbers alone would not
  // show that.
  EXPECT_EQ(ShaderCore::FrameColourTarget()->GetDesc().width, 640u);
  EXPECT_EQ(ShaderCore::FrameDepthTarget()->GetDesc().width, 640u);

  // Accepted: everything follows, and under the compatibility layer the
  // next frame is left undrawn.
  RunUnderWrapper();
  // The argument is a position in the short list, but the return value is an index into the
  // adapter's modes, hence the lookup by size.
  EXPECT_EQ(ShaderCore::SetDisplayMode(2), ShaderCore::FindAdapterMode(1024, 768));
  EXPECT_EQ(ShaderCore::GetDisplayMode(), 2);
  EXPECT_EQ(ShaderCore::ScreenWidth(), 1024);
  EXPECT_EQ(ShaderCore::FrameColourTarget()->GetDesc().width, 1024u);
  EXPECT_EQ(ShaderCore::FrameDepthTarget()->GetDesc().height, 768u);
  EXPECT_EQ(ShaderCore::SkipDrawFrames(), 1);
  // An index beyond the list selects its first entry.
  EXPECT_EQ(ShaderCore::SetDisplayMode(99), ShaderCore::FindAdapterMode(640, 480));
  EXPECT_EQ(ShaderCore::GetDisplayMode(), 0);
  EXPECT_TRUE(Failures().empty());

  ShaderCore::DestroyDevice();
  // Without a device there is nothing to switch, so the call reports -1 even for an index that was
  // valid before.
  EXPECT_EQ(ShaderCore::SetDisplayMode(1), -1);
}

TEST_F(DeviceTest, PresentCopiesTheOffScreenFrameThroughTheBackBuffer) {
  CreateDevice();
  ShaderCore::PresentFrame(0x80808080u);
  // No scene is open, so PresentFrame must not make a single device call.
  EXPECT_TRUE(d3d9::test::CallLog().empty());

  ASSERT_TRUE(ShaderCore::BeginScene());
  ShaderCore::PresentFrame(0x80808080u);
  const std::vector<std::string>& log = d3d9::test::CallLog();
  ASSERT_GE(log.size(), 3u);
  // The copy has to be drawn before EndScene, since it is part of the open scene, and Present
  // comes last. Two triangles in a strip account for the four vertices checked below.
  EXPECT_EQ(log[log.size() - 3], "DrawPrimitive(5,0,2)");
  EXPECT_EQ(log[log.size() - 2], "EndScene()");
  EXPECT_EQ(log[log.size() - 1], "Present()");
  EXPECT_EQ(CountLogged("SetDepthStencilSurface(#0)"), 1);
  EXPECT_EQ(CountLogged("SetPixelShader(#0)"), 1);
  d3d9::Surface* back = d3d9::test::CurrentRenderTarget();
  // The back buffer is still bound after the present; the off-screen target is not put back at
  // this point.
  EXPECT_EQ(back, d3d9::test::BackBuffer());
  EXPECT_NE(back, ShaderCore::FrameColourTarget());
  // Four vertices {x, y, z, w, colour, u, v}, shifted a quarter pixel.
  const d3d9::VertexBuffer* quad = d3d9::test::CurrentStreamSource();
  ASSERT_NE(quad, nullptr);
  // At 640x480 dx is 0.000390625 and dy about 0.00052. Subtracting dx and adding dy moves the
  // whole quad left and up, so the left edge lies at -1.000390625.
  const float dx = 0.25f / 640, dy = 0.25f / 480;
  // Columns are x, y, z, w, u, v; the colour is compared separately because it is an integer.
  // Clip-space y points up and texture v points down, so the bottom vertices carry v = 1.
  const float expected[4][6] = {{-1 - dx, -1 + dy, 0, 1, 0, 1},
                                {1 - dx, -1 + dy, 0, 1, 1, 1},
                                {-1 - dx, 1 + dy, 0, 1, 0, 0},
                                {1 - dx, 1 + dy, 0, 1, 1, 0}};
  for (int v = 0; v < 4; ++v) {
    float xyzw[4], uv[2];
    std::uint32_t colour;
    // A vertex is 28 bytes: position at 0, colour at 16, u and v at 20. Copying the bytes out
    // avoids reading floats through a byte pointer.
    std::memcpy(xyzw, quad->Bytes() + 28 * v, 16);
    std::memcpy(&colour, quad->Bytes() + 28 * v + 16, 4);
    std::memcpy(uv, quad->Bytes() + 28 * v + 20, 8);
    EXPECT_EQ(std::vector<float>(xyzw, xyzw + 4), std::vector<float>(expected[v], expected[v] + 4)) << v;
    EXPECT_EQ(colour, 0x80808080u);
    EXPECT_EQ(uv[0], expected[v][4]);
    EXPECT_EQ(uv[1], expected[v][5]);
  }
  EXPECT_EQ(back->GetDesc().width, 640u);
  EXPECT_EQ(ShaderCore::OpenSceneCount(), 0);

  // Without textures of any size the frame is drawn straight into the back
  // buffer and present has nothing to copy.
  ShaderCore::test::Reset();
  // Must follow the reset and come before the scene, because the whole log is compared below.
  d3d9::test::SetLogging(true);
  ShaderCore::SetMainWindow(1);
  d3d9::test::AdapterConfig a = d3d9::test::DefaultAdapter();
  // With this as the only texture capability, a 640x480 texture cannot be made, so there is no
  // off-screen target.
  a.caps.texture_caps = d3d9::kTextureCapsPow2;
  d3d9::test::SetAdapters({a});
  CreateDevice();
  ASSERT_TRUE(ShaderCore::BeginScene());
  ShaderCore::PresentFrame(0x80808080u);
  // The comparison is exact, so an extra draw or target change would fail it. TestCooperativeLevel
  // appears ahead of BeginScene because the device is checked for loss before a scene is opened.
  EXPECT_EQ(
      d3d9::test::CallLog(),
      (std::vector<std::string>{"GetAvailableTextureMem()", "TestCooperativeLevel()",
                                "GetAvailableTextureMem()", "BeginScene()", "EndScene()", "Present()"}));
}

}  // namespace
