// Demux rate of the three container parsers in MB/s over files held in
// memory, and ffmpeg copying the same AVI and FLV files to a null sink as the
// peer. The peer's time is the CPU time of its run less that of a run that
// stops at once (-t 0) on the same file, so its start-up is not counted.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/brief_run.h"
#include "bench/peer_process.h"
#include "media/movie/container/movie_container.h"
#include "media/movie/testing/movie_fixture.h"

namespace {
using namespace qn::movie;
namespace fx = qn::movie::fixture;

struct Files {
  std::string dir;
  std::string avi, flv;
  fx::Bytes chunked, avi_bytes, flv_bytes;
  Files() {
    dir = fx::MakeTempDir();
    // The brief run demuxes a short movie: enough to see the parsers still work.
    const std::string seconds = BriefBenchRun() ? "2" : "20";
    const std::string src =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=" + seconds +
        " -f lavfi -i sine=sample_rate=22050:duration=" + seconds + " ";
    avi = dir + "/b.avi";
    flv = dir + "/b.flv";
    fx::RunCommand(src + "-c:v mjpeg -c:a pcm_s16le '" + avi + "'");
    fx::RunCommand(src + "-c:v flv1 -c:a adpcm_swf '" + flv + "'");
    avi_bytes = fx::ReadFile(avi);
    flv_bytes = fx::ReadFile(flv);
    fx::AppendChunk(chunked, "MVhd", fx::VideoHeaderPayload("VP60", 320, 240, 500, 25, 1));
    fx::AppendChunk(chunked, "SCHl", fx::AudioHeaderPayload(10, 22050, 2, 441000));
    for (int f = 0; f < 500; ++f) {
      fx::AppendChunk(chunked, f % 25 ? "MV0F" : "MV0K", fx::Bytes(30000, 1));
      fx::AppendChunk(chunked, "SCDl", fx::Bytes(1000, 2));
    }
  }
  ~Files() { fx::RemoveTree(dir); }
};

Files& GetFiles() {
  static Files files;
  return files;
}

void Demux(benchmark::State& state, ParseFunction parse, const fx::Bytes& file) {
  if (file.empty()) {
    state.SkipWithError("fixture missing (is ffmpeg installed?)");
    return;
  }
  for (auto _ : state) {
    MovieStreamInfo info;
    InitMovieStreamInfo(&info);
    DemuxState demux;
    demux.info = &info;
    demux.end_position = file.size();
    ChunkState chunk;
    size_t at = 0;
    uint32_t used = 0;
    while (parse(file.data() + at, static_cast<uint32_t>(file.size() - at), nullptr, &demux, nullptr, &chunk,
                 &used) == ParseResult::Consumed)
      at += used;
    benchmark::DoNotOptimize(at);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}

void BM_DemuxChunked(benchmark::State& s) { Demux(s, ParseChunkedMovieChunk, GetFiles().chunked); }
void BM_DemuxAvi(benchmark::State& s) { Demux(s, ParseAviChunk, GetFiles().avi_bytes); }
void BM_DemuxFlv(benchmark::State& s) { Demux(s, ParseFlvChunk, GetFiles().flv_bytes); }
BENCHMARK(BM_DemuxChunked);
BENCHMARK(BM_DemuxAvi);
BENCHMARK(BM_DemuxFlv);

void Peer(benchmark::State& state, const std::string& path, size_t bytes) {
  const std::string run = "ffmpeg -nostdin -loglevel error -i '" + path + "' -c copy ";
  for (auto _ : state) {
    const double seconds = peer_process::WorkCpuSeconds(run + "-f null -", run + "-t 0 -f null -");
    if (seconds < 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
void BM_PeerFfmpegCopyAvi(benchmark::State& s) { Peer(s, GetFiles().avi, GetFiles().avi_bytes.size()); }
void BM_PeerFfmpegCopyFlv(benchmark::State& s) { Peer(s, GetFiles().flv, GetFiles().flv_bytes.size()); }
BENCHMARK(BM_PeerFfmpegCopyAvi)->UseManualTime()->Iterations(5);
BENCHMARK(BM_PeerFfmpegCopyFlv)->UseManualTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
