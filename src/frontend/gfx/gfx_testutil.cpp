/*
 * Builds test resources as byte vectors: record files, language files, compressed movies and
 * single-colour JPEGs. The two resource writers start from zeroed bytes and place fields at fixed
 * offsets, so anything not written reads as zero. Their stored counts can be made to disagree with
 * the contents, which lets tests produce damaged files.
 */
#include "frontend/gfx/gfx_testutil.h"

#include <jpeglib.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>

namespace {

// Writes the low byte first whatever the host's order, so 0x0102 becomes 02 01 00 00. The four
// bytes must already exist in the vector.
void PutU32(std::vector<uint8_t>* out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*out)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Cuts the text to `field` bytes and writes no terminator. Callers that pass one less than the
// slot, such as 63 of 64, keep a zero at the end.
void PutText(std::vector<uint8_t>* out, size_t at, const std::string& text, size_t field) {
  std::memcpy(out->data() + at, text.data(), text.size() < field ? text.size() : field);
}

}  // namespace

std::vector<uint8_t> WriteRecordFile(const std::vector<TestRecord>& records, int64_t count) {
  std::vector<uint8_t> out(16, 0);
  PutU32(&out, 8, static_cast<uint32_t>(count >= 0 ? count : static_cast<int64_t>(records.size())));
  for (const TestRecord& r : records) {
    // Kept as an offset because the resize below may move the storage.
    const size_t at = out.size();
    out.resize(at + 68 + r.data.size(), 0);
    PutText(&out, at, r.name, 63);
    PutU32(&out, at + 64, static_cast<uint32_t>(r.data.size()));
    if (!r.data.empty()) std::memcpy(out.data() + at + 68, r.data.data(), r.data.size());
  }
  return out;
}

std::vector<uint8_t> WriteLanguageFile(const std::vector<TestLanguage>& languages, int64_t count) {
  std::vector<uint8_t> out(12 + 316 * languages.size(), 0);
  PutU32(&out, 8, static_cast<uint32_t>(count >= 0 ? count : static_cast<int64_t>(languages.size())));
  for (size_t i = 0; i < languages.size(); ++i) {
    const TestLanguage& l = languages[i];
    const size_t at = 12 + 316 * i;
    PutText(&out, at, l.name, 8);
    PutText(&out, at + 8, l.fontMovie, 31);
    PutU32(&out, at + 40,
           static_cast<uint32_t>(l.mappingCount >= 0 ? l.mappingCount
                                                     : static_cast<int64_t>(l.mappings.size())));
    // Four mappings fill the record exactly, 44 + 4 * 68 = 316; more would run into the next
    // language. The stored count is not limited by this.
    for (size_t m = 0; m < l.mappings.size() && m < 4; ++m) {
      const size_t mat = at + 44 + 68 * m;
      PutText(&out, mat, l.mappings[m].font, 31);
      PutText(&out, mat + 32, l.mappings[m].mapped, 31);
      PutU32(&out, mat + 64, l.mappings[m].styleBits);
    }
  }
  return out;
}

std::vector<uint8_t> CompressMovie(const std::string& text) {
  uLongf bound = compressBound(text.size());
  std::vector<uint8_t> out(8 + bound);
  std::memcpy(out.data(), "CMK\x01", 4);
  PutU32(&out, 4, static_cast<uint32_t>(text.size()));
  // `bound` goes in as the room available and comes out as the length really used, which the
  // resize then trims to.
  if (compress(out.data() + 8, &bound, reinterpret_cast<const Bytef*>(text.data()), text.size()) != Z_OK)
    std::abort();
  out.resize(8 + bound);
  return out;
}

std::vector<uint8_t> MakeJpeg(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
  jpeg_compress_struct info;
  jpeg_error_mgr err;
  info.err = jpeg_std_error(&err);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // The library allocates the buffer and leaves it to the caller, hence the free after the copy;
  // destroying the compressor does not release it.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
  for (int x = 0; x < width; ++x) {
    row[3 * x] = r;
    row[3 * x + 1] = g;
    row[3 * x + 2] = b;
  }
  while (info.next_scanline < info.image_height) {
    JSAMPROW line = row.data();
    jpeg_write_scanlines(&info, &line, 1);
  }
  jpeg_finish_compress(&info);
  std::vector<uint8_t> out(buffer, buffer + size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return out;
}
