// Fixture of the texture tests: the device stand-in with an adapter whose
// texture formats and texture memory a test picks, the call log on, and a
// check that every device object is gone afterwards; and the streaming
// system as the texture manager sees it, with "TGA" files that arrive,
// go and are replaced.
#ifndef ZANVIL_SHADERCORE_TEXTURES_TEXTURE_TESTUTIL_H_
#define ZANVIL_SHADERCORE_TEXTURES_TEXTURE_TESTUTIL_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/d3d9/device.h"
#include "shadercore/resources/resource_link.h"

class TextureDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Makes the device; formats empty: the stand-in's default texture formats.
  void MakeDevice(const std::vector<std::uint32_t>& formats = {}, std::uint64_t textureMemory = 512ull << 20);
  // Level `level` of the 2D device texture, row by row at its pitch.
  static std::vector<std::uint8_t> LevelRow(platform::d3d9::BaseTexture* texture, std::uint32_t level,
                                            std::uint32_t row, std::uint32_t bytes);
  static platform::d3d9::SurfaceDesc LevelDesc(platform::d3d9::BaseTexture* texture, std::uint32_t level);
};

class FakeTextureFiles : public ShaderCore::ResourceRegistry {
 public:
  void Attach(ShaderCore::ResourceListener* listener, const ShaderCore::ResourceKey& key) override;
  void Detach(ShaderCore::ResourceListener* listener) override;
  void Arrive(const std::string& name, std::vector<std::uint8_t> bytes);
  void Unload(const std::string& name);
  int attaches = 0;
  int detaches = 0;

 private:
  static std::string Fold(const std::string& name);
  std::map<std::string, std::vector<std::uint8_t>> files_;
  std::map<ShaderCore::ResourceListener*, std::string> listeners_;
  std::vector<std::vector<std::uint8_t>> old_;
};

#endif  // ZANVIL_SHADERCORE_TEXTURES_TEXTURE_TESTUTIL_H_
