/*
 * Runs the chunked, AVI and FLV parse functions over byte vectors built in memory and, for AVI and
 * FLV, over files made by ffmpeg and checked against ffprobe. Feed stands in for the player: it
 * calls the parser on a growing window, drops what was consumed and records payloads by kind,
 * offset and size. A run with the whole file buffered serves as the reference, and runs with small
 * steps must give the same payload list. The throttle test and the sync point predicates call the
 * container functions directly instead.
 */
#include "media/movie/container/movie_container.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "media/movie/testing/movie_fixture.h"

namespace qn::movie {
namespace {

using fixture::AppendChunk;
using fixture::Bytes;

// The offset counts from the start of the file, not of the window, so payload lists from runs with
// different steps can be compared with one equality.
struct Event {
  int32_t kind;
  uint64_t offset;
  uint32_t size;
  bool operator==(const Event& o) const { return kind == o.kind && offset == o.offset && size == o.size; }
};

// The shared pointer keeps the description alive after Feed returns, and lets a test assign a new
// result over an old one without copying the description itself.
struct FeedResult {
  std::vector<Event> payloads;
  ParseResult last = ParseResult::NeedMoreData;
  uint64_t position = 0;
  std::shared_ptr<MovieStreamInfo> info = std::make_shared<MovieStreamInfo>();
  // Counts parser calls, so a test can tell a prompt end from a loop that makes no progress.
  int32_t calls = 0;
};

// Feeds `file` to a parser the way the player does: bytes arrive in pieces of
// `step` (0 = all at once); consumed bytes leave the window.
FeedResult Feed(ParseFunction parse, const Bytes& file, uint32_t step, ChunkState chunk = {},
                DemuxState demux = {}) {
  FeedResult run;
  InitMovieStreamInfo(run.info.get());
  demux.info = run.info.get();
  // A zero end position means the file size. Tests set a larger one to show that an end was found
  // in the data and not by running out of bytes.
  if (demux.end_position == 0) demux.end_position = file.size();
  // Both values are file offsets: the parser sees the bytes from start up to buffered.
  uint64_t start = 0;
  uint64_t buffered = step ? std::min<uint64_t>(step, file.size()) : file.size();
  // The bound ends the test run even if a parser keeps answering without consuming anything.
  for (int guard = 0; guard < 1000000; ++guard) {
    ++run.calls;
    uint32_t used = 0;
    // The parser moves the state on during the call, so kind and remaining are saved first. A set
    // kind means an earlier call took the chunk header and this call is due to take the payload.
    const int32_t kind_before = chunk.kind;
    const uint32_t remaining_before = chunk.remaining;
    run.last = parse(file.data() + start, static_cast<uint32_t>(buffered - start), nullptr, &demux, nullptr,
                     &chunk, &used);
    // A parser that asks for more must leave its input alone, since the same bytes are offered
    // again with more behind them. With the whole file buffered the run stops here, so a truncated
    // input shows up as NeedMoreData in last.
    if (run.last == ParseResult::NeedMoreData) {
      EXPECT_EQ(used, 0u);
      if (buffered == file.size()) break;
      buffered = step ? std::min<uint64_t>(buffered + step, file.size()) : file.size();
      continue;
    }
    // A payload is taken whole in one call. It is recorded before start moves on and before the
    // end check, so a last payload that arrives together with EndOfStream still counts.
    if (kind_before != kChunkNone) {
      EXPECT_EQ(used, remaining_before);
      run.payloads.push_back({kind_before, start, used});
    }
    start += used;
    if (run.last == ParseResult::EndOfStream) break;
  }
  run.position = demux.position;
  return run;
}

// The payload lengths differ (5, 40, 33, 0, 7, 3), so a payload with a wrong offset or size stands
// out. One video chunk is empty to cover that edge.
Bytes ChunkedMovie() {
  Bytes f;
  AppendChunk(f, "MVhd", fixture::VideoHeaderPayload("VP60", 320, 240, 3, 30000, 1001));
  AppendChunk(f, "SCHl", fixture::AudioHeaderPayload(10, 22050, 2, 44100));
  AppendChunk(f, "MV0K", Bytes(5, 1));
  AppendChunk(f, "SCDl", Bytes(40, 2));
  AppendChunk(f, "SUBT", Bytes(33, 3));
  AppendChunk(f, "MV0F", Bytes(0));
  AppendChunk(f, "XTRA", Bytes(7, 4));
  AppendChunk(f, "MV0F", Bytes(3, 5));
  return f;
}

TEST(ChunkedMovie, DescribesStreamsAndPassesPayloadsInAnySplit) {
  // The subtitle and extra tags are supplied by the consumer through the state; Feed takes the
  // state by value, so one setup serves several runs.
  ChunkState chunk;
  chunk.subtitle_tag = "SUBT";
  chunk.extra_tag = "XTRA";
  const Bytes f = ChunkedMovie();
  const FeedResult whole = Feed(ParseChunkedMovieChunk, f, 0, chunk);
  EXPECT_EQ(whole.last, ParseResult::EndOfStream);
  EXPECT_EQ(whole.position, f.size());
  const MovieStreamInfo& i = *whole.info;
  EXPECT_EQ(i.video_codec, FourCc("VP60"));
  EXPECT_EQ(i.width, 320);
  EXPECT_EQ(i.height, 240);
  EXPECT_EQ(i.frame_count, 3);
  EXPECT_FLOAT_EQ(i.frames_per_second, 30000.0f / 1001.0f);
  EXPECT_EQ(i.audio_codec, FourCc("QVXA"));
  EXPECT_EQ(i.sample_rate, 22050);
  EXPECT_EQ(i.channels, 2);
  // The duration follows the audio: 44100 sample frames at 22050 Hz are 2 seconds, while three
  // frames at 30000/1001 would last about 0.1.
  EXPECT_FLOAT_EQ(i.duration, 2.0f);
  EXPECT_EQ(i.total_sample_frames, 44100);
  EXPECT_EQ(i.video_ready.load(), 1);
  EXPECT_EQ(i.audio_ready.load(), 1);
  // No alpha header: declared absent three chunks after the last header.
  EXPECT_EQ(i.alpha_ready.load(), 1);
  EXPECT_EQ(i.alpha_present, 0);
  // Kinds in file order; the fourth entry is the MV0F without bytes, which is reported like the
  // others.
  const std::vector<int32_t> kinds = {1, 2, 3, 1, 5, 1};
  ASSERT_EQ(whole.payloads.size(), kinds.size());
  for (size_t n = 0; n < kinds.size(); ++n) EXPECT_EQ(whole.payloads[n].kind, kinds[n]);
  // A chunk header is a 4-byte tag and a 4-byte size, so steps 1, 3 and 7 split headers, 8 matches
  // one exactly, and 13 and 64 put the borders inside payloads or across several chunks.
  for (uint32_t step : {1u, 3u, 7u, 8u, 13u, 64u}) {
    const FeedResult r = Feed(ParseChunkedMovieChunk, f, step, chunk);
    EXPECT_EQ(r.payloads, whole.payloads) << "step " << step;
    EXPECT_EQ(r.position, whole.position);
    EXPECT_EQ(r.info->frame_count, i.frame_count);
  }
}

TEST(ChunkedMovie, AlphaAndLanguageRules) {
  // ALhd with a different frame count: the movie plays without alpha.
  Bytes f;
  AppendChunk(f, "ALhd", fixture::VideoHeaderPayload("VP60", 64, 64, 9, 30, 1));
  AppendChunk(f, "MVhd", fixture::VideoHeaderPayload("VP60", 64, 64, 10, 30, 1));
  AppendChunk(f, "SHfr", fixture::AudioHeaderPayload(10, 22050, 1, 100));
  AppendChunk(f, "SHde", fixture::AudioHeaderPayload(10, 22050, 1, 100));
  // Three chunks after the headers are what it takes for a missing stream to be declared absent.
  for (int n = 0; n < 3; ++n) AppendChunk(f, "MV0F", Bytes(4, 0));
  ChunkState english;
  english.language = "en";
  FeedResult r = Feed(ParseChunkedMovieChunk, f, 0, english);
  EXPECT_EQ(r.info->alpha_ready.load(), 1);
  EXPECT_EQ(r.info->alpha_present, 0);
  // Only other languages: audio becomes ready and absent after three further chunks.
  EXPECT_EQ(r.info->audio_ready.load(), 1);
  EXPECT_EQ(r.info->audio_present, 0);

  // The same bytes with a language that one of the SH headers carries: the audio is now present.
  ChunkState french;
  french.language = "fr";
  r = Feed(ParseChunkedMovieChunk, f, 0, french);
  EXPECT_EQ(r.info->audio_present, 1);
  EXPECT_EQ(r.info->sample_rate, 22050);
}

TEST(ChunkedMovie, StopTagAndAudioFileMode) {
  Bytes f;
  AppendChunk(f, "MVhd", fixture::VideoHeaderPayload("VP60", 8, 8, 1, 1, 1));
  // The stop tag sits ahead of a valid video chunk, so a parser that missed it would run on to the
  // end and the position check would fail.
  AppendChunk(f, "STOP", Bytes(0));
  AppendChunk(f, "MV0F", Bytes(4, 0));
  DemuxState demux;
  demux.stop_tag = "STOP";
  FeedResult r = Feed(ParseChunkedMovieChunk, f, 0, {}, demux);
  EXPECT_EQ(r.last, ParseResult::EndOfStream);
  EXPECT_LT(r.position, f.size());

  Bytes a;
  AppendChunk(a, "SCHl", fixture::AudioHeaderPayload(23, 44100, 2, 1000));
  AppendChunk(a, "SCDl", Bytes(10, 1));
  // This file has no video header; audio file mode lets the audio be described and passed on
  // without one.
  DemuxState audio;
  audio.audio_file_mode = 1;
  r = Feed(ParseChunkedMovieChunk, a, 0, {}, audio);
  // The first argument of the audio header payload selects the codec: 23 gives QVL3 here, where 10
  // gave QVXA in the first test.
  EXPECT_EQ(r.info->audio_codec, FourCc("QVL3"));
  ASSERT_EQ(r.payloads.size(), 1u);
  EXPECT_EQ(r.payloads[0].kind, kChunkAudio);
  EXPECT_EQ(r.payloads[0].size, 10u);
}

TEST(ChunkedMovie, CorruptSizesEndTheStream) {
  // A chunk size counts its own 8 header bytes, so anything below 8 is impossible, and a size of 0
  // would never move the parser forward.
  for (uint32_t size : {0u, 1u, 7u}) {
    Bytes f;
    AppendChunk(f, "MVhd", fixture::VideoHeaderPayload("VP60", 8, 8, 1, 1, 1));
    fixture::PutTag(f, "MV0F");
    fixture::PutLe32(f, size);
    // The zeros behind the header make sure the stream ends because of the size and not for lack
    // of bytes.
    f.resize(f.size() + 16, 0);
    const FeedResult r = Feed(ParseChunkedMovieChunk, f, 0);
    EXPECT_EQ(r.last, ParseResult::EndOfStream) << size;
    // Feed would go on for a million calls if the parser stood still; a low count proves it
    // stopped at once.
    EXPECT_LT(r.calls, 10);
  }
  // Larger than the consumer's buffer: can never be buffered whole.
  Bytes f;
  fixture::PutTag(f, "MV0F");
  fixture::PutLe32(f, 1u << 20);
  DemuxState demux;
  // The chunk claims 1048576 bytes against a limit of 4096. The end position of 2097152 lies
  // beyond the chunk, so the limit is what ends the stream; waiting for more data would never
  // finish.
  demux.max_chunk_bytes = 4096;
  demux.end_position = 1u << 21;
  const FeedResult r = Feed(ParseChunkedMovieChunk, f, 0, {}, demux);
  EXPECT_EQ(r.last, ParseResult::EndOfStream);
  // A header tag list whose 4-byte length runs past the chunk stops at the chunk.
  const uint8_t list[] = {0x84, 0x02, 0x56, 0x22, 0x85, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x01};
  // The value read before the oversized entry is kept, and the entry itself leaves the sample
  // count at zero.
  const ChunkedAudioHeader h = ReadChunkedAudioHeader(list, sizeof list);
  EXPECT_EQ(h.sample_rate, 0x5622);
  EXPECT_EQ(h.sample_count, 0u);
}

TEST(ChunkedMovie, AudioHeaderValuesAreSignExtended) {
  // The one-byte value 0x80 is negative, so it widens to 0xFFFFFF80 and not to 128. The rate entry
  // behind the 0xFE must not be read; if it were, the sample rate would be 1.
  const uint8_t list[] = {0xFC, 0xFD, 0x85, 0x01, 0x80, 0x82, 0x01, 0x02, 0xFE, 0x84, 0x01, 0x01};
  const ChunkedAudioHeader h = ReadChunkedAudioHeader(list, sizeof list);
  EXPECT_EQ(h.sample_count, 0xFFFFFF80u);
  EXPECT_EQ(h.channels, 2);
  EXPECT_EQ(h.sample_rate, 48000);  // after the 0xFE stop: default stays
}

TEST(Hysteresis, WaitsForLowWaterThenResumeBytes) {
  Bytes f;
  AppendChunk(f, "MVhd", fixture::VideoHeaderPayload("VP60", 8, 8, 1, 1, 1));
  // The flag belongs to the caller and carries the waiting state from one call to the next.
  uint8_t waiting = 0;
  DemuxState demux;
  MovieStreamInfo info;
  InitMovieStreamInfo(&info);
  demux.info = &info;
  demux.end_position = 1000;
  demux.throttle_enabled = 1;
  demux.low_water_bytes = 100;
  demux.resume_bytes = 200;
  demux.waiting = &waiting;
  ChunkState chunk;
  uint32_t used = 0;
  Bytes big = f;
  // The padding lets the calls below offer 50, 150 and 200 bytes of the same buffer without
  // reading past it.
  big.resize(300, 0);
  EXPECT_EQ(ParseChunkedMovieChunk(big.data(), 50, nullptr, &demux, nullptr, &chunk, &used),
            ParseResult::NeedMoreData);
  EXPECT_EQ(waiting, 1);
  // 150 bytes are above the low water mark of 100, yet a parser that is already waiting holds out
  // for the 200 resume bytes. Without the second mark it would switch on and off around the first.
  EXPECT_EQ(ParseChunkedMovieChunk(big.data(), 150, nullptr, &demux, nullptr, &chunk, &used),
            ParseResult::NeedMoreData);
  EXPECT_EQ(ParseChunkedMovieChunk(big.data(), 200, nullptr, &demux, nullptr, &chunk, &used),
            ParseResult::Consumed);
  EXPECT_EQ(waiting, 0);
  EXPECT_EQ(used, f.size());
}

TEST(Predicates, SyncPointsResetTheChunkState) {
  ChunkState c;
  c.subtitle_tag = "SUBT";
  const uint8_t riff[] = {'R', 'I', 'F', 'F'}, dc[] = {'0', '1', 'd', 'c'}, wb[] = {'0', '0', 'w', 'b'};
  const uint8_t mv[] = {'M', 'V', 'h', 'd'}, al[] = {'A', 'L', 'h', 'd'}, flv[] = {'F', 'L', 'V', 1};
  const uint8_t sub[] = {'S', 'U', 'B', 'T'}, junk[] = {'J', 'U', 'N', 'K'};
  EXPECT_TRUE(IsAviSyncPoint(riff, &c));
  EXPECT_TRUE(IsAviSyncPoint(dc, &c));
  EXPECT_TRUE(IsAviSyncPoint(wb, &c));
  EXPECT_FALSE(IsAviSyncPoint(junk, &c));
  EXPECT_TRUE(IsChunkedMovieSyncPoint(mv, &c));
  EXPECT_TRUE(IsChunkedMovieSyncPoint(al, &c));
  EXPECT_TRUE(IsFlvSyncPoint(flv, &c));
  // From here the state says that 9 bytes of a video payload are still due. The AVI predicate then
  // refuses a tag it accepted before, while the subtitle one accepts and clears kind and
  // remaining.
  c.kind = kChunkVideo;
  c.remaining = 9;
  EXPECT_FALSE(IsAviSyncPoint(riff, &c));
  EXPECT_TRUE(IsSubtitleSyncPoint(sub, &c));  // the kind is not checked
  EXPECT_EQ(c.kind, kChunkNone);
  EXPECT_EQ(c.remaining, 0u);
}

// ---------------------------------------------------------------- AVI

// RIFF chunk: the size excludes the header (unlike the chunked format).
void Riff(Bytes& out, const char* tag, const Bytes& payload) {
  fixture::PutTag(out, tag);
  // No pad byte is written for an odd payload, although RIFF chunks start on even offsets; callers
  // append the zero themselves.
  fixture::PutLe32(out, static_cast<uint32_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
}

// A list is a chunk whose payload starts with a four-letter type. The outer RIFF chunk has the
// same shape, with "AVI " as its type.
Bytes List(const char* type, const Bytes& content) {
  Bytes b;
  fixture::PutTag(b, type);
  b.insert(b.end(), content.begin(), content.end());
  return b;
}

// Fills just the stream header fields the tests need, in little-endian order: scale at byte 20,
// rate at 24 and length at 32. The frame rate is rate divided by scale, so 1 and 25 would mean 25
// frames per second.
Bytes StreamHeader(const char* type, uint32_t scale, uint32_t rate, uint32_t length) {
  Bytes b(56, 0);
  std::copy(type, type + 4, b.begin());
  for (int i = 0; i < 4; ++i) {
    b[20 + i] = static_cast<uint8_t>(scale >> (8 * i));
    b[24 + i] = static_cast<uint8_t>(rate >> (8 * i));
    b[32 + i] = static_cast<uint8_t>(length >> (8 * i));
  }
  return b;
}

TEST(Avi, HandMadeEdges) {
  // "movi" before any stream header still publishes the default description;
  // "idx1" ends the stream before the end position; a "txts" strf is skipped;
  // a JUNK chunk inside movi is consumed with the next chunk header.
  Bytes hdrl;
  Riff(hdrl, "strh", StreamHeader("txts", 1, 1, 1));
  Riff(hdrl, "strf", Bytes(3, 0x55));
  // Pad byte for the 3-byte strf.
  hdrl.push_back(0);
  Bytes movi_content;
  Riff(movi_content, "JUNK", Bytes(5, 0));
  movi_content.push_back(0);
  Riff(movi_content, "00dc", Bytes(3, 7));
  movi_content.push_back(0);  // pad to even
  // An audio chunk without bytes is still expected as a payload, the second of the two below.
  Riff(movi_content, "01wb", Bytes(0));
  Bytes body;
  Riff(body, "LIST", List("hdrl", hdrl));
  Riff(body, "LIST", List("movi", movi_content));
  Riff(body, "idx1", Bytes(16, 0));
  Bytes f;
  Riff(f, "RIFF", List("AVI ", body));
  DemuxState demux;
  // The end position lies 1000 bytes past the data, so a parser that overlooked idx1 would finish
  // with NeedMoreData.
  demux.end_position = f.size() + 1000;
  const FeedResult r = Feed(ParseAviChunk, f, 0, {}, demux);
  EXPECT_EQ(r.last, ParseResult::EndOfStream);
  EXPECT_EQ(r.info->video_ready.load(), 1);
  EXPECT_EQ(r.info->video_codec, FourCc("V???"));
  ASSERT_EQ(r.payloads.size(), 2u);
  EXPECT_EQ(r.payloads[0].kind, kChunkVideo);
  EXPECT_EQ(r.payloads[0].size, 4u);  // padded
  EXPECT_EQ(r.payloads[1].kind, kChunkAudio);
  for (uint32_t step : {1u, 5u, 9u}) EXPECT_EQ(Feed(ParseAviChunk, f, step, {}, demux).payloads, r.payloads);
}

TEST(Avi, ZeroScaleAndShortHeadersAreRefused) {
  Bytes hdrl;
  // Rate 25 over scale 0 has no quotient; the frame rate stays 0 and the description is published
  // all the same.
  Riff(hdrl, "strh", StreamHeader("vids", 0, 25, 1));
  Bytes body;
  Riff(body, "LIST", List("hdrl", hdrl));
  Riff(body, "LIST", List("movi", {}));
  Bytes f;
  Riff(f, "RIFF", List("AVI ", body));
  FeedResult r = Feed(ParseAviChunk, f, 0);
  EXPECT_EQ(r.info->frames_per_second, 0.0f);
  EXPECT_EQ(r.info->video_ready.load(), 1);

  Bytes shortf;
  // The main AVI header takes 56 bytes, and this one declares 20. The zeros added after it rule
  // out that the parser is merely waiting for data.
  Riff(shortf, "avih", Bytes(20, 0));
  shortf.resize(200, 0);
  r = Feed(ParseAviChunk, shortf, 0);
  EXPECT_EQ(r.last, ParseResult::EndOfStream);
  EXPECT_EQ(r.info->video_ready.load(), 0);
}

// ---------------------------------------------------------------- FLV

TEST(Flv, BodyTagsAndBadSizes) {
  // Tag type 18 in the body ends the stream; a video tag too small for its header too.
  Bytes f(4, 0);
  // The input starts in the body, without the FLV signature: four bytes of previous tag size, then
  // type 9 for video, a 24-bit size and seven more tag header bytes.
  f.push_back(9);
  fixture::PutBe16(f, 0);
  f.push_back(5);  // data size 5
  f.resize(f.size() + 7, 0);
  // The first two bytes are the video header and are not part of the payload, so a data size of 5
  // yields 3 bytes.
  f.insert(f.end(), {0x24, 0x00, 1, 2, 3});
  f.resize(f.size() + 4, 0);
  f.push_back(18);
  f.resize(f.size() + 20, 0);
  FeedResult r = Feed(ParseFlvChunk, f, 0);
  EXPECT_EQ(r.last, ParseResult::EndOfStream);
  ASSERT_EQ(r.payloads.size(), 1u);
  EXPECT_EQ(r.payloads[0].size, 3u);
  Bytes bad(4, 0);
  // A data size of 1 cannot hold the two header bytes, and taking them off would go below zero;
  // the stream has to end without a payload.
  bad.insert(bad.end(), {9, 0, 0, 1});
  bad.resize(bad.size() + 7 + 8, 0);
  r = Feed(ParseFlvChunk, bad, 0);
  EXPECT_EQ(r.last, ParseResult::EndOfStream);
  EXPECT_TRUE(r.payloads.empty());
}

// Hand-made FLV: header, metadata, then the given tags.
Bytes FlvFile(uint8_t flags, const std::vector<std::pair<uint8_t, Bytes>>& tags, int nesting = 0) {
  // The flags byte announces the streams: 5 means audio and video, 1 means video alone. The 9 is
  // the length of this header.
  Bytes f = {'F', 'L', 'V', 1, flags, 0, 0, 0, 9};
  Bytes meta = {2};
  fixture::PutBe16(meta, 10);
  for (char c : std::string("onMetaData")) meta.push_back(static_cast<uint8_t>(c));
  // Marker 8 opens an array, followed by its entry count; the four keys below must match it.
  meta.push_back(8);
  fixture::PutBe32(meta, 4);
  // Keys are a 16-bit length and the characters, with no type marker in front.
  auto key = [&](const char* k) {
    fixture::PutBe16(meta, static_cast<uint32_t>(std::string(k).size()));
    for (const char* c = k; *c; ++c) meta.push_back(static_cast<uint8_t>(*c));
  };
  // Numbers are marker 0 and the eight bytes of a double, highest byte first; going through an
  // integer makes the order independent of the host.
  auto num = [&](double v) {
    meta.push_back(0);
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    for (int i = 7; i >= 0; --i) meta.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  };
  key("duration");
  num(2.0);
  key("width");
  num(176);
  key("framerate");
  num(12.5);
  key("nested");
  // Each round opens an object whose single key holds the next one, and the innermost value is the
  // boolean true. With nesting 0 the boolean belongs to "nested" directly.
  for (int n = 0; n < nesting; ++n) {
    meta.push_back(3);
    key("x");
  }
  meta.push_back(1);
  meta.push_back(1);
  // An empty key followed by 9 closes one object; the extra one after this loop closes the array.
  for (int n = 0; n < nesting; ++n) meta.insert(meta.end(), {0, 0, 9});
  meta.insert(meta.end(), {0, 0, 9});
  // Writes the tag with a previous tag size of zero, whatever the real length was.
  auto tag = [&](uint8_t type, const Bytes& d) {
    fixture::PutBe32(f, 0);
    f.push_back(type);
    f.push_back(static_cast<uint8_t>(d.size() >> 16));
    fixture::PutBe16(f, static_cast<uint32_t>(d.size() & 0xFFFF));
    f.resize(f.size() + 7, 0);
    f.insert(f.end(), d.begin(), d.end());
  };
  tag(18, meta);
  for (const auto& t : tags) tag(t.first, t.second);
  fixture::PutBe32(f, 0);
  return f;
}

TEST(Flv, DescriptionWaitsForTheAnnouncedVideoTag) {
  const Bytes audio = {0x1A, 9, 9, 9};  // ADPCM, 22050 Hz, 16 bit, mono
  const Bytes video = {0x04, 0, 7, 7};  // VP6
  // Flags 5 promise video, but two audio tags come first, so the description cannot be complete
  // until the parser sees past them.
  const Bytes f = FlvFile(5, {{8, audio}, {8, audio}, {9, video}});
  const FeedResult whole = Feed(ParseFlvChunk, f, 0);
  EXPECT_EQ(whole.info->video_codec, FourCc("VP60"));
  EXPECT_EQ(whole.info->audio_codec, FourCc("FLAD"));
  EXPECT_EQ(whole.info->sample_rate, 22050);
  EXPECT_EQ(whole.info->channels, 1);
  EXPECT_EQ(whole.info->width, 176);
  // Derived from the metadata: 2.0 seconds at 12.5 frames per second are 25 frames, and at 22050
  // Hz they are 44100 sample frames.
  EXPECT_EQ(whole.info->frame_count, 25);
  EXPECT_EQ(whole.info->flip, 1);
  EXPECT_EQ(whole.info->total_sample_frames, 44100);
  ASSERT_EQ(whole.payloads.size(), 3u);
  for (uint32_t step : {1u, 8u, 9u, 17u}) {
    // Before the video tag is buffered the header stays unconsumed.
    EXPECT_EQ(Feed(ParseFlvChunk, f, step).payloads, whole.payloads) << step;
  }
  // The last 20 bytes are the closing size (4), the video data (4), the tag header (11) and one
  // byte of the size before it, so the announced video tag is gone entirely.
  Bytes cut(f.begin(), f.begin() + static_cast<long>(f.size() - 20));
  EXPECT_EQ(Feed(ParseFlvChunk, cut, 0).info->video_ready.load(), 0);
}

TEST(Flv, DeeplyNestedMetadataIsUnreadable) {
  const Bytes video = {0x04, 0, 7};
  // Three levels are read and forty are not, so the depth limit lies between them. Past it the
  // parser keeps asking for data and publishes nothing.
  EXPECT_EQ(Feed(ParseFlvChunk, FlvFile(1, {{9, video}}, 3), 0).info->video_ready.load(), 1);
  const FeedResult r = Feed(ParseFlvChunk, FlvFile(1, {{9, video}}, 40), 0);
  EXPECT_EQ(r.last, ParseResult::NeedMoreData);
  EXPECT_EQ(r.info->video_ready.load(), 0);
}

// ---------------------------------------------------------------- ffmpeg files

std::string Probe(const std::string& file, const std::string& stream, const std::string& entry) {
  // The output options strip key names and section wrappers, leaving the bare value; with the line
  // end trimmed it can be compared to a number turned into text.
  std::string out =
      fixture::CaptureCommand("ffprobe -v error -select_streams " + stream +
                              " -show_entries stream=" + entry + " -of default=nw=1:nk=1 '" + file + "'");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Turns a fraction such as "15/1" into 15. A plain number keeps the denominator 1, and unreadable
// text or a zero denominator gives 0.
float Rate(const std::string& r) {
  unsigned a = 0, b = 1;
  std::sscanf(r.c_str(), "%u/%u", &a, &b);
  return b ? static_cast<float>(a) / b : 0.0f;
}

class ToolFiles : public ::testing::Test {
 protected:
  // A missing tool fails the test instead of skipping it.
  void SetUp() override {
    for (const char* t : {"ffmpeg", "ffprobe"})
      ASSERT_TRUE(fixture::ToolAvailable(t)) << t << " is missing: install it with scripts/deps";
    dir_ = fixture::MakeTempDir();
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { fixture::RemoveTree(dir_); }
  // The video is input 0: 96x64 at 15 frames per second for one second, hence the 15 payloads
  // Check expects. The arguments must bring the audio input first and the codec options after it.
  std::string Make(const std::string& name, const std::string& args) {
    const std::string path = dir_ + "/" + name;
    const std::string cmd =
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
        "testsrc=size=96x64:rate=15:duration=1 " +
        args + " '" + path + "'";
    EXPECT_EQ(fixture::RunCommand(cmd), 0) << cmd;
    return path;
  }
  void Check(const std::string& path, ParseFunction parse, uint32_t codec) {
    const Bytes f = fixture::ReadFile(path);
    ASSERT_FALSE(f.empty());
    const FeedResult r = Feed(parse, f, 0);
    const MovieStreamInfo& i = *r.info;
    EXPECT_EQ(i.video_ready.load(), 1);
    EXPECT_EQ(std::to_string(i.width), Probe(path, "v:0", "width"));
    EXPECT_EQ(std::to_string(i.height), Probe(path, "v:0", "height"));
    EXPECT_FLOAT_EQ(i.frames_per_second, Rate(Probe(path, "v:0", "r_frame_rate")));
    EXPECT_EQ(std::to_string(i.sample_rate), Probe(path, "a:0", "sample_rate"));
    EXPECT_EQ(std::to_string(i.channels), Probe(path, "a:0", "channels"));
    EXPECT_EQ(i.audio_codec, codec);
    // A frame lasts 0.067 seconds, so the tolerance is a little under two frames.
    EXPECT_NEAR(i.duration, 1.0, 0.12);
    size_t video = 0, audio = 0;
    // Whatever is not video is counted as audio.
    for (const Event& e : r.payloads) (e.kind == kChunkVideo ? video : audio) += 1;
    EXPECT_EQ(video, 15u);
    EXPECT_GT(audio, 0u);
    // With a step of 4093 the piece borders drift through the chunks instead of settling at round
    // offsets.
    EXPECT_EQ(Feed(parse, f, 4093).payloads, r.payloads);
  }
  std::string dir_;
};

TEST_F(ToolFiles, AviAgreesWithProbe) {
  // This becomes the second ffmpeg input, next to the generated picture.
  const std::string sine = "-f lavfi -i sine=frequency=440:sample_rate=22050:duration=1 ";
  Check(Make("pcm.avi", sine + "-ac 2 -c:v mjpeg -c:a pcm_s16le"), ParseAviChunk, FourCc("PCM "));
  Check(Make("ima.avi", sine + "-ac 1 -c:v mjpeg -c:a adpcm_ima_wav -block_size 512"), ParseAviChunk,
        FourCc("MSAD"));
}

TEST_F(ToolFiles, FlvAgreesWithProbe) {
  const std::string sine = "-f lavfi -i sine=frequency=440:sample_rate=22050:duration=1 ";
  Check(Make("ima.flv", sine + "-ac 2 -c:v flv1 -c:a adpcm_swf"), ParseFlvChunk, FourCc("FLAD"));
  Check(Make("pcm.flv", sine + "-ac 1 -c:v flv1 -c:a pcm_s16le"), ParseFlvChunk, FourCc("PCM "));
}

}  // namespace
}  // namespace qn::movie
