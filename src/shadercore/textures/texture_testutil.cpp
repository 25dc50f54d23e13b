#include "shadercore/textures/texture_testutil.h"

#include <cctype>

#include "shadercore/device/device.h"

namespace d3d9 = platform::d3d9;

void TextureDeviceTest::SetUp() {
  ShaderCore::test::Reset();
  d3d9::test::SetLogging(true);
}

// Reset drops the device first, so any object still counted afterwards is one that the tested code
// failed to release.
void TextureDeviceTest::TearDown() {
  ShaderCore::test::Reset();
  EXPECT_EQ(d3d9::test::LiveObjects(), 0);
}

void TextureDeviceTest::MakeDevice(const std::vector<std::uint32_t>& formats, std::uint64_t textureMemory) {
  d3d9::test::AdapterConfig adapter = d3d9::test::DefaultAdapter();
  if (!formats.empty()) adapter.texture_formats = formats;
  adapter.texture_memory = textureMemory;
  d3d9::test::SetAdapters({adapter});
  ShaderCore::SetMainWindow(1);
  ASSERT_EQ(ShaderCore::CreateDevice(640, 480, 6), ShaderCore::kDeviceOk);
  // Cleared last, so that a test sees its own device calls in the log and not those of the set-up.
  d3d9::test::ClearCallLog();
}

d3d9::SurfaceDesc TextureDeviceTest::LevelDesc(d3d9::BaseTexture* texture, std::uint32_t level) {
  d3d9::Surface* surface = nullptr;
  auto* t = static_cast<d3d9::Texture*>(texture);
  if (t == nullptr || t->GetSurfaceLevel(level, &surface) != d3d9::kOk) return {};
  d3d9::SurfaceDesc desc = surface->GetDesc();
  // GetSurfaceLevel hands out a reference; keeping it would make the object count in TearDown
  // fail.
  surface->Release();
  return desc;
}

std::vector<std::uint8_t> TextureDeviceTest::LevelRow(d3d9::BaseTexture* texture, std::uint32_t level,
                                                      std::uint32_t row, std::uint32_t bytes) {
  d3d9::Surface* surface = nullptr;
  auto* t = static_cast<d3d9::Texture*>(texture);
  if (t == nullptr || t->GetSurfaceLevel(level, &surface) != d3d9::kOk) return {};
  // Rows lie `pitch` bytes apart, which may be more than the texels need. Neither `row` nor
  // `bytes` is checked against the surface.
  const std::uint8_t* at = surface->Bits() + static_cast<std::size_t>(surface->Pitch()) * row;
  std::vector<std::uint8_t> out(at, at + bytes);
  surface->Release();
  return out;
}

std::string FakeTextureFiles::Fold(const std::string& name) {
  char base[ShaderCore::kMaxBaseName + 1];
  std::string s = ShaderCore::GetBaseName(name.c_str(), base);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void FakeTextureFiles::Attach(ShaderCore::ResourceListener* listener, const ShaderCore::ResourceKey& key) {
  EXPECT_STREQ(key.type, "TGA");
  // The listener is recorded before the file is delivered. A file that is already there reaches it
  // before Attach returns.
  listeners_[listener] = Fold(key.name);
  ++attaches;
  auto it = files_.find(Fold(key.name));
  if (it != files_.end())
    listener->OnLoaded(it->second.data(), static_cast<std::uint32_t>(it->second.size()));
}

void FakeTextureFiles::Detach(ShaderCore::ResourceListener* listener) {
  auto it = listeners_.find(listener);
  ASSERT_NE(it, listeners_.end());
  auto file = files_.find(it->second);
  // A listener whose file is present hears that it goes before it is forgotten; one still waiting
  // for its file is dropped silently.
  if (file != files_.end())
    listener->OnUnloaded(file->second.data(), static_cast<std::uint32_t>(file->second.size()));
  listeners_.erase(it);
  ++detaches;
}

void FakeTextureFiles::Arrive(const std::string& name, std::vector<std::uint8_t> bytes) {
  auto& data = files_[Fold(name)];
  bool replaced = !data.empty();
  // Listeners may still point into the old bytes, as TextureBlock::pixels does, so the vector is
  // moved aside instead of freed. Moving it keeps its buffer at the same address.
  old_.push_back(std::move(data));
  data = std::move(bytes);
  for (auto& [listener, bound] : listeners_) {
    if (bound != Fold(name)) continue;
    auto size = static_cast<std::uint32_t>(data.size());
    if (replaced) {
      listener->OnRebound(data.data(), size);
    } else {
      listener->OnLoaded(data.data(), size);
    }
  }
}

void FakeTextureFiles::Unload(const std::string& name) {
  auto file = files_.find(Fold(name));
  if (file == files_.end()) return;
  for (auto& [listener, bound] : listeners_) {
    if (bound == Fold(name))
      listener->OnUnloaded(file->second.data(), static_cast<std::uint32_t>(file->second.size()));
  }
  // The bytes outlive the file for the same reason as in Arrive.
  old_.push_back(std::move(file->second));
  files_.erase(file);
}
