// Level storage against one 40 ms update: saving and restoring a level of
// 384 placed objects (capture, records and the level slot; clearing and
// rebuilding every object), packing and unpacking a shared creation, and
// the back-plane encode of a 512 x 512 backdrop. The counter
// "budget_share" is each operation's part of the update. Floors: a copy of
// one level slot, and a copy plus word swap of one container. The encode's
// peer is libjpeg encoding the same pixels in one go, as `cjpeg -quality 99`
// does with the PPM the benchmark leaves in the temporary folder.
#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "framework/memory/zanvil_memory_map.h"
#include "gameplay/levelstore/level_storage.h"
#include "objects/physics_plugin/testing/physics_scene.h"
#include "objects/physics_plugin/testing/test_entries.h"

namespace {

// Times the storage operations on one Level that is built on first use and shared by the
// benchmarks that call TheLevel, so what one leaves in the storage or its host is still there for
// the next. Each of these repeats a single operation and then passes its state to Share, which
// turns the run into a fraction of the update. The two floor benchmarks touch only their own
// vectors, and the libjpeg peer works on the same generated texels as the back-plane encode.
constexpr double kUpdateSeconds = 0.040;

const std::string kDictionary = std::string(gob::kGroundEntry) + gob::kCrateEntry;

struct Level {
  Level() {
    ZanvilMemoryStartupHook();
    scene = new gob::PhysicsScene(kDictionary);
    host.level = 0x1234;
    storage.SetHost(&host);
    storage.Init();
    // Restoring clears the placed objects, so this has to come before the crates are created.
    storage.RestoreLevel();
    // The crates run from x = -38 to 38.6 in steps of 0.2, with heights cycling through 1 to 7.
    for (int i = 0; i < 384; ++i)
      scene->Create("Crate", nullptr, -38.0f + 0.2f * i, 1.0f + (i % 7), gob::kFlagPlacedByPlayer);
    for (int i = 0; i < 3; ++i) gob::GameObjectManager::Get().Update();
  }
  struct Host : LevelStorageHost {
    uint32_t LevelNameHash() override { return level; }
    uint32_t level = 0;
  } host;
  LevelStorage storage;
  gob::PhysicsScene* scene;
};

Level& TheLevel() {
  // Built once and never deleted, so no teardown of the scene or storage runs at exit.
  static Level* level = new Level();
  return *level;
}

// The rate divides iterations times 0.040 by the elapsed seconds, and kInvert flips the result.
// For example, 100 iterations in 0.2 s give 4 / 0.2 = 20, inverted to 0.05, or 5% of an update.
void Share(benchmark::State& state) {
  // Seconds per operation over the seconds of one update.
  state.counters["budget_share"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kUpdateSeconds,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_SaveLevel(benchmark::State& state) {
  Level& level = TheLevel();
  for (auto _ : state) {
    // Marked inside the loop so that each save starts from a changed level.
    level.storage.MarkLevelChanged();
    level.storage.SaveCurrent();
    benchmark::DoNotOptimize(level.storage.image()[kLevelSlotsOffset]);
  }
  Share(state);
}
BENCHMARK(BM_SaveLevel)->Unit(benchmark::kMillisecond);

void BM_RestoreLevel(benchmark::State& state) {
  Level& level = TheLevel();
  // The constructor places the crates after its restore and does not save them, so this save puts
  // them in the slot even when a filter runs this benchmark alone.
  level.storage.MarkLevelChanged();
  level.storage.SaveCurrent();
  for (auto _ : state) level.storage.RestoreLevel();
  Share(state);
}
BENCHMARK(BM_RestoreLevel)->Unit(benchmark::kMillisecond);

void BM_SlotCopyFloor(benchmark::State& state) {
  // Both vectors are filled on construction, so their memory has been written before timing
  // starts.
  std::vector<uint8_t> from(kSlotSize, 1), to(kSlotSize);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kSlotSize);
    benchmark::DoNotOptimize(to.data());
  }
  Share(state);
}
BENCHMARK(BM_SlotCopyFloor)->Unit(benchmark::kMillisecond);

void BM_PackContainer(benchmark::State& state) {
  Level& level = TheLevel();
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  for (auto _ : state) {
    level.storage.PackForUpload(datamodel::SnapshotProfile{}, &data, &size);
    benchmark::DoNotOptimize(data);
  }
  Share(state);
}
BENCHMARK(BM_PackContainer)->Unit(benchmark::kMillisecond);

void BM_UnpackContainer(benchmark::State& state) {
  Level& level = TheLevel();
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  level.storage.PackForUpload(datamodel::SnapshotProfile{}, &data, &size);
  // A private copy, so the input stays the same whatever the storage later does with its own
  // buffers.
  const std::vector<uint8_t> container(data, data + size);
  for (auto _ : state) {
    // Refills the buffer that UnpackContent reads, so each pass starts from identical packed
    // bytes. This copy is part of the measured time.
    std::memcpy(level.storage.temp_buffer(), container.data(), size);
    benchmark::DoNotOptimize(level.storage.UnpackContent(size, false));
  }
  Share(state);
}
BENCHMARK(BM_UnpackContainer)->Unit(benchmark::kMillisecond);

void BM_ContainerSwapFloor(benchmark::State& state) {
  std::vector<uint32_t> from(kContainerSize / 4, 0x01020304), to(kContainerSize / 4);
  for (auto _ : state) {
    for (size_t i = 0; i < from.size(); ++i) to[i] = __builtin_bswap32(from[i]);
    benchmark::DoNotOptimize(to.data());
  }
  Share(state);
}
BENCHMARK(BM_ContainerSwapFloor)->Unit(benchmark::kMillisecond);

std::vector<uint32_t> Backdrop() {
  // Soft shapes with some grain, like a painted backdrop.
  std::vector<uint32_t> texels(512 * 512);
  // The fixed seed gives both encoders the same grain.
  std::mt19937 random(5);
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 512; ++x) {
      const uint32_t g = random() & 15;
      // Red and green wrap at 8 bits: x = 511 with g = 15 gives 255 + 15 = 270, stored as 14. Blue
      // needs no mask, since (511 + 511) / 4 is 255.
      texels[y * 512 + x] =
          0xFF000000u | ((x / 2 + g) & 0xFF) << 16 | ((y / 2 + g) & 0xFF) << 8 | ((x + y) / 4);
    }
  return texels;
}

