/*
 * Turns buffered AVI, FLV and chunked movie bytes into stream facts and payload passes, one step
 * per call. Each of the three parsers starts in CommonEntry, which applies throttling and the
 * caller's filter and hands over a payload recorded by an earlier call; if it has nothing to
 * return, the parser reads the header at the read position. Headers fill the shared
 * MovieStreamInfo, and a ready flag is raised once the matching fields are set. Media chunks store
 * a kind and length in ChunkState, so their bytes go out on a later call. Advance moves the stream
 * position together with the consumed count.
 */
#include "media/movie/container/movie_container.h"

#include <cmath>
#include <cstring>

#include "services/core/print.h"

namespace qn::movie {
namespace {

// Built byte by byte, so it works at any alignment and on any host byte order. The casts come
// before the shifts because a top byte of 0x80 or more shifted by 24 would overflow a signed int.
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}
uint32_t Be24(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
}
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Little-endian order matches FourCc, which puts the first character in the lowest byte, so file
// tags compare directly with the constants.
uint32_t TagAt(const uint8_t* p) { return Le32(p); }
// Reads four bytes, so a non-null string needs at least three characters plus its terminator. Null
// gives 0.
uint32_t TagOf(const char* s) { return s ? TagAt(reinterpret_cast<const uint8_t*>(s)) : 0; }
// Compares only the third and fourth characters, because AVI media chunks carry a stream number in
// the first two: "00dc" and "01dc" both match 'd', 'c'.
bool Upper2(uint32_t tag, char a, char b) {
  return static_cast<char>(tag >> 16 & 0xFF) == a && static_cast<char>(tag >> 24) == b;
}

// The exchange is sequentially consistent, so a thread that loads 1 also sees the fields written
// before it. Callers therefore fill the description first and raise the flag last.
void SetFlag(std::atomic<int32_t>& flag) { flag.exchange(1); }

ParseResult Advance(DemuxState* demux, uint32_t n, uint32_t* consumed) {
  *consumed = n;
  // Position and consumed count must move by the same amount, or the end test and the throttle's
  // count of bytes left would drift from the buffer. EndOfStream can come with a non-zero count,
  // so the caller still has to drop those bytes.
  demux->position += n;
  return demux->position >= demux->end_position ? ParseResult::EndOfStream : ParseResult::Consumed;
}

ParseResult Corrupt(const char* what, uint32_t* consumed) {
  Plim::PrintChannel(Plim::kPrintChCodec, "movie container: %s; stream ended\n", what);
  *consumed = 0;
  return ParseResult::EndOfStream;
}

// Takes 64 bits so that sums such as a padded size plus its header cannot wrap before the
// comparison.
bool TooBig(const DemuxState* demux, uint64_t bytes) {
  return demux->max_chunk_bytes != 0 && bytes > demux->max_chunk_bytes;
}

// Steps shared by every parser up to and including the payload pass. Returns
// true when the caller must return `*result`.
bool CommonEntry(uint32_t available, DemuxState* demux, ChunkPredicate filter, ChunkState* chunk,
                 const uint8_t* data, uint32_t* consumed, ParseResult* result, int32_t max_kind) {
  *consumed = 0;
  // Throttling has hysteresis. With a low mark of 1000 and a resume mark of 4000, a call with 900
  // bytes sets the waiting byte, and later calls are held until 4000 bytes are there, not just
  // 1000. Both marks are capped by the bytes left in the stream, since otherwise its tail could
  // never satisfy them.
  if (demux->throttle_enabled && demux->waiting) {
    const uint32_t left = static_cast<uint32_t>(demux->end_position - demux->position);
    uint32_t need;
    if (*demux->waiting) {
      need = left < demux->resume_bytes ? left : demux->resume_bytes;
    } else {
      need = left < demux->low_water_bytes ? left : demux->low_water_bytes;
      if (available < need) *demux->waiting = 1;
    }
    if (available < need) {
      *result = ParseResult::NeedMoreData;
      return true;
    }
    *demux->waiting = 0;
  }
  // A payload may be shorter than a chunk header (the last frame of a file),
  // so only a position between chunks needs eight bytes.
  const bool in_payload = chunk->kind >= kChunkVideo && chunk->kind <= max_kind;
  // The parsers rely on this check when they read a tag and a size without testing the length
  // again.
  if (!in_payload && available < 8) {
    *result = ParseResult::NeedMoreData;
    return true;
  }
  // The filter runs before the payload pass clears the kind, so it can choose by the kind about to
  // be delivered. A refusal looks like a short read: nothing is consumed and the same bytes are
  // offered again.
  if (filter && !filter(data, chunk)) {
    *result = ParseResult::NeedMoreData;
    return true;
  }
  if (in_payload) {
    // A payload goes out whole or not at all. A length of 0 still takes one pass, which reports
    // Consumed with a count of 0 unless the stream is at its end.
    if (available < chunk->remaining) {
      *result = ParseResult::NeedMoreData;
      return true;
    }
    const uint32_t n = chunk->remaining;
    // Clearing the state makes the next call read a chunk header. The length is copied first
    // because Advance needs it afterwards.
    chunk->kind = kChunkNone;
    chunk->remaining = 0;
    *result = Advance(demux, n, consumed);
    return true;
  }
  return false;
}

// ---------------------------------------------------------------- AVI

uint32_t AviVideoCodec(uint32_t c) {
  // Codec tags are accepted in upper and lower case and with their bytes reversed, then reduced to
  // one spelling so that later code has a single value to test.
  if (c == FourCc("MJPG") || c == FourCc("mjpg") || c == FourCc("GPJM") || c == FourCc("gpjm"))
    return FourCc("MJPG");
  if (c == FourCc("VP60") || c == FourCc("vp60") || c == FourCc("06pv") || c == FourCc("06PV"))
    return FourCc("VP60");
  if (c == FourCc("MPEG") || c == FourCc("mpeg") || c == FourCc("gepm") || c == FourCc("GEPM"))
    return FourCc("MPEG");
  return FourCc("V???");
}

constexpr uint32_t kAviMainHeaderSize = 56;
constexpr uint32_t kAviStreamHeaderSize = 56;
constexpr uint32_t kAviBitmapHeaderSize = 40;
constexpr uint32_t kAviWaveMinSize = 16;

}  // namespace

