// Test support: the sound package the tests load, built with the package
// writer, and a private folder that holds it as SOUND/Zanvil.pck.
#ifndef ZANVIL_MEDIA_AUDIO_AUDIO_TEST_PACKAGE_TESTUTIL_H_
#define ZANVIL_MEDIA_AUDIO_AUDIO_TEST_PACKAGE_TESTUTIL_H_

#include <cstdint>
#include <string>
#include <vector>

namespace audio_test {

constexpr uint32_t kEnglish = 0x10001;
constexpr uint32_t kFrench = 0x10002;

// Banks "Init" (every language), "Level" (English and French), "Speech"
// (French only); streamed files 123 (every language) and 456 (English).
std::vector<uint8_t> TestPackage(uint32_t blockSize = 16);
std::vector<uint8_t> PackedBytesOf(const std::string& what);

// A fresh folder under the test temp folder; the process works in it while
// the object lives.
class Folder {
 public:
  explicit Folder(const char* name);
  ~Folder();
  const std::string& path() const { return path_; }
  void Write(const std::string& relative, const std::vector<uint8_t>& bytes) const;

 private:
  std::string path_;
  std::string previous_;
};

}  // namespace audio_test

#endif  // ZANVIL_MEDIA_AUDIO_AUDIO_TEST_PACKAGE_TESTUTIL_H_
