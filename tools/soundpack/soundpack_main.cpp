// Packs sound banks and streamed files into a sound package.
//
// usage: soundpack OUT.pck [--bank NAME=FILE]... [--stream ID=FILE]...
//        [--language NAME=ID] [--block N]
// A bank's id is the hash of NAME; a streamed file's id is the number ID.
// NAME@LANG or ID@LANG places the file under that language id.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/soundpack/soundpack_writer.h"

namespace {

// An existing but empty file gives true and no bytes; false means the file did not open.
bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// "key[@lang]=value"
bool Split(const std::string& arg, std::string* key, uint32_t* language, std::string* value) {
  const size_t eq = arg.find('=');
  // The first '=' divides the argument, so the value may hold further ones. An empty key is
  // refused.
  if (eq == std::string::npos || eq == 0) return false;
  *key = arg.substr(0, eq);
  *value = arg.substr(eq + 1);
  *language = 0;
  // "7@2=a.bin" gives key "7", language 2 and value "a.bin"; without '@' the language stays 0.
  const size_t at = key->find('@');
  if (at != std::string::npos) {
    *language = static_cast<uint32_t>(std::strtoul(key->c_str() + at + 1, nullptr, 10));
    // Cut only after the number is read, since strtoul reads it from the key itself.
    key->resize(at);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: soundpack OUT.pck [--bank NAME=FILE]... [--stream ID=FILE]... "
                 "[--language NAME=ID] [--block N]\n");
    return 2;
  }
  soundpack::PackageSpec spec;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    std::string key, value;
    uint32_t language = 0;
    // Handled before Split, which would refuse a plain number for its missing '='.
    if (option == "--block") {
      spec.blockSize = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
      continue;
    }
    if (!Split(argv[i + 1], &key, &language, &value)) {
      std::fprintf(stderr, "soundpack: expected NAME=VALUE after %s\n", option.c_str());
      return 2;
    }
    if (option == "--language") {
      // Each char becomes one UTF-16 unit, which suits ASCII names.
      spec.languages.push_back({std::u16string(key.begin(), key.end()),
                                static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10))});
      continue;
    }
    soundpack::PackedFile file;
    if (!ReadFile(value, &file.data)) {
      std::fprintf(stderr, "soundpack: cannot read %s\n", value.c_str());
      return 1;
    }
    file.languageId = language;
    if (option == "--bank") {
      // Split has already taken off "@LANG", so one bank in two languages gets the same id twice
      // and the entries differ in languageId.
      file.fileId = soundpack::FileIdOf(key);
      spec.banks.push_back(std::move(file));
    } else if (option == "--stream") {
      file.fileId = static_cast<uint32_t>(std::strtoul(key.c_str(), nullptr, 10));
      spec.streams.push_back(std::move(file));
    } else {
      std::fprintf(stderr, "soundpack: unknown option %s\n", option.c_str());
      return 2;
    }
  }
  // The package is complete in memory before the output is opened, so a bad argument or unreadable
  // input leaves an existing package untouched.
  const std::vector<uint8_t> bytes = soundpack::BuildPackage(spec);
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed open shows up here too, because writing to a stream that did not open leaves it
  // failed.
  if (!out) {
    std::fprintf(stderr, "soundpack: cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("soundpack: %zu banks, %zu streamed files, %zu bytes\n", spec.banks.size(), spec.streams.size(),
              bytes.size());
  return 0;
}