void InitMovieStreamInfo(MovieStreamInfo* info) {
  // The flags drop before the fields change. The codec tags set below differ from the member
  // defaults of 0, so an unknown codec reads as a placeholder tag only after this has run.
  info->video_ready.exchange(0);
  info->audio_ready.exchange(0);
  info->alpha_ready.exchange(0);
  info->video_present = 0;
  info->flip = 0;
  info->width = info->height = info->frame_count = 0;
  info->frames_per_second = 0.0f;
  info->audio_present = 0;
  info->sample_rate = info->channels = info->bits_per_sample = 0;
  info->duration = 0.0f;
  info->total_sample_frames = 0;
  info->alpha_present = 0;
  info->alpha_width = info->alpha_height = 0;
  info->video_codec = FourCc("V???");
  info->audio_codec = FourCc("A???");
  info->alpha_codec = FourCc("A???");
}

ParseResult ParseAviChunk(const uint8_t* data, uint32_t available, void*, DemuxState* demux,
                          ChunkPredicate filter, ChunkState* chunk, uint32_t* consumed) {
  ParseResult result;
  // AVI records only video and audio payloads, so kChunkAudio is the highest kind that counts as
  // being inside a payload.
  if (CommonEntry(available, demux, filter, chunk, data, consumed, &result, kChunkAudio)) return result;
  MovieStreamInfo* info = demux->info;
  uint32_t at = 0;
  // Local state is enough to link a stream format to the stream header before it: nothing is
  // consumed until the walk reaches "movi" or a media chunk, so a call that ran short starts again
  // at the same first byte and rebuilds it.
  uint32_t last_stream_type = 0;
  float audio_duration = 0.0f;
  while (available - at >= 8) {
    const uint32_t tag = TagAt(data + at);
    const uint32_t size = Le32(data + at + 4);
    // Chunks are padded to an even length, so 5 becomes 6. The sum is done in 64 bits because a
    // size of 0xFFFFFFFF would otherwise wrap to 0 and pass the length test below.
    const uint64_t padded = (static_cast<uint64_t>(size) + 1) & ~uint64_t{1};
    const uint32_t left = available - at - 8;
    if (tag == FourCc("RIFF") || tag == FourCc("LIST")) {
      if (left < 4) return ParseResult::NeedMoreData;
      // The media list ends the header walk. The stream fields are complete by now, so all three
      // flags go up together; AVI has no alpha stream here, and its flag is raised too so that
      // nobody waits for it.
      if (TagAt(data + at + 8) == FourCc("movi")) {
        at += 12;
        info->alpha_present = 0;
        SetFlag(info->alpha_ready);
        SetFlag(info->video_ready);
        SetFlag(info->audio_ready);
        return Advance(demux, at, consumed);
      }
      // Only the tag, size and list type are stepped over, so the children are read by this same
      // loop. In a file that starts with RIFF and then a header list, the main header is found at
      // offset 24.
      at += 12;  // descend into the list
      continue;
    }
    // The index follows the media data, so reaching it ends the stream whatever the end position
    // says.
    if (tag == FourCc("idx1")) {
      *consumed = at + 8;
      demux->position += at + 8;
      return ParseResult::EndOfStream;
    }
    // This comes before the media test below, so a frame's header is consumed only once its whole
    // padded body is buffered. It also keeps the body reads and the 32-bit additions to the offset
    // within the available bytes.
    if (padded > left) {
      if (TooBig(demux, padded + 8)) return Corrupt("AVI chunk larger than the buffer", consumed);
      return ParseResult::NeedMoreData;
    }
    const uint8_t* body = data + at + 8;
    if (Upper2(tag, 'd', 'b') || Upper2(tag, 'd', 'c') || Upper2(tag, 'w', 'b')) {
      chunk->kind = Upper2(tag, 'w', 'b') ? kChunkAudio : kChunkVideo;
      // The pad byte counts as payload, which leaves the next chunk header at the read position
      // after the pass.
      chunk->remaining = static_cast<uint32_t>(padded);
      // Chunks walked over before this one (JUNK, index chunks) go with the header.
      return Advance(demux, at + 8, consumed);
    }
    if (tag == FourCc("avih")) {
      if (size < kAviMainHeaderSize) return Corrupt("AVI main header too short", consumed);
      info->width = static_cast<int32_t>(Le32(body + 32));
      info->height = static_cast<int32_t>(Le32(body + 36));
      info->frame_count = static_cast<int32_t>(Le32(body + 16));
      at += 8 + kAviMainHeaderSize;
      continue;
    }
    if (tag == FourCc("strh")) {
      if (size < kAviStreamHeaderSize) return Corrupt("AVI stream header too short", consumed);
      last_stream_type = TagAt(body);
      const uint32_t scale = Le32(body + 20);
      const uint32_t rate = Le32(body + 24);
      if (last_stream_type == FourCc("vids")) {
        // A zero scale or rate leaves the frame rate unknown.
        info->frames_per_second =
            (scale && rate) ? static_cast<float>(rate) / static_cast<float>(scale) : 0.0f;
        info->video_present = 1;
        info->flip = 0;
      } else if (last_stream_type == FourCc("auds")) {
        info->audio_present = 1;
        // The stream length is in units of scale/rate seconds. With rate 48000, scale 1 and length
        // 96000 the duration is 96000 / 48000 = 2 seconds.
        audio_duration = (scale && rate) ? static_cast<float>(Le32(body + 32)) /
                                               (static_cast<float>(rate) / static_cast<float>(scale))
                                         : 0.0f;
        info->duration = audio_duration;
      }
      at += 8 + kAviStreamHeaderSize;
      continue;
    }
    if (tag == FourCc("strf") && last_stream_type == FourCc("vids")) {
      if (size < kAviBitmapHeaderSize) return Corrupt("AVI bitmap header too short", consumed);
      info->video_codec = AviVideoCodec(TagAt(body + 16));
      at += 8 + kAviBitmapHeaderSize;
      continue;
    }
    if (tag == FourCc("strf") && last_stream_type == FourCc("auds")) {
      if (size < kAviWaveMinSize) return Corrupt("AVI wave format too short", consumed);
      const uint16_t format = Le16(body);
      info->channels = Le16(body + 2);
      info->sample_rate = static_cast<int32_t>(Le32(body + 4));
      info->bits_per_sample = Le16(body + 14);
      info->audio_codec = format == 1 ? FourCc("PCM ") : format == 0x11 ? FourCc("MSAD") : FourCc("A???");
      // Uses the duration from the stream header, which must therefore come before this format
      // chunk: 48000 Hz for 2 seconds gives 96000 frames.
      const double frames = static_cast<double>(info->sample_rate) * info->duration;
      // Converting a double outside the int32_t range is undefined, so a product that is not
      // positive or is too large is stored as 0.
      info->total_sample_frames = (frames > 0 && frames < 2147483647.0) ? static_cast<int32_t>(frames) : 0;
      at += 8 + static_cast<uint32_t>(padded);
      continue;
    }
    at += 8 + static_cast<uint32_t>(padded);
  }
  // The walk ran out of bytes before it found media data. The count is still 0, so everything from
  // the list start to "movi" has to fit in the buffer at once; fields already stored are simply
  // written again next time.
  return ParseResult::NeedMoreData;
}

