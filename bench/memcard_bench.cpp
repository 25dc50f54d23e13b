// The save store's hot paths with the game's save image (header 244 bytes,
// body 8,058,880 bytes): the entry checksum alone, and a whole save (write,
// sync, rename) and load (read, verify, copy) through the store.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "services/memcard/memcard.h"

namespace {

namespace mc = Plim::MemCard;

// Drives the save store from a single thread: a request is started, RunToIdle calls Update until
// no operation is left, and the outcome arrives through SilentClient's callbacks. The checksum
// benchmark skips that machinery and hashes a body-sized buffer directly. The save and load
// benchmark works in a temporary folder of its own, which it removes after shutting the store
// down.
constexpr uint32_t kHeaderLength = 244;
constexpr uint32_t kBodyLength = 8058880;

std::vector<uint8_t> Image(size_t size) {
  std::vector<uint8_t> bytes(size);
  // Adding i >> 9 changes the pattern every 512 bytes; i * 131 alone would repeat every 256. Byte
  // 0 is 0, byte 1 is 131 and byte 512 is 0 + 1 = 1.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  return bytes;
}

class SilentClient : public mc::Client {
 public:
  void ShowMessage(const char16_t*, int32_t, const char16_t* const*) override {
    // Answers from inside the callback, so an operation that asks a question does not wait for a
    // player.
    mc::AnswerMessage(mc::kAnswerYes);
  }
  void ClearMessage() override {}
  void OnBootupCheckDone(int32_t, int32_t, int32_t, int32_t) override {}
  void OnSaveCheckDone(int32_t, int32_t) override {}
  void OnEntrySaved(const char*) override { ok = true; }
  int32_t OnLoadReady(const char*, uint32_t, uint32_t, void**, void**) override { return 1; }
  int32_t OnCheckLoadedData(const void*) override { return 0; }
  void OnEntryLoaded(const char*) override { ok = true; }
  void OnEntryDeleted(const char*) override {}
  void OnClearEntries() override {}
  void OnEntryFound(const mc::EntryInfo&) override {}
  void OnFindEntriesDone(int32_t) override {}
  void OnRetrying(int32_t) override {}
  void OnOperationFailed(int32_t, int32_t) override { ok = false; }
  void OnCardChecked(const mc::CardInfo&) override {}
  void OnSetAutosaveDone(int32_t, int32_t, int32_t) override {}
  void OnCardRemoved() override {}
  void OnSetMonitorDone(int32_t, int32_t) override {}
  void OnCardStatus(int32_t, int32_t) override {}
  void OnCardChanged(int32_t) override {}
  // Starts false, so a run in which no entry is ever reported saved or loaded also counts as
  // failed.
  bool ok = false;
};

// Returns only once Update reports kOpNone. The buffers given to Save or Load have to stay alive
// until then.
void RunToIdle() {
  while (mc::Update(0) != mc::kOpNone) {
  }
}

void BM_ChecksumGameImage(benchmark::State& state) {
  const std::vector<uint8_t> body = Image(kBodyLength);
  for (auto _ : state) benchmark::DoNotOptimize(mc::Checksum(body.data(), body.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBodyLength);
}
BENCHMARK(BM_ChecksumGameImage)->Unit(benchmark::kMillisecond);

void BM_SaveAndLoadGameImage(benchmark::State& state) {
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("memcard_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(root);
  SilentClient client;
  mc::Create(mc::Configuration{nullptr, nullptr, nullptr, nullptr}, &client, mc::Settings{});
  mc::SetRoot(root.c_str());
  mc::SetAutosave(true, "ZANVIL0");  // no overwrite question, no save notice
  mc::SetMonitor(1, mc::kBitLoadComplete);
  // Lets the setup requests finish before the first save is started.
  RunToIdle();

  const std::vector<uint8_t> header = Image(kHeaderLength), body = Image(kBodyLength);
  std::vector<uint8_t> header_in(kHeaderLength), body_in(kBodyLength);
  const mc::SaveInfo info{nullptr, u"bench", kHeaderLength, kBodyLength};
  for (auto _ : state) {
    mc::Save("ZANVIL0", header.data(), body.data(), &info);
    // The save has to be complete before the load of the same entry begins.
    RunToIdle();
    mc::Load("ZANVIL0", header_in.data(), kHeaderLength, body_in.data(), kBodyLength, u"bench");
    RunToIdle();
    if (!client.ok) state.SkipWithError("save or load failed");
  }
  // Each pass writes and reads the whole image, so it counts 2 * (244 + 8,058,880) = 16,118,248
  // bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * (kHeaderLength + kBodyLength));
  // The store is shut down before its folder is deleted and before client goes out of scope.
  mc::Destroy();
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_SaveAndLoadGameImage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
