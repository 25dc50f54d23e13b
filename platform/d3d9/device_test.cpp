#include "platform/d3d9/device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/d3d9/shader_programs.h"

namespace d3d9 = platform::d3d9;

namespace {

// Owns one reference each to the system and the device, which tests must leave for TearDown to
// release. params_ is a member because CreateDevice writes back into it and later Reset calls pass
// it again.
class StandInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    d3d9::test::Reset();
    system_ = d3d9::CreateSystem(d3d9::kSdkVersion);
    ASSERT_NE(system_, nullptr);
  }
  // Lets go of the device before the system, then expects no live objects, so a test that forgets
  // a Release fails here. The count is taken before the final Reset, while the state is still as
  // the test left it.
  void TearDown() override {
    if (device_ != nullptr) device_->Release();
    if (system_ != nullptr) system_->Release();
    EXPECT_EQ(d3d9::test::LiveObjects(), 0);
    d3d9::test::Reset();
  }
  // An ASSERT that fails in this helper returns only from the helper; the calling test carries on
  // with device_ possibly null. The window is merely a non-zero handle, since a device with window
  // 0 is refused.
  void Create(std::uint32_t width = 64, std::uint32_t height = 32,
              std::uint32_t format = d3d9::kFormatA8R8G8B8) {
    params_.back_buffer_width = width;
    params_.back_buffer_height = height;
    params_.back_buffer_format = format;
    ASSERT_EQ(system_->CreateDevice(0, d3d9::kDeviceHardware, 7, d3d9::kCreateHardwareVertexProcessing,
                                    &params_, &device_),
              d3d9::kOk);
  }
  // The caller receives a reference and must release it. The swap chain's own reference is dropped
  // here, and the back buffer stays usable without it.
  d3d9::Surface* BackBuffer() {
    d3d9::SwapChain* chain = nullptr;
    EXPECT_EQ(device_->GetSwapChain(0, &chain), d3d9::kOk);
    d3d9::Surface* back = nullptr;
    EXPECT_EQ(chain->GetBackBuffer(0, d3d9::kBackBufferMono, &back), d3d9::kOk);
    chain->Release();
    return back;
  }

  d3d9::System* system_ = nullptr;
  d3d9::Device* device_ = nullptr;
  d3d9::PresentParameters params_;
};

TEST_F(StandInTest, ResetRefusesWhileDefaultPoolObjectsLive) {
  Create();
  d3d9::Texture* target = nullptr;
  d3d9::Texture* managed = nullptr;
  d3d9::Surface* depth = nullptr;
  ASSERT_EQ(device_->CreateTexture(16, 16, 1, d3d9::kUsageRenderTarget, d3d9::kFormatA8R8G8B8,
                                   d3d9::kPoolDefault, &target),
            d3d9::kOk);
  ASSERT_EQ(device_->CreateTexture(16, 16, 0, 0, d3d9::kFormatR5G6B5, d3d9::kPoolManaged, &managed),
            d3d9::kOk);
  // Zero levels asks for the full chain: 16, 8, 4, 2 and 1 texels make 5.
  EXPECT_EQ(managed->GetLevelCount(), 5u);
  ASSERT_EQ(device_->CreateDepthStencilSurface(64, 32, d3d9::kFormatD24S8, 0, 0, false, &depth), d3d9::kOk);
  d3d9::Surface* back = BackBuffer();

  // Every default-pool object, a held back buffer included, keeps Reset off.
  d3d9::Surface* level = nullptr;
  ASSERT_EQ(target->GetSurfaceLevel(0, &level), d3d9::kOk);
  target->Release();  // the level still holds the texture
  // Each pass has one object fewer: first level, depth and back block Reset, then depth and back,
  // then back alone. Releasing level also lets its texture go, so three releases are enough to
  // bring the default-pool count to 0. managed is alive throughout and must not count.
  for (d3d9::Resource* r : std::initializer_list<d3d9::Resource*>{level, depth, back}) {
    EXPECT_EQ(device_->Reset(&params_), d3d9::kInvalidCall);
    r->Release();
  }
  EXPECT_EQ(d3d9::test::LiveDefaultPoolObjects(), 0);
  params_.back_buffer_width = 128;
  EXPECT_EQ(device_->Reset(&params_), d3d9::kOk);
  // The earlier back buffer reference is gone, so the surface is fetched again to see the new
  // width.
  back = BackBuffer();
  EXPECT_EQ(back->GetDesc().width, 128u);
  back->Release();
  managed->Release();
}