// Meant to be passed as a filter: it holds parsing back until a RIFF header or a media chunk
// stands at the read position. Inside a payload it refuses.
bool IsAviSyncPoint(const uint8_t* data, ChunkState* chunk) {
  if (chunk->kind != kChunkNone) return false;
  const uint32_t tag = TagAt(data);
  if (tag == FourCc("RIFF") || Upper2(tag, 'd', 'b') || Upper2(tag, 'd', 'c') || Upper2(tag, 'w', 'b')) {
    chunk->kind = kChunkNone;
    chunk->remaining = 0;
    return true;
  }
  return false;
}

// ---------------------------------------------------------------- chunked

ChunkedAudioHeader ReadChunkedAudioHeader(const uint8_t* list, uint32_t size) {
  ChunkedAudioHeader h;
  uint32_t at = 0;
  while (at < size) {
    const uint8_t t = list[at++];
    // Tags 0xFC and 0xFD stand alone with no length byte, while 0xFE and 0xFF end the list. Other
    // tags are followed by a length and that many bytes.
    if (t == 0xFC || t == 0xFD) continue;
    if (t == 0xFF || t == 0xFE) break;
    if (at >= size) break;
    uint32_t length = list[at++];
    // A length byte of 0xFF is an escape: the real length follows as four big-endian bytes.
    if (length == 0xFF) {
      if (size - at < 4) break;
      length = Be32(list + at);
      at += 4;
    }
    // The offset is at most the size here, so the subtraction cannot wrap. Values read before the
    // bad tag are kept.
    if (length > size - at) {
      Plim::PrintChannel(Plim::kPrintChCodec, "movie container: audio header tag 0x%02x overruns its chunk\n",
                         t);
      break;
    }
    int32_t value = 0;
    // Values are big-endian and sign-extended from their own width. The bytes 84 02 BB 80 give
    // 0xBB80, extended to 0xFFFFBB80, and the cast to 16 bits below brings back 48000. A length of
    // 0 or above 4 leaves the value 0, which still replaces the default of a known tag.
    if (length >= 1 && length <= 4) {
      uint32_t v = 0;
      for (uint32_t i = 0; i < length; ++i) v = v << 8 | list[at + i];
      if (length < 4) {
        const uint32_t sign = 1u << (length * 8 - 1);
        if (v & sign) v |= ~((sign << 1) - 1);
      }
      value = static_cast<int32_t>(v);
    }
    switch (t) {
      case 0x82:
        h.channels = static_cast<uint8_t>(value);
        break;
      case 0x84:
        h.sample_rate = static_cast<uint16_t>(value);
        break;
      case 0x85:
        h.sample_count = static_cast<uint32_t>(value);
        break;
      case 0xA0:
        h.codec = static_cast<uint8_t>(value);
        break;
      default:
        break;
    }
    at += length;
  }
  return h;
}

