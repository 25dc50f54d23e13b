// A private folder under /tmp for a fuzz entry point's files, made on first
// use and removed with everything in it when the process ends normally. CI
// replays every corpus once per run, so a folder left behind piles up there;
// a crash still leaves it, which is the case worth looking into anyway.
#ifndef ZANVIL_FUZZ_FUZZ_TEMP_FOLDER_H_
#define ZANVIL_FUZZ_FUZZ_TEMP_FOLDER_H_

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

class FuzzTempFolder {
 public:
  // `prefix` names the folder; mkdtemp adds six characters of its own.
  explicit FuzzTempFolder(const char* prefix) {
    std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~FuzzTempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  FuzzTempFolder(const FuzzTempFolder&) = delete;
  FuzzTempFolder& operator=(const FuzzTempFolder&) = delete;

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

#endif  // ZANVIL_FUZZ_FUZZ_TEMP_FOLDER_H_