TEST_F(StandInTest, LostDeviceCycle) {
  Create();
  d3d9::test::LoseDevice();
  EXPECT_EQ(device_->TestCooperativeLevel(), d3d9::kDeviceLost);
  EXPECT_EQ(device_->Present(nullptr, nullptr, 0, nullptr), d3d9::kDeviceLost);
  // A lost device refuses Reset as well; only after it turns to the not-reset state does Reset
  // bring it back and let Present succeed.
  EXPECT_EQ(device_->Reset(&params_), d3d9::kDeviceLost);
  d3d9::test::MakeDeviceResettable();
  EXPECT_EQ(device_->TestCooperativeLevel(), d3d9::kDeviceNotReset);
  EXPECT_EQ(device_->Reset(&params_), d3d9::kOk);
  EXPECT_EQ(device_->TestCooperativeLevel(), d3d9::kOk);
  EXPECT_EQ(device_->Present(nullptr, nullptr, 0, nullptr), d3d9::kOk);
}

TEST_F(StandInTest, ArmedFailuresSkipThenFailThenStop) {
  // CreateSystem has no result code to return, so an armed failure shows as null. system_ was made
  // in SetUp and is untouched, which lets Create work below.
  d3d9::test::FailCall("CreateSystem");
  EXPECT_EQ(d3d9::CreateSystem(d3d9::kSdkVersion), nullptr);
  EXPECT_EQ(d3d9::CreateSystem(31), nullptr);

  Create();
  // Fail twice after skipping one: of the four calls, the first passes, the second and third fail,
  // and the fourth passes again.
  d3d9::test::FailCall("SetRenderState", d3d9::kOutOfVideoMemory, 2, 1);
  std::vector<d3d9::Result> results;
  for (int i = 0; i < 4; ++i) results.push_back(device_->SetRenderState(22, 1));
  EXPECT_EQ(results, (std::vector<d3d9::Result>{d3d9::kOk, d3d9::kOutOfVideoMemory, d3d9::kOutOfVideoMemory,
                                                d3d9::kOk}));
}

TEST_F(StandInTest, ClearFillsTargetMemoryAtThePitch) {
  // Set before Create so that the back buffer is made with it: 5 pixels of 2 bytes plus 12 give a
  // pitch of 22.
  d3d9::test::SetPitchPadding(12);
  Create(5, 3, d3d9::kFormatR5G6B5);
  d3d9::Surface* back = BackBuffer();
  ASSERT_EQ(back->Pitch(), 5u * 2 + 12);
  EXPECT_EQ(device_->Clear(0, nullptr, d3d9::kClearTarget | d3d9::kClearZBuffer, 0xFFFF0000u, 1.0f, 0),
            d3d9::kInvalidCall);  // no depth buffer bound
  ASSERT_EQ(device_->Clear(0, nullptr, d3d9::kClearTarget, 0xFFFF0000u, 1.0f, 0), d3d9::kOk);
  for (std::uint32_t y = 0; y < 3; ++y) {
    const std::uint8_t* row = back->Bits() + y * back->Pitch();
    for (std::uint32_t x = 0; x < 5; ++x) {
      std::uint16_t pixel;
      std::memcpy(&pixel, row + 2 * x, 2);
      // Opaque red in 5-6-5 keeps the top five bits of red, 31 shifted left by 11, which is
      // 0xF800; alpha has no place in the format.
      EXPECT_EQ(pixel, 0xF800);
    }
    // Bytes 10 to 21 of each row are padding. A clear that filled whole pitches instead of 5
    // pixels would show here.
    for (std::uint32_t pad = 10; pad < back->Pitch(); ++pad) EXPECT_EQ(row[pad], 0);
  }
  back->Release();
}