namespace {

// The tag list starts 16 bytes into the chunk. A chunk with nothing after that falls back to the
// struct defaults: codec 10, 48000 Hz, one channel, no samples. With an unknown codec the stream
// is still marked present, but the rate, channels and length stay as they were.
void ApplyAudioHeader(const uint8_t* chunk_data, uint32_t size, MovieStreamInfo* info) {
  info->audio_present = 1;
  const ChunkedAudioHeader h =
      size > 16 ? ReadChunkedAudioHeader(chunk_data + 16, size - 16) : ChunkedAudioHeader{};
  const uint32_t codec = h.codec == 10 ? FourCc("QVXA") : h.codec == 23 ? FourCc("QVL3") : FourCc("A???");
  info->audio_codec = codec;
  if (codec != FourCc("A???")) {
    info->sample_rate = h.sample_rate;
    info->channels = h.channels;
    info->bits_per_sample = 0;
    info->duration = h.sample_rate ? static_cast<float>(h.sample_count) / h.sample_rate : 0.0f;
    info->total_sample_frames = static_cast<int32_t>(h.sample_count);
  }
  info->audio_present = 1;
  SetFlag(info->audio_ready);
}

bool IsVp6Tag(uint32_t c) {
  return c == FourCc("VP60") || c == FourCc("vp60") || c == FourCc("06pv") || c == FourCc("06PV");
}
bool IsMpegTag(uint32_t c) {
  return c == FourCc("MPEG") || c == FourCc("mpeg") || c == FourCc("gepm") || c == FourCc("GEPM");
}
// The rate is a fraction, so 30000 over 1001 gives about 29.97. A zero denominator yields 0
// instead of a division by zero.
float HeaderRate(const uint8_t* c) {
  const uint16_t den = Le16(c + 28);
  return den ? static_cast<float>(Le32(c + 24)) / den : 0.0f;
}

// The last field read is the two-byte rate denominator at offset 28, so 30 bytes cover every read
// from a video or alpha header.
constexpr uint32_t kVideoHeaderSize = 30;

// Decides that a stream does not exist once three more chunks than headers have gone by, so that a
// waiting thread is released. With a video header alone the counters are 1 and 1; after three
// frames they are 4 and 1, and 4 >= 1 + 3 raises the audio and alpha flags.
void CheckAbsentHeaders(DemuxState* demux) {
  MovieStreamInfo* info = demux->info;
  if (info->audio_ready.load() == 0 && demux->chunk_counter >= demux->header_counter + 3) {
    info->audio_present = 0;
    SetFlag(info->audio_ready);
  }
  if (!demux->audio_file_mode && info->alpha_ready.load() == 0 &&
      demux->chunk_counter >= demux->header_counter + 3) {
    info->alpha_present = 0;
    SetFlag(info->alpha_ready);
  }
}

}  // namespace

