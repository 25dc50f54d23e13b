// Writers of the interface resources and of small movie fixtures for the
// front end's tests.
#ifndef ZANVIL_FRONTEND_GFX_GFX_TESTUTIL_H_
#define ZANVIL_FRONTEND_GFX_GFX_TESTUTIL_H_

#include <cstdint>
#include <string>
#include <vector>

struct TestRecord {
  std::string name;
  std::vector<uint8_t> data;
};
// A "FEP"/"TCA" record file; `count` overrides the stored count when >= 0.
std::vector<uint8_t> WriteRecordFile(const std::vector<TestRecord>& records, int64_t count = -1);

struct TestMapping {
  std::string font, mapped;
  uint32_t styleBits = 0;
};
struct TestLanguage {
  std::string name, fontMovie;
  std::vector<TestMapping> mappings;
  int64_t mappingCount = -1;  // overrides the stored count when >= 0
};
std::vector<uint8_t> WriteLanguageFile(const std::vector<TestLanguage>& languages, int64_t count = -1);

// The compressed movie form: "CMK", 1, size, zlib stream.
std::vector<uint8_t> CompressMovie(const std::string& text);
// A small RGB JPEG of one colour.
std::vector<uint8_t> MakeJpeg(int width, int height, uint8_t r, uint8_t g, uint8_t b);

#endif  // ZANVIL_FRONTEND_GFX_GFX_TESTUTIL_H_
