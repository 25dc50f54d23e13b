/*
 * Checks the device state cache by counting and comparing what reaches a logging Direct3D device.
 * Each test creates its device itself, clears the call log, calls the setters and then reads the
 * log, so an empty log proves that a call was dropped. Expected entries hold raw numbers as the
 * device receives them. The tests cover the defaults at creation, dropped repeats, range checks,
 * the Apply functions, the built-in vertex shaders, and setters called with no device.
 */
#include "shadercore/device/state_cache.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/d3d9/device.h"
#include "platform/d3d9/shader_programs.h"
#include "shadercore/device/device.h"
#include "shadercore/device/device_testutil.h"

namespace d3d9 = platform::d3d9;
using Log = std::vector<std::string>;

namespace {

class StateCacheTest : public DeviceTest {};

TEST_F(StateCacheTest, CreationSendsTheDefaultsOnce) {
  // Cleared before creation and not after it, because the calls made inside CreateDevice are what
  // is counted.
  d3d9::test::ClearCallLog();
  ASSERT_EQ(ShaderCore::CreateDevice(640, 480, 6), ShaderCore::kDeviceOk);
  EXPECT_EQ(CountLogged("SetRenderState("), 61);
  // Eight samplers with ten types each; the stage states below follow the same pattern with
  // seventeen types.
  EXPECT_EQ(CountLogged("SetSamplerState("), 8 * 10);
  EXPECT_EQ(CountLogged("SetTextureStageState("), 8 * 17);
  EXPECT_EQ(CountLogged("SetRenderState(23,4)"), 1);  // first of the list: less-or-equal depth test
  EXPECT_EQ(CountLogged("SetRenderState(162,4294967295)"), 1);
  EXPECT_EQ(CountLogged("SetRenderState(16,"), 0);  // last-pixel is never sent
  EXPECT_EQ(CountLogged("SetTextureStageState(0,1,5)"), 1);
  EXPECT_EQ(CountLogged("SetTextureStageState(3,1,1)"), 1);
  EXPECT_EQ(CountLogged("SetTextureStageState(3,11,3)"), 1);
  // Float-valued states travel as their bit pattern: 0x3F800000 is 1.0f.
  EXPECT_EQ(d3d9::test::RenderStateOnDevice(d3d9::kRsFogDensity), 0x3F800000u);
  EXPECT_EQ(d3d9::test::RenderStateOnDevice(d3d9::kRsAmbient), 0x00101010u);
}

TEST_F(StateCacheTest, SendsOnlyChanges) {
  CreateDevice();
  // One setter call and the exact log it must leave. An empty list means that the cache dropped
  // the call.
  struct Step {
    std::function<std::int32_t()> set;
    Log sent;
  };
  // The order matters, since each step starts from the shadow its predecessors left. Cull mode 3
  // is dropped as the default, 1 is sent, and the second 1 is dropped again.
  const Step steps[] = {
      {[] { return ShaderCore::SetRenderState(d3d9::kRsCullMode, 3); }, {}},
      {[] { return ShaderCore::SetRenderState(d3d9::kRsCullMode, 1); }, {"SetRenderState(22,1)"}},
      {[] { return ShaderCore::SetRenderState(d3d9::kRsCullMode, 1); }, {}},
      // Scissoring is 1 in the shadow although never sent.
      {[] { return ShaderCore::SetRenderState(d3d9::kRsScissorTestEnable, 1); }, {}},
      {[] { return ShaderCore::SetRenderState(d3d9::kRsScissorTestEnable, 0); }, {"SetRenderState(174,0)"}},
      {[] { return ShaderCore::SetSamplerState(2, d3d9::kSampMinFilter, 1); }, {}},
      {[] { return ShaderCore::SetSamplerState(2, d3d9::kSampMinFilter, 2); }, {"SetSamplerState(2,6,2)"}},
      {[] { return ShaderCore::SetTextureStageState(1, d3d9::kTssColourOp, 1); }, {}},
      {[] { return ShaderCore::SetTextureStageState(1, d3d9::kTssColourOp, 4); },
       {"SetTextureStageState(1,1,4)"}},
      {[] { return ShaderCore::SetTexture(0, nullptr); }, {}},
      // The frame's target brought the viewport of its size.
      {[] { return ShaderCore::SetViewport(0, 0, 640, 480, 0.0f, 1.0f); }, {}},
      {[] { return ShaderCore::SetViewport(0, 0, 320, 240, 0.0f, 1.0f); }, {"SetViewport(0,0,320,240,0,1)"}},
      {[] { return ShaderCore::SetViewport(0, 0, 320, 240, 0.0f, 1.0f); }, {}},
      // The first shader set always goes out, null included.
      {[] { return ShaderCore::SetPixelShader(nullptr); }, {"SetPixelShader(#0)"}},
      {[] { return ShaderCore::SetPixelShader(nullptr); }, {}},
      {[] { return ShaderCore::SetVertexShader(nullptr); }, {"SetVertexShader(#0)"}},
      {[] { return ShaderCore::SetVertexDeclaration(nullptr); }, {}},
      {[] {
         return ShaderCore::SetRenderTargets(ShaderCore::FrameColourTarget(), ShaderCore::FrameDepthTarget());
       },
       {}},
      {[] { return ShaderCore::SetRenderTargets(ShaderCore::FrameColourTarget(), nullptr); },
       {"SetRenderTarget(0,#" + std::to_string(ShaderCore::FrameColourTarget()->Serial()) + ")",
        "SetDepthStencilSurface(#0)"}},
      // Setting the target reset the device's viewport: the old one goes out again.
      {[] { return ShaderCore::SetViewport(0, 0, 320, 240, 0.0f, 1.0f); }, {"SetViewport(0,0,320,240,0,1)"}},
      {[] {
         // Eight floats fill two registers of four, hence the count of 2 in the call and in the
         // log.
         const float constants[8] = {};
         return ShaderCore::SetVertexShaderConstants(4, constants, 2);
       },
       {"SetVertexShaderConstantF(4,2)"}},
  };
  int i = 0;
  for (const Step& step : steps) {
    // Puts the step's index into a failure message, as the steps have no names.
    SCOPED_TRACE(i++);
    d3d9::test::ClearCallLog();
    // The result is 0 both for a dropped call and for one the device accepted, so only the log
    // tells them apart.
    EXPECT_EQ(step.set(), 0);
    EXPECT_EQ(d3d9::test::CallLog(), step.sent);
  }
  EXPECT_EQ(ShaderCore::GetRenderState(d3d9::kRsCullMode), 1u);
  EXPECT_EQ(ShaderCore::GetSamplerState(2, d3d9::kSampMinFilter), 2u);
}

TEST_F(StateCacheTest, OutOfRangeNumbersAreIgnored) {
  CreateDevice();
  // The count itself is the first number past the end; the next line tries the largest number,
  // which a signed comparison would take for -1.
  EXPECT_EQ(ShaderCore::SetRenderState(d3d9::kRenderStateCount, 1), 0);
  EXPECT_EQ(ShaderCore::SetRenderState(0xFFFFFFFFu, 1), 0);
  // Valid samplers and stages are 0 to 7 and valid types 0 to 31, so 8 and 32 are the first ones
  // refused.
  EXPECT_EQ(ShaderCore::SetSamplerState(8, d3d9::kSampMinFilter, 2), 0);
  EXPECT_EQ(ShaderCore::SetSamplerState(0, 32, 2), 0);
  EXPECT_EQ(ShaderCore::SetTextureStageState(8, d3d9::kTssColourOp, 2), 0);
  EXPECT_EQ(ShaderCore::SetTextureStageState(0, 32, 2), 0);
  EXPECT_EQ(ShaderCore::SetTexture(8, nullptr), 0);
  EXPECT_EQ(ShaderCore::SetVertexShaderByNumber(0), 0);  // none added
  EXPECT_EQ(ShaderCore::GetRenderState(d3d9::kRenderStateCount), 0u);
  EXPECT_EQ(ShaderCore::GetTextureStageState(8, 1), 0u);
  EXPECT_TRUE(d3d9::test::CallLog().empty());
}

TEST_F(StateCacheTest, ApplySendsTheShadowWithoutComparing) {
  CreateDevice();
  ShaderCore::SetRenderState(d3d9::kRsCullMode, 1);
  d3d9::test::ClearCallLog();
  ShaderCore::ApplyRenderStates();
  ShaderCore::ApplySamplerAndStageStates();
  ShaderCore::ApplyTextures();
  // The same 61 states as at creation, although only the cull mode has changed since.
  EXPECT_EQ(CountLogged("SetRenderState("), 61);
  EXPECT_EQ(CountLogged("SetRenderState(22,1)"), 1);
  EXPECT_EQ(CountLogged("SetSamplerState("), 80);
  // One call for each of the eight stages, including those whose texture is null.
  EXPECT_EQ(CountLogged("SetTexture("), 8);
  // The device now holds what the shadow says, so the cache still drops repeats.
  d3d9::test::ClearCallLog();
  ShaderCore::SetRenderState(d3d9::kRsCullMode, 1);
  EXPECT_TRUE(d3d9::test::CallLog().empty());
}

TEST_F(StateCacheTest, BuiltinVertexShadersByNumber) {
  CreateDevice();
  const auto code = d3d9::MakeProgramCode(false, d3d9::kProgramTransform, 0);
  EXPECT_EQ(ShaderCore::AddBuiltinVertexShader(code.data(), code.size()), 0);
  EXPECT_EQ(ShaderCore::AddBuiltinVertexShader(code.data(), code.size()), 1);
  // Makes the next shader creation fail. The refused add returns 0, which is also the first
  // shader's number, so the count of 2 is what shows that nothing was stored.
  d3d9::test::FailCall("CreateVertexShader");
  EXPECT_EQ(ShaderCore::AddBuiltinVertexShader(code.data(), code.size()), 0);
  EXPECT_EQ(ShaderCore::BuiltinVertexShaderCount(), 2);
  EXPECT_EQ(ShaderCore::GetBuiltinVertexShader(2), nullptr);
  EXPECT_EQ(ShaderCore::GetBuiltinVertexShader(-1), nullptr);

  d3d9::test::ClearCallLog();
  ShaderCore::SetVertexShaderByNumber(1);
  ShaderCore::SetVertexShaderByNumber(1);
  ShaderCore::SetVertexShader(ShaderCore::GetBuiltinVertexShader(1));
  ShaderCore::SetVertexShaderByNumber(0);
  // Four calls but two sends: shader 1 goes out once, its repeats by number and by pointer are
  // dropped, then shader 0 goes out. Both setters share one current shader.
  EXPECT_EQ(CountLogged("SetVertexShader("), 2);

  // A released shader is no longer current: whatever takes its place is sent.
  int number = 0;
  // Shader 0 is the current one here, so this release must also clear it from the shadow.
  ShaderCore::ReleaseBuiltinVertexShader(&number);
  EXPECT_EQ(number, 0);
  EXPECT_EQ(ShaderCore::GetBuiltinVertexShader(0), nullptr);
  d3d9::test::ClearCallLog();
  // Null differs from the forgotten shader's entry, so it must reach the device and not be taken
  // for a repeat.
  ShaderCore::SetVertexShader(nullptr);
  EXPECT_EQ(CountLogged("SetVertexShader(#0)"), 1);
  ShaderCore::ReleaseBuiltinVertexShaders();
  EXPECT_EQ(ShaderCore::BuiltinVertexShaderCount(), 0);
}

// No device is created in this test, so both calls must return without logging anything.
TEST_F(StateCacheTest, NothingHappensWithoutADevice) {
  EXPECT_EQ(ShaderCore::SetRenderState(d3d9::kRsCullMode, 1), 0);
  ShaderCore::ResetDeviceState();
  EXPECT_EQ(d3d9::test::CountCalls("SetRenderState"), 0);
}

}  // namespace
