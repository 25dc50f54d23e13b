// Archive reading against plain files, and member open latency.
//
// At start a temporary folder gets an archive of mixed member sizes and the
// same bytes as plain files. ZANVIL_ARCHIVE_BENCH_MB sets the total size
// (default 32; the full measurement uses 256). The open-latency cases use a
// separate archive of 50,000 entries. The yardstick of the read rate is the
// page cache: the same archive file read whole with read(2) in the same run.
// Run it with the threads on two processors (taskset -c 4-5: the caller and
// the drive's worker, which reads the members' bytes; member opens and
// closes are answered on the caller) and on one (taskset -c 5): on one
// processor every read costs two thread switches, and a stall shows in
// worst_us.
// The folder is removed at exit, and also when the run is interrupted
// (SIGINT, SIGTERM, SIGHUP).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/peer_ratio.h"
#include "services/fs/big_archive.h"
#include "services/fs/file_system.h"
#include "tools/bigpack/big_writer.h"

namespace {

namespace fs = std::filesystem;
using qn::core::BigArchive;
using qn::core::BigHandler;
using qn::core::kWaitForever;
using qn::core::filesystem::File;
using qn::core::filesystem::Manager;
using qn::core::filesystem::Request;

// The folder a signal must remove; set while the fixture exists.
char g_folder[4096];

void RemoveFolderAndExit(int signal_number) {
  std::error_code error;
  if (g_folder[0] != 0) fs::remove_all(g_folder, error);
  _exit(128 + signal_number);
}

struct Fixture {
  fs::path folder;
  std::vector<std::string> names;
  uint64_t totalBytes = 0;
  std::vector<std::string> manyNames;  // of the 50,000-entry archive
  Manager* manager = nullptr;
  BigHandler big;
  BigArchive* mixed = nullptr;
  BigArchive* many = nullptr;

  Fixture() {
    std::random_device device;
    folder = fs::temp_directory_path() / ("zanvil_archive_bench_" + std::to_string(device()));
    std::snprintf(g_folder, sizeof(g_folder), "%s", folder.c_str());
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) signal(signal_number, RemoveFolderAndExit);
    fs::create_directories(folder / "plain");
    const char* mb = std::getenv("ZANVIL_ARCHIVE_BENCH_MB");
    const uint64_t target = (mb != nullptr ? std::strtoull(mb, nullptr, 10) : 32) << 20;

    std::mt19937 random(7);
    std::vector<bigpack::Member> members;
    while (totalBytes < target) {
      const uint32_t pick = random() % 100;
      size_t size = pick < 70   ? 1024 + random() % (15 * 1024)           // small
                    : pick < 95 ? 16 * 1024 + random() % (240 * 1024)     // medium
                                : 256 * 1024 + random() % (3840 * 1024);  // large
      size = std::min<uint64_t>(size, target - totalBytes + 1024);
      bigpack::Member member;
      member.name = "member" + std::to_string(members.size()) + ".bin";
      member.data.resize(size);
      for (size_t i = 0; i < size; i += 64) member.data[i] = static_cast<uint8_t>(random());
      std::ofstream(folder / "plain" / member.name, std::ios::binary)
          .write(reinterpret_cast<const char*>(member.data.data()), static_cast<std::streamsize>(size));
      totalBytes += size;
      names.push_back(member.name);
      members.push_back(std::move(member));
    }
    Write("mixed.big", bigpack::BuildArchive(members, bigpack::Options()));
    members.clear();

    std::vector<bigpack::Member> small(50000);
    for (size_t i = 0; i < small.size(); ++i) {
      small[i].name = "levels/objects/entry_" + std::to_string(i) + ".dat";
      small[i].data.assign(16, static_cast<uint8_t>(i));
      manyNames.push_back(small[i].name);
    }
    Write("many.big", bigpack::BuildArchive(small, bigpack::Options()));
    // The fresh files' dirty pages would otherwise be written back while the
    // first benchmarks run, and slow those alone.
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      if (!it->is_regular_file(error)) continue;
      const int fd = open(it->path().c_str(), O_RDONLY);
      if (fd < 0) continue;
      fdatasync(fd);
      close(fd);
    }