// Reading the same target again copies nothing when neither surface changed
// since: every change to either must still come through.
TEST_F(StandInTest, RenderTargetDataFollowsEveryChangeToEitherSurface) {
  Create(8, 4);
  d3d9::Surface* back = BackBuffer();
  d3d9::Surface* copy = nullptr;
  ASSERT_EQ(device_->CreateOffscreenPlainSurface(8, 4, d3d9::kFormatA8R8G8B8, d3d9::kPoolSystemMem, &copy),
            d3d9::kOk);
  d3d9::Texture* texture = nullptr;
  ASSERT_EQ(device_->CreateTexture(8, 4, 1, d3d9::kUsageRenderTarget, d3d9::kFormatA8R8G8B8, d3d9::kPoolDefault,
                                   &texture),
            d3d9::kOk);
  d3d9::Surface* other = nullptr;
  ASSERT_EQ(texture->GetSurfaceLevel(0, &other), d3d9::kOk);
  // Reads x 7, y 3: three pitches down and 7 * 4 = 28 bytes along. Being the last texel, it also
  // shows that a copy reached the end of the surface.
  auto last_texel = [](const d3d9::Surface* s) {
    std::uint32_t v = 0;
    std::memcpy(&v, s->Bits() + 3 * s->Pitch() + 28, 4);
    return v;
  };
  // Every reading goes into the same copy, so each one replaces the record of which target, at
  // which write count, copy was last read from.
  auto read = [&](d3d9::Surface* target) {
    EXPECT_EQ(device_->GetRenderTargetData(target, copy), d3d9::kOk);
    return last_texel(copy);
  };
  ASSERT_EQ(device_->Clear(0, nullptr, d3d9::kClearTarget, 0xFFFF0000u, 1.0f, 0), d3d9::kOk);
  EXPECT_EQ(read(back), 0xFFFF0000u);
  EXPECT_EQ(read(back), 0xFFFF0000u);
  d3d9::LockedRect locked;
  ASSERT_EQ(copy->LockRect(&locked, 0), d3d9::kOk);
  // Zeroes all four rows. The lock has to count as a write to copy, or the next reading would be
  // taken as already held and return 0.
  std::memset(locked.bits, 0, static_cast<std::size_t>(locked.pitch) * 4);
  copy->UnlockRect();
  EXPECT_EQ(read(back), 0xFFFF0000u);  // the surface was written over
  ASSERT_EQ(device_->Clear(0, nullptr, d3d9::kClearTarget, 0xFF0000FFu, 1.0f, 0), d3d9::kOk);
  EXPECT_EQ(read(back), 0xFF0000FFu);  // the target changed
  ASSERT_EQ(device_->SetRenderTarget(0, other), d3d9::kOk);
  ASSERT_EQ(device_->Clear(0, nullptr, d3d9::kClearTarget, 0xFF00FF00u, 1.0f, 0), d3d9::kOk);
  EXPECT_EQ(read(other), 0xFF00FF00u);  // another target
  // back has not been written since its last reading, but copy now holds other's data. The
  // target's serial in the record is what forces a new copy here.
  EXPECT_EQ(read(back), 0xFF0000FFu);
  // Null rectangles take the whole surfaces. back was the last target read, so only a raised write
  // count on it makes the next reading copy again.
  ASSERT_EQ(device_->StretchRect(other, nullptr, back, nullptr, d3d9::kFilterPoint), d3d9::kOk);
  EXPECT_EQ(read(back), 0xFF00FF00u);  // a copy into the target
  // Binds back again before other is released, so the test's texture is no longer the render
  // target when its references go.
  ASSERT_EQ(device_->SetRenderTarget(0, back), d3d9::kOk);
  other->Release();
  texture->Release();
  copy->Release();
  back->Release();
}

TEST_F(StandInTest, LogIsOffByDefaultNamesCallsWhenOnAndCountsAlways) {
  Create();
  EXPECT_TRUE(d3d9::test::CallLog().empty());
  EXPECT_EQ(d3d9::test::CountCalls("CreateDevice"), 1);
  d3d9::test::SetLogging(true);
  d3d9::Surface* back = BackBuffer();
  device_->SetRenderTarget(0, back);
  device_->SetDepthStencilSurface(nullptr);
  device_->SetRenderState(d3d9::kRsCullMode, 1);
  // A resource is logged as # and its serial, with 0 for null, and kRsCullMode appears as its
  // number, 22. BackBuffer accounts for the first two entries; its Release of the chain adds none.
  EXPECT_EQ(d3d9::test::CallLog(),
            (std::vector<std::string>{"GetSwapChain(0)", "GetBackBuffer(0,0)",
                                      "SetRenderTarget(0,#" + std::to_string(back->Serial()) + ")",
                                      "SetDepthStencilSurface(#0)", "SetRenderState(22,1)"}));
  d3d9::test::SetLogging(false);
  device_->SetRenderState(d3d9::kRsCullMode, 3);
  // Switching logging off keeps the five entries already there, while the unlogged call is still
  // counted and still sets the state.
  EXPECT_EQ(d3d9::test::CallLog().size(), 5u);
  EXPECT_EQ(d3d9::test::CountCalls("SetRenderState"), 2);
  EXPECT_EQ(d3d9::test::RenderStateOnDevice(d3d9::kRsCullMode), 3u);
  back->Release();
}

