// Movie containers: restartable parsers for RIFF AVI, FLV and the chunked movie
// format. A parser looks at the bytes buffered at the read position and either
// fills the shared stream description, enters a payload (recording its kind and
// length in the consumer's ChunkState) or passes a recorded payload on. It never
// copies payload and, when it answers NeedMoreData, it has consumed nothing, so
// the same bytes fed in any split give the same results.
//
// Threading: parsers run on the decode thread; the three ready flags of
// MovieStreamInfo are written with atomic exchanges for a waiting thread.
// Bad input: every size, count and offset is checked against the chunk and the
// buffered bytes; chunks that cannot be valid (a chunked-format size below its
// own header, a chunk larger than the consumer's buffer, an FLV tag too small
// for its own header byte) end the stream with a message on the codec channel.
#ifndef ZANVIL_MEDIA_MOVIE_CONTAINER_MOVIE_CONTAINER_H_
#define ZANVIL_MEDIA_MOVIE_CONTAINER_MOVIE_CONTAINER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace qn::movie {

// Four characters as the 32-bit value they form in memory (first char lowest).
constexpr uint32_t FourCc(const char (&s)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
}

enum class ParseResult : int32_t { NeedMoreData = 0, Consumed = 1, EndOfStream = 2 };

enum ChunkKind : int32_t {
  kChunkNone = 0,
  kChunkVideo = 1,
  kChunkAudio = 2,
  kChunkSubtitle = 3,
  kChunkAlpha = 4,
  kChunkExtra = 5,
};

struct ChunkState {
  int32_t kind = kChunkNone;
  uint32_t remaining = 0;
  const char* subtitle_tag = nullptr;  // four characters
  const char* language = nullptr;      // two characters; null selects "SCHl"/"SCDl"
  const char* extra_tag = nullptr;     // four characters
};

struct MovieStreamInfo {
  std::atomic<int32_t> video_ready{0};
  std::atomic<int32_t> audio_ready{0};
  std::atomic<int32_t> alpha_ready{0};
  uint8_t video_present = 0;
  uint8_t flip = 0;
  uint32_t video_codec = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t frame_count = 0;
  float frames_per_second = 0.0f;
  uint8_t audio_present = 0;
  uint32_t audio_codec = 0;
  int32_t sample_rate = 0;
  int32_t channels = 0;
  int32_t bits_per_sample = 0;
  float duration = 0.0f;
  int32_t total_sample_frames = 0;
  uint8_t alpha_present = 0;
  uint32_t alpha_codec = 0;
  int32_t alpha_width = 0;
  int32_t alpha_height = 0;
};

// Flags 0, numbers 0, tags "V???", "A???", "A???".
void InitMovieStreamInfo(MovieStreamInfo* info);

struct DemuxState {
  const char* stop_tag = nullptr;  // chunked format: a chunk with this tag ends the stream
  uint64_t end_position = 0;
  uint64_t position = 0;
  uint8_t audio_file_mode = 0;
  int32_t chunk_counter = 0;
  int32_t header_counter = 0;
  uint32_t low_water_bytes = 0;
  uint32_t resume_bytes = 0;
  uint8_t* waiting = nullptr;
  uint8_t throttle_enabled = 0;
  MovieStreamInfo* info = nullptr;
  // Capacity of the consumer's buffer; a chunk that must be buffered whole and
  // is larger can never arrive, so it ends the stream. 0 = no limit.
  uint32_t max_chunk_bytes = 0;
};

using ChunkPredicate = bool (*)(const uint8_t* data, ChunkState* chunk);

using ParseFunction = ParseResult (*)(const uint8_t* data, uint32_t available, void* unused,
                                      DemuxState* demux, ChunkPredicate filter, ChunkState* chunk,
                                      uint32_t* consumed);

ParseResult ParseAviChunk(const uint8_t* data, uint32_t available, void* unused, DemuxState* demux,
                          ChunkPredicate filter, ChunkState* chunk, uint32_t* consumed);
ParseResult ParseChunkedMovieChunk(const uint8_t* data, uint32_t available, void* unused, DemuxState* demux,
                                   ChunkPredicate filter, ChunkState* chunk, uint32_t* consumed);
ParseResult ParseFlvChunk(const uint8_t* data, uint32_t available, void* unused, DemuxState* demux,
                          ChunkPredicate filter, ChunkState* chunk, uint32_t* consumed);

// Sync predicates read four bytes at `data`; when true they reset the chunk state.
bool IsAviSyncPoint(const uint8_t* data, ChunkState* chunk);
bool IsChunkedMovieSyncPoint(const uint8_t* data, ChunkState* chunk);
bool IsFlvSyncPoint(const uint8_t* data, ChunkState* chunk);
bool IsSubtitleSyncPoint(const uint8_t* data, ChunkState* chunk);

bool IsVideoChunk(const uint8_t* data, ChunkState* chunk);
bool IsAudioChunk(const uint8_t* data, ChunkState* chunk);
bool IsSubtitleChunk(const uint8_t* data, ChunkState* chunk);
bool IsAlphaChunk(const uint8_t* data, ChunkState* chunk);
bool IsExtraChunk(const uint8_t* data, ChunkState* chunk);
bool AcceptAnyChunk(const uint8_t* data, ChunkState* chunk);

// Fields of a chunked-format audio header tag list, as passed on.
struct ChunkedAudioHeader {
  uint16_t sample_rate = 48000;
  uint8_t channels = 1;
  uint8_t codec = 10;
  uint32_t sample_count = 0;
};
// Reads the tag list of `size` bytes; every length is bounded by `size`.
ChunkedAudioHeader ReadChunkedAudioHeader(const uint8_t* list, uint32_t size);

}  // namespace qn::movie

#endif  // ZANVIL_MEDIA_MOVIE_CONTAINER_MOVIE_CONTAINER_H_
