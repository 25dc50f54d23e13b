// Downloads the 373,824-byte test body from one nginx on loopback, over a
// kept connection, with the library's HTTP client and with a libcurl easy
// handle in the same run.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <string>
#include <vector>

#include "net/http/testing/http_test_peers.h"
#include "net/http/proto_http.h"
#include "net/socket/net_socket.h"

namespace {

// Both benchmarks fetch /large.bin from one server object, created by whichever of them calls
// Server() first and kept until the process exits. Each sets up its client, URL and 400,000-byte
// buffer before the timed loop, so an iteration is one complete request and its response, and it
// passes only when exactly 373,824 bytes have arrived.
http_testkit::Nginx& Server() {
  static http_testkit::Nginx nginx;
  return nginx;
}

void BM_ProtoHttpDownload(benchmark::State& state) {
  if (!Server().error().empty()) return state.SkipWithError(Server().error().c_str());
  VormNetStartup(0);
  ProtoHttpRef* http = ProtoHttpCreate(65536);
  ProtoHttpControl(http, VormCode("keep"), 1, 0, nullptr);
  std::vector<char> body(400000);
  const std::string url = Server().Url("/large.bin");
  for (auto _ : state) {
    ProtoHttpGet(http, url.c_str(), 0);
    // Starting at -3, the value the loop takes as not finished, makes the update and receive pair
    // run at least once. The thread polls without sleeping, and any other result, a length or an
    // error, ends the wait.
    int32_t got = -3;
    while (got == -3) {
      ProtoHttpUpdate(http);
      got = ProtoHttpRecvAll(http, body.data(), static_cast<int32_t>(body.size()));
    }
    if (got != 373824) state.SkipWithError("download failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 373824);
  ProtoHttpDestroy(http);
  VormNetShutdown(0);
}
BENCHMARK(BM_ProtoHttpDownload)->UseRealTime();

// libcurl may deliver one body in several calls, so the pieces are appended in order. Returning
// less than size * count would make it abort the transfer.
size_t Collect(char* data, size_t size, size_t count, void* user) {
  auto* out = static_cast<std::string*>(user);
  out->append(data, size * count);
  return size * count;
}

void BM_LibcurlDownload(benchmark::State& state) {
  if (!Server().error().empty()) return state.SkipWithError(Server().error().c_str());
  CURL* curl = curl_easy_init();
  std::string body;
  body.reserve(400000);
  const std::string url = Server().Url("/large.bin");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  for (auto _ : state) {
    // Without this the second body would land behind the first, giving 747,648 bytes and failing
    // the size check.
    body.clear();
    if (curl_easy_perform(curl) != CURLE_OK || body.size() != 373824) state.SkipWithError("download failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 373824);
  curl_easy_cleanup(curl);
}
BENCHMARK(BM_LibcurlDownload)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
