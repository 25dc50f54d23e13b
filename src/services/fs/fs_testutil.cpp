/*
 * Gives file-system tests a temporary folder that lives as long as its object, with helpers to
 * write files there, read them back and generate repeatable contents.
 */
#include "services/fs/fs_testutil.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

namespace qn::core::filesystem::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // The serial keeps two folders of one process apart even if the random number repeats.
  static std::atomic<int> serial{0};
  std::random_device random;
  path_ = (fs::temp_directory_path() /
           ("zanvil_fs_" + std::to_string(random()) + "_" + std::to_string(serial.fetch_add(1))))
              .string();
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  // With an error code, remove_all reports a failed deletion there instead of throwing a
  // filesystem error out of the destructor.
  std::error_code error;
  fs::remove_all(path_, error);
}

std::string TempDir::GamePath(const std::string& relative) const {
  // A folder "/tmp/x" with "a.txt" gives "C:/tmp/x/a.txt".
  return "C:" + path_ + (relative.empty() ? "" : "/" + relative);
}

std::string TempDir::Write(const std::string& relative, const std::vector<uint8_t>& bytes) const {
  const fs::path target = fs::path(path_) / relative;
  fs::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return target.string();
}

std::string TempDir::Write(const std::string& relative, const std::string& text) const {
  return Write(relative, std::vector<uint8_t>(text.begin(), text.end()));
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> ReadAll(const std::string& machinePath) {
  std::ifstream in(machinePath, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The same seed repeats the same bytes, since unsigned arithmetic wraps at 32 bits. Seed 0 starts
// x at 1, and the first step gives 1015568748, whose top byte is 60.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
  return bytes;
}

}  // namespace qn::core::filesystem::testing