ParseResult ParseChunkedMovieChunk(const uint8_t* data, uint32_t available, void*, DemuxState* demux,
                                   ChunkPredicate filter, ChunkState* chunk, uint32_t* consumed) {
  ParseResult result;
  if (CommonEntry(available, demux, filter, chunk, data, consumed, &result, kChunkExtra)) return result;
  const uint32_t tag = TagAt(data);
  const uint32_t size = Le32(data + 4);
  // The size includes the 8-byte header. A smaller value would wrap the payload length size - 8,
  // and a size of 0 would never move forward.
  if (size < 8) return Corrupt("chunk size below its header", consumed);
  if (TooBig(demux, size)) return Corrupt("chunk larger than the buffer", consumed);
  if (available < size) return ParseResult::NeedMoreData;
  MovieStreamInfo* info = demux->info;
  uint32_t used = size;

  // Audio files use only the plain "SCHl" and "SCDl" tags, whatever language is set; other chunks
  // are skipped whole.
  if (demux->audio_file_mode) {
    if (tag == FourCc("SCHl")) {
      ApplyAudioHeader(data, size, info);
      ++demux->header_counter;
    } else if (tag == FourCc("SCDl")) {
      chunk->kind = kChunkAudio;
      chunk->remaining = size - 8;
      used = 8;
    }
    ++demux->chunk_counter;
    if (info->audio_ready.load() == 0 && demux->chunk_counter >= demux->header_counter + 3) {
      info->audio_present = 0;
      SetFlag(info->audio_ready);
    }
    return Advance(demux, used, consumed);
  }

  const char* lang = chunk->language;
  const uint32_t lang_bits = lang ? (static_cast<uint32_t>(static_cast<uint8_t>(lang[0])) << 16 |
                                     static_cast<uint32_t>(static_cast<uint8_t>(lang[1])) << 24)
                                  : 0;
  // The language replaces the last two characters of the tag: "en" selects "SHen" for headers and
  // "SDen" for data.
  const uint32_t want_header = lang ? ('S' | 'H' << 8 | lang_bits) : FourCc("SCHl");
  const uint32_t want_data = lang ? ('S' | 'D' << 8 | lang_bits) : FourCc("SCDl");
  const char c0 = static_cast<char>(data[0]);
  const char c1 = static_cast<char>(data[1]);

  // Headers of languages that were not selected count as well, so a run of them does not look like
  // ordinary chunks to the absence test.
  if (tag == FourCc("SCHl") || (c0 == 'S' && c1 == 'H')) ++demux->header_counter;

  if (tag == FourCc("MVhd")) {
    if (size < kVideoHeaderSize) return Corrupt("video header too short", consumed);
    info->video_present = 1;
    info->flip = 0;
    const uint32_t codec = TagAt(data + 8);
    info->video_codec = IsVp6Tag(codec) ? FourCc("VP60") : IsMpegTag(codec) ? FourCc("MPEG") : FourCc("V???");
    const float rate = HeaderRate(data);
    const int32_t frames = static_cast<int32_t>(Le32(data + 16));
    // Video and alpha must agree in rate and frame count. Either header may come first, so the
    // later one makes the comparison; a mismatch drops alpha and keeps the video.
    if (info->alpha_ready.load() == 1 && info->alpha_present &&
        (rate != info->frames_per_second || frames != info->frame_count)) {
      info->alpha_present = 0;
    }
    info->frames_per_second = rate;
    info->frame_count = frames;
    info->width = Le16(data + 12);
    info->height = Le16(data + 14);
    SetFlag(info->video_ready);
    ++demux->header_counter;
  } else if (tag == want_header) {
    ApplyAudioHeader(data, size, info);
  } else if (tag == FourCc("ALhd")) {
    if (size < kVideoHeaderSize) return Corrupt("alpha header too short", consumed);
    info->alpha_present = 1;
    info->alpha_codec = IsVp6Tag(TagAt(data + 8)) ? FourCc("VP60") : FourCc("A???");
    const float rate = HeaderRate(data);
    const int32_t frames = static_cast<int32_t>(Le32(data + 16));
    if (info->video_ready.load() == 1) {
      if (rate != info->frames_per_second || frames != info->frame_count) info->alpha_present = 0;
    } else {
      // Alpha came first, so its timing is stored for the video header to compare against and then
      // overwrite.
      info->frames_per_second = rate;
      info->frame_count = frames;
    }
    info->alpha_width = Le16(data + 12);
    info->alpha_height = Le16(data + 14);
    SetFlag(info->alpha_ready);
    ++demux->header_counter;
  } else if (c0 == 'M' && (c1 == 'V' || c1 == 'P')) {
    // Takes every tag starting with "MV" or "MP" except "MVhd", which was handled above, so that
    // test has to stay first.
    chunk->kind = kChunkVideo;
  } else if (tag == want_data) {
    chunk->kind = kChunkAudio;
  } else if (chunk->subtitle_tag && tag == TagOf(chunk->subtitle_tag)) {
    chunk->kind = kChunkSubtitle;
  } else if (tag == FourCc("AL0K") || tag == FourCc("AL0F")) {
    chunk->kind = kChunkAlpha;
  } else if (chunk->extra_tag && tag == TagOf(chunk->extra_tag)) {
    chunk->kind = kChunkExtra;
  }
  // The kind was kChunkNone on entry, so a set kind means this chunk carries payload. A size of
  // 108 consumes 8 bytes now and records 100 for the next pass; headers and unknown chunks are
  // consumed whole.
  if (chunk->kind != kChunkNone) {
    chunk->remaining = size - 8;
    used = 8;
  }
  ++demux->chunk_counter;
  CheckAbsentHeaders(demux);
  const ParseResult r = Advance(demux, used, consumed);
  // Tested after Advance, so the consumed count and position already include the stop chunk's
  // bytes when the stream ends.
  if (demux->stop_tag && tag == TagOf(demux->stop_tag)) return ParseResult::EndOfStream;
  return r;
}

