#include "boot/startup/paint_device_link.h"

#include <gtest/gtest.h>

#include <vector>

#include "boot/startup/frame_link.h"
#include "framework/memory/memory_handler.h"
#include "paint/manager/paint_device.h"
#include "platform/d3d9/device.h"
#include "shadercore/device/device.h"
#include "shadercore/frame/frame_memory.h"

namespace {

TEST(PaintDeviceLink, TheReadBackGoesThroughASystemMemoryTextureOfTheDevice) {
  ShaderCore::test::Reset();
  ShaderCore::SetMainWindow(1);
  ASSERT_EQ(ShaderCore::CreateDevice(640, 480, 6), ShaderCore::kDeviceOk);
  // The render framework's start gives the shader core its frame memory.
  ASSERT_TRUE(ShaderCore::Start(1u << 20, MemoryHandler::GetDefaultTaggedAllocator()));
  StartFrameExecutionLink();
  InstallPaintDeviceLink();
  PaintManager::PaintDevice& device = PaintManager::GetPaintDevice();
  const int slot = device.CreateRenderTarget("PaintManager", 512, 512);
  ASSERT_GE(slot, 0);
  EXPECT_EQ(slot, device.CreateRenderTarget("PaintManager", 512, 512));
  device.SetRenderTarget(slot);
  EXPECT_EQ(slot, device.CurrentRenderTarget());

  std::vector<uint8_t> copy(512 * 512 * 4, 0xEE);
  // A device that cannot make the texture leaves the copy alone.
  platform::d3d9::test::FailCall("CreateTexture");
  EXPECT_FALSE(device.ReadBack(slot, copy.data(), 512, 512));
  EXPECT_EQ(0xEE, copy[0]);
  EXPECT_TRUE(device.ReadBack(slot, copy.data(), 512, 512));
  EXPECT_TRUE(device.ReadBack(slot, copy.data(), 512, 512));
  EXPECT_EQ(2u, PaintReadBacks());
  RemovePaintDeviceLink();
  EXPECT_NE(&device, &PaintManager::GetPaintDevice());
  StopFrameExecutionLink();
  ShaderCore::test::Reset();
}

}  // namespace