TEST_F(StandInTest, CreationChecksWindowVertexProcessingAndAdapter) {
  d3d9::test::AdapterConfig weak = d3d9::test::DefaultAdapter();
  weak.caps.dev_caps = 0;
  d3d9::test::AdapterConfig software = d3d9::test::DefaultAdapter();
  software.caps.device_type = d3d9::kDeviceReference;
  // The list is replaced after SetUp made system_, so CreateDevice has to look at the adapters as
  // they are at the time of the call.
  d3d9::test::SetAdapters({weak, software});
  params_.back_buffer_format = d3d9::kFormatA8R8G8B8;
  // Each refused case breaks one condition: no window, hardware vertex processing without the
  // capability, an adapter that is not a hardware device, and an index past the two adapters. The
  // accepted case comes last because device_ holds only one device for TearDown to release.
  struct Case {
    std::uint32_t adapter, window, flags;
    d3d9::Result expected;
  } cases[] = {
      {0, 0, d3d9::kCreateSoftwareVertexProcessing, d3d9::kInvalidCall},
      {0, 7, d3d9::kCreateHardwareVertexProcessing, d3d9::kInvalidCall},
      {1, 7, d3d9::kCreateSoftwareVertexProcessing, d3d9::kNotAvailable},
      {2, 7, d3d9::kCreateSoftwareVertexProcessing, d3d9::kInvalidCall},
      {0, 7, d3d9::kCreateSoftwareVertexProcessing, d3d9::kOk},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(system_->CreateDevice(c.adapter, d3d9::kDeviceHardware, c.window, c.flags, &params_, &device_),
              c.expected)
        << c.adapter << " " << c.window;
  }
  EXPECT_EQ(params_.back_buffer_width, 1024u);  // the desktop's size for 0
}

}  // namespace

namespace {

TEST_F(StandInTest, TextureFormatsPitchesVolumesAndPalettes) {
  Create();
  EXPECT_EQ(system_->CheckDeviceFormat(0, d3d9::kDeviceHardware, d3d9::kFormatX8R8G8B8, 0,
                                       d3d9::kResourceTexture, d3d9::kFormatDxt5),
            d3d9::kOk);
  EXPECT_EQ(system_->CheckDeviceFormat(0, d3d9::kDeviceHardware, d3d9::kFormatX8R8G8B8, 0,
                                       d3d9::kResourceTexture, d3d9::kFormatP8),
            d3d9::kNotAvailable);

  // Block formats lock one row of 4x4 blocks at a time; padding widens every row.
  d3d9::test::SetPitchPadding(3);
  d3d9::Texture* dxt = nullptr;
  ASSERT_EQ(device_->CreateTexture(10, 6, 0, 0, d3d9::kFormatDxt1, d3d9::kPoolManaged, &dxt), d3d9::kOk);
  d3d9::LockedRect locked;
  ASSERT_EQ(dxt->LockRect(0, &locked, 0), d3d9::kOk);
  // Ten texels need 3 blocks across, at 8 bytes a DXT1 block, plus 3 bytes of padding: 27.
  EXPECT_EQ(locked.pitch, 3 * 8 + 3);
  dxt->UnlockRect(0);
  dxt->Release();

  d3d9::VolumeTexture* volume = nullptr;
  ASSERT_EQ(device_->CreateVolumeTexture(4, 4, 2, 1, 0, d3d9::kFormatA8R8G8B8, d3d9::kPoolManaged, &volume),
            d3d9::kOk);
  d3d9::LockedBox box;
  ASSERT_EQ(volume->LockBox(0, &box, 0), d3d9::kOk);
  EXPECT_EQ(box.row_pitch, 4 * 4 + 3);
  // Padding belongs to each row, so a slice is 4 rows of 19 bytes, 76, and not 64 + 3.
  EXPECT_EQ(box.slice_pitch, (4 * 4 + 3) * 4);
  EXPECT_EQ(volume->LockBox(0, &box, 0), d3d9::kInvalidCall);  // already locked
  volume->UnlockBox(0);
  // Armed only after the unlock, so that kFail can come from nothing but the armed failure; a box
  // still locked would give kInvalidCall. The failed lock needs no unlock.
  d3d9::test::FailCall("LockBox");
  EXPECT_EQ(volume->LockBox(0, &box, 0), d3d9::kFail);
  volume->Release();

  d3d9::PaletteEntry entries[256] = {};
  entries[7].green = 70;
  ASSERT_EQ(device_->SetPaletteEntries(12, entries), d3d9::kOk);
  // Palettes are kept by number: 12 returns the stored entries, and 13, which was never set,
  // returns null.
  ASSERT_NE(d3d9::test::PaletteEntries(12), nullptr);
  EXPECT_EQ(d3d9::test::PaletteEntries(12)[7].green, 70);
  EXPECT_EQ(d3d9::test::PaletteEntries(13), nullptr);
}

}  // namespace

