// Reading a streamed sound out of the sound package through the engine's
// stream manager (resolver, I/O thread, overlapped reads and their
// completions) against plain pread of the same bytes in the same 128 KiB
// steps. The package holds one 8 MiB streamed file. Wall time, since the
// stream manager does its work on its own I/O thread.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "media/audio/audio_manager.h"
#include "platform/soundkit/sound_kit.h"
#include "tools/soundpack/soundpack_writer.h"

namespace {

namespace fs = std::filesystem;
namespace sk = platform::soundkit;

constexpr uint32_t kBytes = 8u << 20;

struct Fixture {
  fs::path dir;
  fs::path package;
  uint64_t start = 0;
  Fixture() {
    dir = fs::temp_directory_path() / ("zanvil-audio-bench-" + std::to_string(getpid()));
    fs::create_directories(dir / "SOUND");
    soundpack::PackageSpec spec;
    spec.blockSize = 2048;
    soundpack::PackedFile file;
    file.fileId = 1;
    file.data.resize(kBytes);
    for (uint32_t i = 0; i < kBytes; ++i) file.data[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
    spec.streams.push_back(file);
    const std::vector<uint8_t> bytes = soundpack::BuildPackage(spec);
    start = bytes.size() - kBytes;
    package = dir / "SOUND" / "Zanvil.pck";
    std::ofstream(package, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    fs::current_path(dir);
    AudioManager::Init();
  }
  ~Fixture() {
    AudioManager::Term();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Fixture& Get() {
  static Fixture fixture;
  return fixture;
}

void BM_PackageReadThroughStreamManager(benchmark::State& state) {
  Get();
  sk::FileSystemFlags flags;
  flags.codecId = 4;
  std::vector<uint8_t> bytes;
  for (auto _ : state) {
    if (sk::ReadFile(1u, flags, &bytes) != sk::kSuccess) state.SkipWithError("package read failed");
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(BM_PackageReadThroughStreamManager)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PreadSameBytes(benchmark::State& state) {
  Fixture& f = Get();
  const int fd = open(f.package.c_str(), O_RDONLY);
  std::vector<uint8_t> bytes(kBytes);
  std::vector<uint8_t> buffer(0x20000);
  for (auto _ : state) {
    for (uint32_t done = 0; done < kBytes; done += 0x20000) {
      const ssize_t n = pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(f.start + done));
      if (n <= 0) state.SkipWithError("pread failed");
      std::copy(buffer.begin(), buffer.begin() + std::min<ssize_t>(n, kBytes - done), bytes.begin() + done);
    }
    benchmark::DoNotOptimize(bytes.data());
  }
  close(fd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(BM_PreadSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
