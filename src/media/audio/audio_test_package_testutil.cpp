/*
 * Builds a small sound package in memory and gives a test its own working folder to put files in.
 * TestPackage describes banks and streams and hands them to the package writer, using
 * PackedBytesOf for the contents a test can compare against. Folder switches the process's working
 * directory, so relative paths resolve inside it until the destructor switches back.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "media/audio/audio_test_package_testutil.h"
#include "tools/soundpack/soundpack_writer.h"

namespace fs = std::filesystem;

namespace audio_test {

std::vector<uint8_t> PackedBytesOf(const std::string& what) {
  if (what == "Init" || what == "Level" || what == "Speech") {
    return soundpack::BuildBank(what, std::vector<uint8_t>(what.begin(), what.end()));
  }
  return std::vector<uint8_t>(what.begin(), what.end());
}

std::vector<uint8_t> TestPackage(uint32_t blockSize) {
  soundpack::PackageSpec spec;
  spec.blockSize = blockSize;
  spec.languages = {{u"English(UK)", kEnglish}, {u"French", kFrench}};
  auto bank = [](const char* name, uint32_t language, const std::string& bytes) {
    soundpack::PackedFile f;
    f.fileId = soundpack::FileIdOf(name);
    f.languageId = language;
    // Contents equal to the name are wrapped as a bank; "Level-fr" differs from "Level" and stays
    // raw bytes, which tells the two languages apart.
    f.data = bytes == name ? PackedBytesOf(name) : std::vector<uint8_t>(bytes.begin(), bytes.end());
    return f;
  };
  spec.banks = {bank("Init", 0, "Init"), bank("Level", kEnglish, "Level"), bank("Level", kFrench, "Level-fr"),
                bank("Speech", kFrench, "Speech")};
  soundpack::PackedFile s123;
  s123.fileId = 123;
  s123.data = PackedBytesOf("stream 123 bytes");
  soundpack::PackedFile s456;
  s456.fileId = 456;
  s456.languageId = kEnglish;
  s456.data = PackedBytesOf("english speech");
  spec.streams = {s456, s123};
  return soundpack::BuildPackage(spec);
}

Folder::Folder(const char* name) {
  // The process id keeps test processes that run side by side out of each other's folder.
  path_ = (fs::path(::testing::TempDir()) / (std::string(name) + "-" + std::to_string(getpid()))).string();
  fs::remove_all(path_);
  fs::create_directories(fs::path(path_) / "SOUND");
  previous_ = fs::current_path().string();
  fs::current_path(path_);
}

Folder::~Folder() {
  // Leave the folder before deleting it; the error code overload reports a failed removal without
  // throwing from the destructor.
  fs::current_path(previous_);
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void Folder::Write(const std::string& relative, const std::vector<uint8_t>& bytes) const {
  const fs::path at = fs::path(path_) / relative;
  fs::create_directories(at.parent_path());
  std::ofstream(at, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace audio_test
