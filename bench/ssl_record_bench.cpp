// The SSL record path of the network library: protecting one application
// data record as the client sends it (SSL 3.0 MAC, then ARC4 over payload
// and MAC) and opening one as it receives it (ARC4, then the MAC checked),
// for a full 16,000-byte record and a small 512-byte one. Rates in bytes of
// payload per second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "net/crypt/net_crypt.h"
#include "net/ssl/ssl_key_schedule.h"

namespace {

constexpr int32_t kMacLength = 20;  // SHA-1, as RC4-SHA records carry

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

void BM_SealRecord(benchmark::State& state) {
  const size_t length = static_cast<size_t>(state.range(0));
  const auto secret = RandomBytes(kMacLength, 1);
  const auto key = RandomBytes(16, 2);
  const auto payload = RandomBytes(length, 3);
  std::vector<uint8_t> record(length + kMacLength);
  VormARC4 cipher;
  VormARC4Init(&cipher, key.data(), 16, 1);
  uint32_t sequence = 0;
  for (auto _ : state) {
    std::memcpy(record.data(), payload.data(), length);
    ssl_keys::RecordMac(kMacLength, secret.data(), sequence++, 23, record.data(),
                                  static_cast<int32_t>(length), record.data() + length);
    VormARC4Apply(&cipher, record.data(), static_cast<int32_t>(record.size()));
    benchmark::DoNotOptimize(record.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
}

void BM_OpenRecord(benchmark::State& state) {
  const size_t length = static_cast<size_t>(state.range(0));
  const auto secret = RandomBytes(kMacLength, 1);
  const auto key = RandomBytes(16, 2);
  const auto payload = RandomBytes(length, 3);
  // Records sealed ahead with one cipher stream, opened in turn with another.
  constexpr int kRecords = 64;
  std::vector<std::vector<uint8_t>> sealed(kRecords, std::vector<uint8_t>(length + kMacLength));
  VormARC4 sender;
  VormARC4Init(&sender, key.data(), 16, 1);
  for (int i = 0; i < kRecords; ++i) {
    std::memcpy(sealed[i].data(), payload.data(), length);
    ssl_keys::RecordMac(kMacLength, secret.data(), static_cast<uint32_t>(i), 23, sealed[i].data(),
                                  static_cast<int32_t>(length), sealed[i].data() + length);
    VormARC4Apply(&sender, sealed[i].data(), static_cast<int32_t>(sealed[i].size()));
  }
  std::vector<uint8_t> record(length + kMacLength);
  uint8_t mac[kMacLength];
  VormARC4 receiver;
  int index = 0;
  for (auto _ : state) {
    if (index == 0) VormARC4Init(&receiver, key.data(), 16, 1);
    std::memcpy(record.data(), sealed[index].data(), record.size());
    VormARC4Apply(&receiver, record.data(), static_cast<int32_t>(record.size()));
    ssl_keys::RecordMac(kMacLength, secret.data(), static_cast<uint32_t>(index), 23, record.data(),
                                  static_cast<int32_t>(length), mac);
    if (std::memcmp(mac, record.data() + length, kMacLength) != 0) {
      state.SkipWithError("MAC mismatch");
      return;
    }
    index = (index + 1) % kRecords;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
}

BENCHMARK(BM_SealRecord)->Arg(16000)->Arg(512);
BENCHMARK(BM_OpenRecord)->Arg(16000)->Arg(512);

}  // namespace

BENCHMARK_MAIN();