bool IsChunkedMovieSyncPoint(const uint8_t* data, ChunkState* chunk) {
  if (chunk->kind != kChunkNone) return false;
  const uint32_t tag = TagAt(data);
  if (tag != FourCc("MVhd") && tag != FourCc("ALhd")) return false;
  chunk->kind = kChunkNone;
  chunk->remaining = 0;
  return true;
}

// Unlike the other sync tests, this one does not look at the current kind; without a subtitle tag
// it refuses.
bool IsSubtitleSyncPoint(const uint8_t* data, ChunkState* chunk) {
  if (!chunk->subtitle_tag || TagAt(data) != TagOf(chunk->subtitle_tag)) return false;
  chunk->kind = kChunkNone;
  chunk->remaining = 0;
  return true;
}

// ---------------------------------------------------------------- FLV

namespace {

// Cursor over the metadata; every read leaves it unchanged when it fails.
struct AmfReader {
  // Points into the caller's buffer and moves in step with the count of bytes left, so the reader
  // is valid only while that buffer is.
  const uint8_t* p;
  uint32_t left;

  bool Take(uint32_t n, const uint8_t** out) {
    if (left < n) return false;
    *out = p;
    p += n;
    left -= n;
    return true;
  }
  // Reads a two-byte big-endian length and the text, with no type byte. Text of 63 bytes or more
  // is refused, as is text that leaves no room for the terminator.
  bool String(char* out, uint32_t cap) {
    AmfReader save = *this;
    const uint8_t* b;
    if (!Take(2, &b)) return false;
    const uint32_t len = Be16(b);
    const uint8_t* s;
    if (len >= 63 || len >= cap || !Take(len, &s)) {
      *this = save;
      return false;
    }
    std::memcpy(out, s, len);
    out[len] = 0;
    return true;
  }
  bool Number(double* out) {
    AmfReader save = *this;
    const uint8_t* b;
    if (!Take(9, &b) || b[0] != 0) {
      *this = save;
      return false;
    }
    uint64_t bits = 0;
    // The bytes are gathered big-endian into an integer whose bits are those of the double: 40 3E
    // followed by six zero bytes becomes 30.0.
    for (int i = 1; i <= 8; ++i) bits = bits << 8 | b[i];
    std::memcpy(out, &bits, 8);
    return true;
  }
  bool Boolean(bool* out) {
    AmfReader save = *this;
    const uint8_t* b;
    if (!Take(2, &b) || b[0] != 1) {
      *this = save;
      return false;
    }
    *out = b[1] != 0;
    return true;
  }
  // The marker is an empty key (00 00) followed by 09. It must be tried before String, which would
  // accept the two zero bytes as a key.
  bool EndMarker() {
    if (left < 3 || Be24(p) != 9) return false;
    p += 3;
    left -= 3;
    return true;
  }
  // Nested objects and arrays are limited so hostile metadata cannot exhaust the stack.
  bool SkipValue(int depth) {
    if (depth > 16) return false;
    AmfReader save = *this;
    const uint8_t* b;
    if (!Take(1, &b)) return false;
    bool ok = false;
    const uint8_t* skip;
    switch (b[0]) {
      case 0:
        ok = Take(8, &skip);
        break;
      case 1:
        ok = Take(1, &skip);
        break;
      case 2: {
        const uint8_t* l;
        // The text is only stepped over, so it may use the full 16-bit length and is not bound by
        // String's limit.
        ok = Take(2, &l) && Take(Be16(l), &skip);
        break;
      }
      case 3: {
        char key[64];
        ok = true;
        while (ok && !EndMarker()) ok = String(key, sizeof key) && SkipValue(depth + 1);
        break;
      }
      case 10: {
        const uint8_t* c;
        ok = Take(4, &c);
        // The count comes from the data and can be huge, but each element takes at least one byte,
        // so the loop stops when the bytes run out.
        for (uint32_t n = ok ? Be32(c) : 0; ok && n > 0; --n) ok = SkipValue(depth + 1);
        break;
      }
      default:
        break;
    }
    // Puts the cursor back before the type byte even when the failure was several levels down.
    if (!ok) *this = save;
    return ok;
  }
};

struct FlvMeta {
  double duration = 0, width = 0, height = 0, framerate = 0;
};

// Accepts only a string "onMetaData" followed by an array (type 8) with exactly the stated number
// of entries and then the end marker. Values reach the result as they are read, so it may be
// partly filled when this returns false.
bool ReadFlvMetadata(const uint8_t* data, uint32_t size, FlvMeta* meta) {
  AmfReader r{data, size};
  const uint8_t* b;
  char name[64];
  if (!r.Take(1, &b) || b[0] != 2 || !r.String(name, sizeof name) || std::strcmp(name, "onMetaData") != 0)
    return false;
  if (!r.Take(5, &b) || b[0] != 8) return false;
  const uint32_t count = Be32(b + 1);
  static const char* const kNumbers[] = {
      "duration",  "lasttimestamp", "lastkeyframetimestamp", "width",      "height",      "videodatarate",
      "framerate", "videocodecid",  "audiodatarate",         "audiodelay", "audiocodecid"};
  for (uint32_t i = 0; i < count; ++i) {
    if (!r.String(name, sizeof name)) return false;
    bool numeric = false;
    for (const char* k : kNumbers) numeric = numeric || std::strcmp(name, k) == 0;
    // The listed keys must hold numbers, or the metadata is refused. All of them are read to move
    // the cursor, but only four are kept.
    if (numeric) {
      double v;
      if (!r.Number(&v)) return false;
      if (!std::strcmp(name, "duration")) meta->duration = v;
      if (!std::strcmp(name, "width")) meta->width = v;
      if (!std::strcmp(name, "height")) meta->height = v;
      if (!std::strcmp(name, "framerate")) meta->framerate = v;
    } else if (!std::strcmp(name, "canSeekToEnd")) {
      bool v;
      if (!r.Boolean(&v)) return false;
    } else if (!r.SkipValue(0)) {
      return false;
    }
  }
  return r.EndMarker();
}

int32_t ClampToInt(double v) {
  // Written as a negated test so that NaN gives 0 as well.
  if (!(v > 0)) return 0;
  return v >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(v);
}

constexpr uint32_t kFlvTagHeader = 15;  // previous-tag size and the 11-byte tag header

ParseResult ParseFlvFileHeader(const uint8_t* data, uint32_t available, DemuxState* demux,
                               uint32_t* consumed) {
  MovieStreamInfo* info = demux->info;
  // An FLV header split exactly after eight bytes waits like any other short read.
  if (available < 9 + kFlvTagHeader) return ParseResult::NeedMoreData;
  const uint8_t flags = data[4];
  const bool has_audio = (flags & 4) != 0;
  const bool has_video = (flags & 1) != 0;
  // The metadata tag follows the 9-byte file header and the 4-byte previous-tag size.
  const uint8_t* tag = data + 9 + 4;
  const uint32_t meta_size = Be24(tag + 1);
  if (meta_size == 0 || available - 9 - kFlvTagHeader < meta_size) {
    if (TooBig(demux, uint64_t{9} + kFlvTagHeader + meta_size))
      return Corrupt("FLV metadata larger than the buffer", consumed);
    return ParseResult::NeedMoreData;
  }
  FlvMeta meta;
  if (!ReadFlvMetadata(tag + 11, meta_size, &meta)) return ParseResult::NeedMoreData;
  const uint32_t used = 9 + kFlvTagHeader + meta_size;

  // Look ahead without consuming until the tags that describe the streams are seen.
  bool seen_audio = false;
  bool seen_video = false;
  uint32_t at = used;
  int32_t sample_rate = 0, bits = 0, channels = 0;
  uint32_t audio_codec = FourCc("A???");
  int video_codec_id = 0;
  for (;;) {
    // The offset never passes the available bytes, so this cannot wrap. The extra byte is the
    // first of the tag body, which holds the codec bits.
    if (available - at < kFlvTagHeader + 1) return ParseResult::NeedMoreData;
    const uint8_t* h = data + at + 4;
    const uint8_t type = h[0];
    const uint32_t dsize = Be24(h + 1);
    const uint32_t body = at + kFlvTagHeader;
    bool skip = true;
    if (type == 9) {
      video_codec_id = data[body] & 0x0F;
      // The search ends once each stream promised by the file flags has been seen. With both
      // promised, a first video tag is skipped and the next audio tag stops the loop. The stopping
      // tag needs only its first 16 bytes buffered.
      skip = has_audio && !seen_audio;
      seen_video = true;
    } else if (type == 8) {
      const uint8_t f = data[body];
      const uint8_t format = f >> 4;
      audio_codec = (format == 0 || format == 3) ? FourCc("PCM ")
                    : format == 1                ? FourCc("FLAD")
                                                 : FourCc("A???");
      static const int32_t kRates[4] = {5512, 11025, 22050, 44100};
      // One byte holds the whole audio format: 0x0F means format 0 (PCM), rate index 3 (44100 Hz),
      // 16 bits and two channels.
      sample_rate = kRates[(f >> 2) & 3];
      bits = (f & 2) ? 16 : 8;
      channels = (f & 1) ? 2 : 1;
      skip = has_video && !seen_video;
      seen_audio = true;
    }
    if (!skip) break;
    if (available - body < dsize) {
      if (TooBig(demux, uint64_t{body} + dsize)) return Corrupt("FLV tag larger than the buffer", consumed);
      return ParseResult::NeedMoreData;
    }
    at = body + dsize;
  }
  info->video_present = has_video ? 1 : 0;
  info->audio_present = has_audio ? 1 : 0;
  info->sample_rate = info->bits_per_sample = info->channels = 0;
  if (seen_video) {
    // The size and rate come from the metadata for every codec; only VP6 has a decoder.
    info->width = ClampToInt(meta.width);
    info->height = ClampToInt(meta.height);
    info->frames_per_second = static_cast<float>(meta.framerate);
    // Adding 0.5 rounds to the nearest frame: 10.01 seconds at 29.97 is 299.9997, which gives 300
    // instead of 299.
    info->frame_count = ClampToInt(meta.duration * meta.framerate + 0.5);
    info->flip = 1;
    if (video_codec_id == 4) info->video_codec = FourCc("VP60");
  }
  if (seen_audio) {
    info->audio_codec = audio_codec;
    info->sample_rate = sample_rate;
    info->bits_per_sample = bits;
    info->channels = channels;
    info->duration = static_cast<float>(meta.duration);
    info->total_sample_frames = ClampToInt(sample_rate * meta.duration);
  }
  info->alpha_present = 0;
  SetFlag(info->alpha_ready);
  SetFlag(info->video_ready);
  SetFlag(info->audio_ready);
  // Only the file header and the metadata are consumed. The tags examined ahead stay in the buffer
  // and are delivered by ParseFlvChunk.
  return Advance(demux, used, consumed);
}

}  // namespace