void BM_BackPlaneEncode(benchmark::State& state) {
  Level& level = TheLevel();
  level.host.back_plane_size = 512;
  level.host.back_plane = Backdrop();
  // This setting and the host's back plane stay on the shared Level after the benchmark ends.
  level.storage.SetForcedSave(true);
  for (auto _ : state) {
    level.storage.MarkBackdropChanged();
    // One encode is spread over several calls, and true marks its end. An iteration is therefore
    // the sum of all the steps, not the cost of one.
    while (!level.storage.RunSaveTask()) {
    }
  }
  Share(state);
}
BENCHMARK(BM_BackPlaneEncode)->Unit(benchmark::kMillisecond);

void BM_LibjpegPeer(benchmark::State& state) {
  const std::vector<uint32_t> texels = Backdrop();
  std::vector<uint8_t> rgb(512 * 512 * 3);
  for (size_t i = 0; i < texels.size(); ++i) {
    rgb[3 * i] = texels[i] >> 16 & 0xFF, rgb[3 * i + 1] = texels[i] >> 8 & 0xFF,
            rgb[3 * i + 2] = texels[i] & 0xFF;
  }
  const std::string ppm = "/tmp/zanvil_backdrop_512.ppm";
  // If the file cannot be opened the timing still runs, because it reads the pixels from rgb.
  if (FILE* f = std::fopen(ppm.c_str(), "wb")) {
    std::fprintf(f, "P6\n512 512\n255\n");
    std::fwrite(rgb.data(), 1, rgb.size(), f);
    std::fclose(f);
  }
  for (auto _ : state) {
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    // A null buffer makes jpeg_mem_dest allocate and grow one itself; the caller then owns it.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = 512;
    info.image_height = 512;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that is set first, and the quality is set
    // afterwards so the defaults do not overwrite it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 99, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < 512) {
      // jpeg_write_scanlines advances next_scanline, which selects the next row of 1536 bytes.
      JSAMPROW row = &rgb[info.next_scanline * 512 * 3];
      jpeg_write_scanlines(&info, &row, 1);
    }
    // The final size and buffer pointer are stored here, so both are read only after this call.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    benchmark::DoNotOptimize(size);
    std::free(out);
  }
  Share(state);
}
BENCHMARK(BM_LibjpegPeer)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