    manager = Manager::Init(qn::core::filesystem::ManagerParameters());
    manager->AddDevice(&big, 1);
    mixed = big.AddArchiveFromFile(("C:" + (folder / "mixed.big").string()).c_str());
    many = big.AddArchiveFromFile(("C:" + (folder / "many.big").string()).c_str());
  }
  ~Fixture() {
    big.RemoveArchive(mixed);
    big.RemoveArchive(many);
    manager->RemoveDevice(manager->FindQueue(&big));
    Manager::Destroy();
    std::error_code error;
    fs::remove_all(folder, error);
    g_folder[0] = 0;
  }
  void Write(const char* name, const std::vector<uint8_t>& bytes) {
    std::ofstream(folder / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
};

Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

// Opens, reads whole and closes one file through the file system. The
// buffer only grows, so that (as for the page-cache read) no filling of
// fresh memory is timed with the reads.
uint64_t ReadThrough(Manager* manager, const std::string& path, std::vector<uint8_t>* buffer) {
  Request request;
  manager->Open(path.c_str(), 0, nullptr, 0, nullptr, &request);
  File* file = manager->GetFile(&request);
  if (file == nullptr) return 0;
  if (buffer->size() < file->size) buffer->resize(static_cast<size_t>(file->size));
  manager->Read(&request, file, buffer->data(), 0, file->size, nullptr, nullptr, 0);
  const uint64_t got = manager->GetBytesTransferred(&request);
  manager->Close(&request, file, nullptr, nullptr, 0);
  manager->Wait(kWaitForever, &request);
  return got;
}

void BM_ReadAllMembersOfArchive(benchmark::State& state) {
  Fixture& f = TheFixture();
  std::vector<uint8_t> buffer;
  for (auto _ : state) {
    uint64_t bytes = 0;
    for (const std::string& name : f.names) bytes += ReadThrough(f.manager, "big:" + name, &buffer);
    if (bytes != f.totalBytes) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.totalBytes));
  state.counters["members"] = static_cast<double>(f.names.size());
}
BENCHMARK(BM_ReadAllMembersOfArchive)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same walk with each member's three requests timed apart, so that a
// slow phase shows: open (Open + GetFile), read (Read + GetBytesTransferred)
// and close (Close + Wait), in microseconds per member.
void BM_ReadAllMembersByPhase(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  Fixture& f = TheFixture();
  std::vector<uint8_t> buffer;
  Clock::duration open{}, read{}, close{};
  uint64_t members = 0;
  for (auto _ : state) {
    uint64_t bytes = 0;
    for (const std::string& name : f.names) {
      const std::string path = "big:" + name;
      Request request;
      const auto t0 = Clock::now();
      f.manager->Open(path.c_str(), 0, nullptr, 0, nullptr, &request);
      File* file = f.manager->GetFile(&request);
      const auto t1 = Clock::now();
      if (file == nullptr) break;
      if (buffer.size() < file->size) buffer.resize(static_cast<size_t>(file->size));
      f.manager->Read(&request, file, buffer.data(), 0, file->size, nullptr, nullptr, 0);
      bytes += f.manager->GetBytesTransferred(&request);
      const auto t2 = Clock::now();
      f.manager->Close(&request, file, nullptr, nullptr, 0);
      f.manager->Wait(kWaitForever, &request);
      const auto t3 = Clock::now();
      open += t1 - t0;
      read += t2 - t1;
      close += t3 - t2;
      ++members;
    }
    if (bytes != f.totalBytes) state.SkipWithError("short read");
  }
  auto perMember = [members](Clock::duration d) {
    return members == 0 ? 0.0
                        : std::chrono::duration<double, std::micro>(d).count() / static_cast<double>(members);
  };
  state.counters["open_us"] = perMember(open);
  state.counters["read_us"] = perMember(read);
  state.counters["close_us"] = perMember(close);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.totalBytes));
}
BENCHMARK(BM_ReadAllMembersByPhase)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadAllPlainFiles(benchmark::State& state) {
  Fixture& f = TheFixture();
  std::vector<uint8_t> buffer;
  const std::string prefix = "C:" + (f.folder / "plain").string() + "/";
  for (auto _ : state) {
    uint64_t bytes = 0;
    for (const std::string& name : f.names) bytes += ReadThrough(f.manager, prefix + name, &buffer);
    if (bytes != f.totalBytes) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.totalBytes));
}
BENCHMARK(BM_ReadAllPlainFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same plain files with the C library alone: the floor of the two above.
void BM_ReadAllPlainFilesDirect(benchmark::State& state) {
  Fixture& f = TheFixture();
  std::vector<uint8_t> buffer;
  for (auto _ : state) {
    uint64_t bytes = 0;
    for (const std::string& name : f.names) {
      std::FILE* file = std::fopen((f.folder / "plain" / name).c_str(), "rb");
      std::fseek(file, 0, SEEK_END);
      buffer.resize(static_cast<size_t>(std::ftell(file)));
      std::fseek(file, 0, SEEK_SET);
      bytes += std::fread(buffer.data(), 1, buffer.size(), file);
      std::fclose(file);
    }
    if (bytes != f.totalBytes) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.totalBytes));
}
BENCHMARK(BM_ReadAllPlainFilesDirect)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each member read with pread(2) from the archive file on this thread: the
// floor of BM_ReadAllMembersOfArchive (the same system calls and copies,
// without the requests).
void BM_PreadMembersDirect(benchmark::State& state) {
  Fixture& f = TheFixture();
  const int fd = open((f.folder / "mixed.big").c_str(), O_RDONLY);
  std::vector<std::pair<uint64_t, uint64_t>> places;
  for (const std::string& name : f.names) {
    const qn::core::BigEntry* entry = f.mixed->directory.Find(name);
    if (entry != nullptr) places.emplace_back(entry->offset, entry->size);
  }
  std::vector<uint8_t> buffer;
  for (auto _ : state) {
    uint64_t bytes = 0;
    for (const auto& [offset, size] : places) {
      if (buffer.size() < size) buffer.resize(static_cast<size_t>(size));
      const ssize_t got = pread(fd, buffer.data(), static_cast<size_t>(size), static_cast<off_t>(offset));
      bytes += got > 0 ? static_cast<uint64_t>(got) : 0;
    }
    if (bytes != f.totalBytes) state.SkipWithError("short read");
  }
  if (fd >= 0) close(fd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.totalBytes));
}
BENCHMARK(BM_PreadMembersDirect)->Unit(benchmark::kMillisecond)->UseRealTime();