ParseResult ParseFlvChunk(const uint8_t* data, uint32_t available, void*, DemuxState* demux,
                          ChunkPredicate filter, ChunkState* chunk, uint32_t* consumed) {
  ParseResult result;
  if (CommonEntry(available, demux, filter, chunk, data, consumed, &result, kChunkAudio)) return result;
  if (data[0] == 'F' && data[1] == 'L' && data[2] == 'V' && data[3] == 1)
    return ParseFlvFileHeader(data, available, demux, consumed);
  if (available < kFlvTagHeader) return ParseResult::NeedMoreData;
  // After the file header, each step begins at the 4-byte previous-tag size, so the type is at
  // offset 4 and the body size at 5.
  const uint8_t type = data[4];
  const uint32_t dsize = Be24(data + 5);
  if (type == 9) {
    if (available < kFlvTagHeader + 2) return ParseResult::NeedMoreData;
    if (dsize < 2) return Corrupt("FLV video tag shorter than its header", consumed);
    // The payload is not waited for here but in CommonEntry on the next call, where one larger
    // than the buffer would never be complete.
    if (TooBig(demux, dsize)) return Corrupt("FLV tag larger than the buffer", consumed);
    chunk->kind = kChunkVideo;
    // The first two body bytes are consumed with the header: a body of 1002 bytes consumes 17 now
    // and leaves 1000 as payload. The minimum size test keeps this subtraction from wrapping.
    chunk->remaining = dsize - 2;
    return Advance(demux, kFlvTagHeader + 2, consumed);
  }
  if (type == 8) {
    if (available < kFlvTagHeader + 1) return ParseResult::NeedMoreData;
    if (dsize < 1) return Corrupt("FLV audio tag shorter than its header", consumed);
    if (TooBig(demux, dsize)) return Corrupt("FLV tag larger than the buffer", consumed);
    chunk->kind = kChunkAudio;
    // Audio has a single format byte before the payload, so 16 bytes go with the header.
    chunk->remaining = dsize - 1;
    return Advance(demux, kFlvTagHeader + 1, consumed);
  }
  return ParseResult::EndOfStream;
}

bool IsFlvSyncPoint(const uint8_t* data, ChunkState* chunk) {
  if (chunk->kind != kChunkNone) return false;
  if (!(data[0] == 'F' && data[1] == 'L' && data[2] == 'V' && data[3] == 1)) return false;
  chunk->kind = kChunkNone;
  chunk->remaining = 0;
  return true;
}

// As filters, these kind tests let a consumer hold the parser at a payload until the expected kind
// is pending. They also refuse at a chunk header, where the kind is kChunkNone.
bool IsVideoChunk(const uint8_t*, ChunkState* chunk) { return chunk->kind == kChunkVideo; }
bool IsAudioChunk(const uint8_t*, ChunkState* chunk) { return chunk->kind == kChunkAudio; }
bool IsSubtitleChunk(const uint8_t*, ChunkState* chunk) { return chunk->kind == kChunkSubtitle; }
bool IsAlphaChunk(const uint8_t*, ChunkState* chunk) { return chunk->kind == kChunkAlpha; }
bool IsExtraChunk(const uint8_t*, ChunkState* chunk) { return chunk->kind == kChunkExtra; }
bool AcceptAnyChunk(const uint8_t*, ChunkState*) { return true; }

}  // namespace qn::movie
