/*
 * Turns one stream chunk into the record for the current frame. Decode first asks whether the text
 * already in the record is showing and reads a new chunk only if it is not, at most one per call.
 * The texts live in the decoder's own buffers and the record only points to them, so the next
 * chunk read overwrites them and the record must not be used after the decoder is gone.
 */
#include "media/movie/subtitle/subtitle_decoder.h"

#include <cstdio>
#include <cstring>

#include "services/core/print.h"

namespace qn::movie {
namespace {

// Builds the value byte by byte, so the address needs no alignment. The casts come before the
// shifts to keep the top byte out of an int's sign bit.
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

constexpr uint32_t kHeaderBytes = 32;

// The end frame is exclusive: a range of 100 to 200 shows at 100 and 199 but not at 200.
bool Showing(const SubtitleInfo* info, int32_t frame) {
  return info->start_frame <= frame && (info->end_frame > frame || info->end_frame < 0);
}

}  // namespace

int32_t EscapeSubtitleText(const char16_t* text, char* out, int32_t capacity) {
  if (capacity <= 0) return 0;
  int32_t n = 0;
  const int32_t limit = capacity - 1;  // room for the zero
  for (const char16_t* p = text; *p; ++p) {
    const char16_t u = *p;
    // A backslash before x is escaped so that plain text cannot be read as an escape. p[1] is at
    // worst the closing zero.
    const bool escape = u >= 256 || (u == u'\\' && p[1] == u'x');
    if (escape) {
      if (n + 6 > limit) break;
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%04x", static_cast<unsigned>(u));
      std::memcpy(out + n, hex, 6);
      n += 6;
    } else {
      if (n + 1 > limit) break;
      out[n++] = static_cast<char>(static_cast<uint8_t>(u));
    }
  }
  out[n] = 0;
  return n;
}

SubtitleDecoder::~SubtitleDecoder() = default;
void SubtitleDecoder::SetAllocator(void* allocator) { allocator_ = allocator; }
void SubtitleDecoder::Reserved() {}
void SubtitleDecoder::SetStream(StreamBuffer* buffer) { stream_ = buffer; }

void SubtitleDecoder::Decode(int32_t frame, SubtitleInfo* info) {
  if (!info) return;
  if (info->text16 && info->length_bytes > 0) {
    if (Showing(info, frame)) {
      info->visible = 1;
      return;
    }
    info->visible = 0;
  }
  if (!stream_) return;
  StreamBlock* block = stream_->LockData();
  // With nothing to read, the old text stays in the record, already marked hidden.
  if (!block) return;
  const uint8_t* d = block->data;
  if (block->size < kHeaderBytes) {
    Plim::PrintChannel(Plim::kPrintChCodec, "subtitle: chunk of %u bytes has no header; dropped\n",
                       block->size);
    stream_->ReleaseData(block);
    return;
  }
  // Division drops an odd last byte: 37 bytes give (37 - 32) / 2 = 2 units.
  const uint32_t units = (block->size - kHeaderBytes) / 2;
  const uint8_t* t = d + kHeaderBytes;
  int32_t written = 0;
  // Room for 1023 units and the zero.
  for (uint32_t i = 0; i < units && written < kSubtitleText16Units - 1; ++i) {
    const char16_t u = static_cast<char16_t>(t[2 * i] | t[2 * i + 1] << 8);
    if (u == u'\\' && i + 1 < units && static_cast<char16_t>(t[2 * i + 2] | t[2 * i + 3] << 8) == u'n') {
      text16_[written++] = 10;
      ++i;
      continue;
    }
    text16_[written++] = u;
  }
  text16_[written] = 0;
  int32_t length = written * 2 + 2;
  if (length > 1024) {
    length = 1024;
    text16_[1023] = 0;
  }
  EscapeSubtitleText(text16_, text8_, kSubtitleText8Bytes);

  info->text8 = text8_;
  info->text16 = text16_;
  info->length_bytes = length;
  info->start_frame = static_cast<int32_t>(Le32(d));
  info->end_frame = static_cast<int32_t>(Le32(d + 4));
  info->value_a = static_cast<int32_t>(Le32(d + 8));
  info->value_b = static_cast<int32_t>(Le32(d + 12));
  // Converts the whole number to float rather than reinterpreting its bits: 640 becomes 640.0.
  info->float_a = static_cast<float>(Le32(d + 16));
  info->float_b = static_cast<float>(Le32(d + 20));
  std::memcpy(info->bytes, d + 24, 4);
  const char h = static_cast<char>(d[28]);
  const char v = static_cast<char>(d[29]);
  info->horizontal = h == 'C' ? kAlignCentre : h == 'R' ? kAlignRight : kAlignLeft;
  info->vertical = v == 'T' ? kAlignTop : v == 'B' ? kAlignBottom : kAlignCentre;
  info->visible = Showing(info, frame) ? 1 : 0;
  // Released last, because d and t point into the block.
  stream_->ReleaseData(block);
}

}  // namespace qn::movie