// The page-cache rate: the whole archive file in one read(2).
void BM_PageCacheReadOfArchive(benchmark::State& state) {
  Fixture& f = TheFixture();
  const std::string path = (f.folder / "mixed.big").string();
  std::vector<uint8_t> buffer(static_cast<size_t>(fs::file_size(path)));
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_RDONLY);
    size_t got = 0;
    while (fd >= 0 && got < buffer.size()) {
      const ssize_t n = read(fd, buffer.data() + got, buffer.size() - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (fd >= 0) close(fd);
    if (got != buffer.size()) state.SkipWithError("short read");
  }
  // The members' bytes, so that the two rates compare the same payload.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.totalBytes));
}
BENCHMARK(BM_PageCacheReadOfArchive)->Unit(benchmark::kMillisecond)->UseRealTime();

// Device-level open and close of one member of the 50,000-entry archive:
// the directory scan alone. Argument: the entry's place in per mille.
void BM_OpenInLargeArchive(benchmark::State& state) {
  Fixture& f = TheFixture();
  const std::string name =
      "big:" + f.manyNames[static_cast<size_t>(state.range(0)) * (f.manyNames.size() - 1) / 1000];
  for (auto _ : state) {
    qn::core::filesystem::File* parent = nullptr;
    void* handle = f.big.Open(name.c_str(), 0, &parent);
    if (handle == nullptr) state.SkipWithError("not found");
    f.big.Close(handle);
  }
}
BENCHMARK(BM_OpenInLargeArchive)->Arg(0)->Arg(500)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The same look-up through a hash index built once from the directory.
void BM_OpenInLargeArchiveHashIndex(benchmark::State& state) {
  Fixture& f = TheFixture();
  static const std::unordered_map<std::string, size_t> index = [&f] {
    std::unordered_map<std::string, size_t> map;
    for (size_t i = 0; i < f.many->directory.count(); ++i) {
      std::string key(f.many->directory.name(i));
      std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
      map.emplace(std::move(key), i);
    }
    return map;
  }();
  std::string name = f.manyNames[static_cast<size_t>(state.range(0)) * (f.manyNames.size() - 1) / 1000];
  for (auto _ : state) {
    std::string key = name;
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    benchmark::DoNotOptimize(index.find(key));
  }
}
BENCHMARK(BM_OpenInLargeArchiveHashIndex)->Arg(0)->Arg(500)->Arg(1000)->Unit(benchmark::kMicrosecond);

// A full open request through the file system, answered from the archive.
void BM_OpenRequestInLargeArchive(benchmark::State& state) {
  Fixture& f = TheFixture();
  const std::string name = "big:" + f.manyNames[f.manyNames.size() / 2];
  for (auto _ : state) {
    Request request;
    f.manager->Open(name.c_str(), 0, nullptr, 0, nullptr, &request);
    File* file = f.manager->GetFile(&request);
    f.manager->Close(&request, file, nullptr, nullptr, 0);
    f.manager->Wait(kWaitForever, &request);
  }
}
BENCHMARK(BM_OpenRequestInLargeArchive)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One request handed to the device thread and its answer handed back: a
// 16-byte read of an open member, piece after piece as a stream is read.
// "worst_us" is the slowest single round trip, so that a stall shows even
// when the mean hides it (run it pinned to one core as well as to two).
void BM_HandOffRoundTrip(benchmark::State& state) {
  Fixture& f = TheFixture();
  Request request;
  f.manager->Open(("big:" + f.names.front()).c_str(), 0, nullptr, 0, nullptr, &request);
  File* file = f.manager->GetFile(&request);
  if (file == nullptr || file->size < 16) {
    state.SkipWithError("not found");
    return;
  }
  uint8_t bytes[16];
  uint64_t offset = 0;
  double worst = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    f.manager->Read(&request, file, bytes, offset, sizeof(bytes), nullptr, nullptr, 0);
    f.manager->Wait(kWaitForever, &request);
    worst = std::max(
        worst, std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    offset = offset + 2 * sizeof(bytes) <= file->size ? offset + sizeof(bytes) : 0;
  }
  state.counters["worst_us"] = worst;
  f.manager->Close(&request, file, nullptr, nullptr, 0);
  f.manager->Wait(kWaitForever, &request);
}
BENCHMARK(BM_HandOffRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return peer_ratio::Main(
      argc, argv,
      {{"archive members through the file system / page cache", "BM_ReadAllMembersOfArchive/real_time",
        "BM_PageCacheReadOfArchive/real_time", "bytes_per_second"}});
}
