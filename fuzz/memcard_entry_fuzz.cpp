// Feeds arbitrary bytes to the save store's entry reader as an entry file and
// loads it in each of the four ways the game can: both buffers, header only,
// body only, and buffers supplied by the client on request.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_quiet.h"
#include "services/memcard/memcard.h"

namespace {

namespace mc = Plim::MemCard;

// Each input becomes the one file the store will open, and DecodeEntryHeader also parses it
// separately as a reference. Load then starts a read in each mode, and repeated Update calls carry
// it on while QuietClient answers the callbacks. A load counts only once OnEntryLoaded has set the
// loaded flag; the parts delivered are then compared with the raw input. The harness is static, so
// the store, its root folder and the client's buffers outlive a single input, and the flag must be
// cleared before each load.
constexpr uint32_t kHeaderCapacity = 244;
constexpr uint32_t kBodyCapacity = 4096;

class QuietClient : public mc::Client {
 public:
  // Answers at once, so a load that stops to ask something can go on within the Update loop.
  void ShowMessage(const char16_t*, int32_t, const char16_t* const*) override { mc::AnswerMessage(1); }
  void ClearMessage() override {}
  void OnBootupCheckDone(int32_t, int32_t, int32_t, int32_t) override {}
  void OnSaveCheckDone(int32_t, int32_t) override {}
  void OnEntrySaved(const char*) override {}
  int32_t OnLoadReady(const char*, uint32_t header_length, uint32_t body_length, void** header,
                      void** body) override {
    // Lengths come from the entry, while the buffers are fixed. A 244-byte header with a 4096-byte
    // body is accepted; one byte more in either returns 1 before any pointer is handed out.
    if (header_length > kHeaderCapacity || body_length > kBodyCapacity) return 1;
    *header = header_buffer.data();
    *body = body_buffer.data();
    return 0;
  }
  int32_t OnCheckLoadedData(const void*) override { return 0; }
  void OnEntryLoaded(const char*) override { loaded = true; }
  void OnEntryDeleted(const char*) override {}
  void OnClearEntries() override {}
  void OnEntryFound(const mc::EntryInfo&) override {}
  void OnFindEntriesDone(int32_t) override {}
  void OnRetrying(int32_t) override {}
  void OnOperationFailed(int32_t, int32_t) override {}
  void OnCardChecked(const mc::CardInfo&) override {}
  void OnSetAutosaveDone(int32_t, int32_t, int32_t) override {}
  void OnCardRemoved() override {}
  void OnSetMonitorDone(int32_t, int32_t) override {}
  void OnCardStatus(int32_t, int32_t) override {}
  void OnCardChanged(int32_t) override {}

  std::vector<uint8_t> header_buffer = std::vector<uint8_t>(kHeaderCapacity);
  std::vector<uint8_t> body_buffer = std::vector<uint8_t>(kBodyCapacity);
  bool loaded = false;
};

struct Harness {
  Harness() {
    root = std::filesystem::temp_directory_path() / ("memcard_entry_fuzz_" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "E");
    mc::Create(mc::Configuration{nullptr, nullptr, nullptr, nullptr}, &client, mc::Settings{});
    mc::SetRoot(root.c_str());
  }
  ~Harness() {
    // The store holds a pointer to the client member, so it is shut down while that member still
    // exists.
    mc::Destroy();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  std::filesystem::path root;
  QuietClient client;
};

// A successful load must hand over exactly the bytes the header vouches for.
void CheckLoaded(const uint8_t* data, size_t size, const uint8_t* out, uint32_t length, size_t offset,
                 uint32_t checksum) {
  // The range test comes first and also keeps the loop below from reading past the input.
  if (offset + length > size || mc::Checksum(out, length) != checksum) std::abort();
  for (uint32_t i = 0; i < length; ++i) {
    if (out[i] != data[offset + i]) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZanvilFuzzQuiet();
  static Harness harness;
  const std::filesystem::path file = harness.root / "E" / "E";
  if (std::FILE* out = std::fopen(file.c_str(), "wb")) {
    if (size != 0) std::fwrite(data, 1, size, out);
    std::fclose(out);
  }
  mc::EntryHeader header{};
  // The size test short-circuits, so the decoder never sees fewer bytes than a full header.
  const bool header_ok = size >= mc::kEntryHeaderSize && mc::DecodeEntryHeader(data, size, &header);

  for (int mode = 0; mode < 4; ++mode) {
    QuietClient& client = harness.client;
    client.loaded = false;
    std::vector<uint8_t> header_out(kHeaderCapacity), body_out(kBodyCapacity);
    // Mode 3 makes both flags false: Load gets two null pointers and the data is looked for in the
    // client's buffers.
    const bool want_header = mode == 0 || mode == 1;
    const bool want_body = mode == 0 || mode == 2;
    mc::Load("E", want_header ? header_out.data() : nullptr, kHeaderCapacity,
             want_body ? body_out.data() : nullptr, kBodyCapacity, u"fuzz");
    // Bounded, so an operation that never goes idle cannot hang the run.
    for (int i = 0; i < 16 && mc::Update(0) != mc::kOpNone; ++i) {
    }
    if (!client.loaded) continue;
    if (!header_ok) std::abort();
    const uint8_t* header_data = mode == 3 ? client.header_buffer.data() : header_out.data();
    const uint8_t* body = mode == 3 ? client.body_buffer.data() : body_out.data();
    if (mode != 2 && header.header_length != 0) {
      CheckLoaded(data, size, header_data, header.header_length, mc::kEntryHeaderSize,
                  header.header_checksum);
    }
    if (mode != 1 && header.body_length != 0) {
      // The body directly follows the header: a header_length of 244 puts it at kEntryHeaderSize +
      // 244.
      CheckLoaded(data, size, body, header.body_length, mc::kEntryHeaderSize + header.header_length,
                  header.body_checksum);
    }
  }
  return 0;
}
