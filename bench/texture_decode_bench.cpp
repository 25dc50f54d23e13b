// Texture decoding speed: DXT1 and DXT5 levels decoded by the shader core
// against the reference block decoder on the same blocks, and an R5G6B5
// upload converted to A8R8G8B8 against a plain copy of the same bytes.
// Throughput is counted in source bytes.
#include <benchmark/benchmark.h>
#include <squish.h>

#include <cstring>
#include <vector>

#include "platform/d3d9/device.h"
#include "shadercore/device/device.h"
#include "shadercore/textures/texture_upload.h"

namespace d3d9 = platform::d3d9;

namespace {

// Measures two pairs of routines on equal input: DecodeCompressedLevel beside squish's decoder,
// and a TextureBlock upload beside memcpy. Blocks builds the same compressed image for both
// decoders before timing starts. The conversion benchmark needs MakeConvertingDevice to run first,
// while the copy uses no device. Both members of a pair count the same source size, so their rates
// compare directly.
constexpr int kSize = 512;

std::vector<std::uint8_t> Blocks(int flags) {
  std::vector<std::uint8_t> rgba(kSize * kSize * 4);
  // Multiplying and keeping bits 24 to 31 gives repeatable, noise-like bytes: indices 0, 1 and 2
  // yield 0, 158 and 60.
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
  // Storage is 8 bytes per 4x4 block for DXT1 and 16 for DXT5, so 512 by 512 takes 131,072 or
  // 262,144 bytes.
  std::vector<std::uint8_t> blocks(
      static_cast<std::size_t>(squish::GetStorageRequirements(kSize, kSize, flags)));
  squish::CompressImage(rgba.data(), kSize, kSize, blocks.data(), flags | squish::kColourRangeFit);
  return blocks;
}

void BM_DecodeOurs(benchmark::State& state) {
  const bool dxt5 = state.range(0) == 5;
  std::vector<std::uint8_t> blocks = Blocks(dxt5 ? squish::kDxt5 : squish::kDxt1);
  // Output here is 16 bits a pixel, 512 KB in all, while the reference writes 1 MB of RGBA; the
  // reported rate does not show this difference.
  std::vector<std::uint16_t> out(kSize * kSize);
  for (auto _ : state) {
    ShaderCore::DecodeCompressedLevel(dxt5 ? d3d9::kFormatDxt5 : d3d9::kFormatDxt1, blocks.data(), out.data(),
                                      kSize, kSize);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * blocks.size()));
}
BENCHMARK(BM_DecodeOurs)->Arg(1)->Arg(5);

void BM_DecodeReference(benchmark::State& state) {
  const int flags = state.range(0) == 5 ? squish::kDxt5 : squish::kDxt1;
  std::vector<std::uint8_t> blocks = Blocks(flags);
  std::vector<std::uint8_t> out(kSize * kSize * 4);
  for (auto _ : state) {
    squish::DecompressImage(out.data(), kSize, kSize, blocks.data(), flags);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * blocks.size()));
}
BENCHMARK(BM_DecodeReference)->Arg(1)->Arg(5);

// A device whose adapter has no R5G6B5 textures, so uploads convert.
void MakeConvertingDevice() {
  ShaderCore::test::Reset();
  d3d9::test::AdapterConfig adapter = d3d9::test::DefaultAdapter();
  adapter.texture_formats = {d3d9::kFormatA8R8G8B8};
  d3d9::test::SetAdapters({adapter});
  ShaderCore::SetMainWindow(1);
  ShaderCore::CreateDevice(640, 480, 6);
}

void BM_Convert565To8888(benchmark::State& state) {
  MakeConvertingDevice();
  std::vector<std::uint16_t> source(kSize * kSize, 0x7BEF);
  for (auto _ : state) {
    // The block is set up and destroyed inside the timed loop, so the rate covers creation and
    // teardown as well as the pixel conversion.
    ShaderCore::TextureBlock block;
    block.Setup(23, kSize, kSize, source.data(), 0, nullptr, 0, 1);
    ShaderCore::DestroyTextureBlock(&block);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size() * 2));
  ShaderCore::test::Reset();
}
BENCHMARK(BM_Convert565To8888);

void BM_CopySameBytes(benchmark::State& state) {
  std::vector<std::uint16_t> source(kSize * kSize, 0x7BEF), target(kSize * kSize);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), source.size() * 2);
    benchmark::DoNotOptimize(target.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size() * 2));
}
BENCHMARK(BM_CopySameBytes);

}  // namespace

BENCHMARK_MAIN();