namespace {

// The stand-in takes only code of its own format, as a device takes only
// code it can run: a damaged program is refused, not drawn as another.
TEST_F(StandInTest, ShaderCodeIsCheckedBeforeAShaderIsMade) {
  Create();
  struct Case {
    const char* what;
    bool pixel;
    std::vector<std::uint8_t> code;
    bool made;
  };
  // Copies the generated code into a vector so that the cases below can shorten, lengthen or
  // overwrite it.
  auto code = [](bool pixel, std::uint32_t program, std::uint32_t argument) {
    const auto c = d3d9::MakeProgramCode(pixel, program, argument);
    return std::vector<std::uint8_t>(c.begin(), c.end());
  };
  std::vector<std::uint8_t> cut = code(true, d3d9::kProgramColourLookUp, 0);
  cut.pop_back();
  std::vector<std::uint8_t> spoiledMagic = code(true, d3d9::kProgramShadowId, 0);
  spoiledMagic[1] = 0xFF;
  std::vector<std::uint8_t> longer = code(false, d3d9::kProgramTransform, 0);
  longer.push_back(0);
  // Every refused case built by code or from it differs from acceptable code in one respect, so a
  // check that is dropped shows up under its own name. The skinned case combines three argument
  // flags to show that known bits are accepted together.
  const Case cases[] = {
      {"colour look-up", true, code(true, d3d9::kProgramColourLookUp, 0), true},
      {"skinned lit shadow-receiving transform", false,
       code(false, d3d9::kProgramTransform,
            d3d9::kArgumentSkinned | d3d9::kArgumentShadowReceiver | d3d9::kArgumentLit),
       true},
      {"a vertex program given as pixel code", true, code(false, d3d9::kProgramTransform, 0), false},
      {"a pixel program given as vertex code", false, code(true, d3d9::kProgramModulate, 0), false},
      {"an unknown pixel program", true, code(true, 0xFFFF00FFu, 0), false},
      {"an unknown vertex program", false, code(false, 99, 0), false},
      {"argument bits no program reads", false, code(false, d3d9::kProgramFallback, 0x80), false},
      {"a pixel argument", true, code(true, d3d9::kProgramModulate, 1), false},
      {"cut by a byte", true, cut, false},
      {"a byte too many", false, longer, false},
      {"spoiled magic", true, spoiledMagic, false},
      {"foreign bytes", true, {0xDD, 0xEE}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    d3d9::Shader* shader = nullptr;
    const d3d9::Result r = c.pixel ? device_->CreatePixelShader(c.code.data(), c.code.size(), &shader)
                                   : device_->CreateVertexShader(c.code.data(), c.code.size(), &shader);
    EXPECT_EQ(r == d3d9::kOk, c.made);
    // The pointer is checked as well as the result: a refused program must leave it null.
    EXPECT_EQ(shader != nullptr, c.made);
    if (shader != nullptr) shader->Release();
  }
}

}  // namespace
