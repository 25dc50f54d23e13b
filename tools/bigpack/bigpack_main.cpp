// bigpack: packs files into a .big archive, or lists one.
//
//   bigpack pack OUT.big [--kind 0|1|2] [--width 1|2|3|4|F] [--trailer XXXXXXXX]
//                [--align N] [--backslash] INPUT...
//   bigpack list IN.big
//
// An INPUT folder adds every file below it, named by its path relative to
// the folder; an INPUT file is added by its file name, or as NAME with
// PATH=NAME. --backslash stores '\' as the separator of folder names.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "services/fs/big_archive.h"
#include "tools/bigpack/big_writer.h"

namespace fs = std::filesystem;

namespace {

// Returns the exit code 2 so that callers can hand it straight back; failures while working return
// 1.
int Usage() {
  std::fprintf(stderr,
               "usage: bigpack pack OUT.big [--kind 0|1|2] [--width 1-4|F] [--trailer XXXXXXXX] [--align N]\n"
               "                    [--backslash] INPUT...\n"
               "       bigpack list IN.big\n");
  return 2;
}

// Stream buffer iterators take the bytes raw, without skipping whitespace. An empty file succeeds
// with an empty vector.
bool ReadFile(const fs::path& path, std::vector<uint8_t>* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Handles arguments strictly left to right and reads each input as soon as it is met. Most options
// are only used by BuildArchive after the loop, so they may follow the inputs, but --backslash
// affects just the folders named after it.
int Pack(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string out = argv[2];
  bigpack::Options options;
  bool backslash = false;
  std::vector<bigpack::Member> members;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    // Advances the loop's own `i`, so the value is not taken for an input on the next round. A
    // missing value comes back as an empty text.
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (arg == "--kind") {
      options.kind = std::atoi(value().c_str());
    } else if (arg == "--width") {
      const std::string w = value();
      // Only the first character counts. '?' is no valid width, so BuildArchive rejects it for
      // kind 0; the other kinds do not look at the width.
      options.width = w.empty() ? '?' : w[0];
    } else if (arg == "--trailer") {
      options.trailer = value();
    } else if (arg == "--align") {
      options.dataAlignment = static_cast<uint32_t>(std::strtoul(value().c_str(), nullptr, 10));
    } else if (arg == "--backslash") {
      backslash = true;
    } else {
      std::string path = arg;
      std::string name;
      // Splits at the first '=': "a/b.bin=x.bin" reads a/b.bin and stores it as x.bin. For a
      // folder the name part has no effect.
      const size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        path = arg.substr(0, eq);
        name = arg.substr(eq + 1);
      }
      if (fs::is_directory(path)) {
        // Collected and sorted first, because directory iteration has no specified order and the
        // member order decides the archive's layout.
        std::vector<fs::path> files;
        for (const auto& entry : fs::recursive_directory_iterator(path)) {
          if (entry.is_regular_file()) files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
          bigpack::Member member;
          // generic_string joins with '/' on every platform: data/ui/a.txt below the folder data
          // becomes ui/a.txt.
          member.name = fs::relative(file, path).generic_string();
          if (backslash) std::replace(member.name.begin(), member.name.end(), '/', '\\');
          if (!ReadFile(file, &member.data)) {
            std::fprintf(stderr, "bigpack: cannot read %s\n", file.c_str());
            return 1;
          }
          members.push_back(std::move(member));
        }
      } else {
        bigpack::Member member;
        member.name = name.empty() ? fs::path(path).filename().string() : name;
        if (!ReadFile(path, &member.data)) {
          std::fprintf(stderr, "bigpack: cannot read %s\n", path.c_str());
          return 1;
        }
        members.push_back(std::move(member));
      }
    }
  }
  std::string error;
  const std::vector<uint8_t> archive = bigpack::BuildArchive(members, options, &error);
  // Even an archive without members has a header of at least 6 bytes, so an empty result can only
  // mean failure.
  if (archive.empty()) {
    std::fprintf(stderr, "bigpack: %s\n", error.c_str());
    return 1;
  }
  // Opened only after the build has succeeded, so bad options leave an existing output file as it
  // was.
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));
  // Also catches a failed open, since the stream's error state persists through the write.
  if (!file) {
    std::fprintf(stderr, "bigpack: cannot write %s\n", out.c_str());
    return 1;
  }
  std::printf("%s: %zu members, %zu bytes\n", out.c_str(), members.size(), archive.size());
  return 0;
}

// Loads the whole file but gives the directory parser only the header bytes, plus the full file
// size as a separate argument.
int List(int argc, char** argv) {
  if (argc != 3) return Usage();
  std::vector<uint8_t> bytes;
  if (!ReadFile(argv[2], &bytes)) {
    std::fprintf(stderr, "bigpack: cannot read %s\n", argv[2]);
    return 1;
  }
  const uint64_t headerSize = qn::core::BigDirectory::HeaderSizeOf(bytes.data(), bytes.size());
  // The upper bound also keeps the slice taken for Parse inside the buffer.
  if (headerSize == 0 || headerSize > bytes.size()) {
    std::fprintf(stderr, "bigpack: %s is not an archive or is truncated\n", argv[2]);
    return 1;
  }
  qn::core::BigDirectory directory;
  std::string error;
  if (!directory.Parse(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(headerSize)),
                       bytes.size(), &error)) {
    std::fprintf(stderr, "bigpack: %s: %s\n", argv[2], error.c_str());
    return 1;
  }
  std::printf("kind %d, %zu entries%s\n", static_cast<int>(directory.kind()), directory.count(),
              directory.hasTrailer() ? ", trailer" : "");
  for (size_t i = 0; i < directory.count(); ++i) {
    const qn::core::BigEntry& e = directory.entry(i);
    // Hashed archives hold no names, so the hash stands in their place as 8 hex digits.
    if (directory.kind() == qn::core::kBigHashed) {
      std::printf("%10llu %10llu%s  #%08x\n", static_cast<unsigned long long>(e.offset),
                  static_cast<unsigned long long>(e.size), e.packed() ? " packed" : "", e.hash);
    } else {
      // Copied into a string so that %s gets zero-terminated text.
      const std::string name(directory.name(i));
      std::printf("%10llu %10llu  %s\n", static_cast<unsigned long long>(e.offset),
                  static_cast<unsigned long long>(e.size), name.c_str());
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The count is tested first, so argv[1] is not compared when no command was given.
  if (argc >= 2 && std::strcmp(argv[1], "pack") == 0) return Pack(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "list") == 0) return List(argc, argv);
  return Usage();
}
